// The load pipeline on hand-built import tables: flattening, joining stereo
// halves, unit conversions and limits, import options, resident frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/Engine.h"
#include "samples/LoadPipeline.h"
#include "samples/PresetZones.h"
#include "model/Sample.h"
#include "support/ImportBuilder.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// Builds a zone condition from a code, an inclusive low..high range and an optional dimension
// zone, with every other field, fade points included, left zeroed by the value-initialisation
// below.
ZoneCondition condition(uint8_t code, uint8_t low, uint8_t high, uint8_t dimension = 0)
{
    ZoneCondition c{};
    c.code = code;
    c.low = low;
    c.high = high;
    c.dimensionZone = dimension;
    return c;
}

class Pipeline : public ::testing::Test {
protected:
    ImportBuilder b;
    AdvImportOptions options{};
    int format = kFormatSoundFont;
    TempDir dir;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();

    // Writes a 4096-byte zero-filled file so the loader has a real path to open. The importer hook
    // then replaces parsing: it copies the builder's tables into the loader and returns the
    // fixture's format. The result is always slot 0 of the current engine, so a test that loads
    // twice builds a new Engine first to start from an empty slot.
    Instrument& load(int presetNumber = 0, bool all = false, bool data = false, int preloadMs = 0)
    {
        dir.write("instrument.bin", std::string(4096, '\0'));
        InstrumentLoader loader;
        loader.options = options;
        loader.importer = [this](InstrumentLoader& l, BinaryFile&, const std::string&) {
            l.tables = b.tables;
            return format;
        };
        Instrument& slot = engine->instruments[0];
        loader.loadInstrument(slot, dir.file("instrument.bin"), presetNumber, all, data, preloadMs);
        return slot;
    }

    // One preset, one layer, one zone on a fresh sample; returns the zone.
    int simpleZone()
    {
        const int p = b.preset("Piano");
        const int l = b.layer(p);
        return b.zone(l, b.sample("C4"));
    }

    // The count checks are non-fatal, so a failing test still reads zones[0] afterwards.
    const Zone& onlyZone(Instrument& in)
    {
        EXPECT_EQ(in.presetCount, 1);
        EXPECT_EQ(in.presets[0].zoneCount, 1);
        return in.presets[0].zones[0];
    }
};

// One row of the generator table: a generator number and its raw amount, the Zone float field to
// read back through a member pointer, and the value expected within the tolerance. A tolerance of
// 0 demands an exact match, which is how the limit cases are checked.
struct GeneratorCase {
    const char* what;
    int generator;
    float amount;
    float Zone::*field;
    float expected;
    float tolerance;
};

// Lets googletest label each parameterised case by its description instead of printing raw bytes.
void PrintTo(const GeneratorCase& c, std::ostream* out)
{
    *out << c.what;
}

class Generators : public Pipeline, public ::testing::WithParamInterface<GeneratorCase> {};

// Each case sets one generator on a fresh single-zone preset, loads it, and reads the chosen
// field.
TEST_P(Generators, ConvertAndLimit)
{
    const GeneratorCase& c = GetParam();
    b.gen(simpleZone(), c.generator, c.amount);
    const Zone& z = onlyZone(load());
    EXPECT_NEAR(z.*c.field, c.expected, c.tolerance);
}

