// SoundFont 2 files into the import tables and through the part loader:
// tiny fonts written by the tests, damaged ones, and Debian's General MIDI
// fonts checked against what FluidSynth lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/sf2/SoundFont.h"
#include "model/Sample.h"
#include "util/BinaryFile.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// SoundFont 2 generator operators used below.
enum : int {
    kStartOffset = 0,
    kEndOffset = 1,
    kLoopStartOffset = 2,
    kLoopEndOffset = 3,
    // A coarse offset moves its point by 32768 frames per unit: a start offset of 7 with a coarse
    // start of 1 is read below as 7 + 32768.
    kStartCoarse = 4,
    kEndCoarse = 12,
    // Pan is in tenths of a percent, so -500 and 500 put the two halves of a stereo pair hard left
    // and hard right.
    kPan = 17,
    // Envelope times are in timecents: -1200 is 2^(-1200/1200) = 0.5 seconds, the release checked
    // on a built zone below.
    kReleaseVolEnv = 38,
    // An instrument generator ends a preset zone, and a sampleID ends an instrument zone;
    // generators written after either are not read.
    kInstrumentGen = 41,
    // Range amounts pack the low key or velocity in the low byte and the high one in the high
    // byte: 36..60 reads as 36 + 256 * 60.
    kKeyRange = 43,
    kVelRange = 44,
    kLoopStartCoarse = 45,
    kAttenuation = 48,
    kLoopEndCoarse = 50,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    // Modes 1 and 3 loop the sample, 3 until release; mode 2 and mode 0 leave it unlooped, as the
    // global mode cases show.
    kSampleModes = 54,
    kRootKey = 58,
};

// Splits an index list as the import writes it, hex numbers each followed by one space, into
// numbers.
std::vector<size_t> listIndexes(const std::string& list)
{
    std::vector<size_t> out;
    size_t at = 0;
    // Each index must be followed by a space: "0000 0001 " gives {0, 1}, while a last index with
    // no space after it is dropped, and an empty list gives none.
    while (at < list.size()) {
        const size_t end = list.find(' ', at);
        if (end == std::string::npos)
            break;
        // Indexes are hexadecimal, so "000a " gives 10; a token that is not hex makes std::stoul
        // throw, which fails the calling test.
        out.push_back(std::stoul(list.substr(at, end - at), nullptr, 16));
        at = end + 1;
    }
    return out;
}

// The tables only ever point at what is there, and sample data lies inside
// the file.
void expectConsistentTables(const ImportTables& t, int64_t fileSize)
{
    // Entry 0 of presets is no preset of the font: presetCount() reports 2 when presets[1] and
    // presets[2] are filled, so the walk below starts at 1, yet the table must still hold that
    // first entry.
    ASSERT_GE(t.presets.size(), 1u);
    for (size_t p = 1; p < t.presets.size(); ++p)
        for (size_t l : listIndexes(t.presets[p].layerList)) {
            // ASSERT leaves the helper at the first index past the table, before t.layers[l] is
            // read; EXPECT alone would go on and read outside the vector.
            ASSERT_LT(l, t.layers.size()) << "preset " << p;
            // Global layers only lend their generators to the others and never stand in a preset's
            // list.
            EXPECT_EQ(t.layers[l].global, 0) << "preset " << p;
        }
    for (size_t l = 0; l < t.layers.size(); ++l)
        for (size_t z : listIndexes(t.layers[l].zoneList)) {
            // The same rule one level down: layer lists name only existing, non-global zones.
            ASSERT_LT(z, t.zones.size()) << "layer " << l;
            EXPECT_EQ(t.zones[z].global, 0) << "layer " << l;
        }
    for (size_t i = 0; i < t.samples.size(); ++i) {
        const ImportSample& s = t.samples[i];
        // Sample data is 16-bit, so a byte count is always even and dataBytes / 2 is the frame
        // count.
        EXPECT_EQ(s.dataBytes % 2, 0u) << "sample " << i;
        // A sample with no data has nothing to place; headers with no data report offset 0 and
        // loop 0..0, so only samples with data are measured.
        if (s.dataBytes) {
            EXPECT_LE(int64_t(s.dataOffset) + s.dataBytes, fileSize) << "sample " << i;
            EXPECT_GE(s.loopStart, 0) << "sample " << i;
            EXPECT_LE(s.loopStart, s.loopEnd) << "sample " << i;
            // Loop points are frames counted from the sample's first frame, and the end may equal
            // the length: a 100-frame sample may loop 0..100.
            EXPECT_LE(s.loopEnd, int32_t(s.dataBytes / 2)) << "sample " << i;
        }
        // linkIndex counts from 1, with 0 for no link: the left half at index 0 linked to index 1
        // holds 2, so the largest valid value is the sample count.
        if (s.linkIndex) {
            EXPECT_LE(s.linkIndex, t.samples.size()) << "sample " << i;
        }
    }
    for (size_t z = 0; z < t.zones.size(); ++z) {
        const ImportZone& zone = t.zones[z];
        // Zones whose sample index lies past the table have no sample to measure their loop
        // against and are passed over.
        if (zone.sampleIndex >= t.samples.size())
            continue;
        // Zone loops are held to the frames of the sample they play, by the same rule as the
        // samples' own loops.
        const int32_t length = int32_t(t.samples[zone.sampleIndex].dataBytes / 2);
        EXPECT_GE(zone.loopStart, 0) << "zone " << z;
        EXPECT_LE(zone.loopStart, zone.loopEnd) << "zone " << z;
        EXPECT_LE(zone.loopEnd, length) << "zone " << z;
    }
}

// Checks what the part loader built: every zone of every preset names one of the instrument's
// samples, and each sample's frames, two bytes each from its file offset, end within fileSize, for
// the right plane of a split-stereo sample too.
void expectConsistentInstrument(const Instrument& in, int64_t fileSize)
{
    for (int p = 0; p < in.presetCount; ++p)
        for (int z = 0; z < in.presets[p].zoneCount; ++z) {
            const int s = in.presets[p].zones[z].sampleIndex;
            EXPECT_TRUE(s >= 0 && s < in.sampleCount) << "preset " << p << " zone " << z;
        }
    for (int i = 0; i < in.sampleCount; ++i) {
        const Sample& s = in.samples[i];
        // residentFrames may be fewer than frames but never more; the compressed-sample test
        // expects both to be 22050.
        EXPECT_GE(s.frames, 0) << "sample " << i;
        EXPECT_LE(s.residentFrames, s.frames) << "sample " << i;
        EXPECT_LE(int64_t(s.fileOffset) + 2 * int64_t(s.frames), fileSize) << "sample " << i;
        if (s.splitStereo) {
            EXPECT_LE(int64_t(s.fileOffsetRight) + 2 * int64_t(s.frames), fileSize) << "sample " << i;
        }
    }
}

// Counts the zones built across all presets, the figure the damage tests compare with what the
// intact font gives.
int zoneTotal(const Instrument& in)
{
    int total = 0;
    for (int p = 0; p < in.presetCount; ++p)
        total += in.presets[p].zoneCount;
    return total;
}

// Every test gets a fresh temporary folder, an engine and a part loader bound to that engine.
// Members start in declaration order, so the engine exists before the loader takes *engine, and
// they are destroyed in reverse, the loader first.
class SoundFontImport : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    std::unique_ptr<PartLoader> parts = std::make_unique<PartLoader>(*engine);

    // Writes bytes under name in the temporary folder and returns the full path; writing the same
    // name again replaces the earlier file, which lets one test write several fonts as font.sf2.
    std::string write(const std::string& bytes, const std::string& name = "font.sf2")
    {
        dir.write(name, bytes);
        return dir.file(name);
    }

    // Runs only the table stage of the import, with no part loader; the result of importSoundFont
    // is not looked at, since the tests judge the tables themselves, damaged or not.
    ImportTables import(const std::string& bytes)
    {
        BinaryFile file(write(bytes));
        ImportTables tables;
        importSoundFont(file, tables);
        return tables;
    }

    // The whole file into part 0, sample data included.
    const Instrument& load(const std::string& bytes, const std::string& name = "font.sf2")
    {
        parts->loadFileIntoPart(0, write(bytes, name), 0, true);
        // A function-level static: one empty Instrument shared by every call, whose reference
        // stays valid after return, so a font that leaves part 0 without an instrument reads as
        // zero presets and samples instead of a null dereference.
        static const Instrument none{};
        return engine->parts[0].instrument ? *engine->parts[0].instrument : none;
    }

    // A font of one preset on one instrument playing every sample in turn.
    static SoundFontWriter onePreset(SoundFontWriter w)
    {
        // The writer is taken by value and returned changed, so the caller's writer gains no
        // instrument; samples must be added before the call, since one zone is made for each
        // sample present now, in order.
        const int inst = w.instrument("Inst");
        for (size_t s = 0; s < w.samples.size(); ++s)
            w.zone(inst, int(s));
        w.layer(w.preset("Preset"), inst);
        return w;
    }
};

