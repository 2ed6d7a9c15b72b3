// The modulators a SoundFont zone may carry beyond the engine's own: the
// vibrato LFO and the modulation LFO, both triangles that start at zero and
// rise, as the SoundFont standard has them, each after its own delay; and
// the modulation envelope, to pitch and to the filter cutoff.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/StageVariants.h"
#include "render/Stages.h"
#include "render/Tables.h"

namespace tv {

namespace {

int lfoBegin(const Voice& voice, int start, int count)
{
    return std::clamp(start - voice.elapsed, 0, count);
}

void advance(const Voice& voice, int count, int start, float& phase, float step)
{
    float p = phase + float(count - lfoBegin(voice, start, count)) * step;
    p -= float(int(p));
    phase = p;
}

// Rounded to nearest through a positive offset, so that truncation rounds.
constexpr float kStepsOffset = 8388608.0f / 4;

inline simd::I4 tableSteps4(simd::F4 x)
{
    using namespace simd;
    return truncate4(x + splat(kStepsOffset + 0.5f)) - splat(int32_t(kStepsOffset));
}

// The frames i..i+3 of lanes 0..3.
inline simd::I4 framesFrom(int i)
{
    return {_mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3))};
}

// The LFOs' triangle at four phases: 0 at phase 0, 1 at a quarter, 0 at a
// half, -1 at three quarters. Phases are never negative, so truncation
// takes their whole cycles off.
inline simd::F4 triangle4(simd::F4 phase)
{
    using namespace simd;
    F4 q = phase + splat(0.25f);
    q = q - toFloat4(truncate4(q));
    const F4 d = q - splat(0.5f);
    const F4 negated{_mm_xor_ps(d.v, _mm_set1_ps(-0.0f))};
    return splat(1.0f) - splat(4.0f) * max4(d, negated);
}

// One LFO's share of a block: depth x its triangle from `begin` on, nothing
// before. Every frame's float is the one the per-frame sum gives.
struct LfoShare {
    int begin; // count when the LFO adds nothing to this block
    float phase, step, depth;

    LfoShare(const Voice& voice, int start, float phaseNow, float stepNow, float depthNow, int count)
        : begin(depthNow != 0 ? lfoBegin(voice, start, count) : count), phase(phaseNow), step(stepNow),
          depth(depthNow)
    {
    }

    bool reaches(int i, int count) const { return begin < count && i + 3 >= begin; }

    LfoShareParams params() const { return {begin, phase, step, depth}; }

    // Frames i..i+3; lanes before `begin` are +0, which adds nothing.
    simd::F4 at(int i) const
    {
        using namespace simd;
        const I4 since = framesFrom(i - begin);
        const F4 value = depth * triangle4(splat(phase) + toFloat4(since) * splat(step));
        return keepWhere(I4{_mm_cmpgt_epi32(since.v, _mm_set1_epi32(-1))}, value);
    }
};

// convexRise in four lanes, operation for operation.
inline simd::F4 convexRise4(simd::F4 x)
{
    using namespace simd;
    const __m128i bits = _mm_castps_si128(x.v);
    const F4 octaves = toFloat4(I4{_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127))});
    const F4 m = bitsAsFloat(
        I4{_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000))});
    const F4 one = splat(1.0f);
    const F4 s{_mm_div_ps((m - one).v, (m + one).v)};
    const F4 s2 = s * s;
    const F4 series =
        s * (splat(2.88539008f) +
             s2 * (splat(0.961796694f) +
                   s2 * (splat(0.577078016f) + s2 * (splat(0.412198583f) + s2 * splat(0.320598898f)))));
    const F4 y = one + splat(0.125429165f) * (octaves + series);
    return F4{_mm_max_ps(y.v, _mm_setzero_ps())};
}

