// GigaStudio files written byte by byte by the test's own writer: loaded
// through the part loader, checked zone by zone and played.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ImportRig.h"
#include "import/gig/GigDecompress.h"
#include "import/gig/GigImport.h"
#include "import/gig/GigWaves.h"
#include "util/BinaryFile.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "support/GigWriter.h"

namespace tv::test {
namespace {

constexpr int kFrames = 4800;
// Periods in frames at 44.1 kHz, and the pitch each sounds at its unity note.
constexpr int kPeriods[] = {100, 80, 64, 50};
double hzOf(int period) { return 44100.0 / period; }

// Builds a mono sine wave of kFrames 16-bit frames at amplitude 12000. An extensionFile of 0 keeps
// the wave in the main file; the extension test shows 1 putting it in the first extension file.
GigWave sineWave(int period, const std::string& name, int extensionFile = 0)
{
    GigWave w;
    w.name = name;
    w.data = pcm16(sineFrames(kFrames, period, 12000));
    w.extensionFile = extensionFile;
    return w;
}

// Gives four waves, sine0 to sine3, with the periods of kPeriods, so index i sounds at
// hzOf(kPeriods[i]): 441, 551.25, about 689.06 and 882 Hz. The tests tell which wave played by its
// pitch alone.
GigFileLayout fourWaves()
{
    GigFileLayout layout;
    for (int i = 0; i < 4; ++i)
        layout.waves.push_back(sineWave(kPeriods[i], "sine" + std::to_string(i)));
    return layout;
}

// Returns a dimension region that plays the given wave index, with every other field left at its
// default.
GigDimensionRegion plays(int wave)
{
    GigDimensionRegion d;
    d.wave = wave;
    return d;
}

// Writes the main file under name and each extension file beside it, named as the base name plus
// ".gx" and a two-digit count from 01, so test.gig gives test.gx01. Returns the main file's full
// path.
std::string writeGig(const TempDir& dir, const GigFileLayout& layout, const std::string& name = "test.gig")
{
    const GigFiles files = gigFiles(layout);
    dir.write(name, files.main);
    // A name without a dot makes rfind return npos, and substr then keeps the whole name as the
    // base.
    std::string base = name.substr(0, name.rfind('.'));
    for (size_t i = 0; i < files.extensions.size(); ++i) {
        char tail[16];
        // The count is i + 1, so the first extension is .gx01, not .gx00.
        std::snprintf(tail, sizeof tail, ".gx%02i", int(i + 1));
        dir.write(base + tail, files.extensions[i]);
    }
    return dir.file(name);
}

// Returns the first of the zone's conditionCount conditions that has this code, or nullptr when
// none matches, so callers must assert before they dereference it.
const ZoneCondition* conditionOf(const Zone& z, int code)
{
    for (int i = 0; i < z.conditionCount; ++i)
        if (z.conditions[i].code == code)
            return &z.conditions[i];
    return nullptr;
}

TEST(GigLoad, VelocityDimensionSplitsAtTheUpperLimitsAndPlaysEachWave)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigInstrument ins;
    ins.name = "Velocity";
    GigRegion r;
    r.dimensions = {{0x82, 2, 3}};
    const int limits[3] = {40, 90, 127};
    // Each of the three dimension regions takes the next value of limits as its upper bound.
    for (int i = 0; i < 3; ++i) {
        r.dimensionRegions.push_back(plays(i));
        r.dimensionRegions.back().upperLimits[0] = uint8_t(limits[i]);
    }
    ins.regions.push_back(r);
    layout.instruments.push_back(ins);
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "Velocity");
    ASSERT_EQ(p->zoneCount, 3);
    // Each zone starts one above the previous upper limit: 40 gives 41, 90 gives 91, and the first
    // zone starts at 0.
    const int lows[3] = {0, 41, 91};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p->zones[i].velLow, lows[i]) << i;
        EXPECT_EQ(p->zones[i].velHigh, limits[i]) << i;
        EXPECT_EQ(p->zones[i].rootKey, 60);
    }
    // 30, 60 and 100 fall in 0–40, 41–90 and 91–127, so they pick waves 0, 1 and 2.
    const int velocities[3] = {30, 60, 100};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rig.pitch(60, velocities[i]), hzOf(kPeriods[i]), 2.0) << "velocity " << velocities[i];
    // An octave up follows the key.
    EXPECT_NEAR(rig.pitch(72, 100), 2 * hzOf(kPeriods[2]), 4.0);
}

