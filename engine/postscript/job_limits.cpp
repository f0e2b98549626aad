#include "engine/postscript/interp.h"

#include "engine/context/engine_options.h"

namespace teskpdf {

PsJobLimits psJobLimits(const PsEngineOptions &options)
{
    // The options hold 0 for a budget not given (or not a positive number).
    PsJobLimits limits;
    if (options.psMemoryBudget > 0)
        limits.memoryBudget = options.psMemoryBudget;
    if (options.psOperatorBudget > 0)
        limits.operatorBudget = options.psOperatorBudget;
    return limits;
}

} // namespace teskpdf
