/*
 * Walks the resources a page can reach and rewrites, in the document held in memory, the simple
 * fonts that lack a program. preparePage starts from the page's resources and annotation
 * appearances; walkResources and walkStream call each other down through forms, patterns and soft
 * masks, and fonts go to walkFont, which embeds a program or raises the error. The set of visited
 * object numbers lasts as long as the object, so what several pages share is handled once. A page
 * must be prepared before it is imported, since the import has to find the amended objects.
 */
#include "apps/pdfconv/font_stand_ins.h"

#include "engine/cos/cos_read.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/fonts/interp/font_stand_in.h"

#include <cmath>
#include <initializer_list>

namespace teskpdf {

namespace {

// Nesting of forms, patterns and Type 3 glyphs that the walk follows.
constexpr int kMaxDepth = 32;

// A key counts only when it resolves to a dictionary (a stream resolves to its dictionary), so an
// entry that leads to a missing object is treated as no program at all.
bool hasProgram(PdiDocument &document, const CosObj &fontDict)
{
    const CosObj descriptor = entryOf(&document, fontDict, "FontDescriptor");
    for (const char *key : {"FontFile", "FontFile2", "FontFile3"})
        if (document.resolve(descriptor.dictValue(key)).kind == CosObj::Dictionary)
            return true;
    return false;
}

// Descriptor and width numbers are written as integers, halves away from zero: -12.5 becomes -13.
// NaN and infinity become 0 first, because lround has no defined result for them.
CosObj rounded(double value)
{
    return CosObj(qint64(std::lround(std::isfinite(value) ? value : 0)));
}

CosObj numberArray(std::initializer_list<double> values)
{
    CosArray array;
    for (const double v : values)
        array.append(rounded(v));
    return CosObj(array);
}

} // namespace

bool FontStandIns::firstVisit(const CosObj &value)
{
    // A value written in place has no object number to remember, so it is walked each time it is
    // met; there the depth limit alone bounds the walk.
    if (value.kind != CosObj::Reference)
        return true;
    if (visited.contains(int(value.intValue)))
        return false;
    visited.insert(int(value.intValue));
    return true;
}

// Resources start at depth 0 and appearance streams at 1. The walk goes by what the resource
// dictionaries list, not by what the page's content draws, so a listed but undrawn font is handled
// too.
void FontStandIns::preparePage(int pageNumber)
{
    const CosObj page = document.page(pageNumber);
    walkResources(document.inheritedAttr(page, "Resources"), 0);
    for (const CosObj &annot : arrayOf(entryOf(&document, document.resolve(page), "Annots"))) {
        const CosObj appearances = entryOf(&document, document.resolve(annot), "AP");
        for (const char *kind : {"N", "R", "D"}) {
            const CosObj entry = appearances.dictValue(kind);
            const CosObj resolved = document.resolve(entry);
            if (resolved.kind != CosObj::Dictionary)
                continue;
            // An appearance stream (a form, with its box), or a dictionary of them by state.
            if (resolved.dictData->contains("BBox") || resolved.dictData->contains("Resources")) {
                // The unresolved entry is passed on, since firstVisit needs the reference to
                // recognise an appearance that several annotations share.
                walkStream(entry, 1);
                continue;
            }
            for (const CosObj &state : *resolved.dictData)
                walkStream(state, 1);
        }
    }
}

void FontStandIns::walkStream(const CosObj &value, int depth)
{
    // The depth is tested first, so an object met too deep is not marked as visited and can still
    // be walked when a shorter path leads to it.
    if (depth > kMaxDepth || !firstVisit(value))
        return;
    const CosObj stream = document.resolve(value);
    if (stream.kind == CosObj::Dictionary)
        walkResources(stream.dictValue("Resources"), depth + 1);
}

void FontStandIns::walkResources(const CosObj &value, int depth)
{
    if (depth > kMaxDepth || !firstVisit(value))
        return;
    const CosObj resources = document.resolve(value);
    if (resources.kind != CosObj::Dictionary)
        return;
    const CosObj fonts = entryOf(&document, resources, "Font");
    if (fonts.kind == CosObj::Dictionary)
        for (const CosObj &font : *fonts.dictData)
            walkFont(font, depth);
    const CosObj xobjects = entryOf(&document, resources, "XObject");
    // Image XObjects have no resources of their own, so only forms are followed.
    if (xobjects.kind == CosObj::Dictionary)
        for (const CosObj &xobject : *xobjects.dictData)
            if (nameOf(&document, document.resolve(xobject), "Subtype") == "Form")
                walkStream(xobject, depth + 1);
    const CosObj patterns = entryOf(&document, resources, "Pattern");
    // Shading patterns carry no resources and end in walkStream; tiling patterns can hold fonts.
    if (patterns.kind == CosObj::Dictionary)
        for (const CosObj &pattern : *patterns.dictData)
            walkStream(pattern, depth + 1);
    const CosObj states = entryOf(&document, resources, "ExtGState");
    if (states.kind == CosObj::Dictionary)
        for (const CosObj &state : *states.dictData) {
            // SMask may also be the name None, which is no dictionary; a real mask draws through
            // the form in its G entry.
            const CosObj mask = entryOf(&document, document.resolve(state), "SMask");
            if (mask.kind == CosObj::Dictionary)
                walkStream(mask.dictValue("G"), depth + 1);
        }
}

// Sorts the font by subtype. Type 3 glyphs are content streams, so only their resources are
// searched; a composite font must already have its program; any other font without one gets a
// program, a completed descriptor and, where absent, widths and an encoding.
void FontStandIns::walkFont(const CosObj &value, int depth)
{
    if (!firstVisit(value))
        return;
    const CosObj dict = document.resolve(value);
    if (dict.kind != CosObj::Dictionary)
        return;
    const QByteArray subtype = nameOf(&document, dict, "Subtype");
    const QByteArray baseFont = nameOf(&document, dict, "BaseFont");
    // The placeholder serves messages only; the descriptor's FontName is set from baseFont and
    // left alone when that is empty.
    const QString name = QString::fromLatin1(baseFont.isEmpty() ? QByteArray("(unnamed)") : baseFont);
    const auto refuse = [&](const QString &reason) {
        throwPdfException(PdfErrConformance, QStringLiteral("%1 output requires every font embedded: font '%2' is not "
                                                            "embedded and %3")
                                                 .arg(standard, name, reason));
    };
    if (subtype == "Type3") {
        walkResources(dict.dictValue("Resources"), depth + 1);
        return;
    }
    if (subtype == "Type0") {
        // A composite font keeps its descriptor in its descendant, so the program is looked for
        // there and not in the Type0 dictionary.
        const CosArray descendants = arrayOf(entryOf(&document, dict, "DescendantFonts"));
        const CosObj descendant = descendants.isEmpty() ? CosObj() : document.resolve(descendants.first());
        if (!hasProgram(document, descendant))
            refuse(QStringLiteral("no installed font can stand in for a composite font"));
        return;
    }
    if (hasProgram(document, dict))
        return;

    FontStandIn standIn;
    QString reason;
    if (!makeFontStandIn(&document, value, standIn, &reason))
        refuse(reason);

    // The program, deflated.
    CosDict file;
    // The length entries depend on the kind of program: three for FontFile, one for FontFile2, and
    // a Subtype in their place for FontFile3.
    file.insert("Filter", CosObj::fromName("FlateDecode"));
    if (standIn.fileKey == "FontFile") {
        file.insert("Length1", CosObj(standIn.length1));
        file.insert("Length2", CosObj(standIn.length2));
        file.insert("Length3", CosObj(standIn.length3));
    } else if (standIn.fileKey == "FontFile2") {
        file.insert("Length1", CosObj(standIn.length1));
    } else {
        file.insert("Subtype", CosObj::fromName(standIn.fileSubtype));
    }
    const QByteArray packed = flateCompress(standIn.program);
    const int fileNum = document.unusedObjectNumber();
    document.amendObject(fileNum, CosObj(file), &packed);

    // The descriptor keeps what the document says of the font and gains what it lacks.
    const CosObj descriptorValue = dict.dictValue("FontDescriptor");
    const CosObj oldDescriptor = document.resolve(descriptorValue);
    // Works on a copy of the dictionary, which is written back as a whole by amendObject below.
    CosDict descriptor = oldDescriptor.kind == CosObj::Dictionary ? *oldDescriptor.dictData : CosDict();
    descriptor.insert("Type", CosObj::fromName("FontDescriptor"));
    if (!baseFont.isEmpty())
        descriptor.insert("FontName", CosObj::fromName(baseFont));
    const auto fill = [&](const QByteArray &key, const CosObj &v) {
        if (!descriptor.contains(key))
            descriptor.insert(key, v);
    };
    fill("Flags", CosObj(standIn.flags));
    fill("FontBBox", numberArray({standIn.bbox[0], standIn.bbox[1], standIn.bbox[2], standIn.bbox[3]}));
    fill("ItalicAngle", rounded(standIn.italicAngle));
    fill("Ascent", rounded(standIn.ascent));
    fill("Descent", rounded(standIn.descent));
    fill("CapHeight", rounded(standIn.capHeight));
    fill("StemV", CosObj(80));
    descriptor.insert(standIn.fileKey, CosObj::makeRef(fileNum));
    // A descriptor that is an object of its own keeps its number; one written inside the font, or
    // absent, becomes a new object that the font then refers to.
    const int descriptorNum = descriptorValue.kind == CosObj::Reference ? int(descriptorValue.intValue)
                                                                        : document.unusedObjectNumber();
    document.amendObject(descriptorNum, CosObj(descriptor));

    // The font names its program's kind and carries the widths it is drawn with.
    CosDict font = *dict.dictData;
    font.insert("Subtype", CosObj::fromName(standIn.fontSubtype));
    font.insert("FontDescriptor", CosObj::makeRef(descriptorNum));
    // FirstChar and LastChar are replaced together with Widths, because the array is indexed from
    // FirstChar; an old range beside new widths would shift them. Widths the document has are
    // kept, and so is their range.
    if (entryOf(&document, dict, "Widths").kind != CosObj::Array) {
        CosArray widths;
        for (const double w : std::as_const(standIn.widths))
            widths.append(rounded(w));
        font.insert("FirstChar", CosObj(0));
        font.insert("LastChar", CosObj(255));
        font.insert("Widths", CosObj(widths));
    }
    // Without an encoding of its own the font would take the program's, which need not be the
    // one it was drawn with (an OpenType font's CFF has the standard encoding, its symbols come
    // through its Unicode map): the codes name the glyphs that drew them.
    if (entryOf(&document, dict, "Encoding").kind == CosObj::Null && standIn.fontSubtype == "Type1") {
        CosArray differences;
        // No code equals -1, so the first named glyph always writes its code.
        int next = -1;
        for (int code = 0; code < standIn.glyphNames.size(); ++code) {
            const QByteArray &glyphName = standIn.glyphNames[code];
            if (glyphName.isEmpty() || glyphName == ".notdef")
                continue;
            // A code is written only where a run of consecutive codes starts. With A at 65, B at
            // 66, nothing at 67 and D at 68 the array is 65 /A /B 68 /D.
            if (code != next)
                differences.append(CosObj(code));
            differences.append(CosObj::fromName(glyphName));
            next = code + 1;
        }
        if (!differences.isEmpty()) {
            CosDict encoding;
            encoding.insert("Type", CosObj::fromName("Encoding"));
            encoding.insert("Differences", CosObj(differences));
            font.insert("Encoding", CosObj(encoding));
        }
    }
    // Amending the object under its own number reaches every resource dictionary that refers to
    // the font.
    if (value.kind == CosObj::Reference)
        document.amendObject(int(value.intValue), CosObj(font));
    else
        *dict.dictData = font; // a font written into its resources: changed where it stands
    replaced.append(QStringLiteral("%1 (%2)").arg(name, QString::fromLatin1(standIn.postScriptName)));
}

} // namespace teskpdf
