// The user's own files: multis and bundles saved and opened again (also after
// their folders moved), exports, collections, and the search for files that
// moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/bank/ExportedBank.h"
#include "state/BankKeeper.h"
#include "state/Collection.h"
#include "state/Export.h"
#include "state/MissingFiles.h"
#include "state/Multi.h"
#include "support/PlayNotes.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

namespace fs = std::filesystem;

// Builds a WAV file in memory holding a sine tone of `frames` frames. Each 16-bit value is written
// low byte first, and `step` is the phase advance per frame, so a larger step gives a faster wave.
std::string tone(int frames, double step)
{
    std::string data;
    for (int i = 0; i < frames; ++i) {
        // The amplitude 9000 keeps every sample well inside the int16_t range, so the cast never
        // wraps.
        const int16_t v = int16_t(std::lround(9000 * std::sin(i * step)));
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    return wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data) +
                   riffChunk("smpl", wavSmpl(1, 100, uint32_t(frames - 100))));
}

// Presets at programs 10 ("Ten") and 3 ("Three"), in that order in the file.
std::string twoPresetFont()
{
    SoundFontWriter w;
    const int a = w.sample("a", 4000, 200, 3800, -4000);
    const int b = w.sample("b", 3000, 100, 2900, 2000);
    const int one = w.instrument("one");
    w.zone(one, a, {sfGen(54, 1)});
    const int two = w.instrument("two");
    w.zone(two, b, {sfGen(54, 1), sfGen(51, 7)});
    // "Ten" is written before "Three" even though its program is higher. This lets the tests tell
    // file order (Ten first) from program order (Three first).
    w.layer(w.preset("Ten", 0, 10), one);
    w.layer(w.preset("Three", 0, 3), two);
    return w.file();
}

// Each test gets its own TempDir and an empty message list. Instances made by instance() report
// into that list instead of showing boxes, so tests can check what the user would have been told.
class OwnFiles : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<std::string> messages;

    std::unique_ptr<Instance> instance()
    {
        auto in = std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so"));
        // Rate and block size are set before any part is loaded or rendered, so every instance a
        // test makes is set up the same way.
        in->setSampleRate(44100.0f);
        in->setBlockSize(256);
        // Only the first argument of each message is kept; the second is ignored.
        in->partLoader().showMessage = [this](const std::string& box, const std::string&) { messages.push_back(box); };
        return in;
    }

    std::string allMessages() const
    {
        // Joining with newlines lets one find() check whether any message contains a given text.
        std::string all;
        for (const std::string& m : messages)
            all += m + "\n";
        return all;
    }

    // Peak of the part's channel playing the phrase.
    static float peakOf(Instance& in, int part)
    {
        // The peak is the largest absolute sample over the whole rendered buffer. A silent part
        // yields 0, and tests use a small threshold such as 0.01 to mean the part plays.
        const std::vector<float> out = playNotes(in, phrase(part), 50);
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }

    std::string bankTextOf(Instance& in)
    {
        // Passes no part loader and always writes to look.spf, replacing the previous file.
        writeBankFile(in.keeper(), *in.engine(), dir.file("look.spf"), nullptr);
        return dir.read("look.spf");
    }
};

// ------------------------------------------------------------ edge cases

