/*
 * Serializes the pieces of WAV, AIFF and AIFC files: fixed-width integers in either byte order,
 * the 80-bit extended rate, chunk framing, and format, loop and marker bodies. Bodies are wrapped
 * by riffChunk or iffChunk, concatenated, and given their outer header by wavFile or aiffFile.
 * monoWav runs that whole path for the mono 16-bit case.
 */
#include "support/SampleFileWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tv::test {

std::string le16(uint16_t value)
{
    return {char(value & 0xFF), char(value >> 8)};
}

std::string le32(uint32_t value)
{
    return le16(uint16_t(value & 0xFFFF)) + le16(uint16_t(value >> 16));
}

std::string be16(uint16_t value)
{
    return {char(value >> 8), char(value & 0xFF)};
}

std::string be32(uint32_t value)
{
    return be16(uint16_t(value >> 16)) + be16(uint16_t(value & 0xFFFF));
}

std::string extended80(double value)
{
    uint16_t signAndExponent = std::signbit(value) ? 0x8000 : 0;
    uint64_t mantissa = 0;
    value = std::fabs(value);
    // NaN gets the all-ones exponent with the top two mantissa bits set, and infinity gets only
    // the top bit. Zero keeps an all-zero exponent and mantissa with just the sign.
    if (std::isnan(value)) {
        signAndExponent |= 0x7FFF;
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(value)) {
        signAndExponent |= 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (value != 0) {
        // 44100 is 0.6729 x 2^16, so the biased exponent is 16 - 1 + 16383 = 16398. The mantissa's
        // top bit, the format's explicit integer bit, is always set because the fraction is at
        // least 0.5.
        int exponent = 0;
        const double fraction = std::frexp(value, &exponent); // value = fraction x 2^exponent, fraction in [0.5, 1)
        signAndExponent |= uint16_t(exponent - 1 + 16383);
        mantissa = uint64_t(std::ldexp(fraction, 64));
    }
    return be16(signAndExponent) + be32(uint32_t(mantissa >> 32)) + be32(uint32_t(mantissa));
}

namespace {

std::string chunk(std::string_view id, std::string_view body, uint32_t declaredSize, bool bigEndian)
{
    std::string out(id);
    out += bigEndian ? be32(declaredSize) : le32(declaredSize);
    out += body;
    // The pad byte follows the body but is never counted in the declared size, so a 3-byte body
    // takes 4 bytes with size 3.
    if (body.size() % 2)
        out += '\0';
    return out;
}

} // namespace

std::string riffChunk(std::string_view id, std::string_view body)
{
    return chunk(id, body, uint32_t(body.size()), false);
}

std::string riffChunk(std::string_view id, std::string_view body, uint32_t declaredSize)
{
    return chunk(id, body, declaredSize, false);
}

std::string iffChunk(std::string_view id, std::string_view body)
{
    return chunk(id, body, uint32_t(body.size()), true);
}

std::string iffChunk(std::string_view id, std::string_view body, uint32_t declaredSize)
{
    return chunk(id, body, declaredSize, true);
}

std::string wavFile(std::string_view chunks)
{
    return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + std::string(chunks);
}

std::string aiffFile(std::string_view chunks, std::string_view formType)
{
    return "FORM" + be32(uint32_t(chunks.size() + 4)) + std::string(formType) + std::string(chunks);
}

std::string wavFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bitsPerSample)
{
    // Bits round up to whole bytes: stereo 24-bit gives a block align of 6 and a byte rate of
    // 264600 at 44100 Hz.
    const uint16_t blockAlign = uint16_t(channels * ((bitsPerSample + 7) / 8));
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) + le16(bitsPerSample);
}

std::string wavFmtExtensible(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bitsPerSample)
{
    static const char guidTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
    // After the plain fields come extension size 22, the valid bits and a zero channel mask. Then
    // the sub-format GUID, made of the two-byte tag and a fixed 14-byte tail.
    return wavFmt(0xFFFE, channels, rate, bitsPerSample) + le16(22) + le16(bitsPerSample) + le32(0)
        + le16(subFormat) + std::string(guidTail, 14);
}

