// Notes played through the engine, voices read back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Sample.h"
#include "render/RenderContext.h"
#include "render/RenderVoice.h"
#include "render/Stages.h"
#include "samples/DiskStream.h"

namespace tv::test {
namespace {

// Plays notes into an engine through noteOn, noteOff and the pedal calls, then reads the voice
// slots back to check level, pan, pitch, envelopes, filter, voice limits, triggers, streaming and
// render stability. The fixture builds one preset of default zones over a single mono 16-bit
// sample at 44100 Hz, hands it to part 0 and seeds the random source so results repeat. Each test
// edits zone, sample or part fields, plays notes and inspects the active voices, calling
// killAllVoices between cases so only() finds a single voice. The last two tests render voices
// with renderVoice into a RenderContext after buildSharedTables. The helper here fills a zone
// condition with just its code and inclusive value range, leaving the other fields zeroed.
ZoneCondition condition(uint8_t code, uint8_t low, uint8_t high)
{
    ZoneCondition c{};
    c.code = code;
    c.low = low;
    c.high = high;
    return c;
}

// Fixture whose members all refer into one engine: instrument 0 is built by build() and played
// through part 0.
class Voices : public ::testing::Test {
protected:
    // Members initialise in declaration order, so the engine exists before e, in and part bind to
    // it; moving these lines would bind references to a null pointer.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    Engine& e = *engine;
    Instrument& in = e.instruments[0];
    Part& part = e.parts[0];

    // One preset of `zones` default zones over one fully resident sample.
    void build(int zones = 1)
    {
        in.presetCount = 1;
        // The arrays are value-initialised, and each zone is then given its defaults, so tests
        // only set the fields they care about.
        in.presets = new Preset[1]();
        in.presets[0].zoneCount = zones;
        in.presets[0].zones = new Zone[size_t(zones)]();
        for (int i = 0; i < zones; ++i)
            setZoneDefaults(in.presets[0].zones[i]);
        in.sampleCount = 1;
        in.samples = new Sample[1]();
        Sample& s = in.samples[0];
        s.channels = 1;
        s.format = kFormatS16;
        s.sampleRate = 44100;
        // One second of audio, all of it resident in memory, so voices play without streaming
        // until a test lowers residentFrames.
        s.frames = s.sourceFrames = s.residentFrames = 44100;
        // Hands the instrument to part 0 only after the sample is filled in; the streaming test
        // calls this again after changing the sample.
        e.replacePartInstrument(0, &in, 0);
        e.seedRandom(12345);
    }

    Preset& preset() { return in.presets[0]; }
    Zone& zone(int i = 0) { return in.presets[0].zones[i]; }

    // Scans every slot, not just up to the high-water mark, so voices beyond it would still be
    // seen.
    std::vector<Voice*> active()
    {
        std::vector<Voice*> out;
        for (int i = 0; i < kVoiceSlots; ++i)
            if (e.voices[i].active)
                out.push_back(&e.voices[i]);
        return out;
    }

    // Expects exactly one voice; on failure it still returns slot 0, so the test goes on without
    // indexing an empty vector.
    Voice& only()
    {
        auto voices = active();
        EXPECT_EQ(voices.size(), 1u);
        return voices.empty() ? e.voices[0] : *voices[0];
    }

