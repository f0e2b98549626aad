/*
 * Tests reading, writing and rewriting of CFF font programs, plus building them from Type 1 faces.
 * The CID-keyed inputs are assembled byte by byte by buildCff, which shares no code with the
 * functions under test. rewriteCff turns them into programs whose glyph numbers equal their CIDs,
 * or hands them back unchanged. FreeType then opens input and output, and the tests compare
 * advances, points, boxes or rendered pixels glyph by glyph. Warnings pass through one global
 * pointer that WarningCapture sets and clears, so just one capture may be alive at a time.
 */
#include "engine/resources/cff_program.h"

#include "engine/resources/font_library.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace teskpdf;

namespace {

// --- Capturing Qt warnings

QStringList *capturedWarnings = nullptr;

// While this handler is installed nothing is passed on to the previous one: warnings land in the
// list and messages of other types are dropped.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (capturedWarnings && type == QtWarningMsg)
        capturedWarnings->append(text);
}

// Collects Qt warnings for the lifetime of the object. Captures must not be nested, because the
// inner destructor sets the shared pointer to null and the outer capture would then collect
// nothing more.
struct WarningCapture {
    QStringList warnings;
    QtMessageHandler previous;
    WarningCapture()
    {
        // The pointer is set before the handler goes in, and the destructor takes the handler out
        // before it clears the pointer, so an installed handler finds a live list.
        capturedWarnings = &warnings;
        previous = qInstallMessageHandler(captureMessage);
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(previous);
        capturedWarnings = nullptr;
    }
};

// The full warning text expected for a reason. The tests compare whole strings, so any change of
// wording in the code under test has to be repeated here.
QString notRewritten(const char *reason)
{
    return QStringLiteral("pdfrig: CID-keyed CFF program not rewritten (%1) - glyphs may be "
                          "missing in viewers")
        .arg(QLatin1String(reason));
}

// --- A writer for small CID-keyed CFF programs of our own, independent of the code under
// test: INDEXes always with 2-byte offsets, offsets always as 5-byte integers.

QByteArray index2(const std::vector<QByteArray> &elements)
{
    // Layout: two bytes of count, one byte of offset size, count + 1 offsets, then the data.
    // Offsets count from 1, relative to the byte before the data. For "Adobe" and "Japan1" they
    // are 1, 6 and 12, which makes 3 + 6 + 11 = 20 bytes in all. The last offset must fit two
    // bytes, so the data has to stay below 65535 bytes.
    QByteArray b;
    const int count = int(elements.size());
    b.append(char(count >> 8)).append(char(count & 0xFF));
    // An empty INDEX is the count alone, without offset size or offsets.
    if (count == 0)
        return b;
    b.append(char(2));
    int offset = 1;
    auto put = [&b](int v) { b.append(char(v >> 8)).append(char(v & 0xFF)); };
    put(offset);
    for (const QByteArray &e : elements) {
        offset += int(e.size());
        put(offset);
    }
    for (const QByteArray &e : elements)
        b += e;
    return b;
}

// Byte 29 followed by the value in four big-endian bytes: 391 becomes 1d 00 00 01 87. The length
// is 5 for any value, and buildCff depends on that: it measures DICTs with zeros as offsets before
// the real offsets are known, and patch32 swaps values in place.
QByteArray fixed(qint64 v)
{
    QByteArray b(1, char(29));
    for (int k = 3; k >= 0; --k)
        b.append(char((quint32(qint32(v)) >> (8 * k)) & 0xFF));
    return b;
}

// -107..107 as one byte.
QByteArray num(int v)
{
    // The range is the caller's duty, there is no check: -107 gives byte 32, 0 gives 139 and 107
    // gives 246. Values outside it would come out as an operator or as the start of a longer
    // number.
    return QByteArray(1, char(v + 139));
}

// Operators of two bytes are written as 1200 plus their second byte: 1236 gives 0c 24, while 17
// gives 11. CharString operators go through here as well, since those used are single bytes.
QByteArray op(int code)
{
    return code >= 1200 ? QByteArray(1, char(12)) + char(code - 1200) : QByteArray(1, char(code));
}

// A glyph with its own shape: an L of size depending on its number.
QByteArray glyphProgram(int g)
{
    // The first number is the advance: it stands before the two operands of the move and is added
    // to nominalWidthX, which buildCff sets to 0. Glyph 5 thus has advance 55 and the points
    // (0,0), (15,0) and (15,25). As advance and points both depend on g, a glyph that ends up
    // under a wrong number is noticed.
    return num(50 + g) + num(0) + num(0) + op(21) + num(10 + g) + num(0) + op(5) + num(0) + num(20 + g) + op(5)
           + op(14);
}

QByteArray be16(int v)
{
    return QByteArray(1, char((v >> 8) & 0xFF)) + char(v & 0xFF);
}

// How one Private DICT is laid out. The Subrs offset counts from the start of the DICT, not from
// the start of the program.
struct PrivateSpec {
    bool withSubrs = false;
    qint64 subrsOffset = -1; // -1: after the DICT and the gap
    // A gap above 0 keeps the Subrs from following the DICT directly, so code that assumed they
    // touch would read the wrong bytes.
    int gap = 3;             // bytes between the DICT and its Subrs
};

// Describes one test program. The defaults give a valid program of 6 glyphs with one font DICT and
// one Private, and each test changes only what it is about.
struct CffSpec {
    int glyphs = 6;
    QByteArray charset;         // raw charset bytes; empty: no charset operator
    qint64 charsetOperand = -1; // >= 0: this operand instead of the charset's offset
    bool cidKeyed = true;
    bool withFdSelect = true;
    // Two entries with the same number make two font DICTs share one Private, as {0, 0} does; {0,
    // 1} gives each its own.
    std::vector<int> fdPrivate = {0}; // per font DICT: which Private it names
    std::vector<PrivateSpec> privates = {{}};
    bool glyphOneCallsSubr = false;
};

// The finished program together with the absolute positions of its parts, so that a test can
// damage one chosen field and leave the other bytes alone.
struct BuiltCff {
    QByteArray bytes;
    // The position is that of the leading byte 29, so the value itself starts one byte later and
    // callers of patch32 add 1.
    std::map<int, qint64> topOperand; // operator -> position of its 5-byte operand
    qint64 charsetAt = 0, fdSelectAt = 0, charStringsAt = 0, fdArrayAt = 0;
    // A font DICT is 11 bytes: the Private's size as byte 29 and four bytes, its offset in the
    // same form, then the operator. The size value is therefore at + 1 and the offset value at +
    // 6.
    std::vector<qint64> fdDictAt; // position of each font DICT
    std::vector<qint64> privateAt;
    QByteArray charStringIndex;
    std::vector<QByteArray> privateDicts;

    // Overwrites four value bytes and leaves the leading 29 alone. The program keeps its length,
    // so the other recorded positions stay valid after a patch.
    void patch32(qint64 at, qint64 v)
    {
        const QByteArray f = fixed(v);
        for (int i = 1; i < 5; ++i)
            bytes[at + i - 1] = f[i];
    }
};

