// A whole single-sample load of a hostile file: header, sample data read into
// memory, conversion, loop guard and fades.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ScratchFile.h"
#include "model/Instrument.h"
#include "import/wav_aiff/SingleSampleLoader.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!tv::fuzz::writeScratch(data, size))
        return 0;
    const std::string& path = tv::fuzz::scratchPath();

    static tv::Instrument instrument{};
    std::snprintf(instrument.path, sizeof instrument.path, "%s", path.c_str());
    tv::SingleSampleLoader loader;
    for (int preload : {0, 5}) {
        if (loader.loadSampleFile(instrument, preload, true)) {
            const tv::Sample& s = instrument.samples[0];
            if (s.residentFrames < 0 || s.residentFrames > s.frames)
                __builtin_trap();
        }
        tv::unloadInstrument(instrument);
    }
    return 0;
}