// modEnvLevelAt in four lanes, operation for operation; the comparisons
// keep the scalar's choices, NaN included.
inline simd::F4 modEnvLevelAt4(const Voice& v, simd::I4 frame)
{
    using namespace simd;
    const F4 zero = zero4(), one = splat(1.0f);
    const F4 attack = toFloat4(frame - splat(int32_t(v.modEnvStart))) * splat(v.modEnvAttackStep);
    const F4 decay = toFloat4(frame - splat(int32_t(v.modEnvDecayStart))) * splat(v.modEnvDecayStep);
    const F4 a = convexRise4(min4(one, max4(zero, attack)));
    const F4 d = min4(one, max4(zero, decay));
    const F4 level = a * (one - splat(1.0f - v.modEnvSustain) * d);
    const F4 release = splat(v.modEnvReleaseLevel) -
                       toFloat4(frame - splat(int32_t(v.modEnvReleaseStart))) * splat(v.modEnvReleaseStep);
    return min4(level, max4(zero, release));
}

// Whether the modulation envelope keeps one level over frames first..last,
// as it does at its sustain and after its release. Its ramps only rise and
// its release only falls, and float rounding keeps that order, so ends that
// agree mean every frame between agrees.
bool modEnvSteady(const Voice& v, int first, int last)
{
    if (!(v.modEnvAttackStep >= 0.0f && v.modEnvDecayStep >= 0.0f && v.modEnvReleaseStep >= 0.0f))
        return false;
    const auto ramp = [](int frame, int start, float step) {
        const float x = float(frame - start) * step;
        return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    };
    const auto floor = [&](int frame) {
        const float release = v.modEnvReleaseLevel - float(frame - v.modEnvReleaseStart) * v.modEnvReleaseStep;
        return release < 0.0f ? 0.0f : release;
    };
    const float a = ramp(first, v.modEnvStart, v.modEnvAttackStep);
    const float d = ramp(first, v.modEnvDecayStart, v.modEnvDecayStep);
    if (a != ramp(last, v.modEnvStart, v.modEnvAttackStep) || d != ramp(last, v.modEnvDecayStart, v.modEnvDecayStep))
        return false;
    const float level = convexRise(a) * (1.0f - (1.0f - v.modEnvSustain) * d);
    return floor(last) >= level || floor(first) == floor(last);
}

// Neither infinite nor NaN; a depth of 0 times such a value would not be 0.
bool finite(float x)
{
    return x - x == 0.0f;
}

// std::clamp(x, -limit, limit) in four lanes with the same choices.
inline simd::F4 clampPitchSteps4(simd::F4 x, float limit)
{
    using namespace simd;
    return max4(splat(-limit), min4(splat(limit), x));
}


// The stages fill their table indexes this many frames at a time.
constexpr int kChunk = 64;

void pitchStage(bool wide, RenderContext& context, Voice& voice, int count)
{
    using namespace simd;
    const LfoShare vib(voice, voice.vibStart, voice.vibPhase, voice.vibStep, voice.vibCents, count);
    const LfoShare modLfo(voice, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep, voice.modLfoPitchCents,
                          count);
    const float envDepth = voice.modEnvPitchCents;
    const bool envSteady = envDepth == 0 || modEnvSteady(voice, voice.elapsed, voice.elapsed + count - 1);
    // At its sustain the envelope adds the same cents to every frame.
    const F4 envCents = splat(envDepth == 0 ? 0.0f : envDepth * modEnvLevelAt(voice, voice.elapsed));

    constexpr float kStepsPerCent = kTableSteps / 1200.0f;
    const float limit = float(kExpTableLimit);
    const auto centsAt = [&](int i) {
        F4 cents = zero4();
        if (vib.reaches(i, count))
            cents = cents + vib.at(i);
        if (modLfo.reaches(i, count))
            cents = cents + modLfo.at(i);
        if (envDepth != 0)
            cents = cents + (envSteady ? envCents : envDepth * modEnvLevelAt4(voice, framesFrom(voice.elapsed + i)));
        return tableSteps4(clampPitchSteps4(cents * kStepsPerCent, limit));
    };

    float* ratios = context.fractions;
    // Until the first LFO starts, a steady envelope moves every ratio alike.
    const int moving = envSteady ? std::min(vib.begin, modLfo.begin) : 0;
    if (moving > 0) {
        const float ratio = expAt(_mm_cvtsi128_si32(centsAt(0).v));
        if (ratio != 1.0f)
            for (int i = 0; i < moving; ++i)
                ratios[i] *= ratio;
    }
    // Eight lanes gather their lookups in one instruction each, which
    // leaves no long wait behind the arithmetic: one pass does.
    if (wide) {
        const ModEnvParams env = modEnvParams(voice);
        avx2::soundFontPitchRange(ratios, moving, count, count, vib.params(), modLfo.params(), envDepth != 0,
                                  envSteady ? firstLane(envCents) : envDepth, envSteady ? nullptr : &env, limit);
        return;
    }
    // Indexes first, lookups after: in one pass each group's lookups wait
    // behind its long run of arithmetic, more than the processor overlaps.
    alignas(16) int32_t steps[kChunk];
    for (int i = moving; i < count; i += kChunk) {
        const int n = std::min(kChunk, count - i);
        for (int j = 0; j < n; j += 4)
            store4(steps + j, centsAt(i + j));
        float* r = ratios + i;
        int j = 0;
        for (; j + 4 <= n; j += 4)
            store4(r + j, load4(r + j) * fromLanes(expAt(steps[j]), expAt(steps[j + 1]), expAt(steps[j + 2]),
                                                   expAt(steps[j + 3])));
        for (; j < n; ++j)
            r[j] *= expAt(steps[j]);
    }
}

