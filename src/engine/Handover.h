// The one hand-over between the loading side (part loader, bank restore, key
// drops, editor, stand-alone host, the host's own calls) and the audio
// thread. The audio thread never waits on it.
//
// A change to what blocks read is made by the audio thread itself: the
// loading side prepares everything aside (files read, memory allocated),
// then posts a small function that only swaps pointers and writes fields,
// and waits. The audio thread runs what waits at the top of its next event
// list or block, so no block ever sees a change half made and every other
// part plays on. What the change replaced is freed by the loading side once
// the change returns: the block that made it has let go of it.
//
// When no blocks run (before the first, after the host stopped calling, or
// on the thread that renders them) the loading side makes the change itself
// with the engine held. A whole-state restore holds the engine for its
// length: blocks meanwhile render nothing and keep their MIDI for later.
//
// Loading-side work is serialised by the loading lock, which every hold
// also takes; a thread may take both again while it has them (a restore
// loads its parts through the part loader). Host calls that only swap
// buffers or flags (block size, sample rate, suspend) take no loading lock,
// so they never wait for a load.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace tv {

class Handover {
public:
    Handover() = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Audio thread, at the top of every event list and block, with the time
    // on the steady clock in nanoseconds: makes the changes that wait and
    // returns true; false while the loading side holds the engine (the
    // block renders nothing and keeps its events). No lock, no wait.
    bool enterBlock(int64_t nowNanos) noexcept;
    bool enterBlock() noexcept;
    void leaveBlock() noexcept { owner_.store(kFree, std::memory_order_release); }

    // Loading side: `work` runs where no block can see it half done, and the
    // call returns once it has. `work` must not allocate, free, lock, throw
    // or touch files: it may run on the audio thread.
    template <class Work>
    void change(Work&& work)
    {
        using Function = std::remove_reference_t<Work>;
        Change c;
        c.run = [](void* w) { (*static_cast<Function*>(w))(); };
        c.work = const_cast<void*>(static_cast<const void*>(&work));
        make(c);
    }

    // Loading side: the engine to this thread until release(). Blocks render
    // silence meanwhile and keep their events; only whole-state restores
    // and the instance's end hold it.
    void hold();
    void release();
    // True with the engine held when no block runs now and none has lately:
    // for readers that must not wait. releaseIdle() gives it back.
    bool tryHoldIdle();
    void releaseIdle();

    void lockLoading() { loading_.lock(); }
    void unlockLoading() { loading_.unlock(); }
    // For readers that must never wait on a load (the editor's drawing):
    // false while other loading-side work runs.
    bool tryLockLoading() { return loading_.try_lock(); }

    // The thread that last asked for a block (0 before any): the host's
    // audio thread, whose priority the render workers follow.
    uint64_t audioThread() const { return audioThread_.load(std::memory_order_relaxed); }

    // Blocks the audio thread has entered: for tests and benchmarks.
    uint64_t blocksEntered() const { return blocks_.load(std::memory_order_relaxed); }

private:
    struct Change {
        void (*run)(void*) = nullptr;
        void* work = nullptr;
        std::atomic<bool> done{false};
    };
    static constexpr int kWaitingSlots = 8;
    static constexpr uint8_t kFree = 0, kAudio = 1, kLoading = 2;

    void make(Change& change);
    // Whether the audio thread is likely to enter a block soon.
    bool blocksRun(int64_t nowNanos) const;
    bool heldHere() const;
    void takeEngine();
    bool tryTakeEngine();
    void giveEngine();

    std::atomic<Change*> waiting_[kWaitingSlots] = {};
    std::atomic<uint8_t> owner_{kFree};
    // The thread that holds the engine (0 none), and how often.
    std::atomic<uint64_t> holder_{0};
    int holdDepth_ = 0; // the holder's own
    std::atomic<uint64_t> audioThread_{0};
    std::atomic<int64_t> lastBlockNanos_{0};
    std::atomic<int64_t> blockGapNanos_{0};
    std::atomic<uint64_t> blocks_{0};
    std::recursive_mutex loading_;
};

// Holds the engine for a scope.
class HandoverHold {
public:
    explicit HandoverHold(Handover& handover) : handover_(handover) { handover_.hold(); }
    ~HandoverHold() { handover_.release(); }
    HandoverHold(const HandoverHold&) = delete;
    HandoverHold& operator=(const HandoverHold&) = delete;

private:
    Handover& handover_;
};

// Keeps other loading-side work out for a scope, without stopping audio.
class LoadingLock {
public:
    explicit LoadingLock(Handover& handover) : handover_(handover) { handover_.lockLoading(); }
    ~LoadingLock() { handover_.unlockLoading(); }
    LoadingLock(const LoadingLock&) = delete;
    LoadingLock& operator=(const LoadingLock&) = delete;

private:
    Handover& handover_;
};

} // namespace tv
