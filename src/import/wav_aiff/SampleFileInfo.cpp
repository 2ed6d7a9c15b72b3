#include "import/wav_aiff/SampleFileInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "util/BinaryFile.h"

namespace tv {

namespace wavaiff {

bool Chunk::is(const char (&name)[5]) const
{
    return std::memcmp(id, name, 4) == 0;
}

ChunkWalk::ChunkWalk(const BinaryFile& file, int64_t start, bool bigEndianSizes, bool enterRiff)
    : file_(file), position_(std::max<int64_t>(start, 0)), bigEndian_(bigEndianSizes), enterRiff_(enterRiff)
{
}

bool ChunkWalk::next(Chunk& chunk)
{
    for (;;) {
        uint8_t header[8];
        if (position_ > file_.size() - 8 || file_.readAt(position_, header, 8) < 8)
            return false;
        std::memcpy(chunk.id, header, 4);
        chunk.size = bigEndian_ ? readBE32(header + 4) : readLE32(header + 4);
        chunk.offset = position_ + 8;
        chunk.present = std::clamp<int64_t>(file_.size() - chunk.offset, 0, chunk.size);
        if (chunk.is("LIST") || (enterRiff_ && chunk.is("RIFF"))) {
            // Only the list type is stepped over; what follows is walked as
            // if it were top level, so a list is never handed out itself.
            position_ += 12;
            continue;
        }
        position_ = chunk.offset + int64_t(chunk.size) + int64_t(chunk.size & 1);
        return true;
    }
}

size_t readChunk(const BinaryFile& file, const Chunk& chunk, void* buffer, size_t count)
{
    const size_t wanted = size_t(std::min<int64_t>(chunk.present, int64_t(count)));
    return file.readAt(chunk.offset, buffer, wanted);
}

double extendedToDouble(const uint8_t* bytes)
{
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const uint64_t mantissa = (uint64_t(readBE32(bytes + 2)) << 32) | readBE32(bytes + 6);
    double value;
    if (exponent == 0x7FFF) {
        // The top mantissa bit is the explicit integer bit; the rest tell
        // infinity from NaN.
        value = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
    } else {
        value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    }
    return negative ? -value : value;
}

bool plausibleSampleRate(double rate)
{
    return rate >= 1.0 && rate <= 1e7;
}

float rateAsFloat(double rate)
{
    // A double beyond the float range has no float conversion at all.
    constexpr double kMost = std::numeric_limits<float>::max();
    return float(std::isnan(rate) ? rate : std::clamp(rate, -kMost, kMost));
}

bool storableEncoding(bool isFloat, int bits)
{
    return isFloat ? bits == 32 || bits == 64 : bits >= 8 && bits <= 32;
}

bool readWavFormat(const BinaryFile& file, const Chunk& chunk, WavFormat& format)
{
    uint8_t fmt[40] = {};
    const size_t got = readChunk(file, chunk, fmt, sizeof fmt);
    format = WavFormat{};
    if (got >= 2)
        format.tag = readLE16(fmt);
    if (got < 16)
        return false;
    format.channels = readLE16(fmt + 2);
    format.rate = readLE32(fmt + 4);
    format.bitsPerSample = readLE16(fmt + 14);
    if (format.tag == 0xFFFE) {
        if (got < 40)
            return false;
        format.tag = readLE16(fmt + 24);
    }
    return true;
}

void readWavLoop(const BinaryFile& file, const Chunk& chunk, WavLoop& loop)
{
    uint8_t smpl[52] = {};
    const size_t got = readChunk(file, chunk, smpl, sizeof smpl);
    loop = WavLoop{};
    if (got >= 32)
        loop.count = int32_t(readLE32(smpl + 28));
    if (got >= 52) {
        loop.present = true;
        loop.start = int32_t(readLE32(smpl + 44));
        loop.end = int32_t(readLE32(smpl + 48));
    }
}

namespace {

AiffCoding codingOf(const char* type)
{
    struct Known {
        char name[5];
        AiffCoding coding;
    };
    static constexpr Known known[] = {
        {"NONE", AiffCoding::BigEndian},  {"none", AiffCoding::BigEndian},  {"twos", AiffCoding::BigEndian},
        {"sowt", AiffCoding::LittleEndian}, {"fl32", AiffCoding::Float32}, {"FL32", AiffCoding::Float32},
        {"fl64", AiffCoding::Float64},    {"FL64", AiffCoding::Float64},    {"raw ", AiffCoding::Unsigned8},
    };
    for (const Known& k : known)
        if (std::memcmp(type, k.name, 4) == 0)
            return k.coding;
    // Four zero bytes are what a long AIFF "COMM" carries where AIFC puts
    // its type.
    static constexpr char none[4] = {};
    return std::memcmp(type, none, 4) == 0 ? AiffCoding::BigEndian : AiffCoding::Unsupported;
}

} // namespace

bool readAiffCommon(const BinaryFile& file, const Chunk& chunk, AiffCommon& common)
{
    uint8_t comm[22] = {};
    const size_t got = readChunk(file, chunk, comm, sizeof comm);
    common = AiffCommon{};
    if (got < 18)
        return false;
    common.channels = readBE16(comm);
    common.frames = readBE32(comm + 2);
    common.sampleSize = int16_t(readBE16(comm + 6));
    common.rate = extendedToDouble(comm + 8);
    if (got >= 22) {
        std::memcpy(common.compression, comm + 18, 4);
        common.coding = codingOf(common.compression);
    }
    return true;
}

bool readAiffSustainLoop(const BinaryFile& file, const Chunk& chunk, AiffSustainLoop& loop)
{
    uint8_t inst[16];
    if (readChunk(file, chunk, inst, sizeof inst) < sizeof inst)
        return false;
    loop.playMode = int16_t(readBE16(inst + 8));
    loop.begin = readBE16(inst + 10);
    loop.end = readBE16(inst + 12);
    return true;
}

bool AiffMarkers::find(uint16_t markerId, uint32_t& markerPosition) const
{
    for (int i = 0; i < count; ++i) {
        if (id[i] == markerId) {
            markerPosition = position[i];
            return true;
        }
    }
    return false;
}

void readAiffMarkers(const BinaryFile& file, const Chunk& chunk, AiffMarkers& markers)
{
    // 250 markers with the longest names fit in 2 + 250 x 262 bytes; the
    // rest of a bigger chunk can hold nothing that is kept.
    std::vector<uint8_t> mark(2 + kMaxAiffMarkers * (6 + 256));
    const size_t got = readChunk(file, chunk, mark.data(), mark.size());
    markers.count = 0;
    const int declared = got >= 2 ? std::min<int>(readBE16(mark.data()), kMaxAiffMarkers) : 0;
    size_t at = 2;
    while (markers.count < declared && at + 6 <= got) {
        markers.id[markers.count] = readBE16(&mark[at]);
        markers.position[markers.count] = readBE32(&mark[at + 2]);
        ++markers.count;
        if (at + 6 >= got)
            break;
        // The name is a count byte and its text, padded to an even length.
        const size_t nameLength = mark[at + 6];
        at += 6 + ((nameLength + 2) & ~size_t(1));
    }
}

} // namespace wavaiff

using namespace wavaiff;

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Every way of refusing a file ends here: no data means the single-sample
// loader loads nothing, whatever the other fields say.
int32_t refuse(SampleFileInfo& info)
{
    info.dataBytes = 0;
    info.loopOn = 0;
    return 0;
}

// What both sample-file readers found, before it is bounded and checked.
struct Found {
    bool hasData = false;
    int64_t dataOffset = 0;
    int64_t dataBytes = 0;
    bool hasLoop = false;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
};

// Bounds the data to whole frames that the file really holds and keeps the
// loop inside it; returns the frame count.
int32_t finish(SampleFileInfo& info, const Found& found, int64_t fileSize)
{
    // Data said to start past the end of the file is no data; the sample
    // store addresses files with 32-bit offsets.
    if (found.hasData && found.dataOffset > std::min(fileSize, kInt32Max))
        return refuse(info);
    const int64_t sampleBytes = info.bits / 8;
    const int64_t frameBytes = sampleBytes * info.channels;
    int64_t bytes = std::clamp<int64_t>(found.dataBytes, 0, kInt32Max);
    bytes -= bytes % frameBytes;
    info.dataOffset = int32_t(found.dataOffset);
    info.dataBytes = int32_t(bytes);
    const int64_t frames = bytes / sampleBytes / info.channels;

    if (found.hasLoop) {
        const int64_t start = std::max<int64_t>(found.loopStart, 0);
        int64_t end = std::max<int64_t>(found.loopEnd, 0);
        bool on = start <= frames;
        end = std::min(end, frames);
        if (start >= end)
            on = false;
        info.loopOn = on ? 1 : 0;
        info.loopStart = int32_t(std::min(start, kInt32Max));
        info.loopEnd = int32_t(end);
    }
    return int32_t(frames);
}

int16_t clampToInt16(int64_t value)
{
    return int16_t(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

} // namespace

int32_t readSampleFileInfo(BinaryFile& file, SampleFileInfo& info)
{
    info = SampleFileInfo{};
    char signature[12] = {};
    file.readAt(0, signature, sizeof signature);
    if (std::memcmp(signature, "FORM", 4) == 0
        && (std::memcmp(signature + 8, "AIFF", 4) == 0 || std::memcmp(signature + 8, "AIFC", 4) == 0))
        return readAiffInfo(file, info);

    bool hasFormat = false, formatComplete = false;
    WavFormat format;
    WavLoop loop;
    Found found;
    ChunkWalk walk(file, 12, false);
    for (Chunk chunk; walk.next(chunk);) {
        if (chunk.is("fmt ")) {
            hasFormat = true;
            formatComplete = readWavFormat(file, chunk, format);
        } else if (chunk.is("data")) {
            // The pad byte of an odd chunk is not a sample, and a chunk
            // that claims more than the file holds has only what is there.
            found.hasData = true;
            found.dataOffset = chunk.offset;
            found.dataBytes = chunk.present;
        } else if (chunk.is("smpl")) {
            readWavLoop(file, chunk, loop);
        }
    }

    if (hasFormat) {
        info.format = int16_t(format.tag);
        // A "fmt " too short for its fields (or an extensible one without
        // its sub-format) leaves nothing to go by.
        if (!formatComplete)
            return refuse(info);
        info.channels = clampToInt16(format.channels);
        info.sampleRate = float(int32_t(format.rate));
        info.bits = clampToInt16((format.bitsPerSample + 7) & ~7);
        // No channels, a rate that is no rate and a bit count of 0 or above
        // 64 are damage; integer PCM or float the store cannot hold (above
        // 32 integer bits, floats other than 32 and 64) cannot be played.
        if (format.channels == 0 || !plausibleSampleRate(double(int32_t(format.rate))))
            return refuse(info);
        if (format.bitsPerSample == 0 || format.bitsPerSample > 64)
            return refuse(info);
        const bool pcm = info.format == kSampleFilePcm, isFloat = info.format == kSampleFileFloat;
        if ((pcm || isFloat) && !storableEncoding(isFloat, info.bits))
            return refuse(info);
    }
    if (loop.present && loop.count > 0) {
        found.hasLoop = true;
        found.loopStart = loop.start;
        found.loopEnd = int64_t(loop.end) + 1;
    }
    return finish(info, found, file.size());
}

int32_t readAiffInfo(BinaryFile& file, SampleFileInfo& info)
{
    info = SampleFileInfo{};
    bool hasCommon = false, commonComplete = false, hasSustainLoop = false;
    AiffCommon common;
    AiffSustainLoop sustain;
    AiffMarkers markers;
    Found found;
    int64_t soundEnd = 0;
    ChunkWalk walk(file, 12, true);
    for (Chunk chunk; walk.next(chunk);) {
        if (chunk.is("COMM")) {
            hasCommon = true;
            commonComplete = readAiffCommon(file, chunk, common);
        } else if (chunk.is("SSND")) {
            uint8_t head[8];
            if (readChunk(file, chunk, head, sizeof head) == sizeof head) {
                found.hasData = true;
                found.dataOffset = chunk.offset + 8 + int64_t(readBE32(head));
                soundEnd = chunk.offset + chunk.present;
            }
        } else if (chunk.is("INST")) {
            hasSustainLoop = readAiffSustainLoop(file, chunk, sustain);
        } else if (chunk.is("MARK")) {
            readAiffMarkers(file, chunk, markers);
        }
    }

    info.bigEndian = 1;
    int64_t commonBytes = 0;
    if (hasCommon) {
        if (!commonComplete)
            return refuse(info);
        info.channels = clampToInt16(common.channels);
        info.sampleRate = rateAsFloat(common.rate);
        info.bits = clampToInt16((common.sampleSize + 7) & ~7);
        // No channels, a rate that is no rate and a sample size of 0,
        // negative or above 64 are damage.
        if (common.channels == 0 || !plausibleSampleRate(common.rate))
            return refuse(info);
        if (common.sampleSize <= 0 || common.sampleSize > 64)
            return refuse(info);
        switch (common.coding) {
        case AiffCoding::BigEndian:
            info.format = kSampleFilePcm;
            break;
        case AiffCoding::LittleEndian:
            info.format = kSampleFileSowt;
            // One byte has no order: 8-bit "sowt" data is signed like all
            // AIFF data, and only the big-endian flag says so to the store.
            info.bigEndian = info.bits == 8 ? 1 : 0;
            break;
        case AiffCoding::Float32:
        case AiffCoding::Float64:
            info.format = kSampleFileFloat;
            break;
        case AiffCoding::Unsigned8:
            // Unsigned 8-bit is what WAV holds, and the store reads 8-bit
            // little-endian data as unsigned; "raw " of any other size is
            // not something we know how to read.
            info.format = info.bits == 8 ? kSampleFilePcm : 0;
            info.bigEndian = 0;
            break;
        case AiffCoding::Unsupported:
            // Compressed data: format 0 is what the loader refuses.
            info.format = 0;
            break;
        }
        // Integer or float sizes the store cannot hold, and a float type
        // whose sample size disagrees with it.
        const bool isFloat = info.format == kSampleFileFloat;
        if (info.format != 0 && !storableEncoding(isFloat, info.bits))
            return refuse(info);
        if (isFloat && info.bits != (common.coding == AiffCoding::Float32 ? 32 : 64))
            return refuse(info);
        commonBytes = int64_t(common.frames) * ((common.sampleSize + 7) / 8) * common.channels;
    }
    // The sample count of "COMM" decides, but never beyond the sound chunk:
    // what follows it is other chunks, not samples.
    if (found.hasData)
        found.dataBytes = std::min(commonBytes, soundEnd - found.dataOffset);

    uint32_t begin = 0, end = 0;
    // A loop whose marker is missing has no defined points; it is dropped
    // rather than run from frame 0.
    if (hasSustainLoop && sustain.playMode > 0 && markers.find(sustain.begin, begin) && markers.find(sustain.end, end)) {
        found.hasLoop = true;
        found.loopStart = begin;
        found.loopEnd = end;
    }
    return finish(info, found, file.size());
}

int16_t noteFromFileName(std::string_view name)
{
    static constexpr int kSemitone[8] = {9, 10, 0, 2, 4, 5, 7, 11}; // A B C D E F G H
    const size_t n = name.size();
    for (size_t i = 0; i < n; ++i) {
        const char letter = name[i];
        if (letter < 'A' || letter > 'H')
            continue;
        int key = kSemitone[letter - 'A'];
        size_t at = i + 1;
        if (at < n && name[at] == '#') {
            ++key;
            ++at;
        }
        if (at + 1 < n && name[at] == '-' && (name[at + 1] == '1' || name[at + 1] == '2')) {
            key += name[at + 1] == '1' ? 12 : 0;
            at += 2;
        } else if (at < n && name[at] >= '0' && name[at] <= '8') {
            key += 24 + 12 * (name[at] - '0');
            ++at;
        } else {
            continue;
        }
        // A note counts only where it stands alone as a word of the name.
        const bool startsName = i == 0, endsName = at == n;
        const char before = startsName ? 0 : name[i - 1];
        const char after = endsName ? 0 : name[at];
        const bool alone = (!startsName && !endsName && before == after && (before == '_' || before == ' '))
            || (endsName && !startsName && (before == ' ' || before == '_' || before == '.'))
            || (startsName && !endsName && (after == ' ' || after == '_'));
        if (alone)
            return int16_t(std::min(key, 127));
    }
    return -1;
}

} // namespace tv
