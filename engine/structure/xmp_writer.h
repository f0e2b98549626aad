// The XMP metadata packet of a document the engine writes.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

namespace teskpdf {

// What the packet is built from; the engine fills it from its document state.
struct XmpPacketInputs {
    QString pdfaLevel;           // e.g. "PDF/A-2b"; empty when not set
    QString pdfxVersion;         // e.g. "PDF/X-4"; empty when not set
    QString pdfvtVersion;        // only written together with a PDF/X version
    QString pdfuaLevel;          // e.g. "PDF/UA-1"; empty when not set
    QMap<QString, QString> info; // document information: Title, Author, Subject, Keywords, Creator, Trapped
    QString documentTitle;       // the engine's document title; dc:title under PDF/X
    QDateTime documentDate;      // invalid: the current date and time is used
    QUuid documentId;            // null: a random one is made (PDF/X only)
};

// The packet as UTF-8 text, padded for in-place editing. Values from the inputs are
// XML-escaped (&, <, >). Building cannot fail.
QByteArray buildXmpPacket(const XmpPacketInputs &inputs);

// Text escaped for XML: "&", "<" always; ">" in text, the double quote in attribute values.
QString xmlEscaped(const QString &text, bool attribute = false);

// The namespace name the packet uses for a prefix ("pdfaid", "dc", ...); "" for others.
const char *xmpNamespace(const char *prefix);

// "yyyy-MM-ddTHH:mm:ss" in the date's own time followed by "Z" for a zero UTC offset or
// "+hh:mm" / "-hh:mm".
QString xmpDate(const QDateTime &dateTime);

} // namespace teskpdf
