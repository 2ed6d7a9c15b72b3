// SoundFont zones played through the engine as their generators define them:
// tiny fonts written by the test, loaded the way a part loads them, one note
// rendered voice by voice and measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Controllers.h"
#include "engine/Engine.h"
#include "engine/Voices.h"
#include "import/LoadIntoPart.h"
#include "render/RenderContext.h"
#include "render/RenderVoice.h"
#include "render/Stages.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;

// SoundFont 2 generator operators used below.
enum : int {
    kStartOffset = 0,
    kEndOffset = 1,
    kStartCoarse = 4,
    kDelayVolEnv = 33,
    kAttackVolEnv = 34,
    kHoldVolEnv = 35,
    kReleaseVolEnv = 38,
    kDecayVolEnv = 36,
    kSustainVolEnv = 37,
    kKeyToVolEnvHold = 39,
    kKeyToVolEnvDecay = 40,
    kVibLfoToPitch = 6,
    kModEnvToPitch = 7,
    kInitialFilterFc = 8,
    kModLfoToFilterFc = 10,
    kModEnvToFilterFc = 11,
    kModLfoToVolume = 13,
    kFreqModLfo = 22,
    kAttackModEnv = 26,
    kDecayModEnv = 28,
    kSustainModEnv = 29,
    kReleaseModEnv = 30,
    kDelayVibLfo = 23,
    kFreqVibLfo = 24,
    kSampleModes = 54,
};

// Timecents of a time in seconds.
int timecents(double seconds)
{
    return int(std::lround(1200.0 * std::log2(seconds)));
}

class SoundFontVoice : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    std::unique_ptr<PartLoader> parts = std::make_unique<PartLoader>(*engine);
    RenderContext context;

    void SetUp() override
    {
        buildSharedTables();
        ASSERT_TRUE(context.resize(kBlock));
    }

    // A font of one preset over one zone of `frames`; the zone's generators
    // are `gens`.
    static SoundFontWriter font(std::vector<int16_t> frames, std::initializer_list<SfGen> gens, uint32_t loopStart = 0,
                                uint32_t loopEnd = 0)
    {
        SoundFontWriter w;
        const int s = w.sample("Wave", 0, loopStart, loopEnd);
        w.samples[size_t(s)].frames = std::move(frames);
        const int inst = w.instrument("Inst");
        w.zone(inst, s, gens);
        w.layer(w.preset("Preset"), inst);
        return w;
    }

    // A constant sample, looped: the output is the envelope itself.
    static std::vector<int16_t> constant(int frames = 4000) { return std::vector<int16_t>(size_t(frames), 16384); }

    bool load(const SoundFontWriter& w)
    {
        dir.write("font.sf2", w.file());
        return parts->loadFileIntoPart(0, dir.file("font.sf2"), 0, true);
    }

    Voice* voice()
    {
        for (int i = 0; i < kVoiceSlots; ++i)
            if (engine->voices[i].active)
                return &engine->voices[i];
        return nullptr;
    }

    // The left output of one note of `key` for `frames` frames; the voice
    // ending early leaves zeros.
    std::vector<float> play(int key, int frames, int velocity = 127)
    {
        engine->killAllVoices();
        noteOn(*engine, 0, key, velocity, 0);
        std::vector<float> left(size_t(frames + kBlock)), right(left.size());
        Voice* v = voice();
        EXPECT_NE(v, nullptr);
        for (int at = 0; v && v->active && at < frames; at += kBlock)
            renderVoice(context, *v, kBlock, left.data() + at, right.data() + at);
        left.resize(size_t(frames));
        return left;
    }
};

// First frame at or after `from` whose magnitude is below `level`; -1 if none.
int firstBelow(const std::vector<float>& out, float level, int from = 0)
{
    for (size_t i = size_t(from); i < out.size(); ++i)
        if (std::fabs(out[i]) < level)
            return int(i);
    return -1;
}

int firstAbove(const std::vector<float>& out, float level, int from = 0)
{
    for (size_t i = size_t(from); i < out.size(); ++i)
        if (std::fabs(out[i]) > level)
            return int(i);
    return -1;
}

TEST_F(SoundFontVoice, VolumeEnvelopeDelayKeepsTheNoteSilentThatLong)
{
    ASSERT_TRUE(load(font(constant(), {sfGen(kDelayVolEnv, 0), sfGen(kSampleModes, 1)}, 0, 4000)));
    const std::vector<float> out = play(60, 2 * kRate);
    const float full = *std::max_element(out.begin(), out.end());
    ASSERT_GT(full, 0.0f);
    // Silent for the whole second, at full level after the standard's
    // shortest attack (1 ms) that follows it.
    EXPECT_GE(firstAbove(out, 0.0f), kRate);
    EXPECT_LE(firstAbove(out, 0.0f), kRate + 4);
    EXPECT_LT(out[size_t(kRate) + 20], full * 0.9f);
    EXPECT_NEAR(out[size_t(kRate) + 64], full, full * 1e-6f);
    EXPECT_NEAR(out.back(), full, full * 1e-6f);

    // The sample waits at its start through the delay, so the note begins
    // with the sample's own first frames: on a ramp, a frame's value tells
    // where in the sample the voice is.
    std::vector<int16_t> ramp(size_t(2 * kRate));
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i / 4 + 1);
    ASSERT_TRUE(load(font(ramp, {sfGen(kDelayVolEnv, 0)})));
    const std::vector<float> late = play(60, 2 * kRate);
    EXPECT_NEAR(late[size_t(kRate) + 500] / late[size_t(kRate) + 1000], double(ramp[500]) / ramp[1000], 2e-3);
    ASSERT_TRUE(load(font(constant(), {sfGen(kDelayVolEnv, 0), sfGen(kSampleModes, 1)}, 0, 4000)));

    // A note-off inside the delay releases a note that never sounded.
    engine->killAllVoices();
    noteOn(*engine, 0, 60, 127, 0);
    std::vector<float> left(static_cast<size_t>(kRate)), right(left.size());
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    for (int at = 0; at + kBlock <= kRate; at += kBlock) {
        if (at == 4 * kBlock)
            noteOff(*engine, 0, 60, 0);
        if (v->active)
            renderVoice(context, *v, kBlock, left.data() + at, right.data() + at);
    }
    EXPECT_EQ(firstAbove(left, 0.0f), -1);
}

TEST_F(SoundFontVoice, HoldAndDecayShortenWithTheKey)
{
    // Hold 0.5 s and decay 0.5 s at key 60; each generator at 100 timecents
    // a key halves its time an octave up and doubles it an octave down.
    const struct {
        int holdPerKey, decayPerKey, key;
        double holdScale, decayScale;
    } cases[] = {
        {0, 0, 60, 1, 1},     {0, 0, 72, 1, 1},      {100, 0, 72, 0.5, 1}, {100, 0, 48, 2, 1},
        {0, 100, 72, 1, 0.5}, {0, 100, 48, 1, 2},    {50, 100, 84, 0.5, 0.25},
    };
    int referenceDecay = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(load(font(constant(), {sfGen(kHoldVolEnv, timecents(0.5)), sfGen(kDecayVolEnv, timecents(0.5)),
                                           sfGen(kSustainVolEnv, 1000), sfGen(kKeyToVolEnvHold, c.holdPerKey),
                                           sfGen(kKeyToVolEnvDecay, c.decayPerKey), sfGen(kSampleModes, 1)},
                              0, 4000)));
        const std::vector<float> out = play(c.key, 3 * kRate);
        // The hold follows the standard's shortest delay and attack, 1 ms
        // each, that the font leaves unset.
        const int start = 2 * kRate / 1000;
        const float full = out[size_t(2 * start)];
        ASSERT_GT(full, 0.0f);
        const int holdEnd = firstBelow(out, full * 0.999f, 2 * start);
        const int half = firstBelow(out, full * 0.5f, 2 * start);
        ASSERT_GT(holdEnd, 0) << c.key;
        ASSERT_GT(half, holdEnd) << c.key;
        EXPECT_NEAR(holdEnd, start + 0.5 * c.holdScale * kRate, 16) << "key " << c.key;
        if (c.decayScale == 1 && referenceDecay == 0)
            referenceDecay = half - holdEnd;
        EXPECT_NEAR(half - holdEnd, referenceDecay * c.decayScale, 16) << "key " << c.key;
    }
}

