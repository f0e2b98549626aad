// The input of the PDF bench programs, opened as TeskPDFConv opens a PDF file from elsewhere: a
// mapped private copy in the temporary folder whose pages the document gives back as it goes,
// or, for a small file or when no copy can be made, the bytes read whole.
#pragma once

#include "engine/cos/mapped_file.h"
#include "engine/cos/pdi_document.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <memory>

namespace teskpdf {

// Null when the file cannot be read; raises as PdiDocument::open.
inline std::unique_ptr<PdiDocument> openBenchInput(const QString &path)
{
    constexpr qint64 kMappedInputMinimum = qint64(1) << 20;
    const auto copyPath = [] {
        return QDir::tempPath()
               + QStringLiteral("/bench_%1.pdf").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    };
    if (std::shared_ptr<const MappedFile> mapped = mapPrivateCopy(path, copyPath, kMappedInputMinimum))
        return PdiDocument::open(std::move(mapped), path, QString(), false);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return PdiDocument::open(file.readAll(), path, QString(), false);
}

} // namespace teskpdf
