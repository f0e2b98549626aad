// The project's image type for 8-bit CMYK pixels. QImage of Qt 6.4 has no CMYK format, and
// converting to RGB would lose the ink values, so CMYK samples travel in this type instead.
#pragma once

#include <QByteArray>
#include <QImage>

namespace teskpdf {

// Four bytes a pixel in the order C, M, Y, K; rows packed without gaps (bytesPerLine() ==
// width() * 4). Copies share the sample buffer until one of them is written (QByteArray).
class CmykImage {
public:
    CmykImage() = default;
    // A width x height image with every sample 0. Null when width or height is below 1.
    // Throws std::bad_alloc when the buffer cannot be allocated; callers bound the size first.
    CmykImage(int width, int height);
    // Takes over samples of exactly width * height * 4 bytes; null otherwise.
    CmykImage(int width, int height, QByteArray samples);

    bool isNull() const { return m_width < 1; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    qsizetype bytesPerLine() const { return qsizetype(m_width) * 4; }
    // All samples, row by row.
    const QByteArray &samples() const { return m_samples; }

    uchar *scanLine(int y);
    const uchar *constScanLine(int y) const;

    // Replaces every sample s by 255 - s.
    void invertPixels();

    // The plain device conversion, without colour management: R = (255-C)(255-K)/255 and
    // likewise for G and B, then QImage's conversion to the requested format. For callers that
    // turn CMYK into RGB or gray on purpose. Null for a null image.
    QImage toImage(QImage::Format format = QImage::Format_RGB32) const;

    bool operator==(const CmykImage &other) const = default;

private:
    int m_width = 0;
    int m_height = 0;
    QByteArray m_samples;
};

} // namespace teskpdf
