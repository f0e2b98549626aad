// The process services: the memory limit makes large allocations fail, the immediate exit
// keeps buffered output unwritten.
#include "platform/process/process_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>

using namespace teskplatform;

namespace {

void exitWith99()
{
    immediateExit(99);
}

} // namespace

TEST(ProcessServices, MemoryLimitMakesLargeAllocationsFail)
{
    EXPECT_EXIT(
        {
            if (!setProcessMemoryLimit(256LL * 1048576))
                immediateExit(1);
            std::set_new_handler(exitWith99);
            char *volatile block = new char[1024LL * 1048576];
            std::memset(block, 1, 16);
            immediateExit(0);
        },
        ::testing::ExitedWithCode(99), "");
    // Without a limit the same allocation succeeds.
    EXPECT_EXIT(
        {
            std::set_new_handler(exitWith99);
            char *volatile block = new char[1024LL * 1048576];
            std::memset(block, 1, 16);
            immediateExit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(setProcessMemoryLimit(0));
}

TEST(ProcessServices, ImmediateExitWritesNoBufferedOutput)
{
    EXPECT_EXIT(
        {
            std::setvbuf(stderr, nullptr, _IOFBF, 4096);
            std::fputs("buffered", stderr);
            immediateExit(7);
        },
        ::testing::ExitedWithCode(7), "^$");
}
