// The biquads of a voice's SFZ filter shapes and EQ bands, after its own
// filter, in the transposed direct form.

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

// Every section and channel in one pass over the frames: each section's
// recursion waits on its own last output, but not on the next section's or
// the other channel's, so the processor overlaps their chains. Frame by
// frame and section by section, the floats are those of running each
// section over the block in turn.
template <int Sections, int Channels>
void run(StageSection* sections, float* const* io, int count)
{
    float b0[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections];
    float s0[Channels][Sections], s1[Channels][Sections];
    for (int k = 0; k < Sections; ++k) {
        b0[k] = sections[k].b0;
        b1[k] = sections[k].b1;
        b2[k] = sections[k].b2;
        a1[k] = sections[k].a1;
        a2[k] = sections[k].a2;
        for (int c = 0; c < Channels; ++c) {
            s0[c][k] = sections[k].state[c][0];
            s1[c][k] = sections[k].state[c][1];
        }
    }
    for (int n = 0; n < count; ++n) {
        for (int c = 0; c < Channels; ++c) {
            float x = io[c][n];
            for (int k = 0; k < Sections; ++k) {
                const float y = b0[k] * x + s0[c][k];
                s0[c][k] = b1[k] * x - a1[k] * y + s1[c][k];
                s1[c][k] = b2[k] * x - a2[k] * y;
                x = y;
            }
            io[c][n] = x;
        }
    }
    for (int k = 0; k < Sections; ++k)
        for (int c = 0; c < Channels; ++c) {
            sections[k].state[c][0] = settled(s0[c][k]);
            sections[k].state[c][1] = settled(s1[c][k]);
        }
}

// Up to three sections a pass: more would spill the state out of the
// registers.
template <int Channels>
void runAll(VoiceStages& stages, float* const* io, int count)
{
    const int total = stages.sections < kMaxStageSections ? stages.sections : kMaxStageSections;
    for (int k = 0; k < total;) {
        const int left = total - k;
        if (left >= 3) {
            run<3, Channels>(stages.section + k, io, count);
            k += 3;
        } else if (left == 2) {
            run<2, Channels>(stages.section + k, io, count);
            k += 2;
        } else {
            run<1, Channels>(stages.section + k, io, count);
            k += 1;
        }
    }
}

} // namespace

void filterStages(RenderContext& context, Voice& voice, int count)
{
    float* const io[2] = {context.outLeft, context.outRight};
    VoiceStages& stages = *voice.stages;
    if (rendersOneChannel(voice)) {
        runAll<1>(stages, io, count);
        return;
    }
    runAll<2>(stages, io, count);
    if (!stages.spread)
        return;
    float* left = context.outLeft;
    float* right = context.outRight;
    const float ll = stages.leftFromLeft, lr = stages.leftFromRight;
    const float rl = stages.rightFromLeft, rr = stages.rightFromRight;
    for (int i = 0; i < count; ++i) {
        const float l = left[i], r = right[i];
        left[i] = l * ll + r * lr;
        right[i] = l * rl + r * rr;
    }
}

} // namespace tv
