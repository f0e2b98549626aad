/*
 * Finds PostScript operators by name and runs them. The first lookup builds one table for the
 * process: the register functions add their entries to a list, which is then indexed by hash into
 * slots that point back into it. All entries must therefore be added before the index is made;
 * afterwards the table is only read. executeOperator offers a name to the interpreter's CMap
 * program first and consults the table only if that declines it.
 */
#include "engine/postscript/operators/operator_table.h"

#include "engine/postscript/cmaps/cmap_program.h"
#include "engine/postscript/interp.h"

#include <QByteArrayView>

#include <cstring>
#include <vector>

namespace teskpdf {

namespace {

// Open addressing over the 32-bit hash; the table is built once per process.
class OperatorTable : public OperatorSink {
public:
    OperatorTable(const OperatorTable &) = delete;
    OperatorTable &operator=(const OperatorTable &) = delete;

    OperatorTable()
    {
        registerControlOperators(*this);
        registerStackOperators(*this);
        registerMathOperators(*this);
        registerDictOperators(*this);
        registerCompositeOperators(*this);
        registerSaveOperators(*this);
        registerGStateOperators(*this);
        registerMatrixOperators(*this);
        registerPathOperators(*this);
        registerUserPathOperators(*this);
        registerPaintOperators(*this);
        registerColorOperators(*this);
        registerPageOperators(*this);
        registerResourceOperators(*this);
        registerFileOperators(*this);
        registerImageOperators(*this);
        registerPatternOperators(*this);
        registerShadingOperators(*this);
        registerFontOperators(*this);
        // Indexing starts only after the last registration, because push_back may move the entries
        // and leave slot pointers dangling.
        m_slots.assign(kSlots, Slot{});
        for (OperatorEntry &entry : m_entries) {
            entry.cmapProgram = isCMapProgramOperator(QByteArrayView(entry.name));
            const std::uint32_t hash = fnv1aHash(QByteArray(entry.name));
            std::uint32_t i = hash & (kSlots - 1);
            // Linear probing: a taken slot sends the entry to the next one, and from slot 1023 on
            // to slot 0. find must step in the same way.
            while (m_slots[i].entry)
                i = (i + 1) & (kSlots - 1);
            m_slots[i] = Slot{hash, std::uint32_t(std::strlen(entry.name)), &entry};
        }
    }

    void add(const OperatorEntry &entry) override
    {
        // At most 512 entries share the 1024 slots, so a probe meets an empty slot and ends.
        // Q_ASSERT checks this only in builds with assertions enabled.
        Q_ASSERT(m_entries.size() < kSlots / 2);
        m_entries.push_back(entry);
    }

    const std::vector<OperatorEntry> &entries() const { return m_entries; }

    const OperatorEntry *find(const QByteArray &name) const
    {
        const std::uint32_t hash = fnv1aHash(name);
        // The loop has no bound of its own; it relies on the empty slots that add keeps free.
        for (std::uint32_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
            const Slot &slot = m_slots[i];
            if (!slot.entry)
                return nullptr;
            if (slot.hash == hash) {
                // Hashes are unique among the operator names: one candidate, one comparison.
                if (slot.length == std::uint32_t(name.size())
                    && std::memcmp(slot.entry->name, name.constData(), slot.length) == 0)
                    return slot.entry;
                return nullptr;
            }
        }
    }

private:
    // Must stay a power of two: kSlots - 1 serves as the mask that takes the low ten bits of the
    // hash as the slot index.
    static constexpr std::uint32_t kSlots = 1024;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t length = 0;
        const OperatorEntry *entry = nullptr;
    };
    std::vector<OperatorEntry> m_entries;
    std::vector<Slot> m_slots;
};

const OperatorTable &table()
{
    // Built in place: the slots point into the table's own entry list, so it is never copied.
    static const OperatorTable instance;
    return instance;
}

} // namespace

std::uint32_t fnv1aHash(const QByteArray &bytes)
{
    std::uint32_t hash = 0x811c9dc5u;
    for (const char c : bytes) {
        // The cast keeps a byte from 0x80 up from being sign-extended where char is signed: 0xE9
        // would otherwise flip the upper 24 bits too. The multiplication wraps modulo 2^32.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

const OperatorEntry *findOperator(const QByteArray &name)
{
    return table().find(name);
}

const std::vector<OperatorEntry> &allOperators()
{
    return table().entries();
}

bool executeOperator(Interp &interp, const QByteArray &name)
{
    if (interp.runCMapProgram(name))
        return true;
    const OperatorEntry *entry = findOperator(name);
    // False covers three cases that the caller cannot tell apart: an unknown name, a control
    // operator, which is not run here, and a document-only operator outside document mode.
    if (!entry || entry->control || (entry->documentOnly && !interp.documentMode))
        return false;
    entry->run(interp);
    return true;
}

} // namespace teskpdf
