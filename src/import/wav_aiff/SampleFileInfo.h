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

// Pieces both pairs of readers share; other importers that meet RIFF or IFF
// chunks may use them too.
namespace wavaiff {

// One chunk header and how much of its content the file really holds.
struct Chunk {
    char id[4] = {};
    uint32_t size = 0;   // as declared
    int64_t offset = 0;  // of the first content byte
    int64_t present = 0; // content bytes in the file, at most `size`

    bool is(const char (&name)[5]) const;
};

// Walks the chunks from `start` to the end of the file. Sizes are 64-bit
// throughout and every step moves forward by at least 8 bytes, so no size
// field can make the walk overflow, go back or stand still. A "LIST" header
// (and a "RIFF" header when `enterRiff`) is entered by stepping over its
// 4-byte type only, which keeps nesting flat however deep a file claims it.
class ChunkWalk {
public:
    ChunkWalk(const BinaryFile& file, int64_t start, bool bigEndianSizes, bool enterRiff = false);
    bool next(Chunk& chunk);

private:
    const BinaryFile& file_;
    int64_t position_;
    bool bigEndian_;
    bool enterRiff_;
};

// Reads `count` content bytes at most; returns how many it got.
size_t readChunk(const BinaryFile& file, const Chunk& chunk, void* buffer, size_t count);

// The big-endian 80-bit IEEE 754 extended number AIFF stores its rate in.
double extendedToDouble(const uint8_t* bytes);

// 1 Hz to 10 MHz; anything else (0, negative, NaN, infinite) is a damaged
// header, not a rate.
bool plausibleSampleRate(double rate);
// The rate as the records hold it, for any rate a header may carry.
float rateAsFloat(double rate);

// Encodings the sample store holds: integers of 8 to 32 bits, floats of 32
// or 64. `bits` is already rounded up to whole bytes.
bool storableEncoding(bool isFloat, int bits);

// A WAV "fmt " chunk. The extensible tag 0xFFFE is replaced by the first two
// bytes of its sub-format GUID (1 PCM, 3 float).
struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bitsPerSample = 0;
};
// False when the chunk is too short for its fields: 16 bytes, or 40 for the
// extensible tag, which then stays 0xFFFE.
bool readWavFormat(const BinaryFile& file, const Chunk& chunk, WavFormat& format);

// The first loop of a WAV "smpl" chunk.
struct WavLoop {
    int32_t count = 0; // loops the chunk declares
    bool present = false; // the chunk holds a first loop record
    int32_t start = 0;
    int32_t end = 0;   // inclusive, as stored
};
void readWavLoop(const BinaryFile& file, const Chunk& chunk, WavLoop& loop);

// How an AIFF or AIFC file codes its samples.
enum class AiffCoding {
    BigEndian,    // AIFF, and AIFC "NONE", "none", "twos"
    LittleEndian, // AIFC "sowt"
    Float32,      // AIFC "fl32", "FL32"
    Float64,      // AIFC "fl64", "FL64"
    Unsigned8,    // AIFC "raw "
    Unsupported,  // any compression
};

// An AIFF "COMM" chunk. The compression type is read only from a chunk long
// enough to hold it; AIFF's 18-byte chunk has none.
struct AiffCommon {
    uint16_t channels = 0;
    uint32_t frames = 0;
    int16_t sampleSize = 0;
    double rate = 0;
    AiffCoding coding = AiffCoding::BigEndian;
    char compression[4] = {};
};
// False for a chunk shorter than the 18 bytes every AIFF has.
bool readAiffCommon(const BinaryFile& file, const Chunk& chunk, AiffCommon& common);

// The sustain loop of an "INST" chunk: play mode 0 none, 1 forward,
// 2 forward and backward; begin and end are marker ids.
struct AiffSustainLoop {
    int16_t playMode = 0;
    uint16_t begin = 0;
    uint16_t end = 0;
};
// False for a chunk too short to hold the sustain loop.
bool readAiffSustainLoop(const BinaryFile& file, const Chunk& chunk, AiffSustainLoop& loop);

constexpr int kMaxAiffMarkers = 250;

// The markers of a "MARK" chunk: at most kMaxAiffMarkers, and only those
// whose id and position lie inside the chunk.
struct AiffMarkers {
    int count = 0;
    uint16_t id[kMaxAiffMarkers] = {};
    uint32_t position[kMaxAiffMarkers] = {};

    // The position of marker `markerId`, or false when there is none.
    bool find(uint16_t markerId, uint32_t& markerPosition) const;
};
void readAiffMarkers(const BinaryFile& file, const Chunk& chunk, AiffMarkers& markers);

} // namespace wavaiff

} // namespace tv
