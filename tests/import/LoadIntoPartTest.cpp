// Files loaded into parts the way the editor and the bank restore load them:
// sample files made by sox at test time, instrument files through the load
// pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "engine/Controllers.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "model/Sample.h"
#include "samples/DiskStream.h"
#include "samples/SampleStore.h"
#include "support/ImportBuilder.h"
#include "support/PlayNotes.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// The engine and loader are held by pointer so LinkedFontSwap can rebuild both for each case. The
// loader keeps a reference to the engine, which is declared first and therefore built first.
class PartLoading : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    std::unique_ptr<PartLoader> parts = std::make_unique<PartLoader>(*engine);
    std::vector<std::string> messages;

    void SetUp() override
    {
        // Both the part loader's and the sample loader's messages feed one list, so tests can
        // count everything shown.
        parts->showMessage = [this](const std::string& text, const std::string&) { messages.push_back(text); };
        parts->sampleLoader.showMessage = [this](const std::string& text) { messages.push_back(text); };
    }

    // 16-bit values that every target encoding holds exactly.
    static std::vector<int16_t> ramp(int frames, int channels)
    {
        // (i * 37) % 201 - 100 stays within -100..100. Times 256, the low byte is always zero, so
        // the values fit 8-bit, 24-bit, 32-bit and float targets exactly. For i = 1 the value is
        // (37 - 100) * 256 = -16128.
        std::vector<int16_t> v;
        for (int i = 0; i < frames * channels; ++i)
            v.push_back(int16_t(((i * 37) % 201 - 100) * 256));
        return v;
    }

    // Converts raw 16-bit frames with sox into `name` with the given options.
    std::string soxFile(const std::string& name, const std::vector<int16_t>& values, int channels,
                        const std::string& targetOptions)
    {
        // The values are written as raw bytes in host order. sox reads them as signed 16-bit at
        // 22050 Hz, and -D turns off sox's dithering so the converted values stay exact.
        std::string raw(reinterpret_cast<const char*>(values.data()), values.size() * 2);
        dir.write("in.raw", raw);
        const std::string command = "sox -D -t raw -r 22050 -e signed -b 16 -c " + std::to_string(channels) + " '" +
                                    dir.file("in.raw") + "' " + targetOptions + " '" + dir.file(name) + "'";
        // EXPECT rather than ASSERT: a failed sox run is reported, and the path is returned
        // regardless.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return dir.file(name);
    }
};

