// A lookup grid whose nodes are worked out on first use. A page that shows a few colours needs
// a few nodes of the tens of thousands a whole grid holds, so a grid filled up front cost more
// than the page's drawing.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace teskpdf {

// `Width` floats a node. Any number of threads may ask for nodes at once: the first to claim a
// node stores it and publishes it; a thread that finds a node being stored works out the same
// values in its own scratch space and uses those.
template <int Width>
class LazyNodeGrid {
public:
    explicit LazyNodeGrid(qsizetype nodes)
        : m_values(new float[size_t(nodes) * Width]), m_states(new std::atomic<uint8_t>[size_t(nodes)]()),
          m_nodes(nodes)
    {
    }

    // The values of node `index`: `fill(index, scratch)` writes them into scratch (Width floats)
    // when the node is not stored yet. The result points into the grid or into scratch.
    template <typename Fill>
    const float *node(qsizetype index, float *scratch, Fill &&fill) const
    {
        std::atomic<uint8_t> &state = m_states[size_t(index)];
        float *stored = m_values.get() + size_t(index) * Width;
        if (state.load(std::memory_order_acquire) == kStored)
            return stored;
        fill(index, scratch);
        uint8_t expected = kEmpty;
        if (state.compare_exchange_strong(expected, kStoring, std::memory_order_acquire)) {
            std::copy(scratch, scratch + Width, stored);
            state.store(kStored, std::memory_order_release);
        }
        return scratch;
    }

    qsizetype nodeCount() const { return m_nodes; }
    // How many nodes are stored (for measurements and tests).
    qsizetype storedCount() const
    {
        return std::count_if(m_states.get(), m_states.get() + m_nodes, [](const std::atomic<uint8_t> &s) {
            return s.load(std::memory_order_relaxed) == kStored;
        });
    }

private:
    static constexpr uint8_t kEmpty = 0, kStoring = 1, kStored = 2;
    // Left uninitialised: a node's values are read only once its state says stored, so the
    // pages of nodes never used are never touched.
    std::unique_ptr<float[]> m_values;
    std::unique_ptr<std::atomic<uint8_t>[]> m_states;
    qsizetype m_nodes;
};

} // namespace teskpdf
