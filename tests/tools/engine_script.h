// Calls of `teskprobe engine-script`. Each engine call the script language knows is registered
// with ENGINE_SCRIPT_CALL from any .cpp of this folder, so every group of engine calls adds
// its own file.
#pragma once

#include "probe.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace teskpdf {
class PdfEngine;
}

namespace teskprobe {

// The arguments of one script line, already resolved ("-" empty, "@PATH" file bytes,
// "$NAME" a kept result).
class ScriptArgs {
public:
    explicit ScriptArgs(QList<QByteArray> values) : values(std::move(values)) {}
    qsizetype size() const { return values.size(); }
    QByteArray bytes(int i) const { return values.value(i); }
    QString text(int i) const { return QString::fromUtf8(values.value(i)); }
    // A number argument; a script error (not an engine error) when it is none.
    double number(int i) const;
    int integer(int i) const;

private:
    QList<QByteArray> values;
};

// A call returns its result text, or nothing for a call without result (printed as "ok").
using ScriptCallFn = std::optional<QString> (*)(teskpdf::PdfEngine &engine, const ScriptArgs &args);

struct ScriptCallRegistrar {
    // argCount: the number of arguments the call takes.
    ScriptCallRegistrar(const char *name, int argCount, ScriptCallFn fn);
};

// Thrown for lines the script language cannot run (unknown call, wrong argument count).
struct ScriptError {
    QString message;
};

} // namespace teskprobe

#define ENGINE_SCRIPT_CALL(name, argCount, fn)                                                                         \
    static const ::teskprobe::ScriptCallRegistrar TESKPROBE_CONCAT(engineScriptCall_, __LINE__)(name, argCount, fn)
