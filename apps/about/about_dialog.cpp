#include "apps/about/about_dialog.h"

#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QAudioOutput>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMediaPlayer>
#include <QPainter>
#include <QUrl>
#include <QVideoSink>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<QPixmap> &maskStore()
{
    static std::unique_ptr<QPixmap> mask;
    return mask;
}

qreal s(qreal length)
{
    return TeskLib::Device::scale(length);
}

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
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QLinearGradient gradient(0, 0, 0, size.height());
        gradient.setColorAt(0.0, QColor(0, 0, 0, 200));
        gradient.setColorAt(0.35, QColor(0, 0, 0, 200));
        gradient.setColorAt(0.6, QColor(0, 0, 0, 255));
        gradient.setColorAt(1.0, QColor(0, 0, 0, 255));
        painter.setBrush(gradient);
        painter.drawRect(image.rect());
    }
    auto &mask = maskStore();
    if (!mask)
        mask = std::make_unique<QPixmap>();
    *mask = QPixmap::fromImage(image);
}

const QPixmap *videoMask()
{
    return maskStore().get();
}

VideoWidgetSurface::VideoWidgetSurface(VideoWidget *widget) : QObject(widget), widget(widget) {}

void VideoWidgetSurface::onVideoFrameChanged(const QVideoFrame &videoFrame)
{
    frame = videoFrame;
    if (frame.isValid())
        widget->repaint(target);
}

void VideoWidgetSurface::paintFrame(QPainter &painter)
{
    if (frame.isValid()) {
        QVideoFrame copy = frame;
        const bool mapped = copy.map(QVideoFrame::ReadOnly);
        QImage image = copy.toImage();
        if (!image.isNull()) {
            if (image.format() != QImage::Format_ARGB32)
                image = image.convertToFormat(QImage::Format_ARGB32);
            const QRect source = copy.surfaceFormat().viewport();
            const QPixmap *mask = videoMask();
            if (mask && !mask->isNull()) {
                QPainter maskPainter(&image);
                maskPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                maskPainter.drawPixmap(QPointF(-s(10), -s(10)), *mask);
            }
            painter.drawImage(target, image, source.isValid() ? source : image.rect());
            lastImage = image;
        }
        if (mapped)
            copy.unmap();
    } else if (!lastImage.isNull()) {
        painter.drawImage(target, lastImage);
    }
}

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
    const QSize frameSize = frame.isValid() ? frame.size() : QSize(1920, 1080);
    const QSize scaled = frameSize.scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), scaled);
    target.moveCenter(rect().center());
    surface->setTargetRect(target);
    const int pad = static_cast<int>(s(10) * (double(scaled.width()) / frameSize.width()) * 2);
    buildVideoMask(frameSize + QSize(pad, pad));
}

AboutBackgroundLayer::AboutBackgroundLayer(const QColor &color, QWidget *parent)
    : QWidget(parent), color(color)
{
}

