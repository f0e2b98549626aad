/*
 * Turns bilevel images into JBIG2 segment data and assembles segments into a stream or file.
 * ArithEncoder and BitWriter are the two output back ends: the first codes bits and integers
 * against adaptive context bytes, the second packs Huffman codes and raw bits. The functions
 * ending in Data write a header whose flags must agree with how the body after it is coded, then
 * the body; segmentHeader, embedded and file wrap the results. Context vectors belong to the
 * caller and keep learning from call to call, so the coding order is part of the format. An
 * encoder or bit writer is used for one stream and ended with finish or bytes.
 */
#include "jbig2_writer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace jbig2w {
namespace {

// One row of the adaptive probability table: qe is the interval given to the less probable symbol,
// nmps and nlps are the next rows after a more or less probable symbol, and sw tells that a less
// probable symbol also swaps which bit value counts as more probable.
struct Qe {
    uint32_t qe;
    int nmps, nlps, sw;
};
// T.88 Table E.1
const Qe kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// Finds the smallest len with 2^len >= n, the bits needed to number n items: 5 gives 3, 8 gives 3,
// and 0 or 1 gives 0. Callers that need at least one bit must raise the result themselves.
int codeLen(size_t n)
{
    int len = 0;
    while ((size_t(1) << len) < n)
        ++len;
    return len;
}

// Canonical prefix codes of a table's lines (T.88 B.3).
std::vector<uint32_t> canonicalCodes(const std::vector<HuffLine> &lines)
{
    int maxLen = 0;
    for (const HuffLine &l : lines)
        maxLen = std::max(maxLen, l.prefLen);
    std::vector<uint32_t> count(size_t(maxLen) + 2, 0), first(size_t(maxLen) + 2, 0);
    for (const HuffLine &l : lines)
        ++count[size_t(l.prefLen)];
    // Lines of prefix length 0 are unused and must not take code space, or every first code below
    // would be shifted.
    count[0] = 0;
    // Each length starts after the last code of the length before, with a zero bit appended.
    // Lengths 1, 2, 3, 3 give first codes 0, 2 and 6, so the lines get 0, 10, 110 and 111.
    for (int len = 1; len <= maxLen; ++len)
        first[size_t(len)] = (first[size_t(len) - 1] + count[size_t(len) - 1]) * 2;
    std::vector<uint32_t> codes;
    // Lines of equal length get consecutive codes in table order, so reordering a table changes
    // its codes. The result stays parallel to the lines; an unused line gets a placeholder 0 that
    // BitWriter::huff skips.
    for (const HuffLine &l : lines)
        codes.push_back(l.prefLen ? first[size_t(l.prefLen)]++ : 0);
    return codes;
}

// Generic template pixels with their context bits (T.88 figures 3-6); AT pixels at their slots.
uint32_t genericContext(const Image &im, int x, int y, int t, const std::vector<At> &at)
{
    // Near the edges this asks for pixels outside the image, such as row -1 for the first row, so
    // Image::at has to accept such coordinates.
    auto p = [&](int dx, int dy) -> uint32_t { return uint32_t(im.at(x + dx, y + dy)); };
    // Template 0 fills 16 bits and reads four AT entries, template 1 fills 13 and the other two
    // 10, with one AT entry each. The bit positions fix which context a neighbourhood trains, and
    // the constants in sltp below follow the same layout.
    switch (t) {
    case 0:
        return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0].x, at[0].y) << 4 | p(2, -1) << 5
               | p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 | p(at[1].x, at[1].y) << 10
               | p(at[2].x, at[2].y) << 11 | p(1, -2) << 12 | p(0, -2) << 13 | p(-1, -2) << 14
               | p(at[3].x, at[3].y) << 15;
    case 1:
        return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(at[0].x, at[0].y) << 3 | p(2, -1) << 4 | p(1, -1) << 5
               | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 | p(1, -2) << 10 | p(0, -2) << 11
               | p(-1, -2) << 12;
    case 2:
        return p(-1, 0) | p(-2, 0) << 1 | p(at[0].x, at[0].y) << 2 | p(1, -1) << 3 | p(0, -1) << 4 | p(-1, -1) << 5
               | p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
    default:
        return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0].x, at[0].y) << 4 | p(1, -1) << 5
               | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
    }
}

// Codes the image row by row, each pixel under the context of its already coded neighbours. With
// tpgdon, a row equal to the one above is reduced to a single flag; pixels set in skip are left
// out altogether.
void encodeGenericSkip(ArithEncoder &enc, std::vector<uint8_t> &gb, const Image &image, int t,
                       const std::vector<At> &at, bool tpgdon, const Image *skip)
{
    // The fixed context, by template, in which the repeated-row flag is coded. It lies in the same
    // array as the pixel contexts and shares its statistics with pixels of that pattern.
    static const uint32_t sltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    // 65536 entries cover the 16-bit contexts of template 0. Growing keeps the existing entries,
    // so a vector trained by an earlier bitmap goes on from where it was.
    if (gb.size() < 65536)
        gb.resize(65536, 0);
    int ltp = 0;
    for (int y = 0; y < image.height; ++y) {
        if (tpgdon) {
            bool same = true;
            for (int x = 0; x < image.width && same; ++x)
                same = image.at(x, y) == image.at(x, y - 1);
            // What is coded is the change of the flag, not the flag: rows that are different,
            // same, same, different give 0, 1, 0, 1. Hence ltp has to be updated on each row,
            // before the row may be left.
            const int now = same ? 1 : 0;
            enc.encode(gb, sltp[t], now ^ ltp);
            ltp = now;
            if (ltp)
                continue;
        }
        for (int x = 0; x < image.width; ++x) {
            // A skipped pixel is not coded but is still read as a neighbour by later contexts, so
            // the image must hold there the value a decoder assumes.
            if (skip && skip->at(x, y))
                continue;
            enc.encode(gb, genericContext(image, x, y, t, at), image.at(x, y));
        }
    }
}

} // namespace

Image Image::crop(int x, int y, int w, int h) const
{
    Image out(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.set(i, j, at(x + i, y + j));
    return out;
}

// Unpacks rows of (width + 7) / 8 bytes, most significant bit first. Pixel 10 of a row is in byte
// 1, shifted down by 5. The input must hold height full rows; padding bits are not looked at.
Image fromPacked(const QByteArray &rows, int width, int height)
{
    Image im(width, height);
    const int stride = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            im.set(x, y, (uint8_t(rows[qsizetype(y) * stride + x / 8]) >> (7 - x % 8)) & 1);
    return im;
}

// The inverse of fromPacked. The buffer starts zeroed and only set pixels are written, so the
// padding bits at the end of each row stay 0.
QByteArray toPacked(const Image &image)
{
    const int stride = (image.width + 7) / 8;
    QByteArray out(qsizetype(stride) * image.height, '\0');
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y))
                out[qsizetype(y) * stride + x / 8] = char(uint8_t(out[qsizetype(y) * stride + x / 8])
                                                          | (0x80 >> (x % 8)));
    return out;
}

// Default adaptive pixel positions: four for template 0 and one for the others, the number of
// entries genericContext reads for that template.
std::vector<At> nominalAt(int templateId)
{
    if (templateId == 0)
        return {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    return {{templateId == 1 ? 3 : 2, -1}};
}

// Codes one bit and adapts its context. The context byte holds the row of kQe in its upper bits
// and the more probable bit value in bit 0, so a zeroed byte starts in row 0 expecting 0.
void ArithEncoder::encode(std::vector<uint8_t> &contexts, uint32_t index, int bit)
{
    // Lets callers pass an empty vector, as encodeIaid does. The reference below must be taken
    // after this, since resizing can move the storage.
    if (contexts.size() <= index)
        contexts.resize(size_t(index) + 1, 0);
    uint8_t &cx = contexts[index];
    int state = cx >> 1;
    int mps = cx & 1;
    const Qe &q = kQe[state];
    if (bit == mps) {
        // The less probable symbol owns the lower qe of the interval and the more probable one the
        // rest, which is why the base moves up by qe. If the rest has become smaller than qe the
        // two swap places, so the more probable bit keeps the larger part.
        a_ -= q.qe;
        if ((a_ & 0x8000) == 0) {
            if (a_ < q.qe)
                a_ = q.qe;
            else
                c_ += q.qe;
            // The state advances only when the interval needs rescaling; a more probable bit that
            // leaves a_ at 0x8000 or above keeps the context unchanged.
            state = q.nmps;
            renormalize();
        } else {
            c_ += q.qe;
        }
    } else {
        a_ -= q.qe;
        // The same exchange seen from the other side: normally the less probable bit takes the
        // lower part of size qe, but when the remainder is smaller than qe it takes that remainder
        // above it.
        if (a_ < q.qe)
            c_ += q.qe;
        else
            a_ = q.qe;
        // The swap reads the old row, so it has to come before the state moves on; q itself still
        // refers to the old row.
        if (q.sw)
            mps = 1 - mps;
        state = q.nlps;
        renormalize();
    }
    cx = uint8_t((state << 1) | mps);
}

void ArithEncoder::renormalize()
{
    // Both callers arrive with a_ below 0x8000, so at least one shift is due. Shifting a_ and c_
    // together keeps their scale equal, and ct_ counts the shifts left until a full byte has
    // gathered at the top of c_.
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0)
            byteOut();
    } while ((a_ & 0x8000) == 0);
}

