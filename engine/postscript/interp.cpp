#include "engine/postscript/interp.h"

#include "engine/postscript/fonts/ps_fonts.h"
#include "engine/postscript/name_cache.h"
#include "engine/postscript/operators/operator_table.h"

#include <type_traits>

namespace teskpdf {

Interp::Interp()
    : m_nameCache(std::make_unique<PsNameCache>()), m_payloadBaseline(psPayloadBytes()), m_workBaseline(psWorkUnits())
{
    m_ifEntry = findOperator(QByteArrayLiteral("if"));
    m_ifElseEntry = findOperator(QByteArrayLiteral("ifelse"));
    m_eqEntry = findOperator(QByteArrayLiteral("eq"));
    m_neEntry = findOperator(QByteArrayLiteral("ne"));
    m_putIntervalEntry = findOperator(QByteArrayLiteral("putinterval"));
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
    // Trial deletion over every payload the interpreter made or its roots reach: a payload
    // whose reference count is no higher than the number of references the roots and the
    // other candidates hold is referenced from nowhere else; unless an outside value reaches
    // it, only this interpreter and reference cycles keep it alive. Each node holds one
    // reference of its own (so that nothing is freed while we work), left out of the counts.
    struct Node {
        std::shared_ptr<PsElementList> list;
        std::shared_ptr<PsDictTable> dict;
        long internal = 0;
        bool keep = false;
    };
    QHash<const void *, Node> nodes;
    std::vector<const void *> pending;
    auto enter = [&](const auto &payload) -> Node & {
        Node &node = nodes[payload.get()];
        if (!node.list && !node.dict) {
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::shared_ptr<PsElementList>>)
                node.list = payload;
            else
                node.dict = payload;
            pending.push_back(payload.get());
        }
        return node;
    };
    auto visit = [&](const PsObject &o) {
        for (const std::shared_ptr<PsElementList> *sp : {&o.elements, &o.root})
            if (*sp)
                ++enter(*sp).internal;
        if (o.dictionary)
            ++enter(o.dictionary).internal;
    };
    // Visits the contents of every node entered so far and of those they reach.
    auto visitPendingContents = [&](const auto &each) {
        while (!pending.empty()) {
            const Node &node = nodes[pending.back()];
            pending.pop_back();
            // The node may move while its contents enter new nodes: hold the payload itself.
            if (const std::shared_ptr<PsElementList> list = node.list)
                for (const PsObject &o : std::as_const(*list))
                    each(o);
            else if (const std::shared_ptr<PsDictTable> dict = node.dict)
                for (const PsObject &o : std::as_const(*dict))
                    each(o);
        }
    };

    for (const PsObject *root : {&systemDict, &userDict, &statusDict, &internalDict, &fontDirectory, &currentFont,
                                 &rootFont, &currentColorSpace, &currentPattern})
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
    if (m_fontStore)
        for (const PsFontStore::JoinedSfnts &joined : std::as_const(m_fontStore->joined))
            visit(joined.array);
    // Payloads no root reaches any more are candidates too: an unreachable cycle is found
    // only here.
    for (const std::shared_ptr<PsElementList> &list : m_payloads.liveLists())
        enter(list);
    for (const std::shared_ptr<PsDictTable> &dict : m_payloads.liveDicts())
        enter(dict);
    visitPendingContents(visit);

    // Whatever is referenced from outside stays, with everything it reaches.
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        const long count = (it->list ? it->list.use_count() : it->dict.use_count()) - 1;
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
    visitPendingContents(keepReached);

    // The nodes hold every payload to be emptied while emptying, so none is freed under our
    // feet; they go when the nodes do.
    for (Node &node : nodes) {
        if (node.keep)
            continue;
        if (node.list) {
            psChargePayloadBytes(-node.list->size() * std::int64_t(sizeof(PsObject)));
            node.list->clear();
        } else {
            psChargePayloadBytes(psDictTableBytes(0) - psDictTableBytes(node.dict->size()));
            node.dict->clear();
        }
    }
}

void Interp::defineInCurrentDict(const PsKey &key, const PsObject &value)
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

void Interp::warnRepeated(const QByteArray &kind, const QString &message)
{
    for (auto &[known, count] : repeatedWarnings) {
        if (known == kind) {
            ++count;
            return;
        }
    }
    repeatedWarnings.emplace_back(kind, 1);
    psLog(QStringLiteral("PSEngine WARNING: ") + message);
}

