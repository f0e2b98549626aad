/*
 * Runs a PostScript program in a fresh interpreter and turns what is left of it into text: log
 * lines, an abort flag and the operand stack. The program bytes go into runPsProgram, which
 * collects the outcome while the interpreter is alive. writePsRunReport and stackForms then render
 * that outcome value by value through probeForm, so both give the same text for a value. The forms
 * are plain ASCII with control bytes escaped, which keeps each value on one line.
 */
#include "ps_run_support.h"

#include "engine/context/engine_context.h"
#include "engine/devices/null_geraet.h"
#include "engine/postscript/job_runner.h"

#include <QFile>

#include <charconv>

namespace teskprobe {

using namespace teskpdf;

namespace {

QString numberForm(double value)
{
    // Integral values skip the real form, so 3.0 prints as "3" while 0.5 prints as "0.5".
    if (isIntegral(value))
        return QString::number(qint64(psToInt64(value)));
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same double. It
    // writes no terminating null, so the length must come from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString stringForm(const QByteArray &bytes)
{
    QString out = QStringLiteral("(");
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, bytes from 128 up would be negative and fail
        // the range tests below.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '(': out += QStringLiteral("\\("); break;
        case ')': out += QStringLiteral("\\)"); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default:
            // Octal is padded to three digits so that a digit after it stays separate: byte 7
            // followed by "1" gives \0071.
            if (byte < 32 || byte >= 127)
                out += QStringLiteral("\\%1").arg(byte, 3, 8, QLatin1Char('0'));
            else
                out += QChar(byte);
        }
    }
    return out + QLatin1Char(')');
}

QString nameForm(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Unlike in strings, the space is escaped too (\x20), because array elements are joined by
        // spaces.
        if (byte < 33 || byte >= 127)
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            out += QChar(byte);
    }
    return out;
}

QString form(const PsObject &value, int depth)
{
    switch (value.type) {
    case PsObjectType::Null: return QStringLiteral("null");
    case PsObjectType::Number: return numberForm(value.number);
    case PsObjectType::Boolean: return value.boolValue ? QStringLiteral("true") : QStringLiteral("false");
    case PsObjectType::String: return stringForm(value.stringBytes());
    case PsObjectType::ExecutableName: return nameForm(value.text);
    case PsObjectType::LiteralName: return QLatin1Char('/') + nameForm(value.text);
    case PsObjectType::Mark: return QStringLiteral("mark");
    case PsObjectType::Array:
    case PsObjectType::Procedure: {
        const bool proc = value.type == PsObjectType::Procedure;
        QStringList parts;
        // Bounds the recursion, so an array that contains itself still ends. The outermost array
        // has depth 0; one nested sixteen levels down prints as [...], even when empty.
        if (depth >= 16) {
            parts << QStringLiteral("...");
        } else if (value.elements) {
            for (const PsObject &element : *value.elements)
                parts << form(element, depth + 1);
        }
        return (proc ? QStringLiteral("{") : QStringLiteral("[")) + parts.join(QLatin1Char(' '))
               + (proc ? QStringLiteral("}") : QStringLiteral("]"));
    }
    case PsObjectType::Dictionary: return QStringLiteral("--dicttype--");
    case PsObjectType::File: return QStringLiteral("--filetype--");
    case PsObjectType::Font: return QStringLiteral("--fonttype--");
    case PsObjectType::Save: return QStringLiteral("--savetype--");
    case PsObjectType::Operator: return QStringLiteral("--operatortype--");
    case PsObjectType::GState: return QStringLiteral("--gstatetype--");
    }
    return QStringLiteral("--nulltype--");
}

} // namespace

bool readProgramArgument(const QString &argument, QByteArray *program)
{
    QFile file;
    bool opened = false;
    if (argument == QLatin1String("-")) {
        // Closing a QFile opened on an existing handle leaves stdin itself open.
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(argument);
        opened = file.open(QIODevice::ReadOnly);
    }
    // On failure the caller's buffer keeps its old content.
    if (opened)
        *program = file.readAll();
    return opened;
}

QString probeForm(const PsObject &value)
{
    return form(value, 0);
}

PsRunOutcome runPsProgram(const QByteArray &program, const PsJobLimits *limits, PsDevice *device, QByteArray *logBuffer,
                          bool document, const std::function<void(Interp &)> &inspect)
{
    PsRunOutcome outcome;
    QByteArray ownLog;
    // Text already in a caller's buffer also ends up in logLines, since the whole buffer is split
    // below.
    QByteArray &log = logBuffer ? *logBuffer : ownLog;
    {
        LogBufferScope scope(&log);
        // Declared before the interpreter so that it outlives it, as the interpreter holds a
        // pointer to it.
        NullGeraet nullDevice;
        Interp interp;
        if (limits)
            interp.limits = *limits;
        interp.program = program;
        interp.device = device ? device : &nullDevice;
        if (document)
            setUpDocumentJob(interp, true);
        fillSystemDict(interp);
        try {
            interp.run();
        } catch (const PsAbort &) {
            outcome.aborted = true;
        }
        // Must come before the move below, while the operand stack is still in place.
        if (inspect)
            inspect(interp);
        outcome.stack = std::move(interp.operandStack);
    }
    for (const QByteArray &line : log.split('\n'))
        if (!line.isEmpty())
            outcome.logLines << QString::fromUtf8(line);
    return outcome;
}

QStringList PsRunOutcome::stackForms() const
{
    QStringList forms;
    for (const PsObject &value : stack)
        forms << probeForm(value);
    return forms;
}

void writePsRunReport(const PsRunOutcome &outcome, const std::function<void(const QString &)> &write)
{
    for (const QString &line : outcome.logLines)
        write(line + QLatin1Char('\n'));
    if (outcome.aborted)
        write(QStringLiteral("abort\n"));
    write(QStringLiteral("stack\n"));
    for (const PsObject &value : outcome.stack)
        write(probeForm(value) + QLatin1Char('\n'));
}

} // namespace teskprobe