void amplitudeStage(bool wide, RenderContext& context, Voice& voice, int count)
{
    using namespace simd;
    const LfoShare lfo(voice, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep, voice.modLfoVolumeSteps, count);
    // The triangle stays within +-1, so the indexes stay within the depth
    // and one for rounding; where the table reaches, the wide exponential
    // is the table's own entry (the table's doublings are exact), and one
    // lookup does.
    const bool inTable = std::abs(voice.modLfoVolumeSteps) < float(kExpTableLimit);
    // Before the LFO starts every gain is 2^0, exactly 1. Indexes and
    // lookups in separate passes, as for the pitch.
    float* left = context.outLeft;
    float* right = rendersOneChannel(voice) ? nullptr : context.outRight;
    if (wide && inTable) {
        avx2::soundFontLevelRange(left, right, lfo.begin, count, lfo.params());
        return;
    }
    alignas(16) int32_t steps[kChunk];
    for (int i = lfo.begin; i < count; i += kChunk) {
        const int n = std::min(kChunk, count - i);
        for (int j = 0; j < n; j += 4)
            store4(steps + j, tableSteps4(zero4() + lfo.at(i + j)));
        float* l = left + i;
        float* r = right ? right + i : nullptr;
        int j = 0;
        for (; j + 4 <= n; j += 4) {
            const F4 gain = inTable ? fromLanes(expAt(steps[j]), expAt(steps[j + 1]), expAt(steps[j + 2]),
                                                expAt(steps[j + 3]))
                                    : expWideAt4(load4(steps + j));
            store4(l + j, load4(l + j) * gain);
            if (r)
                store4(r + j, load4(r + j) * gain);
        }
        for (; j < n; ++j) {
            const float gain = expWideAt(steps[j]);
            l[j] *= gain;
            if (r)
                r[j] *= gain;
        }
    }
}

} // namespace

ModEnvParams modEnvParams(const Voice& voice)
{
    return {voice.elapsed,
            voice.modEnvStart,
            voice.modEnvDecayStart,
            voice.modEnvReleaseStart,
            voice.modEnvAttackStep,
            voice.modEnvDecayStep,
            voice.modEnvSustain,
            voice.modEnvReleaseLevel,
            voice.modEnvReleaseStep};
}

void soundFontPitch(RenderContext& context, Voice& voice, int count)
{
    pitchStage(avx2Available(), context, voice, count);
}

void soundFontPitchVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count)
{
    pitchStage(variant == KernelVariant::avx2 && avx2Available(), context, voice, count);
}

void soundFontAmplitude(RenderContext& context, Voice& voice, int count)
{
    amplitudeStage(avx2Available(), context, voice, count);
}

void soundFontAmplitudeVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count)
{
    amplitudeStage(variant == KernelVariant::avx2 && avx2Available(), context, voice, count);
}

