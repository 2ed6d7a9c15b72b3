// The browser's listing of real folders made here, its expansion in place,
// and the loads it sends for the lines the user picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/Browser.h"
#include "editor/PresetLists.h"
#include "support/RecordingTarget.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "state/EditorSettings.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

namespace fs = std::filesystem;

// Presets in the file: "Strings" (0, 5) first, "Piano" (0, 2) second, so the
// file's order and the bank/program order differ.
std::string twoPresetFont()
{
    SoundFontWriter w;
    const int s = w.sample("Ramp", 200, 20, 180);
    const int i = w.instrument("Inst");
    w.zone(i, s);
    w.layer(w.preset("Strings", 0, 5), i);
    w.layer(w.preset("Piano", 0, 2), i);
    return w.file();
}

// A font with a single preset; the browser does not open such a font into preset lines.
std::string onePresetFont()
{
    SoundFontWriter w;
    const int s = w.sample("Ramp", 200);
    const int i = w.instrument("Inst");
    w.zone(i, s);
    w.layer(w.preset("Solo", 0, 0), i);
    return w.file();
}

// Lists a fresh temporary folder; settings live in the fixture so a test can change a filter and
// then relist the same browser.
class BrowserListing : public ::testing::Test {
protected:
    TempDir dir;
    EditorSettings settings;

    // The trailing slash matters: full paths and info lines in the tests are built by appending
    // names to this.
    std::string root() const { return dir.path().string() + "/"; }

    // The file holds exactly `bytes` bytes, which is the number the browser shows in its size
    // column; missing parent folders are made first.
    void file(const std::string& name, size_t bytes) const
    {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, std::string(bytes, 'x'));
    }
    void folder(const std::string& name) const { fs::create_directories(dir.file(name)); }

    // The root is set before the browser is built, since the tests expect it to list as soon as it
    // is constructed.
    std::unique_ptr<Browser> open()
    {
        settings.BrowserRootDir = root();
        return std::make_unique<Browser>(settings);
    }

    static std::vector<std::string> names(const Browser& b)
    {
        std::vector<std::string> out;
        for (int i = 0; i < b.lineCount(); ++i)
            out.emplace_back(b.line(i).name);
        return out;
    }
    // Gives the first line with that name, or -1 when none is listed.
    static int find(const Browser& b, const std::string& name)
    {
        for (int i = 0; i < b.lineCount(); ++i)
            if (b.line(i).name == name)
                return i;
        return -1;
    }
};

// Each line is a four-character tag, a two-digit depth, eight hex digits of size, four more
// digits, then the name and CRLF; folders come first, then one group per kind in a fixed order,
// with the size 300 shown as 0000012c.
TEST_F(BrowserListing, GroupsInTheirOrderSortedByFoldedNameInFixedFormLines)
{
    file("Sub/x.wav", 1);
    folder("empty");
    file(".hidden/y.wav", 1);
    file("._w.wav", 1);
    file("giga_cache/z.wav", 1);
    file("Giga_Cache2/z.wav", 1);
    file("zeta.sf2", 3);
    file("Alpha.sf2", 4);
    file("a_b.sf2", 1);
    file("aZ.sf2", 2);
    file("k.col", 5);
    file("m.bank", 6);
    file("g.gig", 7);
    file("s.sfz", 8);
    file("e.exb", 9);
    file("h.fxp", 10);
    file("n.nki", 11);
    file("w.wav", 12);
    file("a.aif", 13);
    file("b.AIFF", 300);
    file("notes.txt", 1);
    auto b = open();
    // Letters fold to upper case, so '_' sorts after every letter.
    EXPECT_EQ(b->text(), "DIRE" "00" "00000000" "0000" "empty\r\n"
                         "DIR " "00" "00000000" "0000" "Giga_Cache2\r\n"
                         "DIR " "00" "00000000" "0000" "Sub\r\n"
                         "COL " "00" "00000005" "0000" "k.col\r\n"
                         "BANK" "00" "00000006" "0000" "m.bank\r\n"
                         "SF2 " "00" "00000004" "0000" "Alpha.sf2\r\n"
                         "SF2 " "00" "00000002" "0000" "aZ.sf2\r\n"
                         "SF2 " "00" "00000001" "0000" "a_b.sf2\r\n"
                         "SF2 " "00" "00000003" "0000" "zeta.sf2\r\n"
                         "GIG " "00" "00000007" "0000" "g.gig\r\n"
                         "SFZ " "00" "00000008" "0000" "s.sfz\r\n"
                         "EXB " "00" "00000009" "0000" "e.exb\r\n"
                         "HAL " "00" "0000000a" "0000" "h.fxp\r\n"
                         "NKI " "00" "0000000b" "0000" "n.nki\r\n"
                         "WAV " "00" "0000000c" "0000" "w.wav\r\n"
                         "AIF " "00" "0000000d" "0000" "a.aif\r\n"
                         "AIF " "00" "0000012c" "0000" "b.AIFF\r\n");
    // Hidden folders, "._" files, "giga_cache" and the text file are left out, giving 17 lines,
    // and nothing is selected at first.
    EXPECT_EQ(b->lineCount(), 17);
    EXPECT_EQ(b->selection(), -1);

    // Showing hidden folders also brings back "._" files, but "giga_cache" stays out; ".hidden"
    // sorts first because '.' is below every letter.
    settings.ShowHiddenDirs = 1;
    b->relist();
    EXPECT_EQ(b->line(0).name, ".hidden");
    EXPECT_GE(find(*b, "._w.wav"), 0);
    EXPECT_EQ(find(*b, "giga_cache"), -1);
}

