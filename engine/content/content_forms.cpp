// XObjects (forms and transparency groups; images go on to paintImage), inline images and the
// annotations' normal appearances.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/cos_read.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_lexer.h"
#include "engine/cos/pdi_document.h"

#include <cmath>
#include <limits>

namespace teskpdf {

namespace {

// Decoded form content kept per interpreter.
constexpr qsizetype kFormCacheBytes = qsizetype(64) << 20;
// Fonts kept from page to page whatever the pages use.
constexpr qsizetype kKeptFonts = 64;

// The first `count` numbers of an array value (resolved, as are its elements); empty when the
// value is no array of at least that many elements.
QList<double> readNumbers(PdiDocument &document, const CosObj &value, int count)
{
    const CosObj resolved = document.resolve(value);
    QList<double> numbers;
    if (resolved.kind != CosObj::Array || !resolved.arrayData || resolved.arrayData->size() < count)
        return numbers;
    // A longer array is cut to its first numbers, so the result holds either no number or exactly
    // count of them, and callers need test just its size before indexing.
    for (int i = 0; i < count; ++i)
        numbers.append(finiteNumberOf(&document, resolved.arrayData->at(i)));
    return numbers;
}

} // namespace

// Maps the four corners one by one instead of mapping a rectangle, so a rotating or skewing matrix
// gives the true parallelogram and not its upright bounds.
QPainterPath boxPolygon(const PdfMatrix &ctm, double x0, double y0, double x1, double y1)
{
    const QPointF corners[] = {mapToPage(ctm, x0, y0), mapToPage(ctm, x1, y0), mapToPage(ctm, x1, y1),
                               mapToPage(ctm, x0, y1)};
    QPainterPath polygon;
    polygon.setFillRule(Qt::WindingFill);
    for (const QPointF &p : corners) {
        // One corner that is infinite or NaN makes the whole path empty; used as a clip, as in
        // drawXObject, an empty path lets nothing through.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return QPainterPath();
    }
    polygon.moveTo(corners[0]);
    for (int i = 1; i < 4; ++i)
        polygon.lineTo(corners[i]);
    polygon.closeSubpath();
    return polygon;
}

void PsContentInterp::Impl::paintXObject(const QByteArray &name)
{
    drawXObject(lookupResource("XObject", name));
}

// Gets a form's decoded content from the cache, or decodes it through boundedContentStream. Failed
// objects are remembered in brokenForms, so a form drawn many times is decoded, and its error
// noted, once.
bool PsContentInterp::Impl::contentStreamData(int objNum, QByteArray *content)
{
    if (brokenForms.contains(objNum))
        return false;
    const auto cached = formContents.find(objNum);
    if (cached != formContents.end()) {
        // Marks the entry as used by this page; dropUnusedCaches goes by this number when it
        // discards entries.
        cached->lastPage = pageSerial;
        *content = cached->content;
        return true;
    }
    if (!boundedContentStream(objNum, "content stream", content)) {
        brokenForms.insert(objNum);
        return false;
    }
    // Content that would take the cache over its bound is still returned, just not kept: with 60
    // MB held, a form of 5 MB is decoded again at its next use. formContentBytes must follow each
    // insert and erase, or this test goes wrong.
    if (formContentBytes + content->size() <= kFormCacheBytes) {
        formContents.insert(objNum, {*content, pageSerial});
        formContentBytes += content->size();
    }
    return true;
}

bool PsContentInterp::Impl::boundedContentStream(int objNum, const char *what, QByteArray *content)
{
    try {
        *content = document->streamData(objNum, kMaxContentBytes);
        return true;
    } catch (const PdfException &e) {
        // Just a stream that decodes past the bound is reported here; other PdfExceptions end in
        // the same false result without a note.
        if (isBeyondBound(e))
            document->noteError(QStringLiteral("'%1': %2 %3 decodes beyond %4 (%5); it is left out")
                                    .arg(document->name, QLatin1String(what))
                                    .arg(objNum)
                                    .arg(decodedBoundText(kMaxContentBytes), e.message));
        content->clear();
        return false;
    }
}

void PsContentInterp::Impl::dropUnusedCaches()
{
    // Entries the page before this one did not use; only a cache over its bound is walked for
    // fonts, so a run of pages costs what its pages use.
    const int usedFrom = pageSerial - 1;
    for (auto it = formContents.begin(); it != formContents.end();) {
        // With pageSerial 7, usedFrom is 6: content last used on page 5 goes, that of pages 6 and
        // 7 stays. The size is subtracted before the erase, while the iterator is still valid.
        if (it->lastPage < usedFrom) {
            formContentBytes -= it->content.size();
            it = formContents.erase(it);
        } else {
            ++it;
        }
    }
    // A font cache of up to kKeptFonts entries is left alone, however old they are. A larger one
    // loses its unused fonts and may stay above that number when recent pages use more.
    const auto dropFonts = [usedFrom](auto &cache) {
        if (cache.size() <= kKeptFonts)
            return;
        for (auto it = cache.begin(); it != cache.end();)
            it = it->lastPage < usedFrom ? cache.erase(it) : std::next(it);
    };
    dropFonts(fontCache);
    dropFonts(directFontCache);
}

// Draws an image or form. The value should come in as a reference where there is one: its object
// number leads to the stream's content, which the resolved dictionary does not give.
void PsContentInterp::Impl::drawXObject(const CosObj &value)
{
    const CosObj dict = document->resolve(value);
    if (dict.kind != CosObj::Dictionary)
        return;
    const CosObj oc = dict.dictValue("OC");
    if (dict.dictData->contains("OC") && !isContentVisible(oc))
        return;
    const QByteArray subtype = nameOf(document, dict, "Subtype");
    if (subtype == "Image") {
        paintImage(value, dict, QByteArray());
        return;
    }
    // The depth test ends the recursion of a form that draws itself, directly or through other
    // forms.
    if (subtype != "Form" || nestingDepth > kMaxFormNesting)
        return;

    QByteArray content;
    const int objNum = value.kind == CosObj::Reference ? int(value.intValue) : 0;
    // A form whose content cannot be read is left here, before any state is changed or a group is
    // begun, so there is nothing to undo.
    if (value.kind == CosObj::Reference && !contentStreamData(objNum, &content))
        return;

    const CosObj group = document->resolve(dict.dictValue("Group"));
    const bool transparencyGroup = group.kind == CosObj::Dictionary
                                   && document->resolve(group.dictValue("S")).kind == CosObj::Name
                                   && document->resolve(group.dictValue("S")).byteValue == "Transparency";

    // What the form may change is noted here and put back after it has run. The path under
    // construction and the depth of the saved states are kept beside the saved state, as the
    // caller goes on with both.
    const SavedGState saved = saveState();
    const QPainterPath savedPath = path;
    const bool savedHasCurrentPoint = hasCurrentPoint;
    const qsizetype savedStackSize = gstateStack.size();
    const qint64 savedOverflow = overflowSaves;

    const QList<double> matrix = readNumbers(*document, dict.dictValue("Matrix"), 6);
    const CosObj matrixValue = document->resolve(dict.dictValue("Matrix"));
    // Matrix has to be applied before BBox is mapped, because BBox is given in the form's own
    // coordinates.
    if (matrixValue.kind == CosObj::Array && matrixValue.arrayData && matrixValue.arrayData->size() > 5)
        gstate.ctm = gstate.ctm.concat(PdfMatrix{matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]});
    const QList<double> bbox = readNumbers(*document, dict.dictValue("BBox"), 4);
    if (bbox.size() == 4) {
        const QPainterPath box = boxPolygon(gstate.ctm, bbox[0], bbox[1], bbox[2], bbox[3]);
        // Without a clip so far there is no path to intersect with, so the box itself becomes the
        // clip. A BBox that is missing or too short leaves the clip as it was.
        gstate.clipPath = gstate.hasClip ? clipIntersection(gstate.clipPath, box) : box;
        gstate.hasClip = true;
    }

