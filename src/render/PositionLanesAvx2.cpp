// The running sums of positions on AVX2's eight lanes. This unit alone is
// compiled with -mavx2 (see KernelsAvx2.cpp for why); it is called only on
// processors that have AVX2.

#include <immintrin.h>

#include <cstdint>

#include "render/PositionLanes.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "PositionLanesAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

// Rows become columns: element j of r[i] goes to element i of r[j].
[[gnu::always_inline]] inline void transpose8(__m256* r)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

template <bool Steady>
void sumLanes(const PositionLanes& lanes, int frames)
{
    __m256 sum = _mm256_loadu_ps(lanes.start);
    const __m256 steady = _mm256_loadu_ps(lanes.steady);
    __m256i base[8];
    for (int lane = 0; lane < 8; ++lane)
        base[lane] = _mm256_set1_epi32(lanes.base[lane]);
    for (int i = 0; i < frames; i += 8) {
        __m256 ratio[8];
        for (int j = 0; j < 8; ++j)
            ratio[j] = Steady ? steady : _mm256_loadu_ps(lanes.fractions[j] + i);
        if constexpr (!Steady)
            transpose8(ratio);
        // at[j]: every voice's sum before frame i + j, one voice per lane.
        __m256 at[8];
        for (int j = 0; j < 8; ++j) {
            at[j] = sum;
            sum = _mm256_add_ps(sum, ratio[j]);
        }
        transpose8(at);
        for (int lane = 0; lane < 8; ++lane) {
            const __m256i whole = _mm256_cvttps_epi32(at[lane]); // toward zero
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.positions[lane] + i),
                                _mm256_add_epi32(whole, base[lane]));
            _mm256_storeu_ps(lanes.fractions[lane] + i, _mm256_sub_ps(at[lane], _mm256_cvtepi32_ps(whole)));
        }
    }
}

} // namespace

void avx2::sumPositionLanes(const PositionLanes& lanes, int frames)
{
    if (lanes.allSteady)
        sumLanes<true>(lanes, frames);
    else
        sumLanes<false>(lanes, frames);
}

} // namespace tv
