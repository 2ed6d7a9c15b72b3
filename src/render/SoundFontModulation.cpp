// The modulators a SoundFont zone may carry beyond the engine's own: the
// vibrato LFO and the modulation LFO, both triangles that start at zero and
// rise, as the SoundFont standard has them, each after its own delay; and
// the modulation envelope, to pitch and to the filter cutoff.

#include <algorithm>
#include <cstdint>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Stages.h"
#include "render/Tables.h"

namespace tv {

namespace {

// 0 at phase 0, 1 at a quarter, 0 at a half, -1 at three quarters.
inline float triangle(float phase)
{
    float q = phase + 0.25f;
    q -= float(int(q)); // phases are never negative
    const float d = q - 0.5f;
    return 1.0f - 4.0f * std::max(d, -d);
}

int lfoBegin(const Voice& voice, int start, int count)
{
    return std::clamp(start - voice.elapsed, 0, count);
}

// depth x the LFO's value added to out[0..count); frames before the LFO
// starts get nothing.
void addTriangle(float* out, int count, const Voice& voice, int start, float phase, float step, float depth)
{
    const int begin = lfoBegin(voice, start, count);
    for (int i = begin; i < count; ++i)
        out[i] += depth * triangle(phase + float(i - begin) * step);
}

void advance(const Voice& voice, int count, int start, float& phase, float step)
{
    float p = phase + float(count - lfoBegin(voice, start, count)) * step;
    p -= float(int(p));
    phase = p;
}

// Rounded to nearest through a positive offset, so that truncation rounds.
constexpr float kStepsOffset = 8388608.0f / 4;

inline int tableSteps(float x)
{
    return int(x + (kStepsOffset + 0.5f)) - int(kStepsOffset);
}

inline simd::I4 tableSteps4(simd::F4 x)
{
    using namespace simd;
    return truncate4(x + splat(kStepsOffset + 0.5f)) - splat(int32_t(kStepsOffset));
}

} // namespace

void soundFontPitch(RenderContext& context, Voice& voice, int count)
{
    // The filter's scratch is free until the kernel has run.
    float* cents = context.filterScratch2;
    std::fill(cents, cents + count, 0.0f);
    if (voice.vibCents != 0)
        addTriangle(cents, count, voice, voice.vibStart, voice.vibPhase, voice.vibStep, voice.vibCents);
    if (voice.modLfoPitchCents != 0)
        addTriangle(cents, count, voice, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep,
                    voice.modLfoPitchCents);
    if (voice.modEnvPitchCents != 0) {
        const float depth = voice.modEnvPitchCents;
        for (int i = 0; i < count; ++i)
            cents[i] += depth * modEnvLevelAt(voice, voice.elapsed + i);
    }

    constexpr float kStepsPerCent = kTableSteps / 1200.0f;
    const float limit = float(kExpTableLimit);
    float* ratios = context.fractions;
    for (int i = 0; i < count; ++i)
        ratios[i] *= expAt(tableSteps(std::clamp(cents[i] * kStepsPerCent, -limit, limit)));
}

void soundFontAmplitude(RenderContext& context, Voice& voice, int count)
{
    float* steps = context.filterScratch; // free again once the filter has run
    std::fill(steps, steps + count, 0.0f);
    addTriangle(steps, count, voice, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep,
                voice.modLfoVolumeSteps);
    float* left = context.outLeft;
    float* right = rendersOneChannel(voice) ? nullptr : context.outRight;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        using namespace simd;
        const F4 gain = expWideAt4(tableSteps4(load4(steps + i)));
        store4(left + i, load4(left + i) * gain);
        if (right)
            store4(right + i, load4(right + i) * gain);
    }
    for (; i < count; ++i) {
        const float gain = expWideAt(tableSteps(steps[i]));
        left[i] *= gain;
        if (right)
            right[i] *= gain;
    }
}

void soundFontCutoff(const Voice& voice, int32_t* cutoffIndex, int count, int stride)
{
    // One index per `stride` frames, as the filter reads them. A table
    // index stands for the square root of the cutoff frequency: cents count
    // half.
    constexpr float kStepsPerCent = kTableSteps / 2400.0f;
    const float lastRow = float(kCutoffRows - 1);
    const int lfoStart = voice.modLfoStart - voice.elapsed;
    for (int j = 0, g = 0; g < count; ++j, g += stride) {
        float cents = voice.modEnvCutoffCents * modEnvLevelAt(voice, voice.elapsed + g);
        if (g >= lfoStart)
            cents += voice.modLfoCutoffCents *
                     triangle(voice.modLfoPhase + float(g - std::max(lfoStart, 0)) * voice.modLfoStep);
        const float index = float(cutoffIndex[j]) * expWideAt(tableSteps(cents * kStepsPerCent));
        cutoffIndex[j] = int32_t(std::clamp(index, 0.0f, lastRow));
    }
}

void advanceSoundFontLfos(Voice& voice, int count)
{
    advance(voice, count, voice.vibStart, voice.vibPhase, voice.vibStep);
    advance(voice, count, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep);
}

} // namespace tv
