// The hand-over record of one render worker thread. The audio thread fills
// it, resets `done` and sets `start`; the worker renders its share of the
// voices and sets `done`. Both events are manual-reset; `done` starts set, so
// "all done events set" means no worker is rendering.
#pragma once

#include <thread>

#include "util/Event.h"

namespace tv {

constexpr int kRenderWorkers = 8;

struct RenderWorker {
    int index = 0;
    Event start{false};
    Event done{true};
    std::thread thread; // started on first use, lives until shutdown
    int frames = 0;
    float** outputs = nullptr;
};

} // namespace tv