    if (transparencyGroup) {
        const bool isolated = document->resolve(group.dictValue("I")).intValue != 0;
        const bool knockout = document->resolve(group.dictValue("K")).intValue != 0;
        // A compositing device gets the entry state with the group, so alpha, blend mode and soft
        // mask are reset for the content; left in place, they would apply to each object and again
        // to the finished group. Other devices get just the blend mode, and the state stays as it
        // is.
        if (device->compositesGroups()) {
            const DeviceGState entryState = gstate;
            gstate.fillAlpha = 1;
            gstate.strokeAlpha = 1;
            gstate.blendMode = "Normal";
            gstate.softMask = QImage();
            device->beginGroupWithState(entryState, isolated, knockout);
        } else {
            device->beginGroup(isolated, knockout, gstate.blendMode);
        }
    } else {
        device->beginForm();
    }

    ++nestingDepth;
    runContent(content, document->resolve(dict.dictValue("Resources")),
               ContentTraceOrigin{ContentTraceForm, objNum, 0});
    --nestingDepth;

    // The same flag chose the begin call, so each beginGroup or beginGroupWithState meets its
    // endGroup and each beginForm its endForm.
    if (transparencyGroup)
        device->endGroup();
    else
        device->endForm();

    // States the form saved and never restored belong to the form: the page's next "Q" must
    // not bring back the form's matrix.
    gstateStack.resize(savedStackSize);
    overflowSaves = savedOverflow;
    restoreState(saved);
    path = savedPath;
    hasCurrentPoint = savedHasCurrentPoint;
}

