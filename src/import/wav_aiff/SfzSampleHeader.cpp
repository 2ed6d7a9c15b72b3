// The SFZ importer's readers differ from the sample-file readers on purpose:
// frameBytes comes from the unrounded bit count, an AIFF's data size from its
// sound chunk rather than from "COMM", a loop is handed on as the file states
// it (SFZ regions may replace it before the samples are built), and a missing
// marker is position 0.
#include <algorithm>
#include <limits>

#include "import/wav_aiff/SampleFileInfo.h"
#include "samples/ImportTables.h"
#include "util/BinaryFile.h"

namespace tv {

using namespace wavaiff;

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

uint16_t clampToUint16(int64_t value)
{
    return uint16_t(std::clamp<int64_t>(value, 0, 0xFFFF));
}

int32_t clampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), kInt32Max));
}

// Places the data, bounded to whole frames inside the file. False when
// there is none, or it starts beyond the end of the file or beyond what
// 32-bit offsets reach.
bool placeData(ImportSample& sample, int64_t offset, int64_t bytes, int64_t fileSize)
{
    if (offset > std::min(fileSize, kInt32Max))
        return false;
    const int64_t frameBytes = int64_t(sample.bits / 8) * sample.channels;
    bytes = std::clamp<int64_t>(bytes, 0, kInt32Max);
    bytes -= bytes % frameBytes;
    sample.dataOffset = uint32_t(offset);
    sample.dataBytes = uint32_t(bytes);
    return bytes > 0;
}

} // namespace

bool readSfzWaveHeader(ImportSample& sample, BinaryFile& file)
{
    bool hasFormat = false, formatComplete = false, hasData = false;
    WavFormat format;
    WavLoop loop;
    int64_t dataOffset = 0, dataBytes = 0;
    ChunkWalk walk(file, file.tell(), false, true);
    for (Chunk chunk; walk.next(chunk);) {
        if (chunk.is("fmt ")) {
            hasFormat = true;
            formatComplete = readWavFormat(file, chunk, format);
        } else if (chunk.is("data")) {
            hasData = true;
            dataOffset = chunk.offset;
            dataBytes = chunk.present;
        } else if (chunk.is("smpl")) {
            readWavLoop(file, chunk, loop);
        }
    }

    sample.bigEndian = 0;
    sample.formatTag = format.tag;
    sample.sampleRate = float(format.rate);
    sample.bits = clampToUint16((format.bitsPerSample + 7) & ~7);
    sample.frameBytes = clampToUint16(int64_t(format.channels) * format.bitsPerSample / 8);
    sample.channels = format.channels;
    sample.stereo = format.channels == 2 ? 1 : 0;
    sample.loopStart = loop.start;
    // Stored inclusive; the end 2^31 - 1 saturates instead of wrapping.
    sample.loopEnd = loop.present ? clampToInt32(int64_t(loop.end) + 1) : 0;
    sample.loopOn = loop.present && loop.count != 0 ? 1 : 0;

    // Refused: no complete "fmt " (an extensible one needs its sub-format),
    // no channels, a rate that is no rate, a bit count below 8 or above 64 or
    // one the store cannot hold, anything but integer PCM or float, and a
    // frame wider than frameBytes can say.
    if (!hasFormat || !formatComplete || format.channels == 0 || !plausibleSampleRate(format.rate))
        return false;
    if (format.bitsPerSample < 8 || format.bitsPerSample > 64)
        return false;
    if (format.tag != 1 && format.tag != 3)
        return false;
    if (!storableEncoding(format.tag == 3, sample.bits) || int64_t(format.channels) * format.bitsPerSample / 8 > 0xFFFF)
        return false;
    return hasData && placeData(sample, dataOffset, dataBytes, file.size());
}

bool readSfzAiffHeader(ImportSample& sample, BinaryFile& file)
{
    bool hasCommon = false, commonComplete = false, hasData = false, hasSustainLoop = false;
    AiffCommon common;
    AiffSustainLoop sustain;
    AiffMarkers markers;
    int64_t dataOffset = 0, dataBytes = 0;
    ChunkWalk walk(file, file.tell(), true);
    for (Chunk chunk; walk.next(chunk);) {
        if (chunk.is("COMM")) {
            hasCommon = true;
            commonComplete = readAiffCommon(file, chunk, common);
        } else if (chunk.is("SSND") && chunk.size > 8) {
            uint8_t head[8];
            if (readChunk(file, chunk, head, sizeof head) == sizeof head) {
                hasData = true;
                const int64_t offset = readBE32(head);
                dataOffset = chunk.offset + 8 + offset;
                // The declared size decides, but only as far as the file goes.
                dataBytes = chunk.present - 8 - offset;
            }
        } else if (chunk.is("INST")) {
            hasSustainLoop = readAiffSustainLoop(file, chunk, sustain);
        } else if (chunk.is("MARK")) {
            readAiffMarkers(file, chunk, markers);
        }
    }

    const int bits = (common.sampleSize + 7) & ~7;
    sample.bigEndian = 1;
    sample.formatTag = 1;
    switch (common.coding) {
    case AiffCoding::BigEndian:
        break;
    case AiffCoding::LittleEndian:
        // One byte has no order: 8-bit "sowt" data is signed like all AIFF
        // data, and only the big-endian flag says so to the store.
        sample.bigEndian = bits == 8 ? 1 : 0;
        break;
    case AiffCoding::Float32:
    case AiffCoding::Float64:
        sample.formatTag = 3;
        break;
    case AiffCoding::Unsigned8:
        // The store reads 8-bit little-endian data as unsigned, as in WAV.
        sample.bigEndian = 0;
        break;
    case AiffCoding::Unsupported:
        sample.formatTag = 0;
        break;
    }
    sample.sampleRate = rateAsFloat(common.rate);
    sample.bits = clampToUint16(bits);
    sample.channels = common.channels;
    sample.frameBytes = clampToUint16(int64_t(bits / 8) * common.channels);
    sample.stereo = common.channels == 2 ? 1 : 0;
    uint32_t begin = 0, end = 0;
    if (hasSustainLoop) {
        markers.find(sustain.begin, begin);
        markers.find(sustain.end, end);
    }
    sample.loopStart = int32_t(std::min<int64_t>(begin, kInt32Max));
    sample.loopEnd = int32_t(std::min<int64_t>(end, kInt32Max));
    sample.loopOn = hasSustainLoop && sustain.playMode != 0 ? 1 : 0;

    // Refused: no complete "COMM", no channels, a rate that is no rate, a
    // sample size of 0, negative or above 64, a compression we cannot
    // decode ("raw " only as 8 bits), a float type whose size disagrees with
    // it, and a size the store cannot hold.
    if (!hasCommon || !commonComplete || common.channels == 0 || !plausibleSampleRate(common.rate))
        return false;
    if (common.sampleSize < 8 || common.sampleSize > 64 || sample.formatTag == 0)
        return false;
    if (common.coding == AiffCoding::Unsigned8 && bits != 8)
        return false;
    if (common.coding == AiffCoding::Float32 && bits != 32)
        return false;
    if (common.coding == AiffCoding::Float64 && bits != 64)
        return false;
    if (!storableEncoding(sample.formatTag == 3, bits) || int64_t(bits / 8) * common.channels > 0xFFFF)
        return false;
    return hasData && placeData(sample, dataOffset, dataBytes, file.size());
}

} // namespace tv