TEST_F(PartLoading, SoxFilesLoadIntoMemoryInTheirOwnEncoding)
{
    // format is the bit depth, except that 33 marks 32-bit float. bigEndian is 1 for the AIFF and
    // AIFC cases.
    const struct {
        const char* name;
        const char* options;
        int format;
        int bigEndian;
    } cases[] = {
        {"u8.wav", "-e unsigned -b 8", 8, 0},        {"s16.wav", "-b 16", 16, 0},
        {"s24.wav", "-b 24", 24, 0},                 {"s32.wav", "-b 32", 32, 0},
        {"f32.wav", "-e floating-point -b 32", 33, 0}, {"f64.wav", "-e floating-point -b 64", 64, 0},
        {"s8.aiff", "-b 8", 8, 1},                   {"s16.aiff", "-b 16", 16, 1},
        {"s24.aif", "-b 24", 24, 1},                 {"s32.aiff", "-b 32", 32, 1},
        {"f32.aifc", "-t aifc -e floating-point -b 32", 33, 1},
        {"f64.aifc", "-t aifc -e floating-point -b 64", 64, 1},
    };
    for (int channels : {1, 2}) {
        const int frames = 300;
        const std::vector<int16_t> values = ramp(frames, channels);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (channels == 2 ? " stereo" : " mono"));
            const std::string path = soxFile(c.name, values, channels, c.options);
            ASSERT_TRUE(parts->loadSampleIntoPart(1, path, 60, false));
            const Instrument& in = *engine->parts[1].instrument;
            ASSERT_EQ(in.sampleCount, 1);
            const Sample& s = in.samples[0];
            EXPECT_EQ(s.format, c.format);
            EXPECT_EQ(s.bigEndian, c.bigEndian);
            EXPECT_EQ(s.channels, channels);
            EXPECT_EQ(s.sampleRate, 22050.0f);
            EXPECT_EQ(s.frames, frames);
            // The file is short enough to be held whole: every frame is resident.
            ASSERT_EQ(s.residentFrames, frames);
            ASSERT_NE(s.data, nullptr);
            // Lead-in and tail read as silence: 128 for unsigned 8-bit data.
            const int silence = c.format == 8 ? 128 : 0;
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(s.block[i], silence) << "lead-in byte " << i;
            // Frame 0 is silenced against the start click; the rest is the file.
            for (int i = channels; i < frames * channels; ++i) {
                const int v = values[size_t(i)];
                // The byte offset is the sample index times the bytes per sample of the format.
                const uint8_t* p = s.data + size_t(i) * size_t(bytesPerSample(c.format));
                switch (c.format) {
                // Unsigned 8-bit is offset by 128: -16128 >> 8 is -63, stored as 65.
                case 8: ASSERT_EQ(p[0], (v >> 8) + 128) << i; break;
                case 16: { int16_t x; std::memcpy(&x, p, 2); ASSERT_EQ(x, v) << i; break; }
                // The three bytes are placed in the top of a 32-bit word and shifted right by 8 to
                // extend the sign, then compared with v scaled to 24 bits.
                case 24: ASSERT_EQ(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8, v << 8) << i; break;
                case 32: { int32_t x; std::memcpy(&x, p, 4); ASSERT_EQ(x, v * 65536) << i; break; }
                // v / 32768 is exact in float because v has at most eight significant bits.
                case 33: { float x; std::memcpy(&x, p, 4); ASSERT_EQ(x, float(v) / 32768.0f) << i; break; }
                case 64: { double x; std::memcpy(&x, p, 8); ASSERT_EQ(x, double(v) / 32768.0) << i; break; }
                }
            }
            // The tail starts right after the last frame, frames times the bytes of one frame.
            const size_t end = size_t(frames) * size_t(frameBytes(s));
            for (size_t i = 0; i < 144; ++i)
                ASSERT_EQ(s.data[end + i], silence) << "tail byte " << i;
            EXPECT_EQ(s.data[0], c.format == 8 ? 128 : 0);
        }
    }
}

TEST_F(PartLoading, OneSampleInstrument)
{
    // Read from the name, C#3 becomes root key 61 even though key 0 is passed.
    const std::string path = soxFile("Piano_C#3_soft.wav", ramp(1000, 1), 1, "-b 16");
    ASSERT_TRUE(parts->loadSampleIntoPart(0, path, 0, false));
    const Part& part = engine->parts[0];
    ASSERT_NE(part.instrument, nullptr);
    const Instrument& in = *part.instrument;
    ASSERT_EQ(in.presetCount, 1);
    EXPECT_STREQ(in.presets[0].name, "Piano_C#3_soft.wav");
    const Zone& z = in.presets[0].zones[0];
    EXPECT_EQ(z.rootKey, 61);
    EXPECT_EQ(z.keyLow, 0);
    EXPECT_EQ(z.keyHigh, 127);
    EXPECT_FLOAT_EQ(z.ampRelease, 0.1f);
    EXPECT_EQ(z.loopMode, 0);
    EXPECT_STREQ(part.FilePath, path.c_str());
    // 1000 mono 16-bit frames take 2000 bytes.
    EXPECT_EQ(engine->sampleMemoryBytes, 2000);
    EXPECT_FLOAT_EQ(part.Release, 0.1f); // shown from the preset
}

// PatchStreaming is the preload time set on the part before each load. It decides how many frames
// stay resident while the rest is streamed.
TEST_F(PartLoading, StreamingKeepsThePreloadResidentAndAtLeastWhatTheFirstBlocksPlay)
{
    const std::string path = soxFile("long.wav", ramp(40000, 1), 1, "-b 16");
    const struct {
        int preload, resident;
    } cases[] = {
        {1000, 22048}, // one second at 22050 Hz, whole groups of eight
        {250, kMinStreamLeadFrames}, // 5512 would not cover the first blocks before the first read
        {0, 40000},
    };
    for (const auto& c : cases) {
        engine->parts[2].PatchStreaming = c.preload;
        ASSERT_TRUE(parts->loadSampleIntoPart(2, path, 0, false));
        const Sample& s = engine->parts[2].instrument->samples[0];
        EXPECT_EQ(s.frames, 40000);
        EXPECT_EQ(s.residentFrames, c.resident) << c.preload;
    }
}

