// The running sums of positions of eight voices side by side, one voice per
// lane of AVX2's eight: the family of PositionSums.inl that RenderVoice.cpp
// runs on four lanes, with the same floats.
#pragma once

#include <cstdint>

namespace tv {

struct PositionLanes {
    // Each lane's rows; lanes without a voice point at rows no voice uses.
    float* fractions[8];
    int32_t* positions[8];
    float start[8];  // the voice's fraction
    float steady[8]; // the voice's ratio, read instead of the rows when allSteady
    int32_t base[8]; // added to the whole frames (a resident voice's position, or 0)
    bool allSteady;
};

namespace avx2 {
// The sums for frames 0 .. frames - 1, rounded up to eight: each lane's row
// of ratios becomes the running sums, split into whole frames (plus base)
// and the fractions that stay. Only to be called where avx2Available().
void sumPositionLanes(const PositionLanes& lanes, int frames);
} // namespace avx2

} // namespace tv
