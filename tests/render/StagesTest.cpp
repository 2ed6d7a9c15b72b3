/*
 * Tests the render stages by driving them on their own the way the render loop does. Each test
 * builds a Voice by hand, fills the RenderContext's scratch buffers with a known signal or with
 * ones, and calls the stages block by block, advancing the voice's elapsed frame count after each
 * block. They then compare frame by frame against formulas worked out here. The envelope, LFO,
 * SoundFont modulation, filter and gain stages, and the shared lookup tables they read, are
 * covered. The shared tables are built once per suite and are read-only afterwards, and every test
 * gets a context sized for blocks of up to 2048 frames.
 */
#include "render/Stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/Engine.h"
#include "engine/Voice.h"
#include "engine/Voices.h"
#include "render/RenderContext.h"
#include "render/StageVariants.h"
#include "render/Tables.h"

namespace tv {
namespace {

// Frames per block in the simulated render loop. Expected sizes derive from it: a voice that ends
// inside frames 2048..2303 yields 9 blocks, so 2304 gains.
constexpr int kBlock = 256;
// Sample rate used to turn seconds and hertz into frames. The engine test asserts that a fresh
// Engine runs at this rate, so durations given to releaseVoice and cutVoice convert with the same
// number.
constexpr float kRate = 44100.0f;

// Base fixture for every suite here. It gives each test a RenderContext whose buffers (outLeft,
// outRight, fractions, lfoValues, cutoffIndex, resonanceIndex) hold one block.
class StageFixture : public ::testing::Test {
protected:
    // The tables are shared by all tests and are only read after this call. Building them once per
    // suite keeps each test from paying for the build.
    static void SetUpTestSuite() { buildSharedTables(); }
    // 2048 frames covers the largest single block rendered here, 2000 frames in the decibel curve
    // runs. ASSERT_TRUE stops the test before any stage writes into a buffer that failed to grow.
    void SetUp() override { ASSERT_TRUE(context.resize(2048)); }