    // A release in progress ends after this many frames.
    static int fadeFrames(const Voice& v) { return v.releaseEnd - v.releaseStart; }
};

TEST_F(Voices, LevelFromVelocity)
{
    build();
    noteOn(e, 0, 60, 64, 0);
    // Default curve squares the velocity: (64/127)^2 is about 0.254. Volume equals it here, so the
    // defaults of the volume controller and part gain contribute a factor of 1.
    EXPECT_NEAR(only().velocityGain, std::pow(64.0 / 127.0, 2.0), 1e-6);
    EXPECT_NEAR(only().volume, std::pow(64.0 / 127.0, 2.0), 1e-6);
    e.killAllVoices();

    e.VelocitySensitivity = 0;
    noteOn(e, 0, 60, 64, 0);
    EXPECT_EQ(only().velocityGain, 1.0f);
    e.killAllVoices();

    // Volume multiplies the velocity gain 0.504 by the controller curve (64/127)^2 and by the part
    // gain 2.
    e.VelocitySensitivity = 500; // a square root of the curve
    part.VolGain = 60;           // +6 dB doubles
    part.volumeCC = 64;
    noteOn(e, 0, 60, 64, 0);
    EXPECT_NEAR(only().velocityGain, 64.0 / 127.0, 1e-5);
    EXPECT_NEAR(only().volume, std::pow(64.0 / 127.0, 2.0) * (64.0 / 127.0) * 2.0, 1e-5);
}

TEST_F(Voices, PanFromControllerZoneAndPart)
{
    build();
    const struct {
        int panCC, zonePan, partPanning;
        float left, right;
    } cases[] = {{127, 0, 0, 0.0f, 1.0f},        {0, 0, 0, 1.0f, 0.0f},         {64, 0, 0, 1.0f, 1.0f},
                 {64, 100, 200, 0.36f, 1.0f},     {64, -300, -1000, 1.0f, 0.0f}, {96, 0, 0, 0.25f, 1.0f}};
    // The side the pan moves toward stays at 1 and only the other side falls, so centre keeps both
    // at 1; zone and part offsets add to the controller and clip at full left.
    for (const auto& c : cases) {
        part.panCC = c.panCC;
        zone().pan = int16_t(c.zonePan);
        part.Panning = c.partPanning;
        noteOn(e, 0, 60, 100, 0);
        EXPECT_NEAR(only().panLeft, c.left, 1e-5f) << c.panCC << " " << c.zonePan << " " << c.partPanning;
        EXPECT_NEAR(only().panRight, c.right, 1e-5f) << c.panCC << " " << c.zonePan << " " << c.partPanning;
        e.killAllVoices();
    }
}

TEST_F(Voices, Pitch)
{
    build();
    part.MidiTransp = -12;
    // The transposed key picks the pitch while the voice keeps the received key.
    noteOn(e, 0, 72, 100, 0); // plays key 60, the root
    EXPECT_FLOAT_EQ(only().basePitchRatio, 1.0f);
    EXPECT_EQ(only().key, 72);
    e.killAllVoices();

    part.MidiTransp = 0;
    part.pitchBend = 8192;
    // Half the engine rate halves basePitchRatio; the bend acts only on pitchRatio, here two
    // semitones up.
    in.samples[0].sampleRate = 22050;
    noteOn(e, 0, 60, 100, 0);
    EXPECT_FLOAT_EQ(only().basePitchRatio, 0.5f);
    EXPECT_NEAR(only().pitchRatio, 0.5 * std::exp2(2.0 / 12.0), 1e-6);
    e.killAllVoices();

    part.pitchBend = 0;
    zone().coarseTune = 1;
    zone().fineTune = 50;
    in.samples[0].tuneCents = -50;
    part.Tune = 100;
    noteOn(e, 0, 59, 100, 0); // -100 +100 +50 -50 +100 = one semitone up
    EXPECT_NEAR(only().basePitchRatio, 0.5 * std::exp2(1.0 / 12.0), 1e-6);
    e.killAllVoices();

    part.DrumMode = 1; // every key at the root plus the part's tuning
    // Key 30 must give the same ratio as key 59 did above.
    noteOn(e, 0, 30, 100, 0);
    EXPECT_NEAR(only().basePitchRatio, 0.5 * std::exp2(1.0 / 12.0), 1e-6);
}

TEST_F(Voices, EnvelopeAndLfoInFrames)
{
    build();
    zone().ampAttack = 0.1f;
    zone().ampHold = 0.05f;
    zone().ampDecay = 0.2f;
    zone().ampSustain = 0.5f;
    zone().ampRelease = 0.3f;
    part.ModVol = 30;
    part.modWheel = 64;
    // Frame times round down to a multiple of 4: the offset 6 becomes 4, 0.1 s is 4410 frames
    // stored as 4408, and 0.15 s, 6615 frames, becomes 6612.
    noteOn(e, 0, 60, 100, 6);
    const Voice& v = only();
    EXPECT_EQ(v.startOffset, 4);
    EXPECT_EQ(v.attackOn, 1);
    EXPECT_EQ(v.attackEnd, 4408);
    EXPECT_FLOAT_EQ(v.attackStep, 1.0f / 4408);
    EXPECT_EQ(v.decayOn, 1);
    EXPECT_EQ(v.decayStart, 6612); // 0.15 s
    EXPECT_EQ(v.decayEnd, 15432);  // 0.35 s
    EXPECT_FLOAT_EQ(v.sustainLevel, 0.5f);
    EXPECT_FLOAT_EQ(v.releaseTime, 0.3f);
    EXPECT_EQ(v.lfoQuarter, 2204);
    EXPECT_EQ(v.lfoOn, 1);
    EXPECT_EQ(v.lfoAmpOn, 1);
    EXPECT_EQ(v.lfoPitchOn, 1);
    // LFO depth follows the mod wheel, 64/127.
    EXPECT_NEAR(v.lfoDepth, 64.0f / 127.0f, 1e-6f);
    EXPECT_FLOAT_EQ(v.lfoAmpDepth, 0.5f);
    e.killAllVoices();

    part.modWheel = 0; // the wheel sets the depth, and it is down
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(only().lfoOn, 0);
}

TEST_F(Voices, Filter)
{
    build();
    // A cutoff this high leaves the filter off.
    zone().cutoff = 30000;
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(only().filterOn, 0);
    e.killAllVoices();

    part.CutoffOverride = 1;
    part.Cutoff = 1000;
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(only().filterOn, 1);
    EXPECT_FLOAT_EQ(only().baseCutoff, 1000);
    // The filter position is the square root of twice the cutoff over the sample rate, scaled by
    // 5000.
    EXPECT_NEAR(only().cutoffPos, std::sqrt(2000.0 / 44100.0) * 5000, 1e-3);
    EXPECT_EQ(only().fenvOn, 0);
    e.killAllVoices();

    part.CutoffOverride = 0;
    zone().cutoff = 1000;
    zone().filterEnvRatio = 2;
    zone().filterAttack = 0.01f;
    noteOn(e, 0, 60, 100, 0);
    const Voice& v = only();
    // The base cutoff is the zone cutoff times the envelope ratio, and the envelope starts at the
    // fraction giving 1000 Hz; 0.01 s is 441 frames, rounded to 440.
    EXPECT_FLOAT_EQ(v.baseCutoff, 2000);
    EXPECT_NEAR(v.cutoffPos * v.fenvStart, cutoffToIndex(e, 1000), 1e-2); // starts at 1000 Hz
    EXPECT_FLOAT_EQ(v.fenvPeak, 1.0f);                                     // opens to 2000 Hz
    EXPECT_EQ(v.fenvAttackEnd, 440);
    EXPECT_EQ(v.fenvOn, 1);
}

TEST_F(Voices, GlobalLimitFadesTheOldest)
{
    build();
    e.PolyphonyLimiter = 4;
    for (int key = 60; key < 64; ++key)
        noteOn(e, 0, key, 100, 0);
    EXPECT_EQ(e.voiceHighWater, 4);
    // With four voices at the limit, the fifth note still takes a new slot (index 4), and the
    // oldest voice, slot 0, fades over 20 ms, 882 frames rounded to 880.
    noteOn(e, 0, 64, 100, 8);
    EXPECT_EQ(e.voiceHighWater, 5);
    EXPECT_EQ(e.voices[4].key, 64);
    const Voice& oldest = e.voices[0];
    EXPECT_EQ(oldest.releaseOn, 1);
    EXPECT_EQ(oldest.restartLinear, 1);
    EXPECT_EQ(fadeFrames(oldest), 880);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(e.voices[i].releaseOn, 0);
}

TEST_F(Voices, GroupLimitCutsByKillMode)
{
    // Keys 60, 64, 62 on a group limited to two voices: the third note cuts one.
    build();
    zone().polyGroup = 1;
    zone().polyLimit = 2;
    zone().fadeTimeMs = 30;
    // Key cut per kill mode 0..4: modes 0, 1 and 4 cut key 60, modes 2 and 3 cut key 64.
    const int expectedCutKey[] = {60, 60, 64, 64, 60};
    for (int kill = 0; kill <= 4; ++kill) {
        e.killAllVoices();
        zone().killMode = int16_t(kill);
        for (int key : {60, 64, 62})
            noteOn(e, 0, key, 100, 0);
        // Only slots 0..2 are looked at, since three notes start from an empty pool.
        int cut = -1;
        for (int i = 0; i < 3; ++i) {
            if (!e.voices[i].releaseOn)
                continue;
            EXPECT_EQ(cut, -1) << "one voice only, kill mode " << kill;
            cut = e.voices[i].key;
            EXPECT_EQ(fadeFrames(e.voices[i]), 1320); // 30 ms
        }
        EXPECT_EQ(cut, expectedCutKey[kill]) << "kill mode " << kill;
    }
    // The part's voice options take over the zone's group.
    e.killAllVoices();
    part.voiceoptions.PolyOverride = 1;
    part.voiceoptions.Poly = 1;
    noteOn(e, 0, 60, 100, 0);
    noteOn(e, 0, 61, 100, 0);
    // The part override puts the voice in group 100; with Poly 1 the second note releases the
    // first.
    EXPECT_EQ(e.voices[0].groupId, 100);
    EXPECT_EQ(e.voices[0].releaseOn, 1);
    EXPECT_EQ(fadeFrames(e.voices[0]), 1320); // the zone keeps its fade without the FadeTime option
}

TEST_F(Voices, ChokeGroupsCutOtherKeys)
{
    build();
    zone().exclusiveGroup = 3;
    // Two different keys in choke group 3: the later note cuts the earlier one over 880 frames.
    noteOn(e, 0, 62, 100, 0);
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(e.voices[0].releaseOn, 1); // key 62 choked
    EXPECT_EQ(fadeFrames(e.voices[0]), 880);
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(e.voices[1].releaseOn, 0); // the same key rings on
    EXPECT_EQ(e.voices[2].releaseOn, 0);
}

TEST_F(Voices, SingleOneShotCutsThePreviousNote)
{
    build();
    // Mode 2 makes every note a one shot and lets only one of them sound.
    part.OneShotMode = 2;
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(e.voices[0].playMode, kPlayOneShot);
    noteOn(e, 0, 64, 100, 0);
    EXPECT_EQ(e.voices[0].releaseOn, 1);
    EXPECT_EQ(fadeFrames(e.voices[0]), 440); // 10 ms
    noteOff(e, 0, 64, 0);
    EXPECT_EQ(e.voices[1].releaseOn, 0); // one shots ignore note-off
    EXPECT_EQ(e.voices[1].noteOffSeen, 1);
}

TEST_F(Voices, RoundRobinAndKeySwitches)
{
    // Three zones each answering one round-robin position out of three.
    build(3);
    for (int i = 0; i < 3; ++i) {
        zone(i).conditionCount = 1;
        zone(i).conditions[0] = condition(kCondRoundRobin, uint8_t(i), uint8_t(i));
        zone(i).seqPosition = int16_t(i);
        zone(i).seqLength = 3;
    }
    std::vector<int> played;
    for (int note = 0; note < 4; ++note) {
        e.killAllVoices();
        noteOn(e, 0, 60, 100, 0);
        // The zone's index comes from its offset within the preset's zone array.
        played.push_back(int(only().zone - preset().zones));
    }
    // Four notes walk the positions and wrap back to zone 0.
    EXPECT_EQ(played, (std::vector<int>{0, 1, 2, 0}));

    e.killAllVoices();
    for (int i = 0; i < 3; ++i) {
        // Length 0 turns round robin off; keyLow 36 keeps the switch keys 24..26 outside the
        // playing range.
        zone(i).seqLength = 0;
        zone(i).keyLow = 36;
        zone(i).conditions[0] = condition(kCondKeySwitch, uint8_t(24 + i), uint8_t(24 + i));
        zone(i).keySwitchLow = zone(i).keySwitchHigh = 24 + i;
    }
    preset().hasKeySwitches = 1;
    noteOn(e, 0, 25, 100, 0); // chooses the articulation, sounds nothing
    EXPECT_TRUE(active().empty());
    // The preset's play state remembers key 25, so zone 1 plays next.
    EXPECT_EQ(e.presetPlay(&in, preset()).lastKeySwitch, 25);
    noteOn(e, 0, 60, 100, 0);
    EXPECT_EQ(only().zone, &zone(1));
}

TEST_F(Voices, ReleaseTriggersByNoteOffMode)
{
    build(2);
    zone(1).conditionCount = 1;
    // Zone 1 answers release triggers only; zone 0 plays on note-on.
    zone(1).conditions[0] = condition(kCondTrigger, 64, 127);
    preset().hasReleaseTriggers = 1;
    zone(0).ampSustain = 0.5f;
    zone(0).ampDecay = 0.1f;

    const struct {
        int mode;
        float expected;
    } cases[] = {{0, 0.25f}, {1, 0.75f}, {2, 1.0f}};
    for (const auto& c : cases) {
        e.killAllVoices();
        part.NoteOffMode = c.mode;
        noteOn(e, 0, 60, 127, 0);
        Voice& v = only();
        EXPECT_EQ(v.triggerKind, kTriggerNoteOn);
        // As if rendered into the decay: the meters and the envelope have moved.
        v.elapsed = 10000;
        v.decayGain = 0.75f;
        v.attackPeak = 0.8f;
        v.blockPeak = 0.2f;
        noteOff(e, 0, 60, 0);
        const auto voices = active();
        ASSERT_EQ(voices.size(), 2u) << c.mode;
        const Voice& release = *voices[1];
        EXPECT_EQ(release.triggerKind, kTriggerRelease);
        // The release voice plays without looping while the note-on voice starts its release.
        EXPECT_EQ(release.loopOn, 0);
        EXPECT_NEAR(release.velocityGain, c.expected, 1e-6) << "mode " << c.mode;
        EXPECT_EQ(voices[0]->releaseOn, 1);
    }

    // A note-off with nothing sounding fires only in As Sample mode.
    for (int mode : {0, 2}) {
        e.killAllVoices();
        part.NoteOffMode = mode;
        noteOff(e, 0, 61, 0);
        // Mode 0 starts no release voice for an unplayed key, while mode 2 starts one.
        EXPECT_EQ(active().size(), mode == 2 ? 1u : 0u) << mode;
    }
    e.killAllVoices();
    // With this flag the release zone also stays silent when nothing was sounding.
    zone(1).skipOnSilentRelease = 1;
    noteOff(e, 0, 61, 0);
    EXPECT_TRUE(active().empty());
}

TEST_F(Voices, SustainPedalDefersReleaseAndReleaseZones)
{
    build(2);
    zone(1).conditionCount = 1;
    zone(1).conditions[0] = condition(kCondTrigger, 64, 127);
    preset().hasReleaseTriggers = 1;
    part.NoteOffMode = 2;

    part.sustainPedal = 127;
    // The pedal value is set on the part first; sustainChanged then applies it to voices.
    sustainChanged(e, 0, 0);
    noteOn(e, 0, 60, 100, 0);
    Voice& v = only();
    EXPECT_EQ(v.held, 1);
    noteOff(e, 0, 60, 0);
    // The note-off is recorded, but the held voice keeps sounding and no release zone starts.
    EXPECT_EQ(v.releaseOn, 0);
    EXPECT_EQ(active().size(), 1u); // no release zone yet
    EXPECT_EQ(v.noteOffSeen, 1);

    part.sustainPedal = 0;
    // Lifting the pedal releases at the given offset, 8, and starts the deferred release zone
    // once.
    sustainChanged(e, 0, 8);
    EXPECT_EQ(v.held, 0);
    EXPECT_EQ(v.releaseOn, 1);
    EXPECT_EQ(v.releaseStart, 8);
    ASSERT_EQ(active().size(), 2u); // the release zone, once
    EXPECT_EQ(active()[1]->triggerKind, kTriggerRelease);

    // Hold 2 holds; only the next sustain release lets go.
    e.killAllVoices();
    part.hold2Pedal = 127;
    noteOn(e, 0, 62, 100, 0);
    EXPECT_EQ(only().held, 1);
    noteOff(e, 0, 62, 0);
    EXPECT_EQ(e.voices[0].releaseOn, 0);
    part.hold2Pedal = 0;
    // Lifting hold 2 keeps the voice held; only a sustain change with the pedal up releases it.
    hold2Changed(e, 0);
    EXPECT_EQ(e.voices[0].held, 1);
    sustainChanged(e, 0, 0);
    EXPECT_EQ(e.voices[0].releaseOn, 1);
}

TEST_F(Voices, ControllerCrossfadesScaleInsteadOfGating)
{
    build();
    // Controller 1 between 100 and 127, with value 32, would block the note as a plain gate.
    ZoneCondition c = condition(1, 100, 127); // as a gate this would close at 32
    c.fadeInStart = 0;
    c.fadeInEnd = 64;
    c.fadeOutStart = 64;
    c.fadeOutEnd = 127;
    zone().conditionCount = 1;
    zone().conditions[0] = c;
    preset().crossfadeControllers[1] = 1;
    part.ccValue[1] = 32;
    noteOn(e, 0, 60, 127, 0);
    EXPECT_EQ(only().ccCrossfade, 1);
    // Value 32 is halfway up the fade-in 0..64, so volume is 0.5 with velocity 127.
    EXPECT_NEAR(only().volume, 0.5f, 1e-6f);
    e.killAllVoices();

    part.ccValue[1] = 96;
    zone().conditions[0].invert = 1;
    noteOn(e, 0, 60, 127, 0);
    // Value 96 is 32/63 of the way down the fade-out 64..127; inverting turns the gain 1 - 32/63
    // into 32/63.
    EXPECT_NEAR(only().volume, 1 - (1 - 32.0f / 63), 1e-5f);
    e.killAllVoices();

    // A gate on another controller after the crossfade stays a gate.
    zone().conditions[0].invert = 0;
    zone().conditionCount = 2;
    zone().conditions[1] = condition(64, 0, 127);
    part.ccValue[64] = 100;
    noteOn(e, 0, 60, 127, 0);
    // Controller 64 at 100 passes its 0..127 gate, leaving only the uninverted fade-out gain 1 -
    // 32/63.
    EXPECT_NEAR(only().volume, 1 - 32.0f / 63, 1e-5f);
    e.killAllVoices();

    zone().conditionCount = 1;
    preset().crossfadeControllers[1] = 0; // a plain gate now
    part.ccValue[1] = 32;
    noteOn(e, 0, 60, 127, 0);
    EXPECT_TRUE(active().empty());
}

TEST_F(Voices, SlotsAreNeverSharedAndTheHighWaterMarkFollows)
{
    build();
    for (int key = 0; key < 10; ++key)
        noteOn(e, 0, 40 + key, 100, 0);
    EXPECT_EQ(e.voiceHighWater, 10);
    // The render loop ends voices 7..9; a note-off trims past them.
    for (int i = 7; i < 10; ++i)
        e.voices[i].active = 0;
    // A note-off for a key with no voice still trims the high-water mark down past the ended slots
    // 7..9.
    noteOff(e, 0, 99, 0);
    EXPECT_EQ(e.voiceHighWater, 7);
    e.voices[2].active = 0; // a gap is reused first
    noteOn(e, 0, 100, 100, 0);
    EXPECT_EQ(e.voices[2].key, 100);
    EXPECT_EQ(e.voiceHighWater, 7);

    // 384 notes with a limit of 256: every start gets its own slot, and the
    // pool never hands out an active one.
    e.killAllVoices();
    std::set<int> stamps;
    // Every start must carry a startStamp that no other active voice has, and the mark may never
    // pass the slot count.
    for (int n = 0; n < kVoiceSlots + 20; ++n) {
        noteOn(e, 0, n % 128, 100, 0);
        stamps.clear();
        for (int i = 0; i < kVoiceSlots; ++i) {
            if (e.voices[i].active) {
                ASSERT_TRUE(stamps.insert(e.voices[i].startStamp).second);
            }
        }
        ASSERT_LE(e.voiceHighWater, kVoiceSlots);
    }
    EXPECT_EQ(e.voiceHighWater, kVoiceSlots);
}

TEST_F(Voices, StreamedSamplesGetTheirBuffers)
{
    build();
    Sample& s = in.samples[0];
    // Fewer resident frames than frames makes the sample stream; re-handing the instrument sets up
    // streaming.
    s.residentFrames = 11024;
    s.dataFile = "/nonexistent/file.wav"; // reads come later; a missing file only silences
    e.replacePartInstrument(0, &in, 0); // handed over again, now as an instrument that streams
    noteOn(e, 0, 60, 100, 0);
    const Voice& v = only();
    ASSERT_EQ(v.streamed, 1);
    ASSERT_NE(v.stream, nullptr);
    // At least the streaming size's (65536 - 64) / 2 frames, and more than
    // four blocks at twice the rate.
    const int frames = v.stream->bufferFrames;
    EXPECT_GE(frames, 32736);
    EXPECT_GT(frames, 4 * e.blockSize * 2);
    EXPECT_EQ(frames % 8, 0);
    // The first read starts where the resident frames end.
    EXPECT_EQ(v.stream->nextRequest, 11024);
    // Buffers sit back to back, each taking 2 × bufferFrames units of data plus 256 more.
    EXPECT_EQ(v.stream->buffers[1].data - v.stream->buffers[0].data, 256 + frames * 2);
    // The third buffer starts out holding nothing.
    EXPECT_EQ(v.stream->buffers[2].startFrame, kStreamEmpty);
    e.killAllVoices();

    // A loop inside the resident start needs the disk only once the voice
    // leaves it: the stream waits with no read to make.
    s.loopOn = 1;
    s.loopStart = 100;
    s.loopEnd = 5000;
    zone().loopMode = kLoopUntilRelease;
    noteOn(e, 0, 60, 100, 0);
    Voice& looping = only();
    ASSERT_EQ(looping.streamed, 1);
    // Loop end 5000 lies within the 11024 resident frames, so no read is requested while the loop
    // holds.
    EXPECT_EQ(looping.stream->nextRequest, kStreamEmpty);
    EXPECT_EQ(looping.loopOn, 1);
    EXPECT_EQ(looping.loopEnd, 5000);
    looping.position = 4000;
    noteOff(e, 0, 60, 0);
    // Note-off ends the loop-until-release, so playback runs past memory and reads are requested
    // from 11024.
    EXPECT_EQ(looping.loopEnd, kNoLoopEnd);
    EXPECT_EQ(looping.stream->nextRequest, 11024); // reads start where memory ends
}

// A looping 16-bit tone in memory, with room around it for the kernels.
struct ToneData {
    std::vector<int16_t> frames;
    explicit ToneData(int count) : frames(size_t(count) + 512)
    {
        for (int i = 0; i < count; ++i)
            frames[size_t(i) + 128] = int16_t(8000 * std::sin(i * 0.05));
    }
    // Points past the leading padding, at frame 0 of the tone.
    uint8_t* data() { return reinterpret_cast<uint8_t*>(frames.data() + 128); }
};

TEST_F(Voices, AHostileTuningPlaysAtTheLimitNotAtInfinity)
{
    build();
    ToneData tone(44100);
    in.samples[0].data = tone.data();
    const struct {
        int coarse, keyTrack;
        float sampleRate;
        // Extreme coarse tune, an enormous sample rate and a NaN rate must all clamp; the NaN rate
        // lands on the minimum ratio.
        float ratio;
    } cases[] = {{32767, 1200, 44100, kMaxPitchRatio},
                 {-32768, 1200, 44100, kMinPitchRatio},
                 {0, 100, 1e30f, kMaxPitchRatio},
                 {0, 100, std::nanf(""), kMinPitchRatio}};
    buildSharedTables();
    RenderContext context;
    ASSERT_TRUE(context.resize(256));
    std::vector<float> left(256), right(256);
    for (const auto& c : cases) {
        zone().coarseTune = int16_t(c.coarse);
        zone().keyTrack = int16_t(c.keyTrack);
        in.samples[0].sampleRate = c.sampleRate;
        part.pitchBend = 8192;
        part.bendRangeSemitones = 127;
        noteOn(e, 0, 127, 100, 0);
        Voice& v = only();
        EXPECT_EQ(v.basePitchRatio, c.ratio) << c.coarse;
        EXPECT_TRUE(std::isfinite(v.pitchRatio)) << c.coarse;
        // Up to four blocks are rendered, stopping early if the voice ends, and every left-channel
        // sample must stay finite.
        for (int block = 0; block < 4 && v.active; ++block)
            renderVoice(context, v, 256, left.data(), right.data());
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x)) << c.coarse;
        e.killAllVoices();
    }
}

