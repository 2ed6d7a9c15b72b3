// Controllers, program changes and pitch bend on a part, and how sounding
// voices follow them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/Controllers.h"
#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Sample.h"

namespace tv::test {
namespace {

// `e` and `in` are bound to the heap engine and its instrument slot 0 at construction, so `engine`
// has to stay declared before them.
class Controllers : public ::testing::Test {
protected:
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    Engine& e = *engine;
    Instrument& in = e.instruments[0];

    // Presets by (bank, program), each with one zone over one sample.
    void build(std::vector<std::pair<int, int>> presets, int part = 0)
    {
        // Every preset gets one default zone, and all of them share one mono 16-bit sample of
        // 44100 frames, fully resident; the trailing () value-initialises each array.
        in.presetCount = int(presets.size());
        in.presets = new Preset[presets.size()]();
        for (size_t i = 0; i < presets.size(); ++i) {
            in.presets[i].bank = presets[i].first;
            in.presets[i].program = presets[i].second;
            in.presets[i].zoneCount = 1;
            in.presets[i].zones = new Zone[1]();
            setZoneDefaults(in.presets[i].zones[0]);
        }
        in.sampleCount = 1;
        in.samples = new Sample[1]();
        in.samples[0].channels = 1;
        in.samples[0].format = kFormatS16;
        in.samples[0].sampleRate = 44100;
        in.samples[0].frames = in.samples[0].residentFrames = 44100;
        e.parts[part].instrument = &in;
    }

