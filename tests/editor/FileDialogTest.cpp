// The editor's own load dialog and folder chooser on folders made here, and
// the folder menu's roots from a mount table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/FileDialogModel.h"
#include "support/RecordingTarget.h"
#include "editor/RootChoices.h"
#include "state/EditorSettings.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder and default EditorSettings; the dialogs read their
// remembered folder and the hidden-folder switch from that object, so tests change its fields
// before building a model.
class FileDialog : public ::testing::Test {
protected:
    TempDir dir;
    EditorSettings settings;

    // Dialogs report folders resolved and ending in a slash, so expected paths are built from the
    // canonical folder; dir.path() would differ wherever it runs through a symlink.
    std::string root() const { return fs::canonical(dir.path()).string() + "/"; }
    void file(const std::string& name) const
    {
        // Parent folders come first so nested names such as "Sub/x.wav" can be written; only names
        // matter, so every file holds the same byte.
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, "x");
    }
    // Folders get a trailing slash, so one list shows both the order and which entries are
    // folders, e.g. {"b/", "Sub/", "A.sf2"}.
    static std::vector<std::string> names(const FileDialogModel& m)
    {
        std::vector<std::string> out;
        for (const FileDialogEntry& e : m.entries())
            out.push_back(e.name + (e.folder ? "/" : ""));
        return out;
    }
    void TearDown() override
    {
        // The remembered filter outlives a dialog; start the next test afresh.
        FileDialogModel(settings, FileDialogModel::Kind::LoadInstrument, root()).setFilterIndex(0);
    }
};

