// The voice's low-pass filter: cutoff and resonance trajectories with their
// glides and the cutoff envelope, turned into coefficient-table indexes, and
// the biquad run over the voice's channels with its state kept in the voice.

#include <algorithm>
#include <cstdint>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Simd4.h"
#include "render/Stages.h"
#include "render/Tables.h"
#include "render/WideFilter.h"

namespace tv {

namespace {

// Coefficients are looked up once per this many frames; a cutoff sweep is
// smooth enough at that rate and the lookup stays off the per-frame path.
constexpr int kCoefficientFrames = 8;

// A position moving by `step` per frame until it reaches one of its bounds,
// where it stays and the glide ends. `out` gets the frames 0, stride,
// 2 stride ... of the block.
void glide(float& pos, int& gliding, float step, float low, float high, float* out, int count, int stride)
{
    const float p0 = pos;
    const int points = (count + stride - 1) / stride;
    if (!gliding) {
        std::fill(out, out + points, p0);
        return;
    }
    for (int j = 0; j < points; ++j)
        out[j] = std::min(std::max(p0 + float(j * stride) * step, low), high);
    const float next = p0 + float(count) * step;
    if (next >= high) {
        pos = high;
        gliding = 0;
    } else if (next <= low) {
        pos = low;
        gliding = 0;
    } else {
        pos = next;
    }
}

// Where a filter release begins at the very frame an attack or decay ends,
// it continues from the cutoff that stage reached instead of the sustain
// level note-off assumed.
bool releaseTakesOver(const Voice& voice, int frame)
{
    return voice.fenvReleaseOn && voice.fenvReleaseStart <= frame;
}

void releaseFrom(Voice& voice, float level)
{
    voice.fenvReleaseX = level;
    voice.fenvReleaseStep =
        (voice.fenvStart - level) / float(std::max(voice.fenvReleaseEnd - voice.fenvReleaseStart, 1));
}

// The cutoff envelope's factor for the frames 0, stride, 2 stride ...:
// fenvFactor times the ramp of the stage that owns the frame. Each value is
// worked out from its own frame number, so a stride changes no value.
void cutoffEnvelope(Voice& voice, float* factor, int count, int stride)
{
    const int elapsed = voice.elapsed;
    // Point j stands for frame j * stride; `at(f)` is the first point at or
    // after frame f.
    auto at = [stride](int frame) { return (frame + stride - 1) / stride; };
    const int points = at(count);
    std::fill(factor, factor + points, voice.fenvFactor);

    int attackCover = 0;
    const bool attackWasOn = voice.fenvAttackOn;
    if (voice.fenvAttackOn) {
        const int end = std::clamp(voice.fenvAttackEnd - elapsed, 0, count);
        const float x0 = voice.fenvX;
        const float step = voice.fenvStep;
        for (int j = 0; j < at(end); ++j)
            factor[j] *= x0 + float(j * stride) * step;
        voice.fenvX = x0 + float(end) * step;
        attackCover = count;
        if (voice.fenvAttackEnd - elapsed <= count) {
            attackCover = end;
            voice.fenvAttackOn = 0;
            if (releaseTakesOver(voice, voice.fenvAttackEnd)) {
                releaseFrom(voice, voice.fenvX * voice.fenvFactor);
            } else {
                voice.fenvFactor = voice.fenvPeak;
                std::fill(factor + at(end), factor + points, voice.fenvPeak);
                // From here the decay ramp multiplies the peak factor rather
                // than standing on its own.
                if (voice.fenvPeak > 0.0f) {
                    voice.fenvDecayX /= voice.fenvPeak;
                    voice.fenvDecayStep /= voice.fenvPeak;
                }
            }
        }
    }

    if (voice.fenvDecayOn && voice.fenvDecayStart - elapsed < count) {
        const int start = std::clamp(voice.fenvDecayStart - elapsed, 0, count);
        const int end = std::clamp(voice.fenvDecayEnd - elapsed, start, count);
        const float x0 = voice.fenvDecayX;
        const float step = voice.fenvDecayStep;
        // A decay that begins before a very short attack is over keeps time
        // but yields those frames to the attack.
        for (int j = at(std::max(start, attackCover)); j < at(end); ++j)
            factor[j] *= x0 + float(j * stride - start) * step;
        voice.fenvDecayX = x0 + float(end - start) * step;
        if (voice.fenvDecayEnd - elapsed <= count) {
            voice.fenvDecayOn = 0;
            if (releaseTakesOver(voice, voice.fenvDecayEnd)) {
                if (!attackWasOn)
                    releaseFrom(voice, voice.fenvDecayX * voice.fenvPeak);
            } else {
                voice.fenvFactor = voice.fenvSustain;
                std::fill(factor + at(std::max(end, attackCover)), factor + points, voice.fenvSustain);
                voice.fenvOn = 0;
            }
        }
    }

    if (voice.fenvReleaseOn && voice.fenvReleaseStart - elapsed < count) {
        const int start = std::clamp(voice.fenvReleaseStart - elapsed, 0, count);
        const int end = std::clamp(voice.fenvReleaseEnd - elapsed, start, count);
        const float x0 = voice.fenvReleaseX;
        const float step = voice.fenvReleaseStep;
        const float scale = voice.fenvFactor;
        for (int j = at(start); j < at(end); ++j)
            factor[j] = scale * (x0 + float(j * stride - start) * step);
        voice.fenvReleaseX = x0 + float(end - start) * step;
        if (voice.fenvReleaseEnd - elapsed <= count) {
            voice.fenvReleaseOn = 0;
            voice.fenvFactor = voice.fenvStart * voice.fenvFactor;
            std::fill(factor + at(end), factor + points, voice.fenvFactor);
            voice.fenvOn = 0;
        }
    }
}

template <int Channels>
struct Biquad {
    float x1[Channels], x2[Channels], y1[Channels], y2[Channels];
    float c0[Channels], c1[Channels], c2[Channels], c3[Channels];

