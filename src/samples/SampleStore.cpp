#include "samples/SampleStore.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/DiskStream.h"
#include "samples/PresetZones.h"
#include "samples/SampleMapping.h"
#include "util/BinaryFile.h"

namespace tv {

// The in-memory encoding is little-endian and the float formats are read by
// copying their bytes, so converted data is only right on such a machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// Large blocks, and the blocks of a whole instrument together, live in
// private anonymous mappings whose pages are committed before the file is
// read into them: faulting them in one page at a time while reading costs
// more than the read itself. A mapping holds one or many blocks and is
// unmapped when the last of them is released.
constexpr std::size_t kMappedBlockBytes = 1 << 20;
constexpr std::size_t kPageBytes = 4096;
// Blocks carved from a shared mapping start on a cache line.
constexpr std::size_t kBlockAlignment = 64;
// Planes of fewer bytes are copied: the pages of a mapped plane whose bytes
// differ from the file's are copied anyway, and a small plane is little
// more than those.
constexpr int64_t kMappedPlaneBytes = 64 << 10;
// Bytes of a block after its frames: the 144 the kernels may read past the
// last frame, then zeros.
constexpr std::size_t kBlockTailBytes = 1024 - kBlockLeadBytes;
static_assert(kLoopHeadBytes <= kBlockTailBytes);

struct Mapping {
    void* base;
    std::size_t bytes;
    int blocks;
    SampleMapping file; // holds one plane mapped from its file, when base is null
};

std::mutex& mappedMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Block -> the mapping it lies in.
std::unordered_map<void*, Mapping*>& mappedBlocks()
{
    // Never destroyed: a host may release its plug-in's instances, and with
    // them their samples, after the exit handlers have run the destructors
    // of this library's statics.
    static auto* blocks = new std::unordered_map<void*, Mapping*>;
    return *blocks;
}

std::size_t roundUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// Maps `bytes` of zeroed memory with every page committed, or returns null.
// Plain pages, committed up front: asking for huge pages made the system
// compact memory on the loading thread, which now and then cost a second or
// two of system time for a large bank, while the audio thread, reading each
// voice's samples in order, gains next to nothing from fewer TLB entries.
void* committedMapping(std::size_t bytes)
{
    bytes = roundUp(bytes, kPageBytes);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_POPULATE_WRITE
    if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0)
        return p;
    if (errno != EINVAL) { // the system has not got the memory
        munmap(p, bytes);
        return nullptr;
    }
#endif
    // Kernels before 5.14 commit on touch only.
    for (std::size_t at = 0; at < bytes; at += kPageBytes)
        static_cast<volatile uint8_t*>(p)[at] = 0;
    return p;
}

// The record of a mapping, holding no blocks yet: each block handed out of
// it is entered with noteMappedBlock.
Mapping* newMapping(void* base, std::size_t bytes)
{
    return new Mapping{base, roundUp(bytes, kPageBytes), 0, {}};
}

void noteMappedBlock(Mapping* mapping, void* block)
{
    std::lock_guard lock(mappedMutex());
    ++mapping->blocks;
    mappedBlocks().emplace(block, mapping);
}

void* zeroedBlock(std::size_t bytes)
{
    if (bytes < kMappedBlockBytes)
        return std::calloc(1, bytes);
    void* p = committedMapping(bytes);
    if (!p)
        return nullptr;
    noteMappedBlock(newMapping(p, bytes), p);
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
            Mapping* mapping = it->second;
            blocks.erase(it);
            if (--mapping->blocks == 0) {
                if (mapping->file.base)
                    unmapSampleRange(mapping->file);
                else
                    munmap(mapping->base, mapping->bytes);
                delete mapping;
            }
            return;
        }
    }
    std::free(p);
}

SampleBlockAllocator blockAllocator = zeroedBlock;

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
// Returns how many bytes from the start of `data` are the file's own.
int64_t readPlane(const BinaryFile& file, uint32_t fileOffset, uint8_t* data, int64_t residentBytes,
                  int64_t fullBytes, uint8_t silence)
{
    const int64_t readBytes = residentBytes + kLoopHeadBytes;
    const int64_t got = int64_t(file.readAt(int64_t(fileOffset), data, size_t(readBytes)));
    // What follows the sample in the file is not part of it, and what a short
    // file does not hold is missing: the kernels must read silence there.
    const int64_t end = std::min(got, fullBytes);
    if (end < readBytes)
        std::memset(data + end, silence, size_t(readBytes - end));
    return end;
}