TEST_F(Voices, AVoiceHeldForDaysPlaysOnAsBefore)
{
    // The clock moves back long before it could overflow, and every time
    // the voice keeps moves with it: what plays does not change.
    build();
    ToneData tone(44100);
    Sample& s = in.samples[0];
    s.data = tone.data();
    s.loopOn = 1;
    s.loopStart = 1000;
    s.loopEnd = 43000;
    zone().loopMode = kLoopContinuous;
    zone().ampAttack = 0.05f;
    zone().ampDecay = 0.3f;
    zone().ampSustain = 0.5f;
    zone().cutoff = 2000;
    zone().filterAttack = 0.1f;
    zone().filterEnvRatio = 3;
    part.ModVol = 30;
    part.ModVolOverride = 1;
    part.ModDelay = 0.02f;
    part.ModDelayOverride = 1;
    part.modWheel = 127;
    buildSharedTables();
    noteOn(e, 0, 64, 100, 0);
    Voice& held = only();
    // Separate contexts keep any state kept in a context from passing between the two voices.
    RenderContext a, b;
    ASSERT_TRUE(a.resize(256) && b.resize(256));
    a.quality = b.quality = 2;
    std::vector<float> outA(256), outB(256), scratch(256);
    for (int block = 0; block < 10; ++block)
        renderVoice(a, held, 256, outA.data(), scratch.data());

    // The copy is rebased after ten blocks, so both voices carry the same history.
    Voice moved = held;
    rebaseVoiceClock(moved);
    EXPECT_EQ(moved.elapsed, held.elapsed - kVoiceClockShift);
    for (int block = 0; block < 60; ++block) {
        std::fill(outA.begin(), outA.end(), 0.0f);
        std::fill(outB.begin(), outB.end(), 0.0f);
        renderVoice(a, held, 256, outA.data(), scratch.data());
        renderVoice(b, moved, 256, outB.data(), scratch.data());
        // Rendering the original and the rebased copy must give identical samples, block by block.
        ASSERT_EQ(outA, outB) << "block " << block;
    }
    // The output must be non-silent, or equal outputs would prove nothing.
    EXPECT_GT(*std::max_element(outA.begin(), outA.end()), 0.0f);

    // Rendering itself moves the clock back when it comes near the limit.
    held.elapsed = kVoiceClockLimit - 100;
    renderVoice(a, held, 256, outA.data(), scratch.data());
    EXPECT_LT(held.elapsed, kVoiceClockLimit);
    EXPECT_GT(held.elapsed, 0);
}

} // namespace
} // namespace tv::test
