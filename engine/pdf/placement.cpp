/*
 * Turns fitting options into the matrices and sizes that place an object at a reference point, and
 * writes them to a content stream. parseFitOptions computes a FitResult without writing anything;
 * applyPlacement later emits its matrices and clip path. The scaling is not part of the matrices:
 * it shows only in fittedWidth and fittedHeight, which the caller has to apply itself after
 * applyPlacement.
 */
#include "engine/pdf/placement.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_content.h"

#include <QStringList>

#include <cmath>

namespace teskpdf {

namespace {

// A percentage of the free space in the box, for either axis: left and bottom share 0, right and
// top share 100.
double positionValue(const QString &word)
{
    if (word == QLatin1String("left") || word == QLatin1String("bottom"))
        return 0;
    if (word == QLatin1String("center"))
        return 50;
    if (word == QLatin1String("right") || word == QLatin1String("top"))
        return 100;
    return word.toDouble(); // 0 when it is not a number
}

void writeMatrix(PdfContent &content, const PdfMatrix &m)
{
    content.writeOp({m.a, m.b, m.c, m.d, m.e, m.f}, "cm");
}

} // namespace

FitResult parseFitOptions(OptionList &options, double x, double y, double width, double height)
{
    FitResult result;
    const QList<double> scale = options.getNumberList(QStringLiteral("scale"), {1});
    const double sx = scale.isEmpty() ? 1 : scale[0];
    const double sy = scale.size() >= 2 ? scale[1] : sx;
    const double angle = options.getFloat(QStringLiteral("rotate"), 0);

    int turn = 0;
    if (options.hasOption(QStringLiteral("orientate"))) {
        const QString value = options.getRawString(QStringLiteral("orientate")).trimmed();
        if (value == QLatin1String("west")) {
            turn = 90;
        } else if (value == QLatin1String("south")) {
            turn = 180;
        } else if (value == QLatin1String("east")) {
            turn = 270;
        } else if (value != QLatin1String("north")) {
            // Other values count as degrees, rounded to a quarter turn and brought into 0 to 270:
            // 100 gives 90, -90 gives 270. Non-finite or huge values give 0, since converting them
            // to an integer would be undefined.
            const double degrees = value.toDouble();
            const double rounded = std::round(degrees / 90) * 90; // half away from zero
            const qint64 m = std::isfinite(rounded) && std::abs(rounded) < 1e15 ? qint64(rounded) : 0;
            turn = int(((m % 360) + 360) % 360);
        }
    }
    const bool turned = turn == 90 || turn == 270;

    const QList<double> box = options.getNumberList(QStringLiteral("boxsize"), {0, 0});
    const double bw = box.value(0, 0);
    const double bh = box.value(1, 0);

    double px = 0;
    double py = 0;
    if (options.hasOption(QStringLiteral("position"))) {
        const QStringList words = splitWhitespace(options.getRawString(QStringLiteral("position")));
        if (words.size() == 1) {
            px = py = positionValue(words[0]);
        } else if (words.size() >= 2) {
            px = positionValue(words[0]);
            py = positionValue(words[1]);
        }
    }
    QString method = options.getKeyword(QStringLiteral("fitmethod"), QStringLiteral("nofit"),
                                        {QStringLiteral("nofit"), QStringLiteral("meet"), QStringLiteral("slice"),
                                         QStringLiteral("entire"), QStringLiteral("auto"), QStringLiteral("clip")});

    double w = sx * width;
    double h = sy * height;
    // Extent as seen after the quarter turn, which is what has to fit the box.
    double visibleW = turned ? h : w;
    double visibleH = turned ? w : h;
    // Without a box positive on both sides the method is ignored and nothing is clipped.
    if (bw > 0 && bh > 0 && visibleW > 0 && visibleH > 0) {
        double rx = bw / visibleW;
        double ry = bh / visibleH;
        if (method == QLatin1String("auto"))
            method = rx >= 1 && ry >= 1 ? QStringLiteral("nofit") : QStringLiteral("meet");
        // For 200 x 100 in a 100 x 100 box the ratios are 0.5 and 1: meet gives 100 x 50, slice
        // 200 x 100, and entire, which keeps both ratios, 100 x 100.
        if (method == QLatin1String("meet")) {
            rx = ry = qMin(rx, ry);
        } else if (method == QLatin1String("slice")) {
            rx = ry = qMax(rx, ry);
        } else if (method == QLatin1String("nofit") || method == QLatin1String("clip")) {
            rx = ry = 1;
        }
        result.clip = method == QLatin1String("clip");
        visibleW *= rx;
        visibleH *= ry;
        w = turned ? visibleH : visibleW;
        h = turned ? visibleW : visibleH;
    }
    result.fittedWidth = w;
    result.fittedHeight = h;
    result.boxWidth = bw;
    result.boxHeight = bh;

    // Each turn carries a shift that brings the object back to the positive quadrant; at 90 the
    // corner (w, h) lands on (0, w).
    PdfMatrix orientation;
    if (turn == 90)
        orientation = PdfMatrix{0, 1, -1, 0, h, 0};
    else if (turn == 180)
        orientation = PdfMatrix{-1, 0, 0, -1, w, h};
    else if (turn == 270)
        orientation = PdfMatrix{0, -1, 1, 0, 0, w};

    // Negative when the object exceeds the box: width 200 in a box of 100, centred, gives -50, so
    // it overhangs equally on both sides.
    const double dx = bw > 0 ? (bw - visibleW) * px / 100 : 0;
    const double dy = bh > 0 ? (bh - visibleH) * py / 100 : 0;
    result.boxMatrix = PdfMatrix{1, 0, 0, 1, dx, dy}.concat(orientation);
    const PdfMatrix translation{1, 0, 0, 1, x, y};
    result.referenceMatrix = translation;
    if (angle != 0 || std::isnan(angle))
        result.referenceMatrix = translation.concat(PdfMatrix::rotation(angle));
    result.matrix = result.referenceMatrix.concat(result.boxMatrix);
    result.origin = result.matrix.map(0, 0);
    return result;
}

// Changes the graphics state, so the caller brackets it with q and Q, as fit_pdi_page does.
void PdfContent::applyPlacement(const FitResult &result)
{
    if (!result.referenceMatrix.isIdentity())
        writeMatrix(*this, result.referenceMatrix);
    // Clipped between the two matrices, so the box turns with rotate but is unaffected by
    // orientate and position.
    if (result.clip) {
        writeOp(QByteArray("0 0 ") + formatNumber(result.boxWidth) + ' ' + formatNumber(result.boxHeight)
                + " re W n");
    }
    if (!result.boxMatrix.isIdentity())
        writeMatrix(*this, result.boxMatrix);
}

} // namespace teskpdf