TEST_F(OwnFiles, ABundleNamesOneExportedBankPerPart)
{
    // A bundle (.sbn) writes one .bank and one .smpl beside itself for each used part. Each is
    // named from the multi's stem and the part number plus one in two digits, so part 4 becomes
    // Set1-CHN05.
    fs::create_directory(dir.file("set"));
    dir.write("font.sf2", twoPresetFont());
    dir.write("a.wav", tone(5000, 0.05));
    auto in = instance();
    PartLoader& parts = in->partLoader();
    // True loads the whole font. Part 4 below takes only the entry at index 1.
    ASSERT_TRUE(parts.loadFileIntoPart(0, dir.file("font.sf2"), 0, true));
    ASSERT_TRUE(parts.loadSampleIntoPart(1, dir.file("a.wav"), 0, false));
    ASSERT_TRUE(parts.loadFileIntoPart(4, dir.file("font.sf2"), 1, false));
    ASSERT_TRUE(saveMulti(in->keeper(), *in->engine(), parts, dir.file("set/Set1.sbn")));

    const std::string text = dir.read("set/Set1.sbn");
    for (const char* name : {"Set1-CHN01", "Set1-CHN02", "Set1-CHN05"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(dir.file(std::string("set/") + name + ".bank")));
        EXPECT_TRUE(fs::exists(dir.file(std::string("set/") + name + ".smpl")));
        // Each part's *FilePath in the bundle text names its exported bank, while *OrygFile keeps
        // the source the part was loaded from.
        EXPECT_NE(text.find("*FilePath " + dir.file(std::string("set/") + name + ".bank")), std::string::npos);
    }
    // Part 2 holds nothing, so no CHN03 files are written.
    EXPECT_FALSE(fs::exists(dir.file("set/Set1-CHN03.bank")));
    EXPECT_NE(text.find("*OrygFile " + dir.file("font.sf2")), std::string::npos);
    EXPECT_NE(text.find("*OrygFile " + dir.file("a.wav")), std::string::npos);
    // Saving also makes the bundle the keeper's current project.
    EXPECT_EQ(in->keeper().projectPath, dir.file("set/Set1.sbn"));
}

TEST_F(OwnFiles, AMultiNamesTheOriginalFilesOfExportedParts)
{
    // A plain multi (.spf) refers to source files. A part that was exported and given an original
    // is written with the original as its *FilePath, and neither the OrygFile key nor the bank
    // name appear.
    dir.write("font.sf2", twoPresetFont());
    auto in = instance();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(1, dir.file("font.sf2"), 0, true));
    ExportState state;
    std::string error;
    // With the answer Yes the part switches to the exported bank, as the next check shows.
    ASSERT_TRUE(exportPart(*in->engine(), state, 1, false, false, dir.file("font.bank"), ExportAnswer::Yes, error))
        << error;
    Part& part = in->engine()->parts[1];
    EXPECT_STREQ(part.FilePath, dir.file("font.bank").c_str());
    // Gives the part an original file, so the save has two paths to choose between.
    std::snprintf(part.OrygFile, sizeof part.OrygFile, "%s", dir.file("font.sf2").c_str());

    ASSERT_TRUE(saveMulti(in->keeper(), *in->engine(), in->partLoader(), dir.file("song.spf")));
    const std::string text = dir.read("song.spf");
    EXPECT_NE(text.find("*FilePath " + dir.file("font.sf2")), std::string::npos);
    EXPECT_EQ(text.find("OrygFile"), std::string::npos);
    EXPECT_EQ(text.find("font.bank"), std::string::npos);
}

