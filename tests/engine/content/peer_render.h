// Pages rendered by us and by independent renderers, compared pixel by pixel: each of our
// pixels has to lie within the spread of the peers' pixels around it (with a margin for edge
// smoothing), and the share of our pixels that differ from the nearer peer may not exceed the
// share by which the peers differ from each other by more than a small slack.
#pragma once

#include "content_fixture.h"
#include "engine/content/page_render.h"
#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace peerrender {

constexpr int kDpi = 72;

inline bool haveTools(const QStringList &tools)
{
    for (const QString &tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return false;
    return true;
}

// The page rendered by one peer ("pdftoppm", "gs" or "mutool") at kDpi; a null image (with a
// test failure) when the peer fails.
inline QImage renderPeer(const QString &tool, const QString &file)
{
    const QString base = file.chopped(4) + QLatin1Char('-') + tool;
    testsupport::ToolResult run;
    if (tool == QLatin1String("pdftoppm"))
        run = testsupport::runTool(tool, {"-r", QString::number(kDpi), "-png", "-singlefile", file, base});
    else if (tool == QLatin1String("gs"))
        run = testsupport::runTool(tool, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                                          "-r" + QString::number(kDpi), "-o", base + ".png", file});
    else
        run = testsupport::runTool(tool, {"draw", "-q", "-r", QString::number(kDpi), "-o", base + ".png", file, "1"});
    EXPECT_EQ(run.exitCode, 0) << tool.toStdString() << ": " << run.err.constData();
    return QImage(base + ".png").convertToFormat(QImage::Format_RGB32);
}

// Pixels of ours with a channel outside [min - margin, max + margin] of the peers' values
// around the same place (the pixel and its eight neighbours in every peer's image): edges that
// lie a pixel apart, as those of two renderers' glyph outlines do, still agree.
inline int pixelsOutsidePeers(const QImage &ours, const QList<QImage> &peers, int margin)
{
    int outside = 0;
    const int w = ours.width(), h = ours.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb o = ours.pixel(x, y);
            for (int shift : {16, 8, 0}) {
                int lo = 255, hi = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int px = std::clamp(x + dx, 0, w - 1), py = std::clamp(y + dy, 0, h - 1);
                        for (const QImage &peer : peers) {
                            const int v = (peer.pixel(px, py) >> shift) & 0xff;
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                    }
                const int ov = (o >> shift) & 0xff;
                if (ov < lo - margin || ov > hi + margin) {
                    ++outside;
                    break;
                }
            }
        }
    return outside;
}

// The share (0..1) of pixels of two images of one size with a channel differing by more than
// `tolerance`.
inline double differingShare(const QImage &a, const QImage &b, int tolerance = 40)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++differing;
        }
    return double(differing) / (double(a.width()) * a.height());
}

// The ink of an image: the sum over its pixels of how far their gray lies below white.
inline double inkOf(const QImage &image)
{
    double ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink;
}

struct PeerCase {
    const char *name;
    contenttest::PdfFixture fixture;
    double allowedOutside; // fraction of the page's pixels
    QString file = {};     // a file made by a producer, rendered instead of the fixture
    // Our ink lies within 85 to 115 % of the peers' (of the least and the most of them): a
    // small glyph or image lost or added shows though its pixels are few.
    bool checkInk = false;
};

inline contenttest::PdfFixture onePage(const QByteArray &content, const QByteArray &resources,
                                       const QMap<int, QByteArray> &objects = {}, const QByteArray &pageEntries = "")
{
    contenttest::PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >> " + pageEntries};
    f.pageContents = {content};
    f.objects = objects;
    return f;
}

// Renders each case (annotations drawn) and compares it with the peers. With `nearerPeer` the
// share of our pixels differing from the nearer peer may be at most the peers' share to each
// other plus `allowedOutside`.
inline void expectWithinPeers(const QList<PeerCase> &cases, const QStringList &tools = {"pdftoppm", "gs"},
                              bool nearerPeer = false)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/peer-render-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    dir.setAutoRemove(!qEnvironmentVariableIsSet("TESK_KEEP_PEER_RENDERS"));
    int index = 0;
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("case%1.pdf").arg(++index));
        QByteArray pdf;
        if (c.file.isEmpty()) {
            pdf = c.fixture.build();
        } else {
            QFile in(c.file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << c.file.toStdString();
            pdf = in.readAll();
        }
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(pdf);
        }
        const auto doc = teskpdf::PdiDocument::open(pdf, file, QString(), false);
        QString error;
        const QImage ours =
            teskpdf::renderPageImage(doc.get(), 1, kDpi, false, &error, true).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(ours.isNull()) << error.toStdString();
        QList<QImage> peers;
        for (const QString &tool : tools) {
            peers << renderPeer(tool, file);
            ASSERT_EQ(peers.last().size(), ours.size()) << tool.toStdString();
        }
        const int outside = pixelsOutsidePeers(ours, peers, 40);
        const int allowed = int(c.allowedOutside * ours.width() * ours.height());
        if (outside > allowed || nearerPeer || c.checkInk)
            ours.save(dir.filePath(QStringLiteral("case%1-ours.png").arg(index)));
        EXPECT_LE(outside, allowed) << "of " << ours.width() * ours.height() << " pixels, in "
                                    << dir.path().toStdString();
        if (c.checkInk) {
            double least = inkOf(peers.first()), most = least;
            for (const QImage &peer : std::as_const(peers)) {
                least = std::min(least, inkOf(peer));
                most = std::max(most, inkOf(peer));
            }
            const double ink = inkOf(ours);
            EXPECT_GE(ink, 0.85 * least) << "ink of the peers " << least << " to " << most << ", in "
                                         << dir.path().toStdString();
            EXPECT_LE(ink, 1.15 * most) << "ink of the peers " << least << " to " << most << ", in "
                                        << dir.path().toStdString();
        }
        if (nearerPeer && peers.size() == 2) {
            const double spread = differingShare(peers[0], peers[1]);
            const double nearer = std::min(differingShare(ours, peers[0]), differingShare(ours, peers[1]));
            EXPECT_LE(nearer, spread + c.allowedOutside)
                << "peers differ in " << spread << " of the page, in " << dir.path().toStdString();
        }
    }
}

} // namespace peerrender
