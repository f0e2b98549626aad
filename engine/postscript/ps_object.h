// The one value type of the PostScript interpreter.
//
// A PsObject is a small tagged record copied by value. Composite contents (string bytes,
// array elements, dictionary entries) live in reference-counted payloads that copies
// share, which gives PostScript's aliasing of composite objects. The payloads are Qt
// containers, so a copy of a payload's contents (as save levels keep them) shares its data
// until one side changes it.
//
// Fallbacks: every query accepts every type. A string query on a non-string gives empty
// bytes, an element query on a non-array gives null; nothing throws.
#pragma once

#include "engine/cos/pdf_matrix.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace teskpdf {

enum class PsObjectType : std::uint32_t {
    Null = 0,
    Number = 1,
    Boolean = 2,
    String = 3,
    ExecutableName = 4,
    LiteralName = 5,
    Array = 6,
    Procedure = 7,
    Dictionary = 8,
    Mark = 9,
    File = 10,
    Font = 11,
    Save = 12,
    Operator = 13,
    // A graphics-state object of gstate: number is its index in Interp::gstateObjects.
    GState = 14,
};

class PsObject;
using PsElementList = QList<PsObject>;

// A dictionary key: the key text's bytes, hashed with a fast seeded hash of our own (the
// library's default hash of byte arrays is slow for the short names programs look up all
// the time).
class PsKey : public QByteArray {
public:
    PsKey() = default;
    PsKey(const QByteArray &bytes) : QByteArray(bytes) {}
    PsKey(QByteArray &&bytes) noexcept : QByteArray(std::move(bytes)) {}
    PsKey(const char *bytes) : QByteArray(bytes) {}
};

// The key hash over bytes (the same function qHash gives keys).
inline size_t psKeyHash(const char *bytes, qsizetype size, size_t seed) noexcept
{
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    qsizetype n = size;
    std::uint64_t h = (std::uint64_t(seed) ^ std::uint64_t(n)) * kMul;
    while (n >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, 8);
        h = (h ^ chunk) * kMul;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    // The last 0 to 7 bytes as a little-endian word, put together in registers: copying them
    // into a word in memory and reading it back stalls on every short key.
    std::uint64_t tail = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 4) {
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + n - 4, 4);
            tail = std::uint64_t(low) | std::uint64_t(high) << (8 * (n - 4));
        } else if (n > 0) {
            tail = std::uint64_t(p[0]) | std::uint64_t(p[n >> 1]) << (8 * (n >> 1))
                   | std::uint64_t(p[n - 1]) << (8 * (n - 1));
        }
    } else {
        std::memcpy(&tail, p, size_t(n));
    }
    h = (h ^ tail) * kMul;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return size_t(h);
}

// Key equality for the tables: keys made from the same name usually share their bytes, which
// answers without comparing them; short keys are compared in registers.
inline bool qHashEquals(const PsKey &a, const PsKey &b) noexcept
{
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const char *p = a.constData();
    const char *q = b.constData();
    if (p == q)
        return true;
    if (n >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        for (qsizetype i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            if (x != y)
                return false;
        }
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        std::uint32_t x;
        std::uint32_t y;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, q, 4);
        if (x != y)
            return false;
        std::memcpy(&x, p + n - 4, 4);
        std::memcpy(&y, q + n - 4, 4);
        return x == y;
    }
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

// A key's hash kept while a scope looks one key up in several tables, so that the key is hashed
// once rather than once per table. It answers only for the very bytes it was made for (same
// address and size, which the scope keeps unchanged) and the seed it was computed with; the
// scope clears it, so no other key and no later lookup can see it.
struct PsKeyHashHint {
    const char *bytes = nullptr;
    qsizetype size = 0;
    size_t seed = 0;
    size_t hash = 0;
    bool known = false;
};
namespace psmeter {
extern thread_local constinit PsKeyHashHint tKeyHashHint;
} // namespace psmeter

