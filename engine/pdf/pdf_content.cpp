#include "engine/pdf/pdf_content.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/content_operators.h"

namespace teskpdf {

PdfContent::PdfContent()
{
    states.append(PdfGraphicsState());
}

void PdfContent::writeOp(const QByteArray &line)
{
    if (pendingMatrixSet) {
        const PdfMatrix m = pendingMatrix;
        pendingMatrix = PdfMatrix();
        pendingMatrixSet = false;
        if (!m.isIdentity()) {
            for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
                appendNumber(v, data);
                data += ' ';
            }
            data += "cm\n";
        }
    }
    if (pendingBdcOffset >= 0 && !markedDrawn)
        markedDrawn = containsMarkingOperator(line);
    data += line;
    data += '\n';
}

void PdfContent::writeOp(std::initializer_list<double> numbers, const char *op)
{
    // Paths of text drawn as outlines write millions of these lines: one buffer serves them all.
    thread_local QByteArray line;
    line.resize(0);
    for (double v : numbers) {
        appendNumber(v, line);
        line += ' ';
    }
    line += op;
    writeOp(line);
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
