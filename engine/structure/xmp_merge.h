// Merging a user's XMP packet into the packet the engine wrote: both are parsed into a flat
// list of properties with their offsets, and the engine's text is edited in place (removals in
// Replace mode, one new rdf:Description per property taken), so everything else in it, the
// xpacket wrapper and padding included, stays byte for byte.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace teskpdf {

struct XmpDescription {
    qsizetype start = 0; // the "<" of its start tag
    qsizetype end = 0;   // just after its end tag; 0 until it has ended
    int propertyCount = 0;
};

struct XmpEntry {
    QString namespaceUri;
    QString name;
    QString value; // trimmed attribute value, or the element's texts joined by blanks
    bool isAttribute = false;
    qsizetype start = 0; // attribute: its description's start tag; element: its own markup
    qsizetype end = 0;
    QString raw; // attribute: value as read; element: its markup as it stands
    QString qualifiedName;
    std::shared_ptr<const QMap<QString, QString>> namespaces; // prefix -> URI at the description
    int description = -1;

    QString key() const { return namespaceUri + QLatin1Char('\n') + name; }
};

struct XmpPacket {
    QString text; // decoded, without a leading byte-order mark; all offsets index it
    QList<XmpEntry> entries;
    QList<XmpDescription> descriptions;
    qsizetype insertPos = -1;
    bool rdfSelfClosing = false;
    QString rdfQualifiedName;
    QString about;
};

enum class TagXmpMerge : int {
    Replace = 0,    // the user's properties replace the engine's of the same key
    AddMissing = 1, // only keys the engine lacks, never the identification schemas
    Add = 2,        // every chosen user property, nothing removed
};

// Parses an XMP packet (UTF-8, or UTF-16 with a byte-order mark; empty or blank = an empty
// packet). False with the message in error for bad encoding, a DOCTYPE, XML that is not
// well-formed or a packet without rdf:RDF.
bool parseXmp(const QByteArray &bytes, XmpPacket &packet, QString *error = nullptr);

// Merges user into packet. False, packet unchanged and error set when either fails to parse;
// true otherwise, packet then the merged packet in UTF-8 (unchanged when nothing was taken).
bool tagMergeXmp(QByteArray &packet, const QByteArray &user, TagXmpMerge mode, QString *error = nullptr);

} // namespace teskpdf
