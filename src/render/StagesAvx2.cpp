// The table-reading stages on AVX2's eight lanes. Like KernelsAvx2.cpp this
// unit alone is compiled with -mavx2 and without fused multiply-adds, so that
// every lane rounds as the four-lane stages do, frame for frame; it calls no
// inline function or template it shares with the rest of the program (the
// linker could otherwise hand its AVX2 copy to a processor without AVX2),
// and all but its entry points have internal linkage.
//
// The table reads are gathers: eight indexes go to memory as one
// instruction instead of eight moves out of the vector and eight loads.

#include <immintrin.h>

#include <cstdint>

#include "render/StageVariants.h"
#include "render/Tables.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "StagesAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/Simd8.h"

F8 splat8(float x)
{
    return {_mm256_set1_ps(x)};
}

I8 splat8(int32_t x)
{
    return {_mm256_set1_epi32(x)};
}

F8 toFloat8(I8 a)
{
    return {_mm256_cvtepi32_ps(a.v)};
}

I8 truncate8(F8 a)
{
    return {_mm256_cvttps_epi32(a.v)};
}

I8 minus(I8 a, I8 b)
{
    return {_mm256_sub_epi32(a.v, b.v)};
}

// _mm256_max_ps and _mm256_min_ps make the choices of their four-lane
// forms (the second operand on a tie or NaN).
F8 max8(F8 a, F8 b)
{
    return {_mm256_max_ps(a.v, b.v)};
}

F8 min8(F8 a, F8 b)
{
    return {_mm256_min_ps(a.v, b.v)};
}

// The frames i..i+7.
I8 framesFrom8(int i)
{
    return {_mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
}

const float* expTableCentre()
{
    return detail::expTable + kExpTableHalf;
}

// 2^(k / 50000) for indexes within the table.
F8 expAt8(I8 k)
{
    return {_mm256_i32gather_ps(expTableCentre(), k.v, 4)};
}

I8 max8(I8 a, I8 b)
{
    return {_mm256_max_epi32(a.v, b.v)};
}

I8 min8(I8 a, I8 b)
{
    return {_mm256_min_epi32(a.v, b.v)};
}

// 2^(k / 50000) for any k, beyond the table by whole octaves in the float's
// exponent, step for step as the four-lane form splits k into octaves and
// the rest (exact in float: every number is an integer below 2^24).
F8 expWideAt8(I8 k)
{
    constexpr int kOctaves = 200;
    k = min8(max8(k, splat8(int32_t(-kOctaves * 50000))), splat8(int32_t(120 * 50000)));
    const __m256 n = _mm256_cvtepi32_ps(_mm256_add_epi32(k.v, _mm256_set1_epi32(kOctaves * 50000)));
    const __m256 steps = _mm256_set1_ps(50000.0f);
    __m256 q = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(n, _mm256_set1_ps(1.0f / 50000.0f))));
    __m256 r = _mm256_sub_ps(n, _mm256_mul_ps(q, steps));
    const __m256 negative = _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_LT_OS);
    const __m256 full = _mm256_cmp_ps(r, steps, _CMP_GE_OS);
    const __m256 one = _mm256_set1_ps(1.0f);
    q = _mm256_add_ps(_mm256_sub_ps(q, _mm256_and_ps(negative, one)), _mm256_and_ps(full, one));
    r = _mm256_add_ps(_mm256_add_ps(r, _mm256_and_ps(negative, steps)),
                      _mm256_and_ps(full, _mm256_sub_ps(_mm256_setzero_ps(), steps)));
    const I8 whole = minus(truncate8(F8{q}), splat8(int32_t(kOctaves)));
    const I8 exponent = max8(whole, splat8(int32_t(-126)));
    const __m256i biased = _mm256_add_epi32(exponent.v, _mm256_set1_epi32(127));
    const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23));
    return F8{scale} * expAt8(truncate8(F8{r}));
}

// Rounded to nearest through a positive offset, so that truncation rounds.
constexpr float kStepsOffset = 8388608.0f / 4;

I8 tableSteps8(F8 x)
{
    return minus(truncate8(x + splat8(kStepsOffset + 0.5f)), splat8(int32_t(kStepsOffset)));
}

// The LFOs' triangle, operation for operation as in four lanes.
F8 triangle8(F8 phase)
{
    F8 q = phase + splat8(0.25f);
    q = q - toFloat8(truncate8(q));
    const F8 d = q - splat8(0.5f);
    const F8 negated{_mm256_xor_ps(d.v, _mm256_set1_ps(-0.0f))};
    return splat8(1.0f) - splat8(4.0f) * max8(d, negated);
}

bool reaches(const LfoShareParams& lfo, int i, int count)
{
    return lfo.begin < count && i + 7 >= lfo.begin;
}

