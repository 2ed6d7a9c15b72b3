// Four-wide single-precision arithmetic on SSE2: the render stages that
// work in groups of four frames, and the four-lane policy (Lanes4) the
// families of kernels, filters, mixes and stages are written over.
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

#include "render/SimdTarget.h"

namespace tv::simd {
inline namespace TV_SIMD_TARGET {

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

// The four-lane policy of the families (KernelFamily.inl, WideFilter.inl,
// SharedMixFamily.inl, StageFamily.inl, PositionSums.inl): Lanes8 in Simd8.h
// has the same members.
struct Lanes4 {
    static constexpr int lanes = 4;
    using F = F4;
    using I = I4;

    static F zero() { return zero4(); }
    static F splat(float x) { return simd::splat(x); }
    static I splat(int32_t x) { return simd::splat(x); }
    static F load(const float* p) { return load4(p); }
    static void store(float* p, F a) { store4(p, a); }
    static I load(const int32_t* p) { return load4(p); }
    static void store(int32_t* p, I a) { store4(p, a); }
    // For 16-byte aligned addresses only.
    static F loadAligned(const float* p) { return {_mm_load_ps(p)}; }
    static void storeAligned(float* p, F a) { _mm_store_ps(p, a.v); }
    static void storeAligned(int32_t* p, I a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a.v); }

    static F toFloat(I a) { return toFloat4(a); }
    static I truncate(F a) { return truncate4(a); }
    // To nearest, the processor's default rounding.
    static I round(F a) { return {_mm_cvtps_epi32(a.v)}; }
    static F bitsAsFloat(I a) { return simd::bitsAsFloat(a); }
    static I floatBits(F a) { return {_mm_castps_si128(a.v)}; }
    static I lowHalves(I a) { return simd::lowHalves(a); }
    static I highHalves(I a) { return simd::highHalves(a); }
    static I laneMask(unsigned bits) { return simd::laneMask(bits); }
    static F keepWhere(I mask, F a) { return simd::keepWhere(mask, a); }
    static F keepWhere(F mask, F a) { return {_mm_and_ps(mask.v, a.v)}; }

    // On a tie or a NaN both give their second operand, as the scalar
    // comparisons they stand for are spelled.
    static F min(F a, F b) { return min4(a, b); }
    static F max(F a, F b) { return max4(a, b); }
    static F negate(F a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
    static F divide(F a, F b) { return {_mm_div_ps(a.v, b.v)}; }
    static F lessThan(F a, F b) { return {_mm_cmplt_ps(a.v, b.v)}; }
    static F notLessThan(F a, F b) { return {_mm_cmpge_ps(a.v, b.v)}; }

    static I min(I a, I b)
    {
        const __m128i less = _mm_cmplt_epi32(a.v, b.v);
        return {_mm_or_si128(_mm_and_si128(less, a.v), _mm_andnot_si128(less, b.v))};
    }
    static I max(I a, I b)
    {
        const __m128i more = _mm_cmpgt_epi32(a.v, b.v);
        return {_mm_or_si128(_mm_and_si128(more, a.v), _mm_andnot_si128(more, b.v))};
    }
    static I greaterThan(I a, I b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
    static I bitAnd(I a, I b) { return {_mm_and_si128(a.v, b.v)}; }
    static I bitOr(I a, I b) { return {_mm_or_si128(a.v, b.v)}; }
    template <int Bits>
    static I shiftLeft(I a)
    {
        return {_mm_slli_epi32(a.v, Bits)};
    }
    template <int Bits>
    static I shiftRightLogical(I a)
    {
        return {_mm_srli_epi32(a.v, Bits)};
    }
    static int32_t firstInt(I a) { return _mm_cvtsi128_si32(a.v); }
    // i, i + 1, ... in lane order.
    static I framesFrom(int i) { return {_mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3))}; }
    // 0, stride, 2 stride, ...
    static I strides(int stride) { return {_mm_setr_epi32(0, stride, 2 * stride, 3 * stride)}; }

    // base[k] for every lane's k, read one by one.
    static F gather(const float* base, I k)
    {
        alignas(16) int32_t at[4];
        storeAligned(at, k);
        return fromLanes(base[at[0]], base[at[1]], base[at[2]], base[at[3]]);
    }
    // base[k[j]] for the lanes' indexes in memory.
    static F gather(const float* base, const int32_t* k)
    {
        return fromLanes(base[k[0]], base[k[1]], base[k[2]], base[k[3]]);
    }

    template <int N>
    static void loadRows(const uint8_t* const* rows, I* out)
    {
        simd::loadRows<N>(rows, out);
    }

    template <typename Raw>
    static F fromRaw(const Raw* v)
    {
        return fromLanes(v[0], v[1], v[2], v[3]);
    }

    // Four frames from `at` on of each of four rows as four vectors of one
    // frame, and back.
    static void loadFour(const float* const* rows, int at, F* x)
    {
        x[0] = load4(rows[0] + at);
        x[1] = load4(rows[1] + at);
        x[2] = load4(rows[2] + at);
        x[3] = load4(rows[3] + at);
        transpose4(x[0], x[1], x[2], x[3]);
    }

    static void storeFour(float* const* rows, int at, const F* y)
    {
        F a = y[0], b = y[1], c = y[2], d = y[3];
        transpose4(a, b, c, d);
        store4(rows[0] + at, a);
        store4(rows[1] + at, b);
        store4(rows[2] + at, c);
        store4(rows[3] + at, d);
    }

    // A square of lanes x lanes: element j of r[i] goes to element i of r[j].
    static void transpose(F* r) { transpose4(r[0], r[1], r[2], r[3]); }

    // The absolute value the meters take.
    static F keepMagnitude(F a) { return keepWhere(simd::splat(int32_t(0x7fffffff)), a); }
    // A four-lane peak moved on by the first frame of every group of four
    // in l and r, in frame order.
    static __m128 peakInto(__m128 peak, F l, F r) { return max4(F4{peak}, max4(l, r)).v; }
};

} // namespace TV_SIMD_TARGET
} // namespace tv::simd
