// The shared mix on AVX2's eight lanes, its last four frames on four. This
// unit alone is compiled with -mavx2 (see KernelsAvx2.cpp for why); it is
// called only on processors that have AVX2.

#include <immintrin.h>

#include <cstdint>

#include "render/RenderContext.h"
#include "render/SharedMix.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "SharedMixAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

struct Q8 {
    __m256 v;
};

inline Q8 operator+(Q8 a, Q8 b)
{
    return {_mm256_add_ps(a.v, b.v)};
}

inline Q8 operator*(Q8 a, Q8 b)
{
    return {_mm256_mul_ps(a.v, b.v)};
}

struct Q4 {
    __m128 v;
};

inline Q4 operator+(Q4 a, Q4 b)
{
    return {_mm_add_ps(a.v, b.v)};
}

inline Q4 operator*(Q4 a, Q4 b)
{
    return {_mm_mul_ps(a.v, b.v)};
}

struct EightLanes {
    using F = Q8;
    static constexpr int lanes = 8;
    static F load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static void store(float* p, F a) { _mm256_storeu_ps(p, a.v); }
    static F splat(float x) { return {_mm256_set1_ps(x)}; }
    static F keepMagnitude(F a) { return {_mm256_and_ps(_mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)), a.v)}; }
    // Frames 0 and 4 of the register, in that order.
    static __m128 peakInto(__m128 peak, F l, F r)
    {
        const __m256 m = _mm256_max_ps(l.v, r.v);
        peak = _mm_max_ps(peak, _mm256_castps256_ps128(m));
        return _mm_max_ps(peak, _mm256_extractf128_ps(m, 1));
    }
};

struct FourLanes {
    using F = Q4;
    static constexpr int lanes = 4;
    static F load(const float* p) { return {_mm_loadu_ps(p)}; }
    static void store(float* p, F a) { _mm_storeu_ps(p, a.v); }
    static F splat(float x) { return {_mm_set1_ps(x)}; }
    static F keepMagnitude(F a) { return {_mm_and_ps(_mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), a.v)}; }
    static __m128 peakInto(__m128 peak, F l, F r) { return _mm_max_ps(peak, _mm_max_ps(l.v, r.v)); }
};

#include "render/SharedMixFamily.inl"

} // namespace

void avx2::mixSources(const MixSource* sources, int count, int frames, float* left, float* right, float* peaks)
{
    __m128 peak[kBatchVoices];
    for (int k = 0; k < count; ++k)
        peak[k] = _mm_setzero_ps();
    const int done = mixSourcesFrom<EightLanes>(sources, count, 0, frames, left, right, peak);
    mixSourcesFrom<FourLanes>(sources, count, done, frames, left, right, peak);
    for (int k = 0; k < count; ++k)
        peaks[k] = _mm_cvtss_f32(peak[k]);
}

} // namespace tv
