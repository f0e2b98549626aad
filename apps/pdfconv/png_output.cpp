#include "apps/pdfconv/png_output.h"

#include "engine/content/page_render.h"
#include "engine/context/engine_context.h"
#include "base/log_text.h"
#include "base/replacing_file.h"
#include "engine/cos/pdi_document.h"

#include <QImage>

namespace teskpdf {

QString pngPageFileName(const QString &outputPath, int k)
{
    QString name = outputPath;
    if (!name.toLower().endsWith(QLatin1String(".png")))
        name += QLatin1String(".png");
    if (k > 1)
        name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("_%1").arg(k));
    return name;
}

int writePngOutput(const PsEngineOptions &options, PdiDocument &document)
{
    const int count = document.pageCount();
    const int first = std::max(firstPageOfRange(options, count), 1);
    const int last = lastPageOfRange(options, count);
    const double dpi = options.pngDpi > 0 ? options.pngDpi : 150;
    for (int page = first; page <= last; ++page) {
        QString error;
        // The page as printed: annotation appearances (stamps, notes, form fields) included.
        const QImage image = renderPageImage(&document, page, dpi, true, &error, true);
        if (image.isNull()) {
            logMessage(QStringLiteral("PSEngine ERROR: rendering page failed: ") + tesk::escapeLogText(error));
            return EngineError;
        }
        const QString file = pngPageFileName(options.outputPath, page - first + 1);
        // Each page file replaces an older one only when it is whole.
        tesk::ReplacingFile out;
        if (!out.begin(file).isEmpty() || !image.save(&out, "png") || !out.commit()) {
            logMessage(QStringLiteral("PSEngine ERROR: couldn't write '%1'").arg(tesk::escapeLogText(file)));
            return EngineCannotWrite;
        }
        // Pages are drawn one at a time: what a page parsed need not stay for the next.
        document.releaseFileObjects();
    }
    return EngineOk;
}

} // namespace teskpdf
