/*
 * Draws one page of a PDF file at a chosen resolution, cuts it to its crop box and writes the
 * pixels uncompressed behind a small header. The page may first be produced by an engine run,
 * whose output file is then drawn in place of the input. Drawing goes through a document kept in
 * the engine context, so repeated pages of an unchanged file are not parsed again. Failures below
 * the page-drawing entry point, thrown or returned, end as a null image, which the command turns
 * into a result code.
 */
#include "apps/pdfconv/screen_image.h"

#include "apps/pdfconv/conversion_steps.h"
#include "apps/pdfconv/engine_entry.h"
#include "base/file_name.h"
#include "base/log_text.h"
#include "base/replacing_file.h"
#include "engine/content/page_render.h"
#include "engine/context/engine_context.h"
#include "engine/cos/page_box.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace teskpdf {

namespace {

// The tolerance is relative above 1 and absolute below it: for a box edge near 612 it is about
// 6e-7. A NaN compares as unequal.
bool nearlyEqual(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

bool isOpaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    // One known 32-bit layout lets the loop read alpha the same way whatever format the source
    // has.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

bool writeInt(QFile &file, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    return file.write(reinterpret_cast<const char *>(&le), 4) == 4;
}

} // namespace

// Anything but a number counts as 0, so a page without a usable Rotate entry is treated as
// unrotated.
qint64 numberAsInteger(const CosObj &value)
{
    return value.kind == CosObj::Integer || value.kind == CosObj::Real ? value.toInteger() : 0;
}

double screenResolution(double widthPt, double heightPt, double requested, qint64 pixelLimit)
{
    double resolution = std::min(requested, 2400.0);
    if (!(resolution >= 1.0)) // also catches NaN
        resolution = 1.0;
    if (pixelLimit > 0) {
        // Points become inches by dividing each side by 72, hence 5184. Letter (612 by 792) at 300
        // dpi gives 8,415,000 pixels; with a limit of 2,103,750 the ratio is 4, and its square
        // root halves the resolution to 150. The floor of 1 dpi wins over the limit.
        const double pixels = widthPt * heightPt * resolution * resolution / 5184.0;
        if (pixels > double(pixelLimit))
            resolution = std::max(1.0, resolution * std::sqrt(double(pixelLimit) / pixels));
    }
    return resolution;
}

// An empty result means "do not cut": the caller then keeps the whole image. That covers a crop
// box that misses the media box, one equal to it, and one that rounds to no pixels.
QRect cropInPixels(const QRectF &mediaBox, const QRectF &cropBox, qint64 rotate, double resolution,
                   const QSize &imageSize)
{
    const QRectF crop = cropBox.normalized().intersected(mediaBox.normalized());
    const QRectF media = mediaBox.normalized();
    if (crop.isEmpty())
        return QRect();
    if (nearlyEqual(crop.left(), media.left()) && nearlyEqual(crop.top(), media.top())
        && nearlyEqual(crop.width(), media.width()) && nearlyEqual(crop.height(), media.height()))
        return QRect();

    // The C++ remainder keeps the sign, so -90 is lifted to 270 here. An angle that is no multiple
    // of 90 falls to the unrotated case below.
    const int r = int(((rotate % 360) + 360) % 360);
    const double s = resolution / 72.0;
    const double x0 = media.left(), y0 = media.top(), x1 = media.right(), y1 = media.bottom();
    // Page y grows upwards and image y downwards. On an unrotated Letter page at 144 dpi the scale
    // is 2, so the point (72, 720) lands on pixel (144, 144).
    auto map = [&](double x, double y) -> QPointF {
        switch (r) {
        case 90: return {s * (y - y0), s * (x - x0)};
        case 180: return {s * (x1 - x), s * (y - y0)};
        case 270: return {s * (y1 - y), s * (x1 - x)};
        default: return {s * (x - x0), s * (y1 - y)};
        }
    };
    const QPointF a = map(crop.left(), crop.top());
    const QPointF b = map(crop.right(), crop.bottom());
    // The mapping can swap which corner is left or upper, so the edges are sorted again. Each edge
    // is rounded by itself and the size taken from the rounded edges.
    const int left = int(std::lround(std::min(a.x(), b.x())));
    const int right = int(std::lround(std::max(a.x(), b.x())));
    const int top = int(std::lround(std::min(a.y(), b.y())));
    const int bottom = int(std::lround(std::max(a.y(), b.y())));
    const QRect pixels = QRect(left, top, right - left, bottom - top).intersected(QRect(QPoint(0, 0), imageSize));
    return pixels.isEmpty() ? QRect() : pixels;
}

int writeScreenImageFile(const QImage &source, const QString &path)
{
    const bool opaque = isOpaque(source);
    // Both formats take four bytes a pixel, which the row size below relies on; the format number
    // in the header tells a reader which one follows.
    const QImage image = source.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // The file replaces an older one only when it is whole.
    tesk::ReplacingFile file;
    if (!file.begin(path).isEmpty())
        return ScreenImageNotWritten;
    if (file.write("TRF1", 4) != 4 || !writeInt(file, quint32(image.width()))
        || !writeInt(file, quint32(image.height())) || !writeInt(file, quint32(image.format())))
        return ScreenImageNotWritten;
    // Widened before multiplying so that the product cannot overflow an int. Rows are written one
    // by one, without any padding of the scan lines.
    const qint64 rowBytes = qint64(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        const char *row = reinterpret_cast<const char *>(image.constScanLine(y));
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        // Pixels are 32-bit numbers in host order; swapping them keeps the file little-endian like
        // its header.
        QByteArray swapped(row, rowBytes);
        qToLittleEndian<quint32>(row, image.width(), swapped.data());
        row = swapped.constData();
#endif
        if (file.write(row, rowBytes) != rowBytes)
            return ScreenImageNotWritten;
    }
    return file.commit() ? ScreenImageWritten : ScreenImageNotWritten;
}

// The cache holds a single document, so the returned reference must not be used after a call that
// loads another path or a changed file.
PdiDocument &openCachedDocument(const QString &path)
{
    CachedDocument &cache = engineContext().documentCache;
    // The name is bytes: one that is not UTF-8 is given to the system as it is.
    const QByteArray native = tesk::encodeFileName(path);
    struct stat info {};
    // The time is taken before the file is read: if the file changes in between, the older time is
    // stored and the next call reads it again.
    const QDateTime modified = ::stat(native.constData(), &info) == 0 ? QDateTime::fromMSecsSinceEpoch(
                                   qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000)
                                                                      : QDateTime();
    if (cache.document && cache.path == path && cache.modified == modified)
        return *cache.document;
    QFile file;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    // Once opened, the QFile closes the descriptor itself; when that fails it is closed by hand.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        throwPdfException(PdfErrInputRead,
                          QStringLiteral("Couldn't open PDF file '%1'").arg(tesk::escapeLogText(path)));
    }
    // Opening comes before any change to the cache, so if it throws, the earlier document stays
    // with its own path and time.
    std::shared_ptr<PdiDocument> document = PdiDocument::open(file.readAll(), path, QString(), false);
    cache.document = std::move(document); // frees the earlier document
    cache.path = path;
    cache.modified = modified;
    return *cache.document;
}