    void frame(float* const* io, int n, float guard)
    {
        for (int c = 0; c < Channels; ++c) {
            const float x = io[c][n];
            // The term in the previous output goes last: it is the only one
            // on the recursion's critical path.
            const float y = (c0[c] * (x + x2[c]) + c1[c] * x1[c] - c3[c] * y2[c] + guard) - c2[c] * y1[c];
            x2[c] = x1[c];
            x1[c] = x;
            y2[c] = y1[c];
            y1[c] = y;
            io[c][n] = y;
        }
    }
};

// Four frames of the recursion at once. Unrolled over four frames the
// recursion reads
//     y[k] = B[k] + P[k] * y[-1] + Q[k] * y[-2],        k = 0..3,
// where B is the feed-forward part b[n] = c0 (x[n] + x[n-2]) + c1 x[n-1] + e
// run through the filter's impulse response h, and P, Q are what the two
// outputs before the four contribute. Only P and Q touch the previous
// outputs, so the four outputs wait on one multiply and two adds instead of
// four multiplies and four subtractions in a row, which is what bounds a
// filter run frame by frame. It is the same filter; only the rounding of
// its floats differs.
struct QuadCoefficients {
    // Every factor already in all four lanes: the recursion's loop then
    // spends no shuffles on them, and shuffles are what it runs short of.
    simd::F4 p{}, q{}, c0{}, c1{}, h1{}, h2{}, h3{};

