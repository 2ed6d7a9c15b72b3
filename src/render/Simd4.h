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
#include <cstring>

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

inline float firstLane(F4 a)
{
    return _mm_cvtss_f32(a.v);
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
    const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    const __m128i cd = _mm_unpacklo_epi32(_mm_cvtsi32_si128(c), _mm_cvtsi32_si128(d));
    return toFloat4(I4{_mm_unpacklo_epi64(ab, cd)});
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

// Reads N consecutive 32-bit units from each of four rows (unaligned) and
// regroups them: out[u] holds unit u of row i in lane i. Exactly N units are
// read from each row. Regrouping whole rows takes far fewer shuffles than
// building every vector from four scalars.
template <int N>
inline void loadRows(const uint8_t* const* rows, I4* out)
{
    int u = 0;
    for (; u + 4 <= N; u += 4) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + 4 * u));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + 4 * u));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + 4 * u));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + 4 * u));
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
        const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
        const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
        out[u] = {_mm_unpacklo_epi64(t0, t1)};
        out[u + 1] = {_mm_unpackhi_epi64(t0, t1)};
        out[u + 2] = {_mm_unpacklo_epi64(t2, t3)};
        out[u + 3] = {_mm_unpackhi_epi64(t2, t3)};
    }
    if (N - u >= 2) {
        const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0] + 4 * u));
        const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[1] + 4 * u));
        const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[2] + 4 * u));
        const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[3] + 4 * u));
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
        const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
        out[u] = {_mm_unpacklo_epi64(t0, t1)};
        out[u + 1] = {_mm_unpackhi_epi64(t0, t1)};
        u += 2;
    }
    if (N - u == 1) {
        int32_t v[4];
        for (int i = 0; i < 4; ++i)
            std::memcpy(&v[i], rows[i] + 4 * u, 4);
        const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v[0]), _mm_cvtsi32_si128(v[1]));
        const __m128i cd = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v[2]), _mm_cvtsi32_si128(v[3]));
        out[u] = {_mm_unpacklo_epi64(ab, cd)};
    }
}

// The signed 16-bit value in the low or high half of each 32-bit lane.
inline I4 lowHalves(I4 a)
{
    return {_mm_srai_epi32(_mm_slli_epi32(a.v, 16), 16)};
}

inline I4 highHalves(I4 a)
{
    return {_mm_srai_epi32(a.v, 16)};
}

// The lanes' bits taken as floats, unchanged.
inline F4 bitsAsFloat(I4 a)
{
    return {_mm_castsi128_ps(a.v)};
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

// Rows become columns: lane j of `a` after is lane 0 of the j-th argument
// before, and so on.
inline void transpose4(F4& a, F4& b, F4& c, F4& d)
{
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
}

} // namespace tv::simd
