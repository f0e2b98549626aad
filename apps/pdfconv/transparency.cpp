/*
 * Decides whether a page's resources use transparency, and writes a page as a single picture of
 * itself. The test walks graphics states, XObjects and patterns by recursion, stops at the first
 * hit and carries one scan record per page, so that shared objects are not walked needlessly.
 * Flattening renders the page first, then loads the picture into the engine and only then begins
 * an output page, so a failed rendering or encoding leaves no page half begun. Neither half calls
 * the other.
 */
#include "apps/pdfconv/transparency.h"

#include "apps/pdfconv/colour_conversion.h"
#include "apps/pdfconv/conversion_steps.h"
#include "apps/pdfconv/screen_image.h"
#include "engine/content/page_render.h"
#include "engine/cos/page_box.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/pdf/pdi_farbziel.h"

#include <QBuffer>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace teskpdf {

namespace {

// The page's own resources are depth 0, so nine levels, 0 to 8, are examined. The limit also ends
// chains of direct objects, which have no object number to record in the scan.
constexpr int kMaxResourceDepth = 8;

// The shortest text that reads back as the same double.
QString number(double value)
{
    // Adding 0.0 turns a negative zero into plain zero, so the text is "0" and not "-0".
    return QString::number(value + 0.0, 'g', QLocale::FloatingPointShortest);
}

bool isNumber(const CosObj &value)
{
    return value.kind == CosObj::Integer || value.kind == CosObj::Real;
}

// The entries of a resource category (ExtGState, XObject, Pattern) in key order; none when
// the category is missing or no dictionary.
CosDict category(PdiDocument &document, const CosObj &resources, const QByteArray &key)
{
    const CosObj value = document.resolve(resources.dictValue(key));
    return value.kind == CosObj::Dictionary && value.dictData ? *value.dictData : CosDict();
}

} // namespace

bool extGStateUsesTransparency(PdiDocument &document, const CosObj &extGState)
{
    const CosObj gs = document.resolve(extGState);
    if (gs.kind != CosObj::Dictionary)
        return false;
    // Both alphas count, ca for filling and CA for stroking. An entry that is no number is passed
    // over, and exactly 1.0 is opaque.
    for (const char *alphaKey : {"ca", "CA"}) {
        const CosObj alpha = document.resolve(gs.dictValue(alphaKey));
        if (isNumber(alpha) && alpha.toDouble() < 1.0)
            return true;
    }
    // An SMask of None is a name that switches masking off, so only a dictionary counts.
    if (document.resolve(gs.dictValue("SMask")).kind == CosObj::Dictionary)
        return true;
    const CosObj blend = document.resolve(gs.dictValue("BM"));
    return blend.kind == CosObj::Name && blend.bytes() != "Normal" && blend.bytes() != "Compatible";
}

bool resourcesUseTransparency(PdiDocument &document, const CosObj &resourcesValue, TransparencyScan &seen, int depth)
{
    if (depth > kMaxResourceDepth)
        return false;
    const CosObj resources = document.resolve(resourcesValue);
    if (resources.kind != CosObj::Dictionary)
        return false;

    const CosDict gstates = category(document, resources, "ExtGState");
    for (auto it = gstates.cbegin(); it != gstates.cend(); ++it) {
        if (extGStateUsesTransparency(document, it.value()))
            return true;
    }

    const CosDict xobjects = category(document, resources, "XObject");
    for (auto it = xobjects.cbegin(); it != xobjects.cend(); ++it) {
        if (it.value().kind == CosObj::Reference) {
            const int objNum = int(it.value().intValue);
            if (seen.xobjects.contains(objNum))
                continue;
            // Recorded before the walk, so a form that reaches itself through its own resources is
            // skipped at the second meeting instead of recursing.
            seen.xobjects.insert(objNum);
        }
        const CosObj xobject = document.resolve(it.value());
        if (xobject.kind != CosObj::Dictionary)
            continue;
        const CosObj subtype = document.resolve(xobject.dictValue("Subtype"));
        if (subtype.kind != CosObj::Name)
            continue;
        if (subtype.bytes() == "Image") {
            // The presence of the key is enough; the mask itself is not resolved.
            if (xobject.dictData->contains("SMask"))
                return true;
            // JPEG 2000 images can carry their soft mask inside the image data, which a value
            // above 0 announces.
            const CosObj inData = document.resolve(xobject.dictValue("SMaskInData"));
            if (isNumber(inData) && inData.toDouble() > 0)
                return true;
        } else if (subtype.bytes() == "Form") {
            if (resourcesUseTransparency(document, xobject.dictValue("Resources"), seen, depth + 1))
                return true;
        }
    }

    const CosDict patterns = category(document, resources, "Pattern");
    for (auto it = patterns.cbegin(); it != patterns.cend(); ++it) {
        if (it.value().kind == CosObj::Reference) {
            const int objNum = int(it.value().intValue);
            // A pattern first met at depth 3 is walked again when met at depth 1, because two more
            // levels then fit under the limit; met at depth 3 or 5 it is skipped. Storing the
            // depth before the recursion also stops a pattern that names itself, since the inner
            // meeting is deeper.
            const auto earlier = seen.patternDepths.constFind(objNum);
            if (earlier != seen.patternDepths.constEnd() && earlier.value() <= depth)
                continue;
            seen.patternDepths.insert(objNum, depth);
        }
        const CosObj pattern = document.resolve(it.value());
        if (pattern.kind == CosObj::Dictionary
            && resourcesUseTransparency(document, pattern.dictValue("Resources"), seen, depth + 1))
            return true;
    }
    return false;
}

