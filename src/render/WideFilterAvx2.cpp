// The lane-parallel mono filter on AVX2's eight lanes. This unit alone is
// compiled with -mavx2 (without fused multiply-adds, which would round
// differently); Filter.cpp calls into it only on processors that have AVX2.
// Everything it defines but the one entry point has internal linkage.

#include <immintrin.h>

#include <cstdint>

#include "render/Tables.h"
#include "render/WideFilter.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "WideFilterAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/Simd8.h"

struct Avx2FilterLanes {
    static constexpr int lanes = 8;
    using F = F8;

    static F negate(F a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }
    static F splat(float x) { return {_mm256_set1_ps(x)}; }
    static F load(const float* p) { return {_mm256_load_ps(p)}; }
    static void store(float* p, F a) { _mm256_store_ps(p, a.v); }

    // Rows i and i + 4 share a register, one in each 128-bit half, where a
    // four-row transposition regroups each half.
    static void transposeHalves(__m256& a, __m256& b, __m256& c, __m256& d)
    {
        const __m256 t0 = _mm256_unpacklo_ps(a, b);
        const __m256 t1 = _mm256_unpacklo_ps(c, d);
        const __m256 t2 = _mm256_unpackhi_ps(a, b);
        const __m256 t3 = _mm256_unpackhi_ps(c, d);
        a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }

    static __m256 joinRows(const float* low, const float* high)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
    }

    // Four frames from `at` on of each of eight rows as four vectors of one
    // frame.
    static void loadFour(const float* const* rows, int at, F* x)
    {
        __m256 a = joinRows(rows[0] + at, rows[4] + at);
        __m256 b = joinRows(rows[1] + at, rows[5] + at);
        __m256 c = joinRows(rows[2] + at, rows[6] + at);
        __m256 d = joinRows(rows[3] + at, rows[7] + at);
        transposeHalves(a, b, c, d);
        x[0] = {a};
        x[1] = {b};
        x[2] = {c};
        x[3] = {d};
    }

    static void storeFour(float* const* rows, int at, const F* y)
    {
        __m256 a = y[0].v, b = y[1].v, c = y[2].v, d = y[3].v;
        transposeHalves(a, b, c, d);
        const __m256 out[4] = {a, b, c, d};
        for (int r = 0; r < 4; ++r) {
            _mm_storeu_ps(rows[r] + at, _mm256_castps256_ps128(out[r]));
            _mm_storeu_ps(rows[r + 4] + at, _mm256_extractf128_ps(out[r], 1));
        }
    }
};

#include "render/WideFilter.inl"

} // namespace

void avx2::filterGroups(const WideFilterVoice* voices, int count, int groups)
{
    wideFilterGroups<Avx2FilterLanes>(voices, count, groups);
}

} // namespace tv