TEST_F(PartLoading, FilesDroppedOnKeysBuildAKeyMapWithVelocityLayers)
{
    const std::vector<int16_t> values = ramp(500, 1);
    // The last argument adds each file to the part's key map on key 60 instead of replacing the
    // instrument.
    for (const char* name : {"soft.wav", "medium.wav", "hard.wav"})
        ASSERT_TRUE(parts->loadSampleIntoPart(3, soxFile(name, values, 1, "-b 16"), 60, true));
    ASSERT_TRUE(parts->loadSampleIntoPart(3, soxFile("other.wav", values, 1, "-b 16"), 62, true));

    const Instrument& in = *engine->parts[3].instrument;
    ASSERT_EQ(in.presets[0].zoneCount, 4);
    ASSERT_EQ(in.sampleCount, 4);
    struct Expect {
        int key, velLow, velHigh;
        const char* sample;
    } expect[] = {{62, 0, 127, "other.wav"}, {60, 0, 41, "hard.wav"}, {60, 42, 84, "medium.wav"}, {60, 85, 127, "soft.wav"}};
    for (int i = 0; i < 4; ++i) {
        const Zone& z = in.presets[0].zones[i];
        EXPECT_EQ(z.rootKey, expect[i].key) << i;
        EXPECT_EQ(z.keyLow, expect[i].key) << i;
        EXPECT_EQ(z.keyHigh, expect[i].key) << i;
        EXPECT_EQ(z.velLow, expect[i].velLow) << i;
        EXPECT_EQ(z.velHigh, expect[i].velHigh) << i;
        const Sample& s = in.samples[z.sampleIndex];
        EXPECT_STREQ(s.name.c_str(), expect[i].sample) << i;
        EXPECT_NE(s.data, nullptr) << i; // the memory moved with the sample
    }
    int used = 0;
    // Each drop builds a new instrument, and only the final one may stay in use.
    for (const Instrument& slot : engine->instruments)
        used += slot.inUse();
    EXPECT_EQ(used, 1); // the earlier instruments were swept
    // Four samples of 500 mono 16-bit frames: 4 * 1000 bytes.
    EXPECT_EQ(engine->sampleMemoryBytes, 4 * 1000);
}

TEST_F(PartLoading, ZonesTakenIntoAKeyMapKeepTheirOwnModulators)
{
    // A SoundFont part whose zones in two presets carry different
    // modulators, then a sample dropped on a key: the key map holds every
    // zone, each still with its own.
    ImportBuilder b;
    const ZoneModulator vibrato{2, 6, 0, 0, 100}, tune{3, 52, 0, 0, 50}, cutoff{2, 8, 0, 0, -1200};
    // Preset "first" has one zone with the vibrato modulator. Preset "second" (bank 0, program 1)
    // has a plain zone and a zone with two modulators.
    b.z(b.zone(b.layer(b.preset("first")), b.sample("s1", 100))).modulators = {vibrato};
    const int second = b.layer(b.preset("second", 0, 1));
    b.zone(second, b.sample("s2", 100));
    b.z(b.zone(second, b.sample("s3", 100))).modulators = {tune, cutoff};
    // The importer is replaced: the file's bytes are never parsed. The builder's tables are handed
    // over and reported as a SoundFont, so the file only has to exist.
    parts->loader.importer = [&b](InstrumentLoader& l, BinaryFile&, const std::string&) {
        l.tables = b.tables;
        return int(kFormatSoundFont);
    };
    dir.write("font.sf2", std::string(1024, '\0'));
    ASSERT_TRUE(parts->loadFileIntoPart(6, dir.file("font.sf2"), 0, true));
    ASSERT_TRUE(parts->loadSampleIntoPart(6, soxFile("drop.wav", ramp(500, 1), 1, "-b 16"), 60, true));

    const Preset& p = engine->parts[6].instrument->presets[0];
    ASSERT_EQ(p.zoneCount, 4);
    // Four zones: the three taken from the font plus the dropped sample. The amounts read back
    // must match per zone, in the key map's order.
    const std::vector<std::vector<float>> expected = {{}, {100}, {}, {50, -1200}}; // amounts, in order
    for (int i = 0; i < p.zoneCount; ++i) {
        std::vector<float> amounts;
        for (const ZoneModulator& m : zoneModulators(p, p.zones[i]))
            amounts.push_back(m.amount);
        EXPECT_EQ(amounts, expected[size_t(i)]) << i;
    }
}

