// The byte decoders of stream data: results on small inputs, data made by an independent
// encoder (Ghostscript's PostScript filters, zlib), bad data and the output bounds.
#include "engine/cos/stream_filters.h"

#include "engine/cos/pdi_streams.h"

#include "engine/cos/stream_encoders.h"

#include "engine/cos/pdf_exception.h"
#include "test_support.h"
#include "tests/support/require_tool.h"
#include "tests/support/zlib_bytes.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace teskpdf {
namespace {

using testsupport::zlibCompress;

// Packs codes of the given widths most significant bit first.
QByteArray packCodes(const std::vector<std::pair<int, int>> &codes)
{
    // Each code is shifted in below the bits still pending. After the inner loop at most 7 bits
    // are left over, so with 12-bit codes no more than 19 bits are pending and 32 bits are enough.
    // Bits already written stay in the accumulator above the pending ones; the mask of 0xff drops
    // them.
    QByteArray out;
    uint32_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        acc = (acc << width) | uint32_t(code);
        bits += width;
        while (bits >= 8) {
            out.append(char((acc >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    // The last byte is filled with zero bits on the right. The single code 67 in 9 bits,
    // 001000011, gives 0x21 and then a lone 1 bit, written as 0x80.
    if (bits > 0)
        out.append(char((acc << (8 - bits)) & 0xff));
    return out;
}

TEST(FilterTest, SmallInputs)
{
    struct Case {
        const char *what;
        std::function<QByteArray()> decode;
        QByteArray expected;
    };
    // The expected values follow from the formats' rules: an odd hex digit counts as the high half
    // of a byte (the last "4" gives 0x40), "z" stands for four zero bytes only between groups, and
    // a tail of n ASCII85 digits gives n - 1 bytes. That is why one leftover digit gives nothing.
    const Case cases[] = {
        {"hex with blanks, stops at >", [] { return decodeAsciiHex("41 42\n43>4445"); }, "ABC"},
        {"hex odd count padded", [] { return decodeAsciiHex("41424"); }, QByteArray("AB\x40")},
        {"a85 z group", [] { return decodeAscii85("z~>"); }, QByteArray(4, '\0')},
        {"a85 z inside a group ignored", [] { return decodeAscii85("9jqzo^~>"); }, "Man "},
        {"a85 full group", [] { return decodeAscii85("9jqo^~>"); }, "Man "},
        {"a85 two-digit tail gives one byte", [] { return decodeAscii85("9jqo^9e~>"); }, "Man M"},
        {"a85 single leftover digit ignored", [] { return decodeAscii85("9jqo^9~>"); }, "Man "},
        {"a85 garbage and blanks skipped", [] { return decodeAscii85("9j\nq{o^"); }, "Man "},
        {"a85 stops at ~", [] { return decodeAscii85("9jqo^~>9jqo^"); }, "Man "},
        {"runlength repeat", [] { return decodeRunLength(QByteArray("\xff\x07", 2)); }, QByteArray("\x07\x07")},
        {"runlength literal", [] { return decodeRunLength(QByteArray("\x02\x01\x02\x03", 4)); },
         QByteArray("\x01\x02\x03")},
        {"runlength 128 ends",
         [] {
             // The string is split so that the "A" and "B" are not read as further digits of the
             // hex escapes, and its length is given because it holds zero bytes. Length 0 copies
             // one byte, "A"; 128 then ends the data, so the literal "B" behind it must not come
             // out.
             return decodeRunLength(QByteArray("\x00"
                                               "A\x80\x00"
                                               "B",
                                               5));
         },
         "A"},
        {"runlength literal cut short",
         [] {
             // The length byte 5 announces six literal bytes but two follow; those two are kept.
             return decodeRunLength(QByteArray("\x05"
                                               "AB",
                                               3));
         },
         "AB"},
        {"runlength repeat without byte",
         [] {
             // 0xfe asks for 257 - 254 = 3 copies of a byte that is not there, so the run adds
             // nothing to the "A" before it.
             return decodeRunLength(QByteArray("\x00"
                                               "A\xfe",
                                               3));
         },
         "A"},
        {"lzw example",
         [] {
             // 256 clears the table and 257 ends the data, so the first entry made is 258. Reading
             // 66 after 65 makes it "AB", which the code 258 then repeats.
             return decodeLzw(packCodes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}), 1);
         },
         "ABAB"},
        {"lzw code beyond table repeats previous",
         [] {
             // 258 is read before its entry exists. It then stands for the previous string and
             // that string's first byte, "AA", which with the first "A" makes three. There is no
             // leading clear code either, so the decoder has to start with a usable table.
             return decodeLzw(packCodes({{65, 9}, {258, 9}, {257, 9}}), 1);
         },
         "AAA"},
        {"lzw code beyond table with nothing before",
         [] {
             // With no previous string to extend, the code 300 gives nothing, and decoding goes on
             // with the next code.
             return decodeLzw(packCodes({{300, 9}, {66, 9}}), 1);
         },
         "B"},
        {"lzw stops at missing end code",
         [] {
             // The 9 bits take two bytes. The 7 padding bits are too few for another code, so they
             // must not show up as output.
             return decodeLzw(packCodes({{67, 9}}), 1);
         },
         "C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.decode(), c.expected);
    }
}

// LZW data from Ghostscript's encoder: long enough to widen the codes to 12 bits and reset the
// table, once with EarlyChange 1 and once with 0.
TEST(FilterTest, LzwMatchesIndependentEncoder)
{
    QTemporaryDir dir(testing::scratchBase());
    ASSERT_TRUE(dir.isValid());
    QByteArray text;
    // The fixed seed gives the same text in each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    const char *words[] = {"alpha", "beta", "gamma", "pdf", "stream", "object", "xref"};
    while (text.size() < 200000)
        text += QByteArray(words[rng.bounded(7)]) + QByteArray::number(rng.bounded(1000)) + ' ';
    QFile in(dir.filePath("in.txt"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(text);
    // Closing writes out what is still buffered; the tool opens the file by name and has to find
    // all of it.
    in.close();
    for (const int early : {1, 0}) {
        SCOPED_TRACE(early);
        const QString outName = dir.filePath(QStringLiteral("out%1.lzw").arg(early));
        // The first arg() call fills %1 and %2 with the file names and leaves %3 for the
        // EarlyChange value. In the loop, readstring leaves the piece read and a flag that is
        // false at the end of the file. The piece is written before the flag is tested, so the
        // last, shorter one is not lost. Closing the filter writes its remaining codes.
        const QString program =
            QStringLiteral("/in (%1) (r) file def /out (%2) (w) file << /EarlyChange %3 >> /LZWEncode filter def "
                           "{ in 4096 string readstring exch out exch writestring not {exit} if } loop "
                           "out closefile quit")
                .arg(in.fileName(), outName)
                .arg(early);
        // NOSAFER lets the program open the files it names by path.
        const auto result = testing::runTool("gs", {"-q", "-dNOSAFER", "-dBATCH", "-dNODISPLAY", "-c", program});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        QFile encoded(outName);
        ASSERT_TRUE(encoded.open(QIODevice::ReadOnly));
        const QByteArray lzw = encoded.readAll();
        // A small result shows that most of the text went through table entries and not through
        // single-byte codes, so the comparison below really exercises the table.
        ASSERT_LT(lzw.size(), text.size() / 2);
        EXPECT_EQ(decodeLzw(lzw, early), text);
    }
}

// Data for the encoders: empty, partial ASCII85 groups, zero groups, runs that fill the LZW table
// and clear it, text, and noise that LZW cannot shrink.
QList<std::pair<const char *, QByteArray>> encoderInputs()
{
    // The bytes can stay unset here because the loop below writes each of them.
    QByteArray noise(150000, Qt::Uninitialized);
    QRandomGenerator rng(11);
    for (char &byte : noise)
        byte = char(rng.bounded(256));
    QByteArray text;
    while (text.size() < 300000)
        text += "row " + QByteArray::number(text.size() % 977) + " of the sample table\n";
    // Runs of 200 equal bytes: 70000 / 200 = 350 runs, so the values wrap to 0 after 256 runs, at
    // byte 51200.
    QByteArray ramp;
    for (int i = 0; i < 70000; ++i)
        ramp += char(i / 200 % 256);
    // The order matters: EncodersRoundTrip takes "long runs" and "noise" by their positions 8 and
    // 9, so new inputs belong at the end. The nine zeros make two whole ASCII85 groups and a tail
    // of one byte. The group 0d 00 00 00 is 218103808, whose first base-85 digit is 4, written as
    // "%"; a hundred of them would put "%" at the start of lines unless the encoder prevents it.
    return {{"empty", QByteArray()},
            {"one byte", QByteArray("A")},
            {"two equal bytes", QByteArray("AA")},
            {"three bytes", QByteArray("ABC")},
            {"a code reused at once", QByteArray("ABABABA")},
            {"zeros and a tail", QByteArray(9, '\0')},
            {"groups written from \"%\" on", QByteArray("\x0d\0\0\0", 4).repeated(100)},
            {"text", text},
            {"long runs", ramp},
            {"noise", noise}};
}

// Sends each input through both encoders and back, then checks the layout of the ASCII85 text and
// the exact edge of the LZW size limit.
TEST(FilterTest, EncodersRoundTrip)
{
    for (const auto &[what, data] : encoderInputs()) {
        SCOPED_TRACE(what);
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        EXPECT_EQ(decodeLzw(encodeLzw(bytes, data.size()), 1), data);
        // The five bytes already in the text show that the encoder appends to its target. They are
        // left out of the size check and of the decoding below.
        QByteArray text = "head\n";
        appendAscii85(text, bytes, data.size());
        // The bound has to cover the line breaks and the end mark too, since both are counted in
        // the text's size here.
        EXPECT_LE(text.size() - 5, ascii85Bound(data.size()));
        ASSERT_TRUE(text.endsWith("~>\n"));
        EXPECT_EQ(decodeAscii85(text.mid(5)), data);
        // PostScript readers can take a line starting with "%%" or "%!" for a structure comment,
        // so encoded data must not begin a line with "%". The input of "%" groups is the one that
        // puts this to the test.
        for (const QByteArray &line : text.split('\n')) {
            EXPECT_LE(line.size(), 76);
            EXPECT_FALSE(line.startsWith('%'));
        }
    }
    QByteArray zeros;
    appendAscii85(zeros, reinterpret_cast<const uchar *>(QByteArray(8, '\0').constData()), 8);
    // Eight zero bytes are two groups of one "z" each, and the end mark stands on a line of its
    // own.
    EXPECT_EQ(zeros, "zz\n~>\n");
    const QByteArray ramp = encoderInputs().at(8).second;
    EXPECT_LT(encodeLzw(reinterpret_cast<const uchar *>(ramp.constData()), ramp.size()).size(), ramp.size() / 5);
    // A limit below the stream's length gives nothing; one at its length gives the stream.
    const QByteArray noise = encoderInputs().at(9).second;
    const auto *noiseBytes = reinterpret_cast<const uchar *>(noise.constData());
    const qsizetype full = encodeLzw(noiseBytes, noise.size()).size();
    // Noise has hardly any repeated strings, so codes of 9 bits and more mostly stand for single
    // bytes and the stream outgrows its data. The next check relies on this: the data's own size
    // is then a limit that is too small.
    EXPECT_GT(full, noise.size());
    // A null array, not merely an empty one, tells the caller that the stream did not fit.
    EXPECT_TRUE(encodeLzw(noiseBytes, noise.size(), noise.size()).isNull());
    EXPECT_TRUE(encodeLzw(noiseBytes, noise.size(), full - 1).isNull());
    EXPECT_EQ(decodeLzw(encodeLzw(noiseBytes, noise.size(), full), 1), noise);
    const QByteArray three("ABC");
    // The limit must also hold for a stream of a few bytes, where it is passed only at the very
    // end.
    const qsizetype small = encodeLzw(reinterpret_cast<const uchar *>(three.constData()), 3).size();
    EXPECT_TRUE(encodeLzw(reinterpret_cast<const uchar *>(three.constData()), 3, small - 1).isNull());
}

// Ghostscript's own filters read what the encoders write, LZW inside ASCII85 as the PostScript
// output sends image samples.
TEST(FilterTest, EncodersReadByGhostscript)
{
    QTemporaryDir dir(testing::scratchBase());
    ASSERT_TRUE(dir.isValid());
    for (const auto &[what, data] : encoderInputs()) {
        SCOPED_TRACE(what);
        // LZW is applied first and ASCII85 second, so the program below stacks the decoding
        // filters the other way round. Its LZWDecode gets no parameters and so works with the
        // default EarlyChange of 1, the value EncodersRoundTrip decodes with.
        const QByteArray lzw = encodeLzw(reinterpret_cast<const uchar *>(data.constData()), data.size());
        QByteArray text;
        appendAscii85(text, reinterpret_cast<const uchar *>(lzw.constData()), lzw.size());
        // The same two file names serve each input; opening for writing empties what the input
        // before left there.
        QFile in(dir.filePath("in.a85"));
        ASSERT_TRUE(in.open(QIODevice::WriteOnly));
        in.write(text);
        in.close();
        const QString outName = dir.filePath("out.bin");
        const QString program =
            QStringLiteral("/in (%1) (r) file /ASCII85Decode filter /LZWDecode filter def /out (%2) (w) file def "
                           "{ in 4096 string readstring exch out exch writestring not {exit} if } loop "
                           "out closefile quit")
                .arg(in.fileName(), outName);
        const auto result = testing::runTool("gs", {"-q", "-dNOSAFER", "-dBATCH", "-dNODISPLAY", "-c", program});
        // An exit code of -1 is taken as a tool that is not installed. This has to come before the
        // assertion, which would turn the skip into a failure.
        if (result.exitCode == -1)
            TESK_SKIP_MISSING() << "Ghostscript is missing";
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        QFile decoded(outName);
        ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
        EXPECT_EQ(decoded.readAll(), data);
    }
}

TEST(FilterTest, InflateWholeTruncatedAndBroken)
{
    // The numbers 0 to 99999 written one after another, 488890 bytes.
    QByteArray plain;
    for (int i = 0; i < 100000; ++i)
        plain += QByteArray::number(i);
    const QByteArray packed = zlibCompress(plain);
    EXPECT_EQ(inflateBytes(packed), plain);

    {
        testing::WarningCatcher warnings;
        // Half a stream still decodes to a beginning of the data, so it is kept with one warning.
        // The -5 in the warning is zlib's Z_BUF_ERROR: the input ran out before the end of the
        // stream.
        const QByteArray part = inflateBytes(packed.left(packed.size() / 2));
        EXPECT_GT(part.size(), 0);
        EXPECT_TRUE(plain.startsWith(part));
        ASSERT_EQ(testing::WarningCatcher::caught().size(), 1);
        EXPECT_EQ(testing::WarningCatcher::caught().first(),
                  QStringLiteral("TeskPDF: Flate stream incomplete (zlib -5) -- using the %1 decoded bytes")
                      .arg(part.size()));
    }
    // None of these yields a single byte, which makes them errors where the cut stream was a
    // warning. The last one lacks the two-byte zlib header.
    for (const QByteArray &bad : {QByteArray(), QByteArray("not zlib at all"), packed.mid(2)}) {
        try {
            inflateBytes(bad);
            ADD_FAILURE() << "no error for " << bad.left(10).toHex().toStdString();
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, 6000);
            EXPECT_EQ(e.message, QStringLiteral("Couldn't inflate Flate stream"));
        }
    }
}

// The size a caller expects the data to decode to (an image's samples) only sizes the output:
// whatever the stream really holds comes out as without it, with the same warnings and errors.
// Rows inflated one at a time are the bytes of the whole decode (the predictor undone): whole
// streams, streams cut short (a PNG predictor's incomplete row dropped, a plain one's partial
// row kept, one warning either way) and streams holding more than the rows. The decoder tells
// how far it has passed its input, the whole of it by the end, and its bound counts the rest of
// the stream after the rows too.
// Flate and LZW data followed by other bytes (as in-line data in a program text): the decoders
// tell where their own end mark left the data; without one, everything counts as taken.
TEST(FilterTest, DecodersTellWhereTheirDataEnds)
{
    const QByteArray plain = QByteArray("in-line data ").repeated(500);
    const QByteArray deflated = zlibCompress(plain);
    const QByteArray lzw = packCodes({{256, 9}, {65, 9}, {66, 9}, {257, 9}});
    // Starts at a value that no decoder can report, so a position left unset fails the first
    // check.
    qsizetype consumed = -1;
    EXPECT_EQ(inflateBytes(deflated + " more program text", kMaxDecodedBytes, -1, &consumed), plain);
    EXPECT_EQ(consumed, deflated.size());
    // The expected size of 400 is far below the 6500 bytes that come out. The output has to grow
    // on the way, and the end of the data must still be found exactly.
    EXPECT_EQ(inflateBytes(deflated + " more", kMaxDecodedBytes, 400, &consumed), plain);
    EXPECT_EQ(consumed, deflated.size());
    EXPECT_EQ(decodeLzw(lzw + "rest", 1, kMaxDecodedBytes, &consumed), QByteArray("AB"));
    // Four 9-bit codes are 36 bits, so the end code finishes inside the fifth byte; that partly
    // used byte counts as taken.
    EXPECT_EQ(consumed, lzw.size());
    // No end-of-data code: all of it.
    const QByteArray open = packCodes({{256, 9}, {65, 9}, {66, 9}});
    // Three codes are 27 bits in 4 bytes. The 5 bits left are no code, yet the last byte counts as
    // taken.
    EXPECT_EQ(decodeLzw(open, 1, kMaxDecodedBytes, &consumed), QByteArray("AB"));
    EXPECT_EQ(consumed, open.size());
}

// Compares InflatedRows, which hands out one row per call, with inflateBytes and
// applyPredictorParams run over the same stream. The calls go in the order start(), next() for
// each row, finish().
TEST(FilterTest, InflatedRowsAreTheWholeDecode)
{
    constexpr int kRows = 300, kColumns = 211;
    QRandomGenerator random(5);
    QByteArray plain, tagged;
    for (int r = 0; r < kRows; ++r) {
        // The tags run through the five PNG filter types 0 to 4. The bytes behind them are not
        // really filtered, as any bytes can be undone under any type, so for the tagged data the
        // expected rows come from applyPredictorParams and not from the plain bytes.
        tagged.append(char(r % 5));
        for (int i = 0; i < kColumns * 3; ++i) {
            // Dividing by 1, 2 or 3 narrows the values of a row to 0-255, 0-127 or 0-85, so the
            // rows differ in how well they deflate.
            const char byte = char(random.bounded(256) / (r % 3 + 1));
            plain.append(byte);
            tagged.append(byte);
        }
    }
    PredictorParams png;
    png.predictor = 15;
    png.colors = 3;
    png.columns = kColumns;
    struct Case {
        const char *name;
        QByteArray stream;
        bool png;
        int rowsAsked;
        bool cut;
    } cases[] = {
        {"plain", zlibCompress(plain), false, kRows, false},
        {"plain, cut short", zlibCompress(plain).left(zlibCompress(plain).size() / 2), false, kRows, true},
        {"plain, more than the rows", zlibCompress(plain), false, kRows / 3, false},
        {"PNG predictor", zlibCompress(tagged), true, kRows, false},
        {"PNG predictor, cut short", zlibCompress(tagged).left(zlibCompress(tagged).size() / 2), true, kRows, true},
        {"PNG predictor, more than the rows", zlibCompress(tagged), true, kRows / 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One catcher covers both decodes. The count taken after the first is therefore expected
        // to double by the end.
        testing::WarningCatcher warnings;
        const QByteArray inflated = inflateBytes(c.stream);
        const QByteArray whole = c.png ? applyPredictorParams(png, inflated) : inflated;
        const qsizetype wholeWarnings = testing::WarningCatcher::caught().size();
        qsizetype passed = 0;
        InflatedRows rows(c.stream, kColumns * 3, c.png, 3, kMaxDecodedBytes, [&](qsizetype p) { passed = p; });
        ASSERT_TRUE(rows.start());
        QByteArray read;
        // The loop asks for all rows even when the stream is cut, so next() is also called after
        // the data has run out. A size of 0 or less means there is no row, and the row pointer is
        // then not read; a plain stream's last row may be shorter than 633 bytes.
        for (int r = 0; r < c.rowsAsked; ++r) {
            const uchar *row = nullptr;
            const qsizetype size = rows.next(&row);
            if (size > 0)
                read.append(reinterpret_cast<const char *>(row), size);
        }
        // Goes through what follows the rows that were read. The counts below need it: when 100 of
        // 300 rows are asked for, the totals still have to be those of the whole stream.
        rows.finish();
        EXPECT_EQ(read, whole.left(qsizetype(c.rowsAsked) * kColumns * 3));
        // Compared with the inflated data before the predictor is undone, so the tag bytes count
        // here.
        EXPECT_EQ(rows.inflated(), inflated.size());
        EXPECT_EQ(passed, c.stream.size());
        EXPECT_EQ(testing::WarningCatcher::caught().size(), 2 * wholeWarnings);
        // Makes sure the cut streams really warn; otherwise the doubled count above would also
        // hold for 0 and 0.
        EXPECT_EQ(wholeWarnings, c.cut ? 1 : 0);
    }

    // The bound covers what follows the rows read.
    const QByteArray zeros = zlibCompress(QByteArray(1 << 20, '\0'));
    // The stream holds one byte more than the bound. The first row of 100 bytes is well inside it,
    // so the error is due only when finish() counts the rest.
    InflatedRows bounded(zeros, 100, false, 1, (1 << 20) - 1);
    ASSERT_TRUE(bounded.start());
    const uchar *row = nullptr;
    EXPECT_EQ(bounded.next(&row), 100);
    try {
        bounded.finish();
        ADD_FAILURE() << "no error beyond the bound";
    } catch (const PdfException &e) {
        EXPECT_TRUE(isBeyondBound(e)) << e.message.toStdString();
    }
}

TEST(FilterTest, InflateWithExpectedSize)
{
    QByteArray plain;
    for (int i = 0; i < 200000; ++i)
        plain += char((i * 7) ^ (i >> 5));
    const QByteArray packed = zlibCompress(plain);
    QByteArray badSum = packed;
    // Flips bits in the last byte of the stream's Adler-32 sum. The deflated data before it stays
    // whole, so only the check at the end can fail.
    badSum[badSum.size() - 1] = char(badSum.at(badSum.size() - 1) ^ 0x55);
    QByteArray trailing = packed + "garbage after the end";
    const qsizetype n = plain.size();
    struct Case {
        const char *what;
        QByteArray data;
        qsizetype expected;
    };
    // The sizes lie on both sides of the true one. The 2^40 case would ask for a terabyte if the
    // expected size were reserved as given.
    const Case cases[] = {
        {"exact", packed, n},
        {"one byte short", packed, n - 1},
        {"far too small", packed, 10},
        {"nothing expected", packed, 0},
        {"larger", packed, n + 1000},
        {"far larger than deflate can expand to", packed, qsizetype(1) << 40},
        {"cut short", packed.left(packed.size() / 3), n},
        {"bad checksum", badSum, n},
        {"bytes after the end", trailing, n},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::WarningCatcher plainWarnings;
        const QByteArray unsized = inflateBytes(c.data);
        // The list is taken before the second catcher starts, so that the warnings of the two
        // decodes can be compared.
        const QStringList unsizedWarnings = testing::WarningCatcher::caught();
        testing::WarningCatcher sizedWarnings;
        const QByteArray sized = inflateBytes(c.data, kMaxDecodedBytes, c.expected);
        EXPECT_EQ(sized, unsized);
        EXPECT_EQ(testing::WarningCatcher::caught(), unsizedWarnings);
        // The output holds hardly more than its bytes, however far the size was off.
        EXPECT_LE(sized.capacity(), sized.size() + 64);
        EXPECT_LE(unsized.capacity(), unsized.size() + 64);
    }
    // An exact size is the one allocation: nothing is grown or given back.
    EXPECT_LE(inflateBytes(packed, kMaxDecodedBytes, n).capacity(), n + 1);

    // The bound holds whatever the caller expects.
    for (const qsizetype expected : {qsizetype(-1), n - 1, n, n + 1}) {
        SCOPED_TRACE(expected);
        try {
            // The bound is one byte less than the data, so the error has to come even when the
            // expected size is within it. With the bound at exactly n, the same data passes below.
            inflateBytes(packed, n - 1, expected);
            ADD_FAILURE() << "no error";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.message, QStringLiteral("Flate stream expands beyond %1 bytes").arg(n - 1));
        }
        EXPECT_EQ(inflateBytes(packed, n, expected), plain);
    }
    for (const QByteArray &bad : {QByteArray(), QByteArray("not zlib at all"), packed.mid(2)})
        EXPECT_THROW(inflateBytes(bad, kMaxDecodedBytes, n), PdfException);
}

// Rows behind a PNG predictor are decoded in the data's own bytes; data shared with another
// array is copied first, so the other array keeps its bytes.
TEST(FilterTest, PredictorLeavesSharedDataAlone)
{
    PredictorParams p;
    p.predictor = 15;
    p.colors = 3;
    p.columns = 5;
    QByteArray coded;
    for (int row = 0; row < 40; ++row) {
        // A row is one tag byte and 5 * 3 = 15 sample bytes, so 40 rows are 640 coded bytes and
        // 600 decoded ones.
        coded += char(row % 5);
        for (int i = 0; i < 15; ++i)
            coded += char(row * 31 + i * 7);
    }
    // A copied QByteArray shares its bytes until one of the two is written to, so the decoder is
    // handed shared data in the next call.
    const QByteArray kept = coded;
    const QByteArray decoded = applyPredictorParams(p, coded);
    EXPECT_EQ(coded, kept);
    EXPECT_EQ(decoded.size(), 40 * 15);
    // The same rows decoded from an unshared array.
    EXPECT_EQ(applyPredictorParams(p, QByteArray(kept.constData(), kept.size())), decoded);
    // The sizes a PNG predictor adds a tag byte per row to.
    EXPECT_EQ(predictedInputSize(p, decoded.size()), coded.size());

    // Through a stream dictionary: the samples' size given or not, too small or too large,
    // the same rows.
    CosDict parms;
    parms.insert("Predictor", CosObj(15));
    parms.insert("Colors", CosObj(3));
    parms.insert("Columns", CosObj(5));
    CosDict dict;
    dict.insert("Filter", CosObj::fromName("FlateDecode"));
    dict.insert("DecodeParms", CosObj(parms));
    const QByteArray packed = zlibCompress(kept);
    // The expected size counts samples after the predictor, 600 here, while the inflated data has
    // 640 bytes. The other values are one row too few and one row too many, and -1 stands for a
    // size not known.
    for (const qsizetype expected : {qsizetype(-1), decoded.size(), decoded.size() - 15, decoded.size() + 15}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(decodeStream(dict, packed, nullptr, kMaxDecodedBytes, expected), decoded);
    }
    // Predictor 2 has no tag bytes, so the size stays the same, and an unknown size of -1 stays
    // unknown.
    p.predictor = 2;
    EXPECT_EQ(predictedInputSize(p, 600), 600);
    EXPECT_EQ(predictedInputSize(p, -1), -1);
}

// Each decoder gets data that passes its bound by little, so it must stop with an error, and then
// the same data with twice the bound, which must decode.
TEST(FilterTest, ExpansionBounds)
{
    const qsizetype limit = 1 << 20;
    struct Case {
        const char *message;
        std::function<QByteArray(qsizetype)> decode;
    };
    const QByteArray zeros = zlibCompress(QByteArray(limit + 1, '\0'));
    // 0x81 repeats the next byte 257 - 129 = 128 times. The 8193 pairs give 1 MiB and 128 bytes.
    QByteArray runs;
    for (int i = 0; i < limit / 128 + 1; ++i)
        runs += QByteArray("\x81\x00", 2);
    // LZW: each code names the newest entry, one byte longer than the one before; once the
    // table is full the longest entry repeats.
    std::vector<std::pair<int, int>> codes{{65, 9}};
    // The first free code, after 256 byte values and the clear and end codes. It goes up with each
    // code written, to follow the decoder's table.
    int tableSize = 258;
    for (int code = 258; code < 4096; ++code) {
        // With EarlyChange 1 the codes widen one entry early: code 510 still has 9 bits, while 511
        // already has 10 because 511 + 1 reaches 512. A wrong width here would shift all the codes
        // after it.
        const int width = tableSize + 1 >= 2048 ? 12 : tableSize + 1 >= 1024 ? 11 : tableSize + 1 >= 512 ? 10 : 9;
        codes.push_back({code, width});
        ++tableSize;
    }
    // Entry c is c - 256 bytes long, so 4095 stands for 3839 bytes. The codes up to it give
    // 7370880 bytes, still below 8 MiB; 600 repeats add 2303400, which passes 8 MiB but not the 16
    // MiB of the second call.
    for (int i = 0; i < 600; ++i)
        codes.push_back({4095, 12});
    const Case cases[] = {
        {"Flate stream expands beyond 1 MiB", [&](qsizetype l) { return inflateBytes(zeros, l); }},
        {"RunLength stream expands beyond 1 MiB", [&](qsizetype l) { return decodeRunLength(runs, l); }},
        {"ASCII85 stream expands beyond 1 MiB",
         [&](qsizetype l) { return decodeAscii85(QByteArray(limit / 4 + 1, 'z'), l); }},
        {"LZW stream expands beyond 8 MiB", [&](qsizetype l) { return decodeLzw(packCodes(codes), 1, l * 8); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.decode(limit);
            ADD_FAILURE() << "no error";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, 6000);
            EXPECT_EQ(e.message, QString::fromLatin1(c.message));
        }
        // The message names the bound the caller gave.
        EXPECT_EQ(decodedBoundText(limit), QStringLiteral("1 MiB"));
        // Just below the bound the same kind of data decodes.
        EXPECT_NO_THROW(c.decode(limit * 2));
    }
}

TEST(FilterTest, Predictors)
{
    // The arguments follow the order predictor, colours, bits per component, columns, as the table
    // below gives them.
    auto params = [](qint64 predictor, qint64 colors, qint64 bpc, qint64 columns) {
        PredictorParams p;
        p.predictor = predictor;
        p.colors = colors;
        p.bitsPerComponent = bpc;
        p.columns = columns;
        return p;
    };
    struct Case {
        const char *what;
        PredictorParams params;
        QByteArray data;
        QByteArray expected;
    };
    // Two rows of tag 2 (Up) and four bytes. The second row's ones are added to the row above: 1 2
    // 3 4 becomes 2 3 4 5.
    const QByteArray upRows("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10);
    // For PNG predictors the row's tag picks the filter, whatever the predictor's number: 10 with
    // tag 1 is undone as Sub. In the average case the second row gives 2 + (0 + 4) / 2 = 4 and 2 +
    // (4 + 8) / 2 = 8. In the Paeth case both bytes are predicted from above: 1 + 10 = 11 and 1 +
    // 20 = 21. Parameters that cannot be used leave the data as it is; 2^60 columns of 8 bits
    // would overflow a signed 64-bit row size.
    const Case cases[] = {
        {"png up", params(12, 1, 8, 4), upRows, QByteArray("\x01\x02\x03\x04\x02\x03\x04\x05", 8)},
        {"png up, partial row dropped", params(12, 1, 8, 4), upRows + "\x02\x01",
         QByteArray("\x01\x02\x03\x04\x02\x03\x04\x05", 8)},
        {"png sub", params(10, 1, 8, 3), QByteArray("\x01\x05\x01\x01", 4), QByteArray("\x05\x06\x07", 3)},
        {"png sub two colours", params(10, 2, 8, 2), QByteArray("\x01\x05\x06\x01\x01", 5),
         QByteArray("\x05\x06\x06\x07", 4)},
        {"png average", params(15, 1, 8, 2), QByteArray("\x00\x04\x08\x03\x02\x02", 6),
         QByteArray("\x04\x08\x04\x08", 4)},
        {"png paeth", params(15, 1, 8, 2), QByteArray("\x00\x0a\x14\x04\x01\x01", 6),
         QByteArray("\x0a\x14\x0b\x15", 4)},
        {"png unknown type copies", params(12, 1, 8, 2), QByteArray("\x09\x07\x08", 3), QByteArray("\x07\x08", 2)},
        {"tiff", params(2, 1, 8, 3), QByteArray("\x01\x01\x01\x02\x02\x02\x05", 7),
         QByteArray("\x01\x02\x03\x02\x04\x06\x05", 7)},
        {"tiff 4 bits unchanged", params(2, 1, 4, 2), QByteArray("\x01\x01", 2), QByteArray("\x01\x01", 2)},
        {"predictor 1 unchanged", params(1, 1, 8, 2), QByteArray("\x02\x01\x01", 3), QByteArray("\x02\x01\x01", 3)},
        {"colors out of range", params(12, 33, 8, 1), QByteArray("\x02\x01", 2), QByteArray("\x02\x01", 2)},
        {"bad bits", params(12, 1, 3, 1), QByteArray("\x02\x01", 2), QByteArray("\x02\x01", 2)},
        {"huge columns", params(12, 1, 8, qint64(1) << 60), QByteArray("\x02\x01", 2), QByteArray("\x02\x01", 2)},
        {"rows larger than data", params(12, 4, 16, 100), QByteArray("\x02\x01", 2), QByteArray("\x02\x01", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(applyPredictorParams(c.params, c.data).toHex(), c.expected.toHex());
    }
}

} // namespace
} // namespace teskpdf
