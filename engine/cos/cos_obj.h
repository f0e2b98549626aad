// CosObj: the one value type for every PDF object the engine reads, builds or writes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include <concepts>
#include <memory>

namespace teskpdf {

class CosObj;

using CosArray = QList<CosObj>;
using CosDict = QMap<QByteArray, CosObj>;

// A small value copied freely. Strings, hex strings and names keep their (implicitly shared)
// bytes; arrays and dictionaries keep their container behind a shared pointer, so every copy
// of a value sees the same list or map and a change through one copy is seen through all.
// Code that needs an independent container builds a new list or map and constructs a new value
// from it.
//
// There is no stream kind: a stream is its dictionary plus bytes held apart from the value.
//
// Fallbacks: a value of the wrong kind reads as zero/empty (toInteger gives 0, bytes() gives
// empty, dictValue gives null); nothing here throws.
class CosObj {
public:
    // The numbers are fixed; other code compares against them.
    enum Kind : qint32 {
        Null = 0,
        Boolean = 1,
        Integer = 2,
        Real = 3,
        String = 4,
        HexString = 5,
        Name = 6,
        Array = 7,
        Dictionary = 8,
        Reference = 9,
    };

    // Null.
    CosObj() = default;
    // Boolean: intValue 0 or 1.
    explicit CosObj(bool value) : kind(Boolean), intValue(value ? 1 : 0) {}
    // Integer. Any integral type except bool, so that CosObj(3) is not ambiguous.
    template <std::integral T>
    requires(!std::same_as<T, bool>) explicit CosObj(T value) : kind(Integer), intValue(qint64(value)) {}
    // Real.
    explicit CosObj(double value) : kind(Real), realValue(value) {}
    // String (a literal string when written) holding these bytes.
    explicit CosObj(const QByteArray &bytes) : kind(String), byteValue(bytes) {}
    // A C string literal would otherwise silently become a Boolean.
    CosObj(const char *) = delete;
    // Array: new shared storage holding (an implicitly shared copy of) the list.
    explicit CosObj(const CosArray &list) : kind(Array), arrayData(std::make_shared<CosArray>(list)) {}
    // Dictionary: new shared storage holding the map. An empty map gives an empty dictionary.
    explicit CosObj(const CosDict &map) : kind(Dictionary), dictData(std::make_shared<CosDict>(map)) {}

    // HexString holding these already decoded bytes.
    static CosObj fromHexString(const QByteArray &bytes);
    // Name holding these bytes (no slash, escapes already resolved).
    static CosObj fromName(const QByteArray &bytes);
    // Indirect reference to an object number (generation is always 0).
    static CosObj makeRef(int objNum);

    // Copying shares arrayData and dictData; moving takes both and the bytes, leaving the
    // source with its kind and numbers but no storage.
    CosObj(const CosObj &) = default;
    CosObj(CosObj &&) noexcept = default;
    CosObj &operator=(const CosObj &) = default;
    CosObj &operator=(CosObj &&) noexcept = default;
    ~CosObj() = default;

    // Copy of byteValue: the text of a string, hex string or name; empty for other kinds.
    QByteArray bytes() const { return byteValue; }

    // The number as a 64-bit integer: a Real truncated toward zero (NaN gives 0, values beyond
    // the 64-bit range give the nearest limit), every other kind its intValue (boolean 0/1,
    // a reference its object number, non-numbers 0).
    qint64 toInteger() const;

    // The number as a double: a Real unchanged, every other kind its intValue converted.
    double toDouble() const;

    // True for Boolean, Integer and Real.
    bool isScalar() const { return kind == Boolean || kind == Integer || kind == Real; }

    // The entry of a dictionary for a key, or null when the key is absent or this value is
    // not a dictionary.
    CosObj dictValue(const QByteArray &key) const;

    Kind kind = Null;
    qint64 intValue = 0;
    double realValue = 0.0;
    QByteArray byteValue;
    std::shared_ptr<CosArray> arrayData;
    std::shared_ptr<CosDict> dictData;
};

} // namespace teskpdf