TEST_F(PartLoading, UnusableFilesLoadNothing)
{
    dir.write("short.sf2", "RIFF1234");
    // Too short to be a SoundFont: the load fails, but the part is still given an empty
    // instrument.
    EXPECT_FALSE(parts->loadFileIntoPart(0, dir.file("short.sf2"), 0, false));
    ASSERT_NE(engine->parts[0].instrument, nullptr); // an empty instrument
    EXPECT_EQ(engine->parts[0].instrument->presetCount, 0);

    EXPECT_FALSE(parts->loadFileIntoPart(0, dir.file("missing.sf2"), 0, false));
    // Part 16 is refused.
    EXPECT_FALSE(parts->loadFileIntoPart(16, dir.file("short.sf2"), 0, false));

    const std::string three = soxFile("three.wav", ramp(100, 3), 3, "-b 16");
    EXPECT_FALSE(parts->loadSampleIntoPart(4, three, 0, false));
    // The refused three-channel file leaves the part with no instrument at all, unlike the failed
    // font above.
    EXPECT_EQ(engine->parts[4].instrument, nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], three + "\r\nMultichannel files not supported yet.");

    dir.write("text.wav", "this is not a wave file at all");
    EXPECT_FALSE(parts->loadSampleIntoPart(4, dir.file("text.wav"), 0, false));
    // The unreadable text file fails without adding a message.
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(PartLoading, APartWithAnEmptyInstrumentKeepsItsSlot)
{
    dir.write("nothing.sf2", "RIFF1234");
    EXPECT_FALSE(parts->loadFileIntoPart(0, dir.file("nothing.sf2"), 0, false));
    Instrument* empty = engine->parts[0].instrument;
    ASSERT_NE(empty, nullptr);
    const std::string path = soxFile("tone.wav", ramp(500, 1), 1, "-b 16");
    ASSERT_TRUE(parts->loadSampleIntoPart(1, path, 0, false));
    // Loading part 1 builds its own instrument; it does not reuse part 0's empty one.
    EXPECT_NE(engine->parts[1].instrument, empty); // part 0 does not start playing part 1's file
    EXPECT_EQ(engine->parts[0].instrument->presetCount, 0);
}

TEST_F(PartLoading, WholeFileSelectsTheLowestBankAndProgram)
{
    ImportBuilder b;
    // Presets in file order (0,5), (0,2), (1,0). The lowest bank and program is (0,2), at index 1.
    for (auto [bank, program] : {std::pair{0, 5}, {0, 2}, {1, 0}}) {
        const int p = b.preset("p", bank, program);
        b.zone(b.layer(p), b.sample("s", 100));
    }
    parts->loader.importer = [&b](InstrumentLoader& l, BinaryFile&, const std::string&) {
        l.tables = b.tables;
        return int(kFormatSoundFont);
    };
    dir.write("font.sf2", std::string(1024, '\0'));
    engine->parts[5].AttackOverride = 1;
    // LinkedPart counts parts from one, so 6 is part 5. After the load, part 7 must share the new
    // instrument.
    engine->parts[7].LinkedPart = 6; // follows part 5 (1-based 6)
    ASSERT_TRUE(parts->loadFileIntoPart(5, dir.file("font.sf2"), 0, true));
    const Part& part = engine->parts[5];
    EXPECT_EQ(part.instrument->presetCount, 3);
    EXPECT_EQ(part.PresetNr, 1);
    EXPECT_EQ(part.BankMode, 1);
    EXPECT_EQ(part.AttackOverride, 0); // cleared before the load
    EXPECT_EQ(engine->parts[7].instrument, part.instrument);
}

