#include "engine/pdf/pdf_content.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/marking_operators.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace teskpdf {

PdfContent::PdfContent()
{
    states.append(PdfGraphicsState());
}

void PdfContent::flushPendingMatrix()
{
    pendingMatrixSet = false;
    const PdfMatrix m = pendingMatrix;
    pendingMatrix = PdfMatrix();
    if (m.isIdentity())
        return;
    const double values[] = {m.a, m.b, m.c, m.d, m.e, m.f};
    appendLine(values, 6, "cm", false);
}

void PdfContent::noteDrawing(QByteArrayView line)
{
    if (pendingBdcOffset >= 0 && !markedDrawn)
        markedDrawn = containsMarkingOperator(QByteArray::fromRawData(line.data(), line.size()));
}

void PdfContent::deflateFront()
{
    // Everything up to a marked-content sequence that may still be taken out again; while
    // that leaves less than half the threshold, nothing (so the remainder's move is paid at
    // most once per half threshold deflated).
    const bool undecided = pendingBdcOffset >= 0 && !markedDrawn;
    const qsizetype cut = undecided ? std::min<qsizetype>(pendingBdcOffset, data.size()) : data.size();
    if (cut < deflateAt / 2)
        return;
    if (!deflated)
        deflated = std::make_unique<FlateStream>(deflateLevel, true, deflateAside);
    deflated->add(data.constData(), std::size_t(cut));
    if (deflateAt != kDeflateStepBytes) {
        // From now on the front goes every step: the buffer that grew to the threshold is
        // given back for one of about two steps.
        deflateAt = kDeflateStepBytes;
        QByteArray rest;
        rest.reserve(std::max(2 * kDeflateStepBytes, data.size() - cut + kDeflateStepBytes));
        rest.append(data.constData() + cut, data.size() - cut);
        data = std::move(rest);
    } else if (cut == data.size()) {
        data.resize(0); // the buffer is kept for the next bytes
    } else {
        data.remove(0, cut);
    }
    // A sequence already drawn in is never taken out; its start only needs to stay marked.
    if (pendingBdcOffset >= 0)
        pendingBdcOffset = int(std::max<qsizetype>(pendingBdcOffset - cut, 0));
}

QByteArray PdfContent::takeContent(bool *isDeflated)
{
    *isDeflated = false;
    if (!deflated)
        return std::exchange(data, QByteArray());
    deflated->add(data.constData(), std::size_t(data.size()));
    data = QByteArray();
    QByteArray bytes = deflated->take(isDeflated);
    deflated.reset();
    deflateAt = kDeflateFromBytes;
    return bytes;
}

void PdfContent::writeOp(QByteArrayView line)
{
    deflateIfLarge();
    if (pendingMatrixSet)
        flushPendingMatrix();
    noteDrawing(line);
    // Copied in place behind the data, as appendLine writes (a line of every glyph of outlined
    // text comes here); a line taken from the data itself is appended as a copy.
    const qsizetype old = data.size();
    const std::less_equal<const char *> notAfter;
    if (notAfter(data.constData(), line.data()) && std::less<const char *>()(line.data(), data.constData() + old)) {
        const QByteArray copy = line.toByteArray();
        data.append(copy);
        data.append('\n');
        return;
    }
    const qsizetype room = line.size() + 1;
    if (data.capacity() - old < room)
        data.reserve(std::max(old + room, 2 * data.capacity()));
    data.resize(old + room);
    char *const out = data.data() + old;
    if (!line.isEmpty())
        std::memcpy(out, line.data(), size_t(line.size()));
    out[line.size()] = '\n';
}

