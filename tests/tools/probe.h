// teskprobe: the command-line driver the tests use to reach each layer.
// Every subcommand lives in its own cmd_*.cpp file and registers itself with TESKPROBE_COMMAND.
#pragma once

#include <QStringList>

namespace teskprobe {

// A subcommand gets the arguments after its own name and returns the process exit code.
using CommandFn = int (*)(const QStringList &args);

struct Registrar {
    Registrar(const char *name, const char *usage, CommandFn fn);
};

// Writes UTF-8 text to standard output / standard error (no newline added).
void out(const QString &text);
void err(const QString &text);

// Code points of a text as U+XXXX (at least four hex digits) joined by ",", "-" when empty.
QString codePointList(const QString &text);

} // namespace teskprobe

#define TESKPROBE_CONCAT2(a, b) a##b
#define TESKPROBE_CONCAT(a, b) TESKPROBE_CONCAT2(a, b)
#define TESKPROBE_COMMAND(name, usage, fn)                                                                             \
    static const ::teskprobe::Registrar TESKPROBE_CONCAT(teskprobeRegistrar_, __LINE__)(name, usage, fn)
