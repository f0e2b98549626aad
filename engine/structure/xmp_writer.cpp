/*
 * Builds a complete XMP packet as one string that grows from front to back. The packet always has
 * at least one rdf:Description, and each helper relies on what the text before it left open: a
 * start tag still lacking its ">", or a description waiting for more properties. buildXmpPacket
 * runs the PDF/A or PDF/X step, then the PDF/UA step, then writes the general properties into the
 * description that is open by then. Each helper may close that description and insert its own, but
 * has to leave an open one declaring xmp, pdf and dc. Apart from one static lookup table and a
 * constant tag prefix, no state is shared between calls.
 */
#include "engine/structure/xmp_writer.h"

#include <cstdlib>

namespace teskpdf {

// Works in a single pass over the input, so the "&" of an entity just written is not escaped
// again: "a&lt;" becomes "a&amp;lt;". An apostrophe passes through unchanged, so an attribute
// value has to stand in double quotes.
QString xmlEscaped(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>' && !attribute)
            out += QLatin1String("&gt;");
        else if (c == u'"' && attribute)
            out += QLatin1String("&quot;");
        else
            out += c;
    }
    return out;
}

// Linear search; the returned pointer refers to a string literal, so the caller neither frees it
// nor has to copy it.
const char *xmpNamespace(const char *prefix)
{
    static const struct {
        const char *prefix;
        const char *uri;
    } names[] = {
        {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
        {"xmp", "http://ns.adobe.com/xap/1.0/"},
        {"pdf", "http://ns.adobe.com/pdf/1.3/"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
        {"pdfaid", "http://www.aiim.org/pdfa/ns/id/"},
        {"pdfxid", "http://www.npes.org/pdfx/ns/id/"},
        {"pdfvtid", "http://www.npes.org/pdfvt/ns/id/"},
        {"pdfuaid", "http://www.aiim.org/pdfua/ns/id/"},
        {"pdfaExtension", "http://www.aiim.org/pdfa/ns/extension/"},
        {"pdfaSchema", "http://www.aiim.org/pdfa/ns/schema#"},
        {"pdfaProperty", "http://www.aiim.org/pdfa/ns/property#"},
    };
    for (const auto &n : names)
        if (qstrcmp(n.prefix, prefix) == 0)
            return n.uri;
    return "";
}

namespace {

// " xmlns:p="uri"" for each prefix.
QString declarations(std::initializer_list<const char *> prefixes)
{
    // Each prefix must be in the table of xmpNamespace. An unknown one would yield an empty URI,
    // which XML namespaces do not allow for a prefix.
    QString out;
    for (const char *p : prefixes)
        out += QStringLiteral(" xmlns:%1=\"%2\"").arg(QLatin1String(p), QLatin1String(xmpNamespace(p)));
    return out;
}

// Left without its ">" so that declarations can be appended. The empty rdf:about is the same in
// all descriptions, which makes them statements about one resource.
const QString descriptionStart = QStringLiteral("<rdf:Description rdf:about=\"\"");

QString firstDescription()
{
    return descriptionStart + declarations({"xmp", "pdf", "dc"});
}

// ASCII digits only; QChar::isDigit would also accept the decimal digits of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Continues the start tag left open by firstDescription, so the pdfaid declaration must come
// before anything else. The description stays open for the properties that follow.
void appendPdfaIdentification(QString &packet, const QString &level)
{
    // Used when the level has no digit after its first dash. "PDF/A-3u" has the dash at 5, so part
    // is the character at 6, "3", and conformance the one at 7 in upper case, "U"; "PDF/A-3" keeps
    // "B".
    QChar part = u'2';
    QChar conformance = u'B';
    const qsizetype dash = level.indexOf(u'-');
    if (dash > 0 && dash + 1 < level.size() && isDigit(level.at(dash + 1))) {
        part = level.at(dash + 1);
        if (dash + 2 < level.size() && level.at(dash + 2).isLetter())
            conformance = level.at(dash + 2).toUpper();
    }
    packet += declarations({"pdfaid"}) + QLatin1String(">\n");
    packet += QLatin1String("<pdfaid:part>") + part + QLatin1String("</pdfaid:part>\n");
    // Part 4 gets a conformance only for E or F: "PDF/A-4f" writes F, while plain "PDF/A-4" writes
    // just the part and the revision.
    if (part == u'4') {
        const QChar letter = dash + 2 < level.size() ? level.at(dash + 2).toUpper() : QChar();
        if (letter == u'E' || letter == u'F')
            packet += QLatin1String("<pdfaid:conformance>") + letter + QLatin1String("</pdfaid:conformance>\n");
        packet += QLatin1String("<pdfaid:rev>2020</pdfaid:rev>\n");
    } else {
        packet += QLatin1String("<pdfaid:conformance>") + conformance + QLatin1String("</pdfaid:conformance>\n");
    }
}

// Like the PDF/A step it first completes the open start tag, but it then closes that description
// and ends with a fresh one for the general properties.
void appendPdfxIdentification(QString &packet, const XmpPacketInputs &in, const QString &date)
{
    packet += declarations({"pdfxid"}) + QLatin1String(">\n");
    packet += QLatin1String("<pdfxid:GTS_PDFXVersion>") + xmlEscaped(in.pdfxVersion)
              + QLatin1String("</pdfxid:GTS_PDFXVersion>\n");
    // The PDF/VT properties get a description of their own, and the one opened after it declares
    // pdf again because pdf:Trapped comes next. Without PDF/VT, Trapped lands in the first
    // description, where firstDescription has declared pdf.
    if (!in.pdfvtVersion.isEmpty()) {
        packet += QLatin1String("</rdf:Description>\n") + descriptionStart + declarations({"pdfvtid"})
                  + QLatin1String(">\n<pdfvtid:GTS_PDFVTVersion>") + xmlEscaped(in.pdfvtVersion)
                  + QLatin1String("</pdfvtid:GTS_PDFVTVersion>\n<pdfvtid:GTS_PDFVTModDate>") + date
                  + QLatin1String("</pdfvtid:GTS_PDFVTModDate>\n</rdf:Description>\n") + descriptionStart
                  + declarations({"pdf"}) + QLatin1String(">\n");
    }
    const QString trapped = in.info.value(QStringLiteral("Trapped"));
    packet += QLatin1String("<pdf:Trapped>") + (trapped.isEmpty() ? QStringLiteral("False") : xmlEscaped(trapped))
              + QLatin1String("</pdf:Trapped>\n");
    // With a null documentId, two runs over the same inputs give different packets.
    const QUuid id = in.documentId.isNull() ? QUuid::createUuid() : in.documentId;
    packet += QLatin1String("</rdf:Description>\n") + descriptionStart + declarations({"xmpMM"})
              + QLatin1String(">\n<xmpMM:DocumentID>uuid:") + id.toString(QUuid::WithoutBraces)
              + QLatin1String("</xmpMM:DocumentID>\n<xmpMM:VersionID>1</xmpMM:VersionID>\n"
                              "<xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n</rdf:Description>\n")
              + firstDescription() + QLatin1String(">\n");
}

// Expects a description whose start tag is already complete, so it has to run after the PDF/A,
// PDF/X or plain branch.
void appendPdfuaIdentification(QString &packet, const XmpPacketInputs &in)
{
    const QString &level = in.pdfuaLevel;
    QChar part = u'1';
    // The last dash counts: "PDF/UA-2" has it at 6, so part is "2". Without a digit there, part
    // stays "1".
    const qsizetype dash = level.lastIndexOf(u'-');
    if (dash > 0 && dash + 1 < level.size() && isDigit(level.at(dash + 1)))
        part = level.at(dash + 1);
    packet += QLatin1String("</rdf:Description>\n") + descriptionStart + declarations({"pdfuaid"})
              + QLatin1String(">\n<pdfuaid:part>") + part + QLatin1String("</pdfuaid:part>\n");
    if (part == u'2')
        packet += QLatin1String("<pdfuaid:rev>2024</pdfuaid:rev>\n");
    packet += QLatin1String("</rdf:Description>\n");

    // PDF/A before part 4 only accepts properties of schemas it knows or that are described.
    if (in.pdfaLevel.startsWith(QLatin1String("PDF/A-")) && !in.pdfaLevel.startsWith(QLatin1String("PDF/A-4"))) {
        // The description of the pdfuaid schema is added for "PDF/A-2b" with PDF/UA, for example,
        // but not for "PDF/A-4".
        packet += descriptionStart + declarations({"pdfaExtension", "pdfaSchema", "pdfaProperty"})
                  + QLatin1String(">\n"
                                  "<pdfaExtension:schemas><rdf:Bag>\n"
                                  "<rdf:li rdf:parseType=\"Resource\">\n"
                                  "<pdfaSchema:schema>PDF/UA identification schema</pdfaSchema:schema>\n"
                                  "<pdfaSchema:namespaceURI>")
                  + QLatin1String(xmpNamespace("pdfuaid"))
                  + QLatin1String(
                      "</pdfaSchema:namespaceURI>\n"
                      "<pdfaSchema:prefix>pdfuaid</pdfaSchema:prefix>\n"
                      "<pdfaSchema:property><rdf:Seq>\n"
                      "<rdf:li rdf:parseType=\"Resource\">\n"
                      "<pdfaProperty:name>part</pdfaProperty:name>\n"
                      "<pdfaProperty:valueType>Integer</pdfaProperty:valueType>\n"
                      "<pdfaProperty:category>internal</pdfaProperty:category>\n"
                      "<pdfaProperty:description>Part of ISO 14289 the file conforms to</pdfaProperty:description>\n"
                      "</rdf:li>\n"
                      "</rdf:Seq></pdfaSchema:property>\n"
                      "</rdf:li>\n"
                      "</rdf:Bag></pdfaExtension:schemas>\n"
                      "</rdf:Description>\n");
    }
    // Reopens a description with xmp, pdf and dc, as the caller goes on writing properties and
    // closes it at the end.
    packet += firstDescription() + QLatin1String(">\n");
}

} // namespace

QString xmpDate(const QDateTime &dateTime)
{
    QString text = dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // An offset of less than a minute therefore counts as zero and gives "Z".
    const int minutes = dateTime.offsetFromUtc() / 60; // truncated toward zero
    if (minutes == 0)
        return text + QLatin1Char('Z');
    // The sign is written separately because / and % keep it: at -330 minutes they would give -5
    // and -30, whereas the magnitude 330 gives "-05:30".
    const int magnitude = std::abs(minutes);
    return text + (minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                 .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                 .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QByteArray buildXmpPacket(const XmpPacketInputs &in)
{
    // Read once, so the creation, modification and PDF/VT dates in a packet are identical.
    const QString date = xmpDate(in.documentDate.isValid() ? in.documentDate : QDateTime::currentDateTime());
    // Under PDF/X an empty documentTitle is not replaced by the Title of info; dc:title is then
    // left out.
    const QString title = in.pdfxVersion.isEmpty() ? in.info.value(QStringLiteral("Title")) : in.documentTitle;
    const QString author = in.info.value(QStringLiteral("Author"));

    QString packet;
    packet.reserve(4096);
    // The byte-order mark inside begin becomes the bytes EF BB BF in UTF-8, by which a scanner can
    // tell the packet's encoding.
    packet += QString::fromUtf16(u"<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    packet += QLatin1String("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF") + declarations({"rdf"})
              + QLatin1String(">\n");
    packet += firstDescription();

    // PDF/A wins when both are set, and the PDF/X and PDF/VT identification is then not written.
    // Each branch completes the start tag, the last one with nothing but ">".
    if (!in.pdfaLevel.isEmpty())
        appendPdfaIdentification(packet, in.pdfaLevel);
    else if (!in.pdfxVersion.isEmpty())
        appendPdfxIdentification(packet, in, date);
    else
        packet += QLatin1String(">\n");

    if (!in.pdfuaLevel.isEmpty())
        appendPdfuaIdentification(packet, in);

    packet += QLatin1String("<xmp:CreateDate>") + date + QLatin1String("</xmp:CreateDate>\n<xmp:ModifyDate>") + date
              + QLatin1String("</xmp:ModifyDate>\n<pdf:Producer>TESK PDFEngine 12.0.0</pdf:Producer>\n");

    // Empty values leave no element behind. Only the value is escaped; open and close are markup
    // and go in as they are.
    auto optional = [&packet](const QString &value, const char *open, const char *close) {
        if (!value.isEmpty())
            packet += QLatin1String(open) + xmlEscaped(value) + QLatin1String(close);
    };
    optional(title, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">", "</rdf:li></rdf:Alt></dc:title>\n");
    optional(author, "<dc:creator><rdf:Seq><rdf:li>", "</rdf:li></rdf:Seq></dc:creator>\n");
    optional(in.info.value(QStringLiteral("Subject")), "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">",
             "</rdf:li></rdf:Alt></dc:description>\n");
    optional(in.info.value(QStringLiteral("Keywords")), "<pdf:Keywords>", "</pdf:Keywords>\n");
    optional(in.info.value(QStringLiteral("Creator")), "<xmp:CreatorTool>", "</xmp:CreatorTool>\n");

    packet += QLatin1String("</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n");
    // Blanks after the root element do not change the XML, so an editor can lengthen the metadata
    // into them without moving the rest of the file; end="w" marks the packet as writable.
    packet += QString(2048, QLatin1Char(' '));
    packet += QLatin1String("\n<?xpacket end=\"w\"?>");
    return packet.toUtf8();
}

} // namespace teskpdf
