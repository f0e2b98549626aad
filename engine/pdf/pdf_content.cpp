#include "engine/pdf/pdf_content.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/content_operators.h"

#include <QVarLengthArray>

#include <cstring>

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

void PdfContent::beforeOp(const QByteArray &line)
{
    if (pendingMatrixSet)
        flushPendingMatrix();
    if (pendingBdcOffset >= 0 && !markedDrawn)
        markedDrawn = containsMarkingOperator(line);
}

void PdfContent::writeOp(const QByteArray &line)
{
    beforeOp(line);
    data += line;
    data += '\n';
}

void PdfContent::appendLine(const double *values, qsizetype count, const char *op, bool checkMarking)
{
    // The whole line is put together here and appended once: this is the path of every path
    // element of a page, so lines of up to kMaxLineNumbers numbers stay on the stack.
    const qsizetype opChars = qsizetype(std::strlen(op));
    QVarLengthArray<char, kMaxLineNumbers * (kMaxNumberChars + 1) + 17> line(count * (kMaxNumberChars + 1) + opChars + 1);
    char *const begin = line.data();
    char *end = begin;
    for (qsizetype i = 0; i < count; ++i) {
        end = writeNumber(values[i], end);
        *end++ = ' ';
    }
    std::memcpy(end, op, size_t(opChars));
    end += opChars;
    if (checkMarking)
        beforeOp(QByteArray::fromRawData(begin, end - begin));
    *end++ = '\n';
    data.append(begin, end - begin);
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

QByteArray PdfContent::resourceName(const QByteArray &category, qint32 key,
                                    const CosObj &object, const QByteArray &prefix)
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