TEST_F(BrowserListing, NamesEqualOverTheShorterLengthKeepTheirPlace)
{
    for (const char* name : {"abc.wav", "ABC.wav", "Ab.wav", "AB.wav.wav", "b.wav"})
        file(name, 1);
    auto b = open();
    // "AB.wav.wav" begins with what "Ab.wav" is, so the two are equal and
    // stay in byte order; a whole-name compare would swap them.
    EXPECT_EQ(names(*b), (std::vector<std::string>{"AB.wav.wav", "Ab.wav", "ABC.wav", "abc.wav", "b.wav"}));
}

// Filter 9 hides every folder, while filter 10 hides only the sample-pool names, whatever their
// case; 11 files and 5 folders make the 16 lines.
TEST_F(BrowserListing, EachFilterHidesItsKind)
{
    const struct {
        int filter;
        std::vector<std::string> gone;
    } cases[] = {
        {0, {"m.bank"}}, {1, {"f.sf2"}}, {2, {"g.gig"}}, {3, {"s.sfz"}},
        {4, {"e.exb"}},  {5, {"h.fxp"}}, {6, {"n.nki"}}, {7, {"w.wav"}},
        {8, {"a.aif", "b.aiff"}},        {9, {"Sub", "Samples", "WAVES", "SamplePool", "sAmPlEs"}},
        {10, {"Samples", "WAVES", "SamplePool", "sAmPlEs"}}, {11, {"k.col"}},
    };
    const std::vector<std::string> all = {"m.bank", "f.sf2", "g.gig", "s.sfz", "e.exb", "h.fxp", "n.nki",
                                          "w.wav", "a.aif", "b.aiff", "k.col"};
    for (const std::string& name : all)
        file(name, 1);
    for (const char* name : {"Sub", "Samples", "WAVES", "SamplePool", "sAmPlEs"})
        folder(name);
    auto b = open();
    ASSERT_EQ(b->lineCount(), 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // All filters are turned back on before each case, so only one kind is hidden at a time.
        for (int& f : settings.BrowserExtFilter)
            f = 1;
        settings.BrowserExtFilter[c.filter] = 0;
        b->relist();
        EXPECT_EQ(b->lineCount(), 16 - int(c.gone.size()));
        for (const std::string& name : c.gone)
            EXPECT_EQ(find(*b, name), -1) << name;
    }
}

