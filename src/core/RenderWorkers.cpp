// The sampler's loading side of the block path: the buffers blocks render
// into and the render worker threads, made and started here so that the
// audio thread never allocates or starts a thread.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/Sampler.h"
#include "state/BankKeeper.h"

namespace tv {

namespace {

// A block's voices are split into 2, 4 or 8 shares, or rendered whole.
int shareCountFor(int n)
{
    return n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 0;
}

} // namespace

bool Sampler::prepareBlockBuffers(int blockSize)
{
    // The internal block is a whole number of 16 frames and never longer
    // than one announced block rounded up so: that, and no more, is what the
    // render contexts and the internal block's buffers must hold.
    const int capacity = (blockSize + 15) & ~15;
    std::array<RenderContext, kRenderWorkers> contexts;
    for (RenderContext& context : contexts)
        if (!context.resize(capacity))
            return false;
    const size_t stride = (size_t(capacity) * sizeof(float) + 256 + 31) & ~size_t(31);
    std::unique_ptr<float[], void (*)(void*)> storage(
        static_cast<float*>(std::aligned_alloc(32, stride * kRenderOutputs)), std::free);
    if (!storage)
        return false;
    std::memset(storage.get(), 0, stride * kRenderOutputs);

    // Put in place by the audio thread between two blocks (or here while
    // none runs): the block size changes with its buffers, so no block ever
    // sees one without the other, and no worker renders meanwhile.
    engine_->handover.change([&] {
        for (int k = 0; k < kRenderWorkers; ++k)
            contexts_[k].swapArrays(contexts[k]);
        std::swap(fifoStorage_, storage);
        for (int c = 0; c < kRenderOutputs; ++c)
            fifo_[c] = reinterpret_cast<float*>(reinterpret_cast<char*>(fifoStorage_.get()) + stride * size_t(c));
        fifoCapacity_ = capacity;
        fifoFrames_ = 0;
        fifoLeft_ = 0;
        engine_->blockSize = blockSize;
    });
    return true; // the old buffers go with `contexts` and `storage`
}

bool Sampler::setBlockSize(int frames)
{
    if (frames <= 0 || !engine_)
        return false;
    if (!prepareBlockBuffers((frames + 7) & ~7))
        return false; // no memory: the old buffers and block size stay
    startWorkers(workerCount());
    return true;
}

void Sampler::startWorkers(int count)
{
    // From any thread (the host's, the editor's): one at a time, and never
    // once the sampler has begun to end.
    std::lock_guard lock(workersMutex_);
    if (stopWorkers_)
        return;
    // The audio thread renders share 0 itself: a setting of `count` shares
    // takes count - 1 threads.
    count = std::clamp(count, 0, kRenderWorkers);
    for (int k = 1; k < count; ++k) {
        RenderWorker& w = workers_[k];
        if (w.thread.joinable())
            continue;
        const uint64_t audio = engine_->handover.audioThread();
        w.followedThread = audio;
        w.thread = std::thread([this, &w] { workerLoop(w); });
        if (audio != 0)
            takeAudioPriority(audio, w.thread.native_handle());
    }
    int running = 1;
    while (running < kRenderWorkers && workers_[running].thread.joinable())
        ++running;
    // Blocks read the count once each; threads already running may join
    // from the next block on.
    const int usable = shareCountFor(running);
    if (usable > workersRunning_.load(std::memory_order_relaxed))
        workersRunning_.store(usable, std::memory_order_release);
    reportBlockNotes();
}

void Sampler::stopAllWorkers()
{
    std::lock_guard lock(workersMutex_);
    workersRunning_.store(0, std::memory_order_release);
    stopWorkers_ = 1;
    for (RenderWorker& w : workers_)
        w.start.set();
    for (RenderWorker& w : workers_)
        if (w.thread.joinable())
            w.thread.join();
}

void Sampler::setWorkerCount(int count)
{
    startWorkers(count);
    keeper_->Multiprocessing = count;
    workerCount_.store(count, std::memory_order_relaxed);
}

void Sampler::followAudioThreadPriority(RenderWorker& worker)
{
    // Workers render inside the host's block, so they should run just below
    // the host's audio thread. Set when a worker is made, or asked here by
    // the worker once the host's audio thread is known or has changed:
    // never on the audio thread itself. What came of it is logged by the
    // loading side, never from a worker.
    const uint64_t audio = engine_->handover.audioThread();
    if (audio == 0 || audio == worker.followedThread)
        return;
    worker.followedThread = audio;
    takeAudioPriority(audio, pthread_self());
}

void Sampler::takeAudioPriority(uint64_t audio, pthread_t worker)
{
    int policy = SCHED_OTHER;
    sched_param audioParam{};
    if (pthread_getschedparam(pthread_t(audio), &policy, &audioParam) != 0 ||
        !(policy == SCHED_FIFO || policy == SCHED_RR) || audioParam.sched_priority <= 1) {
        // An audio thread of normal priority: the workers are its equals.
        priorityOutcome_.store(kPriorityNotRealTime, std::memory_order_relaxed);
        return;
    }
    sched_param own{};
    own.sched_priority = audioParam.sched_priority - 1;
    if (pthread_setschedparam(worker, policy, &own) == 0) {
        priorityOutcome_.store(kPriorityFollowed, std::memory_order_relaxed);
        return;
    }
    // A real-time audio thread must not wait on normal-priority threads:
    // blocks render on the audio thread alone from now on.
    workersRefused_.store(true, std::memory_order_relaxed);
    priorityOutcome_.store(kPriorityRefused, std::memory_order_relaxed);
}

} // namespace tv