TEST_F(SoundFontImport, SampleHeadersGiveWhereTheDataLiesAndRepairTheLoop)
{
    // Each case is one sample header over a smpl chunk of 300 frames whose frame i holds i. For
    // the plain case, start 10 and end 110 give 100 frames from frame 10, and loop 20..90 becomes
    // 10..80, measured from the start.
    const struct {
        const char* what;
        uint32_t start, end, loopStart, loopEnd;
        uint16_t type;
        int firstFrame; // -1: no data
        uint32_t frames;
        int32_t expectLoopStart, expectLoopEnd;
        const char* name;
        uint16_t linkType;
    } cases[] = {
        {"plain", 10, 110, 20, 90, 1, 10, 100, 10, 80, "s", 1},
        {"loop start before the sample", 10, 110, 5, 90, 1, 10, 100, 0, 80, "s", 1},
        {"loop end after the sample", 10, 110, 20, 200, 1, 10, 100, 10, 100, "s", 1},
        {"loop start after the sample", 10, 110, 150, 90, 1, 10, 100, 0, 80, "s", 1},
        {"header running past the data", 250, 400, 260, 350, 1, 250, 50, 10, 50, "s", 1},
        {"header wholly past the data", 400, 500, 410, 490, 1, -1, 0, 0, 0, "s", 1},
        {"inverted", 110, 10, 20, 90, 1, -1, 0, 0, 0, "s", 1},
        {"one frame", 10, 11, 10, 11, 1, -1, 0, 0, 0, "s", 1},
        {"right half", 10, 110, 20, 90, 2, 10, 100, 10, 80, "s", 2},
        {"ROM", 10, 110, 20, 90, 0x8001, -1, 0, 0, 0, "ROM:s", 1},
        {"ROM left half", 10, 110, 20, 90, 0x8004, -1, 0, 0, 0, "ROM:s", 4},
        {"ROM linked", 10, 110, 20, 90, 0x8008, -1, 0, 0, 0, "ROM:s", 1},
        {"Ogg Vorbis", 10, 110, 20, 90, 0x0011, -1, 0, 0, 0, "s", 1},
        {"Ogg Vorbis left half", 10, 110, 20, 90, 0x0014, -1, 0, 0, 0, "s", 4},
        {"unknown type", 10, 110, 20, 90, 3, 10, 100, 10, 80, "s", 1},
    };
    // Traces of the others: a header from 250 to 400 is cut at the 300 frames present, leaving 50
    // frames and loop 260..350 as 10..50; a loop point outside the sample resets the start to 0 or
    // the end to the length; an inverted header, one of a single frame or one wholly past the data
    // gets no data at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundFontRecords r;
        for (int i = 0; i < 300; ++i)
            r.smpl.push_back(int16_t(i));
        SoundFontRecords::Sample h;
        h.name = "s";
        h.start = c.start;
        h.end = c.end;
        h.loopStart = c.loopStart;
        h.loopEnd = c.loopEnd;
        // Types with 0x8000 get no data and a name prefixed "ROM:", keeping their half (4 for
        // left) except the linked one, which reads as 1; 0x10 marks Ogg Vorbis data, never read as
        // 16-bit frames here; unknown type 3 is read as mono.
        h.type = c.type;
        h.rate = 22050;
        // The top bit of the pitch byte is dropped: 0xC5 is read as root key 0x45.
        h.pitch = 0xC5;
        h.correction = -7;
        // The sample and the terminal record that closes the sample headers.
        r.shdr = {h, {"EOS"}};
        const std::string bytes = soundFontFile(r);
        const ImportTables t = import(bytes);
        ASSERT_EQ(t.samples.size(), 1u);
        const ImportSample& s = t.samples[0];
        EXPECT_STREQ(s.name, c.name);
        EXPECT_STREQ(s.name2, c.name);
        if (c.firstFrame < 0) {
            EXPECT_EQ(s.dataOffset, 0u);
        } else {
            // Data starts after the smpl chunk's 8-byte header, id and size, at two bytes per
            // frame: firstFrame 10 lies 28 bytes from the chunk start.
            EXPECT_EQ(s.dataOffset, chunkPosition(bytes, "smpl") + 8 + 2 * uint32_t(c.firstFrame));
        }
        EXPECT_EQ(s.dataBytes, 2 * c.frames);
        EXPECT_EQ(s.loopStart, c.expectLoopStart);
        EXPECT_EQ(s.loopEnd, c.expectLoopEnd);
        // Looping is decided by the zones that play a sample; with no zone at all, loopOn stays 0.
        EXPECT_EQ(s.loopOn, 0);
        EXPECT_EQ(s.linkType, c.linkType);
        EXPECT_EQ(s.bits, 16);
        EXPECT_EQ(s.channels, 1);
        EXPECT_EQ(s.stereo, 0);
        EXPECT_EQ(s.sampleRate, 22050.0f);
        EXPECT_EQ(s.rootKey, 0x45);
        EXPECT_EQ(s.tuneCents, -7.0f);
    }
}

TEST_F(SoundFontImport, LinksAreKeptOnlyBetweenLinkedSamples)
{
    // Samples 0 and 1 form a proper pair and sample 2 is mono; four damaged links follow from
    // index 3.
    SoundFontWriter w;
    const int left = w.sample("Left", 50);
    const int right = w.sample("Right", 50);
    w.link(left, right);
    w.sample("Mono", 50);
    const struct {
        const char* name;
        uint16_t type, link;
        uint16_t linkType, linkIndex, channels;
    } cases[] = {
        {"to a mono sample", 4, 2, 4, 0, 1},
        {"out of range", 2, 99, 2, 0, 1},
        {"to itself", 8, 5, 8, 0, 1},
        {"to a left half", 8, 0, 8, 1, 2},
    };
    // Cases go in at indexes 3 to 6: a left half pointing at the mono sample 2, a right half at
    // 99, a linked sample at its own index 5, and a linked sample at the left half 0.
    for (const auto& c : cases) {
        w.sample(c.name, 50);
        w.samples.back().type = c.type;
        w.samples.back().link = c.link;
    }
    const ImportTables t = import(w.file());
    // Three samples plus the four cases; the terminal header is not counted as a sample.
    ASSERT_EQ(t.samples.size(), 7u);
    // Link indexes count from 1: Left at 0 points at Right at 1 and so holds 2, Right holds 1, and
    // both become two-channel.
    EXPECT_EQ(t.samples[0].linkType, 4);
    EXPECT_EQ(t.samples[0].linkIndex, 2);
    EXPECT_EQ(t.samples[0].channels, 2);
    EXPECT_EQ(t.samples[1].linkType, 2);
    EXPECT_EQ(t.samples[1].linkIndex, 1);
    EXPECT_EQ(t.samples[1].channels, 2);
    EXPECT_EQ(t.samples[2].linkType, 1);
    EXPECT_EQ(t.samples[2].linkIndex, 0);
    // A link survives only toward a sample that takes part in a pair: the mono target, the
    // out-of-range index and the self-link each drop to 0 and one channel, while the linked sample
    // pointing at the left half keeps linkIndex 1 and two channels. Each keeps its own type as
    // written.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ImportSample& s = t.samples[3 + i];
        EXPECT_EQ(s.linkType, cases[i].linkType);
        EXPECT_EQ(s.linkIndex, cases[i].linkIndex);
        EXPECT_EQ(s.channels, cases[i].channels);
    }
}

