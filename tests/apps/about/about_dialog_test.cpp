// The about window offscreen: geometry, layers, fade-in, video and the close gesture.
#include "apps/about/about_dialog.h"
#include "tests/apps/about/about_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

using aboutfixtures::waitFor;

namespace {

// grab() paints the widget into a pixmap instead of reading the screen, so the alpha of the
// painted layers can be checked and the window opacity has no part in the result. The point is
// relative to the widget.
QColor pixelAt(QWidget &widget, QPoint point)
{
    return widget.grab().toImage().pixelColor(point);
}

::testing::AssertionResult near(const QColor &actual, int r, int g, int b, int a, int tolerance)
{
    // Alpha is compared like the colour channels. Because the result is an AssertionResult, a
    // failed EXPECT_TRUE prints the colour that was found.
    if (std::abs(actual.red() - r) <= tolerance && std::abs(actual.green() - g) <= tolerance
        && std::abs(actual.blue() - b) <= tolerance && std::abs(actual.alpha() - a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << actual.red() << ", " << actual.green() << ", " << actual.blue()
                                         << ", " << actual.alpha() << ")";
}

} // namespace

// The expected numbers belong together: the video area has a margin of 10 on each side (960 + 20 =
// 980, 540 + 20 = 560), and without centerX and centerY the window centre is (500, 400), that is
// 10 + 980 / 2 and 120 + 560 / 2.
TEST(AboutDialog, GeometryAtScaleOneAndOneAndAHalf)
{
    {
        AboutDialog dialog({{"animate", "0"}});
        EXPECT_EQ(dialog.geometry(), QRect(10, 120, 980, 560));
        EXPECT_EQ(dialog.findChild<QWidget *>("videoWidget")->geometry(), QRect(10, 10, 960, 540));
        EXPECT_EQ(dialog.findChild<QLabel *>("info1")->pos(), QPoint(58, 160));
        EXPECT_EQ(dialog.findChild<QLabel *>("info2")->pos(), QPoint(148, 442));
        EXPECT_TRUE(dialog.findChild<QLabel *>("info1")->text().contains(">info1</span>"));
        const QRect status = dialog.findChild<QLabel *>("statusLabel")->geometry();
        EXPECT_EQ(status.x(), 58);
        EXPECT_EQ(status.width(), 844);
        // The bottom edge is checked instead of y and height, since the height of a text label
        // depends on the font.
        EXPECT_EQ(status.y() + status.height(), 417);
    }
    {
        // The given centre less half the window size is the top left corner: (210, 320).
        AboutDialog dialog({{"animate", "0"}, {"centerX", "700"}, {"centerY", "600"}});
        EXPECT_EQ(dialog.pos(), QPoint(700 - 490, 600 - 280));
    }
    // The scale has to be set before the dialog is constructed. At 1.5 the 980x560 window becomes
    // 1470x840 and the margin of 10 becomes 15.
    qputenv("TESK_DEVICE_SCALE", "1.5");
    {
        AboutDialog dialog({{"animate", "0"}});
        EXPECT_EQ(dialog.size(), QSize(1470, 840));
        EXPECT_EQ(dialog.findChild<QWidget *>("videoWidget")->geometry(), QRect(15, 15, 1440, 810));
    }
    // The environment belongs to the whole test process; a scale left set would change the
    // geometry and the sample points of the tests that follow.
    qunsetenv("TESK_DEVICE_SCALE");
}

// A window larger than the screen's available area shrinks to fit and is moved into it.
TEST(AboutDialog, WindowFitsTheAvailableArea)
{
    // 1366x768 at scale 2 leaves 683x384 logical pixels; the window wants 980x560 there.
    const qreal fit = aboutFitFactor(QSize(980, 560), QSize(683, 384));
    // The smaller ratio decides, so that both sides fit: 683 / 980 is about 0.697, 384 / 560 about
    // 0.686.
    EXPECT_NEAR(fit, 384.0 / 560, 1e-9);
    // A screen with room to spare gives 1.0: the window is shrunk when needed but not enlarged.
    EXPECT_EQ(aboutFitFactor(QSize(980, 560), QSize(1280, 1024)), 1.0);
    struct Case {
        QSize size;
        QPoint center;
        QRect available;
        QRect expected;
    };
    // The wanted corner is the centre less half the size, then moved into the area. Centre (1200,
    // 1000) wants (1000, 850), but the last corner that fits is (1280 - 400, 1024 - 300) = (880,
    // 724). Centre (0, 0) wants (-200, -150) and moves to the area's own corner (10, 20); with an
    // empty area it stays where it was wanted.
    const Case cases[] = {
        {{400, 300}, {500, 400}, {0, 0, 1280, 1024}, {300, 250, 400, 300}},   // fits where it is
        {{400, 300}, {1200, 1000}, {0, 0, 1280, 1024}, {880, 724, 400, 300}}, // off the bottom right
        {{400, 300}, {0, 0}, {10, 20, 1280, 1024}, {10, 20, 400, 300}},       // off the top left
        {{400, 300}, {0, 0}, {}, {-200, -150, 400, 300}},                     // no screen
    };
    for (const Case &item : cases)
        EXPECT_EQ(aboutWindowRect(item.size, item.center, item.available), item.expected);
}

// Without animation the window has its full opacity at once and the player does not run, so the
// pixels can be checked right after show().
TEST(AboutDialog, StillWindowFillsAndShowsTheImage)
{
    AboutDialog dialog({{"animate", "0"}, {"bgcolor", "#0000FF"}, {"about-image-path", aboutfixtures::magentaImage()}});
    dialog.show();
    EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 1.0);
    EXPECT_FALSE(dialog.fading());
    EXPECT_NE(dialog.mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(near(pixelAt(dialog, QPoint(490, 500)), 220, 0, 255, 255, 3));

    AboutDialog plain({{"animate", "0"}, {"bgcolor", "#0000FF"}});
    plain.show();
    // Close to the top the fill is translucent, with alpha 200. The blue still reads as 255
    // because pixelColor gives the colour without the alpha multiplied in.
    EXPECT_TRUE(near(pixelAt(plain, QPoint(490, 20)), 0, 0, 255, 200, 3));
}

TEST(AboutDialog, AnimatedWindowFadesInAndLoopsTheVideo)
{
    AboutDialog dialog({{"animate", "1"}, {"video-path", aboutfixtures::redVideo()}});
    EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 0.0);
    dialog.show();
    QVideoSink *sink = dialog.findChild<QVideoSink *>();
    ASSERT_NE(sink, nullptr);
    int frames = 0;
    // The sink can also report an empty frame, for instance when playback stops; such a frame must
    // not count as video.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, [&frames](const QVideoFrame &frame) {
        if (frame.isValid())
            ++frames;
    });
    QList<double> steps;
    // The condition also records: each poll stores the opacity if it has changed since the last
    // one. The fade has to end within 2.5 seconds.
    EXPECT_TRUE(waitFor(
        [&] {
            if (steps.isEmpty() || steps.last() != dialog.windowOpacity())
                steps << dialog.windowOpacity();
            return !dialog.fading();
        },
        2500));
    EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 1.0);
    // The window keeps its opacity in 1/255 steps; each rise is a whole number of 0.025 steps.
    for (int i = 1; i < steps.size(); ++i) {
        // A poll can miss steps, so a rise may span several. A rise of 13/255, about 0.051, counts
        // as round(2.04) = 2 steps, or 0.05. The minimum of one step keeps a tiny rise from
        // passing as zero steps, and the tolerance of 0.005 covers the 1/255 (0.0039) rounding of
        // the stored opacity.
        const double rise = steps.at(i) - steps.at(i - 1);
        EXPECT_GT(rise, 0.0);
        EXPECT_NEAR(rise, std::max(1.0, std::round(rise / 0.025)) * 0.025, 0.005) << steps.at(i);
    }

    ASSERT_TRUE(waitFor([&] { return frames > 0; }, 60000)) << "no video frame";
    // The wide tolerance allows for the colour loss of video coding.
    EXPECT_TRUE(near(pixelAt(dialog, QPoint(490, 500)), 255, 0, 0, 255, 20));
    const QColor top = pixelAt(dialog, QPoint(490, 30));
    EXPECT_NEAR(top.alpha(), 200, 3);
    // Frames must still arrive after three more seconds. This shows looping only as long as the
    // clip is shorter than that wait.
    const int seen = frames;
    QTest::qWait(3000);
    EXPECT_GT(frames, seen) << "the clip did not loop";
    EXPECT_EQ(dialog.mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
}