TEST_F(OwnFiles, ExportNamesAndTheUseExportedFileAnswer)
{
    dir.write("font.sf2", twoPresetFont());
    auto in = instance();
    Engine& e = *in->engine();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(0, dir.file("font.sf2"), 0, true));
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(1, dir.file("font.sf2"), 1, false));
    ExportState state;
    state.lastFolder = dir.file("out/");
    // PresetNr 0 selects the part's first preset, "Ten", for the name proposed from a preset.
    e.parts[0].PresetNr = 0;
    // With false the name comes from the source file's stem, with true from the selected preset.
    // Either name is placed in state.lastFolder.
    EXPECT_EQ(proposedExportName(e, 0, false, state), dir.file("out/font.bank"));
    EXPECT_EQ(proposedExportName(e, 0, true, state), dir.file("out/Ten.bank"));
    // One preset taken from a file of several proposes that preset's name.
    EXPECT_EQ(proposedExportName(e, 1, false, state), dir.file("out/Three.bank"));
    std::snprintf(e.parts[0].instrument->presets[0].name, kPresetNameBytes, "%s", "A/B:1");
    // '/' and ':' cannot stand in a file name and become '#', so "A/B:1" gives "A#B#1.bank".
    EXPECT_EQ(proposedExportName(e, 0, true, state), dir.file("out/A#B#1.bank"));

    std::string error;
    // Cancel writes nothing and fails, yet leaves No as the remembered default answer.
    EXPECT_FALSE(exportPart(e, state, 0, true, false, dir.file("c.bank"), ExportAnswer::Cancel, error));
    EXPECT_FALSE(fs::exists(dir.file("c.bank")));
    EXPECT_EQ(state.defaultAnswer, ExportAnswer::No);
    // No exports only the selected preset and keeps the part on its source file.
    ASSERT_TRUE(exportPart(e, state, 0, true, false, dir.file("one.bank"), ExportAnswer::No, error)) << error;
    EXPECT_EQ(listExportedPresets(dir.file("one.bank")).size(), 1u);
    EXPECT_STREQ(e.parts[0].FilePath, dir.file("font.sf2").c_str());
    EXPECT_EQ(state.defaultAnswer, ExportAnswer::No);
    // Yes exports the whole part, moves the part onto the new bank and becomes the remembered
    // default.
    ASSERT_TRUE(exportPart(e, state, 0, false, false, dir.file("all.bank"), ExportAnswer::Yes, error)) << error;
    EXPECT_EQ(state.defaultAnswer, ExportAnswer::Yes);
    EXPECT_STREQ(e.parts[0].FilePath, dir.file("all.bank").c_str());
    // lastFolder follows the folder of the last export, and running is false once the export
    // returns.
    EXPECT_EQ(state.lastFolder, dir.file(""));
    EXPECT_FALSE(state.running);

    // All parts in one bank, numbered in order: two presets of part 1, one of part 2.
    ASSERT_TRUE(exportPart(e, state, 0, false, true, dir.file("parts.bank"), ExportAnswer::Cancel, error)) << error;
    const auto list = listExportedPresets(dir.file("parts.bank"));
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list[size_t(i)].program, i);
}

TEST_F(OwnFiles, CollectionLinesAndTheirNumbers)
{
    // The base folder "/col/" is joined only to relative paths; absolute and drive paths are kept
    // as written.
    const int most = kMaxCollectionNumber;
    // Two numbers are bank and program, combined as bank * 128 + program, so "2|3|" gives 259.
    // Each part clamps: "99999,500" gives 16383 * 128 + 127 = 2097151, and one huge number gives
    // kMaxCollectionNumber. Commas, bars or blanks separate numbers, text after ';' is dropped and
    // blanks around a name are trimmed. A number alone yields an entry with an empty path; blank
    // and comment-only lines yield none.
    const struct {
        const char* line;
        int entries, numbered, number;
        std::string path;
    } cases[] = {
        {"C:\\Sounds\\a b.wav", 1, 0, 0, "C:\\Sounds\\a"}, // a drive path ends at its blank, as it always did
        {"1,,C:\\Sounds\\a b.wav", 1, 1, 1, "C:\\Sounds\\a b.wav"},
        {"/snd/a b.wav", 1, 0, 0, "/snd/a b.wav"},
        {"sub/a b.wav", 1, 0, 0, "/col/sub/a b.wav"},
        {"5 piano.sf2", 1, 1, 5, "/col/piano.sf2"},
        {"2|3|/x.sf2", 1, 1, 2 * 128 + 3, "/x.sf2"},
        {"2, 3, x.sf2", 1, 1, 2 * 128 + 3, "/col/x.sf2"},
        {",,  spaced name.wav  ; a note", 1, 0, 0, "/col/spaced name.wav"},
        {"99999,500,a.wav", 1, 1, 16383 * 128 + 127, "/col/a.wav"},
        {"999999999999 a.wav", 1, 1, most, "/col/a.wav"},
        {"7", 1, 1, 7, ""},
        {"; only a comment", 0, 0, 0, ""},
        {" \t ", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entries = parseCollection(c.line, "/col/");
        ASSERT_EQ(int(entries.size()), c.entries);
        // A line with no entry has nothing more to check.
        if (entries.empty())
            continue;
        EXPECT_EQ(entries[0].numbered, c.numbered);
        EXPECT_EQ(entries[0].number, c.number);
        EXPECT_EQ(entries[0].path, c.path);
    }
}

TEST_F(OwnFiles, CollectionPresetsAreNumberedAcrossFiles)
{
    dir.write("font.sf2", twoPresetFont());
    dir.write("w.wav", tone(3000, 0.08));
    // Line ends mix CRLF and LF. x.sfz and y.wav do not exist, yet the listing still numbers them.
    dir.write("c.col", "font.sf2\r\nw.wav\r\n0,20,x.sfz\n0,5,y.wav\r\n");
    const auto list = listCollection(dir.file("c.col"), true);
    // Font presets are listed by program, so Three comes before Ten. Each text shows bank and
    // program plus one in three digits. x's number 20 becomes program 19, shown as 000:020. y asks
    // for 5, below the running count, and gets 20, one past x.
    const struct {
        int bank, program;
        const char* text;
    } expected[] = {{0, 0, "000:001  Three"}, {0, 1, "000:002  Ten"}, {0, 2, "000:003  w"},
                    {0, 19, "000:020  x"},    {0, 20, "000:021  y"}};
    ASSERT_EQ(list.size(), 5u);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].index, int(i));
        EXPECT_EQ(list[i].bank, expected[i].bank);
        EXPECT_EQ(list[i].program, expected[i].program);
        EXPECT_EQ(list[i].text, expected[i].text);
    }

    // Whole, the files that exist become one instrument; the others are named.
    auto in = instance();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(0, dir.file("c.col"), 0, true));
    const Instrument& loaded = *in->engine()->parts[0].instrument;
    // Only files that exist load: Three and Ten from the font, plus w, which keeps program 2.
    ASSERT_EQ(loaded.presetCount, 3);
    EXPECT_EQ(loaded.sampleCount, 3);
    EXPECT_STREQ(loaded.presets[0].name, "Three");
    EXPECT_EQ(loaded.presets[2].program, 2);
    // The missing entries are named together under one heading ending in CRLF.
    EXPECT_NE(allMessages().find("Can't load or find these files inside collection:\r\n"), std::string::npos);
    EXPECT_NE(allMessages().find("x.sfz"), std::string::npos);
    EXPECT_GT(peakOf(*in, 0), 0.01f);

    // One entry: the running index picks the file and its preset.
    auto one = instance();
    // Index 1 counts presets in the collection's program order, so it picks Ten.
    ASSERT_TRUE(one->partLoader().loadFileIntoPart(0, dir.file("c.col"), 1, false));
    EXPECT_STREQ(one->engine()->parts[0].instrument->presets[0].name, "Ten");
}