// Moves the finished top bits of c_ into b_, which is held back instead of written at once because
// a later carry may still add 1 to it.
void ArithEncoder::byteOut()
{
    auto push = [this]() {
        // Before the first byte b_ holds nothing that belongs to the output, so the first push
        // writes nothing and only marks b_ as valid from then on.
        if (haveB_)
            out_.append(char(b_));
        haveB_ = true;
    };
    // After 0xFF the next byte takes only seven new bits, and its top bit receives a possible
    // carry. The carry therefore never has to run back through the 0xFF, and ct_ is 7 instead of
    // 8.
    if (haveB_ && b_ == 0xFF) {
        push();
        b_ = int(c_ >> 20);
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
    }
    // Bit 27 is the carry position. Below 0x8000000 there is no carry, so the held byte is final
    // and the next eight bits, 19 to 26, replace it.
    if (c_ < 0x8000000) {
        push();
        b_ = int(c_ >> 19);
        c_ &= 0x7FFFF;
        ct_ = 8;
        return;
    }
    // The carry goes into the held byte. If that makes it 0xFF, the seven-bit rule applies to the
    // byte after it, and the carry just used must be cleared or it would show up again as that
    // byte's top bit.
    ++b_;
    if (b_ == 0xFF) {
        c_ &= 0x7FFFFFF;
        push();
        b_ = int(c_ >> 20);
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
    }
    push();
    // The used carry is still in bit 27 and lands in bit 8 of b_; the cast to char in push drops
    // it.
    b_ = int(c_ >> 19);
    c_ &= 0x7FFFF;
    ct_ = 8;
}

// Ends the stream: picks a final value inside the interval, flushes it and optionally adds the
// marker FF AC. The registers and out_ are not reset, so the encoder cannot start a second stream
// afterwards.
QByteArray ArithEncoder::finish(bool marker)
{
    const uint32_t temp = c_ + a_;
    // Any value from c_ up to but not including c_ + a_ decodes correctly, and one ending in many
    // 1 bits is chosen. With c_ 0x12345 and a_ 0x8000 the limit is 0x1A345; 0x1FFFF is too large,
    // so 0x17FFF is used.
    c_ |= 0xFFFF;
    if (c_ >= temp)
        c_ -= 0x8000;
    // Shifting by the remaining ct_ brings the pending bits to the byte position, and two rounds
    // move the significant part of c_ out.
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    // A last byte of 0xFF is left out; with marker set, the marker supplies an 0xFF of its own.
    if (haveB_ && b_ != 0xFF)
        out_.append(char(b_));
    haveB_ = false;
    if (marker) {
        out_.append(char(0xFF));
        out_.append(char(0xAC));
    }
    return out_;
}

// Codes a signed integer as a sign bit, a prefix choosing one of six ranges, and the offset within
// that range. No value means out-of-band, the sign that ends a list.
void ArithEncoder::encodeInt(std::vector<uint8_t> &cx, std::optional<int64_t> value)
{
    if (cx.size() < 512)
        cx.resize(512, 0);
    uint32_t prev = 1;
    auto bit = [&](int b) {
        encode(cx, prev, b);
        // The context is the path of bits coded so far behind a leading 1. From nine bits on, only
        // the last eight are kept and bit 8 stays set: 300 followed by a 1 becomes 345. This keeps
        // the index below the 512 entries reserved above.
        prev = prev < 256 ? ((prev << 1) | uint32_t(b)) : ((((prev << 1) | uint32_t(b)) & 511) | 256);
    };
    auto bits = [&](int64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bit(int((v >> i) & 1));
    };
    // Out-of-band is written as minus zero: sign 1, then range prefix 0 and value 0. An ordinary 0
    // gets sign 0, so the two cannot be confused.
    if (!value) {
        bit(1);
        bit(0);
        bits(0, 2);
        return;
    }
    const int64_t v = *value < 0 ? -*value : *value;
    bit(*value < 0 ? 1 : 0);
    // Each range starts where the one before ends and stores the distance from its start. For 25
    // the bits are sign 0, prefix 110, then 25 - 20 = 5 as 000101.
    if (v <= 3) {
        bit(0);
        bits(v, 2);
    } else if (v <= 19) {
        bit(1), bit(0);
        bits(v - 4, 4);
    } else if (v <= 83) {
        bit(1), bit(1), bit(0);
        bits(v - 20, 6);
    } else if (v <= 339) {
        bit(1), bit(1), bit(1), bit(0);
        bits(v - 84, 8);
    } else if (v <= 4435) {
        bit(1), bit(1), bit(1), bit(1), bit(0);
        bits(v - 340, 12);
    } else {
        bit(1), bit(1), bit(1), bit(1), bit(1);
        // The last range has 32 bits, so magnitudes above 4436 + 2^32 - 1 do not fit.
        bits(v - 4436, 32);
    }
}

// Codes a symbol number in exactly codeLength bits, highest first, with the bits so far behind a
// leading 1 as the context. Value 5 in three bits uses contexts 1, 3 and 6. A length of 0 writes
// nothing, which suits a set of one symbol.
void ArithEncoder::encodeIaid(std::vector<uint8_t> &cx, int codeLength, uint32_t value)
{
    uint32_t prev = 1;
    for (int i = codeLength - 1; i >= 0; --i) {
        const int b = int((value >> i) & 1);
        encode(cx, prev, b);
        prev = (prev << 1) | uint32_t(b);
    }
}

// The plain form without a skip map. Passing the same gb again continues its statistics, as a
// symbol dictionary does from glyph to glyph.
void encodeGeneric(ArithEncoder &enc, std::vector<uint8_t> &gb, const Image &image, int templateId,
                   const std::vector<At> &at, bool tpgdon)
{
    encodeGenericSkip(enc, gb, image, templateId, at, tpgdon, nullptr);
}

