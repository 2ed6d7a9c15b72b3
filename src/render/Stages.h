// The per-voice stages after the kernel: filter, amplitude envelope, gains
// and LFO. Each works on the context's arrays for `count` frames of the
// voice, starting at the voice's `elapsed` frame, and carries its state in the
// voice from block to block; the caller advances `elapsed` after all of them.
// None allocates, locks or calls library maths: they read the shared tables,
// which must have been built first.
#pragma once

#include <cstdint>

namespace tv {

class RenderContext;
struct Voice;

// Builds the exponential, sine and filter-coefficient tables once per
// process (safe to call from every new render context).
void buildSharedTables();

// Fills the context's lfoValues; returns false when the LFO is off or has
// not started within this block. It also advances the LFO's fade-in;
// lfoPitch and lfoAmplitude work the fade-in out per frame, so they apply the
// same values before and after that.
bool lfoTriangle(RenderContext& context, Voice& voice, int count);
void lfoPitch(RenderContext& context, Voice& voice, int count);     // on fractions (the ratios)
void lfoAmplitude(RenderContext& context, Voice& voice, int count); // on outLeft/outRight
// After lfoAmplitude; does nothing unless a depth fade runs.
void lfoAdvanceFade(Voice& voice, int count);

// The SoundFont vibrato and modulation LFOs and the modulation envelope on
// the pitch ratios in fractions, for the frames of the block.
void soundFontPitch(RenderContext& context, Voice& voice, int count);
// The SoundFont modulation LFO on outLeft/outRight.
void soundFontAmplitude(RenderContext& context, Voice& voice, int count);
// The SoundFont modulation envelope and LFO on the cutoff indexes the
// filter reads (every coefficient group's first), before the filter runs.
void soundFontCutoff(const Voice& voice, int32_t* cutoffIndex, int count);
// Moves the SoundFont LFOs' phases on by `count` frames; after the stages.
void advanceSoundFontLfos(Voice& voice, int count);

// Cutoff and resonance trajectories into cutoffIndex and resonanceIndex,
// then the filter over the left channel (mono, copied to the right) or both.
void filterVoice(RenderContext& context, Voice& voice, int count);

void attackStage(RenderContext& context, Voice& voice, int count);
void decayStage(RenderContext& context, Voice& voice, int count);
void releaseStage(RenderContext& context, Voice& voice, int count);

// gainLeft/gainRight from volume and pan with their ramps.
void fillGains(RenderContext& context, Voice& voice, int count);

} // namespace tv