// The loop head as the file holds it at `into` bytes into the plane; `head`
// is zeroed and keeps zeros where the file ends.
void readLoopHead(const BinaryFile& file, uint32_t fileOffset, int64_t into, const uint8_t* data,
                  int64_t fileBytes, uint8_t* head)
{
    if (into + kLoopHeadBytes <= fileBytes)
        std::memcpy(head, data + into, kLoopHeadBytes);
    else
        file.readAt(int64_t(fileOffset) + into, head, kLoopHeadBytes);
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

// Settles what of the record can be read: false for a sample of 0 frames,
// left as it is, and for a record that cannot describe data, left with no
// resident frames.
bool readableRecord(Sample& s)
{
    if (s.frames == 0)
        return false;
    if (!describesData(s)) {
        s.residentFrames = 0;
        return false;
    }
    s.residentFrames = std::min(s.residentFrames, s.frames);
    return true;
}

const char* dataPathOf(const char* instrumentPath, const Sample& s)
{
    return s.dataFile.empty() ? instrumentPath : s.dataFile.c_str();
}

int comparePaths(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "");
}

// Bytes of one block: the lead, the resident frames (room for twice as many
// for 8-bit data) and the tail with its guards.
std::size_t blockBytes(const Sample& s)
{
    const std::size_t dataPart = std::size_t(s.residentFrames) * std::size_t(frameBytes(s));
    return (s.format == kFormatU8 ? 2 * dataPart : dataPart) + 1024;
}

// Bytes the sample's blocks take in a shared mapping.
std::size_t blockSpan(const Sample& s)
{
    return roundUp(blockBytes(s), kBlockAlignment) * (s.splitStereo ? 2 : 1);
}

// The loop heads as the file holds them, `fileBytes` and `fileBytesRight`
// being how many bytes of each plane in memory are the file's own.
void readLoopHeads(const BinaryFile& file, Sample& s, int64_t fileBytes, int64_t fileBytesRight)
{
    // A head that is not read, or read short, must leave a silent guard rather
    // than whatever an earlier load put there. One that lies within what was
    // already read is copied from there.
    std::memset(s.loopHead, 0, sizeof s.loopHead);
    std::memset(s.loopHeadRight, 0, sizeof s.loopHeadRight);
    if (s.loopOn && s.loopStart >= 0 && s.loopStart <= s.frames) {
        const int64_t into = int64_t(s.loopStart) * planeFrameBytes(s);
        readLoopHead(file, s.fileOffset, into, s.data, fileBytes, s.loopHead);
        if (s.splitStereo)
            readLoopHead(file, s.fileOffsetRight, into, s.dataRight, fileBytesRight, s.loopHeadRight);
    }
}

// Fills freshly allocated, zeroed blocks from the open file: the resident
// frames with the bytes after them, still in the file's encoding, and the
// loop heads.
void readBlocks(const BinaryFile& file, Sample& s)
{
    const bool split = s.splitStereo != 0;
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
    const int64_t fileBytes = readPlane(file, s.fileOffset, s.data, residentBytes, fullBytes, silence);
    const int64_t fileBytesRight =
        split ? readPlane(file, s.fileOffsetRight, s.dataRight, residentBytes, fullBytes, silence) : 0;
    readLoopHeads(file, s, fileBytes, fileBytesRight);
}

// Whether the sample's planes may be mapped from its file rather than read:
// the file holds them in the memory encoding and they are large enough to
// gain from it. Blocks from a test's allocator are always read.
bool mappingCandidate(const Sample& s)
{
    return blockAllocator == zeroedBlock && s.format != kFormatU8 && !s.bigEndian
        && int64_t(s.residentFrames) * planeFrameBytes(s) >= kMappedPlaneBytes;
}

// Maps one plane from the open file into a block laid out as readBlocks
// lays one out, returning the block (null when it cannot be mapped) and in
// `fileBytes` how many bytes from its data are the file's own.
uint8_t* mapPlane(const BinaryFile& file, const Sample& s, uint32_t fileOffset, int64_t& fileBytes)
{
    const int64_t step = planeFrameBytes(s);
    const int64_t residentBytes = int64_t(s.residentFrames) * step;
    // As readPlane reads: the resident frames and the bytes after them, as
    // far as the sample and the file go.
    fileBytes = std::min({residentBytes + kLoopHeadBytes, int64_t(s.frames) * step,
                          std::max<int64_t>(file.size() - int64_t(fileOffset), 0)});
    SampleMapping mapped;
    if (fileBytes <= 0
        || !mapSampleRange(file.descriptor(), file.size(), fileOffset, fileBytes, kBlockLeadBytes, kBlockTailBytes,
                           mapped))
        return nullptr;
    uint8_t* const block = mapped.data - kBlockLeadBytes;
    // The silent lead, and silence from the file's last byte on as far as
    // the kernels read, where the file holds other things. The rest of the
    // tail, which a read block holds zeroed, is never read.
    clearBytes(block, kBlockLeadBytes);
    clearBytes(mapped.data + fileBytes, std::size_t(residentBytes + kLoopHeadBytes - fileBytes));
    auto* mapping = new Mapping{nullptr, 0, 0, mapped};
    noteMappedBlock(mapping, block);
    return block;
}

