/*
 * Checks that Event is a manual-reset flag: once set it stays set through any number of waits
 * until reset(). A single set() releases every thread blocked in wait().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/Event.h"

namespace tv::test {
namespace {

TEST(Event, StaysSetUntilReset)
{
    Event e(true);
    e.wait();
    e.wait(); // manual reset: a wait does not consume it
    EXPECT_TRUE(e.isSet());
    e.reset();
    EXPECT_FALSE(e.isSet());
    // With the event reset, waitFor returns false instead of blocking.
    EXPECT_FALSE(e.waitFor(1));
}

TEST(Event, SetReleasesEveryWaiter)
{
    Event e;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            e.wait();
            ++woken;
        });
    e.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
}

} // namespace
} // namespace tv::test
