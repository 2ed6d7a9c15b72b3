// The lane-parallel mono filter on AVX2's eight lanes. This unit alone is
// compiled with -mavx2 (without fused multiply-adds, which would round
// differently); Filter.cpp calls into it only on processors that have AVX2.
// Everything it defines but the one entry point has internal linkage.

#include <immintrin.h>

#include <cstdint>

#include "render/Simd8.h"
#include "render/Tables.h"
#include "render/WideFilter.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "WideFilterAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/WideFilter.inl"

} // namespace

void avx2::filterGroups(const WideFilterVoice* voices, int count, int groups)
{
    wideFilterGroups<simd::Lanes8>(voices, count, groups);
}

} // namespace tv