// Worked examples of the rows. Timecents map to 2^(tc/1200) seconds, so -1200 gives 0.5 s, 0 gives
// 1 s and 1200 gives 2 s. 12000 would give 1024 s and is limited to 200 s. Sustain 144 cB gives
// 10^(-144/200) ≈ 0.1905. Mod sustain 250 per mille gives 1 - 0.25 = 0.75. A filter envelope of
// 1200 cents is a ratio of 2, and 99999 is held to 2^16 = 65536.
INSTANTIATE_TEST_SUITE_P(
    Table, Generators,
    ::testing::Values(
        GeneratorCase{"cutoff 13500 absolute cents", 8, 13500, &Zone::cutoff, 19916.4f, 1.0f},
        GeneratorCase{"cutoff below 20 Hz", 8, 1000, &Zone::cutoff, 20.0f, 0},
        GeneratorCase{"resonance 100 cB", 9, 100, &Zone::resonance, 10.0f, 1e-4f},
        GeneratorCase{"resonance above 96 dB", 9, 2000, &Zone::resonance, 96.0f, 0},
        GeneratorCase{"attack -1200 timecents", 34, -1200, &Zone::ampAttack, 0.5f, 1e-6f},
        GeneratorCase{"attack -32768 timecents is none", 34, -32768, &Zone::ampAttack, 0.0f, 0},
        GeneratorCase{"release beyond 200 s", 38, 12000, &Zone::ampRelease, 200.0f, 0},
        GeneratorCase{"hold 0 timecents", 35, 0, &Zone::ampHold, 1.0f, 1e-6f},
        GeneratorCase{"filter attack 1200 timecents", 26, 1200, &Zone::filterAttack, 2.0f, 1e-5f},
        GeneratorCase{"volume sustain 144 cB", 37, 144, &Zone::ampSustain, 0.1905f, 1e-4f},
        GeneratorCase{"volume sustain 1440 cB is silence", 37, 1440, &Zone::ampSustain, 0.0f, 1e-6f},
        GeneratorCase{"mod sustain 250 per mille", 29, 250, &Zone::filterSustain, 0.75f, 1e-6f},
        GeneratorCase{"attenuation 60 cB", 48, 60, &Zone::volume, 0.7657f, 1e-4f},
        GeneratorCase{"fine tune 50 cents", 52, 50, &Zone::fineTune, 50.0f, 0},
        GeneratorCase{"fine tune limited", 52, 9000, &Zone::fineTune, 2400.0f, 0},
        GeneratorCase{"pan 250", 17, 250, &Zone::panExact, 250.0f, 1e-3f},
        GeneratorCase{"pan beyond full left", 17, -900, &Zone::panExact, -500.0f, 0},
        GeneratorCase{"filter envelope 1200 cents", 11, 1200, &Zone::filterEnvRatio, 2.0f, 1e-5f},
        GeneratorCase{"filter envelope limited to 16 octaves", 11, 99999, &Zone::filterEnvRatio, 65536.0f, 1.0f},
        GeneratorCase{"LFO to volume 60 cB", 13, 60, &Zone::lfoVolumeFactor, 2.0f, 1e-5f}));

// Decay is scaled by how far the level falls out of the full 1440 cB: 1 s × 144/1440 = 0.144 s.
TEST_F(Pipeline, DecayIsTimedToTheSustainLevel)
{
    const int zone = simpleZone();
    b.gen(zone, 36, 0);   // 1 s
    b.gen(zone, 37, 144); // 85.6 %
    const Zone& z = onlyZone(load());
    EXPECT_NEAR(z.ampDecay, 0.144f, 1e-5f);
    EXPECT_NEAR(z.ampSustain, 0.1905f, 1e-4f);
}

// Covers clamping, truncation and range unpacking. Exclusive class 3.4 truncates to 3, chorus 2000
// is held to 1000, and a root key of 200 is held to 127. A velocity range whose high byte is 200
// ends at 127.
TEST_F(Pipeline, IntegerFieldsAndZoneOwnValues)
{
    const int zone = simpleZone();
    b.gen(zone, 51, -300);  // coarse tune, limited to -200
    b.gen(zone, 56, 50);    // scale tuning
    b.gen(zone, 58, 200);   // root key, limited to 127
    b.gen(zone, 57, 3.4f);  // exclusive class
    b.gen(zone, 16, 200);   // reverb send
    b.gen(zone, 15, 2000);  // chorus send, limited
    b.gen(zone, 43, ImportBuilder::range(36, 48));
    b.gen(zone, 44, ImportBuilder::range(10, 200)); // a high byte beyond 127 is limited
    const Zone& z = onlyZone(load());
    EXPECT_EQ(z.coarseTune, -200);
    EXPECT_EQ(z.keyTrack, 50);
    EXPECT_EQ(z.rootKey, 127);
    EXPECT_EQ(z.exclusiveGroup, 3);
    EXPECT_EQ(z.reverbSend, 200);
    EXPECT_EQ(z.chorusSend, 1000);
    EXPECT_EQ(z.keyLow, 36);
    EXPECT_EQ(z.keyHigh, 48);
    EXPECT_EQ(z.velLow, 10);
    EXPECT_EQ(z.velHigh, 127);
}

