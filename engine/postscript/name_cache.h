// Remembers names that no dictionary on the stack defines, with the built-in they name, so
// that running a built-in from a procedure costs no dictionary lookups. An entry holds while
// no dictionary has gained a key (psDictGeneration) and the dictionary stack has the same
// depth and top; the entry keeps the name's bytes alive, so their address identifies it.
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
