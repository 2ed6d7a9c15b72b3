/*
 * Checks how wave cache files are named, written and found again. The name comes from the source
 * path, an optional folder, two numbers and an optional kind. A written file holds the data
 * between zero padding, and a later lookup accepts it only when its size fits the frame size. When
 * the configured folder cannot be made, the cache goes under XDG_CACHE_HOME.
 */
#include "samples/WaveCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace tv {
namespace {

TEST(WaveCache, NamesComeFromTheSourceAndTheCompressedData)
{
    // An empty folder puts the cache in giga_cache beside the source. A trailing slash or
    // backslash is dropped, backslashes become '/', only the last extension is removed (Piano.v2
    // stays), and kind follows the base name.
    const struct {
        const char* source;
        const char* folder;
        const char* kind;
        const char* path;
    } cases[] = {
        {"/fonts/Piano.sf3", "", "", "/fonts/giga_cache/Piano_00000010_0000ABCD.wave"},
        {"/fonts/Piano.sf3", "/caches", "", "/caches/Piano_00000010_0000ABCD.wave"},
        {"/fonts/Piano.sf3", "/caches/", "", "/caches/Piano_00000010_0000ABCD.wave"},
        {"/fonts/Piano.sf3", "D:\\caches\\", "", "D:/caches/Piano_00000010_0000ABCD.wave"},
        {"C:\\Fonts\\Piano.v2.sf3", "", "", "C:/Fonts/giga_cache/Piano.v2_00000010_0000ABCD.wave"},
        {"/fonts/Piano.sf3", "", "_LR", "/fonts/giga_cache/Piano_LR_00000010_0000ABCD.wave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The two numbers print as eight uppercase hex digits: 0x10 gives 00000010 and 0xabcd
        // gives 0000ABCD.
        EXPECT_EQ(waveCachePath({c.source, c.folder, 0x10, 0xabcd, c.kind}), c.path);
    }
}

TEST(WaveCache, WrittenWholeAndFoundAgain)
{
    test::TempDir dir;
    const WaveCacheKey key{dir.file("font.sf3"), "", 100, 2000, ""};
    int64_t bytes = -1;
    // Nothing has been written yet, so the lookup gives an empty path.
    EXPECT_EQ(findWaveCache(key, 2, bytes), "");

    const int16_t frames[3] = {1, -2, 3};
    const std::string path = writeWaveCache(key, frames, sizeof frames);
    // 100 and 2000 become 00000064 and 000007D0 in the name.
    ASSERT_EQ(path, dir.file("giga_cache/font_00000064_000007D0.wave"));
    const std::string content = dir.read("giga_cache/font_00000064_000007D0.wave");
    // The three 16-bit frames (6 bytes) sit between two 2048-byte blocks of zeros.
    ASSERT_EQ(content.size(), 4096u + 6);
    EXPECT_EQ(content.substr(0, 2048), std::string(2048, '\0'));
    EXPECT_EQ(content.substr(2048, 6), std::string("\x01\x00\xfe\xff\x03\x00", 6));
    EXPECT_EQ(content.substr(2054), std::string(2048, '\0'));
    // Exactly one entry may remain, so the write must rename or remove whatever it wrote first.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("giga_cache")),
                            std::filesystem::directory_iterator()),
              1) << "the temporary file was left behind";

    EXPECT_EQ(findWaveCache(key, 2, bytes), path);
    EXPECT_EQ(bytes, 6);
    // A file that cannot hold whole frames was not written by us.
    EXPECT_EQ(findWaveCache(key, 4, bytes), "");
    // 4000 zero bytes are fewer than the 4096 bytes of padding alone, so the lookup must refuse
    // them.
    dir.write("giga_cache/font_00000064_000007D0.wave", std::string(4000, '\0'));
    EXPECT_EQ(findWaveCache(key, 2, bytes), "");
}

TEST(WaveCache, UnwritableFolderFallsBackToTheUserCache)
{
    test::TempDir dir;
    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string saved = before ? before : "";
    // Points the user cache into the temporary folder so the fallback lands there. The earlier
    // value is put back at the end, since only EXPECTs run in between.
    setenv("XDG_CACHE_HOME", dir.file("user").c_str(), 1);

    // The setting names a folder that cannot exist: its parent is a file.
    dir.write("blocker", "x");
    const WaveCacheKey key{dir.file("font.sf3"), dir.file("blocker/cache"), 4, 8, ""};
    const int16_t frames[2] = {7, 8};
    const std::string path = writeWaveCache(key, frames, sizeof frames);
    EXPECT_EQ(path.rfind(dir.file("user") + "/tarvidonix/giga_cache/font_", 0), 0u) << path;
    int64_t bytes = 0;
    EXPECT_EQ(findWaveCache(key, 2, bytes), path);
    EXPECT_EQ(bytes, 4);

    // The same name in another folder is another source.
    const WaveCacheKey other{dir.file("elsewhere/font.sf3"), dir.file("blocker/cache"), 4, 8, ""};
    // A lookup for a source in another folder finds nothing, though it has the same file name and
    // settings.
    EXPECT_EQ(findWaveCache(other, 2, bytes), "");

    if (before)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace tv
