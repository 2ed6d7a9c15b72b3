// Emulator X banks and pool files made here, loaded into a part the way a
// user loads them, checked zone by zone and rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ImportRig.h"
#include "import/emux/EmulatorX.h"
#include "model/Sample.h"
#include "support/CommandOutput.h"
#include "support/EmulatorXWriter.h"
#include "support/SampleValues.h"

namespace tv::test {
namespace {

class EmulatorX : public ::testing::Test {
protected:
    TempDir dir;
    ImportRig rig{dir};

    void SetUp() override { std::filesystem::create_directories(dir.path() / "SamplePool"); }

    // Pool file number `k` of the bank "test.exb".
    void writePool(int k, const EblSample& s)
    {
        char name[64];
        std::snprintf(name, sizeof name, "SamplePool/testSL%03i.ebl", k);
        dir.write(name, emulatorXPoolFile(s));
    }

    // A mono looped sample (id 1, pool 1; 441 Hz at 44.1 kHz) and a stereo
    // one without a loop (id 2, pool 2; 882 Hz).
    void writeTwoSamples()
    {
        EblSample mono;
        mono.name = "Mono";
        mono.left = pcm16(sineFrames(4000, 100, 12000));
        mono.loop = true;
        mono.loopStart = 1000;
        mono.loopEnd = 3000;
        writePool(1, mono);
        EblSample stereo;
        stereo.name = "Stereo";
        stereo.stereo = true;
        stereo.left = pcm16(sineFrames(48000, 50, 12000));
        stereo.right = pcm16(sineFrames(48000, 50, 6000));
        writePool(2, stereo);
    }

    // One preset, one voice of two zones split by velocity at 64.
    ExbPreset twoZonePreset()
    {
        ExbPreset p;
        p.name = "Split";
        p.bank = 1;
        p.program = 4;
        ExbVoice v;
        ExbZone soft;
        soft.sampleId = 1;
        soft.vel = {0, 0, 0, 63};
        ExbZone loud;
        loud.sampleId = 2;
        loud.rootKey = 67;
        loud.vel = {64, 0, 0, 127};
        v.zones = {soft, loud};
        p.voices = {v};
        return p;
    }

    const Preset& load(const std::vector<ExbPreset>& presets, const std::vector<ExbSampleEntry>& samples = {{1, 1}, {2, 2}},
                       int number = 0)
    {
        dir.write("test.exb", emulatorXBank(presets, samples));
        return rig.loadPreset(dir.file("test.exb"), number);
    }
};

TEST_F(EmulatorX, TwoZonesOverAMonoAndAStereoSampleLoadAndPlayAtTheirPitch)
{
    writeTwoSamples();
    const Preset& p = load({twoZonePreset()});
    EXPECT_STREQ(p.name, "Split");
    EXPECT_EQ(p.bank, 1);
    EXPECT_EQ(p.program, 4);
    // The stereo pool sample's two planes are joined again into one zone.
    ASSERT_EQ(p.zoneCount, 2);
    const Zone& soft = p.zones[0];
    const Zone& loud = p.zones[1];
    EXPECT_EQ(soft.velLow, 0);
    EXPECT_EQ(soft.velHigh, 63);
    EXPECT_EQ(loud.velLow, 64);
    EXPECT_EQ(loud.velHigh, 127);
    EXPECT_EQ(soft.rootKey, 60);
    EXPECT_EQ(loud.rootKey, 67);
    EXPECT_EQ(soft.loopMode, kLoopContinuous);
    EXPECT_EQ(loud.loopMode, kLoopNone);
    const Sample& mono = rig.sampleOf(soft);
    EXPECT_EQ(mono.frames, 4000);
    EXPECT_EQ(mono.channels, 1);
    EXPECT_EQ(mono.loopStart, 1000);
    EXPECT_EQ(mono.loopEnd, 3000);
    const Sample& stereo = rig.sampleOf(loud);
    EXPECT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.frames, 48000);
    // The data starts where the description offset puts it, not at a fixed
    // 292 (where the header holds loud filler).
    EXPECT_EQ(valueAt(mono.data, mono.format), 0.0);
    EXPECT_NEAR(valueAt(mono.data + 2 * 25, mono.format), 12000.0, 1.0);

    // Key 72 soft: the mono sample an octave up; key 67 loud: the stereo one
    // at its root.
    const double softHz = peakHz(spectrum(rig.note(72, 256 * 160, 0, 40), 4096), 100, 5000);
    EXPECT_NEAR(cents(softHz, 882.0), 0.0, 3.0);
    const double loudHz = peakHz(spectrum(rig.note(67, 256 * 160, 0, 100), 4096), 100, 5000);
    EXPECT_NEAR(cents(loudHz, 882.0), 0.0, 3.0);
}

TEST_F(EmulatorX, PresetListIsInFileOrderOrSortedForDisplay)
{
    ExbPreset a;
    a.name = "Zither  ";
    a.bank = 2;
    a.program = 0;
    ExbPreset b;
    b.name = "Accordion";
    b.bank = 0;
    b.program = 9;
    dir.write("list.exb", emulatorXBank({a, b}, {}));
    const auto plain = listEmulatorXPresets(dir.file("list.exb"), false);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].text, "Zither");
    EXPECT_EQ(plain[1].index, 1);
    const auto shown = listEmulatorXPresets(dir.file("list.exb"), true);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "000:010  Accordion");
    EXPECT_EQ(shown[0].index, 1);
    EXPECT_EQ(shown[1].text, "002:001  Zither");
}