// With key tracking 0, the root key moves to the middle of the key range: (36 + 48) / 2 = 42.
TEST_F(Pipeline, NoKeyTrackingCentresTheRootKey)
{
    const int zone = simpleZone();
    b.gen(zone, 56, 0);
    b.gen(zone, 43, ImportBuilder::range(36, 48));
    const Zone& z = onlyZone(load());
    EXPECT_EQ(z.keyTrack, 0);
    EXPECT_EQ(z.rootKey, 42);
}

// Layer attenuation adds to the zone's: 30 + 30 = 60 cB, which is the table's 0.7657. Layer attack
// timecents add too: -1200 + 1200 = 0, which is 1 s. A generator set only on the layer reaches the
// zone. The layer's key window 50..100, packed as low byte plus 256 × high byte, intersects the
// zone's 20..80 to give 50..80.
TEST_F(Pipeline, LayerGeneratorsAddOrScaleAndNarrowTheWindow)
{
    const int p = b.preset("Piano");
    const int l = b.layer(p);
    const int zone = b.zone(l, b.sample("C4"));
    b.gen(zone, 48, 30);
    b.gen(zone, 34, -1200); // 0.5 s
    b.gen(zone, 43, ImportBuilder::range(20, 80));
    b.layerGen(l, 48, 30);   // adds: 60 cB in all
    b.layerGen(l, 34, 1200); // scales: twice as long
    b.layerGen(l, 52, 7);    // set only in the layer
    b.layerGen(l, 43, int16_t(50 + 256 * 100));
    const Zone& z = onlyZone(load());
    EXPECT_NEAR(z.volume, 0.7657f, 1e-4f);
    EXPECT_NEAR(z.ampAttack, 1.0f, 1e-5f);
    EXPECT_EQ(z.fineTune, 7.0f);
    EXPECT_EQ(z.keyLow, 50);
    EXPECT_EQ(z.keyHigh, 80);
    EXPECT_EQ(z.layer, 1);
}

// Loop mode comes from the sample-modes generator and the import table's own mode together. Modes
// 1 and 3 give continuous and until-release. Import mode 4 turns mode 1 into until-release. Mode
// 2, an unset generator, and one-shot all drop the loop points, so loopEnd reads 0.
TEST_F(Pipeline, LoopModes)
{
    const struct {
        int sampleModes; // -1: unset
        int16_t importMode;
        int16_t expected;
        bool pointsKept;
    } cases[] = {{-1, 0, kLoopNone, false}, {1, 0, kLoopContinuous, true}, {2, 0, kLoopNone, false},
                 {3, 0, kLoopUntilRelease, true}, {1, 4, kLoopUntilRelease, true}, {0, 2, kLoopOneShot, false}};
    for (const auto& c : cases) {
        // Fresh tables and a fresh engine for each case, so no zone or slot carries over between
        // rows.
        b = ImportBuilder{};
        const int zone = simpleZone();
        if (c.sampleModes >= 0)
            b.gen(zone, 54, float(c.sampleModes));
        b.z(zone).loopMode = c.importMode;
        b.z(zone).loopStart = 100;
        b.z(zone).loopEnd = 900;
        engine = std::make_unique<Engine>();
        const Zone& z = onlyZone(load());
        EXPECT_EQ(z.loopMode, c.expected) << c.sampleModes << "/" << c.importMode;
        EXPECT_EQ(z.loopEnd, c.pointsKept ? 900 : 0) << c.sampleModes << "/" << c.importMode;
    }
}

