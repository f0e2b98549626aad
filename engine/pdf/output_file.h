// Replacing a finished output file with new bytes without ever leaving a cut file behind.
#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace teskpdf {

// Writes bytes to a new file beside fileName and renames it over the old one, keeping the old
// file's permissions; a symbolic link is followed and its target replaced. On failure the old
// file stays as it was and the reason is returned; success returns an empty text.
QString replaceFileContents(const QString &fileName, const QByteArray &bytes);

// The streaming form: sets `file` to the new file beside fileName (the link's target for a
// symbolic link), opens it for writing and gives it the old file's permissions. The caller
// writes, then commits (the rename) or cancels. Returns the reason on failure, else empty.
QString openReplacementFile(const QString &fileName, QSaveFile &file);

} // namespace teskpdf
