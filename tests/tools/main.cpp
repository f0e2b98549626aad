/*
 * Dispatches the probe program's commands. Registrar constructors put each command's usage text
 * and function into one shared registry, and main looks up its first argument there and returns
 * the function's result as the exit code. The output helpers write UTF-8 to the standard streams,
 * which main flushes after the command returns.
 */
#include "probe.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace teskprobe {
namespace {

struct Entry {
    std::string usage;
    CommandFn fn;
};

// The map is created on first use, so a Registrar built during static initialisation finds it
// ready whatever order the source files are initialised in.
std::map<std::string, Entry> &registry()
{
    static std::map<std::string, Entry> commands;
    return commands;
}

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace

Registrar::Registrar(const char *name, const char *usage, CommandFn fn)
{
    registry()[name] = Entry{usage, fn};
}

void out(const QString &text)
{
    write(stdout, text);
}
void err(const QString &text)
{
    write(stderr, text);
}

// Surrogate pairs are joined first, so each character gives one entry: "A" becomes U+0041 and a
// character beyond the 16-bit range keeps its five or six digits. Empty text gives "-".
QString codePointList(const QString &text)
{
    QStringList parts;
    for (const uint u : text.toUcs4())
        parts.append(QStringLiteral("U+") + QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

} // namespace teskprobe

int main(int argc, char **argv)
{
    using namespace teskprobe;
    // Has to precede the QGuiApplication constructor, which reads the variable. A value already
    // set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts, images and colour code use Qt Gui; the offscreen platform needs no display.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || registry().find(args[1].toStdString()) == registry().end()) {
        err(QStringLiteral("usage: teskprobe COMMAND ARGS...\ncommands:\n"));
        for (const auto &[name, entry] : registry())
            err(QStringLiteral("  %1 %2\n").arg(QString::fromStdString(name), QString::fromStdString(entry.usage)));
        return 64;
    }
    const Entry &entry = registry()[args[1].toStdString()];
    const int rc = entry.fn(args.mid(2));
    std::fflush(stdout);
    std::fflush(stderr);
    return rc;
}
