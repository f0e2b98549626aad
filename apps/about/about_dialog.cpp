/*
 * Shows the about window as a stack of child widgets inside a margin and feeds a video into it.
 * The player hands its frames to a video sink, the sink to VideoWidgetSurface, which stores the
 * latest one; the next paint of VideoWidget converts it through renderVideoFrame. The video mask
 * and the factor g_fit are shared by the whole process: a resize of VideoWidget rebuilds the mask,
 * which the video and the background layer read, and the AboutDialog constructor must settle g_fit
 * before it lays anything out. A click or Escape only emits finish; closing is left to whoever
 * listens.
 */
#include "apps/about/about_dialog.h"

#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QAudioOutput>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMediaPlayer>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Holds a pointer rather than a pixmap, so nothing is created until the first build: a QPixmap
// needs the GUI application to exist.
std::unique_ptr<QPixmap> &maskStore()
{
    static std::unique_ptr<QPixmap> mask;
    return mask;
}

// The window's lengths are shrunk by this factor when the scaled window would not fit its
// screen.
qreal g_fit = 1.0;

// Turns a design length into window pixels. Results depend on g_fit at the time of the call, so
// lengths taken before and after it changes must not be mixed.
qreal s(qreal length)
{
    return TeskLib::Device::scale(length) * g_fit;
}

// Leaves the tags open for the caller to close after the text. The text goes in as rich text, so
// its own tags take effect; the colour is written as #rrggbb, without its alpha.
QString colouredText(const QColor &color, const QString &text)
{
    return QStringLiteral("<p><span style=\"color:%1\">").arg(color.name()) + text;
}

} // namespace

void buildVideoMask(const QSize &size)
{
    if (size.width() == 0 || size.height() == 0)
        return;
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is turned into a pixmap below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QLinearGradient gradient(0, 0, 0, size.height());
        // Between the stops the alpha rises linearly: in a mask 1000 rows high, rows down to 350
        // have 200, row 475 about 228, and rows from 600 on 255.
        gradient.setColorAt(0.0, QColor(0, 0, 0, 200));
        gradient.setColorAt(0.35, QColor(0, 0, 0, 200));
        gradient.setColorAt(0.6, QColor(0, 0, 0, 255));
        gradient.setColorAt(1.0, QColor(0, 0, 0, 255));
        painter.setBrush(gradient);
        painter.drawRect(image.rect());
    }
    // A rebuild assigns into the existing pixmap instead of replacing the object, so a pointer
    // from videoMask() stays valid. Its cacheKey() changes, which is how paintFrame notices the
    // new mask.
    auto &mask = maskStore();
    if (!mask)
        mask = std::make_unique<QPixmap>();
    *mask = QPixmap::fromImage(image);
}

const QPixmap *videoMask()
{
    return maskStore().get();
}

std::vector<uchar> videoMaskRowAlpha(int rows, int frameHeight, int offset)
{
    const QPixmap *mask = videoMask();
    // The empty result is not an error for renderVideoFrame: it draws such a frame fully opaque.
    if (!mask || mask->isNull() || rows <= 0 || frameHeight <= 0)
        return {};
    // The gradient runs only from top to bottom, so one column, here the middle one, stands for
    // the whole row.
    const QImage image = mask->toImage();
    const int column = image.width() / 2;
    std::vector<uchar> alpha(size_t(rows), 0);
    for (int row = 0; row < rows; ++row) {
        // The frame row shown at this row, then the mask row laid over it.
        const int frameRow = int((row + 0.5) * frameHeight / rows);
        // With 540 rows for a 1080-row frame, row 0 samples frame row 1 and row 539 frame row
        // 1079. An offset of 10 makes these mask rows 11 and 1089; the clamp keeps the last mask
        // row for anything beyond the mask.
        const int maskRow = std::clamp(frameRow + offset, 0, image.height() - 1);
        alpha[size_t(row)] = uchar(qAlpha(image.pixel(column, maskRow)));
    }
    return alpha;
}

