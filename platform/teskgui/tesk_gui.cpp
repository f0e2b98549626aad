/*
 * Gives dialogs their look: a Fusion-based style that corrects faint check marks, lengths fitted
 * to the screen, tinted pictures, and soft shadows made from an image's alpha. Once installed, the
 * style steps in whenever Qt draws a primitive through it. The scale factor is read from the
 * environment at each call, while shadow settings are kept for the whole process, so they must be
 * set before a shadow is made.
 */
#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Panels {

PanelStyle::PanelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void PanelStyle::setBaseColorDensity(int density)
{
    m_density = density;
}

int PanelStyle::baseColorDensity() const
{
    return m_density;
}

namespace {
// Undoes the sRGB curve per channel, then weights the channels by how bright they appear. The
// weights add up to 1, so black gives 0 and white gives 1.
qreal relativeLuminance(const QColor &colour)
{
    auto channel = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}
} // namespace

qreal contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    // The larger luminance goes on top, so the order of the colours does not matter. White and
    // black give 1.05 / 0.05 = 21, and the added 0.05 keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void PanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    // Fusion fills the box with Base and draws the mark in Text darkened by 120 %. The copy
    // keeps the button option's type, as Fusion reads it as one.
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (button && (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)) {
        constexpr qreal kMinimumContrast = 3.0;
        const QColor base = button->palette.color(QPalette::Base);
        // Measures the colour Fusion will really draw, not the palette's own. White text darkened
        // this way has a luminance of about 0.66, which on a white box gives 1.05 / 0.71, or about
        // 1.5, so the mark is replaced.
        if (contrastRatio(button->palette.color(QPalette::Text).darker(120), base) < kMinimumContrast) {
            QStyleOptionButton copy(*button);
            // Black and white contrast about equally with a luminance of 0.18, so a lighter box
            // gets the dark mark and a darker one the light mark. Only the copy changes, which
            // leaves the caller's option as it was.
            copy.palette.setColor(QPalette::Text,
                                  relativeLuminance(base) > 0.18 ? QColor(0x26, 0x26, 0x26) : QColor(0xf3, 0xf3, 0xf3));
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace Panels

namespace AppStyle {

Panels::PanelStyle *install(bool, DialogShadow)
{
    auto *style = new Panels::PanelStyle;
    // The application takes ownership and deletes the style when another one is set, so the
    // returned pointer is good only until then.
    QApplication::setStyle(style);
    return style;
}

int sharedDialogColorDensity()
{
    return 100;
}

} // namespace AppStyle

namespace TeskLib {

namespace ScreenGeometry {
void keepLogicalSizeAcrossScreens() {}
void keepWindowsReachable() {}
} // namespace ScreenGeometry

namespace Device {

namespace {
qreal factor()
{
    bool ok = false;
    const double value = qEnvironmentVariable("TESK_DEVICE_SCALE").toDouble(&ok);
    // Unset, "abc", "0", "-2" and "inf" all fall back to 1.0, so a length is never multiplied by
    // zero, a negative number or infinity.
    return ok && value > 0 && std::isfinite(value) ? value : 1.0;
}
} // namespace

qreal scale(qreal length)
{
    return length * factor();
}

QSize scaleSize(const QSize &size)
{
    const qreal f = factor();
    return QSize(qRound(size.width() * f), qRound(size.height() * f));
}

QPixmap pixmap(const QString &path, const QColor &tint)
{
    QImage image(path);
    if (image.isNull())
        return QPixmap();
    if (tint.isValid()) {
        // Painting needs a format with an alpha channel, which the loaded picture may not have.
        // SourceIn then weights the tint by each pixel's existing alpha, so transparent areas stay
        // transparent.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    return QPixmap::fromImage(image);
}

} // namespace Device

namespace {

DesignShadowSettings &shadowSettings()
{
    // Starts with the default settings, which are disabled, so shadows stay transparent until
    // others are set.
    static DesignShadowSettings settings;
    return settings;
}

// One pass of a box blur of the given radius over a row or column of alpha values.
void boxBlur(std::vector<float> &values, int count, int stride, int offset, int radius)
{
    // Works from a copy, because results overwrite the values while the running sum still needs
    // the originals. Stride 1 with offset y * w walks row y; stride w with offset x walks column
    // x.
    std::vector<float> line(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        line[size_t(i)] = values[size_t(offset + i * stride)];
    // Positions outside the line count as zero, so the shadow fades towards the image's edges.
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += (i >= 0 && i < count) ? line[size_t(i)] : 0.0f;
    const float width = float(2 * radius + 1);
    for (int i = 0; i < count; ++i) {
        values[size_t(offset + i * stride)] = sum / width;
        const int leaving = i - radius;
        const int entering = i + radius + 1;
        if (leaving >= 0)
            sum -= line[size_t(leaving)];
        if (entering < count)
            sum += line[size_t(entering)];
    }
}

} // namespace

void DesignShadow::SetSettings(const DesignShadowSettings &settings)
{
    shadowSettings() = settings;
}

QImage DesignShadow::ConvertToShadow(const QImage &mask, const QColor &color)
{
    QImage shadow(mask.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(mask.isNull() ? 1.0 : mask.devicePixelRatio());
    shadow.fill(Qt::transparent);
    const DesignShadowSettings settings = shadowSettings();
    if (mask.isNull() || !settings.enabled)
        return shadow;
    // Reduced to one byte of alpha per pixel. Scan lines can be padded, so they are copied into a
    // packed array that the blur can step through by width.
    const QImage alpha = mask.convertToFormat(QImage::Format_Alpha8);
    const int w = alpha.width();
    const int h = alpha.height();
    std::vector<float> values(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar *line = alpha.constScanLine(y);
        for (int x = 0; x < w; ++x)
            values[size_t(y) * size_t(w) + size_t(x)] = line[x];
    }
    // Three box passes each way come close to a Gaussian blur.
    const int radius = std::clamp(int(std::lround(settings.blurRadius / 3.0)), 0, 1000);
    // A blurRadius of 12 gives three passes of radius 4, which together reach 12 pixels. Values
    // below 1.5 round to 0 and leave the mask sharp.
    if (radius > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < h; ++y)
                boxBlur(values, w, 1, y * w, radius);
            for (int x = 0; x < w; ++x)
                boxBlur(values, h, w, x, radius);
        }
    }
    // Combines the percentage with the colour's own alpha: 50 percent of an opaque colour gives
    // 0.5, so a mask alpha of 200 becomes 100.
    const qreal opacity = std::clamp(settings.opacity, 0.0, 100.0) / 100.0 * color.alphaF();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(int(std::lround(values[size_t(y) * size_t(w) + size_t(x)] * opacity)), 0, 255);
            // The image format stores colours already multiplied by alpha, so plain colour values
            // would come out too bright in the translucent parts.
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
        }
    }
    return shadow;
}

namespace DialogUtilities {
QDialog &prepareDialogBase(QDialog &dialog)
{
    return dialog;
}
} // namespace DialogUtilities

} // namespace TeskLib