class PsKeyHashScope {
public:
    explicit PsKeyHashScope(const PsKey &key)
    {
        psmeter::tKeyHashHint = PsKeyHashHint{key.constData(), key.size(), 0, 0, false};
    }
    // A scope opened inside another one leaves the outer key without its hint, which only
    // costs the outer lookups their hashing again.
    ~PsKeyHashScope() { psmeter::tKeyHashHint.bytes = nullptr; }
    PsKeyHashScope(const PsKeyHashScope &) = delete;
    PsKeyHashScope &operator=(const PsKeyHashScope &) = delete;
};

// The seed a key is hashed with for a table of that seed. Every table takes the process's seed,
// which Qt draws at random per process; it stands for one fixed seed here, so that the order in
// which forall and every other walk meets a table's keys depends only on what the program did
// and one input always gives the same output. Any other seed is used as it is.
inline size_t psKeySeed(size_t tableSeed) noexcept
{
    static const size_t processSeed = size_t(QHashSeed::globalSeed());
    constexpr size_t kFixedSeed = 0x50534b6579536565ull;
    return tableSeed == processSeed ? kFixedSeed : tableSeed;
}

inline size_t qHash(const PsKey &key, size_t tableSeed) noexcept
{
    const size_t seed = psKeySeed(tableSeed);
    PsKeyHashHint &hint = psmeter::tKeyHashHint;
    if (hint.bytes != key.constData() || hint.size != key.size()) [[likely]]
        return psKeyHash(key.constData(), key.size(), seed);
    if (!hint.known || hint.seed != seed) {
        hint.seed = seed;
        hint.hash = psKeyHash(key.constData(), key.size(), seed);
        hint.known = true;
    }
    return hint.hash;
}

class PsDictTable;

class PsObject {
public:
    PsObjectType type = PsObjectType::Null;
    double number = 0;
    // A boolean's value; for a string, its executable attribute (cvx sets it, cvlit clears it);
    // for a file, a flag of its own.
    std::uint8_t boolValue = 0;
    QByteArray text;
    std::shared_ptr<QByteArray> stringBuffer;
    std::int32_t stringStart = 0;
    std::int32_t stringLength = 0;
    std::shared_ptr<PsElementList> elements;
    std::shared_ptr<PsElementList> root;
    std::int32_t rootOffset = 0;
    std::shared_ptr<PsDictTable> dictionary;

    PsObject() = default;
    // A value without payloads is copied as its plain fields.
    PsObject(const PsObject &other)
        : type(other.type), number(other.number), boolValue(other.boolValue), stringStart(other.stringStart),
          stringLength(other.stringLength), rootOffset(other.rootOffset)
    {
        if (other.holdsPayload()) [[unlikely]]
            copyPayloads(other);
    }
    PsObject(PsObject &&) noexcept = default;
    // Assignments of values without payloads copy the plain fields; the payloads this value
    // held are released only after the other value was read, which may live inside them.
    PsObject &operator=(const PsObject &other)
    {
        if (other.holdsPayload()) [[unlikely]] {
            assignPayloadValue(other);
            return *this;
        }
        assignPlainFields(other);
        return *this;
    }
    PsObject &operator=(PsObject &&other) noexcept
    {
        if (other.holdsPayload()) [[unlikely]] {
            takePayloadValue(other);
            return *this;
        }
        assignPlainFields(other);
        return *this;
    }
    // Values without payloads (numbers, booleans, marks, names of shared texts) are popped
    // and replaced all the time: their destruction is a few tests in place, without a call.
    // The release of payloads is out of line and leaves every payload field empty.
    [[gnu::always_inline]] inline ~PsObject()
    {
        if (holdsReference()) [[unlikely]]
            releasePayloads();
        // Either way no field holds a reference now. Stating it lets the compiler drop the
        // members' own destructors, which keeps the destruction small enough to inline where
        // values are popped.
        if (holdsReference())
            __builtin_unreachable();
    }

    // The same as assigning makeNumber(value) or makeBool(value), without a temporary value:
    // operators put their results in the place of an operand.
    void assignNumber(double value) { assignPlain(PsObjectType::Number, value, 0); }
    void assignBool(bool value) { assignPlain(PsObjectType::Boolean, 0, value ? 1 : 0); }