// Codes image as a correction of reference. The pixel at (x, y) is matched with the reference
// pixel at (x - dx, y - dy), so dx and dy say where the reference's corner lies within image.
void encodeRefinement(ArithEncoder &enc, std::vector<uint8_t> &gr, const Image &image, const Image &reference, int dx,
                      int dy, int t, const std::vector<At> &at, bool tpgron)
{
    if (gr.size() < 65536)
        gr.resize(65536, 0);
    auto context = [&](int x, int y) {
        auto c = [&](int i, int j) -> uint32_t { return uint32_t(image.at(x + i, y + j)); };
        auto r = [&](int i, int j) -> uint32_t { return uint32_t(reference.at(x - dx + i, y - dy + j)); };
        // Template 0 builds 13 bits and reads at[0] in the image being coded but at[1] in the
        // reference; template 1 builds 10 bits and reads no AT entries, so the list may then be
        // empty.
        if (t == 0)
            return c(0, -1) << 12 | c(1, -1) << 11 | c(-1, 0) << 10 | c(at[0].x, at[0].y) << 9 | r(0, -1) << 8
                   | r(1, -1) << 7 | r(-1, 0) << 6 | r(0, 0) << 5 | r(1, 0) << 4 | r(-1, 1) << 3 | r(0, 1) << 2
                   | r(1, 1) << 1 | r(at[1].x, at[1].y);
        return c(-1, -1) << 9 | c(0, -1) << 8 | c(1, -1) << 7 | c(-1, 0) << 6 | r(0, -1) << 5 | r(-1, 0) << 4
               | r(0, 0) << 3 | r(1, 0) << 2 | r(0, 1) << 1 | r(1, 1);
    };
    // True when the nine reference pixels around the matching position agree, with their common
    // value. On false, value holds just the centre pixel and must not be used as a prediction.
    auto uniform = [&](int x, int y, int &value) {
        value = reference.at(x - dx, y - dy);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (reference.at(x - dx + i, y - dy + j) != value)
                    return false;
        return true;
    };
    int ltp = 0;
    for (int y = 0; y < image.height; ++y) {
        if (tpgron) {
            // A row is typical when each pixel with a uniform reference neighbourhood has that
            // neighbourhood's value. Pixels at reference edges do not count against it, because
            // they are coded anyway.
            bool typical = true;
            for (int x = 0; x < image.width && typical; ++x) {
                int v;
                if (uniform(x, y, v) && image.at(x, y) != v)
                    typical = false;
            }
            const int now = typical ? 1 : 0;
            // The flag uses the context in which only the centre reference pixel r(0, 0) is set:
            // bit 5 in template 0, bit 3 in template 1. As in the generic coder, the change from
            // the previous row is what gets coded.
            enc.encode(gr, t == 0 ? 0x0020 : 0x0008, now ^ ltp);
            ltp = now;
        }
        for (int x = 0; x < image.width; ++x) {
            int v;
            // In a typical row a decoder can infer these pixels from the reference. Without
            // tpgron, ltp stays 0 and the whole row is coded.
            if (ltp && uniform(x, y, v))
                continue;
            enc.encode(gr, context(x, y), image.at(x, y));
        }
    }
}

// Returns a copy of standard table B.n for n from 1 to 15; other numbers make at() throw.
std::vector<HuffLine> standardTable(int n)
{
    // Each line is lowest value, prefix length, range length and kind: ' ' counts up from low, 'L'
    // counts down from it, 'O' is out-of-band. In the first table 20 falls in the line {16, 2, 8},
    // so it is coded as prefix 10 and then 4 in eight bits. The line order determines the codes
    // and must not change.
    static const std::vector<std::vector<HuffLine>> tables = {
        {{0, 1, 4, ' '}, {16, 2, 8, ' '}, {272, 3, 16, ' '}, {65808, 3, 32, ' '}},
        {{0, 1, 0, ' '},
         {1, 2, 0, ' '},
         {2, 3, 0, ' '},
         {3, 4, 3, ' '},
         {11, 5, 6, ' '},
         {75, 6, 32, ' '},
         {0, 6, 0, 'O'}},
        {{-256, 8, 8, ' '},
         {0, 1, 0, ' '},
         {1, 2, 0, ' '},
         {2, 3, 0, ' '},
         {3, 4, 3, ' '},
         {11, 5, 6, ' '},
         {-257, 8, 32, 'L'},
         {75, 7, 32, ' '},
         {0, 6, 0, 'O'}},
        {{1, 1, 0, ' '}, {2, 2, 0, ' '}, {3, 3, 0, ' '}, {4, 4, 3, ' '}, {12, 5, 6, ' '}, {76, 5, 32, ' '}},
        {{-255, 7, 8, ' '},
         {1, 1, 0, ' '},
         {2, 2, 0, ' '},
         {3, 3, 0, ' '},
         {4, 4, 3, ' '},
         {12, 5, 6, ' '},
         {-256, 7, 32, 'L'},
         {76, 6, 32, ' '}},
        {{-2048, 5, 10, ' '},
         {-1024, 4, 9, ' '},
         {-512, 4, 8, ' '},
         {-256, 4, 7, ' '},
         {-128, 5, 6, ' '},
         {-64, 5, 5, ' '},
         {-32, 4, 5, ' '},
         {0, 2, 7, ' '},
         {128, 3, 7, ' '},
         {256, 3, 8, ' '},
         {512, 4, 9, ' '},
         {1024, 4, 10, ' '},
         {-2049, 6, 32, 'L'},
         {2048, 6, 32, ' '}},
        {{-1024, 4, 9, ' '},
         {-512, 3, 8, ' '},
         {-256, 4, 7, ' '},
         {-128, 5, 6, ' '},
         {-64, 5, 5, ' '},
         {-32, 4, 5, ' '},
         {0, 4, 5, ' '},
         {32, 5, 5, ' '},
         {64, 5, 6, ' '},
         {128, 4, 7, ' '},
         {256, 3, 8, ' '},
         {512, 3, 9, ' '},
         {1024, 3, 10, ' '},
         {-1025, 5, 32, 'L'},
         {2048, 5, 32, ' '}},
        {{-15, 8, 3, ' '},  {-7, 9, 1, ' '},    {-5, 8, 1, ' '},  {-3, 9, 0, ' '},  {-2, 7, 0, ' '},  {-1, 4, 0, ' '},
         {0, 2, 1, ' '},    {2, 5, 0, ' '},     {3, 6, 0, ' '},   {4, 3, 4, ' '},   {20, 6, 1, ' '},  {22, 4, 4, ' '},
         {38, 4, 5, ' '},   {70, 5, 6, ' '},    {134, 5, 7, ' '}, {262, 6, 7, ' '}, {390, 7, 8, ' '}, {646, 6, 10, ' '},
         {-16, 9, 32, 'L'}, {1670, 9, 32, ' '}, {0, 2, 0, 'O'}},
        {{-31, 8, 4, ' '},   {-15, 9, 2, ' '}, {-11, 8, 2, ' '}, {-7, 9, 1, ' '},    {-5, 7, 1, ' '},
         {-3, 4, 1, ' '},    {-1, 3, 1, ' '},  {1, 3, 1, ' '},   {3, 5, 1, ' '},     {5, 6, 1, ' '},
         {7, 3, 5, ' '},     {39, 6, 2, ' '},  {43, 4, 5, ' '},  {75, 4, 6, ' '},    {139, 5, 7, ' '},
         {267, 5, 8, ' '},   {523, 6, 8, ' '}, {779, 7, 9, ' '}, {1291, 6, 11, ' '}, {-32, 9, 32, 'L'},
         {3339, 9, 32, ' '}, {0, 2, 0, 'O'}},
        {{-21, 7, 4, ' '}, {-5, 8, 0, ' '},    {-4, 7, 0, ' '},    {-3, 5, 0, ' '},   {-2, 2, 2, ' '},
         {2, 5, 0, ' '},   {3, 6, 0, ' '},     {4, 7, 0, ' '},     {5, 8, 0, ' '},    {6, 2, 6, ' '},
         {70, 5, 5, ' '},  {102, 6, 5, ' '},   {134, 6, 6, ' '},   {198, 6, 7, ' '},  {326, 6, 8, ' '},
         {582, 6, 9, ' '}, {1094, 6, 10, ' '}, {2118, 7, 11, ' '}, {-22, 8, 32, 'L'}, {4166, 8, 32, ' '},
         {0, 2, 0, 'O'}},
        {{1, 1, 0, ' '},
         {2, 2, 1, ' '},
         {4, 4, 0, ' '},
         {5, 4, 1, ' '},
         {7, 5, 1, ' '},
         {9, 5, 2, ' '},
         {13, 6, 2, ' '},
         {17, 7, 2, ' '},
         {21, 7, 3, ' '},
         {29, 7, 4, ' '},
         {45, 7, 5, ' '},
         {77, 7, 6, ' '},
         {141, 7, 32, ' '}},
        {{1, 1, 0, ' '},
         {2, 2, 0, ' '},
         {3, 3, 1, ' '},
         {5, 5, 0, ' '},
         {6, 5, 1, ' '},
         {8, 6, 1, ' '},
         {10, 7, 0, ' '},
         {11, 7, 1, ' '},
         {13, 7, 2, ' '},
         {17, 7, 3, ' '},
         {25, 7, 4, ' '},
         {41, 8, 5, ' '},
         {73, 8, 32, ' '}},
        {{1, 1, 0, ' '},
         {2, 3, 0, ' '},
         {3, 4, 0, ' '},
         {4, 5, 0, ' '},
         {5, 4, 1, ' '},
         {7, 3, 3, ' '},
         {15, 6, 1, ' '},
         {17, 6, 2, ' '},
         {21, 6, 3, ' '},
         {29, 6, 4, ' '},
         {45, 6, 5, ' '},
         {77, 7, 6, ' '},
         {141, 7, 32, ' '}},
        {{-2, 3, 0, ' '}, {-1, 3, 0, ' '}, {0, 1, 0, ' '}, {1, 3, 0, ' '}, {2, 3, 0, ' '}},
        {{-24, 7, 4, ' '},
         {-8, 6, 2, ' '},
         {-4, 5, 1, ' '},
         {-2, 4, 0, ' '},
         {-1, 3, 0, ' '},
         {0, 1, 0, ' '},
         {1, 3, 0, ' '},
         {2, 4, 0, ' '},
         {3, 5, 1, ' '},
         {5, 6, 2, ' '},
         {9, 7, 4, ' '},
         {-25, 7, 32, 'L'},
         {25, 7, 32, ' '}},
    };
    return tables.at(size_t(n - 1));
}

