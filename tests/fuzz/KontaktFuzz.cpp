// A whole load of a Kontakt instrument. The first byte chooses the form: odd
// sends the rest through zlib behind a Kontakt 2 header (so the fuzzer
// works on the XML while the inflating path is still taken), even writes
// the rest as the file itself. Sample names point into a scratch folder
// holding a looped mono WAV, a stereo WAV and a folder named like a WAV.
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "import/Recognition.h"
#include "import/kontakt/KontaktText.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"
#include "LoadCheck.h"
#include "ScratchFile.h"

namespace {

using tv::fuzz::writeFile;

std::string wav(int channels, int frames, bool loop)
{
    std::string w = "RIFF";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w += char(v >> (8 * i));
    };
    const uint32_t dataBytes = uint32_t(frames * channels * 2);
    le32(4 + 24 + 8 + dataBytes + (loop ? 8 + 60 : 0));
    w += "WAVEfmt ";
    le32(16);
    w += char(1), w += char(0), w += char(channels), w += char(0);
    le32(22050);
    le32(uint32_t(22050 * 2 * channels));
    w += char(2 * channels), w += char(0), w += char(16), w += char(0);
    w += "data";
    le32(dataBytes);
    for (int i = 0; i < frames * channels; ++i)
        w += std::string(i % 2 ? "\x00\x40" : "\x00\xc0", 2);
    if (loop) {
        w += "smpl";
        le32(60);
        for (int i = 0; i < 7; ++i)
            le32(0);
        le32(1);
        le32(0);
        le32(0);
        le32(0);
        le32(8);
        le32(55);
        le32(0);
        le32(0);
    }
    return w;
}

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string made = tv::fuzz::makeScratchFolder("kontakt");
        const std::string mono = wav(1, 64, true), stereo = wav(2, 64, false);
        writeFile(made + "/s.wav", mono.data(), mono.size());
        mkdir((made + "/Samples").c_str(), 0700);
        writeFile(made + "/Samples/st.wav", stereo.data(), stereo.size());
        mkdir((made + "/dir.wav").c_str(), 0700);
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = scratchFolder() + "/fuzz.nki";
    if (data[0] & 1) {
        std::string file(170, '\0');
        file.replace(20, 4, data[0] & 2 ? "Kon3" : "Kon2");
        uLongf packed = compressBound(uLong(size - 1));
        std::vector<Bytef> out(packed);
        if (compress2(out.data(), &packed, data + 1, uLong(size - 1), 1) != Z_OK)
            return 0;
        // Bit 2 cuts the stream short.
        if (data[0] & 4)
            packed /= 2;
        file.append(reinterpret_cast<const char*>(out.data()), packed);
        writeFile(path, file.data(), file.size());
    } else {
        writeFile(path, data + 1, size - 1);
    }

    tv::fuzz::loadAndCheck(
        path, true, scratchFolder() + "/cache",
        [](const tv::Zone& zone, const tv::Sample& s) {
            return zone.end <= s.frames && zone.loopEnd <= s.frames && zone.startOffset <= s.frames;
        },
        tv::fuzz::loopInOrder);
    const std::string decoded = tv::decodeKontaktPath(std::string(reinterpret_cast<const char*>(data), size));
    if (decoded.size() > tv::kKontaktMaxPathBytes)
        __builtin_trap();
    return 0;
}
