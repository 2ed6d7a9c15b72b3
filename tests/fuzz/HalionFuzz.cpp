// A whole load of a Halion program and of the same bytes as a bank: the
// sample paths it names point into a scratch folder holding a WAV and an
// AIFF file.
#include <stdlib.h>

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

std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char(v >> (8 * i));
    return s;
}

std::string be32(uint32_t v)
{
    std::string s;
    for (int i = 3; i >= 0; --i)
        s += char(v >> (8 * i));
    return s;
}

std::string wave(int frames)
{
    std::string data;
    for (int i = 0; i < frames; ++i)
        data += std::string(i % 2 ? "\x00\x40" : "\x00\xc0", 2);
    return "RIFF" + le32(uint32_t(4 + 24 + 8 + data.size())) + "WAVEfmt " + le32(16) +
           std::string("\x01\x00\x01\x00", 4) + le32(44100) + le32(88200) + std::string("\x02\x00\x10\x00", 4) +
           "data" + le32(uint32_t(data.size())) + data;
}

// A little-endian AIFC of 16-bit frames with an odd chunk before the data.
std::string aifc(int frames)
{
    std::string comm = std::string("\x00\x01", 2) + be32(uint32_t(frames)) + std::string("\x00\x10", 2) +
                       std::string("\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 10) + "sowt" + std::string(2, '\0');
    std::string ssnd = be32(0) + be32(0);
    for (int i = 0; i < frames; ++i)
        ssnd += std::string(i % 2 ? "\x00\x40" : "\x00\xc0", 2);
    const std::string body = "AIFC" + ("COMM" + be32(uint32_t(comm.size())) + comm) + "NAME" + be32(3) + "abc" +
                             std::string(1, '\0') + "SSND" + be32(uint32_t(ssnd.size())) + ssnd;
    return "FORM" + be32(uint32_t(body.size())) + body;
}

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string made = tv::fuzz::makeScratchFolder("halion");
        writeFile(made + "/s.wav", wave(64));
        writeFile(made + "/t.aif", aifc(48));
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string program = scratchFolder() + "/fuzz.fxp";
    writeFile(program, bytes);
    tv::fuzz::loadAndCheck(program, true, "", tv::fuzz::keysInOrder, tv::fuzz::loopInOrder);
    // As a bank the programs start 0x8400 bytes after the "Hali" mark; the
    // input follows such a mark at the start.
    const std::string bank = scratchFolder() + "/fuzz.fxb";
    writeFile(bank, bytes.substr(0, 16) + "Hali" + std::string(0x8400 - 4, '\0') + (size > 16 ? bytes.substr(16) : ""));
    tv::fuzz::loadAndCheck(bank, true, "", tv::fuzz::keysInOrder, tv::fuzz::loopInOrder);
    return 0;
}
