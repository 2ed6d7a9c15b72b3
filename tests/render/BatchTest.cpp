// Voices rendered side by side must sound exactly as voices rendered one at
// a time: the batch only reorders independent work, so every float is
// compared bit for bit.
#include "render/RenderVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Voice.h"
#include "engine/Voices.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "render/RenderContext.h"
#include "render/Stages.h"
#include "render/WideFilter.h"
#include "support/LoopingSample.h"

namespace tv {
namespace {

// Compares raw bytes, which is stricter than ==: -0.0 and 0.0 differ, so every float must come out
// identically.
bool sameBits(const float* a, const float* b, int count)
{
    return std::memcmp(a, b, sizeof(float) * size_t(count)) == 0;
}

// ---------------------------------------------------------------------------
// Whole voices

constexpr int kSampleFrames = 6000;

// One instrument per part: 0 mono with a filter that opens under its
// envelope, 1 stereo filtered, 2 mono filtered with the LFO on pitch, 3 mono
// without a filter.
class VoiceSet {
public:
    // Builds the four parts on one Engine; each part gets a looping sample of kSampleFrames frames
    // whose value at interleaved index frame*channels+c is the sum of two sines, at most 13000 in
    // size so it fits int16_t, plus shared resonance, attack, decay and sustain settings.
    VoiceSet()
    {
        Engine& e = *engine;
        struct Setting {
            int channels;
            float cutoff, envRatio;
        };
        // Part 0 alone has an envelope ratio of 2, and part 1 alone is stereo.
        const Setting settings[] = {{1, 2500.0f, 2.0f}, {2, 4000.0f, 1.0f}, {1, 1200.0f, 1.0f}, {1, 20000.0f, 1.0f}};
        for (int part = 0; part < 4; ++part) {
            const Setting& s = settings[part];
            const int channels = s.channels;
            Zone& z = loopingSamplePart(e, part, channels, kSampleFrames, [&](int frame, int c) {
                const int i = frame * channels + c;
                return int16_t(9000 * std::sin(0.021 * i + part) + 4000 * std::sin(0.37 * i));
            });
            z.cutoff = s.cutoff;
            z.resonance = 9;
            z.filterEnvRatio = s.envRatio;
            z.filterAttack = 0.01f;
            z.ampAttack = 0.005f;
            z.ampDecay = 0.02f;
            z.ampSustain = 0.43f;
        }
        // A pitch modulation depth with the mod wheel raised gives part 2's voices the LFO on
        // pitch that the batch test checks for.
        e.parts[2].ModPitch = 40;
        e.parts[2].modWheel = 100;
    }

