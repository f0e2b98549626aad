/*
 * Extracts metadata and a thumbnail from a document on a seekable device. The first four bytes
 * choose the path: the current format leads through a tag directory to an XMP packet that is
 * searched as text, and anything else is tried as the old format, which yields at most a PNG
 * thumbnail. Offsets, counts and lengths come from the file and are checked before use. The stream
 * and the device share one position, so a device seek moves the next stream read. Success means
 * the format was recognised, and fields may still be empty.
 */
#include "shellext/common/document_reader.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace teskshellext {

namespace {

// The first character goes into the highest byte, matching QDataStream's big-endian default, so
// words from the file compare directly: "TDOC" is 0x54444F43. The quint8 casts keep a signed char
// from spreading into the other bytes.
constexpr qint32 magic(const char (&text)[5])
{
    return qint32((quint32(quint8(text[0])) << 24) | (quint32(quint8(text[1])) << 16) | (quint32(quint8(text[2])) << 8)
                  | quint32(quint8(text[3])));
}

// The version is the high half of the word when that is not zero, otherwise the whole word:
// 0x72380000 and plain 29240 both give 29240.
int formatVersion(qint32 word)
{
    const quint32 bits = quint32(word);
    return (bits & 0xFFFF0000u) ? int(bits >> 16) : int(word);
}

// These ranges are the only test by which readOldFormat() recognises a file, since that format's
// first word is not checked.
bool oldFormatVersion(int version)
{
    return (version >= 24656 && version <= 24668) || (version >= 24704 && version <= 24722);
}

// Removes entities from base64 text. Left in, the letters of "&#xA;" would be decoded as base64
// digits; "AB&#xA;CD" becomes "ABCD". An ampersand without a semicolon ends the copy there.
QByteArray dropEntities(const QByteArray &text)
{
    QByteArray copy;
    copy.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const qsizetype end = text.indexOf(';', i);
            if (end < 0)
                break;
            i = end;
            continue;
        }
        copy.append(text[i]);
    }
    return copy;
}

// Text that is not a whole decimal number, is missing or does not fit an int reads as 0.
qint32 integerOf(const QByteArray &bytes)
{
    bool ok = false;
    const int value = bytes.toInt(&ok, 10);
    return ok ? value : 0;
}

// An infinite value reads as 0, like one that is not a number.
float floatOf(const QByteArray &bytes)
{
    bool ok = false;
    const float value = bytes.toFloat(&ok);
    return ok && std::isfinite(value) ? value : 0.0f;
}

void readFields(const QByteArray &packet, DocumentMetadata *out)
{
    auto text = [&packet](const char *tag) { return unescapeXml(xmpElementText(tag, packet)); };
    // The search for rdf:li is confined to the dc:creator element, because other lists in the
    // packet may use the same tag. Only the first creator is taken.
    out->creator = unescapeXml(xmpElementText("rdf:li", xmpElementText("dc:creator", packet)));
    out->documentType = text("tesk:DocumentType");
    out->applicationVersion = text("tesk:ApplicationVersion");
    out->systemVersion = text("tesk:SystemVersion");
    out->createdWith = text("tesk:CreatedWith");
    out->modifiedWith = text("tesk:ModifiedWith");
    out->pageCount = integerOf(xmpElementText("xmpTPg:NPages", packet));
    out->outputScale = text("tesk:OutputScale");
    out->orderNumber = text("tesk:OrderNumber");
    out->orderedBy = text("tesk:OrderedBy");
    out->responsible = text("tesk:Responsible");
    out->phone = text("tesk:Phone");
    out->fax = text("tesk:Fax");
    out->deadline = text("tesk:Deadline");
    out->characterCount = integerOf(xmpElementText("tesk:CountOfChars", packet));
    out->pageWidth = floatOf(xmpElementText("stDim:w", packet));
    out->pageHeight = floatOf(xmpElementText("stDim:h", packet));
    out->modifyDate = text("xmp:ModifyDate");
}