// Conditions raise the preset flags for key switches and release triggers, and both are expected
// true here. A controller condition with fade points registers that controller for crossfading;
// one without fade points acts as a plain gate and leaves its entry at 0. The key switch range is
// copied onto the zone, and all four conditions are kept.
TEST_F(Pipeline, ConditionsSetThePresetFlags)
{
    const int zone = simpleZone();
    ImportZone& z = b.z(zone);
    z.conditionCount = 4;
    z.conditions[0] = condition(kCondKeySwitch, 24, 26);
    z.conditions[1] = condition(kCondTrigger, 64, 127);
    z.conditions[2] = condition(1, 0, 127);
    z.conditions[2].fadeInEnd = 64;
    z.conditions[2].fadeOutStart = 64;
    z.conditions[2].fadeOutEnd = 127;
    z.conditions[3] = condition(11, 0, 127);
    z.keyCrossfade[0] = 10;
    z.keyCrossfade[1] = 20;
    z.keyCrossfadeInvert = 1;
    z.velCrossfade[2] = 100;
    z.velCrossfade[3] = 110;
    Instrument& in = load();
    const Preset& p = in.presets[0];
    EXPECT_TRUE(p.hasKeySwitches);
    EXPECT_TRUE(p.hasReleaseTriggers);
    EXPECT_TRUE(p.lfoOffByDefault);
    EXPECT_EQ(p.crossfadeControllers[1], 1);
    EXPECT_EQ(p.crossfadeControllers[11], 0); // no fade points: a gate
    const Zone& out = p.zones[0];
    EXPECT_EQ(out.keySwitchLow, 24);
    EXPECT_EQ(out.keySwitchHigh, 26);
    EXPECT_EQ(out.conditionCount, 4);
    EXPECT_EQ(out.keyFadeIn, 20);
    EXPECT_EQ(out.keyFadeInvert, 1);
    EXPECT_EQ(out.velFadeOut, 27);
}

// Two linked halves with mirrored pans of -500 and 500 merge into one two-channel sample. It keeps
// the left offset 0 and the right offset 4000, is named after the left half, and has a centred
// pan. Giving the right zone a different fine tune makes the zones disagree, so both zones and
// both samples stay split with their own pans.
TEST_F(Pipeline, StereoHalvesJoinWhenTheirZonesAgree)
{
    for (bool detune : {false, true}) {
        b = ImportBuilder{};
        const int p = b.preset("Strings");
        const int l = b.layer(p);
        const int left = b.sample("L", 1000, 0);
        const int right = b.sample("R", 1000, 4000);
        b.link(left, right);
        const int zl = b.zone(l, left);
        const int zr = b.zone(l, right);
        b.gen(zl, 17, -500);
        b.gen(zr, 17, 500);
        if (detune)
            b.gen(zr, 52, 3);
        engine = std::make_unique<Engine>();
        Instrument& in = load();
        if (!detune) {
            ASSERT_EQ(in.presets[0].zoneCount, 1);
            ASSERT_EQ(in.sampleCount, 1);
            const Sample& s = in.samples[0];
            EXPECT_EQ(s.splitStereo, 1);
            EXPECT_EQ(s.channels, 2);
            EXPECT_EQ(s.frames, 1000);
            EXPECT_EQ(s.fileOffset, 0u);
            EXPECT_EQ(s.fileOffsetRight, 4000u);
            EXPECT_STREQ(s.name.c_str(), "L (stereo)");
            EXPECT_EQ(in.presets[0].zones[0].panExact, 0.0f);
        } else {
            ASSERT_EQ(in.presets[0].zoneCount, 2);
            ASSERT_EQ(in.sampleCount, 2);
            EXPECT_EQ(in.samples[0].splitStereo, 0);
            EXPECT_EQ(in.samples[0].linkedSample, 2);
            EXPECT_EQ(in.presets[0].zones[0].pan, -500);
            EXPECT_EQ(in.presets[0].zones[1].pan, 500);
        }
    }
}

// The third zone plays the left half on keys 0..10 with no partner, so neither pair is merged:
// three zones and two samples remain.
TEST_F(Pipeline, AHalfPlayedAloneSomewhereIsNeverJoined)
{
    const int p = b.preset("Strings");
    const int l = b.layer(p);
    const int left = b.sample("L", 1000, 0);
    const int right = b.sample("R", 1000, 4000);
    b.link(left, right);
    b.zone(l, left);
    b.zone(l, right);
    const int alone = b.zone(l, left); // the left half again, with no partner zone after it
    b.gen(alone, 43, ImportBuilder::range(0, 10));
    Instrument& in = load();
    EXPECT_EQ(in.presets[0].zoneCount, 3);
    EXPECT_EQ(in.sampleCount, 2);
    EXPECT_EQ(in.samples[0].splitStereo, 0);
}

