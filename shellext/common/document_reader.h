// Reader of the document container: the XMP metadata packet of current-format files and the
// PNG thumbnail of old-format files. Strict about framing, lenient about the packet (plain
// byte search, no XML parser). Damaged or foreign content yields false, never an error.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace teskshellext {

struct DocumentMetadata {
    QByteArray thumbnail;
    const char *thumbnailFormat = nullptr; // "JPEG" or "PNG"; null while thumbnail is empty
    QString creator;
    QString documentType;
    QString applicationVersion;
    QString systemVersion;
    QString createdWith;
    QString modifiedWith;
    qint32 pageCount = 0;
    QString outputScale;
    QString orderNumber;
    QString orderedBy;
    QString responsible;
    QString phone;
    QString fax;
    QString deadline;
    qint32 characterCount = 0;
    float pageWidth = 0;  // points
    float pageHeight = 0; // points
    QString modifyDate;
};

// The bounds of the reader: directory entries walked, bytes of XMP packet or PNG thumbnail.
inline constexpr qint32 kMaxDirectoryEntries = 100000;
inline constexpr qint64 kMaxPayloadBytes = 0x2000000;

// `device` must be open, readable and random-access. `out` is reset first. True when the
// content is a document of a known format, even when nothing was extracted.
bool readDocumentMetadata(QIODevice *device, bool wantThumbnail, bool wantFields, DocumentMetadata *out);
// Refuses paths whose suffix is not a document suffix, and anything but a regular file,
// without opening them; otherwise reads the file.
bool readDocumentFile(const QString &path, bool wantThumbnail, bool wantFields, DocumentMetadata *out);
bool isDocumentSuffix(const QString &suffix);
// The bytes between the first "<tag>" and the first "</tag>" after it; empty when missing.
QByteArray xmpElementText(const QByteArray &tag, const QByteArray &packet);
// UTF-8 text with one level of the five entities and "&#xA;" decoded.
QString unescapeXml(const QByteArray &bytes);

} // namespace teskshellext
