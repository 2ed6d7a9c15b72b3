// The hand-over record of one render worker thread. The audio thread fills
// it, resets `done` and sets `start`; the worker renders its share of the
// voices and sets `done`. Both events are manual-reset; `done` starts set, so
// "all done events set" means no worker is rendering. Threads are started on
// the loading side (resume, block size), never by the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "util/Event.h"

namespace tv {

constexpr int kRenderWorkers = 8;

struct RenderWorker {
    int index = 0;
    Event start{false};
    Event done{true};
    std::thread thread; // lives until shutdown
    int frames = 0;
    std::atomic<bool> finished{true}; // the block's share is done: spun on before `done` is waited for
    uint64_t followedThread = 0;      // the audio thread whose priority it took
    float** outputs = nullptr;
};

} // namespace tv
