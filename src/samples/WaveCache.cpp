/*
 * Builds the paths of decompressed-sample cache files from a key, accepts an existing file only if
 * its size fits the zero guards and the frame size, and writes new files with a zero guard on each
 * side. Lookup and writing both try the same two places in the same order. The first is the
 * cache's own folder: the setting's folder, or giga_cache beside the source. The second is the
 * user's cache folder, where a hash of the source's folder is added to the file name.
 */
#include "samples/WaveCache.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "util/Path.h"
#include "util/Places.h"
#include "util/ReplaceFile.h"

namespace tv {

namespace {

// The file name without its last extension. A dot at position 0 is not taken as one, so ".hidden"
// stays whole, and "dir/piano.sf3" gives "piano".
std::string baseNameOf(const std::string& source)
{
    std::string name = fileNameOf(source).c_str();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// Offset and size are written as eight uppercase hex digits each. Base "piano", empty kind, offset
// 0x1A2B and 4096 bytes give "piano_00001A2B_00001000.wave". The tail is at most 23 characters,
// which fits in 32.
std::string fileNameFor(const std::string& base, const WaveCacheKey& key)
{
    char tail[32];
    std::snprintf(tail, sizeof tail, "_%08X_%08X.wave", key.offset, key.bytes);
    return base + key.kind + tail;
}

std::string ownFolder(const WaveCacheKey& key)
{
    // Trailing slashes are stripped down to one character, so a folder of "/" alone is kept as it
    // is.
    if (!key.folder.empty()) {
        std::string folder = toNativePath(key.folder);
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    return toNativePath(std::string(folderOf(key.source).c_str()) + "giga_cache");
}

// In the user's folder, caches of sources from many folders meet; the
// source folder's hash keeps two "piano.sf3" apart.
std::string userCachePath(const WaveCacheKey& key)
{
    std::error_code ec;
    const std::string source = toNativePath(key.source);
    // With the error code set, absolute yields an empty path instead of throwing, and the hash is
    // then that of an empty folder name.
    std::string folder = std::filesystem::absolute(source, ec).parent_path().string();
    // A 32-bit xor-then-multiply hash over each byte of the folder path, written as eight hex
    // digits after the base name.
    uint32_t hash = 2166136261u;
    for (unsigned char c : folder)
        hash = (hash ^ c) * 16777619u;
    char tag[16];
    std::snprintf(tag, sizeof tag, "_%08X", hash);
    return userCacheFolder() + "giga_cache/" + fileNameFor(baseNameOf(key.source) + tag, key);
}

// The size less both guards must be whole frames when frameBytes is positive; zero or less skips
// that test. A file of 2*2048+4000 bytes with frameBytes 4 gives dataBytes 4000. On false,
// dataBytes is left untouched.
bool existingCache(const std::string& path, int frameBytes, int64_t& dataBytes)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec) || size < uint64_t(2 * kWaveCacheGuardBytes))
        return false;
    const int64_t bytes = int64_t(size) - 2 * kWaveCacheGuardBytes;
    if (frameBytes > 0 && bytes % frameBytes != 0)
        return false;
    dataBytes = bytes;
    return true;
}

bool writeFile(const std::string& path, const void* data, size_t bytes)
{
    std::error_code ec;
    // An error making the folders is ignored here; replaceFile then fails, and the caller moves on
    // to the next path.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Built once and shared by every write, as both the leading and the trailing guard.
    static const std::vector<uint8_t> guard(kWaveCacheGuardBytes, 0);
    // A cache can always be made again: it need not wait for the disk.
    return replaceFile(path, {{guard.data(), guard.size()}, {data, bytes}, {guard.data(), guard.size()}}, false);
}

} // namespace

std::string waveCachePath(const WaveCacheKey& key)
{
    return ownFolder(key) + "/" + fileNameFor(baseNameOf(key.source), key);
}

// The user's folder is checked only when the own folder has no acceptable file. dataBytes is set
// by the file that is returned.
std::string findWaveCache(const WaveCacheKey& key, int frameBytes, int64_t& dataBytes)
{
    for (const std::string& path : {waveCachePath(key), userCachePath(key)})
        if (existingCache(path, frameBytes, dataBytes))
            return path;
    return {};
}

// The user's folder is written only when writing the own folder fails. Nothing is removed from
// either place.
std::string writeWaveCache(const WaveCacheKey& key, const void* data, size_t bytes)
{
    for (const std::string& path : {waveCachePath(key), userCachePath(key)})
        if (writeFile(path, data, bytes))
            return path;
    return {};
}

} // namespace tv
