// The hand-over record of one share of a block's voices. Share 0 is the
// audio thread's own; each other share has a render worker thread. The audio
// thread fills the record, resets `done` and counts `blocks` up, and sets
// `start` only when the worker sleeps on it; the worker renders its share of
// the voices and sets `done`. Between blocks a worker watches `blocks` for a
// while before it sleeps, so a block that follows soon costs no wake-up.
// Both events are manual-reset. `done` only wakes the audio thread: whether
// the share is done is `finished`.
// Threads are started on the loading side (resume, block size), never by the
// audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "util/Event.h"

namespace tv {

// Shares a block's voices can be split into: the audio thread's and up to
// seven workers'.
constexpr int kRenderWorkers = 8;

struct RenderWorker {
    int index = 0;
    Event start{false};
    Event done{true};
    std::thread thread; // lives until shutdown; share 0 has none
    int frames = 0;
    // The share: the voice slots [firstVoice, endVoice) whose threadSlot is
    // this index, and the output pairs (bit c / 2 for channels c, c + 1) they
    // mix into, folded as the block's `channels` and `mainOnly` ask.
    int firstVoice = 0;
    int endVoice = 0;
    uint32_t pairs = 0;
    int channels = 0;
    bool mainOnly = false;
    std::atomic<bool> finished{true}; // the block's share is done: spun on before `done` is waited for
    std::atomic<uint32_t> blocks{0};  // blocks handed to the worker so far
    std::atomic<bool> sleeping{false}; // the worker may be waiting on `start`
    uint64_t followedThread = 0;      // the audio thread whose priority it took
};

} // namespace tv
