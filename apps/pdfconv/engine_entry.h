// The engine entry: one conversion from a list of option items.
#pragma once

#include "engine/context/engine_options.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace teskpdf {

class PsReporter;

// Runs one conversion on the calling thread. Installs `reporter` for the call (none: the
// thread's current one stays) and restores the earlier one on return; collects the log
// lines of the run into `log` when given. Never throws: every failure becomes log lines and
// an EngineResult. An item holding '>' is refused (it would be cut into other items); paths
// holding it are passed in the braces form "{hex}".
int runPSEngine(const QStringList &items, QString *log, PsReporter *reporter);

// The run step: checks input and output, turns PostScript into a temporary PDF, and sends
// the PDF to the chosen output. Throws PdfException from the reader and the outputs.
int runEngineJob(const PsEngineOptions &options);

// The bytes of a file; throws PdfException 3001 "Couldn't open file '%1'" when it cannot
// be opened for reading.
QByteArray readWholeFile(const QString &path);

// Throws PdfException 3000 "the output file '%1' is the input file" when `outputPath` names
// the existing file `inputPath` (also through a symbolic or hard link: same device and inode).
void refuseOutputOverInput(const QString &outputPath, const QString &inputPath);

} // namespace teskpdf
