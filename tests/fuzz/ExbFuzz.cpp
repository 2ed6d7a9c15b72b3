// A whole load of an Emulator X bank: the bank is the input, its sample
// pool a scratch folder holding a mono and a stereo pool file under the
// numbers 1 and 2, so the input's table of contents can name them.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "import/Recognition.h"
#include "import/emux/EmulatorX.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"
#include "LoadCheck.h"
#include "ScratchFile.h"

namespace {

using tv::fuzz::writeFile;

void put32le(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (8 * i));
}

// A pool file with its description at 100 and `frames` 16-bit frames per
// channel after the 304-byte header, looped over the middle.
std::string poolFile(bool stereo, int frames)
{
    std::string h(304, '\0');
    h[19] = 100; // the description offset, big-endian
    h[34] = 'S';
    const uint32_t base = 304 - 130, bytes = uint32_t(frames) * 2;
    const uint32_t positions[8] = {base, base + bytes, base + bytes - 2, base + 2 * bytes - 2,
                                   base + 16, base + bytes + 16, base + bytes - 18, base + 2 * bytes - 18};
    for (int i = 0; i < 8; ++i)
        put32le(h, size_t(202 + 4 * i), positions[i]);
    h[234] = char(0x44), h[235] = char(0xAC); // 44100
    h[240] = 1;
    h[244] = stereo ? 3 : 1;
    h[245] = 2;
    for (int i = 0; i < frames * (stereo ? 2 : 1); ++i)
        h += std::string(i % 2 ? "\x00\x40" : "\x00\xc0", 2);
    return h;
}

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string made = tv::fuzz::makeScratchFolder("exb");
        mkdir((made + "/SamplePool").c_str(), 0700);
        writeFile(made + "/SamplePool/fuzzSL001.ebl", poolFile(false, 64));
        writeFile(made + "/SamplePool/fuzzSL002.ebl", poolFile(true, 48));
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = scratchFolder() + "/fuzz.exb";
    writeFile(path, std::string(reinterpret_cast<const char*>(data), size));

    for (const tv::EmulatorXPresetEntry& e : tv::listEmulatorXPresets(path, true))
        if (e.text.size() > 200)
            __builtin_trap();

    tv::fuzz::loadAndCheck(path, true, "", tv::fuzz::keysInOrder, tv::fuzz::loopInOrder);
    return 0;
}