// Lays the parts out in a fixed order and works in two passes: DICTs are first built with zero
// offsets to learn their sizes, then again with the real ones. With 6 glyphs, a 4-byte charset and
// the other defaults, the charset is at 102, FDSelect at 106, CharStrings at 114, FDArray at 197
// and the Private at 215, for 219 bytes in total.
BuiltCff buildCff(const CffSpec &spec)
{
    BuiltCff out;
    std::vector<QByteArray> glyphs;
    // With the option set, glyph 1 moves to the origin and leaves its lines to a local subroutine.
    // The operand -107 means subroutine 0, because a bias of 107 is added for small Subrs INDEXes.
    // Its advance stays 51, the same as glyphProgram(1) gives.
    for (int g = 0; g < spec.glyphs; ++g)
        glyphs.push_back(g == 1 && spec.glyphOneCallsSubr
                             ? num(51) + num(0) + num(0) + op(21) + num(-107) + op(10) + op(14)
                             : glyphProgram(g));
    out.charStringIndex = index2(glyphs);

    // Private DICTs, each optionally followed by a gap and its local Subrs.
    std::vector<QByteArray> privateBlocks;
    for (size_t i = 0; i < spec.privates.size(); ++i) {
        const PrivateSpec &p = spec.privates[i];
        // defaultWidthX differs between the Privates, so that each DICT's bytes are unique.
        QByteArray dict = num(int(i)) + op(20) + num(0) + op(21);
        if (p.withSubrs) {
            // The 4 bytes so far plus 5 for the operand and 1 for its operator make 10, so with a
            // gap of 3 the Subrs start 13 bytes after the DICT's first byte. An explicit
            // subrsOffset replaces only the operand; the Subrs themselves are still written behind
            // the gap.
            const qint64 dictSize = dict.size() + 6;
            dict += fixed(p.subrsOffset >= 0 ? p.subrsOffset : dictSize + p.gap) + op(19);
            out.privateDicts.push_back(dict);
            const QByteArray subr = num(30) + num(0) + op(5) + num(0) + num(30) + op(5) + op(11);
            privateBlocks.push_back(dict + QByteArray(p.gap, '\0') + index2({subr}));
        } else {
            out.privateDicts.push_back(dict);
            privateBlocks.push_back(dict);
        }
    }

    // Version 1.0 with a header size of 4, which is where the Name INDEX starts. The tests find
    // that INDEX through byte 2.
    const QByteArray header = QByteArray::fromHex("01000401");
    const QByteArray names = index2({"TestCID"});
    // Strings of the program's own are numbered from 391, after the standard ones, so these two
    // are the 391 and 392 that the Top DICT names.
    const QByteArray strings = index2({"Adobe", "Japan1"});
    const QByteArray globalSubrs = index2({});
    QByteArray fdSelect;
    if (spec.fdPrivate.size() == 1) {
        // Format 3: one range from glyph 0 with font DICT 0, then the sentinel.
        fdSelect = QByteArray::fromHex("030001000000") + be16(spec.glyphs);
    } else {
        // Format 0: glyphs 0-2 use font DICT 0, glyphs 3-5 font DICT 1, and so on.
        fdSelect = QByteArray(1, '\0');
        // With 6 glyphs and two font DICTs the bytes after the format are 0 0 0 1 1 1.
        for (int g = 0; g < spec.glyphs; ++g)
            fdSelect.append(char((g / 3) % int(spec.fdPrivate.size())));
    }

    // Builds the Top DICT for the given offsets. Its length depends on the spec but not on the
    // offsets, so the measuring call with zeros and the final call give the same size. Positions
    // are recorded relative to the DICT and moved to absolute ones further down.
    auto topDict = [&](qint64 charsetAt, qint64 fdSelectAt, qint64 charStringsAt, qint64 fdArrayAt,
                       std::map<int, qint64> *positions) {
        QByteArray d;
        // The registry, ordering and supplement come first, as CFF requires of a CID-keyed Top
        // DICT. Without cidKeyed this entry and the CID count are left out, while the FDArray and
        // FDSelect entries stay.
        if (spec.cidKeyed)
            d += fixed(391) + fixed(392) + fixed(2) + op(1230);
        d += num(0) + num(-100) + num(100) + num(100) + op(5); // FontBBox, copied through
        if (spec.cidKeyed)
            d += fixed(spec.glyphs + 20) + op(1234);
        auto entry = [&](int code, qint64 value) {
            if (positions)
                (*positions)[code] = d.size();
            d += fixed(value) + op(code);
        };
        // An explicit operand wins over the real offset. That is how a test names a predefined
        // charset such as 0 or 1, which is a number and not a position.
        if (!spec.charset.isEmpty() || spec.charsetOperand >= 0)
            entry(15, spec.charsetOperand >= 0 ? spec.charsetOperand : charsetAt);
        // Leaving this entry out hides FDSelect from a reader, but its bytes are still written, so
        // the offsets of the later parts do not shift.
        if (spec.withFdSelect)
            entry(1237, fdSelectAt);
        entry(17, charStringsAt);
        entry(1236, fdArrayAt);
        return d;
    };
    auto fdArray = [&](const std::vector<qint64> &privateOffsets, std::vector<qint64> *positions) {
        std::vector<QByteArray> dicts;
        for (size_t i = 0; i < spec.fdPrivate.size(); ++i) {
            const int p = spec.fdPrivate[i];
            dicts.push_back(fixed(out.privateDicts[size_t(p)].size()) + fixed(privateOffsets[size_t(p)]) + op(18));
        }
        QByteArray b = index2(dicts);
        if (positions) {
            // Count, offset size and n + 1 two-byte offsets precede the data. One font DICT starts
            // at 7 within the INDEX; two start at 9 and 20.
            qint64 at = 3 + 2 * qint64(dicts.size() + 1);
            for (const QByteArray &d : dicts) {
                positions->push_back(at);
                at += d.size();
            }
        }
        return b;
    };

    const std::vector<qint64> zeros(spec.privates.size(), 0);
    // The offsets in this call are placeholders, only the size of the result is used.
    const qint64 topIndexSize = index2({topDict(0, 0, 0, 0, nullptr)}).size();
    out.charsetAt = header.size() + names.size() + topIndexSize + strings.size() + globalSubrs.size();
    out.fdSelectAt = out.charsetAt + spec.charset.size();
    out.charStringsAt = out.fdSelectAt + fdSelect.size();
    out.fdArrayAt = out.charStringsAt + out.charStringIndex.size();
    qint64 at = out.fdArrayAt + fdArray(zeros, nullptr).size();
    for (const QByteArray &block : privateBlocks) {
        out.privateAt.push_back(at);
        at += block.size();
    }

    std::map<int, qint64> positions;
    const QByteArray top = topDict(out.charsetAt, out.fdSelectAt, out.charStringsAt, out.fdArrayAt, &positions);
    // The 3 is count and offset size, the 4 the two offsets of a single element. With the 4-byte
    // header and 14 bytes of names the DICT starts at 25.
    const qint64 topAt = header.size() + names.size() + 3 + 4; // one element, 2-byte offsets
    for (auto [code, pos] : positions)
        out.topOperand[code] = topAt + pos;
    std::vector<qint64> fdPositions;
    const QByteArray fds = fdArray(out.privateAt, &fdPositions);
    for (qint64 p : fdPositions)
        out.fdDictAt.push_back(out.fdArrayAt + p);

    // This order must match the sums above, from charsetAt to privateAt; a part moved here without
    // changing them leaves the offsets pointing at other data.
    out.bytes = header + names + index2({top}) + strings + globalSubrs + spec.charset + fdSelect + out.charStringIndex
                + fds;
    for (const QByteArray &block : privateBlocks)
        out.bytes += block;
    return out;
}

