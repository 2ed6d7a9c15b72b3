/*
 * Turns the sample an SFZ region names into an ImportSample header that says where its frames lie.
 * readSfzSampleFile looks at the first twelve bytes. WAV and AIFF headers are read in place by
 * their header readers, and the header points at the file itself. FLAC and Ogg streams are decoded
 * by libsndfile into 16-bit frames and written to the wave cache when no cache entry is found.
 * builtinSfzSample writes one cycle of a sine, or of zeros, to the cache the same way. Both cached
 * kinds are described by cachedSample, so a caller cannot tell a decoded file from a plain 16-bit
 * one.
 */
#include "import/sfz/SfzSamples.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "import/sfz/SfzText.h"
#include "import/wav_aiff/SampleFileInfo.h"
#include "samples/WaveCache.h"
#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

namespace {

// Decoded data above this (in 16-bit values) is cut off: a hostile stream
// cannot claim its way into all of memory.
constexpr sf_count_t kMaxDecodedValues = sf_count_t(1) << 28;

// Middle C over one cycle of this many frames.
constexpr int kSineFrames = 256;
// The *sine rate is this times kSineFrames, about 66977 Hz, so one 256-frame cycle lasts one
// period of middle C.
constexpr double kMiddleC = 261.6255653005986;

// Strips only the last extension and keeps a leading dot: "Piano C4.v2.flac" becomes "Piano
// C4.v2", while ".flac" stays ".flac". Both name fields get the same text, and snprintf cuts it to
// the field size with a terminating zero.
void nameAfter(ImportSample& header, const std::string& path)
{
    std::string name = fileNameOf(path).c_str();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    std::snprintf(header.name, sizeof header.name, "%s", name.c_str());
    std::snprintf(header.name2, sizeof header.name2, "%s", name.c_str());
}

// 16-bit frames in a cache file become a plain sample header.
SfzSampleFile cachedSample(const std::string& cachePath, int64_t dataBytes, int channels, double rate)
{
    SfzSampleFile file;
    ImportSample& h = file.header;
    h.formatTag = 1;
    h.bits = 16;
    h.channels = uint16_t(channels);
    h.stereo = channels == 2 ? 1 : 0;
    h.frameBytes = uint16_t(2 * channels);
    h.sampleRate = float(rate);
    h.dataOffset = uint32_t(kWaveCacheGuardBytes);
    // Capped to the 31-bit range, then rounded down to whole frames: 10 bytes of stereo, at 4
    // bytes a frame, become 8; a lone byte of mono becomes 0 and leaves ok false.
    h.dataBytes = uint32_t(std::min<int64_t>(dataBytes, 0x7fffffff) / h.frameBytes * h.frameBytes);
    h.dataFile = cachePath;
    h.dataFileSet = 1;
    file.ok = h.dataBytes > 0;
    return file;
}

// FLAC and Ogg Vorbis through libsndfile, once; later loads find the cache.
SfzSampleFile decodedSample(const std::string& path, int64_t fileSize, const std::string& cacheFolder)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
        return {};
    // Closes the libsndfile handle on every return below, the refusals included, and also after a
    // cache hit, when nothing is read.
    struct Closer {
        SNDFILE* sf;
        ~Closer() { sf_close(sf); }
    } closer{sf};
    if (info.channels < 1 || info.channels > 2 || info.samplerate < 1 || info.samplerate > 10000000)
        return {};