namespace {

// Rounded division by 255 without a divide, for products of two 8-bit values. For 200 * 255 =
// 51000: 51128 + 199 = 51327, shifted by 8 gives 200, so multiplying by 255 changes nothing.
inline uint divideBy255(uint value)
{
    value += 128;
    return (value + (value >> 8)) >> 8;
}

// One premultiplied pixel from Y, Cb, Cr (ITU-R BT.601, video range: the coefficients of
// Qt's own software conversion, so the picture stays the one QVideoFrame::toImage gives).
inline quint32 yuvPixel(int y, int cb, int cr, uint alpha)
{
    // Fixed point with 8 fraction bits; the 128 rounds. With neutral chroma (128), y = 16 gives
    // 128 >> 8 = 0 and y = 235 gives 65390 >> 8 = 255. Values outside that range, or strong
    // chroma, can leave 0..255, hence the clamps below.
    const int c = (y - 16) * 298 + 128;
    const int d = cb - 128;
    const int e = cr - 128;
    uint r = uint(std::clamp((c + 409 * e) >> 8, 0, 255));
    uint g = uint(std::clamp((c - 100 * d - 208 * e) >> 8, 0, 255));
    uint b = uint(std::clamp((c + 516 * d) >> 8, 0, 255));
    // The target format is premultiplied, so the colours must shrink along with the alpha;
    // otherwise a faded row would come out too bright.
    if (alpha != 255) {
        r = divideBy255(r * alpha);
        g = divideBy255(g * alpha);
        b = divideBy255(b * alpha);
    }
    return (alpha << 24) | (r << 16) | (g << 8) | b;
}

// Scales 8-bit YUV 4:2:0 planes of the source rectangle into `into`: each target pixel takes
// the mean of the 2 x 2 luma samples around its centre and the chroma sample there.
// `chromaStep` is 1 for planar chroma, 2 for interleaved pairs.
void scaleYuv420(const uchar *luma, int lumaStride, const uchar *cb, const uchar *cr, int chromaStride, int chromaStep,
                 const QRect &source, const std::vector<uchar> &rowAlpha, QImage &into)
{
    const int width = into.width();
    const int height = into.height();
    // The columns are the same for each row, so both luma positions are worked out once, ahead of
    // the loop over the rows.
    std::vector<int> x0(static_cast<size_t>(width)), x1(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Maps the middle of a target pixel to source coordinates. Shrinking 1920 columns to 960,
        // x = 0 gives 0.5, so columns 0 and 1 are averaged. When enlarging, the first centre can
        // be negative, and floor then gives -1 before the clamp.
        const double centre = source.left() + (x + 0.5) * source.width() / width - 0.5;
        const int left = std::clamp(int(std::floor(centre)), source.left(), source.right());
        x0[size_t(x)] = left;
        // right() is the last column inside the rectangle, so at the edge both samples fall on the
        // same column and nothing past the source is read.
        x1[size_t(x)] = std::min(left + 1, source.right());
    }
    for (int y = 0; y < height; ++y) {
        const double centre = source.top() + (y + 0.5) * source.height() / height - 0.5;
        const int top = std::clamp(int(std::floor(centre)), source.top(), source.bottom());
        const uchar *row0 = luma + qsizetype(top) * lumaStride;
        const uchar *row1 = luma + qsizetype(std::min(top + 1, source.bottom())) * lumaStride;
        // In 4:2:0 one chroma sample covers 2 x 2 luma samples, so luma row 5 uses chroma row 2.
        // The row comes from the upper luma row alone; chroma is not averaged.
        const uchar *cbRow = cb + qsizetype(top / 2) * chromaStride;
        const uchar *crRow = cr + qsizetype(top / 2) * chromaStride;
        const uint alpha = rowAlpha.empty() ? 255u : rowAlpha[size_t(y)];
        auto *out = reinterpret_cast<quint32 *>(into.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = x0[size_t(x)];
            const int b = x1[size_t(x)];
            const int luminance = (row0[a] + row0[b] + row1[a] + row1[b] + 2) >> 2;
            // Luma column 5 belongs to chroma sample 2: byte 2 in a planar row, byte 4 where the
            // two components alternate.
            const int chroma = (a / 2) * chromaStep;
            out[x] = yuvPixel(luminance, cbRow[chroma], crRow[chroma], alpha);
        }
    }
}

// Fades an image that is already premultiplied: the same factor goes on all four channels, so an
// opaque pixel with a colour value of 100 becomes alpha 200 and colour 78 under a row alpha of
// 200. The list must be empty or hold a value for each image row.
void applyRowAlpha(const std::vector<uchar> &rowAlpha, QImage &image)
{
    if (rowAlpha.empty())
        return;
    for (int y = 0; y < image.height(); ++y) {
        const uint alpha = rowAlpha[size_t(y)];
        if (alpha == 255)
            continue;
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 p = line[x];
            line[x] = (divideBy255((p >> 24) * alpha) << 24) | (divideBy255(((p >> 16) & 0xff) * alpha) << 16)
                      | (divideBy255(((p >> 8) & 0xff) * alpha) << 8) | divideBy255((p & 0xff) * alpha);
        }
    }
}

} // namespace