TEST_F(SoundFontVoice, SampleOffsetsMoveStartAndEndWithinTheSample)
{
    // A ramp: a frame's value tells where in the sample the voice is.
    std::vector<int16_t> ramp(static_cast<size_t>(kRate));
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i / 2 + 1);
    const int start = int(0.3 * kRate); // 13230 = 32768 * 0 + 13230
    const struct {
        std::vector<SfGen> gens;
        int firstFrame; // of the sample, played first
        int length;     // frames the voice sounds
    } cases[] = {
        {{}, 0, kRate},
        {{sfGen(kStartOffset, start)}, start, kRate - start},
        {{sfGen(kStartOffset, start), sfGen(kEndOffset, -kRate / 2)}, start, kRate / 2 - start},
        // Beyond the sample's end: held to its last frame.
        {{sfGen(kStartCoarse, 2)}, kRate - 1, 1},
        {{sfGen(kStartOffset, -500)}, 0, kRate},
    };
    for (const auto& c : cases) {
        SoundFontWriter w;
        const int s = w.sample("Ramp", 0);
        w.samples[size_t(s)].frames = ramp;
        const int inst = w.instrument("Inst");
        w.zone(inst, s);
        std::vector<SfGen>& gens = w.instruments[size_t(inst)].zones.back().gens;
        gens.insert(gens.begin(), c.gens.begin(), c.gens.end());
        w.layer(w.preset("Preset"), inst);
        ASSERT_TRUE(load(w));
        const std::vector<float> out = play(60, 2 * kRate);
        // The shortest volume-envelope delay, 1 ms, holds the sample at its
        // first frame.
        constexpr int kHeld = 44;
        // Two frames past the voice's first moments, their ratio gives the
        // position whatever the level.
        if (c.length > 1000) {
            const double a = ramp[size_t(c.firstFrame + 500 - kHeld)], b = ramp[size_t(c.firstFrame + 1000 - kHeld)];
            // (within a frame: the velocity filter delays the sound a little)
            EXPECT_NEAR(out[500] / out[1000], a / b, 2e-3) << c.firstFrame;
            EXPECT_GE(firstBelow(out, 1e-9f, 500), c.length + kHeld) << c.firstFrame;
        }
        // Sound stops within a block of the end.
        const int silentFrom = firstBelow(out, 1e-9f, std::min(c.length, 500));
        EXPECT_LE(silentFrom, c.length + kHeld + kBlock) << c.firstFrame;
    }
}

// A sine of 100 frames a period (441 Hz at 44100 Hz), 40 periods, looped.
constexpr int kSinePeriod = 100;
std::vector<int16_t> sine()
{
    std::vector<int16_t> out(40 * kSinePeriod);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * double(i) / kSinePeriod)));
    return out;
}

// The pitch of a rendered sine over time, in cents from the sample's own:
// one value per period, between two upward zero crossings, at their middle.
struct PitchTrack {
    std::vector<double> at, cents;

