/*
 * Runs the content streams of a page against an output device. A page run reads the page's boxes,
 * rotation and joined content, puts the graphics state back to its defaults, begins the device
 * page and then feeds the content through a loop that collects operands until an operator uses
 * them. The same loop serves nested content, so resources are kept as a stack and one operation
 * count is shared by the whole page. Exceptions thrown at any depth end the page and come back to
 * the caller as false with a message.
 */
#include "engine/content/ps_content_interp.h"

#include "engine/content/content_interp_impl.h"
#include "engine/cos/cos_read.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/pdi_streams.h"

#include <cmath>

namespace teskpdf {

namespace {

// Pops the resource entry of a content run and forgets the device spaces made under it, on
// every way out of the run.
class ResourceScope {
public:
    ResourceScope(PsContentInterp::Impl &impl, const CosObj &resources)
        : impl(impl), savedPatternBase(impl.patternBaseCtm)
    {
        // Pattern matrices of this run map into the space the run begins in.
        impl.patternBaseCtm = impl.gstate.ctm;
        impl.resourceStack.append(resources);
        impl.deviceSpaces = {};
    }
    ~ResourceScope()
    {
        // Scopes end in the reverse order of their making, so the last entry is the one this scope
        // appended.
        impl.resourceStack.removeLast();
        impl.deviceSpaces = {};
        impl.patternBaseCtm = savedPatternBase;
    }
    // A copy would pop the resource stack a second time.
    ResourceScope(const ResourceScope &) = delete;
    ResourceScope &operator=(const ResourceScope &) = delete;

private:
    PsContentInterp::Impl &impl;
    PdfMatrix savedPatternBase;
};

} // namespace

PsContentInterp::PsContentInterp(PdiDocument *document, PsDevice *device)
    : impl(std::make_unique<Impl>(document, device, this))
{
}

PsContentInterp::~PsContentInterp() = default;

bool PsContentInterp::renderPage(int page, QString *error)
{
    return impl->runPage(page, error);
}

void PsContentInterp::setLayerStates(const std::shared_ptr<const QHash<int, bool>> &states)
{
    if (impl->layerStates != states)
        impl->layerStates = states;
}

PsContentInterp::Impl::Impl(PdiDocument *document, PsDevice *device, PsContentInterp *owner)
    : document(document), device(device), owner(owner)
{
    // QPainterPath starts with the odd-even rule, so the winding rule has to be set again whenever
    // the path is replaced.
    path.setFillRule(Qt::WindingFill);
}

void PsContentInterp::Impl::chargeOperations(qint64 n)
{
    // The count is raised before the test: exactly maxOperations passes, one more throws. The
    // exception unwinds all nested runs up to runPage.
    operationCount += n;
    if (operationCount > owner->maxOperations) {
        throwPdfException(
            PdfErrImportedPdf,
            QStringLiteral("page content too complex (more than %1 operations)").arg(owner->maxOperations));
    }
}

bool PsContentInterp::Impl::runPage(int page, QString *error)
{
    try {
        const CosObj pageRef = document->page(page);
        const CosObj pageDict = document->resolve(pageRef);

        PageBoxes boxes;
        // Used when no MediaBox with at least four entries is found.
        double width = 612, height = 792;
        for (const char *name : {"MediaBox", "CropBox", "TrimBox", "BleedBox", "ArtBox"}) {
            const CosObj box = document->resolve(document->inheritedAttr(pageRef, name));
            if (box.kind != CosObj::Array || !box.arrayData || box.arrayData->size() < 4)
                continue;
            QList<double> numbers;
            for (int i = 0; i < 4; ++i)
                numbers.append(finiteNumberOf(document, box.arrayData->at(i)));
            boxes.insert(name, numbers);
            if (qstrcmp(name, "MediaBox") == 0) {
                // Opposite corners may come in either order: [612 792 0 0] still gives 612 by 792,
                // while the box is handed on as read.
                width = std::fabs(numbers[2] - numbers[0]);
                height = std::fabs(numbers[3] - numbers[1]);
                // Two finite corners can lie so far apart that their difference overflows to
                // infinity; both sizes then become 0.
                if (!std::isfinite(width) || !std::isfinite(height))
                    width = height = 0;
            }
        }
        // toInteger truncates toward zero, saturates and maps NaN to 0.
        const qint64 rotateValue = document->resolve(document->inheritedAttr(pageRef, "Rotate")).toInteger();
        // Brings negative and large angles into 0 to 359: -90 gives 270 and 450 gives 90. The
        // inner remainder comes first so that adding 360 cannot overflow.
        const int rotate = int(((rotateValue % 360) + 360) % 360);

        const QByteArray content = joinedPageContents(*document, pageDict.dictValue("Contents"), page);

        // A page that ended in an exception can leave saved states, a half-built path or open text
        // behind, so nothing is taken over from the page before.
        gstate = DeviceGState();
        gstateStack.clear();
        overflowSaves = 0;
        path = QPainterPath();
        path.setFillRule(Qt::WindingFill);
        hasCurrentPoint = false;
        pendingClip = 0;
        textMatrix = lineMatrix = PdfMatrix();
        textClipPath = QPainterPath();
        textClipPending = false;
        resourceStack.clear();
        deviceSpaces = {};
        fillSpace = strokeSpace = makeColorSpaceInfo(ColorSpaceGray, 1);
        fillPattern = strokePattern = CosObj();
        fillPatternColor = strokePatternColor = DeviceColor();
        nestingDepth = 0;
        type3Depth = 0;
        endGlyphPending = false;
        patternDepth = 0;
        operationCount = 0;
        imageCache.clear();
        imagesDecoded.clear();
        imageCacheBytes = 0;
        // Raised before the caches are trimmed, so that entries last used by the previous page
        // carry a serial one below the current one.
        ++pageSerial;
        dropUnusedCaches();
        resetMarkedContent();

        device->beginPage(page, width, height, rotate, boxes);

        const CosObj resources = document->resolve(document->inheritedAttr(pageRef, "Resources"));
        const int pageObj = pageRef.kind == CosObj::Reference ? int(pageRef.intValue) : 0;
        runContent(content, resources, ContentTraceOrigin{ContentTracePage, pageObj, page});

        // Marked content the page left open must not hide its annotations.
        resetMarkedContent();
        if (owner->renderAnnotations)
            drawAnnotations(pageDict);
        // Reached only when content and annotations ran without an exception.
        device->endPage();
        return true;
    } catch (const PdfException &e) {
        resetMarkedContent();
        if (error)
            *error = e.message;
    } catch (...) {
        resetMarkedContent();
        if (error)
            *error = QStringLiteral("internal interpreter error");
    }
    return false;
}

void PsContentInterp::Impl::runContent(const QByteArray &content, const CosObj &resources,
                                       const ContentTraceOrigin &origin)
{
    // Even an empty stream costs one operation, so a form drawn over and over still meets the
    // bound. Charged before the scope exists, so a throw here leaves the resource stack untouched.
    chargeOperations(1);
    ResourceScope scope(*this, resources);

    // While savedDevice is set, the trace goes to it and not to the device being drawn on.
    PsDevice *traceDevice = savedDevice ? savedDevice : device;
    if (!traceDevice->wantsContentTrace())
        traceDevice = nullptr;
    if (traceDevice)
        traceDevice->beginContentTrace(origin, content);

    ContentLexer lexer(content);
    QList<CosObj> operands;
    QList<qsizetype> operandOffsets; // kept for the trace only
    while (!lexer.atEnd()) {
        lexer.skipWhitespace();
        const qsizetype tokenAt = lexer.position();
        const QByteArray token = lexer.nextToken();
        // Content ending in white space gets here with no token left, since atEnd was tested
        // before the skip.
        if (token.isEmpty())
            break;
        chargeOperations(1);
        if (isOperandToken(token)) {
            operands.append(parseOperand(token, lexer));
            if (traceDevice)
                operandOffsets.append(tokenAt);
            // The 65th operand pushes out the oldest, so those nearest the operator stay. The
            // offsets are trimmed alike to keep both lists in step.
            if (operands.size() > 64) {
                operands.removeFirst();
                if (traceDevice)
                    operandOffsets.removeFirst();
            }
            continue;
        }
        if (traceDevice) {
            // The range starts at the first operand kept: for "10 20 m" at offset 5 that is 5, not
            // the 11 of the operator. Without operands it is the operator's own offset.
            traceDevice->beginOperator(int(operandOffsets.isEmpty() ? tokenAt : operandOffsets.first()), token);
            execOperator(token, operands, lexer);
            traceDevice->endOperator(int(lexer.position()));
        } else {
            execOperator(token, operands, lexer);
        }
        // Operands an operator did not use must not reach the next one.
        operands.clear();
        operandOffsets.clear();
        lexer.pendingElements = 0;
        // A glyph procedure ended early: its content and the forms it runs stop.
        if (endGlyphPending)
            break;
    }
    if (traceDevice)
        traceDevice->endContentTrace();
}

} // namespace teskpdf
