// One voice for one block: pitch to positions, kernel, filter, envelopes,
// gains and LFO, mixed into one output pair.
#pragma once

namespace tv {

class RenderContext;
struct Voice;

// Renders `count` frames and adds them to the two outputs, which point at
// the frame where the voice's part of the block begins.
void renderVoice(RenderContext& context, Voice& voice, int count, float* outputLeft, float* outputRight);

// Moves a voice's clock and every time it holds back by the same amount;
// done by renderVoice before `elapsed` can overflow.
void rebaseVoiceClock(Voice& voice);

// The factor that brings the encoding's raw values to full scale.
float fullScale(int format);

} // namespace tv