// Selecting preset 1 loads only "Drums". Its drum flag yields bank 128 and a drum kit. The
// six-channel sample is refused, so its zone disappears, but the sample marked keep still counts.
// Loading everything keeps file order and program numbers. A preset number past the end loads
// nothing and leaves presets null.
TEST_F(Pipeline, PresetSelectionAndRefusedSamples)
{
    const int p0 = b.preset("First", 0, 5);
    const int p1 = b.preset("Drums", 3, 2);
    b.tables.presets[size_t(p1)].drum = 1;
    b.zone(b.layer(p0), b.sample("a"));
    const int l1 = b.layer(p1);
    b.zone(l1, b.sample("b"));
    const int wide = b.sample("surround");
    b.tables.samples[size_t(wide)].channels = 6;
    b.zone(l1, wide);
    b.sample("kept by its importer");
    b.tables.samples.back().keep = 1;

    Instrument& one = load(1);
    ASSERT_EQ(one.presetCount, 1);
    EXPECT_STREQ(one.presets[0].name, "Drums");
    EXPECT_EQ(one.presets[0].bank, 128);
    EXPECT_EQ(one.presets[0].drumKit, 1);
    EXPECT_EQ(one.presets[0].zoneCount, 1); // the six-channel sample plays nothing
    EXPECT_EQ(one.sampleCount, 2);          // "b" and the kept one

    engine = std::make_unique<Engine>();
    Instrument& all = load(0, true);
    ASSERT_EQ(all.presetCount, 2);
    EXPECT_EQ(all.presets[1].index, 1);
    EXPECT_EQ(all.presets[0].program, 5);

    engine = std::make_unique<Engine>();
    EXPECT_EQ(load(2).presetCount, 0); // beyond the file's presets
    EXPECT_EQ(engine->instruments[0].presets, nullptr);
}

// The velocity window 40..100 drops the 1..39 zone outright. The lowest surviving layer is
// stretched down to 0, while the top layer keeps 90..127. The key window raises keyLow from 20 to
// 30. The dropped zone's sample is removed and the later sample index closes the gap, becoming 1.
TEST_F(Pipeline, VelocityAndKeyOptions)
{
    const int p = b.preset("Layers");
    const int l = b.layer(p);
    const struct {
        int low, high;
    } zones[] = {{1, 39}, {30, 60}, {90, 127}};
    for (const auto& r : zones) {
        const int zone = b.zone(l, b.sample("s"));
        b.gen(zone, 44, ImportBuilder::range(r.low, r.high));
        b.gen(zone, 43, ImportBuilder::range(20, 100));
    }
    options.VelOverride = 1;
    options.VelL = 40;
    options.VelH = 100;
    options.KeyOverride = 1;
    options.KeyL = 30;
    options.KeyH = 127;
    Instrument& in = load();
    ASSERT_EQ(in.presets[0].zoneCount, 2);
    EXPECT_EQ(in.presets[0].zones[0].velLow, 0);
    EXPECT_EQ(in.presets[0].zones[0].velHigh, 60);
    EXPECT_EQ(in.presets[0].zones[1].velLow, 90);
    EXPECT_EQ(in.presets[0].zones[1].velHigh, 127);
    EXPECT_EQ(in.presets[0].zones[1].keyLow, 30);
    EXPECT_EQ(in.sampleCount, 2); // the dropped zone's sample is not kept
    EXPECT_EQ(in.presets[0].zones[1].sampleIndex, 1);
}

// Asking for 2 dynamic layers out of four evenly spaced ones leaves two zones. Their ranges are
// widened to 0..63 and 64..127 so that no velocity is left uncovered.
TEST_F(Pipeline, DynamicKeepsEvenlySpreadLayersWithoutGaps)
{
    const int p = b.preset("Layers");
    const int l = b.layer(p);
    for (auto [low, high] : {std::pair{0, 31}, {32, 63}, {64, 95}, {96, 127}}) {
        const int zone = b.zone(l, b.sample("s"));
        b.gen(zone, 44, ImportBuilder::range(low, high));
    }
    options.DynamicOverride = 1;
    options.Dynamic = 2;
    Instrument& in = load();
    ASSERT_EQ(in.presets[0].zoneCount, 2);
    EXPECT_EQ(in.presets[0].zones[0].velLow, 0);
    EXPECT_EQ(in.presets[0].zones[0].velHigh, 63);
    EXPECT_EQ(in.presets[0].zones[1].velLow, 64);
    EXPECT_EQ(in.presets[0].zones[1].velHigh, 127);
    EXPECT_EQ(in.sampleCount, 2);
}

