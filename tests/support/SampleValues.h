// One sample value as memory holds it after loading: little-endian, 8-bit
// unsigned, wider integers signed, 32 and 64-bit floats.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/Sample.h"

namespace tv::test {

inline double valueAt(const uint8_t* p, int format)
{
    if (format == kFormatF32) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    if (format == kFormatF64) {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    const int width = format / 8;
    uint64_t u = 0;
    for (int i = 0; i < width; ++i)
        u |= uint64_t(p[i]) << (8 * i);
    if (format == kFormatU8)
        return double(u);
    const int unused = 64 - 8 * width;
    return double(int64_t(u << unused) >> unused);
}

} // namespace tv::test