namespace {

void cutoffStage(bool wide, const Voice& voice, int32_t* cutoffIndex, int count, int stride)
{
    // One index per `stride` frames, as the filter reads them. A table
    // index stands for the square root of the cutoff frequency: cents count
    // half.
    using namespace simd;
    constexpr float kStepsPerCent = kTableSteps / 2400.0f;
    const float lastRow = float(kCutoffRows - 1);
    const int lfoStart = voice.modLfoStart - voice.elapsed;
    const int lfoBegin = std::max(lfoStart, 0);
    const F4 envCents = splat(voice.modEnvCutoffCents), lfoCents = splat(voice.modLfoCutoffCents);
    const F4 phase = splat(voice.modLfoPhase), step = splat(voice.modLfoStep);
    const I4 strides{_mm_setr_epi32(0, stride, 2 * stride, 3 * stride)};
    const int points = (count + stride - 1) / stride;
    const auto factorAt = [&](I4 frame) {
        F4 cents = envCents * modEnvLevelAt4(voice, frame + splat(int32_t(voice.elapsed)));
        const F4 lfo = lfoCents * triangle4(phase + toFloat4(frame - splat(int32_t(lfoBegin))) * step);
        cents = cents + keepWhere(I4{_mm_cmpgt_epi32(frame.v, _mm_set1_epi32(lfoStart - 1))}, lfo);
        return expWideAt4(tableSteps4(cents * kStepsPerCent));
    };
    const auto rowsOf = [&](F4 base, F4 factor) {
        return truncate4(max4(zero4(), min4(splat(lastRow), base * factor)));
    };
    // Most blocks of a note lie where the envelope holds its sustain and no
    // LFO moves the cutoff: every point then takes the same factor, worked
    // out once. The envelope and LFO are the whole cost of this stage.
    const int lastFrame = (points - 1) * stride;
    // Likewise the LFO with no depth, while its phases stay numbers.
    const bool lfoSilent = lfoStart > lastFrame || (voice.modLfoCutoffCents == 0 &&
                                                    std::abs(voice.modLfoPhase) < 1e20f &&
                                                    std::abs(voice.modLfoStep) < 1e20f);
    // With no depth the envelope adds a zero of one sign or the other, which
    // the table index cannot tell apart, as long as its level is a number.
    const bool envSilent = voice.modEnvCutoffCents == 0 && finite(voice.modEnvAttackStep) &&
                           finite(voice.modEnvDecayStep) && finite(voice.modEnvSustain) &&
                           finite(voice.modEnvReleaseLevel) && finite(voice.modEnvReleaseStep);
    const bool envSteady = envSilent || modEnvSteady(voice, voice.elapsed, voice.elapsed + lastFrame);
    const bool steady = lfoSilent && envSteady;
    if (wide && !steady) {
        const CutoffModulation m{voice.modEnvCutoffCents, voice.modLfoCutoffCents, voice.modLfoPhase,
                                 voice.modLfoStep, lfoStart, modEnvParams(voice)};
        avx2::soundFontCutoffPoints(cutoffIndex, points, stride, m);
        return;
    }
    const F4 steadyFactor = steady ? factorAt(splat(int32_t(0))) : zero4();
    int j = 0;
    for (; j + 4 <= points; j += 4) {
        const F4 factor = steady ? steadyFactor : factorAt(splat(int32_t(j * stride)) + strides);
        store4(cutoffIndex + j, rowsOf(toFloat4(load4(cutoffIndex + j)), factor));
    }
    if (j < points) {
        const F4 factor = steady ? steadyFactor : factorAt(splat(int32_t(j * stride)) + strides);
        alignas(16) int32_t lanes[4] = {};
        std::copy(cutoffIndex + j, cutoffIndex + points, lanes);
        store4(lanes, rowsOf(toFloat4(load4(lanes)), factor));
        std::copy(lanes, lanes + (points - j), cutoffIndex + j);
    }
}

} // namespace

void soundFontCutoff(const Voice& voice, int32_t* cutoffIndex, int count, int stride)
{
    cutoffStage(avx2Available(), voice, cutoffIndex, count, stride);
}

void soundFontCutoffVariant(KernelVariant variant, const Voice& voice, int32_t* cutoffIndex, int count, int stride)
{
    cutoffStage(variant == KernelVariant::avx2 && avx2Available(), voice, cutoffIndex, count, stride);
}

void advanceSoundFontLfos(Voice& voice, int count)
{
    advance(voice, count, voice.vibStart, voice.vibPhase, voice.vibStep);
    advance(voice, count, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep);
}

} // namespace tv