// The background colour is given but must not be painted when the window is animated: a point that
// is opaque in the still window has alpha 0 here.
TEST(AboutDialog, AnimatedWindowHasNoFill)
{
    AboutDialog dialog({{"animate", "1"}, {"bgcolor", "#0000FF"}});
    dialog.show();
    EXPECT_EQ(pixelAt(dialog, QPoint(490, 500)).alpha(), 0);
}

TEST(AboutDialog, CloseGestureEmitsFinishOnce)
{
    // Both settings run through the same gestures; with "0" neither a click nor Escape may emit
    // finish.
    for (const char *closeOnClick : {"1", "0"}) {
        const bool closes = QByteArray(closeOnClick) == "1";
        {
            AboutDialog dialog({{"animate", "0"}, {"close-on-click", closeOnClick}});
            dialog.show();
            QWidget other;
            QSignalSpy spy(&dialog, &AboutDialog::finish);
            QTest::mousePress(&other, Qt::LeftButton);
            // The press goes to a child label, not to the dialog itself, and has to close the
            // window all the same.
            QTest::mousePress(dialog.findChild<QLabel *>("info1"), Qt::LeftButton);
            EXPECT_EQ(spy.count(), closes ? 1 : 0) << closeOnClick;
        }
        {
            AboutDialog dialog({{"animate", "0"}, {"close-on-click", closeOnClick}});
            dialog.show();
            QSignalSpy spy(&dialog, &AboutDialog::finish);
            // An ordinary key does nothing. Of the two Escape presses that follow, only the first
            // may emit finish, so the receiver is not told twice.
            QTest::keyPress(&dialog, Qt::Key_A);
            EXPECT_EQ(spy.count(), 0);
            QTest::keyPress(&dialog, Qt::Key_Escape);
            QTest::keyPress(&dialog, Qt::Key_Escape);
            EXPECT_EQ(spy.count(), closes ? 1 : 0) << closeOnClick;
        }
    }
}

