// A lookup grid whose nodes are worked out on first use. A page that shows a few colours needs
// a few nodes of the tens of thousands a whole grid holds, so a grid filled up front cost more
// than the page's drawing.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace teskpdf {

// `Width` values of type T a node. Any number of threads may ask for nodes at once: the first to claim a
// node stores it and publishes it; a thread that finds a node being stored works out the same
// values in its own scratch space and uses those.
//
// Bulk work (an image, a buffer of pixels) fills the whole grid once and then reads it without
// per-node checks: see fillAll and filled. Callers that convert pixel by pixel through node()
// count their pixels with countPixels, which tells when the grid is worth filling whole: once
// the pixels converted lazily reach a quarter of the nodes (each lazy pixel may have filled up
// to a few nodes), so the whole fill costs at most a few times what the lazy path already did,
// and a page of a few colours never fills it.
template <typename T, int Width>
class LazyNodeGrid {
public:
    explicit LazyNodeGrid(qsizetype nodes)
        : m_values(new T[size_t(nodes) * Width]), m_states(new std::atomic<uint8_t>[size_t(nodes)]()), m_nodes(nodes)
    {
    }

    // The values of node `index`: `fill(index, scratch)` writes them into scratch (Width values)
    // when the node is not stored yet. The result points into the grid or into scratch.
    template <typename Fill>
    const T *node(qsizetype index, T *scratch, Fill &&fill) const
    {
        std::atomic<uint8_t> &state = m_states[size_t(index)];
        T *stored = m_values.get() + size_t(index) * Width;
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

    // The whole grid, node after node (Width values each), once every node is stored; null
    // before. One atomic load: check it once per call, not per pixel.
    const T *filled() const { return m_filled.load(std::memory_order_acquire) == kStored ? m_values.get() : nullptr; }

    // Stores every node not stored yet and then publishes the grid (filled() turns non-null).
    // One thread fills; a thread that finds the fill under way returns at once and goes on
    // through node(). Returns filled().
    template <typename Fill>
    const T *fillAll(Fill &&fill) const
    {
        uint8_t expected = kEmpty;
        if (!m_filled.compare_exchange_strong(expected, kStoring, std::memory_order_acquire))
            return filled();
        for (qsizetype index = 0; index < m_nodes; ++index) {
            std::atomic<uint8_t> &state = m_states[size_t(index)];
            uint8_t nodeState = kEmpty;
            if (state.compare_exchange_strong(nodeState, kStoring, std::memory_order_acquire)) {
                fill(index, m_values.get() + size_t(index) * Width);
                state.store(kStored, std::memory_order_release);
                continue;
            }
            // Another thread is storing this node: its copy takes a moment.
            while (state.load(std::memory_order_acquire) != kStored)
                std::this_thread::yield();
        }
        m_filled.store(kStored, std::memory_order_release);
        return m_values.get();
    }

    // Counts `pixels` converted through node(); true when the grid should now be filled whole.
    bool countPixels(qsizetype pixels) const
    {
        return m_lazyPixels.fetch_add(pixels, std::memory_order_relaxed) + pixels >= m_nodes / 4;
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
    std::unique_ptr<T[]> m_values;
    std::unique_ptr<std::atomic<uint8_t>[]> m_states;
    qsizetype m_nodes;
    mutable std::atomic<uint8_t> m_filled{kEmpty};
    mutable std::atomic<qsizetype> m_lazyPixels{0};
};

} // namespace teskpdf
