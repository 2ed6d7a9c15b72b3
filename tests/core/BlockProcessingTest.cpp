// Block processing as a host drives it: events with frame offsets, blocks of
// any length, the internal block, render workers, and what comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

struct Rig {
    TempDir dir;
    std::unique_ptr<Instance> instance;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> outputs;

    explicit Rig(int blockSize = 256, int workers = 0)
    {
        instance = std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so"));
        instance->setWorkerCount(workers);
        instance->setSampleRate(44100);
        instance->setBlockSize(blockSize);
        instance->resume();
        buffers.assign(32, std::vector<float>(8192));
        for (auto& b : buffers)
            outputs.push_back(b.data());
    }

    void load(int part, const std::string& name, const std::string& contents)
    {
        dir.write(name, contents);
        ASSERT_TRUE(instance->partLoader().loadSampleIntoPart(part, dir.file(name), 0, false));
    }

    void send(std::initializer_list<std::array<int, 4>> messages) // status, d1, d2, delta
    {
        EventList list;
        for (const auto& m : messages)
            list.add(midiEvent(m[3], m[0], m[1], m[2]));
        instance->processEvents(list.list());
    }

    // Renders `frames` in host blocks of `block`, returning the main pair's left.
    std::vector<float> render(int frames, int block, std::vector<float>* right = nullptr)
    {
        std::vector<float> left;
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            instance->processReplacing(nullptr, outputs.data(), n);
            left.insert(left.end(), buffers[0].begin(), buffers[0].begin() + n);
            if (right)
                right->insert(right->end(), buffers[1].begin(), buffers[1].begin() + n);
        }
        return left;
    }
};

std::vector<int16_t> constant(int frames, int16_t value)
{
    return std::vector<int16_t>(size_t(frames), value);
}

TEST(BlockProcessing, InternalBlockForChangingHostBlocks)
{
    Rig rig(128);
    rig.render(100, 100);
    EXPECT_EQ(rig.instance->fifoFrames(), 112);
    EXPECT_EQ(rig.instance->fifoLeft(), 12);
    rig.render(100, 100);
    EXPECT_EQ(rig.instance->fifoLeft(), 24);

    Rig direct(2048);
    direct.render(2048, 2048);
    EXPECT_EQ(direct.instance->fifoFrames(), 0); // straight into the host's buffers
}

TEST(BlockProcessing, NotesStartAtTheirOffsetRoundedToFour)
{
    Rig rig;
    rig.load(0, "dc.wav", monoWav(constant(20000, 16384)));
    rig.send({{0x90, 60, 127, 6}});
    const std::vector<float> out = rig.render(256, 256);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f) << i;
    // Frame 0 of the sample is silenced against the start click; the level
    // of the rest is volume 1 x master gain 0.5 x 0.5 full scale.
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_NEAR(out[8], 0.25f, 1e-6f);
}

TEST(BlockProcessing, EventsReachOnlyThePartsOfTheirChannel)
{
    Rig rig;
    Engine& e = *rig.instance->engine();
    e.midiChannel[5] = 2;
    e.midiChannel[9] = 2;
    rig.send({{0xB2, 7, 33, 0}});
    for (int k = 0; k < kMidiParts; ++k)
        EXPECT_EQ(e.parts[k].volumeCC, k == 2 || k == 5 || k == 9 ? 33 : 127) << k; // part 2 listens to channel 3 by default

    // A suspended instance still takes what the player does: the controller
    // holds when the host resumes.
    rig.instance->suspend();
    rig.send({{0xB2, 7, 10, 0}});
    rig.instance->resume();
    EXPECT_EQ(e.parts[5].volumeCC, 10);
}