bool renderVideoFrame(const QVideoFrame &frame, const QSize &pixelSize, const std::vector<uchar> &rowAlpha,
                      QImage &into)
{
    // The row loops index rowAlpha by target row without a bounds check, so a list of another
    // length is refused here.
    if (!frame.isValid() || pixelSize.isEmpty() || (!rowAlpha.empty() && rowAlpha.size() != size_t(pixelSize.height())))
        return false;
    QRect source = frame.surfaceFormat().viewport();
    if (!source.isValid())
        source = QRect(QPoint(0, 0), frame.size());
    // Cutting the viewport to the frame keeps the scaler's reads inside the mapped planes.
    source &= QRect(QPoint(0, 0), frame.size());
    if (source.isEmpty())
        return false;
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const bool planar = format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_YV12;
    const bool interleaved = format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    if (!planar && !interleaved) {
        const QImage image = frame.toImage();
        if (image.isNull())
            return false;
        into = image.copy(source)
                   .scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        applyRowAlpha(rowAlpha, into);
        return true;
    }
    // map() is not const, so it is called on a copy, which refers to the same frame data. From
    // here on, each way out has to unmap.
    QVideoFrame mapped = frame;
    if (!mapped.map(QVideoFrame::ReadOnly))
        return false;
    if (mapped.planeCount() < (planar ? 3 : 2)) {
        mapped.unmap();
        return false;
    }
    // An image of the right size and format is written over in place, which spares an allocation
    // for each frame. It needs no clearing, since scaleYuv420 writes each pixel.
    if (into.size() != pixelSize || into.format() != QImage::Format_ARGB32_Premultiplied)
        into = QImage(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (planar) {
        // YV12 stores the Cr plane ahead of the Cb plane, the reverse of YUV420P, so the plane
        // numbers are exchanged. Both chroma planes are read with the stride of plane 1.
        const bool swapped = format == QVideoFrameFormat::Format_YV12;
        scaleYuv420(mapped.bits(0), mapped.bytesPerLine(0), mapped.bits(swapped ? 2 : 1), mapped.bits(swapped ? 1 : 2),
                    mapped.bytesPerLine(1), 1, source, rowAlpha, into);
    } else {
        const uchar *pairs = mapped.bits(1);
        // NV12 pairs are Cb, Cr and NV21 pairs Cr, Cb. Starting one byte later reaches the second
        // component, and the step of 2 then stays on it.
        const bool swapped = format == QVideoFrameFormat::Format_NV21;
        scaleYuv420(mapped.bits(0), mapped.bytesPerLine(0), pairs + (swapped ? 1 : 0), pairs + (swapped ? 0 : 1),
                    mapped.bytesPerLine(1), 2, source, rowAlpha, into);
    }
    mapped.unmap();
    return true;
}

VideoWidgetSurface::VideoWidgetSurface(VideoWidget *widget) : QObject(widget), widget(widget) {}

// Frames can come faster than the screen shows them: each one only marks the picture as
// stale, and the next paint converts the latest frame once.
void VideoWidgetSurface::onVideoFrameChanged(const QVideoFrame &videoFrame)
{
    frame = videoFrame;
    frameShown = false;
    if (frame.isValid())
        widget->update(target);
}

// Converts the stored frame if it is new or the needed size has changed, then draws the last
// image. An invalid frame converts nothing, so the previous picture stays up.
void VideoWidgetSurface::paintFrame(QPainter &painter)
{
    const qreal ratio = widget->devicePixelRatioF();
    // The image is made in device pixels: a target of 960 x 540 at ratio 2 needs 1920 x 1080.
    // Setting the ratio on the image below makes it cover 960 x 540 again when drawn.
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (frame.isValid() && !pixels.isEmpty() && (!frameShown || lastImage.size() != pixels)) {
        const QPixmap *mask = videoMask();
        const qint64 maskKey = mask ? mask->cacheKey() : 0;
        // Working out the row alphas reads the whole mask back into an image, so they are kept
        // until the mask, the row count or the frame height differs.
        if (maskKey != rowAlphaMask || pixels.height() != rowAlphaRows || frame.height() != rowAlphaFrameHeight) {
            rowAlpha = videoMaskRowAlpha(pixels.height(), frame.height(), int(s(10)));
            rowAlphaMask = maskKey;
            rowAlphaRows = pixels.height();
            rowAlphaFrameHeight = frame.height();
        }
        if (renderVideoFrame(frame, pixels, rowAlpha, lastImage)) {
            lastImage.setDevicePixelRatio(ratio);
            ++converted;
        }
        // Set even when the conversion failed, so that an unreadable frame is not tried again on
        // each paint while an older image of the right size is there to show.
        frameShown = true;
    }
    if (!lastImage.isNull())
        painter.drawImage(target.topLeft(), lastImage);
}

// The surface is a child object of the widget, so it is deleted with it and its pointer back to
// the widget needs no further care.
VideoWidget::VideoWidget(QWidget *parent) : QWidget(parent), surface(new VideoWidgetSurface(this))
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
}