    explicit PitchTrack(const std::vector<float>& out)
    {
        double last = -1;
        for (size_t i = 1; i < out.size(); ++i) {
            if (!(out[i - 1] < 0 && out[i] >= 0))
                continue;
            const double crossing = double(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            if (last >= 0) {
                at.push_back((last + crossing) / 2);
                cents.push_back(1200.0 * std::log2(kSinePeriod / (crossing - last)));
            }
            last = crossing;
        }
    }

    // Between the two measurements around a time in seconds.
    double centsAt(double seconds) const
    {
        const double frame = seconds * kRate;
        const size_t next = size_t(std::lower_bound(at.begin(), at.end(), frame) - at.begin());
        if (next == 0 || next == at.size())
            return cents[std::min(next, at.size() - 1)];
        const double share = (frame - at[next - 1]) / (at[next] - at[next - 1]);
        return cents[next - 1] + share * (cents[next] - cents[next - 1]);
    }

    // Lowest and highest within [from, to) seconds.
    std::pair<double, double> range(double from, double to) const
    {
        double lo = 1e9, hi = -1e9;
        for (size_t i = 0; i < at.size(); ++i)
            if (at[i] >= from * kRate && at[i] < to * kRate) {
                lo = std::min(lo, cents[i]);
                hi = std::max(hi, cents[i]);
            }
        return {lo, hi};
    }
};

// Timecents of a frequency in hertz, absolute cents from 8.176 Hz.
int absoluteCents(double hz)
{
    return int(std::lround(1200.0 * std::log2(hz / 8.176)));
}

TEST_F(SoundFontVoice, VibratoWaitsForItsDelayThenSwingsAtItsDepthAndRate)
{
    // 40 cents at 5 Hz after half a second: a triangle from zero upward, so
    // at its peaks a quarter and three quarters of a cycle in.
    ASSERT_TRUE(load(font(sine(),
                          {sfGen(kVibLfoToPitch, 40), sfGen(kFreqVibLfo, absoluteCents(5.0)),
                           sfGen(kDelayVibLfo, timecents(0.5)), sfGen(kSampleModes, 1)},
                          0, 40 * kSinePeriod)));
    engine->parts[0].ModOff = 1; // the part's own LFO stays out of the measure
    const PitchTrack track(play(60, int(1.6 * kRate)));
    ASSERT_GT(track.at.size(), 600u);

    const auto [beforeLow, beforeHigh] = track.range(0.0, 0.5);
    EXPECT_NEAR(beforeLow, 0.0, 0.1);
    EXPECT_NEAR(beforeHigh, 0.0, 0.1);
    // Averaged over one period of the sine, a peak reads a little under the
    // depth; 5 Hz over 441 Hz takes about 1 % off.
    for (double cycle = 0; cycle < 5; ++cycle) {
        const double start = 0.5 + cycle * 0.2;
        EXPECT_NEAR(track.centsAt(start + 0.05), 40.0, 1.5) << "cycle " << cycle;
        EXPECT_NEAR(track.centsAt(start + 0.10), 0.0, 1.5) << "cycle " << cycle;
        EXPECT_NEAR(track.centsAt(start + 0.15), -40.0, 1.5) << "cycle " << cycle;
    }
    const auto [low, high] = track.range(0.5, 1.5);
    EXPECT_NEAR(low, -40.0, 1.0);
    EXPECT_NEAR(high, 40.0, 1.0);
}

TEST_F(SoundFontVoice, ModulationWheelAndPressureDeepenTheVibratoByTheDefaultAmount)
{
    // The default modulators add 50 cents each at full; the zone's own
    // depth adds to them.
    const struct {
        int zoneCents, wheel, pressure;
        double depth;
    } cases[] = {
        {0, 0, 0, 0.0},
        {0, 127, 0, 50.0 * 127 / 128},
        {0, 64, 0, 25.0},
        {0, 0, 127, 50.0 * 127 / 128},
        {20, 127, 0, 20.0 + 50.0 * 127 / 128},
        {20, 127, 127, 20.0 + 100.0 * 127 / 128},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(load(font(sine(), {sfGen(kVibLfoToPitch, c.zoneCents), sfGen(kFreqVibLfo, absoluteCents(4.0)),
                                       sfGen(kSampleModes, 1)},
                              0, 40 * kSinePeriod)));
        Part& part = engine->parts[0];
        part.ModOff = 1;
        controlChange(*engine, 0, 1, c.wheel, 0);
        part.channelPressure = c.pressure;
        const PitchTrack track(play(60, kRate / 2));
        const auto [low, high] = track.range(0.0, 0.5);
        // A peak read over one period of the sine is about 1 % low.
        EXPECT_NEAR(high, c.depth * 0.99, 0.5 + c.depth * 0.01) << c.wheel << " " << c.pressure;
        EXPECT_NEAR(low, -c.depth * 0.99, 0.5 + c.depth * 0.01) << c.wheel << " " << c.pressure;
    }

    // Moved during a note, the wheel deepens the vibrato there and then.
    ASSERT_TRUE(load(font(sine(), {sfGen(kFreqVibLfo, absoluteCents(4.0)), sfGen(kSampleModes, 1)}, 0,
                          40 * kSinePeriod)));
    engine->parts[0].ModOff = 1;
    engine->parts[0].channelPressure = 0;
    controlChange(*engine, 0, 1, 0, 0);
    engine->killAllVoices();
    noteOn(*engine, 0, 60, 127, 0);
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    std::vector<float> left(static_cast<size_t>(kRate)), right(left.size());
    for (int at = 0; at + kBlock <= kRate; at += kBlock) {
        if (at == 64 * kBlock)
            controlChange(*engine, 0, 1, 127, 0);
        renderVoice(context, *v, kBlock, left.data() + at, right.data() + at);
    }
    const PitchTrack track(left);
    const double moved = 64.0 * kBlock / kRate;
    const auto [stillLow, stillHigh] = track.range(0.0, moved - 0.01);
    EXPECT_NEAR(stillHigh - stillLow, 0.0, 0.2);
    const auto [low, high] = track.range(moved + 0.01, 0.95);
    EXPECT_NEAR(high, 50.0 * 127 / 128, 1.5);
    EXPECT_NEAR(low, -50.0 * 127 / 128, 1.5);
}

TEST_F(SoundFontVoice, ModulationEnvelopeBendsThePitchLikeASynthDrum)
{
    // Up 540 cents at the start, falling in a straight line to the sample's
    // own pitch over half a second (decay to a sustain of zero).
    for (const int depth : {540, -300}) {
        ASSERT_TRUE(load(font(sine(),
                              {sfGen(kModEnvToPitch, depth), sfGen(kDecayModEnv, timecents(0.5)),
                               sfGen(kSustainModEnv, 1000), sfGen(kSampleModes, 1)},
                              0, 40 * kSinePeriod)));
        engine->parts[0].ModOff = 1;
        const PitchTrack track(play(60, kRate));
        for (const double t : {0.02, 0.1, 0.25, 0.4, 0.45}) {
            const double expected = depth * (1.0 - (t - 0.001) / 0.5);
            EXPECT_NEAR(track.centsAt(t), expected, 3.0) << depth << " at " << t;
        }
        const auto [low, high] = track.range(0.55, 1.0);
        EXPECT_NEAR(low, 0.0, 0.2) << depth;
        EXPECT_NEAR(high, 0.0, 0.2) << depth;
    }
}

TEST_F(SoundFontVoice, ModulationEnvelopeAttackRisesOnTheConvexCurve)
{
    // A one-second attack to a sustain at full: most of the rise comes
    // early, 1 + (20/96) log10(x^2) of the depth a share x of the way in
    // (after the 1 ms delay every envelope has), not x of it.
    for (const int depth : {1200, -600}) {
        ASSERT_TRUE(load(font(sine(),
                              {sfGen(kModEnvToPitch, depth), sfGen(kAttackModEnv, timecents(1.0)),
                               sfGen(kSustainModEnv, 0), sfGen(kSampleModes, 1)},
                              0, 40 * kSinePeriod)));
        engine->parts[0].ModOff = 1;
        const PitchTrack track(play(60, int(1.3 * kRate)));
        for (const double t : {0.1, 0.25, 0.5, 0.75}) {
            const double x = t - 0.001;
            const double expected = depth * (1.0 + 20.0 / 96.0 * std::log10(x * x));
            EXPECT_NEAR(track.centsAt(t), expected, 3.0) << depth << " at " << t;
        }
        const auto [low, high] = track.range(1.05, 1.3);
        EXPECT_NEAR(low, depth, 0.5) << depth;
        EXPECT_NEAR(high, depth, 0.5) << depth;
    }
}

TEST_F(SoundFontVoice, ModulationEnvelopeReleaseFallsFromWhereTheNoteOffFoundIt)
{
    // Held at full by a sustain of 100 %, 1200 cents up; a one-second
    // release from the note-off at 0.2 s brings it down to the sample's pitch.
    ASSERT_TRUE(load(font(sine(),
                          {sfGen(kModEnvToPitch, 1200), sfGen(kSustainModEnv, 0), sfGen(kReleaseModEnv, timecents(1.0)),
                           sfGen(kReleaseVolEnv, timecents(2.0)), sfGen(kSampleModes, 1)},
                          0, 40 * kSinePeriod)));
    engine->parts[0].ModOff = 1;
    engine->killAllVoices();
    noteOn(*engine, 0, 60, 127, 0);
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    const int offAt = int(0.2 * kRate) / kBlock * kBlock;
    std::vector<float> left(static_cast<size_t>(kRate)), right(left.size());
    for (int at = 0; at + kBlock <= kRate && v->active; at += kBlock) {
        if (at == offAt)
            noteOff(*engine, 0, 60, 0);
        renderVoice(context, *v, kBlock, left.data() + at, right.data() + at);
    }
    const PitchTrack track(left);
    const double off = double(offAt) / kRate;
    EXPECT_NEAR(track.centsAt(off - 0.05), 1200.0, 2.0);
    EXPECT_NEAR(track.centsAt(off + 0.25), 900.0, 3.0);
    EXPECT_NEAR(track.centsAt(off + 0.5), 600.0, 3.0);
}

TEST_F(SoundFontVoice, ModulationLfoToVolumeIsATremoloOfTheStatedDepth)
{
    // 60 centibels: the level swings 6 dB above and below its own.
    ASSERT_TRUE(load(font(constant(), {sfGen(kSampleModes, 1)}, 0, 4000)));
    const std::vector<float> plain = play(60, kRate / 2);
    const float level = plain[1000];
    ASSERT_GT(level, 0.0f);
    for (const int depth : {60, -60, 200}) {
        ASSERT_TRUE(load(font(constant(),
                              {sfGen(kModLfoToVolume, depth), sfGen(kFreqModLfo, absoluteCents(4.0)), sfGen(kSampleModes, 1)},
                              0, 4000)));
        const std::vector<float> out = play(60, kRate / 2);
        const auto [low, high] = std::minmax_element(out.begin() + 100, out.end());
        EXPECT_NEAR(20 * std::log10(*high / level), std::abs(depth) / 10.0, 0.1) << depth;
        EXPECT_NEAR(20 * std::log10(*low / level), -std::abs(depth) / 10.0, 0.1) << depth;
        // A positive depth raises the level on the LFO's first, rising
        // quarter; a negative one lowers it.
        const float quarter = out[size_t(kRate / 16)];
        EXPECT_EQ(quarter > level, depth > 0) << depth;
    }
}

// A tone at a quarter of the rate: what reaches the output over what the
// voice's level lets through shows how much the filter takes.
std::vector<int16_t> quarterRateTone()
{
    std::vector<int16_t> high(4000);
    for (size_t i = 0; i < high.size(); ++i)
        high[i] = int16_t(i % 4 == 1 ? 16000 : i % 4 == 3 ? -16000 : 0);
    return high;
}

// The peak of `out` over the 2 ms from a time in seconds, in dB.
double peakDbAt(const std::vector<float>& out, double seconds)
{
    const size_t from = size_t(seconds * kRate);
    const size_t to = std::min(out.size(), from + kRate / 500);
    float peak = 0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(out[i]));
    return 20 * std::log10(std::max(peak, 1e-9f));
}

