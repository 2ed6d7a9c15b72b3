#include "engine/Handover.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tv {

namespace {

int64_t nanosNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t thisThread()
{
    return uint64_t(pthread_self());
}

// Blocks count as running while the last began no longer ago than a few of
// the host's gaps between blocks, and never less than this: a loaded
// machine may stall a host's audio thread for tens of milliseconds, and a
// change made with the engine held then would cost a silent block.
constexpr int64_t kLeastQuietNanos = 250'000'000;
constexpr int64_t kMostQuietNanos = 2'000'000'000;

// The loading side's wait for a block: a block rendered back to back (an
// offline host) comes within microseconds, one in real time within a few
// milliseconds. Yield first, then sleep, so neither case spins for long.
// The audio thread never signals: that would be a system call on it.
void pause(int& round)
{
    if (round < 64) {
        ++round;
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace

bool Handover::enterBlock() noexcept
{
    return enterBlock(nanosNow());
}

bool Handover::enterBlock(int64_t nowNanos) noexcept
{
    const int64_t last = lastBlockNanos_.load(std::memory_order_relaxed);
    if (last != 0)
        blockGapNanos_.store(nowNanos - last, std::memory_order_relaxed);
    lastBlockNanos_.store(nowNanos, std::memory_order_relaxed);
    audioThread_.store(thisThread(), std::memory_order_relaxed);
    uint8_t expected = kFree;
    if (!owner_.compare_exchange_strong(expected, kAudio, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    blocks_.fetch_add(1, std::memory_order_relaxed);
    for (std::atomic<Change*>& slot : waiting_) {
        if (!slot.load(std::memory_order_relaxed))
            continue;
        if (Change* c = slot.exchange(nullptr, std::memory_order_acquire)) {
            c->run(c->work);
            c->done.store(true, std::memory_order_release);
        }
    }
    return true;
}

bool Handover::blocksRun(int64_t nowNanos) const
{
    const int64_t last = lastBlockNanos_.load(std::memory_order_relaxed);
    if (last == 0)
        return false;
    const int64_t quiet = std::clamp(4 * blockGapNanos_.load(std::memory_order_relaxed), kLeastQuietNanos,
                                     kMostQuietNanos);
    return nowNanos - last < quiet;
}

bool Handover::heldHere() const
{
    return holder_.load(std::memory_order_relaxed) == thisThread();
}

bool Handover::tryTakeEngine()
{
    uint8_t expected = kFree;
    if (!owner_.compare_exchange_strong(expected, kLoading, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    holder_.store(thisThread(), std::memory_order_relaxed);
    return true;
}

void Handover::takeEngine()
{
    // A block in progress runs to its end; another loading-side holder (a
    // host call beside a restore) finishes first.
    for (int round = 0; !tryTakeEngine();)
        pause(round);
}

void Handover::giveEngine()
{
    holder_.store(0, std::memory_order_relaxed);
    owner_.store(kFree, std::memory_order_release);
}

void Handover::make(Change& change)
{
    if (heldHere()) {
        change.run(change.work);
        return;
    }
    const uint64_t self = thisThread();
    // Inside a block of its own the audio thread has the engine already.
    if (audioThread_.load(std::memory_order_relaxed) == self && owner_.load(std::memory_order_relaxed) == kAudio) {
        change.run(change.work);
        return;
    }
    // On the thread that renders, outside a block, no block can run now.
    bool post = audioThread_.load(std::memory_order_relaxed) != self && blocksRun(nanosNow());
    int round = 0;
    if (post) {
        int slot = -1;
        while (slot < 0 && blocksRun(nanosNow())) {
            for (int i = 0; i < kWaitingSlots && slot < 0; ++i) {
                Change* empty = nullptr;
                if (waiting_[i].compare_exchange_strong(empty, &change, std::memory_order_release,
                                                        std::memory_order_relaxed))
                    slot = i;
            }
            if (slot < 0)
                pause(round);
        }
        if (slot >= 0) {
            for (;;) {
                if (change.done.load(std::memory_order_acquire))
                    return;
                if (!blocksRun(nanosNow())) {
                    // The host stopped calling: take the change back and make
                    // it here, unless the audio thread has just taken it.
                    Change* mine = &change;
                    if (waiting_[slot].compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel))
                        break;
                }
                pause(round);
            }
        }
    }
    takeEngine();
    change.run(change.work);
    giveEngine();
}

void Handover::hold()
{
    loading_.lock();
    if (heldHere()) {
        ++holdDepth_;
        return;
    }
    takeEngine();
    holdDepth_ = 1;
}

void Handover::release()
{
    if (--holdDepth_ == 0)
        giveEngine();
    loading_.unlock();
}

bool Handover::tryHoldIdle()
{
    if (heldHere() || blocksRun(nanosNow()) || !tryTakeEngine())
        return false;
    holdDepth_ = 1;
    return true;
}

void Handover::releaseIdle()
{
    holdDepth_ = 0;
    giveEngine();
}

} // namespace tv
