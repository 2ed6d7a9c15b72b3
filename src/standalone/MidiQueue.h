// The hand-over of MIDI from the input's own thread to the audio callback:
// a fixed ring with one writer and one reader, so neither side ever waits on
// the other or allocates, and the time each message arrived, from which the
// callback places it inside the block it plays.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tv {

struct QueuedMidi {
    int64_t arrival = 0; // nanoseconds on the steady clock
    uint8_t bytes[3] = {};
    uint8_t size = 0;
};

template <size_t Capacity>
class MidiQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two, so the indexes may wrap");

public:
    // Input thread only. False when the audio side has fallen this far
    // behind: the message is dropped rather than waited for.
    bool push(const QueuedMidi& message)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity)
            return false;
        slots_[tail & (Capacity - 1)] = message;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Audio thread only.
    bool pop(QueuedMidi& message)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        message = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<QueuedMidi, Capacity> slots_{};
    // Apart, so the two threads do not share a cache line.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// The frame inside a block of `frames` at which a message that arrived at
// `arrival` plays. The block sounds one period after the messages it takes
// arrived, so the period that ended when this block was asked for, which
// began at `periodStart`, is laid over it: messages keep their spacing, one
// period late. Anything earlier goes to the first frame, anything later to
// the last.
inline int32_t frameInBlock(int64_t arrival, int64_t periodStart, double rate, int32_t frames)
{
    if (frames <= 0 || arrival <= periodStart)
        return 0;
    const double frame = double(arrival - periodStart) * rate / 1e9;
    return frame >= double(frames - 1) ? frames - 1 : int32_t(frame);
}

} // namespace tv
