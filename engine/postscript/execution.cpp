// Name execution, value execution and binding.
#include "engine/postscript/interp.h"

#include "engine/postscript/name_cache.h"
#include "engine/postscript/operators/operator_table.h"

#include <QtGlobal>

namespace teskpdf {

namespace {

// Keeps a procedure's name on the trace while it runs. The trace holds the address of the
// name, which the caller keeps alive for the scope.
class TraceScope {
public:
    TraceScope(std::vector<const QByteArray *> &trace, const QByteArray &name) : m_trace(trace)
    {
        m_trace.push_back(&name);
    }
    ~TraceScope() { m_trace.pop_back(); }

private:
    std::vector<const QByteArray *> &m_trace;
};

// The rest of runBuiltinEntry: operators that a CMap program may take over,
// operators offered in document mode only, and names that are no operator (which a CMap
// program may take over as well).
[[gnu::noinline]] void runBuiltinSlow(Interp &interp, const QByteArray &name, const OperatorEntry *entry,
                                      bool withTrace)
{
    bool done = false;
    if (entry && entry->control && (!entry->documentOnly || interp.documentMode)) {
        entry->run(interp);
        done = true;
    } else if (interp.runCMapProgram(name)) {
        done = true;
    } else if (entry && !entry->control && (!entry->documentOnly || interp.documentMode)) {
        entry->run(interp);
        done = true;
    }
    if (done) {
        interp.checkMemory();
        return;
    }
    ++interp.unknownNamesMet;
    interp.noteUnknownName(name);
    if (interp.onceKeys.contains(name))
        return;
    interp.onceKeys.insert(name);
    psLog(QStringLiteral("PSEngine WARNING: unknown PS operator '%1'").arg(escapeLatin1LogText(name)));
    if (withTrace && psPrintWanted()) {
        const qsizetype start = qMax<qsizetype>(0, interp.readPosition - 60);
        QByteArray context = interp.program.mid(start, 60);
        context.replace('\n', ' ').replace('\r', ' ');
        psLog(QStringLiteral("PS STELLE Byte %1, %2 Woerterbuecher: %3")
                  .arg(interp.readPosition)
                  .arg(qsizetype(interp.dictStack.size()))
                  .arg(escapeLatin1LogText(context)));
    }
}

// Runs a built-in by name: control operators, then the dispatcher, else the once-only
// warning for names that are no operator (with the position trace when asked for). The name
// is not read once the operator has run, so it may refer to a value the operator replaces.
inline void runBuiltinEntry(Interp &interp, const QByteArray &name, const OperatorEntry *entry, bool withTrace)
{
    interp.countWork();
    // Control operators run first; a CMap program takes over only those of its own names.
    if (entry && !entry->documentOnly && (entry->control || !entry->cmapProgram)) [[likely]] {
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
    // One hash serves every dictionary on the stack.
    const PsKeyHashScope hashOnce(key);
    for (auto it = dictStack.rbegin(); it != dictStack.rend(); ++it) {
        // globaldict lies between userdict and systemdict, the bottom of the stack.
        const PsDictTable *table = std::next(it) == dictStack.rend() && globalDict.dictionary
                                           && !globalDict.dictionary->isEmpty()
                                       ? globalDict.dictionary.get()
                                       : nullptr;
        if (table) {
            const auto found = table->constFind(key);
            if (found != table->cend())
                return &found.value();
        }
        table = it->dictionary.get();
        if (!table || table->isEmpty())
            continue;
        const auto found = table->constFind(key);
        if (found != table->cend())
            return &found.value();
    }
    return nullptr;
}

void Interp::beginDictionary(PsObject dictionary)
{
    if (dictStack.size() >= kDictStackLimit)
        reportDictStackOverflow();
    dictStack.push_back(std::move(dictionary));
    m_nameCache->dictionaryBegun(dictStack.back(), dictStack.size());
}

void Interp::endDictionary()
{
    dictStack.pop_back();
    m_nameCache->dictionaryEnded(dictStack.size());
}

namespace {

// Fills the entries of a name that its address entry does not hold, or confirms that a name
// no dictionary defined is still undefined.
[[gnu::noinline]] const PsNameCache::Entry &refillName(Interp &interp, PsNameCache &cache, const QByteArray &name,
                                                       std::uint64_t generation)
{
    PsNameCache::Entry &byAddress = cache.addressSlot(name);
    const bool sameBytes = byAddress.name.constData() == name.constData() && byAddress.name.size() == name.size();
    if (sameBytes && byAddress.stillUndefined(cache.stack)) {
        byAddress.generation = generation;
        return byAddress;
    }
    PsNameCache::Entry &byText = cache.textSlot(name);
    const bool sameText = byText.name == name;
    if (!sameText)
        byText.name = name;
    if (!sameText || !byText.holds(generation, cache.stack)) {
        if (!sameText || !byText.stillUndefined(cache.stack)) {
            byText.value = interp.lookupName(name);
            byText.op = byText.value ? nullptr : cache.operatorFor(name);
            byText.stack = cache.stack;
            byText.stackGeneration = psDictStackGeneration();
            byText.keyBucket = psNewKeyBucket(name);
            byText.keyStamp = psNewKeyStamp(byText.keyBucket);
        }
        byText.generation = generation;
    }
    if (!sameBytes)
        byAddress.name = name;
    static_cast<PsNameCache::Answer &>(byAddress) = byText;
    return byAddress;
}

// The cache entry of a name: what the dictionary stack holds for it, or the built-in it names.
[[gnu::always_inline]] inline const PsNameCache::Entry &resolveName(Interp &interp, PsNameCache &cache,
                                                                    const QByteArray &name)
{
    const std::uint64_t generation = psDictGeneration();
    const PsNameCache::Entry &byAddress = cache.addressSlot(name);
    if (byAddress.name.constData() == name.constData() && byAddress.name.size() == name.size()
        && byAddress.holds(generation, cache.stack)) [[likely]]
        return byAddress;
    return refillName(interp, cache, name, generation);
}

// The built-in that running a resolved name runs: the one it names when no dictionary defines
// it, or the one of the operator value it holds now (systemdict's own entries among them, which
// a def may replace in place); null when it holds anything else.
inline const OperatorEntry *builtinOf(PsNameCache &cache, const PsNameCache::Entry &cached)
{
    if (!cached.value)
        return cached.op;
    return cached.value->type == PsObjectType::Operator ? cache.operatorFor(cached.value->text) : nullptr;
}

// Runs an array or procedure value as executeObject does: a snapshot of its body (changes to
// the procedure while it runs do not affect this run, and the stored value may change or go),
// or the value pushed when it has no list.
[[gnu::always_inline]] inline void runArrayValue(Interp &interp, const PsObject &value)
{
    if (!value.elements) {
        interp.push(value);
        return;
    }
    const PsElementList body = *value.elements;
    interp.runProcedureBody(body);
}

// Runs an executable string as program text; pushes a literal one.
[[gnu::always_inline]] inline void runStringValue(Interp &interp, const PsObject &string)
{
    if (string.boolValue)
        interp.runStringText(string);
    else
        interp.push(string);
}

// The paths of executeName that do more than one call, kept out of its own frame: a procedure
// or an executable string that a name holds.
[[gnu::noinline]] void runNamedProcedure(Interp &interp, const QByteArray &name, const PsObject &procedure)
{
    TraceScope trace(interp.procedureTrace, name);
    if (procedure.isString())
        interp.runStringText(procedure);
    else
        runArrayValue(interp, procedure);
}

[[gnu::noinline]] void runNameOfName(Interp &interp, const QByteArray &name, const QByteArray &found)
{
    const QByteArray target = found;
    ExecDepthGuard guard(interp);
    if (target == name)
        runBuiltin(interp, name, false);
    else
        interp.callName(target);
}

// Runs an executable name: the built-in it names, the procedure it holds, or its value pushed.
// Inline in runBody, where most names run.
[[gnu::always_inline]] inline void runName(Interp &interp, PsNameCache &cache, const QByteArray &name)
{
    // Names shorter than this are charged nothing.
    constexpr qsizetype kFreeNameBytes = 16;
    if (name.size() >= kFreeNameBytes) [[unlikely]]
        psChargeWork(psByteWork(name.size()));
    const PsNameCache::Entry &cached = resolveName(interp, cache, name);
    const PsObject *found = cached.value;
    if (!found) {
        runBuiltinEntry(interp, name, cached.op, true);
        return;
    }
    switch (found->type) {
    case PsObjectType::Procedure: runNamedProcedure(interp, name, *found); return;
    case PsObjectType::Operator: runBuiltinEntry(interp, found->text, cache.operatorFor(found->text), false); return;
    case PsObjectType::ExecutableName: runNameOfName(interp, name, found->text); return;
    case PsObjectType::String:
        if (found->boolValue)
            runNamedProcedure(interp, name, *found);
        else
            interp.push(*found);
        return;
    default: interp.push(*found); return;
    }
}

// True for the values that running their name pushes (every value but procedures, operators,
// names and executable strings, which runName runs).
bool pushedByName(const PsObject &value)
{
    return value.type != PsObjectType::Procedure && value.type != PsObjectType::Operator
           && value.type != PsObjectType::ExecutableName && !value.isExecutableString();
}

// The values two names hold when running each of them pushes its value (both null when either
// runs something else), and the work their lengths charge when they run.
struct PushedValues {
    const PsObject *first = nullptr;
    const PsObject *second = nullptr;
    std::int64_t work = 0;
};
[[gnu::always_inline]] inline PushedValues pushedValues(Interp &interp, PsNameCache &cache, const QByteArray &firstName,
                                                        const QByteArray &secondName)
{
    // Each entry is read before the next lookup, which may reuse its slot; the values stay
    // where they are while no dictionary changes.
    const PsObject *first = resolveName(interp, cache, firstName).value;
    if (!first || !pushedByName(*first))
        return {};
    const PsObject *second = resolveName(interp, cache, secondName).value;
    if (!second || !pushedByName(*second))
        return {};
    return {first, second, psByteWork(firstName.size()) + psByteWork(secondName.size())};
}

} // namespace

void Interp::callName(const QByteArray &name)
{
    runName(*this, *m_nameCache, name);
}

void Interp::callOperator(const QByteArray &name)
{
    runBuiltinEntry(*this, name, m_nameCache->operatorFor(name), false);
}

void Interp::callObject(const PsObject &value)
{
    switch (value.type) {
    case PsObjectType::ExecutableName: callName(value.text); return;
    case PsObjectType::Array:
    case PsObjectType::Procedure: runArrayValue(*this, value); return;
    case PsObjectType::Operator: callOperator(value.text); return;
    case PsObjectType::String: runStringValue(*this, value); return;
    default: push(value); return;
    }
}

void Interp::executeName(const QByteArray &name)
{
    callName(name);
    throwPendingControl();
}

void Interp::runOperator(const QByteArray &name)
{
    callOperator(name);
    throwPendingControl();
}

void Interp::executeObject(const PsObject &value)
{
    callObject(value);
    throwPendingControl();
}

void Interp::throwPendingControlNow()
{
    if (takePendingControl() == PsPendingControl::Stop)
        throw PsStop{};
    throw PsExit{};
}

std::size_t Interp::runConditional(const PsElementList &body, qsizetype at)
{
    // "{...} if" and "{...} {...} ifelse" run as if the procedures had been pushed and the
    // built-in had taken them off again: the same work counted, the same stack capacity, the
    // same checks at the same points. The procedures stay in the body, which the caller holds.
    const qsizetype count = body.size();
    const PsObject *second = nullptr;
    qsizetype nameAt = at + 1;
    if (nameAt < count && body.at(nameAt).type == PsObjectType::Procedure) {
        second = &body.at(nameAt);
        ++nameAt;
    }
    if (nameAt >= count)
        return 0;
    const PsObject &name = body.at(nameAt);
    // Both names are shorter than the work charged by length, so nothing is charged for them.
    if (name.type != PsObjectType::ExecutableName || name.text.size() != (second ? 6 : 2))
        return 0;
    const PsNameCache::Entry &cached = resolveName(*this, *m_nameCache, name.text);
    if (builtinOf(*m_nameCache, cached) != (second ? m_ifElseEntry : m_ifEntry))
        return 0;
    if (!startInPlace(0, second ? 2 : 1))
        return 0;
    const bool condition = popCondition();
    if (second)
        callObject(condition ? body.at(at) : *second);
    else if (condition)
        callObject(body.at(at));
    checkMemory();
    return std::size_t(nameAt - at + 1);
}

[[gnu::flatten]] std::size_t Interp::runEquality(const PsElementList &body, qsizetype at)
{
    // "a b eq" and "a b ne" where both names hold values that running them pushes: the
    // stored values are compared where they stand instead of being copied onto the stack and
    // taken off again. The same work is counted, the stack grows the same way and the checks
    // happen at the same points.
    const PushedValues values = pushedValues(*this, *m_nameCache, body.at(at).text, body.at(at + 1).text);
    if (!values.first)
        return 0;
    const PsNameCache::Entry &cached = resolveName(*this, *m_nameCache, body.at(at + 2).text);
    const OperatorEntry *builtin = builtinOf(*m_nameCache, cached);
    if (builtin != m_eqEntry && builtin != m_neEntry)
        return 0;
    const bool equal = builtin == m_eqEntry;
    if (!startInPlace(values.work, 2))
        return 0;
    const PsObject *first = values.first;
    const PsObject *second = values.second;
    const bool same = first->type == PsObjectType::String && second->type == PsObjectType::String
                          ? psEqualStrings(*first, *second)
                          : psEqualValues(*first, *second);
    pushBool(same == equal);
    checkMemory();
    return 3;
}

[[gnu::flatten]] std::size_t Interp::runPutInterval(const PsElementList &body, qsizetype at)
{
    // "a n b putinterval" where both names hold values that running them pushes: the interval
    // is written from the stored values where they stand, as runEquality compares them.
    const PushedValues values = pushedValues(*this, *m_nameCache, body.at(at).text, body.at(at + 2).text);
    if (!values.first)
        return 0;
    const PsNameCache::Entry &cached = resolveName(*this, *m_nameCache, body.at(at + 3).text);
    if (builtinOf(*m_nameCache, cached) != m_putIntervalEntry || !startInPlace(values.work, 3))
        return 0;
    psPutInterval(*this, *values.first, psToInt32(body.at(at + 1).number), *values.second);
    checkMemory();
    return 4;
}

void Interp::runProcedureBody(const PsElementList &body)
{
    ExecDepthGuard guard(*this);
    countWork();
    runBody(body);
    checkMemory();
}

void Interp::runBody(const PsElementList &body)
{
    const qsizetype count = body.size();
    for (qsizetype i = 0; i < count && pendingControl == PsPendingControl::None;) {
        const PsObject &element = body.at(i);
        switch (element.type) {
        case PsObjectType::ExecutableName: {
            // "a n b putinterval": looked at only when the second is a number and the fourth a
            // name of that length.
            if (i + 3 < count && body.at(i + 1).type == PsObjectType::Number
                && body.at(i + 3).type == PsObjectType::ExecutableName
                && body.at(i + 3).text.size() == qsizetype(sizeof("putinterval") - 1)
                && body.at(i + 2).type == PsObjectType::ExecutableName) {
                if (const std::size_t used = runPutInterval(body, i)) {
                    i += qsizetype(used);
                    continue;
                }
            }
            // "a b eq" and "a b ne": both names are looked at only when the third is one of these.
            if (i + 2 < count) {
                const QByteArray &third = body.at(i + 2).text;
                if (third.size() == qsizetype(sizeof("eq") - 1) && body.at(i + 2).type == PsObjectType::ExecutableName
                    && ((third.at(0) == 'e' && third.at(1) == 'q') || (third.at(0) == 'n' && third.at(1) == 'e'))
                    && body.at(i + 1).type == PsObjectType::ExecutableName) {
                    if (const std::size_t used = runEquality(body, i)) {
                        i += qsizetype(used);
                        continue;
                    }
                }
            }
            runName(*this, *m_nameCache, element.text);
            break;
        }
        case PsObjectType::Operator:
            runBuiltinEntry(*this, element.text, m_nameCache->operatorFor(element.text), false);
            break;
        case PsObjectType::Procedure: {
            // Only a name or another procedure can follow a procedure that if or ifelse takes.
            const PsObjectType next = i + 1 < count ? body.at(i + 1).type : PsObjectType::Null;
            if (next == PsObjectType::ExecutableName || next == PsObjectType::Procedure) {
                if (const std::size_t used = runConditional(body, i)) {
                    i += qsizetype(used);
                    continue;
                }
            }
            push(element);
            break;
        }
        case PsObjectType::String:
            // An executable string element runs, as an executable name does; a literal one is pushed.
            runStringValue(*this, element);
            break;
        default: push(element); break;
        }
        ++i;
    }
}

void PsRepeatedCall::run()
{
    if (!m_value.isArrayLike() || !m_value.elements) {
        // A value that is pushed or runs a built-in is work of its own each pass, and what it
        // pushes counts against the memory budget, so that a loop over it ends.
        m_interp.countWork();
        m_interp.callObject(m_value);
        m_interp.checkMemory();
        return;
    }
    // The snapshot of the last call still holds the list's data, so any change made to the
    // list since then gave it new data: equal data means an equal list.
    const PsElementList &current = *m_value.elements;
    if (current.constData() != m_body.constData() || current.size() != m_body.size())
        m_body = current;
    m_interp.runProcedureBody(m_body);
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
            // Binding changes no dictionary, so the name cache holds what lookupName would
            // find; names repeated across the procedure and its nested ones are found once.
            const PsObject *found = resolveName(*this, *m_nameCache, element.text).value;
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
