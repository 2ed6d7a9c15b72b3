// A whole single-sample load of a hostile file: header, sample data read into
// memory, conversion, loop guard and fades.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/Instrument.h"
#include "import/wav_aiff/SingleSampleLoader.h"
#include "samples/Sample.h"
#include "samples/SampleStore.h"

namespace {

const std::string& scratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/tarvidonix-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        return std::string(pattern);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    close(fd);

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