// Appends the low n bits of value, highest first. used_ is the number of bits taken in the last
// byte, and 0 means that the next bit opens a new byte. Writing 5 in three bits to an empty writer
// gives the byte 0xA0.
void BitWriter::bits(uint64_t value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (used_ == 0)
            out_.append('\0');
        if ((value >> i) & 1)
            out_[out_.size() - 1] = char(uint8_t(out_.back()) | (0x80 >> used_));
        used_ = (used_ + 1) % 8;
    }
}

void BitWriter::align()
{
    // Bytes are added zeroed, so forgetting the partial fill is enough to pad with 0 bits.
    // Afterwards whole bytes may be appended through raw() without upsetting the bit position, and
    // a second call changes nothing.
    used_ = 0;
}

// Writes the prefix of the first line that covers the value, then the offset within the line. No
// value selects the 'O' line. When no line fits, the result is false and nothing has been written.
bool BitWriter::huff(const std::vector<HuffLine> &table, std::optional<int64_t> value)
{
    const std::vector<uint32_t> codes = canonicalCodes(table);
    for (size_t i = 0; i < table.size(); ++i) {
        const HuffLine &l = table[i];
        if (l.prefLen == 0)
            continue;
        if (!value) {
            if (l.kind == 'O') {
                bits(codes[i], l.prefLen);
                return true;
            }
            continue;
        }
        const int64_t v = *value;
        // Lower-range lines store the distance downwards: -300 against a low of -257 is coded as
        // 43. Capping the shift at 62 keeps it within int64_t for long ranges.
        if (l.kind == 'L' && v <= l.low && l.low - v < (int64_t(1) << std::min(l.rangeLen, 62))) {
            bits(codes[i], l.prefLen);
            bits(uint64_t(l.low - v), l.rangeLen);
            return true;
        }
        if (l.kind == ' ' && v >= l.low && v - l.low < (int64_t(1) << std::min(l.rangeLen, 62))) {
            bits(codes[i], l.prefLen);
            bits(uint64_t(v - l.low), l.rangeLen);
            return true;
        }
    }
    return false;
}

QByteArray BitWriter::bytes()
{
    align();
    return out_;
}

QByteArray be32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

QByteArray be16(uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v);
    return b;
}

// The 17 bytes that open each region segment: size, position and combination operator. A negative
// x or y is stored in two's complement.
QByteArray regionInfo(int width, int height, int x, int y, int op)
{
    return be32(uint32_t(width)) + be32(uint32_t(height)) + be32(uint32_t(x)) + be32(uint32_t(y)) + char(op);
}

// A nonzero heightField is written in place of height, so the header can state a different height
// or a special value. The resolution and striping fields are written as 0.
QByteArray pageInfo(int width, int height, int defaultPixel, int defaultOp, bool opOverride, uint32_t heightField)
{
    const uint8_t flags = uint8_t((defaultPixel << 2) | (defaultOp << 3) | (opOverride ? 0x40 : 0));
    return be32(uint32_t(width)) + be32(heightField ? heightField : uint32_t(height)) + be32(0) + be32(0) + char(flags)
           + be16(0);
}

Segment segment(uint32_t number, int type, QByteArray data, std::vector<uint32_t> referredTo, uint32_t page)
{
    Segment s;
    s.number = number;
    s.type = type;
    s.data = std::move(data);
    s.referredTo = std::move(referredTo);
    s.page = page;
    return s;
}

QByteArray segmentHeader(const Segment &s)
{
    QByteArray h = be32(s.number);
    // Bit 6 of the type byte announces a four-byte page number; it must follow the same test as
    // the page field written further down.
    h.append(char(s.type | (s.page > 255 ? 0x40 : 0)));
    // Up to four references fit in the top three bits of one byte. Beyond that the count takes
    // four bytes with the top three bits set, followed by one retention bit for each reference and
    // one for the segment itself: 5 references need one byte, 8 need two. The retention bits are
    // all left 0.
    if (s.referredTo.size() <= 4) {
        h.append(char(s.referredTo.size() << 5));
    } else {
        h += be32(uint32_t(0xE0000000u | s.referredTo.size()));
        h += QByteArray(int(s.referredTo.size() / 8 + 1), '\0');
    }
    for (uint32_t r : s.referredTo) {
        // The width of the reference numbers depends on this segment's own number, since a segment
        // refers only to lower ones. A segment numbered 256 can still use single bytes.
        if (s.number <= 256)
            h.append(char(r));
        else if (s.number <= 65536)
            h += be16(uint16_t(r));
        else
            h += be32(r);
    }
    if (s.page > 255)
        h += be32(s.page);
    else
        h.append(char(s.page));
    h += be32(s.unknownLength ? 0xFFFFFFFFu : uint32_t(s.data.size()));
    return h;
}

// Puts each header directly before its data and adds no file header, the layout for streams
// carried inside another format. The sequential form of file uses the same layout.
QByteArray embedded(const std::vector<Segment> &segments)
{
    QByteArray out;
    for (const Segment &s : segments)
        out += segmentHeader(s) + s.data;
    return out;
}

// Builds a complete one-page file. An end-of-page segment for page 1 and an end-of-file segment
// are added here under the next free numbers, so callers should not supply them and should put
// their content on page 1.
QByteArray file(const std::vector<Segment> &segmentsIn, bool sequential)
{
    std::vector<Segment> segments = segmentsIn;
    uint32_t next = 0;
    for (const Segment &s : segments)
        next = std::max(next, s.number + 1);
    segments.push_back({next, 49, {}, 1, {}, false});
    segments.push_back({next + 1, 51, {}, 0, {}, false});
    QByteArray out = QByteArray::fromHex("974A42320D0A1A0A");
    out.append(char(sequential ? 1 : 0));
    out += be32(1);
    if (sequential)
        return out + embedded(segments);
    // In the random-access layout all headers come first and the data parts follow in the same
    // order; a reader finds each part by adding up the lengths in the headers.
    for (const Segment &s : segments)
        out += segmentHeader(s);
    for (const Segment &s : segments)
        out += s.data;
    return out;
}

static QByteArray atBytes(const std::vector<At> &at)
{
    QByteArray b;
    for (const At &a : at) {
        b.append(char(int8_t(a.x)));
        b.append(char(int8_t(a.y)));
    }
    return b;
}

// The flags byte holds the template in bits 1 and 2 and tpgdon in bit 3. The AT positions written
// must be the ones used for coding, or a decoder would build different contexts.
QByteArray genericRegionData(const Image &image, int x, int y, int op, int templateId, const std::vector<At> &at,
                             bool tpgdon)
{
    ArithEncoder enc;
    std::vector<uint8_t> gb;
    encodeGeneric(enc, gb, image, templateId, at, tpgdon);
    return regionInfo(image.width, image.height, x, y, op) + char((templateId << 1) | (tpgdon ? 8 : 0)) + atBytes(at)
           + enc.finish();
}

// Flag bit 0 marks MMR coding, which has no template and hence no AT bytes. The coded data is
// taken as it comes, so width and height must match what it was made from.
QByteArray genericRegionMmrData(int width, int height, int x, int y, int op, const QByteArray &mmr)
{
    return regionInfo(width, height, x, y, op) + char(1) + mmr;
}

