// A mono voice is rendered as one channel and put on both sides only by the
// mix: what reaches the outputs, and the peaks the meters and voice stealing
// read, must be exactly what the same sound gives as a stereo sample whose
// two channels are equal. A hard-panned voice adds nothing to the silent side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Sample.h"
#include "render/RenderContext.h"
#include "render/RenderVoice.h"
#include "render/Stages.h"
#include "support/LoopingSample.h"

namespace tv {
namespace {

constexpr int kBlock = 64;
constexpr int kFrames = 6000;

// An engine with one part playing one looping 16-bit sample, mono or as a
// stereo sample with both channels equal.
struct OneSample {
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();

    OneSample(int channels, bool filter)
    {
        Zone& z = loopingSamplePart(*engine, 0, channels, kFrames, [](int frame, int) {
            return int16_t(9000 * std::sin(0.031 * frame) + 4000 * std::sin(0.377 * frame));
        });
        if (filter) {
            z.cutoff = 2000;
            z.resonance = 6;
        }
        z.ampAttack = 0.005f;
        z.ampDecay = 0.02f;
        z.ampSustain = 0.6f;
        z.ampRelease = 0.01f;
    }

    Voice* voice()
    {
        for (int i = 0; i < engine->voiceHighWater; ++i)
            if (engine->voices[i].active)
                return &engine->voices[i];
        return nullptr;
    }
};

struct PanCase {
    const char* name;
    float panLeft, panRight;
    bool ramp; // from the centre to the pan over 300 frames
    bool filter;
};

const PanCase kPanCases[] = {
    {"Centre", 1.0f, 1.0f, false, false},
    {"CentreFiltered", 1.0f, 1.0f, false, true},
    {"Partial", 0.8f, 0.55f, false, true},
    {"HardLeft", 1.0f, 0.0f, false, false},
    {"HardRightFiltered", 0.0f, 1.0f, false, true},
    {"RampToHardLeft", 1.0f, 0.0f, true, false},
    {"RampToPartial", 0.3f, 0.9f, true, true},
};

class MonoMix : public ::testing::TestWithParam<PanCase> {
protected:
    void SetUp() override
    {
        buildSharedTables();
        ASSERT_TRUE(context.resize(kBlock));
        context.quality = 2;
        context.masterGain = 0.5f;
    }

    static void setPan(Voice& v, const PanCase& c)
    {
        if (!c.ramp) {
            v.panLeft = c.panLeft;
            v.panRight = c.panRight;
            return;
        }
        v.panLeft = v.panRight = 1.0f;
        v.panRampOn = 1;
        v.panRampEnd = v.elapsed + 300;
        v.panStepLeft = (c.panLeft - 1.0f) / 300.0f;
        v.panStepRight = (c.panRight - 1.0f) / 300.0f;
        v.panTargetLeft = c.panLeft;
        v.panTargetRight = c.panRight;
    }

    RenderContext context;
};

TEST_P(MonoMix, GivesTheOutputsAndPeaksOfAStereoSampleWithEqualChannels)
{
    const PanCase& c = GetParam();
    OneSample mono(1, c.filter), stereo(2, c.filter);
    for (OneSample* s : {&mono, &stereo})
        noteOn(*s->engine, 0, 60, 100, 0);
    Voice* m = mono.voice();
    Voice* st = stereo.voice();
    ASSERT_TRUE(m && st);
    ASSERT_TRUE(rendersOneChannel(*m));
    ASSERT_FALSE(rendersOneChannel(*st));
    setPan(*m, c);
    setPan(*st, c);

    // Attack, decay, sustain, then a release that ends the voice.
    const bool hardLeft = c.panRight == 0.0f, hardRight = c.panLeft == 0.0f;
    for (int block = 0; block < 60 && m->active; ++block) {
        if (block == 45) {
            noteOff(*mono.engine, 0, 60, 0);
            noteOff(*stereo.engine, 0, 60, 0);
        }
        // Marks in the outputs show what the mix adds and what it leaves.
        std::vector<float> monoLeft(kBlock + 32, 0.25f), monoRight(kBlock + 32, -0.5f);
        std::vector<float> stereoLeft = monoLeft, stereoRight = monoRight;
        renderVoice(context, *m, kBlock, monoLeft.data(), monoRight.data());
        renderVoice(context, *st, kBlock, stereoLeft.data(), stereoRight.data());

        ASSERT_EQ(monoLeft, stereoLeft) << "block " << block;
        ASSERT_EQ(monoRight, stereoRight) << "block " << block;
        ASSERT_EQ(m->blockPeak, st->blockPeak) << "block " << block;
        ASSERT_EQ(m->attackPeak, st->attackPeak) << "block " << block;
        ASSERT_EQ(m->maxPeak, st->maxPeak) << "block " << block;
        ASSERT_EQ(m->active, st->active) << "block " << block;

        // Once the pan has arrived, the silent side gets nothing at all, and
        // the peak is the sounding side's, taken at every fourth frame.
        const bool arrived = !c.ramp || m->panRampOn == 0;
        if (arrived && (hardLeft || hardRight) && block > 5) {
            const std::vector<float>& silent = hardLeft ? monoRight : monoLeft;
            const std::vector<float>& sounding = hardLeft ? monoLeft : monoRight;
            const float mark = hardLeft ? -0.5f : 0.25f;
            const float base = hardLeft ? 0.25f : -0.5f;
            EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [&](float x) { return x == mark; }));
            float peak = 0.0f;
            for (int i = 0; i < kBlock; i += 4)
                peak = std::max(peak, std::fabs(sounding[size_t(i)] - base));
            EXPECT_NEAR(m->blockPeak, peak, 1e-7f) << "block " << block;
            EXPECT_GT(m->blockPeak, 0.0f) << "block " << block;
        }
    }
    EXPECT_EQ(m->active, 0) << "the release ends the voice";
}

INSTANTIATE_TEST_SUITE_P(Render, MonoMix, ::testing::ValuesIn(kPanCases),
                         [](const ::testing::TestParamInfo<PanCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tv