// Holds the hand-over from another thread, as a load does while it swaps a
// part's instrument, until released.
class LoadingSideHold {
public:
    explicit LoadingSideHold(Handover& handover)
        : thread_([this, &handover] {
              HandoverHold hold(handover);
              held_ = true;
              while (!release_)
                  std::this_thread::yield();
          })
    {
        while (!held_)
            std::this_thread::yield();
    }
    ~LoadingSideHold()
    {
        release_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

TEST(BlockProcessing, WhileTheLoadingSideHoldsBlocksAreSilentAndNotesWaitForTheNextBlock)
{
    Rig rig;
    rig.load(0, "dc.wav", monoWav(constant(20000, 16384)));
    Engine& e = *rig.instance->engine();
    {
        LoadingSideHold hold(e.handover);
        rig.send({{0x90, 60, 127, 0}});
        for (float x : rig.render(256, 256))
            ASSERT_EQ(x, 0.0f);
        EXPECT_EQ(e.voiceHighWater, 0); // nothing started under the loading side's feet
    }
    const std::vector<float> playing = rig.render(256, 256);
    EXPECT_NEAR(playing[8], 0.25f, 1e-6f); // the kept note-on, from the start of the block

    {
        LoadingSideHold hold(e.handover);
        rig.send({{0x80, 60, 0, 0}});
    }
    rig.render(256, 256);
    EXPECT_EQ(e.voices[0].releaseOn, 1); // the note-off was not lost: no hanging note

    // A kept note keeps its place in its block: it starts 100 frames in.
    {
        LoadingSideHold hold(e.handover);
        rig.send({{0x90, 62, 127, 100}});
    }
    const std::vector<float> late = rig.render(256, 256);
    int first = -1;
    for (int i = 0; i < e.voiceHighWater && first < 0; ++i)
        if (e.voices[i].active && e.voices[i].key == 62)
            first = i;
    ASSERT_GE(first, 0) << "the note kept during the hold was lost";
    EXPECT_NEAR(late[99], late[98], 0.01f); // only the first note's release so far
    EXPECT_GT(late[101], late[99] + 0.1f);
}

TEST(BlockProcessing, HostBlocksLongerThanAnnouncedRenderInPiecesOfTheAnnouncedSize)
{
    Rig pieces(256), announced(256);
    for (Rig* rig : {&pieces, &announced}) {
        rig->load(0, "dc.wav", monoWav(constant(20000, 16384)));
        rig->send({{0x90, 60, 127, 0}, {0xB0, 7, 100, 300}});
    }
    const int capacity = pieces.instance->fifoFrames();
    const std::vector<float> once = pieces.render(1000, 1000);
    std::vector<float> split;
    for (int n : {256, 256, 256, 232}) {
        const std::vector<float> part = announced.render(n, n);
        split.insert(split.end(), part.begin(), part.end());
    }
    EXPECT_EQ(once, split);
    EXPECT_GT(once[900], 0.0f);
    EXPECT_EQ(pieces.instance->engine()->blockSize, 256); // nothing grew
    EXPECT_LE(pieces.instance->fifoFrames(), std::max(capacity, 256));
}

TEST(BlockProcessing, OneShotAndLoopEnds)
{
    Rig rig;
    rig.load(0, "short.wav", monoWav(constant(1000, 8000)));
    rig.send({{0x90, 60, 127, 0}});
    const std::vector<float> out = rig.render(2048, 256);
    EXPECT_GT(std::fabs(out[500]), 0.0f);
    EXPECT_EQ(out[1010], 0.0f); // past the end: silence, and the voice has ended
    EXPECT_EQ(rig.instance->engine()->voices[0].active, 0);

    Rig looping;
    looping.load(0, "loop.wav", monoWav(constant(1000, 8000), 200, 799));
    looping.send({{0x90, 60, 127, 0}});
    const std::vector<float> held = looping.render(8192, 256);
    EXPECT_NEAR(held[8000], held[500], 1e-6f); // still playing, from the loop
    EXPECT_EQ(looping.instance->engine()->voices[0].active, 1);
}

// Frequency by interpolated rising zero crossings.
double measureFrequency(const std::vector<float>& x, size_t from)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < x.size(); ++i) {
        if (x[i] < 0 && x[i + 1] >= 0) {
            const double t = double(i) + double(-x[i]) / double(x[i + 1] - x[i]);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? 44100.0 * crossings / (last - first) : 0;
}

TEST(BlockProcessing, LoopedSinePlaysInTuneAndSeamlessly)
{
    // 441 Hz is exactly 100 frames a period; the loop holds 100 periods.
    const std::vector<int16_t> sine = sineFrames(12000, 100, 20000);
    for (int quality : {0, 1, 2}) {
        for (int key : {60, 67, 72, 48}) {
            Rig rig;
            rig.instance->engine()->HQResampling = quality;
            rig.load(0, "sine.wav", monoWav(sine, 1000, 10999));
            rig.send({{0x90, key, 127, 0}});
            const std::vector<float> out = rig.render(44100 * 2, 256);
            const double expected = 441.0 * std::exp2((key - 60) / 12.0);
            const double cents = 1200 * std::log2(measureFrequency(out, 4410) / expected);
            EXPECT_LT(std::fabs(cents), 0.1) << "key " << key << " quality " << quality;
            // No step at the loop's wrap larger than the sine's own slope.
            const double slope = 0.5 * 20000.0 / 32768.0 * 2 * M_PI * expected / 44100.0;
            double worst = 0;
            for (size_t i = 4410; i + 1 < out.size(); ++i)
                worst = std::max(worst, double(std::fabs(out[i + 1] - out[i])));
            EXPECT_LT(worst, slope * 1.01) << "key " << key << " quality " << quality;
        }
    }
}

TEST(BlockProcessing, VolumeSweepsRampWithoutClicks)
{
    Rig rig;
    rig.load(0, "dc.wav", monoWav(constant(40000, 16384), 1000, 38999));
    rig.send({{0x90, 60, 127, 0}});
    std::vector<float> out = rig.render(512, 256);
    const float full = out[400];
    ASSERT_NEAR(full, 0.25f, 1e-6f);
    // CC 7 from 127 down to 0, one step every 64 frames, in the middle of blocks.
    for (int value = 126, frame = 0; value >= 0; --value, frame += 64) {
        if (frame % 256 == 0 && frame > 0)
            for (float x : rig.render(256, 256))
                out.push_back(x);
        rig.send({{0xB0, 7, value, frame % 256}});
    }
    for (float x : rig.render(4096, 256))
        out.push_back(x);
    double worst = 0;
    for (size_t i = 512; i + 1 < out.size(); ++i)
        worst = std::max(worst, double(std::fabs(out[i + 1] - out[i])));
    // One controller step is up to 1.6 % of the level as a jump; ramped over
    // 20 ms it is a small fraction of that per frame.
    EXPECT_LT(worst, 0.002 * full);
    EXPECT_NEAR(out.back(), 0.0f, 1e-6f);
}

TEST(BlockProcessing, LoadMeterMeasuresWhileShown)
{
    Rig rig;
    rig.load(0, "dc.wav", monoWav(constant(40000, 16384), 1000, 38999));
    for (int key = 40; key < 80; ++key)
        rig.send({{0x90, key, 100, 0}});
    Engine& e = *rig.instance->engine();
    rig.render(44100, 256);
    EXPECT_EQ(e.cpuMain, 0.0f); // nothing shows it: nothing measured
    rig.instance->setMeasureLoad(true);
    rig.render(44100, 256);
    EXPECT_GT(e.cpuMain, 0.0f);
    EXPECT_LT(e.cpuMain, 100.0f);
}

TEST(BlockProcessing, WorkersRenderWhatTheCallingThreadRenders)
{
    std::vector<int16_t> tone(30000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(12000 * std::sin(0.05 * double(i)) + 3000 * std::sin(0.31 * double(i))));
    std::vector<std::vector<float>> results;
    for (int workers : {0, 2, 4, 8}) {
        Rig rig(256, workers);
        rig.load(0, "tone.wav", monoWav(tone, 2000, 27999));
        rig.load(1, "tone2.wav", monoWav(tone));
        rig.instance->engine()->midiChannel[1] = 0;
        rig.instance->engine()->parts[1].Out = 1;
        for (int key = 48; key < 72; key += 3)
            rig.send({{0x90, key, 100, key % 7 * 4}});
        std::vector<float> right;
        std::vector<float> left = rig.render(44100, 256, &right);
        left.insert(left.end(), right.begin(), right.end());
        results.push_back(left);
    }
    for (size_t w = 1; w < results.size(); ++w) {
        ASSERT_EQ(results[w].size(), results[0].size());
        for (size_t i = 0; i < results[0].size(); ++i)
            ASSERT_NEAR(results[w][i], results[0][i], 1e-5f) << "workers run " << w << " frame " << i;
    }
}

TEST(BlockProcessing, SharedBlocksComeOutTheSameEveryTime)
{
    // Notes start and end at many offsets of many blocks, mono and stereo,
    // on two output pairs: how the voices are split changes from block to
    // block. Each setting renders twice.
    std::vector<int16_t> tone(30000);
    std::string stereo;
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = int16_t(std::lround(12000 * std::sin(0.05 * double(i)) + 3000 * std::sin(0.31 * double(i))));
        stereo += le16(uint16_t(tone[i])) + le16(uint16_t(tone[i * 7 % tone.size()]));
    }
    const auto play = [&](int workers) {
        Rig rig(256, workers);
        rig.load(0, "tone.wav", monoWav(tone, 2000, 27999));
        rig.load(1, "stereo.wav", wavFile(riffChunk("fmt ", wavFmt(1, 2, 44100, 16)) + riffChunk("data", stereo)));
        rig.instance->engine()->parts[1].Out = 1;
        std::vector<float> out;
        for (int block = 0; block < 96; ++block) {
            const int key = 36 + block * 7 % 48;
            rig.send({{0x90 | block % 2, key, 60 + block % 60, block * 37 % 256},
                      {0x80 | block % 2, 36 + (block + 20) * 7 % 48, 0, block * 11 % 256}});
            rig.instance->processReplacing(nullptr, rig.outputs.data(), 256);
            for (int c = 0; c < 4; ++c)
                out.insert(out.end(), rig.buffers[size_t(c)].begin(), rig.buffers[size_t(c)].begin() + 256);
        }
        return out;
    };
    const std::vector<float> alone = play(0);
    float peaks[4] = {};
    for (size_t i = 0; i < alone.size(); ++i)
        peaks[i / 256 % 4] = std::max(peaks[i / 256 % 4], std::fabs(alone[i]));
    for (float peak : peaks)
        EXPECT_GT(peak, 0.01f); // both pairs sound
    for (int workers : {2, 4, 8}) {
        const std::vector<float> first = play(workers);
        const std::vector<float> second = play(workers);
        ASSERT_EQ(first.size(), alone.size());
        ASSERT_EQ(second.size(), alone.size());
        EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0) << workers << " shares";
        for (size_t i = 0; i < alone.size(); ++i)
            ASSERT_NEAR(first[i], alone[i], 1e-5f) << workers << " shares, sample " << i;
    }
}

} // namespace
} // namespace tv::test