TEST_F(FileDialog, FiltersInTheirOrderAndWhatTheyMatch)
{
    const auto& filters = loadDialogFilters();
    // Twelve filters: the combined one at index 0, ten single formats, and All Files last at index
    // 11.
    ASSERT_EQ(filters.size(), 12u);
    EXPECT_STREQ(filters[0].label,
                 "All Supported Formats (*.bank, *.col, *.sf2, *.gig, *.sfz, *.exb, *.fxp, *.nki, *.wav, *.aif)");
    EXPECT_STREQ(filters[0].patterns, "*.bank;*.col;*.sf2;*.gig;*.sfz;*.exb;*.fxp;*.nki;*.wav;*.aif;*.aiff");
    const char* labels[] = {"Tarvidonix Collection (*.col)", "Tarvidonix (*.bank)", "SoundFont (*.sf2)",
                            "Giga (*.gig)", "Sfz (*.sfz)", "Emulatorx (*.exb)", "Halion 1/2/3 (*.fxp)",
                            "Kontakt 1/2 (*.nki)", "Wave (*.wav)", "Aiff (*.aif)", "All Files (*.*)"};
    // labels[i] belongs to filter i + 1, since index 0 was checked above.
    for (size_t i = 0; i < std::size(labels); ++i)
        EXPECT_STREQ(filters[i + 1].label, labels[i]);
    // Index 10, Aiff, is the only single-format filter with two patterns.
    EXPECT_STREQ(filters[10].patterns, "*.aif;*.aiff");

    // Patterns split at semicolons and are compared ignoring case against the whole last
    // extension: "x.AIFF" matches, "x.aifc" and "a.wav.bak" do not; "sf2" lacks the dot "*.sf2"
    // needs while ".sf2" has it; "*.*" takes even a name with no dot.
    const struct {
        const char* patterns;
        const char* name;
        bool match;
    } cases[] = {
        {"*.aif;*.aiff", "x.AIFF", true}, {"*.aif;*.aiff", "x.aifc", false}, {"*.sf2", "sf2", false},
        {"*.sf2", ".sf2", true},          {"*.*", "noextension", true},     {"*.wav", "a.wav.bak", false},
        {"*.bank;*.col", "a.col", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesPatterns(c.patterns, c.name), c.match) << c.patterns << " " << c.name;
}

TEST_F(FileDialog, ListsSubFoldersFirstThenTheFilesTheFilterLetsThrough)
{
    // The hidden folder and n.txt exist to be left out: filter 0 has no .txt, and dot-folders stay
    // hidden unless ShowHiddenDirs is set.
    for (const char* name : {"Sub/x.wav", "b/y", ".hidden/z", "A.sf2", "c.wav", "d.AIFF", "n.txt"})
        file(name);
    // The folder is given unresolved and without a slash; folder() still equals root().
    FileDialogModel m(settings, FileDialogModel::Kind::LoadInstrument, dir.path().string());
    EXPECT_EQ(m.title(), "Load instrument...");
    EXPECT_EQ(m.folder(), root());
    // Folders precede files and each group sorts ignoring case, hence "b/" before "Sub/"; folders
    // stay listed whatever the filter.
    EXPECT_EQ(names(m), (std::vector<std::string>{"b/", "Sub/", "A.sf2", "c.wav", "d.AIFF"}));
    // Index 3 is SoundFont, so A.sf2 is the only file left; index 11 below is All Files, which
    // brings in n.txt.
    m.setFilterIndex(3);
    EXPECT_EQ(names(m), (std::vector<std::string>{"b/", "Sub/", "A.sf2"}));
    m.setFilterIndex(11);
    EXPECT_EQ(names(m), (std::vector<std::string>{"b/", "Sub/", "A.sf2", "c.wav", "d.AIFF", "n.txt"}));
    // The next dialog starts with the filter chosen last.
    EXPECT_EQ(FileDialogModel(settings, FileDialogModel::Kind::LoadInstrument).filterIndex(), 11);

    // With ShowHiddenDirs on, the chooser also lists ".hidden/"; being a folder chooser it lists
    // no files.
    settings.ShowHiddenDirs = 1;
    FileDialogModel chooser(settings, FileDialogModel::Kind::ChooseFolder, root());
    EXPECT_EQ(names(chooser), (std::vector<std::string>{".hidden/", "b/", "Sub/"}));
}

TEST_F(FileDialog, WalksDownAndUpTheTree)
{
    file("Sub/Deeper/x.sfz");
    // Stored without a trailing slash; a model built with no folder argument starts here and
    // reports it with one.
    settings.LastInstrumentDir = dir.file("Sub");
    FileDialogModel m(settings, FileDialogModel::Kind::LoadInstrument);
    EXPECT_EQ(m.folder(), root() + "Sub/");
    // Sub holds only Deeper, so entry 0 is that folder.
    ASSERT_TRUE(m.openEntry(0));
    EXPECT_EQ(m.folder(), root() + "Sub/Deeper/");
    // The chain runs from "/" down to the current folder, so its second-to-last element is the
    // parent.
    const std::vector<std::string> chain = m.folderChain();
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain.front(), "/");
    EXPECT_EQ(chain[chain.size() - 2], root() + "Sub/");
    EXPECT_EQ(chain.back(), m.folder());
    EXPECT_FALSE(m.openEntry(0)); // a file
    EXPECT_FALSE(m.openFolder(root() + "missing"));
    EXPECT_EQ(m.folder(), root() + "Sub/Deeper/");
    ASSERT_TRUE(m.openParent());
    ASSERT_TRUE(m.openParent());
    EXPECT_EQ(m.folder(), root());
    // ".." parts are resolved, so this lands on Sub/.
    ASSERT_TRUE(m.openFolder(root() + "Sub/Deeper/../../Sub"));
    EXPECT_EQ(m.folder(), root() + "Sub/");

    // A remembered folder that is gone leaves the dialog somewhere real.
    settings.LastInstrumentDir = root() + "gone/";
    FileDialogModel elsewhere(settings, FileDialogModel::Kind::LoadInstrument);
    // Only that the fallback exists is checked, not which folder it is.
    EXPECT_TRUE(fs::is_directory(elsewhere.folder()));
}

