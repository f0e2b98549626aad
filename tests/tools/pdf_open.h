// Opening the PDF file a teskprobe command reads, with its failure printed as "error TEXT".
#pragma once

#include "probe.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QFile>

#include <memory>

namespace teskprobe {

// The document of `path`, or null after printing "error cannot open PATH" or "error MESSAGE".
inline std::unique_ptr<teskpdf::PdiDocument> openPdfOrReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out(QStringLiteral("error cannot open %1\n").arg(path));
        return nullptr;
    }
    try {
        return teskpdf::PdiDocument::open(file.readAll(), path, QString(), false);
    } catch (const teskpdf::PdfException &e) {
        out(QStringLiteral("error %1\n").arg(e.message));
        return nullptr;
    }
}

} // namespace teskprobe
