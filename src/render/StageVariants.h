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

// The stages' frames on one instruction set's lanes, the same family
// (StageFamily.inl) in each; those in avx2 only to be called where
// avx2Available().
//
// soundFontPitchFrames: ratios[i] *= 2^(cents / 1200) for the frames of a
// block of `count`, cents being the two LFOs' shares plus the envelope's:
// envCents where envOn, or, where `moving` is given, envCents x its level
// frame by frame; the step index limited to +-limit. The first
// `steadyFrames` frames, which no LFO reaches while the envelope holds
// still, take frame 0's ratio.
// soundFontLevelFrames: the level LFO on frames [from, to), its depth
// within the exponential table where `inTable`; right may be null.
// soundFontCutoffPoints: scales the cutoff indexes of `points` points
// `stride` frames apart; all by the first point's factor where `steady`.
// expWideRow: the wide exponential (expWideAt) of `count` indexes, a
// multiple of 8.
// decibelFrames: a decibel run over frames [from, to); right may be null.
namespace sse2 {
void soundFontPitchFrames(float* ratios, int steadyFrames, int count, const LfoShareParams& vib,
                          const LfoShareParams& mod, bool envOn, float envCents, const ModEnvParams* moving,
                          float limit);
void soundFontLevelFrames(float* left, float* right, int from, int to, const LfoShareParams& lfo, bool inTable);
void soundFontCutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m, bool steady);
void expWideRow(const int32_t* indexes, float* out, int count);
void decibelFrames(float* left, float* right, int from, int to, const DecibelRun& run);
} // namespace sse2

namespace avx2 {
void soundFontPitchFrames(float* ratios, int steadyFrames, int count, const LfoShareParams& vib,
                          const LfoShareParams& mod, bool envOn, float envCents, const ModEnvParams* moving,
                          float limit);
void soundFontLevelFrames(float* left, float* right, int from, int to, const LfoShareParams& lfo, bool inTable);
void soundFontCutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m, bool steady);
void expWideRow(const int32_t* indexes, float* out, int count);
void decibelFrames(float* left, float* right, int from, int to, const DecibelRun& run);
} // namespace avx2

} // namespace tv
