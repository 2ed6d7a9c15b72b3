// The GigaStudio reader over hostile bytes: the chunk walk, the wave pool
// (extension files included), the instrument build, the instrument list and
// both decoders, through a whole load of the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "import/Recognition.h"
#include "import/gig/GigDecompress.h"
#include "import/gig/GigWaves.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"

namespace {

void writeFile(const std::string& path, const void* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/tarvidonix-gig-fuzz-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes serve as the instrument file and as its first extension
    // file, so waves are found in both.
    const std::string path = scratchFolder() + "/fuzz.gig";
    writeFile(path, data, size);
    writeFile(scratchFolder() + "/fuzz.gx01", data, size);

    std::vector<uint8_t> out;
    tv::decompressGig16(data, size, 1, out);
    tv::decompressGig16(data, size, 2, out);
    tv::decompressGig24(data, size, 1, size ? data[0] : 0, out);
    tv::decompressGig24(data, size, 2, 0, out);

    (void)tv::listGigInstruments(path, true);

    static tv::InstrumentLoader loader;
    loader.importer = tv::importByFormat;
    // Every input writes new cache files: they go to a folder cleared below.
    loader.cacheFolder = scratchFolder() + "/cache";
    static tv::Instrument instrument{};
    std::snprintf(instrument.path, sizeof instrument.path, "%s", path.c_str());
    loader.loadInstrument(instrument, path, 0, true, true, 0);
    for (int p = 0; p < instrument.presetCount; ++p) {
        const tv::Preset& preset = instrument.presets[p];
        for (int z = 0; z < preset.zoneCount; ++z) {
            const tv::Zone& zone = preset.zones[z];
            if (zone.sampleIndex < 0 || zone.sampleIndex >= instrument.sampleCount || zone.keyLow > zone.keyHigh ||
                zone.velLow > zone.velHigh || zone.conditionCount > tv::kMaxConditions)
                __builtin_trap();
        }
    }
    for (int s = 0; s < instrument.sampleCount; ++s) {
        const tv::Sample& sample = instrument.samples[s];
        if (sample.loopOn && (sample.loopStart < 0 || sample.loopEnd > sample.frames))
            __builtin_trap();
    }
    tv::unloadInstrument(instrument);
    std::error_code ec;
    std::filesystem::remove_all(scratchFolder() + "/cache", ec);
    return 0;
}