// Reads the key and value pairs up to "ID", finds the "EI" that ends the data and leaves the lexer
// behind it, so that the page's content goes on from there.
void PsContentInterp::Impl::runInlineImage(ContentLexer &lexer)
{
    CosDict entries;
    for (;;) {
        const QByteArray token = lexer.nextToken();
        if (token.isEmpty() || token == "ID")
            break;
        if (token != "/")
            continue;
        const QByteArray key = lexer.readName();
        entries.insert(key, parseOperand(lexer.nextToken(), lexer));
    }
    const QByteArray &data = lexer.bytes();
    qsizetype start = lexer.position();
    // One whitespace byte after "ID" is a separator; further ones already count as image data.
    if (start < data.size() && isPdfWhitespace(data[start]))
        ++start;
    qsizetype end = -1;
    // The bytes "EI" can also occur within the image data, so they count as the end just with
    // whitespace before them and whitespace or the end of the content after them.
    for (qsizetype at = data.indexOf("EI", start); at >= 0; at = data.indexOf("EI", at + 1)) {
        if (at - 1 < start || !isPdfWhitespace(data[at - 1]))
            continue;
        if (at + 2 < data.size() && !isPdfWhitespace(data[at + 2]))
            continue;
        end = at;
        break;
    }
    if (end < 0) {
        // With no end found, the rest of the content is skipped and nothing is painted, so image
        // bytes are not read as operators.
        lexer.setPosition(data.size());
        return;
    }
    lexer.setPosition(end + 2);
    // The whitespace before "EI" is not data: with start 10 and "EI" at 15, bytes 10 to 13 are
    // passed on. The null first argument tells paintImage that the image is inline.
    paintImage(CosObj(), CosObj(entries), data.mid(start, end - 1 - start));
}

