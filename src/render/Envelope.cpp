// Amplitude envelope: attack, decay with sustain, release. Each stage scales
// the voice's channels in place (outLeft alone for a mono voice). The gain a stage leaves in attackGain,
// decayGain or releaseGain is the one for the voice's next frame, so that a
// stage taking over there (a release, a queued restart) starts without a step.

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdlib>
#include <cstdint>

#include "engine/Voice.h"
#include "model/Instrument.h"
#include "render/RenderContext.h"
#include "render/StageVariants.h"
#include "render/Stages.h"
#include "render/Tables.h"

namespace tv {

namespace {

// Below this the sustained sound is inaudible (-100 dB) and the voice is
// given up.
constexpr float kSilentGain = 0.00001f;

// Offset in the block of an elapsed-frame boundary, limited to [lo, hi].
int offsetOf(int at, const Voice& voice, int lo, int hi)
{
    return std::clamp(at - voice.elapsed, lo, hi);
}

// The right channel of a voice, or null for a mono voice, which has none.
float* rightOf(RenderContext& context, const Voice& voice)
{
    return rendersOneChannel(voice) ? nullptr : context.outRight;
}

void scaleRange(RenderContext& context, const Voice& voice, int from, int to, float gain)
{
    float* left = context.outLeft;
    for (int i = from; i < to; ++i)
        left[i] *= gain;
    if (float* right = rightOf(context, voice))
        for (int i = from; i < to; ++i)
            right[i] *= gain;
}

void silence(RenderContext& context, const Voice& voice, int from, int to)
{
    if (from >= to)
        return;
    std::fill(context.outLeft + from, context.outLeft + to, 0.0f);
    if (float* right = rightOf(context, voice))
        std::fill(right + from, right + to, 0.0f);
}

float decayCurve(float x, float sustain)
{
    const float x2 = x * x;
    return sustain + (1.0f - sustain) * (x2 * x2);
}

// A SoundFont release falls 100 dB over its length.
constexpr float kReleaseSteps = -100.0f / 6.0206f * kTableSteps;

// The decibel-straight decay: x runs from 1 to 0 as the level goes from full
// to the sustain level.
float decibelDecay(float x, float sustainSteps)
{
    return expWideAt(int((1.0f - x) * sustainSteps));
}

float decibelRelease(float x)
{
    return expWideAt(int((1.0f - x) * kReleaseSteps));
}

// The decibel-straight curve over frames [from, to), times `level` where
// one is given: x = x0 + j * step, gain expWideAt(int((1 - x) * steps)),
// j counted from `from`. The table index moves one way only along the
// frames, so the frames whose index falls in one octave form one run, and
// its ends tell where it stops; over a run each gain is that octave's
// scale times the table's entry, as expWideAt works it out, without
// finding the octave frame by frame. A block rarely spans more than two
// octaves (12 dB); one that does is worked out frame by frame.
template <bool Leveled>
void scaleDecibels(bool wide, RenderContext& context, const Voice& voice, int from, int to, float x0, float step,
                   float steps, float level = 1.0f)
{
    if (from >= to)
        return;
    const auto index = [&](int j) { return int((1.0f - (x0 + float(j) * step)) * steps); };
    constexpr int kOctaves = 200;
    const auto octave = [](int k) { return (k + kOctaves * 50000) / 50000 - kOctaves; };
    const int first = index(0), last = index(to - from - 1);
    const bool unclamped = std::min(first, last) >= -kOctaves * 50000 && std::max(first, last) <= 120 * 50000;
    const auto frames = wide ? avx2::decibelFrames : sse2::decibelFrames;
    float* left = context.outLeft;
    float* right = rightOf(context, voice);
    if (!unclamped || std::abs(octave(first) - octave(last)) > 2) {
        frames(left, right, from, to, DecibelRun{from, x0, step, steps, false, 0, 1.0f, Leveled, level});
        return;
    }
    for (int runFrom = from; runFrom < to;) {
        const int whole = octave(index(runFrom - from));
        // The run's last frame, halving the frames after it that may
        // still be in its octave; most often the range ends in it.
        int low = octave(last) == whole ? to - 1 : runFrom, high = to - 1;
        while (low < high) {
            const int middle = low + (high - low + 1) / 2;
            if (octave(index(middle - from)) == whole)
                low = middle;
            else
                high = middle - 1;
        }
        const float scale = std::bit_cast<float>(uint32_t(std::max(whole, -126) + 127) << 23);
        frames(left, right, runFrom, low + 1,
               DecibelRun{from, x0, step, steps, true, int32_t(whole * 50000), scale, Leveled, level});
        runFrom = low + 1;
    }
}

// SFZ's stage curvature as a fall over x from 1 to 0: below 0 the level
// drops early, x^(1 - shape); above 0 it holds and drops late,
// 1 - (1 - x)^(1 + shape); 0 is the straight line. A decay falls the same
// way to its sustain level; an attack rises the other way round, from
// 1 - shapedFall(1) to 1 - shapedFall(0).
float shapedFall(float x, float shape)
{
    if (!(x > 0.0f))
        return 0.0f;
    if (x >= 1.0f)
        return 1.0f;
    return shape < 0.0f ? powerOf(x, 1.0f - shape) : 1.0f - powerOf(1.0f - x, 1.0f + shape);
}

float decayGainAt(const Voice& voice, float x)
{
    if (voice.shapedStages & kShapedDecay)
        return voice.sustainLevel + (1.0f - voice.sustainLevel) * shapedFall(x, voice.decayShape);
    return voice.envDecibels ? decibelDecay(x, voice.sustainOctaves * kTableSteps) : decayCurve(x, voice.sustainLevel);
}

float releaseCurve(float x, int linear)
{
    if (linear)
        return x;
    const float x2 = x * x;
    const float x4 = x2 * x2;
    return x4 * x4;
}

float releaseGainAt(const Voice& voice, float x)
{
    if (voice.releaseLinear)
        return x;
    if (voice.shapedStages & kShapedRelease)
        return shapedFall(x, voice.releaseShape);
    return voice.envDecibels ? decibelRelease(x) : releaseCurve(x, 0);
}

} // namespace

void attackStage(RenderContext& context, Voice& voice, int count)
{
    const int end = offsetOf(voice.attackEnd, voice, 0, count);
    const float x0 = voice.attackX;
    const float step = voice.attackStep;
    float* left = context.outLeft;
    float* right = rightOf(context, voice);
    if (voice.shapedStages & kShapedAttack) {
        const float shape = voice.attackShape;
        for (int i = 0; i < end; ++i) {
            const float gain = 1.0f - shapedFall(1.0f - std::max(x0 + float(i) * step, 0.0f), shape);
            left[i] *= gain;
            if (right)
                right[i] *= gain;
        }
    } else if (x0 >= 0.0f) {
        for (int i = 0; i < end; ++i) {
            const float gain = x0 + float(i) * step;
            left[i] *= gain;
            if (right)
                right[i] *= gain;
        }
    } else {
        // A delayed attack starts its line below zero (see setUpEnvelope)
        // and is silent until the line crosses it.
        for (int i = 0; i < end; ++i) {
            const float gain = std::max(x0 + float(i) * step, 0.0f);
            left[i] *= gain;
            if (right)
                right[i] *= gain;
        }
    }
    const float reached = x0 + float(end) * step;
    voice.attackX = reached;
    voice.attackGain = std::max(reached, 0.0f);
    if (voice.shapedStages & kShapedAttack)
        voice.attackGain = 1.0f - shapedFall(1.0f - voice.attackGain, voice.attackShape);
    if (voice.attackEnd - voice.elapsed > count)
        return;
    voice.attackOn = 0;
    voice.envLevel = voice.attackGain;
    // A full attack lands within rounding of 1 after thousands of float
    // steps; an attack cut short by a note-off stops at least four steps
    // before it, so half a step tells the two apart.
    if (reached >= 1.0f - 0.5f * step) {
        voice.envLevel = 1.0f;
        voice.attackGain = 1.0f;
        voice.attackX = 1.0f;
    }
}

namespace {

void decay(bool wide, RenderContext& context, Voice& voice, int count)
{
    if (voice.decayStart - voice.elapsed >= count)
        return;
    const int begin = offsetOf(voice.decayStart, voice, 0, count);
    // Once the release has begun it owns the envelope; the decay and sustain
    // gain stops at its first frame.
    const bool releaseHere = voice.releaseOn && voice.releaseStart - voice.elapsed <= count;
    const int stop = releaseHere ? offsetOf(voice.releaseStart, voice, begin, count) : count;
    const int curveEnd = offsetOf(voice.decayEnd, voice, begin, stop);

    const float sustain = voice.sustainLevel;
    const float x0 = voice.decayX;
    const float step = voice.decayStep;
    float* left = context.outLeft;
    float* right = rightOf(context, voice);
    if (voice.envDecibels) {
        const float sustainSteps = voice.sustainOctaves * kTableSteps;
        scaleDecibels<false>(wide, context, voice, begin, curveEnd, x0, step, sustainSteps);
    } else if (voice.shapedStages & kShapedDecay) {
        for (int i = begin; i < curveEnd; ++i) {
            const float gain = decayGainAt(voice, x0 + float(i - begin) * step);
            left[i] *= gain;
            if (right)
                right[i] *= gain;
        }
    } else {
        for (int i = begin; i < curveEnd; ++i) {
            const float gain = decayCurve(x0 + float(i - begin) * step, sustain);
            left[i] *= gain;
            if (right)
                right[i] *= gain;
        }
    }
    float x = x0 + float(curveEnd - begin) * step;
    if (voice.decayEnd - voice.elapsed <= stop && x < -0.5f * step) {
        // The curve ran its full length: what rounding left of x is noise.
        x = 0.0f;
    }
    voice.decayX = std::max(x, 0.0f);
    voice.decayGain = decayGainAt(voice, voice.decayX);
    if (context.holdSustain && curveEnd == 0 && stop == count)
        context.heldGain = voice.decayGain;
    else
        scaleRange(context, voice, curveEnd, stop, voice.decayGain);

    if (releaseHere) {
        voice.envLevel = voice.decayGain;
        voice.decayOn = 0;
    }
    if (voice.decayGain < kSilentGain) {
        voice.active = 0;
        voice.releaseOn = 0;
        // The release that would have scaled the rest of the block will not
        // run any more.
        silence(context, voice, stop, count);
    }
}

void release(bool wide, RenderContext& context, Voice& voice, int count)
{
    int from = 0;
    for (;;) {
        if (voice.releaseStart - voice.elapsed >= count && !voice.restartPending)
            return;
        const int begin = offsetOf(voice.releaseStart, voice, from, count);
        const int limit = voice.restartPending ? offsetOf(voice.restartAt, voice, begin, count) : count;
        const int curveEnd = offsetOf(voice.releaseEnd, voice, begin, limit);

        const float level = voice.envLevel;
        const float x0 = voice.releaseX;
        const float step = voice.releaseStep;
        float* left = context.outLeft;
        float* right = rightOf(context, voice);
        if (voice.releaseLinear) {
            for (int i = begin; i < curveEnd; ++i) {
                const float gain = level * (x0 + float(i - begin) * step);
                left[i] *= gain;
                if (right)
                    right[i] *= gain;
            }
        } else if (voice.shapedStages & kShapedRelease) {
            const float shape = voice.releaseShape;
            for (int i = begin; i < curveEnd; ++i) {
                const float gain = level * shapedFall(x0 + float(i - begin) * step, shape);
                left[i] *= gain;
                if (right)
                    right[i] *= gain;
            }
        } else if (voice.envDecibels) {
            scaleDecibels<true>(wide, context, voice, begin, curveEnd, x0, step, kReleaseSteps, level);
        } else {
            for (int i = begin; i < curveEnd; ++i) {
                const float x = x0 + float(i - begin) * step;
                const float x2 = x * x;
                const float x4 = x2 * x2;
                const float gain = level * (x4 * x4);
                left[i] *= gain;
                if (right)
                    right[i] *= gain;
            }
        }
        voice.releaseX = x0 + float(curveEnd - begin) * step;
        const float x = std::max(voice.releaseX, 0.0f);
        voice.releaseGain = level * releaseGainAt(voice, x);

        if (voice.releaseEnd - voice.elapsed <= limit) {
            silence(context, voice, curveEnd, count);
            voice.releaseOn = 0;
            voice.active = 0;
            voice.releaseX = 0.0f;
            voice.releaseGain = 0.0f;
            return;
        }
        if (!voice.restartPending || voice.restartAt - voice.elapsed >= count)
            return;
        // A second note-off or a cut queued for this frame: fade again from
        // wherever the running release has got to.
        voice.releaseStart = voice.restartAt;
        voice.releaseEnd = voice.restartEnd;
        voice.releaseStep = -1.0f / float(std::max(voice.releaseEnd - voice.releaseStart, 1));
        voice.releaseX = 1.0f;
        voice.releaseLinear = voice.restartLinear;
        voice.envLevel = voice.releaseGain;
        voice.restartPending = 0;
        from = limit;
    }
}

} // namespace

void decayStage(RenderContext& context, Voice& voice, int count)
{
    decay(avx2Available(), context, voice, count);
}

void decayStageVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count)
{
    decay(variant == KernelVariant::avx2 && avx2Available(), context, voice, count);
}

void releaseStage(RenderContext& context, Voice& voice, int count)
{
    release(avx2Available(), context, voice, count);
}

void releaseStageVariant(KernelVariant variant, RenderContext& context, Voice& voice, int count)
{
    release(variant == KernelVariant::avx2 && avx2Available(), context, voice, count);
}

} // namespace tv