// The reference is matched at offset 0, so it must use the same origin as image. AT bytes are
// written only for template 0, the one that uses them.
QByteArray refinementRegionData(const Image &image, const Image &reference, int x, int y, int op, int templateId,
                                const std::vector<At> &at, bool tpgron)
{
    ArithEncoder enc;
    std::vector<uint8_t> gr;
    encodeRefinement(enc, gr, image, reference, 0, 0, templateId, at, tpgron);
    return regionInfo(image.width, image.height, x, y, op) + char(templateId | (tpgron ? 2 : 0))
           + (templateId == 0 ? atBytes(at) : QByteArray()) + enc.finish();
}

namespace {

// Turns the flags into alternating run lengths, starting with a run of symbols not exported. Two
// unset and three set flags give 2, 3; a list that begins with a set flag begins with a run of 0.
void exportRuns(std::vector<int64_t> &runs, const std::vector<bool> &flags)
{
    bool current = false;
    int64_t n = 0;
    for (bool f : flags) {
        if (f != current) {
            runs.push_back(n);
            n = 0;
            current = f;
        }
        ++n;
    }
    runs.push_back(n);
}

} // namespace

// Writes a dictionary of directly coded symbols. Neighbours of equal height form a class: heights
// are coded as differences between classes and widths as differences within one. Symbols of 5x7,
// 8x7 and 6x9 give height 7 with widths 5, +3, end, then height +2 with width 6, end. If contexts
// is given, it supplies the starting bitmap statistics and receives the final ones.
QByteArray symbolDictionaryData(const std::vector<Image> &symbolsIn, const DictOptions &o, int inputSymbols,
                                const std::vector<bool> &exportFlagsIn, std::vector<uint8_t> *contexts)
{
    // The dictionary stores its symbols in class order; callers number them that way (the
    // order is returned implicitly: symbols must already be sorted by height then width).
    const std::vector<Image> &symbols = symbolsIn;
    std::vector<bool> exportFlags = exportFlagsIn;
    // By default the symbols taken from other dictionaries are not passed on and all new ones are.
    // A list given by the caller has to cover both groups, input symbols first.
    if (exportFlags.empty()) {
        exportFlags.assign(size_t(inputSymbols), false);
        exportFlags.resize(size_t(inputSymbols) + symbols.size(), true);
    }
    uint16_t flags = 0;
    if (o.huffman)
        flags |= 1 | uint16_t(o.dhSel << 2) | uint16_t(o.dwSel << 4);
    if (o.reuse)
        flags |= 0x100;
    if (o.retain)
        flags |= 0x200;
    flags |= uint16_t(o.sdTemplate << 10);
    QByteArray head = be16(flags);
    if (!o.huffman)
        head += atBytes(o.at);
    int exported = 0;
    for (bool f : exportFlags)
        exported += f;
    head += be32(uint32_t(exported)) + be32(uint32_t(symbols.size()));

    std::vector<int64_t> runs;
    exportRuns(runs, exportFlags);
    // Custom tables are taken in the order height then width, and only for a selector of 3. If the
    // width table alone is custom, it is therefore the first entry.
    size_t customIndex = 0;
    const std::vector<HuffLine> dh = o.dhSel == 3 ? o.custom[customIndex++] : standardTable(o.dhSel == 0 ? 4 : 5);
    const std::vector<HuffLine> dw = o.dwSel == 3 ? o.custom[customIndex++] : standardTable(o.dwSel == 0 ? 2 : 3);

    if (!o.huffman) {
        ArithEncoder enc;
        // Each kind of number has its own slot, as their statistics must not mix: 0 bitmaps, 2
        // heights, 3 widths, 7 export runs. The other functions here use the same numbering.
        std::array<std::vector<uint8_t>, 16> cx;
        if (contexts)
            cx[0] = *contexts;
        int lastH = 0;
        size_t i = 0;
        while (i < symbols.size()) {
            const int h = symbols[i].height;
            enc.encodeInt(cx[2], h - lastH);
            lastH = h;
            int lastW = 0;
            while (i < symbols.size() && symbols[i].height == h) {
                enc.encodeInt(cx[3], symbols[i].width - lastW);
                lastW = symbols[i].width;
                encodeGeneric(enc, cx[0], symbols[i], o.sdTemplate, o.at, false);
                ++i;
            }
            // Out-of-band in place of a width ends the class; without it a decoder would read the
            // next height as another width.
            enc.encodeInt(cx[3], std::nullopt);
        }
        for (int64_t r : runs)
            enc.encodeInt(cx[7], r);
        if (contexts)
            *contexts = cx[0];
        return head + enc.finish();
    }
    BitWriter bw;
    int lastH = 0;
    size_t i = 0;
    QString tmp = QDir::tempPath();
    while (i < symbols.size()) {
        const int h = symbols[i].height;
        bw.huff(dh, h - lastH);
        lastH = h;
        int lastW = 0;
        // In Huffman mode all widths of a class come first and its bitmaps follow as one joined
        // image, so the start of the class is kept for the second pass.
        const size_t first = i;
        int total = 0;
        while (i < symbols.size() && symbols[i].height == h) {
            bw.huff(dw, symbols[i].width - lastW);
            lastW = symbols[i].width;
            total += symbols[i].width;
            ++i;
        }
        bw.huff(dw, std::nullopt);
        Image collective(total, h);
        int x = 0;
        for (size_t k = first; k < i; ++k) {
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < symbols[k].width; ++xx)
                    collective.set(x + xx, yy, symbols[k].at(xx, yy));
            x += symbols[k].width;
        }
        if (o.mmrCollective && total > 0) {
            // The byte count has to precede the coded data, so the image is compressed before
            // anything is written. The data itself starts on a byte boundary.
            const QByteArray mmr = group4(collective, tmp);
            bw.huff(standardTable(1), mmr.size());
            bw.align();
            bw.raw().append(mmr);
        } else {
            // A size of 0 means that the joined image follows uncompressed, each row padded to a
            // whole byte.
            bw.huff(standardTable(1), 0);
            bw.align();
            for (int yy = 0; yy < h; ++yy) {
                for (int xx = 0; xx < total; ++xx)
                    bw.bits(uint64_t(collective.at(xx, yy)), 1);
                bw.align();
            }
        }
    }
    for (int64_t r : runs)
        bw.huff(standardTable(1), r);
    return head + bw.bytes();
}

