#include "render/RenderVoice.h"

#include <algorithm>
#include <cmath>

#include "engine/Voice.h"
#include "render/Kernels.h"
#include "render/RenderContext.h"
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
    float sum = v.fraction;
    for (int i = 0; i < n + 4; ++i) {
        const float ratio = c.fractions[i];
        const int whole = int(sum); // toward zero
        c.positions[i] = whole;
        c.fractions[i] = sum - float(whole);
        sum += ratio;
    }
}

// Absolute positions, wrapped into the loop, for a resident voice.
void wrapResident(RenderContext& c, Voice& v, int n)
{
    const int wrapAt = v.loopOn ? v.loopEnd + 4 : v.loopEnd;
    const int loopLength = v.loopEnd - v.loopStart;
    int base = v.position;
    for (int i = 0; i < n + 4; ++i) {
        int p = c.positions[i] + base;
        if (p >= wrapAt && loopLength > 0) {
            p -= loopLength;
            base -= loopLength;
        }
        c.positions[i] = p;
    }
    v.position = c.positions[n];
    v.fraction = c.fractions[n];
    if (v.position >= v.frames + 4)
        v.active = 0;
}

void mix(RenderContext& c, Voice& v, int n, float* left, float* right)
{
    const float scale = fullScale(v.format) * c.masterGain;
    const int groups = n & ~3;
    float peak = 0;
    for (int i = 0; i < groups; ++i) {
        const float l = c.outLeft[i] * c.gainLeft[i] * scale;
        const float r = c.outRight[i] * c.gainRight[i] * scale;
        c.outLeft[i] = l;
        c.outRight[i] = r;
        left[i] += l;
        right[i] += r;
    }
    for (int i = 0; i < groups; i += 4)
        peak = std::max(peak, std::max(std::fabs(c.outLeft[i]), std::fabs(c.outRight[i])));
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
    accumulatePositions(c, v, n);

    const Kernel kernel = selectKernel(c.quality, v);
    if (v.streamed && v.stream) {
        kernel(c, v, n);
        scheduleReads(c, v);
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
    if (lfoRunning && v.lfoOn) {
        if (v.lfoAmpOn)
            lfoAmplitude(c, v, n);
        if (v.lfoFadeOn)
            lfoAdvanceFade(v, n);
    }
    mix(c, v, n, left, right);
    v.elapsed += n;
}

} // namespace tv
