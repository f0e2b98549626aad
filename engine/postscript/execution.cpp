// Name execution, value execution and binding.
#include "engine/postscript/interp.h"

#include "engine/postscript/name_cache.h"
#include "engine/postscript/operators/operator_table.h"

#include <QtGlobal>

namespace teskpdf {

namespace {

// Keeps a procedure's name on the trace while it runs. The trace holds the address of the
// name, which the caller keeps alive for the scope.
class TraceScope
{
public:
    TraceScope(std::vector<const QByteArray *> &trace, const QByteArray &name) : m_trace(trace)
    {
        m_trace.push_back(&name);
    }
    ~TraceScope() { m_trace.pop_back(); }

private:
    std::vector<const QByteArray *> &m_trace;
};

// The rest of runBuiltinEntry: operators that a CMap program may take over (document mode),
// operators offered in document mode only, and names that are no operator.
[[gnu::noinline]] void runBuiltinSlow(Interp &interp, const QByteArray &name, const OperatorEntry *entry, bool withTrace)
{
    bool done = false;
    if (entry && entry->control && (!entry->documentOnly || interp.documentMode)) {
        entry->run(interp);
        done = true;
    } else if (interp.documentMode && interp.runCMapProgram(name)) {
        done = true;
    } else if (entry && !entry->control && (!entry->documentOnly || interp.documentMode)) {
        entry->run(interp);
        done = true;
    }
    if (done) {
        interp.checkMemory();
        return;
    }
    if (interp.onceKeys.contains(name))
        return;
    interp.onceKeys.insert(name);
    psLog(QStringLiteral("PSEngine WARNING: unknown PS operator '%1'").arg(escapeLogText(name)));
    if (withTrace && psPrintWanted()) {
        const qsizetype start = qMax<qsizetype>(0, interp.readPosition - 60);
        QByteArray context = interp.program.mid(start, 60);
        context.replace('\n', ' ').replace('\r', ' ');
        psLog(QStringLiteral("PS STELLE Byte %1, %2 Woerterbuecher: %3")
                  .arg(interp.readPosition)
                  .arg(qsizetype(interp.dictStack.size()))
                  .arg(escapeLogText(context)));
    }
}

// Runs a built-in by name: control operators, then the dispatcher, else the once-only
// warning for names that are no operator (with the position trace when asked for). The name
// is not read once the operator has run, so it may refer to a value the operator replaces.
inline void runBuiltinEntry(Interp &interp, const QByteArray &name, const OperatorEntry *entry, bool withTrace)
{
    interp.countWork();
    // Control operators run first in either mode; outside document mode no CMap program
    // takes an operator over.
    if (entry && !entry->documentOnly && (entry->control || !interp.documentMode)) [[likely]] {
        entry->run(interp);
        interp.checkMemory();
        return;
    }
    runBuiltinSlow(interp, name, entry, withTrace);
}

void runBuiltin(Interp &interp, const QByteArray &name, bool withTrace)
{
    runBuiltinEntry(interp, name, findOperator(name), withTrace);
}

} // namespace

bool psPrintWanted()
{
    static const bool wanted = qEnvironmentVariableIsSet("TESK_PS_PRINT");
    return wanted;
}

const PsObject *Interp::lookupName(const PsKey &key) const
{
    for (auto it = dictStack.rbegin(); it != dictStack.rend(); ++it) {
        const PsDictTable *table = it->dictionary.get();
        if (!table || table->isEmpty())
            continue;
        const auto found = table->constFind(key);
        if (found != table->cend())
            return &found.value();
    }
    return nullptr;
}

void Interp::executeName(const QByteArray &name)
{
    psChargeWork(psByteWork(name.size()));
    const void *top = dictStack.empty() ? nullptr : dictStack.back().dictionary.get();
    const std::uint64_t generation = psDictGeneration();
    const PsNameCache::Entry *cached = &m_nameCache->addressSlot(name);
    if (cached->name.constData() != name.constData() || cached->name.size() != name.size()
        || !cached->holds(generation, dictStack.size(), top)) {
        PsNameCache::Entry &byText = m_nameCache->textSlot(name);
        if (byText.name != name || !byText.holds(generation, dictStack.size(), top)) {
            byText.name = name;
            byText.generation = generation;
            byText.depth = dictStack.size();
            byText.top = top;
            byText.value = lookupName(name);
            byText.op = byText.value ? nullptr : findOperator(name);
        }
        PsNameCache::Entry &byAddress = m_nameCache->addressSlot(name);
        byAddress = byText;
        byAddress.name = name;
        cached = &byAddress;
    }
    const PsObject *found = cached->value;
    if (!found) {
        runBuiltinEntry(*this, name, cached->op, true);
        return;
    }
    switch (found->type) {
    case PsObjectType::Procedure: {
        // executeObject takes its own hold of the body before anything runs, so the stored
        // value may change or go while the procedure runs.
        TraceScope trace(procedureTrace, name);
        executeObject(*found);
        return;
    }
    case PsObjectType::Operator:
        runBuiltinEntry(*this, found->text, m_nameCache->operatorFor(found->text), false);
        return;
    case PsObjectType::ExecutableName: {
        const QByteArray target = found->text;
        ExecDepthGuard guard(*this);
        if (target == name)
            runBuiltin(*this, name, false);
        else
            executeName(target);
        return;
    }
    default:
        push(*found);
        return;
    }
}

void Interp::runOperator(const QByteArray &name)
{
    runBuiltinEntry(*this, name, m_nameCache->operatorFor(name), false);
}

void Interp::executeObject(const PsObject &value)
{
    switch (value.type) {
    case PsObjectType::ExecutableName:
        executeName(value.text);
        return;
    case PsObjectType::Array:
    case PsObjectType::Procedure: {
        if (!value.elements) {
            push(value);
            return;
        }
        ExecDepthGuard guard(*this);
        countWork();
        // A snapshot: changes to the procedure while it runs do not affect this run.
        const PsElementList body = *value.elements;
        for (const PsObject &element : body) {
            if (element.type == PsObjectType::ExecutableName)
                executeName(element.text);
            else if (element.type == PsObjectType::Operator)
                runOperator(element.text);
            else
                push(element);
        }
        checkMemory();
        return;
    }
    case PsObjectType::Operator:
        runOperator(value.text);
        return;
    default:
        push(value);
        return;
    }
}

void Interp::bindProcedure(const PsObject &value, int depth)
{
    if (value.type != PsObjectType::Procedure || !value.elements || depth > 64)
        return;
    PsElementList &list = *value.elements;
    psChargeWork(psElementWork(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const PsObject &element = list.at(i);
        if (element.type == PsObjectType::ExecutableName) {
            const PsObject *found = lookupName(element.text);
            if (!found)
                continue;
            if (found->type == PsObjectType::Operator)
                list[i] = PsObject::makeOperator(found->text);
            else if (found->type == PsObjectType::ExecutableName && found->text == element.text)
                list[i] = PsObject::makeOperator(element.text);
        } else if (element.type == PsObjectType::Procedure) {
            const PsObject nested = element;
            bindProcedure(nested, depth + 1);
        }
    }
}

void executeName(Interp &interp, const QByteArray &name)
{
    interp.executeName(name);
}

} // namespace teskpdf
