/*
 * Turns placement options into matrices and writes them as content operators. parseFitOptions does
 * the arithmetic without touching any content: it scales the natural size, fits it into the box,
 * then derives the offset from what remains of the box. PdfContent::applyPlacement later emits the
 * result in two steps with the clip between them. The caller must save the graphics state before
 * and restore it after, and has to apply the fitted size itself.
 */
#include "engine/pdf/pdf_placement.h"

#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_content.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

PdfMatrix translation(double x, double y)
{
    PdfMatrix m;
    m.e = x;
    m.f = y;
    return m;
}

// Text read as a number; 0 when it is not one (or not finite).
double numberOrZero(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// orientate as an angle 0..359: the four directions, or a number rounded to a multiple of 90.
int orientationAngle(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text == QLatin1String("north"))
        return 0;
    if (text == QLatin1String("west"))
        return 90;
    if (text == QLatin1String("south"))
        return 180;
    if (text == QLatin1String("east"))
        return 270;
    // round() rounds half away from zero; fmod keeps the dividend's sign, as a truncating
    // integer remainder would, and stays exact for numbers of any size.
    const double multiple = std::round(numberOrZero(text) / 90.0) * 90.0;
    // Adding 360 before the second fmod makes negative angles positive: -90 becomes 270, and 450
    // becomes 90. The input is a multiple of 90 by now, so the conversion to int loses nothing.
    const double angle = std::fmod(std::fmod(multiple, 360.0) + 360.0, 360.0);
    return int(angle);
}

// A position is a percentage of the free space. Words are not tied to an axis: "top" means 100 and
// "left" 0 for either coordinate.
double positionValue(const QString &word)
{
    if (word == QLatin1String("left") || word == QLatin1String("bottom"))
        return 0;
    if (word == QLatin1String("center"))
        return 50;
    if (word == QLatin1String("right") || word == QLatin1String("top"))
        return 100;
    return numberOrZero(word);
}

} // namespace

FitResult parseFitOptions(const OptionList &options, double x, double y, double width, double height)
{
    const QList<double> scale = options.getNumberList(QStringLiteral("scale"), {1});
    const double sx = scale.isEmpty() ? 1.0 : scale[0];
    const double sy = scale.size() >= 2 ? scale[1] : sx;

    const double rotation = options.getFloat(QStringLiteral("rotate"), 0);

    int orientation = 0;
    if (options.hasOption(QStringLiteral("orientate")))
        orientation = orientationAngle(options.getRawString(QStringLiteral("orientate")));
    const bool turned = orientation == 90 || orientation == 270;

    const QList<double> boxSize = options.getNumberList(QStringLiteral("boxsize"), {0, 0});
    const double bw = boxSize.value(0, 0.0);
    const double bh = boxSize.value(1, 0.0);

    double px = 0;
    double py = 0;
    if (options.hasOption(QStringLiteral("position"))) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        const QStringList words = options.getRawString(QStringLiteral("position")).split(blanks, Qt::SkipEmptyParts);
        if (words.size() == 1) {
            // A single word sets both axes, so "center" alone centres the object both ways.
            px = py = positionValue(words[0]);
        } else if (words.size() >= 2) {
            px = positionValue(words[0]);
            py = positionValue(words[1]);
        }
    }

    QString method = options
                         .getKeyword(QStringLiteral("fitmethod"), QStringLiteral("nofit"),
                                     {QStringLiteral("nofit"), QStringLiteral("meet"), QStringLiteral("slice"),
                                      QStringLiteral("entire"), QStringLiteral("auto"), QStringLiteral("clip")})
                         .toLower();

    double w = sx * width;
    double h = sy * height;
    // The visible size is the object's extent as seen in the box, with width and height exchanged
    // after a quarter turn. All fitting compares this size with the box.
    double visibleW = turned ? h : w;
    double visibleH = turned ? w : h;

    FitResult result;
    if (bw > 0 && bh > 0 && visibleW > 0 && visibleH > 0) {
        // For a visible size of 200 x 100 in a 100 x 100 box, rx is 0.5 and ry is 1. meet takes
        // 0.5 and gives 100 x 50, slice takes 1 and keeps 200 x 100, entire uses both and gives
        // 100 x 100. auto becomes meet here, because rx is below 1.
        double rx = bw / visibleW;
        double ry = bh / visibleH;
        if (method == QLatin1String("auto"))
            method = rx >= 1 && ry >= 1 ? QStringLiteral("nofit") : QStringLiteral("meet");
        if (method == QLatin1String("meet")) {
            rx = ry = std::min(rx, ry);
        } else if (method == QLatin1String("slice")) {
            rx = ry = std::max(rx, ry);
        } else if (method != QLatin1String("entire")) {
            rx = ry = 1; // nofit and clip
        }
        result.clip = method == QLatin1String("clip");
        visibleW *= rx;
        visibleH *= ry;
        // The caller draws the object unturned, so the fitted size is exchanged back.
        w = turned ? visibleH : visibleW;
        h = turned ? visibleW : visibleH;
    }

    result.fittedWidth = w;
    result.fittedHeight = h;
    result.boxWidth = bw;
    result.boxHeight = bh;

    PdfMatrix orientationMatrix;
    switch (orientation) {
    // Each matrix turns the object about its origin and shifts it back into the positive quadrant.
    // At 90 degrees (x, y) goes to (h - y, x), so the corner (0, 0) of a 200 x 100 object lands at
    // (100, 0).
    case 90: orientationMatrix = PdfMatrix{0, 1, -1, 0, h, 0}; break;
    case 180: orientationMatrix = PdfMatrix{-1, 0, 0, -1, w, h}; break;
    case 270: orientationMatrix = PdfMatrix{0, -1, 1, 0, 0, w}; break;
    default: break;
    }

    // A 50 wide object centred in a 100 wide box moves by (100 - 50) * 50 / 100 = 25. When slice
    // makes it 200 wide the offset is -50, so both sides overhang equally.
    const double dx = bw > 0 ? (bw - visibleW) * px / 100.0 : 0.0;
    const double dy = bh > 0 ? (bh - visibleH) * py / 100.0 : 0.0;
    result.boxMatrix = translation(dx, dy).concat(orientationMatrix);

    result.referenceMatrix = translation(x, y);
    if (rotation != 0 || std::isnan(rotation))
        result.referenceMatrix = result.referenceMatrix.concat(PdfMatrix::rotation(rotation));

    result.matrix = result.referenceMatrix.concat(result.boxMatrix);
    result.origin = result.matrix.map(0, 0);
    return result;
}

void PdfContent::applyPlacement(const FitResult &result)
{
    const auto writeMatrix = [this](const PdfMatrix &m) {
        if (!m.isIdentity())
            writeOp({m.a, m.b, m.c, m.d, m.e, m.f}, "cm");
    };
    // The clip rectangle starts at (0, 0) of the reference system, so it is written after the
    // rotation but before boxMatrix; otherwise it would move and turn with the object.
    writeMatrix(result.referenceMatrix);
    if (result.clip)
        writeOp({0, 0, result.boxWidth, result.boxHeight}, "re W n");
    writeMatrix(result.boxMatrix);
}

} // namespace teskpdf
