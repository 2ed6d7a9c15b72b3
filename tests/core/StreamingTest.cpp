// Samples played from disk through the reader threads against the same
// samples held whole in memory: the same frames must come out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "state/BankText.h"
#include "model/Sample.h"
#include "samples/DiskStream.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

constexpr int kBlock = 256;

// Frames that differ everywhere, so a frame read from the wrong place shows.
std::string noiseWav(int channels, int bits, int frames, int loopStart, int loopEnd)
{
    std::string data;
    uint32_t x = 12345;
    const int bytes = bits / 8;
    for (int i = 0; i < frames * channels; ++i) {
        x = x * 1664525u + 1013904223u;
        const int32_t v = int32_t(x) >> (32 - bits + 1); // half scale
        for (int b = 0; b < bytes; ++b)
            data += char((v >> (8 * b)) & 0xff);
    }
    std::string chunks = riffChunk("fmt ", wavFmt(1, uint16_t(channels), 44100, uint16_t(bits))) + riffChunk("data", data);
    if (loopStart >= 0)
        chunks += riffChunk("smpl", wavSmpl(1, uint32_t(loopStart), uint32_t(loopEnd - 1)));
    return wavFile(chunks);
}

struct Player {
    std::unique_ptr<Instance> instance;
    std::vector<std::vector<float>> buffers{32, std::vector<float>(kBlock)};
    std::vector<float*> outputs;

    Player(const TempDir& dir, const std::string& file, int preloadMs, int quality)
    {
        instance = std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so"));
        instance->setSampleRate(44100);
        instance->setBlockSize(kBlock);
        instance->resume();
        Engine& e = *instance->engine();
        e.HQResampling = quality;
        e.parts[0].PatchStreaming = preloadMs;
        EXPECT_TRUE(instance->partLoader().loadSampleIntoPart(0, dir.file(file), 0, false));
        for (auto& b : buffers)
            outputs.push_back(b.data());
    }

    Engine& engine() { return *instance->engine(); }

    void send(int status, int d1, int d2) { sendEvents(*instance, {midiEvent(0, status, d1, d2)}); }