// Writes a dictionary whose symbols are made from earlier ones, either by refining one symbol or
// by placing several. Symbol numbers count the known symbols first and then the new ones in order,
// and a symbol may only use numbers below its own. Symbols of equal height must be adjacent.
QByteArray refAggDictionaryData(const std::vector<Image> &known, const std::vector<RefAggSymbol> &symbols,
                                int rTemplate, bool huffman)
{
    const std::vector<At> rAt = {{-1, -1}, {-1, -1}};
    uint16_t flags = 2 | uint16_t(rTemplate << 12) | (huffman ? 1 : 0);
    QByteArray head = be16(flags);
    if (!huffman)
        head += atBytes(nominalAt(0));
    if (rTemplate == 0)
        head += atBytes(rAt);
    head += be32(uint32_t(symbols.size())) + be32(uint32_t(symbols.size()));
    const size_t total = known.size() + symbols.size();
    // The code length counts all new symbols from the start, not just those coded so far: 3 known
    // and 2 new symbols need 3 bits. Huffman codes need at least 1.
    const int symCodeLen = std::max(huffman ? 1 : 0, codeLen(total));
    std::vector<bool> flagsEx(known.size(), false);
    flagsEx.resize(total, true);
    std::vector<int64_t> runs;
    exportRuns(runs, flagsEx);

    std::vector<Image> all = known;
    ArithEncoder enc;
    std::array<std::vector<uint8_t>, 16> cx;
    BitWriter bw;
    std::vector<uint8_t> grShared; // Huffman: refinement contexts shared by all refinements
    int lastH = 0;
    size_t i = 0;
    while (i < symbols.size()) {
        const int h = symbols[i].bitmap.height;
        if (huffman)
            bw.huff(standardTable(4), h - lastH);
        else
            enc.encodeInt(cx[2], h - lastH);
        lastH = h;
        int lastW = 0;
        while (i < symbols.size() && symbols[i].bitmap.height == h) {
            const RefAggSymbol &s = symbols[i];
            if (huffman)
                bw.huff(standardTable(2), s.bitmap.width - lastW);
            else
                enc.encodeInt(cx[3], s.bitmap.width - lastW);
            lastW = s.bitmap.width;
            // An instance count of 1 announces a single refinement, so a symbol built from
            // instances must not have exactly one of them.
            if (s.refOf >= 0) {
                if (huffman) {
                    bw.huff(standardTable(1), 1);
                    bw.bits(uint64_t(s.refOf), symCodeLen);
                    bw.huff(standardTable(15), s.rdx);
                    bw.huff(standardTable(15), s.rdy);
                    // In Huffman mode each refinement is an arithmetic stream of its own, preceded
                    // by its length and aligned to bytes. The coder restarts for each one, while
                    // the statistics in grShared carry on.
                    ArithEncoder own;
                    encodeRefinement(own, grShared, s.bitmap, all[size_t(s.refOf)], s.rdx, s.rdy, rTemplate, rAt,
                                     false);
                    const QByteArray data = own.finish();
                    bw.huff(standardTable(1), data.size());
                    bw.align();
                    bw.raw().append(data);
                } else {
                    enc.encodeInt(cx[4], 1);
                    enc.encodeIaid(cx[15], symCodeLen, uint32_t(s.refOf));
                    enc.encodeInt(cx[5], s.rdx);
                    enc.encodeInt(cx[6], s.rdy);
                    encodeRefinement(enc, cx[1], s.bitmap, all[size_t(s.refOf)], s.rdx, s.rdy, rTemplate, rAt, false);
                }
            } else {
                // Aggregation: one strip, top-left corner, OR, no refinement of instances.
                if (huffman) {
                    bw.huff(standardTable(1), int64_t(s.instances.size()));
                } else {
                    enc.encodeInt(cx[4], int64_t(s.instances.size()));
                }
                // STRIPT starts at -1: the first DT is 1 (the standard DT tables hold no 0).
                int64_t stripT = -1, firstS = 0;
                if (huffman)
                    bw.huff(standardTable(11), 1);
                else
                    enc.encodeInt(cx[8], 1);
                size_t k = 0;
                std::vector<Instance> inst = s.instances;
                // Instances are coded by row and then from left to right; the stable sort keeps
                // the given order for equal positions.
                std::stable_sort(inst.begin(), inst.end(), [](const Instance &a, const Instance &b) {
                    return a.t != b.t ? a.t < b.t : a.s < b.s;
                });
                while (k < inst.size()) {
                    const int64_t t = inst[k].t;
                    if (huffman) {
                        bw.huff(standardTable(11), t - stripT);
                        // The first s of a strip is relative to the first s of the strip before,
                        // not to its last instance, so firstS changes only here.
                        bw.huff(standardTable(6), inst[k].s - firstS);
                    } else {
                        enc.encodeInt(cx[8], t - stripT);
                        enc.encodeInt(cx[9], inst[k].s - firstS);
                    }
                    stripT = t;
                    firstS = inst[k].s;
                    for (;;) {
                        const Instance &in = inst[k];
                        if (huffman) {
                            bw.bits(uint64_t(in.symbol), symCodeLen);
                            // The dictionary has refinement switched on, so each instance carries
                            // a flag saying whether it is refined; here it is always 0.
                            bw.bits(0, 1);
                        } else {
                            enc.encodeIaid(cx[15], symCodeLen, uint32_t(in.symbol));
                            enc.encodeInt(cx[11], 0);
                        }
                        // The position advances to the symbol's last column, and the next gap
                        // counts from there. A symbol of width 5 at s = 10 ends at 14, so a
                        // neighbour at 17 is coded as 3.
                        const int64_t curS = in.s + all[size_t(in.symbol)].width - 1;
                        ++k;
                        std::optional<int64_t> ids;
                        if (k < inst.size() && inst[k].t == t)
                            ids = inst[k].s - curS;
                        if (huffman)
                            bw.huff(standardTable(8), ids);
                        else
                            enc.encodeInt(cx[14], ids);
                        if (!ids)
                            break;
                    }
                }
            }
            // From here on later symbols may refer to this one by its position in all.
            all.push_back(s.bitmap);
            ++i;
        }
        if (huffman)
            bw.huff(standardTable(2), std::nullopt);
        else
            enc.encodeInt(cx[3], std::nullopt);
    }
    for (int64_t r : runs) {
        if (huffman)
            bw.huff(standardTable(1), r);
        else
            enc.encodeInt(cx[7], r);
    }
    return head + (huffman ? bw.bytes() : enc.finish());
}

// Writes a text region: header, optional Huffman tables, then the instances grouped in strips. The
// instances are sorted in a copy, so callers may pass them in any order, but each symbol index
// must be valid in symbols.
QByteArray textRegionData(int width, int height, int x, int y, int op, const std::vector<Image> &symbols,
                          const std::vector<Instance> &instancesIn, const TextOptions &o)
{
    // dsOffset is stored in five bits as two's complement, so -1 becomes 31 and the usable range
    // is -16 to 15.
    uint16_t flags = uint16_t((o.huffman ? 1 : 0) | (o.refine ? 2 : 0) | (o.logStrips << 2) | (o.refCorner << 4)
                              | (o.transposed ? 0x40 : 0) | (o.combOp << 7) | (o.defPixel << 9)
                              | ((o.dsOffset & 31) << 10) | (o.rTemplate << 15));
    QByteArray head = regionInfo(width, height, x, y, op) + be16(flags);
    size_t customIndex = 0;
    // Standard choices come from the short list by selector, while 3 takes the next custom table.
    // The calls below must keep the order fs, ds, dt, which is the order of the custom tables. The
    // 0 in the first list only fills the place of a selector that is not allowed.
    auto pick = [&](int sel, std::initializer_list<int> std) -> std::vector<HuffLine> {
        if (sel == 3)
            return o.custom[customIndex++];
        return standardTable(std.begin()[sel]);
    };
    std::vector<HuffLine> fs, ds, dt;
    if (o.huffman) {
        uint16_t hflags = uint16_t(o.fsSel | (o.dsSel << 2) | (o.dtSel << 4));
        if (o.refine)
            hflags |= uint16_t((1 << 6) | (1 << 8) | (1 << 10) | (1 << 12)); // B.15 for RDW..RDY, B.1 RSIZE
        head += be16(hflags);
        fs = pick(o.fsSel, {6, 7, 0});
        ds = pick(o.dsSel, {8, 9, 10});
        dt = pick(o.dtSel, {11, 12, 13});
    }
    if (o.refine && o.rTemplate == 0)
        head += atBytes(o.rAt);
    head += be32(uint32_t(instancesIn.size()));

    const int strips = 1 << o.logStrips;
    std::vector<Instance> inst = instancesIn;
    // Floor division keeps instances above the region in the right strip: with strips of 4 rows, t
    // = -1 belongs to strip -1, whereas integer division would give 0.
    auto stripOf = [&](const Instance &in) { return int64_t(std::floor(double(in.t) / strips)); };
    std::stable_sort(inst.begin(), inst.end(), [&](const Instance &a, const Instance &b) {
        return stripOf(a) != stripOf(b) ? stripOf(a) < stripOf(b) : a.s < b.s;
    });
    const int symCodeLen = codeLen(symbols.size());
    const int huffCodeLen = std::max(1, symCodeLen);

    ArithEncoder enc;
    std::array<std::vector<uint8_t>, 16> cx;
    BitWriter bw;
    std::vector<uint8_t> grShared;
    if (o.huffman) {
        // Symbol ID table: every run code 6 bits long (value v coded as v), every symbol coded
        // with huffCodeLen bits (symbol i as i).
        for (int i = 0; i < 35; ++i)
            bw.bits(6, 4);
        // Run codes up to 31 state a length directly, so huffCodeLen must stay below 32. With
        // equal lengths, the canonical codes are simply the symbol numbers.
        for (size_t i = 0; i < symbols.size(); ++i)
            bw.bits(uint64_t(huffCodeLen), 6);
        bw.align();
    }
    // Sends a number to whichever coder is active: slot matters only to the arithmetic coder,
    // table only to Huffman. A value the table cannot express throws instead of leaving a gap in
    // the stream.
    auto value = [&](int slot, const std::vector<HuffLine> &table, std::optional<int64_t> v) {
        if (o.huffman) {
            if (!bw.huff(table, v))
                throw std::runtime_error("value not codable");
        } else {
            enc.encodeInt(cx[size_t(slot)], v);
        }
    };
    // STRIPT starts at -1: the first DT is 1 (the standard DT tables hold no 0).
    int64_t stripT = -1, firstS = 0;
    value(8, dt, 1);
    size_t k = 0;
    while (k < inst.size()) {
        const int64_t strip = stripOf(inst[k]);
        // Strips are counted in strip units, not rows. An instance in strip -1 gives a first
        // difference of 0, which the standard tables lack, so Huffman coding with them throws.
        value(8, dt, strip - stripT);
        stripT = strip;
        value(9, fs, inst[k].s - firstS);
        firstS = inst[k].s;
        for (;;) {
            const Instance &in = inst[k];
            if (strips > 1) {
                // The row within the strip, from 0 to strips - 1: t = 13 with strips of 4 is strip
                // 3, row 1. With strips of a single row there is nothing to state.
                const int64_t curT = in.t - strip * strips;
                if (o.huffman)
                    bw.bits(uint64_t(curT), o.logStrips);
                else
                    enc.encodeInt(cx[10], curT);
            }
            if (o.huffman)
                bw.bits(uint64_t(in.symbol), huffCodeLen);
            else
                enc.encodeIaid(cx[15], symCodeLen, uint32_t(in.symbol));
            const Image &sym = symbols[size_t(in.symbol)];
            // The bitmap that ends up on the page; a refined one may differ in size from its
            // symbol, and the advance below has to use the refined size.
            const Image *placed = &sym;
            if (o.refine) {
                const int r = in.refined ? 1 : 0;
                if (o.huffman)
                    bw.bits(uint64_t(r), 1);
                else
                    enc.encodeInt(cx[11], r);
                if (r) {
                    const int rdw = in.refined->width - sym.width, rdh = in.refined->height - sym.height;
                    // The reference is centred in the refined bitmap before the explicit offset is
                    // added. The shift rounds down, so a size difference of -3 moves it by -2.
                    const int dx = (rdw >> 1) + in.rdx, dy = (rdh >> 1) + in.rdy;
                    if (o.huffman) {
                        bw.huff(standardTable(15), rdw);
                        bw.huff(standardTable(15), rdh);
                        bw.huff(standardTable(15), in.rdx);
                        bw.huff(standardTable(15), in.rdy);
                        ArithEncoder own;
                        encodeRefinement(own, grShared, *in.refined, sym, dx, dy, o.rTemplate, o.rAt, false);
                        const QByteArray data = own.finish();
                        bw.huff(standardTable(1), data.size());
                        bw.align();
                        bw.raw().append(data);
                    } else {
                        enc.encodeInt(cx[12], rdw);
                        enc.encodeInt(cx[13], rdh);
                        enc.encodeInt(cx[5], in.rdx);
                        enc.encodeInt(cx[6], in.rdy);
                        encodeRefinement(enc, cx[1], *in.refined, sym, dx, dy, o.rTemplate, o.rAt, false);
                    }
                    placed = &*in.refined;
                }
            }
            // When transposed, s runs down the page, so the height is what advances it.
            const int64_t curS = in.s + (o.transposed ? placed->height : placed->width) - 1;
            ++k;
            std::optional<int64_t> ids;
            if (k < inst.size() && stripOf(inst[k]) == strip)
                ids = inst[k].s - curS - o.dsOffset;
            value(14, ds, ids);
            if (!ids)
                break;
        }
    }
    return head + (o.huffman ? bw.bytes() : enc.finish());
}