    // The tests rely on the first note-on taking voice slot 0.
    Voice& voice() { return e.voices[0]; }
};

TEST_F(Controllers, VolumeRampsOnlyOnChange)
{
    build({{0, 0}});
    noteOn(e, 0, 60, 127, 0);
    // CC 7 at 64 ramps to (64/127)^2, about 0.254, over 880 frames: 20 ms at 44100 Hz is 882,
    // taken in whole groups of four.
    controlChange(e, 0, 7, 64, 0);
    EXPECT_EQ(voice().volumeRampOn, 1);
    EXPECT_EQ(voice().volumeRampEnd, 880); // 20 ms
    EXPECT_NEAR(voice().volumeTarget, std::pow(64.0 / 127.0, 2.0), 1e-6);
    // The flag is cleared by hand so that a repeat of the same value can be seen not to start a
    // new ramp.
    voice().volumeRampOn = 0;
    controlChange(e, 0, 7, 64, 0); // the same value again
    EXPECT_EQ(voice().volumeRampOn, 0);

    // Pan 127 is hard right: the left target falls to 0 while the right stays at 1.
    controlChange(e, 0, 10, 127, 0);
    EXPECT_EQ(voice().panRampOn, 1);
    EXPECT_FLOAT_EQ(voice().panTargetLeft, 0.0f);
    EXPECT_FLOAT_EQ(voice().panTargetRight, 1.0f);

    // Reset all controllers: back to full volume and the centre, with ramps
    // (from where the finished ramps left the voice).
    voice().volumeRampOn = voice().panRampOn = 0;
    // Leaving volume and panLeft where the ramps ended makes the reset a real change, so ramps are
    // expected again.
    voice().volume = voice().volumeTarget;
    voice().panLeft = 0.0f;
    controlChange(e, 0, 121, 0, 0);
    EXPECT_EQ(e.parts[0].volumeCC, 127);
    EXPECT_EQ(voice().volumeRampOn, 1);
    EXPECT_FLOAT_EQ(voice().volumeTarget, 1.0f);
    EXPECT_EQ(voice().panRampOn, 1);
    EXPECT_FLOAT_EQ(voice().panTargetLeft, 1.0f);
}

TEST_F(Controllers, FilteredControllersAndRegisteredParameters)
{
    build({{0, 0}});
    // With controller 64 filtered, a sustain message changes neither the pedal state nor the
    // stored value 5.
    e.MidiFilter[64] = 1;
    e.parts[0].ccValue[64] = 5;
    controlChange(e, 0, 64, 127, 0);
    EXPECT_EQ(e.parts[0].sustainPedal, 0);
    EXPECT_EQ(e.parts[0].ccValue[64], 5);

    const struct {
        int rpnMsb, rpnLsb, data;
        int semitones;
    } cases[] = {{0, 0, 30, 24}, {0, 0, 12, 12}, {0, 1, 30, 0}};
    for (const auto& c : cases) {
        Part& p = e.parts[0];
        p.bendRangeSemitones = 0;
        controlChange(e, 0, 101, c.rpnMsb, 0);
        controlChange(e, 0, 100, c.rpnLsb, 0);
        controlChange(e, 0, 6, c.data, 0);
        EXPECT_EQ(p.bendRangeSemitones, c.semitones) << c.rpnLsb << " " << c.data;
    }
}

TEST_F(Controllers, ProgramChangesChooseByBankAndProgram)
{
    // An exact bank and program wins, and otherwise the same program in another bank is used. On
    // the percussion presets a program between two takes the lower one (20 gives 16, 10 gives 0),
    // bank 128 is reachable from part 3 too, and with no fit the lowest preset is chosen.
    const struct {
        std::vector<std::pair<int, int>> presets;
        int part, bank, program;
        std::pair<int, int> chosen;
    } cases[] = {
        {{{0, 3}, {1, 5}, {0, 5}}, 0, 0, 5, {0, 5}},
        {{{0, 3}, {1, 5}}, 0, 0, 5, {1, 5}},
        {{{0, 3}, {1, 5}, {0, 5}}, 0, 1, 5, {1, 5}},
        {{{128, 0}, {128, 16}, {128, 25}}, 9, 0, 20, {128, 16}},
        {{{128, 0}, {128, 16}, {128, 25}}, 9, 0, 10, {128, 0}},
        {{{0, 0}, {128, 16}}, 3, 128, 40, {128, 16}}, // the percussion bank on any part
        {{{0, 7}, {8, 2}, {0, 1}}, 0, 5, 99, {0, 1}},  // nothing fits: the lowest
    };
    for (const auto& c : cases) {
        // A fresh engine for each case keeps one case's choice from carrying into the next.
        engine = std::make_unique<Engine>();
        Engine& fresh = *engine;
        Instrument& slot = fresh.instruments[0];
        slot.presetCount = int(c.presets.size());
        slot.presets = new Preset[c.presets.size()]();
        for (size_t i = 0; i < c.presets.size(); ++i) {
            slot.presets[i].bank = c.presets[i].first;
            slot.presets[i].program = c.presets[i].second;
        }
        fresh.parts[c.part].instrument = &slot;
        fresh.parts[c.part].AttackOverride = 1;
        // The bank goes out as CC 0 (bank / 128) and CC 32 (bank % 128), so bank 128 is sent as 1
        // and 0.
        controlChange(fresh, c.part, 0, c.bank / 128, 0);
        controlChange(fresh, c.part, 32, c.bank % 128, 0);
        programChange(fresh, c.part, c.program);
        const Preset& p = slot.presets[fresh.parts[c.part].PresetNr];
        EXPECT_EQ(std::make_pair(p.bank, p.program), c.chosen) << "program " << c.program;
    }
}

TEST_F(Controllers, PitchBendReachesTheFullRange)
{
    build({{0, 0}});
    const struct {
        int low, high, bend;
    } cases[] = {{127, 127, 8192}, {0, 0, -8192}, {0, 64, 0}, {0, 96, 4096}};
    for (const auto& c : cases) {
        pitchBendChange(e, 0, c.low, c.high);
        EXPECT_EQ(e.parts[0].pitchBend, c.bend) << c.low << " " << c.high;
    }
    pitchBendChange(e, 0, 0, 64);
    noteOn(e, 0, 60, 100, 0);
    // A bend from the centre to full on a sounding note glides over one 2048-frame block to
    // 2^(2/12), two semitones up.
    pitchBendChange(e, 0, 127, 127);
    EXPECT_EQ(voice().glideOn, 1);
    EXPECT_EQ(voice().glideEnd, 2048); // a block: shorter than 50 ms
    EXPECT_NEAR(voice().glideTarget, std::exp2(2.0 / 12.0), 1e-6);
}

TEST_F(Controllers, LfoRateChangeRetimesTheCurrentSegment)
{
    build({{0, 0}});
    Part& p = e.parts[0];
    p.ModOff = 2;
    noteOn(e, 0, 60, 100, 0);
    Voice& v = voice();
    ASSERT_EQ(v.lfoOn, 1);
    // The voice is placed 1000 frames in at phase 0.5, so the rate change has to retime only what
    // is left of the current quarter.
    v.elapsed = 1000;
    v.lfoPhase = 0.5f;
    v.lfoTurns = 0;
    p.ModFreq = 10;
    // At 10 Hz the period is 4410 frames. The new quarter is 1100 frames, and the remaining half
    // of the phase is spread over 548 frames, 0.5 / 548 a frame.
    modRateChanged(e, 0);
    EXPECT_EQ(v.lfoNewQuarter, 1100);
    EXPECT_EQ(v.lfoRateChanged, 1);
    EXPECT_EQ(v.lfoNextTurn, 1000 + 548);
    EXPECT_FLOAT_EQ(v.lfoPhaseStep, 0.5f / 548);
}

TEST_F(Controllers, BrightnessSwitchesAFilterOnFromFullyOpen)
{
    build({{0, 0}});
    noteOn(e, 0, 60, 100, 0);
    ASSERT_EQ(voice().filterOn, 0);
    // CC 74 at 16 gives (16/64)^2 of the 50..20000 Hz span above 50, about 1297 Hz. The filter
    // switches on at the fully open 20000 Hz and glides down, so its step is negative.
    controlChange(e, 0, 74, 16, 0);
    Voice& v = voice();
    EXPECT_EQ(v.filterOn, 1);
    EXPECT_FLOAT_EQ(v.cutoffPos, cutoffToIndex(e, 20000));
    EXPECT_EQ(v.cutoffGlideOn, 1);
    const float target = cutoffToIndex(e, (16.0f / 64) * (16.0f / 64) * (20000 - 50) + 50);
    EXPECT_FLOAT_EQ(v.cutoffLow, target);
    EXPECT_LT(v.cutoffStep, 0);
    EXPECT_FLOAT_EQ(v.fenvFactor, 1.0f);
}

TEST_F(Controllers, ModWheelFadesTheDepth)
{
    build({{0, 0}});
    // The wheel sits at 20 before the note so the note starts with partial depth; moving it to 127
    // fades toward 1.0 over 1024 frames.
    e.parts[0].modWheel = 20;
    noteOn(e, 0, 60, 100, 0);
    ASSERT_EQ(voice().lfoOn, 1);
    controlChange(e, 0, 1, 127, 0);
    EXPECT_EQ(voice().lfoFadeOn, 1);
    EXPECT_EQ(voice().lfoFadeEnd, 1024); // half a block
    EXPECT_FLOAT_EQ(voice().lfoDepthTarget, 1.0f);
}

TEST_F(Controllers, AllSoundOffSilencesAtOnceWhereAllNotesOffFades)
{
    build({{0, 0}});
    // The 2 s zone release shows that both controllers cut with their own short fade instead.
    in.presets[0].zones[0].ampRelease = 2.0f;
    const struct {
        int controller;
        bool pedal;
        int fadeFrames; // to silence, as the cut's linear fade lasts
    } cases[] = {
        {120, false, 132}, // 3 ms, in whole groups of four frames
        {120, true, 132},
        {123, false, 880}, // 20 ms, in whole groups of four frames
    };
    for (const auto& c : cases) {
        e.killAllVoices();
        controlChange(e, 0, 64, c.pedal ? 127 : 0, 0);
        noteOn(e, 0, 60, 100, 0);
        Voice& v = voice();
        ASSERT_EQ(v.active, 1);
        controlChange(e, 0, c.controller, 0, 0);
        EXPECT_EQ(v.releaseOn, 1) << c.controller;
        EXPECT_EQ(v.held, 0) << c.controller;
        EXPECT_EQ(v.releaseEnd - v.releaseStart, c.fadeFrames) << c.controller;
        // The pedal is let up so the next case starts without it.
        controlChange(e, 0, 64, 0, 0);
    }
}

} // namespace
} // namespace tv::test
