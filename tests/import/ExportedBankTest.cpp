// Exported banks: an instrument from every readable format exported, loaded
// back and played must sound exactly as the source; the files' layout where
// it matters (name heads, data file splitting and naming); and the reader
// against damaged and hostile banks.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "engine/Engine.h"
#include "support/GigWriter.h"
#include "import/Importer.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "model/Sample.h"
#include "import/bank/ExportedBank.h"
#include "samples/SampleStore.h"
#include "support/EmulatorXWriter.h"
#include "support/HalionWriter.h"
#include "support/PlayNotes.h"
#include "support/QuietHost.h"
#include "support/KontaktWriter.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"
#include "util/BinaryFile.h"

namespace tv::test {
namespace {

// Repeatable 16-bit little-endian PCM: a sine whose step grows with seed, plus i * 7919 % 997 -
// 498. That extra term lies in -498..498, so values stay within ±12498 and never overflow int16.
std::string sixteenBit(int frames, int channels, int seed)
{
    std::string data;
    for (int i = 0; i < frames * channels; ++i) {
        const int16_t v = int16_t(std::lround(12000 * std::sin(i * 0.031 * (seed + 1)) + (i * 7919 % 997) - 498));
        // Low byte first, as WAV data stores it.
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    return data;
}

// Two presets (programs 0 and 1): velocity layers, a stereo pair, a loop,
// filter, envelope, pan and tuning generators.
std::string soundFontSource()
{
    SoundFontWriter w;
    const int a = w.sample("ramp", 3000, 500, 2500, -3000);
    const int l = w.sample("pair(L)", 2000, 100, 1900, 1000);
    const int r = w.sample("pair(R)", 2000, 100, 1900, -2000);
    // Linking the L and R samples makes the importer join them into one stereo sample, named
    // without "(L)".
    w.link(l, r);
    const int one = w.instrument("one");
    w.zone(one, a, {sfRange(44, 0, 80), sfGen(54, 1), sfGen(8, 7000), sfGen(34, -3000), sfGen(17, -200)});
    w.zone(one, a, {sfRange(44, 81, 127), sfGen(54, 1), sfGen(52, 30), sfGen(48, 60), sfGen(38, -1000)});
    const int two = w.instrument("two");
    w.zone(two, l, {sfGen(17, -500), sfGen(54, 1), sfGen(51, -12)});
    w.zone(two, r, {sfGen(17, 500), sfGen(54, 1), sfGen(51, -12)});
    w.layer(w.preset("First", 0, 0), one);
    w.layer(w.preset("Second", 0, 1), two);
    return w.file();
}

// name is the file name written into the temporary folder, and file is its bytes.
struct Source {
    const char* name;
    std::string file;
    // Files the instrument reads that are not instruments themselves.
    std::vector<std::pair<std::string, std::string>> beside = {};
};

// One preset over a mono looped and a stereo pool sample, split by velocity.
Source emulatorXSource()
{
    EblSample mono;
    mono.left = sixteenBit(4000, 1, 4);
    mono.loop = true;
    mono.loopStart = 800;
    mono.loopEnd = 3600;
    EblSample stereo;
    stereo.stereo = true;
    stereo.left = sixteenBit(3000, 1, 5);
    stereo.right = sixteenBit(3000, 1, 6);
    ExbPreset p;
    p.name = "Split";
    ExbVoice v;
    v.zones.resize(2);
    v.zones[0].vel = {0, 0, 0, 63};
    v.zones[0].fine = 15;
    v.zones[1].sampleId = 2;
    v.zones[1].vel = {64, 0, 0, 127};
    v.zones[1].rootKey = 64;
    v.ampPan = -20;
    p.voices = {v};
    // Pool files are named after the bank, so inst.exb reads instSL001.ebl and instSL002.ebl from
    // SamplePool.
    return {"inst.exb", emulatorXBank({p}, {{1, 1}, {2, 2}}),
            {{"SamplePool/instSL001.ebl", emulatorXPoolFile(mono)}, {"SamplePool/instSL002.ebl", emulatorXPoolFile(stereo)}}};
}

// Plays the WAV and AIFF files of earlier rows.
std::string halionSource()
{
    HalionProgram p;
    p.name = "Program";
    HalionZone a;
    a.path = "C:\\Old\\s16.wav";
    a.velHigh = 63;
    a.loopMode = 1;
    a.loopStart = 1100;
    a.loopEnd = 4000;
    a.pan = 0.3;
    a.amp = {{0.001, 0}, {0.02, 1}, {0.1, 0.5}, {0, 0}};
    a.ampSustain = 2;
    HalionZone b;
    b.path = "be16.aiff";
    b.velLow = 64;
    b.root = 62;
    b.fine = 0.6;
    p.zones = {a, b};
    return halionProgramFile(halionProgramChunk(p));
}

// Rows are written in this order into one shared folder, and later rows play files of earlier
// ones, such as inst.sfz playing s16.wav. Reordering rows can leave a file missing when it is
// loaded.
std::vector<Source> sources()
{
    return {
        {"font.sf2", soundFontSource()},
        {"s16.wav", wavFile(riffChunk("fmt ", wavFmt(1, 2, 44100, 16)) + riffChunk("data", sixteenBit(6000, 2, 1)) +
                            riffChunk("smpl", wavSmpl(1, 1000, 4999)))},
        {"s24.wav", [] {
             std::string data;
             for (int i = 0; i < 5000; ++i) {
                 // Three low bytes of an int. An amplitude of 3000000 stays inside the 24-bit
                 // range of ±8388607.
                 const int v = int(std::lround(3000000 * std::sin(i * 0.05)));
                 data += char(v & 0xff);
                 data += char((v >> 8) & 0xff);
                 data += char((v >> 16) & 0xff);
             }
             return wavFile(riffChunk("fmt ", wavFmt(1, 1, 48000, 24)) + riffChunk("data", data));
         }()},
        {"u8.wav", [] {
             std::string data;
             for (int i = 0; i < 4000; ++i)
                 data += char(128 + int(std::lround(100 * std::sin(i * 0.07))));
             return wavFile(riffChunk("fmt ", wavFmt(1, 1, 22050, 8)) + riffChunk("data", data));
         }()},
        {"f32.wav", [] {
             std::string data;
             for (int i = 0; i < 8000; ++i) {
                 // Alternate values use different steps, so the two interleaved channels differ.
                 const float v = float(0.4 * std::sin(i * (i % 2 ? 0.02 : 0.03)));
                 data.append(reinterpret_cast<const char*>(&v), 4);
             }
             return wavFile(riffChunk("fmt ", wavFmt(3, 2, 44100, 32)) + riffChunk("data", data) +
                            riffChunk("smpl", wavSmpl(1, 500, 3499)));
         }()},
        {"be16.aiff", [] {
             const std::string little = sixteenBit(5000, 1, 3);
             std::string big;
             // Each byte pair is swapped, because AIFF stores samples big-endian.
             for (size_t i = 0; i + 1 < little.size(); i += 2) {
                 big += little[i + 1];
                 big += little[i];
             }
             return aiffFile(iffChunk("COMM", aiffComm(1, 5000, 16, 44100)) + iffChunk("SSND", aiffSsnd(big)));
         }()},
        // Plays the WAV file of an earlier row, with the SFZ's own loop, offset and tuning.
        {"inst.sfz", "<group> ampeg_release=0.1 volume=-3\n"
                     "<region> sample=s16.wav lokey=0 hikey=127 pitch_keycenter=62 tune=-20 offset=100\n"
                     "         loop_mode=loop_continuous loop_start=1200 loop_end=4800\n"},
        // A compressed Kontakt 2 instrument over the same WAV file: a tuned, panned, looped zone.
        {"inst.nki", [] {
             KontaktProgramLayout p;
             p.name = "Kontakt";
             p.groups = {{"g", 0, {{"volume", "0.7"}, {"pan", "-0.2"}}, ""}};
             p.zones = {{0, {{"lowKey", "0"}, {"highKey", "127"}, {"highVelocity", "127"}, {"rootKey", "62"},
                             {"zoneTune", "1.0293"}, {"loopStart", "1200"}, {"loopLength", "3600"},
                             {"file", "s16.wav"}}}};
             return kontaktFile(kontaktXml({p}, 2), 2, true);
         }()},
        emulatorXSource(),
        {"inst.fxp", halionSource()},
        // A GigaStudio instrument: a velocity split, one wave compressed.
        {"inst.gig", [] {
             GigFileLayout layout;
             GigWave plain;
             plain.data = pcm16(sineFrames(4800, 100, 9000));
             GigWave packed;
             const std::vector<int16_t> frames = sineFrames(4800, 64, 9000);
             packed.data = compressGig16Mono(frames);
             packed.compressed = true;
             // frames is set explicitly for the compressed wave only.
             packed.frames = 4800;
             layout.waves = {plain, packed};
             GigRegion r;
             r.dimensions = {{0x82, 1, 2}};
             r.dimensionRegions.resize(2);
             r.dimensionRegions[0].wave = 0;
             r.dimensionRegions[0].upperLimits[0] = 80;
             r.dimensionRegions[1].wave = 1;
             r.dimensionRegions[1].fineTune = 30;
             layout.instruments.push_back({"Gig", 0, 0, {r}});
             // Only the main file's bytes are written as this row.
             return gigFiles(layout).main;
         }()},
    };
}

class BankFiles : public ::testing::Test {
protected:
    TempDir dir;

    // Each call makes a fresh instance at 44100 Hz with 256-frame blocks, so every render starts
    // from the same state.
    std::unique_ptr<Instance> instance()
    {
        auto in = std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so"));
        in->setSampleRate(44100.0f);
        in->setBlockSize(256);
        return in;
    }

    // The whole file in part 1, played.
    std::vector<float> play(const std::string& path)
    {
        auto in = instance();
        // The path is tried first as an instrument file and then as a single sample; either
        // success passes.
        EXPECT_TRUE(in->partLoader().loadFileIntoPart(0, path, 0, true) ||
                    in->partLoader().loadSampleIntoPart(0, path, 0, false))
            << path;
        // The same phrase on note 60 each time, so two renders can be compared sample by sample.
        return playNotes(*in, phrase(), 60);
    }

    // Loads a source into an instance and exports the whole instrument.
    bool exportWhole(const std::string& source, const std::string& bank, std::string& error,
                     int64_t limit = kDataFileLimit)
    {
        auto in = instance();
        PartLoader& parts = in->partLoader();
        if (!parts.loadFileIntoPart(0, source, 0, true) && !parts.loadSampleIntoPart(0, source, 0, false)) {
            error = "nothing loaded";
            return false;
        }
        BankExportPlan plan;
        // Only part 0's instrument goes into the plan.
        plan.addInstrument(*in->engine()->parts[0].instrument);
        // limit is the largest size a data file may reach, kDataFileLimit unless a test passes
        // less.
        return writeExportedBank(plan, bank, error, limit);
    }
};

TEST_F(BankFiles, EveryFormatPlaysTheSameFromItsExport)
{
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        // Side files are written first, with their folders, so the instrument finds them when it
        // is loaded.
        for (const auto& [name, file] : s.beside) {
            std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
            dir.write(name, file);
        }
        dir.write(s.name, s.file);
        const std::string bank = dir.file(std::string(s.name) + ".bank");
        std::string error;
        ASSERT_TRUE(exportWhole(dir.file(s.name), bank, error)) << error;
        const std::vector<float> original = play(dir.file(s.name));
        const std::vector<float> exported = play(bank);
        float peak = 0;
        for (float v : original)
            peak = std::max(peak, std::fabs(v));
        // A silent source would make the equality below say nothing, so the original must reach at
        // least 0.001.
        EXPECT_GT(peak, 0.001f);
        ASSERT_EQ(original.size(), exported.size());
        // Bitwise equality with no tolerance: the export must reproduce every float exactly.
        EXPECT_EQ(0, std::memcmp(original.data(), exported.data(), original.size() * sizeof(float)));
    }
}

// Through the format table: every preset a format lists without loading is
// the one a load of its number gives, and the bank exported from it lists
// the same presets.
TEST_F(BankFiles, ListedPresetsAreTheOnesTheirNumbersLoad)
{
    // The importer is chosen by recognized format. Formats without listPresets give an empty list,
    // and those sources are skipped.
    const auto listingOf = [](const std::string& path) {
        BinaryFile file(path);
        const Importer* importer = importerFor(recognizeFormat(file, path));
        return importer && importer->listPresets ? importer->listPresets(path, false) : std::vector<PresetListing>{};
    };
    std::vector<std::string> listed;
    for (const Source& s : sources()) {
        for (const auto& [name, file] : s.beside) {
            std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
            dir.write(name, file);
        }
        dir.write(s.name, s.file);
        const std::vector<PresetListing> own = listingOf(dir.file(s.name));
        if (own.empty())
            continue;
        listed.push_back(s.name);
        const std::string bank = dir.file(std::string(s.name) + ".bank");
        std::string error;
        ASSERT_TRUE(exportWhole(dir.file(s.name), bank, error)) << error;
        const std::vector<PresetListing> exported = listingOf(bank);
        ASSERT_EQ(exported.size(), own.size()) << s.name;
        // Each list is checked against its own file: source entries against the source, exported
        // entries against the bank.
        for (const std::string& path : {dir.file(s.name), bank}) {
            SCOPED_TRACE(path);
            for (const PresetListing& e : path == bank ? exported : own) {
                auto in = instance();
                // Loads by e.index, not by the entry's position in the list.
                ASSERT_TRUE(in->partLoader().loadFileIntoPart(0, path, e.index, false)) << e.index;
                const Preset* p = in->engine()->parts[0].preset();
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(e.text, p->name);
                // A bank below 0 marks a listing that carries no bank and program numbers.
                if (e.bank >= 0) {
                    EXPECT_EQ(e.bank, p->bank);
                    EXPECT_EQ(e.program, p->program);
                }
            }
        }
    }
    // Only these four sources list presets, in the order of sources().
    EXPECT_EQ(listed, (std::vector<std::string>{"font.sf2", "inst.nki", "inst.exb", "inst.gig"}));
}

TEST_F(BankFiles, OnePresetLoadsOnlyTheSamplesItPlays)
{
    dir.write("font.sf2", soundFontSource());
    std::string error;
    ASSERT_TRUE(exportWhole(dir.file("font.sf2"), dir.file("font.bank"), error)) << error;
    const auto list = listExportedPresets(dir.file("font.bank"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Second");
    EXPECT_EQ(list[1].program, 1);

    Instrument in{};
    // Reads preset 1 only. Of the exported ramp and the joined pair, only the pair that preset
    // plays is loaded.
    ASSERT_TRUE(readExportedBank(dir.file("font.bank"), in, 1, {}));
    ASSERT_EQ(in.presetCount, 1);
    EXPECT_STREQ(in.presets[0].name, "Second");
    // The joined pair is one interleaved stereo sample, its name without "(L)".
    ASSERT_EQ(in.sampleCount, 1);
    EXPECT_EQ(in.samples[0].channels, 2);
    EXPECT_STREQ(in.samples[0].name.c_str(), "pair");
    // Frees what readExportedBank allocated into in.
    unloadInstrument(in);
}

// The head of each sample in a data file holds its whole name with a
// terminating zero, in steps of 128 bytes; the "NAME" chunks of the bank are
// padded to 4 and to at least 64 bytes.
TEST_F(BankFiles, NameHeadsHoldEveryNameLength)
{
    // The expected heads fit 16 + length + 1 rounded up to 128: length 111 gives 128, 112 gives
    // 129 and so 256, and 240 gives 257 and so 384.
    const struct {
        int length;
        uint32_t head;
    } cases[] = {{3, 128}, {70, 128}, {111, 128}, {112, 256}, {120, 256}, {127, 256}, {128, 256}, {239, 256},
                 {240, 384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string name(size_t(c.length), 'n');
        // Made by hand: no source format keeps names this long.
        dir.write("raw.pcm", sixteenBit(300, 1, 0));
        Instrument in{};
        in.sampleCount = 1;
        // Allocated by hand with new[] and released by unloadInstrument after the export.
        in.samples = new Sample[1]();
        Sample& sample = in.samples[0];
        sample.format = 16;
        sample.channels = 1;
        sample.sampleRate = 44100;
        sample.frames = sample.sourceFrames = sample.residentFrames = 300;
        // The sample's data is read from raw.pcm, written just above.
        sample.dataFile = dir.file("raw.pcm").c_str();
        sample.name = name.c_str();
        in.presetCount = 1;
        in.presets = new Preset[1]();
        std::snprintf(in.presets[0].name, sizeof in.presets[0].name, "%s", name.c_str());
        in.presets[0].zoneCount = 1;
        in.presets[0].zones = new Zone[1]();
        setZoneDefaults(in.presets[0].zones[0]);
        in.presets[0].zones[0].layer = 1;
        BankExportPlan plan;
        plan.addInstrument(in);
        std::string error;
        ASSERT_TRUE(writeExportedBank(plan, dir.file("named.bank"), error)) << error;
        unloadInstrument(in);
        // The data file takes the bank's stem with the extension .smpl.
        const std::string data = dir.read("named.smpl");
        ASSERT_GT(data.size(), 160u);
        // The sample's SMPD chunk starts at 128, its head size is at 136, and the name starts at
        // 144.
        EXPECT_EQ(data.substr(128, 4), "SMPD");
        uint32_t head;
        std::memcpy(&head, &data[136], 4);
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(data.substr(144, name.size()), name);
        EXPECT_EQ(data[144 + name.size()], '\0');
        // The data file's total size is padded to a multiple of 256.
        EXPECT_EQ(data.size() % 256, 0u);

        const std::string bank = dir.read("named.bank");
        const size_t at = bank.find("NAME");
        uint32_t padded;
        std::memcpy(&padded, &bank[at + 4], 4);
        // The smallest multiple of 4 above the length, which leaves room for the zero, and never
        // below 64: 70 gives 72, 3 gives 64, 240 gives 244.
        EXPECT_EQ(padded, std::max<uint32_t>(64, uint32_t(c.length + 4) / 4 * 4));
    }
}

// Three samples against a limit of 8000 bytes: the middle one is larger than
// any data file may be and is written alone; the others each start a file.
// Reading finds them under "%02i" and under the plain "%i" older writers used.
TEST_F(BankFiles, ALargeSampleTakesADataFileOfItsOwn)
{
    SoundFontWriter w;
    const int a = w.sample("small", 1500);
    const int big = w.sample("big", 6000, 0, 0, 500);
    const int c = w.sample("small2", 1500, 0, 0, -700);
    const int i = w.instrument("i");
    w.zone(i, a, {sfRange(43, 0, 50)});
    w.zone(i, big, {sfRange(43, 51, 70)});
    w.zone(i, c, {sfRange(43, 71, 127)});
    w.layer(w.preset("p"), i);
    dir.write("split.sf2", w.file());
    std::string error;
    // A limit of 8000 bytes. Each small sample is 1500 frames and big is 6000 frames.
    ASSERT_TRUE(exportWhole(dir.file("split.sf2"), dir.file("split.bank"), error, 8000)) << error;
    // The first data file is plain split.smpl; later ones get a two-digit number.
    for (const char* name : {"split.smpl", "split01.smpl", "split02.smpl"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("split03.smpl")));
    EXPECT_LE(std::filesystem::file_size(dir.file("split.smpl")), 8000u);
    // big's 6000 frames are 12000 bytes of data, so its own file goes past the limit.
    EXPECT_GT(std::filesystem::file_size(dir.file("split01.smpl")), 12000u);
    EXPECT_LE(std::filesystem::file_size(dir.file("split02.smpl")), 8000u);

    const std::vector<float> original = play(dir.file("split.sf2"));
    EXPECT_EQ(play(dir.file("split.bank")), original);
    // Renamed to the unpadded names, which the reader still finds.
    std::filesystem::rename(dir.file("split01.smpl"), dir.file("split1.smpl"));
    std::filesystem::rename(dir.file("split02.smpl"), dir.file("split2.smpl"));
    EXPECT_EQ(play(dir.file("split.bank")), original);
}

// A write that fails part-way (the file size limit of the process) leaves
// the old bank and its data as they were, and no temporary file behind.
TEST_F(BankFiles, AFailedExportKeepsTheOldFiles)
{
    dir.write("font.sf2", soundFontSource());
    std::string error;
    ASSERT_TRUE(exportWhole(dir.file("font.sf2"), dir.file("out.bank"), error)) << error;
    const std::string oldBank = dir.read("out.bank"), oldData = dir.read("out.smpl");

    SoundFontWriter w;
    // 200000 frames is far more data than the 100000-byte file size limit below allows.
    const int s = w.sample("long", 200000);
    const int i = w.instrument("i");
    w.zone(i, s);
    w.layer(w.preset("p"), i);
    dir.write("long.sf2", w.file());
    auto in = instance();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(0, dir.file("long.sf2"), 0, true));
    BankExportPlan plan;
    plan.addInstrument(*in->engine()->parts[0].instrument);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored, so going over the limit fails the write instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the saved values can be set back.
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = writeExportedBank(plan, dir.file("out.bank"), error);
    // Restored right after the call and before any assertion, so a failing check cannot leave the
    // limit on the test process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    // The error names the data file whose write failed.
    EXPECT_NE(error.find("out.smpl"), std::string::npos) << error;
    EXPECT_EQ(dir.read("out.bank"), oldBank);
    EXPECT_EQ(dir.read("out.smpl"), oldData);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0);
}

// ------------------------------------------------------------ hostile banks

void set32(std::string& s, size_t at, uint32_t v)
{
    // Writes v in host byte order, the same order memcpy reads back elsewhere in these tests.
    std::memcpy(&s[at], &v, 4);
}

// A four-byte tag, then the payload size in host byte order, then the payload. No padding is
// added, so callers pad.
std::string chunk(const char* tag, const std::string& payload)
{
    std::string c(tag, 4);
    const uint32_t size = uint32_t(payload.size());
    c.append(reinterpret_cast<const char*>(&size), 4);
    return c + payload;
}

TEST_F(BankFiles, DamagedBanksReadOnlyWhatHolds)
{
    dir.write("font.sf2", soundFontSource());
    std::string error;
    ASSERT_TRUE(exportWhole(dir.file("font.sf2"), dir.file("good.bank"), error)) << error;
    const std::string good = dir.read("good.bank");
    // bad.bank names its data file after itself, so it needs a copy of good.smpl under the name
    // bad.smpl.
    std::filesystem::copy_file(dir.file("good.smpl"), dir.file("bad.smpl"));
    // The damage lambdas patch bytes at fixed distances from these first sample and zone chunks.
    const size_t firstSample = good.find("[SL]");
    const size_t firstZone = good.find("[ZN]");

    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        // -1 as presets means the whole file must be refused.
        int presets, samples, zonesOfFirst;
    } cases[] = {
        {"intact", [](std::string&) {}, 2, 2, 2},
        {"huge counts", [](std::string& b) { for (size_t at : {32, 36, 40, 44}) set32(b, at, 0xffffffffu); }, 2, 2, 2},
        {"format 12 refused", [&](std::string& b) { b[firstSample + 13] = 12; }, 2, 1, 0},
        {"three channels refused", [&](std::string& b) { b[firstSample + 12] = 3; }, 2, 1, 0},
        {"zone names no sample", [&](std::string& b) { set32(b, firstZone + 12, 77); }, 2, 2, 1},
        {"chunk runs past the end", [&](std::string& b) { set32(b, firstSample + 4, 0x7fffffff); }, 2, 0, 0},
        {"cut in the middle", [&](std::string& b) { b.resize(firstSample + 20); }, 2, 0, 0},
        {"chunks start past the end", [](std::string& b) { set32(b, 16, 0xfffffff0u); }, 0, 0, 0},
        {"not a bank", [](std::string& b) { b.replace(8, 4, "XXXX"); }, -1, -1, -1},
        {"bytes of the data file", [&](std::string& b) { set32(b, firstSample + 24, 0xffffff00u); }, 2, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bank = good;
        c.damage(bank);
        dir.write("bad.bank", bank);
        Instrument in{};
        // -1 reads every preset.
        const bool read = readExportedBank(dir.file("bad.bank"), in, -1, {});
        if (c.presets < 0) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(in.presetCount, c.presets);
        EXPECT_EQ(in.sampleCount, c.samples);
        if (in.presetCount > 0) {
            EXPECT_EQ(in.presets[0].zoneCount, c.zonesOfFirst);
        }
        // Every sample kept must lie inside bad.smpl. The end is computed in 64 bits, so offset
        // plus frames times frame bytes cannot wrap.
        const int64_t dataBytes = int64_t(std::filesystem::file_size(dir.file("bad.smpl")));
        for (int s = 0; s < in.sampleCount; ++s)
            EXPECT_LE(int64_t(in.samples[s].fileOffset) + int64_t(in.samples[s].frames) * frameBytes(in.samples[s]),
                      dataBytes);
        for (int p = 0; p < in.presetCount; ++p)
            for (int z = 0; z < in.presets[p].zoneCount; ++z)
                EXPECT_LT(in.presets[p].zones[z].sampleIndex, in.sampleCount);
        unloadInstrument(in);
    }
}

// A "FILE" chunk names the data of the sample before it; it is followed only
// to files inside the bank's own folder.
TEST_F(BankFiles, FileReferencesStayInsideTheBanksFolder)
{
    dir.write("font.sf2", soundFontSource());
    std::string error;
    ASSERT_TRUE(exportWhole(dir.file("font.sf2"), dir.file("b.bank"), error)) << error;
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::copy_file(dir.file("b.smpl"), dir.file("sub/other.smpl"));
    std::filesystem::copy_file(dir.file("b.smpl"), dir.file("outside.smpl"));
    std::filesystem::create_directory(dir.file("banks"));
    const std::string good = dir.read("b.bank");

    const struct {
        std::string file;
        bool kept;
    } cases[] = {
        {"other.smpl", true},
        {dir.file("banks/other.smpl"), true},
        {"../outside.smpl", false},
        {dir.file("outside.smpl"), false},
        {"..\\outside.smpl", false},
    };
    // The relative name and the absolute one both resolve to this file inside banks.
    std::filesystem::copy_file(dir.file("b.smpl"), dir.file("banks/other.smpl"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The payload is padded with one to four zeros, and a name whose length is already a
        // multiple of 4 gets four, so a terminator is always present.
        std::string bank = good + chunk("FILE", c.file + std::string(4 - c.file.size() % 4, '\0'));
        // The outer size at offset 4 is rewritten to cover the appended chunk.
        set32(bank, 4, uint32_t(bank.size() - 8));
        dir.write("banks/b.bank", bank);
        Instrument in{};
        ASSERT_TRUE(readExportedBank(dir.file("banks/b.bank"), in, -1, {}));
        // The last sample is the one the chunk follows.
        EXPECT_EQ(in.sampleCount, c.kept ? 2 : 1);
        if (c.kept) {
            // An accepted name is stored as the canonical path of banks/other.smpl.
            EXPECT_EQ(std::filesystem::path(in.samples[1].dataFile.c_str()),
                      std::filesystem::weakly_canonical(dir.file("banks/other.smpl")));
        }
        unloadInstrument(in);
    }
}

} // namespace
} // namespace tv::test
