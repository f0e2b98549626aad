// Pages: their beginning and end on the device, their size and, in document mode, their box
// and rotation from the DSC comments; the page-device operators.
#include "engine/devices/ps_device.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <cmath>

namespace teskpdf {

namespace {

// A page that has drawn nothing is opened first, because endPage returns at once when no page is
// open; so a bare showpage still counts and yields a page.
void opShowPage(Interp &in)
{
    in.beginPageIfNeeded();
    in.endPage();
    if (in.documentMode)
        in.resetGraphicsState();
}

// Ends the page as showpage does, but leaves the graphics state as it is in document mode too.
void opCopyPage(Interp &in)
{
    in.beginPageIfNeeded();
    in.endPage();
}

void opErasePage(Interp &in)
{
    if (in.documentMode)
        in.erasePage();
}

// The largest page side a PDF page holds, in points.
constexpr double kMaxPageSide = 14400;

// A requested page size that no page can have (a side not positive, not a number, or beyond
// what a PDF page holds) is setpagedevice's rangecheck: the operand goes back, $error records
// the error, the log names the size, and the job ends unless stopped takes it.
void checkPageSize(Interp &in, const PsObject &dict, const PsObject &width, const PsObject &height)
{
    // Zero fails and 14400 itself passes; infinity and NaN are turned away before the comparisons.
    const auto fits = [](const PsObject &side) {
        return side.isNumber() && std::isfinite(side.number) && side.number > 0 && side.number <= kMaxPageSide;
    };
    if (fits(width) && fits(height))
        return;
    // opSetPageDevice has already popped the dictionary, so it is pushed again for whoever handles
    // the error.
    in.push(dict);
    const PsObject error = in.systemDict.dictGet(QByteArrayLiteral("$error"));
    if (error.isDict()) {
        // Must precede the three writes, while $error still holds its old entries.
        in.rememberForRestore(error);
        error.dictPut(QByteArrayLiteral("newerror"), PsObject::makeBool(true));
        error.dictPut(QByteArrayLiteral("errorname"), PsObject::makeName(QByteArrayLiteral("rangecheck")));
        error.dictPut(QByteArrayLiteral("command"), PsObject::makeName(QByteArrayLiteral("setpagedevice")));
    }
    const auto text = [](const PsObject &side) {
        return side.isNumber() ? QString::number(side.number, 'g', 6) : QStringLiteral("(not a number)");
    };
    psLog(QStringLiteral("PSEngine ERROR: rangecheck in 'setpagedevice' -- page size %1 x %2 is not positive or "
                         "beyond %3 points")
              .arg(text(width), text(height))
              .arg(kMaxPageSide));
    // The throw leaves opSetPageDevice before it has changed any page setting.
    PsLimitStop stop;
    stop.errorName = "rangecheck";
    throw stop;
}

void opSetPageDevice(Interp &in)
{
    const PsObject dict = in.pop();
    if (dict.isDict()) {
        const PsObject size = dict.dictGet("PageSize");
        if (size.isArrayLike() && size.elementCount() >= 2)
            checkPageSize(in, dict, size.elements->at(0), size.elements->at(1));
    }
    if (in.documentMode) {
        if (dict.isDict()) {
            const PsObject size = dict.dictGet("PageSize");
            if (size.isArrayLike() && size.elementCount() >= 2) {
                const PsObject &w = size.elements->at(0);
                const PsObject &h = size.elements->at(1);
                // A size that fails here leaves the earlier override in force. While a page is
                // open, pageSize keeps its values: beginPageIfNeeded takes up the override when it
                // opens the next page.
                if (w.isNumber() && h.isNumber() && isValidPageSize(w.number, h.number)) {
                    in.pageSizeOverride[0] = w.number;
                    in.pageSizeOverride[1] = h.number;
                }
            }
            const PsObject orientation = dict.dictGet("Orientation");
            // Only exactly 0, 1, 2 or 3 is taken; 1.5 or 4 leaves the previous setting.
            if (orientation.isNumber()
                && (orientation.number == 0 || orientation.number == 1 || orientation.number == 2
                    || orientation.number == 3))
                in.pageOrientationSetting = int(orientation.number);
        }
        // Reached even when the operand was no dictionary.
        in.resetGraphicsState();
        in.erasePage();
        return;
    }
    if (!dict.isDict())
        return;
    // Outside document mode there is no override: the size goes straight into pageSize, and
    // pageOrigin stays.
    const PsObject size = dict.dictGet("PageSize");
    if (size.type == PsObjectType::Array && size.elementCount() >= 2) {
        in.pageSize[0] = size.elements->at(0).number;
        in.pageSize[1] = size.elements->at(1).number;
    }
}

PsObject sizeArray(double width, double height)
{
    return PsObject::makeArray({PsObject::makeNumber(width), PsObject::makeNumber(height)}, false);
}

void opCurrentPageDevice(Interp &in)
{
    PsObject dict = PsObject::makeDict();
    if (in.documentMode) {
        double w = in.pageSizeOverride[0], h = in.pageSizeOverride[1];
        // Without an override of two positive sides, the answer is the open page's size or,
        // between pages, that of the DSC page at the read position.
        if (!(w > 0 && h > 0)) {
            const QRectF r = in.pageRect();
            w = r.width();
            h = r.height();
        }
        dict.dictPut("PageSize", sizeArray(w, h));
        dict.dictPut("Orientation", PsObject::makeNumber(in.pageOrientationSetting));
    } else {
        dict.dictPut("PageSize", sizeArray(in.pageSize[0], in.pageSize[1]));
    }
    // The resolution of the device space that the CTM maps to (ten units to the point).
    dict.dictPut("HWResolution", sizeArray(720, 720));
    in.push(std::move(dict));
}

// Lets a program call these device operators without an error; the operand stack stays untouched.
void opNothing(Interp &) {}

} // namespace

// Calling it again while the page is open changes nothing. pageCount goes up here, so until the
// next page opens it is the number of this one, also in endPage's log lines.
void Interp::beginPageIfNeeded()
{
    if (pageOpen)
        return;
    ++pageCount;
    // Box and rotation setting are fixed for the page at this moment. A later setpagedevice
    // changes pageOrientationSetting, while dscPageRotation reads the copy in pageRotationSetting.
    if (documentMode) {
        dscPageIndex = dsc.pageIndexAt(readPosition);
        const QRectF box = dscPageBox(dscPageIndex);
        pageOrigin[0] = box.x();
        pageOrigin[1] = box.y();
        pageSize[0] = box.width();
        pageSize[1] = box.height();
        pageRotationSetting = pageOrientationSetting;
    }
    PageBoxes boxes;
    // Corners, not sizes: origin 10, 20 with a page of 600 by 800 gives 10 20 610 820.
    boxes.insert(QByteArrayLiteral("MediaBox"),
                 {pageOrigin[0], pageOrigin[1], pageOrigin[0] + pageSize[0], pageOrigin[1] + pageSize[1]});
    if (device)
        device->beginPage(pageCount, pageSize[0], pageSize[1], 0, boxes);
    pageOpen = true;
}

void Interp::endPage()
{
    if (!pageOpen)
        return;
    // The rotation is settled only now, since it may depend on the directions counted while the
    // page was drawn. It has to be read before the counts are cleared and handed over before the
    // device ends the page.
    if (documentMode) {
        const int angle = dscPageRotation();
        if (angle != 0 && device)
            device->setPageRotation(angle);
        for (int i = 0; i < 4; ++i) {
            textDirectionCounts[i] = 0;
            pathDirectionCounts[i] = 0;
        }
    }
    if (device)
        device->endPage();
    pageOpen = false;
    if (pageMarks == 0) {
        // A name already reported for one blank page is not logged again for a later one.
        for (const QByteArray &name : pageUnknownNames) {
            if (blankPageNamesReported.contains(name))
                continue;
            blankPageNamesReported.insert(name);
            psLog(QStringLiteral(
                      "PSEngine WARNING: page %1 drew nothing; unknown PS operator '%2' was met before it ended")
                      .arg(pageCount)
                      .arg(escapeLatin1LogText(name)));
        }
    }
    // The page's marks move into the running total, so the next page's blank test starts from
    // zero.
    endedPagesMarks += pageMarks;
    pageMarks = 0;
    pageUnknownNames.clear();
}

// The first source that has an answer wins: the override, the page's medium, the default medium,
// the first medium listed, then the page's, default and document boxes, and at last A4. Media
// start at 0, 0; boxes keep their own origin.
QRectF Interp::dscPageBox(int index) const
{
    if (pageSizeOverride[0] > 0 && pageSizeOverride[1] > 0)
        return QRectF(0, 0, pageSizeOverride[0], pageSizeOverride[1]);
    // An index outside the page list gives no page, and only the document-wide sources are asked.
    const DscPage *page = index >= 0 && index < dsc.pages.size() ? &dsc.pages[index] : nullptr;
    if (page)
        if (const auto media = dsc.findMedia(page->media))
            return QRectF(0, 0, media->width, media->height);
    if (const auto media = dsc.findMedia(dsc.defaultPageMedia))
        return QRectF(0, 0, media->width, media->height);
    if (!dsc.media.isEmpty())
        return QRectF(0, 0, dsc.media.first().width, dsc.media.first().height);
    if (page && !page->box.isNull())
        return page->box;
    if (!dsc.defaultPageBox.isNull())
        return dsc.defaultPageBox;
    if (!dsc.documentBox.isNull())
        return dsc.documentBox;
    return QRectF(0, 0, 595, 842);
}

int Interp::dscPageRotation()
{
    // A setting from setpagedevice outranks the DSC comments: 1 gives 270, 2 gives 180 and 3 gives
    // 90. Zero falls through to them.
    if (pageRotationSetting > 0)
        return ((4 - pageRotationSetting) % 4) * 90;
    // -1 means not stated: the page is asked first, then the page defaults, then the document.
    int orientation = -1;
    if (dscPageIndex >= 0 && dscPageIndex < dsc.pages.size())
        orientation = dsc.pages[dscPageIndex].orientation;
    if (orientation == -1)
        orientation = dsc.defaultPageOrientation;
    if (orientation == -1)
        orientation = dsc.documentOrientation;
    // A page already wider than tall, such as 842 by 595, needs no turning.
    if (orientation != 1 || !(pageSize[0] < pageSize[1]))
        return 0;
    // Text decides when any was counted; paths are consulted only on a page without text counts.
    // The sums are 64-bit so that four large counts cannot overflow.
    for (const std::int32_t *counts : {textDirectionCounts, pathDirectionCounts}) {
        const std::int64_t total = std::int64_t(counts[0]) + counts[1] + counts[2] + counts[3];
        if (total <= 0)
            continue;
        // Two thirds must agree, in whole numbers: 8 of 12 passes (24 >= 24), 7 of 12 does not (21
        // < 24).
        if (3 * std::int64_t(counts[1]) >= 2 * total)
            return 90;
        if (3 * std::int64_t(counts[3]) >= 2 * total)
            return 270;
        // Text without a clear majority ends the search, and paths do not overrule it.
        break;
    }
    // At most ten such notes are logged.
    if (landscapeNotes < 10) {
        ++landscapeNotes;
        psLog(QStringLiteral("PSEngine: page %1 is landscape by its DSC comments, but its drawing does not tell "
                             "which way it is turned; kept as drawn")
                  .arg(pageCount));
    }
    return 0;
}

QRectF Interp::pageRect() const
{
    // Between pages the stored box still belongs to the page before, so the coming page's box is
    // looked up instead.
    if (documentMode && !pageOpen)
        return dscPageBox(dsc.pageIndexAt(readPosition));
    return QRectF(pageOrigin[0], pageOrigin[1], pageSize[0], pageSize[1]);
}

void registerPageOperators(OperatorSink &sink)
{
    sink.add({"showpage", opShowPage});
    sink.add({"copypage", opCopyPage});
    sink.add({"erasepage", opErasePage});
    sink.add({"setpagedevice", opSetPageDevice});
    sink.add({"currentpagedevice", opCurrentPageDevice});
    sink.add({"nulldevice", opNothing});
    sink.add({"banddevice", opNothing});
    sink.add({"framedevice", opNothing});
    sink.add({"renderbands", opNothing});
}

} // namespace teskpdf
