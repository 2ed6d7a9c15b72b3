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

    static F negate(F a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
    static F splat(float x) { return simd::splat(x); }
    static F load(const float* p) { return {_mm_load_ps(p)}; }
    static void store(float* p, F a) { _mm_store_ps(p, a.v); }

    // Four frames from `at` on of each of four rows as four vectors of one
    // frame.
    static void loadFour(const float* const* rows, int at, F* x)
    {
        x[0] = simd::load4(rows[0] + at);
        x[1] = simd::load4(rows[1] + at);
        x[2] = simd::load4(rows[2] + at);
        x[3] = simd::load4(rows[3] + at);
        simd::transpose4(x[0], x[1], x[2], x[3]);
    }

    static void storeFour(float* const* rows, int at, const F* y)
    {
        F a = y[0], b = y[1], c = y[2], d = y[3];
        simd::transpose4(a, b, c, d);
        simd::store4(rows[0] + at, a);
        simd::store4(rows[1] + at, b);
        simd::store4(rows[2] + at, c);
        simd::store4(rows[3] + at, d);
    }
};

#include "render/WideFilter.inl"

} // namespace

void sse2::filterGroups(const WideFilterVoice* voices, int count, int groups)
{
    wideFilterGroups<Sse2FilterLanes>(voices, count, groups);
}

} // namespace tv
