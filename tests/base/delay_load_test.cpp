// Libraries opened at their first call: the test program links the stubs of a small library
// (delay_fixture/) in place of the library itself.
#include "tests/base/delay_fixture/delay_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

bool fixtureLoaded()
{
    void *handle = dlopen("libtesk_delay_fixture.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The arguments of delayMixed below, in their places.
double expectedMixed()
{
    const double values[] = {1, 2.5, 3, 4.5, 5, 6.5, 7, 8.5, 9, 10.5, 11, 12.5, 13.5, 14.5, 15.5, 16, 17.5};
    double sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += values[i] * (i + 1);
    return sum;
}

} // namespace

TEST(DelayLoad, OpensAtTheFirstCallWithEveryArgumentInPlace)
{
    EXPECT_FALSE(fixtureLoaded());
    // The arguments: integers in their registers, doubles in theirs, the rest on the stack; the
    // first call goes through the resolver, the second straight to the function.
    for (int round = 0; round < 2; ++round) {
        EXPECT_DOUBLE_EQ(delayMixed(1, 2.5, 3, 4.5, 5, 6.5, 7, 8.5, 9, 10.5, 11, 12.5, 13.5, 14.5, 15.5, 16, 17.5),
                         expectedMixed());
        EXPECT_TRUE(fixtureLoaded());
    }
    // A variadic call passes the number of vector registers in %al.
    EXPECT_DOUBLE_EQ(delaySum(10, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0), 385.0);
}

TEST(DelayLoad, ExceptionsPassThroughTheStubs)
{
    EXPECT_THROW(delayThrowIf(-1), std::runtime_error);
    EXPECT_EQ(delayThrowIf(4), 4);
    EXPECT_THROW(delayThrowIf(-2), std::runtime_error);
}

TEST(DelayLoad, DataCopiedBeforeTheFirstCallReturns)
{
    // Constructed inline here: its vtable is the program's copy of the library's.
    std::unique_ptr<DelayShape> shape = std::make_unique<DelayShape>(5);
    EXPECT_EQ(shape->corners(), 5);
    shape.reset();
    EXPECT_EQ(delayShapesDestroyed(), 1);
}

TEST(DelayLoad, FirstCallsFromManyThreadsAtOnce)
{
    constexpr int threads = 16;
    std::atomic<int> waiting{threads};
    std::vector<int> results(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            results[t] = t % 2 ? delayTwice(t) : delayThrice(t);
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(results[t], t % 2 ? 2 * t : 3 * t) << t;
}

TEST(DelayLoadDeathTest, MissingLibraryEndsWithTheLoadersExitCode)
{
    EXPECT_EXIT(delayNumberOfGone(), testing::ExitedWithCode(127), "cannot open shared object libtesk_delay_gone.so");
}
