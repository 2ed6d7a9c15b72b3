// Hand-made WAV and AIFF files, byte by byte, for headers that no tool
// writes: loops, odd chunk layouts and damaged fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tv::test {

std::string le16(uint16_t value);
std::string le32(uint32_t value);
std::string be16(uint16_t value);
std::string be32(uint32_t value);

// The 80-bit IEEE 754 extended number AIFF stores its rate in, big-endian.
// Infinity and NaN come out as such.
std::string extended80(double value);

// A chunk: id, size, body and the pad byte an odd body needs. `declaredSize`
// replaces the true size in the header (the body stays as given), for
// chunks that lie about their length.
std::string riffChunk(std::string_view id, std::string_view body);
std::string riffChunk(std::string_view id, std::string_view body, uint32_t declaredSize);
std::string iffChunk(std::string_view id, std::string_view body);
std::string iffChunk(std::string_view id, std::string_view body, uint32_t declaredSize);

// "RIFF" size "WAVE" and the chunks; "FORM" size type and the chunks.
std::string wavFile(std::string_view chunks);
std::string aiffFile(std::string_view chunks, std::string_view formType = "AIFF");

// Chunk bodies.
std::string wavFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bitsPerSample);
// WAVE_FORMAT_EXTENSIBLE with the standard GUID of sub-format `subFormat`.
std::string wavFmtExtensible(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bitsPerSample);
// A "smpl" body with `loopCount` declared and one loop record (start, end
// inclusive) unless `withRecord` is false.
std::string wavSmpl(uint32_t loopCount, uint32_t start, uint32_t end, bool withRecord = true);

// A "COMM" body; an empty `compression` writes the 18-byte AIFF form, else
// the AIFC form with the type and an empty name.
std::string aiffComm(uint16_t channels, uint32_t frames, uint16_t sampleSize, double rate,
                     std::string_view compression = {});
// An "SSND" body: offset, block size 0, `offset` filler bytes, then the data.
std::string aiffSsnd(std::string_view data, uint32_t offset = 0);
struct AiffMarker {
    uint16_t id;
    uint32_t position;
    std::string name;
};
std::string aiffMark(std::initializer_list<AiffMarker> markers);
// An "INST" body whose sustain loop has the given play mode and marker ids.
std::string aiffInst(uint16_t playMode, uint16_t beginMarker, uint16_t endMarker);

// A mono 16-bit 44100 Hz file of the frames, looped over loopStart..loopEnd
// (inclusive) when loopEnd > 0.
std::string monoWav(const std::vector<int16_t>& frames, uint32_t loopStart = 0, uint32_t loopEnd = 0);
// A mono 16-bit 44100 Hz sawtooth of 441 Hz (100 frames a period) with the
// given peak; looped over loopStart..loopEnd when loopEnd > 0.
std::string sawtoothWav(int frames, int peak, uint32_t loopStart = 0, uint32_t loopEnd = 0);
// The same as a sine, which a held note plays without a click at its loop.
std::string sineWav(int frames, int peak, uint32_t loopStart = 0, uint32_t loopEnd = 0);

// 16-bit frames of a sine with a period of `period` frames and `amplitude`.
std::vector<int16_t> sineFrames(int frames, int period, double amplitude);
// The frames as little-endian 16-bit data, as a "data" chunk holds them.
std::string pcm16(const std::vector<int16_t>& values);

} // namespace tv::test
