// Volume and pan gains, per frame while a ramp runs and one per side when
// nothing moves. Controller changes arrive as ramps so that a jump in level
// or position does not click.

#include <algorithm>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Stages.h"

namespace tv {

void fillGains(RenderContext& context, Voice& voice, int count)
{
    const int rampEnd = voice.volumeRampOn ? std::clamp(voice.volumeRampEnd - voice.elapsed, 0, count) : 0;
    const int panEnd = voice.panRampOn ? std::clamp(voice.panRampEnd - voice.elapsed, 0, count) : 0;
    // Most blocks: nothing moves, and the mix takes one gain per side.
    context.steadyGains = rampEnd == 0 && panEnd == 0;
    float* left = context.gainLeft;
    float* right = context.gainRight;

    if (voice.volumeRampOn) {
        const float v0 = voice.volume;
        const float step = voice.volumeStep;
        for (int i = 0; i < rampEnd; ++i) {
            const float gain = v0 + float(i) * step;
            left[i] = gain;
            right[i] = gain;
        }
        if (voice.volumeRampEnd - voice.elapsed <= count) {
            voice.volumeRampOn = 0;
            voice.volume = voice.volumeTarget;
        } else {
            voice.volume = v0 + float(count) * step;
        }
    }
    const float volume = voice.volume;
    if (!context.steadyGains) {
        for (int i = rampEnd; i < count; ++i) {
            left[i] = volume;
            right[i] = volume;
        }
    }

    if (voice.panRampOn) {
        const float l0 = voice.panLeft;
        const float r0 = voice.panRight;
        const float stepLeft = voice.panStepLeft;
        const float stepRight = voice.panStepRight;
        for (int i = 0; i < panEnd; ++i) {
            left[i] *= l0 + float(i) * stepLeft;
            right[i] *= r0 + float(i) * stepRight;
        }
        if (voice.panRampEnd - voice.elapsed <= count) {
            voice.panRampOn = 0;
            voice.panLeft = voice.panTargetLeft;
            voice.panRight = voice.panTargetRight;
        } else {
            voice.panLeft = l0 + float(count) * stepLeft;
            voice.panRight = r0 + float(count) * stepRight;
        }
    }
    const float panLeft = voice.panLeft;
    const float panRight = voice.panRight;
    // The centre position is the common case; it needs no second pass.
    const bool centre = panLeft == 1.0f && panRight == 1.0f;
    if (context.steadyGains) {
        // The same products the per-frame arrays would hold.
        context.steadyGainLeft = centre ? volume : volume * panLeft;
        context.steadyGainRight = centre ? volume : volume * panRight;
        return;
    }
    if (centre)
        return;
    for (int i = panEnd; i < count; ++i) {
        left[i] *= panLeft;
        right[i] *= panRight;
    }
}

} // namespace tv