    static PsObject makeNumber(double value)
    {
        PsObject o;
        o.type = PsObjectType::Number;
        o.number = value;
        return o;
    }
    static PsObject makeBool(bool value)
    {
        PsObject o;
        o.type = PsObjectType::Boolean;
        o.boolValue = value ? 1 : 0;
        return o;
    }
    // A string over a new buffer holding a copy of the bytes.
    static PsObject makeString(const QByteArray &bytes);
    // Names over the bytes given (moved in when the caller gives them up).
    static PsObject makeExecutableName(QByteArray bytes);
    static PsObject makeName(QByteArray bytes);
    // An array, or a procedure when executable is true, over a new list.
    static PsObject makeArray(PsElementList list, bool executable = false);
    static PsObject makeDict();
    static PsObject makeMark()
    {
        PsObject o;
        o.type = PsObjectType::Mark;
        return o;
    }
    // The program file (currentfile): a file value without a filter chain.
    static PsObject makeFile()
    {
        PsObject o;
        o.type = PsObjectType::File;
        return o;
    }
    static PsObject makeOperator(const QByteArray &name);

    bool isNull() const { return type == PsObjectType::Null; }
    bool isNumber() const { return type == PsObjectType::Number; }
    bool isBool() const { return type == PsObjectType::Boolean; }
    bool isString() const { return type == PsObjectType::String; }
    // A string that runs as program text when executed (still of string type otherwise).
    bool isExecutableString() const { return type == PsObjectType::String && boolValue; }
    bool isName() const { return type == PsObjectType::ExecutableName || type == PsObjectType::LiteralName; }
    bool isArrayLike() const { return type == PsObjectType::Array || type == PsObjectType::Procedure; }
    bool isDict() const { return type == PsObjectType::Dictionary && dictionary; }
    bool isMark() const { return type == PsObjectType::Mark; }
    // True for a literal boolean true; any other value counts as false.
    bool isTrue() const { return type == PsObjectType::Boolean && boolValue; }

    // The text of cvs and of printed values: numbers with at most six significant digits.
    QByteArray toBytes() const;
    // The text under which the value serves as a dictionary key or resource name; none for
    // values that have no text. Numbers are keyed by their exact text (an integral value as
    // a decimal integer), so distinct numbers never share a key while 1, 1.0, (1) and /1 do.
    std::optional<QByteArray> keyText() const;
    // The same text as a dictionary key, without another copy of it.
    std::optional<PsKey> dictKey() const
    {
        std::optional<QByteArray> text = keyText();
        if (!text)
            return std::nullopt;
        return PsKey(std::move(*text));
    }
    // The window's bytes of a string value; empty for every other type.
    QByteArray stringBytes() const;
    // The same bytes without a copy, valid while the string's buffer is unchanged; charged as
    // stringBytes is. Inline: comparisons and string operators read their operands through it.
    QByteArrayView stringView() const;
    // Number of elements of an array or procedure, 0 otherwise.
    qsizetype elementCount() const { return isArrayLike() && elements ? elements->size() : 0; }
    // Copies element i of an interval into its root list when the index lies in both.
    void writeThrough(qsizetype index) const;
    // True for a file value whose dictionary holds a filter chain.
    bool isFilterChain() const;

    // Dictionary access for values of type dictionary; reads of a missing key give null.
    // The keys are taken as the table stores them, so a key made once serves every access.
    PsObject dictGet(const PsKey &key) const;
    bool dictHas(const PsKey &key) const;
    // Enters or replaces a key; does nothing for values that are no dictionary. Dictionaries
    // are changed only through dictPut and dictRemove (and restore), which keep the payload
    // meter and the dictionary generation up to date.
    void dictPut(const PsKey &key, const PsObject &value) const;
    void dictRemove(const PsKey &key) const;

