// A host's audio side for the tests that drive an instance from several
// threads: its event lists, the output buffers it hands over, and an audio
// thread that renders block after block the way a host's callback does.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "support/QuietHost.h"

namespace tv::test {

// A host's event list for one block, as long as it needs to be.
class EventList {
public:
    void clear() { count_ = 0; }
    void add(const vst2::VstMidiEvent& e)
    {
        if (count_ < kCapacity)
            events_[count_++] = e;
    }
    int size() const { return count_; }
    const vst2::VstEvents* list()
    {
        list_.numEvents = count_;
        for (int i = 0; i < count_; ++i)
            list_.events[i] = reinterpret_cast<vst2::VstEvent*>(&events_[i]);
        return reinterpret_cast<const vst2::VstEvents*>(&list_);
    }

private:
    static constexpr int kCapacity = 64;
    vst2::VstMidiEvent events_[kCapacity] = {};
    struct {
        int32_t numEvents;
        intptr_t reserved;
        vst2::VstEvent* events[kCapacity];
    } list_{0, 0, {}};
    int count_ = 0;
};

// Output buffers for every pin the instance may write (40: twenty pairs).
struct Outputs {
    explicit Outputs(int frames = 512)
        : buffers(40, std::vector<float>(size_t(frames)))
    {
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }
    // The loudest sample of one stereo pair (0 main) over the first `frames`.
    float pairPeak(int pair, int frames) const
    {
        float p = 0;
        for (int c = 2 * pair; c < 2 * pair + 2; ++c)
            for (int i = 0; i < frames; ++i)
                p = std::max(p, std::fabs(buffers[size_t(c)][size_t(i)]));
        return p;
    }
    float peak(int frames) const
    {
        float p = 0;
        for (int pair = 0; pair < int(buffers.size()) / 2; ++pair)
            p = std::max(p, pairPeak(pair, frames));
        return p;
    }

    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

// Hands the instance one event list, for the next block; nothing when there
// are no events.
inline void sendEvents(Instance& instance, std::initializer_list<vst2::VstMidiEvent> events)
{
    EventList list;
    for (const auto& e : events)
        list.add(e);
    if (list.size() > 0)
        instance.processEvents(list.list());
}

// Sends one event list and renders one block on the calling thread; returns
// the peak of `pair`.
inline float playBlock(Instance& instance, Outputs& out, int frames, int pair,
                       std::initializer_list<vst2::VstMidiEvent> events = {})
{
    sendEvents(instance, events);
    instance.processReplacing(nullptr, out.pointers.data(), frames);
    return out.pairPeak(pair, frames);
}

// Renders `blocks` blocks of `frames` with no events on the calling thread;
// returns the peak of the main pair over all of them.
inline float playBlocks(Instance& instance, Outputs& out, int frames, int blocks)
{
    float peak = 0;
    for (int b = 0; b < blocks; ++b)
        peak = std::max(peak, playBlock(instance, out, frames, 0));
    return peak;
}

// The core a host's audio thread keeps to when there are several (the last
// one the first caller may use), and -1 when there is only one. Chosen once:
// the threads that stay off it must not make it look like the only one.
inline int audioCore()
{
    static const int core = [] {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
            return -1;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
            if (CPU_ISSET(cpu, &allowed))
                return cpu;
        return -1;
    }();
    return core;
}

inline void keepToAudioCore()
{
    const int cpu = audioCore();
    if (cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Keeps the calling thread, and the threads it starts meanwhile, off the
// audio thread's core for its lifetime. Without it the scheduler may run
// the host's other thread in turns with the audio thread on one core, and
// whatever the loading side does between two blocks is never seen to
// overlap one.
class BesideTheAudioCore {
public:
    BesideTheAudioCore()
    {
        const int cpu = audioCore();
        if (cpu < 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            return;
        cpu_set_t others = saved_;
        CPU_CLR(cpu, &others);
        changed_ = pthread_setaffinity_np(pthread_self(), sizeof others, &others) == 0;
    }
    ~BesideTheAudioCore()
    {
        if (changed_)
            pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    BesideTheAudioCore(const BesideTheAudioCore&) = delete;
    BesideTheAudioCore& operator=(const BesideTheAudioCore&) = delete;

private:
    cpu_set_t saved_{};
    bool changed_ = false;
};

// The host's audio thread: renders blocks of `frames` back to back on a
// core of its own, each after the event list other threads queued for it,
// and keeps the peak of one output pair for every block.
class AudioThread {
public:
    AudioThread(Instance& instance, int frames, int pair) : instance_(instance), frames_(frames), pair_(pair)
    {
        peaks_.reserve(1 << 20);
        thread_ = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Goes to the instance with the next block's event list.
    void send(std::initializer_list<vst2::VstMidiEvent> events)
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : events)
            pending_.push_back(e);
        ++sent_;
    }

    int blocks() const { return blocks_.load(std::memory_order_acquire); }

    // Waits until everything sent so far went out and `count` more blocks
    // were rendered after it. False if the audio thread stopped making
    // blocks: it was kept waiting somewhere it never should be.
    bool waitBlocks(int count)
    {
        int sent;
        {
            std::lock_guard lock(mutex_);
            sent = sent_;
        }
        while (taken_.load(std::memory_order_acquire) < sent)
            if (!stillRunning())
                return false;
        const int target = blocks() + count;
        while (blocks() < target)
            if (!stillRunning())
                return false;
        return true;
    }

    // Waits for the first block whose peak reaches `level`; its index, or -1.
    int waitForSound(float level)
    {
        for (size_t seen = 0;;) {
            {
                std::lock_guard lock(mutex_);
                for (; seen < peaks_.size(); ++seen)
                    if (peaks_[seen] >= level)
                        return int(seen);
            }
            if (!stillRunning())
                return -1;
        }
    }

    // Ends the thread; afterwards the peaks hold still.
    void stop()
    {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable())
            thread_.join();
    }

    // Peak of the watched pair per block, in order; read after stop().
    const std::vector<float>& peaks() const { return peaks_; }

    // Blocks from `from` on whose peak stayed below `level`.
    int quietBlocksFrom(int from, float level) const
    {
        int n = 0;
        for (size_t i = size_t(std::max(from, 0)); i < peaks_.size(); ++i)
            n += peaks_[i] < level;
        return n;
    }

private:
    // Polls gently: the audio thread has a core to itself at most. False
    // once it stopped, or made no block over 100000 polls (20 s and more): it
    // waits somewhere it never should, and the test fails instead of hanging.
    bool stillRunning()
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int now = blocks();
        if (now != lastSeen_) {
            lastSeen_ = now;
            idlePolls_ = 0;
        } else if (++idlePolls_ > 100000) {
            return false;
        }
        return !stop_.load(std::memory_order_acquire);
    }

    void run()
    {
        keepToAudioCore();
        Outputs out(frames_);
        EventList list;
        while (!stop_.load(std::memory_order_acquire)) {
            list.clear();
            int sent;
            {
                std::lock_guard lock(mutex_);
                for (const auto& e : pending_)
                    list.add(e);
                pending_.clear();
                sent = sent_;
            }
            if (list.size() > 0)
                instance_.processEvents(list.list());
            instance_.processReplacing(nullptr, out.pointers.data(), frames_);
            const float peak = out.pairPeak(pair_, frames_);
            {
                std::lock_guard lock(mutex_);
                peaks_.push_back(peak);
            }
            taken_.store(sent, std::memory_order_release);
            blocks_.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    Instance& instance_;
    const int frames_;
    const int pair_;
    std::mutex mutex_;
    std::vector<vst2::VstMidiEvent> pending_;
    int sent_ = 0;
    std::atomic<int> taken_{0};
    std::atomic<int> blocks_{0};
    std::atomic<bool> stop_{false};
    std::vector<float> peaks_;
    int lastSeen_ = -1;
    int idlePolls_ = 0;
    std::thread thread_;
};

} // namespace tv::test
