// Remembers what a name found on the dictionary stack: the stored value, or (for names that
// no dictionary defines) the built-in they name, so that running a name costs no dictionary
// lookups. An entry holds while psDictGeneration is unchanged (no dictionary has gained or lost
// a key or moved its entries, the dictionary stack has not changed, no restore); the value
// pointer stays valid that long. An entry of a name that no dictionary defined is confirmed
// again without a lookup while psDictStackGeneration and the new-key stamp of its text are
// unchanged: keys entered under other names leave it undefined.
//
// Entries are found by the address of the name's bytes (names in procedure bodies keep theirs,
// and the entry keeps them alive, so the address identifies them) and, for names read afresh
// by the scanner, by the bytes themselves.
#pragma once

#include "engine/postscript/operators/operator_table.h"
#include "engine/postscript/ps_object.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace teskpdf {

struct PsNameCache {
    // What an entry answers for its name.
    struct Answer {
        std::uint64_t generation = ~std::uint64_t(0);
        // The stored value; null when no dictionary defines the name.
        const PsObject *value = nullptr;
        const OperatorEntry *op = nullptr;
        // For names no dictionary defined: the state under which none did.
        std::uint64_t stackGeneration = ~std::uint64_t(0);
        std::uint64_t keyStamp = 0;
        std::size_t keyBucket = 0;

        bool holds(std::uint64_t currentGeneration) const { return generation == currentGeneration; }
        bool stillUndefined() const
        {
            return !value && stackGeneration == psDictStackGeneration() && keyStamp == psNewKeyStamp(keyBucket);
        }
    };
    struct Entry : Answer {
        QByteArray name;
    };
    std::array<Entry, 512> byAddress;
    std::array<Entry, 512> byText;

    // Operator values (bound procedures hold them) with their table entry; the table never
    // changes, so these entries need no check beyond the name.
    struct OperatorSlot {
        QByteArray name;
        const OperatorEntry *op = nullptr;
    };
    std::array<OperatorSlot, 256> operators;

    const OperatorEntry *operatorFor(const QByteArray &name)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(name.constData());
        OperatorSlot &slot = operators[(address >> 4 ^ address >> 12) & (operators.size() - 1)];
        if (slot.name.constData() != name.constData() || slot.name.size() != name.size()) {
            slot.name = name;
            slot.op = findOperator(name);
        }
        return slot.op;
    }

    // Name texts the scanner read: a name read again shares the stored bytes instead of
    // copying them into a new allocation (which also lets it hit its address entry above).
    // Direct-mapped and bounded; only short names are kept.
    std::array<QByteArray, 2048> names;
    static constexpr qsizetype kInternLength = 48;

    QByteArray intern(QByteArrayView text)
    {
        if (text.size() > kInternLength)
            return text.toByteArray();
        QByteArray &slot = names[textHash(text) & (names.size() - 1)];
        if (slot.size() != text.size() || std::memcmp(slot.constData(), text.data(), size_t(text.size())) != 0)
            slot = text.toByteArray();
        return slot;
    }

    Entry &addressSlot(const QByteArray &name)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(name.constData());
        return byAddress[(address >> 4 ^ address >> 13) & (byAddress.size() - 1)];
    }
    Entry &textSlot(const QByteArray &name) { return byText[textHash(name) & (byText.size() - 1)]; }

    // FNV-1a over the bytes, folded; names are short.
    static std::uint32_t textHash(QByteArrayView text)
    {
        std::uint32_t h = 2166136261u;
        for (const char c : text)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h ^ h >> 15;
    }
};

} // namespace teskpdf
