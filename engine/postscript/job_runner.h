// The PostScript job: from a PostScript or EPS file to a temporary PDF file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace teskpdf {

struct PsEngineOptions;
class Interp;
class PdfWriterDevice;

// Interprets the file into a new temporary PDF and returns its path, or an empty string on
// failure with the reason in errorText (when given). The caller owns and deletes the file.
QString runPostScriptJob(const PsEngineOptions &options, const QString &inputPath, QString *errorText = nullptr);

// Puts a new interpreter into document mode before its system dictionaries are filled: the
// writer (may be null) receives embedded-font text when textAsFonts is set, the DSC comments
// of its program are read, and pages start at A4 until the comments say otherwise.
void prepareDocumentMode(Interp &interp, PdfWriterDevice *writer, bool textAsFonts);

// The -T folder when it names an existing directory, else the system's temporary folder,
// followed by "/psinterp_<uuid>.pdf".
QString temporaryPdfPath(const PsEngineOptions &options);

// The little-endian 32-bit number at that offset (0 past the end).
std::uint32_t readUint32Le(const QByteArray &bytes, qsizetype offset);

} // namespace teskpdf