// Maps the sample's planes from the open file, both or neither; false
// leaves the sample as it was.
bool mapBlocks(const BinaryFile& file, Sample& s)
{
    int64_t fileBytes = 0, fileBytesRight = 0;
    uint8_t* block = mapPlane(file, s, s.fileOffset, fileBytes);
    if (!block)
        return false;
    uint8_t* blockRight = nullptr;
    if (s.splitStereo) {
        blockRight = mapPlane(file, s, s.fileOffsetRight, fileBytesRight);
        if (!blockRight) {
            releaseBlock(block);
            return false;
        }
    }
    s.block = block;
    s.blockRight = blockRight;
    s.data = block + kBlockLeadBytes;
    s.dataRight = blockRight ? blockRight + kBlockLeadBytes : nullptr;
    readLoopHeads(file, s, fileBytes, fileBytesRight);
    return true;
}

// The file mapping a block lies in; none (base null) for a block of memory.
SampleMapping fileMappingOf(const uint8_t* block)
{
    if (!block)
        return {};
    std::lock_guard lock(mappedMutex());
    const auto& blocks = mappedBlocks();
    const auto it = blocks.find(const_cast<uint8_t*>(block));
    return it != blocks.end() ? it->second->file : SampleMapping();
}

} // namespace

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

void setSampleBlockAllocator(SampleBlockAllocator allocator)
{
    blockAllocator = allocator ? allocator : zeroedBlock;
}

bool loadSampleData(const char* instrumentPath, Sample& s)
{
    if (!readableRecord(s))
        return false;
    const char* path = dataPathOf(instrumentPath, s);
    BinaryFile file;
    if (!path || !file.open(path)) {
        s.residentFrames = 0;
        return false;
    }
    if (mappingCandidate(s) && mappableFile(file.descriptor()) && mapBlocks(file, s))
        return true;
    const std::size_t bytes = blockBytes(s);
    s.block = static_cast<uint8_t*>(blockAllocator(bytes));
    if (s.block && s.splitStereo)
        s.blockRight = static_cast<uint8_t*>(blockAllocator(bytes));
    if (!s.block || (s.splitStereo && !s.blockRight)) {
        releaseBlock(s.block);
        s.block = s.blockRight = s.data = s.dataRight = nullptr;
        s.residentFrames = 0;
        shortfallBytes += double(bytes);
        return false;
    }
    readBlocks(file, s);
    return true;
}

