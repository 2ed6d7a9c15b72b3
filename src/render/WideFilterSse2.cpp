// The lane-parallel mono filter on SSE2's four lanes, the baseline every
// x86-64 processor has.

#include <cstdint>

#include "render/Simd4.h"
#include "render/Tables.h"
#include "render/WideFilter.h"

namespace tv {

namespace {

struct Sse2FilterLanes {
    static constexpr int lanes = 4;
    using F = simd::F4;

    static F splat(float x) { return simd::splat(x); }
    static F load(const float* p) { return {_mm_load_ps(p)}; }
    static void store(float* p, F a) { _mm_store_ps(p, a.v); }

    // Eight frames of each of four rows as eight vectors of one frame.
    static void loadFrames(float* const* rows, F* x)
    {
        for (int half = 0; half < 8; half += 4) {
            F a = simd::load4(rows[0] + half), b = simd::load4(rows[1] + half);
            F c = simd::load4(rows[2] + half), d = simd::load4(rows[3] + half);
            simd::transpose4(a, b, c, d);
            x[half] = a;
            x[half + 1] = b;
            x[half + 2] = c;
            x[half + 3] = d;
        }
    }

    static void storeFrames(float* const* rows, const F* y)
    {
        for (int half = 0; half < 8; half += 4) {
            F a = y[half], b = y[half + 1], c = y[half + 2], d = y[half + 3];
            simd::transpose4(a, b, c, d);
            simd::store4(rows[0] + half, a);
            simd::store4(rows[1] + half, b);
            simd::store4(rows[2] + half, c);
            simd::store4(rows[3] + half, d);
        }
    }
};

#include "render/WideFilter.inl"

} // namespace

void sse2::filterGroups(const WideFilterVoice* voices, int count, int groups)
{
    wideFilterGroups<Sse2FilterLanes>(voices, count, groups);
}

} // namespace tv
