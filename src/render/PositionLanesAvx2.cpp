// The running sums of positions (PositionSums.inl) on AVX2's eight lanes.
// This unit alone is compiled with -mavx2 (see KernelsAvx2.cpp for why); it
// is called only on processors that have AVX2.

#include <immintrin.h>

#include <cstdint>

#include "render/PositionLanes.h"
#include "render/Simd8.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "PositionLanesAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/PositionSums.inl"

template <bool Steady>
void sumLanes(const PositionLanes& lanes, int frames)
{
    LaneSums<simd::Lanes8> sums;
    for (int lane = 0; lane < 8; ++lane) {
        sums.fractions[lane] = lanes.fractions[lane];
        sums.positions[lane] = lanes.positions[lane];
        sums.base[lane] = simd::Lanes8::splat(lanes.base[lane]);
    }
    sums.sum = simd::Lanes8::load(lanes.start);
    sums.steady = simd::Lanes8::load(lanes.steady);
    for (int i = 0; i < frames; i += 8)
        sums.step<Steady>(i);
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