    // The font questions asked of dictionaries.
    bool isCidFont() const;
    bool isCompositeFont() const;
    // Number of colour components of a colour space value (its family decides).
    int colorComponentCount() const;

private:
    // A text counts whether it owns its bytes or refers to bytes it does not own (literals and
    // the shared key texts of small numbers), so that copies keep it either way.
    bool holdsPayload() const
    {
        return const_cast<QByteArray &>(text).data_ptr().data() || stringBuffer || elements || root || dictionary;
    }
    // True when a field holds a reference count, which is what the members' destructors test;
    // a text that refers to bytes it does not own holds none.
    bool holdsReference() const
    {
        return const_cast<QByteArray &>(text).data_ptr().d_ptr() || ownsShare(stringBuffer) || ownsShare(elements)
               || ownsShare(root) || ownsShare(dictionary);
    }
    // True when the pointer shares ownership of something (it has a control block).
    template <typename T>
    static bool ownsShare(const std::shared_ptr<T> &p)
    {
        return std::shared_ptr<T>().owner_before(p);
    }
    // Drops every payload reference in the order the members' destructors would.
    void releasePayloads();
    // Shares the other value's payloads (this value holds none yet).
    void copyPayloads(const PsObject &other);
    // The assignments of a value that holds payloads. Into a value that holds none they take
    // the fields directly; otherwise the old payloads are released last.
    void assignPayloadValue(const PsObject &other);
    void takePayloadValue(PsObject &other) noexcept;
    void setPlainFields(PsObjectType newType, double newNumber, std::uint8_t newBool, std::int32_t newStart,
                        std::int32_t newLength, std::int32_t newOffset)
    {
        type = newType;
        number = newNumber;
        boolValue = newBool;
        stringStart = newStart;
        stringLength = newLength;
        rootOffset = newOffset;
    }
    void copyPlainFields(const PsObject &other)
    {
        setPlainFields(other.type, other.number, other.boolValue, other.stringStart, other.stringLength,
                       other.rootOffset);
    }
    // Releases this value's payloads and sets the plain fields. The new fields are taken as
    // arguments, so a value that lives inside the released payloads was read before.
    [[gnu::always_inline]] inline void assignPlain(PsObjectType newType, double newNumber, std::uint8_t newBool,
                                                   std::int32_t newStart = 0, std::int32_t newLength = 0,
                                                   std::int32_t newOffset = 0)
    {
        if (holdsPayload()) [[unlikely]]
            releasePayloads();
        setPlainFields(newType, newNumber, newBool, newStart, newLength, newOffset);
    }
    // Assignment of a value without payloads.
    [[gnu::always_inline]] inline void assignPlainFields(const PsObject &other)
    {
        assignPlain(other.type, other.number, other.boolValue, other.stringStart, other.stringLength, other.rootOffset);
    }

    // Exchanges the fields; no reference count changes.
    friend void swap(PsObject &a, PsObject &b) noexcept
    {
        std::swap(a.type, b.type);
        std::swap(a.number, b.number);
        std::swap(a.boolValue, b.boolValue);
        a.text.swap(b.text);
        a.stringBuffer.swap(b.stringBuffer);
        std::swap(a.stringStart, b.stringStart);
        std::swap(a.stringLength, b.stringLength);
        a.elements.swap(b.elements);
        a.root.swap(b.root);
        std::swap(a.rootOffset, b.rootOffset);
        a.dictionary.swap(b.dictionary);
    }
};

// A dictionary's table: a hash of keys to values that counts its changes. Every write (an
// entry entered, replaced or removed, the table cleared or assigned) raises changes(), so that
// a reader which keeps something worked out from the entries can tell, by the table's identity
// and the count, that it still holds. Only the writes below are offered; lookups and walks
// give read-only access.
class PsDictTable : public QHash<PsKey, PsObject> {
    using Base = QHash<PsKey, PsObject>;

public:
    PsDictTable() = default;
    PsDictTable(const PsDictTable &) = default;
    PsDictTable(PsDictTable &&) noexcept = default;
    ~PsDictTable() = default;
    // An assigned table keeps its identity and counts the assignment as a change.
    PsDictTable &operator=(const PsDictTable &other)
    {
        Base::operator=(other);
        ++m_changes;
        return *this;
    }
    PsDictTable &operator=(PsDictTable &&other) noexcept
    {
        Base::operator=(std::move(other));
        ++m_changes;
        return *this;
    }

    std::uint64_t changes() const { return m_changes; }

