// Runs arbitrary bytes as a PostScript program. The job budgets are set far below their
// defaults so that every input ends within seconds under the sanitizers; PsAbort is the one
// expected way out.
#include "engine/context/engine_context.h"
#include "engine/postscript/interp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace teskpdf;
    QByteArray log;
    LogBufferScope scope(&log);
    Interp interp;
    interp.limits.memoryBudget = std::int64_t(256) << 20;
    interp.limits.operatorBudget = 1'000'000;
    interp.program = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    fillSystemDict(interp);
    try {
        interp.run();
    } catch (const PsAbort &) {
    }
    return 0;
}