    RenderContext context;
};

// The stages run block by block with `elapsed` advancing after all of them,
// as the render loop drives them. `block` renders one block of `count` frames
// at the voice's current `elapsed` and records what it wants.
void inBlocks(Voice& voice, int frames, int blockFrames, const std::function<void(int count)>& block)
{
    // The loop advances by the block length actually rendered, so the last block may be short. For
    // example, 1000 frames in blocks of 256 gives 256, 256, 256 and 232.
    for (int done = 0; done < frames;) {
        const int count = std::min(blockFrames, frames - done);
        block(count);
        // elapsed is advanced only after the callback. Inside it, voice.elapsed is the absolute
        // frame of the block's first sample, which is what the stages compare their start and end
        // frames against.
        voice.elapsed += count;
        done += count;
    }
}

// ---------------------------------------------------------------------------
// Amplitude envelope

using EnvelopeStage = StageFixture;

// Gains per frame of the amplitude stages on a constant signal, in the render
// loop's order, for as long as the voice stays active.
std::vector<float> envelopeGains(RenderContext& context, Voice& voice, int frames,
                                 const std::function<void(Voice&)>& beforeBlock = {})
{
    // Gains collected across blocks. Once the voice goes inactive no more frames are appended, so
    // the vector's length shows in which block the voice ended.
    std::vector<float> gains;
    inBlocks(voice, frames, kBlock, [&](int count) {
        // An inactive voice is skipped exactly as the render loop skips it; its frames are not
        // recorded at all rather than recorded as silence.
        if (!voice.active)
            return;
        if (beforeBlock)
            beforeBlock(voice);
        // Both channels start at 1, so whatever the stages leave in the buffer is their combined
        // gain for that frame.
        std::fill_n(context.outLeft, count, 1.0f);
        std::fill_n(context.outRight, count, 1.0f);
        // Attack, decay, release in this order, each only while its flag is set. A stage that has
        // finished clears its flag and drops out of later blocks.
        if (voice.attackOn)
            attackStage(context, voice, count);
        if (voice.decayOn)
            decayStage(context, voice, count);
        if (voice.releaseOn)
            releaseStage(context, voice, count);
        for (int i = 0; i < count; ++i) {
            // The amplitude stages must scale both channels alike. ASSERT inside the lambda only
            // leaves the lambda, but gtest still marks the test failed.
            ASSERT_EQ(context.outLeft[i], context.outRight[i]) << "frame " << voice.elapsed + i;
            gains.push_back(context.outLeft[i]);
        }
    });
    return gains;
}

// A voice at full level with attack and decay gains of 1. A test switches on only the stages it
// sets up, and the others leave the signal unscaled.
Voice playingVoice()
{
    Voice v{};
    v.active = 1;
    v.envLevel = 1.0f;
    v.attackGain = v.decayGain = 1.0f;
    return v;
}

// Linear attack: attackX climbs from 0 by 1/frames each frame and reaches 1 at frame `frames`.
// With 4408 frames, x is 0.5 at frame 2204.
void setAttack(Voice& v, int frames)
{
    v.attackOn = 1;
    v.attackX = 0;
    v.attackGain = 0;
    v.attackStep = 1.0f / float(frames);
    v.attackEnd = frames;
}

// decayX runs from 1 down to 0 over end - start frames, starting at absolute frame `start`. The
// curve towards sustainLevel is applied to it by the stage.
void setDecay(Voice& v, int start, int end, float sustain)
{
    v.decayOn = 1;
    v.decayStart = start;
    v.decayEnd = end;
    v.decayX = 1.0f;
    v.decayStep = -1.0f / float(end - start);
    v.sustainLevel = sustain;
}

// releaseX falls from 1 to 0 over `frames` frames from absolute frame `start`. releaseLinear picks
// the straight line over the default curve, which the release tests show to be the eighth power.
void startRelease(Voice& v, int start, int frames, bool linear)
{
    v.releaseOn = 1;
    v.releaseStart = start;
    v.releaseEnd = start + frames;
    v.releaseX = 1.0f;
    v.releaseStep = -1.0f / float(frames);
    v.releaseLinear = linear;
}

TEST_F(EnvelopeStage, AttackRisesOverItsFramesAndEndsAtFullLevel)
{
    // 100 ms at 44100 Hz: 4410 frames rounded down to a multiple of 4.
    const int frames = int(0.1 * 44100) & ~3;
    // 4410 is 2 past a multiple of 4, so clearing the low two bits gives 4408.
    ASSERT_EQ(frames, 4408);
    Voice v = playingVoice();
    setAttack(v, frames);

    // 4608 frames is 18 whole blocks, enough to cover the 4408-frame attack and to see frames
    // after it left at 1.
    const std::vector<float> g = envelopeGains(context, v, 4608);
    ASSERT_EQ(g.size(), 4608u);
    EXPECT_EQ(g[0], 0.0f);
    // On a linear attack the gain equals x: frame 2204 of 4408 is exactly half, and frame 1102 a
    // quarter.
    EXPECT_NEAR(g[2204], 0.5f, 1e-6f);
    EXPECT_NEAR(g[1102], 0.25f, 1e-6f);
    EXPECT_NEAR(g[4407], 4407.0f / 4408.0f, 1e-6f);
    for (int i = 1; i < frames; ++i)
        ASSERT_GT(g[i], g[i - 1]) << "frame " << i;
    for (int i = frames; i < 4608; ++i)
        ASSERT_EQ(g[i], 1.0f) << "frames after the attack are left alone, frame " << i;
    EXPECT_EQ(v.attackOn, 0);
    // After the attack the voice's level and gain are left at exactly 1, so later stages start
    // from full level.
    EXPECT_EQ(v.envLevel, 1.0f);
    EXPECT_EQ(v.attackGain, 1.0f);
    EXPECT_EQ(v.attackX, 1.0f);
}

TEST_F(EnvelopeStage, AttackCutShortHandsItsLevelToTheRelease)
{
    Voice v = playingVoice();
    setAttack(v, 4408);
    // Note-off at frame 1024: the attack stops there and the release fades
    // from the level it reached.
    std::vector<float> g = envelopeGains(context, v, 1024);
    // Shortening attackEnd to the current frame stands in for a note-off: the attack stage must
    // end at frame 1024 instead of 4408.
    v.attackEnd = 1024;
    startRelease(v, 1024, 512, false);
    const std::vector<float> rest = envelopeGains(context, v, 1024);
    g.insert(g.end(), rest.begin(), rest.end());

    // The attack level reached at frame 1024: 1024 / 4408, about 0.232. The release must start
    // from this level rather than from 1.
    const float reached = 1024.0f / 4408.0f;
    EXPECT_EQ(v.attackOn, 0);
    EXPECT_NEAR(g[1023], 1023.0f / 4408.0f, 1e-6f);
    EXPECT_NEAR(g[1024], reached, 1e-6f) << "no step where the release takes over";
    // 256 frames into the 512-frame release x is 0.5, and the eighth-power curve gives 0.5^8 =
    // 1/256 of the starting level.
    EXPECT_NEAR(g[1024 + 256], reached * std::pow(0.5f, 8.0f), 1e-7f);
    // The release ends at frame 1536, inside the rendered 2048 frames, so the voice is switched
    // off.
    EXPECT_EQ(v.active, 0);
}

TEST_F(EnvelopeStage, DecayFollowsFourthPowerToSustain)
{
    Voice v = playingVoice();
    // Decay from frame 512 to 2560, 2048 frames, towards a sustain of 0.5. Before frame 512 the
    // stage must leave the signal at 1.
    setDecay(v, 512, 2560, 0.5f);
    const std::vector<float> g = envelopeGains(context, v, 4096);
    ASSERT_EQ(g.size(), 4096u);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(g[i], 1.0f) << "frame " << i;
    for (int i = 512; i < 2560; ++i) {
        const double x = 1.0 - (i - 512) / 2048.0;
        // The decay curve is sustain + (1 - sustain) * x^4, with x falling linearly from 1 to 0
        // over the decay.
        ASSERT_NEAR(g[i], 0.5 + 0.5 * x * x * x * x, 1e-6) << "frame " << i;
    }
    // Halfway, x = 0.5: 0.5 + 0.5 * 0.0625 = 0.53125. That value is exact in float, so the check
    // can be exact.
    EXPECT_EQ(g[512 + 1024], 0.53125f);
    for (int i = 2560; i < 4096; ++i)
        ASSERT_EQ(g[i], 0.5f) << "frame " << i;
    EXPECT_EQ(v.decayGain, 0.5f);
    // The decay stage stays on after its curve ends, so it keeps applying the sustain gain on
    // later blocks.
    EXPECT_EQ(v.decayOn, 1) << "the sustain is the decay stage's tail";
    EXPECT_EQ(v.active, 1);
}

TEST_F(EnvelopeStage, SustainZeroEndsTheVoiceInTheBlockWhereTheDecayEnds)
{
    Voice v = playingVoice();
    // Decay over frames 0..1024 to a sustain of 0. The curve ends at frame 1024, which is the end
    // of the fourth block.
    setDecay(v, 0, 1024, 0.0f);
    std::vector<int> activeAfter;
    inBlocks(v, 2048, kBlock, [&](int count) {
        if (!v.active)
            return;
        std::fill_n(context.outLeft, count, 1.0f);
        std::fill_n(context.outRight, count, 1.0f);
        decayStage(context, v, count);
        activeAfter.push_back(v.active);
    });
    // The voice stays active through the first three blocks and is switched off by the decay stage
    // itself in the fourth (768..1023), without starting a release.
    EXPECT_EQ(activeAfter, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(v.releaseOn, 0);
}

TEST_F(EnvelopeStage, ReleaseDuringDecayStartsFromTheDecayLevel)
{
    Voice v = playingVoice();
    setDecay(v, 0, 2048, 0.5f);
    // Note-off at frame 512: what releaseVoice does to a running decay.
    std::vector<float> g = envelopeGains(context, v, 512);
    // Cutting decayEnd to the note-off frame is what note-off does to a running decay; the release
    // then takes the level reached.
    v.decayEnd = 512;
    startRelease(v, 512, 1024, false);
    const std::vector<float> rest = envelopeGains(context, v, 1536);
    g.insert(g.end(), rest.begin(), rest.end());

    // At frame 512 of a 2048-frame decay x = 0.75, so the level is 0.5 + 0.5 * 0.75^4, about
    // 0.658.
    const float level = 0.5f + 0.5f * std::pow(0.75f, 4.0f);
    EXPECT_NEAR(v.envLevel, level, 1e-6f);
    EXPECT_NEAR(g[512], level, 1e-6f);
    // The last decay frame and the first release frame differ by less than 0.001, so the handover
    // makes no audible step.
    EXPECT_LT(std::abs(g[511] - g[512]), 1e-3f);
    // Frame 1024 is 512 frames into the 1024-frame release: x = 0.5, and 0.5^8 of the level
    // reached.
    EXPECT_NEAR(g[1024], level * std::pow(0.5f, 8.0f), 1e-7f);
    EXPECT_EQ(v.decayOn, 0);
    EXPECT_EQ(v.active, 0);
}

TEST_F(EnvelopeStage, ReleaseFromSustainMidBlockKeepsSustainBeforeIt)
{
    Voice v = playingVoice();
    // The decay ends at frame 256 on a sustain of 0.25. The linear release begins at frame 640,
    // halfway into the block 512..767.
    setDecay(v, 0, 256, 0.25f);
    std::vector<float> g = envelopeGains(context, v, 512);
    startRelease(v, 512 + 128, 256, true);
    const std::vector<float> rest = envelopeGains(context, v, 512);
    g.insert(g.end(), rest.begin(), rest.end());

    // Frames up to the release start keep the sustain level even within the block where the
    // release begins.
    for (int i = 256; i < 640; ++i)
        ASSERT_EQ(g[i], 0.25f) << "frame " << i;
    EXPECT_EQ(g[640], 0.25f);
    // Frame 768 is 128 frames into the 256-frame linear release: half of 0.25.
    EXPECT_NEAR(g[640 + 128], 0.125f, 1e-6f);
    // The release ends at frame 896. The rest of that block is silence and the voice ends there.
    for (int i = 896; i < 1024; ++i)
        ASSERT_EQ(g[i], 0.0f) << "frame " << i;
    EXPECT_EQ(v.active, 0);
}

// Where nothing after it scales the channels, the decay stage leaves a block
// wholly at the sustain level to the mix as one gain: the channels stay as
// they are and, scaled by that gain, are exactly what the stage would have
// made of them. Every other block it scales itself.
TEST_F(EnvelopeStage, WholeSustainBlocksAreLeftToTheMixAsOneGain)
{
    // `scaled` runs with the mix shortcut off and `held` with it on. Both start from the same
    // state, so their final outputs and decay gains must match bit for bit in every block.
    Voice scaled = playingVoice();
    scaled.channels = 2;
    setDecay(scaled, 0, 300, 0.3f);
    startRelease(scaled, 2000, 600, false);
    Voice held = scaled;
    int heldBlocks = 0;
    for (int at = 0; at < 3000 && scaled.active; at += kBlock) {
        // A sine filling both channels, different in every block. An untouched channel is then
        // told apart from one the stage scaled.
        std::vector<float> signal(2 * kBlock);
        for (int i = 0; i < 2 * kBlock; ++i)
            signal[size_t(i)] = std::sin(0.1f * float(at + i)) * 0.7f;
        std::vector<float> want(2 * kBlock), got(2 * kBlock);
        // Both voices render the same block into the same context, one after the other. The
        // context's holdSustain and heldGain are reset before each voice.
        for (auto [voice, out, hold] : {std::tuple{&scaled, &want, false}, std::tuple{&held, &got, true}}) {
            std::copy_n(signal.begin(), kBlock, context.outLeft);
            std::copy_n(signal.begin() + kBlock, kBlock, context.outRight);
            context.holdSustain = hold;
            // heldGain starts at 1 each block. The stage changes it only when it leaves the
            // block's scaling to the mix, so the mix multiplies by 1 otherwise.
            context.heldGain = 1.0f;
            decayStage(context, *voice, kBlock);
            if (voice->releaseOn)
                releaseStage(context, *voice, kBlock);
            for (int i = 0; i < kBlock; ++i)
                (*out)[size_t(i)] = context.outLeft[i] * context.heldGain;
            for (int i = 0; i < kBlock; ++i)
                (*out)[size_t(kBlock + i)] = context.outRight[i] * context.heldGain;
            // heldGain differing from 1 marks a block left to the mix. This relies on the sustain,
            // 0.3, not being 1.
            if (hold && context.heldGain != 1.0f) {
                ++heldBlocks;
                EXPECT_TRUE(std::equal(signal.begin(), signal.begin() + kBlock, context.outLeft)) << "frame " << at;
                EXPECT_GE(at, 300) << "the decay curve is still running";
                EXPECT_LE(at + kBlock, 2000) << "the release has begun";
            }
            voice->elapsed += kBlock;
        }
        // memcmp compares the bits, so the shortcut must reproduce the stage's own floats exactly,
        // not just closely.
        ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0) << "frame " << at;
        ASSERT_EQ(scaled.decayGain, held.decayGain);
    }
    // The decay ends at frame 300 and the release starts at 2000. Only the blocks starting at 512,
    // 768, 1024, 1280 and 1536 lie wholly in the sustain: 256..511 still holds decay frames and
    // 1792..2047 holds the release start.
    EXPECT_EQ(heldBlocks, 5) << "the blocks from frame 512 to 1792";
    EXPECT_EQ(scaled.active, 0);
}

// One release curve case. halfway is the curve's value at x = 0.5: 0.5^8 = 0.00390625 for the
// default curve, 0.5 for the linear one.
struct ReleaseCase {
    const char* name;
    bool linear;
    float halfway; // share of the start level halfway through
};

// Makes gtest print the case's name instead of its bytes in failure messages.
void PrintTo(const ReleaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReleaseCurve : public StageFixture, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseCurve, FallsAlongItsCurveAndEndsTheVoice)
{
    const ReleaseCase& c = GetParam();
    Voice v = playingVoice();
    v.envLevel = 0.8f;
    // The release runs from frame 256 for 2000 frames, so it ends at frame 2256, inside the ninth
    // block.
    startRelease(v, 256, 2000, c.linear);
    const std::vector<float> g = envelopeGains(context, v, 2560);

    // The voice ends in the block holding the release end, 2048..2303.
    ASSERT_EQ(g.size(), 2304u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(g[i], 1.0f) << "frame " << i;
    // The release starts exactly at the voice's current level, 0.8, not at 1.
    EXPECT_EQ(g[256], 0.8f);
    EXPECT_NEAR(g[256 + 1000], 0.8f * c.halfway, 1e-6f);
    for (int i = 257; i < 2256; ++i) {
        const double x = 1.0 - (i - 256) / 2000.0;
        // 0.8 times x, or times x^8, with x falling linearly from 1 to 0 over 2000 frames.
        const double expected = 0.8 * (c.linear ? x : std::pow(x, 8.0));
        ASSERT_NEAR(g[i], expected, 1e-6) << "frame " << i;
    }
    for (int i = 2256; i < 2304; ++i)
        ASSERT_EQ(g[i], 0.0f) << "the rest of the last block is silent, frame " << i;
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.releaseOn, 0);
    // After the release, its position and gain are left at exactly 0.
    EXPECT_EQ(v.releaseX, 0.0f);
    EXPECT_EQ(v.releaseGain, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(EnvelopeStage, ReleaseCurve,
                         ::testing::Values(ReleaseCase{"EighthPower", false, 0.00390625f},
                                           ReleaseCase{"Linear", true, 0.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The instruction-set variants of the table-reading stages; AVX2 runs as
// SSE2 where the processor lacks it.
constexpr KernelVariant kStageVariants[] = {KernelVariant::sse2, KernelVariant::avx2};

// Label for SCOPED_TRACE, so a failure shows which variant produced it.
const char* variantName(KernelVariant variant)
{
    return variant == KernelVariant::avx2 ? "AVX2" : "SSE2";
}

// The decibel-straight decay and release, frame by frame against the table
// formula: starts and ends off the groups of four and eight, runs of every
// length up to nine frames, depths that reach the table's clamps or stay
// within one octave, one channel and two.
struct DecibelCase {
    // Shown in gtest output as the case's name.
    const char* name;
    bool release;
    // The decay's depth in octaves: the table index grows to octaves * kTableSteps at the end of
    // the curve, which negative depths push down and positive ones push up.
    float octaves; // the decay's sustain depth; unused by the release
    // 1 for mono, where the right channel must be left untouched.
    int channels;
};

class DecibelCurve : public StageFixture, public ::testing::WithParamInterface<DecibelCase> {};

TEST_P(DecibelCurve, EveryFrameFollowsTheTable)
{
    const DecibelCase& c = GetParam();
    // A 100 dB fall expressed in table steps. 6.0206 dB is one halving, so 100 / 6.0206 octaves
    // down, times kTableSteps steps per octave.
    constexpr float kReleaseSteps = -100.0f / 6.0206f * kTableSteps;
    // count is the block length, and begin and end are the curve's frames within it. end may lie
    // past the block, and then only the start of the curve is checked.
    struct Run {
        int count, begin, end;
    };
    // Whole curves in one block, and blocks of long curves that cross one
    // or two octave boundaries of the table.
    std::vector<Run> runs = {{2000, 3, 1990}, {256, 0, 256}, {256, 13, 269}, {256, 0, 3000}, {256, 37, 2037}};
    // Curves of 1 to 9 frames starting at frame 5. They cover every length up to two groups of
    // four, beginning off a group boundary.
    for (int length = 1; length <= 9; ++length)
        runs.push_back({16, 5, 5 + length});
    for (const KernelVariant variant : kStageVariants)
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(variantName(variant)) + " frames " + std::to_string(run.begin) + ".." +
                         std::to_string(run.end) + " of " + std::to_string(run.count));
            // Every run starts a fresh voice at elapsed 0, so begin and end are both absolute
            // frames and offsets in the block.
            const int count = run.count, begin = run.begin, end = run.end;
            Voice v = playingVoice();
            v.channels = int16_t(c.channels);
            v.envDecibels = 1;
            // The release scales the voice's level, 0.8, and the decay starts from 1. That is why
            // the expected value below differs by that factor.
            if (c.release) {
                v.envLevel = 0.8f;
                startRelease(v, begin, end - begin, false);
            } else {
                setDecay(v, begin, end, 0.5f);
                v.sustainOctaves = c.octaves;
            }
            std::fill_n(context.outLeft, count, 1.0f);
            std::fill_n(context.outRight, count, 1.0f);
            if (c.release)
                releaseStageVariant(variant, context, v, count);
            else
                decayStageVariant(variant, context, v, count);

            // The same step the setup helpers compute, so the reference x follows the stage's own
            // float arithmetic.
            const float step = -1.0f / float(end - begin);
            const float steps = c.release ? kReleaseSteps : c.octaves * kTableSteps;
            for (int i = begin; i < std::min(end, count); ++i) {
                const float x = 1.0f + float(i - begin) * step;
                // The table index is (1 - x) * steps truncated towards zero by int(). With -1.5
                // octaves, for example, it reaches -1.5 * kTableSteps at the curve's end.
                const float table = expWideAt(int((1.0f - x) * steps));
                const float want = c.release ? 0.8f * table : table;
                ASSERT_EQ(context.outLeft[i], want) << "frame " << i;
                ASSERT_EQ(context.outRight[i], c.channels == 1 ? 1.0f : want) << "frame " << i;
            }
            // Frames before the curve's start must keep their input. Frames after its end are not
            // checked here.
            for (int i = 0; i < begin; ++i)
                ASSERT_EQ(context.outLeft[i], 1.0f) << "frame " << i;
        }
}

// -300 octaves lies below the smallest float exponent and 150 above the table's reach. These cases
// exercise the clamps of expWideAt on both sides.
INSTANTIATE_TEST_SUITE_P(EnvelopeStage, DecibelCurve,
                         ::testing::Values(DecibelCase{"DecayOctaveAndAHalf", false, -1.5f, 2},
                                           DecibelCase{"DecayFortyOctavesMono", false, -40.0f, 1},
                                           DecibelCase{"DecayBelowTheSmallestExponent", false, -300.0f, 2},
                                           DecibelCase{"DecayAboveTheTable", false, 150.0f, 1},
                                           DecibelCase{"DecayWithinOneOctave", false, 0.9f, 2},
                                           DecibelCase{"DecayWithinOneOctaveMono", false, 0.9f, 1},
                                           DecibelCase{"Release", true, 0.0f, 2},
                                           DecibelCase{"ReleaseMono", true, 0.0f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvelopeStage, QueuedCutRestartsTheReleaseAsAStraightFade)
{
    // The Engine is held on the heap; the test only reads its sample rate and passes it to
    // releaseVoice and cutVoice.
    auto engine = std::make_unique<Engine>();
    ASSERT_EQ(engine->sampleRate, kRate);
    Voice v = playingVoice();
    // 0.1 s at 44100 Hz is 4410 frames, which rounds down to 4408, a multiple of 4, as in the
    // attack test.
    v.releaseTime = 0.1f; // 4408 frames
    // Offset 0 starts the release at the voice's current frame, so releaseEnd is 0 + 4408.
    releaseVoice(*engine, v, 0);
    ASSERT_EQ(v.releaseEnd, 4408);

    std::vector<float> g = envelopeGains(context, v, 1024);
    // A cut 64 frames into the next block, while the release runs, is queued
    // for its frame: 10 ms, 440 frames, on a straight line.
    cutVoice(*engine, v, 0.01f, 64);
    ASSERT_EQ(v.restartPending, 1);
    ASSERT_EQ(v.restartAt, 1088);
    ASSERT_EQ(v.restartEnd, 1528);
    const std::vector<float> rest = envelopeGains(context, v, 1024);
    g.insert(g.end(), rest.begin(), rest.end());

    // 1528 falls in the block 1280..1535, so the voice produces 6 blocks: 1536 frames.
    ASSERT_EQ(g.size(), 1536u) << "the voice ends in the block holding frame 1528";
    // The eighth-power release level at frame 1088, which the straight fade then starts from.
    const double level = std::pow(1.0 - 1088.0 / 4408.0, 8.0);
    EXPECT_NEAR(g[1087], std::pow(1.0 - 1087.0 / 4408.0, 8.0), 1e-6);
    EXPECT_NEAR(g[1088], level, 1e-6);
    // Halfway through the 440-frame straight fade the gain is half of the level it started from,
    // and three quarters through it is a quarter.
    EXPECT_NEAR(g[1088 + 220], level * 0.5, 1e-6);
    EXPECT_NEAR(g[1088 + 330], level * 0.25, 1e-6);
    for (int i = 1528; i < 1536; ++i)
        ASSERT_EQ(g[i], 0.0f) << "frame " << i;
    EXPECT_EQ(v.restartPending, 0);
    EXPECT_EQ(v.releaseLinear, 1);
    EXPECT_EQ(v.active, 0);
}

TEST_F(EnvelopeStage, NoteOffAtABlockStartDuringAReleaseRestartsFromItsLevel)
{
    auto engine = std::make_unique<Engine>();
    Voice v = playingVoice();
    v.releaseTime = 0.1f;
    releaseVoice(*engine, v, 0);
    std::vector<float> g = envelopeGains(context, v, 1024);
    // A second note-off with offset 0 at a block start is applied at once rather than queued, so
    // no restart is pending.
    releaseVoice(*engine, v, 0);
    EXPECT_EQ(v.restartPending, 0);
    const std::vector<float> rest = envelopeGains(context, v, 256);
    g.insert(g.end(), rest.begin(), rest.end());

    // The eighth-power release level reached at frame 1024, which the restarted release starts
    // from without a step.
    const double level = std::pow(1.0 - 1024.0 / 4408.0, 8.0);
    EXPECT_NEAR(v.envLevel, level, 1e-6);
    EXPECT_NEAR(g[1024], level, 1e-6);
    EXPECT_NEAR(g[1023], std::pow(1.0 - 1023.0 / 4408.0, 8.0), 1e-6);
}

// ---------------------------------------------------------------------------
// LFO

using LfoStage = StageFixture;

// The triangle of a quarter period q, started at frame 0: 0 -> 1 -> -1 -> 1.
double triangle(int frame, int q)
{
    // Position within one period of 4q frames. For example, with q = 100, frame 250 lies in the
    // falling half: 1 - 150/100 = -0.5.
    const int p = frame % (4 * q);
    if (p < q)
        return double(p) / q;
    if (p < 3 * q)
        return 1.0 - double(p - q) / q;
    return -1.0 + double(p - 3 * q) / q;
}

// A triangle LFO with one unit of phase per quarter period, starting at `start`. Its first turn,
// at the peak, is one quarter later.
Voice lfoVoice(int quarter, int start = 0)
{
    Voice v{};
    v.active = 1;
    v.lfoOn = 1;
    v.lfoStart = start;
    v.lfoQuarter = quarter;
    v.lfoPhaseStep = 1.0f / float(quarter);
    v.lfoNextTurn = start + quarter;
    v.lfoDepth = 1.0f;
    return v;
}

// One entry per rendered frame: the LFO value, the pitch ratio left in fractions, and the gain
// left on the channels. `started` holds one flag per block.
struct LfoRun {
    std::vector<float> triangle, ratio, gain;
    std::vector<int> started;
};

// Drives the LFO stages as the render loop does: triangle and pitch before
// the kernel, amplitude and the fade after the envelope.
LfoRun runLfo(RenderContext& context, Voice& v, int frames, int blockFrames = kBlock)
{
    LfoRun run;
    inBlocks(v, frames, blockFrames, [&](int count) {
        // All three buffers start at 1, so the pitch and amplitude stages' factors are read
        // directly from them.
        std::fill_n(context.fractions, count, 1.0f);
        std::fill_n(context.outLeft, count, 1.0f);
        std::fill_n(context.outRight, count, 1.0f);
        // The LFO takes part in a block when it is on and its start frame falls before the block's
        // end, for example lfoStart 600 in the block starting at 512.
        const bool started = v.lfoOn && v.lfoStart - v.elapsed < count;
        run.started.push_back(started);
        // The pitch, amplitude and fade stages run only when lfoTriangle reports true. Otherwise
        // the block's triangle is recorded as zeros and the buffers keep their ones.
        if (started && lfoTriangle(context, v, count)) {
            if (v.lfoPitchOn)
                lfoPitch(context, v, count);
            if (v.lfoAmpOn)
                lfoAmplitude(context, v, count);
            if (v.lfoFadeOn)
                lfoAdvanceFade(v, count);
            run.triangle.insert(run.triangle.end(), context.lfoValues, context.lfoValues + count);
        } else {
            run.triangle.insert(run.triangle.end(), size_t(count), 0.0f);
        }
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(context.outLeft[i], context.outRight[i]);
        run.ratio.insert(run.ratio.end(), context.fractions, context.fractions + count);
        run.gain.insert(run.gain.end(), context.outLeft, context.outLeft + count);
    });
    return run;
}

TEST_F(LfoStage, TriangleAtFiveHertzTurnsEveryQuarterPeriod)
{
    // 5 Hz at 44100 Hz: 2205 frames a quarter, rounded down to 2204.
    const int quarter = int(kRate / 5.0f / 4.0f) & ~3;
    ASSERT_EQ(quarter, 2204);
    Voice v = lfoVoice(quarter);
    // Three full periods and two blocks' worth more, so turns fall inside blocks at many offsets.
    const int frames = 4 * quarter * 3 + 512;
    const LfoRun run = runLfo(context, v, frames);

    for (int f = 0; f < frames; ++f)
        ASSERT_NEAR(run.triangle[size_t(f)], triangle(f, quarter), 1e-5) << "frame " << f;
    EXPECT_EQ(run.triangle[2204], 1.0f);
    // Frame 6612 is three quarters in, at the trough.
    EXPECT_EQ(run.triangle[6612], -1.0f);
    EXPECT_EQ(*std::max_element(run.triangle.begin(), run.triangle.end()), 1.0f);
    EXPECT_EQ(*std::min_element(run.triangle.begin(), run.triangle.end()), -1.0f);
    // Turns come at odd quarters, at the peaks and troughs. 26960 frames pass 1, 3, 5, 7, 9 and 11
    // quarters, six turns, and the next is due at 13 quarters.
    EXPECT_EQ(v.lfoTurns, 6);
    EXPECT_EQ(v.lfoNextTurn, 13 * quarter);
}

TEST_F(LfoStage, DelayedStartIsSilentUntilItsFrame)
{
    Voice v = lfoVoice(400, 600);
    const LfoRun run = runLfo(context, v, 1536);
    // The start at frame 600 falls in the third block, 512..767, so the first two blocks do not
    // run the LFO.
    EXPECT_EQ(run.started, (std::vector<int>{0, 0, 1, 1, 1, 1}));
    for (int f = 0; f < 600; ++f)
        ASSERT_EQ(run.triangle[size_t(f)], 0.0f) << "frame " << f;
    for (int f = 600; f < 1536; ++f)
        ASSERT_NEAR(run.triangle[size_t(f)], triangle(f - 600, 400), 1e-5) << "frame " << f;
}

TEST_F(LfoStage, RateChangeTakesEffectAtTheNextTurn)
{
    Voice v = lfoVoice(2204);
    // A pending rate change is applied at the next turn, the peak at 2204. Up to there the old
    // quarter period is kept.
    v.lfoRateChanged = 1;
    v.lfoNewQuarter = 1100;
    v.lfoNewStep = 1.0f / 1100.0f;
    const LfoRun run = runLfo(context, v, 2204 + 4 * 1100 + 256);
    EXPECT_NEAR(run.triangle[1102], 0.5f, 1e-5f);
    EXPECT_EQ(run.triangle[2204], 1.0f);
    // After the peak, quarters last 1100 frames: half down 550 frames later, zero at 1100, the
    // trough at 2200, zero again at 3300.
    EXPECT_NEAR(run.triangle[2204 + 550], 0.5f, 1e-5f);
    EXPECT_NEAR(run.triangle[2204 + 1100], 0.0f, 1e-5f);
    EXPECT_EQ(run.triangle[2204 + 2200], -1.0f);
    EXPECT_NEAR(run.triangle[2204 + 3300], 0.0f, 1e-5f);
    EXPECT_EQ(v.lfoQuarter, 1100);
}

TEST_F(LfoStage, PitchDepthOfASemitoneSpansTheRatioBetweenItsBounds)
{
    Voice v = lfoVoice(2204);
    v.lfoPitchOn = 1;
    // 100 cents as a fraction of an octave. The ratio swings between 2^(-1/12) and 2^(1/12).
    v.lfoPitchDepth = 100.0f / 1200.0f;
    const int frames = 4 * 2204 + 256;
    const LfoRun run = runLfo(context, v, frames);

    for (int f = 0; f < frames; ++f)
        ASSERT_NEAR(run.ratio[size_t(f)], std::exp2(triangle(f, 2204) / 12.0), 2e-5) << "frame " << f;
    EXPECT_NEAR(*std::max_element(run.ratio.begin(), run.ratio.end()), std::exp2(1.0 / 12.0), 1e-5);
    EXPECT_NEAR(*std::min_element(run.ratio.begin(), run.ratio.end()), std::exp2(-1.0 / 12.0), 1e-5);
    for (float g : run.gain)
        ASSERT_EQ(g, 1.0f) << "a pitch LFO leaves the level alone";
}

TEST_F(LfoStage, AmplitudeFollowsASineShapedTriangle)
{
    Voice v = lfoVoice(2204);
    v.lfoAmpOn = 1;
    // Depth 1 makes the gain 2^(shaped triangle): 2 at the peak and 0.5 at the trough.
    v.lfoAmpDepth = 6.0f / 6.0f; // 6 dB: a factor of 2 at the peaks
    const int frames = 4 * 2204 + 256;
    const LfoRun run = runLfo(context, v, frames);

    for (int f = 0; f < frames; ++f) {
        const double shaped = std::sin(std::numbers::pi / 2.0 * triangle(f, 2204));
        ASSERT_NEAR(run.gain[size_t(f)], std::exp2(shaped), 5e-5) << "frame " << f;
    }
    // Halfway up the triangle the sine shape is well above the triangle's
    // own 2^0.5.
    EXPECT_NEAR(run.gain[1102], std::exp2(std::sin(std::numbers::pi / 4.0)), 5e-5);
    EXPECT_NEAR(run.gain[2204], 2.0f, 1e-5f);
    EXPECT_NEAR(run.gain[6612], 0.5f, 1e-5f);
    for (float r : run.ratio)
        ASSERT_EQ(r, 1.0f) << "an amplitude LFO leaves the pitch alone";
}

TEST_F(LfoStage, DepthFadeScalesTheSwingUntilItsEnd)
{
    Voice v = lfoVoice(2204);
    v.lfoPitchOn = 1;
    v.lfoPitchDepth = 1.0f / 12.0f;
    // Depth starts at 0 and fades in by 1/1024 a frame, so the pitch swing grows linearly until
    // frame 1024.
    v.lfoDepth = 0.0f;
    v.lfoFadeOn = 1;
    v.lfoFadeEnd = 1024;
    v.lfoDepthTarget = 1.0f;
    v.lfoDepthStep = 1.0f / 1024.0f;
    const int frames = 4 * 2204;
    const LfoRun run = runLfo(context, v, frames);

    for (int f = 0; f < frames; ++f) {
        const double depth = std::min(f / 1024.0, 1.0);
        ASSERT_NEAR(run.ratio[size_t(f)], std::exp2(triangle(f, 2204) * depth / 12.0), 2e-5) << "frame " << f;
    }
    EXPECT_EQ(v.lfoFadeOn, 0);
    EXPECT_EQ(v.lfoDepth, 1.0f);
    // Fading in to a non-zero target leaves the LFO on, with depth held at the target.
    EXPECT_EQ(v.lfoOn, 1);
}

TEST_F(LfoStage, FadeToZeroSwitchesTheLfoOff)
{
    Voice v = lfoVoice(2204);
    v.lfoAmpOn = 1;
    v.lfoAmpDepth = 1.0f;
    v.lfoFadeOn = 1;
    v.lfoFadeEnd = 512;
    v.lfoDepthTarget = 0.0f;
    v.lfoDepthStep = -1.0f / 512.0f;
    // After one block of a 512-frame fade to zero, the depth is halfway, 0.5.
    runLfo(context, v, 256);
    EXPECT_EQ(v.lfoOn, 1);
    EXPECT_NEAR(v.lfoDepth, 0.5f, 1e-6f);
    const LfoRun run = runLfo(context, v, 512);
    EXPECT_EQ(v.lfoOn, 0);
    EXPECT_EQ(v.lfoFadeOn, 0);
    // The fade ends at frame 512, at the end of the second run's first block, 256..511. The LFO is
    // off, so the next block does not run it.
    EXPECT_EQ(run.started, (std::vector<int>{1, 0}));
}

struct FadeInCase {
    const char* name;
    int start;
    int length;
};

void PrintTo(const FadeInCase& c, std::ostream* os)
{
    *os << c.name;
}

class LfoFadeIn : public StageFixture, public ::testing::WithParamInterface<FadeInCase> {};

// An LFO attack ramps pitch and amplitude depth alike from 0 to 1 over `length` frames after the
// LFO's start. The cases place that start and the ramp's end at block starts and mid-block.
TEST_P(LfoFadeIn, RampsPitchAndAmplitudeAlike)
{
    const FadeInCase& c = GetParam();
    Voice v = lfoVoice(1000, c.start);
    v.lfoPitchOn = 1;
    v.lfoPitchDepth = 1.0f / 12.0f;
    v.lfoAmpOn = 1;
    v.lfoAmpDepth = 1.0f;
    v.lfoAttackOn = 1;
    v.lfoAttackX = 0;
    v.lfoAttackEnd = c.start + c.length;
    v.lfoAttackStep = 1.0f / float(c.length);
    const int frames = c.start + c.length + 1024;
    const LfoRun run = runLfo(context, v, frames);

    for (int f = c.start; f < frames; ++f) {
        // The ramp is the share of the attack elapsed, capped at 1 once it ends.
        const double ramp = std::min(double(f - c.start) / c.length, 1.0);
        const double t = triangle(f - c.start, 1000);
        ASSERT_NEAR(run.ratio[size_t(f)], std::exp2(t * ramp / 12.0), 2e-5) << "frame " << f;
        ASSERT_NEAR(run.gain[size_t(f)], std::exp2(std::sin(std::numbers::pi / 2.0 * t) * ramp), 5e-5)
            << "frame " << f;
    }
    EXPECT_EQ(v.lfoAttackOn, 0);
    EXPECT_EQ(v.lfoAttackX, 1.0f);
}

// A start at 600 lies mid-block in 512..767, and an end at 1500 lies mid-block in 1280..1535.
INSTANTIATE_TEST_SUITE_P(LfoStage, LfoFadeIn,
                         ::testing::Values(FadeInCase{"FromTheStart", 0, 2048},
                                           FadeInCase{"AfterADelayMidBlock", 600, 1024},
                                           FadeInCase{"EndingMidBlock", 0, 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// SoundFont modulation

using SoundFontStage = StageFixture;

// The stages' arithmetic frame by frame, the plain way: each source summed
// into cents or level steps, then one table lookup per frame.
float referenceTriangle(float phase)
{
    // Phase is in cycles. Adding a quarter and keeping the fraction, the result is 0 at phase 0, 1
    // at 0.25 and -1 at 0.75. int() truncation gives the fraction for the non-negative phases used
    // here.
    float q = phase + 0.25f;
    q -= float(int(q));
    const float d = q - 0.5f;
    return 1.0f - 4.0f * std::max(d, -d);
}

int referenceTableSteps(float x)
{
    // 2^23 / 4 = 2^21. Adding it plus 0.5 keeps the sum positive, so truncation rounds x to the
    // nearest step. At that size floats are a quarter apart, which the float result carries too.
    // For example, -2.3 gives 2097150 - 2097152 = -2.
    constexpr float kOffset = 8388608.0f / 4;
    return int(x + (kOffset + 0.5f)) - int(kOffset);
}

float referenceLfo(const Voice& v, int start, float phase, float step, int i, int count)
{
    // The LFO's first frame within the block, clamped to the block. If it started earlier, the
    // block begins at its phase; if it starts later than the block, every frame is 0.
    const int begin = std::clamp(start - v.elapsed, 0, count);
    // The phase advances from the LFO's own first frame in the block, not from the block start.
    return i < begin ? 0.0f : referenceTriangle(phase + float(i - begin) * step);
}

float referencePitchFactor(const Voice& v, int i, int count)
{
    // Each source's contribution in cents, summed before one table lookup. This matches the stages
    // bit for bit only if it is summed in this order.
    float cents = 0.0f;
    if (v.vibCents != 0 && v.elapsed + i >= v.vibStart)
        cents += v.vibCents * referenceLfo(v, v.vibStart, v.vibPhase, v.vibStep, i, count);
    if (v.modLfoPitchCents != 0 && v.elapsed + i >= v.modLfoStart)
        cents += v.modLfoPitchCents * referenceLfo(v, v.modLfoStart, v.modLfoPhase, v.modLfoStep, i, count);
    if (v.modEnvPitchCents != 0)
        cents += v.modEnvPitchCents * modEnvLevelAt(v, v.elapsed + i);
    const float limit = float(kExpTableLimit);
    // cents * kTableSteps / 1200 converts cents to table steps, clamped to the table's limit, then
    // rounded and looked up once.
    return expAt(referenceTableSteps(std::clamp(cents * (kTableSteps / 1200.0f), -limit, limit)));
}

float referenceGain(const Voice& v, int i, int count)
{
    float steps = 0.0f;
    if (v.elapsed + i >= v.modLfoStart)
        steps += v.modLfoVolumeSteps * referenceLfo(v, v.modLfoStart, v.modLfoPhase, v.modLfoStep, i, count);
    // The level sum uses the wide exponential, so depths beyond the table's half range still give
    // a value.
    return expWideAt(referenceTableSteps(steps));
}

// One block's situation: absolute start frame, block length, the start frames of the vibrato and
// the modulation LFO, the modulation envelope's start and release, and whether the right channel
// is scaled.
struct SoundFontCase {
    std::string name;
    int elapsed, count;
    int vibStart, modLfoStart;
    int envStart; // kNone: no envelope on the pitch
    int releaseStart;
    bool stereo;
};

// Marks a case without a modulation envelope on the pitch: no pitch depth is set for it.
constexpr int kNone = INT32_MAX;

Voice soundFontVoice(const SoundFontCase& c)
{
    Voice v{};
    v.active = 1;
    v.elapsed = c.elapsed;
    v.channels = c.stereo ? 2 : 1;
    v.vibStart = c.vibStart;
    v.vibPhase = 0.3f;
    // 5 cycles a second as phase per frame.
    v.vibStep = 5.0f / kRate;
    v.vibCents = 37.0f;
    v.modLfoStart = c.modLfoStart;
    v.modLfoPhase = 0.85f;
    // 170 cycles a second, about 259 frames a period, so a 256-frame block crosses a peak or
    // trough.
    v.modLfoStep = 170.0f / kRate; // fast, so that a short block turns it
    v.modLfoPitchCents = -13.0f;
    if (c.envStart != kNone) {
        v.modEnvPitchCents = -700.0f;
        v.modEnvStart = c.envStart;
        // Attack of 40 frames, then a 60-frame decay to 0.3.
        v.modEnvAttackStep = 1.0f / 40.0f;
        v.modEnvDecayStart = c.envStart + 40;
        v.modEnvDecayStep = 1.0f / 60.0f;
        v.modEnvSustain = 0.3f;
    }
    v.modEnvReleaseStart = c.releaseStart;
    // With no release the release level is 1, otherwise the sustain level 0.3 that the release
    // starts from.
    v.modEnvReleaseLevel = c.releaseStart == kNoModEnvRelease ? 1.0f : 0.3f;
    v.modEnvReleaseStep = 1.0f / 50.0f;
    return v;
}

// The fixed cases place the LFO delays and the envelope's stage changes inside, before and after a
// block, starting off the groups of four.
std::vector<SoundFontCase> soundFontCases()
{
    const int none = kNoModEnvRelease;
    std::vector<SoundFontCase> cases = {
        {"BothLfosFromTheStart", 0, 256, 0, 0, kNone, none, true},
        {"RunningLfosOffTheGrid", 4003, 256, 0, 17, kNone, none, false},
        {"DelaysEndMidBlockOffTheGrid", 1000, 256, 1037, 1130, kNone, none, true},
        {"BeforeEitherLfoStarts", 100, 256, 5000, 9000, 0, none, true},
        {"SustainUntilTheVibratoStarts", 2000, 256, 2101, 9000, 0, none, false},
        {"AttackStartsAndDecayEndsInTheBlock", 3000, 256, 0, 3301, 3050, none, true},
        {"ReleaseEndsInTheBlock", 6000, 256, 0, 0, 0, 6070, true},
        {"AfterTheRelease", 6000, 256, 9000, 9000, 0, 5000, true},
        {"SustainThenReleaseWithLfosDelayed", 7000, 256, 9000, 9000, 0, 7100, false},
    };
    // Blocks of 1 to 9 frames check the leftover frames past the last whole group of four, with
    // delays ending inside the block or on its last frame.
    for (int count = 1; count <= 9; ++count) {
        const std::string n = std::to_string(count);
        cases.push_back({"Count" + n + "DelaysEndInside", 4001, count, 4001 + count / 2, 4000 + count, 3990, none,
                         count % 2 == 0});
        cases.push_back({"Count" + n + "AtSustain", 5003, count, 0, 0, 0, none, true});
        cases.push_back({"Count" + n + "LfosNotYet", 5003, count, 5003 + count, 6000, 0, none, false});
        cases.push_back({"Count" + n + "SustainUntilTheLastFrame", 5003, count, 9000, 5003 + count - 1, 0, none,
                         true});
    }
    return cases;
}

// Compares bits rather than values: two floats that are == but differ in bits, such as 0 and -0,
// count as different.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The four-lane stages and their shortcuts for steady stretches give every
// frame the per-frame floats, bit for bit.
TEST_F(SoundFontStage, PitchAndLevelMatchThePerFrameArithmetic)
{
    // Level depths inside the exponential table and beyond it.
    for (const KernelVariant variant : kStageVariants)
    for (const SoundFontCase& c : soundFontCases())
        for (const float levelDepth : {-0.37f * kTableSteps, 3.5f * kTableSteps}) {
            SCOPED_TRACE(std::string(variantName(variant)) + " " + c.name + " level depth " +
                         std::to_string(levelDepth));
            Voice v = soundFontVoice(c);
            v.modLfoVolumeSteps = levelDepth;
            for (int i = 0; i < c.count; ++i) {
                // Each frame gets a different ratio and signal, so a value written to the wrong
                // frame shows up.
                context.fractions[i] = 1.0f + 0.001f * float(i);
                context.outLeft[i] = 0.5f - 0.002f * float(i);
                context.outRight[i] = -0.25f + 0.003f * float(i);
            }
            soundFontPitchVariant(variant, context, v, c.count);
            soundFontAmplitudeVariant(variant, context, v, c.count);
            for (int i = 0; i < c.count; ++i) {
                const float ratio = (1.0f + 0.001f * float(i)) * referencePitchFactor(v, i, c.count);
                const float gain = referenceGain(v, i, c.count);
                const float left = (0.5f - 0.002f * float(i)) * gain;
                // A mono voice's right channel must come out exactly as it went in.
                const float right = c.stereo ? (-0.25f + 0.003f * float(i)) * gain : -0.25f + 0.003f * float(i);
                ASSERT_TRUE(sameBits(context.fractions[i], ratio)) << "frame " << i << ": " << context.fractions[i]
                                                                   << " want " << ratio;
                ASSERT_TRUE(sameBits(context.outLeft[i], left)) << "frame " << i;
                ASSERT_TRUE(sameBits(context.outRight[i], right)) << "frame " << i;
            }
        }
}

// The filter's cutoff indexes, one per `stride` frames, moved by the
// envelope and the modulation LFO: the four-lane stage against the same
// sum point by point.
TEST_F(SoundFontStage, CutoffMatchesThePerPointArithmetic)
{
    for (const KernelVariant variant : kStageVariants)
    for (const SoundFontCase& c : soundFontCases())
        for (const int stride : {1, 8})
        for (const float envDepth : {2400.0f, 1.0f})
        for (const float lfoDepth : {-1900.0f, 0.0f}) {
            SCOPED_TRACE(std::string(variantName(variant)) + " " + c.name + " stride " + std::to_string(stride) +
                         " envelope depth " + std::to_string(envDepth) + " LFO depth " + std::to_string(lfoDepth));
            Voice v = soundFontVoice(c);
            v.modEnvCutoffCents = c.envStart == kNone ? 0.0f : envDepth;
            v.modLfoCutoffCents = lfoDepth;
            // One cutoff point per `stride` frames, rounded up. For example, 9 frames at stride 8
            // gives 2 points.
            const int points = (c.count + stride - 1) / stride;
            // Indexes spread below the last row, where a small factor still
            // moves them.
            std::vector<int32_t> got(size_t(points) + 1, -7);
            for (int j = 0; j < points; ++j)
                got[size_t(j)] = 300 + 97 * j % 4600;
            soundFontCutoffVariant(variant, v, got.data(), c.count, stride);
            ASSERT_EQ(got[size_t(points)], -7) << "wrote past the last point";
            // The LFO start relative to the block. Points before it get no LFO, and the LFO phase
            // counts from the later of it and the block start.
            const int lfoStart = v.modLfoStart - v.elapsed;
            for (int j = 0; j < points; ++j) {
                const int g = j * stride;
                float cents = v.modEnvCutoffCents * modEnvLevelAt(v, v.elapsed + g);
                if (g >= lfoStart)
                    cents += v.modLfoCutoffCents *
                             referenceTriangle(v.modLfoPhase + float(g - std::max(lfoStart, 0)) * v.modLfoStep);
                // The cutoff index grows as the square root of the frequency, so 2400 cents (two
                // octaves) doubles it. The conversion to table steps therefore divides by 2400.
                const float factor = expWideAt(referenceTableSteps(cents * (kTableSteps / 2400.0f)));
                const float index = float(300 + 97 * j % 4600) * factor;
                // The stage truncates the moved index and clamps it to the table's rows.
                ASSERT_EQ(got[size_t(j)], int32_t(std::clamp(index, 0.0f, float(kCutoffRows - 1)))) << "point " << j;
            }
        }
}

// ---------------------------------------------------------------------------
// Shared tables

using SharedTable = StageFixture;

// The four- and eight-lane wide exponentials give the scalar one's floats
// bit for bit: across the octave boundaries, at both clamps and beyond
// them, and below the smallest normal exponent.
TEST_F(SharedTable, WideExponentialInFourAndEightLanesIsTheScalarOne)
{
    // Both int32 extremes, indexes far outside any octave the float range reaches, and the values
    // around zero.
    std::vector<int32_t> indexes = {INT32_MIN, INT32_MIN + 1, INT32_MAX, -20000000, 20000000, 0, 1, -1};
    // Each octave is 50000 steps (expAt(50000) is 2). Values just either side of each boundary and
    // within octaves are tested for every octave from -201 to 121.
    for (int32_t octave = -201; octave <= 121; ++octave)
        for (int32_t d : {-1, 0, 1, 24999, 49999})
            indexes.push_back(octave * 50000 + d);
    for (int32_t k = -10100000; k <= 6100000; k += 997)
        indexes.push_back(k);
    // Padding to a multiple of 8 lets both the four- and eight-lane rows process whole groups.
    while (indexes.size() % 8 != 0)
        indexes.push_back(0);
    std::vector<float> four(indexes.size()), eight(indexes.size());
    sse2::expWideRow(indexes.data(), four.data(), int(indexes.size()));
    // The eight-lane row runs only where the processor has AVX2, and its results are checked under
    // the same condition.
    if (avx2Available())
        avx2::expWideRow(indexes.data(), eight.data(), int(indexes.size()));
    for (size_t i = 0; i < indexes.size(); i += 4) {
        const float* got = &four[i];
        for (size_t lane = 0; lane < 4; ++lane) {
            const float want = expWideAt(indexes[i + lane]);
            ASSERT_EQ(std::memcmp(&got[lane], &want, sizeof want), 0)
                << "k=" << indexes[i + lane] << " got " << got[lane] << " want " << want;
            if (avx2Available()) {
                ASSERT_EQ(std::memcmp(&eight[i + lane], &want, sizeof want), 0)
                    << "eight lanes, k=" << indexes[i + lane] << " got " << eight[i + lane] << " want " << want;
            }
        }
    }
}

// Octaves apart, the table's entries are exact doublings: the wide
// exponential and the table agree wherever the table reaches, which lets a
// stage whose indexes stay inside it read the table alone.
TEST_F(SharedTable, WideExponentialIsTheTableWithinIt)
{
    // Every index the table holds, both ends included.
    for (int k = -kExpTableHalf; k <= kExpTableHalf; ++k) {
        const float table = expAt(k), wide = expWideAt(k);
        ASSERT_EQ(std::memcmp(&table, &wide, sizeof wide), 0) << "k=" << k;
    }
}

TEST_F(SharedTable, ExponentialAndSineEntries)
{
    EXPECT_EQ(expAt(0), 1.0f);
    // 50000 steps make one octave, so plus and minus one octave give exactly 2 and 0.5.
    EXPECT_EQ(expAt(50000), 2.0f);
    EXPECT_EQ(expAt(-50000), 0.5f);
    EXPECT_EQ(expAt(100000), 4.0f);
    EXPECT_NEAR(expAt(kExpTableHalf), std::exp2(kExpTableHalf / 50000.0), 1e-6);
    EXPECT_NEAR(expAt(-kExpTableHalf), std::exp2(-kExpTableHalf / 50000.0), 1e-7);
    // 4167 is 50000 / 12 rounded, one semitone.
    EXPECT_NEAR(expAt(4167), std::exp2(1.0 / 12.0), 1e-5);

    EXPECT_EQ(sineAt(0), 0.0f);
    // The sine table uses 50000 steps per quarter wave: 50000 is the peak and 25000 is 45 degrees.
    EXPECT_EQ(sineAt(50000), 1.0f);
    EXPECT_EQ(sineAt(-50000), -1.0f);
    EXPECT_NEAR(sineAt(25000), std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(sineAt(kSineTableHalf), std::sin(kSineTableHalf / 50000.0 * std::numbers::pi / 2.0), 1e-7);
}

TEST_F(SharedTable, BuildingAgainFromManyThreadsChangesNothing)
{
    // An entry read before the rebuild, to compare with the same entry afterwards.
    const float before = filterCoefficientsAt(3000, 40)[3];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] { buildSharedTables(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(filterCoefficientsAt(3000, 40)[3], before);
    EXPECT_EQ(expAt(50000), 2.0f);
}

using FilterTable = StageFixture;

TEST_F(FilterTable, ZeroResonanceAtQuarterRateIsTheDampedBilinearLowPass)
{
    // e = 0.5 gives K = 1, and resonance 0 the damping 1.4 (not sqrt 2).
    float c[4];
    computeFilterCoefficients(0.5L, 0, c);
    EXPECT_NEAR(c[0], 1.0 / 3.4, 1e-7);
    EXPECT_NEAR(c[1], 2.0 / 3.4, 1e-7);
    EXPECT_NEAR(c[2], 0.0, 1e-7);
    EXPECT_NEAR(c[3], 0.6 / 3.4, 1e-7);
}

// What a row should hold, worked out here in double precision.
void expectedCoefficients(int row, int column, double out[4])
{
    // The inverse of cutoffIndexOf: (row / 5000)^2 is twice the cutoff over the rate. For example,
    // row 752 is about 500 Hz at 44100 Hz.
    const double e = (row / 5000.0) * (row / 5000.0);
    const double k = 1.0 / std::tan(std::numbers::pi * e / 2.0);
    // Damping from resonance column / 100 on a 0.4 power, clamped to 0.1..1.4. Column 0 gives
    // 1.4142, clamped to 1.4.
    const double d = std::clamp((1.0 - std::pow(column / 100.0, 0.4)) * 1.4142135, 0.1, 1.4);
    const double u = 1.0 / (d * k + k * k + 1.0);
    out[0] = u;
    out[1] = 2.0 * u;
    out[2] = 2.0 * u * (1.0 - k * k);
    out[3] = u * (k * k + 1.0 - d * k);
}

TEST_F(FilterTable, ComputedRowsHoldTheFormula)
{
    // Rows 3535 and 3536 straddle e = 0.5, where K passes 1 and c2 changes sign. 238 and 4879 are
    // the designed range's edges.
    for (int row : {238, 752, 2000, 3535, 3536, 4500, 4879}) {
        // Columns 83 and 84 straddle the damping clamp: 83 gives about 0.1015, and 84 about
        // 0.0953, which is raised to 0.1.
        for (int column : {0, 1, 20, 50, 83, 84, 100, 101}) {
            double expected[4];
            expectedCoefficients(row, column, expected);
            const FilterCoefficients c = filterCoefficientsAt(row, column);
            for (int j = 0; j < 4; ++j) {
                // The tolerance is relative, so small coefficients are held as tightly as large
                // ones; 1e-12 covers a zero expectation.
                const double tolerance = 1e-6 * std::abs(expected[j]) + 1e-12;
                ASSERT_NEAR(c[j], expected[j], tolerance) << "row " << row << " column " << column << " c" << j;
            }
        }
    }
}

TEST_F(FilterTable, DampingIsLimitedToItsRange)
{
    // d recovered from the stored coefficients: c3 / c0 = K^2 + 1 - d K.
    const int row = 3000;
    const double e = (row / 5000.0) * (row / 5000.0);
    const double k = 1.0 / std::tan(std::numbers::pi * e / 2.0);
    auto damping = [&](int column) {
        const FilterCoefficients c = filterCoefficientsAt(row, column);
        // From c3 / c0 = K^2 + 1 - d K, d = (K^2 + 1 - c3 / c0) / K.
        return (k * k + 1.0 - double(c[3]) / double(c[0])) / k;
    };
    EXPECT_NEAR(damping(0), 1.4, 1e-5);
    EXPECT_NEAR(damping(1), (1.0 - std::pow(0.01, 0.4)) * 1.4142135, 1e-5);
    EXPECT_GT(damping(83), 0.1 + 1e-4);
    for (int column = 84; column < kResonanceColumns; ++column)
        EXPECT_NEAR(damping(column), 0.1, 1e-5) << "column " << column;
}

TEST_F(FilterTable, EveryEntryIsTheBuildersFloatsWithC1TwiceC0)
{
    // The table keeps c0, c2 and c3 and gives back c1 as 2 c0: that must be
    // the builder's own float for c1 in every entry, the SoundFont columns'
    // too once they are built apart.
    buildSoundFontTables();
    for (int row = kFirstComputedRow; row <= kLastComputedRow; ++row) {
        const long double e = (row / 5000.0L) * (row / 5000.0L);
        for (int column = 0; column < kFilterColumns; ++column) {
            FilterCoefficients built;
            computeFilterCoefficients(e, column, built.c);
            // Equality compares the stored coefficients, c1 included, to the builder's own floats.
            ASSERT_EQ(filterCoefficientsAt(row, column), built) << "row " << row << " column " << column;
        }
    }
}

TEST_F(FilterTable, RowsOutsideTheDesignedRangeRepeatItsEdges)
{
    for (int column = 0; column < kResonanceColumns; ++column) {
        for (int row = 0; row < kFirstComputedRow; ++row)
            ASSERT_EQ(filterEntryAt(row, column), filterEntryAt(kFirstComputedRow, column))
                << "row " << row << " column " << column;
        for (int row = kLastComputedRow + 1; row < kCutoffRows; ++row)
            ASSERT_EQ(filterEntryAt(row, column), filterEntryAt(kLastComputedRow, column))
                << "row " << row << " column " << column;
    }
    // The first computed row differs from the next, so the edge rows are not simply a constant
    // across the table.
    EXPECT_NE(filterCoefficientsAt(kFirstComputedRow + 1, 0)[0], filterCoefficientsAt(kFirstComputedRow, 0)[0]);
    // The designed range is 50 Hz .. 21000 Hz at 44100 Hz.
    EXPECT_EQ(int(std::sqrt(100.0 / 44100.0) * 5000.0), kFirstComputedRow);
    EXPECT_EQ(int(std::sqrt(42000.0 / 44100.0) * 5000.0), kLastComputedRow);
}

// ---------------------------------------------------------------------------
// Filter

using FilterStage = StageFixture;

float cutoffIndexOf(float hz)
{
    // Maps a frequency to a cutoff position that grows with the square root of its share of the
    // rate. For example, 500 Hz gives about 752.9.
    return std::sqrt(2.0f * hz / kRate) * 5000.0f;
}

Voice filterVoiceAt(float hz, int channels = 1)
{
    // Envelope factor, peak and sustain of 1 leave the cutoff at cutoffPos unless a test sets up
    // an envelope.
    Voice v{};
    v.active = 1;
    v.channels = int16_t(channels);
    v.filterOn = 1;
    v.cutoffPos = cutoffIndexOf(hz);
    v.fenvFactor = v.fenvPeak = v.fenvSustain = 1.0f;
    return v;
}

double sine(double hz, int frame, double phase = 0.0)
{
    return std::sin(2.0 * std::numbers::pi * hz * frame / kRate + phase);
}

// Filters `frames` of the given signals (left, right) in blocks and returns
// both outputs.
struct Stereo {
    std::vector<float> left, right;
};

Stereo runFilter(RenderContext& context, Voice& v, int frames, const std::function<float(int)>& left,
                 const std::function<float(int)>& right, int blockFrames = kBlock)
{
    Stereo out;
    inBlocks(v, frames, blockFrames, [&](int count) {
        for (int i = 0; i < count; ++i) {
            // The signals are functions of the absolute frame, so splitting into other block sizes
            // feeds the same samples.
            context.outLeft[i] = left(v.elapsed + i);
            context.outRight[i] = right(v.elapsed + i);
        }
        filterVoice(context, v, count);
        out.left.insert(out.left.end(), context.outLeft, context.outLeft + count);
        out.right.insert(out.right.end(), context.outRight, context.outRight + count);
    });
    return out;
}

double rmsDb(const std::vector<float>& signal, int from)
{
    // The first `from` frames are skipped so the filter's transient does not count.
    double sum = 0;
    for (size_t i = size_t(from); i < signal.size(); ++i)
        sum += double(signal[i]) * signal[i];
    const double rms = std::sqrt(sum / double(signal.size() - size_t(from)));
    // A full-scale sine has RMS sqrt(0.5), so 0 dB means the sine passes unchanged.
    return 20.0 * std::log10(rms / std::sqrt(0.5)); // relative to a full-scale sine
}

struct PassCase {
    double hz;
    double minDb, maxDb;
};

TEST_F(FilterStage, LowPassAtFiveHundredHertz)
{
    // Below the 500 Hz cutoff the level stays within about 1 dB; at 5 kHz and 10 kHz it is at
    // least 30 and 40 dB down.
    for (const PassCase& c : {PassCase{100, -1, 1}, PassCase{250, -1.5, 1}, PassCase{5000, -200, -30},
                              PassCase{10000, -200, -40}}) {
        Voice v = filterVoiceAt(500.0f);
        const Stereo out = runFilter(context, v, 8192, [&](int f) { return float(sine(c.hz, f)); },
                                     [](int) { return 0.0f; });
        const double db = rmsDb(out.left, 2048);
        EXPECT_GT(db, c.minDb) << c.hz << " Hz";
        EXPECT_LT(db, c.maxDb) << c.hz << " Hz";
        EXPECT_EQ(out.right, std::vector<float>(out.right.size(), 0.0f)) << "a mono voice has no right channel";
    }
}

TEST_F(FilterStage, StereoAndSplitVoicesFilterBothChannelsApart)
{
    for (const int split : {0, 1}) {
        // A split voice has one channel but two halves, so it is filtered like a stereo voice.
        Voice v = filterVoiceAt(500.0f, split ? 1 : 2);
        v.splitStereo = int16_t(split);
        const Stereo out = runFilter(context, v, 8192, [](int f) { return float(sine(100, f)); },
                                     [](int f) { return float(sine(5000, f)); });
        EXPECT_GT(rmsDb(out.left, 2048), -1.0) << "split " << split;
        EXPECT_LT(rmsDb(out.right, 2048), -30.0) << "split " << split;

        // The right channel alone gives the same right output.
        Voice alone = filterVoiceAt(500.0f, split ? 1 : 2);
        alone.splitStereo = int16_t(split);
        // Same voice with silence on the left. An identical right output shows the channels share
        // no filter state.
        const Stereo quiet = runFilter(context, alone, 8192, [](int) { return 0.0f; },
                                       [](int f) { return float(sine(5000, f)); });
        EXPECT_EQ(quiet.right, out.right) << "split " << split;
    }
}

TEST_F(FilterStage, StateCarriesAcrossBlocks)
{
    auto left = [](int f) { return float(0.7 * sine(440, f) + 0.2 * sine(3000, f, 1.0)); };
    auto right = [](int f) { return float(0.5 * sine(1250, f, 0.3)); };
    // Exact equality for 256, 64 and 8-frame blocks, and equal filter state, show that splitting
    // into blocks changes nothing.
    for (const int block : {256, 64, 8}) {
        Voice whole = filterVoiceAt(1200.0f, 2);
        whole.resonancePos = 60.0f;
        const Stereo one = runFilter(context, whole, 512, left, right, 512);
        Voice split = filterVoiceAt(1200.0f, 2);
        split.resonancePos = 60.0f;
        const Stereo many = runFilter(context, split, 512, left, right, block);
        EXPECT_EQ(one.left, many.left) << "blocks of " << block;
        EXPECT_EQ(one.right, many.right) << "blocks of " << block;
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(whole.filterState[c][j], split.filterState[c][j]);
    }
}

TEST_F(FilterStage, FollowsTheDifferenceEquationWithCoefficientsHeldForEightFrames)
{
    // A fast sweep moves the row every frame, so only coefficients taken at
    // frames 0, 8, 16 ... of each block reproduce the output. Blocks that end
    // inside a group of four frames are run too.
    auto input = [](int f) { return float(0.6 * sine(220, f) + 0.3 * sine(2900, f, 0.5) + 0.1 * sine(9100, f)); };
    for (const int block : {kBlock, 13, 6}) {
        Voice v = filterVoiceAt(500.0f);
        // The cutoff glides by 2.5 a frame from 900, within 238..4500, so the coefficient row
        // changes every few frames.
        v.cutoffPos = 900.0f;
        v.cutoffGlideOn = 1;
        v.cutoffStep = 2.5f;
        v.cutoffLow = 238.0f;
        v.cutoffHigh = 4500.0f;
        v.resonancePos = 35.0f;

        // The reference filter's history, kept across blocks as the stage keeps filterState.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double worst = 0;
        inBlocks(v, 1024, block, [&](int count) {
            for (int i = 0; i < count; ++i)
                context.outLeft[i] = input(v.elapsed + i);
            filterVoice(context, v, count);
            FilterCoefficients c{};
            for (int n = 0; n < count; ++n) {
                if (n % 8 == 0)
                    c = filterCoefficientsAt(context.cutoffIndex[n / 8], context.resonanceIndex[n / 8]);
                const double x = input(v.elapsed + n);
                // The guard added to every output alternates sign from the block's first frame:
                // plus on even frames, minus on odd.
                const double guard = n % 2 ? -4.5e-13 : 4.5e-13;
                // The direct-form difference equation, with c1 standing for 2 c0.
                const double y = c[0] * (x + x2) + c[1] * x1 - c[2] * y1 - c[3] * y2 + guard;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                worst = std::max(worst, std::abs(y - context.outLeft[n]));
            }
        });
        EXPECT_LT(worst, 2e-5) << "blocks of " << block;
        // 900 + 1024 * 2.5 = 3460, still below the 4500 bound, so the glide ran the whole time.
        EXPECT_EQ(v.cutoffPos, 900.0f + 1024 * 2.5f) << "the sweep really moved";
    }
}

TEST_F(FilterStage, SilenceSettlesOnTheGuardSignalNotOnDenormals)
{
    Voice v = filterVoiceAt(500.0f);
    // Full resonance rings longest, so the tail decays slowly.
    v.resonancePos = 100.0f;
    runFilter(context, v, 1024, [](int f) { return float(sine(300, f)); }, [](int) { return 0.0f; });
    const Stereo out = runFilter(context, v, 44100, [](int) { return 0.0f; }, [](int) { return 0.0f; });
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_NE(std::fpclassify(out.left[i]), FP_SUBNORMAL) << "frame " << i;
    // After a second of silence the output is tiny but not zero: the guard term keeps the state
    // away from subnormals.
    EXPECT_LT(std::abs(out.left.back()), 1e-9f);
    EXPECT_NE(out.left.back(), 0.0f);
}

TEST_F(FilterStage, GuardAlternatesSignFromTheBlockStart)
{
    Voice v = filterVoiceAt(500.0f);
    std::fill_n(context.outLeft, 8, 0.0f);
    filterVoice(context, v, 8);
    const FilterCoefficients c = filterCoefficientsAt(context.cutoffIndex[0], 0);
    // With zero input and zero state the first output is the guard alone. The second output is
    // -guard minus c2 times that first output.
    EXPECT_EQ(context.outLeft[0], 4.5e-13f);
    EXPECT_FLOAT_EQ(context.outLeft[1], -4.5e-13f - c[2] * 4.5e-13f);
}

TEST_F(FilterStage, IndexesAreTruncatedAndKeptInsideTheTable)
{
    struct Case {
        float cutoff, resonance;
        int row, column;
    };
    // 752.9 truncates to row 752. 6000 clamps to the last row and -12 to row 0. Resonance 250
    // clamps to the last column, while 101 stays a valid column.
    for (const Case& c : {Case{752.9f, 0.0f, 752, 0}, Case{6000.0f, 20.7f, 4999, 20}, Case{-12.0f, 250.0f, 0, kFilterColumns - 1},
                          Case{4999.9f, 101.0f, 4999, 101}}) {
        Voice v = filterVoiceAt(500.0f);
        v.cutoffPos = c.cutoff;
        v.resonancePos = c.resonance;
        std::fill_n(context.outLeft, 16, 0.0f);
        filterVoice(context, v, 16);
        // 16 frames give two points, one per 8 frames, and both must hold the same index.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(context.cutoffIndex[i], c.row) << "cutoff " << c.cutoff;
            ASSERT_EQ(context.resonanceIndex[i], c.column) << "resonance " << c.resonance;
        }
    }
}

TEST_F(FilterStage, CutoffBeyondTheTableFiltersAsTheLastRow)
{
    auto input = [](int f) { return float(sine(9000, f) + sine(17000, f)); };
    Voice beyond = filterVoiceAt(500.0f);
    beyond.cutoffPos = 5600.0f; // 20000 Hz at 32000 Hz
    const Stereo a = runFilter(context, beyond, 1024, input, input);
    Voice last = filterVoiceAt(500.0f);
    last.cutoffPos = 4999.0f;
    const Stereo b = runFilter(context, last, 1024, input, input);
    // A position past the last row must filter exactly as the last row does.
    EXPECT_EQ(a.left, b.left);
}

struct GlideCase {
    const char* name;
    float from, step, low, high, stop;
};

void PrintTo(const GlideCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutoffGlide : public StageFixture, public ::testing::WithParamInterface<GlideCase> {};

TEST_P(CutoffGlide, MovesPerFrameAndStopsAtItsBound)
{
    const GlideCase& c = GetParam();
    Voice v = filterVoiceAt(500.0f);
    v.cutoffPos = c.from;
    v.cutoffGlideOn = 1;
    v.cutoffStep = c.step;
    v.cutoffLow = c.low;
    v.cutoffHigh = c.high;
    std::vector<int> index;
    inBlocks(v, 1024, kBlock, [&](int count) {
        index.resize(index.size() + size_t(count));
        std::vector<int32_t> resonance(static_cast<size_t>(count));
        filterIndexes(context, v, count, 1, index.data() + index.size() - count, resonance.data());
    });
    for (int f = 0; f < 1024; ++f) {
        // Linear from `from` by `step` a frame until it reaches `stop`. Rising reaches 4000 at
        // frame 400, and falling reaches 1500 near frame 552.
        const float expected = c.step > 0 ? std::min(c.from + c.step * f, c.stop) : std::max(c.from + c.step * f, c.stop);
        // Within 1 because the float steps accumulate and are then truncated.
        ASSERT_NEAR(index[size_t(f)], int(expected), 1) << "frame " << f;
    }
    // Once the glide stops, the position is exactly the bound and the glide switches off.
    EXPECT_EQ(index.back(), int(c.stop));
    EXPECT_EQ(v.cutoffGlideOn, 0);
    EXPECT_EQ(v.cutoffPos, c.stop);
}

INSTANTIATE_TEST_SUITE_P(FilterStage, CutoffGlide,
                         ::testing::Values(GlideCase{"Rising", 1000.0f, 7.5f, 238.0f, 4000.0f, 4000.0f},
                                           GlideCase{"Falling", 4259.0f, -5.0f, 1500.0f, 4259.0f, 1500.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterStage, ResonanceGlidesBetweenItsBounds)
{
    Voice v = filterVoiceAt(500.0f);
    v.resonancePos = 0.0f;
    v.resonanceGlideOn = 1;
    v.resonanceStep = 0.25f;
    v.resonanceLow = 0.0f;
    v.resonanceHigh = 100.0f;
    std::vector<int> column;
    inBlocks(v, 512, kBlock, [&](int count) {
        column.resize(column.size() + size_t(count));
        std::vector<int32_t> cutoff(static_cast<size_t>(count));
        filterIndexes(context, v, count, 1, cutoff.data(), column.data() + column.size() - count);
    });
    EXPECT_EQ(column[0], 0);
    // Frame 201 is at 50.25, truncated to 50; frame 399 is at 99.75, truncated to 99.
    EXPECT_EQ(column[201], 50);
    EXPECT_EQ(column[399], 99);
    // Frame 400 reaches the upper bound, 100, and the glide holds there.
    EXPECT_EQ(column[400], 100);
    EXPECT_EQ(column[511], 100);
    EXPECT_EQ(v.resonanceGlideOn, 0);
}

// The cutoff envelope as voice setup builds it: attack from `start` to
// `peak`, hold, decay to start + (peak - start) * share.
struct EnvelopeShape {
    float start, peak, share;
    int attack, decayStart, decayEnd, release;

    // The sustain lies between start and peak at share of the way. With start 0.4, peak 1 and
    // share 0.5 it is 0.7.
    float sustain() const { return start + (peak - start) * share; }
    // The expected factor at frame f: a linear attack to the peak, a hold until the decay starts,
    // a linear decay, then the sustain.
    float at(int f) const
    {
        if (f < attack)
            return start + (peak - start) * float(f) / float(attack);
        if (f < decayStart)
            return peak;
        if (f < decayEnd)
            return peak + (sustain() - peak) * float(f - decayStart) / float(decayEnd - decayStart);
        return sustain();
    }
};

void setCutoffEnvelope(Voice& v, const EnvelopeShape& s)
{
    v.fenvStart = s.start;
    v.fenvPeak = s.peak;
    v.fenvOn = 1;
    v.fenvAttackOn = 1;
    v.fenvAttackEnd = s.attack;
    v.fenvX = s.start;
    v.fenvFactor = 1.0f;
    v.fenvStep = (s.peak - s.start) / float(s.attack);
    v.fenvDecayStart = s.decayStart;
    v.fenvDecayEnd = s.decayEnd;
    v.fenvDecayLength = s.decayEnd - s.decayStart;
    v.fenvDecayOn = 1;
    v.fenvSustain = s.sustain();
    v.fenvDecayX = s.peak;
    v.fenvDecayStep = (v.fenvSustain - s.peak) / float(v.fenvDecayLength);
    // Only the release length is set here. The release tests start one with releaseFilterEnvelope.
    v.fenvReleaseStart = 0;
    v.fenvReleaseEnd = v.fenvReleaseLength = s.release;
}

std::vector<int> cutoffIndexes(RenderContext& context, Voice& v, int frames)
{
    std::vector<int> index;
    inBlocks(v, frames, kBlock, [&](int count) {
        index.resize(index.size() + size_t(count));
        std::vector<int32_t> resonance(static_cast<size_t>(count));
        // Stride 1 gives one cutoff index per frame, so frames map to indexes one to one.
        filterIndexes(context, v, count, 1, index.data() + index.size() - count, resonance.data());
    });
    return index;
}

struct CutoffEnvelopeCase {
    const char* name;
    EnvelopeShape shape;
};

void PrintTo(const CutoffEnvelopeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutoffEnvelope : public StageFixture, public ::testing::WithParamInterface<CutoffEnvelopeCase> {};

TEST_P(CutoffEnvelope, RunsFromStartOverPeakToSustain)
{
    const EnvelopeShape& s = GetParam().shape;
    Voice v = filterVoiceAt(500.0f);
    v.cutoffPos = 4000.0f;
    setCutoffEnvelope(v, s);
    const int frames = s.decayEnd + 1024;
    const std::vector<int> index = cutoffIndexes(context, v, frames);
    for (int f = 0; f < frames; ++f)
        ASSERT_NEAR(index[size_t(f)], 4000.0f * s.at(f), 1.01f) << "frame " << f;
    EXPECT_EQ(index[0], int(4000.0f * s.start));
    EXPECT_EQ(index[size_t(s.attack)], int(4000.0f * s.peak));
    EXPECT_EQ(index.back(), int(4000.0f * s.sustain()));
    EXPECT_EQ(v.fenvOn, 0);
    EXPECT_EQ(v.fenvAttackOn, 0);
    EXPECT_EQ(v.fenvDecayOn, 0);
    // After the decay the factor is left at the sustain, and every envelope flag is off.
    EXPECT_FLOAT_EQ(v.fenvFactor, s.sustain());
}

INSTANTIATE_TEST_SUITE_P(
    FilterStage, CutoffEnvelope,
    ::testing::Values(CutoffEnvelopeCase{"Opening", {0.4f, 1.0f, 0.5f, 1024, 1536, 3584, 1024}},
                      CutoffEnvelopeCase{"Closing", {1.0f, 0.5f, 0.25f, 1000, 1000, 2100, 1024}},
                      CutoffEnvelopeCase{"StagesMidBlock", {0.3f, 1.0f, 0.8f, 100, 300, 700, 1024}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterStage, NoteOffDuringTheCutoffAttackReleasesFromTheReachedCutoff)
{
    const EnvelopeShape s{0.5f, 1.0f, 0.5f, 1024, 1536, 2560, 1024};
    Voice v = filterVoiceAt(500.0f);
    v.cutoffPos = 4000.0f;
    setCutoffEnvelope(v, s);
    std::vector<int> index = cutoffIndexes(context, v, 512);
    // Note-off at frame 512, halfway through the 1024-frame attack.
    releaseFilterEnvelope(v);
    const std::vector<int> rest = cutoffIndexes(context, v, 1536);
    index.insert(index.end(), rest.begin(), rest.end());

    // At frame 512 the attack has reached 0.5 + 0.5 * 512 / 1024 = 0.75. The release falls from
    // there back to the start, 0.5, over 1024 frames.
    const float reached = s.at(512); // 0.75
    for (int f = 512; f < 1536; ++f) {
        const float expected = reached + (s.start - reached) * float(f - 512) / 1024.0f;
        ASSERT_NEAR(index[size_t(f)], 4000.0f * expected, 1.01f) << "frame " << f;
    }
    // The release ends at frame 1536, and the factor stays at the start level after it.
    for (int f = 1536; f < 2048; ++f)
        ASSERT_EQ(index[size_t(f)], int(4000.0f * s.start)) << "frame " << f;
    EXPECT_EQ(v.fenvOn, 0);
    EXPECT_FLOAT_EQ(v.fenvFactor, s.start);
}

TEST_F(FilterStage, NoteOffDuringTheCutoffDecayReleasesFromTheReachedCutoff)
{
    // Start 1, peak 0.5, sustain 0.75. At frame 1024 the decay (512..2560) is a quarter through:
    // 0.5625.
    const EnvelopeShape s{1.0f, 0.5f, 0.5f, 256, 512, 2560, 512};
    Voice v = filterVoiceAt(500.0f);
    v.cutoffPos = 4000.0f;
    setCutoffEnvelope(v, s);
    std::vector<int> index = cutoffIndexes(context, v, 1024);
    releaseFilterEnvelope(v);
    const std::vector<int> rest = cutoffIndexes(context, v, 1024);
    index.insert(index.end(), rest.begin(), rest.end());

    const float reached = s.at(1024);
    EXPECT_NEAR(index[1023], 4000.0f * s.at(1023), 1.01f);
    for (int f = 1024; f < 1536; ++f) {
        const float expected = reached + (s.start - reached) * float(f - 1024) / 512.0f;
        ASSERT_NEAR(index[size_t(f)], 4000.0f * expected, 1.01f) << "frame " << f;
    }
    // The release returns the factor to the start, 1, so the index comes back to 4000.
    EXPECT_EQ(index.back(), 4000);
    EXPECT_EQ(v.fenvOn, 0);
}

TEST_F(FilterStage, NoteOffAfterTheDecayReleasesFromSustain)
{
    const EnvelopeShape s{0.25f, 1.0f, 0.5f, 256, 256, 768, 768};
    Voice v = filterVoiceAt(500.0f);
    v.cutoffPos = 4000.0f;
    setCutoffEnvelope(v, s);
    cutoffIndexes(context, v, 1024);
    // After 1024 frames the whole envelope has ended at the sustain of 0.625 and is off.
    ASSERT_EQ(v.fenvOn, 0);
    releaseFilterEnvelope(v);
    const std::vector<int> index = cutoffIndexes(context, v, 1024);
    EXPECT_EQ(index[0], int(4000.0f * s.sustain()));
    // Frame 384 is halfway through the 768-frame release from the sustain down to the start.
    EXPECT_NEAR(index[384], 4000.0f * (s.sustain() + s.start) / 2.0f, 1.01f);
    EXPECT_EQ(index[800], int(4000.0f * s.start));
    EXPECT_FLOAT_EQ(v.fenvFactor, s.start);
}

// ---------------------------------------------------------------------------
// Volume and pan

using GainStage = StageFixture;

std::vector<std::pair<float, float>> gainsOver(RenderContext& context, Voice& v, int frames)
{
    std::vector<std::pair<float, float>> gains;
    inBlocks(v, frames, kBlock, [&](int count) {
        // When nothing moves in a block, fillGains sets steadyGains and one gain per side rather
        // than one per frame.
        fillGains(context, v, count);
        // A block where nothing moves has one gain per side.
        for (int i = 0; i < count; ++i)
            gains.emplace_back(context.steadyGains ? context.steadyGainLeft : context.gainLeft[i],
                               context.steadyGains ? context.steadyGainRight : context.gainRight[i]);
    });
    return gains;
}

TEST_F(GainStage, SteadyVolumeAndPan)
{
    struct Case {
        float volume, panLeft, panRight;
    };
    for (const Case& c : {Case{0.5f, 1.0f, 1.0f}, Case{0.8f, 1.0f, 0.25f}, Case{1.0f, 0.3f, 1.0f}}) {
        Voice v{};
        v.volume = c.volume;
        v.panLeft = c.panLeft;
        v.panRight = c.panRight;
        for (const auto& [l, r] : gainsOver(context, v, 512)) {
            // A steady gain is volume times the side's pan.
            ASSERT_EQ(l, c.volume * c.panLeft);
            ASSERT_EQ(r, c.volume * c.panRight);
        }
    }
}

TEST_F(GainStage, VolumeRampReachesItsTargetAcrossBlocks)
{
    Voice v{};
    // The voice is 1024 frames in, so the ramp's end is the absolute frame 1424, 400 frames on.
    v.elapsed = 1024;
    v.volume = 0.2f;
    v.panLeft = v.panRight = 1.0f;
    v.volumeRampOn = 1;
    v.volumeTarget = 1.0f;
    v.volumeRampEnd = 1024 + 400;
    v.volumeStep = 0.8f / 400.0f;
    const auto g = gainsOver(context, v, 768);
    for (int i = 0; i < 400; ++i) {
        // 0.8 over 400 frames is 0.002 a frame, the same on both sides because both pans are 1.
        ASSERT_NEAR(g[size_t(i)].first, 0.2f + 0.002f * float(i), 1e-6f) << "frame " << i;
        ASSERT_EQ(g[size_t(i)].first, g[size_t(i)].second);
    }
    for (int i = 400; i < 768; ++i)
        ASSERT_EQ(g[size_t(i)].first, 1.0f) << "frame " << i;
    EXPECT_EQ(v.volumeRampOn, 0);
    EXPECT_EQ(v.volume, 1.0f);
}

TEST_F(GainStage, PanRampMovesEachSideToItsTarget)
{
    Voice v{};
    v.volume = 0.5f;
    v.panLeft = 1.0f;
    v.panRight = 1.0f;
    v.panRampOn = 1;
    v.panTargetLeft = 0.0f;
    v.panTargetRight = 1.0f;
    v.panStepLeft = -1.0f / 320.0f;
    v.panStepRight = 0.0f;
    v.panRampEnd = 320;
    const auto g = gainsOver(context, v, 512);
    EXPECT_EQ(g[0].first, 0.5f);
    EXPECT_NEAR(g[160].first, 0.25f, 1e-6f);
    // At frame 300 the left pan is 1 - 300 / 320 = 20 / 320, times the volume 0.5.
    EXPECT_NEAR(g[300].first, 0.5f * 20.0f / 320.0f, 1e-6f);
    for (int i = 320; i < 512; ++i) {
        ASSERT_EQ(g[size_t(i)].first, 0.0f) << "frame " << i;
        ASSERT_EQ(g[size_t(i)].second, 0.5f) << "frame " << i;
    }
    EXPECT_EQ(v.panRampOn, 0);
    EXPECT_EQ(v.panLeft, 0.0f);
}

TEST_F(GainStage, VolumeAndPanRampTogether)
{
    Voice v{};
    v.volume = 1.0f;
    v.volumeRampOn = 1;
    v.volumeTarget = 0.0f;
    v.volumeStep = -1.0f / 256.0f;
    v.volumeRampEnd = 256;
    v.panLeft = 0.5f;
    v.panRight = 1.0f;
    v.panRampOn = 1;
    v.panTargetLeft = 1.0f;
    v.panTargetRight = 0.5f;
    v.panStepLeft = 0.5f / 128.0f;
    v.panStepRight = -0.5f / 128.0f;
    v.panRampEnd = 128;
    const auto g = gainsOver(context, v, 256);
    // At frame 64 the volume is 0.75, the left pan 0.5 + 64 * 0.5 / 128 = 0.75, and the right pan
    // 0.75.
    EXPECT_NEAR(g[64].first, 0.75f * 0.75f, 1e-6f);
    EXPECT_NEAR(g[64].second, 0.75f * 0.75f, 1e-6f);
    // At frame 192 the volume is 0.25, and the pan ramp ended at 128 on 1 and 0.5.
    EXPECT_NEAR(g[192].first, 0.25f * 1.0f, 1e-6f);
    EXPECT_NEAR(g[192].second, 0.25f * 0.5f, 1e-6f);
}

} // namespace
} // namespace tv
