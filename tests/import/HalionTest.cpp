// Halion programs and banks made here, with WAV and AIFF files beside them,
// loaded into a part the way a user loads them, checked zone by zone and
// rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ImportRig.h"
#include "import/SampleSearch.h"
#include "import/halion/Halion.h"
#include "model/Sample.h"
#include "samples/ImportTables.h"
#include "support/CommandOutput.h"
#include "support/HalionWriter.h"
#include "support/SampleValues.h"

namespace tv::test {
namespace {

// Builds interleaved 16-bit little-endian sine frames, with channel 0 at amplitude 12000 and any
// other channel at 6000. A period of 100 frames gives 441 Hz at 44.1 kHz, and 50 gives 882 Hz.
std::string sineData(int frames, double period, int channels = 1)
{
    std::string out;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out += le16(uint16_t(int16_t(std::lround((c ? 6000 : 12000) * std::sin(2 * M_PI * i / period)))));
    return out;
}

// Wraps sineData in a complete WAV file as format 1 PCM, 16-bit, at 44.1 kHz.
std::string sineWav(int frames, double period, int channels = 1)
{
    return wavFile(riffChunk("fmt ", wavFmt(1, uint16_t(channels), 44100, 16)) +
                   riffChunk("data", sineData(frames, period, channels)));
}

class Halion : public ::testing::Test {
protected:
    TempDir dir;
    ImportRig rig{dir};

    void SetUp() override
    {
        dir.write("mono.wav", sineWav(4000, 100));
        dir.write("stereo.wav", sineWav(48000, 50, 2));
    }

    // Soft: the mono sample (441 Hz at key 60), looped; loud: the stereo
    // one (882 Hz at key 67), recorded under a folder that no longer exists.
    HalionProgram twoZoneProgram()
    {
        HalionProgram p;
        p.name = "Keys";
        HalionZone soft;
        // Only the file name matches what SetUp wrote beside the program, so the sample is found
        // by looking beside the program, not in the recorded folder. Both backslash and slash
        // paths are used.
        soft.path = "C:\\Samples\\Keys\\mono.wav";
        soft.name = "mono.wav";
        soft.velHigh = 63;
        soft.loopMode = 1;
        soft.loopStart = 1000;
        soft.loopEnd = 3000;
        HalionZone loud;
        loud.path = "D:/Elsewhere/stereo.wav";
        loud.name = "stereo.wav";
        loud.velLow = 64;
        loud.root = 67;
        p.zones = {soft, loud};
        return p;
    }

    // Writes the bytes under name in the temp folder and loads them through the rig, as a user
    // load does.
    const Preset& load(const std::string& file, const std::string& name = "test.fxp")
    {
        dir.write(name, file);
        return rig.loadPreset(dir.file(name));
    }