TEST_F(SoundFontVoice, ModulationEnvelopeSweepsTheCutoffInCents)
{
    // 1000 Hz raised 3600 cents at the envelope's peak, falling straight
    // back over a 0.8 s decay to no raise at all: at each point the tone
    // sounds as a zone whose cutoff sits that many cents up.
    const std::vector<int16_t> high = quarterRateTone();
    const int base = absoluteCents(1000.0);
    auto staticDb = [&](int cents) {
        EXPECT_TRUE(load(font(high, {sfGen(kInitialFilterFc, cents), sfGen(kSampleModes, 1)}, 0, 4000)));
        return peakDbAt(play(60, kRate / 4), 0.2);
    };
    ASSERT_TRUE(load(font(high,
                          {sfGen(kInitialFilterFc, base), sfGen(kModEnvToFilterFc, 3600),
                           sfGen(kDecayModEnv, timecents(0.8)), sfGen(kSustainModEnv, 1000), sfGen(kSampleModes, 1)},
                          0, 4000)));
    const std::vector<float> swept = play(60, kRate);
    double last = 1e9;
    for (const double share : {0.125, 0.375, 0.625, 0.875}) {
        const double at = share * 0.8;
        const double db = peakDbAt(swept, at);
        EXPECT_LT(db, last) << at;
        last = db;
        const int raise = int(std::lround(3600 * (1 - share)));
        EXPECT_NEAR(db, staticDb(base + raise), 0.5) << at;
    }
    EXPECT_NEAR(peakDbAt(swept, 0.9), staticDb(base), 0.3);
}

TEST_F(SoundFontVoice, ModulationLfoSwingsTheCutoffBothWays)
{
    // 1200 cents at 2 Hz around 4000 Hz: the tone is as bright at the
    // LFO's top as a zone 1200 cents up, as dull at its bottom as one
    // 1200 cents down, and the LFO's first quarter rises.
    const std::vector<int16_t> high = quarterRateTone();
    const int base = absoluteCents(4000.0);
    auto staticDb = [&](int cents) {
        EXPECT_TRUE(load(font(high, {sfGen(kInitialFilterFc, cents), sfGen(kSampleModes, 1)}, 0, 4000)));
        return peakDbAt(play(60, kRate / 4), 0.2);
    };
    const double up = staticDb(base + 1200), down = staticDb(base - 1200), plain = staticDb(base);
    for (const int depth : {1200, -1200}) {
        ASSERT_TRUE(load(font(high,
                              {sfGen(kInitialFilterFc, base), sfGen(kModLfoToFilterFc, depth),
                               sfGen(kFreqModLfo, absoluteCents(2.0)), sfGen(kSampleModes, 1)},
                              0, 4000)));
        const std::vector<float> out = play(60, kRate);
        // Quarters of the 0.5 s period: top (or bottom) at 0.125 s, back
        // through the middle at 0.25 s, the other extreme at 0.375 s.
        EXPECT_NEAR(peakDbAt(out, 0.125 - 0.001), depth > 0 ? up : down, 0.5) << depth;
        EXPECT_NEAR(peakDbAt(out, 0.375 - 0.001), depth > 0 ? down : up, 0.5) << depth;
        EXPECT_NEAR(peakDbAt(out, 0.25 - 0.001), plain, 1.0) << depth;
    }
}

TEST_F(SoundFontVoice, VelocityLowersTheCutoffByTheDefaultAmount)
{
    const std::vector<int16_t> high = quarterRateTone();
    const struct {
        int velocity;
        double cutoff;
    } cases[] = {{127, 19912 * std::exp2(-2400.0 / 128 / 1200)},
                 {96, 19912 * std::exp2(-2400.0 * 32 / 128 / 1200)},
                 {32, 19912 * std::exp2(-2400.0 * 96 / 128 / 1200)}};
    double lastShare = 1e9;
    for (const auto& c : cases) {
        ASSERT_TRUE(load(font(high, {sfGen(kSampleModes, 1)}, 0, 4000)));
        engine->killAllVoices();
        noteOn(*engine, 0, 60, c.velocity, 0);
        Voice* v = voice();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->filterOn, 1) << c.velocity;
        EXPECT_NEAR(v->baseCutoff, c.cutoff, c.cutoff * 1e-4) << c.velocity;
        const float level = v->volume;
        const std::vector<float> out = play(60, kRate / 4, c.velocity);
        const double peak = *std::max_element(out.begin() + kRate / 8, out.end());
        const double share = peak / level;
        EXPECT_LT(share, lastShare) << c.velocity;
        lastShare = share;
    }
}

// White noise from a fixed seed, at a quarter of full scale.
std::vector<int16_t> noise(int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames));
    uint32_t state = 12345;
    for (int16_t& x : out) {
        state = state * 1664525u + 1013904223u;
        x = int16_t(int32_t(state >> 16) / 4 - 8192);
    }
    return out;
}