TEST_F(SoundFontImport, PresetZonesBecomeLayersAndInstrumentZonesBecomeZones)
{
    SoundFontWriter w;
    const int s = w.sample("Wave", 100, 10, 90);
    const int inst = w.instrument("Inst A");
    // On the 100-frame sample looping 10..90: loop offsets +3 and -5 give 13..85, a start of 7
    // plus one coarse unit gives 7 + 32768, and an end offset of -4 gives 96.
    w.zone(inst, s,
           {sfRange(kKeyRange, 36, 60), sfRange(kVelRange, 1, 100), sfGen(kAttenuation, 120),
            sfGen(kLoopStartOffset, 3), sfGen(kLoopEndOffset, -5), sfGen(kStartOffset, 7), sfGen(kStartCoarse, 1),
            sfGen(kEndOffset, -4)});
    // What follows sampleID is not read; a key range may have a high byte
    // above 127 without turning negative.
    w.globalZone(inst, {sfRange(kKeyRange, 0, 200), sfGen(kSampleId, s), sfGen(kCoarseTune, 12)});
    // Lead sits in bank 3, program 17; Kit in bank 128 reads in the tables as bank 0 with the drum
    // flag set.
    const int lead = w.preset("Lead", 3, 17);
    w.layer(lead, inst, {sfGen(kFineTune, -10)});
    // This layer holds an instrument generator, so it is an ordinary layer, layers[1], and the
    // coarse tune after the instrument is not read.
    w.globalLayer(lead, {sfGen(kInstrumentGen, inst), sfGen(kCoarseTune, 5)});
    w.layer(w.preset("Kit", 128, 0), inst);

    const ImportTables t = import(w.file());
    ASSERT_EQ(t.presetCount(), 2);
    EXPECT_STREQ(t.presets[1].name, "Lead");
    EXPECT_EQ(t.presets[1].bank, 3);
    EXPECT_EQ(t.presets[1].program, 17);
    EXPECT_EQ(t.presets[1].drum, 0);
    // Layer indexes are four hex digits each and zone indexes eight, each followed by a space.
    EXPECT_EQ(t.presets[1].layerList, "0000 0001 ");
    EXPECT_STREQ(t.presets[2].name, "Kit");
    EXPECT_EQ(t.presets[2].bank, 0);
    EXPECT_EQ(t.presets[2].drum, 1);
    EXPECT_EQ(t.presets[2].layerList, "0002 ");

    const ImportLayer& l0 = t.layers[0];
    EXPECT_STREQ(l0.name, "Inst A");
    EXPECT_EQ(l0.global, 0);
    // The second listed zone is the one written with globalZone: holding a sampleID, it is an
    // ordinary zone.
    EXPECT_EQ(l0.zoneList, "00000000 00000001 ");
    EXPECT_TRUE(l0.set[kFineTune]);
    EXPECT_EQ(l0.amounts[kFineTune], -10);
    EXPECT_TRUE(l0.set[kInstrumentGen]);
    // An unset range still holds the full default 0..127, stored as 0 + 127 * 256.
    EXPECT_FALSE(l0.set[kKeyRange]);
    EXPECT_EQ(l0.amounts[kKeyRange], 127 * 256);
    EXPECT_FALSE(t.layers[1].set[kCoarseTune]);
    // Each instrument also has a layer of its own, after the preset zones.
    const ImportLayer& own = t.layers.back();
    EXPECT_STREQ(own.name, "Inst A");
    EXPECT_EQ(own.zoneList, "00000000 00000001 ");
    EXPECT_EQ(own.global, 0);
    EXPECT_EQ(std::count(std::begin(own.set), std::end(own.set), 1), 0);

    ASSERT_GE(t.zones.size(), 2u);
    const ImportZone& z = t.zones[0];
    EXPECT_EQ(z.global, 0);
    EXPECT_EQ(z.sampleIndex, s);
    EXPECT_EQ(z.amounts[kKeyRange], 36 + 256 * 60);
    EXPECT_EQ(z.amounts[kVelRange], 1 + 256 * 100);
    EXPECT_EQ(z.amounts[kAttenuation], 120);
    // Loop offsets are applied into loopStart and loopEnd rather than kept as set generators.
    EXPECT_FALSE(z.set[kLoopStartOffset]);
    EXPECT_FALSE(z.set[kLoopEndOffset]);
    EXPECT_EQ(z.loopStart, 13);
    EXPECT_EQ(z.loopEnd, 85);
    EXPECT_TRUE(z.startOffsetSet);
    // The start keeps one sum of fine and coarse offsets: 7 + 1 * 32768.
    EXPECT_EQ(z.startOffset, 7 + 32768);
    EXPECT_TRUE(z.endSet);
    EXPECT_EQ(z.end, 96);
    EXPECT_EQ(z.conditionCount, 0);

    const ImportZone& z1 = t.zones[1];
    EXPECT_EQ(z1.global, 0);
    // The high byte 200 stays unsigned: 0 + 200 * 256 = 51200, not a negative amount.
    EXPECT_EQ(z1.amounts[kKeyRange], 200 * 256);
    EXPECT_FALSE(z1.set[kCoarseTune]);
    EXPECT_FALSE(z1.startOffsetSet);
    EXPECT_FALSE(z1.endSet);
    EXPECT_EQ(z1.loopStart, 10);
    EXPECT_EQ(z1.loopEnd, 90);
    // Zones without their own root key take the sample's.
    EXPECT_TRUE(z1.set[kRootKey]);
    EXPECT_EQ(z1.amounts[kRootKey], 60);
}

TEST_F(SoundFontImport, SummedAttenuationStaysWithinWhatAFontMayAttenuate)
{
    // A preset zone's attenuation adds to its instrument zone's; the sum is
    // held to 0..144 dB, so a negative preset amount cannot lift a tone over
    // full level and a huge one silences no further than 144 dB.
    SoundFontWriter w;
    const int s = w.sample("Wave", 100);
    const int plain = w.instrument("Plain");
    w.zone(plain, s);
    const int quiet = w.instrument("Quiet");
    w.zone(quiet, s, {sfGen(kAttenuation, 200)});
    // Sums traced: Quiet's 200 with -150 gives 50; with -300 it gives -100, raised to 0; 1400 +
    // 200 = 1600 and 32767 are both held to 1440 centibels.
    const struct {
        int instrument, presetAmount;
        int expectedCentibels;
    } cases[] = {
        {plain, -300, 0}, {quiet, -300, 0}, {quiet, -150, 50}, {plain, 0, 0},
        {plain, 1440, 1440}, {quiet, 1400, 1440}, {plain, 32767, 1440},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        w.layer(w.preset("Preset", 0, int(i)), cases[i].instrument,
                {sfGen(kAttenuation, cases[i].presetAmount)});

    const Instrument& in = load(w.file());
    ASSERT_EQ(in.presetCount, int(std::size(cases)));
    for (int p = 0; p < in.presetCount; ++p) {
        const Preset& preset = in.presets[p];
        ASSERT_EQ(preset.zoneCount, 1) << p;
        // Each preset was written with its case index as program, so this lookup holds whatever
        // order the loader builds the presets in.
        const auto& c = cases[size_t(preset.program)];
        // Expected gain from centibels is exp2(cB * -0.0385 / 6): 0 gives 1.0 and 1440 gives
        // 2^-9.24, about 0.00165.
        const float expected = float(std::exp2(c.expectedCentibels * -0.0385 / 6.0));
        EXPECT_NEAR(preset.zones[0].volume, expected, expected * 1e-5f) << "preset " << preset.program;
        EXPECT_LE(preset.zones[0].volume, 1.0f) << "preset " << preset.program;
    }
}

TEST_F(SoundFontImport, GlobalZonesFillTheGapsOfTheOthersAndLeaveTheLists)
{
    SoundFontWriter w;
    const int a = w.sample("A", 100);
    const int b = w.sample("B", 100);
    const int inst = w.instrument("Inst");
    w.globalZone(inst, {sfGen(kCoarseTune, 2), sfGen(kReleaseVolEnv, -1200)});
    w.zone(inst, a, {sfRange(kKeyRange, 0, 59), sfGen(kCoarseTune, -1)});
    w.zone(inst, b, {sfRange(kKeyRange, 60, 127)});
    const int p = w.preset("P");
    // The preset's global layer: fine tune 7, attenuation 30 and keys 0..100, filling what the
    // layer below does not set itself.
    w.globalLayer(p, {sfGen(kFineTune, 7), sfGen(kAttenuation, 30), sfRange(kKeyRange, 0, 100)});
    w.layer(p, inst, {sfGen(kAttenuation, 60)});

    const ImportTables t = import(w.file());
    ASSERT_EQ(t.presetCount(), 1);
    EXPECT_EQ(t.presets[1].layerList, "0001 ");
    const ImportLayer& global = t.layers[0];
    EXPECT_EQ(global.global, 1);
    // Having lent its generators, the global layer keeps none set of its own.
    EXPECT_EQ(std::count(std::begin(global.set), std::end(global.set), 1), 0);
    const ImportLayer& layer = t.layers[1];
    EXPECT_EQ(layer.zoneList, "00000001 00000002 ");
    EXPECT_EQ(layer.amounts[kFineTune], 7);
    // The layer's own attenuation 60 stands over the global 30; its fine tune and key range come
    // from the global layer.
    EXPECT_EQ(layer.amounts[kAttenuation], 60);
    EXPECT_TRUE(layer.set[kKeyRange]);
    EXPECT_EQ(layer.amounts[kKeyRange], 100 * 256);
    EXPECT_EQ(t.zones[0].global, 1);
    // Zone 1 keeps its own coarse tune -1 and takes the global release; zone 2 takes both from the
    // global zone 0.
    EXPECT_EQ(t.zones[1].amounts[kCoarseTune], -1);
    EXPECT_EQ(t.zones[1].amounts[kReleaseVolEnv], -1200);
    EXPECT_EQ(t.zones[2].amounts[kCoarseTune], 2);
    EXPECT_EQ(t.zones[2].amounts[kReleaseVolEnv], -1200);

    // And so the built zones: the preset's key range cuts the second zone.
    const Instrument& in = load(w.file());
    ASSERT_EQ(in.presetCount, 1);
    ASSERT_EQ(in.presets[0].zoneCount, 2);
    const Zone& za = in.presets[0].zones[0];
    const Zone& zb = in.presets[0].zones[1];
    EXPECT_EQ(za.coarseTune, -1);
    EXPECT_EQ(zb.coarseTune, 2);
    EXPECT_FLOAT_EQ(za.fineTune, 7.0f);
    EXPECT_FLOAT_EQ(zb.fineTune, 7.0f);
    // A release of -1200 timecents is 0.5 seconds.
    EXPECT_FLOAT_EQ(zb.ampRelease, 0.5f);
    EXPECT_EQ(zb.keyLow, 60);
    // Zone B's keys 60..127 meet the layer's 0..100, leaving 60..100.
    EXPECT_EQ(zb.keyHigh, 100);
    EXPECT_EQ(za.layer, 1);
}

TEST_F(SoundFontImport, GlobalSampleModesAndRootKey)
{
    // Each case writes a zone that moves the sample's loop start from 20 to 22, with sample modes
    // given in a global zone, in the zone itself, in both or in neither.
    const struct {
        const char* what;
        int globalModes, ownModes; // -1: not given
        int expectModes;           // -1: not set
        int loopOn;
    } modes[] = {
        {"global loop, none of its own", 1, -1, 1, 1},
        {"global loop, own none", 1, 0, 0, 0},
        {"global loop until release", 3, -1, 3, 1},
        {"global unused mode", 2, -1, 2, 0},
        {"own loop only", -1, 1, 1, 1},
        {"no modes at all", -1, -1, -1, 0},
    };
    for (const auto& c : modes) {
        SCOPED_TRACE(c.what);
        SoundFontWriter w;
        const int s = w.sample("S", 100, 20, 80);
        const int inst = w.instrument("Inst");
        if (c.globalModes >= 0)
            w.globalZone(inst, {sfGen(kSampleModes, c.globalModes)});
        if (c.ownModes >= 0)
            w.zone(inst, s, {sfGen(kLoopStartOffset, 2), sfGen(kSampleModes, c.ownModes)});
        else
            w.zone(inst, s, {sfGen(kLoopStartOffset, 2)});
        w.layer(w.preset("P"), inst);
        const ImportTables t = import(w.file());
        // A global zone is written first, so when there is one the sample's zone is zones[1].
        const ImportZone& z = t.zones[c.globalModes >= 0 ? 1 : 0];
        EXPECT_EQ(z.set[kSampleModes], c.expectModes >= 0);
        if (c.expectModes >= 0) {
            EXPECT_EQ(z.amounts[kSampleModes], c.expectModes);
        }
        const ImportSample& sample = t.samples[0];
        // Modes 1 and 3 loop, mode 2 does not, and a zone's own mode 0 stands over a global 1.
        EXPECT_EQ(sample.loopOn, c.loopOn);
        // The sample takes the loop of the zone that loops it.
        EXPECT_EQ(sample.loopStart, c.loopOn ? 22 : 20);
        EXPECT_EQ(sample.loopEnd, 80);
    }

    // The sample header's pitch is 65, a global zone may give 70 and the zone itself 50: the
    // zone's own key wins, then the global zone's, then the header's.
    const struct {
        const char* what;
        int globalKey, ownKey, expectKey;
    } keys[] = {
        {"from the global zone", 70, -1, 70},
        {"its own over the global zone's", 70, 50, 50},
        {"from the sample", -1, -1, 65},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.what);
        SoundFontWriter w;
        const int s = w.sample("S", 100);
        w.samples[0].pitch = 65;
        const int inst = w.instrument("Inst");
        if (c.globalKey >= 0)
            w.globalZone(inst, {sfGen(kRootKey, c.globalKey)});
        if (c.ownKey >= 0)
            w.zone(inst, s, {sfGen(kRootKey, c.ownKey)});
        else
            w.zone(inst, s);
        w.layer(w.preset("P"), inst);
        const Instrument& in = load(w.file());
        ASSERT_EQ(in.presetCount, 1);
        ASSERT_EQ(in.presets[0].zoneCount, 1);
        EXPECT_EQ(in.presets[0].zones[0].rootKey, c.expectKey);
    }
}

