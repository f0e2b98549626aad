// Small PDF files for the fuzz targets: stream objects and a file of numbered objects with its
// cross-reference table (object 1 is the catalog).
#pragma once

#include "tests/support/test_pdf.h"

#include <QByteArray>
#include <QMap>

namespace fuzzpdf {

inline QByteArray stream(const QByteArray &entries, const QByteArray &data)
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline QByteArray build(const QMap<int, QByteArray> &objects)
{
    testsupport::TestPdf pdf;
    pdf.objects = objects;
    return pdf.build();
}

} // namespace fuzzpdf
