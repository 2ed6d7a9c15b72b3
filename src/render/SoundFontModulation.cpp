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

// One LFO's share of a block: depth x its triangle from `begin` on, nothing
// before; `begin` is the block's count when the LFO adds nothing to it.
LfoShareParams lfoShare(const Voice& voice, int start, float phase, float step, float depth, int count)
{
    return {depth != 0 ? lfoBegin(voice, start, count) : count, phase, step, depth};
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

void pitchStage(bool wide, RenderContext& context, Voice& voice, int count)
{
    const LfoShareParams vib = lfoShare(voice, voice.vibStart, voice.vibPhase, voice.vibStep, voice.vibCents, count);
    const LfoShareParams modLfo =
        lfoShare(voice, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep, voice.modLfoPitchCents, count);
    const float envDepth = voice.modEnvPitchCents;
    const bool envSteady = envDepth == 0 || modEnvSteady(voice, voice.elapsed, voice.elapsed + count - 1);
    // At its sustain the envelope adds the same cents to every frame, and
    // until the first LFO starts it moves every ratio alike.
    const float envCents = envDepth == 0 ? 0.0f : envDepth * modEnvLevelAt(voice, voice.elapsed);
    const int steadyFrames = envSteady ? std::min(vib.begin, modLfo.begin) : 0;
    const ModEnvParams env = modEnvParams(voice);
    // Eight lanes look their entries up with one instruction each; four with
    // four loads.
    (wide ? avx2::soundFontPitchFrames : sse2::soundFontPitchFrames)(
        context.fractions, steadyFrames, count, vib, modLfo, envDepth != 0, envSteady ? envCents : envDepth,
        envSteady ? nullptr : &env, float(kExpTableLimit));
}

void amplitudeStage(bool wide, RenderContext& context, Voice& voice, int count)
{
    const LfoShareParams lfo =
        lfoShare(voice, voice.modLfoStart, voice.modLfoPhase, voice.modLfoStep, voice.modLfoVolumeSteps, count);
    // The triangle stays within +-1, so the indexes stay within the depth
    // and one for rounding; where the table reaches, the wide exponential
    // is the table's own entry (the table's doublings are exact), and one
    // lookup does. Before the LFO starts every gain is 2^0, exactly 1.
    const bool inTable = std::abs(voice.modLfoVolumeSteps) < float(kExpTableLimit);
    float* right = rendersOneChannel(voice) ? nullptr : context.outRight;
    (wide && inTable ? avx2::soundFontLevelFrames : sse2::soundFontLevelFrames)(context.outLeft, right, lfo.begin,
                                                                                count, lfo, inTable);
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
    // One index per `stride` frames, as the filter reads them.
    const int lfoStart = voice.modLfoStart - voice.elapsed;
    const int points = (count + stride - 1) / stride;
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
    const CutoffModulation m{
        voice.modEnvCutoffCents, voice.modLfoCutoffCents, voice.modLfoPhase, voice.modLfoStep, lfoStart,
        modEnvParams(voice)};
    (wide && !steady ? avx2::soundFontCutoffPoints : sse2::soundFontCutoffPoints)(cutoffIndex, points, stride, m,
                                                                                  steady);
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