// Charsets for 6 glyphs.
QByteArray charsetFormat0(const std::vector<int> &cids)
{
    // After the format byte comes one CID per glyph starting with glyph 1, as glyph 0 has CID 0
    // and is not listed. For 6 glyphs the caller passes 5 CIDs.
    QByteArray b(1, '\0');
    for (int c : cids)
        b += be16(c);
    return b;
}

// --- FreeType as the independent reader

struct Face {
    // The face is opened on this buffer, so the program has to stay alive and unchanged for as
    // long as the face is in use.
    QByteArray bytes;
    FT_Face face = nullptr;
    explicit Face(QByteArray program) : bytes(std::move(program))
    {
        openFontFace(fontLibrary(), reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), 0, &face);
    }
    ~Face() { closeFontFace(face); }
    // A copy would hold the same FT_Face, and both destructors would close it.
    Face(const Face &) = delete;
    Face &operator=(const Face &) = delete;
};

// What two glyphs must share to count as equal: the advance and the point coordinates in order.
// The defaults, -1 and no points, stand for a glyph that could not be loaded.
struct GlyphShape {
    qint64 advance = -1;
    std::vector<std::pair<long, long>> points;
    bool operator==(const GlyphShape &) const = default;
};

// Values are in font units, so faces can be compared without choosing a size. For a bare CID-keyed
// CFF program FreeType takes the index as a CID; for a font wrapped in an SFNT file it is the
// glyph number.
GlyphShape shapeOf(FT_Face face, FT_UInt index)
{
    GlyphShape s;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return s;
    s.advance = face->glyph->metrics.horiAdvance;
    const FT_Outline &o = face->glyph->outline;
    for (int i = 0; i < o.n_points; ++i)
        s.points.emplace_back(o.points[i].x, o.points[i].y);
    return s;
}

// Registry, ordering and supplement joined with hyphens, such as "Adobe-Japan1-2", or "none" when
// FreeType finds no such entry in the face.
std::string rosOf(FT_Face face)
{
    const char *registry = nullptr, *ordering = nullptr;
    FT_Int supplement = -1;
    if (FT_Get_CID_Registry_Ordering_Supplement(face, &registry, &ordering, &supplement) != 0)
        return "none";
    return std::string(registry) + "-" + ordering + "-" + std::to_string(supplement);
}

} // namespace

// --- Format primitives

TEST(CffFormat, OperandEncodingsTable)
{
    // Each lambda appends to an empty array and returns hex, so that a row of the table shows
    // exactly the bytes that one value produces.
    auto dictInt = [](qint64 v) {
        QByteArray b;
        appendCffDictInteger(b, v);
        return b.toHex();
    };
    auto real = [](double v) {
        QByteArray b;
        appendCffDictReal(b, v);
        return b.toHex();
    };
    auto cs = [](qint64 v) {
        QByteArray b;
        cffCharStringNumber(b, v);
        return b.toHex();
    };
    auto fixedInt = [](qint64 v) {
        QByteArray b;
        appendCffDictFixedInteger(b, v);
        return b.toHex();
    };

    // The rows sit on both sides of each change of length. 1131 is the last two-byte value: 1131 -
    // 108 = 1023 = 3 * 256 + 255, hence fa ff. From 1132 on a DICT gets the five-byte form, a
    // CharString the three-byte one, where 40000 is held at 32767 and -40000 at -32768. Reals are
    // packed as nibbles: 0.001 is 0 a 0 0 1 f, with a as the point and f as the end, and a second
    // f fills up an odd count, as in 1c07ff for 1e-7.
    const std::pair<QByteArray, const char *> cases[] = {
        {dictInt(0), "8b"},
        {dictInt(107), "f6"},
        {dictInt(-107), "20"},
        {dictInt(108), "f700"},
        {dictInt(1131), "faff"},
        {dictInt(-108), "fb00"},
        {dictInt(-1131), "feff"},
        {dictInt(1132), "1d0000046c"},
        {dictInt(-1132), "1dfffffb94"},
        {dictInt(391), "f81b"},
        {fixedInt(0), "1d00000000"},
        {fixedInt(-1), "1dffffffff"},
        {real(0.001), "1e0a001f"},
        {real(-2.25), "1ee2a25f"},
        {real(1.0 / 2048), "1e0a000488281"
                           "25f"},
        {real(1e-7), "1e1c07ff"},
        {real(1e20), "1e1b20ff"},
        {real(0), "1e0f"},
        {cs(0), "8b"},
        {cs(1131), "faff"},
        {cs(-1131), "feff"},
        {cs(1132), "1c046c"},
        {cs(32767), "1c7fff"},
        {cs(40000), "1c7fff"},
        {cs(-32768), "1c8000"},
        {cs(-40000), "1c8000"},
    };
    for (const auto &[got, expected] : cases)
        EXPECT_EQ(got, QByteArray(expected));
}

