#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/FolderWalk.h"

namespace tv::test {
namespace {

// Collects each reported file's full path relative to dir by cutting the root and its separator;
// returning true keeps the walk going.
std::vector<std::string> walked(const TempDir& dir, const FolderWalkOptions& options)
{
    std::vector<std::string> files;
    const size_t base = dir.path().string().size() + 1;
    walkFolder(dir.path().string(), options, [&](const std::string&, const std::string&, const std::string& full) {
        files.push_back(full.substr(base));
        return true;
    });
    return files;
}

// a/b/c/d with a file at each level, a link from the bottom back to the top
// and a hidden folder.
TEST(FolderWalk, BreadthFirstThroughLinkLoopsWithinItsBounds)
{
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directories(dir.path() / "a" / "b" / "c" / "d");
    fs::create_directories(dir.path() / ".hidden");
    dir.write("top.wav", "x");
    dir.write("a/b/two.wav", "x");
    dir.write("a/b/c/d/four.wav", "x");
    dir.write(".hidden/h.wav", "x");
    // The directory link points back at the root, so following it naively would loop forever.
    fs::create_directory_symlink(dir.path(), dir.path() / "a" / "b" / "c" / "d" / "loop");
    fs::create_symlink(dir.path() / "top.wav", dir.path() / "a" / "link.wav");

    struct Case {
        const char* what;
        bool recursive, skipHidden;
        size_t maxFolders;
        std::vector<std::string> files;
    };
    // Expected lists are breadth-first: root files, then each deeper level. The loop link adds
    // nothing, and the file link is reported as a file. With maxFolders 3, only the root, a and
    // a/b are read, so four.wav is never reached.
    const Case cases[] = {
        {"everything once", true, false, 100, {"top.wav", ".hidden/h.wav", "a/link.wav", "a/b/two.wav", "a/b/c/d/four.wav"}},
        {"hidden passed over", true, true, 100, {"top.wav", "a/link.wav", "a/b/two.wav", "a/b/c/d/four.wav"}},
        {"one folder", false, true, 100, {"top.wav"}},
        {"three folders at most", true, true, 3, {"top.wav", "a/link.wav", "a/b/two.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderWalkOptions options;
        options.recursive = c.recursive;
        options.skipHidden = c.skipHidden;
        options.maxFolders = c.maxFolders;
        EXPECT_EQ(walked(dir, options), c.files);
    }
    FolderWalkOptions fewEntries;
    fewEntries.maxEntries = 2;
    // The entry cap ends the walk after a single file is reported.
    EXPECT_EQ(walked(dir, fewEntries).size(), 1u);
}

} // namespace
} // namespace tv::test
