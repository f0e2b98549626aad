// Small PDF files for the content interpreter's tests, and a run of one page on the trace
// device collecting its lines.
#pragma once

#include "engine/content/ps_content_interp.h"
#include "engine/content/trace_device.h"
#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QMap>

#include <memory>

namespace contenttest {

// A stream object body.
inline QByteArray stream(const QByteArray &dictEntries, const QByteArray &data)
{
    return "<< " + dictEntries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Objects 1 (catalog), 2 (page tree) and 3.. (pages) are made here; each page gets its content
// as object 100 + index. Other objects (numbers 10 to 99, 200 and above) come from the caller.
struct PdfFixture {
    QList<QByteArray> pageEntries{""};  // extra entries of each page dictionary
    QList<QByteArray> pageContents{""}; // content of each page (no Contents when null)
    QMap<int, QByteArray> objects;
    QByteArray catalogEntries;

    QByteArray build() const
    {
        QMap<int, QByteArray> all = objects;
        QByteArray kids;
        for (qsizetype i = 0; i < pageEntries.size(); ++i) {
            const int pageObj = 3 + int(i);
            kids += QByteArray::number(pageObj) + " 0 R ";
            QByteArray page = "<< /Type /Page /Parent 2 0 R " + pageEntries[i];
            if (!pageContents.value(i).isNull()) {
                page += " /Contents " + QByteArray::number(100 + i) + " 0 R";
                all.insert(100 + int(i), stream("", pageContents[i]));
            }
            all.insert(pageObj, page + " >>");
        }
        all.insert(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>");
        all.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageEntries.size()) + " >>");
        teskpdf::testing::TestPdf pdf;
        pdf.objects = all;
        return pdf.build();
    }
};

struct RunOptions {
    bool annotations = false;
    bool groups = true;
    QHash<int, bool> layers = {};
    qint64 maxOperations = 0;   // 0: the interpreter's default
    bool shadings = true;       // the device's answers to supportsShadings, fillShading and
    bool acceptShadings = true; // supportsSoftMasks
    bool softMasks = true;
    bool outlines = true; // the device's answer to wantsGlyphOutlines
};

// The lines of each page run in turn; a failed page adds "error TEXT".
inline QByteArrayList runPages(const QByteArray &pdf, const QList<int> &pages, const RunOptions &options = {})
{
    QByteArrayList lines;
    auto document = teskpdf::PdiDocument::open(pdf, QStringLiteral("fixture"), QString(), false);
    teskpdf::TraceDevice device([&](const QByteArray &line) { lines.append(line); }, options.groups, options.outlines);
    device.setAnswers(options.shadings, options.acceptShadings, options.softMasks);
    teskpdf::PsContentInterp interp(document.get(), &device);
    interp.renderAnnotations = options.annotations;
    if (options.maxOperations > 0)
        interp.maxOperations = options.maxOperations;
    if (!options.layers.isEmpty())
        interp.setLayerStates(std::make_shared<QHash<int, bool>>(options.layers));
    for (int page : pages) {
        QString error;
        if (!interp.renderPage(page, &error))
            lines.append("error " + error.toUtf8());
    }
    return lines;
}

// Lines as one text, so that a failed comparison shows readable lines.
inline std::string text(const QByteArrayList &lines)
{
    return lines.join('\n').toStdString();
}

inline QByteArrayList runPage(const PdfFixture &fixture, const RunOptions &options = {})
{
    return runPages(fixture.build(), {1}, options);
}

} // namespace contenttest