TEST_F(EmulatorX, VoiceWindowsCrossfadesAndConditions)
{
    writeTwoSamples();
    ExbPreset p = twoZonePreset();
    ExbVoice& v = p.voices[0];
    v.key = {48, 0, 0, 72};
    v.zones[0].key = {36, 0, 0, 60};
    v.zones[1].key = {40, 10, 0, 80};
    v.mode = 9;
    // Source 17 is the modulation wheel; 60 is no source the table knows
    // and must not become a condition on controller 0.
    v.controllers = {{0, 0, 0, 63, 17}, {10, 0, 0, 20, 60}};
    const Preset& pr = load({p});
    ASSERT_EQ(pr.zoneCount, 2);
    EXPECT_EQ(pr.zones[0].keyLow, 48);
    EXPECT_EQ(pr.zones[0].keyHigh, 60);
    EXPECT_EQ(pr.zones[1].keyLow, 48);
    EXPECT_EQ(pr.zones[1].keyHigh, 72);
    // 40 + 10 is the end of the fade in; the voice's window starts at 48.
    EXPECT_EQ(pr.zones[1].keyFadeIn, 2);
    for (int i = 0; i < 2; ++i) {
        const Zone& z = pr.zones[i];
        ASSERT_EQ(z.conditionCount, 2);
        EXPECT_EQ(z.conditions[0].code, kCondTrigger);
        EXPECT_EQ(z.conditions[0].low, 64);
        EXPECT_EQ(z.conditions[1].code, 1);
        EXPECT_EQ(z.conditions[1].high, 63);
    }
    EXPECT_EQ(pr.hasReleaseTriggers, 1);
}

TEST_F(EmulatorX, UnknownControllerSourceLeavesTheZonePlaying)
{
    writeTwoSamples();
    ExbPreset p = twoZonePreset();
    p.voices[0].controllers = {{10, 0, 0, 20, 60}, {0, 0, 0, 127, 99}};
    const Preset& pr = load({p});
    ASSERT_EQ(pr.zoneCount, 2);
    EXPECT_EQ(pr.zones[0].conditionCount, 0);
    EXPECT_GT(level(rig.note(60, 256 * 8, 0, 40), 256), 0.01);
}

TEST_F(EmulatorX, EnvelopeFilterAndCordFromTheInitialControllers)
{
    writeTwoSamples();
    ExbPreset p = twoZonePreset();
    ExbVoice& v = p.voices[0];
    // Levels 100, 100, 50, 50: attack, hold, then a decay to half.
    v.ampRates = {0.185359f, 0.185359f, 0.185359f, 0.0f, 0.185359f, 0.0f};
    v.ampLevels = {100, 100, 50, 50, 0, 0};
    v.filterType = 1;
    v.cutoff = 0.0f; // 57 Hz
    v.cords = {{20, 56, 50.0f}};
    p.initialControllers = std::vector<uint8_t>(16, 255);
    p.initialControllers[0] = 127;
    const Preset& pr = load({p});
    ASSERT_EQ(pr.zoneCount, 2);
    const Zone& z = pr.zones[0];
    EXPECT_NEAR(z.ampAttack, 1.0, 0.01);
    EXPECT_NEAR(z.ampHold, 1.0, 0.01); // a stage that travels nowhere keeps its full time
    EXPECT_NEAR(z.ampDecay, 0.5, 0.01);
    EXPECT_NEAR(z.ampSustain, 0.5, 0.01); // 50 % is -6 dB
    EXPECT_NEAR(z.ampRelease, 1.0, 0.01);
    // The cord moves the cutoff halfway from 57 Hz to the top.
    EXPECT_NEAR(z.cutoff, 57.0 + (20000.0 - 57.0) * 0.5, 5.0);
}

TEST_F(EmulatorX, StatedVoiceCountIsNotTrustedAndOtherPresetsLoadByNumber)
{
    writeTwoSamples();
    ExbPreset empty;
    empty.name = "Empty";
    empty.statedVoices = 0x7FFFFFFF;
    const Preset& p = load({empty, twoZonePreset()}, {{1, 1}, {2, 2}}, 1);
    EXPECT_STREQ(p.name, "Split");
    EXPECT_EQ(p.zoneCount, 2);
}

