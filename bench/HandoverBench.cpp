// The hand-over between the loading side and the audio thread, seen through
// the plug-in's own interface: what a block costs when there is nothing to
// take over, and how long a part takes from "load this file" to sounding
// while another thread keeps rendering.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/Instance.h"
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

// What the hand-over alone adds to every event list and every block when no
// load is under way: taking and giving back the gate.
void BM_HandoverGateWhenNothingChanges(benchmark::State& state)
{
    tv::Handover handover;
    for (auto _ : state) {
        const bool entered = handover.enterBlock();
        benchmark::DoNotOptimize(entered);
        if (entered)
            handover.leaveBlock();
    }
}
BENCHMARK(BM_HandoverGateWhenNothingChanges)->Unit(benchmark::kNanosecond);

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

} // namespace
