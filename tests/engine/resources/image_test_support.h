// Shared helpers of the colour and image tests: the exception a call throws, and a picture
// encoded in memory.
#pragma once

#include "engine/cos/pdf_exception.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>

namespace resourcetest {

// The exception fn throws; code 0 and no message when it throws none.
inline teskpdf::PdfException failure(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const teskpdf::PdfException &e) {
        return e;
    }
    return teskpdf::PdfException{0, QString()};
}

// The image saved in the given Qt image format (PNG by default).
inline QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

} // namespace resourcetest
