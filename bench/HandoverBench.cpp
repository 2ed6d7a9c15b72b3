// The hand-over between the loading side and the audio thread, seen through
// the plug-in's own interface: what a block costs when there is nothing to
// take over, how long a part takes from "load this file" to sounding while
// another thread keeps rendering, and the longest the audio thread is kept
// from rendering by anything the loading side does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "engine/Handover.h"
#include "support/HostAudio.h"
#include "support/SampleFileWriter.h"
#include "support/QuietHost.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tv::vst2;

constexpr int kBlock = 256;

using tv::test::quietHost;

// The output pairs a host hands over, as many as the instance could write.
struct Outputs {
    std::vector<std::vector<float>> buffers{tv::kRenderOutputs, std::vector<float>(kBlock)};
    std::vector<float*> pointers;
    Outputs()
    {
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }
    bool mainSounds() const
    {
        for (int c = 0; c < 2; ++c)
            for (float v : buffers[size_t(c)])
                if (std::fabs(v) > 1e-4f)
                    return true;
        return false;
    }
};

void sendMidi(tv::Instance& instance, int status, int d1, int d2)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = 24;
    e.midiData[0] = char(status);
    e.midiData[1] = char(d1);
    e.midiData[2] = char(d2);
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[2];
    } list{1, 0, {reinterpret_cast<VstEvent*>(&e), nullptr}};
    instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
}

void BM_BlockWithNothingToHandOver(benchmark::State& state)
{
    tv::test::TempDir dir;
    tv::Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(kBlock);
    instance.resume();
    Outputs out;
    for (auto _ : state) {
        instance.processReplacing(nullptr, out.pointers.data(), kBlock);
        benchmark::DoNotOptimize(out.pointers[0][0]);
    }
    instance.suspend();
}
BENCHMARK(BM_BlockWithNothingToHandOver)->Unit(benchmark::kNanosecond);

// What the hand-over adds to every event list and every block when nothing
// waits to be handed over: the block takes the engine, finds no change, and
// gives it back. The block path passes the time it read for its load meter;
// an event list reads the clock itself.
void BM_HandoverCheckWhenNothingChanges(benchmark::State& state)
{
    tv::Handover handover;
    int64_t now = 1'000'000'000;
    for (auto _ : state) {
        now += 5'000'000;
        const bool entered = handover.enterBlock(now);
        benchmark::DoNotOptimize(entered);
        handover.leaveBlock();
    }
}
BENCHMARK(BM_HandoverCheckWhenNothingChanges)->Unit(benchmark::kNanosecond);

void BM_HandoverCheckReadingTheClock(benchmark::State& state)
{
    tv::Handover handover;
    for (auto _ : state) {
        const bool entered = handover.enterBlock();
        benchmark::DoNotOptimize(entered);
        handover.leaveBlock();
    }
}
BENCHMARK(BM_HandoverCheckReadingTheClock)->Unit(benchmark::kNanosecond);

// A tenth of a second of a 440 Hz tone, loud from its first frame.
std::string shortTone()
{
    std::string data;
    for (int i = 0; i < 4410; ++i) {
        const auto v = int16_t(std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * (i + 10) / 44100.0)));
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    return tv::test::wavFile(tv::test::riffChunk("fmt ", tv::test::wavFmt(1, 1, 44100, 16)) +
                             tv::test::riffChunk("data", data));
}

