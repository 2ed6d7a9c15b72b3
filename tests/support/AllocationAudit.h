// The counts the allocation audit keeps (support/AllocationAudit.cpp, linked
// into the program): what the audio thread's calls must never do.
#pragma once

#include <atomic>

namespace tv::test {

// Counting on every thread while set.
extern std::atomic<bool> gCounting;
// Counting on this thread only: the audio thread, while other threads load.
extern thread_local bool tCounting;
extern std::atomic<int> gAllocations;
extern std::atomic<int> gFrees;
extern std::atomic<int> gFileOpens;
extern std::atomic<int> gMaps;
extern std::atomic<int> gLocks;
// When not negative: how many more throwing allocations succeed before one
// fails, as memory running out would.
extern std::atomic<int> gThrowAfter;

void resetCounts();

} // namespace tv::test
