// Comparing rendered page images with those of independent renderers, and reading the raw
// screen-image files back through ImageMagick.
#pragma once

#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QtEndian>

namespace pageimages {

// The image on an opaque white background, as 8-bit RGB.
inline QImage onWhite(const QImage &image)
{
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, image);
    p.end();
    return out;
}

// The share (0..1) of pixels that differ by more than 25 % between the two images, both put
// on white and cut to their common size (ImageMagick's "compare -metric AE -fuzz 25%").
// `folder` receives the two compared files. Returns 1 when the comparison cannot run.
inline double differingShare(const QImage &ours, const QImage &theirs, const QString &folder, const QString &name)
{
    const QSize common = ours.size().boundedTo(theirs.size());
    if (common.isEmpty())
        return 1;
    const QString a = QDir(folder).filePath(name + "-ours.png");
    const QString b = QDir(folder).filePath(name + "-theirs.png");
    if (!onWhite(ours).copy(QRect(QPoint(), common)).save(a) || !onWhite(theirs).copy(QRect(QPoint(), common)).save(b))
        return 1;
    const auto run = testsupport::runTool(QStringLiteral("compare"),
                                          {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                                           QStringLiteral("25%"), a, b, QStringLiteral("null:")});
    bool ok = false;
    const double differing = QString::fromUtf8(run.err).trimmed().section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    if (!ok || (run.exitCode != 0 && run.exitCode != 1))
        return 1;
    return differing / (double(common.width()) * common.height());
}

// A raw "TRF1" screen image read through ImageMagick; `format` receives its pixel format.
// Format 6 is premultiplied: the colours are divided back by their alpha.
inline QImage readScreenImage(const QString &path, int *format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray header = file.read(16);
    if (header.size() != 16 || !header.startsWith("TRF1"))
        return QImage();
    auto field = [&](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    const quint32 width = field(4), height = field(8);
    *format = int(field(12));
    const QString png = path + ".png";
    const auto run = testsupport::runTool(QStringLiteral("convert"),
                                          {QStringLiteral("-size"), QStringLiteral("%1x%2+16").arg(width).arg(height),
                                           QStringLiteral("-depth"), QStringLiteral("8"), "bgra:" + path, png});
    if (run.exitCode != 0)
        return QImage();
    const QImage image = QImage(png).convertToFormat(QImage::Format_ARGB32);
    if (*format != 6 || image.isNull())
        return image;
    // The bytes ImageMagick took for plain ARGB are premultiplied.
    const QImage premultiplied(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                               QImage::Format_ARGB32_Premultiplied);
    return premultiplied.convertToFormat(QImage::Format_ARGB32);
}

} // namespace pageimages
