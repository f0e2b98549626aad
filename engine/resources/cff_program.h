// CFF font programs: reading and writing the format's INDEX and DICT structures, rewriting
// CID-keyed programs for the Identity encoding, and building CID-keyed programs from Type 1
// outlines.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace teskpdf {

// Reads big-endian numbers from program bytes. A read outside the bytes gives 0 for the byte
// concerned and clears ok() for good; every later step of a read tests it.
class CffReader {
public:
    explicit CffReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool ok() const { return m_ok; }
    const QByteArray &bytes() const { return m_bytes; }

    quint32 byte(qint64 position);
    quint32 u16(qint64 position);
    // An n-byte (1..4) big-endian unsigned number.
    quint32 number(qint64 position, int n);

    struct Index {
        QList<QByteArray> elements;
        qint64 start = 0; // position of the count
        qint64 end = 0;   // position after the INDEX
    };
    // The INDEX at position. On a damaged INDEX (offSize outside 1..4, a first offset of 0,
    // decreasing offsets, data beyond the bytes) ok() is cleared and the result is partial.
    Index readIndex(qint64 position);

private:
    QByteArray m_bytes; // shared with the caller's copy, not copied
    bool m_ok = true;
};

// One operator of a DICT with the operands before it.
struct CffDictEntry {
    int op = 0;              // 0..21, or 1200 + b for the two-byte operator 12 b
    QByteArray operandBytes; // exactly as read
    QList<qint64> operands;  // values; a real operand counts as 0
};

// Parses DICT bytes into entries. False for a byte that is neither operand nor operator, an
// operand cut off by the end, or operands left without an operator.
bool parseCffDict(const QByteArray &dict, QList<CffDictEntry> &entries);

// The INDEX holding the elements, with the smallest offset size that fits.
QByteArray writeCffIndex(const QList<QByteArray> &elements);

// DICT operands: the shortest integer form (the 5-byte form beyond +-1131), a real in nibbles.
void appendCffDictInteger(QByteArray &bytes, qint64 value);
void appendCffDictReal(QByteArray &bytes, double value);
// The 5-byte DICT integer (29 and four bytes), used for offsets written before they are known.
void appendCffDictFixedInteger(QByteArray &bytes, qint64 value);
// A DICT operator: one byte, or 12 and a second byte for the two-byte operators written as
// 1200 + n.
void appendCffDictOperator(QByteArray &bytes, int op);
// A Type 2 charstring operand; values beyond the 16-bit range are clamped.
void cffCharStringNumber(QByteArray &bytes, qint64 value);

// The string id (391 + index) of the string in the String INDEX list, appended when missing.
int cffStringId(QList<QByteArray> &strings, const QByteArray &string);

// What goes into a CID-keyed CFF program whose glyph ids are its CIDs: ROS Adobe-Identity-0 and
// the identity charset, as both the rewriter and the Type 1 builder write it.
struct CidCffParts {
    // A font DICT: its entries before and after the Private operator, which names the Private
    // block of that index (no Private operator when it is -1, with before and after joined).
    struct FontDict {
        QByteArray before;
        int privateBlock = -1;
        QByteArray after;
    };
    // A Private DICT with whatever follows it up to the end of its local Subrs (their offset is
    // relative to the DICT, so they move with it).
    struct PrivateBlock {
        qint64 dictSize = 0;
        QByteArray bytes;
    };

    QList<QByteArray> names;   // elements of the Name INDEX
    QList<QByteArray> strings; // elements of the String INDEX; "Adobe" and "Identity" are added when missing
    // Top DICT entries written between ROS and CIDCount.
    QByteArray topDictEntries;
    // ROS and CIDCount operands in the 5-byte form rather than the shortest one.
    bool fixedSizeRosAndCount = false;
    QByteArray globalSubrs; // the Global Subr INDEX as written
    QByteArray charStrings; // the CharStrings INDEX as written
    qint64 glyphCount = 0;  // its element count: the CIDCount and the charset's length
    QByteArray fdSelect;    // as written
    QList<FontDict> fontDicts;
    QList<PrivateBlock> privates;
};

// The program of those parts: header, Name, Top DICT, String and Global Subr INDEXes, charset,
// FDSelect, CharStrings, FDArray and the Private blocks, in this order, the Top DICT ending with
// the offsets of charset, FDSelect, CharStrings and FDArray. Empty when an offset would not fit
// the 5-byte DICT integer.
QByteArray assembleCidCff(const CidCffParts &parts);

// Rewrites a CID-keyed CFF program whose charset does not map every glyph to the CID of the
// same number, with the identity charset and the ROS Adobe-Identity-0, keeping charstrings,
// subroutines and font DICTs. Otherwise returns the program unchanged with rewritten false:
// silently when there is nothing to do or it is not a CID-keyed CFF program, with the warning
// of warnCffNotRewritten when the program is damaged or cannot be laid out. glyphCount is the
// rewritten program's glyph count when rewritten is true. Never throws.
QByteArray rewriteCff(const QByteArray &program, bool &rewritten, int &glyphCount);

// Prints "pdfrig: CID-keyed CFF program not rewritten (<reason>) - glyphs may be missing in
// viewers" on Qt's warning channel.
void warnCffNotRewritten(const char *reason);

// Builds a CID-keyed CFF program (ROS Adobe-Identity-0, glyph id = CID) from the outlines of a
// Type 1 face, as Type 2 charstrings in font units. With subset set, only glyph 0 and the used
// glyphs keep their outlines (the others keep their widths) and the program ends after the
// highest used glyph. glyphCount receives the number of glyphs (1..65535). A glyph FreeType
// cannot load becomes an empty glyph of width 0. Empty when the outlines are too large for the
// format's offsets. The caller owns the face and calls this without holding the FreeType lock.
QByteArray buildCffFromType1(FT_Face face, const QByteArray &fontName, const QSet<quint16> &usedGlyphs, bool subset,
                             int &glyphCount);

} // namespace teskpdf