    iterator insert(const PsKey &key, const PsObject &value)
    {
        ++m_changes;
        return Base::insert(key, value);
    }
    bool remove(const PsKey &key)
    {
        ++m_changes;
        return Base::remove(key);
    }
    void clear()
    {
        ++m_changes;
        Base::clear();
    }
    // Replaces the value of a key the table has, without moving any entry; false (and nothing
    // changed) when the key is missing.
    bool replaceExisting(const PsKey &key, const PsObject &value)
    {
        const auto found = Base::find(key);
        if (found == Base::end())
            return false;
        ++m_changes;
        *found = value;
        return true;
    }

    const_iterator find(const PsKey &key) const { return Base::find(key); }
    const_iterator begin() const { return Base::begin(); }
    const_iterator end() const { return Base::end(); }
    const PsObject operator[](const PsKey &key) const { return Base::value(key); }
    // Writes that would not be counted.
    iterator erase(const_iterator) = delete;
    PsObject take(const PsKey &) = delete;
    template <typename... Args>
    iterator emplace(Args &&...) = delete;
    void swap(Base &) = delete;

private:
    std::uint64_t m_changes = 0;
};

// The array and dictionary payloads made on this thread while it is open, held weakly, so
// that their owner can find the ones that only reference cycles keep alive once nothing
// reaches them any more. Registries nest: the makers register with the newest open one of
// the thread. A registry opens when constructed and closes when destroyed; it is neither
// copied nor moved. Dead entries are dropped whenever the registry has doubled since the
// last time, so it stays linear in the payloads alive.
class PsPayloadRegistry {
public:
    PsPayloadRegistry();
    ~PsPayloadRegistry();
    PsPayloadRegistry(const PsPayloadRegistry &) = delete;
    PsPayloadRegistry &operator=(const PsPayloadRegistry &) = delete;

    void add(const std::shared_ptr<PsElementList> &list);
    void add(const std::shared_ptr<PsDictTable> &dict);
    // Strong references to every registered payload still alive.
    std::vector<std::shared_ptr<PsElementList>> liveLists() const;
    std::vector<std::shared_ptr<PsDictTable>> liveDicts() const;

private:
    void pruneWhenGrown();
    std::vector<std::weak_ptr<PsElementList>> m_lists;
    std::vector<std::weak_ptr<PsDictTable>> m_dicts;
    std::size_t m_pruneAt = 1024;
    std::vector<PsPayloadRegistry *> *m_openOn = nullptr;
};

// The payloads made in global VM: while the allocation mode of the thread's open PsGlobalVm is
// global, the makers of strings, arrays and dictionaries register what they make with it, and
// restore leaves the contents of those payloads as they are. Held weakly, so a payload freed
// and an address used again are told apart. One is open per interpreter.
class PsGlobalVm {
public:
    PsGlobalVm();
    ~PsGlobalVm();
    PsGlobalVm(const PsGlobalVm &) = delete;
    PsGlobalVm &operator=(const PsGlobalVm &) = delete;

    // The allocation mode: true while composite values are made in global VM.
    bool allocating = false;
    void add(const std::shared_ptr<void> &payload);
    // Whether the payload at that address was made in global VM (and is still alive).
    bool contains(const void *payload) const;
    bool isEmpty() const { return m_payloads.isEmpty(); }

private:
    QHash<const void *, std::weak_ptr<void>> m_payloads;
    std::size_t m_pruneAt = 1024;
    PsGlobalVm *m_previous = nullptr;
};

// Key text of a number: its decimal integer when integral, else the shortest text that reads back.
QByteArray numberKeyText(double value);
// A number in the general format with six significant digits ("%g").
QByteArray formatNumberG6(double value);
// Truncation toward zero into signed 32 bits; out of range, infinities and NaN give INT32_MIN.
// Inline: every index and count operand passes through it.
inline std::int32_t psToInt32(double value)
{
    if (!(value >= -2147483648.0 && value < 2147483648.0))
        return INT32_MIN;
    return std::int32_t(value);
}
// Truncation toward zero into signed 64 bits; out of range, infinities and NaN give INT64_MIN.
std::int64_t psToInt64(double value);
// True when the number equals its truncation to a signed 64-bit integer.
bool isIntegral(double value);

