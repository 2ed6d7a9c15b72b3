// Eight-wide single-precision arithmetic on AVX2 for the kernel family.
//
// Only for translation units compiled with -mavx2, and only inside their
// anonymous namespace (see KernelsAvx2.cpp): nothing here may have external
// linkage, or the linker could hand AVX2 code to a processor without it.
// As in Simd4.h every operation rounds exactly as the matching scalar float
// operation does: no fused multiply-add (those units are built with
// -mno-fma -ffp-contract=off), conversions round to nearest.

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

struct Avx2Lanes {
    static constexpr int lanes = 8;
    using F = F8;
    using I = I8;

    static F load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static void store(float* p, F a) { _mm256_storeu_ps(p, a.v); }
    static F toFloat(I a) { return {_mm256_cvtepi32_ps(a.v)}; }
    static I lowHalves(I a) { return {_mm256_srai_epi32(_mm256_slli_epi32(a.v, 16), 16)}; }
    static I highHalves(I a) { return {_mm256_srai_epi32(a.v, 16)}; }
    static F bitsAsFloat(I a) { return {_mm256_castsi256_ps(a.v)}; }
    static F keepWhere(I mask, F a) { return {_mm256_and_ps(_mm256_castsi256_ps(mask.v), a.v)}; }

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
    static void loadRows(const uint8_t* const* rows, I* out)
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
};
