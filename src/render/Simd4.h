// Four-wide single-precision arithmetic on SSE2 for the render stages that
// work in groups of four frames.
//
// Every operation rounds exactly as the matching scalar float operation does:
// there is no fused multiply-add, and conversions round to nearest unless
// they are named truncating. A formula written once as a template over the
// value type therefore gives, lane for lane, the floats of its one-frame
// form, as long as both are spelled with the same operation order.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tv::simd {

struct F4 {
    __m128 v;
};

struct I4 {
    __m128i v;
};

inline F4 splat(float x)
{
    return {_mm_set1_ps(x)};
}

inline F4 zero4()
{
    return {_mm_setzero_ps()};
}

// Loads and stores need no particular alignment.
inline F4 load4(const float* p)
{
    return {_mm_loadu_ps(p)};
}

inline void store4(float* p, F4 a)
{
    _mm_storeu_ps(p, a.v);
}

inline I4 load4(const int32_t* p)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}

inline void store4(int32_t* p, I4 a)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}

inline F4 operator+(F4 a, F4 b)
{
    return {_mm_add_ps(a.v, b.v)};
}

inline F4 operator-(F4 a, F4 b)
{
    return {_mm_sub_ps(a.v, b.v)};
}

inline F4 operator*(F4 a, F4 b)
{
    return {_mm_mul_ps(a.v, b.v)};
}

inline F4 operator*(float a, F4 b)
{
    return splat(a) * b;
}

inline F4 operator*(F4 a, float b)
{
    return a * splat(b);
}

inline F4 min4(F4 a, F4 b)
{
    return {_mm_min_ps(a.v, b.v)};
}

inline F4 max4(F4 a, F4 b)
{
    return {_mm_max_ps(a.v, b.v)};
}

// Lanes where `mask` is all ones keep `a`, the others become +0.
inline F4 keepWhere(I4 mask, F4 a)
{
    return {_mm_and_ps(_mm_castsi128_ps(mask.v), a.v)};
}

inline I4 operator+(I4 a, I4 b)
{
    return {_mm_add_epi32(a.v, b.v)};
}

inline I4 operator-(I4 a, I4 b)
{
    return {_mm_sub_epi32(a.v, b.v)};
}

inline I4 splat(int32_t x)
{
    return {_mm_set1_epi32(x)};
}

// Widening to float, rounding to nearest like a scalar conversion.
inline F4 toFloat4(I4 a)
{
    return {_mm_cvtepi32_ps(a.v)};
}

inline F4 toFloat4(const int32_t* p)
{
    return toFloat4(load4(p));
}

inline F4 toFloat4(const float* p)
{
    return load4(p);
}

inline F4 toFloat4(const double* p)
{
    const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(p));
    const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(p + 2));
    return {_mm_movelh_ps(low, high)};
}

// Four scalars into one register, lane 0 first. Building the lanes in
// registers rather than storing them one by one and loading them as a vector
// avoids the failed store-to-load forwarding that such a load stalls on.
inline F4 fromLanes(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return toFloat4(I4{_mm_set_epi32(d, c, b, a)});
}

inline F4 fromLanes(float a, float b, float c, float d)
{
    return {_mm_set_ps(d, c, b, a)};
}

inline F4 fromLanes(double a, double b, double c, double d)
{
    const __m128 low = _mm_cvtpd_ps(_mm_set_pd(b, a));
    const __m128 high = _mm_cvtpd_ps(_mm_set_pd(d, c));
    return {_mm_movelh_ps(low, high)};
}

// Lane i is all ones when bit i of `bits` is set, else zero.
inline I4 laneMask(unsigned bits)
{
    return {_mm_set_epi32(-int32_t((bits >> 3) & 1), -int32_t((bits >> 2) & 1), -int32_t((bits >> 1) & 1),
                          -int32_t(bits & 1))};
}

// Toward zero, as a scalar cast to int does.
inline I4 truncate4(F4 a)
{
    return {_mm_cvttps_epi32(a.v)};
}

} // namespace tv::simd
