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

// Rows written through room() and commit(): a piece ends between rows, after a run of
// repeated rows rather than inside it, so that bands of repeated rows (a scanned form, a chart)
// deflate about as small as the whole data deflated at once, where cutting at fixed sizes
// costs the start of a band per piece. The piece held undeflated stays within twice its size.
TEST(FlateStream, RowPiecesEndAfterRepeatedRows)
{
    struct Case {
        const char *name;
        int width;      // samples of 3 bytes
        int rows;       // rows of the image
        int band;       // rows repeated in a band
        bool colourful; // rows that differ in every sample
        int perPiece;   // bytes a piece may cost beside the whole data's deflate
    };
    const Case cases[] = {
        {"bands of 13 rows of 15300 bytes", 5100, 700, 13, false, 64},
        {"bands of 40 rows of 7650 bytes", 2550, 600, 40, false, 64},
        {"no repeated rows", 1500, 500, 1, true, 64},
        // Tables and the first bytes of each row's pattern again in each piece.
        {"rows longer than the window", 12000, 60, 6, false, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t rowBytes = std::size_t(c.width) * 3;
        QByteArray data;
        const QByteArray smooth = picture(c.width, 64);
        for (int y = 0; y < c.rows; ++y) {
            const int band = y / c.band;
            QByteArray row = smooth.mid(qsizetype(band % 64) * qsizetype(rowBytes), qsizetype(rowBytes));
            if (c.colourful)
                row[qsizetype(y % c.width)] = char(y);
            data += row;
        }
        FlateStream stream(6, true);
        qint64 mostHeld = 0;
        for (int y = 0; y < c.rows; ++y) {
            std::memcpy(stream.room(rowBytes), data.constData() + qsizetype(y) * qsizetype(rowBytes), rowBytes);
            stream.commit(rowBytes);
            mostHeld = std::max(mostHeld, stream.heldBytes());
        }
        bool deflated = false;
        const QByteArray packed = stream.take(&deflated);
        ASSERT_TRUE(deflated);
        EXPECT_EQ(inflated(packed, data.size()), data);
        const qsizetype whole = flateCompressFast(data, 6).size();
        EXPECT_LE(packed.size(),
                  whole + whole / 100 + c.perPiece * (data.size() / qsizetype(FlateStream::kRowPieceBytes) + 1))
            << whole;
        // Cut every MiB whatever the rows (as add() cuts), the banded data deflates larger.
        if (c.band > 1 && rowBytes <= 32768) {
            FlateStream fixed(6, true);
            fixed.add(data.constData(), std::size_t(data.size()));
            EXPECT_GT(fixed.take(&deflated).size(), packed.size() + packed.size() / 50);
        }
        // The piece with room for its longest growth, and the deflated bytes with room for the
        // deflate of one piece.
        EXPECT_LE(mostHeld, qint64(2 * FlateStream::kRowPieceBytes + rowBytes) * 2 + packed.size() * 3 / 2 + 4096);
    }
}

// A fast stream deflated aside makes the bytes of one deflated by its caller (the pieces are
// the same, each deflated on its own), whatever the worker's pace, and holds at most the piece
// it fills, the one in flight, a spare buffer and the deflated bytes with room for a piece.
TEST(FlateStream, AsideMakesTheSameBytes)
{
    const qsizetype piece = qsizetype(FlateStream::kFastPieceBytes);
    QByteArray mixed = picture(1500, 700);
    mixed += noise(piece + 11);
    for (int i = 0; mixed.size() < 9 * piece; ++i)
        mixed += "0 " + QByteArray::number(i * 7919 % 10007) + " m " + QByteArray::number(i % 613) + " 4 l S\n";
    for (const std::vector<qsizetype> &pieces :
         {std::vector<qsizetype>{100000}, std::vector<qsizetype>{3 * piece, 17}}) {
        FlateStream here(6, true);
        FlateStream aside(6, true, true);
        qint64 mostHeld = 0;
        qsizetype at = 0;
        for (size_t i = 0; at < mixed.size(); ++i) {
            const qsizetype n = std::min(pieces[i % pieces.size()], mixed.size() - at);
            here.add(mixed.constData() + at, size_t(n));
            aside.add(mixed.constData() + at, size_t(n));
            at += n;
            mostHeld = std::max(mostHeld, aside.heldBytes());
        }
        EXPECT_EQ(aside.size(), mixed.size());
        bool deflated = false;
        const QByteArray expected = here.take(&deflated);
        ASSERT_TRUE(deflated);
        const QByteArray packed = aside.take(&deflated);
        ASSERT_TRUE(deflated);
        EXPECT_EQ(packed, expected);
        EXPECT_EQ(inflated(packed, mixed.size()), mixed);
        EXPECT_LE(mostHeld, 4 * qint64(piece) + packed.size() * 3 / 2 + 4096);
        // The stream starts over, still aside.
        aside.add(mixed.constData(), size_t(2 * piece + 5));
        EXPECT_EQ(inflated(aside.take(&deflated), 2 * piece + 5), mixed.left(2 * piece + 5));
    }
    // Dropped with pieces in flight, a stream waits for its worker and leaks nothing.
    FlateStream dropped(6, true, true);
    dropped.add(mixed.constData(), size_t(mixed.size()));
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