// A General MIDI setup: part 0 holds a font, others are linked to it and
// each plays its own program. Fonts list their presets in any order.
class LinkedFontSwap : public PartLoading {
protected:
    using Numbers = std::vector<std::pair<int, int>>; // bank, program in file order

    void useFonts(const Numbers& first, const Numbers& second)
    {
        // The preset lists are captured by value because callers pass temporaries that are gone
        // before the importer runs. The list is chosen by the file name's ending.
        parts->loader.importer = [first, second](InstrumentLoader& l, BinaryFile&, const std::string& path) {
            ImportBuilder b;
            for (auto [bank, program] : path.ends_with("second.sf2") ? second : first) {
                const int p = b.preset("p", bank, program);
                b.zone(b.layer(p), b.sample("s", 100));
            }
            l.tables = b.tables;
            return int(kFormatSoundFont);
        };
        dir.write("first.sf2", std::string(1024, '\0'));
        dir.write("second.sf2", std::string(1024, '\0'));
    }

    // Links parts 1.. to part 0 and puts each on its bank:program.
    void linkOnto(const Numbers& played)
    {
        // After each part is linked, the loop searches part 0's presets for the wanted
        // bank:program and sets the part's PresetNr to that index, since file order differs from
        // number order.
        ASSERT_TRUE(parts->loadFileIntoPart(0, dir.file("first.sf2"), 0, true));
        for (size_t k = 0; k < played.size(); ++k) {
            const int part = int(k) + 1;
            engine->linkPart(part, 0);
            const Instrument& in = *engine->parts[0].instrument;
            for (int i = 0; i < in.presetCount; ++i)
                if (in.presets[i].bank == played[k].first && in.presets[i].program == played[k].second)
                    engine->parts[part].PresetNr = i;
        }
    }

    std::pair<int, int> playing(int part) const
    {
        const Preset* p = engine->parts[part].preset();
        // (-1, -1) stands for a part with no preset.
        return p ? std::pair{int(p->bank), int(p->program)} : std::pair{-1, -1};
    }
};