// A folder is tagged "DIRE" when nothing in it would be listed: text files are not, an empty inner
// folder still is, and a Samples folder counts only while filter 10 lets it show.
TEST_F(BrowserListing, FoldersAreEmptyWhenNothingInThemWouldBeListed)
{
    folder("empty");
    file("textonly/readme.txt", 3);
    folder("nested/inner");
    file("samplesonly/Samples/x.wav", 3);
    auto b = open();
    ASSERT_EQ(names(*b), (std::vector<std::string>{"empty", "nested", "samplesonly", "textonly"}));
    EXPECT_EQ(b->line(0).tag, "DIRE");
    EXPECT_EQ(b->line(1).tag, "DIR ");
    EXPECT_EQ(b->line(2).tag, "DIR ");
    EXPECT_EQ(b->line(3).tag, "DIRE");
    settings.BrowserExtFilter[10] = 0;
    b->relist();
    EXPECT_EQ(b->line(2).tag, "DIRE");

    // An empty folder stays "DIRE" until something appears in it.
    b->select(0);
    // Expanding an empty folder fails and adds no lines; once a file appears in it, expanding
    // looks again and opens it.
    EXPECT_FALSE(b->expandSelected());
    EXPECT_EQ(b->line(0).tag, "DIRE");
    EXPECT_EQ(b->lineCount(), 4);
    file("empty/new.sfz", 2);
    ASSERT_TRUE(b->expandSelected());
    EXPECT_EQ(b->line(0).tag, "DIRF");
    const std::string opened = "DIRF" "00" "00000000" "0000" "empty\r\n"
                               "SFZ " "01" "00000002" "0000" "new.sfz\r\n";
    EXPECT_EQ(b->text().substr(0, opened.size()), opened);
    EXPECT_TRUE(b->line(0).isExpanded());
    // Expanding an already open folder returns false.
    EXPECT_FALSE(b->expandSelected());

    // Collapsing removes the child lines and puts the tag back to "DIRE", even with the new file
    // there.
    ASSERT_TRUE(b->collapseOrParent());
    EXPECT_EQ(b->line(0).tag, "DIRE");
    EXPECT_EQ(b->lineCount(), 4);

    b->select(1);
    ASSERT_TRUE(b->expandSelected());
    // "nested" opens as "DIRO", and its empty child sits one level deeper.
    EXPECT_EQ(b->line(1).tag, "DIRO");
    EXPECT_EQ(b->line(2).tag, "DIRE");
    EXPECT_EQ(b->line(2).depth, 1);
    b->select(2);
    // From a child line the first call only moves the selection to the parent, and the second call
    // closes the parent.
    ASSERT_TRUE(b->collapseOrParent()); // to the parent
    EXPECT_EQ(b->selection(), 1);
    ASSERT_TRUE(b->collapseOrParent()); // then closed
    EXPECT_EQ(b->line(1).tag, "DIR ");
    EXPECT_FALSE(b->collapseOrParent()); // a top line has no parent
}

// The size adds kit.smpl and then numbered files from 1 up, stopping at the missing kit2.smpl, so
// kit3.smpl is not counted; 100 + 1000 + 20000.
TEST_F(BrowserListing, BankSizeCountsItsCacheFilesUpToTheFirstGap)
{
    file("kit.bank", 100);
    file("kit.smpl", 1000);
    file("kit1.smpl", 20000);
    file("kit3.smpl", 5);
    file("solo.bank", 7);
    // .smpl files are not listed as lines of their own.
    file("solo1.smpl", 9); // without "solo.smpl" nothing counts
    auto b = open();
    ASSERT_EQ(names(*b), (std::vector<std::string>{"kit.bank", "solo.bank"}));
    EXPECT_EQ(b->line(0).number, 100u + 1000u + 20000u);
    EXPECT_EQ(b->line(1).number, 7u);
}