void PdfContent::appendLine(const double *values, qsizetype count, const char *op, bool checkMarking)
{
    // This is the path of every path element of a page, so the line is written straight behind
    // the data: room for the longest line is made, and the size then cut to what was written.
    // A pending transformation goes out first, as its own line.
    deflateIfLarge();
    if (checkMarking && pendingMatrixSet)
        flushPendingMatrix();
    const qsizetype opChars = qsizetype(std::strlen(op));
    const qsizetype old = data.size();
    const qsizetype room = count * (kMaxNumberChars + 1) + opChars + 1;
    if (data.capacity() - old < room)
        data.reserve(std::max(old + room, 2 * data.capacity()));
    data.resize(old + room);
    char *const begin = data.data() + old;
    char *end = begin;
    for (qsizetype i = 0; i < count; ++i) {
        end = writeNumber(values[i], end);
        *end++ = ' ';
    }
    std::memcpy(end, op, size_t(opChars));
    end += opChars;
    if (checkMarking)
        noteDrawing(QByteArrayView(begin, end - begin));
    *end++ = '\n';
    data.resize(end - data.constData());
}

void PdfContent::writeOp(std::initializer_list<double> numbers, const char *op)
{
    appendLine(numbers.begin(), qsizetype(numbers.size()), op, true);
}

void PdfContent::moveTo(double x, double y)
{
    writeOp({x, y}, "m");
}

void PdfContent::lineTo(double x, double y)
{
    writeOp({x, y}, "l");
}

void PdfContent::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    writeOp({x1, y1, x2, y2, x3, y3}, "c");
}

void PdfContent::appendPath(const QPainterPath &path)
{
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        // Path construction draws nothing, so only the first line needs the checks of writeOp.
        const bool first = i == 0;
        switch (e.type) {
        case QPainterPath::MoveToElement: {
            const double values[] = {e.x, e.y};
            appendLine(values, 2, "m", first);
            break;
        }
        case QPainterPath::LineToElement: {
            const double values[] = {e.x, e.y};
            appendLine(values, 2, "l", first);
            break;
        }
        case QPainterPath::CurveToElement: {
            if (i + 2 >= count)
                return;
            const QPainterPath::Element &c2 = path.elementAt(i + 1);
            const QPainterPath::Element &end = path.elementAt(i + 2);
            const double values[] = {e.x, e.y, c2.x, c2.y, end.x, end.y};
            appendLine(values, 6, "c", first);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement: break;
        }
    }
}

QByteArray PdfContent::resourceName(const QByteArray &category, qint32 key, const CosObj &object,
                                    const QByteArray &prefix)
{
    QHash<qint32, QByteArray> &names = resourceNames[category];
    const auto found = names.constFind(key);
    if (found != names.constEnd())
        return found.value();
    const QByteArray name = prefix + QByteArray::number(nextResourceNumber++);
    names.insert(key, name);
    resources[category].insert(name, object);
    return name;
}

const QByteArray &PdfContent::newFormName(qint32 form, qint32 key, int objNum)
{
    static const QByteArray category = QByteArrayLiteral("XObject");
    static const QByteArray prefix = QByteArrayLiteral("Fm");
    if (form < 0 || form >= kMaxCachedForms) {
        uncachedFormName = resourceName(category, key, CosObj::makeRef(objNum), prefix);
        return uncachedFormName;
    }
    if (std::size_t(form) >= formNames.size())
        formNames.resize(std::size_t(form) + 1);
    QByteArray &name = formNames[std::size_t(form)];
    if (name.isEmpty())
        name = resourceName(category, key, CosObj::makeRef(objNum), prefix);
    return name;
}

CosObj writePageResources(const PdfContent &content)
{
    QMap<QByteArray, CosObj> dict;
    QList<CosObj> procSet;
    for (const char *name : {"PDF", "Text", "ImageB", "ImageC", "ImageI"})
        procSet.append(CosObj::fromName(name));
    dict.insert("ProcSet", CosObj(procSet));
    for (auto it = content.resources.cbegin(); it != content.resources.cend(); ++it)
        dict.insert(it.key(), CosObj(it.value()));
    return CosObj(dict);
}

} // namespace teskpdf
