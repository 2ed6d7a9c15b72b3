// Waiting in tests for something another thread or process does: the
// condition is polled with a pause in between, up to a bound. The bound only
// keeps a broken build from hanging; no test asserts on how long it took.
#pragma once

#include <chrono>
#include <thread>

namespace tv::test {

struct Polling {
    std::chrono::microseconds pause = std::chrono::milliseconds(5);
    std::chrono::microseconds bound = std::chrono::seconds(60);
};

// True once `done()` holds; false when it still does not after the bound.
template <class Condition>
bool waitUntil(Condition&& done, Polling polling = {})
{
    const auto deadline = std::chrono::steady_clock::now() + polling.bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(polling.pause);
    }
    return true;
}

} // namespace tv::test