TEST_F(SoundFontImport, ZoneLoopsAreRepairedAgainstTheSample)
{
    // The sample has 100 frames looping 10..90; each case gives the zone's own loop generators.
    const struct {
        const char* what;
        std::vector<SfGen> gens;
        int32_t loopStart, loopEnd;
    } cases[] = {
        {"as the sample has it", {}, 10, 90},
        {"moved by the fine offsets", {sfGen(kLoopStartOffset, 5), sfGen(kLoopEndOffset, -5)}, 15, 85},
        {"start before the sample", {sfGen(kLoopStartOffset, -20)}, 0, 90},
        {"end after the sample", {sfGen(kLoopEndOffset, 20)}, 10, 100},
        {"coarse start past the sample", {sfGen(kLoopStartCoarse, 1)}, 0, 90},
        {"coarse end before the sample", {sfGen(kLoopEndCoarse, -1)}, 10, 100},
        {"end before start", {sfGen(kLoopStartOffset, 85)}, 0, 100},
        {"empty loop", {sfGen(kLoopStartOffset, 40), sfGen(kLoopEndOffset, -40)}, 50, 51},
        {"empty loop at the end", {sfGen(kLoopStartOffset, 90), sfGen(kLoopEndOffset, 10)}, 100, 100},
    };
    // Traces: -20 puts the start at -10, reset to 0; +20 puts the end at 110, reset to 100; a
    // coarse unit moves a point 32768 frames off the sample, resetting it; start +85 gives 95 past
    // the end 90, and both reset to 0..100; 50..50 becomes 50..51; 100..100 at the very end stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundFontWriter w;
        const int s = w.sample("S", 100, 10, 90);
        const int inst = w.instrument("Inst");
        // The zone is built by hand so the case's generators come first and the sampleID, which
        // ends the zone, comes last.
        w.instruments[0].zones.push_back({c.gens, {}});
        w.instruments[0].zones.back().gens.push_back(sfGen(kSampleId, s));
        w.layer(w.preset("P"), inst);
        const ImportTables t = import(w.file());
        ASSERT_EQ(t.zones.size(), 2u); // and the terminal bag
        EXPECT_EQ(t.zones[0].loopStart, c.loopStart);
        EXPECT_EQ(t.zones[0].loopEnd, c.loopEnd);
    }
}

TEST_F(SoundFontImport, ZonesLoopingOneSampleDifferentlyEachPlayTheirOwnLoop)
{
    SoundFontWriter w;
    // 400 frames looping 100..300; the writer's frames count up from its last argument, so frame i
    // holds i + 1.
    const int s = w.sample("Whistle", 400, 100, 300, 1);
    const int inst = w.instrument("Whistle");
    w.zone(inst, s, {sfRange(kKeyRange, 0, 59), sfGen(kSampleModes, 1)});
    // Zones 1 and 2 move the loop to 100 + 200 .. 300 + 10, that is 300..310, a loop other than
    // the sample's own.
    w.zone(inst, s, {sfRange(kKeyRange, 60, 79), sfGen(kSampleModes, 1), sfGen(kLoopStartOffset, 200),
                     sfGen(kLoopEndOffset, 10)});
    w.zone(inst, s, {sfRange(kKeyRange, 80, 99), sfGen(kSampleModes, 1), sfGen(kLoopStartOffset, 200),
                     sfGen(kLoopEndOffset, 10)});
    w.zone(inst, s, {sfRange(kKeyRange, 100, 127)}); // plays once, shares whichever
    w.layer(w.preset("Whistle"), inst);

    const Instrument& in = load(w.file());
    ASSERT_EQ(in.presetCount, 1);
    ASSERT_EQ(in.presets[0].zoneCount, 4);
    // Two copies of the sample: one for the loop 100..300, one shared by the two zones looping
    // 300..310.
    ASSERT_EQ(in.sampleCount, 2);
    const Zone* zones = in.presets[0].zones;
    const Sample& first = in.samples[zones[0].sampleIndex];
    const Sample& second = in.samples[zones[1].sampleIndex];
    EXPECT_EQ(first.loopStart, 100);
    EXPECT_EQ(first.loopEnd, 300);
    EXPECT_EQ(second.loopStart, 300);
    EXPECT_EQ(second.loopEnd, 310);
    EXPECT_EQ(zones[2].sampleIndex, zones[1].sampleIndex) << "one copy per distinct loop";
    // The same sound in both (the first frame is the start guard's).
    for (int i = 1; i < 300; ++i) {
        int16_t a, b;
        // data is a byte pointer, so frames are read with memcpy rather than through an int16_t
        // pointer.
        std::memcpy(&a, first.data + 2 * i, 2);
        std::memcpy(&b, second.data + 2 * i, 2);
        ASSERT_EQ(a, i + 1) << i;
        ASSERT_EQ(b, i + 1) << i;
    }
}

