// What the Halion reader's two halves share: the program's bytes, read
// big-endian with every read past the end giving zeros, and the records the
// chunk walk fills for the zone reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

class HalionImage {
public:
    std::vector<uint8_t> bytes;

    int64_t size() const { return int64_t(bytes.size()); }
    uint8_t u8(int64_t p) const { return p >= 0 && p < size() ? bytes[size_t(p)] : 0; }
    int8_t s8(int64_t p) const { return int8_t(u8(p)); }
    uint16_t be16(int64_t p) const { return uint16_t(u8(p) << 8 | u8(p + 1)); }
    uint32_t be32(int64_t p) const { return uint32_t(be16(p)) << 16 | be16(p + 2); }
    // Floats and doubles with the sign and high exponent bits kept where no
    // infinity, NaN or denormal can come out; tiny magnitudes become 0.
    double beFloat(int64_t p) const;
    double beDouble(int64_t p) const;
    bool is(int64_t p, const char* id) const;
    // A NUL-ended text of at most `limit` bytes.
    std::string text(int64_t p, size_t limit) const;
};

struct HalionProgram {
    std::string fullName;
    uint32_t version = 0;
    int depth = 0;
    int zones = 0;
};

struct HalionSampleRef {
    std::string path, name;
    uint32_t version = 0;
    int64_t block = 0; // the zone parameter block's position
    int program = 0;
    int file = 0;
};

struct HalionAlternation {
    bool on = false;
    int mode = 0;
    std::vector<int> keys;
};

// Fills zone i of `tables` for each reference; the samples are in place.
void readHalionZones(const HalionImage& img, const std::vector<HalionSampleRef>& refs, const uint8_t groupModes[16],
                     const HalionAlternation& alternation, ImportTables& tables);

} // namespace tv
