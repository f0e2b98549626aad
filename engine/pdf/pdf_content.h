// One content stream the engine is writing: its bytes, its graphics-state stack, the
// transformation waiting to be written, the names of its resources and the marked-content
// bookkeeping of tagged documents.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/flate_stream.h"
#include "engine/cos/pdf_matrix.h"
#include "engine/resources/pdf_color.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPainterPath>

#include <initializer_list>
#include <memory>
#include <vector>

namespace teskpdf {

struct FitResult;

// One element of a content's graphics-state stack. A plain value: copying copies every field
// (the map and the list are implicitly shared).
struct PdfGraphicsState {
    QMap<QByteArray, qint32> gstateKeys; // ExtGState key -> handle that applied it last
    PdfMatrix ctm;
    PdfColor fillColor = PdfColor::black();
    PdfColor strokeColor = PdfColor::black();
    double lineWidth = 1.0;
    qint32 lineCap = 0;
    qint32 lineJoin = 0;
    bool evenOdd = false;
    double miterLimit = 10.0;
    QList<double> dashArray;
    double dashPhase = 0;
    double flatness = -1.0; // -1: never set, so the first flatness always writes "i"
    QByteArray fontName;    // resource name of the font of the last "Tf"
    double fontSize = 0;    // size of the last "Tf"
};

class PdfContent {
public:
    PdfContent();

    // The top of the graphics-state stack, which is never empty.
    PdfGraphicsState &currentState() { return states.last(); }

    // Appends one operator line (without its line feed). A pending transformation is written
    // first as a "cm" line unless it is the identity; while a marked-content sequence is
    // pending and nothing has been drawn in it, the line is tested for drawing operators.
    void writeOp(QByteArrayView line);
    // The same for numbers (each formatted and followed by a blank) and one operator.
    void writeOp(std::initializer_list<double> numbers, const char *op);

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    // The elements of a path as moveTo, lineTo and curveTo write them, one after the other: a
    // curve-to element with the two data elements behind it is one curve; a curve cut short
    // ends the path there. The pending transformation goes out before the first.
    void appendPath(const QPainterPath &path);

    // The name (without slash) under which the resource (category, key) is known in this
    // content; the first call for a key makes the name prefix + running number and enters
    // object in the resources, later calls return that name and keep the first object.
    QByteArray resourceName(const QByteArray &category, qint32 key, const CosObj &object, const QByteArray &prefix);
    // The XObject name of the engine's form `form` (resource key `key`, object objNum), as
    // resourceName gives it; the names of the first kMaxCachedForms forms are kept by handle,
    // so a form drawn for every glyph of a page is named without a lookup by key. Valid until
    // the next call.
    static constexpr qint32 kMaxCachedForms = 1 << 16;
    const QByteArray &formName(qint32 form, qint32 key, int objNum)
    {
        if (form >= 0 && std::size_t(form) < formNames.size() && !formNames[std::size_t(form)].isEmpty())
            return formNames[std::size_t(form)];
        return newFormName(form, key, objNum);
    }

    // Writes the parts of a placement that come before the object's own drawing: the
    // reference matrix, the clip rectangle and the box matrix (identity matrices are left out).
    void applyPlacement(const FitResult &result);

    // With a positive deflateLevel, the content is deflated at that zlib level as it is
    // written once data passes kDeflateFromBytes: the bytes in front of data go into one zlib
    // stream, and after that each time data passes kDeflateStepBytes (in pieces of at least
    // half of that), so a large content holds its deflated bytes and a short tail only. A marked-
    // content sequence that may still be taken out (pendingBdcOffset, nothing drawn in it) is
    // kept in data until it is decided. Level 0 (the default) keeps the whole content in data.
    static constexpr qsizetype kDeflateFromBytes = qsizetype(4) << 20;
    static constexpr qsizetype kDeflateStepBytes = qsizetype(1) << 20;
    int deflateLevel = 0;
    // With this set, the pieces are deflated on a thread of the stream's own while the
    // content goes on being written.
    bool deflateAside = false;
    // All bytes written so far, those deflated included.
    qint64 writtenBytes() const { return data.size() + (deflated ? deflated->size() : 0); }
    // The bytes held for the content: those of data and the deflated stream's buffer.
    qint64 heldBytes() const { return data.size() + (deflated ? deflated->heldBytes() : 0); }
    // Bytes deflated so far (0 while the content is held whole).
    qint64 deflatedInputBytes() const { return deflated ? deflated->size() : 0; }
    // Ends the content and hands it over; data is empty afterwards. isDeflated tells whether
    // the bytes are a zlib stream (the content was deflated as it was written and that made
    // it shorter) or the content itself.
    QByteArray takeContent(bool *isDeflated);

private:
    // formName for a form this content has not named yet, or past the cache.
    const QByteArray &newFormName(qint32 form, qint32 key, int objNum);
    // Moves the bytes of data in front of a marked-content sequence still undecided into the
    // deflated stream.
    void deflateFront();
    // Called before a line is appended.
    void deflateIfLarge()
    {
        if (deflateLevel > 0 && data.size() >= deflateAt)
            deflateFront();
    }

    // Writes the pending transformation as a "cm" line unless it is the identity.
    void flushPendingMatrix();
    // Tests an operator line (without its line feed) for drawing operators while a
    // marked-content sequence is pending and nothing has been drawn in it.
    void noteDrawing(QByteArrayView line);
    // Appends the numbers (each followed by a blank), the operator and a line feed; with
    // checkMarking, as writeOp does: the pending transformation first, then the test of the
    // line for drawing operators.
    void appendLine(const double *values, qsizetype count, const char *op, bool checkMarking);

public:
    qint32 kind = 0; // 0 = page (the only kind the API creates yet), 1 = template
    double width = 0;
    double height = 0;
    // The content written and not yet deflated (the whole content unless deflateLevel is set).
    QByteArray data;
    QList<PdfGraphicsState> states;
    QMap<QByteArray, CosObj> pageEntries;
    qint32 pageObjNum = 0;
    QByteArray tabOrder;
    qint32 nextMcid = 0;
    QList<qint32> mcidItems;
    qint32 pendingBdcOffset = -1;
    qint32 pendingBdcLength = 0;
    qint32 pendingItem = -1;
    bool markedDrawn = false;
    QHash<QByteArray, QHash<qint32, QByteArray>> resourceNames;
    QHash<QByteArray, QMap<QByteArray, CosObj>> resources;
    qint32 nextResourceNumber = 0;
    PdfMatrix pendingMatrix;
    bool pendingMatrixSet = false;

private:
    std::unique_ptr<FlateStream> deflated;   // null until the content is first deflated
    std::vector<QByteArray> formNames;       // by form handle; empty: not named yet
    QByteArray uncachedFormName;             // the name formName gave last past the cache
    qsizetype deflateAt = kDeflateFromBytes; // the size of data that deflates its front
};

// The Resources dictionary of a content: ProcSet [/PDF /Text /ImageB /ImageC /ImageI] and one
// dictionary per resource category.
CosObj writePageResources(const PdfContent &content);

} // namespace teskpdf