void AboutBackgroundLayer::paintEvent(QPaintEvent *)
{
    const int m = static_cast<int>(s(10));
    const QRect inner = rect().adjusted(m, m, -m, -m);
    const qreal ratio = devicePixelRatioF();
    if (shadowPixmap.isNull() || shadowPixmap.devicePixelRatio() != ratio) {
        QPainterPath outer;
        outer.addRect(QRectF(rect()).adjusted(-0.5, -0.5, 0.5, 0.5));
        QPainterPath hole;
        hole.addRect(QRectF(inner));
        clipPath = outer.subtracted(hole);
        TeskLib::DesignShadowSettings settings;
        settings.enabled = true;
        settings.opacity = 60.0;
        settings.blurRadius = ratio * m;
        TeskLib::DesignShadow::SetSettings(settings);
        const QSize sourceSize = inner.size() * ratio;
        QImage source;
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
    if (pixmap.isNull() && !imagePath.isEmpty()) {
        pixmap = TeskLib::Device::pixmap(imagePath);
        if (!animated && !pixmap.isNull()) {
            // An opaque picture has no alpha to scale: give it one first.
            QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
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

AboutDialog::AboutDialog(const AboutArguments &arguments)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);

    const QSize scaledVideo = TeskLib::Device::scaleSize(QSize(1920, 1080));
    const QSize video(static_cast<int>(std::lround(scaledVideo.width() * 0.5)),
                      static_cast<int>(std::lround(scaledVideo.height() * 0.5)));
    const int margin2 = static_cast<int>(2 * s(10));
    setFixedSize(video + QSize(margin2, margin2));
    const int m = static_cast<int>(s(10));
    const QRect inner = rect().adjusted(m, m, -m, -m);

    const QString info1 = arguments.value(QStringLiteral("info1"), QStringLiteral("info1")).toString();
    const QString info2 = arguments.value(QStringLiteral("info2"), QStringLiteral("info2")).toString();
    const int centerX = arguments.value(QStringLiteral("centerX"), 500).toInt();
    const int centerY = arguments.value(QStringLiteral("centerY"), 400).toInt();
    const int closeOnClick = arguments.value(QStringLiteral("close-on-click"), 1).toInt();
    backgroundColor.setNamedColor(arguments.value(QStringLiteral("bgcolor"), QStringLiteral("#0000FF")).toString());
    textColor.setNamedColor(arguments.value(QStringLiteral("fgcolor"), QStringLiteral("#FF0000")).toString());
    animate = arguments.value(QStringLiteral("animate"), 1).toInt() == 1;

    if (animate)
        setWindowOpacity(0.0);
    move(centerX - width() / 2, centerY - height() / 2);

    auto *background = new AboutBackgroundLayer(animate ? QColor() : backgroundColor, this);
    background->setGeometry(rect());
    background->setAutoFillBackground(false);
    background->setAttribute(Qt::WA_NoSystemBackground);
    background->show();

    const QString videoPath = arguments.value(QStringLiteral("video-path")).toString();
    const QString imagePath = arguments.value(QStringLiteral("about-image-path")).toString();

    player = new QMediaPlayer(this);
    player->setAudioOutput(new QAudioOutput(this));
    if (!videoPath.isEmpty()) {
        player->setSource(QUrl::fromLocalFile(videoPath));
        player->setLoops(QMediaPlayer::Infinite);
    }

    auto *videoWidget = new VideoWidget(this);
    videoWidget->setObjectName(QStringLiteral("videoWidget"));
    videoWidget->setGeometry(inner);
    videoWidget->show();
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
    label1->setGeometry(QRect(QPoint(static_cast<int>(s(10) + s(96) * 0.5),
                                     static_cast<int>(s(10) + s(300) * 0.5)),
                              label1->sizeHint()));

    auto *label2 = new QLabel(this);
    label2->setObjectName(QStringLiteral("info2"));
    label2->setWordWrap(false);
    label2->setFont(font);
    label2->setText(colouredText(textColor, info2) + QStringLiteral("</span></p>"));
    label2->setGeometry(QRect(QPoint(static_cast<int>(s(10) + s(276) * 0.5),
                                     static_cast<int>(s(10) + s(864) * 0.5)),
                              label2->sizeHint()));

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setFont(font);
    const int h = statusLabel->sizeHint().height();
    statusLabel->setGeometry(label1->x(), static_cast<int>(label2->y() - s(50) * 0.5 - h),
                             inner.width() - 2 * label1->x(), h);
    statusLabel->show();

    if (closeOnClick == 1)
        qApp->installEventFilter(this);
    if (animate)
        fadeTimerId = startTimer(30, Qt::CoarseTimer);
}

void AboutDialog::setMessage(const QString &text)
{
    statusLabel->setText(colouredText(textColor, text) + QStringLiteral("</span>"));
}

bool AboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    if (press || escape) {
        qApp->removeEventFilter(this);
        emit finish();
    }
    return QWidget::eventFilter(watched, event);
}

void AboutDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != fadeTimerId || fadeTimerId == 0) {
        QWidget::timerEvent(event);
        return;
    }
    if (opacity >= 1.0) {
        killTimer(fadeTimerId);
        fadeTimerId = 0;
    } else {
        opacity += 0.025;
        setWindowOpacity(opacity);
    }
}
