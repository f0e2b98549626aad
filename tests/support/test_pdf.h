// A small PDF file put together in code, shared by the tests and the fuzz targets (no test
// framework needed).
#pragma once

#include <QByteArray>
#include <QMap>

namespace testsupport {

// A small PDF file put together in code: numbered object bodies (a body holding "stream" is
// written as it is), a classic cross-reference table over all of them and a trailer.
struct TestPdf {
    QByteArray header = "%PDF-1.7\n";
    QMap<int, QByteArray> objects;
    QByteArray trailerEntries = "/Root 1 0 R";

    // The file; `offsets` receives where each object starts, `xrefAt` where the table starts.
    QByteArray build(QMap<int, qint64> *offsets = nullptr, qint64 *xrefAt = nullptr) const
    {
        QByteArray out = header;
        QMap<int, qint64> where;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            where.insert(it.key(), out.size());
            out += QByteArray::number(it.key()) + " 0 obj\n" + it.value() + "\nendobj\n";
        }
        const int size = objects.isEmpty() ? 1 : objects.lastKey() + 1;
        const qint64 xref = out.size();
        out += "xref\n0 " + QByteArray::number(size) + "\n";
        for (int n = 0; n < size; ++n) {
            if (where.contains(n))
                out += QByteArray::number(where.value(n)).rightJustified(10, '0') + " 00000 n \n";
            else
                out += "0000000000 65535 f \n";
        }
        out += "trailer\n<< /Size " + QByteArray::number(size) + " " + trailerEntries + " >>\nstartxref\n"
               + QByteArray::number(xref) + "\n%%EOF\n";
        if (offsets)
            *offsets = where;
        if (xrefAt)
            *xrefAt = xref;
        return out;
    }

    // Catalog 1, Pages 2 and one page 3 with a content stream 4.
    static TestPdf onePage(const QByteArray &content = "0 0 m 10 10 l S")
    {
        TestPdf pdf;
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        pdf.objects.insert(4, streamBody(content));
        return pdf;
    }

    // Catalog 1, Pages 2 and `count` pages of 200 x 200, each page object followed in the file
    // by its content stream (`content`, then "% page N" with N from 1), as a writer that writes
    // page after page lays them out.
    static TestPdf interleavedPages(int count, const QByteArray &content)
    {
        TestPdf pdf;
        QByteArray kids;
        for (int i = 0; i < count; ++i) {
            const int page = 10 + 2 * i;
            kids += QByteArray::number(page) + " 0 R ";
            pdf.objects.insert(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents "
                                         + QByteArray::number(page + 1) + " 0 R >>");
            pdf.objects.insert(page + 1, streamBody(content + "\n% page " + QByteArray::number(i + 1)));
        }
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
        return pdf;
    }

    static QByteArray streamBody(const QByteArray &data, const QByteArray &extra = QByteArray())
    {
        return "<< /Length " + QByteArray::number(data.size()) + (extra.isEmpty() ? "" : " " + extra) + " >>\nstream\n"
               + data + "\nendstream";
    }
};

} // namespace testsupport
