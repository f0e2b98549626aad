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
    // Closing the levels releases their charges on the payload meter.
    restoreLevels(0);
}

PsObject Interp::pop()
{
    if (operandStack.empty())
        return PsObject();
    PsObject top = std::move(operandStack.back());
    operandStack.pop_back();
    return top;
}

double Interp::popNumber()
{
    if (operandStack.empty())
        return 0;
    const PsObject &top = operandStack.back();
    const double value = top.type == PsObjectType::Number ? top.number : 0;
    operandStack.pop_back();
    return value;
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
        const QByteArray token = readToken();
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

std::int64_t Interp::liveBytes() const
{
    return psPayloadBytes() - m_payloadBaseline
         + std::int64_t(operandStack.capacity() + dictStack.capacity()) * std::int64_t(sizeof(PsObject));
}

void Interp::checkMemory(std::int64_t extra)
{
    if (liveBytes() + extra <= limits.memoryBudget)
        return;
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
