// FlateStream: data deflated piece by piece comes out as flateCompress makes it whole, and
// data that deflating does not shorten comes back as it was. JoinedFlateStream: pieces
// deflated apart make one zlib stream of the data.
#include "engine/cos/flate_stream.h"

#include "engine/cos/pdf_output.h"

#include <QRandomGenerator>

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace teskpdf;

namespace {

// Rows of a smooth picture (deflates well) of the given size.
QByteArray picture(int width, int height)
{
    QByteArray data(qsizetype(width) * height * 3, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            data[qsizetype(y) * width * 3 + x] = char((x / 3 * 7 + y * (x % 3 + 1)) & 0xFF);
    return data;
}

QByteArray noise(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}

// Feeds the data in pieces of the given sizes, in turn, then takes the result.
QByteArray inPieces(FlateStream &stream, const QByteArray &data, const std::vector<qsizetype> &pieces, bool *deflated)
{
    qsizetype at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const qsizetype n = std::min(pieces[i % pieces.size()], data.size() - at);
        stream.add(data.constData() + at, size_t(n));
        at += n;
    }
    EXPECT_EQ(stream.size(), data.size());
    return stream.take(deflated);
}

TEST(FlateStream, PiecesDeflateAsTheWholeData)
{
    const QByteArray smooth = picture(700, 120); // 252 KB: several zlib windows and blocks
    struct Case {
        const char *name;
        int level;
        std::vector<qsizetype> pieces;
    };
    const Case cases[] = {
        {"rows", 6, {2100}},
        {"single bytes then large pieces", 6, {1, 1, 1, 65536, 3}},
        {"whole", 6, {smooth.size()}},
        {"odd pieces at level 1", 1, {7, 4096, 333}},
        {"odd pieces at level 9", 9, {12345, 1}},
    };
    for (const Case &c : cases) {
        FlateStream stream(c.level);
        bool deflated = false;
        const QByteArray packed = inPieces(stream, smooth, c.pieces, &deflated);
        EXPECT_TRUE(deflated) << c.name;
        EXPECT_EQ(packed, flateCompress(smooth, c.level)) << c.name;
        // The stream is empty afterwards and starts over.
        EXPECT_EQ(stream.size(), 0) << c.name;
        stream.add("abc", 3);
        EXPECT_EQ(stream.take(&deflated), QByteArray("abc")) << c.name;
    }
}

TEST(FlateStream, DataThatDoesNotShrinkComesBackAsItWas)
{
    const QByteArray random = noise(300'000);
    struct Case {
        const char *name;
        int level;
        QByteArray data;
    };
    const Case cases[] = {
        {"noise", 6, random},
        {"a few bytes", 6, QByteArray("xyz")},
        {"level 0 keeps everything", 0, picture(50, 20)},
        {"nothing", 6, QByteArray()},
    };
    for (const Case &c : cases) {
        FlateStream stream(c.level);
        bool deflated = true;
        EXPECT_EQ(inPieces(stream, c.data, {4000, 17}, &deflated), c.data) << c.name;
        EXPECT_FALSE(deflated) << c.name;
    }
}

TEST(FlateStream, ReplayHandsBackTheDataInOrder)
{
    for (const QByteArray &data : {picture(400, 300), noise(70'000)}) {
        for (const int level : {6, 0}) {
            FlateStream stream(level);
            stream.add(data.constData(), size_t(data.size()));
            QByteArray back;
            stream.replay([&back](const unsigned char *bytes, std::size_t n) {
                EXPECT_GT(n, 0u);
                back.append(reinterpret_cast<const char *>(bytes), qsizetype(n));
            });
            EXPECT_EQ(back, data) << "level " << level;
            EXPECT_EQ(stream.size(), 0);
            // Moved, a stream goes on where it was.
            stream.add("ab", 2);
            FlateStream moved = std::move(stream);
            moved.add("c", 1);
            bool deflated = true;
            EXPECT_EQ(moved.take(&deflated), QByteArray("abc"));
        }
    }
}

} // namespace

// Pieces deflated one by one and joined: one zlib stream (zlib inflates it and checks its
// checksum) of exactly the data, whatever the pieces' sizes leave of their last bytes (the
// small ones end on every bit position), stored pieces of noise among them; data that does not
// shrink comes back as it was, and nothing stays nothing.
TEST(JoinedFlateStream, PiecesJoinIntoOneZlibStream)
{
    const QByteArray smooth = picture(700, 120);
    const QByteArray random = noise(70'000);
    // Sixty small pieces (1830 bytes), then the rest at once.
    std::vector<qsizetype> small;
    for (qsizetype n = 1; n <= 60; ++n)
        small.push_back(n);
    small.push_back(1'000'000);
    struct Case {
        const char *name;
        int level;
        QByteArray data;
        std::vector<qsizetype> pieces;
    };
    const Case cases[] = {
        {"large pieces", 6, smooth, {100'000}},
        {"whole", 6, smooth, {smooth.size()}},
        {"small pieces at level 1", 1, smooth.left(1830) + QByteArray(100'000, 'a'), small},
        {"small pieces at level 9", 9, smooth.left(1830) + QByteArray(100'000, 'a'), small},
        {"noise between pictures", 6, smooth.left(50'000) + random + smooth.left(50'000), {30'000, 7, 50'000}},
    };
    for (const Case &c : cases) {
        JoinedFlateStream stream(c.level);
        qsizetype at = 0;
        for (size_t i = 0; at < c.data.size(); ++i) {
            const qsizetype n = std::min(c.pieces[i % c.pieces.size()], c.data.size() - at);
            stream.add(c.data.constData() + at, n);
            at += n;
        }
        EXPECT_EQ(stream.size(), c.data.size()) << c.name;
        bool deflated = false;
        const QByteArray packed = stream.take(&deflated);
        ASSERT_TRUE(deflated) << c.name;
        QByteArray unpacked(c.data.size() + 1, Qt::Uninitialized);
        uLongf length = uLongf(unpacked.size());
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(unpacked.data()), &length,
                             reinterpret_cast<const Bytef *>(packed.constData()), uLong(packed.size())),
                  Z_OK)
            << c.name;
        unpacked.truncate(qsizetype(length));
        EXPECT_TRUE(unpacked == c.data) << c.name;
        EXPECT_EQ(stream.size(), 0) << c.name;
    }

    const QByteArray shuffled = noise(300'000);
    JoinedFlateStream stream(6);
    stream.add(shuffled.constData(), 100'000);
    stream.add(shuffled.constData() + 100'000, 200'000);
    bool deflated = true;
    EXPECT_TRUE(stream.take(&deflated) == shuffled);
    EXPECT_FALSE(deflated);
    EXPECT_TRUE(stream.take(&deflated).isEmpty());
    EXPECT_FALSE(deflated);
}
