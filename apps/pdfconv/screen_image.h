// The screen-image command: one page rendered for display, written as a raw "TRF1" file.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

namespace teskpdf {

class PdiDocument;

// Results of the command.
enum ScreenImageResult : int {
    ScreenImageWritten = 0,
    ScreenImageEngineFailed = 2,
    ScreenImageNoImage = 3,
    ScreenImageNotWritten = 4,
};

// Runs the engine first when `engineOptions` is not empty (one item a line; the engine is
// expected to write `engineOutput`, which is then rendered), renders the page and writes
// the file. Returns a ScreenImageResult.
int renderScreenImage(const QString &inputPath, const QString &outputPath, int page, double resolution,
                      qint64 pixelLimit, const QString &engineOptions, const QString &engineOutput);

// Renders and crops one page; a null image on failure with `error` set. Never throws.
QImage renderScreenPage(const QString &path, int page, double resolution, qint64 pixelLimit, QString *error);

// The calling thread's cached document for `path`, reused while the path is the same and
// the file's modification time unchanged, otherwise opened anew (replacing the cached one).
// Throws PdfException 3001 "Couldn't open PDF file '%1'" when the file cannot be opened, or
// the reader's exception (the earlier cache entry then stays).
PdiDocument &openCachedDocument(const QString &path);

// The page box `key` ("MediaBox", "CropBox", ...) of the page or its ancestors: an array of
// at least four numbers, spanning from the smaller to the larger of each coordinate pair;
// none when the box is missing or malformed.
std::optional<QRectF> readPageBox(PdiDocument &document, const CosObj &page, const QByteArray &key);

// The resolution to render a page of the given size (points) at: the requested one capped
// to 1..2400 and, with a pixel limit above 0, lowered so the page's pixels stay within it
// (but at least 1).
double screenResolution(double widthPt, double heightPt, double requested, qint64 pixelLimit);

// The part of an image rendered from `mediaBox` at `resolution` that shows `cropBox`, for a
// page rotated by `rotate` degrees (any integer). An empty rectangle means the whole image.
QRect cropInPixels(const QRectF &mediaBox, const QRectF &cropBox, qint64 rotate, double resolution,
                   const QSize &imageSize);

// A PDF number as a 64-bit integer: an integer unchanged, a real truncated toward zero
// (beyond the 64-bit range the nearest limit); 0 for every other kind of value.
qint64 numberAsInteger(const CosObj &value);

// Writes "TRF1", width, height and the pixel format (4 when every pixel is opaque, else 6)
// as 32-bit little-endian integers, then the rows of 4-byte pixels. Returns 0, or 4 when
// the file cannot be opened, written completely or flushed.
int writeScreenImageFile(const QImage &image, const QString &path);

} // namespace teskpdf