    WaveCacheKey key;
    key.source = path;
    key.folder = cacheFolder;
    key.offset = 0;
    key.bytes = uint32_t(std::min<int64_t>(fileSize, 0xffffffff));
    key.kind = "_sfz";
    int64_t dataBytes = 0;
    // The cache lookup is given the frame size, 2 bytes per channel. An empty result means no
    // cache was found, so the stream is decoded now.
    std::string cache = findWaveCache(key, 2 * info.channels, dataBytes);
    if (cache.empty()) {
        std::vector<int16_t> values;
        std::vector<int16_t> chunk(size_t(4096 * info.channels));
        // Each read asks libsndfile for 4096 frames converted to 16-bit. The cap is checked before
        // each read, so the total may pass it by up to one chunk.
        while (sf_count_t(values.size()) < kMaxDecodedValues) {
            const sf_count_t got = sf_readf_short(sf, chunk.data(), 4096);
            if (got <= 0)
                break;
            values.insert(values.end(), chunk.begin(), chunk.begin() + got * info.channels);
        }
        if (values.empty())
            return {};
        cache = writeWaveCache(key, values.data(), values.size() * sizeof(int16_t));
        dataBytes = int64_t(values.size() * sizeof(int16_t));
        if (cache.empty())
            return {};
    }
    // A fresh decode and a cache hit end alike: the header points at the cache file, never at the
    // compressed source.
    SfzSampleFile file = cachedSample(cache, dataBytes, info.channels, info.samplerate);
    nameAfter(file.header, path);
    return file;
}

} // namespace

SfzSampleFile readSfzSampleFile(const std::string& path, const std::string& cacheFolder)
{
    if (!isRegularFile(path))
        return {};
    BinaryFile f(path);
    char head[12] = {};
    // Fewer than four bytes read match no kind. Because head is zero-filled, a short file compares
    // zeros at offset 8.
    if (!f.isOpen() || f.readAt(0, head, sizeof head) < 4)
        return {};
    SfzSampleFile file;
    auto at = [&](size_t offset, const char* text) { return std::memcmp(head + offset, text, 4) == 0; };
    if (at(0, "RIFF") && at(8, "WAVE")) {
        f.seek(12);
        file.ok = readSfzWaveHeader(file.header, f);
    } else if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) {
        f.seek(12);
        file.ok = readSfzAiffHeader(file.header, f);
    } else if (at(0, "fLaC") || at(0, "OggS")) {
        // The size goes into the cache key, and this handle is closed before libsndfile opens the
        // path on its own.
        const int64_t size = f.size();
        f.close();
        return decodedSample(path, size, cacheFolder);
    }
    if (!file.ok)
        return {};
    file.header.dataFile = path;
    file.header.dataFileSet = 1;
    nameAfter(file.header, path);
    return file;
}

SfzSampleFile builtinSfzSample(const std::string& name, const std::string& sfzPath, const std::string& cacheFolder)
{
    const bool sine = name == "*sine";
    if (!sine && name != "*silence")
        return {};
    // Silence is 256 zeros; the sine peaks at 32000, inside the 16-bit range.
    std::vector<int16_t> values(kSineFrames, 0);
    if (sine)
        for (int i = 0; i < kSineFrames; ++i)
            values[size_t(i)] = int16_t(std::lround(32000.0 * std::sin(2.0 * M_PI * i / kSineFrames)));

    WaveCacheKey key;
    key.source = sfzPath;
    key.folder = cacheFolder;
    key.kind = sine ? "_sine" : "_silence";
    int64_t dataBytes = 0;
    std::string cache = findWaveCache(key, 2, dataBytes);
    // A cache entry of any length other than the 512 bytes built here is written again.
    if (cache.empty() || dataBytes != int64_t(values.size() * sizeof(int16_t))) {
        cache = writeWaveCache(key, values.data(), values.size() * sizeof(int16_t));
        dataBytes = int64_t(values.size() * sizeof(int16_t));
    }
    if (cache.empty())
        return {};
    SfzSampleFile file = cachedSample(cache, dataBytes, 1, sine ? kMiddleC * kSineFrames : 44100.0);
    std::snprintf(file.header.name, sizeof file.header.name, "%s", name.c_str() + 1);
    std::snprintf(file.header.name2, sizeof file.header.name2, "%s", name.c_str() + 1);
    if (sine) {
        // The sine loops over its whole cycle, from frame 0 to frame 256; silence gets no loop.
        file.header.loopOn = 1;
        file.header.loopStart = 0;
        file.header.loopEnd = kSineFrames;
    }
    return file;
}

} // namespace tv
