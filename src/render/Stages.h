// The per-voice stages after the kernel: filter, amplitude envelope, gains
// and LFO. Each works on the context's arrays for `count` frames of the
// voice, starting at the voice's `elapsed` frame, and carries its state in the
// voice from block to block; the caller advances `elapsed` after all of them.
// None allocates, locks or calls library maths: they read the shared tables,
// which must have been built first.
#pragma once

#include <cstdint>

#include "engine/Voice.h"

namespace tv {

class RenderContext;
struct VoiceRows;

// A mono voice is rendered as one channel, outLeft, up to `mix`, which puts
// it on both sides; outRight holds nothing of it.
inline bool rendersOneChannel(const Voice& voice)
{
    return voice.channels == 1 && !voice.splitStereo;
}

// Builds the exponential, sine and filter-coefficient tables once per
// process (safe to call from every new render context). The filter's
// SoundFont columns, which only SoundFont zones read, are built apart, once
// the loading side makes the first preset with such a zone
// (samples/PresetZones.h), or by buildSoundFontTables.
void buildSharedTables();
void buildSoundFontTables();

// Fills the context's lfoValues; returns false when the LFO is off or has
// not started within this block. It also advances the LFO's fade-in;
// lfoPitch and lfoAmplitude work the fade-in out per frame, so they apply the
// same values before and after that.
bool lfoTriangle(RenderContext& context, Voice& voice, int count);
void lfoPitch(RenderContext& context, Voice& voice, int count);     // on fractions (the ratios)
void lfoAmplitude(RenderContext& context, Voice& voice, int count); // on the voice's channels
// After lfoAmplitude; does nothing unless a depth fade runs.
void lfoAdvanceFade(Voice& voice, int count);

// The SoundFont vibrato and modulation LFOs and the modulation envelope on
// the pitch ratios in fractions, for the frames of the block.
void soundFontPitch(RenderContext& context, Voice& voice, int count);
// The SoundFont modulation LFO on the voice's channels.
void soundFontAmplitude(RenderContext& context, Voice& voice, int count);
// The SoundFont modulation envelope and LFO on the cutoff indexes the
// filter reads, one per `stride` frames of the block, before it runs.
void soundFontCutoff(const Voice& voice, int32_t* cutoffIndex, int count, int stride);
// Moves the SoundFont LFOs' phases on by `count` frames; after the stages.
void advanceSoundFontLfos(Voice& voice, int count);

// SFZ's free LFOs and envelopes (Voice::flexMoves says which stages run):
// on the pitch ratios in fractions, on the gains fillGains left (the steady
// gains become per-frame ones), and on the filter's indexes, one per
// `stride` frames. advanceFlex moves the envelopes on after the stages.
void flexPitch(RenderContext& context, Voice& voice, int count);
void flexGains(RenderContext& context, Voice& voice, int count);
void flexFilter(const Voice& voice, int32_t* cutoffIndex, int32_t* resonanceIndex, int count, int stride);
void advanceFlex(Voice& voice, int count);

// The filter over the voice's channels (outLeft alone for a mono voice).
// It leaves in cutoffIndex and resonanceIndex the table indexes it used, one
// pair per eight frames: coefficients are held that long.
void filterVoice(RenderContext& context, Voice& voice, int count);
// The cutoff and resonance trajectories as table indexes for the frames 0,
// stride, 2 stride ... of the block, moved on by `count` frames as
// filterVoice moves them; uses the context's filter scratch arrays.
void filterIndexes(RenderContext& context, Voice& voice, int count, int stride, int32_t* cutoff,
                   int32_t* resonance);
// The voice's SFZ filter shapes and EQ bands (voice.stages, not null) over
// its channels, after filterVoice.
void filterStages(RenderContext& context, Voice& voice, int count);

// Up to kBatchVoices mono voices' filters at once, each on the outLeft of its
// rows for its own number of frames, with the indexes left in those rows:
// the same floats as filterVoice for each. Two voices of one length run
// their recursions in one loop, three or more one voice per vector lane.
void filterMonoVoices(RenderContext& context, Voice* const* voices, const VoiceRows* const* rows, const int* counts,
                      int count);

void attackStage(RenderContext& context, Voice& voice, int count);
// With the context's holdSustain set, a block wholly at the sustain level is
// not scaled: its gain is left in the context's heldGain for the mix.
void decayStage(RenderContext& context, Voice& voice, int count);
void releaseStage(RenderContext& context, Voice& voice, int count);

// Volume and pan with their ramps: gainLeft/gainRight per frame, or, for a
// block where nothing moves, the context's steady gains (see RenderContext).
void fillGains(RenderContext& context, Voice& voice, int count);

} // namespace tv