    QuadCoefficients() = default;
    explicit QuadCoefficients(const FilterCoefficients& k)
    {
        using simd::splat;
        const float c2 = k[2], c3 = k[3];
        const float g1 = -c2;
        const float g2 = -c2 * g1 - c3;
        const float g3 = -c2 * g2 - c3 * g1;
        const float g4 = -c2 * g3 - c3 * g2;
        c0 = splat(k[0]);
        c1 = splat(k[1]);
        h1 = splat(g1);
        h2 = splat(g2);
        h3 = splat(g3);
        p = simd::fromLanes(g1, g2, g3, g4);
        q = simd::fromLanes(-c3, -c3 * g1, -c3 * g2, -c3 * g3);
    }
};

// One channel's four frames at `io`, in place. `xs` holds the inputs of the
// previous four frames (the last two in lanes 2 and 3), `y1` and `y2` the
// last two outputs in every lane.
inline void quad(const QuadCoefficients& k, float* io, simd::F4& xs, simd::F4& y1, simd::F4& y2)
{
    using namespace simd;
    const F4 x = load4(io);
    // x[n-2] and x[n-1] for each of the four frames.
    const __m128 back2 = _mm_shuffle_ps(xs.v, x.v, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 edge = _mm_shuffle_ps(xs.v, x.v, _MM_SHUFFLE(0, 0, 3, 3));
    const __m128 back1 = _mm_shuffle_ps(edge, x.v, _MM_SHUFFLE(2, 1, 2, 0));
    constexpr float e = kFilterDenormalGuard;
    const F4 guard = fromLanes(e, -e, e, -e);
    const F4 b = k.c0 * (x + F4{back2}) + k.c1 * F4{back1} + guard;
    // B[k] = b[k] + h1 b[k-1] + h2 b[k-2] + h3 b[k-3], within the four.
    const __m128i bits = _mm_castps_si128(b.v);
    const F4 b1{_mm_castsi128_ps(_mm_slli_si128(bits, 4))};
    const F4 b2{_mm_castsi128_ps(_mm_slli_si128(bits, 8))};
    const F4 b3{_mm_castsi128_ps(_mm_slli_si128(bits, 12))};
    const F4 forward = (b + k.h1 * b1) + (k.h2 * b2 + k.h3 * b3);
    const F4 y = forward + (k.p * y1 + k.q * y2);
    store4(io, y);
    xs = x;
    y1 = F4{_mm_shuffle_ps(y.v, y.v, _MM_SHUFFLE(3, 3, 3, 3))};
    y2 = F4{_mm_shuffle_ps(y.v, y.v, _MM_SHUFFLE(2, 2, 2, 2))};
}

// One channel of a recursion: its frames, in place, its state (x[n-1],
// x[n-2], y[n-1], y[n-2]) and the table indexes for each group of
// kCoefficientFrames frames.
struct FilterChannel {
    float* io;
    float* state;
    const int32_t* cutoff;
    const int32_t* resonance;
};

// The channels' recursions side by side: they are independent chains, so
// one's latency hides the other's. With `Shared` every channel follows the
// first one's coefficients (a stereo voice); otherwise each has its own (two
// mono voices). Each channel's floats are those it would get alone.
template <int Channels, bool Shared>
void runBiquad(const FilterChannel* channels, int count)
{
    using namespace simd;
    // The state as the unrolled form keeps it: the inputs of the last four
    // frames (the last two in lanes 2 and 3) and the last two outputs in
    // every lane.
    constexpr int kSets = Shared ? 1 : Channels;
    F4 xs[Channels], y1[Channels], y2[Channels];
    for (int c = 0; c < Channels; ++c) {
        const float* state = channels[c].state;
        xs[c] = fromLanes(0.0f, 0.0f, state[1], state[0]);
        y1[c] = splat(state[2]);
        y2[c] = splat(state[3]);
    }
    const float* last[kSets] = {};
    const float* k[kSets];
    QuadCoefficients quads[kSets];
    for (int g = 0, group = 0; g < count; g += kCoefficientFrames, ++group) {
        for (int s = 0; s < kSets; ++s) {
            k[s] = filterEntryAt(channels[s].cutoff[group], channels[s].resonance[group]);
            if (k[s] != last[s]) {
                quads[s] = QuadCoefficients(filterCoefficients(k[s]));
                last[s] = k[s];
            }
        }
        const int end = std::min(g + kCoefficientFrames, count);
        const int fours = g + ((end - g) & ~3);
        for (int c = 0; c < Channels; ++c)
            for (int at = g; at < fours; at += 4)
                quad(quads[Shared ? 0 : c], channels[c].io + at, xs[c], y1[c], y2[c]);
        if (fours == end)
            continue;
        // A block that ends inside a four: the rest frame by frame.
        Biquad<Channels> f;
        float* io[Channels];
        for (int c = 0; c < Channels; ++c) {
            const FilterCoefficients kc = filterCoefficients(k[Shared ? 0 : c]);
            f.c0[c] = kc[0];
            f.c1[c] = kc[1];
            f.c2[c] = kc[2];
            f.c3[c] = kc[3];
            io[c] = channels[c].io;
            alignas(16) float lanes[4];
            store4(lanes, xs[c]);
            f.x2[c] = lanes[2];
            f.x1[c] = lanes[3];
            f.y1[c] = firstLane(y1[c]);
            f.y2[c] = firstLane(y2[c]);
        }
        // Fours keep the frames even; frames go in pairs so that the
        // guard's sign needs no test.
        int n = fours;
        for (; n + 1 < end; n += 2) {
            f.frame(io, n, kFilterDenormalGuard);
            f.frame(io, n + 1, -kFilterDenormalGuard);
        }
        if (n < end)
            f.frame(io, n, kFilterDenormalGuard);
        for (int c = 0; c < Channels; ++c) {
            xs[c] = fromLanes(0.0f, 0.0f, f.x2[c], f.x1[c]);
            y1[c] = splat(f.y1[c]);
            y2[c] = splat(f.y2[c]);
        }
    }
    for (int c = 0; c < Channels; ++c) {
        float* state = channels[c].state;
        alignas(16) float lanes[4];
        store4(lanes, xs[c]);
        state[0] = lanes[3];
        state[1] = lanes[2];
        state[2] = firstLane(y1[c]);
        state[3] = firstLane(y2[c]);
    }
}

} // namespace

namespace {

// A trajectory value as a table index: limited before the conversion so
// that no modulation, however wild, can reach an index outside the table
// (NaN lands on the last index).
inline int32_t tableIndex(float value, float last)
{
    value = value < last ? value : last;
    value = value > 0.0f ? value : 0.0f;
    return int32_t(value);
}

} // namespace

static_assert(kSoundFontFirstColumn == kSoundFontResonanceColumn && kSoundFontFineDecibels == kSoundFontFineResonance &&
                  soundFontColumnDecibels(kFilterColumns - 1) == kSoundFontTopResonance,
              "the engine's SoundFont columns are the table's");

void filterIndexes(RenderContext& context, Voice& voice, int count, int stride, int32_t* cutoff,
                   int32_t* resonance)
{
    if (count <= 0)
        return;
    const int points = (count + stride - 1) / stride;
    const float lastRow = float(kCutoffRows - 1);
    if (!voice.cutoffGlideOn && !voice.fenvOn) {
        // Most blocks: one cutoff for the whole block.
        std::fill(cutoff, cutoff + points, tableIndex(voice.cutoffPos * voice.fenvFactor, lastRow));
    } else {
        float* trajectory = context.filterScratch;
        glide(voice.cutoffPos, voice.cutoffGlideOn, voice.cutoffStep, voice.cutoffLow, voice.cutoffHigh, trajectory,
              count, stride);
        if (voice.fenvOn) {
            float* factor = context.filterScratch2;
            cutoffEnvelope(voice, factor, count, stride);
            for (int j = 0; j < points; ++j)
                trajectory[j] *= factor[j];
        } else {
            const float factor = voice.fenvFactor;
            for (int j = 0; j < points; ++j)
                trajectory[j] *= factor;
        }
        for (int j = 0; j < points; ++j)
            cutoff[j] = tableIndex(trajectory[j], lastRow);
    }
    if (voice.sfCutoffOn)
        soundFontCutoff(voice, cutoff, count, stride);

    const float lastColumn = float(kFilterColumns - 1);
    if (!voice.resonanceGlideOn) {
        std::fill(resonance, resonance + points, tableIndex(voice.resonancePos, lastColumn));
    } else {
        float* trajectory = context.filterScratch2;
        glide(voice.resonancePos, voice.resonanceGlideOn, voice.resonanceStep, voice.resonanceLow,
              voice.resonanceHigh, trajectory, count, stride);
        for (int j = 0; j < points; ++j)
            resonance[j] = tableIndex(trajectory[j], lastColumn);
    }
    if (voice.flexMoves & kFlexMovesFilter)
        flexFilter(voice, cutoff, resonance, count, stride);
}

void filterVoice(RenderContext& context, Voice& voice, int count)
{
    if (count <= 0)
        return;
    int32_t* cutoff = context.cutoffIndex;
    int32_t* resonance = context.resonanceIndex;
    filterIndexes(context, voice, count, kCoefficientFrames, cutoff, resonance);
    if (!rendersOneChannel(voice)) {
        const FilterChannel channels[2] = {{context.outLeft, voice.filterState[0], cutoff, resonance},
                                           {context.outRight, voice.filterState[1], cutoff, resonance}};
        runBiquad<2, true>(channels, count);
    } else {
        const FilterChannel channel{context.outLeft, voice.filterState[0], cutoff, resonance};
        runBiquad<1, true>(&channel, count);
    }
}

namespace {

// Whether filterIndexes gives one pair of indexes for the whole block.
bool indexesHeld(const Voice& voice)
{
    return !voice.cutoffGlideOn && !voice.fenvOn && !voice.sfCutoffOn && !voice.resonanceGlideOn &&
           !(voice.flexMoves & kFlexMovesFilter);
}

// The mono voices' whole groups of eight frames on the lanes of `variant`,
// as many as all of them have; the frames after those each voice's own way,
// two voices side by side where they have as many left.
void filterMonoLanes(KernelVariant variant, RenderContext& context, Voice* const* voices,
                     const VoiceRows* const* rows, const int* counts, int count)
{
    WideFilterVoice wide[kBatchVoices];
    int groups = counts[0] / kCoefficientFrames;
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        const VoiceRows& r = *rows[k];
        wide[k] = {r.outLeft, v.filterState[0], r.cutoffIndex, r.resonanceIndex, indexesHeld(v)};
        filterIndexes(context, v, counts[k], kCoefficientFrames, r.cutoffIndex, r.resonanceIndex);
        groups = std::min(groups, counts[k] / kCoefficientFrames);
    }
    if (groups > 0) {
        if (variant == KernelVariant::avx2 && avx2Available()) {
            avx2::filterGroups(wide, count, groups);
        } else {
            for (int k = 0; k < count; k += 4)
                sse2::filterGroups(wide + k, std::min(count - k, 4), groups);
        }
    }
    const int done = groups * kCoefficientFrames;
    auto rest = [&](int k) {
        return FilterChannel{wide[k].io + done, wide[k].state, wide[k].cutoff + groups, wide[k].resonance + groups};
    };
    for (int k = 0; k < count; ++k) {
        const int left = counts[k] - done;
        if (left <= 0)
            continue;
        if (k + 1 < count && counts[k + 1] == counts[k]) {
            const FilterChannel channels[2] = {rest(k), rest(k + 1)};
            runBiquad<2, false>(channels, left);
            ++k;
        } else {
            const FilterChannel channel = rest(k);
            runBiquad<1, false>(&channel, left);
        }
    }
}

} // namespace

void filterMonoVoicesOn(KernelVariant variant, RenderContext& context, Voice* const* voices,
                        const VoiceRows* const* rows, const int* counts, int count)
{
    if (count > 0)
        filterMonoLanes(variant, context, voices, rows, counts, count);
}

void filterMonoVoices(RenderContext& context, Voice* const* voices, const VoiceRows* const* rows, const int* counts,
                      int count)
{
    // Below three voices the transpositions in and out of the lanes cost
    // more than the unrolled form loses running one or two chains; four
    // voices go faster on four lanes than on half of eight.
    const bool eightLanes = avx2Available();
    for (int k = 0; k < count;) {
        const int left = count - k;
        if (left >= 3) {
            const int lanes = eightLanes && left > 4 ? left : std::min(left, 4);
            filterMonoLanes(lanes > 4 ? KernelVariant::avx2 : KernelVariant::sse2, context, voices + k, rows + k,
                            counts + k, lanes);
            k += lanes;
            continue;
        }
        const int together = left == 2 && counts[k] == counts[k + 1] ? 2 : 1;
        FilterChannel channels[2];
        for (int j = 0; j < together; ++j) {
            const VoiceRows& r = *rows[k + j];
            filterIndexes(context, *voices[k + j], counts[k + j], kCoefficientFrames, r.cutoffIndex,
                          r.resonanceIndex);
            channels[j] = {r.outLeft, voices[k + j]->filterState[0], r.cutoffIndex, r.resonanceIndex};
        }
        if (together == 2)
            runBiquad<2, false>(channels, counts[k]);
        else
            runBiquad<1, false>(channels, counts[k]);
        k += together;
    }
}

} // namespace tv