TEST_F(SoundFontImport, ShortLoopsAtTheStartThatLoopUntilReleaseAreReleaseSamples)
{
    // A release sample here loops until release (mode 3) with a loop beginning before frame 100
    // and spanning fewer than 100 frames: 10..50 and 99..198 qualify, a start at 100 or a length
    // of 100 does not, nor does mode 1.
    const struct {
        const char* what;
        int modes;
        uint32_t loopStart, loopEnd;
        bool release;
    } cases[] = {
        {"40 frames from frame 10", 3, 10, 50, true},
        {"99 frames from frame 99", 3, 99, 198, true},
        {"starting at frame 100", 3, 100, 150, false},
        {"100 frames long", 3, 10, 110, false},
        {"looping for good", 1, 10, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundFontWriter w;
        const int noise = w.sample("Noise", 300, c.loopStart, c.loopEnd);
        const int tone = w.sample("Tone", 300);
        const int inst = w.instrument("Inst");
        w.zone(inst, noise, {sfGen(kSampleModes, c.modes)});
        w.zone(inst, tone);
        w.layer(w.preset("P"), inst);

        const ImportTables t = import(w.file());
        const ImportZone& zn = t.zones[0];
        const ImportZone& zt = t.zones[1];
        // The short-looped zone gets the upper range 64..127 of one condition and dimension zone
        // 1; the other zone of the instrument gets 0..63 and dimension zone 0.
        if (c.release) {
            ASSERT_EQ(zn.conditionCount, 1);
            EXPECT_EQ(zn.conditions[0].code, 132);
            EXPECT_EQ(zn.conditions[0].low, 64);
            EXPECT_EQ(zn.conditions[0].high, 127);
            EXPECT_EQ(zn.conditions[0].dimensionZone, 1);
            ASSERT_EQ(zt.conditionCount, 1);
            EXPECT_EQ(zt.conditions[0].code, 132);
            EXPECT_EQ(zt.conditions[0].low, 0);
            EXPECT_EQ(zt.conditions[0].high, 63);
            EXPECT_EQ(zt.conditions[0].dimensionZone, 0);
        } else {
            EXPECT_EQ(zn.conditionCount, 0);
            EXPECT_EQ(zt.conditionCount, 0);
        }
        EXPECT_EQ(t.zones[2].conditionCount, 0); // the terminal bag is global

        const Instrument& in = load(w.file());
        ASSERT_EQ(in.presetCount, 1);
        EXPECT_EQ(in.presets[0].hasReleaseTriggers, c.release ? 1 : 0);
    }
}

TEST_F(SoundFontImport, LinkedStereoPairLoadsAsOneSplitStereoSample)
{
    SoundFontWriter w;
    // Left frames hold i and right frames 1000 + i, so the planes can be told apart in the built
    // sample.
    const int left = w.sample("Strings L", 200, 0, 0, 0);
    const int right = w.sample("Strings R", 200, 0, 0, 1000);
    w.link(left, right);
    const int inst = w.instrument("Strings");
    w.zone(inst, left, {sfGen(kPan, -500)});
    w.zone(inst, right, {sfGen(kPan, 500)});
    w.layer(w.preset("Strings"), inst);

    // The pair, panned hard apart, merges into one zone on one split-stereo sample named after the
    // left half, centred at pan 0.
    const Instrument& in = load(w.file());
    ASSERT_EQ(in.presetCount, 1);
    ASSERT_EQ(in.presets[0].zoneCount, 1);
    ASSERT_EQ(in.sampleCount, 1);
    const Sample& s = in.samples[0];
    EXPECT_EQ(s.splitStereo, 1);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.frames, 200);
    EXPECT_STREQ(s.name.c_str(), "Strings L");
    EXPECT_FLOAT_EQ(in.presets[0].zones[0].panExact, 0.0f);
    ASSERT_NE(s.data, nullptr);
    ASSERT_NE(s.dataRight, nullptr);
    // Frame 0 is skipped, as in the looping test above.
    for (int i = 1; i < 200; ++i) {
        int16_t l, r;
        std::memcpy(&l, s.data + 2 * i, 2);
        std::memcpy(&r, s.dataRight + 2 * i, 2);
        ASSERT_EQ(l, i) << i;
        ASSERT_EQ(r, 1000 + i) << i;
    }

    // Halves tuned apart cannot share one voice: two mono samples.
    w.instruments[0].zones[1].gens.insert(w.instruments[0].zones[1].gens.begin(), sfGen(kFineTune, 3));
    const Instrument& apart = load(w.file(), "apart.sf2");
    ASSERT_EQ(apart.presetCount, 1);
    EXPECT_EQ(apart.presets[0].zoneCount, 2);
    ASSERT_EQ(apart.sampleCount, 2);
    EXPECT_EQ(apart.samples[0].splitStereo, 0);
    // linkedSample counts from 1 like linkIndex: with two samples, 2 is the second.
    EXPECT_EQ(apart.samples[0].linkedSample, 2);
}

TEST_F(SoundFontImport, PercussionBankAndWholeFileChoice)
{
    SoundFontWriter w;
    const int inst = w.instrument("Inst");
    w.zone(inst, w.sample("S", 100));
    w.layer(w.preset("Drums", 128, 0), inst);
    w.layer(w.preset("Organ", 0, 16), inst);

    // Presets keep file order here, Drums at 0 and Organ at 1; the built presets keep bank 128 and
    // mark the kit, where the import tables show bank 0 with a drum flag.
    const Instrument& in = load(w.file());
    ASSERT_EQ(in.presetCount, 2);
    EXPECT_STREQ(in.presets[0].name, "Drums");
    EXPECT_EQ(in.presets[0].bank, 128);
    EXPECT_EQ(in.presets[0].drumKit, 1);
    EXPECT_EQ(in.presets[1].bank, 0);
    EXPECT_EQ(in.presets[1].program, 16);
    EXPECT_EQ(in.presets[1].drumKit, 0);
    // Organ's bank 0 is below Drums' 128, so the part starts on preset index 1.
    EXPECT_EQ(engine->parts[0].PresetNr, 1); // the lowest bank and program
}

TEST_F(SoundFontImport, PresetListInFileOrderAndSortedForDisplay)
{
    SoundFontWriter w;
    const int inst = w.instrument("Inst");
    w.zone(inst, w.sample("S", 10));
    // Written out of bank and program order, with two presets sharing bank 0, program 0.
    const std::tuple<const char*, int, int> presets[] = {
        {"Strings", 0, 48}, {"Piano", 0, 0}, {"Standard Kit", 128, 0}, {"Bass", 0, 32},
        {"Piano Too", 0, 0}, {"A Name Of 20 Letters", 1, 5},
    };
    for (const auto& [name, bank, program] : presets)
        w.layer(w.preset(name, bank, program), inst);
    const std::string path = write(w.file());

    // With false the entries come in file order with raw bank and program, and index is the
    // position in the file.
    const std::vector<SoundFontPresetEntry> plain = listSoundFontPresets(path, false);
    ASSERT_EQ(plain.size(), std::size(presets));
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_STREQ(plain[i].text, std::get<0>(presets[i]));
        EXPECT_EQ(plain[i].index, int(i));
        EXPECT_EQ(plain[i].bank, std::get<1>(presets[i]));
        EXPECT_EQ(plain[i].program, std::get<2>(presets[i]));
    }

    // With true each text is "bbb:ppp  name", program counted from 1, three digits each, ordered
    // by bank and program; index still gives the file position, so Piano at 0:0 shows as "000:001"
    // with index 1.
    const std::vector<SoundFontPresetEntry> shown = listSoundFontPresets(path, true);
    const std::pair<const char*, int> expected[] = {
        {"000:001  Piano", 1},   {"000:001  Piano Too", 4},   {"000:033  Bass", 3},
        {"000:049  Strings", 0}, {"001:006  A Name Of 20 Letters", 5}, {"128:001  Standard Kit", 2},
    };
    ASSERT_EQ(shown.size(), std::size(expected));
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_STREQ(shown[i].text, expected[i].first);
        EXPECT_EQ(shown[i].index, expected[i].second);
    }

    // The list and the loaded presets count alike, also without terminal
    // records; files that are not there or hold no presets list nothing.
    SoundFontRecords r = w.records();
    // Drops the terminal preset record; both the list and the load still find all six presets.
    r.phdr.pop_back();
    EXPECT_EQ(listSoundFontPresets(write(soundFontFile(r), "open.sf2"), false).size(), std::size(presets));
    EXPECT_EQ(load(soundFontFile(r), "open.sf2").presetCount, int(std::size(presets)));
    // A missing path and a font with no presets both give an empty list.
    EXPECT_TRUE(listSoundFontPresets(dir.file("missing.sf2"), true).empty());
    EXPECT_TRUE(listSoundFontPresets(write(SoundFontWriter{}.file(), "empty.sf2"), true).empty());
}

// The font the damage below is done to: a global preset zone, a global
// instrument zone, a stereo pair and a key-ranged layer; five zones built.
SoundFontWriter damageBase()
{
    SoundFontWriter w;
    const int mono = w.sample("Mono", 100, 10, 90);
    const int left = w.sample("Left", 80);
    const int right = w.sample("Right", 80);
    w.link(left, right);
    const int i0 = w.instrument("Mono Inst");
    w.globalZone(i0, {sfGen(kSampleModes, 1)});
    w.zone(i0, mono, {sfRange(kKeyRange, 0, 63)});
    w.zone(i0, mono, {sfRange(kKeyRange, 64, 127), sfGen(kCoarseTune, 12)});
    const int i1 = w.instrument("Stereo Inst");
    w.zone(i1, left, {sfGen(kPan, -500)});
    w.zone(i1, right, {sfGen(kPan, 500)});
    // The five built zones: Piano plays both Mono Inst zones; Pad plays the stereo pair as one
    // zone and both Mono Inst zones, whose keys 0..63 and 64..127 each meet 60..72.
    const int piano = w.preset("Piano", 0, 0);
    w.globalLayer(piano, {sfGen(kFineTune, 5)});
    w.layer(piano, i0);
    const int pad = w.preset("Pad", 0, 1);
    w.layer(pad, i1);
    w.layer(pad, i0, {sfRange(kKeyRange, 60, 72)});
    return w;
}

