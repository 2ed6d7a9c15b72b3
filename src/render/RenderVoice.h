// One voice for one block: pitch to positions, kernel, filter, envelopes,
// gains and LFO, mixed into one output pair.
#pragma once

namespace tv {

class RenderContext;
struct Voice;

// Renders `count` frames and adds them to the two outputs, which point at
// the frame where the voice's part of the block begins.
void renderVoice(RenderContext& context, Voice& voice, int count, float* outputLeft, float* outputRight);

// One voice's share of a block: its frames and where they go.
struct VoiceJob {
    Voice* voice = nullptr;
    int frames = 0;
    float* left = nullptr;
    float* right = nullptr;
    int streamQueue = 0; // the queue its reads are scheduled on
};

// As renderVoice for each job in order, with the same floats, but several
// voices at a time: the serial parts of neighbouring voices (the running sum
// of positions, mono filter recursions) run side by side. Voices are mixed
// into the outputs in the jobs' order.
void renderVoices(RenderContext& context, const VoiceJob* jobs, int count);

// Moves a voice's clock and every time it holds back by the same amount;
// done by renderVoice before `elapsed` can overflow.
void rebaseVoiceClock(Voice& voice);

// The factor that brings the encoding's raw values to full scale.
float fullScale(int format);

} // namespace tv