// Twelve nested folders put the fonts at depth 12 and their presets at 13, which still fit the
// two-digit depth column.
TEST_F(BrowserListing, ASoundFontOpensIntoItsPresetsInFileOrderOneLevelDown)
{
    std::string path = "f1";
    for (int d = 2; d <= 12; ++d)
        path += "/f" + std::to_string(d);
    fs::create_directories(dir.file(path));
    dir.write(path + "/font.sf2", twoPresetFont());
    dir.write(path + "/one.sf2", onePresetFont());
    dir.write(path + "/bad.sf2", "RIFF1234sfbk");
    auto b = open();
    for (int d = 0; d < 12; ++d) {
        // Each expansion opens the folder at line d, whose only child, the next folder, appears at
        // line d + 1.
        b->select(d);
        ASSERT_TRUE(b->expandSelected()) << d;
    }
    const int font = find(*b, "font.sf2");
    ASSERT_EQ(font, 13); // bad.sf2 first
    EXPECT_EQ(b->line(font).depth, 12);

    for (const char* name : {"one.sf2", "bad.sf2"}) {
        b->select(find(*b, name));
        // Neither the one-preset font nor the unreadable one opens, and each keeps its closed tag.
        EXPECT_FALSE(b->expandSelected()) << name;
        EXPECT_EQ(b->line(b->selection()).tag, "SF2 ");
    }
    EXPECT_EQ(b->lineCount(), 15);

    b->select(font);
    ASSERT_TRUE(b->expandSelected());
    EXPECT_EQ(b->lineCount(), 17);
    EXPECT_EQ(b->line(font).tag, "SF2O");
    const size_t at = b->text().find("SF2P");
    ASSERT_NE(at, std::string::npos);
    // The number column holds the preset's place in the file, and the name shows bank and program,
    // with the program shown one higher: program 5 shows as 006 and 2 as 003.
    const std::string presets = "SF2P" "13" "00000000" "0000" "000:006  Strings\r\n"
                                "SF2P" "13" "00000001" "0000" "000:003  Piano\r\n";
    EXPECT_EQ(b->text().substr(at, presets.size()), presets);
    EXPECT_TRUE(b->line(font + 2).isPreset());
    EXPECT_EQ(b->line(font + 2).depth, 13);

    const std::string fontPath = root() + path + "/font.sf2";
    b->select(font + 2);
    // A preset line's full path is its font's path; the info line adds the preset text after a
    // slash.
    EXPECT_EQ(b->fullPath(font + 2), fontPath);
    EXPECT_EQ(b->infoLine(), "PRESET  " + fontPath + "/000:003  Piano");
    ASSERT_TRUE(b->collapseOrParent());
    EXPECT_EQ(b->selection(), font);
    EXPECT_EQ(b->infoLine(), "FILE  " + fontPath);
    ASSERT_TRUE(b->collapseOrParent());
    EXPECT_EQ(b->line(font).tag, "SF2 ");
    EXPECT_EQ(b->lineCount(), 15);
    b->select(11);
    EXPECT_EQ(b->infoLine(), "DIR  " + root() + path + "/");
}

// A font or SFZ line loads the whole file at preset 0, a preset line loads only that preset by its
// file index, and WAV and AIFF lines load as samples. Parts 16 and -1 and folder lines send
// nothing, and loadSelected returns true only when a call was made.
TEST_F(BrowserListing, LoadsGoToTheTargetByLineKind)
{
    dir.write("font.sf2", twoPresetFont());
    file("Sub/x.wav", 10);
    file("a.aiff", 10);
    file("kit.sfz", 10);
    auto b = open();
    b->select(find(*b, "font.sf2"));
    ASSERT_TRUE(b->expandSelected());
    b->select(find(*b, "Sub"));
    ASSERT_TRUE(b->expandSelected());

    const std::string r = root();
    const struct {
        const char* line;
        int part;
        std::vector<LoadCall> calls;
    } cases[] = {
        {"font.sf2", 3, {{"file", 3, r + "font.sf2", 0, true}}},
        {"000:006  Strings", 0, {{"file", 0, r + "font.sf2", 0, false}}},
        {"000:003  Piano", 15, {{"file", 15, r + "font.sf2", 1, false}}},
        {"kit.sfz", 1, {{"file", 1, r + "kit.sfz", 0, true}}},
        {"x.wav", 2, {{"sample", 2, r + "Sub/x.wav", 0, false}}},
        {"a.aiff", 2, {{"sample", 2, r + "a.aiff", 0, false}}},
        {"x.wav", 16, {}},
        {"x.wav", -1, {}},
        {"Sub", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingTarget target;
        b->select(find(*b, c.line));
        ASSERT_GE(b->selection(), 0);
        EXPECT_EQ(b->loadSelected(c.part, target), !c.calls.empty());
        EXPECT_EQ(target.calls, c.calls);
    }

    // While the target reports it is loading, nothing is sent and the load returns false.
    RecordingTarget busy;
    busy.busy = true;
    b->select(find(*b, "kit.sfz"));
    EXPECT_FALSE(b->loadSelected(0, busy));
    EXPECT_TRUE(busy.calls.empty());

    // The position each part was loaded from comes back with the part.
    const int piano = find(*b, "000:003  Piano");
    // After a load into part 5 the font is collapsed and relisted, and restoring part 5 opens the
    // listing again to reselect that preset line.
    b->select(piano);
    RecordingTarget target;
    ASSERT_TRUE(b->loadSelected(5, target));
    b->select(0);
    b->collapseOrParent();
    b->relist();
    EXPECT_EQ(b->selection(), -1);
    b->restorePartState(5);
    EXPECT_EQ(b->selection(), piano);
    EXPECT_EQ(b->line(piano).name, "000:003  Piano");
    b->restorePartState(6); // never saved: nothing moves
    EXPECT_EQ(b->selection(), piano);
}

TEST_F(BrowserListing, WheelPagesAndSelectionStayInsideTheListing)
{
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02i.wav", i);
        file(name, 1);
    }
    auto b = open();
    b->setVisibleLines(10);
    b->select(25);
    EXPECT_EQ(b->firstVisible(), 16);
    const struct {
        int notches, speed, first;
    } steps[] = {
        {1, 1, 15}, {2, 3, 9},   {-1, 100, 19}, {-1, 100, 20}, {1, 101, 15},
        {1, 0, 14}, {1, 50, 0},  {-1, 101, 5},  {-3, 20, 20},
    };
    for (const auto& s : steps) {
        b->wheel(s.notches, s.speed);
        EXPECT_EQ(b->firstVisible(), s.first) << s.notches << " x " << s.speed;
    }
    EXPECT_EQ(b->selection(), 25); // the wheel leaves the selection alone
    // Moving or selecting past either end clamps to the first or last line, and scrolls so the
    // selection shows.
    b->moveSelection(-100);
    EXPECT_EQ(b->selection(), 0);
    EXPECT_EQ(b->firstVisible(), 0);
    b->select(99);
    EXPECT_EQ(b->selection(), 29);
    EXPECT_EQ(b->firstVisible(), 20);
    b->setVisibleLines(40);
    EXPECT_EQ(b->firstVisible(), 0);
}

