// Small PDF files for the fuzz targets: stream objects and a file of numbered objects with its
// cross-reference table (object 1 is the catalog).
#pragma once

#include <QByteArray>
#include <QMap>

namespace fuzzpdf {

inline QByteArray stream(const QByteArray &entries, const QByteArray &data)
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline QByteArray build(const QMap<int, QByteArray> &objects)
{
    QByteArray out = "%PDF-1.7\n";
    QMap<int, qsizetype> where;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        where.insert(it.key(), out.size());
        out += QByteArray::number(it.key()) + " 0 obj\n" + it.value() + "\nendobj\n";
    }
    const int size = objects.lastKey() + 1;
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(size) + "\n";
    for (int n = 0; n < size; ++n) {
        if (where.contains(n))
            out += QByteArray::number(where.value(n)).rightJustified(10, '0') + " 00000 n \n";
        else
            out += "0000000000 65535 f \n";
    }
    return out + "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
}

} // namespace fuzzpdf