// Writes a custom Huffman table. Only lengths are stored for the ordinary lines; their starts
// follow from low by adding up the ranges, so the lines must join without gaps and end at high.
// Standard table 1 would have low 0 and high 65808, with starts 0, 16, 272. htps and htrs are the
// bit widths of the two length fields.
QByteArray tablesSegmentData(const std::vector<HuffLine> &lines, int htps, int htrs, int64_t low, int64_t high,
                             bool oob)
{
    QByteArray head;
    head.append(char((oob ? 1 : 0) | ((htps - 1) << 1) | ((htrs - 1) << 4)));
    head += be32(uint32_t(int32_t(low))) + be32(uint32_t(int32_t(high)));
    BitWriter bw;
    for (const HuffLine &l : lines) {
        // The upper-range line looks like an ordinary one and is recognised by its 32-bit range
        // starting at high. It is left for later because its range length is not stored.
        if (l.kind == ' ' && l.rangeLen < 32 + 1 && !(l.rangeLen == 32 && l.low == high)) {
            bw.bits(uint64_t(l.prefLen), htps);
            bw.bits(uint64_t(l.rangeLen), htrs);
        }
    }
    // The remaining lines follow in a fixed order: lower range, upper range, out-of-band. Since
    // they are identified by position alone, the first two have to be present even if unused, with
    // prefix length 0.
    for (const HuffLine &l : lines)
        if (l.kind == 'L')
            bw.bits(uint64_t(l.prefLen), htps);
    for (const HuffLine &l : lines)
        if (l.kind == ' ' && l.rangeLen == 32 && l.low == high)
            bw.bits(uint64_t(l.prefLen), htps);
    for (const HuffLine &l : lines)
        if (l.kind == 'O')
            bw.bits(uint64_t(l.prefLen), htps);
    return head + bw.bytes();
}

