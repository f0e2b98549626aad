/*
 * Implements creation, row access, inversion and RGB conversion for the packed CMYK buffer. Both
 * constructors set the size only after the buffer is in place, so a rejected size leaves the null
 * state of zero width, zero height and no samples, which the other methods test or handle as
 * empty.
 */
#include "engine/codecs/cmyk_image.h"

namespace teskpdf {

CmykImage::CmykImage(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    m_samples = QByteArray(qsizetype(width) * height * 4, '\0');
    m_width = width;
    m_height = height;
}

CmykImage::CmykImage(int width, int height, QByteArray samples)
{
    if (width < 1 || height < 1 || samples.size() != qsizetype(width) * height * 4)
        return;
    m_samples = std::move(samples);
    m_width = width;
    m_height = height;
}

uchar *CmykImage::scanLine(int y)
{
    if (y < 0 || y >= m_height)
        return nullptr;
    return reinterpret_cast<uchar *>(m_samples.data()) + y * bytesPerLine();
}

const uchar *CmykImage::constScanLine(int y) const
{
    if (y < 0 || y >= m_height)
        return nullptr;
    return reinterpret_cast<const uchar *>(m_samples.constData()) + y * bytesPerLine();
}

void CmykImage::invertPixels()
{
    // data() detaches the buffer first, so copies that shared it keep their old samples.
    uchar *p = reinterpret_cast<uchar *>(m_samples.data());
    const qsizetype n = m_samples.size();
    for (qsizetype i = 0; i < n; ++i)
        p[i] = uchar(255 - p[i]);
}

QImage CmykImage::toImage(QImage::Format format) const
{
    if (isNull())
        return {};
    QImage rgb(m_width, m_height, QImage::Format_RGB32);
    if (rgb.isNull())
        return {};
    for (int y = 0; y < m_height; ++y) {
        const uchar *s = constScanLine(y);
        QRgb *d = reinterpret_cast<QRgb *>(rgb.scanLine(y));
        for (int x = 0; x < m_width; ++x, s += 4) {
            // With C = 0, M = 255 and K = 55, k is 200, which gives red 200 and green 0.
            const int k = 255 - s[3];
            d[x] = qRgb((255 - s[0]) * k / 255, (255 - s[1]) * k / 255, (255 - s[2]) * k / 255);
        }
    }
    return format == QImage::Format_RGB32 ? rgb : rgb.convertToFormat(format);
}

} // namespace teskpdf
