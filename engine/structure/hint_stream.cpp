#include "engine/structure/hint_stream.h"

namespace teskpdf {
namespace {

// Writes fields most significant bit first; bits fill each byte from its high bit.
class BitWriter {
public:
    void write(uint32_t value, int width)
    {
        for (int bit = width - 1; bit >= 0; --bit) {
            m_byte = uint8_t((m_byte << 1) | ((value >> bit) & 1u));
            if (++m_bits == 8)
                flushByte();
        }
    }

    // Completes a partly filled byte with zero bits.
    void align()
    {
        if (m_bits == 0)
            return;
        m_byte = uint8_t(m_byte << (8 - m_bits));
        flushByte();
    }

    QByteArray take()
    {
        align();
        return std::move(m_data);
    }

private:
    void flushByte()
    {
        m_data.append(char(m_byte));
        m_byte = 0;
        m_bits = 0;
    }

    QByteArray m_data;
    uint8_t m_byte = 0;
    int m_bits = 0;
};

QByteArray pageOffsetTable(const HintMeasures &m, uint32_t firstPageLocation)
{
    BitWriter bits;
    bits.write(m.leastObjects, 32);
    bits.write(firstPageLocation, 32);
    bits.write(32, 16); // bits for the object count differences
    bits.write(m.leastLength, 32);
    bits.write(32, 16); // bits for the page length differences
    bits.write(0, 32);  // least content stream offset
    bits.write(32, 16);
    bits.write(0, 32); // least content stream length
    bits.write(32, 16);
    bits.write(32, 16); // bits for the number of shared references
    bits.write(32, 16); // bits for a shared object identifier
    bits.write(0, 16);  // bits for the fractional position numerator
    bits.write(1, 16);  // its denominator

    for (const HintPage &page : m.pages)
        bits.write(page.objects - m.leastObjects, 32);
    bits.align();
    for (const HintPage &page : m.pages)
        bits.write(page.length - m.leastLength, 32);
    bits.align();
    for (const HintPage &page : m.pages)
        bits.write(uint32_t(page.sharedRefs.size()), 32);
    bits.align();
    for (const HintPage &page : m.pages)
        for (const uint32_t id : page.sharedRefs)
            bits.write(id, 32);
    bits.align();
    // Fractional positions have width 0; content stream offsets and lengths are not given.
    for (qsizetype i = 0; i < m.pages.size(); ++i)
        bits.write(0, 32);
    for (qsizetype i = 0; i < m.pages.size(); ++i)
        bits.write(0, 32);
    return bits.take();
}

QByteArray sharedObjectTable(const HintMeasures &m, uint32_t sharedLocation)
{
    const bool hasShared = m.sharedGroupSize > 0;
    BitWriter bits;
    bits.write(hasShared ? m.firstSharedObjNum : 0, 32);
    bits.write(hasShared ? sharedLocation : 0, 32);
    bits.write(m.firstPageEntries, 32);
    bits.write(uint32_t(m.sharedLengths.size()), 32);
    bits.write(0, 16); // every entry is one object
    bits.write(m.leastSharedLength, 32);
    bits.write(32, 16);
    for (const uint32_t length : m.sharedLengths)
        bits.write(length - m.leastSharedLength, 32);
    bits.align();
    for (qsizetype i = 0; i < m.sharedLengths.size(); ++i)
        bits.write(0, 1); // no signature
    return bits.take();
}

} // namespace

HintStreamData writeHintBits(const HintMeasures &measures, uint32_t firstPageLocation, uint32_t sharedLocation,
                             uint32_t outlineLocation)
{
    HintStreamData result;
    result.data = pageOffsetTable(measures, firstPageLocation);
    result.sharedTableOffset = int(result.data.size());
    result.data.append(sharedObjectTable(measures, sharedLocation));
    if (measures.hasOutlines) {
        result.outlineTableOffset = int(result.data.size());
        BitWriter bits;
        bits.write(measures.outlineFirstObjNum, 32);
        bits.write(outlineLocation, 32);
        bits.write(measures.outlineObjects, 32);
        bits.write(measures.outlineLength, 32);
        result.data.append(bits.take());
    }
    return result;
}

} // namespace teskpdf