// Joins equally sized patterns side by side and codes them as one image. There must be at least
// one pattern, and width and height must each fit in a byte. With mmr, mmrData is used as the
// coded image.
QByteArray patternDictionaryData(const std::vector<Image> &patterns, int templateId, bool mmr,
                                 const QByteArray &mmrData)
{
    const int w = patterns.front().width, h = patterns.front().height;
    QByteArray head;
    head.append(char((mmr ? 1 : 0) | (templateId << 1)));
    head.append(char(w));
    head.append(char(h));
    // The highest pattern index is stored, not the number of patterns.
    head += be32(uint32_t(patterns.size() - 1));
    if (mmr)
        return head + mmrData;
    Image collective(w * int(patterns.size()), h);
    for (size_t i = 0; i < patterns.size(); ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                collective.set(int(i) * w + x, y, patterns[i].at(x, y));
    // The first adaptive pixel lies one pattern to the left, so each pixel is predicted from the
    // same place in the previous pattern. These positions are implied by the format and are not
    // written.
    std::vector<At> at = {{-w, 0}};
    if (templateId == 0)
        at.insert(at.end(), {{-3, -1}, {2, -2}, {-2, -2}});
    ArithEncoder enc;
    std::vector<uint8_t> gb;
    encodeGeneric(enc, gb, collective, templateId, at, false);
    return head + enc.finish();
}

// Splits the cell values into bit planes, highest bit first, after Gray coding, so that
// neighbouring values differ in one plane only. With three planes, 3 becomes 010 and 4 becomes
// 110. The values are in row order and must number hgw * hgh.
std::vector<Image> grayPlanes(const std::vector<uint32_t> &gray, int hgw, int hgh, int bpp)
{
    std::vector<Image> planes;
    for (int j = bpp - 1; j >= 0; --j) {
        Image plane(hgw, hgh);
        for (int i = 0; i < hgw * hgh; ++i) {
            const uint32_t code = gray[size_t(i)] ^ (gray[size_t(i)] >> 1);
            plane.px[size_t(i)] = uint8_t((code >> j) & 1);
        }
        planes.push_back(plane);
    }
    return planes;
}

QByteArray halftoneRegionData(int width, int height, int x, int y, int op, const HalftoneGrid &g,
                              const std::vector<uint32_t> &gray, int numPatterns, int templateId, bool skip, int combOp,
                              int defPixel, const std::vector<QByteArray> &mmrPlanes)
{
    const bool mmr = !mmrPlanes.empty();
    QByteArray head = regionInfo(width, height, x, y, op);
    head.append(char((mmr ? 1 : 0) | (templateId << 1) | (skip ? 8 : 0) | (combOp << 4) | (defPixel << 7)));
    head += be32(uint32_t(g.hgw)) + be32(uint32_t(g.hgh)) + be32(uint32_t(g.hgx)) + be32(uint32_t(g.hgy))
            + be16(uint16_t(g.hrx)) + be16(uint16_t(g.hry));
    // Planes already coded as MMR are joined in the order given; gray is not used in this case.
    if (mmr) {
        QByteArray data;
        for (const QByteArray &p : mmrPlanes)
            data += p;
        return head + data;
    }
    // One plane for each bit of a pattern index: 16 patterns need 4 planes, 17 need 5.
    const int bpp = codeLen(size_t(numPatterns));
    std::vector<At> at = {{templateId <= 1 ? 3 : 2, -1}};
    if (templateId == 0)
        at.insert(at.end(), {{-3, -1}, {2, -2}, {-2, -2}});
    // Cells whose pattern lies wholly outside the region are skipped (not coded, read as 0).
    Image skipMap(g.hgw, g.hgh);
    if (skip) {
        for (int m = 0; m < g.hgh; ++m)
            for (int n = 0; n < g.hgw; ++n) {
                // Grid positions are in 1/256 pixel: with hgx 0, hry 0 and hrx 2048, cell 3 starts
                // at pixel 24. Unsigned arithmetic makes large values wrap at 32 bits without
                // undefined behaviour, and the signed shift rounds negative positions down.
                const int px = int32_t(uint32_t(g.hgx) + uint32_t(m) * uint32_t(g.hry) + uint32_t(n) * uint32_t(g.hrx))
                               >> 8;
                const int py = int32_t(uint32_t(g.hgy) + uint32_t(m) * uint32_t(g.hrx) - uint32_t(n) * uint32_t(g.hry))
                               >> 8;
                if (px + g.hpw <= 0 || px >= width || py + g.hph <= 0 || py >= height)
                    skipMap.set(n, m, 1);
            }
    }
    // Skipped cells are set to 0 before the planes are made, as they still serve as neighbours in
    // the contexts of coded cells.
    std::vector<uint32_t> coded = gray;
    for (int i = 0; i < g.hgw * g.hgh; ++i)
        if (skipMap.px[size_t(i)])
            coded[size_t(i)] = 0;
    ArithEncoder enc;
    // One set of statistics runs through all planes, so their order affects the bits written as
    // well as their meaning.
    std::vector<uint8_t> gb;
    for (const Image &plane : grayPlanes(coded, g.hgw, g.hgh, bpp))
        encodeGenericSkip(enc, gb, plane, templateId, at, false, skip ? &skipMap : nullptr);
    return head + enc.finish();
}

// Cuts a page into glyphs: blank rows separate text lines and blank columns separate glyphs within
// a line. Identical bitmaps share one symbol. Touching letters come out as one glyph, and a letter
// with a blank column inside as two. The symbols end up sorted by height and width, as
// symbolDictionaryData needs them.
void cutGlyphs(const Image &page, std::vector<Image> &symbols, std::vector<Instance> &instances)
{
    // The size belongs to the key because bitmaps of different shape, such as 2x3 and 3x2, can
    // have the same pixel list.
    std::map<std::pair<std::pair<int, int>, std::vector<uint8_t>>, int> known;
    auto rowInk = [&](int y, int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            if (page.at(x, y))
                return true;
        return false;
    };
    int y = 0;
    while (y < page.height) {
        while (y < page.height && !rowInk(y, 0, page.width))
            ++y;
        const int top = y;
        while (y < page.height && rowInk(y, 0, page.width))
            ++y;
        const int bottom = y;
        // No inked row was found before the end of the page, so only blank rows were left.
        if (bottom <= top)
            break;
        int x = 0;
        auto colInk = [&](int cx) {
            for (int yy = top; yy < bottom; ++yy)
                if (page.at(cx, yy))
                    return true;
            return false;
        };
        while (x < page.width) {
            while (x < page.width && !colInk(x))
                ++x;
            const int left = x;
            while (x < page.width && colInk(x))
                ++x;
            if (x <= left)
                break;
            // The line's bounds come from its tallest content, so each glyph is trimmed to its own
            // rows. Its columns contain ink, so both loops stop before the glyph is empty.
            int t = top, b = bottom;
            while (t < b && !rowInk(t, left, x))
                ++t;
            while (b > t && !rowInk(b - 1, left, x))
                --b;
            Image glyph = page.crop(left, t, x - left, b - t);
            const auto key = std::make_pair(std::make_pair(glyph.width, glyph.height), glyph.px);
            auto it = known.find(key);
            if (it == known.end()) {
                it = known.emplace(key, int(symbols.size())).first;
                symbols.push_back(glyph);
            }
            instances.push_back({it->second, left, t, std::nullopt, 0, 0});
        }
    }
    std::vector<int> order(symbols.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Image &x = symbols[size_t(a)], &y = symbols[size_t(b)];
        return x.height != y.height ? x.height < y.height : x.width < y.width;
    });
    // order maps new positions to old numbers, and the instances need the reverse. An order of 2,
    // 0, 1 gives index 1, 2, 0, so an instance of old symbol 2 now uses symbol 0.
    std::vector<int> index(symbols.size());
    std::vector<Image> sorted;
    for (size_t i = 0; i < order.size(); ++i) {
        index[size_t(order[i])] = int(i);
        sorted.push_back(std::move(symbols[size_t(order[i])]));
    }
    symbols = std::move(sorted);
    for (Instance &in : instances)
        in.symbol = index[size_t(in.symbol)];
}

namespace {

// The data of a one-strip TIFF file's only strip; empty when the file is not one.
QByteArray onlyStrip(const QByteArray &tiff)
{
    if (tiff.size() < 8 || (!tiff.startsWith("II") && !tiff.startsWith("MM")))
        return {};
    const bool little = tiff[0] == 'I';
    // Reads an unsigned number in the file's byte order, or -1 if it would reach outside the data.
    // A bad directory offset thus gives an entry count of -1, and the loop below does not run.
    const auto number = [&](qint64 at, int bytes) -> qint64 {
        if (at < 0 || at + bytes > tiff.size())
            return -1;
        qint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= qint64(uchar(tiff[at + (little ? i : bytes - 1 - i)])) << (8 * i);
        return v;
    };
    const qint64 ifd = number(4, 4);
    const qint64 entries = number(ifd, 2);
    qint64 offset = -1, length = -1;
    for (qint64 i = 0; i < entries; ++i) {
        // The directory is a two-byte count followed by entries of 12 bytes: tag, type, count and
        // value.
        const qint64 at = ifd + 2 + 12 * i;
        const qint64 tag = number(at, 2), type = number(at + 2, 2), count = number(at + 4, 4);
        // A 16-bit value sits in the first two bytes of the four-byte field, so reading all four
        // would give a wrong number in big-endian files.
        const qint64 value = type == 3 ? number(at + 8, 2) : number(at + 8, 4);
        // Tags 273 and 279 are the strip offsets and strip byte counts. With more than one strip
        // the field points to a list instead of holding the value itself.
        if ((tag == 273 || tag == 279) && count != 1)
            return {}; // several strips
        if (tag == 273)
            offset = value;
        else if (tag == 279)
            length = value;
    }
    if (offset < 0 || length < 0 || offset + length > tiff.size())
        return {};
    return tiff.mid(offset, length);
}

} // namespace

// Codes an image as Group 4 by running the convert program and taking the strip out of its TIFF
// output. Blocks until the program ends, for at most 120 seconds, and returns an empty array when
// a step fails.
QByteArray group4(const Image &image, const QString &tmpDir)
{
    // A folder of its own below tmpDir: callers run in parallel and may share tmpDir.
    QTemporaryDir work(tmpDir + QStringLiteral("/group4-XXXXXX"));
    if (!work.isValid())
        return {};
    const QString in = work.path() + QStringLiteral("/in.pbm");
    const QString out = work.path() + QStringLiteral("/out.tif");
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QByteArray("P4\n") + QByteArray::number(image.width) + ' ' + QByteArray::number(image.height) + '\n'
            + toPacked(image));
    // Closing writes out buffered data; convert must not start before the file is complete.
    f.close();
    // A Group 4 TIFF of one strip, whose strip is the coded image: ImageMagick's own group4
    // format makes the same through such a file, at a hundred times the cost.
    QProcess p;
    // The strip height is set to the image height so that the output has a single strip, the only
    // form onlyStrip accepts.
    p.start(QStringLiteral("convert"),
            {in, QStringLiteral("-compress"), QStringLiteral("Group4"), QStringLiteral("-define"),
             QStringLiteral("tiff:rows-per-strip=%1").arg(image.height), QStringLiteral("tiff:") + out});
    p.waitForFinished(120000);
    QFile g(out);
    // If convert could not be started there is no output file, and opening it fails. The data is
    // read in full before the temporary folder is removed on return.
    if (p.exitCode() != 0 || !g.open(QIODevice::ReadOnly))
        return {};
    return onlyStrip(g.readAll());
}

} // namespace jbig2w
