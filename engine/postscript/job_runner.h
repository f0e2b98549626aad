// The PostScript job: from a PostScript or EPS file to a temporary PDF file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace teskpdf {

// zlib level of the temporary PDF's page contents unless the caller asks for another.
constexpr int kTemporaryContentLevel = 1;

class Interp;
struct PsEngineOptions;

// Makes a new interpreter, whose program is set, a document-mode job as -M psdocument does:
// document mode, text written as fonts when asked (on a device that takes fonts), and the DSC
// comments of the program; pages start at A4 until the comments say otherwise. Call before
// fillSystemDict.
void setUpDocumentJob(Interp &interp, bool textAsFonts);

// Interprets the file into a new temporary PDF and returns its path, or an empty string on
// failure with the reason in errorText (when given). The caller owns and deletes the file;
// until then SIGTERM and SIGINT remove it (tesk::removeOnTerminationSignal), and the caller
// that deletes it calls tesk::keepOnTerminationSignal.
// A file that opens neither with "%!" nor "%PDF" (see the job runner for what may come first),
// draws nothing and meets names that nothing defines fails with "not a PostScript or PDF file".
// Page contents are deflated at `contentLevel`: the fast default suits a file that is read
// back and decoded; a caller that copies the contents into an output as they are asks for the
// output's level.
// A job that one of the interpreter's limits ends (an uncaught dictstackoverflow or
// execstackoverflow, the operator budget or the token limit as timeout, the memory budget as
// VMerror) still gives its PDF with the pages done so far; limitError (when given) then names
// the limit's standard error, and stays empty for a job that ran to its end.
QString runPostScriptJob(const PsEngineOptions &options, const QString &inputPath, QString *errorText = nullptr,
                         int contentLevel = kTemporaryContentLevel, QString *limitError = nullptr);

// The -T folder when it names an existing directory, else the system's temporary folder,
// followed by "/psinterp_<uuid>.pdf".
QString temporaryPdfPath(const PsEngineOptions &options);
// Removes the job files that processes which ended without cleaning up (SIGKILL) left in the
// job's temporary folder: those whose lock file nobody holds. Once per folder and process.
void removeLeftJobFiles(const PsEngineOptions &options);

// The little-endian 32-bit number at that offset (0 past the end).
std::uint32_t readUint32Le(const QByteArray &bytes, qsizetype offset);

} // namespace teskpdf