// The message goes into the red span unescaped, so its bold tags stay markup. text() returns the
// string as it was set, not as it is drawn.
TEST(AboutDialog, MessageMarkup)
{
    AboutDialog dialog({{"animate", "0"}});
    dialog.setMessage("a<b>b</b>");
    EXPECT_EQ(dialog.findChild<QLabel *>("statusLabel")->text(), "<p><span style=\"color:#ff0000\">a<b>b</b></span>");
}

// A frame is converted when it is painted, not when it arrives: a window not on screen
// converts none.
TEST(AboutDialog, FramesAreConvertedOnlyWhenShown)
{
    AboutDialog dialog({{"animate", "1"}, {"video-path", aboutfixtures::redVideo()}});
    auto *video = dialog.findChild<VideoWidget *>("videoWidget");
    ASSERT_NE(video, nullptr);
    int frames = 0;
    QObject::connect(dialog.findChild<QVideoSink *>(), &QVideoSink::videoFrameChanged,
                     [&frames](const QVideoFrame &frame) {
                         if (frame.isValid())
                             ++frames;
                     });
    // The dialog has not been shown yet, but its player already delivers frames. Waiting for three
    // makes the zero below meaningful.
    ASSERT_TRUE(waitFor([&] { return frames >= 3; }, 60000)) << "no video frame";
    EXPECT_EQ(video->videoSurface()->convertedFrames(), 0);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return video->videoSurface()->convertedFrames() > 0; }, 60000));
    // More conversions than frames would mean that a repaint converted the same frame again.
    EXPECT_LE(video->videoSurface()->convertedFrames(), frames);
}

// The audio output (which opens the sound system) exists only for a video with sound.
TEST(AboutDialog, AudioOutputOnlyForSound)
{
    {
        AboutDialog dialog({{"animate", "0"}});
        EXPECT_EQ(dialog.mediaPlayer()->audioOutput(), nullptr);
    }
    {
        AboutDialog dialog({{"animate", "1"}, {"video-path", aboutfixtures::redVideo()}});
        QMediaPlayer *player = dialog.mediaPlayer();
        ASSERT_TRUE(waitFor([&] { return player->hasVideo(); }, 60000));
        // The video track may be known before a change of the audio state has been delivered; the
        // pause gives an unwanted audio output time to appear.
        QTest::qWait(300);
        EXPECT_FALSE(player->hasAudio());
        EXPECT_EQ(player->audioOutput(), nullptr);
    }
    {
        AboutDialog dialog({{"animate", "1"}, {"video-path", aboutfixtures::soundVideo()}});
        QMediaPlayer *player = dialog.mediaPlayer();
        // hasAudio() reads the backend at once, while the change reaches the dialog as a signal
        // a moment later: wait for the output itself.
        ASSERT_TRUE(waitFor([&] { return player->hasAudio(); }, 60000));
        EXPECT_TRUE(waitFor([&] { return player->audioOutput() != nullptr; }, 5000));
    }
}