TEST(GigLoad, VersionTwoVelocityRangesNeverOverlap)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    layout.version = 2;
    GigRegion r;
    r.dimensions = {{0x82, 1, 0}};
    r.dimensionRegions = {plays(0), plays(1)};
    // Only the first region gets a limit of 70. The result shows the next zone beginning at 71,
    // one above, rather than sharing 70.
    r.dimensionRegions[0].velocityUpperLimit = 70;
    layout.instruments.push_back({"V2", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 2);
    EXPECT_EQ(p->zones[0].velHigh, 70);
    EXPECT_EQ(p->zones[1].velLow, 71);
    // 70 and 71 lie on either side of the split, so they must sound at 441 Hz and 551.25 Hz.
    EXPECT_NEAR(rig.pitch(60, 70), hzOf(kPeriods[0]), 2.0);
    EXPECT_NEAR(rig.pitch(60, 71), hzOf(kPeriods[1]), 2.0);
}

TEST(GigLoad, KeySwitchDimensionSelectsTheWaveOfTheLastSwitch)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigInstrument ins;
    ins.name = "Switched";
    // The switch keys count up from 24, one for each dimension region, so regions 0 to 3 answer
    // keys 24 to 27.
    ins.keySwitchLow = 24;
    GigRegion r;
    // The playable range of 48 to 96 lies above switch keys 24 to 27.
    r.lowKey = 48;
    r.highKey = 96;
    r.dimensions = {{0x85, 2, 4}};
    for (int i = 0; i < 4; ++i)
        r.dimensionRegions.push_back(plays(i));
    ins.regions.push_back(r);
    layout.instruments.push_back(ins);
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 4);
    EXPECT_TRUE(p->hasKeySwitches);
    for (int i = 0; i < 4; ++i) {
        const ZoneCondition* c = conditionOf(p->zones[i], kCondKeySwitch);
        ASSERT_NE(c, nullptr);
        // Each key switch condition covers a single key, with low equal to high.
        EXPECT_EQ(c->low, 24 + i);
        EXPECT_EQ(c->high, 24 + i);
    }
    // The switches are played out of order, so each one must replace the one before rather than
    // follow the loop count.
    for (int i : {2, 0, 3, 1}) {
        // Playing the switch key chooses the wave, and the following pitch at key 60 must come
        // from wave i.
        rig.note(24 + i, 256);
        EXPECT_NEAR(rig.pitch(60), hzOf(kPeriods[i]), 2.0) << "switch " << 24 + i;
    }
}

TEST(GigLoad, ControllerDimensionPlaysTheWaveOfTheControllerValue)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensions = {{1, 1, 2}};
    r.dimensionRegions = {plays(0), plays(3)};
    // With the first region's top at 63, the zones read back as 0–63 and 64–127.
    r.dimensionRegions[0].upperLimits[0] = 63;
    layout.instruments.push_back({"Wheel", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 2);
    const ZoneCondition* low = conditionOf(p->zones[0], 1);
    const ZoneCondition* high = conditionOf(p->zones[1], 1);
    ASSERT_TRUE(low && high);
    EXPECT_EQ(low->low, 0);
    EXPECT_EQ(low->high, 63);
    EXPECT_EQ(high->low, 64);
    EXPECT_EQ(high->high, 127);
    // 0xB0 is a MIDI control change for controller 1. A value of 20 falls in 0–63 and plays wave 0
    // at 441 Hz; 100 falls in 64–127 and plays wave 3 at 882 Hz.
    rig.send(0xB0, 1, 20);
    EXPECT_NEAR(rig.pitch(60), hzOf(kPeriods[0]), 2.0);
    rig.send(0xB0, 1, 100);
    EXPECT_NEAR(rig.pitch(60), hzOf(kPeriods[3]), 2.0);
}

