// Cache files of decompressed sample data. A sample stored compressed is
// decoded once into a plain file, and the sample is pointed at that file;
// later loads find it and skip the decoding.
//
// A cache file holds 2048 zero bytes, the frames, and 2048 zero bytes. It is
// named after the source file and the offset and size of the compressed
// data, so one folder serves many instruments, and instruments sharing a
// source share its cache files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

constexpr int64_t kWaveCacheGuardBytes = 2048;

struct WaveCacheKey {
    std::string source;   // the file holding the compressed data
    std::string folder;   // the cache folder setting; empty: beside the source
    uint32_t offset = 0;  // of the compressed data in the source
    uint32_t bytes = 0;
    std::string kind;     // added to the name, for caches laid out otherwise
};

// The cache file's path in its own folder: the setting's folder (a trailing
// separator removed), else "giga_cache" beside the source.
std::string waveCachePath(const WaveCacheKey& key);

// The path of an existing cache file for the key, looked for in its own
// folder and then in the user's cache folder, or empty. A file too short
// to hold its guards, or whose frame data is not whole frames of
// `frameBytes`, is not taken.
std::string findWaveCache(const WaveCacheKey& key, int frameBytes, int64_t& dataBytes);

// Writes a cache file for the key under a temporary name and renames it, so
// a cache file is whole or absent. Where the cache's own folder cannot be
// made or written (a source on a read-only medium, say) the file goes to the
// user's cache folder. Returns the path written, or empty.
std::string writeWaveCache(const WaveCacheKey& key, const void* data, size_t bytes);

} // namespace tv
