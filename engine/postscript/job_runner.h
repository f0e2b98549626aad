// The PostScript job: from a PostScript or EPS file to a temporary PDF file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace teskpdf {

struct PsEngineOptions;

// Interprets the file into a new temporary PDF and returns its path, or an empty string on
// failure with the reason in errorText (when given). The caller owns and deletes the file.
QString runPostScriptJob(const PsEngineOptions &options, const QString &inputPath, QString *errorText = nullptr);

// The -T folder when it names an existing directory, else the system's temporary folder,
// followed by "/psinterp_<uuid>.pdf".
QString temporaryPdfPath(const PsEngineOptions &options);

// The little-endian 32-bit number at that offset (0 past the end).
std::uint32_t readUint32Le(const QByteArray &bytes, qsizetype offset);

} // namespace teskpdf