// The one-pass conversion of YUV frames at the shown size gives the picture of Qt's own
// conversion, smoothly scaled and faded row by row.
TEST(AboutDialog, VideoFrameConversionMatchesQt)
{
    // The frame is exactly twice the shown size in both directions, so the conversion has to scale
    // as well as convert colours.
    const QSize frameSize(96, 54);
    const QSize shown(48, 27);
    // One alpha value for each shown row, not for each row of the frame: rows 0 to 9 get 200, the
    // others 255.
    std::vector<uchar> rowAlpha(size_t(shown.height()));
    for (int y = 0; y < shown.height(); ++y)
        rowAlpha[size_t(y)] = uchar(y < 10 ? 200 : 255);
    // The formats cover the plane layouts: three separate planes, one luma plane with interleaved
    // chroma, and packed BGRA without any YUV conversion.
    for (const QVideoFrameFormat::PixelFormat format :
         {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_YV12, QVideoFrameFormat::Format_NV12,
          QVideoFrameFormat::Format_NV21, QVideoFrameFormat::Format_BGRA8888}) {
        SCOPED_TRACE(int(format));
        QVideoFrame frame{QVideoFrameFormat(frameSize, format)};
        ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
        if (format == QVideoFrameFormat::Format_BGRA8888) {
            for (int y = 0; y < frameSize.height(); ++y)
                for (int x = 0; x < frameSize.width(); ++x) {
                    // Rows are addressed by bytesPerLine, since a mapped plane may pad its rows
                    // beyond the visible width. The ramps stay within a byte: at most 2 * 95 = 190
                    // and 3 * 53 = 159.
                    uchar *p = frame.bits(0) + y * frame.bytesPerLine(0) + 4 * x;
                    p[0] = uchar(2 * x), p[1] = uchar(3 * y), p[2] = uchar(255 - x), p[3] = 255;
                }
        } else {
            // A smooth luma ramp, chroma ramps the other way.
            for (int y = 0; y < frameSize.height(); ++y)
                for (int x = 0; x < frameSize.width(); ++x)
                    frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(30 + x + y);
            for (int y = 0; y < frameSize.height() / 2; ++y)
                for (int x = 0; x < frameSize.width() / 2; ++x) {
                    // Chroma has half the resolution in both directions. YV12 and NV21 store V
                    // before U, so there the two ramps change roles; this does not matter, because
                    // the reference is made from the same frame.
                    const uchar u = uchar(100 + x), v = uchar(160 - y);
                    if (frame.planeCount() == 3) {
                        frame.bits(1)[y * frame.bytesPerLine(1) + x] = u;
                        frame.bits(2)[y * frame.bytesPerLine(2) + x] = v;
                    } else {
                        frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = u;
                        frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = v;
                    }
                }
        }
        // The write mapping has to end before toImage() and renderVideoFrame() can map the frame
        // for reading.
        frame.unmap();

        // The reference converts at full size and scales afterwards, in two steps, so its colours
        // can differ slightly from those of the one-pass picture.
        QImage reference = frame.toImage()
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                               .scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage picture;
        ASSERT_TRUE(renderVideoFrame(frame, shown, rowAlpha, picture));
        ASSERT_EQ(picture.size(), shown);
        ASSERT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
        int worst = 0;
        double total = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor want = reference.pixelColor(x, y);
                const QColor got = picture.pixelColor(x, y);
                const int alpha = rowAlpha[size_t(y)];
                // Alpha is copied from the row table and must match exactly; only the colours have
                // a tolerance.
                EXPECT_EQ(got.alpha(), alpha);
                // QColor of a premultiplied pixel is unpremultiplied: the colours compare directly.
                for (const int difference :
                     {got.red() - want.red(), got.green() - want.green(), got.blue() - want.blue()}) {
                    worst = std::max(worst, std::abs(difference));
                    total += std::abs(difference);
                }
            }
        // Two limits work together: no single channel may be off by more than 12, and the mean
        // over all 3 * 48 * 27 = 3888 channel values may not exceed 3. The mean catches a small
        // error spread over the whole picture, which the first limit would let pass.
        EXPECT_LE(worst, 12);
        EXPECT_LE(total / (3.0 * shown.width() * shown.height()), 3.0);
    }
}