TEST(GigLoad, VersionTwoControllerZonesShareTheirBoundaryInTwoLayers)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    layout.version = 2;
    GigRegion r;
    r.dimensions = {{1, 1, 0}};
    r.dimensionRegions = {plays(0), plays(1)};
    layout.instruments.push_back({"Wheel2", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 2);
    // Here the two zones go to separate layers, 1 and 2, and their ranges meet at 64, with the
    // upper bound reaching 128.
    EXPECT_EQ(p->zones[0].layer, 1);
    EXPECT_EQ(p->zones[1].layer, 2);
    EXPECT_EQ(conditionOf(p->zones[0], 1)->low, 0);
    EXPECT_EQ(conditionOf(p->zones[0], 1)->high, 64);
    EXPECT_EQ(conditionOf(p->zones[1], 1)->low, 64);
    EXPECT_EQ(conditionOf(p->zones[1], 1)->high, 128);
}

TEST(GigLoad, ControllerCrossfadeFadesTheZoneInWithTheController)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensionRegions = {plays(0)};
    r.dimensionRegions[0].crossfadeController = 3; // the modulation wheel
    // The zone fades in over 0–40, is full between 40 and 80, and fades out over 80–127.
    r.dimensionRegions[0].crossfade = {0, 40, 80, 127};
    layout.instruments.push_back({"Fade", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 1);
    // Crossfade controller 3 arrives as a condition with code 1, with its four fade points copied
    // unchanged.
    const ZoneCondition* c = conditionOf(p->zones[0], 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->low, 0);
    EXPECT_EQ(c->high, 127);
    EXPECT_EQ(c->fadeInStart, 0);
    EXPECT_EQ(c->fadeInEnd, 40);
    EXPECT_EQ(c->fadeOutStart, 80);
    EXPECT_EQ(c->fadeOutEnd, 127);
    EXPECT_TRUE(p->crossfadeControllers[1]);
    // At 60, between 40 and 80, the zone plays at full level. At 10 it sits a quarter of the way
    // up the fade-in, so its output must stay below 80 percent of the full level.
    rig.send(0xB0, 1, 60);
    const double full = level(rig.note(60, 256 * 40), 2048);
    rig.send(0xB0, 1, 10);
    const double faded = level(rig.note(60, 256 * 40), 2048);
    EXPECT_GT(full, 0.01);
    EXPECT_LT(faded, full * 0.8);
}

TEST(GigLoad, ReleaseTriggerZoneSoundsAtNoteOff)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensions = {{0x84, 1, 2}};
    r.dimensionRegions = {plays(0), plays(3)};
    r.dimensionRegions[1].upperLimits[0] = 127;
    r.dimensionRegions[0].upperLimits[0] = 63;
    layout.instruments.push_back({"Release", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 2);
    EXPECT_TRUE(p->hasReleaseTriggers);
    // The held zone's trigger condition starts below 64, and the release zone's starts at 64 or
    // above.
    EXPECT_LT(conditionOf(p->zones[0], kCondTrigger)->low, 64);
    EXPECT_GE(conditionOf(p->zones[1], kCondTrigger)->low, 64);
    // The note is held for 256 × 150 = 38400 frames, and the spectrum peak between 100 and 4000 Hz
    // must be wave 0's 441 Hz.
    rig.send(0x90, 60, 100);
    const std::vector<float> held = rig.render(256 * 150);
    EXPECT_NEAR(peakHz(spectrum(held, 4096), 100, 4000), hzOf(kPeriods[0]), 2.0);
    // After the note-off, the release zone must still sound, with its peak at wave 3's 882 Hz.
    rig.send(0x80, 60, 0);
    const std::vector<float> after = rig.render(256 * 150);
    ASSERT_GT(level(after), 1e-4);
    EXPECT_NEAR(peakHz(spectrum(after, 4096), 100, 4000), hzOf(kPeriods[3]), 2.0);
}