// The six numbers a b c d e f of an affine matrix, for wrapping with makeArray.
PsElementList makeMatrixArray(const PdfMatrix &matrix = PdfMatrix());

// Work done on this thread in proportion to the size of values (copying, comparing,
// hashing, filling), in units of about one operator each. The interpreter adds it to the
// operators it counts against its budget, so that operators whose work grows with their
// operands cannot run unbounded within the operator budget.
// The meters are read and charged on every operator, so they are inline.
namespace psmeter {
// Constant-initialised, so that reading them costs no check for a thread-local initialiser.
extern thread_local constinit std::int64_t tPayloadBytes;
extern thread_local constinit std::uint64_t tDictGeneration;
extern thread_local constinit std::int64_t tWorkUnits;
extern thread_local constinit std::uint64_t tDictStackGeneration;
inline constexpr std::size_t kNewKeyBuckets = 1024;
extern thread_local constinit std::array<std::uint64_t, kNewKeyBuckets> tNewKeys;
} // namespace psmeter
inline std::int64_t psWorkUnits()
{
    return psmeter::tWorkUnits;
}
inline void psChargeWork(std::int64_t units)
{
    psmeter::tWorkUnits += units;
}
// Units for work over n elements and over n bytes.
inline std::int64_t psElementWork(qsizetype n)
{
    return std::int64_t(n);
}
inline std::int64_t psByteWork(qsizetype n)
{
    return std::int64_t(n) / 16;
}

inline QByteArrayView PsObject::stringView() const
{
    if (type != PsObjectType::String || !stringBuffer)
        return QByteArrayView();
    const qsizetype size = stringBuffer->size();
    const qsizetype start = std::clamp<qsizetype>(stringStart, 0, size);
    const qsizetype length = std::clamp<qsizetype>(stringLength, 0, size - start);
    psChargeWork(psByteWork(length));
    return QByteArrayView(stringBuffer->constData() + start, length);
}

// Bytes held by composite payloads created and not yet freed on this thread. The interpreter
// measures a job's memory by the change of this figure during its run.
inline std::int64_t psPayloadBytes()
{
    return psmeter::tPayloadBytes;
}
// Charges or releases payload bytes on this thread's meter (for container growth made
// outside the makers, such as new dictionary entries).
inline void psChargePayloadBytes(std::int64_t bytes)
{
    psmeter::tPayloadBytes += bytes;
}

// A counter raised on this thread whenever a dictionary gains or loses a key, has its entries
// moved (a shared table copied by a write) or its table replaced, and whenever the dictionary
// stack changes; name lookups, and the addresses of the values they found, stay valid while it
// is unchanged.
inline std::uint64_t psDictGeneration()
{
    return psmeter::tDictGeneration;
}
// Raises psDictGeneration and psDictStackGeneration together: callers use it for every change
// other than a key entered or removed through dictPut and dictRemove.
inline void psRaiseDictGeneration()
{
    ++psmeter::tDictGeneration;
    ++psmeter::tDictStackGeneration;
}

// What a name that no dictionary on the stack defines needs to stay undefined: a counter raised
// with psDictGeneration except when a dictionary merely gains, loses or moves entries through
// dictPut and dictRemove (a dictionary stack change, a table replaced, a restore raise it), and
// counters of new keys, one per group of key texts, raised whenever dictPut enters a key of the
// group into any dictionary. While both are unchanged, a name the stack did not define is still
// undefined (a removal or a moved entry cannot define it).
inline std::uint64_t psDictStackGeneration()
{
    return psmeter::tDictStackGeneration;
}
inline std::size_t psNewKeyBucket(const QByteArray &key)
{
    return psKeyHash(key.constData(), key.size(), 0) & (psmeter::kNewKeyBuckets - 1);
}
inline std::uint64_t psNewKeyStamp(std::size_t bucket)
{
    return psmeter::tNewKeys[bucket];
}

// Bytes charged for a dictionary table of that many entries. The table stores entries in
// blocks of at least 48 slots, so even a one-entry dictionary costs 48 slots.
std::int64_t psDictTableBytes(qsizetype entries);

} // namespace teskpdf