TEST_F(Pipeline, SwitchOptionsDropZonesAndTheirSamples)
{
    const int p = b.preset("Articulations");
    const int l = b.layer(p);
    auto zoneWith = [&](ZoneCondition c) {
        const int zone = b.zone(l, b.sample("s"));
        b.z(zone).conditionCount = 1;
        b.z(zone).conditions[0] = c;
    };
    zoneWith(condition(kCondKeySwitch, 24, 24));
    zoneWith(condition(kCondKeySwitch, 25, 25));
    zoneWith(condition(kCondTrigger, 64, 127));
    zoneWith(condition(64, 64, 127));
    zoneWith(condition(64, 0, 63));
    b.zone(l, b.sample("plain"));
    options.KeySwitch = options.CtrlSwitch = options.NoteOffSwitch = 1;
    Instrument& in = load();
    const Preset& preset = in.presets[0];
    EXPECT_FALSE(preset.hasKeySwitches);
    EXPECT_FALSE(preset.hasReleaseTriggers);
    ASSERT_EQ(preset.zoneCount, 3); // key switch 24, pedal 0..63 and the plain zone
    EXPECT_EQ(preset.zones[0].keySwitchLow, 24);
    EXPECT_EQ(preset.zones[1].conditions[0].low, 0);
    ASSERT_EQ(in.sampleCount, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(preset.zones[i].sampleIndex, i);
    EXPECT_STREQ(in.samples[2].name.c_str(), "plain");
}

// The tune, filter, volume and pan options reset those zone values and the sample's tune to
// neutral. The length cap of 0.5 s cuts 88200 frames to 22050 at 44100 Hz. Because the loop ends
// at 44000, past the cut, the loop is switched off on both the zone and the sample. sourceFrames
// keeps the original length.
TEST_F(Pipeline, SampleAndZoneOptions)
{
    const int zone = simpleZone();
    b.gen(zone, 52, 30);
    b.gen(zone, 8, 9000);
    b.gen(zone, 48, 100);
    b.gen(zone, 17, 300);
    b.gen(zone, 54, 1);
    b.z(zone).loopStart = 100;
    b.z(zone).loopEnd = 44000;
    ImportSample& s = b.tables.samples[0];
    s.dataBytes = 88200 * 2; // 2 s
    s.loopOn = 1;
    s.loopStart = 100;
    s.loopEnd = 44000;
    s.tuneCents = 12;
    options.Tune = options.Filter = options.Vol = options.Pan = options.ProgChange = 1;
    options.LengthOverride = 1;
    options.Length = 0.5f;
    Instrument& in = load();
    const Zone& z = onlyZone(in);
    EXPECT_EQ(z.fineTune, 0.0f);
    EXPECT_EQ(z.cutoff, 20000.0f);
    EXPECT_EQ(z.volume, 1.0f);
    EXPECT_EQ(z.pan, 0);
    EXPECT_EQ(z.loopMode, kLoopNone); // the loop ends beyond the cut
    EXPECT_EQ(in.samples[0].loopOn, 0);
    EXPECT_EQ(in.samples[0].frames, 22050);
    EXPECT_EQ(in.samples[0].sourceFrames, 88200);
    EXPECT_EQ(in.samples[0].tuneCents, 0.0f);
}

// The three "hit" zones share a key range and positions 0..2, so each gets a sequence length of 3.
// The "rim" zone is alone on key 40, so its length is 0.
TEST_F(Pipeline, RoundRobinLengthsFromPositions)
{
    const int p = b.preset("Snare");
    const int l = b.layer(p);
    for (uint8_t position = 0; position < 3; ++position) {
        const int zone = b.zone(l, b.sample("hit"));
        b.z(zone).conditionCount = 1;
        b.z(zone).conditions[0] = condition(kCondRoundRobin, position, position, position);
    }
    const int other = b.zone(l, b.sample("rim"));
    b.gen(other, 43, ImportBuilder::range(40, 40));
    b.z(other).conditionCount = 1;
    b.z(other).conditions[0] = condition(kCondRoundRobin, 0, 0);
    Instrument& in = load();
    const Preset& preset = in.presets[0];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(preset.zones[i].seqPosition, i);
        EXPECT_EQ(preset.zones[i].seqLength, 3);
    }
    EXPECT_EQ(preset.zones[3].seqLength, 0);
}

