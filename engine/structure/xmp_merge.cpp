/*
 * Reads XMP packets into entries with their text positions, and merges the properties of a user's
 * packet into the engine's by editing its text. The parser walks the XML once with a stack of open
 * elements, whose kinds tell descriptions, properties and deeper content apart. The merge parses
 * both packets, chooses user entries by key, and collects removals and additions as edits. These
 * are applied from the end of the text to its start, so that the recorded offsets stay valid, and
 * text outside the edits is kept as it was.
 */
#include "engine/structure/xmp_merge.h"

#include "engine/structure/xmp_writer.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>

namespace teskpdf {

namespace {

const QString kRdfNamespace = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// Properties in these namespaces are not taken from the user's packet when only missing ones are
// added, even if the engine's packet lacks them.
const QSet<QString> &identificationNamespaces()
{
    // Function-local static: initialised once, thread-safe.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char *prefix : {"pdfaid", "pdfuaid", "pdfxid", "pdfvtid", "pdfaExtension"})
            set.insert(QLatin1String(xmpNamespace(prefix)));
        set.insert(QStringLiteral("http://www.aiim.org/pdfe/ns/id/"));
        return set;
    }();
    return names;
}

QString emptyPacketText()
{
    // The RDF element has separate start and end tags on their own lines, so added descriptions
    // fit in without rewriting a tag. The 2048 blanks are padding before the closing instruction.
    return QStringLiteral("<?xpacket begin=\"%1\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:rdf=\"%2\">\n</rdf:RDF>\n"
                          "</x:xmpmeta>\n%3\n<?xpacket end=\"w\"?>")
        .arg(QChar(0xFEFF), kRdfNamespace, QString(2048, QLatin1Char(' ')));
}

// Gives false back so that callers can report and leave in one statement; a null error pointer
// drops the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The kind of an element follows from its parent's: children of the RDF element are descriptions,
// their children properties, and everything below a property is deep.
enum class Kind { Outside, Rdf, Description, Property, Deep };

struct Open {
    Kind kind;
    // Shared with the parent unless the element declares namespaces itself, so deep nesting does
    // not copy the map again and again.
    std::shared_ptr<const QMap<QString, QString>> namespaces;
    qsizetype tagEnd; // offset just after the start tag
};

// A qualified name XML accepts: NCName parts separated by at most one colon. The reader lets
// some invalid attribute names pass, and they would become element names in the merge.
bool isQualifiedName(QStringView name)
{
    const auto isNcName = [](QStringView part) {
        if (part.isEmpty())
            return false;
        for (qsizetype i = 0; i < part.size(); ++i) {
            const QChar c = part[i];
            // Letters and digits beyond ASCII and the middle dot are accepted at any position; in
            // ASCII a part must start with a letter or underscore, and digits, dots and hyphens
            // may only follow.
            if (c.unicode() >= 0x80 ? !c.isLetterOrNumber() && c.unicode() != 0xB7 : false)
                return false;
            if (c.unicode() < 0x80) {
                const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
                const bool other = (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
                if (!letter && (i == 0 || !other))
                    return false;
            }
        }
        return true;
    };
    const qsizetype colon = name.indexOf(u':');
    if (colon < 0)
        return isNcName(name);
    // Only the first colon splits the name. In a:b:c the second part is b:c, whose colon is no
    // accepted character, so the name is refused; an empty part fails too.
    return isNcName(name.left(colon)) && isNcName(name.mid(colon + 1));
}

// Where a removal starting at offset begins: a property on a line of its own goes together
// with the line break before it.
qsizetype lineStartBefore(const QString &text, qsizetype offset)
{
    // With a CR LF and two blanks before the property, the removal starts at the CR. If other text
    // stands before it on the line, only the blanks between go.
    qsizetype i = offset;
    while (i > 0 && (text[i - 1] == u' ' || text[i - 1] == u'\t'))
        --i;
    if (i == 0)
        return 0;
    if (text[i - 1] == u'\n') {
        qsizetype lf = i - 1;
        return lf > 0 && text[lf - 1] == u'\r' ? lf - 1 : lf;
    }
    return i;
}

// A range of the engine's text, with the end not included. Equal start and end make it an
// insertion, and an empty replacement a removal.
struct Edit {
    qsizetype start;
    qsizetype end;
    QString replacement;
};

} // namespace

bool parseXmp(const QByteArray &input, XmpPacket &packet, QString *error)
{
    packet = XmpPacket();
    QString text;
    // Empty input or mere whitespace is no error: it is read as a packet without properties.
    if (input.trimmed().isEmpty()) {
        // UTF-16 is recognised by its byte order mark alone; everything else has to be valid
        // UTF-8.
        text = emptyPacketText();
    } else if (input.startsWith("\xFE\xFF") || input.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(input.startsWith("\xFE\xFF") ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        text = decoder.decode(input);
        if (decoder.hasError())
            return fail(error, QStringLiteral("the XMP is no UTF-16"));
    } else {
        QStringDecoder decoder(QStringConverter::Utf8);
        text = decoder.decode(input);
        if (decoder.hasError())
            return fail(error, QStringLiteral("the XMP is no UTF-8"));
    }
    // Offsets are counted in this stored text, so the mark has to go before the reader starts, not
    // afterwards.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    packet.text = text;

    QXmlStreamReader reader(packet.text);
    QList<Open> stack;
    bool rdfFound = false;
    bool rootEnded = false;
    int property = -1; // index into pending of the property being read
    XmpEntry pending;
    QStringList pendingTexts;
    const auto emptyMap = std::make_shared<const QMap<QString, QString>>();

    // Stops when the root element closes, so the padding and the closing instruction after it are
    // not read and cannot cause an error.
    while (!reader.atEnd() && !rootEnded) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Refused outright; without a DOCTYPE the packet cannot declare entities of its own.
        if (token == QXmlStreamReader::DTD)
            return fail(error, QStringLiteral("the XMP has a DOCTYPE"));
        if (token == QXmlStreamReader::StartElement) {
            qsizetype offset = reader.characterOffset();
            // Moves the offset back to just after the nearest closing bracket within the last five
            // characters; an offset that already stands there stays. The recorded tag ends depend
            // on this.
            for (qsizetype p = offset - 1; p >= 0 && p >= offset - 5; --p) {
                if (packet.text[p] == u'>') {
                    offset = p + 1;
                    break;
                }
            }
            // The last opening bracket before the offset starts this tag, because XML allows no
            // bare one inside attribute values.
            const qsizetype tagStart = std::max<qsizetype>(0, packet.text.lastIndexOf(u'<', offset - 1));
            const auto &parentMap = stack.isEmpty() ? emptyMap : stack.last().namespaces;
            std::shared_ptr<const QMap<QString, QString>> map = parentMap;
            const QXmlStreamNamespaceDeclarations declarations = reader.namespaceDeclarations();
            if (!declarations.isEmpty()) {
                // Copies the inherited declarations and then adds the element's own, so an inner
                // declaration of the same prefix replaces the outer one.
                auto own = std::make_shared<QMap<QString, QString>>(*parentMap);
                for (const QXmlStreamNamespaceDeclaration &d : declarations)
                    own->insert(d.prefix().toString(), d.namespaceUri().toString());
                map = own;
            }
            const Kind parentKind = stack.isEmpty() ? Kind::Outside : stack.last().kind;
            Kind kind = Kind::Outside;
            // Only the first RDF element found counts, at whatever depth it stands.
            if (!rdfFound && reader.namespaceUri() == kRdfNamespace && reader.name() == QLatin1String("RDF")) {
                rdfFound = true;
                kind = Kind::Rdf;
                packet.rdfQualifiedName = reader.qualifiedName().toString();
            } else if (parentKind == Kind::Rdf) {
                // Any child of the RDF element is treated as a description, whatever its name.
                kind = Kind::Description;
                XmpDescription description;
                description.start = tagStart;
                const int index = int(packet.descriptions.size());
                // Taken from the first description only; the merge repeats it on what it adds, so
                // that the additions describe the same resource.
                if (index == 0)
                    packet.about = reader.attributes().value(kRdfNamespace, QStringLiteral("about")).toString();
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    if (!isQualifiedName(attribute.qualifiedName())) {
                        return fail(error, QStringLiteral("the XMP is not well-formed: invalid attribute name '%1'")
                                               .arg(attribute.qualifiedName()));
                    }
                    const QString ns = attribute.namespaceUri().toString();
                    // Attributes such as rdf:about or xml:lang, and those without a namespace, are
                    // not properties.
                    if (ns.isEmpty() || ns == kRdfNamespace || ns == kXmlNamespace)
                        continue;
                    XmpEntry entry;
                    entry.namespaceUri = ns;
                    entry.name = attribute.name().toString();
                    entry.raw = attribute.value().toString();
                    entry.value = entry.raw.trimmed();
                    entry.isAttribute = true;
                    // The range is the whole start tag, not the attribute itself. The merge relies
                    // on this to group the attributes of one tag.
                    entry.start = tagStart;
                    entry.end = offset;
                    entry.qualifiedName = attribute.qualifiedName().toString();
                    entry.namespaces = map;
                    entry.description = index;
                    packet.entries.append(std::move(entry));
                    ++description.propertyCount;
                }
                packet.descriptions.append(description);
            } else if (parentKind == Kind::Description) {
                kind = Kind::Property;
                pending = XmpEntry();
                pending.namespaceUri = reader.namespaceUri().toString();
                pending.name = reader.name().toString();
                pending.qualifiedName = reader.qualifiedName().toString();
                pending.start = tagStart;
                // The parent's declarations suffice here, since the raw text of the property
                // contains its own start tag with any further ones.
                pending.namespaces = stack.last().namespaces;
                pending.description = int(packet.descriptions.size()) - 1;
                pendingTexts.clear();
                property = 1;
                const QString resource =
                    reader.attributes().value(kRdfNamespace, QStringLiteral("resource")).toString();
                // A property may give its value as a resource attribute instead of text, so this
                // counts as a piece of the value.
                if (!resource.isEmpty())
                    pendingTexts.append(resource.trimmed());
            } else if (parentKind == Kind::Property || parentKind == Kind::Deep) {
                kind = Kind::Deep;
                const QString resource =
                    reader.attributes().value(kRdfNamespace, QStringLiteral("resource")).toString();
                if (!resource.isEmpty())
                    pendingTexts.append(resource.trimmed());
            }
            stack.append(Open{kind, map, offset});
        } else if (token == QXmlStreamReader::Characters) {
            if (property >= 0 && !reader.isWhitespace()) {
                // The trimmed pieces are joined with a blank at the end of the property: list
                // items A and B give the value A B.
                const QString trimmed = reader.text().toString().trimmed();
                if (!trimmed.isEmpty())
                    pendingTexts.append(trimmed);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (stack.isEmpty())
                break;
            const Open closed = stack.takeLast();
            const qsizetype offset = reader.characterOffset();
            if (closed.kind == Kind::Property) {
                pending.end = offset;
                // The complete markup including both tags, which the merge can copy as it stands.
                pending.raw = packet.text.mid(pending.start, offset - pending.start);
                pending.value = pendingTexts.join(QLatin1Char(' '));
                if (pending.description >= 0)
                    ++packet.descriptions[pending.description].propertyCount;
                packet.entries.append(std::move(pending));
                pending = XmpEntry();
                property = -1;
            } else if (closed.kind == Kind::Description) {
                packet.descriptions.last().end = offset;
            } else if (closed.kind == Kind::Rdf) {
                // A self-closing tag ends where its start tag ended. The insert position is then
                // the slash, two characters back: for an end at 30 it is 28.
                if (offset == closed.tagEnd) {
                    packet.rdfSelfClosing = true;
                    packet.insertPos = offset - 2;
                } else {
                    // Otherwise additions go directly before the end tag.
                    packet.insertPos = packet.text.lastIndexOf(u'<', offset - 1);
                }
            }
            if (stack.isEmpty())
                rootEnded = true;
        }
    }
    if (!rootEnded && reader.hasError())
        return fail(error, QStringLiteral("the XMP is not well-formed: %1").arg(reader.errorString()));
    if (!rdfFound || packet.insertPos < 0)
        return fail(error, QStringLiteral("the XMP has no rdf:RDF"));
    return true;
}

// The packet is changed only at the very end, so a parse error or a merge without effect leaves
// its bytes as they were. In Replace mode the user's properties win, in AddMissing mode the
// engine's.
bool tagMergeXmp(QByteArray &packetBytes, const QByteArray &user, TagXmpMerge mode, QString *error)
{
    XmpPacket a;
    XmpPacket b;
    if (!parseXmp(packetBytes, a, error) || !parseXmp(user, b, error))
        return false;

    // A key may occur more than once in the engine's packet, so all positions are kept.
    QHash<QString, QList<int>> engineKeys; // key -> indexes of A's entries
    for (int i = 0; i < a.entries.size(); ++i)
        engineKeys[a.entries[i].key()].append(i);

    QList<const XmpEntry *> chosen;
    QSet<QString> chosenKeys;
    for (const XmpEntry &entry : std::as_const(b.entries)) {
        const QString key = entry.key();
        // Of several user entries with the same key, the first one that is accepted wins.
        if (chosenKeys.contains(key))
            continue;
        if (mode == TagXmpMerge::AddMissing
            && (engineKeys.contains(key) || identificationNamespaces().contains(entry.namespaceUri))) {
            continue;
        }
        chosen.append(&entry);
        chosenKeys.insert(key);
    }

    if (mode == TagXmpMerge::Replace) {
        // Nothing needs replacing when each chosen property is already there exactly once, as an
        // element with identical markup. This also holds for an empty choice, and makes a repeated
        // merge leave the packet alone.
        const bool same = std::all_of(chosen.cbegin(), chosen.cend(), [&](const XmpEntry *entry) {
            const QList<int> matches = engineKeys.value(entry->key());
            if (matches.size() != 1)
                return false;
            const XmpEntry &own = a.entries[matches.first()];
            return !entry->isAttribute && !own.isAttribute && own.raw == entry->raw;
        });
        if (same)
            return true;
    } else if (chosen.isEmpty()) {
        return true;
    }

    QList<Edit> edits;
    if (mode == TagXmpMerge::Replace) {
        // Counts how many properties of each description are to go. If all 3 of 3 go, the whole
        // description is removed; with 2 of 3 they are removed one by one, and the description
        // stays.
        QList<int> chosenPerDescription(a.descriptions.size(), 0);
        for (const XmpEntry &entry : std::as_const(a.entries)) {
            if (chosenKeys.contains(entry.key()) && entry.description >= 0)
                ++chosenPerDescription[entry.description];
        }
        QList<bool> removedWhole(a.descriptions.size(), false);
        for (int d = 0; d < a.descriptions.size(); ++d) {
            const XmpDescription &description = a.descriptions[d];
            if (chosenPerDescription[d] > 0 && chosenPerDescription[d] == description.propertyCount
                && description.end > 0) {
                removedWhole[d] = true;
                edits.append({lineStartBefore(a.text, description.start), description.end, QString()});
            }
        }
        // Attributes are removed per start tag in one edit; edits inside a description
        // removed whole would overlap its removal and are left out.
        QMap<qsizetype, QList<const XmpEntry *>> attributesByTag;
        for (const XmpEntry &entry : std::as_const(a.entries)) {
            if (!chosenKeys.contains(entry.key()))
                continue;
            if (entry.description >= 0 && removedWhole[entry.description])
                continue;
            if (entry.isAttribute)
                attributesByTag[entry.start].append(&entry);
            else
                edits.append({lineStartBefore(a.text, entry.start), entry.end, QString()});
        }
        // All removals in one tag share the same range, so separate edits would overwrite each
        // other. The tag is rebuilt once without these attributes and replaces the old one.
        for (auto it = attributesByTag.cbegin(); it != attributesByTag.cend(); ++it) {
            const XmpEntry &first = *it.value().first();
            QString tag = a.text.mid(first.start, first.end - first.start);
            for (const XmpEntry *entry : it.value()) {
                // The blank required before the name keeps a longer name with the same ending from
                // matching; the escape makes dots in the name literal. Both quote styles are
                // covered.
                const QRegularExpression pattern(QStringLiteral("\\s+%1\\s*=\\s*(?:\"[^\"]*\"|'[^']*')")
                                                     .arg(QRegularExpression::escape(entry->qualifiedName)));
                tag.remove(pattern);
            }
            edits.append({first.start, first.end, tag});
        }
    }

    QString added;
    for (const XmpEntry *entry : std::as_const(chosen)) {
        // An attribute becomes an element, and its value must be escaped because the reader
        // returned it decoded. The raw text of an element is markup already and must not be
        // escaped again.
        const QString markup = entry->isAttribute
                                   ? QStringLiteral("<%1>%2</%1>").arg(entry->qualifiedName, xmlEscaped(entry->raw))
                                   : entry->raw;
        added += QStringLiteral("<rdf:Description rdf:about=\"%1\" xmlns:rdf=\"%2\"")
                     .arg(xmlEscaped(a.about, true), kRdfNamespace);
        if (entry->namespaces) {
            for (auto it = entry->namespaces->cbegin(); it != entry->namespaces->cend(); ++it) {
                // The tag begun above already declares this prefix, and repeating the attribute
                // would make the XML invalid.
                if (it.key() == QLatin1String("rdf"))
                    continue;
                // The default namespace has no prefix to search for and is carried over whenever
                // there is one. Others are added only if the markup contains the prefix with a
                // colon: a dc:title takes the dc declaration and leaves out unused ones.
                if (it.key().isEmpty())
                    added += QStringLiteral(" xmlns=\"%1\"").arg(xmlEscaped(it.value(), true));
                else if (markup.contains(it.key() + QLatin1Char(':')))
                    added += QStringLiteral(" xmlns:%1=\"%2\"").arg(it.key(), xmlEscaped(it.value(), true));
            }
        }
        added += QLatin1String(">\n") + markup + QLatin1String("\n</rdf:Description>\n");
    }
    if (!added.isEmpty()) {
        // The two characters of the slash and bracket are replaced by an open tag end, the
        // additions and an end tag with the name the packet itself uses.
        if (a.rdfSelfClosing) {
            edits.append({a.insertPos, a.insertPos + 2,
                          QLatin1String(">\n") + added + QLatin1String("</") + a.rdfQualifiedName + QLatin1Char('>')});
        } else {
            // Goes back over the indentation of the end tag, so that the additions start on a
            // fresh line and the end tag keeps its indentation; if other text stands before it, a
            // line break is put in first.
            qsizetype i = a.insertPos;
            while (i > 0 && (a.text[i - 1] == u' ' || a.text[i - 1] == u'\t'))
                --i;
            if (i == 0 || a.text[i - 1] == u'\n')
                edits.append({i, i, added});
            else
                edits.append({a.insertPos, a.insertPos, QLatin1Char('\n') + added});
        }
    }

    // Working backwards keeps offsets valid: an edit at 500 does not move the one at 200. This
    // needs edits that do not overlap, hence the care with descriptions removed whole.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &x, const Edit &y) { return x.start > y.start; });
    QString text = a.text;
    for (const Edit &edit : std::as_const(edits))
        text.replace(edit.start, edit.end - edit.start, edit.replacement);
    // The changed packet is written as UTF-8, even if it came in as UTF-16.
    packetBytes = text.toUtf8();
    return true;
}

} // namespace teskpdf
