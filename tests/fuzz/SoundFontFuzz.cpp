// A whole SoundFont load of a hostile file: the image, the import tables, the
// load pipeline behind them with the sample data read into memory, and the
// preset list.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ScratchFile.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/sf2/SoundFont.h"
#include "model/Sample.h"

namespace {


// Caches of decoded samples go to a folder of this process, emptied after
// every input.
const std::string& cacheFolder()
{
    static const std::string folder = "/tmp/tarvidonix-fuzz-cache-" + std::to_string(getpid());
    return folder;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!tv::fuzz::writeScratch(data, size))
        return 0;
    const std::string& path = tv::fuzz::scratchPath();

    static auto engine = std::make_unique<tv::Engine>();
    static auto parts = [] {
        auto p = std::make_unique<tv::PartLoader>(*engine);
        // Every input goes to the SoundFont importer, whatever its first bytes.
        p->loader.importer = [](tv::InstrumentLoader& loader, tv::BinaryFile& file, const std::string& path) {
            tv::SoundFontDecoding decoding;
            decoding.path = path;
            decoding.cacheFolder = cacheFolder();
            tv::importSoundFont(file, loader.tables, &decoding);
            return int(tv::kFormatSoundFont);
        };
        return p;
    }();

    parts->loadFileIntoPart(0, path, 0, true);
    const tv::Instrument* in = engine->parts[0].instrument;
    check(in != nullptr);
    for (int p = 0; p < in->presetCount; ++p)
        for (int z = 0; z < in->presets[p].zoneCount; ++z) {
            const int s = in->presets[p].zones[z].sampleIndex;
            check(s >= 0 && s < in->sampleCount);
        }
    for (int i = 0; i < in->sampleCount; ++i) {
        const tv::Sample& s = in->samples[i];
        check(s.frames >= 0 && s.residentFrames <= s.frames);
        // Decoded samples lie in their cache file, the others in the input.
        std::error_code ec;
        const int64_t source = s.dataFile.c_str() == path ? int64_t(size)
                                                           : int64_t(std::filesystem::file_size(s.dataFile.c_str(), ec));
        check(!ec);
        check(int64_t(s.fileOffset) + 2 * int64_t(s.frames) <= source);
        check(!s.splitStereo || int64_t(s.fileOffsetRight) + 2 * int64_t(s.frames) <= source);
    }
    std::error_code ignored;
    std::filesystem::remove_all(cacheFolder(), ignored);

    // The list counts the presets the importer makes.
    check(tv::listSoundFontPresets(path, true).size() == size_t(in->presetCount));
    return 0;
}
