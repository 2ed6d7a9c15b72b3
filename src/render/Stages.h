// The per-voice stages after the kernel: filter, amplitude envelope, gains
// and LFO. Each works on the context's arrays for `count` frames of the
// voice and carries its state in the voice from block to block.
#pragma once

namespace tv {

class RenderContext;
struct Voice;

// Builds the exponential, sine and filter-coefficient tables once per
// process (safe to call from every new render context).
void buildSharedTables();

// Fills the context's lfoValues; returns false when the LFO has not started
// within this block.
bool lfoTriangle(RenderContext& context, Voice& voice, int count);
void lfoPitch(RenderContext& context, Voice& voice, int count);     // on fractions (the ratios)
void lfoAmplitude(RenderContext& context, Voice& voice, int count); // on outLeft/outRight
void lfoAdvanceFade(Voice& voice, int count);

void filterVoice(RenderContext& context, Voice& voice, int count);

void attackStage(RenderContext& context, Voice& voice, int count);
void decayStage(RenderContext& context, Voice& voice, int count);
void releaseStage(RenderContext& context, Voice& voice, int count);

// gainLeft/gainRight from volume and pan with their ramps.
void fillGains(RenderContext& context, Voice& voice, int count);

} // namespace tv
