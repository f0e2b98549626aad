// What the PostScript interpreter keeps of the CMap dictionaries a job defines or uses.
#pragma once

#include "engine/fonts/interp/ps_cmap.h"
#include "engine/postscript/ps_object.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>

namespace teskpdf {

// Character code -> Unicode text, from the bfchar and bfrange sections of a CMap program.
using CMapCodeTable = QHash<quint32, QString>;

// One CMap dictionary: the dictionary as the program left it (or the one made for a
// predefined CMap), the CMap built from it, and its code-to-Unicode table (null when it has none).
struct CMapResource {
    PsObject dictionary;
    PsCMapPtr cmap;
    std::shared_ptr<const CMapCodeTable> codeTable;
};

// Bytes charged to this thread's payload meter for data held outside the interpreter's values
// (so that the job's live-byte budget sees them); released again when the owner goes.
class PsPayloadCharge {
public:
    PsPayloadCharge() = default;
    PsPayloadCharge(const PsPayloadCharge &) = delete;
    PsPayloadCharge &operator=(const PsPayloadCharge &) = delete;
    ~PsPayloadCharge() { psChargePayloadBytes(-m_bytes); }
    void add(std::int64_t bytes)
    {
        m_bytes += bytes;
        psChargePayloadBytes(bytes);
    }

private:
    std::int64_t m_bytes = 0;
};

// Whether a CMap program takes over the operator of that name
// (Interp::runCMapProgram): begincmap, endcmap, usefont, usecmap and the begin and end of its
// sections (begincidrange, endbfchar...).
bool isCMapProgramOperator(QByteArrayView name);

} // namespace teskpdf