std::string wavSmpl(uint32_t loopCount, uint32_t start, uint32_t end, bool withRecord)
{
    // Manufacturer, product, period, unity note, pitch fraction, SMPTE
    // format and offset: nothing here looks at them.
    std::string body(28, '\0');
    body += le32(loopCount) + le32(0);
    // The body is 36 bytes without a record and 60 with one. The record's id, type, fraction and
    // play count are zero, so only start and end vary.
    if (withRecord)
        body += le32(0) + le32(0) + le32(start) + le32(end) + le32(0) + le32(0);
    return body;
}

std::string aiffComm(uint16_t channels, uint32_t frames, uint16_t sampleSize, double rate, std::string_view compression)
{
    std::string body = be16(channels) + be32(frames) + be16(sampleSize) + extended80(rate);
    if (!compression.empty())
        body += std::string(compression) + std::string(2, '\0'); // empty name, padded
    return body;
}

std::string aiffSsnd(std::string_view data, uint32_t offset)
{
    // The filler bytes sit between the header and the data, so a reader that ignores the offset
    // reads them as samples.
    return be32(offset) + be32(0) + std::string(offset, '\x55') + std::string(data);
}

std::string aiffMark(std::initializer_list<AiffMarker> markers)
{
    std::string body = be16(uint16_t(markers.size()));
    for (const AiffMarker& m : markers) {
        body += be16(m.id) + be32(m.position) + char(m.name.size()) + m.name;
        // A name is a count byte plus text, padded to an even total. So an even-length name such
        // as "loop" (1 + 4 bytes) gets a zero byte and an odd-length one does not.
        if (m.name.size() % 2 == 0)
            body += '\0';
    }
    return body;
}

std::string aiffInst(uint16_t playMode, uint16_t beginMarker, uint16_t endMarker)
{
    // Base note 60, no detune, full key and velocity range, no gain; the
    // release loop is off.
    std::string body = std::string("\x3C\x00\x00\x7F\x01\x7F", 6) + be16(0);
    return body + be16(playMode) + be16(beginMarker) + be16(endMarker) + be16(0) + be16(0) + be16(0);
}

namespace {

// A mono 16-bit 44100 Hz file of `value(i)`, looped when loopEnd > 0.
template <class Value>
std::string monoWavOf(int frames, uint32_t loopStart, uint32_t loopEnd, Value value)
{
    std::vector<int16_t> values(size_t(std::max(frames, 0)));
    for (int i = 0; i < frames; ++i)
        values[size_t(i)] = value(i);
    return monoWav(values, loopStart, loopEnd);
}

} // namespace

std::string monoWav(const std::vector<int16_t>& frames, uint32_t loopStart, uint32_t loopEnd)
{
    std::string chunks = riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", pcm16(frames));
    // The smpl chunk is added only when loopEnd is positive, so a loop ending at frame 0 cannot be
    // written this way.
    if (loopEnd > 0)
        chunks += riffChunk("smpl", wavSmpl(1, loopStart, loopEnd));
    return wavFile(chunks);
}

std::string sawtoothWav(int frames, int peak, uint32_t loopStart, uint32_t loopEnd)
{
    // With integer division, i % 100 of 0 gives -peak, 50 gives 0, and 99 gives peak * 49 / 50.
    return monoWavOf(frames, loopStart, loopEnd, [peak](int i) { return int16_t(peak * ((i % 100) - 50) / 50); });
}

std::string sineWav(int frames, int peak, uint32_t loopStart, uint32_t loopEnd)
{
    return monoWavOf(frames, loopStart, loopEnd, [peak](int i) {
        return int16_t(std::lround(double(peak) * std::sin(2.0 * std::numbers::pi * (i % 100) / 100)));
    });
}

std::vector<int16_t> sineFrames(int frames, int period, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / period)));
    return v;
}

std::string pcm16(const std::vector<int16_t>& values)
{
    std::string s;
    for (int16_t v : values)
        s += le16(uint16_t(v));
    return s;
}

} // namespace tv::test
