#include "engine/postscript/interp.h"

#include "engine/postscript/name_cache.h"

namespace teskpdf {

Interp::Interp()
    : m_nameCache(std::make_unique<PsNameCache>())
    , m_payloadBaseline(psPayloadBytes())
    , m_workBaseline(psWorkUnits())
{
    operandStack.reserve(64);
    dictStack.reserve(16);
    fontDirectory = PsObject::makeDict();
}

Interp::~Interp()
{
    // Levels that no restore closed are dropped without restoring anything.
    for (const PsSaveLevel &level : saveLevels)
        psChargePayloadBytes(-level.chargedBytes);
    saveLevels.clear();
    releaseCycles();
}

void Interp::releaseCycles()
{
    // Trial deletion: a payload whose reference count is no higher than the number of
    // references the interpreter and the payloads it reaches hold is referenced from nowhere
    // else; unless an outside value reaches it, only this interpreter keeps it alive.
    struct Node {
        const std::shared_ptr<PsElementList> *list = nullptr;
        const std::shared_ptr<PsDictTable> *dict = nullptr;
        long internal = 0;
        bool keep = false;
    };
    QHash<const void *, Node> nodes;
    std::vector<const void *> pending;
    auto visit = [&](const PsObject &o) {
        for (const std::shared_ptr<PsElementList> *sp : {&o.elements, &o.root}) {
            if (!*sp)
                continue;
            Node &node = nodes[sp->get()];
            if (!node.list) {
                node.list = sp;
                pending.push_back(sp->get());
            }
            ++node.internal;
        }
        if (o.dictionary) {
            Node &node = nodes[o.dictionary.get()];
            if (!node.dict) {
                node.dict = &o.dictionary;
                pending.push_back(o.dictionary.get());
            }
            ++node.internal;
        }
    };
    auto contents = [&](const Node &node, const auto &each) {
        if (node.list)
            for (const PsObject &o : **node.list)
                each(o);
        else
            for (const PsObject &o : **node.dict)
                each(o);
    };

    for (const PsObject *root : {&systemDict, &userDict, &statusDict, &internalDict, &fontDirectory,
                                 &currentFont, &rootFont, &currentColorSpace, &currentPattern})
        visit(*root);
    for (const PsObject &o : operandStack)
        visit(o);
    for (const PsObject &o : dictStack)
        visit(o);
    for (const InterpGState &state : gstateStack)
        for (const PsObject *o : {&state.currentFont, &state.currentColorSpace, &state.currentPattern})
            visit(*o);
    for (const PsDictTable &category : std::as_const(resourceStore))
        for (const PsObject &o : category)
            visit(o);
    for (const CMapResource &record : std::as_const(cmapResources))
        visit(record.dictionary);
    while (!pending.empty()) {
        const void *key = pending.back();
        pending.pop_back();
        const Node node = nodes.value(key);
        contents(node, visit);
    }

    // Whatever is referenced from outside stays, with everything it reaches.
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        const long count = it->list ? it->list->use_count() : it->dict->use_count();
        if (count > it->internal && !it->keep) {
            it->keep = true;
            pending.push_back(it.key());
        }
    }
    auto keepReached = [&](const PsObject &o) {
        for (const void *p : {static_cast<const void *>(o.elements.get()), static_cast<const void *>(o.root.get()),
                              static_cast<const void *>(o.dictionary.get())}) {
            auto found = p ? nodes.find(p) : nodes.end();
            if (found != nodes.end() && !found->keep) {
                found->keep = true;
                pending.push_back(p);
            }
        }
    };
    while (!pending.empty()) {
        const void *key = pending.back();
        pending.pop_back();
        contents(nodes.value(key), keepReached);
    }

    // Hold every payload to be emptied while emptying, so none is freed under our feet.
    std::vector<std::shared_ptr<PsElementList>> lists;
    std::vector<std::shared_ptr<PsDictTable>> dicts;
    for (const Node &node : std::as_const(nodes)) {
        if (node.keep)
            continue;
        if (node.list)
            lists.push_back(*node.list);
        else
            dicts.push_back(*node.dict);
    }
    for (const auto &list : lists) {
        psChargePayloadBytes(-list->size() * std::int64_t(sizeof(PsObject)));
        list->clear();
    }
    for (const auto &dict : dicts) {
        psChargePayloadBytes(psDictTableBytes(0) - psDictTableBytes(dict->size()));
        dict->clear();
    }
}

void Interp::defineInCurrentDict(const QByteArray &key, const PsObject &value)
{
    if (dictStack.empty())
        return;
    const PsObject &dict = dictStack.back();
    rememberForRestore(dict);
    dict.dictPut(key, value);
}

void Interp::warnOnce(const QByteArray &key, const QString &message)
{
    if (onceKeys.contains(key))
        return;
    onceKeys.insert(key);
    psLog(QStringLiteral("PSEngine WARNING: ") + message);
}

void Interp::run()
{
    char marker = 0;
    stackMarker = &marker;
    // The marker belongs to this frame only.
    struct MarkerReset {
        const char *&marker;
        ~MarkerReset() { marker = nullptr; }
    } markerReset{stackMarker};
    m_passCounter = 0;
    while (readPosition < program.size()) {
        if (++m_passCounter > limits.tokenLimit)
            throw PsAbort{};
        const QByteArrayView token = readToken();
        if (token.isEmpty())
            break;
        try {
            PsObject value = tokenToObject(token);
            // A name evaluated at once by "//" is pushed whatever it holds.
            if (value.type == PsObjectType::ExecutableName && token != "/")
                executeName(value.text);
            else
                push(std::move(value));
        } catch (const PsStop &) {
            psLog(QStringLiteral("PSEngine WARNING: uncaught 'stop' in PostScript"));
        } catch (const PsExit &) {
        }
    }
}

void Interp::enterExecution()
{
    ++execDepth;
    const char here = 0;
    if (execDepth > 250 || (stackMarker && stackMarker - &here > 0x80000)) {
        --execDepth;
        reportExecStackOverflow();
    }
}

void Interp::reportExecStackOverflow()
{
    countWork(kThrowWork);
    const QByteArray key = QByteArrayLiteral("execstackoverflow");
    if (!onceKeys.contains(key)) {
        onceKeys.insert(key);
        QStringList trace;
        for (qsizetype i = qMax<qsizetype>(0, procedureTrace.size() - 6); i < procedureTrace.size(); ++i)
            trace << escapeLogText(procedureTrace.at(i));
        psLog(QStringLiteral("PSEngine WARNING: execstackoverflow -- procedure nesting deeper than %1, "
                             "the PostScript likely recurses without end (%2)")
                  .arg(250)
                  .arg(trace.join(QStringLiteral(" > "))));
    }
    throw PsStop{};
}

void Interp::abortForMemoryBudget()
{
    psLog(QStringLiteral("PSEngine ERROR: PostScript job passed its memory budget of %1 bytes")
              .arg(limits.memoryBudget));
    throw PsAbort{};
}

void Interp::abortForOperatorBudget()
{
    psLog(QStringLiteral("PSEngine ERROR: PostScript job passed its budget of %1 executed operators")
              .arg(limits.operatorBudget));
    throw PsAbort{};
}

QString escapeLogText(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0))
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else if (byte == '\\')
            out += QStringLiteral("\\\\");
        else
            out += QChar(byte);
    }
    return out;
}

} // namespace teskpdf
