// The SFZ parser and a whole load of the text: includes and sample names
// point into a scratch folder holding the text itself (so it may include
// itself), a tiny WAV and an included file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "import/Recognition.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"
#include "LoadCheck.h"
#include "ScratchFile.h"

namespace {

using tv::fuzz::writeFile;

// A 16-bit mono WAV of 64 frames with a loop, written once.
const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string made = tv::fuzz::makeScratchFolder("sfz");
        std::string wav = "RIFF";
        auto le32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                wav += char(v >> (8 * i));
        };
        le32(4 + 24 + 8 + 128 + 8 + 60);
        wav += "WAVEfmt ";
        le32(16);
        wav += std::string("\x01\x00\x01\x00", 4);
        le32(22050);
        le32(44100);
        wav += std::string("\x02\x00\x10\x00", 4);
        wav += "data";
        le32(128);
        for (int i = 0; i < 64; ++i)
            wav += std::string(i % 2 ? "\x00\x40" : "\x00\xc0", 2);
        wav += "smpl";
        le32(60);
        for (int i = 0; i < 7; ++i)
            le32(0);
        le32(1); // loops
        le32(0);
        le32(0);
        le32(0);
        le32(8);  // start
        le32(55); // end
        le32(0);
        le32(0);
        writeFile(made + "/s.wav", wav.data(), wav.size());
        const std::string include = "<region> sample=s.wav key=61 loop_mode=loop_continuous\n";
        writeFile(made + "/inc.sfzh", include.data(), include.size());
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = scratchFolder() + "/fuzz.sfz";
    writeFile(path, data, size);

    tv::fuzz::loadAndCheck(path, false, scratchFolder() + "/cache", tv::fuzz::keysInOrder, tv::fuzz::anySample);
    return 0;
}