TEST(CffFormat, IndexWriteAndRead)
{
    EXPECT_EQ(writeCffIndex({}).toHex(), "0000");
    EXPECT_EQ(writeCffIndex({"ab"}).toHex(), "0001010103"
                                             "6162");
    // 1 + 254 data bytes still fit one-byte offsets; 1 + 255 do not.
    EXPECT_EQ(writeCffIndex({QByteArray(254, 'x')}).at(2), 1);
    EXPECT_EQ(writeCffIndex({QByteArray(255, 'x')}).at(2), 2);
    // The last offset is 70001, more than the 65535 that two bytes can hold.
    EXPECT_EQ(writeCffIndex({QByteArray(70000, 'x')}).at(2), 3);

    const QList<QByteArray> elements = {"one", "", QByteArray(300, 'z'), "four"};
    // Bytes before and after the INDEX show that offsets are taken from its own start and that end
    // is the position right behind its data. The empty element must survive as an element of its
    // own.
    const QByteArray bytes = QByteArray("pre") + writeCffIndex(elements) + "post";
    CffReader r(bytes);
    const CffReader::Index index = r.readIndex(3);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(index.elements, elements);
    EXPECT_EQ(bytes.mid(index.end), "post");

    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // Each row must clear ok(). In "data beyond the bytes" the offsets 1 and 5 ask for four bytes
    // of data where two follow, and in "offsets cut off" two elements need three offsets but just
    // one is there.
    const Case bad[] = {
        {"count cut off", QByteArray::fromHex("00")},
        {"offSize 0", QByteArray::fromHex("0001000101") + "a"},
        {"offSize 5", QByteArray::fromHex("0001050000000001"
                                          "0000000002")
                          + "a"},
        {"first offset 0", QByteArray::fromHex("0001010002") + "ab"},
        {"decreasing offsets", QByteArray::fromHex("000201030201") + "ab"},
        {"data beyond the bytes", QByteArray::fromHex("0001010105") + "ab"},
        {"offsets cut off", QByteArray::fromHex("00020101")},
    };
    for (const Case &c : bad) {
        CffReader reader(c.bytes);
        reader.readIndex(0);
        EXPECT_FALSE(reader.ok()) << c.what;
    }
    // An INDEX with count 0 ends right after its two count bytes.
    CffReader empty(QByteArray::fromHex("0000"));
    EXPECT_EQ(empty.readIndex(0).end, 2);
    EXPECT_TRUE(empty.ok());
    // Once cleared, the flag stays cleared.
    CffReader r2(QByteArray::fromHex("0102"));
    // Position 1 holds the last byte, so a two-byte read runs past the end: it gives 0 and clears
    // the flag.
    EXPECT_EQ(r2.u16(1), 0u);
    // The byte at 0 is 1, yet the result is 0: after a failed read, a read of an existing byte
    // gives 0 too.
    EXPECT_EQ(r2.byte(0), 0u);
    EXPECT_FALSE(r2.ok());
}

TEST(CffFormat, DictParsingTable)
{
    using Values = QList<qint64>;
    // One DICT as bytes, whether it parses, and the operators with their operands in order. The
    // entries are compared only for valid rows. Operators of two bytes appear as 1200 plus the
    // second byte, so 0c 24 is 1236.
    struct Case {
        const char *what;
        QByteArray bytes;
        bool valid;
        std::vector<std::pair<int, Values>> entries;
    };
    const Case cases[] = {
        {"small integers and an operator",
         QByteArray::fromHex("8b20f6"
                             "05"),
         true,
         {{5, Values{0, -107, 107}}}},
        {"two-byte forms",
         QByteArray::fromHex("f700faff"
                             "fb00feff"
                             "11"),
         true,
         {{17, Values{108, 1131, -108, -1131}}}},
        {"28 and 29",
         QByteArray::fromHex("1c8000"
                             "1d7fffffff"
                             "0c24"),
         true,
         {{1236, Values{-32768, 2147483647}}}},
        {"real counts as 0",
         QByteArray::fromHex("1e0a001f"
                             "1ee2a25f"
                             "0c07"),
         true,
         {{1207, Values{0, 0}}}},
        {"real ending in a low nibble",
         QByteArray::fromHex("1e1f"
                             "12"),
         true,
         {{18, Values{0}}}},
        {"operator without operands", QByteArray::fromHex("0e"), true, {{14, Values{}}}},
        {"several entries",
         QByteArray::fromHex("8c00"
                             "8d8e0c1e"),
         true,
         {{0, Values{1}}, {1230, Values{2, 3}}}},
        {"reserved byte 22", QByteArray::fromHex("8b16"), false, {}},
        {"byte 255", QByteArray::fromHex("ff05"), false, {}},
        {"byte 31", QByteArray::fromHex("1f05"), false, {}},
        {"28 cut off", QByteArray::fromHex("1c80"), false, {}},
        {"29 cut off", QByteArray::fromHex("1d000000"), false, {}},
        {"real without end", QByteArray::fromHex("1e0a00"), false, {}},
        {"247 cut off", QByteArray::fromHex("f7"), false, {}},
        {"12 cut off", QByteArray::fromHex("8b0c"), false, {}},
        {"operands left over", QByteArray::fromHex("0e8b"), false, {}},
    };
    for (const Case &c : cases) {
        QList<CffDictEntry> entries;
        EXPECT_EQ(parseCffDict(c.bytes, entries), c.valid) << c.what;
        if (!c.valid)
            continue;
        ASSERT_EQ(entries.size(), qsizetype(c.entries.size())) << c.what;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(entries[i].op, c.entries[i].first) << c.what;
            EXPECT_EQ(entries[i].operands, c.entries[i].second) << c.what;
        }
    }
    // Operand bytes are kept exactly as read.
    QList<CffDictEntry> entries;
    ASSERT_TRUE(parseCffDict(QByteArray::fromHex("1d00000005"
                                                 "1e0a001f"
                                                 "f700"
                                                 "0c1e"),
                             entries));
    // Real operands are parsed as 0, so these raw bytes are the only place where their value
    // survives. The operator is not part of them, and the 5 keeps its five-byte form although one
    // byte would do.
    EXPECT_EQ(entries[0].operandBytes.toHex(), "1d000000051e0a001ff700");
}

TEST(CffFormat, StringIds)
{
    QList<QByteArray> strings = {"Adobe", "Japan1"};
    // The number is 391 plus the position in the list. An unknown string is appended and gets the
    // next number; asking for it again finds it, so the list ends with three strings and not four.
    EXPECT_EQ(cffStringId(strings, "Adobe"), 391);
    EXPECT_EQ(cffStringId(strings, "Japan1"), 392);
    EXPECT_EQ(cffStringId(strings, "Identity"), 393);
    EXPECT_EQ(cffStringId(strings, "Identity"), 393);
    EXPECT_EQ(strings, (QList<QByteArray>{"Adobe", "Japan1", "Identity"}));
}

// --- Rewriting CID-keyed programs

namespace {

// Format 1, first CID 11, four more after it: glyphs 1 to 5 have the CIDs 11 to 15.
const QByteArray kFormat1Cids11To15 = QByteArray::fromHex("01000b04");

// The charset offset of a program's Top DICT, read with the code under test's own parser.
QByteArray charsetBytesOf(const QByteArray &program, int length)
{
    // Goes from the header size in byte 2 over the Name INDEX to the Top DICT and takes the
    // operand of operator 15 as a position in the program. If a step fails the result is empty,
    // which matches no expected charset.
    CffReader r(program);
    const auto names = r.readIndex(r.byte(2));
    const auto top = r.readIndex(names.end);
    QList<CffDictEntry> entries;
    if (!r.ok() || top.elements.size() != 1 || !parseCffDict(top.elements[0], entries))
        return {};
    for (const CffDictEntry &e : entries)
        if (e.op == 15 && e.operands.size() == 1)
            return program.mid(e.operands[0], length);
    return {};
}

// The out parameters of rewriteCff together with the warnings it raised. The -1 is what glyphs
// keeps if the call does not set it.
struct RewriteResult {
    QByteArray program;
    bool rewritten = false;
    int glyphs = -1;
    QStringList warnings;
};

RewriteResult rewrite(const QByteArray &program)
{
    // The capture covers just this call, and its list is copied before it is destroyed on return.
    // For that reason rewrite must not be called while another WarningCapture is alive.
    WarningCapture capture;
    RewriteResult r;
    r.program = rewriteCff(program, r.rewritten, r.glyphs);
    r.warnings = capture.warnings;
    return r;
}

} // namespace