    void checkTwoZones(const Preset& p)
    {
        EXPECT_STREQ(p.name, "Keys");
        ASSERT_EQ(p.zoneCount, 2);
        const Zone& soft = p.zones[0];
        const Zone& loud = p.zones[1];
        EXPECT_EQ(soft.velHigh, 63);
        EXPECT_EQ(loud.velLow, 64);
        EXPECT_EQ(soft.rootKey, 60);
        EXPECT_EQ(loud.rootKey, 67);
        EXPECT_EQ(soft.loopMode, kLoopContinuous);
        EXPECT_EQ(soft.loopStart, 1000);
        EXPECT_EQ(soft.loopEnd, 3000);
        EXPECT_EQ(loud.loopMode, kLoopNone);
        EXPECT_EQ(rig.sampleOf(soft).channels, 1);
        EXPECT_EQ(rig.sampleOf(soft).frames, 4000);
        EXPECT_EQ(rig.sampleOf(loud).channels, 2);
        EXPECT_EQ(rig.sampleOf(loud).frames, 48000);
        // The sample name drops the .wav extension.
        EXPECT_STREQ(rig.sampleOf(soft).name.c_str(), "mono");

        // The soft zone at velocity 40 and key 72, an octave above its root 60, turns 441 Hz into
        // 882 Hz. The loud zone at its own root 67 plays 882 Hz unchanged. Both are compared in
        // cents, within 3.
        const double softHz = peakHz(spectrum(rig.note(72, 256 * 160, 0, 40), 4096), 100, 5000);
        EXPECT_NEAR(cents(softHz, 882.0), 0.0, 3.0);
        const double loudHz = peakHz(spectrum(rig.note(67, 256 * 160, 0, 100), 4096), 100, 5000);
        EXPECT_NEAR(cents(loudHz, 882.0), 0.0, 3.0);
    }
};

TEST_F(Halion, ProgramWithTwoZonesLoadsAndPlaysAtThePitch)
{
    checkTwoZones(load(halionProgramFile(halionProgramChunk(twoZoneProgram()))));
}

TEST_F(Halion, BankFindsItsProgramAfterTheMark)
{
    // The bank wraps the same program chunk, and the file takes an .fxb name.
    checkTwoZones(load(halionBankFile(halionProgramChunk(twoZoneProgram())), "test.fxb"));
}

TEST_F(Halion, SubProgramsBecomeLayersAndSharedPathsOneSample)
{
    HalionProgram top;
    top.name = "Top";
    HalionProgram a;
    a.name = "Strings";
    HalionZone z;
    z.path = "mono.wav";
    z.keyHigh = 59;
    z.octaveByte = 4;
    z.transpose = 2;
    z.fine = 0.75;
    z.pan = 0.25;
    // Two copies of the zone, with one path and split at key 60, must share one sample.
    a.zones = {z, z};
    a.zones[1].keyLow = 60;
    a.zones[1].keyHigh = 127;
    HalionProgram b;
    b.name = "Brass";
    // z is reused for Brass with only its path changed, so it keeps the same tuning and pan.
    z.path = "stereo.wav";
    b.zones = {z};
    top.subPrograms = {a, b};
    dir.write("test.fxp", halionProgramFile(halionProgramChunk(top)));
    ImportTables tables;
    ASSERT_TRUE(readHalionFile(dir.file("test.fxp"), tables));
    ASSERT_EQ(tables.presetCount(), 1);
    EXPECT_STREQ(tables.presets[1].name, "Top");
    // The top program has no zones of its own: its layer is left out.
    EXPECT_EQ(tables.presets[1].layerList, "0001 0002 ");
    EXPECT_STREQ(tables.layers[1].name, "Top, Strings");
    EXPECT_STREQ(tables.layers[2].name, "Top, Brass");
    // Two files give two samples, although three zones use them.
    EXPECT_EQ(tables.samples.size(), 2u);
    EXPECT_EQ(tables.zones[0].sampleIndex, tables.zones[1].sampleIndex);

    const Preset& p = load(halionProgramFile(halionProgramChunk(top)));
    ASSERT_EQ(p.zoneCount, 3);
    const Zone& zone = p.zones[0];
    // Octave byte 4 with transpose 2 reads back as coarse -10, fine 0.75 as 50 cents, and pan 0.25
    // as -250.
    EXPECT_EQ(zone.coarseTune, -10);
    EXPECT_NEAR(zone.fineTune, 50.0f, 0.01f);
    EXPECT_EQ(zone.pan, -250);
    EXPECT_EQ(zone.keyHigh, 59);
    // The Brass zone comes third and lands in the second layer.
    EXPECT_EQ(p.zones[2].layer, 2);
}

TEST_F(Halion, EnvelopePointsBecomeAttackDecaySustainRelease)
{
    HalionProgram p = twoZoneProgram();
    // Points at 0, 0.01, 0.5 and 1.5 s with levels 0, 1, 0.5 and 0; the
    // sustain is the third.
    p.zones[0].amp = {{0.001, 0}, {0.049, 1}, {0.1, 0.5}, {0, 0}};
    // Sustain index 2 selects the third point, whose level is 0.5.
    p.zones[0].ampSustain = 2;
    const Preset& pr = load(halionProgramFile(halionProgramChunk(p)));
    ASSERT_EQ(pr.zoneCount, 2);
    const Zone& z = pr.zones[0];
    // Attack runs from 0 to 0.01 s, decay from 0.01 to 0.5 s (0.49 s), and release from 0.5 to 1.5
    // s (1.0 s). Hold stays near zero because the peak point leads straight into the decay.
    EXPECT_NEAR(z.ampAttack, 0.01, 0.0005);
    EXPECT_LT(z.ampHold, 0.0005);
    EXPECT_NEAR(z.ampDecay, 0.49, 0.005);
    EXPECT_NEAR(z.ampSustain, 0.5, 0.005);
    EXPECT_NEAR(z.ampRelease, 1.0, 0.005);
}

// Zones whose envelopes and groups break the format's rules still load and
// sound.
TEST_F(Halion, DamagedEnvelopesAndGroupsAreRepaired)
{
    // Each case holds a name for the trace and a function that damages the soft zone of
    // twoZoneProgram.
    struct Case {
        const char* what;
        void (*damage)(HalionZone&);
    };
    const Case cases[] = {
        {"one point", [](HalionZone& z) { z.amp = {{0.1, 1}}; }},
        {"sustain past the points", [](HalionZone& z) { z.amp = {{0.001, 0}, {0.01, 1}, {0.1, 0.8}}, z.ampSustain = 60; }},
        {"group past the mode table", [](HalionZone& z) { z.exclusiveGroup = 200; }},
        {"loop past the end", [](HalionZone& z) { z.loopEnd = 90000; }},
        {"loop backwards", [](HalionZone& z) { z.loopStart = 3000, z.loopEnd = 10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HalionProgram p = twoZoneProgram();
        c.damage(p.zones[0]);
        const Preset& pr = load(halionProgramFile(halionProgramChunk(p)));
        ASSERT_EQ(pr.zoneCount, 2);
        const Zone& z = pr.zones[0];
        // A loop kept after repair must run forward and end within the sample; a loop that was
        // switched off skips these checks.
        if (z.loopMode == kLoopContinuous) {
            EXPECT_LT(z.loopStart, z.loopEnd);
            EXPECT_LE(z.loopEnd, rig.sampleOf(z).frames);
        }
        // Each repaired program must still sound when the soft zone's key and velocity are played.
        EXPECT_GT(level(rig.note(60, 256 * 8, 0, 40), 256), 0.01);
    }
}

TEST_F(Halion, NestingIsBoundedByDepthAndParent)
{
    // Forty programs, each inside the one before.
    HalionProgram inner;
    inner.name = "p39";
    HalionZone z;
    z.path = "mono.wav";
    inner.zones = {z};
    // Builds from p38 down to p0, each outer program also holding a zone of its own, so the
    // finished program has p0 at the top and p39 forty levels down.
    for (int i = 38; i >= 0; --i) {
        HalionProgram outer;
        char name[8];
        std::snprintf(name, sizeof name, "p%i", i);
        outer.name = name;
        outer.subPrograms = {inner};
        outer.zones = {z};
        inner = outer;
    }
    dir.write("deep.fxp", halionProgramFile(halionProgramChunk(inner)));
    ImportTables tables;
    ASSERT_TRUE(readHalionFile(dir.file("deep.fxp"), tables));
    // The file entry and thirty-two levels of programs.
    EXPECT_EQ(tables.layers.size(), 32u);

    // A sub-program that claims more than its parent holds reads no further
    // than the parent.
    HalionProgram top = twoZoneProgram();
    HalionProgram sub;
    sub.name = "Sub";
    top.subPrograms = {sub};
    std::string chunks = halionProgramChunk(top);
    // Searching from offset 8 finds a later HaPa tag, the sub-program's. The four bytes after that
    // tag are replaced with a big-endian size of 0x7FFFFFF0.
    const size_t subAt = chunks.find("HaPa", 8);
    ASSERT_NE(subAt, std::string::npos);
    chunks.replace(subAt + 4, 4, be32(0x7FFFFFF0));
    const Preset& p = load(halionProgramFile(chunks));
    // Both zones of the top program still load.
    EXPECT_EQ(p.zoneCount, 2);
}

// A library whose samples were moved into a folder of their own, with a link
// back up that makes a loop, and a second program of the library kept in
// another folder.
TEST_F(Halion, MovedSamplesAreSearchedForAndTheirFolderRemembered)
{
    namespace fs = std::filesystem;
    // The remembered search folders are global, so they are cleared before the test builds its own
    // tree.
    halionSearchFolders().clear();
    fs::create_directories(dir.path() / "Lib" / "Moved" / "Deep");
    fs::create_directories(dir.path() / "Other");
    // loop leads from Lib/Moved back to Lib, and up leads from Deep back to Moved, so the search
    // must finish despite cycles in the tree.
    fs::create_directory_symlink(dir.path() / "Lib", dir.path() / "Lib" / "Moved" / "loop");
    fs::create_directory_symlink(dir.path() / "Lib" / "Moved", dir.path() / "Lib" / "Moved" / "Deep" / "up");
    // Tone.WAV differs from the recorded tone.wav only in case, and the search still finds it.
    dir.write("Lib/Moved/Deep/Tone.WAV", sineWav(4000, 100));
    // Hidden folders are passed over.
    fs::create_directories(dir.path() / "Lib" / ".trash");
    dir.write("Lib/.trash/gone.wav", sineWav(4000, 100));
    HalionProgram p;
    p.name = "Keys";
    HalionZone found, gone;
    found.path = "C:\\Old\\Keys\\tone.wav";
    found.name = "tone.wav";
    found.velHigh = 63;
    // gone.wav exists only under the hidden .trash folder, so it stays lost.
    gone.path = "C:/Old/Keys/gone.wav";
    gone.name = "gone.wav";
    gone.velLow = 64;
    p.zones = {found, gone};
    const std::string program = halionProgramFile(halionProgramChunk(p));

    const Preset& first = load(program, "Lib/a.fxp");
    ASSERT_EQ(first.zoneCount, 2);
    EXPECT_EQ(rig.sampleOf(first.zones[0]).dataFile.c_str(), dir.file("Lib/Moved/Deep/Tone.WAV"));
    EXPECT_EQ(rig.sampleOf(first.zones[0]).frames, 4000);
    // A lost sample is named with its recorded path in brackets, and the rig's notes report it as
    // not found.
    EXPECT_STREQ(rig.sampleOf(first.zones[1]).name.c_str(), "NOT FOUND [C:/Old/Keys/gone.wav]");
    EXPECT_GT(level(rig.note(60, 256 * 8, 0, 40), 256), 0.01);
    bool noted = false;
    for (const std::string& n : rig.notes())
        noted = noted || n.find("not found: C:/Old/Keys/gone.wav") != std::string::npos;
    EXPECT_TRUE(noted);
    // The folder where the sample turned up is remembered against the program file, with a
    // trailing slash.
    EXPECT_EQ(halionSearchFolders().foldersOf(dir.file("Lib/a.fxp")),
              std::vector<std::string>{dir.file("Lib/Moved/Deep/")});

    // Nothing below the second program's folder: only the folder the first
    // load found serves it, and without that memory the sample stays lost.
    const Preset& second = load(program, "Other/b.fxp");
    ASSERT_EQ(second.zoneCount, 2);
    // The remembered folder supplies the second program's sample.
    EXPECT_EQ(rig.sampleOf(second.zones[0]).dataFile.c_str(), dir.file("Lib/Moved/Deep/Tone.WAV"));
    halionSearchFolders().clear();
    const Preset& forgotten = load(program, "Other/b.fxp");
    ASSERT_EQ(forgotten.zoneCount, 2);
    // Once the memory is cleared, the lost sample keeps its recorded path as written, backslashes
    // included.
    EXPECT_STREQ(rig.sampleOf(forgotten.zones[0]).name.c_str(), "NOT FOUND [C:\\Old\\Keys\\tone.wav]");
}

TEST_F(Halion, SampleFilesAreCheckedBeforeTheyAreRead)
{
    struct Case {
        const char* what;
        std::string file;
        bool sounds;
    };
    std::string data = sineData(4000, 100);
    // Little-endian AIFC with an odd chunk before the sound data: the pad
    // byte must be stepped over and the bytes read in their order.
    const std::string sowt =
        aiffFile(iffChunk("COMM", aiffComm(1, 4000, 16, 44100, "sowt")) + iffChunk("NAME", "abc") +
                     iffChunk("SSND", aiffSsnd(data)),
                 "AIFC");
    // Cases that must stay silent are checked only by output level. Cases that sound must give
    // 4000 frames and the sine's peak value.
    const Case cases[] = {
        {"AIFC sowt after an odd chunk", sowt, true},
        {"4-bit WAV", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 4)) + riffChunk("data", data)), false},
        {"ADPCM WAV", wavFile(riffChunk("fmt ", wavFmt(2, 1, 44100, 16)) + riffChunk("data", data)), false},
        {"no channels", wavFile(riffChunk("fmt ", wavFmt(1, 0, 44100, 16)) + riffChunk("data", data)), false},
        {"data past the end", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data, 1u << 30)),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("s.aif", c.file);
        HalionProgram p;
        p.name = "One";
        HalionZone z;
        // Every case is saved as s.aif whatever its format, so the reader must go by the file's
        // content.
        z.path = "s.aif";
        p.zones = {z};
        const Preset& pr = load(halionProgramFile(halionProgramChunk(p)));
        const std::vector<float> out = rig.note(60, 256 * 8);
        if (!c.sounds) {
            EXPECT_LT(level(out), 1e-6);
            continue;
        }
        ASSERT_EQ(pr.zoneCount, 1);
        const Sample& s = rig.sampleOf(pr.zones[0]);
        EXPECT_EQ(s.frames, 4000);
        // Frame 25 is a quarter of the 100-frame period, where the sine peaks at 12000, and 2 × 25
        // is its byte offset in 16-bit mono data.
        EXPECT_NEAR(valueAt(s.data + 2 * 25, s.format), 12000.0, 1.0);
        EXPECT_GT(level(out, 256), 0.01);
    }
    // A folder where a sample file should be is not opened.
    std::filesystem::create_directories(dir.path() / "dir.wav");
    HalionProgram p;
    p.name = "Folder";
    HalionZone z;
    z.path = "dir.wav";
    p.zones = {z};
    // The load result is not checked; only the rig's note that dir.wav was not found is.
    load(halionProgramFile(halionProgramChunk(p)));
    bool noted = false;
    for (const std::string& n : rig.notes())
        noted = noted || n.find("not found: dir.wav") != std::string::npos;
    EXPECT_TRUE(noted);
}