// From the start of the load into part 3 to the first block on the main
// pair with its sound, while a second thread renders blocks back to back and,
// once the load has returned, asks for a note on channel 3 at every block.
// Between iterations the note ends and the blocks fall silent again.
void BM_LoadToFirstSoundingBlock(benchmark::State& state)
{
    tv::test::TempDir dir;
    dir.write("tone.wav", shortTone());
    const std::string file = dir.file("tone.wav");
    tv::Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(kBlock);
    instance.resume();

    // Each side moves the phase on only from the phases it owns, so neither
    // can act on a stale view of the other.
    enum Phase : int { kQuieting, kQuiet, kLoaded, kHeard };
    std::atomic<int> phase{kQuieting};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> heardAt{0};
    double loadSeconds = 0;
    std::thread audio([&] {
        Outputs out;
        int silentBlocks = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const int now = phase.load(std::memory_order_acquire);
            if (now == kLoaded)
                sendMidi(instance, 0x92, 69, 100);
            instance.processReplacing(nullptr, out.pointers.data(), kBlock);
            const bool sounds = out.mainSounds();
            silentBlocks = sounds ? 0 : silentBlocks + 1;
            if (now == kLoaded && sounds) {
                heardAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                sendMidi(instance, 0xB2, 123, 0);
                phase.store(kHeard, std::memory_order_release);
            } else if (now == kQuieting && silentBlocks > 4) {
                phase.store(kQuiet, std::memory_order_release);
            }
        }
    });

    for (auto _ : state) {
        while (phase.load(std::memory_order_acquire) != kQuiet)
            std::this_thread::yield();
        const auto start = Clock::now();
        if (!instance.partLoader().loadSampleIntoPart(2, file, 0, false)) {
            state.SkipWithError("the sample did not load");
            break;
        }
        loadSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        phase.store(kLoaded, std::memory_order_release);
        while (phase.load(std::memory_order_acquire) != kHeard)
            std::this_thread::yield();
        const Clock::time_point end{Clock::duration(heardAt.load(std::memory_order_relaxed))};
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        phase.store(kQuieting, std::memory_order_release);
    }
    // How much of the time is the load call itself; the rest is waiting for
    // and rendering the block that plays it.
    state.counters["load_us"] = benchmark::Counter(loadSeconds * 1e6, benchmark::Counter::kAvgIterations);
    stop.store(true, std::memory_order_release);
    audio.join();
    instance.suspend();
}
BENCHMARK(BM_LoadToFirstSoundingBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What the loading side does, in turn, while the audio thread renders. A
// restore and a suspension end the held note by design: the gaps they make
// in its sound are not counted, only how long a block call of theirs takes.
enum Action : int { kIdle, kGetChunk, kSetChunk, kLoad, kBlockSize, kSuspend, kXFade, kActions };
constexpr const char* kActionNames[kActions] = {"idle", "getChunk", "setChunk", "load",
                                                "setBlockSize", "suspend", "setXFade"};
constexpr bool kEndsTheNote[kActions] = {false, false, true, false, false, true, false};

// The audio thread renders blocks back to back with a note held on part 1;
// the loading side reads the state, restores it, loads a file into part 2,
// changes the block size, suspends and resumes, and changes part 1's loop
// crossfade, one after the other (an iteration is one round). Reported:
// max_blocked_us, the longest stretch from the end of one block that
// sounded to the end of the next (a block that waits, or any run of silent
// blocks, lengthens it), per action too; max_call_us, the longest single
// block call; silent_blocks, blocks that came back silent while the note
// should have sounded, per round.
void BM_AudioThreadKeptFromRendering(benchmark::State& state)
{
    constexpr int kFrames = 128;
    // The audio thread on a core of its own, the loading side on the others:
    // on one shared core they would only take turns.
    tv::test::BesideTheAudioCore beside;
    tv::test::TempDir dir;
    dir.write("held.wav", tv::test::sineWav(2000, 12000, 0, 1999));
    dir.write("other.wav", shortTone());
    const std::string other = dir.file("other.wav");
    tv::Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(kFrames);
    instance.resume();
    if (!instance.partLoader().loadSampleIntoPart(0, dir.file("held.wav"), 0, false)) {
        state.SkipWithError("the held sample did not load");
        return;
    }
    std::string bank;
    {
        void* data = nullptr;
        const int bytes = instance.getChunk(&data, false);
        bank.assign(static_cast<const char*>(data), size_t(std::max(bytes, 0)));
    }

    std::atomic<int> action{kIdle};
    // Counted up by the loading side before an action that ends the note,
    // and once more when it is over: odd while the note may be gone.
    std::atomic<int> ending{0};
    // The last `ending` count the audio thread struck the note again after
    // and heard it sound.
    std::atomic<int> soundingSince{-1};
    std::atomic<bool> stop{false};
    std::array<double, kActions> blockedUs{}, callUs{};
    int64_t silentBlocks = 0;

    std::thread audio([&] {
        tv::test::keepToAudioCore();
        Outputs out;
        int struckAfter = -1;
        bool armed = false;
        Clock::time_point lastSounding{};
        unsigned during = 0; // actions seen since the last block that sounded
        while (!stop.load(std::memory_order_acquire)) {
            const int endingBefore = ending.load(std::memory_order_acquire);
            if (endingBefore % 2 == 0 && struckAfter != endingBefore) {
                sendMidi(instance, 0x90, 60, 100);
                struckAfter = endingBefore;
                armed = false;
            }
            const int before = action.load(std::memory_order_acquire);
            const auto start = Clock::now();
            instance.processReplacing(nullptr, out.pointers.data(), kFrames);
            const auto end = Clock::now();
            const int after = action.load(std::memory_order_acquire);
            const bool excused = ending.load(std::memory_order_acquire) != endingBefore || endingBefore % 2 != 0;
            const unsigned seen = (1u << before) | (1u << after);
            during |= seen;
            const double call = std::chrono::duration<double, std::micro>(end - start).count();
            for (int a = 0; a < kActions; ++a)
                if (seen & (1u << a))
                    callUs[size_t(a)] = std::max(callUs[size_t(a)], call);
            if (excused) {
                armed = false;
                during = 0;
                continue;
            }
            if (!out.mainSounds()) {
                silentBlocks += armed;
                continue;
            }
            if (armed) {
                const double gap = std::chrono::duration<double, std::micro>(end - lastSounding).count();
                for (int a = 0; a < kActions; ++a)
                    if (during & (1u << a))
                        blockedUs[size_t(a)] = std::max(blockedUs[size_t(a)], gap);
            } else {
                soundingSince.store(endingBefore, std::memory_order_release);
            }
            armed = true;
            lastSounding = end;
            during = 0;
        }
    });

    // A note that never comes back (a restore that lost the part) ends the
    // run instead of hanging it.
    bool lost = false;
    auto waitUntilSounding = [&] {
        const int now = ending.load(std::memory_order_acquire);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (soundingSince.load(std::memory_order_acquire) != now)
            if (Clock::now() > deadline) {
                lost = true;
                return;
            } else {
                std::this_thread::yield();
            }
    };
    auto run = [&](Action a, auto&& work) {
        if (lost)
            return;
        if (kEndsTheNote[a])
            ending.fetch_add(1, std::memory_order_acq_rel);
        action.store(a, std::memory_order_release);
        work();
        action.store(kIdle, std::memory_order_release);
        if (kEndsTheNote[a])
            ending.fetch_add(1, std::memory_order_acq_rel);
        waitUntilSounding();
    };

    waitUntilSounding();
    int round = 0;
    for (auto _ : state) {
        if (lost) {
            state.SkipWithError("the held note stopped sounding for good");
            break;
        }
        run(kGetChunk, [&] {
            void* data = nullptr;
            benchmark::DoNotOptimize(instance.getChunk(&data, false));
        });
        run(kSetChunk, [&] { instance.setChunk(bank.data(), int(bank.size()), false); });
        run(kLoad, [&] { instance.partLoader().loadSampleIntoPart(1, other, 0, false); });
        run(kBlockSize, [&] { instance.setBlockSize(round % 2 ? kFrames : 512); });
        run(kSuspend, [&] {
            instance.suspend();
            instance.resume();
        });
        run(kXFade, [&] { instance.engine()->setXFade(0, round % 2 ? 0 : 300); });
        ++round;
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    instance.suspend();

    // The idle figure is what the machine alone does to the audio thread
    // (other processes taking its core): the others mean little below it.
    double blocked = 0;
    for (int a = kIdle; a < kActions; ++a) {
        const double worst = std::max(kEndsTheNote[a] ? 0.0 : blockedUs[size_t(a)], callUs[size_t(a)]);
        state.counters[std::string(kActionNames[a]) + "_us"] = worst;
        if (a != kIdle)
            blocked = std::max(blocked, worst);
    }
    state.counters["max_blocked_us"] = blocked;
    state.counters["max_call_us"] = *std::max_element(callUs.begin(), callUs.end());
    state.counters["silent_blocks"] = benchmark::Counter(double(silentBlocks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AudioThreadKeptFromRendering)->Unit(benchmark::kMillisecond);

} // namespace