    // Starts `count` notes over the four parts and returns the voices they
    // made; every third one glides up, as after a pitch bend. Without
    // `moving`, no voice's pitch moves: no glide, and part 2 is left out.
    std::vector<Voice> start(int count, bool moving = true)
    {
        Engine& e = *engine;
        const int steadyParts[] = {0, 1, 3, 0};
        // Note k gets key 40 + 7k mod 40 (40 to 79) and velocity 90 + k mod 30; e.g. k = 5 with
        // moving plays part 1, key 75, velocity 95.
        for (int k = 0; k < count; ++k)
            noteOn(e, moving ? k % 4 : steadyParts[k % 4], 40 + (7 * k) % 40, 90 + k % 30, 0);
        std::vector<Voice> voices;
        // The engine's active slots below the high-water mark are copied by value, so the tests
        // render their own copies and the engine never sees their changes.
        for (int i = 0; i < e.voiceHighWater; ++i)
            if (e.voices[i].active)
                voices.push_back(e.voices[i]);
        // Voices 0, 3, 6 and on glide in a straight line to 1.25 times their pitch: from a ratio
        // of 1.0 the step is 0.25 / 700 and the glide ends 700 frames past the voice's elapsed
        // count.
        for (size_t k = 0; moving && k < voices.size(); k += 3) {
            Voice& v = voices[k];
            v.glideOn = 1;
            v.glideTarget = v.pitchRatio * 1.25f;
            v.glideStep = (v.glideTarget - v.pitchRatio) / 700.0f;
            v.glideEnd = v.elapsed + 700;
        }
        return voices;
    }

private:
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

// One batch scenario: how many voices, the block length and count, the first block's start
// offsets, and whether pitches move.
struct BatchCase {
    const char* name;
    int voices;
    int block;
    int blocks;
    // The first block's start frame of voice k is offsets[k % 4].
    int offsets[4];
    bool moving = true; // glides and the LFO on pitch
};

void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchedVoices : public ::testing::TestWithParam<BatchCase> {
protected:
    // The shared tables are built once for the suite, before any of its tests renders.
    static void SetUpTestSuite() { buildSharedTables(); }
};

TEST_P(BatchedVoices, SoundExactlyAsVoicesRenderedOneByOne)
{
    const BatchCase& c = GetParam();
    VoiceSet set;
    const std::vector<Voice> started = set.start(c.voices, c.moving);
    ASSERT_EQ(int(started.size()), c.voices);
    // Checks that the started voices mix mono and stereo, filtered and unfiltered, and have an LFO
    // on pitch exactly when the case moves pitches, so each case reaches every path.
    bool mono = false, stereo = false, filtered = false, unfiltered = false, lfo = false;
    for (const Voice& v : started) {
        (v.channels == 2 ? stereo : mono) = true;
        (v.filterOn ? filtered : unfiltered) = true;
        lfo = lfo || (v.lfoOn && v.lfoPitchOn);
    }
    ASSERT_TRUE(mono && stereo && filtered && unfiltered && lfo == c.moving)
        << "the voices cover what a batch must handle";

    // The position sums and the mix on eight lanes where the processor has
    // them, and on four.
    for (const bool eightLanes : {true, false}) {
        // Each lane setting starts again from the same started voices: one copy is rendered alone,
        // the other batched.
        std::vector<Voice> alone = started;
        std::vector<Voice> batched = started;
        RenderContext one, many;
        ASSERT_TRUE(one.resize(c.block));
        ASSERT_TRUE(many.resize(c.block));
        many.eightLanes = eightLanes;
        // Each voice owns a left row and a right row one stride after it; the 32 extra floats lie
        // past the block and are compared too, so a write beyond a voice's frames in only one path
        // fails.
        const size_t stride = size_t(c.block) + 32;
        std::vector<float> outAlone(alone.size() * 2 * stride), outBatched(outAlone.size());
        for (int b = 0; b < c.blocks; ++b) {
            // Cleared each block, so each block's output is compared on its own.
            std::fill(outAlone.begin(), outAlone.end(), 0.0f);
            std::fill(outBatched.begin(), outBatched.end(), 0.0f);
            std::vector<VoiceJob> jobs;
            for (size_t k = 0; k < alone.size(); ++k) {
                // Offsets apply to the first block only: with an offset of 60 and a block of 64 a
                // voice renders 4 frames into slots 60 to 63, and whole blocks after that.
                const int start = b == 0 ? c.offsets[k % 4] : 0;
                float* left = outAlone.data() + 2 * k * stride;
                renderVoice(one, alone[k], c.block - start, left + start, left + stride + start);
                float* batchLeft = outBatched.data() + 2 * k * stride;
                jobs.push_back({&batched[k], c.block - start, batchLeft + start, batchLeft + stride + start, 0});
            }
            // The batched copies go through a single call, in the same order the loop above
            // rendered the lone copies.
            renderVoices(many, jobs.data(), int(jobs.size()));
            for (size_t k = 0; k < alone.size(); ++k) {
                const float* a = outAlone.data() + 2 * k * stride;
                const float* m = outBatched.data() + 2 * k * stride;
                ASSERT_TRUE(sameBits(a, m, int(2 * stride))) << "voice " << k << ", block " << b;
                // Beyond the output, the play position, fraction, elapsed count and filter state
                // must match, so the next block starts from the same place.
                ASSERT_EQ(alone[k].position, batched[k].position) << "voice " << k << ", block " << b;
                ASSERT_EQ(alone[k].fraction, batched[k].fraction) << "voice " << k << ", block " << b;
                ASSERT_EQ(alone[k].elapsed, batched[k].elapsed);
                ASSERT_EQ(std::memcmp(alone[k].filterState, batched[k].filterState, sizeof alone[k].filterState),
                          0);
            }
        }
        // The context's own arrays are back in place for single voices.
        EXPECT_EQ(many.fractions, many.ownRows().fractions);
        EXPECT_EQ(many.outLeft, many.ownRows().outLeft);
    }
}

// Voice counts from 4 to 21, offsets up to the block's last frame (252 of 256), blocks of 16 to
// 256 frames, and one case with steady pitches.
INSTANTIATE_TEST_SUITE_P(
    Render, BatchedVoices,
    ::testing::Values(BatchCase{"FewerThanFour", 4, 64, 30, {0, 0, 0, 0}},
                      BatchCase{"OneFullBatch", 8, 64, 30, {0, 0, 0, 0}},
                      BatchCase{"BatchesAndARest", 21, 64, 24, {0, 0, 0, 0}},
                      BatchCase{"StartsWithinTheBlock", 13, 64, 24, {0, 8, 36, 60}},
                      BatchCase{"LongBlocks", 11, 256, 8, {0, 4, 128, 252}},
                      BatchCase{"ShortBlocks", 9, 16, 80, {0, 12, 4, 0}},
                      BatchCase{"SteadyPitches", 16, 64, 20, {0, 0, 12, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Voices that share an output pair are mixed together; the sums must still
// be the ones the voices' own mixes make one after another.
struct MixCase {
    const char* name;
    int voices;
    int pairs;       // voice k adds into pair pairOf[k % 4] % pairs
    int pairOf[4];
    int offsets[4];  // voice k's start frame in the first block
    bool moving;     // volume ramps, and every fifth voice panned hard left
    int rightAt = 0; // where a pair's right side starts after its left, if not apart
};

void PrintTo(const MixCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchedVoicesMix : public ::testing::TestWithParam<MixCase> {
protected:
    static void SetUpTestSuite() { buildSharedTables(); }
};

TEST_P(BatchedVoicesMix, AddIntoSharedOutputsInTheJobsOrder)
{
    const MixCase& c = GetParam();
    // On eight lanes where the processor has them, and on four.
    for (const bool eightLanes : {true, false}) {
        // A fresh set for each lane setting, so both runs start from identical voices and zeroed
        // outputs.
        VoiceSet set;
        std::vector<Voice> alone = set.start(c.voices);
        std::vector<Voice> batched = alone;
        constexpr int kBlock = 64;
        // Past the decay into the sustain, where the mix takes the envelope's
        // level over from the decay stage.
        constexpr int kBlocks = 40;
        RenderContext one, many;
        ASSERT_TRUE(one.resize(kBlock));
        ASSERT_TRUE(many.resize(kBlock));
        many.eightLanes = eightLanes;
        const size_t stride = kBlock + 32;
        // Zeroed once and never cleared, so every block adds onto the sums of the blocks before it
        // and any difference persists to the end.
        std::vector<float> outAlone(2 * size_t(c.pairs) * stride, 0.0f), outBatched(outAlone.size(), 0.0f);
        for (int b = 0; b < kBlocks; ++b) {
            std::vector<VoiceJob> jobs;
            for (size_t k = 0; k < alone.size(); ++k) {
                // On blocks 3, 10, 17, 24, 31 and 38, voices 1, 4, 7 and on get a 100-frame volume
                // ramp to 0.4 + 0.05 * (b mod 5), e.g. 0.55 at block 3 and 0.4 at block 10, set
                // alike on both copies.
                if (c.moving && b % 7 == 3 && k % 3 == 1) {
                    for (Voice* v : {&alone[k], &batched[k]}) {
                        v->volumeRampOn = 1;
                        v->volumeRampEnd = v->elapsed + 100;
                        v->volumeTarget = 0.4f + 0.05f * float(b % 5);
                        v->volumeStep = (v->volumeTarget - v->volume) / 100.0f;
                    }
                }
                // In the first block voices 2, 7 and 12 lose their right gain.
                if (c.moving && b == 0 && k % 5 == 2)
                    for (Voice* v : {&alone[k], &batched[k]})
                        v->panRight = 0.0f;
                const int start = b == 0 ? c.offsets[k % 4] : 0;
                // AlternatingPairs sends voices 0, 1, 2, 3 into pairs 0, 1, 2, 1, so jobs sharing
                // a pair are not adjacent.
                const size_t pair = size_t(c.pairOf[k % 4] % c.pairs);
                float* left = outAlone.data() + 2 * pair * stride + size_t(start);
                // With SidesOverlapping's 6 the right side starts 6 floats after the left, so a
                // voice's two sides overlap within the one row.
                const size_t right = c.rightAt ? size_t(c.rightAt) : stride;
                renderVoice(one, alone[k], kBlock - start, left, left + right);
                float* batchLeft = outBatched.data() + 2 * pair * stride + size_t(start);
                jobs.push_back({&batched[k], kBlock - start, batchLeft, batchLeft + right, 0});
            }
            // Float addition is not associative, so the sums match bit for bit only if the batch
            // adds into a shared pair in the same voice order as the loop above.
            renderVoices(many, jobs.data(), int(jobs.size()));
            ASSERT_TRUE(sameBits(outAlone.data(), outBatched.data(), int(outAlone.size()))) << "block " << b;
            for (size_t k = 0; k < alone.size(); ++k) {
                // The peak trackers, elapsed count and ramped volume are checked too, block by
                // block.
                ASSERT_EQ(alone[k].blockPeak, batched[k].blockPeak) << "voice " << k << ", block " << b;
                ASSERT_EQ(alone[k].attackPeak, batched[k].attackPeak) << "voice " << k << ", block " << b;
                ASSERT_EQ(alone[k].maxPeak, batched[k].maxPeak) << "voice " << k << ", block " << b;
                ASSERT_EQ(alone[k].elapsed, batched[k].elapsed) << "voice " << k << ", block " << b;
                ASSERT_EQ(alone[k].volume, batched[k].volume) << "voice " << k << ", block " << b;
            }
        }
        // Checked after all 40 blocks of 64 frames, 2560 frames in all.
        EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [](const Voice& v) { return v.active && v.decayOn; }))
            << "some voice reached its sustain";
    }
}

// ShiftedByAFrame starts voices at frames 1 and 5, which are not multiples of four.
INSTANTIATE_TEST_SUITE_P(
    Render, BatchedVoicesMix,
    ::testing::Values(MixCase{"AllIntoOnePair", 10, 1, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
                      MixCase{"AllIntoOnePairMoving", 10, 1, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
                      MixCase{"RunsOfPairs", 16, 2, {0, 0, 1, 1}, {0, 0, 0, 0}, true},
                      MixCase{"AlternatingPairs", 12, 3, {0, 1, 2, 1}, {0, 0, 0, 0}, true},
                      MixCase{"StartsWithinTheBlock", 13, 1, {0, 0, 0, 0}, {0, 8, 8, 60}, true},
                      MixCase{"ShiftedByAFrame", 9, 1, {0, 0, 0, 0}, {1, 1, 5, 0}, false},
                      // Not what block processing hands over, but the sums
                      // must still come out as one voice after another's.
                      MixCase{"SidesOverlapping", 8, 2, {0, 0, 1, 1}, {0, 0, 0, 0}, false, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The filter

Voice filteredVoice(float cutoff, float resonance)
{
    // A mono voice with only its filter set up at the given cutoff and resonance; every other
    // field, the filter state included, starts at zero.
    Voice v{};
    v.active = 1;
    v.channels = 1;
    v.filterOn = 1;
    v.cutoffPos = cutoff;
    v.resonancePos = resonance;
    v.fenvFactor = v.fenvPeak = v.fenvSustain = 1.0f;
    return v;
}

// How a voice's cutoff and resonance move: 0 held, 1 a cutoff glide,
// 2 a resonance glide, 3 a cutoff envelope with every stage, 4 a release
// of the cutoff envelope.
void move(Voice& v, int how)
{
    switch (how) {
    // A cutoff glide with a step of 3.5, kept within 238 to 4700.
    case 1:
        v.cutoffGlideOn = 1;
        v.cutoffStep = 3.5f;
        v.cutoffLow = 238.0f;
        v.cutoffHigh = 4700.0f;
        break;
    // A resonance glide with a step of -0.13, kept within 3 to 101.
    case 2:
        v.resonanceGlideOn = 1;
        v.resonanceStep = -0.13f;
        v.resonanceLow = 3.0f;
        v.resonanceHigh = 101.0f;
        break;
    // The attack rises from 0.3 by 0.7/201 a frame to the peak of 1.0 at frame 201; the decay then
    // falls from 1.0 at frame 333 by 0.4/444 a frame to the sustain of 0.6 at frame 777.
    case 3:
        v.fenvOn = v.fenvAttackOn = v.fenvDecayOn = 1;
        v.fenvStart = 0.3f;
        v.fenvX = 0.3f;
        v.fenvFactor = 1.0f;
        v.fenvAttackEnd = 201;
        v.fenvStep = 0.7f / 201.0f;
        v.fenvPeak = 1.0f;
        v.fenvDecayStart = 333;
        v.fenvDecayEnd = 777;
        v.fenvDecayX = 1.0f;
        v.fenvSustain = 0.6f;
        v.fenvDecayStep = -0.4f / 444.0f;
        break;
    // The release falls from 1.0 at frame 90 by 0.8/600 a frame to 0.2 at frame 690.
    case 4:
        v.fenvOn = v.fenvReleaseOn = 1;
        v.fenvFactor = 1.0f;
        v.fenvStart = 0.2f;
        v.fenvReleaseStart = 90;
        v.fenvReleaseEnd = 690;
        v.fenvReleaseX = 1.0f;
        v.fenvReleaseStep = -0.8f / 600.0f;
        break;
    default:
        break;
    }
}

// A slow sine and a fast one, different for each voice, with peaks within plus or minus 0.8.
float signalAt(int voice, int frame)
{
    return float(0.5 * std::sin(0.05 * frame * (voice + 1)) + 0.3 * std::sin(1.9 * frame + voice));
}

// Two voices, each with its own cutoff, resonance and kind of movement from move, filtered in
// blocks of the given length.
struct PairCase {
    const char* name;
    int block;
    float cutoff[2], resonance[2];
    int how[2];
};

void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonoFilterPair : public ::testing::TestWithParam<PairCase> {
protected:
    static void SetUpTestSuite() { buildSharedTables(); }
};

TEST_P(MonoFilterPair, GivesEachVoiceTheFloatsItsOwnFilterGives)
{
    const PairCase& c = GetParam();
    RenderContext context;
    ASSERT_TRUE(context.resize(c.block));
    Voice alone[2], paired[2];
    for (int k = 0; k < 2; ++k) {
        alone[k] = filteredVoice(c.cutoff[k], c.resonance[k]);
        move(alone[k], c.how[k]);
        paired[k] = alone[k];
    }
    // 1200 frames take every envelope in move past its last stage end (777 for the decay, 690 for
    // the release); with a block of 13 the loop runs 93 blocks, to frame 1209.
    for (int done = 0; done < 1200; done += c.block) {
        std::vector<float> expected[2];
        for (int k = 0; k < 2; ++k) {
            // Each lone voice is filtered in place in the context's own output row; the test
            // advances elapsed itself after each block, for both copies alike.
            for (int i = 0; i < c.block; ++i)
                context.outLeft[i] = signalAt(k, done + i);
            filterVoice(context, alone[k], c.block);
            expected[k].assign(context.outLeft, context.outLeft + c.block);
            alone[k].elapsed += c.block;
        }
        // Filled only after the lone passes, since the context's output row may be the same memory
        // as the first voice's row.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < c.block; ++i)
                context.rows[k].outLeft[i] = signalAt(k, done + i);
        Voice* const voices[2] = {&paired[0], &paired[1]};
        const VoiceRows* const rows[2] = {&context.rows[0], &context.rows[1]};
        const int counts[2] = {c.block, c.block};
        // Both voices go through the mono batch filter in one call, each reading and writing its
        // own row.
        filterMonoVoices(context, voices, rows, counts, 2);
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(sameBits(expected[k].data(), context.rows[k].outLeft, c.block))
                << "voice " << k << " at frame " << done;
            ASSERT_EQ(std::memcmp(alone[k].filterState, paired[k].filterState, sizeof alone[k].filterState), 0);
            ASSERT_EQ(alone[k].cutoffPos, paired[k].cutoffPos);
            ASSERT_EQ(alone[k].fenvFactor, paired[k].fenvFactor);
            paired[k].elapsed += c.block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filter, MonoFilterPair,
    ::testing::Values(PairCase{"HeldBlock64", 64, {900.0f, 2500.0f}, {0.0f, 40.0f}, {0, 0}},
                      PairCase{"SweepsBlock64", 64, {600.0f, 3000.0f}, {10.0f, 90.0f}, {1, 2}},
                      PairCase{"EnvelopesBlock256", 256, {4000.0f, 1500.0f}, {20.0f, 60.0f}, {3, 4}},
                      PairCase{"SweepAndEnvelopeBlock13", 13, {700.0f, 3500.0f}, {100.0f, 5.0f}, {1, 3}},
                      PairCase{"ReleaseAndHeldBlock6", 6, {2000.0f, 300.0f}, {50.0f, 101.0f}, {4, 0}},
                      PairCase{"ResonanceAndSweepBlock100", 100, {4999.0f, 240.0f}, {30.0f, 0.0f}, {2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The filter takes only every eighth frame's indexes; those must be the
// ones the per-frame trajectory has there, block after block.
TEST_P(MonoFilterPair, EveryEighthIndexIsTheOnePerFrameTrajectorysOwn)
{
    const PairCase& c = GetParam();
    RenderContext context;
    ASSERT_TRUE(context.resize(c.block));
    for (int k = 0; k < 2; ++k) {
        Voice perFrame = filteredVoice(c.cutoff[k], c.resonance[k]);
        move(perFrame, c.how[k]);
        Voice strided = perFrame;
        // The stride-8 results are read at index i / 8, so only their leading slots matter.
        std::vector<int32_t> cutoff(size_t(c.block)), resonance(size_t(c.block));
        std::vector<int32_t> cutoff8(size_t(c.block)), resonance8(size_t(c.block));
        for (int done = 0; done < 1200; done += c.block) {
            filterIndexes(context, perFrame, c.block, 1, cutoff.data(), resonance.data());
            filterIndexes(context, strided, c.block, 8, cutoff8.data(), resonance8.data());
            // With a block of 13 only frames 0 and 8 are compared, and with 6 only frame 0; each
            // block's count starts again at 0.
            for (int i = 0; i < c.block; i += 8) {
                ASSERT_EQ(cutoff8[size_t(i / 8)], cutoff[size_t(i)]) << "voice " << k << " frame " << done + i;
                ASSERT_EQ(resonance8[size_t(i / 8)], resonance[size_t(i)]) << "voice " << k << " frame " << done + i;
            }
            // After each block both copies must hold the same cutoff, resonance and envelope
            // state, so stepping by eights still advances a voice by the whole block.
            for (auto field : {&Voice::cutoffPos, &Voice::resonancePos, &Voice::fenvFactor, &Voice::fenvX,
                               &Voice::fenvDecayX, &Voice::fenvReleaseX})
                ASSERT_EQ(perFrame.*field, strided.*field) << "frame " << done;
            ASSERT_EQ(perFrame.fenvOn, strided.fenvOn);
            ASSERT_EQ(perFrame.cutoffGlideOn, strided.cutoffGlideOn);
            perFrame.elapsed += c.block;
            strided.elapsed += c.block;
        }
    }
}

// Up to eight mono voices on the lanes of one variant: every voice gets the
// floats its own filter gives, whatever the others' frame counts, including
// blocks that end inside a group of eight or inside a four.
struct LanesCase {
    const char* name;
    int voices;
    int frames[kBatchVoices]; // per block, voice by voice
};

// Pinned to one variant's lanes, or as the renderer calls it, which picks
// lanes or the unrolled form by the number of voices.
enum class LanesRoute { sse2, avx2, chosen };

struct LanesParam {
    LanesRoute route;
    LanesCase c;
};

// Names a parameter by route, then case, e.g. "Avx2EightVoices"; the route texts follow the enum's
// order.
std::string lanesName(const LanesParam& p)
{
    const char* route[] = {"Sse2", "Avx2", "Chosen"};
    return route[int(p.route)] + std::string(p.c.name);
}

void PrintTo(const LanesParam& p, std::ostream* os)
{
    *os << lanesName(p);
}

class MonoFilterLanes : public ::testing::TestWithParam<LanesParam> {
protected:
    static void SetUpTestSuite() { buildSharedTables(); }
};

TEST_P(MonoFilterLanes, GiveEachVoiceTheFloatsItsOwnFilterGives)
{
    const LanesRoute route = GetParam().route;
    const LanesCase& c = GetParam().c;
    // Only the pinned AVX2 route is skipped where the processor lacks it; the other routes still
    // run.
    if (route == LanesRoute::avx2 && !avx2Available())
        GTEST_SKIP() << "this processor has no AVX2";
    RenderContext context;
    // 256 frames covers the longest block any case uses.
    ASSERT_TRUE(context.resize(256));
    // Cutoffs over the whole table and past both its ends, resonances from
    // none to the last column, each voice moving in its own way.
    const float cutoffs[kBatchVoices] = {240.0f, 4999.0f, 900.0f, 0.0f, 3100.0f, 7000.0f, 1500.0f, 420.0f};
    const float resonances[kBatchVoices] = {0.0f, 101.0f, 40.0f, 7.0f, 90.0f, 20.0f, 150.0f, 60.0f};
    Voice alone[kBatchVoices], lanes[kBatchVoices];
    Voice* voices[kBatchVoices];
    const VoiceRows* rows[kBatchVoices];
    // Frames filtered so far, kept per voice because the voices' blocks differ in length.
    int done[kBatchVoices] = {};
    for (int k = 0; k < c.voices; ++k) {
        alone[k] = filteredVoice(cutoffs[k], resonances[k]);
        // Voice k moves as kind (k + voices) mod 5, so three voices take kinds 3, 4 and 0, and the
        // mix of movements differs between cases.
        move(alone[k], (k + c.voices) % 5);
        lanes[k] = alone[k];
        voices[k] = &lanes[k];
        rows[k] = &context.rows[k];
    }
    // Twelve blocks per case; in EightVoicesAllLengths voice 5 covers only 36 frames while voice 4
    // covers 1200.
    for (int block = 0; block < 12; ++block) {
        std::vector<float> expected[kBatchVoices];
        for (int k = 0; k < c.voices; ++k) {
            const int n = c.frames[k];
            for (int i = 0; i < n; ++i)
                context.outLeft[i] = signalAt(k, done[k] + i);
            filterVoice(context, alone[k], n);
            expected[k].assign(context.outLeft, context.outLeft + n);
            alone[k].elapsed += n;
        }
        // The context's own arrays may be the first voice's rows.
        for (int k = 0; k < c.voices; ++k)
            for (int i = 0; i < c.frames[k]; ++i)
                context.rows[k].outLeft[i] = signalAt(k, done[k] + i);
        // The chosen route takes the renderer's own selection; the other two force one kernel
        // variant.
        if (route == LanesRoute::chosen)
            filterMonoVoices(context, voices, rows, c.frames, c.voices);
        else
            filterMonoVoicesOn(route == LanesRoute::avx2 ? KernelVariant::avx2 : KernelVariant::sse2, context, voices,
                               rows, c.frames, c.voices);
        for (int k = 0; k < c.voices; ++k) {
            ASSERT_TRUE(sameBits(expected[k].data(), context.rows[k].outLeft, c.frames[k]))
                << "voice " << k << " at frame " << done[k];
            ASSERT_EQ(std::memcmp(alone[k].filterState, lanes[k].filterState, sizeof alone[k].filterState), 0)
                << "voice " << k << " at frame " << done[k];
            ASSERT_EQ(alone[k].cutoffPos, lanes[k].cutoffPos);
            ASSERT_EQ(alone[k].resonancePos, lanes[k].resonancePos);
            ASSERT_EQ(alone[k].fenvFactor, lanes[k].fenvFactor);
            // The lane copies' elapsed counts advance here, as the lone copies' did above.
            lanes[k].elapsed += c.frames[k];
            done[k] += c.frames[k];
        }
    }
}

// One to eight voices with equal and mixed lengths, including 3, 7 and 13, which end inside a
// group of four or eight.
const LanesCase kLanesCases[] = {
    {"OneVoice", 1, {64}},
    {"TwoVoices", 2, {64, 64}},
    {"TwoVoicesOfTwoLengths", 2, {64, 29}},
    {"ThreeVoicesEndInsideFours", 3, {13, 13, 13}},
    {"FourVoices", 4, {256, 256, 256, 256}},
    {"FiveVoicesShortBlocks", 5, {6, 6, 6, 6, 6}},
    {"SixVoicesOfTwoLengths", 6, {64, 40, 64, 40, 64, 40}},
    {"SevenVoicesBlock100", 7, {100, 100, 100, 100, 100, 100, 100}},
    {"EightVoices", 8, {64, 64, 64, 64, 64, 64, 64, 64}},
    {"EightVoicesAllLengths", 8, {64, 13, 8, 7, 100, 3, 21, 64}},
};

// Every case under every route: 3 times 10, so 30 parameters.
std::vector<LanesParam> lanesParams()
{
    std::vector<LanesParam> params;
    for (LanesRoute route : {LanesRoute::sse2, LanesRoute::avx2, LanesRoute::chosen})
        for (const LanesCase& c : kLanesCases)
            params.push_back({route, c});
    return params;
}

INSTANTIATE_TEST_SUITE_P(Filter, MonoFilterLanes, ::testing::ValuesIn(lanesParams()),
                         [](const auto& info) { return lanesName(info.param); });

} // namespace
} // namespace tv