// The file with the size field of a chunk, or of the "LIST" of that type,
// replaced.
std::string withSize(std::string file, std::string_view id, uint32_t size)
{
    // The first occurrence of id is taken. For a list type the id sits 8 bytes after "LIST" and
    // its size, so stepping back lands on "LIST"; the size field is then the four bytes after the
    // position found.
    size_t at = file.find(id);
    if (id == "INFO" || id == "sdta" || id == "pdta")
        at -= 8;
    // RIFF sizes are little-endian 32-bit values, hence le32.
    file.replace(at + 4, 4, le32(size));
    return file;
}

TEST_F(SoundFontImport, DamagedFilesLoadWhatIsSound)
{
    using Records = SoundFontRecords;
    // Each damaged case starts from fresh records of the base font, changes them and writes the
    // file again, so chunk sizes around the damage stay consistent.
    const auto records = [](const std::function<void(Records&)>& damage) {
        Records r = damageBase().records();
        damage(r);
        return soundFontFile(r);
    };
    const std::string intact = damageBase().file();
    const struct {
        const char* what;
        std::string file;
        int presets; // -1: any
        int zones;   // built by the part loader
    } cases[] = {
        {"intact", intact, 2, 5},
        {"instrument past the instruments", records([](Records& r) { r.pgen[2].amount = 77; }), 2, 4},
        {"sample past the samples", records([](Records& r) { r.igen[5].amount = 500; }), 2, 3},
        {"preset bag past the bags", records([](Records& r) { r.phdr[1].bagIndex = 999; }), 2, 5},
        {"inverted preset bags", records([](Records& r) { r.phdr[0].bagIndex = 3, r.phdr[1].bagIndex = 1; }), 2, 5},
        {"empty preset", records([](Records& r) { r.phdr[1].bagIndex = r.phdr[2].bagIndex; }), 2, 5},
        {"generators past the generators", records([](Records& r) { for (auto& b : r.pbag) b.genIndex = 0xffff; }), 2, 0},
        {"instrument bags past the bags", records([](Records& r) { r.inst[1].bagIndex = 5000; }), 2, 6},
        {"no terminal records", records([](Records& r) {
             // The comma operator chains the removals, taking the terminal record off each of the
             // seven record lists.
             r.phdr.pop_back(), r.pbag.pop_back(), r.pgen.pop_back(), r.inst.pop_back(), r.ibag.pop_back(),
                 r.igen.pop_back(), r.shdr.pop_back();
         }), 2, 5},
        {"no sample headers", records([](Records& r) { r.shdr.clear(); }), 2, 0},
        {"no instruments", records([](Records& r) { r.inst.clear(); }), 2, 0},
        {"no preset headers", records([](Records& r) { r.phdr.clear(); }), 0, 0},
        {"no bags", records([](Records& r) { r.pbag.clear(), r.ibag.clear(); }), 2, 0},
        {"sample running past the data", records([](Records& r) { r.shdr[0].end = 1000000; }), 2, 5},
        {"sample wholly past the data", records([](Records& r) { r.shdr[0].start = 500000, r.shdr[0].end = 500100; }), 2, 5},
        {"inverted sample", records([](Records& r) { r.shdr[0].start = 90, r.shdr[0].end = 10; }), 2, 5},
        {"zero-length sample", records([](Records& r) { r.shdr[0].end = r.shdr[0].start; }), 2, 5},
        {"sample header chunk past the end", withSize(intact, "shdr", 0x7ffffff0), 2, 5},
        {"sample data chunk past the end", withSize(intact, "smpl", 0x7ffffff0), 2, 5},
        {"record list past the end", withSize(intact, "pdta", 0xfffffff0) , 2, 5},
        {"preset headers swallowing the list", withSize(intact, "phdr", 0x7ffffff0), -1, 0},
        {"sample data list swallowing the rest", withSize(intact, "sdta", 0x7ffffff0), 0, 0},
        {"wrong RIFF size", withSize(intact, "RIFF", 12), 2, 5},
    };
    // Each file is imported as tables and then loaded into part 0; both results must stay inside
    // the file's bytes, and the built zone count must match the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportTables t = import(c.file);
        expectConsistentTables(t, int64_t(c.file.size()));
        if (c.presets >= 0) {
            EXPECT_EQ(t.presetCount(), c.presets);
        }
        const Instrument& in = load(c.file);
        expectConsistentInstrument(in, int64_t(c.file.size()));
        EXPECT_EQ(zoneTotal(in), c.zones);
    }
}

TEST_F(SoundFontImport, DamagedSampleHeadersKeepTheirDataInsideTheFile)
{
    SoundFontRecords r = damageBase().records();
    // smpl holds the frames of all three samples; sample 0, claiming up to frame 1000000, is cut
    // at the end of the data and keeps all smplFrames of it.
    const uint32_t smplFrames = uint32_t(r.smpl.size());
    r.shdr[0].end = 1000000;
    r.shdr[1].start = 500000;
    r.shdr[1].end = 500100;
    const Instrument& in = load(soundFontFile(r));
    ASSERT_GE(in.sampleCount, 2);
    EXPECT_EQ(in.samples[0].frames, int32_t(smplFrames));
    // A header lying wholly beyond the data keeps its sample, but with no frames.
    EXPECT_EQ(in.samples[1].frames, 0);
}

TEST_F(SoundFontImport, CorruptRangesCannotMultiplyTheFile)
{
    // Every other preset spans all 300 bags, each on an instrument of 2000
    // zones: 90 million zones if believed. What is built stays in proportion
    // to the file.
    SoundFontRecords r;
    r.smpl.assign(100, 0);
    // One 50-frame sample over 100 frames of silence, and the terminal record.
    r.shdr = {{"S", 0, 50, 0, 0}, {"EOS"}};
    // Big's bags run from 0 to the terminal's 2000, so it owns all 2000 zones, each on sample 0.
    r.inst = {{"Big", 0}, {"EOI", 2000}};
    for (int z = 0; z < 2000; ++z) {
        r.ibag.push_back({uint16_t(z), 0});
        r.igen.push_back(sfGen(kSampleId, 0));
    }
    for (int b = 0; b < 300; ++b) {
        r.pbag.push_back({uint16_t(b), 0});
        r.pgen.push_back(sfGen(kInstrumentGen, 0));
    }
    for (int p = 0; p < 300; ++p)
        r.phdr.push_back({"P", uint16_t(p), 0, uint16_t(p % 2 ? 300 : 0)});
    const std::string file = soundFontFile(r);
    const Instrument& in = load(file);
    EXPECT_EQ(in.presetCount, 300);
    EXPECT_GT(zoneTotal(in), 2000);
    // The bound allows 4096 zones beyond one per byte of the file.
    EXPECT_LE(zoneTotal(in), int(4096 + file.size()));
}

TEST_F(SoundFontImport, TruncatedAnywhereLoadsWithoutHarm)
{
    const std::string whole = damageBase().file();
    const size_t pdta = whole.find("pdta");
    // Every prefix of the file, from empty to one byte short, is imported and loaded.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string file = whole.substr(0, cut);
        const ImportTables t = import(file);
        expectConsistentTables(t, int64_t(file.size()));
        // Before the records nothing is there to load.
        if (cut < pdta + 4) {
            EXPECT_EQ(t.presetCount(), 0);
        }
        const Instrument& in = load(file);
        expectConsistentInstrument(in, int64_t(file.size()));
        // Stops at the first length that fails, so one fault is not reported again for every
        // longer cut.
        ASSERT_FALSE(HasFailure());
    }
}

// `bytes` inserted at `at` inside the "LIST" of `listType`, whose size grows
// by `listGrowth` (a pad byte is not counted); the RIFF size follows.
std::string withInserted(std::string file, size_t at, const std::string& bytes, std::string_view listType,
                         uint32_t listGrowth)
{
    // Adds by to the little-endian 32-bit size at offset field, read in place.
    const auto grow = [&file](size_t field, uint32_t by) {
        const uint32_t size = readLE32(reinterpret_cast<const uint8_t*>(file.data()) + field);
        file.replace(field, 4, le32(size + by));
    };
    // A list's size field is the 4 bytes just before its type; the RIFF size sits at offset 4.
    // Both change before the insertion, while the offsets found still hold.
    grow(file.find(listType) - 4, listGrowth);
    // The RIFF size grows by the full inserted length, pad byte included.
    grow(4, uint32_t(bytes.size()));
    file.insert(at, bytes);
    return file;
}

TEST_F(SoundFontImport, OddSizedChunksAreFoundPaddedOrNot)
{
    // RIFF pads odd chunks, some writers do not; either way the chunks after
    // them are found, at the top level and inside a list.
    const std::string intact = damageBase().file();
    // A comment chunk of 3 data bytes: 8 header bytes plus 3 make 11.
    const std::string odd = "ICMT" + le32(3) + "odd";
    // The sdta LIST header starts 8 bytes before "sdta", where the INFO list ends, so a chunk put
    // there lands at the end of INFO.
    const size_t afterInfo = intact.find("sdta") - 8;
    // Put in front of pgen, the chunk lies inside the pdta list among its sub-chunks.
    const size_t pgen = intact.find("pgen");
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"odd list unpadded", withInserted(intact, afterInfo, odd, "INFO", 11)},
        {"odd list padded", withInserted(intact, afterInfo, odd + '\0', "INFO", 11)},
        {"odd sub-chunk unpadded", withInserted(intact, pgen, odd, "pdta", 11)},
        {"odd sub-chunk padded", withInserted(intact, pgen, odd + '\0', "pdta", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the listing and the load must see the base font unchanged: 2 presets, 5 zones and
        // the 100-frame Mono as sample 0.
        EXPECT_EQ(listSoundFontPresets(write(c.file, "odd.sf2"), false).size(), 2u);
        const Instrument& in = load(c.file);
        EXPECT_EQ(zoneTotal(in), 5);
        ASSERT_EQ(in.sampleCount, 2);
        EXPECT_EQ(in.samples[0].frames, 100);
    }
}