TEST(GigLoad, StereoWaveOnTheSampleChannelDimensionIsOneCentredZone)
{
    TempDir dir;
    GigFileLayout layout;
    GigWave w;
    w.name = "stereo";
    w.channels = 2;
    // Left and right are interleaved frame by frame: left at period 100 (441 Hz), right at 50 (882
    // Hz). The measured pitch therefore shows which channel reaches the left output.
    const std::vector<int16_t> left = sineFrames(kFrames, 100, 12000), right = sineFrames(kFrames, 50, 12000);
    for (int i = 0; i < kFrames; ++i)
        w.data += le16(uint16_t(left[size_t(i)])) + le16(uint16_t(right[size_t(i)]));
    layout.waves = {w};
    GigRegion r;
    r.dimensions = {{0x80, 1, 2}};
    // Both dimension regions play the same stereo wave. They merge into one zone with pan 0 and a
    // two-channel sample of kFrames frames.
    r.dimensionRegions = {plays(0), plays(0)};
    layout.instruments.push_back({"Stereo", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 1);
    EXPECT_EQ(p->zones[0].pan, 0);
    const Instrument* inst = rig.instrument();
    EXPECT_EQ(inst->samples[p->zones[0].sampleIndex].channels, 2);
    EXPECT_EQ(inst->samples[p->zones[0].sampleIndex].frames, kFrames);
    EXPECT_NEAR(rig.pitch(60), hzOf(100), 2.0); // the left output plays the left channel
}

TEST(GigLoad, MonoWavesOnTheSampleChannelDimensionArePannedApart)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensions = {{0x80, 1, 2}};
    r.dimensionRegions = {plays(0), plays(1)};
    layout.instruments.push_back({"Pair", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 2);
    // Taking min and max makes the check hold whichever zone goes to which side.
    EXPECT_EQ(std::min(p->zones[0].pan, p->zones[1].pan), -500);
    EXPECT_EQ(std::max(p->zones[0].pan, p->zones[1].pan), 500);
}

TEST(GigLoad, WaveInAnExtensionFilePlaysFromThatFile)
{
    TempDir dir;
    GigFileLayout layout;
    // With extensionFile 1, "there" is stored in the first extension file.
    layout.waves = {sineWave(100, "here"), sineWave(50, "there", 1)};
    // A name with folders in it is only ever looked for beside the instrument file.
    layout.extensionNames = {"../../elsewhere/ext.gx01"};
    GigRegion low, high;
    low.highKey = 59;
    low.dimensionRegions = {plays(0)};
    high.lowKey = 60;
    high.dimensionRegions = {plays(1)};
    layout.instruments.push_back({"Split", 0, 0, {low, high}});
    // The files are written by hand: the main file as ext.gig and the first extension as ext.gx01
    // beside it, not under the path recorded inside the file.
    const GigFiles files = gigFiles(layout);
    dir.write("ext.gig", files.main);
    dir.write("ext.gx01", files.extensions.at(0));
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(dir.file("ext.gig")));
    const Preset* p = rig.preset();
    ASSERT_EQ(p->zoneCount, 2);
    const Instrument* inst = rig.instrument();
    const Sample& there = inst->samples[p->zones[1].sampleIndex];
    // The sample's data file must resolve to the copy beside the instrument. The paths are
    // compared as std::filesystem paths.
    EXPECT_EQ(std::filesystem::path(there.dataFile.c_str()), std::filesystem::path(dir.file("ext.gx01")));
    EXPECT_EQ(there.frames, kFrames);
    // Key 60 is in the high region and plays the extension wave at 882 Hz. Key 59 plays the
    // main-file wave one semitone below 441 Hz, which is about 416.3 Hz.
    EXPECT_NEAR(rig.pitch(60), hzOf(50), 2.0);
    EXPECT_NEAR(rig.pitch(59), hzOf(100) * std::exp2(-1.0 / 12), 2.0);
}

TEST(GigLoad, MissingExtensionFileIsNamedAndItsWavesStaySilent)
{
    TempDir dir;
    GigFileLayout layout;
    layout.waves = {sineWave(100, "here"), sineWave(50, "there", 1)};
    layout.extensionNames = {"gone.gx01"};
    GigRegion r;
    r.dimensions = {{0x82, 1, 2}};
    r.dimensionRegions = {plays(0), plays(1)};
    layout.instruments.push_back({"Half", 0, 0, {r}});
    // Only the main file is written, so gone.gx01 never exists.
    dir.write("half.gig", gigFiles(layout).main);
    ImportRig rig(dir);
    // The load's result is not asserted, but a preset must still come out of it.
    rig.load(dir.file("half.gig"));
    ASSERT_NE(rig.preset(), nullptr);
    // Of the region's two dimension regions, only the zone for the main-file wave remains.
    EXPECT_EQ(rig.preset()->zoneCount, 1);
}

