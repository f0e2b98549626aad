// Remembers what a name found on the dictionary stack: the stored value, or (for names that
// no dictionary defines) the built-in they name, so that running a name costs no dictionary
// lookups. An entry holds while psDictGeneration is unchanged (no dictionary has gained or lost
// a key or moved its entries, no restore) and the dictionary stack is the one it was filled
// under; the value pointer stays valid that long. An entry of a name that no dictionary defined
// is confirmed again without a lookup while psDictStackGeneration, the stack and the new-key
// stamp of its text are unchanged: keys entered under other names leave it undefined.
//
// begin and end change which dictionaries are searched, not what they hold, so they do not
// empty the cache: each arrangement of the dictionary stack that begin and end reach gets a
// number (the same dictionary begun on the same arrangement gives the same number again), and
// entries carry the number they were filled under. Every other change of the stack raises
// psDictStackGeneration, after which numbering starts afresh.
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
#include <memory>
#include <vector>

namespace teskpdf {

struct PsNameCache {
    // What an entry answers for its name.
    struct Answer {
        std::uint64_t generation = ~std::uint64_t(0);
        // The number of the dictionary stack the entry was filled under.
        std::uint64_t stack = ~std::uint64_t(0);
        // The stored value; null when no dictionary defines the name.
        const PsObject *value = nullptr;
        const OperatorEntry *op = nullptr;
        // For names no dictionary defined: the state under which none did.
        std::uint64_t stackGeneration = ~std::uint64_t(0);
        std::uint64_t keyStamp = 0;
        std::size_t keyBucket = 0;

        bool holds(std::uint64_t currentGeneration, std::uint64_t currentStack) const
        {
            return generation == currentGeneration && stack == currentStack;
        }
        bool stillUndefined(std::uint64_t currentStack) const
        {
            return !value && stack == currentStack && stackGeneration == psDictStackGeneration()
                   && keyStamp == psNewKeyStamp(keyBucket);
        }
    };
    struct Entry : Answer {
        QByteArray name;
    };
    std::array<Entry, 512> byAddress;
    std::array<Entry, 512> byText;

    // The number of the current dictionary stack arrangement (see above).
    std::uint64_t stack = 0;

    // Called after begin pushed a dictionary (the stack now holds depth dictionaries).
    void dictionaryBegun(const PsObject &dictionary, std::size_t depth)
    {
        startAfreshIfStackChanged();
        // Levels at or above the new top belong to arrangements changed by other means.
        while (!m_levels.empty() && m_levels.back().depth >= depth)
            m_levels.pop_back();
        const auto address = reinterpret_cast<std::uintptr_t>(dictionary.dictionary.get());
        StackStep &step =
            m_steps[(address >> 4 ^ address >> 12 ^ stack * 0x9e3779b97f4a7c15u >> 56) & (m_steps.size() - 1)];
        // The step holds the dictionary's control block, so no other dictionary can take its
        // address while the step remembers it.
        const bool known = step.below == stack && !step.dictionary.owner_before(dictionary.dictionary)
                           && !dictionary.dictionary.owner_before(step.dictionary) && !step.dictionary.expired();
        if (!known) {
            step.below = stack;
            step.dictionary = dictionary.dictionary;
            step.above = ++m_lastNumber;
        }
        m_levels.push_back({depth, stack, step.above});
        stack = step.above;
    }

    // Called after end popped the top dictionary (the stack now holds depth dictionaries).
    void dictionaryEnded(std::size_t depth)
    {
        startAfreshIfStackChanged();
        if (!m_levels.empty() && m_levels.back().depth == depth + 1 && m_levels.back().above == stack) {
            stack = m_levels.back().below;
            m_levels.pop_back();
            return;
        }
        m_levels.clear();
        stack = ++m_lastNumber;
    }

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

private:
    // A change of the stack other than begin and end makes every number stale: the arrangement
    // goes on under a number never used before.
    void startAfreshIfStackChanged()
    {
        if (m_stackGeneration == psDictStackGeneration())
            return;
        m_stackGeneration = psDictStackGeneration();
        m_levels.clear();
        stack = ++m_lastNumber;
    }

    // The arrangements below the current one that end returns to, one a begin.
    struct StackLevel {
        std::size_t depth = 0;
        std::uint64_t below = 0;
        std::uint64_t above = 0;
    };
    std::vector<StackLevel> m_levels;
    // Dictionaries begun on an arrangement and the number of the arrangement that gave.
    struct StackStep {
        std::uint64_t below = ~std::uint64_t(0);
        std::weak_ptr<PsDictTable> dictionary;
        std::uint64_t above = 0;
    };
    std::array<StackStep, 64> m_steps;
    std::uint64_t m_lastNumber = 0;
    std::uint64_t m_stackGeneration = ~std::uint64_t(0);
};

} // namespace teskpdf
