// The about window: a frameless translucent splash of fixed size with a looping video.
#pragma once

#include "apps/about/about_arguments.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QVideoFrame>
#include <QWidget>

#include <vector>

class QLabel;
class QMediaPlayer;
class QPainter;

class VideoWidget;

// Keeps the latest frame of the player and draws it, its top faded by the video mask. A frame
// is converted only when it is painted, once, straight to the size it is shown at.
class VideoWidgetSurface : public QObject {
    Q_OBJECT
public:
    explicit VideoWidgetSurface(VideoWidget *widget);
    QRect targetRect() const { return target; }
    void setTargetRect(const QRect &rect) { target = rect; }
    QVideoFrame currentFrame() const { return frame; }
    void paintFrame(QPainter &painter);
    // Frames converted so far (each at most once).
    int convertedFrames() const { return converted; }

public slots:
    void onVideoFrameChanged(const QVideoFrame &videoFrame);

private:
    VideoWidget *widget;
    QRect target;
    QVideoFrame frame;
    bool frameShown = true;
    int converted = 0;
    QImage lastImage;
    std::vector<uchar> rowAlpha;
    qint64 rowAlphaMask = 0; // the mask, rows and frame height rowAlpha was made for
    int rowAlphaRows = 0;
    int rowAlphaFrameHeight = 0;
};

// The frame's viewport (the whole frame when it has none) scaled to `pixelSize` into `into`
// (ARGB32 premultiplied, reused when it has that size already), each row's alpha multiplied by
// `rowAlpha` (one value per row of `pixelSize`; empty: opaque). Planar and semi-planar 8-bit
// YUV frames are converted and scaled in one pass; other formats through QVideoFrame::toImage.
// False, with `into` untouched, when the frame cannot be read.
bool renderVideoFrame(const QVideoFrame &frame, const QSize &pixelSize, const std::vector<uchar> &rowAlpha,
                      QImage &into);
// The alpha of each of `rows` rows of a frame of height `frameHeight` shown that high after the
// video mask is laid over it at (-offset, -offset); empty without a mask.
std::vector<uchar> videoMaskRowAlpha(int rows, int frameHeight, int offset);

class VideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoWidget(QWidget *parent);
    VideoWidgetSurface *videoSurface() const { return surface; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    VideoWidgetSurface *surface;
};

// The drop shadow in the margin and, when the colour is valid, the fill of the inner area.
class AboutBackgroundLayer : public QWidget {
    Q_OBJECT
public:
    AboutBackgroundLayer(const QColor &color, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap shadowPixmap;
    QPainterPath clipPath;
    QColor color;
    QImage colorImage;
};

// The foreground image over the inner area (at 220/255 of its alpha when not animated).
class AboutForegroundLayer : public QWidget {
    Q_OBJECT
public:
    AboutForegroundLayer(const QString &imagePath, bool animated, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap pixmap;
    QString imagePath;
    bool animated;
};

// The share of its natural size the window takes so that it fits the screen's available area:
// 1 when it fits, less when it does not (at a large scale, on a small screen).
qreal aboutFitFactor(const QSize &natural, const QSize &available);
// The window's rectangle of `size` centred at `center`, moved into `available` where it fits
// (an invalid area leaves it where the centre puts it).
QRect aboutWindowRect(const QSize &size, const QPoint &center, const QRect &available);

class AboutDialog : public QWidget {
    Q_OBJECT
public:
    explicit AboutDialog(const AboutArguments &arguments);
    // The status line: the text (rich text allowed) in the text colour.
    void setMessage(const QString &text);
    bool fading() const { return fadeTimerId != 0; }
    QMediaPlayer *mediaPlayer() const { return player; }

signals:
    // A close gesture: the window asks to end the program.
    void finish();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QLabel *statusLabel = nullptr;
    bool animate = false;
    QMediaPlayer *player = nullptr;
    double opacity = 0.0;
    int fadeTimerId = 0;
    QColor textColor;
    QColor backgroundColor;
};

// Builds the process's video mask for a frame of this size (plus the margin): alpha 200 over
// the top 35 %, rising to 255 at 60 %. Nothing happens for an empty size.
void buildVideoMask(const QSize &size);
// The video mask; null before the first build.
const QPixmap *videoMask();
