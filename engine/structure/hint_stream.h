// The primary hint stream of a linearized file: page offset, shared object and outline hint
// tables, packed bit by bit. Every count and length field is 32 bits wide whatever its value,
// so the data has the same size in both writing passes of the linearizer.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace teskpdf {

// One page as the page offset table describes it.
struct HintPage {
    uint32_t objects = 0;       // objects of the page's group
    uint32_t length = 0;        // bytes of those objects
    QList<uint32_t> sharedRefs; // shared object identifiers it uses, ascending
};

// What the linearizer measured of its object groups.
struct HintMeasures {
    QList<HintPage> pages;         // in page order; the first page lists no shared references
    uint32_t leastObjects = 0;     // least objects in a page
    uint32_t leastLength = 0;      // least page length
    QList<uint32_t> sharedLengths; // first-page objects, then the shared group, one entry each
    uint32_t firstPageEntries = 0; // how many of sharedLengths belong to the first page
    uint32_t leastSharedLength = 0;
    uint32_t firstSharedObjNum = 0; // 0 when the shared group is empty
    uint32_t sharedGroupSize = 0;
    bool hasOutlines = false;
    uint32_t outlineFirstObjNum = 0;
    uint32_t outlineObjects = 0;
    uint32_t outlineLength = 0;
};

struct HintStreamData {
    QByteArray data;
    int sharedTableOffset = 0;  // written as /S
    int outlineTableOffset = 0; // written as /O; 0 without an outline table
};

// The hint data. The three locations are file offsets, already reduced by the caller by the
// hint stream's length for objects that follow the hint stream.
HintStreamData writeHintBits(const HintMeasures &measures, uint32_t firstPageLocation, uint32_t sharedLocation,
                             uint32_t outlineLocation);

} // namespace teskpdf
