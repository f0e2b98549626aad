#include "apps/suite/app/suite_bridge.h"

SuiteBridge *SuiteBridge::create(SuiteApp *)
{
    return nullptr;
}