TEST_F(BrowserListing, RootsFromSettingsAndFavourites)
{
    file("x.wav", 1);
    // A root given with backslashes is turned into the slash form.
    std::string windowsForm = root();
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    settings.BrowserRootDir = windowsForm;
    Browser b(settings);
    EXPECT_EQ(b.root(), root());
    EXPECT_EQ(names(b), std::vector<std::string>{"x.wav"});

    // A relative root that names no folder gives an empty listing.
    b.setRoot("a");
    EXPECT_EQ(b.lineCount(), 0);
    b.setRoot("/");
    EXPECT_EQ(settings.BrowserRootDir, "/");
    EXPECT_GE(find(b, "tmp"), 0);

    b.addFavourite("/a/");
    b.addFavourite("/b c/");
    b.addFavourite("/a/");
    // Favourites are stored as FAV1:path FAV2: pairs, and a path already there is not added again.
    EXPECT_EQ(settings.Favourites, "FAV1:/a/FAV2:FAV1:/b c/FAV2:");
    EXPECT_EQ(b.favourites(), (std::vector<std::string>{"/a/", "/b c/"}));
    b.removeFavourite(0);
    // An index with no favourite is ignored.
    b.removeFavourite(5);
    EXPECT_EQ(settings.Favourites, "FAV1:/b c/FAV2:");
    // A pair without its closing FAV2: is dropped when read.
    settings.Favourites = "FAV1:/x/FAV2:FAV1:/unended";
    EXPECT_EQ(b.favourites(), std::vector<std::string>{"/x/"});
}

// The browser driving the real part loader: the preset line picked is the
// preset the part plays.
struct PartLoaderTarget : BrowserLoadTarget {
    PartLoader& parts;
    // Passes the browser's loads to the real part loader and reports its busy state as loading.
    explicit PartLoaderTarget(PartLoader& p) : parts(p) {}
    bool loadFile(int part, const std::string& path, int presetIndex, bool wholeFile) override
    {
        return parts.loadFileIntoPart(part, path, presetIndex, wholeFile);
    }
    bool loadSample(int part, const std::string& path) override
    {
        return parts.loadSampleIntoPart(part, path, 60, false);
    }
    bool loading() const override { return parts.busy(); }
};

TEST_F(BrowserListing, APresetLinePutsThatPresetIntoThePart)
{
    dir.write("font.sf2", twoPresetFont());
    auto engine = std::make_unique<Engine>();
    PartLoader parts(*engine);
    PartLoaderTarget target(parts);
    auto b = open();
    b->select(0);
    ASSERT_TRUE(b->expandSelected());
    for (const char* name : {"Piano", "Strings"}) {
        SCOPED_TRACE(name);
        b->select(find(*b, std::string(name == std::string("Piano") ? "000:003  " : "000:006  ") + name));
        ASSERT_TRUE(b->loadSelected(4, target));
        const Preset* p = engine->parts[4].preset();
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, name);
        // Loading one preset line leaves a single preset in the part's instrument.
        EXPECT_EQ(engine->parts[4].instrument->presetCount, 1);
        EXPECT_GT(p->zoneCount, 0);
    }
}

} // namespace
} // namespace tv::test
