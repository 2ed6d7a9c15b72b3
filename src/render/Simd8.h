// Eight-wide single-precision arithmetic on AVX2: the eight-lane policy
// (Lanes8) the families of kernels, filters, mixes and stages are written
// over, with the members of Lanes4 in Simd4.h.
//
// Only for the translation units compiled with -mavx2 -mno-fma
// -ffp-contract=off (see CMakeLists.txt), which the selections call into
// only on processors that have AVX2. Everything here lives in
// tv::simd::avx2 (see SimdTarget.h). As in Simd4.h every operation rounds
// exactly as the matching scalar float operation does: no fused
// multiply-add, conversions round to nearest.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "render/SimdTarget.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "Simd8.h is for units compiled with -mavx2 -mno-fma"
#endif

namespace tv::simd {
inline namespace TV_SIMD_TARGET {

struct F8 {
    __m256 v;
};

struct I8 {
    __m256i v;
};

inline F8 operator+(F8 a, F8 b)
{
    return {_mm256_add_ps(a.v, b.v)};
}

inline F8 operator-(F8 a, F8 b)
{
    return {_mm256_sub_ps(a.v, b.v)};
}

inline F8 operator*(F8 a, F8 b)
{
    return {_mm256_mul_ps(a.v, b.v)};
}

inline F8 operator*(float a, F8 b)
{
    return {_mm256_mul_ps(_mm256_set1_ps(a), b.v)};
}

inline F8 operator*(F8 a, float b)
{
    return {_mm256_mul_ps(a.v, _mm256_set1_ps(b))};
}

inline I8 operator+(I8 a, I8 b)
{
    return {_mm256_add_epi32(a.v, b.v)};
}

inline I8 operator-(I8 a, I8 b)
{
    return {_mm256_sub_epi32(a.v, b.v)};
}

// Two four-lane halves into one register, rows 0-3 low and 4-7 high.
inline __m256i joinHalves(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline __m128i loadUnits4(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i loadUnits2(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline int32_t loadUnit(const uint8_t* p)
{
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Rows i and i + 4 share a register, one in each 128-bit half, where a
// four-row transposition regroups each half.
inline void transposeHalves(__m256& a, __m256& b, __m256& c, __m256& d)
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

inline __m256 joinRows(const float* low, const float* high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

struct Lanes8 {
    static constexpr int lanes = 8;
    using F = F8;
    using I = I8;

    static F zero() { return {_mm256_setzero_ps()}; }
    static F splat(float x) { return {_mm256_set1_ps(x)}; }
    static I splat(int32_t x) { return {_mm256_set1_epi32(x)}; }
    static F load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static void store(float* p, F a) { _mm256_storeu_ps(p, a.v); }
    static I load(const int32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
    static void store(int32_t* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }
    // For 32-byte aligned addresses only.
    static F loadAligned(const float* p) { return {_mm256_load_ps(p)}; }
    static void storeAligned(float* p, F a) { _mm256_store_ps(p, a.v); }
    static void storeAligned(int32_t* p, I a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a.v); }

    static F toFloat(I a) { return {_mm256_cvtepi32_ps(a.v)}; }
    static I truncate(F a) { return {_mm256_cvttps_epi32(a.v)}; }
    // To nearest, the processor's default rounding.
    static I round(F a) { return {_mm256_cvtps_epi32(a.v)}; }
    static F bitsAsFloat(I a) { return {_mm256_castsi256_ps(a.v)}; }
    static I floatBits(F a) { return {_mm256_castps_si256(a.v)}; }
    static I lowHalves(I a) { return {_mm256_srai_epi32(_mm256_slli_epi32(a.v, 16), 16)}; }
    static I highHalves(I a) { return {_mm256_srai_epi32(a.v, 16)}; }
    static F keepWhere(I mask, F a) { return {_mm256_and_ps(_mm256_castsi256_ps(mask.v), a.v)}; }
    static F keepWhere(F mask, F a) { return {_mm256_and_ps(mask.v, a.v)}; }

    // The choices of the four-lane forms: the second operand on a tie or NaN.
    static F min(F a, F b) { return {_mm256_min_ps(a.v, b.v)}; }
    static F max(F a, F b) { return {_mm256_max_ps(a.v, b.v)}; }
    static F negate(F a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }
    static F divide(F a, F b) { return {_mm256_div_ps(a.v, b.v)}; }
    static F lessThan(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OS)}; }
    static F notLessThan(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OS)}; }

    static I min(I a, I b) { return {_mm256_min_epi32(a.v, b.v)}; }
    static I max(I a, I b) { return {_mm256_max_epi32(a.v, b.v)}; }
    static I greaterThan(I a, I b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
    static I bitAnd(I a, I b) { return {_mm256_and_si256(a.v, b.v)}; }
    static I bitOr(I a, I b) { return {_mm256_or_si256(a.v, b.v)}; }
    template <int Bits>
    static I shiftLeft(I a)
    {
        return {_mm256_slli_epi32(a.v, Bits)};
    }
    template <int Bits>
    static I shiftRightLogical(I a)
    {
        return {_mm256_srli_epi32(a.v, Bits)};
    }
    static int32_t firstInt(I a) { return _mm256_cvtsi256_si32(a.v); }
    // i, i + 1, ... in lane order.
    static I framesFrom(int i)
    {
        return {_mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
    }
    // 0, stride, 2 stride, ...
    static I strides(int stride)
    {
        return {_mm256_mullo_epi32(_mm256_set1_epi32(stride), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
    }

    // base[k] for every lane's k: one instruction instead of eight moves
    // out of the vector and eight loads.
    static F gather(const float* base, I k) { return {_mm256_i32gather_ps(base, k.v, 4)}; }
    static F gather(const float* base, const int32_t* k) { return gather(base, load(k)); }

    // Lane i is all ones when bit i of `bits` is set, else zero.
    static I laneMask(unsigned bits)
    {
        const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), lanes);
        return {_mm256_cmpeq_epi32(set, lanes)};
    }

    // N consecutive 32-bit units from each of eight rows, regrouped so that
    // out[u] holds unit u of row i in lane i; exactly N units per row are
    // read. Rows i and i + 4 share a register, one in each 128-bit half,
    // where the four-row transposition of Simd4.h works unchanged.
    template <int N>
    [[gnu::always_inline]] static void loadRows(const uint8_t* const* rows, I* out)
    {
        int u = 0;
        for (; u + 4 <= N; u += 4) {
            const __m256i r0 = joinHalves(loadUnits4(rows[0] + 4 * u), loadUnits4(rows[4] + 4 * u));
            const __m256i r1 = joinHalves(loadUnits4(rows[1] + 4 * u), loadUnits4(rows[5] + 4 * u));
            const __m256i r2 = joinHalves(loadUnits4(rows[2] + 4 * u), loadUnits4(rows[6] + 4 * u));
            const __m256i r3 = joinHalves(loadUnits4(rows[3] + 4 * u), loadUnits4(rows[7] + 4 * u));
            const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
            const __m256i t1 = _mm256_unpacklo_epi32(r2, r3);
            const __m256i t2 = _mm256_unpackhi_epi32(r0, r1);
            const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
            out[u] = {_mm256_unpacklo_epi64(t0, t1)};
            out[u + 1] = {_mm256_unpackhi_epi64(t0, t1)};
            out[u + 2] = {_mm256_unpacklo_epi64(t2, t3)};
            out[u + 3] = {_mm256_unpackhi_epi64(t2, t3)};
        }
        if (N - u >= 2) {
            const __m256i r0 = joinHalves(loadUnits2(rows[0] + 4 * u), loadUnits2(rows[4] + 4 * u));
            const __m256i r1 = joinHalves(loadUnits2(rows[1] + 4 * u), loadUnits2(rows[5] + 4 * u));
            const __m256i r2 = joinHalves(loadUnits2(rows[2] + 4 * u), loadUnits2(rows[6] + 4 * u));
            const __m256i r3 = joinHalves(loadUnits2(rows[3] + 4 * u), loadUnits2(rows[7] + 4 * u));
            const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
            const __m256i t1 = _mm256_unpacklo_epi32(r2, r3);
            out[u] = {_mm256_unpacklo_epi64(t0, t1)};
            out[u + 1] = {_mm256_unpackhi_epi64(t0, t1)};
            u += 2;
        }
        if (N - u == 1) {
            out[u] = {_mm256_setr_epi32(loadUnit(rows[0] + 4 * u), loadUnit(rows[1] + 4 * u),
                                        loadUnit(rows[2] + 4 * u), loadUnit(rows[3] + 4 * u),
                                        loadUnit(rows[4] + 4 * u), loadUnit(rows[5] + 4 * u),
                                        loadUnit(rows[6] + 4 * u), loadUnit(rows[7] + 4 * u))};
        }
    }

    static F fromRaw(const int32_t* v)
    {
        return toFloat({_mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])});
    }

    static F fromRaw(const float* v) { return {_mm256_setr_ps(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])}; }

    // Each double rounds to float as a scalar conversion does.
    static F fromRaw(const double* v)
    {
        const __m128 low = _mm256_cvtpd_ps(_mm256_setr_pd(v[0], v[1], v[2], v[3]));
        const __m128 high = _mm256_cvtpd_ps(_mm256_setr_pd(v[4], v[5], v[6], v[7]));
        return {_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1)};
    }

    // Four frames from `at` on of each of eight rows as four vectors of one
    // frame, and back.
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

    // A square of lanes x lanes: element j of r[i] goes to element i of r[j].
    [[gnu::always_inline]] static void transpose(F* r)
    {
        const __m256 t0 = _mm256_unpacklo_ps(r[0].v, r[1].v), t1 = _mm256_unpackhi_ps(r[0].v, r[1].v);
        const __m256 t2 = _mm256_unpacklo_ps(r[2].v, r[3].v), t3 = _mm256_unpackhi_ps(r[2].v, r[3].v);
        const __m256 t4 = _mm256_unpacklo_ps(r[4].v, r[5].v), t5 = _mm256_unpackhi_ps(r[4].v, r[5].v);
        const __m256 t6 = _mm256_unpacklo_ps(r[6].v, r[7].v), t7 = _mm256_unpackhi_ps(r[6].v, r[7].v);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
        r[0].v = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1].v = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2].v = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3].v = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4].v = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5].v = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6].v = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7].v = _mm256_permute2f128_ps(u3, u7, 0x31);
    }

    // The absolute value the meters take.
    static F keepMagnitude(F a) { return {_mm256_and_ps(_mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)), a.v)}; }
    // A four-lane peak moved on by frames 0 and 4 of l and r, in that order.
    static __m128 peakInto(__m128 peak, F l, F r)
    {
        const __m256 m = _mm256_max_ps(l.v, r.v);
        peak = _mm_max_ps(peak, _mm256_castps256_ps128(m));
        return _mm_max_ps(peak, _mm256_extractf128_ps(m, 1));
    }
};

} // namespace TV_SIMD_TARGET
} // namespace tv::simd