TEST_F(SoundFontImport, FilesBeginningSfpAreReadAsSoundFonts)
{
    // The second argument replaces the form type after RIFF with "sfp "; loaded under a .sfpack
    // name, the font still builds all five zones.
    EXPECT_EQ(zoneTotal(load(soundFontFile(damageBase().records(), "sfp "), "packed.sfpack")), 5);
}

TEST_F(SoundFontImport, TwentyFourBitFontsPlayTheirSixteenBitData)
{
    SoundFontWriter w;
    const int inst = w.instrument("Inst");
    // 100 frames counting up from 500.
    w.zone(inst, w.sample("S", 100, 0, 0, 500));
    w.layer(w.preset("P"), inst);
    SoundFontRecords r = w.records();
    // An sm24 chunk one byte longer than smpl has frames, all 0x7f; its odd length needs a pad
    // byte.
    r.sm24.assign(r.smpl.size() + 1, '\x7f'); // odd, so padded
    const std::string file = soundFontFile(r);

    const ImportTables t = import(file);
    ASSERT_EQ(t.samples.size(), 1u);
    // The extra bytes are not used: bits stay 16 and the data is smpl's 200 bytes.
    EXPECT_EQ(t.samples[0].bits, 16);
    EXPECT_EQ(t.samples[0].dataOffset, chunkPosition(file, "smpl") + 8);
    EXPECT_EQ(t.samples[0].dataBytes, 200u);
    const Instrument& in = load(file);
    ASSERT_EQ(in.sampleCount, 1);
    EXPECT_EQ(in.samples[0].format, 16);
    int16_t v;
    std::memcpy(&v, in.samples[0].data + 2 * 50, 2);
    // Frame 50 holds 500 + 50.
    EXPECT_EQ(v, 550);
}

// An Ogg Vorbis stream of half a second (22050 frames) of a 440 Hz sine at
// half scale, made by sox; empty
// without sox.
std::string oggSine(const TempDir& dir, const std::string& length = "0.5", int hz = 440)
{
    // sox makes the sine from no input (-n) at 44100 Hz, one channel; its error output is
    // discarded and any failure returns an empty string, which callers take as a reason to skip.
    const std::string path = dir.file("sine.ogg");
    const std::string command = "sox -n -r 44100 -c 1 '" + path + "' synth " + length + " sine " +
                                std::to_string(hz) + " vol 0.5 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    return dir.read("sine.ogg");
}

TEST_F(SoundFontImport, CompressedSamplesAreDecodedOnceIntoACache)
{
    const std::string ogg = oggSine(dir);
    if (ogg.empty())
        GTEST_SKIP() << "sox cannot write Ogg Vorbis here (scripts/setup installs it)";
    SoundFontWriter w;
    // The Ogg stream goes in as one compressed sample looping 100..22000.
    w.compressedSample("Sine", ogg, 100, 22000);
    const std::string font = onePreset(w).file();

    // Never read as 16-bit frames: without decoding the sample has no data.
    EXPECT_EQ(import(font).samples.at(0).dataBytes, 0u);

    parts->loader.cacheFolder = dir.file("cache") + "/";
    const Instrument& in = load(font, "sine.sf3");
    ASSERT_EQ(in.sampleCount, 1);
    const Sample& s = in.samples[0];
    ASSERT_EQ(s.frames, 22050);
    EXPECT_EQ(s.residentFrames, 22050);
    EXPECT_EQ(s.loopStart, 100);
    EXPECT_EQ(s.loopEnd, 22000);
    // The cache name joins the font's base name, sine, with the compressed data's file offset and
    // byte count, each as eight upper-case hex digits.
    char name[64];
    std::snprintf(name, sizeof name, "sine_%08X_%08X.wave", unsigned(chunkPosition(font, "smpl") + 8),
                  unsigned(ogg.size()));
    const std::string cache = dir.file("cache") + "/" + name;
    EXPECT_EQ(std::string(s.dataFile.c_str()), cache);
    // The cache file holds 4096 bytes beyond the 22050 two-byte frames, and the frames begin at
    // offset 2048.
    ASSERT_EQ(std::filesystem::file_size(cache), 4096u + 2 * 22050);
    EXPECT_EQ(s.fileOffset, 2048u);

    // Error power against the sine sox was asked for: amplitude 16384 is half of 16-bit full
    // scale, at 440 Hz over 44100 frames per second, and the lossy round trip must stay under 1
    // percent.
    double error = 0, power = 0;
    for (int i = 0; i < s.frames; ++i) {
        int16_t v;
        std::memcpy(&v, s.data + 2 * i, 2);
        const double expected = 16384.0 * std::sin(2 * M_PI * 440.0 * i / 44100.0);
        error += (v - expected) * (v - expected);
        power += expected * expected;
    }
    EXPECT_LT(error / power, 0.01) << "decoded sound differs from the sine it was made of";

    // The second load finds the cache and writes nothing.
    const auto written = std::filesystem::last_write_time(cache);
    const Instrument& again = load(font, "sine.sf3");
    ASSERT_EQ(again.sampleCount, 1);
    EXPECT_EQ(again.samples[0].frames, 22050);
    EXPECT_EQ(std::filesystem::last_write_time(cache), written);
    // Still only one file in the cache folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("cache")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SoundFontImport, CompressedStereoPairLoadsAsOneSplitStereoSample)
{
    const std::string left = oggSine(dir, "0.5", 440);
    // 0.4 seconds at 660 Hz: 17640 frames against the left half's 22050.
    const std::string right = oggSine(dir, "0.4", 660);
    if (left.empty() || right.empty())
        GTEST_SKIP() << "sox cannot write Ogg Vorbis here (scripts/setup installs it)";
    SoundFontWriter w;
    const int l = w.compressedSample("Pad L", left);
    const int r = w.compressedSample("Pad R", right);
    // 0x14 and 0x12 are the left and right types with the Ogg Vorbis flag 0x10, each linked to the
    // other.
    w.samples[size_t(l)].type = 0x14;
    w.samples[size_t(l)].link = uint16_t(r);
    w.samples[size_t(r)].type = 0x12;
    w.samples[size_t(r)].link = uint16_t(l);
    const int inst = w.instrument("Pad");
    w.zone(inst, l, {sfGen(kPan, -500)});
    w.zone(inst, r, {sfGen(kPan, 500)});
    w.layer(w.preset("Pad"), inst);
    parts->loader.cacheFolder = dir.file("cache");

    const Instrument& in = load(w.file(), "pad.sf3");
    ASSERT_EQ(in.presetCount, 1);
    EXPECT_EQ(in.presets[0].zoneCount, 1);
    ASSERT_EQ(in.sampleCount, 1);
    const Sample& s = in.samples[0];
    EXPECT_EQ(s.splitStereo, 1);
    // Both planes as long as the longer half; the shorter one ends in silence.
    ASSERT_EQ(s.frames, 22050);
    // Two planes of 22050 two-byte frames beside the same 4096 extra bytes as in the mono cache
    // file.
    EXPECT_EQ(std::filesystem::file_size(s.dataFile.c_str()), 4096u + 4 * 22050);
    EXPECT_EQ(s.fileOffsetRight, s.fileOffset + 2 * 22050);
    auto at = [](const uint8_t* plane, int i) {
        int16_t v;
        std::memcpy(&v, plane + 2 * i, 2);
        return v;
    };
    int crossings[2] = {};
    // Zero crossings over the first 17640 frames, 0.4 seconds: a sine of f Hz crosses about 2 * f
    // * 0.4 times, 352 for 440 Hz and 528 for 660 Hz.
    for (int i = 1; i < 17640; ++i) {
        crossings[0] += (at(s.data, i - 1) < 0) != (at(s.data, i) < 0);
        crossings[1] += (at(s.dataRight, i - 1) < 0) != (at(s.dataRight, i) < 0);
    }
    EXPECT_NEAR(crossings[0], 2 * 440 * 0.4, 4) << "left plane is the 440 Hz half";
    EXPECT_NEAR(crossings[1], 2 * 660 * 0.4, 4) << "right plane is the 660 Hz half";
    // Past the right half's 17640 frames, with a margin of 60, the right plane is silent.
    for (int i = 17700; i < 22050; ++i)
        ASSERT_EQ(at(s.dataRight, i), 0) << i;
}

TEST_F(SoundFontImport, UndecodableCompressedSamplesAreSilentAndNamed)
{
    SoundFontWriter w;
    // An Ogg page marker followed by 600 filler bytes, which do not decode.
    w.compressedSample("Broken", "OggS" + std::string(600, '\x5a'));
    w.sample("Plain", 300);
    const std::string font = onePreset(w).file();
    parts->loader.cacheFolder = dir.file("cache");
    std::vector<std::string> messages;
    // Message boxes are collected instead of shown; only the box text is kept.
    parts->showMessage = [&](const std::string& box, const std::string&) { messages.push_back(box); };

    const Instrument& in = load(font, "broken.sf3");
    // Exactly one message, naming the font's path and the sample in double quotes.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(dir.file("broken.sf3")), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("\"Broken\""), std::string::npos) << messages[0];
    ASSERT_EQ(in.sampleCount, 2);
    EXPECT_STREQ(in.samples[0].name.c_str(), "Broken");
    EXPECT_EQ(in.samples[0].frames, 0);
    EXPECT_EQ(in.samples[0].data, nullptr);
    EXPECT_STREQ(in.samples[1].name.c_str(), "Plain");
    EXPECT_EQ(in.samples[1].frames, 300);
    // A failed decode leaves no cache file behind: the folder is absent or empty.
    EXPECT_FALSE(std::filesystem::exists(dir.file("cache")) &&
                 !std::filesystem::is_empty(dir.file("cache")));
}

TEST_F(SoundFontImport, ImagesAboveOneGibibyteAreRefused)
{
    // A sparse file: the chunk is never read, so no disk or memory is used.
    const std::string path = write("RIFF" + le32(0xfffffff0) + "sfbk" + "LIST" + le32(0x40000000) + "INFO");
    // Stretched to 20 + 2^30 bytes, the file is long enough to hold the list it claims.
    std::filesystem::resize_file(path, 20 + 0x40000000);
    BinaryFile file(path);
    SoundFontImage image;
    // All three entry points refuse: the image stays empty, the import fails with no presets, and
    // the listing is empty.
    EXPECT_FALSE(readSoundFontImage(file, image));
    EXPECT_TRUE(image.bytes.empty());
    ImportTables tables;
    EXPECT_FALSE(importSoundFont(file, tables));
    EXPECT_EQ(tables.presetCount(), 0);
    EXPECT_TRUE(listSoundFontPresets(path, true).empty());
}

// Debian's General MIDI fonts: what FluidSynth lists is what loads.
struct ListedPreset {
    // Ordering and equality go by bank, then program, then name, so sorting puts lists from
    // different sources in one order for comparison.
    int bank, program;
    std::string name;
    bool operator<(const ListedPreset& o) const { return std::tie(bank, program, name) < std::tie(o.bank, o.program, o.name); }
    bool operator==(const ListedPreset& o) const { return std::tie(bank, program, name) == std::tie(o.bank, o.program, o.name); }
};

// Lets gtest print a preset as "bank:program name" when two lists differ.
std::ostream& operator<<(std::ostream& out, const ListedPreset& p)
{
    return out << p.bank << ":" << p.program << " " << p.name;
}

// The presets a command prints, one per line matching `line` (bank,
// program, name); `firstProgram` is the number the listing gives program 0.
std::vector<ListedPreset> listedPresets(const std::string& command, const std::regex& line, int firstProgram)
{
    std::vector<ListedPreset> presets;
    // popen runs the command through the shell; if it cannot start, the list is empty.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return presets;
    char buffer[512];
    // Lines of up to 511 characters are read; trailing CR and LF are trimmed because regex_match
    // must match the whole line.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::smatch m;
        if (std::regex_match(text, m, line))
            presets.push_back({std::stoi(m[1]), std::stoi(m[2]) - firstProgram, m[3]});
    }
    pclose(pipe);
    return presets;
}

