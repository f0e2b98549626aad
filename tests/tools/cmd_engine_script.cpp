// engine-script SCRIPT: runs one engine call per line on one PdfEngine.
//
//   # comment
//   begin_document out.pdf "compatibility=1.7 pdfx=PDF/X-4"
//   icc = load_iccprofile /usr/share/color/icc/ghostscript/default_cmyk.icc usage=outputintent
//   begin_page_ext 0 0 -
//   end_page_ext -
//   end_document -
//
// Arguments are separated by blanks; one holding blanks or braces is written in double quotes
// (no escapes inside); unquoted "-" is an empty text, "@PATH" the bytes of a file and "$NAME"
// the result kept by an earlier line "NAME = CALL ...". Each call prints its result, "ok" when
// it has none, or "error CODE MESSAGE" for a PdfException, and the script goes on.
// "lasterror" prints the engine's last error code and message, "save_result PATH" writes a
// memory document's bytes. Exit code 0 when every line could be run, 2 for a script error.
#include "engine_script.h"
#include "probe.h"

#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_engine.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <map>
#include <string>

using namespace teskpdf;

namespace teskprobe {

namespace {

// Runs a script against a single PdfEngine: each line is cut into tokens, the tokens are resolved
// to byte strings, and the first one selects a function from a table keyed by call name.
// ScriptCallRegistrar fills that table, so calls must be registered before the script starts.
// Results kept under a name live in a hash for the length of one run and feed later lines. An
// engine exception is printed and the run goes on, while a ScriptError ends it at that line.
struct CallEntry {
    int argCount;
    ScriptCallFn fn;
};

// A function-local static is built on first use, so registrars in other source files can add
// entries whatever order static objects are initialised in.
std::map<std::string, CallEntry> &calls()
{
    static std::map<std::string, CallEntry> table;
    return table;
}

struct Token {
    QByteArray text;
    // Keeps "-", "@x" and "$x" literal when they were written in quotes; without it resolve could
    // not tell them from the special forms.
    bool quoted = false;
};

// Splits at blanks and tabs. A quote counts only at the start of a token: usage="a b" becomes the
// two tokens usage="a and b", so the whole argument has to be quoted.
QList<Token> tokenize(const QByteArray &line)
{
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        Token token;
        if (line[i] == '"') {
            const qsizetype end = line.indexOf('"', i + 1);
            if (end < 0)
                throw ScriptError{QStringLiteral("unterminated quote")};
            // Drops both quotes: in x "ab" the opening quote is at 2 and the closing one at 5, so
            // 2 bytes are taken from 3. An empty pair still yields a token with empty text.
            token.text = line.mid(i + 1, end - i - 1);
            token.quoted = true;
            i = end + 1;
        } else {
            const qsizetype start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
            token.text = line.mid(start, i - start);
        }
        tokens.append(token);
    }
    return tokens;
}

// Turns a token into the bytes a call receives. The quoted test must come first, since it switches
// off the special forms below.
QByteArray resolve(const Token &token, const QHash<QByteArray, QByteArray> &kept)
{
    if (token.quoted)
        return token.text;
    // Only a lone "-" means empty; "-5" falls through and stays a number.
    if (token.text == "-")
        return {};
    if (token.text.startsWith('@')) {
        QFile file(QString::fromUtf8(token.text.mid(1)));
        if (!file.open(QIODevice::ReadOnly))
            throw ScriptError{QStringLiteral("cannot read %1").arg(QString::fromUtf8(token.text.mid(1)))};
        // The whole file is taken unchanged, including a final newline.
        return file.readAll();
    }
    if (token.text.startsWith('$')) {
        const auto found = kept.constFind(token.text.mid(1));
        if (found == kept.constEnd())
            throw ScriptError{QStringLiteral("no result named %1").arg(QString::fromUtf8(token.text))};
        return found.value();
    }
    return token.text;
}

// Returns 0 after the last line or 2 at the first ScriptError; the effects of lines already run
// remain.
int runScript(PdfEngine &engine, const QByteArray &script)
{
    QHash<QByteArray, QByteArray> kept;
    int lineNumber = 0;
    for (const QByteArray &rawLine : script.split('\n')) {
        ++lineNumber;
        // Trimming also removes the carriage return of CRLF files. It guarantees at least one
        // token for a line that passes the next test, which takeFirst relies on. A "#" later in a
        // line is ordinary text.
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Covers tokenizing and resolving as well as the call, so a ScriptError thrown by
        // ScriptArgs::number inside a registered lambda also gets its line number.
        try {
            QList<Token> tokens = tokenize(line);
            QByteArray keepAs;
            // At least three tokens are needed so that a call name remains after removing "NAME
            // =". For "f = load_font A B C" keepAs is f and load_font comes first. A quoted "=" is
            // an argument, not an assignment.
            if (tokens.size() >= 3 && !tokens[1].quoted && tokens[1].text == "=") {
                keepAs = tokens[0].text;
                tokens = tokens.mid(2);
            }
            const QByteArray name = tokens.takeFirst().text;
            QList<QByteArray> values;
            for (const Token &token : std::as_const(tokens))
                values.append(resolve(token, kept));
            const ScriptArgs args(values);

            std::optional<QString> result;
            // The two built-in names are matched before the table, so a registered call of the
            // same name would not be reached.
            if (name == "lasterror") {
                result = QString::number(engine.lastError.code);
                if (!engine.lastError.message.isEmpty())
                    *result += QLatin1Char(' ') + engine.lastError.message;
            } else if (name == "save_result") {
                if (args.size() != 1)
                    throw ScriptError{QStringLiteral("save_result takes 1 argument")};
                QSaveFile file(args.text(0));
                // QSaveFile replaces the target only on commit, so a failed or short write leaves
                // an existing file as it was.
                if (!file.open(QIODevice::WriteOnly) || file.write(engine.resultBuffer) != engine.resultBuffer.size()
                    || !file.commit()) {
                    throw ScriptError{QStringLiteral("cannot write %1").arg(args.text(0))};
                }
            } else {
                const auto found = calls().find(name.toStdString());
                if (found == calls().end())
                    throw ScriptError{QStringLiteral("unknown call %1").arg(QString::fromUtf8(name))};
                // The count is checked before the lambda runs, which lets the lambdas index their
                // arguments without checks of their own.
                if (args.size() != found->second.argCount) {
                    throw ScriptError{QStringLiteral("%1 takes %2 arguments, got %3")
                                          .arg(QString::fromUtf8(name))
                                          .arg(found->second.argCount)
                                          .arg(args.size())};
                }
                try {
                    result = found->second.fn(engine, args);
                } catch (const PdfException &e) {
                    out(QStringLiteral("error %1 %2\n").arg(e.code).arg(e.message));
                    // Skips the storing below: a name kept earlier holds its old value, and one
                    // never set makes a later "$NAME" a ScriptError.
                    continue;
                }
            }
            // A call without a result is kept as empty text, although "ok" is printed for it.
            if (!keepAs.isEmpty())
                kept.insert(keepAs, result.value_or(QString()).toUtf8());
            out(result.value_or(QStringLiteral("ok")) + QLatin1Char('\n'));
        } catch (const ScriptError &e) {
            err(QStringLiteral("line %1: %2\n").arg(lineNumber).arg(e.message));
            return 2;
        }
    }
    return 0;
}

int engineScriptCommand(const QStringList &args)
{
    if (args.size() != 1) {
        err(QStringLiteral("usage: teskprobe engine-script SCRIPT\n"));
        return 64;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("cannot read %1\n").arg(args[0]));
        return 1;
    }
    const QByteArray script = file.readAll();
    // One engine serves the whole script, so handles and open documents carry over from line to
    // line.
    PdfEngine engine;
    return runScript(engine, script);
}