// Pool files that break their own rules: each loads, and what cannot be
// trusted stays silent instead of reading outside the header or the file.
TEST_F(EmulatorX, HostilePoolFilesAreRefusedOrClamped)
{
    struct Case {
        const char* what;
        void (*damage)(EblSample&);
        bool sounds;
        int frames; // expected, when it sounds
    };
    const Case cases[] = {
        {"description offset past the header", [](EblSample& s) { s.descriptionOffset = 250; }, false, 0},
        {"description offset far away", [](EblSample& s) { s.descriptionOffset = 0xFFFFFF00u; }, false, 0},
        {"end before start", [](EblSample& s) { s.leftEnd = 0; }, false, 0},
        {"one byte per sample", [](EblSample& s) { s.bytesPerSample = 1; }, false, 0},
        {"five bytes per sample", [](EblSample& s) { s.bytesPerSample = 5; }, false, 0},
        {"end past the file", [](EblSample& s) { s.leftEnd = 10000000; }, true, 4000},
        {"loop end past the data", [](EblSample& s) { s.loopEnd = 9000; }, true, 4000},
        {"loop start after loop end", [](EblSample& s) { s.loopStart = 3500, s.loopEnd = 200; }, true, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EblSample s;
        s.left = pcm16(sineFrames(4000, 100, 12000));
        s.loop = true;
        s.loopStart = 1000;
        s.loopEnd = 3000;
        c.damage(s);
        writePool(1, s);
        ExbPreset p = twoZonePreset();
        p.voices[0].zones.resize(1);
        const Preset& pr = load({p}, {{1, 1}});
        const std::vector<float> out = rig.note(60, 256 * 8, 0, 40);
        if (!c.sounds) {
            EXPECT_LT(level(out), 1e-6);
            continue;
        }
        ASSERT_EQ(pr.zoneCount, 1);
        const Sample& sample = rig.sampleOf(pr.zones[0]);
        EXPECT_EQ(sample.frames, c.frames);
        if (sample.loopOn) {
            EXPECT_LT(sample.loopStart, sample.loopEnd);
            EXPECT_LE(sample.loopEnd, sample.frames);
        }
        EXPECT_GT(level(out, 256), 0.01);
    }
}

TEST_F(EmulatorX, MissingPoolFileLeavesANamedSilentSample)
{
    load({twoZonePreset()});
    EXPECT_LT(level(rig.note(60, 256 * 8, 0, 40)), 1e-6);
    bool noted = false;
    for (const std::string& n : rig.notes())
        noted = noted || n.find("testSL001.ebl") != std::string::npos;
    EXPECT_TRUE(noted);
}

TEST_F(EmulatorX, PoolPathThatIsAFolderIsNotOpened)
{
    std::filesystem::create_directories(dir.path() / "SamplePool" / "testSL001.ebl");
    ExbPreset p = twoZonePreset();
    p.voices[0].zones.resize(1);
    load({p}, {{1, 1}});
    EXPECT_LT(level(rig.note(60, 256 * 8, 0, 40)), 1e-6);
    bool noted = false;
    for (const std::string& n : rig.notes())
        noted = noted || n == "missing sample pool file: " + dir.file("SamplePool/testSL001.ebl");
    EXPECT_TRUE(noted);
}

TEST_F(EmulatorX, LinkedPresetPlaysThroughTheLinkingVoicesWindow)
{
    writeTwoSamples();
    ExbPreset target = twoZonePreset();
    ExbPreset linking;
    linking.name = "Linker";
    ExbVoice link;
    link.link = true;
    link.linked = 0;
    link.key = {60, 0, 0, 64};
    link.coarse = 12;
    ExbZone placeholder; // a linking voice's own zones are not played
    link.zones = {placeholder};
    linking.voices = {link};
    const Preset& p = load({target, linking}, {{1, 1}, {2, 2}}, 1);
    ASSERT_EQ(p.zoneCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.zones[i].keyLow, 60);
        EXPECT_EQ(p.zones[i].keyHigh, 64);
        EXPECT_EQ(p.zones[i].coarseTune, 12);
    }
}

TEST_F(EmulatorX, ProgramListsAndLoadsTheBank)
{
    writeTwoSamples();
    ExbPreset other;
    other.name = "Other";
    dir.write("test.exb", emulatorXBank({twoZonePreset(), other}, {{1, 1}, {2, 2}}));
    const std::string bank = "'" + dir.file("test.exb") + "'";
    EXPECT_EQ(commandOutput(std::string(TARVIDONIX_PROGRAM) + " presets " + bank), "000:001  Other\n001:005  Split\n");
    const std::string info = commandOutput(std::string(TARVIDONIX_PROGRAM) + " info --load " + bank);
    // One of the bank's two presets loaded, and said so.
    EXPECT_NE(info.find("1 preset loaded of 2 in the file, 2 samples"), std::string::npos) << info;
    EXPECT_NE(info.find("preset 0 \"Split\" bank 1 program 4, 2 zones"), std::string::npos) << info;
}

} // namespace
} // namespace tv::test
