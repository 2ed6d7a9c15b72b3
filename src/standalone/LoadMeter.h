// The processing load the status bar shows: the time the device's callback
// spends rendering against the time the frames it rendered take to play.
// The callback only adds to two counters; the window's timer turns what was
// added since its last look into a percentage.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace tv {

// The monotonic clock, read through the vDSO: no system call on the audio
// thread.
inline int64_t monotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class LoadMeter {
public:
    // Main thread, before the device starts: the rate it runs at, against
    // which a call that took longer than its frames last is counted.
    void setRate(double rate) { rate_.store(rate, std::memory_order_relaxed); }

    // Audio thread: one callback's work.
    void add(int64_t busyNanos, int64_t frames)
    {
        if (double(busyNanos) * rate_.load(std::memory_order_relaxed) > double(frames) * 1e9)
            late_.fetch_add(1, std::memory_order_relaxed);
        busy_.fetch_add(busyNanos, std::memory_order_relaxed);
        frames_.fetch_add(frames, std::memory_order_relaxed);
        // The busiest single call, as time per thousand frames; one writer,
        // so no compare-and-swap is needed.
        if (frames > 0) {
            const int64_t perKiloframe = busyNanos * 1000 / frames;
            if (perKiloframe > peak_.load(std::memory_order_relaxed))
                peak_.store(perKiloframe, std::memory_order_relaxed);
        }
    }

    // Main thread: the load in percent since the last call, at `rate`; -1
    // when nothing was rendered since.
    double take(double rate)
    {
        const int64_t busy = busy_.load(std::memory_order_relaxed);
        const int64_t frames = frames_.load(std::memory_order_relaxed);
        const int64_t b = busy - takenBusy_, f = frames - takenFrames_;
        takenBusy_ = busy;
        takenFrames_ = frames;
        if (f <= 0 || rate <= 0)
            return -1;
        return 100.0 * double(b) / (double(f) * 1e9 / rate);
    }

    // Main thread: the load of the busiest single call since the last call,
    // in percent, at `rate`. A call that peaks while this resets may be lost
    // to the figure; it only reports.
    double takePeak(double rate)
    {
        const int64_t perKiloframe = peak_.exchange(0, std::memory_order_relaxed);
        return rate > 0 ? 100.0 * double(perKiloframe) / 1000.0 * rate / 1e9 : 0.0;
    }

    // Calls that took longer than the frames they made last.
    int64_t lateCalls() const { return late_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> rate_{0};
    std::atomic<int64_t> late_{0};
    std::atomic<int64_t> peak_{0};
    std::atomic<int64_t> busy_{0};
    std::atomic<int64_t> frames_{0};
    int64_t takenBusy_ = 0;
    int64_t takenFrames_ = 0;
};

} // namespace tv