// Draws each visible annotation's normal appearance through drawXObject, fitted into its Rect. The
// graphics state is overwritten for each one and the page's own is not put back.
void PsContentInterp::Impl::drawAnnotations(const CosObj &page)
{
    const CosObj annots = document->resolve(page.dictValue("Annots"));
    if (annots.kind != CosObj::Array || !annots.arrayData)
        return;
    for (const CosObj &element : std::as_const(*annots.arrayData)) {
        const CosObj annot = document->resolve(element);
        if (annot.kind != CosObj::Dictionary)
            continue;
        const qint64 flags = document->resolve(annot.dictValue("F")).toInteger();
        // In the PDF annotation flags, 2 is Hidden and 32 is NoView; either keeps the annotation
        // off the page.
        if (flags & (2 | 32))
            continue;
        const CosObj subtype = document->resolve(annot.dictValue("Subtype"));
        if (subtype.kind == CosObj::Name && subtype.byteValue == "Popup")
            continue;
        if (annot.dictData->contains("OC") && !isContentVisible(annot.dictValue("OC")))
            continue;
        const CosObj ap = document->resolve(annot.dictValue("AP"));
        if (ap.kind != CosObj::Dictionary)
            continue;
        CosObj appearance = ap.dictValue("N");
        CosObj resolvedAppearance = document->resolve(appearance);
        // A dictionary without BBox is taken as a set of appearances by state name, and AS picks
        // one: with AS "On", the entry "On" is drawn. If AS is missing or names no entry, the
        // annotation is skipped.
        if (resolvedAppearance.kind == CosObj::Dictionary && !resolvedAppearance.dictData->contains("BBox")) {
            const CosObj state = document->resolve(annot.dictValue("AS"));
            const QByteArray stateName = state.byteValue;
            if (stateName.isEmpty() || !resolvedAppearance.dictData->contains(stateName))
                continue;
            appearance = resolvedAppearance.dictValue(stateName);
            resolvedAppearance = document->resolve(appearance);
        }
        // The appearance must be a reference, as drawXObject reads a form's content by object
        // number.
        if (resolvedAppearance.kind != CosObj::Dictionary || appearance.kind != CosObj::Reference)
            continue;

        const QList<double> rect = readNumbers(*document, annot.dictValue("Rect"), 4);
        const QList<double> bbox = readNumbers(*document, resolvedAppearance.dictValue("BBox"), 4);
        if (rect.size() != 4 || bbox.size() != 4)
            continue;
        QList<double> matrixNumbers = readNumbers(*document, resolvedAppearance.dictValue("Matrix"), 6);
        const PdfMatrix matrix = matrixNumbers.size() == 6
                                     ? PdfMatrix{matrixNumbers[0], matrixNumbers[1], matrixNumbers[2],
                                                 matrixNumbers[3], matrixNumbers[4], matrixNumbers[5]}
                                     : PdfMatrix();
        // Bounds of the BBox after the form's Matrix; all four corners are needed, since a
        // rotation can make any of them the outermost.
        double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
        for (const QPointF &corner : {matrix.map(bbox[0], bbox[1]), matrix.map(bbox[2], bbox[1]),
                                      matrix.map(bbox[2], bbox[3]), matrix.map(bbox[0], bbox[3])}) {
            minX = std::min(minX, corner.x());
            maxX = std::max(maxX, corner.x());
            minY = std::min(minY, corner.y());
            maxY = std::max(maxY, corner.y());
        }
        const double left = std::min(rect[0], rect[2]), right = std::max(rect[0], rect[2]);
        const double bottom = std::min(rect[1], rect[3]), top = std::max(rect[1], rect[3]);
        // Guards the divisions below against a box without width or height; the negated form also
        // turns away NaN.
        if (!(maxX - minX > 1e-9) || !(maxY - minY > 1e-9))
            continue;
        const double sx = (right - left) / (maxX - minX);
        const double sy = (top - bottom) / (maxY - minY);

        gstate = DeviceGState();
        // Moves the bounds onto Rect: for bounds 10 to 110 across and a Rect from 200 to 400, sx
        // is 2 and the offset 200 - 2 * 10 = 180, so 10 lands on 200 and 110 on 400. The form's
        // Matrix is left out here because drawXObject applies it.
        gstate.ctm = PdfMatrix{sx, 0, 0, sy, left - sx * minX, bottom - sy * minY};
        fillSpace = strokeSpace = makeColorSpaceInfo(ColorSpaceGray, 1);
        fillPattern = strokePattern = CosObj();
        fillPatternColor = strokePatternColor = DeviceColor();
        path = QPainterPath();
        path.setFillRule(Qt::WindingFill);
        hasCurrentPoint = false;
        drawXObject(appearance);
    }
}

} // namespace teskpdf