TEST_F(Halion, OlderLayoutAndConditions)
{
    HalionProgram p = twoZoneProgram();
    // 4110 asks the writer for the older program layout.
    dir.write("old.fxp", halionProgramFile(halionProgramChunk(p, 4110)));
    ImportTables old;
    ASSERT_TRUE(readHalionFile(dir.file("old.fxp"), old));
    ASSERT_EQ(old.zones.size(), 2u);
    // The old layout still carries the soft zone's top velocity 63 (stored as 63 × 256), the loud
    // zone's root 67, and the loop start of 1000.
    EXPECT_EQ(old.zones[0].amounts[44], 63 * 256);
    EXPECT_EQ(old.zones[1].amounts[58], 67);
    EXPECT_EQ(old.zones[0].loopStart, 1000);

    // On the current layout these fields become one condition on each zone: a key switch at key 24
    // on the soft zone and a trigger on the loud zone.
    p.zones[1].trigger = 2;
    p.zones[0].kind[0] = 5;
    p.zones[0].controller[0] = 122;
    // The range is a fraction of 127, so 24/127 reads back as key 24.
    p.zones[0].rangeLow[0] = 24 / 127.0f;
    p.zones[0].rangeHigh[0] = 24 / 127.0f;
    const Preset& pr = load(halionProgramFile(halionProgramChunk(p)));
    ASSERT_EQ(pr.zoneCount, 2);
    ASSERT_EQ(pr.zones[0].conditionCount, 1);
    EXPECT_EQ(pr.zones[0].conditions[0].code, kCondKeySwitch);
    EXPECT_EQ(pr.zones[0].keySwitchLow, 24);
    ASSERT_EQ(pr.zones[1].conditionCount, 1);
    EXPECT_EQ(pr.zones[1].conditions[0].code, kCondTrigger);
    EXPECT_EQ(pr.hasReleaseTriggers, 1);
}

TEST_F(Halion, ProgramListsAndLoadsTheProgram)
{
    dir.write("test.fxp", halionProgramFile(halionProgramChunk(twoZoneProgram())));
    // Single quotes keep the path a single shell word.
    const std::string file = "'" + dir.file("test.fxp") + "'";
    EXPECT_EQ(commandOutput(std::string(TARVIDONIX_PROGRAM) + " presets " + file), "000:001  Keys\n");
    // info --load reports the preset and sample counts, then each preset's bank, program and zone
    // count.
    const std::string info = commandOutput(std::string(TARVIDONIX_PROGRAM) + " info --load " + file);
    EXPECT_NE(info.find("1 preset, 2 samples"), std::string::npos) << info;
    EXPECT_NE(info.find("preset 0 \"Keys\" bank 0 program 0, 2 zones"), std::string::npos) << info;
}

} // namespace
} // namespace tv::test
