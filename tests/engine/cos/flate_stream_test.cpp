// FlateStream: data deflated piece by piece comes out as flateCompress makes it whole (or, for
// fast streams, as one zlib stream that any inflater reads back whole), and data that deflating
// does not shorten comes back as it was.
#include "engine/cos/flate_stream.h"

#include "engine/cos/pdf_output.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The data through zlib's inflate, which checks the stream's blocks, end and Adler-32 sum.
QByteArray inflated(const QByteArray &packed, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    uLongf length = uLongf(size);
    const int rc = uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                              reinterpret_cast<const Bytef *>(packed.constData()), uLong(packed.size()));
    EXPECT_EQ(rc, Z_OK);
    out.truncate(qsizetype(length));
    return out;
}

// Fast streams: pieces deflated on their own by libdeflate and joined read back as the data,
// whatever kind of blocks each piece ends with (stored for noise, long matches for runs, fixed
// or dynamic codes), however the data was handed over, and about as small as the whole data
// deflated at once.
TEST(FlateStream, FastPiecesJoinIntoOneStream)
{
    const qsizetype piece = qsizetype(FlateStream::kFastPieceBytes);
    QByteArray mixed = picture(1500, 500);         // 2.25 MB, smooth
    mixed += noise(piece / 2 + 7);                 // stored blocks across a piece's end
    mixed += QByteArray(piece + 333, '\0');        // one long run
    for (int i = 0; mixed.size() < 5 * piece; ++i) // text-like lines
        mixed += "line " + QByteArray::number(i * 7919 % 10007) + " of some text\n";
    struct Case {
        const char *name;
        int level;
        QByteArray data;
        std::vector<qsizetype> pieces;
        bool throughRoom;
    };
    const Case cases[] = {
        {"mixed data in rows", 6, mixed, {4500}, false},
        {"mixed data through room", 6, mixed, {4500, 1, 70001}, true},
        {"level 1", 1, mixed, {65536}, true},
        {"level 9", 9, mixed, {piece}, false},
        {"exactly two pieces", 6, picture(1024, 683).left(2 * piece), {piece}, true},
        {"one small piece", 6, QByteArray(5000, 'x'), {100}, false},
        {"a piece larger than a piece's size", 6, mixed, {3 * piece}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlateStream stream(c.level, true);
        qsizetype at = 0;
        for (size_t i = 0; at < c.data.size(); ++i) {
            const qsizetype n = std::min(c.pieces[i % c.pieces.size()], c.data.size() - at);
            if (c.throughRoom) {
                std::memcpy(stream.room(size_t(n)), c.data.constData() + at, size_t(n));
                stream.commit(size_t(n));
            } else {
                stream.add(c.data.constData() + at, size_t(n));
            }
            at += n;
        }
        ASSERT_EQ(stream.size(), c.data.size());
        bool deflated = false;
        const QByteArray packed = stream.take(&deflated);
        ASSERT_TRUE(deflated);
        EXPECT_EQ(inflated(packed, c.data.size()), c.data);
        // Joining costs a few bytes a piece and the matches across pieces' ends.
        const qsizetype whole = flateCompressFast(c.data, c.level).size();
        EXPECT_LE(packed.size(), whole + whole / 50 + 64 * (c.data.size() / piece + 1));
        EXPECT_EQ(stream.size(), 0);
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
        for (const bool fast : {false, true}) {
            FlateStream stream(c.level, fast);
            bool deflated = true;
            EXPECT_EQ(inPieces(stream, c.data, {4000, 17}, &deflated), c.data) << c.name << " fast " << fast;
            EXPECT_FALSE(deflated) << c.name;
        }
    }
}

TEST(FlateStream, ReplayHandsBackTheDataInOrder)
{
    for (const QByteArray &data : {picture(400, 300), noise(70'000)}) {
        for (const int level : {6, 0, -6}) {
            // -6: level 6 through libdeflate.
            FlateStream stream(std::abs(level), level < 0);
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
