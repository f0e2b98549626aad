// Files the About checks play and show, made at run time.
#pragma once

#include "tests/support/tool_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace aboutfixtures {

// The folder of the files below, made once per test program and removed when it ends.
inline QString workDir()
{
    // The static is built on the first call and shared by the later ones, so the fixtures all land
    // in one folder. QTemporaryDir puts random characters in place of XXXXXX, which keeps test
    // programs that run side by side apart.
    static const QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/about-XXXXXX");
    return dir.path();
}

// A one-second red 1920 x 1080 WebM clip.
inline QString redVideo()
{
    const QString path = workDir() + "/red.webm";
    // Encoding is slow, so it happens on the first call; later calls find the clip and return at
    // once.
    if (!QFile::exists(path)) {
        // ffmpeg writes under a second name and the rename follows after it has returned, so
        // red.webm is not there while it is still being written. The second name must end in .webm
        // too, since ffmpeg picks the container from the ending.
        const QString partial = path + ".part.webm";
        // The lavfi source makes the picture itself, so no input file is needed. At 10 frames a
        // second, "-t 1" gives about 10 frames; without it the colour source would never end. The
        // realtime deadline and cpu-used 8 trade quality for speed.
        const auto result = testsupport::runTool(
            "ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:size=1920x1080:rate=10", "-t", "1",
                       "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "100k", partial});
        // An ASSERT cannot stand here, as it returns without a value and this function returns a
        // QString. After a failure the path is still handed back.
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QFile::rename(partial, path);
    }
    return path;
}

// A one-second small WebM clip with a sound track (a tone).
inline QString soundVideo()
{
    const QString path = workDir() + "/tone.webm";
    if (!QFile::exists(path)) {
        const QString partial = path + ".part.webm";
        // Options before an "-i" hold for that input alone, so "-f lavfi" is given twice. "-t 1"
        // comes after both inputs and so limits the output, picture and tone alike.
        const auto result = testsupport::runTool("ffmpeg", {"-y",
                                                            "-loglevel",
                                                            "error",
                                                            "-f",
                                                            "lavfi",
                                                            "-i",
                                                            "color=c=blue:size=320x180:rate=10",
                                                            "-f",
                                                            "lavfi",
                                                            "-i",
                                                            "sine=frequency=440:sample_rate=48000",
                                                            "-t",
                                                            "1",
                                                            "-c:v",
                                                            "libvpx",
                                                            "-deadline",
                                                            "realtime",
                                                            "-cpu-used",
                                                            "8",
                                                            "-b:v",
                                                            "100k",
                                                            "-c:a",
                                                            "libvorbis",
                                                            partial});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QFile::rename(partial, path);
    }
    return path;
}

// An opaque magenta PNG.
inline QString magentaImage()
{
    const QString path = workDir() + "/magenta.png";
    if (!QFile::exists(path)) {
        // "xc:" is a plain canvas of the colour, and the PNG24 prefix makes ImageMagick write RGB
        // without an alpha channel or a palette.
        const auto result = testsupport::runTool("convert", {"-size", "192x108", "xc:#FF00FF", "PNG24:" + path});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    }
    return path;
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds gives true even with ms
    // = 0, and it gets a last look after the final round of events.
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        // Without a wait flag this returns as soon as no event is pending, so the loop polls
        // rather than sleeps. The 20 ms limit a long run of events, after which condition and
        // clock are looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace aboutfixtures