    // Renders `blocks` blocks; with `inTime`, each block's reads finish
    // before the next block, as they do when the disk keeps up.
    std::vector<float> render(int blocks, bool inTime)
    {
        std::vector<float> out;
        for (int n = 0; n < blocks; ++n) {
            instance->processReplacing(nullptr, outputs.data(), kBlock);
            out.insert(out.end(), buffers[0].begin(), buffers[0].end());
            out.insert(out.end(), buffers[1].begin(), buffers[1].end());
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (inTime && engine().streamReadsPending() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
        }
        return out;
    }

    int streamedVoices()
    {
        int n = 0;
        for (int i = 0; i < engine().voiceHighWater; ++i)
            n += engine().voices[i].active && engine().voices[i].streamed;
        return n;
    }
};

TEST(Streaming, StreamedFramesPlayBitIdenticalToResidentOnes)
{
    struct Case {
        const char* name;
        int channels, bits, frames, loopStart, loopEnd, key;
        bool untilRelease;
        int xfade;
    };
    const Case cases[] = {
        {"Straight", 1, 16, 100000, -1, -1, 60, false, 0},
        {"LongLoop", 1, 16, 100000, 30000, 90000, 60, false, 0}, // longer than a buffer: read around and around
        {"ShortLoop", 2, 24, 60000, 20000, 20500, 67, false, 0}, // fits one buffer: read once
        {"FastReading", 1, 16, 200000, -1, -1, 96, false, 0},    // eight times the rate
        {"LoopInMemory", 1, 16, 60000, 1000, 5000, 60, true, 0}, // reads only once the release leaves the loop
        {"LongLoopCrossfaded", 1, 16, 100000, 30000, 90000, 60, false, 1500},
        {"ShortLoopCrossfaded", 2, 16, 60000, 20000, 20500, 67, false, 2000}, // blends only the loop's 500 frames
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string file = std::string(c.name) + ".wav";
        dir.write(file, noiseWav(c.channels, c.bits, c.frames, c.loopStart, c.loopEnd));
        for (int quality = 0; quality < 3; ++quality) {
            Player resident(dir, file, 0, quality);
            Player streamed(dir, file, 100, quality);
            ASSERT_LT(streamed.engine().parts[0].instrument->samples[0].residentFrames, c.frames) << c.name;
            std::vector<float> a, b;
            for (Player* p : {&resident, &streamed}) {
                if (c.untilRelease) // set before any block runs
                    p->engine().parts[0].instrument->presets[0].zones[0].loopMode = kLoopUntilRelease;
                p->engine().setXFade(0, c.xfade);
                p->send(0x90, c.key, 100);
            }
            a = resident.render(1, true);
            b = streamed.render(1, true);
            EXPECT_EQ(streamed.streamedVoices(), 1) << c.name;
            if (c.xfade) {
                EXPECT_EQ(streamed.engine().parts[0].instrument->samples[0].xfadeOn, 1) << c.name;
            }
            const std::vector<float> ra0 = resident.render(299, true);
            const std::vector<float> rb0 = streamed.render(299, true);
            a.insert(a.end(), ra0.begin(), ra0.end());
            b.insert(b.end(), rb0.begin(), rb0.end());
            for (Player* p : {&resident, &streamed})
                p->send(0x80, c.key, 0);
            const std::vector<float> ra = resident.render(150, true);
            const std::vector<float> rb = streamed.render(150, true);
            a.insert(a.end(), ra.begin(), ra.end());
            b.insert(b.end(), rb.begin(), rb.end());
            ASSERT_EQ(a.size(), b.size());
            size_t firstDifference = a.size();
            for (size_t i = 0; i < a.size() && firstDifference == a.size(); ++i)
                if (a[i] != b[i])
                    firstDifference = i;
            EXPECT_EQ(firstDifference, a.size()) << c.name << " quality " << quality << " block "
                                                 << firstDifference / (2 * kBlock);
            float peak = 0;
            for (float x : a)
                peak = std::max(peak, std::fabs(x));
            EXPECT_GT(peak, 0.01f) << c.name;
            EXPECT_GT(streamed.engine().readers.reads.load(), 0) << c.name;
        }
    }
}

TEST(Streaming, ASlowDiskCountsUnderrunsAndTheAudioGoesOn)
{
    TempDir dir;
    dir.write("long.wav", noiseWav(1, 16, 300000, -1, -1));
    Player p(dir, "long.wav", 100, 2);
    p.engine().readers.delayMicroseconds = 30000; // every read far later than its block
    p.send(0x90, 84, 100);
    p.render(200, false);
    p.engine().readers.delayMicroseconds = 0;
    int underruns = 0;
    for (int i = 0; i < p.engine().voiceHighWater; ++i)
        if (p.engine().voices[i].stream)
            underruns += p.engine().voices[i].stream->underruns;
    underruns += int(p.engine().streams.underruns.load());
    EXPECT_GT(underruns, 0);
    // The voice is still there and plays what the disk brings once it keeps up.
    EXPECT_EQ(p.streamedVoices(), 1);
    p.send(0x80, 84, 0);
    p.render(100, true);
}

TEST(Streaming, ChangingThePreloadReloadsWhileTheNoteSoundsOn)
{
    TempDir dir;
    dir.write("long.wav", noiseWav(1, 16, 200000, 10000, 190000));
    Player p(dir, "long.wav", 0, 2);
    Engine& e = p.engine();
    Instrument* before = e.parts[0].instrument;
    ASSERT_EQ(before->samples[0].residentFrames, 200000);
    p.send(0x90, 60, 100);
    p.render(20, true);

    e.parts[0].PatchStreaming = 100;
    e.parts[0].VolGain = 30; // the part's own settings survive the reload
    ASSERT_TRUE(reloadPart(p.instance->keeper(), e, p.instance->partLoader(), 0));
    Instrument* after = e.parts[0].instrument;
    ASSERT_NE(after, before);
    EXPECT_EQ(after->samples[0].residentFrames, kMinStreamLeadFrames); // 100 ms, and the lead the first blocks need
    EXPECT_EQ(e.parts[0].VolGain, 30);
    EXPECT_EQ(e.parts[0].PatchStreaming, 100);
    EXPECT_TRUE(before->inUse()); // its voice still plays it

    const std::vector<float> on = p.render(20, true);
    float peak = 0;
    for (float x : on)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
    p.send(0x80, 60, 0);
    p.send(0x90, 62, 100);
    p.instance->setMeasureLoad(true);
    p.render(60, true);
    EXPECT_EQ(p.streamedVoices(), 1); // the new note plays from disk
    EXPECT_GT(e.cpuWorkers, 0.0f);    // and the load meter shows the time its reads took
    p.instance->suspend();
    e.sweepInstruments(); // the next load would; nothing plays the old samples now
    EXPECT_FALSE(before->inUse());
}

} // namespace
} // namespace tv::test
