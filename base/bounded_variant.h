// Reading a QVariant that came from outside (a local socket, a file) as QDataStream writes it,
// within bounds: Qt's own reader recurses once per nested list or map without limit and
// reserves room for as many elements as a count claims, so a small message can overflow the
// stack or ask for gigabytes.
#pragma once

#include <QByteArray>
#include <QVariant>

namespace tesk {

struct VariantLimits {
    int maxDepth = 64;            // lists, maps and pairs inside one another
    qsizetype maxBytes = 1 << 20; // bytes of one value
};

enum class VariantReadStatus {
    Complete,   // `value` holds the value, `used` its length in bytes
    Incomplete, // the bytes end before the value does; more may come
    Malformed,  // the bytes hold no value of a type read here
    TooDeep,    // nested deeper than maxDepth
    TooLarge,   // no complete value within maxBytes
};

struct VariantRead {
    VariantReadStatus status = VariantReadStatus::Incomplete;
    QVariant value;
    qsizetype used = 0;
};

// Reads one QVariant from the start of `bytes`, written by QDataStream of Qt 6 in its default
// version. Lists, string lists, maps, hashes and pairs are read here with the depth bound and
// counts checked against the bytes present; other values only of types that hold no further
// values and whose Qt readers are safe (numbers, texts, byte arrays, dates and times, URLs,
// UUIDs, points, sizes, rectangles).
// Any other type, user types included, is Malformed. Never throws.
VariantRead readBoundedVariant(const QByteArray &bytes, const VariantLimits &limits = {});

} // namespace tesk
