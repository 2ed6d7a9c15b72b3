/*
 * Checks the Engine's state as it is built and the part-level operations that read and rewrite
 * that state. These cover pan and voice-limit lookups, mute and solo blocking, linking parts to a
 * shared instrument, and freeing instruments nothing refers to. They also cover counting sample
 * memory, showing preset values on a part, resetting controllers and overrides, and clearing
 * voices. Each test builds its own engine with makeEngine, so no state passes between tests.
 * fillSlot puts a one-preset instrument into a pool slot, and a test then hangs it on parts or
 * voices by pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>

#include "engine/Engine.h"
#include "model/Sample.h"

namespace tv::test {
namespace {

// A default OutputDefaults leaves the engine's own output settings, such as the 15 extra outputs
// checked in Defaults.
std::unique_ptr<Engine> makeEngine(const OutputDefaults& outputs = {})
{
    return std::make_unique<Engine>(outputs);
}

// A pool slot holding one preset of `zones` default zones.
Instrument& fillSlot(Engine& e, int slot, int zones = 1)
{
    // The pool slot is filled in place; new[] with () zeroes each preset and zone before
    // setZoneDefaults writes the zone defaults.
    Instrument& in = e.instruments[slot];
    in.presetCount = 1;
    in.presets = new Preset[1]();
    in.presets[0].zoneCount = zones;
    in.presets[0].zones = new Zone[zones]();
    for (int i = 0; i < zones; ++i)
        setZoneDefaults(in.presets[0].zones[i]);
    return in;
}

TEST(Engine, Defaults)
{
    auto e = makeEngine();
    EXPECT_FALSE(e->busy);
    EXPECT_EQ(e->masterGain, 0.5f);
    EXPECT_EQ(e->extraOutputs, 15);
    EXPECT_EQ(e->StreamingSize, 65536);
    EXPECT_EQ(e->HQResampling, 2);
    EXPECT_EQ(e->VelocitySensitivity, 1000);
    EXPECT_EQ(e->sampleRate, 44100.0f);
    EXPECT_EQ(e->blockSize, 2048);
    for (int k = 0; k < kMidiParts; ++k) {
        EXPECT_EQ(e->midiChannel[k], k);
        EXPECT_EQ(e->blocked[k], 0);
    }
    for (const Part& p : e->parts) {
        EXPECT_EQ(p.instrument, nullptr);
        EXPECT_EQ(p.PatchStreaming, -1);
        EXPECT_EQ(p.volumeCC, 127);
        EXPECT_EQ(p.expressionCC, 127);
        EXPECT_EQ(p.panCC, 64);
        EXPECT_EQ(p.modWheel, 0);
        for (int c = 0; c < 128; ++c) {
            // Volume (7) and expression (11) start at 127; 8, 10 and 71..75 start at the centre,
            // 64; every other controller starts at 0.
            const int expected = c == 7 || c == 11 ? 127 : c == 8 || c == 10 || (c >= 71 && c <= 75) ? 64 : 0;
            ASSERT_EQ(p.ccValue[c], expected) << c;
        }
        EXPECT_EQ(p.soundCtl[2].value, 64);
        EXPECT_EQ(p.soundCtl[2].received, 0);
        EXPECT_EQ(p.Sustain, 1.0f);
        EXPECT_EQ(p.Velocity, 2.0f);
        EXPECT_EQ(p.PitchBend, 2);
        EXPECT_EQ(p.ModFreq, 5.0f);
        EXPECT_EQ(p.ModPitch, 100.0f);
        EXPECT_EQ(p.Cutoff, 20000.0f);
        EXPECT_EQ(p.FilterSustain, 1.0f);
        EXPECT_EQ(p.voiceoptions.Poly, 256);
        EXPECT_EQ(p.voiceoptions.KillMode, 1);
        EXPECT_EQ(p.voiceoptions.FadeTime, 10);
        EXPECT_EQ(p.AdvImport.MemAlloc, 1);
        EXPECT_EQ(p.AdvImport.Length, 1.0f);
        EXPECT_EQ(p.AdvImport.KeyH, 127);
    }
    for (int i = 0; i < kVoiceSlots; ++i)
        ASSERT_EQ(e->voices[i].active, 0);
}

TEST(Engine, StartsWithTheOutputsItIsGiven)
{
    // Seven extra outputs with per-channel pin labels, both shown as given rather than the
    // defaults.
    auto e = makeEngine({7, true});
    EXPECT_EQ(e->extraOutputs, 7);
    EXPECT_EQ(e->extraOutputsShown, 7);
    EXPECT_EQ(e->perChannelPinLabels, 1);
}

TEST(Engine, PanLaw)
{
    auto e = makeEngine();
    const struct {
        int index;
        float left, right;
    } cases[] = {{-500, 1.0f, 0.0f}, {-250, 1.0f, 0.25f}, {0, 1.0f, 1.0f}, {250, 0.25f, 1.0f}, {500, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(e->panLeftAt(c.index), c.left, 1e-6f) << c.index;
        EXPECT_NEAR(e->panRightAt(c.index), c.right, 1e-6f) << c.index;
    }
}

TEST(Engine, VoiceLimit)
{
    auto e = makeEngine();
    // A setting of 0, a negative one or one above 256 gives the full 256 voices; 1..256 is used as
    // it stands.
    for (auto [setting, limit] : {std::pair{0, 256}, {300, 256}, {-5, 256}, {1, 1}, {100, 100}, {256, 256}}) {
        e->PolyphonyLimiter = setting;
        EXPECT_EQ(e->voiceLimit(), limit) << setting;
    }
}

TEST(Engine, MuteAndSolo)
{
    struct Case {
        std::vector<int> muted, soloed, open;
    };
    // Any solo blocks every part that is not soloed, and a mute blocks a part whether or not it is
    // soloed, so a part both soloed and muted leaves nothing open.
    const Case cases[] = {
        {{}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {{1, 4}, {}, {0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {{}, {3}, {3}},
        {{3}, {3}, {}}, // soloed and muted: nothing plays
        {{2}, {2, 3}, {3}},
    };
    for (const Case& c : cases) {
        auto e = makeEngine();
        for (int k : c.muted)
            e->parts[k].Mute = 1;
        for (int k : c.soloed)
            e->parts[k].Solo = 1;
        e->applyMuteSolo();
        for (int k = 0; k < kMidiParts; ++k) {
            const bool open = std::find(c.open.begin(), c.open.end(), k) != c.open.end();
            EXPECT_EQ(e->blocked[k] != 0, !open) << "part " << k;
        }
    }
}

TEST(Engine, MutingFadesTheVoicesOfSoundingBlockedParts)
{
    auto e = makeEngine();
    Voice& muted = e->voices[0];
    muted.active = 1;
    muted.part = 2;
    muted.held = 1;
    muted.releaseTime = 3.0f;
    muted.attackOn = 1;
    muted.attackEnd = 1000;
    muted.elapsed = 100;
    Voice& playing = e->voices[1];
    playing.active = 1;
    playing.part = 4;
    e->voices[2].key = 77; // stale data in a free slot
    e->parts[2].sounding = 1;
    e->parts[4].sounding = 1;
    e->parts[2].Mute = 1;

    // The muted voice is released from elapsed = 100, where its attack is cut short, over 880
    // frames. The voice on the open part 4 is left untouched, and the free slot's stale key is
    // cleared.
    e->applyMuteSoloToVoices();
    EXPECT_TRUE(e->blocked[2]);
    EXPECT_EQ(muted.releaseOn, 1);
    EXPECT_EQ(muted.held, 0);
    EXPECT_EQ(muted.restartLinear, 1);
    EXPECT_EQ(muted.attackEnd, 100);
    EXPECT_EQ(muted.releaseStart, 100);
    EXPECT_EQ(muted.releaseEnd - muted.releaseStart, 880); // 20 ms at 44100, whole groups of four
    EXPECT_EQ(playing.releaseOn, 0);
    EXPECT_EQ(e->voices[2].key, 0);
}

TEST(Engine, LinkPart)
{
    auto e = makeEngine();
    Instrument& in = fillSlot(*e, 0);
    in.presets[0].zones[0].ampAttack = 0.3f;
    e->parts[5].instrument = &in;
    e->parts[5].PresetNr = 0;
    Part& a = e->parts[2];
    a.AttackOverride = 1;
    a.Attack = 2.0f;
    a.VelocityOverride = 1;
    a.Velocity = 1.5f;
    a.voiceoptions.PolyOverride = 1;

    // Part 2 takes part 5's instrument and stores 6, the source part plus one, so 0 means
    // unlinked. Its attack override is dropped and shows the preset's 0.3, while the velocity and
    // polyphony overrides stay.
    e->linkPart(2, 5);
    EXPECT_EQ(a.instrument, &in);
    EXPECT_EQ(a.LinkedPart, 6);
    EXPECT_EQ(a.AttackOverride, 0);
    EXPECT_FLOAT_EQ(a.Attack, 0.3f); // shown from the preset
    EXPECT_EQ(a.VelocityOverride, 1);
    EXPECT_EQ(a.Velocity, 1.5f);
    EXPECT_EQ(a.voiceoptions.PolyOverride, 1);

    // A link to a part without an instrument changes nothing, and a part linked to itself ends
    // unlinked.
    e->linkPart(3, 9); // part 9 has nothing to share
    EXPECT_EQ(e->parts[3].instrument, nullptr);
    EXPECT_EQ(e->parts[3].LinkedPart, 0);
    e->linkPart(5, 5);
    EXPECT_EQ(e->parts[5].LinkedPart, 0);
}

TEST(Engine, RepairAndValidateLinks)
{
    auto e = makeEngine();
    Instrument& shared = fillSlot(*e, 0);
    Instrument& other = fillSlot(*e, 1);
    // Every user of `shared` claims to be linked: part 2 must become the owner.
    for (int k : {2, 5, 7}) {
        e->parts[k].instrument = &shared;
        e->parts[k].LinkedPart = 9;
    }
    // `other` already has an owner: left alone.
    e->parts[0].instrument = &other;
    e->parts[1].instrument = &other;
    e->parts[1].LinkedPart = 1;
    // Of the parts using `shared`, the lowest, part 2, becomes the owner with 0, and parts 5 and 7
    // point at it as 3. `other` keeps part 0 as owner and part 1's link.
    e->repairLinks();
    EXPECT_EQ(e->parts[2].LinkedPart, 0);
    EXPECT_EQ(e->parts[5].LinkedPart, 3);
    EXPECT_EQ(e->parts[7].LinkedPart, 3);
    EXPECT_EQ(e->parts[0].LinkedPart, 0);
    EXPECT_EQ(e->parts[1].LinkedPart, 1);

    e->parts[10].LinkedPart = 17;
    e->parts[11].LinkedPart = -1;
    e->parts[12].LinkedPart = 4; // part 3 has no instrument
    // Links out of range (17 and -1) and links to a part with no instrument are cleared, while the
    // repaired ones survive.
    e->validateLinks();
    EXPECT_EQ(e->parts[10].LinkedPart, 0);
    EXPECT_EQ(e->parts[11].LinkedPart, 0);
    EXPECT_EQ(e->parts[12].LinkedPart, 0);
    EXPECT_EQ(e->parts[5].LinkedPart, 3);
    EXPECT_EQ(e->parts[1].LinkedPart, 1);
}

TEST(Engine, SweepFreesOnlyUnreferencedInstruments)
{
    auto e = makeEngine();
    Instrument& byPart = fillSlot(*e, 0);
    Instrument& byVoice = fillSlot(*e, 1);
    fillSlot(*e, 2);
    Instrument& byNeutral = fillSlot(*e, 3);
    e->parts[4].instrument = &byPart;
    // Only MIDI parts and active voices keep an instrument: slots 2 and 3 are swept.
    e->parts[kNeutralPart].instrument = &byNeutral; // not a MIDI part: does not keep it
    e->voices[200].active = 1;
    e->voices[200].instrument = &byVoice;
    e->voices[201].instrument = &e->instruments[3]; // an ended voice keeps nothing

    e->sweepInstruments();
    EXPECT_TRUE(e->instruments[0].inUse());
    EXPECT_TRUE(e->instruments[1].inUse());
    EXPECT_FALSE(e->instruments[2].inUse());
    EXPECT_FALSE(e->instruments[3].inUse());
    // The neutral part is cleared so it no longer points at the slot the sweep emptied.
    e->parts[kNeutralPart].instrument = nullptr;
}

TEST(Engine, SampleMemoryCountsResidentFramesAndSplitPlanes)
{
    auto e = makeEngine();
    Instrument& in = fillSlot(*e, 0);
    in.sampleCount = 3;
    in.samples = new Sample[3]();
    Sample& split = in.samples[0];
    split.format = kFormatS16;
    split.channels = 2;
    split.splitStereo = 1;
    split.residentFrames = 1000;
    Sample& streamed = in.samples[1];
    streamed.format = kFormatS24;
    streamed.channels = 1;
    streamed.frames = 1000000;
    streamed.residentFrames = 100;
    Sample& huge = in.samples[2];
    huge.format = kFormatF64;
    huge.channels = 2;
    huge.residentFrames = 200000000; // 3.2 GB: the figure must not wrap
    // Only resident frames count, so the streamed sample gives 3 bytes * 100 = 300 bytes. The
    // split stereo sample gives 8000 bytes for 1000 frames, twice two 16-bit channels. The 64-bit
    // one gives 8 * 2 * 200000000 = 3200000000 bytes, beyond 32 bits.
    e->countSampleMemory();
    EXPECT_EQ(e->sampleMemoryBytes, 8000 + 300 + int64_t(3200000000));
}

TEST(Engine, ShowPresetValues)
{
    auto e = makeEngine();
    Instrument& in = fillSlot(*e, 0, 3);
    Zone* z = in.presets[0].zones;
    for (int i = 0; i < 3; ++i)
        z[i].ampAttack = 0.2f;
    z[0].cutoff = 1000.0f;
    z[2].cutoff = 5000.0f;
    z[1].filterRelease = 0.5f;
    Part& p = e->parts[0];
    p.instrument = &in;
    p.ReleaseOverride = 1;
    p.Release = 9.0f;

    // Expected: Attack 0.2 from the zones, Cutoff 10500 midway between 1000 and the default 20000,
    // and FilterRelease 0.25, half of 0.5. The overridden Release keeps its 9.
    showPresetValues(p);
    EXPECT_FLOAT_EQ(p.Attack, 0.2f);
    EXPECT_FLOAT_EQ(p.Cutoff, (1000.0f + 20000.0f) / 2);
    EXPECT_FLOAT_EQ(p.FilterRelease, 0.25f);
    EXPECT_EQ(p.Release, 9.0f);
    EXPECT_EQ(p.ModOff, 0);

    // ModOff follows the preset's lfoOffByDefault unless ModOffOverride is set, in which case the
    // part's own 2 stays.
    in.presets[0].lfoOffByDefault = 1;
    showPresetValues(p);
    EXPECT_EQ(p.ModOff, 1);
    p.ModOffOverride = 1;
    p.ModOff = 2;
    showPresetValues(p);
    EXPECT_EQ(p.ModOff, 2);

    // No zones: the shown values stay.
    in.presets[0].zoneCount = 0;
    p.Attack = 1.25f;
    showPresetValues(p);
    EXPECT_EQ(p.Attack, 1.25f);
    in.presets[0].zoneCount = 3;
}

TEST(Engine, ResetControllersAndOverrides)
{
    auto e = makeEngine();
    Part& p = e->parts[1];
    p.ccValue[7] = 3;
    p.ccValue[33] = 90;
    p.soundCtl[4] = {10, 1};
    p.pitchBend = 4000;
    p.sustainPedal = 127;
    p.bendRangeSemitones = 12;
    // Controllers go back to their power-on values, and sound controllers go back to 64 and not
    // received. Bend, pedal and bend range return to 0.
    resetControllers(p);
    EXPECT_EQ(p.ccValue[7], 127);
    EXPECT_EQ(p.ccValue[33], 0);
    EXPECT_EQ(p.soundCtl[4].value, 64);
    EXPECT_EQ(p.soundCtl[4].received, 0);
    EXPECT_EQ(p.pitchBend, 0);
    EXPECT_EQ(p.sustainPedal, 0);
    EXPECT_EQ(p.bendRangeSemitones, 0);

    p.XFade = 100;
    p.CutoffOverride = 1;
    p.Cutoff = 300.0f;
    p.ModOffOverride = 1;
    p.ModOff = 2;
    p.NoFilter = 1;
    p.VelocityOverride = 1;
    p.voiceoptions.KillModeOverride = 1;
    // Only the overrides shown here reset, with Cutoff back to 20000; the velocity override and
    // the voice-option overrides survive.
    resetPartOverrides(p);
    EXPECT_EQ(p.XFade, 0);
    EXPECT_EQ(p.CutoffOverride, 0);
    EXPECT_EQ(p.Cutoff, 20000.0f);
    EXPECT_EQ(p.ModOffOverride, 0);
    EXPECT_EQ(p.ModOff, 0);
    EXPECT_EQ(p.NoFilter, 0);
    EXPECT_EQ(p.VelocityOverride, 1);
    EXPECT_EQ(p.voiceoptions.KillModeOverride, 1);
}

TEST(Engine, KillAllVoices)
{
    auto e = makeEngine();
    e->voices[0].active = 1;
    e->voices[383].active = 1;
    e->voices[383].key = 60;
    e->voiceHighWater = 384;
    // Every slot up to the last one checked here, 383, is cleared including its key, and the
    // high-water mark drops to 0.
    e->killAllVoices();
    EXPECT_EQ(e->voiceHighWater, 0);
    EXPECT_EQ(e->voices[0].active, 0);
    EXPECT_EQ(e->voices[383].key, 0);
}

TEST(Instrument, ZoneDefaults)
{
    Zone z;
    // Filling every byte with 0x5a means each checked field must have been written by
    // setZoneDefaults.
    std::memset(&z, 0x5a, sizeof z);
    setZoneDefaults(z);
    EXPECT_EQ(z.keyLow, 0);
    EXPECT_EQ(z.keyHigh, 127);
    EXPECT_EQ(z.velHigh, 127);
    EXPECT_EQ(z.rootKey, 60);
    EXPECT_EQ(z.keyTrack, 100);
    EXPECT_EQ(z.volume, 1.0f);
    EXPECT_EQ(z.cutoff, 20000.0f);
    EXPECT_EQ(z.filterEnvRatio, 1.0f);
    EXPECT_EQ(z.lfoVolumeFactor, 1.0f);
    EXPECT_EQ(z.conditionCount, 0);
    EXPECT_EQ(z.loopMode, 0);
    EXPECT_EQ(z.ampAttack, 0.0f);
    EXPECT_EQ(z.polyLimit, 0);
}

} // namespace
} // namespace tv::test
