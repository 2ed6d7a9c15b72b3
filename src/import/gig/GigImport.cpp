/*
 * Runs a .gig import. It reads the chunk tree, scans the wave pool into the sample table and
 * builds presets, layers and zones from the instruments. It then expands into the wave cache the
 * compressed waves that the requested preset plays, and applies loops last. cacheGigSample either
 * reuses a cached expansion or decompresses and writes one, then points the sample at the cache
 * file as an uncompressed wave. Failures become problem texts and do not stop the import.
 */
#include "import/gig/GigImport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "import/gig/GigChunks.h"
#include "import/gig/GigDecompress.h"
#include "import/gig/GigInstruments.h"
#include "import/gig/GigWaves.h"
#include "samples/WaveCache.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

// The samples the listed zones of the requested preset play (all presets
// for -1).
std::vector<char> samplesPlayed(const ImportTables& tables, int requestedPreset)
{
    std::vector<char> played(tables.samples.size(), 0);
    // Parses space-separated hex numbers in the form the instrument builder writes them ("%04x "
    // for layers, "%08x " for zones); it stops at the first token strtoul cannot read.
    auto indexes = [](const std::string& list) {
        std::vector<size_t> out;
        const char* p = list.c_str();
        char* end = nullptr;
        for (unsigned long v = std::strtoul(p, &end, 16); end != p; v = std::strtoul(p, &end, 16)) {
            out.push_back(v);
            p = end;
        }
        return out;
    };
    // Presets are read from index 1, so requested preset n (0-based) matches index n + 1; index 0
    // is never visited.
    for (int preset = 1; preset <= tables.presetCount(); ++preset) {
        if (requestedPreset >= 0 && preset != requestedPreset + 1)
            continue;
        for (size_t layer : indexes(tables.presets[size_t(preset)].layerList)) {
            // Layer, zone and sample indexes that fall outside their tables are skipped.
            if (layer >= tables.layers.size())
                continue;
            for (size_t zone : indexes(tables.layers[layer].zoneList))
                if (zone < tables.zones.size() && tables.zones[zone].sampleIndex < played.size())
                    played[tables.zones[zone].sampleIndex] = 1;
        }
    }
    return played;
}

} // namespace

bool cacheGigSample(ImportSample& s, const std::string& source, const std::string& cacheFolder)
{
    // Only compressed samples with data are handled; for anything else it returns false and
    // changes nothing.
    if (!s.gigCompressed || s.dataBytes == 0)
        return false;
    const int frameBytes = gigFrameBytes(s);
    // The key combines the source path, the cache folder, and the compressed wave's offset and
    // byte count in that source.
    WaveCacheKey key{source, cacheFolder, s.dataOffset, s.dataBytes, ""};
    int64_t bytes = 0;
    std::string path = findWaveCache(key, frameBytes, bytes);
    // A cache whose length disagrees with the wave's frame count is a
    // damaged one: made again.
    if (!path.empty() && s.gigFrames > 0 && bytes != int64_t(s.gigFrames) * frameBytes)
        path.clear();
    if (path.empty()) {
        BinaryFile file(source);
        // The compressed bytes must lie wholly inside the file.
        if (!file.isOpen() || int64_t(s.dataOffset) + s.dataBytes > file.size())
            return false;
        std::vector<uint8_t> compressed(s.dataBytes);
        if (file.readAt(s.dataOffset, compressed.data(), compressed.size()) != compressed.size())
            return false;
        std::vector<uint8_t> frames;
        if (s.bits == 24)
            decompressGig24(compressed.data(), compressed.size(), s.channels, s.gigCompressionMode, frames);
        else if (s.bits == 16)
            decompressGig16(compressed.data(), compressed.size(), s.channels, frames);
        else
            return false;
        // A trailing partial frame is dropped: with 6-byte frames, 1000 bytes become 996.
        frames.resize(frames.size() / size_t(frameBytes) * size_t(frameBytes));
        if (frames.empty())
            return false;
        path = writeWaveCache(key, frames.data(), frames.size());
        if (path.empty())
            return false;
        bytes = int64_t(frames.size());
    }
    s.dataFile = path;
    s.dataFileSet = 1;
    // From here on the sample reads as plain frames starting after the cache file's guard bytes.
    s.dataOffset = uint32_t(kWaveCacheGuardBytes);
    s.dataBytes = uint32_t(std::min<int64_t>(bytes, 0xffffffff));
    s.gigCompressed = 0;
    return true;
}

GigImportResult importGig(BinaryFile& file, const std::string& path, ImportTables& tables, int requestedPreset,
                          const std::string& cacheFolder)
{
    GigImportResult result;
    GigChunk root;
    if (!readGigChunks(file, root))
        return result;
    GigWavePool pool = scanGigPool(root);
    readGigWaves(root, path, pool, tables.samples);
    result.problems = pool.problems;
    // Without instruments the tables are emptied, but the wave pool's problems are still returned.
    if (!readGigInstruments(root, pool.versionMajor, tables)) {
        tables = ImportTables{};
        return result;
    }

    const std::vector<char> played = samplesPlayed(tables, requestedPreset);
    int failed = 0;
    std::string firstFailed;
    for (size_t i = 0; i < tables.samples.size(); ++i) {
        ImportSample& s = tables.samples[i];
        // Compressed samples that no selected zone plays are left as they are.
        if (!s.gigCompressed || !played[i])
            continue;
        // Samples with dataFileSet read from their own dataFile; the others read from the imported
        // file.
        const std::string source = s.dataFileSet ? s.dataFile : path;
        if (!cacheGigSample(s, source, cacheFolder)) {
            // Silent rather than noise.
            s.dataBytes = 0;
            s.gigCompressed = 0;
            // Only the first failure's name is reported, together with the count.
            if (!failed++)
                firstFailed = s.name;
        }
    }
    if (failed) {
        char text[1200];
        std::snprintf(text, sizeof text,
                      "%s\r\n%i compressed samples could not be expanded and stay silent (the first is \"%s\").",
                      path.c_str(), failed, firstFailed.c_str());
        result.problems.push_back(text);
    }
    applyGigSampleLoops(tables);
    return result;
}

} // namespace tv
