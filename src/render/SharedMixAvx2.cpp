// The shared mix on AVX2's eight lanes, its last four frames on four. This
// unit alone is compiled with -mavx2 (see KernelsAvx2.cpp for why); it is
// called only on processors that have AVX2.

#include <immintrin.h>

#include <cstdint>

#include "render/RenderContext.h"
#include "render/SharedMix.h"
#include "render/Simd4.h"
#include "render/Simd8.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "SharedMixAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/SharedMixFamily.inl"

} // namespace

void avx2::mixSources(const MixSource* sources, int count, int frames, float* left, float* right, float* peaks)
{
    __m128 peak[kBatchVoices];
    for (int k = 0; k < count; ++k)
        peak[k] = _mm_setzero_ps();
    const int done = mixSourcesFrom<simd::Lanes8>(sources, count, 0, frames, left, right, peak);
    mixSourcesFrom<simd::Lanes4>(sources, count, done, frames, left, right, peak);
    for (int k = 0; k < count; ++k)
        peaks[k] = _mm_cvtss_f32(peak[k]);
}

} // namespace tv
