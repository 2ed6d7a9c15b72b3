// The LFO: a triangle per frame, applied to pitch as is and to amplitude
// shaped by a sine, both through the exponential table.

#include <algorithm>
#include <cstdint>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Simd4.h"
#include "render/Stages.h"
#include "render/Tables.h"

namespace tv {

namespace {

// First frame of the block the LFO covers: its start falls on a group of
// four like every other boundary inside a block.
int lfoBegin(const Voice& voice)
{
    const int offset = voice.lfoStart - voice.elapsed;
    return offset > 0 ? offset & ~3 : 0;
}

// The depth fade and the fade-in scale the triangle by a factor that is a
// product of two straight lines, each ending inside the block at most once;
// split there, every piece is one straight four-wide loop.
// The fade-in ends at lfoAttackEnd, so its value follows from the frame
// alone: the pitch and the amplitude stage see the same values whichever of
// them runs, before or after lfoTriangle has moved the fade-in on.
struct Piece {
    int from, to;
    float depth0, depthStep; // depth fade: depth0 + i * depthStep
    float ramp0, rampStep;   // fade-in: max(ramp0 + i * rampStep, 0)
};

struct Shaping {
    Piece pieces[3];
    int count;
    float tableScale;
};

Shaping shapingFor(const Voice& voice, int begin, int count, float depth)
{
    Shaping s{};
    s.tableScale = (voice.lfoFadeOn ? depth : voice.lfoDepth * depth) * kTableSteps;

    const int fadeEnd = voice.lfoFadeOn ? std::clamp(voice.lfoFadeEnd - voice.elapsed, begin, count) : begin;
    // lfoTriangle clears lfoAttackOn in the block where the fade-in ends,
    // before the stages that apply it run; that block is the one whose end
    // frame lies inside it.
    const int attackEnd = voice.lfoAttackEnd - voice.elapsed;
    int rampEnd = begin;
    if (attackEnd > begin && (voice.lfoAttackOn || attackEnd <= count))
        rampEnd = std::min(attackEnd, count);

    int cuts[4] = {begin, std::min(fadeEnd, rampEnd), std::max(fadeEnd, rampEnd), count};
    for (int k = 0; k < 3; ++k) {
        if (cuts[k + 1] <= cuts[k])
            continue;
        Piece& p = s.pieces[s.count++];
        p.from = cuts[k];
        p.to = cuts[k + 1];
        if (!voice.lfoFadeOn) {
            p.depth0 = 1.0f;
        } else if (p.from < fadeEnd) {
            p.depth0 = voice.lfoDepth;
            p.depthStep = voice.lfoDepthStep;
        } else {
            p.depth0 = voice.lfoDepthTarget;
        }
        if (p.from < rampEnd) {
            p.ramp0 = 1.0f - float(attackEnd) * voice.lfoAttackStep;
            p.rampStep = voice.lfoAttackStep;
        } else {
            p.ramp0 = 1.0f;
        }
    }
    return s;
}

// The stages below work four frames at a time and may write up to three
// index entries past a piece's end: a later piece overwrites them, or they
// fall into the context arrays' slack. Conversions round to nearest (the
// processor's default mode), as the table lookups want.

using V = simd::Lanes4;

V::F limited(V::F x, float limit)
{
    return V::min(V::max(x, V::splat(-limit)), V::splat(limit));
}

// Table indexes of value x factor x depth for the LFO's frames.
void shapedIndexes(const Shaping& s, const float* values, int32_t* index, float limit)
{
    const V::F lanes = simd::fromLanes(0.0f, 1.0f, 2.0f, 3.0f);
    const V::F scale = V::splat(s.tableScale);
    for (int k = 0; k < s.count; ++k) {
        const Piece& p = s.pieces[k];
        const V::F depth0 = V::splat(p.depth0), depthStep = V::splat(p.depthStep);
        const V::F ramp0 = V::splat(p.ramp0), rampStep = V::splat(p.rampStep);
        for (int i = p.from; i < p.to; i += 4) {
            const V::F fi = V::splat(float(i)) + lanes;
            const V::F depth = depth0 + fi * depthStep;
            const V::F ramp = V::max(ramp0 + fi * rampStep, V::zero());
            const V::F x = V::load(values + i) * (depth * ramp) * scale;
            V::store(index + i, V::round(limited(x, limit)));
        }
    }
}

// Sine-table indexes of the triangle.
void sineIndexes(const float* values, int32_t* index, int from, int to)
{
    const V::F steps = V::splat(kTableSteps);
    for (int i = from; i < to; i += 4)
        V::store(index + i, V::round(limited(V::load(values + i) * steps, float(kSineTableLimit))));
}

} // namespace

bool lfoTriangle(RenderContext& context, Voice& voice, int count)
{
    if (!voice.lfoOn || voice.lfoStart - voice.elapsed >= count)
        return false;
    float* values = context.lfoValues;
    const int begin = lfoBegin(voice);
    std::fill(values, values + begin, 0.0f);

    float phase = voice.lfoPhase;
    int pos = begin;
    while (pos < count) {
        int turn = voice.lfoNextTurn - voice.elapsed;
        if (turn > 0)
            turn &= ~3;
        if (turn <= pos) {
            // The peak or trough is exact here, so rounding in the steps
            // cannot build up over a long note.
            phase = voice.lfoTurns & 1 ? -1.0f : 1.0f;
            ++voice.lfoTurns;
            if (voice.lfoRateChanged) {
                voice.lfoQuarter = voice.lfoNewQuarter;
                voice.lfoPhaseStep = voice.lfoNewStep;
            }
            voice.lfoNextTurn += 2 * std::max(voice.lfoQuarter, 4);
            continue;
        }
        const int end = std::min(turn, count);
        const float step = voice.lfoTurns & 1 ? -voice.lfoPhaseStep : voice.lfoPhaseStep;
        for (int i = pos; i < end; ++i)
            values[i] = phase + float(i - pos) * step;
        phase += float(end - pos) * step;
        pos = end;
    }
    voice.lfoPhase = phase;

    if (voice.lfoAttackOn) {
        const int left = voice.lfoAttackEnd - voice.elapsed - count;
        if (left <= 0) {
            voice.lfoAttackOn = 0;
            voice.lfoAttackX = 1.0f;
        } else {
            voice.lfoAttackX = std::max(1.0f - float(left) * voice.lfoAttackStep, 0.0f);
        }
    }
    return true;
}

void lfoPitch(RenderContext& context, Voice& voice, int count)
{
    const int begin = lfoBegin(voice);
    int32_t* index = context.lfoIndex;
    shapedIndexes(shapingFor(voice, begin, count, voice.lfoPitchDepth), context.lfoValues, index,
                  float(kExpTableLimit));
    float* ratios = context.fractions;
    for (int i = begin; i < count; ++i)
        ratios[i] *= expAt(index[i]);
}

void lfoAmplitude(RenderContext& context, Voice& voice, int count)
{
    const int begin = lfoBegin(voice);
    const float* values = context.lfoValues;
    float* shaped = context.filterScratch; // free again once the filter has run
    int32_t* index = context.lfoIndex;
    sineIndexes(values, index, begin, count);
    for (int i = begin; i < count; ++i)
        shaped[i] = sineAt(index[i]);
    shapedIndexes(shapingFor(voice, begin, count, voice.lfoAmpDepth), shaped, index, float(kExpTableLimit));
    float* left = context.outLeft;
    float* right = rendersOneChannel(voice) ? nullptr : context.outRight;
    for (int i = begin; i < count; ++i) {
        const float gain = expAt(index[i]);
        left[i] *= gain;
        if (right)
            right[i] *= gain;
    }
}

void lfoAdvanceFade(Voice& voice, int count)
{
    if (!voice.lfoFadeOn)
        return;
    if (voice.lfoFadeEnd - voice.elapsed <= count) {
        voice.lfoDepth = voice.lfoDepthTarget;
        voice.lfoFadeOn = 0;
    } else {
        voice.lfoDepth += float(count) * voice.lfoDepthStep;
    }
    if (voice.lfoDepth <= 0.0f)
        voice.lfoOn = 0;
}

} // namespace tv