// Frames i..i+7 of one LFO's share; lanes before its begin are +0.
F8 shareAt(const LfoShareParams& lfo, int i)
{
    const I8 since = framesFrom8(i - lfo.begin);
    const F8 value = lfo.depth * triangle8(splat8(lfo.phase) + toFloat8(since) * splat8(lfo.step));
    const __m256i started = _mm256_cmpgt_epi32(since.v, _mm256_set1_epi32(-1));
    return {_mm256_and_ps(_mm256_castsi256_ps(started), value.v)};
}

// The attack's convex curve over 0..1 at eight points, operation for
// operation as the scalar and four-lane forms work it out.
F8 convexRise8(F8 x)
{
    const __m256i bits = _mm256_castps_si256(x.v);
    const F8 octaves = toFloat8(I8{_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127))});
    const F8 m{_mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x3f800000)))};
    const F8 one = splat8(1.0f);
    const F8 s{_mm256_div_ps((m - one).v, (m + one).v)};
    const F8 s2 = s * s;
    const F8 series =
        s * (splat8(2.88539008f) +
             s2 * (splat8(0.961796694f) +
                   s2 * (splat8(0.577078016f) + s2 * (splat8(0.412198583f) + s2 * splat8(0.320598898f)))));
    const F8 y = one + splat8(0.125429165f) * (octaves + series);
    return {_mm256_max_ps(y.v, _mm256_setzero_ps())};
}

// The modulation envelope's level at eight frames, operation for operation
// as in four lanes; the comparisons keep their choices, NaN included.
F8 modEnvLevel8(const ModEnvParams& e, I8 frame)
{
    const F8 zero{_mm256_setzero_ps()}, one = splat8(1.0f);
    const F8 attack = toFloat8(minus(frame, splat8(int32_t(e.start)))) * splat8(e.attackStep);
    const F8 decay = toFloat8(minus(frame, splat8(int32_t(e.decayStart)))) * splat8(e.decayStep);
    const F8 a = convexRise8(min8(one, max8(zero, attack)));
    const F8 d = min8(one, max8(zero, decay));
    const F8 level = a * (one - splat8(1.0f - e.sustain) * d);
    const F8 release =
        splat8(e.releaseLevel) - toFloat8(minus(frame, splat8(int32_t(e.releaseStart)))) * splat8(e.releaseStep);
    return min8(level, max8(zero, release));
}

// The table's entries for frames [from, to) eight at a time, as far as
// whole groups of eight go; returns where they end. `indexAt(i)` gives the
// indexes of frames i..i+7, `use(i, entries)` takes their entries. Indexes
// first and gathers after, a chunk at a time: in one pass each gather
// waits behind its group's long run of arithmetic, more than the processor
// overlaps.
template <typename IndexAt, typename Use>
int gatherInChunks(int from, int to, IndexAt&& indexAt, Use&& use)
{
    constexpr int kChunk = 64;
    alignas(32) int32_t indexes[kChunk];
    int i = from;
    while (to - i >= 8) {
        const int n = (to - i < kChunk ? to - i : kChunk) & ~7;
        for (int j = 0; j < n; j += 8)
            _mm256_store_si256(reinterpret_cast<__m256i*>(indexes + j), indexAt(i + j).v);
        for (int j = 0; j < n; j += 8)
            use(i + j, expAt8(I8{_mm256_load_si256(reinterpret_cast<const __m256i*>(indexes + j))}));
        i += n;
    }
    return i;
}

// Multiplies frames i..i+7 of both channels by `gain`.
void scale8(float* left, float* right, int i, F8 gain)
{
    _mm256_storeu_ps(left + i, (F8{_mm256_loadu_ps(left + i)} * gain).v);
    if (right)
        _mm256_storeu_ps(right + i, (F8{_mm256_loadu_ps(right + i)} * gain).v);
}

// Multiplies `n` frames from p (n < 8) by the lanes of `factor`, one frame
// at a time.
void scaleTail(float* p, int n, F8 factor)
{
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, factor.v);
    for (int j = 0; j < n; ++j)
        p[j] *= lanes[j];
}

// The table's entries at the first `n` lanes' indexes, read one by one: the
// lanes after them may point anywhere.
F8 expAtFirst(I8 k, int n)
{
    alignas(32) int32_t indexes[8];
    alignas(32) float values[8] = {};
    _mm256_store_si256(reinterpret_cast<__m256i*>(indexes), k.v);
    for (int j = 0; j < n; ++j)
        values[j] = expTableCentre()[indexes[j]];
    return {_mm256_load_ps(values)};
}

} // namespace

void avx2::soundFontPitchRange(float* ratios, int from, int to, int count, const LfoShareParams& vib,
                               const LfoShareParams& mod, bool envOn, float envCents, const ModEnvParams* moving,
                               float limit)
{
    constexpr float kStepsPerCent = kTableSteps / 1200.0f;
    const F8 env = splat8(envCents);
    const auto stepsAt = [&](int i) {
        F8 cents{_mm256_setzero_ps()};
        if (reaches(vib, i, count))
            cents = cents + shareAt(vib, i);
        if (reaches(mod, i, count))
            cents = cents + shareAt(mod, i);
        if (moving)
            cents = cents + envCents * modEnvLevel8(*moving, framesFrom8(moving->elapsed + i));
        else if (envOn)
            cents = cents + env;
        return tableSteps8(max8(splat8(-limit), min8(splat8(limit), cents * kStepsPerCent)));
    };
    const int i = gatherInChunks(from, to, stepsAt, [&](int at, F8 factor) {
        _mm256_storeu_ps(ratios + at, (F8{_mm256_loadu_ps(ratios + at)} * factor).v);
    });
    if (i < to)
        scaleTail(ratios + i, to - i, expAtFirst(stepsAt(i), to - i));
}