TEST_F(OwnFiles, ACollectionKeepsEveryZonesOwnModulators)
{
    // Two fonts whose zones carry different modulators (the second font's
    // presets come in reverse order in its file): joined into one
    // instrument, each zone still has its own.
    const auto font = [](std::initializer_list<std::initializer_list<SfMod>> zoneMods) {
        // Each list in zoneMods becomes one instrument with one zone on the shared sample "s". The
        // zone carries those modulators and is layered into its own preset.
        SoundFontWriter w;
        const int s = w.sample("s", 1000, 100, 900);
        // Programs are pre-decremented from the list size, so n presets get programs n-1 down to
        // 0. In b the two-modulator preset is program 1 and the empty one is program 0.
        int program = int(zoneMods.size());
        for (const auto& mods : zoneMods) {
            const int inst = w.instrument("i");
            w.zone(inst, s, {sfGen(54, 1)});
            w.modulate(inst, mods);
            w.layer(w.preset("p", 0, --program), inst);
        }
        return w.file();
    };
    dir.write("a.sf2", font({{SfMod{2, 6, 100, 0, 0}}}));
    dir.write("b.sf2", font({{SfMod{3, 52, 50, 0, 0}, SfMod{2, 8, -1200, 0, 0}}, {}}));
    dir.write("c.col", "a.sf2\r\nb.sf2\r\n");
    auto in = instance();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(0, dir.file("c.col"), 0, true));
    const Instrument& loaded = *in->engine()->parts[0].instrument;
    ASSERT_EQ(loaded.presetCount, 3);
    // The joined instrument lists a's preset first, then b's by program: program 0 with no
    // modulators, then program 1 with 50 and -1200. Matching these amounts shows no zone took
    // another zone's modulators.
    const std::vector<std::vector<float>> expected = {{100}, {}, {50, -1200}}; // amounts, in order
    for (int i = 0; i < loaded.presetCount; ++i) {
        const Preset& p = loaded.presets[i];
        ASSERT_EQ(p.zoneCount, 1) << i;
        std::vector<float> amounts;
        for (const ZoneModulator& m : zoneModulators(p, p.zones[0]))
            amounts.push_back(m.amount);
        EXPECT_EQ(amounts, expected[size_t(i)]) << i;
    }
}

