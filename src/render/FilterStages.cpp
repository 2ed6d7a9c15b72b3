// The biquads of a voice's SFZ filter shapes and EQ bands, after its own
// filter, in the transposed direct form, one section after the other over
// each channel of the block.

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Stages.h"

namespace tv {

namespace {

// A state this small only ever decays further; cleared, it cannot sink into
// denormal numbers, which would slow every later frame.
inline float settled(float s)
{
    return s > -1e-20f && s < 1e-20f ? 0.0f : s;
}

} // namespace

void filterStages(RenderContext& context, Voice& voice, int count)
{
    VoiceStages& stages = *voice.stages;
    const int channels = rendersOneChannel(voice) ? 1 : 2;
    float* const io[2] = {context.outLeft, context.outRight};
    for (int k = 0; k < stages.sections && k < kMaxStageSections; ++k) {
        StageSection& q = stages.section[k];
        const float b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
        for (int c = 0; c < channels; ++c) {
            float* x = io[c];
            float s0 = q.state[c][0], s1 = q.state[c][1];
            for (int n = 0; n < count; ++n) {
                const float in = x[n];
                const float y = b0 * in + s0;
                s0 = b1 * in - a1 * y + s1;
                s1 = b2 * in - a2 * y;
                x[n] = y;
            }
            q.state[c][0] = settled(s0);
            q.state[c][1] = settled(s1);
        }
    }
}

} // namespace tv