// Inputs that return byte for byte the same and without a warning. Besides charsets that are the
// identity already and name-keyed programs, these include programs damaged in the header, the Name
// INDEX or the Top DICT. Damage in the later parts of a CID-keyed program has to be reported,
// which DamagedProgramsWarnAndComeBackUnchanged covers.
TEST(RewriteCff, ProgramsThatNeedNoRewriteComeBackSilently)
{
    // Applies a change to a program that would otherwise be rewritten, so that the change alone
    // accounts for the different result.
    auto spec = [](auto change) {
        CffSpec s;
        s.charset = kFormat1Cids11To15;
        change(s);
        return buildCff(s).bytes;
    };
    struct Case {
        const char *what;
        QByteArray program;
    };
    const Case cases[] = {
        {"identity charset, format 0", spec([](CffSpec &s) {
             s.charset = charsetFormat0({1, 2, 3, 4, 5});
         })},
        {"identity charset, format 2", spec([](CffSpec &s) { s.charset = QByteArray::fromHex("0200010004"); })},
        {"identity charset, format 1 with a range past the last glyph",
         spec([](CffSpec &s) { s.charset = QByteArray::fromHex("010001ff"); })},
        {"predefined charset 0", spec([](CffSpec &s) {
             s.charset.clear();
             s.charsetOperand = 0;
         })},
        {"no charset operator", spec([](CffSpec &s) { s.charset.clear(); })},
        {"name-keyed program", spec([](CffSpec &s) { s.cidKeyed = false; })},
        {"three bytes", QByteArray::fromHex("010004")},
        {"major version 2", QByteArray(1, char(2)) + spec([](CffSpec &) {}).mid(1)},
        {"Name INDEX damaged", QByteArray::fromHex("01000401"
                                                   "0001"
                                                   "00")},
        {"Top DICT unparsable",
         [&] {
             BuiltCff b = buildCff(CffSpec{});
             // It replaces the leading 29 of the CharStrings operand, so parsing stops inside the
             // DICT.
             b.bytes[b.topOperand[17]] = char(31); // a reserved byte
             return b.bytes;
         }()},
    };
    for (const Case &c : cases) {
        const RewriteResult r = rewrite(c.program);
        EXPECT_FALSE(r.rewritten) << c.what;
        EXPECT_EQ(r.program, c.program) << c.what;
        EXPECT_TRUE(r.warnings.isEmpty()) << c.what << ": " << r.warnings.join('\n').toStdString();
    }
}

// For each charset the output must draw as glyph g what the input draws under the CID of g. With
// the two ranges of format 2, CIDs 100 and 101 belong to glyphs 1 and 2, and 500 to 502 to glyphs
// 3 to 5.
TEST(RewriteCff, RewritesCharsetsToIdentity)
{
    struct Case {
        const char *what;
        QByteArray charset;
        std::vector<int> cids; // CID of glyphs 1..5 in the input
    };
    const Case cases[] = {
        {"format 1, CIDs 11 to 15", kFormat1Cids11To15, {11, 12, 13, 14, 15}},
        {"format 0, reversed", charsetFormat0({5, 4, 3, 2, 1}), {5, 4, 3, 2, 1}},
        {"format 2 in two ranges",
         QByteArray::fromHex("02"
                             "00640001"
                             "01f40002"),
         {100, 101, 500, 501, 502}},
    };
    for (const Case &c : cases) {
        CffSpec spec;
        spec.charset = c.charset;
        const BuiltCff input = buildCff(spec);
        const RewriteResult r = rewrite(input.bytes);
        ASSERT_TRUE(r.rewritten) << c.what << ": " << r.warnings.join('\n').toStdString();
        EXPECT_TRUE(r.warnings.isEmpty()) << c.what;
        EXPECT_EQ(r.glyphs, 6);
        // Format 2, first CID 1, four more: the identity for 6 glyphs.
        EXPECT_EQ(charsetBytesOf(r.program, 5).toHex(), "0200010004") << c.what;
        // The whole CharStrings INDEX is carried over as it was, so glyph programs are neither
        // reordered nor encoded anew.
        EXPECT_TRUE(r.program.contains(input.charStringIndex)) << c.what;

        // FreeType reads the input by its CIDs and the output by glyph id: same glyphs.
        Face before(input.bytes);
        Face after(r.program);
        ASSERT_TRUE(before.face && after.face) << c.what;
        EXPECT_EQ(rosOf(before.face), "Adobe-Japan1-2");
        EXPECT_EQ(rosOf(after.face), "Adobe-Identity-0") << c.what;
        EXPECT_EQ(after.face->num_glyphs, 6) << c.what;
        EXPECT_EQ(after.face->bbox.yMin, -100) << "Top DICT entries are kept";
        EXPECT_EQ(shapeOf(after.face, 0), shapeOf(before.face, 0)) << c.what;
        for (int g = 1; g < 6; ++g) {
            const GlyphShape expected = shapeOf(before.face, FT_UInt(c.cids[size_t(g - 1)]));
            // This ties the expected shape to glyph g of glyphProgram. A glyph that fails to load
            // has advance -1 and stops the test here, before two failed loads could compare as
            // equal.
            ASSERT_EQ(expected.advance, 50 + g) << c.what << " glyph " << g;
            EXPECT_EQ(shapeOf(after.face, FT_UInt(g)), expected) << c.what << " glyph " << g;
        }
    }

    // The predefined Expert charsets are rewritten too.
    CffSpec expert;
    // The operand 1 names a predefined charset and is not an offset, so no charset bytes are
    // written for it.
    expert.charsetOperand = 1;
    const RewriteResult r = rewrite(buildCff(expert).bytes);
    EXPECT_TRUE(r.rewritten);
    Face after(r.program);
    ASSERT_TRUE(after.face);
    // 50 + 5, so glyph 5 is found under CID 5 after the rewrite.
    EXPECT_EQ(shapeOf(after.face, 5).advance, 55);
}