// -------------------------------------------------------- files that moved

TEST_F(OwnFiles, ABundleWhoseFolderMovedPlaysWithoutItsSources)
{
    fs::create_directories(dir.file("src"));
    fs::create_directories(dir.file("old"));
    dir.write("src/font.sf2", twoPresetFont());
    dir.write("src/a.wav", tone(5000, 0.05));
    float before[3];
    {
        auto in = instance();
        PartLoader& parts = in->partLoader();
        ASSERT_TRUE(parts.loadFileIntoPart(0, dir.file("src/font.sf2"), 0, true));
        ASSERT_TRUE(parts.loadSampleIntoPart(1, dir.file("src/a.wav"), 0, false));
        ASSERT_TRUE(parts.loadFileIntoPart(4, dir.file("src/font.sf2"), 1, false));
        ASSERT_TRUE(saveMulti(in->keeper(), *in->engine(), parts, dir.file("old/Set1.sbn")));
        // Peaks are taken while the parts still play from their sources, so the reopened parts can
        // be compared exactly.
        before[0] = peakOf(*in, 0);
        before[1] = peakOf(*in, 1);
        before[2] = peakOf(*in, 4);
    }
    fs::rename(dir.file("old"), dir.file("new"));
    fs::remove_all(dir.file("src"));

    auto in = instance();
    ASSERT_TRUE(openMulti(in->keeper(), *in->engine(), in->partLoader(), dir.file("new/Set1.sbn")));
    const Engine& e = *in->engine();
    const int played[3] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        const int k = played[i];
        SCOPED_TRACE(k);
        EXPECT_EQ(e.parts[k].loadStatus, 0);
        ASSERT_NE(e.parts[k].instrument, nullptr);
        // Each part now plays from the bank beside the moved bundle.
        EXPECT_EQ(fs::path(e.parts[k].FilePath).parent_path(), fs::path(dir.file("new")));
        EXPECT_FLOAT_EQ(peakOf(*in, k), before[i]);
    }
    // Part 2 was empty when saved and stays empty, and nothing is reported missing.
    EXPECT_EQ(e.parts[2].instrument, nullptr);
    EXPECT_TRUE(messages.empty()) << allMessages();
}

TEST_F(OwnFiles, AMultiFindsItsInstrumentsFolderAfterAMoveAndNamesWhatIsGone)
{
    fs::create_directories(dir.file("proj/inst/deeper"));
    dir.write("proj/inst/font.sf2", twoPresetFont());
    dir.write("proj/inst/deeper/a.wav", tone(5000, 0.05));
    dir.write("proj/inst/gone.wav", tone(2000, 0.1));
    {
        auto in = instance();
        PartLoader& parts = in->partLoader();
        // Index 1 is the second preset in the font's file order, Three.
        ASSERT_TRUE(parts.loadFileIntoPart(0, dir.file("proj/inst/font.sf2"), 1, false));
        ASSERT_TRUE(parts.loadSampleIntoPart(1, dir.file("proj/inst/deeper/a.wav"), 0, false));
        ASSERT_TRUE(parts.loadSampleIntoPart(2, dir.file("proj/inst/gone.wav"), 0, false));
        ASSERT_TRUE(saveMulti(in->keeper(), *in->engine(), parts, dir.file("proj/song.spf")));
    }
    fs::rename(dir.file("proj"), dir.file("moved"));
    // gone.wav is removed after the move, so it alone stays missing.
    fs::remove(dir.file("moved/inst/gone.wav"));
    // A link that loops back does not keep the search going.
    fs::create_directory_symlink(dir.file("moved"), dir.file("moved/inst/loop"));

    auto in = instance();
    // The saved paths under proj/ no longer exist. Opening finds font.sf2 and deeper/a.wav again
    // under moved/inst, including the file one level deeper.
    ASSERT_TRUE(openMulti(in->keeper(), *in->engine(), in->partLoader(), dir.file("moved/song.spf")));
    const Engine& e = *in->engine();
    EXPECT_EQ(e.parts[0].loadStatus, 0);
    EXPECT_STREQ(e.parts[0].FilePath, dir.file("moved/inst/font.sf2").c_str());
    ASSERT_NE(e.parts[0].instrument, nullptr);
    EXPECT_STREQ(e.parts[0].instrument->presets[0].name, "Three");
    EXPECT_EQ(e.parts[1].loadStatus, 0);
    EXPECT_STREQ(e.parts[1].FilePath, dir.file("moved/inst/deeper/a.wav").c_str());
    EXPECT_GT(peakOf(*in, 0), 0.01f);
    EXPECT_GT(peakOf(*in, 1), 0.01f);

    EXPECT_EQ(e.parts[2].loadStatus, kLoadFileNotFound);
    EXPECT_EQ(e.parts[2].instrument, nullptr);
    const std::string said = allMessages();
    EXPECT_NE(said.find("ERR Can't find file or patch: "), std::string::npos) << said;
    // The missing part is named by its index plus one in two digits, so part 2 appears as #03.
    EXPECT_NE(said.find("#03: [gone.wav"), std::string::npos) << said;
    // A file that was found again is not reported.
    EXPECT_EQ(said.find("font.sf2"), std::string::npos) << said;
}

