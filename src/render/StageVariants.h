// The instruction-set variants of the table-reading stages: the SoundFont
// modulation of pitch, level and cutoff, and the decibel-straight envelope
// curves. The plain stages (Stages.h) take AVX2 where the processor has it;
// the variant entry points here let a test pin one down. Every variant
// gives the same floats.
#pragma once

#include <cstdint>

#include "render/KernelVariants.h"

namespace tv {

class RenderContext;
struct Voice;

void soundFontPitchVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count);
void soundFontAmplitudeVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count);
void soundFontCutoffVariant(KernelVariant variant, const Voice& voice, int32_t* cutoffIndex, int count, int stride);
void decayStageVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count);
void releaseStageVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count);

// One LFO's share of a block: depth x its triangle from frame `begin` of
// the block on, nothing before; `begin` is the block's count when it adds
// nothing.
struct LfoShareParams {
    int begin;
    float phase, step, depth;
};

// The SoundFont modulation envelope's shape, as the voice holds it, with
// the voice's elapsed frames at the block's start.
struct ModEnvParams {
    int elapsed;
    int start, decayStart, releaseStart;
    float attackStep, decayStep, sustain, releaseLevel, releaseStep;
};

ModEnvParams modEnvParams(const Voice& voice);

// The decibel-straight curve over frames [from, to): gain(j) =
// expWideAt(k) for k = int((1 - (x0 + j step)) steps), times level where
// `leveled`, j counted from the frame `origin`. Where every frame's k lies
// in one octave (`oneOctave`), expWideAt(k) is scale x the table's entry
// k - base.
struct DecibelRun {
    int origin;
    float x0, step, steps;
    bool oneOctave;
    int32_t base;
    float scale;
    bool leveled;
    float level;
};

// The SoundFont modulators on the filter's cutoff: the envelope's depth,
// and the modulation LFO's from `lfoStart`, the block's frame it starts at
// (negative when it started before), with its phase at the block's start.
struct CutoffModulation {
    float envCents, lfoCents, phase, step;
    int lfoStart;
    ModEnvParams env;
};

namespace avx2 {
// Only to be called where avx2Available().

// ratios[i] *= 2^(cents / 1200) for frames [from, to) of a block of `count`,
// cents being the two LFOs' shares plus the envelope's: envCents where
// envOn, or, where `moving` is given, envCents x its level frame by frame;
// the step index limited to +-limit.
void soundFontPitchRange(float* ratios, int from, int to, int count, const LfoShareParams& vib,
                         const LfoShareParams& mod, bool envOn, float envCents, const ModEnvParams* moving,
                         float limit);
// The level LFO on frames [from, to), its depth within the exponential
// table; right may be null.
void soundFontLevelRange(float* left, float* right, int from, int to, const LfoShareParams& lfo);
// Scales the cutoff indexes of `points` points `stride` frames apart.
void soundFontCutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m);
// The wide exponential (expWideAt) of `count` indexes, a multiple of 8, as
// the cutoff stage works it out.
void expWideRow(const int32_t* indexes, float* out, int count);
// A decibel run over frames [from, to); right may be null.
void decibelRange(float* left, float* right, int from, int to, const DecibelRun& run);
} // namespace avx2

} // namespace tv