TEST(GigLoad, FineTuneBeyondHalfASemitoneSplitsIntoCoarseAndFine)
{
    const struct {
        int cents, coarse, fine;
    } cases[] = {{130, 1, 30}, {-170, -2, 30}, {40, 0, 40}};
    for (const auto& c : cases) {
        TempDir dir;
        GigFileLayout layout = fourWaves();
        GigRegion r;
        r.dimensionRegions = {plays(0)};
        r.dimensionRegions[0].fineTune = c.cents;
        layout.instruments.push_back({"Tuned", 0, 0, {r}});
        ImportRig rig(dir);
        ASSERT_TRUE(rig.load(writeGig(dir, layout)));
        const Zone& z = rig.preset()->zones[0];
        EXPECT_EQ(z.coarseTune, c.coarse) << c.cents;
        EXPECT_NEAR(z.fineTune, c.fine, 0.01) << c.cents;
        // For 130 cents, the expected pitch is 441 × 2^(130/1200), about 475.4 Hz.
        EXPECT_NEAR(rig.pitch(60), hzOf(100) * std::exp2(c.cents / 1200.0), 2.0) << c.cents;
    }
}

TEST(GigLoad, DimensionRegionsBeyondTheDeclaredCountAreIgnored)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensions = {{0x82, 2, 4}};
    r.dimensionRegions = {plays(0), plays(1), plays(2), plays(3)};
    // Four dimension regions are written but only two are declared, and the loader reads no more
    // than the declared count.
    r.declaredCount = 2;
    layout.instruments.push_back({"Short", 0, 0, {r}});
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(writeGig(dir, layout)));
    EXPECT_EQ(rig.preset()->zoneCount, 2);
}

TEST(GigList, InstrumentsAreListedByBankThenProgram)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensionRegions = {plays(0)};
    // The instruments are written in the order Second, First, and the display list sorts them by
    // bank, then program.
    layout.instruments.push_back({"Second", 1, 0, {r}});
    layout.instruments.push_back({"First", 0, 5, {r}});
    const std::string path = writeGig(dir, layout);
    const auto display = listGigInstruments(path, true);
    ASSERT_EQ(display.size(), 2u);
    // The bank prints as written and the program one higher, both as three digits, so bank 0
    // program 5 reads 000:006.
    EXPECT_EQ(display[0].text, "000:006  First");
    // index keeps the instrument's position in the file, so First is 1 even though it is listed
    // first.
    EXPECT_EQ(display[0].index, 1);
    EXPECT_EQ(display[1].text, "001:001  Second");
    const auto plain = listGigInstruments(path, false);
    // Without the bank and program text, the names come in file order.
    EXPECT_EQ(plain[0].text, "Second");

    ImportRig rig(dir);
    // Loading with index 1 picks First, the instrument the display list gave index 1.
    ASSERT_TRUE(rig.load(path, 0, 1));
    EXPECT_STREQ(rig.preset()->name, "First");
}

TEST(GigList, PresetsCommandListsTheInstruments)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensionRegions = {plays(0)};
    layout.instruments.push_back({"Organ", 0, 16, {r}});
    const std::string path = writeGig(dir, layout);
    const std::string out = dir.file("out.txt");
    // Runs the built program's presets command through the shell and sends its standard output to
    // out.txt. Program 16 shows as 017.
    const std::string command = std::string(TARVIDONIX_PROGRAM) + " presets " + path + " > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("out.txt"), "000:017  Organ\n");
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

// A "smpl" body: unity note, pitch fraction, one loop (start, end inclusive).
std::string smplBody(uint32_t unity, uint32_t fraction, uint32_t loops, uint32_t start, uint32_t end)
{
    // Writes fifteen little-endian 32-bit words in the WAV smpl layout: manufacturer, product,
    // sample period, unity note, pitch fraction, SMPTE format and offset, loop count and sampler
    // data, then one loop of cue id, type, start, end, fraction and play count. Only the given
    // fields are set; the rest are zero.
    std::string b = le32(0) + le32(0) + le32(0) + le32(unity) + le32(fraction) + le32(0) + le32(0) + le32(loops) +
                    le32(0) + le32(0) + le32(0) + le32(start) + le32(end) + le32(0) + le32(0);
    return b;
}