TEST_F(FileDialog, TabCompletesATypedPathAsFarAsTheNamesAgree)
{
    file("Sounds/Strings/a.sf2");
    file("Sounds/Strange/b.sf2");
    file("Sounds/Piano.sf2");
    file("Sounds/.hidden/c.sf2");
    const std::string r = root();
    const struct {
        std::string typed;
        bool foldersOnly;
        std::string completed;
    } cases[] = {
        {r + "So", false, r + "Sounds/"},                // one folder: entered
        {r + "sounds", false, r + "Sounds/"},            // in any case
        {r + "Sounds/Str", false, r + "Sounds/Str"},     // two agree no further
        {r + "Sounds/Stri", false, r + "Sounds/Strings/"},
        {r + "Sounds/P", false, r + "Sounds/Piano.sf2"}, // a file: no slash
        {r + "Sounds/P", true, r + "Sounds/P"},          // the chooser completes folders only
        {r + "Sounds/x", false, r + "Sounds/x"},         // nothing matches
        {r + "Sounds/.h", false, r + "Sounds/.hidden/"}, // a dot typed asks for hidden ones
        {"relative", false, "relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(completePath(c.typed, c.foldersOnly, false), c.completed) << c.typed;
}

TEST_F(FileDialog, OpensInAHomeThatShowsSomethingElseAtTheRoot)
{
    // Copied at once because setenv may invalidate the pointer getenv returned.
    const char* saved = std::getenv("HOME");
    const std::string before = saved ? saved : "";
    file("home/.config/x");
    ::setenv("HOME", dir.file("home").c_str(), 1);
    EXPECT_EQ(startingFolder(false), "/"); // only hidden folders: it would look empty
    // With true the hidden .config counts, so home is chosen; the result is HOME as set plus a
    // slash, unresolved.
    EXPECT_EQ(startingFolder(true), dir.file("home") + "/");
    file("home/Music/y");
    EXPECT_EQ(startingFolder(false), dir.file("home") + "/");
    settings.LastInstrumentDir.clear();
    // With no remembered folder the model opens at home, resolved through fs::canonical unlike
    // startingFolder's result.
    EXPECT_EQ(FileDialogModel(settings, FileDialogModel::Kind::LoadInstrument).folder(),
              fs::canonical(dir.file("home")).string() + "/");
    // Only non-fatal EXPECT checks come before this, so HOME is restored even when one fails; an
    // unset HOME is unset again.
    if (saved)
        ::setenv("HOME", before.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(FileDialog, SelectsUpTo256FilesOrOneFolder)
{
    file("Folder/x");
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // Three-digit padding keeps numeric order, so entry 1 is s000.wav and entry 256 is
        // s255.wav; the folder takes entry 0.
        std::snprintf(name, sizeof name, "s%03i.wav", i);
        file(name);
    }
    FileDialogModel m(settings, FileDialogModel::Kind::LoadInstrument, root());
    ASSERT_EQ(m.entries().size(), 301u);
    m.click(0); // a folder: the load dialog selects files only
    EXPECT_TRUE(m.selectedPaths().empty());
    // A plain click on s000.wav starts the selection; true as the third argument extends it to
    // entry 300, a range of 300 files cut to the first 256.
    m.click(1);
    m.click(300, false, true);
    std::vector<std::string> paths = m.selectedPaths();
    ASSERT_EQ(paths.size(), 256u);
    EXPECT_EQ(paths.front(), root() + "s000.wav");
    EXPECT_EQ(paths.back(), root() + "s255.wav");
    // A plain click replaces the range with s004.wav; with the second argument true, entry 3 adds
    // s002, entry 5 removes s004 again and entry 9 adds s008.
    m.click(5);
    m.click(3, true);
    m.click(5, true);
    m.click(9, true);
    EXPECT_EQ(m.selectedPaths(), (std::vector<std::string>{root() + "s002.wav", root() + "s008.wav"}));

    FileDialogModel chooser(settings, FileDialogModel::Kind::ChooseFolder, root());
    EXPECT_EQ(chooser.title(), "Select root folder:");
    // With nothing clicked the chooser's answer is the folder shown; clicking a folder entry makes
    // that the answer.
    EXPECT_EQ(chooser.chosenFolder(), root());
    chooser.click(0);
    EXPECT_EQ(chooser.chosenFolder(), root() + "Folder/");
}

TEST_F(FileDialog, TheFirstPathDecidesTheLoad)
{
    const std::string r = root();
    // Only the first path decides: an instrument extension, in any case as x.SF2 shows, gives one
    // "file" call, .aif or .aiff a "sample" call, anything else none; later paths are not loaded.
    // Part 15 is accepted, part 16 refused.
    const struct {
        std::vector<std::string> paths;
        int part;
        std::vector<LoadCall> calls;
    } cases[] = {
        {{r + "a/x.SF2", r + "b/y.wav"}, 2, {{"file", 2, r + "a/x.SF2", 0, true}}},
        {{r + "a/k.col"}, 0, {{"file", 0, r + "a/k.col", 0, true}}},
        {{r + "a/y.aiff", r + "b/x.sf2"}, 15, {{"sample", 15, r + "a/y.aiff", 0, false}}},
        {{r + "a/y.aif"}, 1, {{"sample", 1, r + "a/y.aif", 0, false}}},
        {{r + "a/n.txt"}, 1, {}},
        {{r + "a/y.wav"}, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front());
        RecordingTarget target;
        // Cleared each time so the check below shows that every dispatch, even one that loads
        // nothing, remembers the first path's folder.
        settings.LastInstrumentDir.clear();
        EXPECT_EQ(FileDialogModel::dispatchPaths(c.paths, c.part, target, settings), !c.calls.empty());
        EXPECT_EQ(target.calls, c.calls);
        EXPECT_EQ(settings.LastInstrumentDir, r + "a/");
    }

    file("s.sfz");
    FileDialogModel m(settings, FileDialogModel::Kind::LoadInstrument, r);
    RecordingTarget target;
    EXPECT_FALSE(m.dispatch(0, target)); // nothing selected
    m.click(0);
    ASSERT_TRUE(m.dispatch(0, target));
    EXPECT_EQ(target.calls, (std::vector<LoadCall>{{"file", 0, r + "s.sfz", 0, true}}));
    EXPECT_EQ(settings.LastInstrumentDir, r);
}

TEST(RootChoices, RootHomeAndMountedVolumes)
{
    // Lines in the /proc/mounts layout, where "\040" is the escape for a space.
    const char* mounts = "sysfs /sys sysfs rw,nosuid 0 0\n"
                         "/dev/sda1 / ext4 rw 0 0\n"
                         "/dev/sdb1 /media/me/My\\040Disk vfat rw 0 0\n"
                         "tmpfs /run/media/me/ram tmpfs rw 0 0\n"
                         "/dev/sdc1 /mnt/data ext4 rw 0 0\n"
                         "/dev/sdc1 /mnt/data ext4 rw 0 0\n"
                         "/dev/sdd1 /mediafoo ext4 rw 0 0\n"
                         "/dev/sde1 /run/media/me/STICK exfat rw 0 0\n"
                         "broken line\n";
    // Expected: "/" first, then the given home, then mount points under /media/, /mnt/ and
    // /run/media/ in table order, labelled with their last folder name and full path. /sys, the
    // tmpfs under /run/media, the repeated /mnt/data, /mediafoo and the broken line give nothing.
    const std::vector<RootChoice> choices = rootChoicesFrom(mounts, "/home/me");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/", "/"},
        {"Home (/home/me)", "/home/me/"},
        {"My Disk (/media/me/My Disk)", "/media/me/My Disk/"},
        {"data (/mnt/data)", "/mnt/data/"},
        {"STICK (/run/media/me/STICK)", "/run/media/me/STICK/"},
    };
    ASSERT_EQ(choices.size(), expected.size());
    for (size_t i = 0; i < choices.size(); ++i) {
        EXPECT_EQ(choices[i].label, expected[i].first);
        EXPECT_EQ(choices[i].path, expected[i].second);
    }
    // Real mounts vary by machine, so only the root entry at the front is checked.
    EXPECT_EQ(rootChoices().front().path, "/");
}

} // namespace
} // namespace tv::test
