// A document to enter function objects and their stream data into, as converted functions
// are entered: a one-page PDF opened by the reader, whose object cache and raw stream table
// then take the test's objects.
#pragma once

#include "engine/cos/pdi_document.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace functiontest {

inline std::unique_ptr<teskpdf::PdiDocument> containerDocument()
{
    // Objects 1 to 3; tests enter theirs under other numbers or replace these in the cache.
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>",
    };
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < 3; ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    auto doc = teskpdf::PdiDocument::open(pdf, QStringLiteral("functions"), QString(), false);
    EXPECT_NE(doc, nullptr);
    return doc;
}

} // namespace functiontest
