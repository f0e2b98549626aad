// Helpers of the codec tests: making JPEG and JPEG 2000 data with the libraries' encoders and
// with ImageMagick.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <jpeglib.h>
#include <openjpeg.h>

#include <vector>

namespace codectest {

// Encodes width x height pixels of `components` interleaved bytes with libjpeg-turbo.
// inSpace/jpegSpace are the colour spaces of the samples and of the coded data; no channel
// is subsampled.
QByteArray encodeJpeg(const QByteArray &samples, int width, int height, int components, J_COLOR_SPACE inSpace,
                      J_COLOR_SPACE jpegSpace, bool adobeMarker, int quality = 95);

struct J2kComponent {
    int precision = 8;
    bool isSigned = false;
    int dx = 1, dy = 1;
    bool alpha = false;
    std::vector<int> samples; // (width/dx) x (height/dy), rows from the top
};

// Lossless JPEG 2000 of the given components with OpenJPEG's encoder: a JP2 file when jp2 is
// true (colour space written in its header), else a raw codestream; with that many resolution
// levels (1: no wavelet decomposition, so that images of one row can be encoded).
QByteArray encodeJpeg2000(int width, int height, const std::vector<J2kComponent> &components, OPJ_COLOR_SPACE space,
                          bool jp2, int resolutions = 1);

// Bits written as '0'/'1' characters (anything else ignored), zero-padded to whole bytes.
QByteArray bits(const char *text);

// A fresh directory for one test's files under TESK_TEST_TMP.
QString tempDir();

// Runs ImageMagick's convert with the arguments; fails the test on a non-zero exit.
void convert(const QStringList &arguments);

QByteArray readFile(const QString &path);

} // namespace codectest