// The mean power of `out` from `from` on at the frequencies `lowHz` to
// `highHz` in 1 Hz steps, in dB.
double bandDb(const std::vector<float>& out, size_t from, double lowHz, double highHz)
{
    double sum = 0;
    int count = 0;
    const size_t n = out.size() - from;
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = double(out[from + i]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    for (double hz = lowHz; hz <= highHz; hz += 1.0, ++count) {
        const double w = 2 * M_PI * hz / kRate;
        const double k = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = windowed[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        sum += s1 * s1 + s2 * s2 - k * s1 * s2;
    }
    return 10 * std::log10(sum / count + 1e-30);
}

float peakOf(const std::vector<float>& out)
{
    float peak = 0;
    for (float x : out)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

// The standard's resonance, 0..96 dB in centibels: the peak at the cutoff
// rises by each step while the passband falls by half of it, so that the
// note never sounds louder than the same note unfiltered.
TEST_F(SoundFontVoice, ResonanceRaisesThePeakToNinetySixDecibelsWithoutRaisingTheLevel)
{
    constexpr int kInitialFilterQ = 9;
    constexpr int kFrames = kRate;
    const std::vector<int16_t> wave = noise(kFrames);
    ASSERT_TRUE(load(font(wave, {sfGen(kSampleModes, 1)}, 0, kFrames)));
    const float open = peakOf(play(60, kFrames));
    ASSERT_GT(open, 0.1f);
    // Velocity 127 leaves the cutoff 19 cents under 1000 Hz.
    const double cutoff = 1000.0 * std::exp2(-2400.0 / 128 / 1200);
    double lastPeak = -1e9, lastPass = 1e9;
    int lastDb = 0;
    for (const int dB : {0, 10, 20, 40, 60, 96}) {
        SCOPED_TRACE(dB);
        ASSERT_TRUE(load(font(wave, {sfGen(kInitialFilterFc, absoluteCents(1000.0)), sfGen(kInitialFilterQ, 10 * dB),
                                     sfGen(kSampleModes, 1)},
                              0, kFrames)));
        const std::vector<float> out = play(60, kFrames);
        EXPECT_LE(peakOf(out), open * std::pow(10.0f, 1.0f / 20));
        const size_t from = kFrames / 4;
        const double pass = bandDb(out, from, 100, 300);
        const double peak = bandDb(out, from, cutoff - 40, cutoff + 40) - pass;
        // At 96 dB the resonance takes some 14 s to build up (its time
        // constant is Q / (pi cutoff)); in this one second it has only
        // begun to.
        EXPECT_GT(peak, lastPeak + (dB == 96 ? 0.0 : 5.0));
        // The passband falls by half the resonance (from 10 dB on, where
        // the peak no longer reaches down into the band measured).
        if (dB >= 20) {
            EXPECT_NEAR(pass - lastPass, -(dB - lastDb) / 2.0, 1.0);
        }
        lastPeak = peak;
        lastPass = pass;
        lastDb = dB;
    }
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

// Modulator sources as the standard lays them out: index, controller flag,
// direction, polarity and curve.
constexpr uint16_t kVelocitySource = 2, kKeySource = 3, kPressureSource = 13, kWheelSource = 14;
constexpr uint16_t kController = 0x80, kFalling = 0x100, kBipolarSource = 0x200;
constexpr uint16_t kConcaveCurve = 1 << 10, kConvexCurve = 2 << 10, kSwitchCurve = 3 << 10;

double concaveCurve(double x)
{
    return x >= 1 ? 1 : -40.0 / 96.0 * std::log10(1 - x);
}

class SoundFontModulators : public SoundFontVoice {
protected:
    // One zone over a looped constant sample with `mods`, and a preset
    // layer with `layerMods`; an instrument global zone with `globalMods`
    // when there are any.
    bool loadWith(std::initializer_list<SfMod> mods, std::initializer_list<SfMod> layerMods = {},
                  std::initializer_list<SfMod> globalMods = {})
    {
        SoundFontWriter w;
        const int s = w.sample("Wave", 0, 0, 4000);
        w.samples[size_t(s)].frames = constant();
        const int inst = w.instrument("Inst");
        if (globalMods.size() > 0) {
            w.globalZone(inst, {});
            w.modulate(inst, globalMods);
        }
        w.zone(inst, s, {sfGen(kSampleModes, 1)});
        w.modulate(inst, mods);
        const int p = w.preset("Preset");
        w.layer(p, inst);
        w.modulateLayer(p, layerMods);
        return load(w);
    }

    Voice* start(int key, int velocity)
    {
        engine->killAllVoices();
        noteOn(*engine, 0, key, velocity, 0);
        return voice();
    }
};

TEST_F(SoundFontModulators, SourcesAndCurvesReachTheirDestinations)
{
    struct Case {
        const char* what;
        SfMod mod;
        int key, velocity;
        int target;
        double expected; // in the destination generator's unit
    };
    const Case cases[] = {
        {"velocity, linear", {kVelocitySource, 6, 100, 0, 0}, 60, 64, kSfVibratoPitch, 50},
        {"velocity, falling", {kVelocitySource | kFalling, 6, 100, 0, 0}, 60, 32, kSfVibratoPitch, 75},
        {"key, bipolar", {kKeySource | kBipolarSource, 52, 100, 0, 0}, 96, 100, kSfTune, 50},
        {"key, bipolar below the middle", {kKeySource | kBipolarSource, 52, 100, 0, 0}, 32, 100, kSfTune, -50},
        {"coarse tune in semitones", {kKeySource | kBipolarSource, 51, 2, 0, 0}, 96, 100, kSfTune, 100},
        {"velocity, concave", {kVelocitySource | kConcaveCurve, 48, 480, 0, 0}, 60, 64, kSfAttenuation,
         480 * concaveCurve(0.5)},
        {"velocity, convex", {kVelocitySource | kConvexCurve, 8, -1200, 0, 0}, 60, 32, kSfCutoff,
         -1200 * (1 - concaveCurve(0.75))},
        {"key, switch on", {kKeySource | kSwitchCurve, 5, 30, 0, 0}, 70, 100, kSfModLfoPitch, 30},
        {"key, switch off", {kKeySource | kSwitchCurve, 5, 30, 0, 0}, 60, 100, kSfModLfoPitch, 0},
        {"bipolar switch", {kKeySource | kSwitchCurve | kBipolarSource, 7, 30, 0, 0}, 10, 100, kSfModEnvPitch, -30},
        {"bipolar concave", {kVelocitySource | kConcaveCurve | kBipolarSource, 11, 1000, 0, 0}, 60, 96,
         kSfModEnvCutoff, 1000 * concaveCurve(0.5)},
        {"velocity to Q", {kVelocitySource, 9, 100, 0, 0}, 60, 64, kSfResonance, 50},
        {"velocity to LFO volume", {kVelocitySource, 13, 60, 0, 0}, 60, 64, kSfModLfoVolume, 30},
        {"velocity to pan", {kVelocitySource | kBipolarSource, 17, -200, 0, 0}, 60, 96, kSfPan, -100},
        {"amount source", {kVelocitySource, 6, 100, kKeySource, 0}, 64, 64, kSfVibratoPitch, 25},
        {"absolute value", {kKeySource | kBipolarSource, 10, 100, 0, 2}, 32, 100, kSfModLfoCutoff, 50},
        {"no primary source", {0, 6, 100, kVelocitySource, 0}, 60, 64, kSfVibratoPitch, 0},
        {"unknown destination", {kVelocitySource, 45, 100, 0, 0}, 60, 64, kSfVibratoPitch, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(loadWith({c.mod})) << c.what;
        Voice* v = start(c.key, c.velocity);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_NEAR(v->sfModulation[c.target], c.expected, 0.01) << c.what;
    }
}

TEST_F(SoundFontModulators, DestinationsMoveWhatTheVoicePlays)
{
    // Velocity 64 is half of full: each modulator below gives half its amount.
    ASSERT_TRUE(loadWith({}));
    const Voice plain = *start(60, 64);
    const struct {
        uint16_t destination;
        int16_t amount;
    } cases[] = {{48, 120}, {8, -1200}, {52, 100}, {6, 40}, {5, 30}, {7, -600}, {10, 300}, {11, 900}, {13, 60}};
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith({SfMod{kVelocitySource, c.destination, c.amount, 0, 0}}));
        const Voice v = *start(60, 64);
        const double half = c.amount / 2.0;
        switch (c.destination) {
        case 48: EXPECT_NEAR(20 * std::log10(v.velocityGain / plain.velocityGain), -half / 10, 0.01); break;
        case 8: EXPECT_NEAR(1200 * std::log2(v.baseCutoff / plain.baseCutoff), half, 0.5); break;
        case 52: EXPECT_NEAR(1200 * std::log2(v.basePitchRatio / plain.basePitchRatio), half, 0.01); break;
        case 6: EXPECT_NEAR(v.vibCents - plain.vibCents, half, 0.01); break;
        case 5: EXPECT_NEAR(v.modLfoPitchCents, half, 0.01); break;
        case 7: EXPECT_NEAR(v.modEnvPitchCents, half, 0.01); break;
        case 10: EXPECT_NEAR(v.modLfoCutoffCents, half, 0.01); EXPECT_EQ(v.sfCutoffOn, 1); break;
        case 11: EXPECT_NEAR(v.modEnvCutoffCents, half, 0.01); EXPECT_EQ(v.sfCutoffOn, 1); break;
        case 13: EXPECT_NEAR(v.modLfoVolumeSteps, half / 60 * 50000, 1); EXPECT_EQ(v.sfAmpOn, 1); break;
        default: break;
        }
        EXPECT_EQ(v.sfPitchOn, c.destination == 6 || c.destination == 5 || c.destination == 7 ? 1 : plain.sfPitchOn)
            << c.destination;
    }
}

TEST_F(SoundFontModulators, PresetModulatorsAddAndZoneModulatorsReplaceGlobalOnes)
{
    const SfMod vibrato{kVelocitySource, 6, 100, 0, 0};
    const SfMod other{kKeySource, 6, 128, 0, 0};
    const struct {
        const char* what;
        std::initializer_list<SfMod> zone, layer, global;
        double expected; // vibrato cents at key 64, velocity 64
    } cases[] = {
        {"instrument only", {vibrato}, {}, {}, 50},
        {"preset adds to an identical one", {vibrato}, {SfMod{kVelocitySource, 6, 50, 0, 0}}, {}, 75},
        {"preset adds a modulator of its own", {vibrato}, {other}, {}, 50 + 64},
        {"a global one fills in", {}, {}, {vibrato}, 50},
        {"the zone's own stands over the global", {SfMod{kVelocitySource, 6, 20, 0, 0}}, {}, {vibrato}, 10},
        {"a later identical one replaces", {vibrato, SfMod{kVelocitySource, 6, 40, 0, 0}}, {}, {}, 20},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith(c.zone, c.layer, c.global)) << c.what;
        Voice* v = start(64, 64);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_NEAR(v->vibCents, c.expected, 0.01) << c.what;
    }
}

TEST_F(SoundFontModulators, ControllerModulatorsFollowTheirController)
{
    // Controller 2 to vibrato depth and to fine tune; pressure to the
    // modulation envelope's cutoff depth; the pitch wheel to the LFO's.
    ASSERT_TRUE(loadWith({SfMod{uint16_t(kController | 2), 6, 200, 0, 0},
                          SfMod{uint16_t(kController | 2), 52, 100, 0, 0},
                          SfMod{kPressureSource, 11, 1280, 0, 0},
                          SfMod{uint16_t(kWheelSource | kBipolarSource), 10, 400, 0, 0}}));
    Voice* v = start(60, 100);
    ASSERT_NE(v, nullptr);
    const float pitch = v->basePitchRatio;
    EXPECT_EQ(v->vibCents, 0.0f);
    controlChange(*engine, 0, 2, 64, 0);
    EXPECT_NEAR(v->vibCents, 100, 0.01);
    EXPECT_EQ(v->sfPitchOn, 1);
    EXPECT_NEAR(1200 * std::log2(v->basePitchRatio / pitch), 50, 0.01);
    controlChange(*engine, 0, 2, 0, 0);
    EXPECT_NEAR(v->vibCents, 0, 0.01);
    EXPECT_NEAR(v->basePitchRatio, pitch, pitch * 1e-6);

    engine->parts[0].channelPressure = 64;
    vibratoControllersChanged(*engine, 0); // what channel pressure runs
    // The default pressure-to-vibrato modulator adds its 25 cents too.
    EXPECT_NEAR(v->modEnvCutoffCents, 640, 0.01);
    EXPECT_NEAR(v->vibCents, 25, 0.01);
    pitchBendChange(*engine, 0, 0, 96); // +4096 of 8192
    EXPECT_NEAR(v->modLfoCutoffCents, 200, 0.01);
}

TEST_F(SoundFontModulators, EachZonePlaysItsOwnModulatorsAlsoWhenAControllerMoves)
{
    // Three zones side by side, the middle one without modulators of its
    // own; every voice sums only those of the zone it plays, at note-on and
    // again when the controller moves.
    constexpr int kKeyRange = 43;
    SoundFontWriter w;
    const int s = w.sample("Wave", 0, 0, 4000);
    w.samples[size_t(s)].frames = constant();
    const int inst = w.instrument("Inst");
    w.zone(inst, s, {sfRange(kKeyRange, 0, 39), sfGen(kSampleModes, 1)});
    w.modulate(inst, {SfMod{uint16_t(kController | 2), 6, 200, 0, 0}});
    w.zone(inst, s, {sfRange(kKeyRange, 40, 79), sfGen(kSampleModes, 1)});
    w.zone(inst, s, {sfRange(kKeyRange, 80, 127), sfGen(kSampleModes, 1)});
    w.modulate(inst, {SfMod{kVelocitySource, 52, 100, 0, 0}, SfMod{uint16_t(kController | 2), 6, -60, 0, 0}});
    w.layer(w.preset("Preset"), inst);
    ASSERT_TRUE(load(w));

    engine->killAllVoices();
    for (int key : {20, 60, 100})
        noteOn(*engine, 0, key, 64, 0);
    controlChange(*engine, 0, 2, 64, 0);
    const struct {
        int key;
        double tune, vibrato; // cents the zone's own modulators add
    } expected[] = {{20, 0, 100}, {60, 0, 0}, {100, 50, -30}};
    int found = 0;
    for (int i = 0; i < kVoiceSlots; ++i) {
        const Voice& v = engine->voices[i];
        if (!v.active)
            continue;
        for (const auto& e : expected)
            if (v.key == e.key) {
                ++found;
                EXPECT_NEAR(v.sfModulation[kSfTune], e.tune, 0.01) << e.key;
                EXPECT_NEAR(v.sfModulation[kSfVibratoPitch], e.vibrato, 0.01) << e.key;
            }
    }
    EXPECT_EQ(found, 3);
}

TEST_F(SoundFontModulators, DefaultsTheEngineAppliesAreNotAppliedTwice)
{
    // A zone's copy of the modulation wheel's default vibrato modulator.
    ASSERT_TRUE(loadWith({SfMod{uint16_t(kController | 1), 6, 50, 0, 0}}));
    controlChange(*engine, 0, 1, 127, 0);
    Voice* v = start(60, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->vibCents, 50.0 * 127 / 128, 0.01);
    controlChange(*engine, 0, 1, 0, 0);
}

TEST_F(SoundFontModulators, AZonesCopyOfADefaultTakesItsPlace)
{
    const SfMod wheel{uint16_t(kController | 1), 6, 0, 0, 0};
    const SfMod pressure{0x000D, 6, 0, 0, 0};
    const SfMod velocityCutoff{0x0102, 8, 0, 0, 0};
    const auto with = [](SfMod m, int16_t amount) {
        m.amount = amount;
        return m;
    };
    const struct {
        const char* what;
        std::initializer_list<SfMod> zone, layer;
        int wheelValue, pressureValue;
        double vibrato, wheelOff; // cents at 127/128 of full, and once the wheel is back at 0
    } cases[] = {
        {"no copy: both defaults", {}, {}, 127, 127, 100, 50},
        {"the zone's wheel at 200 cents", {with(wheel, 200)}, {}, 127, 0, 200, 0},
        {"the zone's pressure at 0 turns it off", {with(pressure, 0)}, {}, 0, 127, 0, 0},
        {"a preset's wheel adds to the default", {}, {with(wheel, 25)}, 127, 0, 75, 0},
        {"a preset's wheel adds to the zone's", {with(wheel, 10)}, {with(wheel, 25)}, 127, 0, 35, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith(c.zone, c.layer)) << c.what;
        controlChange(*engine, 0, 1, c.wheelValue, 0);
        engine->parts[0].channelPressure = c.pressureValue;
        Voice* v = start(60, 100);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_NEAR(v->vibCents, c.vibrato * 127 / 128, 0.01) << c.what;
        // The wheel moved on the sounding note.
        controlChange(*engine, 0, 1, 0, 0);
        EXPECT_NEAR(v->vibCents, c.wheelOff * 127 / 128, 0.01) << c.what;
        engine->parts[0].channelPressure = 0;
    }

    // Velocity to cutoff at 0: the cutoff no longer follows the velocity.
    ASSERT_TRUE(loadWith({}));
    const float defaultSoft = start(60, 1)->baseCutoff, defaultLoud = start(60, 127)->baseCutoff;
    EXPECT_LT(defaultSoft, defaultLoud * 0.3f);
    ASSERT_TRUE(loadWith({with(velocityCutoff, 0)}));
    EXPECT_EQ(start(60, 1)->baseCutoff, start(60, 127)->baseCutoff);
    ASSERT_TRUE(loadWith({with(velocityCutoff, -1200)}));
    const Voice soft = *start(60, 1);
    EXPECT_NEAR(1200 * std::log2(double(start(60, 127)->baseCutoff) / soft.baseCutoff), 1200 * 126 / 128.0, 1.0);
}

SfMod withAmount(SfMod m, int16_t amount)
{
    m.amount = amount;
    return m;
}

TEST_F(SoundFontModulators, VelocityMovesTheEnvelopeStagesAndTheVibratoRateAtNoteOn)
{
    // Velocity 96 gives a modulator half its amount more than velocity 32:
    // 2400 timecents or cents double a time or a rate, 200 cB lower the
    // sustain by 10 dB. Each measure is in octaves, or dB for the sustain;
    // FluidSynth moves the times and the rate by the same on this font.
    const int offAt = int(0.2 * kRate) / kBlock * kBlock;
    const auto peakOf = [](const std::vector<float>& out) {
        float peak = 0;
        for (float x : out)
            peak = std::max(peak, std::fabs(x));
        return peak;
    };
    const auto octaves = [](int frames) { return frames > 0 ? std::log2(double(frames)) : -100.0; };
    const auto attackTo3dB = [&](const std::vector<float>& out) {
        return octaves(firstAbove(out, peakOf(out) * 0.7079f) - firstAbove(out, 1e-6f));
    };
    const auto decay6To20dB = [&](const std::vector<float>& out) {
        const float peak = peakOf(out);
        const int top = firstAbove(out, peak * 0.999f);
        return octaves(firstBelow(out, peak * 0.1f, top) - firstBelow(out, peak * 0.5012f, top));
    };
    const auto sustainDecibels = [&](const std::vector<float>& out) {
        return 20.0 * std::log10(std::fabs(out[size_t(0.6 * kRate)]) / peakOf(out));
    };
    const auto releaseTo40dB = [&](const std::vector<float>& out) {
        return octaves(firstBelow(out, std::fabs(out[size_t(offAt - 1)]) * 0.01f, offAt) - offAt);
    };
    const auto vibratoRate = [](const std::vector<float>& out) {
        const PitchTrack track(out);
        std::vector<double> rising;
        // Away from the note's start and the end of the rendering.
        for (size_t i = 1; i < track.cents.size(); ++i)
            if (track.at[i] > 0.25 * kRate && track.at[i] < 1.75 * kRate && track.cents[i - 1] < 0 &&
                track.cents[i] >= 0)
                rising.push_back(track.at[i - 1] + (track.at[i] - track.at[i - 1]) * -track.cents[i - 1] /
                                                       (track.cents[i] - track.cents[i - 1]));
        return rising.size() < 3 ? 0.0 : std::log2(double(rising.size() - 1) / (rising.back() - rising.front()));
    };
    const struct {
        const char* what;
        SfGen gens[2];
        SfMod mod;
        bool sine, released;
        std::function<double(const std::vector<float>&)> measure;
        double expected;
    } cases[] = {
        {"attack", {sfGen(kAttackVolEnv, timecents(0.2)), sfGen(kSustainVolEnv, 0)},
         {kVelocitySource, 34, 2400, 0, 0}, false, false, attackTo3dB, 1.0},
        {"decay", {sfGen(kDecayVolEnv, timecents(0.4)), sfGen(kSustainVolEnv, 1000)},
         {kVelocitySource, 36, 2400, 0, 0}, false, false, decay6To20dB, 1.0},
        {"sustain", {sfGen(kDecayVolEnv, timecents(0.1)), sfGen(kSustainVolEnv, 200)},
         {kVelocitySource, 37, 200, 0, 0}, false, false, sustainDecibels, -10.0},
        {"release", {sfGen(kReleaseVolEnv, timecents(0.3)), sfGen(kSustainVolEnv, 0)},
         {kVelocitySource, 38, 2400, 0, 0}, false, true, releaseTo40dB, 1.0},
        {"vibrato rate", {sfGen(kVibLfoToPitch, 50), sfGen(kFreqVibLfo, absoluteCents(4.0))},
         {kVelocitySource, 24, 2400, 0, 0}, true, false, vibratoRate, 1.0},
    };
    for (const auto& c : cases) {
        SoundFontWriter w;
        const int s = w.sample("Wave", 0, 0, c.sine ? 40 * kSinePeriod : 4000);
        w.samples[size_t(s)].frames = c.sine ? sine() : constant();
        const int inst = w.instrument("Inst");
        w.zone(inst, s, {c.gens[0], c.gens[1], sfGen(kSampleModes, 1)});
        w.modulate(inst, {c.mod});
        w.layer(w.preset("Preset"), inst);
        ASSERT_TRUE(load(w)) << c.what;
        engine->parts[0].ModOff = 1;
        double measured[2] = {};
        for (int i = 0; i < 2; ++i) {
            Voice* v = start(60, i == 0 ? 32 : 96);
            ASSERT_NE(v, nullptr) << c.what;
            std::vector<float> left(size_t(2 * kRate)), right(left.size());
            for (int at = 0; at + kBlock <= int(left.size()) && v->active; at += kBlock) {
                if (c.released && at == offAt)
                    noteOff(*engine, 0, 60, 0);
                renderVoice(context, *v, kBlock, left.data() + at, right.data() + at);
            }
            measured[i] = c.measure(left);
        }
        EXPECT_NEAR(measured[1] - measured[0], c.expected, c.expected < 0 ? 0.2 : 0.02)
            << c.what << ": " << measured[0] << " then " << measured[1];
    }
}

// The level of a held note after its attack, in dB against velocity 127's.
class ZoneDefaults : public SoundFontModulators {
protected:
    double levelDb(int velocity, double reference = 1.0)
    {
        const std::vector<float> out = play(60, 2048, velocity);
        return 20 * std::log10(std::fabs(double(out[2000])) / reference);
    }
};

TEST_F(ZoneDefaults, AZonesVelocityCurveReplacesTheDefaultOne)
{
    constexpr uint16_t kVelocityLevel = kVelocitySource | kFalling | kConcaveCurve;
    // Attenuation in centibels at a velocity, as the zone's modulator has it.
    const auto concaveAt = [](double amount) {
        return [amount](int v) { return amount * concaveCurve(1 - v / 128.0); };
    };
    const struct {
        const char* what;
        std::initializer_list<SfMod> zone;
        std::function<double(int)> attenuation; // centibels; empty: the engine's own square law
    } cases[] = {
        {"no copy: the engine's own curve", {}, {}},
        {"144 dB concave", {SfMod{kVelocityLevel, 48, 1440, 0, 0}}, concaveAt(1440)},
        {"48 dB concave", {SfMod{kVelocityLevel, 48, 480, 0, 0}}, concaveAt(480)},
        {"the default's own 96 dB", {SfMod{kVelocityLevel, 48, 960, 0, 0}}, concaveAt(960)},
        {"linear", {SfMod{kVelocityLevel, 48, 0, 0, 0}, SfMod{kVelocitySource | kFalling, 48, 480, 0, 0}},
         [](int v) { return 480 * (1 - v / 128.0); }},
        {"deleted: every velocity alike", {SfMod{kVelocityLevel, 48, 0, 0, 0}}, [](int) { return 0.0; }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith(c.zone)) << c.what;
        const double loud = levelDb(127);
        for (int velocity : {127, 100, 80, 64, 48, 32, 15}) {
            const double expected = c.attenuation ? -(c.attenuation(velocity) - c.attenuation(127)) / 10
                                                  : 40 * std::log10(velocity / 127.0);
            EXPECT_NEAR(levelDb(velocity) - loud, expected, 0.05) << c.what << ", velocity " << velocity;
        }
    }
}

TEST_F(ZoneDefaults, AZonesPitchWheelModulatorReplacesTheBuiltInBend)
{
    const SfMod wheel{uint16_t(kWheelSource | kBipolarSource), 52, 12700, 0x0010, 0};
    const auto with = [](SfMod m, uint16_t destination, int16_t amount) {
        m.destination = destination;
        return withAmount(m, amount);
    };
    const double sensitivity = 12700 * 200 / 12800.0; // cents at full, two semitones' sensitivity
    const struct {
        const char* what;
        std::initializer_list<SfMod> zone;
        double fullUp; // cents
    } cases[] = {
        {"no copy: the built-in bend", {}, 200},
        {"the default's copy", {wheel}, sensitivity},
        {"deleted", {with(wheel, 52, 0)}, 0},
        {"inverted", {with(wheel, 52, -12700)}, -sensitivity},
        {"deleted, aimed at the pitch", {with(wheel, 59, 0)}, 0},
        {"half, aimed at the pitch", {with(wheel, 59, 6350)}, sensitivity / 2},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith(c.zone)) << c.what;
        for (const bool beforeTheNote : {false, true}) {
            pitchBendChange(*engine, 0, 0, 64);
            if (beforeTheNote)
                pitchBendChange(*engine, 0, 127, 127);
            Voice* v = start(60, 100);
            ASSERT_NE(v, nullptr) << c.what;
            const double centre = 1200 * std::log2(double(v->basePitchRatio)) -
                                  (beforeTheNote ? v->sfModulation[kSfTune] : 0.0);
            if (!beforeTheNote)
                pitchBendChange(*engine, 0, 127, 127);
            std::vector<float> left(kBlock), right(kBlock);
            for (int block = 0; block < 12; ++block)
                renderVoice(context, *v, kBlock, left.data(), right.data());
            EXPECT_NEAR(1200 * std::log2(double(v->pitchRatio)) - centre, c.fullUp, 0.05)
                << c.what << (beforeTheNote ? ", bent before the note" : ", bent on the note");
            pitchBendChange(*engine, 0, 0, 64);
        }
    }
}

TEST_F(ZoneDefaults, AZonesPanModulatorReplacesTheControllersPan)
{
    const SfMod pan{uint16_t(kController | 10 | kBipolarSource), 17, 1000, 0, 0};
    const struct {
        const char* what;
        std::initializer_list<SfMod> zone;
        int controller;
        int index; // on the pan tables
    } cases[] = {
        {"no copy: the controller's own pan", {}, 32, -250},
        {"the default's copy reaches the edge at 32", {pan}, 32, -500},
        {"the default's copy three quarters up", {pan}, 96, 500},
        {"deleted: the controller does nothing", {withAmount(pan, 0)}, 0, 0},
        {"inverted at half", {withAmount(pan, -500)}, 32, 250},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith(c.zone)) << c.what;
        controlChange(*engine, 0, 10, 64, 0);
        // At note-on, and for a note already sounding when the controller moves.
        controlChange(*engine, 0, 10, c.controller, 0);
        Voice* v = start(60, 100);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(v->panLeft, engine->panLeftAt(c.index)) << c.what;
        EXPECT_EQ(v->panRight, engine->panRightAt(c.index)) << c.what;
        controlChange(*engine, 0, 10, 64, 0);
        controlChange(*engine, 0, 10, c.controller, 0);
        EXPECT_EQ(v->panTargetLeft, engine->panLeftAt(c.index)) << c.what;
        controlChange(*engine, 0, 10, 64, 0);
    }
}

