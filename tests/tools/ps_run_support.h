// Running a PostScript program for the probe and the tests: the job set-up of a plain run on
// the null device, the log lines it wrote, and the probe's text form of values.
#pragma once

#include "engine/postscript/interp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace teskprobe {

struct PsRunOutcome {
    QStringList logLines;
    bool aborted = false;
    std::vector<teskpdf::PsObject> stack; // bottom to top
    // The stack in probe form, bottom to top.
    QStringList stackForms() const;
};

// Runs the program in a new interpreter with filled system dictionaries on the null device, or
// on the given device. limits, when given, replace the job's default limits. log, when given,
// is the log buffer of the run (so that a device can see the lines written so far). document
// sets the job up in document mode with text as fonts, as the job runner does (no PDF writer).
PsRunOutcome runPsProgram(const QByteArray &program, const teskpdf::PsJobLimits *limits = nullptr,
                          teskpdf::PsDevice *device = nullptr, QByteArray *log = nullptr, bool document = false);

// The program named on the command line ("-" for standard input); false when it cannot be read.
bool readProgramArgument(const QString &argument, QByteArray *program);

// One value in probe form: integers in decimal, reals in the shortest text that reads back,
// strings in parentheses with escapes, literal names with "/", arrays and procedures with
// their elements, mark, null, and other values as --typename--.
QString probeForm(const teskpdf::PsObject &value);

// Writes what ps-run prints, piece by piece: the log lines, "abort" when the run was aborted,
// "stack", then one value a line.
void writePsRunReport(const PsRunOutcome &outcome, const std::function<void(const QString &)> &write);

} // namespace teskprobe