void loadInstrumentData(const char* instrumentPath, Instrument& instrument, bool lengthOptionOn,
                        const std::function<void(int done, int of)>& progress)
{
    const int count = instrument.samples ? instrument.sampleCount : 0;
    Sample* const samples = instrument.samples;

    // The samples to read, in the order of their files and of their places
    // in them, so that one open file serves a run of samples and the reads
    // move forward through it.
    std::vector<int> order;
    order.reserve(std::size_t(count));
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        Sample& s = samples[i];
        if (!readableRecord(s))
            continue;
        order.push_back(i);
        // Samples that will be mapped from their files need no room here;
        // one whose file turns out not to be mappable gets blocks of its own.
        if (!mappingCandidate(s))
            total += blockSpan(s);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int byFile = comparePaths(dataPathOf(instrumentPath, samples[a]), dataPathOf(instrumentPath, samples[b]));
        return byFile != 0 ? byFile < 0 : samples[a].fileOffset < samples[b].fileOffset;
    });

    // The blocks of the whole instrument come out of one mapping, unless the
    // blocks are few and small, a test supplies its own, or the mapping
    // cannot be had: then every block is allocated on its own.
    Mapping* mapping = nullptr;
    if (blockAllocator == zeroedBlock && total >= kMappedBlockBytes) {
        malloc_trim(0);
        if (void* base = committedMapping(total))
            mapping = newMapping(base, total);
    }
    std::size_t used = 0;

    BinaryFile file;
    const char* openPath = nullptr;
    bool openFailed = false;
    bool mappable = false;
    int done = 0;
    for (int i : order) {
        Sample& s = samples[i];
        const char* path = dataPathOf(instrumentPath, s);
        if (!openPath || !path || std::strcmp(path, openPath) != 0) {
            openPath = path;
            openFailed = !path || !file.open(path);
            mappable = !openFailed && mappableFile(file.descriptor());
        }
        const bool candidate = mappingCandidate(s);
        if (openFailed) {
            s.residentFrames = 0;
        } else if (candidate && mappable && mapBlocks(file, s)) {
            // Played from the file's pages.
        } else if (mapping && !candidate) {
            const std::size_t bytes = blockBytes(s);
            auto* at = static_cast<uint8_t*>(mapping->base) + used;
            s.block = at;
            noteMappedBlock(mapping, s.block);
            if (s.splitStereo) {
                s.blockRight = at + roundUp(bytes, kBlockAlignment);
                noteMappedBlock(mapping, s.blockRight);
            }
            used += blockSpan(s);
            readBlocks(file, s);
        } else {
            // A mapping candidate that could not be mapped, or every sample
            // when there is no shared mapping.
            const std::size_t bytes = blockBytes(s);
            s.block = static_cast<uint8_t*>(blockAllocator(bytes));
            if (s.block && s.splitStereo)
                s.blockRight = static_cast<uint8_t*>(blockAllocator(bytes));
            if (!s.block || (s.splitStereo && !s.blockRight)) {
                releaseBlock(s.block);
                s.block = s.blockRight = s.data = s.dataRight = nullptr;
                s.residentFrames = 0;
                shortfallBytes += double(bytes);
            } else {
                readBlocks(file, s);
            }
        }
        prepareSampleData(lengthOptionOn, s);
        if (progress)
            progress(++done, int(order.size()));
    }

    // Space set aside for samples whose files did not open goes back.
    if (mapping) {
        const std::size_t kept = roundUp(used, kPageBytes);
        if (kept < mapping->bytes)
            munmap(static_cast<uint8_t*>(mapping->base) + kept, mapping->bytes - kept);
        std::lock_guard lock(mappedMutex());
        mapping->bytes = kept;
        if (mapping->blocks == 0)
            delete mapping;
    }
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
    // Bytes that already hold what is laid in are not written: a page
    // mapped from the file then stays the file's.
    if (s.loopOn && s.loopEnd >= 0 && s.loopEnd <= s.residentFrames) {
        for (int i = 0; i < planeCount; ++i) {
            uint8_t* guard = planes[i] + int64_t(s.loopEnd) * step;
            if (std::memcmp(guard, heads[i], kLoopHeadBytes) != 0)
                std::memcpy(guard, heads[i], kLoopHeadBytes);
        }
    }

    // A note starting on a non-zero frame clicks; a loop starting at the very
    // beginning needs that frame as it is.
    if (!(s.loopOn && s.loopStart <= 1) && s.residentFrames > 1) {
        const uint8_t silence = s.format == kFormatU8 ? 128 : 0;
        for (int i = 0; i < planeCount; ++i) {
            if (std::any_of(planes[i], planes[i] + step, [&](uint8_t b) { return b != silence; }))
                std::memset(planes[i], silence, size_t(step));
        }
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

    // Planes mapped from their file are complete now: they become read-only
    // and their pages are brought in.
    sealSampleMapping(fileMappingOf(s.block));
    if (split)
        sealSampleMapping(fileMappingOf(s.blockRight));
}

void makeSampleWritable(const Sample& s, int plane, int64_t from, int64_t to)
{
    uint8_t* data = plane ? s.dataRight : s.data;
    const SampleMapping mapping = fileMappingOf(plane ? s.blockRight : s.block);
    if (data && mapping.base && to > from)
        makeMappingWritable(mapping, data + from, std::size_t(to - from));
}

void copySample(Sample& dst, const Sample& src)
{
    if (&dst != &src)
        dst = src;
}

void releaseSampleData(Sample& s)
{
    releaseBlock(s.block);
    releaseBlock(s.blockRight);
    std::free(s.xfadeData);
    std::free(s.xfadeDataRight);
    s.block = s.blockRight = s.data = s.dataRight = nullptr;
    s.xfadeData = s.xfadeDataRight = nullptr;
}

void releaseSampleData(Instrument& instrument)
{
    for (int i = 0; i < instrument.sampleCount; ++i)
        releaseSampleData(instrument.samples[i]);
}

void unloadInstrument(Instrument& instrument)
{
    closeStreamFiles(instrument);
    if (instrument.samples)
        releaseSampleData(instrument);
    delete[] instrument.samples;
    for (int i = 0; instrument.presets && i < instrument.presetCount; ++i)
        freePresetZones(instrument.presets[i]);
    delete[] instrument.presets;
    instrument.samples = nullptr;
    instrument.sampleCount = 0;
    instrument.presets = nullptr;
    instrument.presetCount = 0;
    instrument.filePresetCount = 0;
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

double mappedSampleBytes(const Instrument& instrument)
{
    double bytes = 0;
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        const Sample& s = instrument.samples[i];
        const double plane = double(planeFrameBytes(s)) * s.residentFrames;
        for (const uint8_t* block : {s.block, s.blockRight})
            if (fileMappingOf(block).base)
                bytes += plane;
    }
    return bytes;
}

} // namespace tv
