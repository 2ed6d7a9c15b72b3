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
#include "LoadCheck.h"
#include "ScratchFile.h"

namespace {

using tv::fuzz::writeFile;

const std::string& scratchFolder()
{
    static const std::string folder = tv::fuzz::makeScratchFolder("gig");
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

    // Every input writes new cache files: they go to a folder cleared below.
    tv::fuzz::loadAndCheck(
        path, true, scratchFolder() + "/cache",
        [](const tv::Zone& zone, const tv::Sample&) { return zone.keyLow <= zone.keyHigh && zone.velLow <= zone.velHigh; },
        tv::fuzz::anySample);
    std::error_code ec;
    std::filesystem::remove_all(scratchFolder() + "/cache", ec);
    return 0;
}
