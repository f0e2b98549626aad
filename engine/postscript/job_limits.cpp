#include "engine/postscript/interp.h"

#include "engine/context/engine_options.h"

namespace teskpdf {

PsJobLimits psJobLimits(const PsEngineOptions &options)
{
    PsJobLimits limits;
    auto read = [&](const char *key, std::int64_t &target) {
        bool ok = false;
        const qlonglong value = options.settings.value(QLatin1String(key)).trimmed().toLongLong(&ok);
        if (ok && value > 0)
            target = value;
    };
    read("psmemorybudget", limits.memoryBudget);
    read("psoperatorbudget", limits.operatorBudget);
    return limits;
}

} // namespace teskpdf