std::optional<QRectF> readPageBox(PdiDocument &document, const CosObj &page, const QByteArray &key)
{
    const std::optional<PageBox> box = pageBox(document, page, key);
    if (!box)
        return std::nullopt;
    // With y0 below y1, top() of this rectangle is the lower edge on the page, as the pixel
    // mapping expects.
    return QRectF(QPointF(box->x0, box->y0), QPointF(box->x1, box->y1));
}

namespace {

QImage renderCroppedPage(const QString &path, int page, double resolution, qint64 pixelLimit, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return QImage();
    };
    PdiDocument &document = openCachedDocument(path);
    if (page < 1 || page > document.pageCount())
        return fail(QStringLiteral("page %1 out of range").arg(page));
    const CosObj pageRef = document.page(page);
    const std::optional<QRectF> media = readPageBox(document, pageRef, "MediaBox");
    if (!media || media->width() == 0 || media->height() == 0)
        return fail(QStringLiteral("no MediaBox"));

    // The resolution actually used is kept, since the crop must be scaled by the same value as the
    // image.
    const double dpi = screenResolution(media->width(), media->height(), resolution, pixelLimit);
    const QImage image = renderPageImage(&document, page, dpi, true, error, false);
    if (image.isNull())
        return image;

    const std::optional<QRectF> crop = readPageBox(document, pageRef, "CropBox");
    if (!crop)
        return image;
    const qint64 rotate = numberAsInteger(document.inheritedAttr(pageRef, "Rotate"));
    const QRect cut = cropInPixels(*media, *crop, rotate, dpi, image.size());
    return cut.isEmpty() ? image : image.copy(cut);
}

} // namespace

// No exception leaves this function; a null image is the sign of failure, and `error` may be null.
QImage renderScreenPage(const QString &path, int page, double resolution, qint64 pixelLimit, QString *error)
{
    try {
        return renderCroppedPage(path, page, resolution, pixelLimit, error);
    } catch (const PdfException &e) {
        if (error)
            *error = e.message;
    } catch (...) {
        if (error)
            *error = QStringLiteral("internal error");
    }
    return QImage();
}

int renderScreenImage(const QString &inputPath, const QString &outputPath, int page, double resolution,
                      qint64 pixelLimit, const QString &engineOptions, const QString &engineOutput)
{
    QString file = inputPath;
    if (!engineOptions.isEmpty()) {
        // One item a line; empty lines are empty items, a carriage return stays in its item.
        if (runPSEngine(engineOptions.split(QLatin1Char('\n')), nullptr, nullptr) != 0)
            return ScreenImageEngineFailed;
        file = engineOutput;
    }
    const QImage image = renderScreenPage(file, page, resolution, pixelLimit, nullptr);
    if (image.isNull())
        return ScreenImageNoImage;
    return writeScreenImageFile(image, outputPath);
}

} // namespace teskpdf