// ---- The calls of documents, pages, virtual files and ICC profiles ------------------------

std::optional<QString> intResult(int value)
{
    return QString::number(value);
}

ENGINE_SCRIPT_CALL("begin_document", 2,
                   [](PdfEngine &e, const ScriptArgs &a) { return intResult(e.begin_document(a.text(0), a.text(1))); });
ENGINE_SCRIPT_CALL("end_document", 1, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.end_document(a.text(0));
    return std::nullopt;
});
ENGINE_SCRIPT_CALL("begin_page_ext", 3, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.begin_page_ext(a.number(0), a.number(1), a.text(2));
    return std::nullopt;
});
ENGINE_SCRIPT_CALL("end_page_ext", 1, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.end_page_ext(a.text(0));
    return std::nullopt;
});
// The content is fetched as bytes rather than text, so "@PATH" can supply binary data.
ENGINE_SCRIPT_CALL("create_pvf", 3, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.create_pvf(a.text(0), a.bytes(1), a.text(2));
    return std::nullopt;
});
ENGINE_SCRIPT_CALL("delete_pvf", 1,
                   [](PdfEngine &e, const ScriptArgs &a) { return intResult(e.delete_pvf(a.text(0))); });
ENGINE_SCRIPT_CALL("load_iccprofile", 2, [](PdfEngine &e, const ScriptArgs &a) {
    return intResult(e.load_iccprofile(a.text(0), a.text(1)));
});
// The last argument is a number used as a flag: 0 is false, any other integer true; the word
// "true" is a ScriptError.
ENGINE_SCRIPT_CALL("begin_item", 3, [](PdfEngine &e, const ScriptArgs &a) {
    return intResult(e.begin_item(a.text(0), a.text(1), a.integer(2) != 0));
});
// Returning the text "ok" prints the same as no result, but "NAME = closeItem ..." then keeps "ok"
// instead of empty text.
ENGINE_SCRIPT_CALL("closeItem", 1, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.closeItem(a.integer(0));
    return QStringLiteral("ok");
});

} // namespace

double ScriptArgs::number(int i) const
{
    bool ok = false;
    // value(i) gives an empty array for an index out of range, which fails the conversion and ends
    // in a ScriptError. Messages count from 1, so index 0 is reported as argument 1.
    const double value = values.value(i).toDouble(&ok);
    if (!ok)
        throw ScriptError{QStringLiteral("argument %1 is not a number: '%2'").arg(i + 1).arg(text(i))};
    return value;
}

// Stricter than number: "1.5" is refused, as is the empty text from "-".
int ScriptArgs::integer(int i) const
{
    bool ok = false;
    const int value = values.value(i).toInt(&ok);
    if (!ok)
        throw ScriptError{QStringLiteral("argument %1 is not an integer: '%2'").arg(i + 1).arg(text(i))};
    return value;
}

ScriptCallRegistrar::ScriptCallRegistrar(const char *name, int argCount, ScriptCallFn fn)
{
    // Assignment means a second registration under the same name replaces the first.
    calls()[name] = CallEntry{argCount, fn};
}

} // namespace teskprobe

TESKPROBE_COMMAND("engine-script", "SCRIPT  (run PdfEngine calls, one per line)", teskprobe::engineScriptCommand);
