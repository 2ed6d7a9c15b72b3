// SFZ's free LFOs and envelopes on a voice's pitch, gain, pan and filter.
// They are worked out once every kFlexStride frames, which is far finer than
// any LFO or envelope a file asks for moves: the pitch steps between those
// points, the gains run in straight lines between them, and the filter's
// cutoff follows them. Each value is a function of the frame and of the
// state the voice carries from block to block, so the stages before and
// after the kernel see the same values.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/Voice.h"
#include "model/Instrument.h"
#include "render/RenderContext.h"
#include "render/Stages.h"
#include "render/Tables.h"

namespace tv {

static_assert(std::size(Voice{}.flexState) == kMaxFlexSources);

namespace {

constexpr int kFlexStride = 32;

// An envelope segment's curve over 0..1: a straight line at shape 0, a
// power above it, the mirrored power below.
float bend(float x, float shape)
{
    if (shape == 0.0f)
        return x;
    if (shape > 0.0f)
        return powerOf(x, 1.0f + shape);
    return 1.0f - powerOf(1.0f - x, 1.0f - shape);
}

// The waves over one cycle, phase 0..1.
float waveAt(int wave, float p)
{
    switch (wave) {
    case kWaveSine: {
        // A parabola each half: within a few percent of a sine.
        const float x = p + p - 1.0f;
        return -4.0f * x * (1.0f - (x < 0.0f ? -x : x));
    }
    case kWavePulse75:
        return p < 0.75f ? 1.0f : 0.0f;
    case kWaveSquare:
        return p < 0.5f ? 1.0f : 0.0f;
    case kWavePulse25:
        return p < 0.25f ? 1.0f : 0.0f;
    case kWavePulse12:
        return p < 0.125f ? 1.0f : 0.0f;
    case kWaveSawUp:
        return 2.0f * p - 1.0f;
    case kWaveSawDown:
        return 1.0f - 2.0f * p;
    default:
        return p < 0.25f ? 4.0f * p : p > 0.75f ? 4.0f * p - 4.0f : 2.0f - 4.0f * p;
    }
}

float lfoAt(const FlexSource& s, const FlexState& st, int frame)
{
    if (frame < st.start)
        return 0.0f;
    const float since = float(frame - st.start);
    float p = st.phase + since * st.step;
    p -= float(int(p));
    const float y = waveAt(s.wave, p);
    const float fade = since * st.fadeStep;
    return st.fadeStep > 0.0f && fade < 1.0f ? y * fade : y;
}

// An envelope's level at a frame, its state moved on to the stage that
// holds the frame.
float flexEnvelopeAt(const FlexSource& s, FlexState& st, int frame, float rate)
{
    const int points = std::min<int>(s.points, kMaxFlexPoints);
    for (int guard = 0; guard < 2 * kMaxFlexPoints + 2; ++guard) {
        if (st.releaseAt <= frame && st.stage <= s.sustain && st.stage < points) {
            // The note-off: on from the level it found, past the sustain.
            FlexState held = st;
            held.releaseAt = kNoModEnvRelease;
            const float level = flexEnvelopeAt(s, held, st.releaseAt, rate);
            st.stage = held.stage >= points ? points : s.sustain + 1;
            st.start = st.releaseAt;
            st.from = level;
            continue;
        }
        if (st.stage >= points)
            return 0.0f;
        const int frames = int(s.time[st.stage] * rate);
        const int into = frame - st.start;
        const float target = s.level[st.stage];
        if (into < frames) {
            const float x = into <= 0 ? 0.0f : float(into) / float(frames);
            return st.from + bend(x, s.shape[st.stage]) * (target - st.from);
        }
        if (st.stage == s.sustain && st.releaseAt > frame)
            return target;
        st.from = target;
        st.start += frames;
        ++st.stage;
    }
    return 0.0f;
}

struct FlexSums {
    float value[kFlexTargets];
};

// Whether a source moves any of the targets in `targets` (bits by
// FlexTarget) for this voice.
bool moves(const Voice& v, int i, unsigned targets)
{
    const FlexSource& s = v.flexSources[i];
    if ((targets & (1u << kFlexAmplitude)) && v.flexAmpEnvelope == i + 1)
        return true;
    for (int t = 0; t < kFlexTargets; ++t) {
        const bool byVelocity = t == s.velocityTarget && v.flexState[i].velocityDepth != 0.0f;
        if ((targets & (1u << t)) && (s.depth[t] != 0.0f || byVelocity))
            return true;
    }
    return false;
}

constexpr unsigned kPitchTargets = 1u << kFlexPitch;
constexpr unsigned kGainTargets = (1u << kFlexVolume) | (1u << kFlexAmplitude) | (1u << kFlexPan);
constexpr unsigned kFilterTargets = (1u << kFlexCutoff) | (1u << kFlexResonance);

// The shares at one frame of the voice of the sources that move any of
// `targets`: sums, except the amplitude, a product. The other targets' sums
// are left incomplete.
FlexSums flexSumsAt(const Voice& v, int frame, unsigned targets)
{
    FlexSums sums{};
    sums.value[kFlexAmplitude] = 1.0f;
    for (int i = 0; i < v.flexCount; ++i) {
        if (!moves(v, i, targets))
            continue;
        const FlexSource& s = v.flexSources[i];
        float y;
        if (s.kind == kFlexLfo) {
            y = lfoAt(s, v.flexState[i], frame);
        } else {
            FlexState st = v.flexState[i];
            y = flexEnvelopeAt(s, st, frame, v.flexRate);
            if (v.flexAmpEnvelope == i + 1)
                sums.value[kFlexAmplitude] *= y;
        }
        for (int t = 0; t < kFlexTargets; ++t) {
            const float depth = t == s.velocityTarget ? s.depth[t] + v.flexState[i].velocityDepth : s.depth[t];
            if (depth == 0.0f)
                continue;
            if (t == kFlexAmplitude)
                sums.value[t] *= depth * y;
            else
                sums.value[t] += depth * y;
        }
    }
    return sums;
}

// The balance law of the engine's pan tables (engine/Engine.cpp), at any
// index within the range.
float panSideAt(float index)
{
    const float far = 1.0f - 0.002f * index;
    return index <= 0.0f ? 1.0f : far * far;
}

struct SideGains {
    float left, right;
};

SideGains flexGainsAt(const Voice& v, int frame)
{
    const FlexSums s = flexSumsAt(v, frame, kGainTargets);
    const float gain = s.value[kFlexAmplitude] * exp2Of(s.value[kFlexVolume] * (1.0f / 6.0205999f));
    if (s.value[kFlexPan] == 0.0f)
        return {gain, gain};
    // The pan moves from the voice's own: the factors are how far the
    // moved position's sides stand from the voice's.
    const float base = float(v.flexPanBase);
    float at = base + 500.0f * s.value[kFlexPan];
    at = at < -500.0f ? -500.0f : at > 500.0f ? 500.0f : at;
    const float baseLeft = panSideAt(base), baseRight = panSideAt(-base);
    const float left = baseLeft > 0.0f ? panSideAt(at) / baseLeft : 0.0f;
    const float right = baseRight > 0.0f ? panSideAt(-at) / baseRight : 0.0f;
    return {gain * left, gain * right};
}

} // namespace

void flexPitch(RenderContext& context, Voice& voice, int count)
{
    float* ratios = context.fractions;
    const int total = count + 4;
    for (int i = 0; i < total; i += kFlexStride) {
        const float cents = flexSumsAt(voice, voice.elapsed + i, kPitchTargets).value[kFlexPitch];
        if (cents == 0.0f)
            continue;
        const float factor = exp2Of(cents * (1.0f / 1200.0f));
        const int end = std::min(i + kFlexStride, total);
        for (int j = i; j < end; ++j)
            ratios[j] *= factor;
    }
}

void flexGains(RenderContext& context, Voice& voice, int count)
{
    float* left = context.gainLeft;
    float* right = context.gainRight;
    if (context.steadyGains) {
        std::fill(left, left + count, context.steadyGainLeft);
        std::fill(right, right + count, context.steadyGainRight);
        context.steadyGains = false;
    }
    SideGains from = flexGainsAt(voice, voice.elapsed);
    for (int i = 0; i < count; i += kFlexStride) {
        const int end = std::min(i + kFlexStride, count);
        const SideGains to = flexGainsAt(voice, voice.elapsed + end);
        const float stepLeft = (to.left - from.left) / float(end - i);
        const float stepRight = (to.right - from.right) / float(end - i);
        for (int j = i; j < end; ++j) {
            left[j] *= from.left + float(j - i) * stepLeft;
            right[j] *= from.right + float(j - i) * stepRight;
        }
        from = to;
    }
}

void flexFilter(const Voice& voice, int32_t* cutoffIndex, int32_t* resonanceIndex, int count, int stride)
{
    // A cutoff index stands for the square root of the frequency: cents
    // count half. A resonance index is five to the decibel.
    const int points = (count + stride - 1) / stride;
    const float lastRow = float(kCutoffRows - 1), lastColumn = float(kResonanceColumns - 1);
    int segment = -1;
    float factor = 1.0f, resonance = 0.0f;
    for (int j = 0; j < points; ++j) {
        const int at = j * stride / kFlexStride * kFlexStride;
        if (at != segment) {
            segment = at;
            const FlexSums s = flexSumsAt(voice, voice.elapsed + at, kFilterTargets);
            factor = exp2Of(s.value[kFlexCutoff] * (1.0f / 2400.0f));
            resonance = 5.0f * s.value[kFlexResonance];
        }
        const float row = std::clamp(float(cutoffIndex[j]) * factor, 0.0f, lastRow);
        cutoffIndex[j] = int32_t(row);
        if (resonance != 0.0f)
            resonanceIndex[j] = int32_t(std::clamp(float(resonanceIndex[j]) + resonance, 0.0f, lastColumn));
    }
}

void advanceFlex(Voice& voice, int count)
{
    const int end = voice.elapsed + count;
    for (int i = 0; i < voice.flexCount; ++i) {
        const FlexSource& s = voice.flexSources[i];
        if (s.kind != kFlexEnvelope)
            continue;
        FlexState& st = voice.flexState[i];
        flexEnvelopeAt(s, st, end, voice.flexRate);
        // An envelope in the amplitude envelope's place ends the voice
        // when it ends.
        if (voice.flexAmpEnvelope == i + 1 && st.stage >= s.points)
            voice.active = 0;
    }
}

} // namespace tv