bool readCurrentFormat(QIODevice *device, QDataStream &in, qint64 size, bool wantThumbnail, bool wantFields,
                       DocumentMetadata *out)
{
    qint32 second = 0, offset32 = 0, versionWord = 0, reserved = 0;
    in >> second;
    if (in.status() != QDataStream::Ok || second != magic("TESK"))
        return false;
    in >> offset32 >> versionWord >> reserved;
    const int version = formatVersion(versionWord);
    // Wide versions keep offsets in 64 bits. The 32-bit directory offset is read in either case to
    // keep the stream in step, and the wide one after the reserved word then replaces it.
    const bool wide = version >= 29240 || version == 29199;
    qint64 directory = offset32;
    if (wide)
        in >> directory;
    if (in.status() != QDataStream::Ok || directory <= 0 || directory >= size || !device->seek(directory))
        return false;
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > kMaxDirectoryEntries || count < 0)
        return false;
    qint64 xmpOffset = 0;
    for (qint32 i = 0; i < count; ++i) {
        qint32 tag = 0;
        qint64 entryOffset = 0;
        in >> tag;
        // An entry takes 12 bytes in a wide file and 8 otherwise, so the wrong width would misread
        // the entries that follow.
        if (wide) {
            in >> entryOffset;
        } else {
            qint32 narrow = 0;
            in >> narrow;
            entryOffset = narrow;
        }
        // A directory that is cut short ends the search without failing: xmpOffset is still 0, and
        // the document counts as one without metadata.
        if (in.status() != QDataStream::Ok)
            break;
        if (tag == magic("txmp") && entryOffset != 0) {
            xmpOffset = entryOffset;
            break;
        }
    }
    if (xmpOffset <= 0)
        return true;
    // No packet length is read, so the packet runs to the end of the file and the limit applies to
    // that remainder: offset 1000 in a file of 5000 bytes reads 4000.
    if (xmpOffset >= size || size - xmpOffset > kMaxPayloadBytes || !device->seek(xmpOffset))
        return false;
    const QByteArray packet = device->read(size - xmpOffset);
    if (packet.isEmpty())
        return true;
    if (wantThumbnail) {
        // The image element is looked for under two prefixes, the second only when the first gives
        // no text.
        QByteArray encoded = xmpElementText("xmpGImg:image", packet);
        if (encoded.isEmpty())
            encoded = xmpElementText("xapGImg:image", packet);
        if (!encoded.isEmpty()) {
            out->thumbnail = QByteArray::fromBase64(dropEntities(encoded));
            // The format is set only when decoding produced bytes, so it never stands without a
            // thumbnail.
            if (!out->thumbnail.isEmpty())
                out->thumbnailFormat = "JPEG";
        }
    }
    if (wantFields)
        readFields(packet, out);
    return true;
}

bool readOldFormat(QIODevice *device, QDataStream &in, qint64 size, bool wantThumbnail, DocumentMetadata *out)
{
    qint32 versionWord = 0, word = 0;
    in >> versionWord >> word;
    if (in.status() != QDataStream::Ok || !oldFormatVersion(formatVersion(versionWord)))
        return false;
    // Without a thumbnail request, recognising the version is all there is to do; this format
    // fills no text fields.
    if (!wantThumbnail)
        return true;
    qint8 byte = 0;
    // These values are read only to advance the stream. Three words and 1 + 16 bytes come first,
    // so the thumbnail offset sits at byte 29.
    qint32 skipped[4] = {};
    qint32 thumbnailOffset = 0;
    in >> byte >> skipped[0] >> skipped[1] >> skipped[2] >> skipped[3] >> thumbnailOffset;
    if (in.status() != QDataStream::Ok || thumbnailOffset <= 0 || thumbnailOffset >= size)
        return false;
    if (!device->seek(thumbnailOffset))
        return true;
    qint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok || length < 1 || length > kMaxPayloadBytes)
        return false;
    // The position is now behind the length word, so this compares the length with the bytes that
    // really follow, before a buffer is allocated for them.
    if (length > size - device->pos())
        return false;
    QByteArray png = device->read(length);
    if (png.size() != length)
        return false;
    out->thumbnail = png;
    out->thumbnailFormat = "PNG";
    return true;
}

} // namespace

bool readDocumentMetadata(QIODevice *device, bool wantThumbnail, bool wantFields, DocumentMetadata *out)
{
    *out = DocumentMetadata();
    // Sequential devices are refused because both formats jump to stored offsets. The output is
    // cleared first, so a failed call leaves no values from an earlier document.
    if (!device || !device->isOpen() || !device->isReadable() || device->isSequential() || !device->seek(0))
        return false;
    const qint64 size = device->size();
    QDataStream in(device);
    qint32 first = 0;
    in >> first;
    if (in.status() != QDataStream::Ok)
        return false;
    if (first == magic("TDOC"))
        return readCurrentFormat(device, in, size, wantThumbnail, wantFields, out);
    return readOldFormat(device, in, size, wantThumbnail, out);
}

bool readDocumentFile(const QString &path, bool wantThumbnail, bool wantFields, DocumentMetadata *out)
{
    *out = DocumentMetadata();
    const QFileInfo info(path);
    // The suffix is tested before the file is opened, so other file types cost no read.
    if (!isDocumentSuffix(info.suffix()))
        return false;
    // A FIFO or device would block or stream forever on opening; only regular files are read.
    if (!info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return readDocumentMetadata(&file, wantThumbnail, wantFields, out);
}

bool isDocumentSuffix(const QString &suffix)
{
    static const char *const suffixes[] = {"tkma", "tkmf", "tkmg", "tkmh", "tkmi", "teskphoto", "teskmovie"};
    const QString lower = suffix.toLower();
    for (const char *s : suffixes) {
        if (lower == QLatin1String(s))
            return true;
    }
    return false;
}

// A plain text search for the first match, not an XML parser: an opening tag with attributes is
// not found, and nested elements come back as raw markup. A missing closing tag gives an empty
// result.
QByteArray xmpElementText(const QByteArray &tag, const QByteArray &packet)
{
    const QByteArray open = '<' + tag + '>';
    const QByteArray close = "</" + tag + '>';
    const qsizetype start = packet.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype from = start + open.size();
    const qsizetype end = packet.indexOf(close, from);
    if (end < 0)
        return {};
    return packet.mid(from, end - from);
}

QString unescapeXml(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    text.replace(QLatin1String("&#xA;"), QLatin1String("\n"));
    // The ampersand comes last. Replaced first, "&amp;lt;" would turn into "&lt;" and then "<",
    // where the text means a literal "&lt;".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace teskshellext