// At 44100 Hz, 250 ms is 11025 frames, which gives 11024 resident frames for 16-bit. A sample of
// 11056 frames stays whole, but one of 11057 is cut to 11024. 1 ms gives 40 frames. 8-bit and
// 24-bit samples, and a preload of 0, stay whole. The Instrument is built by hand and its samples
// array freed here.
TEST_F(Pipeline, ResidentFramesFromThePreloadTime)
{
    const struct {
        int bits;
        uint32_t frames;
        int preloadMs;
        int resident;
    } cases[] = {{16, 20000, 250, 11024}, {16, 11056, 250, 11056}, {16, 11057, 250, 11024},
                 {8, 20000, 250, 20000},  {24, 20000, 0, 20000},     {16, 20000, 1, 40}};
    for (const auto& c : cases) {
        Instrument in{};
        in.sampleCount = 1;
        in.samples = new Sample[1]();
        in.samples[0].format = int16_t(c.bits);
        in.samples[0].channels = 1;
        in.samples[0].sampleRate = 44100;
        in.samples[0].frames = int32_t(c.frames);
        setResidentFrames(in, c.preloadMs, AdvImportOptions{});
        EXPECT_EQ(in.samples[0].residentFrames, c.resident) << c.bits << " bits, " << c.frames << " frames";
        delete[] in.samples;
    }
}

// Each sample is 15 × 2^20 frames, 30 MB at two bytes a frame. Velocity-127 zones come first,
// ordered by distance from key 64: centre 64, then 20 (44 away), then 113 (49 away). Those take 90
// MB, so the velocity-80 zone gets the remaining 10 MB, 5 × 2^20 frames, and the velocity-40 zone
// gets none.
TEST_F(Pipeline, MemoryBudgetKeepsLoudLayersNearTheMiddleResident)
{
    // Five 30 MB samples against a 100 MB budget: the top velocity layer
    // nearest key 64 comes first.
    const int p = b.preset("Big");
    const int l = b.layer(p);
    const struct {
        int keyLow, keyHigh, velHigh;
    } zones[] = {{0, 40, 127}, {60, 68, 127}, {60, 68, 80}, {100, 127, 127}, {60, 68, 40}};
    for (const auto& z : zones) {
        const int zone = b.zone(l, b.sample("s", 15 * 1048576));
        b.gen(zone, 43, ImportBuilder::range(z.keyLow, z.keyHigh));
        b.gen(zone, 44, ImportBuilder::range(0, z.velHigh));
    }
    options.MemAllocOverride = 1;
    options.MemAlloc = 100;
    Instrument& in = load();
    ASSERT_EQ(in.sampleCount, 5);
    setResidentFrames(in, 0, options);
    const int whole = 15 * 1048576;
    EXPECT_EQ(in.samples[1].residentFrames, whole); // loudest, centred
    EXPECT_EQ(in.samples[0].residentFrames, whole); // loudest, centre 20: nearer than 113
    EXPECT_EQ(in.samples[3].residentFrames, whole);
    EXPECT_EQ(in.samples[2].residentFrames, 5 * 1048576); // what is left of the 100 MB
    EXPECT_EQ(in.samples[4].residentFrames, 0);
}

// Counts builder runs across the whole test program. It is not reset, because other tests may
// already have made SoundFont zones.
int soundFontBuilds = 0;

// A zone without the SoundFont flag does not trigger the builder. After the flagged zones are
// noted, the total is 1 however many times they are noted. Clearing the builder at the end keeps
// this callback from running in later tests.
TEST(SoundFontZones, TheirBuilderRunsOnceTheFirstIsMadeAndNeverAgain)
{
    // Zones made before a builder is named count as soon as it is named:
    // other tests of this program may have made SoundFont zones already.
    Zone plain{}, soundFont{};
    soundFont.soundFont = 1;
    setSoundFontZoneBuilder([] { ++soundFontBuilds; });
    const int named = soundFontBuilds;
    noteSoundFontZones(&plain, 1);
    EXPECT_EQ(soundFontBuilds, named);
    const Zone both[] = {plain, soundFont};
    noteSoundFontZones(both, 2);
    noteSoundFontZones(&soundFont, 1);
    EXPECT_EQ(soundFontBuilds, 1);
    setSoundFontZoneBuilder(nullptr);
}

} // namespace
} // namespace tv::test
