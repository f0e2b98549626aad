// teskprobe pdi-dump FILE [PASSWORD]: opens a PDF file and prints its version, page count and,
// per page, the inherited MediaBox, the CropBox (the MediaBox when there is none), the
// normalised Rotate and the total length of the decoded content streams.
#include "probe.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QFile>

#include <algorithm>

namespace {

using namespace teskpdf;

QString number(double value)
{
    return QString::fromLatin1(formatNumber(value));
}

// The box as "x1 y1 x2 y2" with x1 <= x2 and y1 <= y2; empty when the value is no usable box.
QString boxText(PdiDocument &doc, const CosObj &box)
{
    if (box.kind != CosObj::Array || box.arrayData->size() < 4)
        return QString();
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = doc.resolve(box.arrayData->at(i)).toDouble();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(number(std::min(v[0], v[2])), number(std::min(v[1], v[3])), number(std::max(v[0], v[2])),
             number(std::max(v[1], v[3])));
}

qint64 contentLength(PdiDocument &doc, const CosObj &page)
{
    const CosObj contents = doc.resolve(page).dictValue("Contents");
    QList<CosObj> parts;
    const CosObj resolved = doc.resolve(contents);
    if (resolved.kind == CosObj::Array)
        parts = *resolved.arrayData;
    else
        parts.append(contents);
    qint64 total = 0;
    for (const CosObj &part : parts)
        if (part.kind == CosObj::Reference)
            total += doc.streamData(int(part.intValue)).size();
    return total;
}

int pdiDump(const QStringList &args)
{
    if (args.size() < 1 || args.size() > 2) {
        teskprobe::err(QStringLiteral("usage: pdi-dump FILE [PASSWORD]\n"));
        return 2;
    }
    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly)) {
        teskprobe::out(QStringLiteral("error %1 Couldn't open PDF file '%2'\n").arg(PdfErrInputRead).arg(args.at(0)));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    try {
        const auto doc = PdiDocument::open(bytes, args.at(0), args.value(1), false);
        QString text =
            QStringLiteral("version %1\npages %2\n").arg(QString::fromLatin1(doc->version)).arg(doc->pageCount());
        for (int n = 1; n <= doc->pageCount(); ++n) {
            const CosObj page = doc->page(n);
            const QString media = boxText(*doc, doc->inheritedAttr(page, "MediaBox"));
            if (media.isEmpty())
                throwPdfException(PdfErrImportedPdf, QStringLiteral("Page %1 has no valid page box").arg(n));
            QString crop = boxText(*doc, doc->inheritedAttr(page, "CropBox"));
            if (crop.isEmpty())
                crop = media;
            const qint64 rotate = ((doc->inheritedAttr(page, "Rotate").toInteger() % 360) + 360) % 360;
            text += QStringLiteral("page %1 media %2 crop %3 rotate %4 content %5\n")
                        .arg(n)
                        .arg(media, crop)
                        .arg(rotate)
                        .arg(contentLength(*doc, page));
        }
        teskprobe::out(text);
        return 0;
    } catch (const PdfException &e) {
        teskprobe::out(QStringLiteral("error %1 %2\n").arg(e.code).arg(e.message));
        return 1;
    }
}

TESKPROBE_COMMAND("pdi-dump", "FILE [PASSWORD]", pdiDump);

} // namespace