// Moving a Private DICT means writing new offsets into the font DICTs and taking its Subrs along.
// A Private that two font DICTs share must still be written once and be named by both.
TEST(RewriteCff, PrivateDictsAndLocalSubrsFollowTheirFontDicts)
{
    struct Case {
        const char *what;
        std::vector<int> fdPrivate;
        std::vector<PrivateSpec> privates;
        int blocks; // Private DICTs expected in the output
    };
    const Case cases[] = {
        {"two font DICTs sharing one Private with Subrs", {0, 0}, {{true, -1, 3}}, 1},
        {"two font DICTs with their own Privates", {0, 1}, {{true, -1, 3}, {false, -1, 3}}, 2},
        {"one font DICT, Subrs right after the DICT", {0}, {{true, -1, 0}}, 1},
    };
    for (const Case &c : cases) {
        CffSpec spec;
        spec.charset = kFormat1Cids11To15;
        spec.fdPrivate = c.fdPrivate;
        spec.privates = c.privates;
        spec.glyphOneCallsSubr = true;
        const BuiltCff input = buildCff(spec);
        const RewriteResult r = rewrite(input.bytes);
        ASSERT_TRUE(r.rewritten) << c.what << ": " << r.warnings.join('\n').toStdString();

        // Finding the DICT unchanged also means that its Subrs operand is unchanged. As that
        // operand counts from the DICT's start, the Subrs have to keep their distance, gap
        // included. The count of 1 rules out a second copy of a shared Private.
        for (const QByteArray &dict : input.privateDicts)
            EXPECT_EQ(r.program.count(dict), 1) << c.what;
        // Each font DICT's Private operands in the output.
        CffReader reader(r.program);
        const auto names = reader.readIndex(reader.byte(2));
        const auto top = reader.readIndex(names.end);
        QList<CffDictEntry> topEntries;
        ASSERT_TRUE(parseCffDict(top.elements.value(0), topEntries));
        qint64 fdArrayAt = -1;
        for (const CffDictEntry &e : topEntries)
            if (e.op == 1236)
                fdArrayAt = e.operands.value(0);
        const auto fdArray = reader.readIndex(fdArrayAt);
        ASSERT_TRUE(reader.ok());
        ASSERT_EQ(fdArray.elements.size(), qsizetype(c.fdPrivate.size()));
        QSet<qint64> offsets;
        for (const QByteArray &fd : fdArray.elements) {
            QList<CffDictEntry> entries;
            ASSERT_TRUE(parseCffDict(fd, entries));
            ASSERT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0].op, 18);
            // The first operand of operator 18 is the size, the second the offset. As a set, equal
            // offsets fall together, so its size is the number of different Private blocks in use.
            offsets.insert(entries[0].operands.value(1));
        }
        EXPECT_EQ(offsets.size(), c.blocks) << c.what;

        // Glyph 1 calls local subroutine 0 of its Private: FreeType draws it only when the
        // Subrs moved along with their DICT.
        Face before(input.bytes);
        Face after(r.program);
        ASSERT_TRUE(before.face && after.face) << c.what;
        const GlyphShape called = shapeOf(after.face, 1);
        // The starting point plus the two lines drawn by the subroutine.
        EXPECT_EQ(called.points.size(), 3u) << c.what;
        // Under the test charset CID 11 is glyph 1 of the input; below, 10 + g is the CID of glyph
        // g in the same way.
        EXPECT_EQ(called, shapeOf(before.face, 11)) << c.what;
        for (int g = 2; g < 6; ++g)
            EXPECT_EQ(shapeOf(after.face, FT_UInt(g)), shapeOf(before.face, FT_UInt(10 + g))) << c.what;
    }
}

// Each program has one damaged part and must yield exactly one warning that names it, with the
// bytes returned as they came in. The reason strings are those of the code under test.
TEST(RewriteCff, DamagedProgramsWarnAndComeBackUnchanged)
{
    auto base = [] {
        CffSpec s;
        s.charset = kFormat1Cids11To15;
        return s;
    };
    struct Case {
        const char *reason;
        QByteArray program;
    };
    // Damage is applied to the finished bytes by way of the recorded positions, so the offsets of
    // the other parts remain correct.
    auto mutated = [&](auto change, CffSpec spec) {
        BuiltCff b = buildCff(spec);
        change(b);
        return b.bytes;
    };
    CffSpec noFdSelect = base();
    noFdSelect.withFdSelect = false;
    CffSpec subrsInsideDict = base();
    // An offset of 1 points into the Private DICT itself, which is 10 bytes long here; the 100000
    // below lies past the end of the program.
    subrsInsideDict.privates = {{true, 1}};
    CffSpec subrsBeyond = base();
    subrsBeyond.privates = {{true, 100000}};
    const Case cases[] = {
        {"no CharStrings, FDArray or FDSelect", buildCff(noFdSelect).bytes},
        {"CharStrings", mutated([](BuiltCff &b) { b.patch32(b.topOperand[17] + 1, b.bytes.size() + 10); }, base())},
        {"CharStrings", mutated(
                            [](BuiltCff &b) {
                                // Clearing both count bytes turns the INDEX into an empty one,
                                // that is, a font without glyphs.
                                b.bytes[b.charStringsAt + 1] = 0;
                                b.bytes[b.charStringsAt] = 0;
                            },
                            base())},
        {"charset format", mutated([](BuiltCff &b) { b.bytes[b.charsetAt] = 3; }, base())},
        {"charset", mutated([](BuiltCff &b) { b.patch32(b.topOperand[15] + 1, b.bytes.size() + 5); }, base())},
        {"charset", mutated(
                        [](BuiltCff &b) {
                            // The charset now starts four bytes before the end, with format 0.
                            // Three bytes are left after the format, while the CIDs of five glyphs
                            // need ten.
                            b.patch32(b.topOperand[15] + 1, b.bytes.size() - 4);
                            b.bytes[b.bytes.size() - 4] = 0;
                        },
                        base())},
        {"FDSelect format", mutated([](BuiltCff &b) { b.bytes[b.fdSelectAt] = 1; }, base())},
        {"FDSelect", mutated([](BuiltCff &b) { b.bytes[b.fdSelectAt + 1] = char(0xFF); }, base())},
        {"FDArray", mutated([](BuiltCff &b) { b.patch32(b.topOperand[1236] + 1, b.bytes.size() + 10); }, base())},
        {"FDArray", mutated(
                        [](BuiltCff &b) {
                            b.bytes[b.fdArrayAt] = 0;
                            b.bytes[b.fdArrayAt + 1] = 0;
                        },
                        base())},
        {"font dict", mutated([](BuiltCff &b) { b.bytes[b.fdDictAt[0]] = char(0xFF); }, base())},
        {"Private dict", mutated([](BuiltCff &b) { b.patch32(b.fdDictAt[0] + 6, b.bytes.size() + 100); }, base())},
        {"Private dict", mutated([](BuiltCff &b) { b.patch32(b.fdDictAt[0] + 1, -5); }, base())},
        {"Private dict", mutated([](BuiltCff &b) { b.bytes[b.privateAt[0]] = char(0xFF); }, base())},
        {"local Subrs", buildCff(subrsInsideDict).bytes},
        {"local Subrs", buildCff(subrsBeyond).bytes},
    };
    for (const Case &c : cases) {
        const RewriteResult r = rewrite(c.program);
        EXPECT_FALSE(r.rewritten) << c.reason;
        EXPECT_EQ(r.program, c.program) << c.reason;
        EXPECT_EQ(r.warnings, QStringList{notRewritten(c.reason)})
            << c.reason << ": " << r.warnings.join('\n').toStdString();
    }
}

