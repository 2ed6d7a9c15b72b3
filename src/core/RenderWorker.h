// The hand-over record of one render worker thread. The audio thread fills
// it, resets `done` and sets `start`; the worker renders its share of the
// voices and sets `done`. Both events are manual-reset; `done` starts set, so
// "all done events set" means no worker is rendering. Threads are started on
// the loading side (resume, block size), never by the audio thread.
#pragma once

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
    uint64_t followedThread = 0; // the audio thread whose priority it took
    int priorityNote = 0;        // a line for the log, written after the block
    float** outputs = nullptr;
};

} // namespace tv
