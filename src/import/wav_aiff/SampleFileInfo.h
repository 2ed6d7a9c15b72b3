// Headers of WAV (RIFF "WAVE") and AIFF/AIFC (IFF "FORM") sample files: how
// the samples are encoded, where they lie in the file, and one loop. Nothing
// here reads sample data.
#pragma once

#include <cstdint>
#include <string_view>

namespace tv {

class BinaryFile;
struct ImportSample;

// Values of SampleFileInfo::format.
enum SampleFileFormat : int16_t {
    kSampleFilePcm = 1,
    kSampleFileFloat = 3,
    kSampleFileSowt = 99, // AIFC little-endian PCM
};

struct SampleFileInfo {
    int16_t bits = 16; // rounded up to a multiple of 8
    int16_t loopOn = 0;
    int16_t channels = 1;
    int16_t format = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0; // exclusive
    int32_t dataBytes = 0;
    int32_t dataOffset = 0;
    float sampleRate = 44100.0f;
    uint8_t bigEndian = 0;
};

// Reads a WAV or AIFF/AIFC header from the start of the file; returns the
// frame count.
int32_t readSampleFileInfo(BinaryFile& file, SampleFileInfo& info);

// The AIFF/AIFC branch of readSampleFileInfo.
int32_t readAiffInfo(BinaryFile& file, SampleFileInfo& info);

// The MIDI key a file name names ("Piano_C#3_soft.wav" is 61), or -1.
int16_t noteFromFileName(std::string_view name);

// The header readers the SFZ importer uses for the files its regions name;
// the file is positioned just after the 12-byte signature. Return false when
// no usable header was found.
bool readSfzWaveHeader(ImportSample& sample, BinaryFile& file);
bool readSfzAiffHeader(ImportSample& sample, BinaryFile& file);

} // namespace tv