TEST_F(OwnFiles, AMissingBundleBankFallsBackToItsOriginal)
{
    dir.write("font.sf2", twoPresetFont());
    // Part 1's *FilePath names a bank in a folder that does not exist. The open must fall back to
    // *OrygFile and pick the preset by *PresetName.
    dir.write("x.sbn", "*PART1 {\r\n\t*OrygFile " + dir.file("font.sf2") + "\r\n\t*FilePath " +
                           dir.file("elsewhere/x-CHN01.bank") + "\r\n\t*PresetName Ten\r\n}\r\n");
    auto in = instance();
    ASSERT_TRUE(openMulti(in->keeper(), *in->engine(), in->partLoader(), dir.file("x.sbn")));
    const Part& part = in->engine()->parts[0];
    EXPECT_EQ(part.loadStatus, 0);
    EXPECT_STREQ(part.FilePath, dir.file("font.sf2").c_str());
    // Loading from the original clears OrygFile, leaving the part an ordinary source-file part.
    EXPECT_EQ(part.OrygFile[0], 0);
    ASSERT_NE(part.instrument, nullptr);
    EXPECT_STREQ(part.instrument->presets[0].name, "Ten");
}

TEST_F(OwnFiles, TheFolderSearchEndsOnLinksThatLoop)
{
    fs::create_directories(dir.file("scan/a/b"));
    // Two links form loops: b/up leads back to scan, and side leads to scan/a.
    fs::create_directory_symlink(dir.file("scan"), dir.file("scan/a/b/up"));
    fs::create_directory_symlink(dir.file("scan/a"), dir.file("scan/a/side"));
    auto in = instance();
    Engine& e = *in->engine();
    // Part 3 is marked missing by hand, with a path in another folder and in another letter case.
    std::snprintf(e.parts[3].FilePath, kPathBytes, "%s", "/nowhere/Piano.WAV");
    e.parts[3].loadStatus = kLoadFileNotFound;
    // searchFolder returns how many missing parts it found. With no match it still ends despite
    // the loops.
    EXPECT_EQ(searchFolder(in->keeper(), e, dir.file("scan")), 0);
    EXPECT_EQ(e.parts[3].loadStatus, kLoadFileNotFound);

    dir.write("scan/a/b/piano.wav", tone(1000, 0.1));
    // The name matches though its case differs, and both the part's path and its status are
    // updated.
    EXPECT_EQ(searchFolder(in->keeper(), e, dir.file("scan")), 1);
    EXPECT_EQ(e.parts[3].loadStatus, 0);
    EXPECT_STREQ(e.parts[3].FilePath, dir.file("scan/a/b/piano.wav").c_str());
}

// ------------------------------------------------------------- failures