TEST_F(ZoneDefaults, AZonesVolumeAndExpressionModulatorsReplaceTheControllersLevel)
{
    const SfMod volume{uint16_t(kController | 7 | kFalling | kConcaveCurve), 48, 960, 0, 0};
    const SfMod expression{uint16_t(kController | 11 | kFalling | kConcaveCurve), 48, 960, 0, 0};
    const struct {
        const char* what;
        std::initializer_list<SfMod> zone;
        int controller;
        double db; // at value 64 against 127
    } cases[] = {
        {"no copy: the engine's own square law", {}, 7, 40 * std::log10(64 / 127.0)},
        {"volume deleted", {withAmount(volume, 0)}, 7, 0},
        {"expression deleted", {withAmount(expression, 0)}, 11, 0},
        {"volume at 48 dB", {withAmount(volume, 480)}, 7,
         -48 * (concaveCurve(1 - 64 / 128.0) - concaveCurve(1 / 128.0))},
        {"expression deleted leaves the volume alone", {withAmount(expression, 0)}, 7, 40 * std::log10(64 / 127.0)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadWith(c.zone)) << c.what;
        controlChange(*engine, 0, c.controller, 127, 0);
        const double full = levelDb(100);
        controlChange(*engine, 0, c.controller, 64, 0);
        EXPECT_NEAR(levelDb(100) - full, c.db, 0.05) << c.what;
        controlChange(*engine, 0, c.controller, 127, 0);
    }
}

