// Remembers what a name found on the dictionary stack: the stored value, or (for names that
// no dictionary defines) the built-in they name, so that running a name from a procedure costs
// no dictionary lookups. An entry holds while psDictGeneration is unchanged (no dictionary has
// gained or lost a key or moved its entries, the dictionary stack has not changed, no restore)
// and the dictionary stack has the same depth and top; the value pointer stays valid that long.
// The entry keeps the name's bytes alive, so their address identifies it.
#pragma once

#include "engine/postscript/operators/operator_table.h"
#include "engine/postscript/ps_object.h"

#include <array>
#include <cstdint>

namespace teskpdf {

struct PsNameCache {
    struct Entry {
        QByteArray name;
        std::uint64_t generation = ~std::uint64_t(0);
        std::size_t depth = 0;
        const void *top = nullptr;
        // The stored value; null when no dictionary defines the name.
        const PsObject *value = nullptr;
        const OperatorEntry *op = nullptr;
    };
    std::array<Entry, 512> entries;

    Entry &slot(const QByteArray &name)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(name.constData());
        return entries[(address >> 4 ^ address >> 13) & (entries.size() - 1)];
    }
};

} // namespace teskpdf