void Interp::raiseError(const char *errorName, const char *command, const QByteArray &detail)
{
    countWork(kThrowWork);
    const QByteArray name(errorName);
    const QByteArray op(command);
    const PsObject error = systemDict.dictGet(QByteArrayLiteral("$error"));
    if (error.isDict()) {
        rememberForRestore(error);
        error.dictPut(QByteArrayLiteral("newerror"), PsObject::makeBool(true));
        error.dictPut(QByteArrayLiteral("errorname"), PsObject::makeName(name));
        error.dictPut(QByteArrayLiteral("command"), PsObject::makeName(op));
    }
    // The offending text is cut short: it may be any string of the program.
    constexpr qsizetype kDetailBytes = 40;
    warnRepeated(name + " in '" + op + '\'',
                 QStringLiteral("%1 in '%2' (%3)")
                     .arg(QLatin1String(name), QLatin1String(op), escapeLatin1LogText(detail.left(kDetailBytes))));
    pendingControl = PsPendingControl::Stop;
}

void Interp::reportRepeatedWarnings()
{
    for (const auto &[kind, count] : repeatedWarnings)
        if (count > 1)
            psLog(QStringLiteral("PSEngine WARNING: %1 -- %2 times in all").arg(escapeLatin1LogText(kind)).arg(count));
    repeatedWarnings.clear();
}

void Interp::run()
{
    // The counts of repeated warnings close the run's log, however the run ends.
    struct RepeatReport {
        Interp &interp;
        ~RepeatReport() { interp.reportRepeatedWarnings(); }
    } repeatReport{*this};
    char marker = 0;
    stackMarker = &marker;
    // The marker belongs to this frame only.
    struct MarkerReset {
        const char *&marker;
        ~MarkerReset() { marker = nullptr; }
    } markerReset{stackMarker};
    m_passCounter = 0;
    while (readPosition < program.size()) {
        if (++m_passCounter > limits.tokenLimit) {
            psLog(QStringLiteral("PSEngine ERROR: timeout -- PostScript job passed its limit of %1 top-level tokens")
                      .arg(limits.tokenLimit));
            throw PsAbort{"timeout"};
        }
        const QByteArrayView token = readToken();
        if (token.isEmpty())
            break;
        try {
            PsObject value = tokenToObject(token);
            // A name evaluated at once by "//" is pushed whatever it holds, except a built-in
            // operator, which runs as an operator met in the program does.
            if (value.type == PsObjectType::ExecutableName && token != "/")
                callName(value.text);
            else if (value.type == PsObjectType::Operator)
                callOperator(value.text);
            else
                push(std::move(value));
            if (takePendingControl() == PsPendingControl::Stop)
                psLog(QStringLiteral("PSEngine WARNING: uncaught 'stop' in PostScript"));
        } catch (const PsLimitStop &stop) {
            // As an uncaught error ends a PostScript job: the pages done stay, the job fails.
            psLog(QStringLiteral("PSEngine ERROR: %1 -- not caught by the PostScript, the job ends")
                      .arg(QLatin1String(stop.errorName)));
            throw PsAbort{stop.errorName};
        } catch (const PsStop &) {
            psLog(QStringLiteral("PSEngine WARNING: uncaught 'stop' in PostScript"));
        } catch (const PsExit &) {
        }
    }
}

void Interp::reportExecStackOverflow()
{
    countWork(kThrowWork);
    const QByteArray key = QByteArrayLiteral("execstackoverflow");
    if (!onceKeys.contains(key)) {
        onceKeys.insert(key);
        QStringList trace;
        for (qsizetype i = qMax<qsizetype>(0, qsizetype(procedureTrace.size()) - 6);
             i < qsizetype(procedureTrace.size()); ++i)
            trace << escapeLatin1LogText(*procedureTrace.at(i));
        psLog(QStringLiteral("PSEngine WARNING: execstackoverflow -- procedure nesting deeper than %1, "
                             "the PostScript likely recurses without end (%2)")
                  .arg(kMaxExecDepth)
                  .arg(trace.join(QStringLiteral(" > "))));
    }
    PsLimitStop stop;
    stop.errorName = "execstackoverflow";
    throw stop;
}

void Interp::reportDictStackOverflow()
{
    countWork(kThrowWork);
    warnRepeated(QByteArrayLiteral("dictstackoverflow"),
                 QStringLiteral("dictstackoverflow -- more than %1 dictionaries on the dictionary stack, "
                                "the PostScript likely begins dictionaries without end")
                     .arg(kDictStackLimit));
    PsLimitStop stop;
    stop.errorName = "dictstackoverflow";
    throw stop;
}

void Interp::abortForMemoryBudget()
{
    psLog(QStringLiteral("PSEngine ERROR: VMerror -- PostScript job passed its memory budget of %1 bytes")
              .arg(limits.memoryBudget));
    throw PsAbort{"VMerror"};
}

void Interp::abortForOperatorBudget()
{
    psLog(QStringLiteral("PSEngine ERROR: timeout -- PostScript job passed its budget of %1 executed operators")
              .arg(limits.operatorBudget));
    throw PsAbort{"timeout"};
}

QString escapeLatin1LogText(const QByteArray &bytes)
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