// FluidSynth's shell prints "bbb-ppp name" for each preset of "inst 1"; the
// first line may follow the prompt.
std::vector<ListedPreset> fluidSynthPresets(const std::string& font)
{
    // Feeds "inst 1" to FluidSynth's shell with no MIDI input (-n), quietly (-q), with file audio
    // sent to /dev/null; the regex allows any number of "> " prompts before the three-digit bank
    // and program.
    std::vector<ListedPreset> presets =
        listedPresets("printf 'inst 1\\n' | fluidsynth -n -q -a file -o audio.file.name=/dev/null '" + font +
                          "' 2>/dev/null",
                      std::regex(R"(^(?:> )*(\d{3})-(\d{3}) (.*)$)"), 0);
    // Sorted here; the two listings are compared as sets.
    std::sort(presets.begin(), presets.end());
    return presets;
}

// What `tarvidonix presets` prints: "bbb:ppp  name" with the program from 1.
std::vector<ListedPreset> programPresets(const std::string& font)
{
    // The program path is a string literal joined to the quotes around it; printed programs start
    // at 1, hence firstProgram 1, and the result is left unsorted so its order can be checked.
    return listedPresets("'" TARVIDONIX_PROGRAM "' presets '" + font + "' 2>/dev/null",
                         std::regex(R"(^(\d{3}):(\d{3})  (.*)$)"), 1);
}

// Runs the fixture once for each font path given at the end of the file.
class SoundFontDebianFonts : public SoundFontImport, public ::testing::WithParamInterface<const char*> {};

TEST_P(SoundFontDebianFonts, LoadTheSamePresetsFluidSynthLists)
{
    const std::string font = GetParam();
    if (!std::filesystem::exists(font))
        GTEST_SKIP() << font << " is not installed (scripts/setup installs it)";
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fluidsynth is not installed (scripts/setup installs it)";
    // The reference list: FluidSynth's presets, sorted, which must not be empty.
    const std::vector<ListedPreset> expected = fluidSynthPresets(font);
    ASSERT_FALSE(expected.empty());

    // Compressed fonts decode into a cache of their own here.
    parts->loader.cacheFolder = dir.file("cache");
    std::vector<std::string> messages;
    parts->showMessage = [&](const std::string& box, const std::string&) { messages.push_back(box); };
    ASSERT_TRUE(parts->loadFileIntoPart(0, font, 0, true));
    // What follows << is evaluated only when the expectation fails, so front() is read only when
    // messages holds something.
    EXPECT_TRUE(messages.empty()) << messages.front();
    const Instrument& in = *engine->parts[0].instrument;
    std::vector<ListedPreset> loaded;
    for (int i = 0; i < in.presetCount; ++i)
        loaded.push_back({in.presets[i].bank, in.presets[i].program, in.presets[i].name});
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, expected);

    std::vector<ListedPreset> listed;
    // The file-order listing with raw programs must give the same set.
    for (const SoundFontPresetEntry& e : listSoundFontPresets(font, false))
        listed.push_back({e.bank, e.program, e.text});
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    // The program's listing is already sorted by bank and program.
    const std::vector<ListedPreset> printed = programPresets(font);
    EXPECT_TRUE(std::is_sorted(printed.begin(), printed.end(), [](const ListedPreset& a, const ListedPreset& b) {
        return std::tie(a.bank, a.program) < std::tie(b.bank, b.program);
    }));
    std::vector<ListedPreset> printedSorted = printed;
    std::sort(printedSorted.begin(), printedSorted.end());
    EXPECT_EQ(printedSorted, expected);

    // Every preset plays something, and all of it was read: from the font
    // itself, or from a cache file of decoded frames.
    for (int i = 0; i < in.presetCount; ++i)
        EXPECT_GT(in.presets[i].zoneCount, 0) << in.presets[i].name;
    for (int i = 0; i < in.sampleCount; ++i) {
        const Sample& s = in.samples[i];
        EXPECT_GT(s.frames, 0) << s.name.c_str();
        // Every frame is resident: nothing is left to be read later.
        EXPECT_EQ(s.residentFrames, s.frames) << s.name.c_str();
        const std::string source = s.dataFile.c_str();
        // The data comes from the font itself or from a file under the cache folder; rfind at
        // position 0 is a prefix test.
        ASSERT_TRUE(source == font || source.rfind(dir.file("cache"), 0) == 0) << source;
        EXPECT_LE(int64_t(s.fileOffset) + 2 * int64_t(s.frames), int64_t(std::filesystem::file_size(source)))
            << s.name.c_str();
        // Loops lie within the sample, the same rule the tables keep.
        EXPECT_TRUE(s.loopStart >= 0 && s.loopStart <= s.loopEnd && s.loopEnd <= s.frames) << s.name.c_str();
    }
}

// Eight installed fonts, six SF2 and two SF3; a font that is not there skips its test instead of
// failing it.
INSTANTIATE_TEST_SUITE_P(Debian, SoundFontDebianFonts,
                         ::testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                           "/usr/share/sounds/sf2/FluidR3_GS.sf2",
                                           "/usr/share/sounds/sf2/sf_GMbank.sf2",
                                           "/usr/lib/lv2/avldrums.lv2/Black_Pearl_4_LV2.sf2",
                                           "/usr/lib/lv2/avldrums.lv2/Red_Zeppelin_4_LV2.sf2",
                                           "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
                                           "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names come from each path's file name without extension, any
                             // character other than a letter or digit turned into '_', so TimGM6mb
                             // stays as it is.
                             std::string name = std::filesystem::path(info.param).stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace tv::test