QSize VideoWidget::sizeHint() const
{
    return surface->targetRect().size();
}

void VideoWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    surface->paintFrame(painter);
}

void VideoWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QVideoFrame frame = surface->currentFrame();
    // Until a frame has arrived, the layout assumes a 1920 x 1080 video.
    const QSize frameSize = frame.isValid() ? frame.size() : QSize(1920, 1080);
    // The video keeps its proportions and is centred: a 1920 x 1080 frame in a 960 x 600 widget
    // becomes 960 x 540, with 30 rows free above and below.
    const QSize scaled = frameSize.scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), scaled);
    target.moveCenter(rect().center());
    surface->setTargetRect(target);
    // With s(10) = 10 and a frame shown at half its width, pad is 10 * 0.5 * 2 = 10, so the mask
    // becomes 1930 x 1090.
    const int pad = static_cast<int>(s(10) * (double(scaled.width()) / frameSize.width()) * 2);
    buildVideoMask(frameSize + QSize(pad, pad));
}

AboutBackgroundLayer::AboutBackgroundLayer(const QColor &color, QWidget *parent) : QWidget(parent), color(color) {}

void AboutBackgroundLayer::paintEvent(QPaintEvent *)
{
    const int m = static_cast<int>(s(10));
    const QRect inner = rect().adjusted(m, m, -m, -m);
    const qreal ratio = devicePixelRatioF();
    // The shadow is costly, so it is made on the first paint and again only when the window's
    // pixel ratio changes. A mask built later does not alter it by itself.
    if (shadowPixmap.isNull() || shadowPixmap.devicePixelRatio() != ratio) {
        QPainterPath outer;
        outer.addRect(QRectF(rect()).adjusted(-0.5, -0.5, 0.5, 0.5));
        QPainterPath hole;
        hole.addRect(QRectF(inner));
        // The clip leaves only the margin around the inner area, so the shadow cannot darken what
        // shows through the translucent middle.
        clipPath = outer.subtracted(hole);
        TeskLib::DesignShadowSettings settings;
        settings.enabled = true;
        settings.opacity = 60.0;
        // The source image is in device pixels, so the radius must be too: a margin of 10 at ratio
        // 2 blurs by 20.
        settings.blurRadius = ratio * m;
        TeskLib::DesignShadow::SetSettings(settings);
        const QSize sourceSize = inner.size() * ratio;
        QImage source;
        // The shadow is cast by the mask's own alpha when there is one, otherwise by a solid
        // rectangle the size of the inner area.
        if (const QPixmap *mask = videoMask()) {
            source = mask->toImage().scaled(sourceSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        } else {
            source = QImage(sourceSize, QImage::Format_ARGB32);
            source.fill(QColor(255, 255, 255, 0));
            QPainter painter(&source);
            painter.scale(ratio, ratio);
            painter.translate(-inner.topLeft());
            painter.fillRect(inner, Qt::black);
        }
        source.setDevicePixelRatio(ratio);
        shadowPixmap = QPixmap::fromImage(TeskLib::DesignShadow::ConvertToShadow(source, Qt::black));
        shadowPixmap.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.save();
    painter.setClipPath(clipPath);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.drawPixmap(QPoint(inner.left() - m, inner.top() - m), shadowPixmap);
    painter.restore();
    if (color.isValid()) {
        // Built once and kept. DestinationIn multiplies the fill's alpha by that of the mask,
        // stretched to the inner area, so an opaque colour has alpha 200 at the top and 255 at the
        // bottom.
        if (colorImage.isNull()) {
            colorImage = QImage(inner.size(), QImage::Format_ARGB32);
            colorImage.fill(color);
            if (const QPixmap *mask = videoMask()) {
                QPainter maskPainter(&colorImage);
                maskPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                maskPainter.drawPixmap(colorImage.rect(), *mask);
            }
        }
        painter.drawImage(inner.topLeft(), colorImage);
    }
}

AboutForegroundLayer::AboutForegroundLayer(const QString &imagePath, bool animated, QWidget *parent)
    : QWidget(parent), imagePath(imagePath), animated(animated)
{
}

void AboutForegroundLayer::paintEvent(QPaintEvent *)
{
    const int m = static_cast<int>(s(10));
    const QRect target = rect().adjusted(m, m, -m, -m);
    // The picture is loaded on the first paint and kept, already dimmed if need be, so the dimming
    // is not applied twice. An empty path draws nothing.
    if (pixmap.isNull() && !imagePath.isEmpty()) {
        pixmap = TeskLib::Device::pixmap(imagePath);
        if (!animated && !pixmap.isNull()) {
            // An opaque picture has no alpha to scale: give it one first.
            QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // DestinationIn keeps the picture's colours and takes only the alpha from this fill:
            // 255 becomes 220, and 100 becomes about 86.
            painter.fillRect(image.rect(), QColor(0, 0, 0, 220));
            painter.end();
            pixmap = QPixmap::fromImage(image);
        }
    }
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(target, pixmap);
}

qreal aboutFitFactor(const QSize &natural, const QSize &available)
{
    // Without a usable size there is nothing to fit to, and a zero width or height must not become
    // a divisor.
    if (natural.isEmpty() || available.isEmpty())
        return 1.0;
    // The tighter direction decides, and the 1.0 prevents enlarging: 2000 x 1100 in 1600 x 1000
    // gives 0.8 and 0.91, so 0.8.
    return std::min({1.0, qreal(available.width()) / natural.width(), qreal(available.height()) / natural.height()});
}

QRect aboutWindowRect(const QSize &size, const QPoint &center, const QRect &available)
{
    QRect r(QPoint(center.x() - size.width() / 2, center.y() - size.height() / 2), size);
    if (!available.isValid())
        return r;
    // Right and bottom are corrected first so that left and top have the last word. A window 1700
    // wide centred at 800 in columns 0 to 1599 goes from left -50 to -100, then to 0, and its
    // overhang ends up on the right.
    if (r.right() > available.right())
        r.moveRight(available.right());
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

AboutDialog::AboutDialog(const AboutArguments &arguments)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);

    const int centerX = arguments.value(QStringLiteral("centerX"), 500).toInt();
    const int centerY = arguments.value(QStringLiteral("centerY"), 400).toInt();
    const QScreen *screen = QGuiApplication::screenAt(QPoint(centerX, centerY));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();

    const QSize scaledVideo = TeskLib::Device::scaleSize(QSize(1920, 1080));
    // The natural size must be measured without shrinking, so a factor left by an earlier dialog
    // is cleared before s() is called.
    g_fit = 1.0;
    const int naturalMargin2 = static_cast<int>(2 * s(10));
    const QSize natural(static_cast<int>(std::lround(scaledVideo.width() * 0.5)) + naturalMargin2,
                        static_cast<int>(std::lround(scaledVideo.height() * 0.5)) + naturalMargin2);
    // Unscaled, the window is 960 x 540 plus 20 for the margins, 980 x 560. With 784 columns
    // available the factor is 0.8: the video becomes 768 x 432, the margins 16 and the window 784
    // x 448. The calls to s() below, and those made later while painting, use this factor.
    g_fit = available.isValid() ? aboutFitFactor(natural, available.size()) : 1.0;
    const QSize video(static_cast<int>(std::lround(scaledVideo.width() * 0.5 * g_fit)),
                      static_cast<int>(std::lround(scaledVideo.height() * 0.5 * g_fit)));
    const int margin2 = static_cast<int>(2 * s(10));
    setFixedSize(video + QSize(margin2, margin2));
    const int m = static_cast<int>(s(10));
    const QRect inner = rect().adjusted(m, m, -m, -m);

    const QString info1 = arguments.value(QStringLiteral("info1"), QStringLiteral("info1")).toString();
    const QString info2 = arguments.value(QStringLiteral("info2"), QStringLiteral("info2")).toString();
    const int closeOnClick = arguments.value(QStringLiteral("close-on-click"), 1).toInt();
    backgroundColor.setNamedColor(arguments.value(QStringLiteral("bgcolor"), QStringLiteral("#0000FF")).toString());
    textColor.setNamedColor(arguments.value(QStringLiteral("fgcolor"), QStringLiteral("#FF0000")).toString());
    // Only the number 1 turns animation on; text that is not a number reads as 0. Animated means a
    // fade-in, a playing video, no background fill and an undimmed picture.
    animate = arguments.value(QStringLiteral("animate"), 1).toInt() == 1;

    if (animate)
        setWindowOpacity(0.0);
    move(aboutWindowRect(size(), QPoint(centerX, centerY), available).topLeft());

    // Children created later lie on top, so the order here is the stacking order: background,
    // video, picture, labels. An invalid colour tells the layer to skip its fill.
    auto *background = new AboutBackgroundLayer(animate ? QColor() : backgroundColor, this);
    background->setGeometry(rect());
    background->setAutoFillBackground(false);
    background->setAttribute(Qt::WA_NoSystemBackground);
    background->show();

    const QString videoPath = arguments.value(QStringLiteral("video-path")).toString();
    const QString imagePath = arguments.value(QStringLiteral("about-image-path")).toString();

    player = new QMediaPlayer(this);
    // The audio output opens the sound system: it is made only once the video turns out to
    // carry sound, so a silent video (or none) leaves the sound system alone.
    connect(player, &QMediaPlayer::hasAudioChanged, this, [this](bool hasAudio) {
        // The signal can come again as the media changes, so an output that exists already is
        // kept.
        if (hasAudio && !player->audioOutput())
            player->setAudioOutput(new QAudioOutput(this));
    });
    if (!videoPath.isEmpty()) {
        player->setSource(QUrl::fromLocalFile(videoPath));
        player->setLoops(QMediaPlayer::Infinite);
    }

    auto *videoWidget = new VideoWidget(this);
    videoWidget->setObjectName(QStringLiteral("videoWidget"));
    videoWidget->setGeometry(inner);
    videoWidget->show();
    // Frames go to a sink instead of a ready-made video widget, so that VideoWidgetSurface can
    // apply the mask while converting them.
    auto *sink = new QVideoSink(this);
    player->setVideoOutput(sink);
    connect(sink, &QVideoSink::videoFrameChanged, videoWidget->videoSurface(),
            &VideoWidgetSurface::onVideoFrameChanged);

    if (animate)
        player->play();

    auto *foreground = new AboutForegroundLayer(imagePath, animate, this);
    foreground->setGeometry(rect());
    foreground->setAutoFillBackground(false);
    foreground->setAttribute(Qt::WA_NoSystemBackground);
    foreground->show();

    auto *label1 = new QLabel(this);
    label1->setObjectName(QStringLiteral("info1"));
    QFont font = label1->font();
    font.setPointSizeF(s(9));
    label1->setFont(font);
    label1->setText(colouredText(textColor, info1) + QStringLiteral("</span></p>"));
    // Positions are given in 1920 x 1080 video coordinates, halved like the video and moved by the
    // margin: at scale 1, (96, 300) lands at (58, 160). The size hint is asked for after font and
    // text are set, because it depends on both.
    label1->setGeometry(QRect(QPoint(static_cast<int>(s(10) + s(96) * 0.5), static_cast<int>(s(10) + s(300) * 0.5)),
                              label1->sizeHint()));

    auto *label2 = new QLabel(this);
    label2->setObjectName(QStringLiteral("info2"));
    label2->setWordWrap(false);
    label2->setFont(font);
    label2->setText(colouredText(textColor, info2) + QStringLiteral("</span></p>"));
    label2->setGeometry(QRect(QPoint(static_cast<int>(s(10) + s(276) * 0.5), static_cast<int>(s(10) + s(864) * 0.5)),
                              label2->sizeHint()));

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setFont(font);
    // The height is taken once, while the label is still empty, and the geometry is not adjusted
    // when setMessage puts text in. The line sits above the second label, 25 pixels clear of it at
    // scale 1.
    const int h = statusLabel->sizeHint().height();
    statusLabel->setGeometry(label1->x(), static_cast<int>(label2->y() - s(50) * 0.5 - h),
                             inner.width() - 2 * label1->x(), h);
    statusLabel->show();

    // The filter sits on the application, not the window, so that presses landing on the child
    // widgets are seen as well.
    if (closeOnClick == 1)
        qApp->installEventFilter(this);
    // Steps of 0.025 each 30 ms take about 40 ticks, so the fade lasts roughly 1.2 seconds.
    if (animate)
        fadeTimerId = startTimer(30, Qt::CoarseTimer);
}

void AboutDialog::setMessage(const QString &text)
{
    statusLabel->setText(colouredText(textColor, text) + QStringLiteral("</span>"));
}

// A splash window gets no keyboard focus from a window manager by itself: without it Escape
// would never arrive. The window asks for it once it is on screen.
void AboutDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    activateWindow();
    raise();
}

bool AboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool escape = event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    if (press || escape) {
        // An application filter can see one press several times as it passes between objects.
        // Removing the filter before the signal makes a gesture emit finish just once.
        qApp->removeEventFilter(this);
        emit finish();
    }
    // The event is not swallowed: it still reaches the object it was meant for.
    return QWidget::eventFilter(watched, event);
}

void AboutDialog::timerEvent(QTimerEvent *event)
{
    // An id of 0 means that no fade is running; ticks of other timers go on to the base class.
    if (event->timerId() != fadeTimerId || fadeTimerId == 0) {
        QWidget::timerEvent(event);
        return;
    }
    // The timer stops one tick after full opacity is reached, and the cleared id is what makes
    // fading() false.
    if (opacity >= 1.0) {
        killTimer(fadeTimerId);
        fadeTimerId = 0;
    } else {
        opacity += 0.025;
        setWindowOpacity(opacity);
    }
}
