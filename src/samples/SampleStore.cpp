#include "samples/SampleStore.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/mman.h>

#include "engine/Instrument.h"
#include "samples/Sample.h"
#include "util/BinaryFile.h"

namespace tv {

// The in-memory encoding is little-endian and the float formats are read by
// copying their bytes, so converted data is only right on such a machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// Large blocks are mapped with their pages committed in one call: faulting
// them in one page at a time while the file is read into them costs more
// than the read itself. The map remembers their sizes for unmapping.
constexpr std::size_t kMappedBlockBytes = 1 << 20;

std::mutex& mappedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<void*, std::size_t>& mappedBlocks()
{
    static std::unordered_map<void*, std::size_t> blocks;
    return blocks;
}

void* zeroedBlock(std::size_t bytes)
{
    if (bytes < kMappedBlockBytes)
        return std::calloc(1, bytes);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard lock(mappedMutex());
    mappedBlocks().emplace(p, bytes);
    return p;
}

// Releases a block from either source (or from a test's allocator, which
// hands out malloc memory).
void releaseBlock(void* p)
{
    if (!p)
        return;
    {
        std::lock_guard lock(mappedMutex());
        auto& blocks = mappedBlocks();
        if (auto it = blocks.find(p); it != blocks.end()) {
            munmap(p, it->second);
            blocks.erase(it);
            return;
        }
    }
    std::free(p);
}

SampleBlockAllocator blockAllocator = zeroedBlock;

bool knownFormat(int format)
{
    switch (format) {
    case kFormatU8:
    case kFormatS16:
    case kFormatS24:
    case kFormatS32:
    case kFormatF32:
    case kFormatF64:
        return true;
    default:
        return false;
    }
}

bool describesData(const Sample& s)
{
    return s.frames > 0 && s.residentFrames >= 0 && knownFormat(s.format) && s.channels >= 1
        && s.channels <= 2;
}

// Step from one frame to the next within a memory plane and within the file
// region that plane is read from. A split-stereo plane holds one channel, so
// its frames, loop head and loop guard are placed by the one-channel size,
// even though its block is sized for both channels.
int64_t planeFrameBytes(const Sample& s)
{
    return s.splitStereo ? bytesPerSample(s.format) : frameBytes(s);
}

// `silence` is the byte value of silence as the file holds it: 128 for
// unsigned 8-bit data, else 0 (signed 8-bit data becomes unsigned later).
void readPlane(const BinaryFile& file, uint32_t fileOffset, uint8_t* data, int64_t residentBytes,
               int64_t fullBytes, uint8_t silence)
{
    const int64_t readBytes = residentBytes + kLoopHeadBytes;
    const int64_t got = int64_t(file.readAt(int64_t(fileOffset), data, size_t(readBytes)));
    // What follows the sample in the file is not part of it, and what a short
    // file does not hold is missing: the kernels must read silence there.
    const int64_t end = std::min(got, fullBytes);
    if (end < readBytes)
        std::memset(data + end, silence, size_t(readBytes - end));
}

void toLittleEndian(uint8_t* p, int64_t bytes, int format)
{
    if (format == kFormatU8) {
        // Big-endian 8-bit data comes from AIFF, which stores it signed.
        for (int64_t i = 0; i < bytes; ++i)
            p[i] = uint8_t(p[i] + 128);
        return;
    }
    const int64_t width = bytesPerSample(format);
    for (int64_t i = 0; i + width <= bytes; i += width)
        std::reverse(p + i, p + i + width);
}

// v × num / den with integers rounded toward zero, floats scaled as such;
// 8-bit data is scaled about its centre.
void scaleSample(uint8_t* p, int format, int64_t num, int64_t den)
{
    switch (format) {
    case kFormatU8:
        p[0] = uint8_t((int64_t(p[0]) - 128) * num / den + 128);
        break;
    case kFormatS16: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        v = int16_t(int64_t(v) * num / den);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case kFormatS24: {
        const int32_t raw = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
        const int64_t v = (raw ^ 0x800000) - 0x800000;
        const uint32_t out = uint32_t(int32_t(v * num / den));
        p[0] = uint8_t(out);
        p[1] = uint8_t(out >> 8);
        p[2] = uint8_t(out >> 16);
        break;
    }
    case kFormatS32: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        v = int32_t(int64_t(v) * num / den);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case kFormatF32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        v = float(double(v) * double(num) / double(den));
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case kFormatF64: {
        double v;
        std::memcpy(&v, p, sizeof v);
        v = v * double(num) / double(den);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    default:
        break;
    }
}

// Frames of a cut sample's end fade: 10 ms, never more than the sample.
int64_t endFadeFrames(const Sample& s)
{
    const double frames = 0.01 * double(s.sampleRate);
    if (!(frames > 0))
        return 0;
    if (frames >= double(s.frames))
        return s.frames;
    return int64_t(frames);
}

} // namespace

void setSampleBlockAllocator(SampleBlockAllocator allocator)
{
    blockAllocator = allocator ? allocator : zeroedBlock;
}

bool loadSampleData(const char* instrumentPath, Sample& s)
{
    if (s.frames == 0)
        return false;
    if (!describesData(s)) {
        s.residentFrames = 0;
        return false;
    }
    s.residentFrames = std::min(s.residentFrames, s.frames);

    const char* path = s.dataFile.empty() ? instrumentPath : s.dataFile.c_str();
    BinaryFile file;
    if (!path || !file.open(path)) {
        s.residentFrames = 0;
        return false;
    }

    const bool split = s.splitStereo != 0;
    const std::size_t dataPart = std::size_t(s.residentFrames) * std::size_t(frameBytes(s));
    const std::size_t blockBytes = (s.format == kFormatU8 ? 2 * dataPart : dataPart) + 1024;
    s.block = static_cast<uint8_t*>(blockAllocator(blockBytes));
    if (s.block && split)
        s.blockRight = static_cast<uint8_t*>(blockAllocator(blockBytes));
    if (!s.block || (split && !s.blockRight)) {
        releaseBlock(s.block);
        if (split)
            releaseBlock(s.blockRight);
        s.block = s.blockRight = s.data = s.dataRight = nullptr;
        s.residentFrames = 0;
        shortfallBytes += double(blockBytes);
        return false;
    }
    s.data = s.block + kBlockLeadBytes;
    s.dataRight = split ? s.blockRight + kBlockLeadBytes : nullptr;

    const int64_t step = planeFrameBytes(s);
    const int64_t residentBytes = int64_t(s.residentFrames) * step;
    const int64_t fullBytes = int64_t(s.frames) * step;
    // Unsigned 8-bit silence is 128, in the lead-in the kernels read before
    // frame 0 as much as in the tail.
    const bool unsigned8 = s.format == kFormatU8;
    const uint8_t silence = unsigned8 && !s.bigEndian ? 128 : 0;
    if (unsigned8) {
        std::memset(s.block, 128, kBlockLeadBytes);
        if (split)
            std::memset(s.blockRight, 128, kBlockLeadBytes);
    }
    readPlane(file, s.fileOffset, s.data, residentBytes, fullBytes, silence);
    if (split)
        readPlane(file, s.fileOffsetRight, s.dataRight, residentBytes, fullBytes, silence);

    // A head that is not read, or read short, must leave a silent guard rather
    // than whatever an earlier load put there.
    std::memset(s.loopHead, 0, sizeof s.loopHead);
    std::memset(s.loopHeadRight, 0, sizeof s.loopHeadRight);
    if (s.loopOn && s.loopStart >= 0 && s.loopStart <= s.frames) {
        const int64_t into = int64_t(s.loopStart) * step;
        file.readAt(int64_t(s.fileOffset) + into, s.loopHead, kLoopHeadBytes);
        if (split)
            file.readAt(int64_t(s.fileOffsetRight) + into, s.loopHeadRight, kLoopHeadBytes);
    }
    return true;
}

void prepareSampleData(bool lengthOptionOn, Sample& s)
{
    const bool split = s.splitStereo != 0;
    if (!describesData(s) || s.residentFrames > s.frames || !s.data || (split && !s.dataRight))
        return;

    uint8_t* const planes[2] = {s.data, s.dataRight};
    uint8_t* const heads[2] = {s.loopHead, s.loopHeadRight};
    const int planeCount = split ? 2 : 1;
    const int64_t step = planeFrameBytes(s);
    const int64_t residentBytes = int64_t(s.residentFrames) * step;

    if (s.bigEndian) {
        for (int i = 0; i < planeCount; ++i) {
            toLittleEndian(planes[i], residentBytes + kLoopHeadBytes, s.format);
            if (s.loopOn)
                toLittleEndian(heads[i], kLoopHeadBytes, s.format);
        }
    }

    // Kernels read up to three frames past loopEnd before the voice wraps;
    // with the loop start laid there, those frames are the ones the loop
    // continues with.
    if (s.loopOn && s.loopEnd >= 0 && s.loopEnd <= s.residentFrames) {
        for (int i = 0; i < planeCount; ++i)
            std::memcpy(planes[i] + int64_t(s.loopEnd) * step, heads[i], kLoopHeadBytes);
    }

    // A note starting on a non-zero frame clicks; a loop starting at the very
    // beginning needs that frame as it is.
    if (!(s.loopOn && s.loopStart <= 1) && s.residentFrames > 1) {
        for (int i = 0; i < planeCount; ++i)
            std::memset(planes[i], s.format == kFormatU8 ? 128 : 0, size_t(step));
    }

    // A sample cut short by the Length option would end on a jump. The end of
    // a streamed one comes from the file, past what is prepared here.
    if (lengthOptionOn && s.residentFrames < s.sourceFrames) {
        const int64_t n = endFadeFrames(s);
        if (s.frames == s.residentFrames && n < s.residentFrames) {
            const int width = bytesPerSample(s.format);
            for (int i = 0; i < planeCount; ++i) {
                uint8_t* frame = planes[i] + (int64_t(s.residentFrames) - n) * step;
                for (int64_t k = 0; k < n; ++k, frame += step) {
                    for (int64_t b = 0; b + width <= step; b += width)
                        scaleSample(frame + b, s.format, n - k, n);
                }
            }
        }
    }
}

void copySample(Sample& dst, const Sample& src)
{
    if (&dst != &src)
        dst = src;
}

void releaseSampleData(Instrument& instrument)
{
    for (int i = 0; i < instrument.sampleCount; ++i) {
        Sample& s = instrument.samples[i];
        releaseBlock(s.block);
        releaseBlock(s.blockRight);
        std::free(s.xfadeData);
        std::free(s.xfadeDataRight);
        s.block = s.blockRight = s.data = s.dataRight = nullptr;
        s.xfadeData = s.xfadeDataRight = nullptr;
    }
}

void unloadInstrument(Instrument& instrument)
{
    if (instrument.samples)
        releaseSampleData(instrument);
    delete[] instrument.samples;
    for (int i = 0; instrument.presets && i < instrument.presetCount; ++i)
        delete[] instrument.presets[i].zones;
    delete[] instrument.presets;
    instrument.samples = nullptr;
    instrument.sampleCount = 0;
    instrument.presets = nullptr;
    instrument.presetCount = 0;
    instrument.path[0] = 0;
    instrument.waveRoot = 0;
    instrument.loadTexts[0] = StringBuffer();
    instrument.loadTexts[1] = StringBuffer();
}

double residentSampleBytes(const Instrument& instrument)
{
    double bytes = 0;
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        const Sample& s = instrument.samples[i];
        double b = double(bytesPerSample(s.format)) * s.residentFrames * s.channels;
        bytes += s.splitStereo ? 2 * b : b;
    }
    return bytes;
}

} // namespace tv
