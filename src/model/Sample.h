// One sample of an instrument: where its frames lie in a file, how they are
// encoded, its loop, and which of its frames are held in memory.
#pragma once

#include <cstdint>

#include "util/StringBuffer.h"

namespace tv {

// Encodings, kept in memory exactly as named (little-endian after loading).
enum SampleFormat : int16_t {
    kFormatU8 = 8,
    kFormatS16 = 16,
    kFormatS24 = 24,
    kFormatS32 = 32,
    kFormatF32 = 33,
    kFormatF64 = 64,
};

constexpr int kLoopHeadBytes = 144;
constexpr int kBlockLeadBytes = 256;

struct Sample {
    int16_t channels;
    int16_t splitStereo; // two mono planes, format 16 only
    int16_t format;
    int16_t bigEndian;
    float sampleRate;
    float tuneCents;
    uint32_t fileOffset;
    uint32_t fileOffsetRight;
    int32_t frames;
    int32_t sourceFrames;
    int32_t residentFrames;
    int32_t loopOn;
    int32_t loopStart;
    int32_t loopEnd; // playback wraps here: the loop is loopStart .. loopEnd - 1
    uint8_t* block;
    uint8_t* blockRight;
    uint8_t* data; // block + kBlockLeadBytes
    uint8_t* dataRight;
    uint8_t loopHead[256];
    uint8_t loopHeadRight[256];
    StringBuffer dataFile; // empty: the instrument's own file
    StringBuffer name;
    int32_t xfadeOn;
    int32_t xfadeStart, xfadeEnd;
    uint8_t* xfadeData; // a streamed loop's crossfaded frames from xfadeStart, then the loop head
    uint8_t* xfadeDataRight;
    int32_t exportFileNumber;
    int32_t exportOffset;
    int32_t exportBytes;
    int32_t linkedSample; // 1-based other half of a pair, 0 none
    int32_t importIndex;
    int32_t importPartner;
    uint8_t ownFile;
    uint8_t gigCompressed;
    uint8_t gigCompressionMode;
    int32_t gigFrames;
    uint32_t gigDataOffset;
    uint32_t gigDataBytes;
    int32_t exportIndex;
    int32_t streamFile; // descriptor + 1 of the open data file of a streamed sample; 0 none
};

// The encodings memory holds and the kernels play.
inline bool knownFormat(int format)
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

inline int bytesPerSample(int format)
{
    return format / 8;
}

inline int frameBytes(const Sample& s)
{
    return bytesPerSample(s.format) * s.channels;
}

} // namespace tv