TEST_F(OwnFiles, AFailedBundleKeepsThePartsPaths)
{
    dir.write("a.wav", tone(5000, 0.05));
    dir.write("font.sf2", twoPresetFont());
    auto in = instance();
    Engine& e = *in->engine();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(0, dir.file("font.sf2"), 0, true));
    ASSERT_TRUE(in->partLoader().loadSampleIntoPart(1, dir.file("a.wav"), 0, false));
    // OrygFile is set by hand so the test can see that the failed save does not overwrite it.
    std::snprintf(e.parts[0].OrygFile, kPathBytes, "%s", "/originals/font.sf2");
    fs::remove(dir.file("a.wav")); // its frames cannot be read again
    std::string error;
    // The bundle needs every part's frames. a.wav is gone, so the save fails, names it in error
    // and shows "Can't write file.".
    EXPECT_FALSE(saveBundle(in->keeper(), e, in->partLoader(), dir.file("b.sbn"), error));
    EXPECT_NE(error.find("a.wav"), std::string::npos) << error;
    EXPECT_NE(allMessages().find("Can't write file."), std::string::npos);
    // Every path stays as before, and no partial bundle file is left.
    EXPECT_STREQ(e.parts[0].FilePath, dir.file("font.sf2").c_str());
    EXPECT_STREQ(e.parts[0].OrygFile, "/originals/font.sf2");
    EXPECT_STREQ(e.parts[0].instrument->path, dir.file("font.sf2").c_str());
    EXPECT_STREQ(e.parts[1].FilePath, dir.file("a.wav").c_str());
    EXPECT_FALSE(fs::exists(dir.file("b.sbn")));
}

TEST_F(OwnFiles, AMultiThatCannotBeWrittenLeavesTheOldOne)
{
    auto in = instance();
    dir.write("keep.spf", "old text");
    fs::create_directory(dir.file("taken.spf"));
    // A directory at the target path cannot be written. The failure is reported and the directory
    // stays.
    EXPECT_FALSE(writeBankFile(in->keeper(), *in->engine(), dir.file("taken.spf"), &in->partLoader()));
    EXPECT_NE(allMessages().find("Can't write file."), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir.file("taken.spf")));
    // A short relative path also fails.
    EXPECT_FALSE(writeBankFile(in->keeper(), *in->engine(), "ab", &in->partLoader()));
    // A writable path succeeds, and its text begins with the global block.
    EXPECT_TRUE(writeBankFile(in->keeper(), *in->engine(), dir.file("keep.spf"), &in->partLoader()));
    EXPECT_EQ(dir.read("keep.spf").find("*GLOBAL {"), 0u);
}

TEST_F(OwnFiles, ClearingAPartKeepsWhatItPlays)
{
    dir.write("font.sf2", twoPresetFont());
    auto in = instance();
    Engine& e = *in->engine();
    ASSERT_TRUE(in->partLoader().loadFileIntoPart(2, dir.file("font.sf2"), 0, true));
    Part& part = e.parts[2];
    part.VolGain = -60;
    part.Transp = 5;
    part.PresetNr = 1;
    e.midiChannel[2] = 9;
    const Instrument* playing = part.instrument;
    // clearPartSettings resets settings such as volume and transpose but keeps the preset number,
    // instrument and file. It also sets the part's MIDI channel back to the part's own index, here
    // 2.
    clearPartSettings(e, 2);
    EXPECT_EQ(part.VolGain, 0);
    EXPECT_EQ(part.Transp, 0);
    EXPECT_EQ(part.PresetNr, 1);
    EXPECT_EQ(part.instrument, playing);
    EXPECT_STREQ(part.FilePath, dir.file("font.sf2").c_str());
    EXPECT_EQ(e.midiChannel[2], 2);

    in->keeper().projectPath = "/x/y.spf";
    e.MasterLevel = 3;
    // resetMulti goes further: it unloads the instrument, clears the file and project paths and
    // sets MasterLevel to -6.
    resetMulti(in->keeper(), e);
    EXPECT_EQ(part.instrument, nullptr);
    EXPECT_EQ(part.FilePath[0], 0);
    EXPECT_TRUE(in->keeper().projectPath.empty());
    EXPECT_FLOAT_EQ(e.MasterLevel, -6.0f);
}

} // namespace
} // namespace tv::test