TEST_F(ZoneDefaults, ThePartsLfoAddsToAFontsVibratoOnlyWhereTheUserSetsIt)
{
    // The wheel at full, on a zone with no vibrato of its own.
    const struct {
        const char* what;
        bool pitchSet, fullDepth;
        float pitch;   // the part LFO's depth as set, cents
        float partLfo; // the part LFO's pitch depth on the voice, cents
    } cases[] = {
        {"the part's defaults", false, false, 100, 0},
        {"the user's depth", true, false, 300, 300},
        {"the user's depth of zero", true, false, 0, 0},
        {"full depth chosen by the user", false, true, 100, 100},
    };
    ASSERT_TRUE(loadWith({}));
    for (const auto& c : cases) {
        Part& p = engine->parts[0];
        p.ModPitch = c.pitch;
        p.ModPitchOverride = c.pitchSet;
        p.ModOff = c.fullDepth ? 2 : 0;
        p.ModOffOverride = c.fullDepth;
        controlChange(*engine, 0, 1, 0, 0);
        Voice* v = start(60, 100);
        ASSERT_NE(v, nullptr) << c.what;
        // The wheel moved on the sounding note, and again before the next.
        controlChange(*engine, 0, 1, 127, 0);
        EXPECT_FLOAT_EQ(v->lfoPitchDepth * 1200, c.partLfo) << c.what;
        EXPECT_EQ(v->lfoPitchOn, c.partLfo > 0) << c.what;
        v = start(60, 100);
        EXPECT_FLOAT_EQ(v->lfoPitchDepth * 1200, c.partLfo) << c.what;
        EXPECT_EQ(v->lfoOn != 0, c.partLfo > 0) << c.what;
        // The font's own wheel-to-vibrato default is there either way.
        EXPECT_NEAR(v->vibCents, 50 * 127 / 128.0, 0.01) << c.what;
    }
}

} // namespace
} // namespace tv::test
