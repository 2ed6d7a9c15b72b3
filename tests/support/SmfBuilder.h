// Standard MIDI Files put together byte by byte, for the reader's and the
// renderer's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/SampleFileWriter.h"

namespace tv::test {

inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(uint8_t(v));
    return out;
}

// A variable-length quantity as the file format writes it.
inline std::string vlq(uint32_t value)
{
    std::string out(1, char(value & 0x7F));
    while (value >>= 7)
        out.insert(out.begin(), char(0x80 | (value & 0x7F)));
    return out;
}

// One event: its delta time, then its bytes.
inline std::string at(uint32_t delta, std::initializer_list<int> event)
{
    return vlq(delta) + bytes(event);
}

inline std::string tempo(uint32_t delta, uint32_t microsPerQuarter)
{
    return at(delta, {0xFF, 0x51, 0x03, int(microsPerQuarter >> 16 & 0xFF), int(microsPerQuarter >> 8 & 0xFF),
                      int(microsPerQuarter & 0xFF)});
}

inline std::string endOfTrack(uint32_t delta = 0)
{
    return at(delta, {0xFF, 0x2F, 0x00});
}

inline std::string header(int format, int tracks, int division)
{
    return "MThd" + be32(6) + be16(uint16_t(format)) + be16(uint16_t(tracks)) + be16(uint16_t(division));
}

// A track chunk; `declaredSize` replaces the true length, for cut files.
inline std::string track(const std::string& body)
{
    return "MTrk" + be32(uint32_t(body.size())) + body;
}
inline std::string track(const std::string& body, uint32_t declaredSize)
{
    return "MTrk" + be32(declaredSize) + body;
}

} // namespace tv::test
