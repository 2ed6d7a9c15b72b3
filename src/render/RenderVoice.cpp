#include "render/RenderVoice.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "engine/Voice.h"
#include "render/Kernels.h"
#include "render/RenderContext.h"
#include "render/Simd4.h"
#include "render/Stages.h"
#include "samples/DiskStream.h"

namespace tv {

float fullScale(int format)
{
    switch (format) {
    case 8:
        return 1.0f / 128.0f;
    case 16:
        return 1.0f / 32768.0f;
    case 24:
        return 1.0f / 8388608.0f;
    case 32:
        return 1.0f / 2147483648.0f;
    default:
        return 1.0f;
    }
}

namespace {

void fillPitch(RenderContext& c, Voice& v, int n)
{
    float* ratio = c.fractions;
    const int total = n + 4;
    if (!v.glideOn) {
        for (int i = 0; i < total; ++i)
            ratio[i] = v.pitchRatio;
        return;
    }
    if (v.elapsed >= v.glideEnd) {
        v.pitchRatio = v.glideTarget;
        v.glideOn = 0;
        for (int i = 0; i < total; ++i)
            ratio[i] = v.pitchRatio;
        return;
    }
    float r = v.pitchRatio;
    for (int i = 0; i < total; ++i) {
        if (v.elapsed + i >= v.glideEnd)
            r = v.glideTarget;
        ratio[i] = r;
        if (v.elapsed + i < v.glideEnd)
            r += v.glideStep;
    }
    v.pitchRatio = ratio[n];
    if (v.elapsed + n >= v.glideEnd) {
        v.pitchRatio = v.glideTarget;
        v.glideOn = 0;
    }
}

// Turns the per-frame ratios into source positions relative to the voice's
// position: integer parts to `positions`, fractions stay.
void accumulatePositions(RenderContext& c, const Voice& v, int n)
{
    // The running sum is the only serial part: it goes first on its own,
    // and the split into whole frames and fractions follows four at a time.
    float* fractions = c.fractions;
    int32_t* positions = c.positions;
    const int total = n + 4;
    float sum = v.fraction;
    for (int i = 0; i < total; ++i) {
        const float ratio = fractions[i];
        fractions[i] = sum;
        sum += ratio;
    }
    using namespace simd;
    int i = 0;
    for (; i + 4 <= total; i += 4) {
        const F4 at = load4(fractions + i);
        const I4 whole = truncate4(at); // toward zero
        store4(positions + i, whole);
        store4(fractions + i, at - toFloat4(whole));
    }
    for (; i < total; ++i) {
        const int whole = int(fractions[i]);
        positions[i] = whole;
        fractions[i] -= float(whole);
    }
}

// Absolute positions, wrapped into the loop, for a resident voice.
void wrapResident(RenderContext& c, Voice& v, int n)
{
    const int wrapAt = v.loopOn ? v.loopEnd + 4 : v.loopEnd;
    const int loopLength = v.loopEnd - v.loopStart;
    int base = v.position;
    int32_t* positions = c.positions;
    // Positions never fall, so a block whose last one stays short of the
    // wrap has no wrap at all: most blocks.
    if (loopLength <= 0 || positions[n + 3] + base < wrapAt) {
        for (int i = 0; i < n + 4; ++i)
            positions[i] += base;
    } else {
        for (int i = 0; i < n + 4; ++i) {
            int p = positions[i] + base;
            if (p >= wrapAt) {
                p -= loopLength;
                base -= loopLength;
            }
            positions[i] = p;
        }
    }
    v.position = c.positions[n];
    v.fraction = c.fractions[n];
    if (v.position >= v.frames + 4)
        v.active = 0;
}

void mix(RenderContext& c, Voice& v, int n, float* left, float* right)
{
    using namespace simd;
    const F4 scale = splat(fullScale(v.format) * c.masterGain);
    const int groups = n & ~3;
    // The meter looks at the first frame of every group of four.
    const I4 magnitude = splat(int32_t(0x7fffffff));
    F4 peakLanes = zero4();
    for (int i = 0; i < groups; i += 4) {
        const F4 l = load4(c.outLeft + i) * load4(c.gainLeft + i) * scale;
        const F4 r = load4(c.outRight + i) * load4(c.gainRight + i) * scale;
        store4(c.outLeft + i, l);
        store4(c.outRight + i, r);
        store4(left + i, load4(left + i) + l);
        store4(right + i, load4(right + i) + r);
        peakLanes = max4(peakLanes, max4(keepWhere(magnitude, l), keepWhere(magnitude, r)));
    }
    const float peak = firstLane(peakLanes);
    v.blockPeak = peak;
    if (v.elapsed < 2048)
        v.attackPeak = std::max(v.attackPeak, peak);
    v.maxPeak = std::max(v.maxPeak, peak);
}

} // namespace

void renderVoice(RenderContext& c, Voice& v, int n, float* left, float* right)
{
    if (n <= 0 || n > c.capacity())
        return;
    c.voice = &v;

    fillPitch(c, v, n);
    const bool lfoRunning = v.lfoOn && v.lfoStart - v.elapsed < n;
    if (lfoRunning && lfoTriangle(c, v, n) && v.lfoPitchOn)
        lfoPitch(c, v, n);
    if (v.sfPitchOn)
        soundFontPitch(c, v, n);
    accumulatePositions(c, v, n);

    const Kernel kernel = selectKernel(c.quality, v);
    if (v.streamed && v.stream) {
        kernel(c, v, n);
        scheduleReads(c.readers, c.streamQueue, *v.stream, v.position);
    } else {
        wrapResident(c, v, n);
        kernel(c, v, n);
    }

    if (v.filterOn)
        filterVoice(c, v, n);
    if (v.attackOn)
        attackStage(c, v, n);
    if (v.decayOn)
        decayStage(c, v, n);
    if (v.releaseOn)
        releaseStage(c, v, n);
    fillGains(c, v, n);
    if (v.sfAmpOn)
        soundFontAmplitude(c, v, n);
    if (v.sfPitchOn | v.sfAmpOn | v.sfCutoffOn)
        advanceSoundFontLfos(v, n);
    if (lfoRunning && v.lfoOn) {
        if (v.lfoAmpOn)
            lfoAmplitude(c, v, n);
        if (v.lfoFadeOn)
            lfoAdvanceFade(v, n);
    }
    mix(c, v, n, left, right);
    v.elapsed += n;
    if (v.elapsed >= kVoiceClockLimit)
        rebaseVoiceClock(v);
}

void rebaseVoiceClock(Voice& v)
{
    // Every stage compares its own times with `elapsed`, so moving them all
    // back by the same amount changes nothing that plays. Times already past
    // stay past; they only need to stay below `elapsed`.
    constexpr int floor = -kVoiceClockShift;
    auto back = [](int& at) { at = at - kVoiceClockShift < floor ? floor : at - kVoiceClockShift; };
    v.elapsed -= kVoiceClockShift;
    for (int* at : {&v.glideEnd, &v.volumeRampEnd, &v.panRampEnd, &v.attackEnd, &v.decayStart, &v.decayEnd,
                    &v.releaseStart, &v.releaseEnd, &v.restartAt, &v.restartEnd, &v.lfoStart, &v.lfoNextTurn,
                    &v.lfoFadeEnd, &v.lfoAttackEnd, &v.fenvAttackEnd, &v.fenvDecayStart, &v.fenvDecayEnd,
                    &v.fenvReleaseStart, &v.fenvReleaseEnd, &v.vibStart, &v.modLfoStart,
                    &v.modEnvStart, &v.modEnvDecayStart})
        back(*at);
    if (v.modEnvReleaseStart != kNoModEnvRelease)
        back(v.modEnvReleaseStart);
}

} // namespace tv
