/*
 * Checks the path helpers. The splitters cut at the last '/' or '\\'. toNativePath and joinPath
 * turn or add separators. folderExists and fileExists test the disk and tell files from folders,
 * accepting either separator. Both reject a path with an embedded zero byte.
 */
#include "util/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

TEST(PathParts, SplitsOnEitherSeparator)
{
    struct Case {
        std::string_view path;
        std::string_view folder;
        std::string_view fileName;
        std::string_view extension;
    };
    // The folder keeps its trailing separator so that folder plus name rebuilds the path. The
    // extension starts at the last dot within the name only, so ".hidden" is its own extension and
    // "name." has ".".
    const Case cases[] = {
        {"/usr/share/sounds/piano.sf2", "/usr/share/sounds/", "piano.sf2", ".sf2"},
        {"Sounds\\piano.sf2", "Sounds\\", "piano.sf2", ".sf2"},
        {"C:\\Samples\\Kit\\snare.wav", "C:\\Samples\\Kit\\", "snare.wav", ".wav"},
        {"mixed/dir\\file.tar.gz", "mixed/dir\\", "file.tar.gz", ".gz"},
        {"mixed\\dir/file", "mixed\\dir/", "file", ""},
        // A dot in a folder name is not an extension.
        {"dir.v2/file", "dir.v2/", "file", ""},
        {"dir.v2\\file", "dir.v2\\", "file", ""},
        {"a/b.c/", "a/b.c/", "", ""},
        {"folder/", "folder/", "", ""},
        {"/", "/", "", ""},
        {"file.txt", "", "file.txt", ".txt"},
        {"noext", "", "noext", ""},
        // ':' is an ordinary name character on Linux.
        {"C:foo.wav", "", "C:foo.wav", ".wav"},
        {".hidden", "", ".hidden", ".hidden"},
        {"dir/name.", "dir/", "name.", "."},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.path << '"');
        EXPECT_EQ(folderOf(c.path).view(), c.folder);
        EXPECT_EQ(fileNameOf(c.path).view(), c.fileName);
        EXPECT_EQ(extensionOf(c.path).view(), c.extension);
        // Folder and name together give back the path.
        EXPECT_EQ(std::string(folderOf(c.path).view()) + std::string(fileNameOf(c.path).view()),
                  c.path);
    }
}

TEST(PathParts, ToNativePathTurnsBackslashesIntoSlashes)
{
    EXPECT_EQ(toNativePath("Sounds\\piano.sf2"), "Sounds/piano.sf2");
    // Only backslashes change, so a leading "\\\\" becomes "//" and "C:" is left alone.
    EXPECT_EQ(toNativePath("\\\\a\\b/c\\"), "//a/b/c/");
    EXPECT_EQ(toNativePath("C:foo/bar"), "C:foo/bar");
    EXPECT_EQ(toNativePath(""), "");
}

TEST(PathParts, JoinPathAddsExactlyOneSeparator)
{
    struct Case {
        std::string_view folder;
        std::string_view name;
        std::string_view expected;
    };
    // joinPath adds '/' unless the folder is empty or already ends in either separator. "C:" is
    // not special, so it gets "/", and an empty name still leaves the separator.
    const Case cases[] = {
        {"a", "b.wav", "a/b.wav"},
        {"a/", "b.wav", "a/b.wav"},
        {"a\\", "b.wav", "a\\b.wav"},
        {"/", "b.wav", "/b.wav"},
        {"C:", "b.wav", "C:/b.wav"},
        {"", "b.wav", "b.wav"},
        {"a", "", "a/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.folder << "\" + \"" << c.name << '"');
        EXPECT_EQ(joinPath(c.folder, c.name).view(), c.expected);
    }
}

// Each test gets a fresh temporary folder holding sub/file.wav.
class PathExists : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir_.path() / "sub");
        dir_.write("sub/file.wav", "data");
    }

    std::string folder() const { return dir_.file("sub"); }
    std::string file() const { return dir_.file("sub/file.wav"); }

    tv::test::TempDir dir_;
    // root_ is declared after dir_, so dir_ is already constructed when root_ copies its path.
    fs::path root_ = dir_.path();
};

TEST_F(PathExists, FilesAndFoldersAreToldApart)
{
    struct Case {
        std::string path;
        bool isFolder;
        bool isFile;
    };
    // A trailing '/' after a file makes the path neither a file nor a folder. Backslash joins are
    // accepted. Paths below a missing folder, or below a file, are false for both.
    const Case cases[] = {
        {folder(), true, false},
        {folder() + "/", true, false},
        {file(), false, true},
        {file() + "/", false, false},
        {root_.string() + "\\sub", true, false},
        {root_.string() + "\\sub\\file.wav", false, true},
        {folder() + "/missing.wav", false, false},
        {(root_ / "missing" / "deeper").string(), false, false},
        {file() + "/below-a-file", false, false},
        {"", false, false},
        // The OS would stop at the zero and answer for file() instead.
        {file() + std::string(1, '\0') + "junk", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderExists(c.path), c.isFolder);
        EXPECT_EQ(fileExists(c.path), c.isFile);
    }
}

}  // namespace
}  // namespace tv