// Whatever the damage, a program either comes back unchanged or is reported as rewritten with at
// least one glyph. The fixed seed gives the same sequence of programs in each run, so a failure
// can be repeated.
TEST(RewriteCff, RandomDamageNeverCrashes)
{
    CffSpec spec;
    spec.charset = kFormat1Cids11To15;
    spec.fdPrivate = {0, 1};
    spec.privates = {{true, -1}, {false, -1}};
    spec.glyphOneCallsSubr = true;
    const QByteArray good = buildCff(spec).bytes;
    QRandomGenerator random(7);
    // One capture serves the whole loop and keeps the warnings out of the output. rewriteCff is
    // called directly because rewrite would install a capture of its own and clear the shared
    // pointer when done.
    WarningCapture quiet;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bad = good;
        // The limit is drawn again in each step, so between one and four bytes are overwritten.
        // Every fourth program is also cut short, possibly down to nothing.
        for (int i = 0; i < 1 + random.bounded(4); ++i)
            bad[random.bounded(int(bad.size()))] = char(random.bounded(256));
        if (round % 4 == 0)
            bad.truncate(random.bounded(int(bad.size())));
        bool rewritten = false;
        int glyphs = 0;
        const QByteArray out = rewriteCff(bad, rewritten, glyphs);
        if (!rewritten)
            ASSERT_EQ(out, bad);
        else
            ASSERT_GT(glyphs, 0);
    }
}

// Subsets of real CID-keyed faces, made by fontTools at test time: their glyphs keep the CIDs of
// the whole face (a charset far from the identity), spread over several font DICTs whose
// Privates carry local subroutines.
TEST(RewriteCff, RealCidKeyedSubsetsDrawTheSameGlyphs)
{
    // A font collection, the number of the face within it and the characters to keep, all handed
    // on to fontTools.
    struct Case {
        const char *face;
        const char *number;
        const char *unicodes;
    };
    const Case cases[] = {
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "0", "U+20-7E,U+3041-3093,U+65E5,U+672C,U+8A9E"},
        {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc", "3", "U+30-39,U+2000-206F,U+3000-303F,U+4E00-4E80"},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "5", "U+20-7E,U+3000-30FF,U+AC00-AC40,U+FF01-FF20"},
    };
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/cffXXXXXX");
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        // A font that is not there skips its case only, while a failing fontTools run fails the
        // test.
        if (!testsupport::haveFile(QString::fromLatin1(c.face), "fonts-noto-cjk"))
            continue;
        const QString subset = dir.filePath(QStringLiteral("subset.otf"));
        const auto made = testsupport::runTool(QStringLiteral("/usr/bin/python3"),
                                               {"-m", "fontTools.subset", c.face,
                                                QStringLiteral("--font-number=") + c.number,
                                                QStringLiteral("--unicodes=") + c.unicodes, "--output-file=" + subset});
        ASSERT_EQ(made.exitCode, 0) << "python3-fonttools is needed: " << made.err.constData();
        QFile file(subset);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file is read into memory, so the next case can write its subset to the same path.
        Face otf(file.readAll());
        ASSERT_TRUE(otf.face) << c.face;
        FT_ULong length = 0;
        // Called without a buffer, FreeType reports only the length of the table; the second call
        // fills an array of that size.
        ASSERT_EQ(FT_Load_Sfnt_Table(otf.face, FT_MAKE_TAG('C', 'F', 'F', ' '), 0, nullptr, &length), 0);
        QByteArray cff(qsizetype(length), '\0');
        FT_Load_Sfnt_Table(otf.face, FT_MAKE_TAG('C', 'F', 'F', ' '), 0, reinterpret_cast<FT_Byte *>(cff.data()),
                           &length);
        int moved = 0;
        for (FT_UInt g = 0; g < FT_UInt(otf.face->num_glyphs); ++g) {
            FT_UInt cid = 0;
            // Counts the glyphs whose CID differs from their number. If there were none,
            // rewriteCff would have nothing to do and the comparison below would prove nothing.
            moved += FT_Get_CID_From_Glyph_Index(otf.face, g, &cid) == 0 && cid != g;
        }
        ASSERT_GT(moved, 0) << c.face << ": the subset's charset is the identity";

        const RewriteResult r = rewrite(cff);
        ASSERT_TRUE(r.rewritten) << c.face << ": " << r.warnings.join('\n').toStdString();
        EXPECT_TRUE(r.warnings.isEmpty()) << c.face;
        EXPECT_EQ(r.glyphs, otf.face->num_glyphs) << c.face;
        Face after(r.program);
        ASSERT_TRUE(after.face) << c.face;
        EXPECT_EQ(rosOf(after.face), "Adobe-Identity-0") << c.face;
        ASSERT_EQ(after.face->num_glyphs, otf.face->num_glyphs) << c.face;
        // The subset's glyph ids are the rewritten program's CIDs.
        for (FT_UInt g = 0; g < FT_UInt(otf.face->num_glyphs); ++g)
            ASSERT_EQ(shapeOf(after.face, g), shapeOf(otf.face, g)) << c.face << " glyph " << g;
    }
}

// --- Building CFF programs from Type 1 faces