TEST(GigWaves, SampleHeadersReadTuningAndLoopsInTheirOwnFrames)
{
    TempDir dir;
    GigFileLayout layout;
    GigWave half = sineWave(100, "half");
    // A pitch fraction of 0x80000000 is half of 2^32, which is half a semitone, so root 69 gains
    // 50 cents.
    half.smpl = smplBody(69, 0x80000000u, 1, 100, 999);
    GigWave stereo = sineWave(100, "stereo"); // 4800 mono frames are 2400 stereo ones
    stereo.channels = 2;
    // The loop 10–4000 is given in the stereo wave's own frames, of which there are only 2400.
    stereo.smpl = smplBody(60, 0, 1, 10, 4000);
    GigWave zeroRate = sineWave(100, "no rate");
    zeroRate.rate = 0;
    layout.waves = {half, stereo, zeroRate};
    GigRegion r;
    r.dimensions = {{0x82, 2, 3}};
    r.dimensionRegions = {plays(0), plays(1), plays(2)};
    r.dimensionRegions[0].upperLimits[0] = 40;
    r.dimensionRegions[1].upperLimits[0] = 80;
    // The zone's loop starts at 10 and runs past the end, so the zone's loop end is also cut to
    // the wave's 2400 frames.
    r.dimensionRegions[1].loopStart = 10;
    r.dimensionRegions[1].loopLength = 100000; // past the end
    layout.instruments.push_back({"Headers", 0, 0, {r}});
    const std::string path = writeGig(dir, layout);

    ImportTables tables;
    BinaryFile file(path);
    importGig(file, path, tables, -1, "");
    ASSERT_EQ(tables.samples.size(), 3u);
    EXPECT_EQ(tables.samples[0].rootKey, 69);
    EXPECT_FLOAT_EQ(tables.samples[0].tuneCents, 50.0f); // the fraction is unsigned
    EXPECT_EQ(tables.samples[1].loopEnd, 2400);           // cut to its stereo frames
    EXPECT_EQ(tables.samples[1].loopStart, 10);
    ASSERT_EQ(tables.zones.size(), 3u);
    EXPECT_EQ(tables.zones[1].loopEnd, 2400);
    // A wave without a sample rate is not played.
    EXPECT_EQ(tables.samples[2].dataBytes, 0u);
    // The layer lists only zones 0 and 1; the zone for the rate-less wave, index 2, is left out.
    EXPECT_EQ(tables.layers[0].zoneList, "00000000 00000001 ");
}

TEST(GigWaves, LoopCountAboveOneStillLoopsFromStartToStartPlusLength)
{
    TempDir dir;
    GigFileLayout layout = fourWaves();
    GigRegion r;
    r.dimensionRegions = {plays(0)};
    r.dimensionRegions[0].loopStart = 200;
    r.dimensionRegions[0].loopLength = 1000;
    layout.instruments.push_back({"Loops", 0, 0, {r}});
    GigFiles files = gigFiles(layout);
    // The loop count of the region's "wsmp" (the last one in the file) becomes 2.
    const size_t at = files.main.rfind("wsmp");
    ASSERT_NE(at, std::string::npos);
    // Skips the 8-byte chunk header (id and size) and 16 bytes of the body to reach the loop
    // count.
    files.main[at + 8 + 16] = 2;
    dir.write("loops.gig", files.main);
    ImportTables tables;
    BinaryFile file(dir.file("loops.gig"));
    importGig(file, dir.file("loops.gig"), tables, -1, "");
    ASSERT_EQ(tables.zones.size(), 1u);
    EXPECT_EQ(tables.zones[0].loopStart, 200);
    // The loop end is start plus length, 200 + 1000 = 1200, even with a count of 2.
    EXPECT_EQ(tables.zones[0].loopEnd, 1200);
    EXPECT_EQ(tables.samples[0].loopOn, 1);
}

} // namespace
} // namespace tv::test
