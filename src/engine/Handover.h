// The one hand-over between the loading side (part loader, bank restore, key
// drops, editor, stand-alone host) and the audio thread.
//
// The audio thread takes the block gate with a try-lock at the top of every
// event list and every block, and lets it go at the end; when it cannot have
// it, the block is silent and the events are dropped. It never waits.
//
// The loading side holds the gate around every change that removes or
// replaces what the audio thread may read (an instrument, its samples, a
// part's voices, the render buffers): once hold() returns, no block is in
// progress and none starts until release(). Holds are kept short; reading
// files happens outside them, into slots the audio thread cannot reach.
// Loading-side work is serialised by the loading lock, which every hold also
// takes, and a thread may take both again while it has them (a restore loads
// its parts through the part loader).
#pragma once

#include <mutex>

namespace tv {

class Handover {
public:
    // Audio thread.
    bool enterBlock() noexcept { return gate_.try_lock(); }
    void leaveBlock() noexcept { gate_.unlock(); }

    // Loading side.
    void hold();
    void release();
    void lockLoading() { loading_.lock(); }
    void unlockLoading() { loading_.unlock(); }
    // For readers that must never wait on a load (the editor's drawing):
    // false while other loading-side work runs.
    bool tryLockLoading() { return loading_.try_lock(); }

private:
    std::recursive_mutex loading_;
    std::mutex gate_;
    int holds_ = 0; // by the thread that has loading_
};

// Holds the gate for a scope.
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