bool pageUsesTransparency(PdiDocument &document, int pageNumber)
{
    try {
        const CosObj page = document.page(pageNumber);
        // Each page starts with an empty record, so what was examined for one page does not
        // suppress the walk for another.
        TransparencyScan seen;
        return resourcesUseTransparency(document, document.inheritedAttr(page, "Resources"), seen, 0);
    } catch (...) {
        // A page that cannot be read is treated as free of transparency; its import reports
        // what is wrong with it.
        return false;
    }
}

void placeFlattenedPage(PdfEngine &engine, PdiDocument &document, int pageNumber, const QImage &image)
{
    const CosObj page = document.page(pageNumber);
    double width = 612, height = 792;
    if (const std::optional<PageBox> media = pageBox(document, page, "MediaBox")) {
        width = media->width();
        height = media->height();
    }
    // In C++ the remainder of a negative number is not positive, so 360 is added before the second
    // remainder: -90 becomes 270, and 450 becomes 90.
    const qint64 rotate = ((numberAsInteger(document.resolve(document.inheritedAttr(page, "Rotate"))) % 360) + 360)
                          % 360;
    // The new page is begun without a Rotate of its own, so the turn goes into its size: 612 by
    // 792 turned by 90 becomes 792 by 612.
    if (rotate == 90 || rotate == 270)
        std::swap(width, height);

    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const std::shared_ptr<PdiFarbziel> &target = engine.getColorTarget();
    QString name;
    int handle = -1;
    if (target && target->profile) {
        // QImage pads its rows to a multiple of 4 bytes, while the raw samples must follow each
        // other without gaps. A row of 101 pixels holds 303 bytes of colour but takes 304 in the
        // image, so rows are copied one by one at their net length.
        const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
        QByteArray samples;
        samples.reserve(rowBytes * rgb.height());
        for (int y = 0; y < rgb.height(); ++y)
            samples.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rowBytes);
        name = QStringLiteral("/memfs/flatten%1.raw").arg(pageNumber);
        engine.create_pvf(name, convertRgbPixels(*target->profile, samples), QString());
        // Raw samples have no header, so the options must state the size, the four components and
        // the bit depth exactly as the converted data has them.
        handle = engine.load_image(QStringLiteral("raw"), name,
                                   QStringLiteral("width=%1 height=%2 components=4 bpc=8 errorpolicy=exception")
                                       .arg(rgb.width())
                                       .arg(rgb.height()));
    } else {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!rgb.save(&buffer, "JPEG", 92))
            throwPdfException(PdfErrFacility, QStringLiteral("flattening page %1 failed: the page image cannot be "
                                                             "encoded as JPEG")
                                                  .arg(pageNumber));
        name = QStringLiteral("/memfs/flatten%1.jpg").arg(pageNumber);
        engine.create_pvf(name, jpeg, QString());
        handle = engine.load_image(QStringLiteral("jpeg"), name, QStringLiteral("errorpolicy=exception"));
    }
    engine.begin_page_ext(width, height, QString());
    engine.fit_image(handle, 0, 0,
                     QStringLiteral("boxsize={%1 %2} fitmethod=entire").arg(number(width), number(height)));
    engine.end_page_ext(QString());
    // Cleanup runs against the order of creation: first the image handle, then the virtual file it
    // was loaded from.
    engine.close_image(handle);
    engine.delete_pvf(name);
}

void flattenPage(PdfEngine &engine, PdiDocument &document, int pageNumber, int dpi)
{
    QString error;
    // The flattened page keeps nothing but its image, so the annotations' appearances go into it.
    const QImage image = renderPageImage(&document, pageNumber, std::max(dpi, 36), false, &error, true);
    // The page number is filled in before the error text, so a percent sequence inside that text
    // is not taken for a placeholder.
    if (image.isNull())
        throwPdfException(PdfErrFacility, QStringLiteral("flattening page %1 failed: %2").arg(pageNumber).arg(error));
    placeFlattenedPage(engine, document, pageNumber, image);
}

} // namespace teskpdf
