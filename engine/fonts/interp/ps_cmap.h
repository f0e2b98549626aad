// CMaps: code-space ranges and code-to-CID mappings of composite fonts, the two built-in
// identity CMaps, the parser of CMap program text and the store of predefined CMaps compiled
// into the program (with the CID-to-Unicode tables of the CJK character collections).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <memory>

namespace teskpdf {

struct CodeSpaceRange {
    int numBytes = 0;            // 1..4
    std::array<quint8, 4> low{}; // bytes beyond numBytes are 0
    std::array<quint8, 4> high{};
};

struct CodeRange {
    int numBytes = 0;
    quint32 low = 0; // the code bytes read big-endian
    quint32 high = 0;
    qint32 cid = 0;
};

class PsCMap;
using PsCMapPtr = std::shared_ptr<const PsCMap>;

// A CMap; immutable once built, shared freely between threads.
class PsCMap {
public:
    QByteArray name; // empty for a CMap parsed from program text
    QByteArray ordering;
    int wmode = 0;
    bool identity = false;
    bool unicodeCodes = false; // codes are UTF-16 code units (predefined Uni*-UCS2/-UTF16)
    QList<CodeSpaceRange> codeSpaceRanges;
    // Sorted by (numBytes, low) without overlaps: later program entries have already replaced
    // what they cover when the CMap was built, so every search bisects.
    QList<CodeRange> cidRanges;
    QList<CodeRange> notdefRanges;
    PsCMapPtr parent;

    // CID of a code of numBytes bytes; 0 when nothing maps it. Results beyond 2^31-1 give 0.
    qint32 lookup(quint32 code, int numBytes) const;
    // Bytes taken from `bytes` at `position` for the next code (0 only at or past the end).
    int readCode(const QByteArray &bytes, qsizetype position, quint32 *code) const;
    // Whether the first n bytes form a code of the code space (own ranges, then parents).
    bool inCodeSpace(const quint8 *bytes, int n) const;

    // Sorts both lists and resolves overlaps, later entries of the program winning.
    void sortRanges();
};

// A CMap built from program text; parent is the usecmap CMap the caller knows (may be null).
// Never fails: unusable entries are dropped.
PsCMapPtr parseCMapProgram(const QByteArray &text, PsCMapPtr parent);

// "Identity-H" / "Identity-V", or a predefined CMap of the store; null when unknown.
PsCMapPtr cmapByName(const QByteArray &name);

// The built-in Identity-V when vertical, else Identity-H.
PsCMapPtr identityCMap(bool vertical);

// Unicode text of a CID in a character collection ("Japan1", "GB1", "CNS1", "Korea1", "KR");
// empty when the tables have none.
QString cidToUnicode(const QByteArray &ordering, qint32 cid);
bool hasCidToUnicode(const QByteArray &ordering);

// Names of the CMaps in the store, in store order.
QList<QByteArray> predefinedCMapNames();

} // namespace teskpdf