namespace {

const char kNimbusSans[] = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

FT_BBox cboxOf(FT_Face face, FT_UInt glyph)
{
    // The box stays all zeros when the glyph cannot be loaded, the same as for a glyph without an
    // outline. A caller that compares boxes therefore has to make sure separately that real
    // outlines took part.
    FT_BBox box{0, 0, 0, 0};
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
    return box;
}

QByteArray readAll(const char *path)
{
    QFile f(QString::fromLatin1(path));
    // Gives an empty array when the file cannot be opened; the callers check the face they make
    // from it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sum of absolute differences of two rendered glyphs at 100 pixels per em, unhinted.
qint64 renderDifference(FT_Face a, FT_Face b, FT_UInt glyph, qint64 *ink)
{
    // Both bitmaps are placed on canvases of 200 by 200 pixels with the glyph origin at column 50,
    // row 150. Bitmaps of different size or position can then be compared pixel by pixel, and a
    // shifted glyph counts as a difference. Pixels outside the canvas are dropped.
    QList<QByteArray> bitmaps;
    QList<QPair<int, int>> origins;
    for (FT_Face f : {a, b}) {
        FT_Set_Pixel_Sizes(f, 0, 100);
        // On failure the result is -1 and ink is left as it was, so callers check the result
        // first.
        if (FT_Load_Glyph(f, glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
            return -1;
        const FT_Bitmap &bm = f->glyph->bitmap;
        QByteArray canvas(200 * 200, '\0');
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x) {
                const int cx = f->glyph->bitmap_left + int(x) + 50;
                // bitmap_top is the height of the top row above the baseline: with a top of 72 the
                // first row goes to canvas row 78.
                const int cy = 150 - f->glyph->bitmap_top + int(y);
                if (cx >= 0 && cx < 200 && cy >= 0 && cy < 200)
                    canvas[cy * 200 + cx] = char(bm.buffer[y * bm.pitch + x]);
            }
        bitmaps.append(canvas);
    }
    qint64 diff = 0;
    *ink = 0;
    for (int i = 0; i < 200 * 200; ++i) {
        diff += std::abs(int(uchar(bitmaps[0][i])) - int(uchar(bitmaps[1][i])));
        *ink += uchar(bitmaps[0][i]);
    }
    return diff;
}

} // namespace

// With no used glyphs given and subsetting off, all glyphs are taken over under their own numbers,
// so one index serves both faces. Boxes and advances are compared for each glyph, the finer shape
// by rendering a few.
TEST(BuildCffFromType1, WholeFontKeepsEveryOutlineAndWidth)
{
    Face type1(readAll(kNimbusSans));
    ASSERT_TRUE(type1.face) << "fonts-urw-base35 is missing";
    int glyphs = 0;
    const QByteArray program = buildCffFromType1(type1.face, "NimbusSans-Regular", {}, false, glyphs);
    EXPECT_EQ(glyphs, type1.face->num_glyphs);
    Face cff(program);
    ASSERT_TRUE(cff.face);
    EXPECT_EQ(rosOf(cff.face), "Adobe-Identity-0");
    EXPECT_EQ(cff.face->num_glyphs, glyphs);
    EXPECT_EQ(cff.face->units_per_EM, 1000);
    EXPECT_STREQ(FT_Get_Postscript_Name(cff.face), "NimbusSans-Regular");
    EXPECT_EQ(cff.face->bbox.xMin, type1.face->bbox.xMin);
    EXPECT_EQ(cff.face->bbox.yMax, type1.face->bbox.yMax);

    int withOutline = 0;
    for (int g = 0; g < glyphs; ++g) {
        const FT_BBox a = cboxOf(type1.face, FT_UInt(g));
        const FT_BBox b = cboxOf(cff.face, FT_UInt(g));
        ASSERT_TRUE(a.xMin == b.xMin && a.yMin == b.yMin && a.xMax == b.xMax && a.yMax == b.yMax) << "glyph " << g;
        ASSERT_EQ(shapeOf(cff.face, FT_UInt(g)).advance, shapeOf(type1.face, FT_UInt(g)).advance) << "glyph " << g;
        // Counts boxes with a width. Without the check after the loop, two faces whose glyphs all
        // failed to load would pass with equal zero boxes.
        withOutline += a.xMax > a.xMin;
    }
    EXPECT_GT(withOutline, 500);

    // Rendered, the glyphs look the same (curves, directions and closing lines included).
    for (char32_t c : {U'A', U'g', U'&', U'@', U'S', U'\u00E9'}) {
        const FT_UInt g = FT_Get_Char_Index(type1.face, c);
        ASSERT_NE(g, 0u);
        qint64 ink = 0;
        const qint64 diff = renderDifference(type1.face, cff.face, g, &ink);
        ASSERT_GE(diff, 0);
        EXPECT_GT(ink, 0);
        // The summed pixel difference has to stay below one percent of the ink of the Type 1
        // glyph.
        EXPECT_LT(diff, ink / 100) << "glyph for U+" << std::hex << quint32(c);
    }
}

// The subset ends at the highest used glyph, so {3, 40} gives 41 glyphs, 0 to 40. Glyph numbers
// are kept: unused glyphs below 40 lose their outline but hold their place and advance, and glyph
// 0 keeps its outline without being asked for.
TEST(BuildCffFromType1, SubsetKeepsOutlinesOfUsedGlyphsOnly)
{
    Face type1(readAll(kNimbusSans));
    ASSERT_TRUE(type1.face);
    // Makes sure the face has far more than 41 glyphs, so that the smaller number can only come
    // from subsetting.
    ASSERT_GT(type1.face->num_glyphs, 300);
    int glyphs = 0;
    const QByteArray program = buildCffFromType1(type1.face, "NimbusSans-Regular", {3, 40}, true, glyphs);
    EXPECT_EQ(glyphs, 41);
    Face cff(program);
    ASSERT_TRUE(cff.face);
    EXPECT_EQ(cff.face->num_glyphs, 41);
    for (int g = 0; g < 41; ++g) {
        const GlyphShape built = shapeOf(cff.face, FT_UInt(g));
        const GlyphShape source = shapeOf(type1.face, FT_UInt(g));
        EXPECT_EQ(built.advance, source.advance) << g;
        if (g == 0 || g == 3 || g == 40)
            EXPECT_EQ(built.points.empty(), source.points.empty()) << g;
        else
            EXPECT_TRUE(built.points.empty()) << g;
    }
    EXPECT_FALSE(shapeOf(cff.face, 3).points.empty());
    EXPECT_FALSE(shapeOf(cff.face, 40).points.empty());

    // Subsetting without used glyphs is no subset; a used glyph beyond the face is ignored.
    buildCffFromType1(type1.face, "x", {}, true, glyphs);
    EXPECT_EQ(glyphs, type1.face->num_glyphs);
    // Once 60000 is dropped no used glyph remains, so this call also gives the whole font.
    buildCffFromType1(type1.face, "x", {60000}, true, glyphs);
    EXPECT_EQ(glyphs, type1.face->num_glyphs);
}

// A FontMatrix is written only when the face does not have 1000 units per em, and the font name is
// adapted: spaces become hyphens and an empty name becomes "Type1".
TEST(BuildCffFromType1, FontMatrixAndName)
{
    // A face of 2048 units per em (a TrueType face serves: only its metrics matter here).
    Face dejavu(readAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_TRUE(dejavu.face);
    ASSERT_EQ(dejavu.face->units_per_EM, 2048);
    int glyphs = 0;
    const QByteArray scaled = buildCffFromType1(dejavu.face, "Deja Vu Sans", {36}, true, glyphs);
    // The six operands of operator 1207: 1/2048 = 0.00048828125 as a real, two zeros, the same
    // real, two zeros.
    EXPECT_TRUE(scaled.contains(QByteArray::fromHex("1e0a00048828125f"
                                                    "8b8b"
                                                    "1e0a00048828125f"
                                                    "8b8b"
                                                    "0c07")));
    Face scaledFace(scaled);
    ASSERT_TRUE(scaledFace.face);
    EXPECT_EQ(scaledFace.face->units_per_EM, 2048);
    EXPECT_STREQ(FT_Get_Postscript_Name(scaledFace.face), "Deja-Vu-Sans");

    Face type1(readAll(kNimbusSans));
    ASSERT_TRUE(type1.face);
    const QByteArray plain = buildCffFromType1(type1.face, "", {5}, true, glyphs);
    EXPECT_EQ(glyphs, 6);
    CffReader reader(plain);
    const auto names = reader.readIndex(reader.byte(2));
    EXPECT_EQ(names.elements, QList<QByteArray>{"Type1"});
    QList<CffDictEntry> top;
    ASSERT_TRUE(parseCffDict(reader.readIndex(names.end).elements.value(0), top));
    for (const CffDictEntry &e : top)
        EXPECT_NE(e.op, 1207) << "no FontMatrix at 1000 units per em";
    Face plainFace(plain);
    ASSERT_TRUE(plainFace.face);
    // Without a FontMatrix a reader falls back on the default of 0.001, which is 1000 units per
    // em.
    EXPECT_EQ(plainFace.face->units_per_EM, 1000);
}