TEST_F(LinkedFontSwap, LinkedPartsKeepTheirProgramsInTheNewFont)
{
    struct Case {
        const char* what;
        Numbers second;
        Numbers expected; // what parts 1.. play afterwards
        std::vector<std::string> missing;
    };
    const Numbers played{{0, 0}, {0, 5}, {128, 0}, {0, 40}};
    // Each case's second font holds the programs in a different order. In the third case (0,5) and
    // (128,0) are gone, so parts 2 and 3 fall to (0,0). The message names them as parts 3 and 4,
    // counted from one, with a three-digit bank:program.
    const Case cases[] = {
        {"same programs, other order", {{128, 0}, {0, 40}, {0, 5}, {0, 0}}, played, {}},
        {"more presets around them", {{0, 1}, {0, 127}, {128, 16}, {0, 40}, {128, 0}, {0, 5}, {0, 0}}, played, {}},
        // The nearest of the new font: its lowest preset.
        {"a program and the kit missing", {{0, 40}, {0, 0}, {128, 8}, {0, 7}}, {{0, 0}, {0, 0}, {0, 0}, {0, 40}},
         {"Part 3  000:005", "Part 4  128:000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loader is destroyed first because it refers to the engine. SetUp then hooks the
        // messages of the new loader.
        parts.reset();
        engine = std::make_unique<Engine>();
        parts = std::make_unique<PartLoader>(*engine);
        SetUp();
        messages.clear();
        useFonts({{0, 5}, {0, 0}, {0, 40}, {128, 0}}, c.second);
        linkOnto(played);
        for (size_t k = 0; k < played.size(); ++k)
            ASSERT_EQ(playing(int(k) + 1), played[k]);
        ASSERT_TRUE(parts->loadFileIntoPart(0, dir.file("second.sf2"), 0, true));
        for (size_t k = 0; k < c.expected.size(); ++k) {
            const Part& p = engine->parts[k + 1];
            EXPECT_EQ(p.instrument, engine->parts[0].instrument) << "part " << k + 2;
            // LinkedPart 1 means part 0, counted from one.
            EXPECT_EQ(p.LinkedPart, 1);
            EXPECT_EQ(playing(int(k) + 1), c.expected[k]) << "part " << k + 2;
        }
        if (c.missing.empty()) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("The new font lacks programs these parts played"), std::string::npos);
        for (const std::string& m : c.missing)
            EXPECT_NE(messages[0].find(m), std::string::npos) << m;
    }
}

TEST_F(LinkedFontSwap, OnePresetLeavesTheLinkedPartsOnTheFontTheyPlay)
{
    useFonts({{0, 5}, {0, 0}, {0, 40}, {128, 0}}, {{0, 7}, {0, 9}});
    const Numbers played{{0, 0}, {0, 5}, {128, 0}};
    linkOnto(played);
    const Instrument* old = engine->parts[0].instrument;
    // Preset 1 with false loads only the second file's second preset, (0,9). Part 0 gets a new
    // instrument, and the linked parts stay on the old font.
    ASSERT_TRUE(parts->loadFileIntoPart(0, dir.file("second.sf2"), 1, false));
    EXPECT_NE(engine->parts[0].instrument, old);
    EXPECT_EQ(playing(0), (std::pair{0, 9}));
    EXPECT_EQ(engine->parts[0].instrument->presetCount, 1);
    EXPECT_EQ(engine->parts[0].instrument->filePresetCount, 2); // what the information texts count
    for (size_t k = 0; k < played.size(); ++k) {
        const Part& p = engine->parts[k + 1];
        EXPECT_EQ(p.instrument, old);
        EXPECT_EQ(playing(int(k) + 1), played[k]);
        // Part 1 takes over the old font, and the other linked parts now link to it as part 2,
        // counted from one.
        EXPECT_EQ(p.LinkedPart, k == 0 ? 0 : 2); // the first of them holds the font now
    }
}

TEST_F(LinkedFontSwap, TwoGeneralMidiFontsKeepEveryPartOnItsProgram)
{
    const std::string first = "/usr/share/sounds/sf2/TimGM6mb.sf2", second = "/usr/share/sounds/sf2/sf_GMbank.sf2";
    if (!std::filesystem::exists(first) || !std::filesystem::exists(second))
        GTEST_SKIP() << "the Debian General MIDI fonts are not installed";
    // The real importer reads the installed fonts.
    parts->loader.importer = importByFormat;
    ASSERT_TRUE(parts->loadFileIntoPart(0, first, 0, true));
    for (int part = 1; part < kMidiParts; ++part)
        engine->linkPart(part, 0);
    // Each channel on a program of its own; channel 10 the drum kit.
    for (int part = 0; part < kMidiParts; ++part)
        programChange(*engine, part, part == 9 ? 0 : part * 8 + 1);
    std::pair<int, int> before[kMidiParts];
    for (int part = 0; part < kMidiParts; ++part)
        before[part] = playing(part);
    ASSERT_EQ(before[9].first, 128);

    ASSERT_TRUE(parts->loadFileIntoPart(0, second, 0, true));
    const Instrument& now = *engine->parts[0].instrument;
    int kept = 0;
    for (int part = 1; part < kMidiParts; ++part) {
        SCOPED_TRACE(part + 1);
        EXPECT_EQ(engine->parts[part].instrument, &now);
        bool listed = false;
        // Only programs the new font also has can be kept. A part whose program is missing must be
        // named in the first message, and an empty message list fails the check.
        for (int i = 0; i < now.presetCount; ++i)
            listed = listed || (now.presets[i].bank == before[part].first && now.presets[i].program == before[part].second);
        kept += listed;
        if (listed)
            EXPECT_EQ(playing(part), before[part]);
        else
            EXPECT_NE(messages.empty() ? std::string::npos : messages[0].find("Part " + std::to_string(part + 1) + " "),
                      std::string::npos);
    }
    // At least 12 of the linked parts must keep their program.
    EXPECT_GE(kept, 12) << "both are General MIDI fonts";
}

// The whole chain as a player hears it: a General MIDI setup on one font,
// each channel on its program, then a second font loaded into part 1. Every
// part sounds as the second font loaded for every part from the start does.
TEST(GeneralMidiFontSwap, EveryPartSoundsAsTheNewFontLoadedForAllParts)
{
    const std::string first = "/usr/share/sounds/sf2/TimGM6mb.sf2", second = "/usr/share/sounds/sf2/sf_GMbank.sf2";
    if (!std::filesystem::exists(first) || !std::filesystem::exists(second))
        GTEST_SKIP() << "the Debian General MIDI fonts are not installed";
    TempDir dir;
    // Programs both fonts have; channel 10 the drum kit.
    std::vector<TimedEvent> programs, notes;
    for (int c = 0; c < kMidiParts; ++c)
        programs.push_back({0, midiEvent(0, 0xC0 | c, c == 9 ? 0 : c * 7 + 3, 0)});
    for (int c = 0; c < kMidiParts; ++c) {
        // The drum channel plays key 38, every other channel key 60.
        const int key = c == 9 ? 38 : 60;
        // Channel c's note starts at time c * 6 and ends 3 later, so each channel has a window of
        // its own.
        notes.push_back({c * 6, midiEvent(0, 0x90 | c, key, 100)});
        notes.push_back({c * 6 + 3, midiEvent(0, 0x80 | c, key, 0)});
    }
    // Both instances are set up the same way: rate, block size, the font loaded whole into part 0,
    // the other parts linked, and the program changes played.
    const auto setUp = [&](Instance& in, const std::string& font) {
        in.setSampleRate(44100.0f);
        in.setBlockSize(256);
        ASSERT_TRUE(in.partLoader().loadFileIntoPart(0, font, 0, true));
        for (int part = 1; part < kMidiParts; ++part)
            in.engine()->linkPart(part, 0);
        playNotes(in, programs, 1);
    };
    // Each instance gets its own path in the temporary folder.
    Instance swapped(&quietHost, dir.file("a/Tarvidonix.so"));
    setUp(swapped, first);
    ASSERT_TRUE(swapped.partLoader().loadFileIntoPart(0, second, 0, true));
    Instance direct(&quietHost, dir.file("b/Tarvidonix.so"));
    setUp(direct, second);
    // Both routes must leave every part on the same preset index.
    for (int part = 1; part < kMidiParts; ++part)
        EXPECT_EQ(swapped.engine()->parts[part].PresetNr, direct.engine()->parts[part].PresetNr) << part + 1;

    const std::vector<float> heard = playNotes(swapped, notes, kMidiParts * 6 + 8);
    const std::vector<float> wanted = playNotes(direct, notes, kMidiParts * 6 + 8);
    ASSERT_EQ(heard.size(), wanted.size());
    // Part by part: each note's stretch of the output.
    for (int c = 0; c < kMidiParts; ++c) {
        double difference = 0, level = 0;
        // The code takes c * 6 * 512 to (c + 1) * 6 * 512 of the output as channel c's stretch,
        // and stops early if the output is shorter.
        for (size_t i = size_t(c) * 6 * 512; i < size_t(c + 1) * 6 * 512 && i < heard.size(); ++i) {
            difference = std::max(difference, double(std::fabs(heard[i] - wanted[i])));
            level = std::max(level, double(std::fabs(wanted[i])));
        }
        // The level check makes sure the part sounds, so a small difference cannot come from
        // silence on both sides.
        EXPECT_GT(level, 0.001) << "part " << c + 1 << " sounds";
        EXPECT_LT(difference, 1e-4) << "part " << c + 1;
    }
}

TEST_F(PartLoading, MemoryShortfallIsReported)
{
    // Every sample block allocation fails until the allocator is reset to nullptr below.
    setSampleBlockAllocator([](size_t) -> void* { return nullptr; });
    const std::string path = soxFile("big.wav", ramp(1000, 1), 1, "-b 16");
    // The result is ignored: only the message and the resident frame count are checked.
    parts->loadSampleIntoPart(0, path, 0, false);
    setSampleBlockAllocator(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Not enough memory to load all samples from this library. \r\n(-0 MB)"), std::string::npos);
    EXPECT_EQ(engine->parts[0].instrument->samples[0].residentFrames, 0);
}

} // namespace
} // namespace tv::test
