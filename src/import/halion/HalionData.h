// What the Halion reader's two halves share: the program's bytes, read
// big-endian through a ByteView (every read past the end giving zeros), and
// the records the chunk walk fills for the zone reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samples/ImportTables.h"
#include "util/ByteView.h"

namespace tv {

// Floats and doubles of the program, big-endian, with the sign and high
// exponent bits kept where no infinity, NaN or denormal can come out; tiny
// magnitudes become 0.
double halionFloat(const ByteView& img, int64_t p);
double halionDouble(const ByteView& img, int64_t p);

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
void readHalionZones(const ByteView& img, const std::vector<HalionSampleRef>& refs, const uint8_t groupModes[16],
                     const HalionAlternation& alternation, ImportTables& tables);

} // namespace tv
