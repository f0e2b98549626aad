// The input of the PDF bench programs, opened as TeskPDFConv opens a PDF file from elsewhere:
// mapped where it lies, the document giving its pages back as it goes, or, for a small file or
// when it cannot be mapped, the bytes read whole.
#pragma once

#include "engine/cos/mapped_file.h"
#include "engine/cos/pdi_document.h"

#include <QFile>

#include <memory>

namespace teskpdf {

// Null when the file cannot be read; raises as PdiDocument::open.
inline std::unique_ptr<PdiDocument> openBenchInput(const QString &path)
{
    constexpr qint64 kMappedInputMinimum = qint64(1) << 20;
    if (std::shared_ptr<const MappedFile> mapped = mapInputFile(path, kMappedInputMinimum))
        return PdiDocument::open(std::move(mapped), path, QString(), false);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return PdiDocument::open(file.readAll(), path, QString(), false);
}

} // namespace teskpdf