void avx2::soundFontLevelRange(float* left, float* right, int from, int to, const LfoShareParams& lfo)
{
    const auto stepsAt = [&](int i) { return tableSteps8(F8{_mm256_setzero_ps()} + shareAt(lfo, i)); };
    const int i = gatherInChunks(from, to, stepsAt, [&](int at, F8 gain) { scale8(left, right, at, gain); });
    if (i < to) {
        const F8 gain = expAtFirst(stepsAt(i), to - i);
        scaleTail(left + i, to - i, gain);
        if (right)
            scaleTail(right + i, to - i, gain);
    }
}

void avx2::soundFontCutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m)
{
    // A table index stands for the square root of the cutoff frequency:
    // cents count half.
    constexpr float kStepsPerCent = kTableSteps / 2400.0f;
    const int lfoBegin = m.lfoStart > 0 ? m.lfoStart : 0;
    const I8 strides{_mm256_mullo_epi32(_mm256_set1_epi32(stride), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
    const auto rowsAt = [&](int j, const int32_t* base) {
        const I8 frame{_mm256_add_epi32(_mm256_set1_epi32(j * stride), strides.v)};
        const I8 envFrame{_mm256_add_epi32(frame.v, _mm256_set1_epi32(m.env.elapsed))};
        F8 cents = splat8(m.envCents) * modEnvLevel8(m.env, envFrame);
        const F8 lfo = splat8(m.lfoCents) *
                       triangle8(splat8(m.phase) + toFloat8(minus(frame, splat8(int32_t(lfoBegin)))) * splat8(m.step));
        const __m256i started = _mm256_cmpgt_epi32(frame.v, _mm256_set1_epi32(m.lfoStart - 1));
        cents = cents + F8{_mm256_and_ps(_mm256_castsi256_ps(started), lfo.v)};
        const F8 index =
            toFloat8(I8{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base))}) *
            expWideAt8(tableSteps8(cents * kStepsPerCent));
        return truncate8(max8(F8{_mm256_setzero_ps()}, min8(splat8(float(kCutoffRows - 1)), index)));
    };
    int j = 0;
    for (; j + 8 <= points; j += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cutoffIndex + j), rowsAt(j, cutoffIndex + j).v);
    if (j < points) {
        alignas(32) int32_t lanes[8] = {};
        for (int lane = 0; lane < points - j; ++lane)
            lanes[lane] = cutoffIndex[j + lane];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), rowsAt(j, lanes).v);
        for (int lane = 0; lane < points - j; ++lane)
            cutoffIndex[j + lane] = lanes[lane];
    }
}

void avx2::expWideRow(const int32_t* indexes, float* out, int count)
{
    for (int i = 0; i + 8 <= count; i += 8) {
        const I8 k{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(indexes + i))};
        _mm256_storeu_ps(out + i, expWideAt8(k).v);
    }
}

void avx2::decibelRange(float* left, float* right, int from, int to, const DecibelRun& run)
{
    const auto indexAt = [&](int i) {
        const F8 x = splat8(run.x0) + toFloat8(framesFrom8(i - run.origin)) * splat8(run.step);
        return truncate8((splat8(1.0f) - x) * splat8(run.steps));
    };
    if (!run.oneOctave) {
        const auto gainAt = [&](int i) {
            const F8 gain = expWideAt8(indexAt(i));
            return run.leveled ? splat8(run.level) * gain : gain;
        };
        int i = from;
        for (; i + 8 <= to; i += 8)
            scale8(left, right, i, gainAt(i));
        if (i < to) {
            const F8 gain = gainAt(i);
            scaleTail(left + i, to - i, gain);
            if (right)
                scaleTail(right + i, to - i, gain);
        }
        return;
    }
    const auto restAt = [&](int i) { return minus(indexAt(i), splat8(run.base)); };
    const auto gainOf = [&](F8 entries) {
        const F8 gain = splat8(run.scale) * entries;
        return run.leveled ? splat8(run.level) * gain : gain;
    };
    // The arithmetic is short here: gathering as the indexes come does.
    int i = from;
    for (; i + 8 <= to; i += 8)
        scale8(left, right, i, gainOf(expAt8(restAt(i))));
    if (i < to) {
        const F8 gain = gainOf(expAtFirst(restAt(i), to - i));
        scaleTail(left + i, to - i, gain);
        if (right)
            scaleTail(right + i, to - i, gain);
    }
}

} // namespace tv
