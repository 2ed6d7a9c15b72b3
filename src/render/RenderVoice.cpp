#include "render/RenderVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "engine/Voice.h"
#include "render/KernelVariants.h"
#include "render/Kernels.h"
#include "render/PositionLanes.h"
#include "render/RenderContext.h"
#include "render/SharedMix.h"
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

using namespace simd;

// The voice's one ratio into every frame's place.
void fillSteadyPitch(RenderContext& c, const Voice& v, int n)
{
    std::fill(c.fractions, c.fractions + n + 4, v.pitchRatio);
}

// A glide's ratios frame by frame. The voice's pitchRatio moves on to the
// block's end.
void fillGlide(RenderContext& c, Voice& v, int n)
{
    float* ratio = c.fractions;
    const int total = n + 4;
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

// Splits the running sums in fractions into whole frames (to positions)
// and the fractions that stay.
void splitPositions(RenderContext& c, int total)
{
    using namespace simd;
    float* fractions = c.fractions;
    int32_t* positions = c.positions;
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

// Turns the per-frame ratios into source positions relative to the voice's
// position: integer parts to `positions`, fractions stay.
void accumulatePositions(RenderContext& c, const Voice& v, int n)
{
    // The running sum is the only serial part: it goes first on its own,
    // and the split into whole frames and fractions follows four at a time.
    float* fractions = c.fractions;
    const int total = n + 4;
    float sum = v.fraction;
    for (int i = 0; i < total; ++i) {
        const float ratio = fractions[i];
        fractions[i] = sum;
        sum += ratio;
    }
    splitPositions(c, total);
}

// The running sums of up to four voices' rows, one voice per lane, for
// frames 0 .. frames - 1, split as splitPositions splits them and with each
// lane's `base` added to its whole frames: every lane adds exactly the
// floats, in the same order, that the voice's own serial sum adds. A lane
// runs on past its voice's frames through rows that are long enough and
// whose extra entries nobody reads.
#include "render/PositionSums.inl"

// Wraps a resident voice's absolute positions into its loop and moves the
// voice on. `base` is what the positions still lack of being absolute: the
// voice's position, or 0 where it was added already.
void wrapResident(RenderContext& c, Voice& v, int n, int base)
{
    const int wrapAt = v.loopOn ? v.loopEnd + 4 : v.loopEnd;
    const int loopLength = v.loopEnd - v.loopStart;
    int32_t* positions = c.positions;
    // Positions never fall, so a block whose last one stays short of the
    // wrap has no wrap at all: most blocks.
    if (loopLength <= 0 || positions[n + 3] + base < wrapAt) {
        if (base != 0)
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

// Where a side's gain for a group of four frames comes from: the per-frame
// array, or one value for the whole block.
struct FrameGains {
    const float* gains;
    F4 at(int i) const { return load4(gains + i); }
};

struct SteadyGain {
    F4 gain;
    F4 at(int) const { return gain; }
};

// Scales the voice's channels by gain and full scale, adds them to the
// outputs and returns the peak the meters see. `Left`/`Right` false: that
// side's gain is exactly 0 for the block, and it gets nothing: for a finite
// signal, adding out x 0 changes no output, since sums that start at +0
// never become -0.
template <bool Left, bool Right, typename GainL, typename GainR>
float mixGroups(const float* inLeft, const float* inRight, GainL gainL, GainR gainR, F4 held, F4 scale,
                int groups, float* left, float* right)
{
    // The meter looks at the first frame of every group of four.
    const I4 magnitude = splat(int32_t(0x7fffffff));
    F4 peakLanes = zero4();
    // The silent side's magnitude would be 0: the maxima keep the order
    // they have with both sides, so the peaks come out the same.
    for (int i = 0; i < groups; i += 4) {
        F4 l = zero4(), r = zero4();
        if constexpr (Left) {
            l = load4(inLeft + i) * held * gainL.at(i) * scale;
            store4(left + i, load4(left + i) + l);
        }
        if constexpr (Right) {
            r = load4(inRight + i) * held * gainR.at(i) * scale;
            store4(right + i, load4(right + i) + r);
        }
        peakLanes = max4(peakLanes, max4(keepWhere(magnitude, l), keepWhere(magnitude, r)));
    }
    return firstLane(peakLanes);
}

// What follows a voice's mix: the meters' peaks, and its clock moves on.
void afterMix(Voice& v, int n, float peak)
{
    v.blockPeak = peak;
    if (v.elapsed < 2048)
        v.attackPeak = std::max(v.attackPeak, peak);
    v.maxPeak = std::max(v.maxPeak, peak);
    v.elapsed += n;
    if (v.elapsed >= kVoiceClockLimit)
        rebaseVoiceClock(v);
}

void mix(RenderContext& c, Voice& v, int n, float* left, float* right)
{
    const F4 scale = splat(fullScale(v.format) * c.masterGain);
    const F4 held = splat(c.heldGain);
    const int groups = n & ~3;
    // A mono voice's one channel goes to both sides.
    const float* inRight = rendersOneChannel(v) ? c.outLeft : c.outRight;
    float peak;
    if (!c.steadyGains) {
        peak = mixGroups<true, true>(c.outLeft, inRight, FrameGains{c.gainLeft}, FrameGains{c.gainRight}, held,
                                     scale, groups, left, right);
    } else {
        const SteadyGain gainL{splat(c.steadyGainLeft)};
        const SteadyGain gainR{splat(c.steadyGainRight)};
        if (c.steadyGainRight == 0.0f)
            peak = mixGroups<true, false>(c.outLeft, inRight, gainL, gainR, held, scale, groups, left, right);
        else if (c.steadyGainLeft == 0.0f)
            peak = mixGroups<false, true>(c.outLeft, inRight, gainL, gainR, held, scale, groups, left, right);
        else
            peak = mixGroups<true, true>(c.outLeft, inRight, gainL, gainR, held, scale, groups, left, right);
    }
    afterMix(v, n, peak);
}

#include "render/SharedMixFamily.inl"

// The voices of a batch that add into the same outputs with steady gains,
// their mixes put off until they can be made in one pass (see SharedMix.h).
class SharedMix {
public:
    // Whether a voice of `frames` frames into these outputs can join.
    bool fits(const float* left, const float* right, int frames) const
    {
        return count_ == 0 || (left == left_ && right == right_ && frames == frames_);
    }

    // Takes the voice's mix as mix() would make it; the voice must fit.
    void add(const RenderContext& c, Voice& v, int n, float* left, float* right)
    {
        MixSource& s = sources_[count_++];
        left_ = left;
        right_ = right;
        frames_ = n;
        const bool mono = rendersOneChannel(v);
        s.voice = &v;
        s.inLeft = c.outLeft;
        s.inRight = mono ? c.outLeft : c.outRight;
        s.gainLeft = c.steadyGainLeft;
        s.gainRight = c.steadyGainRight;
        s.held = c.heldGain;
        s.scale = fullScale(v.format) * c.masterGain;
        // As mix() chooses the sides.
        s.kind = c.steadyGainRight == 0.0f  ? kMixLeft
                 : c.steadyGainLeft == 0.0f ? kMixRight
                 : mono && c.steadyGainLeft == c.steadyGainRight ? kMixLeft | kMixRight | kMixSame
                                                                  : kMixLeft | kMixRight;
        if (c.heldGain != 1.0f)
            s.kind |= kMixHeld;
    }

    void flush(bool eightLanes)
    {
        if (count_ == 0)
            return;
        const int groups = frames_ & ~3;
        float peaks[kBatchVoices];
        // Two outputs that overlap would each need the other's stores.
        const auto at = [](const float* p) { return reinterpret_cast<uintptr_t>(p); };
        const bool apart = at(left_ + groups) <= at(right_) || at(right_ + groups) <= at(left_);
        if (apart && eightLanes && avx2Available()) {
            avx2::mixSources(sources_, count_, groups, left_, right_, peaks);
        } else if (apart) {
            __m128 peak[kBatchVoices];
            for (int k = 0; k < count_; ++k)
                peak[k] = zero4().v;
            mixSourcesFrom<Lanes4>(sources_, count_, 0, groups, left_, right_, peak);
            for (int k = 0; k < count_; ++k)
                peaks[k] = firstLane(F4{peak[k]});
        } else {
            for (int k = 0; k < count_; ++k) {
                const MixSource& s = sources_[k];
                const SteadyGain gainL{splat(s.gainLeft)}, gainR{splat(s.gainRight)};
                const F4 held = splat(s.held), scale = splat(s.scale);
                const int sides = s.kind & (kMixLeft | kMixRight);
                peaks[k] = sides == kMixLeft ? mixGroups<true, false>(s.inLeft, s.inRight, gainL, gainR, held, scale,
                                                                      groups, left_, right_)
                           : sides == kMixRight
                               ? mixGroups<false, true>(s.inLeft, s.inRight, gainL, gainR, held, scale, groups,
                                                        left_, right_)
                               : mixGroups<true, true>(s.inLeft, s.inRight, gainL, gainR, held, scale, groups, left_,
                                                       right_);
            }
        }
        for (int k = 0; k < count_; ++k)
            afterMix(*sources_[k].voice, frames_, peaks[k]);
        count_ = 0;
    }

private:
    MixSource sources_[kBatchVoices];
    int count_ = 0;
    float* left_ = nullptr;
    float* right_ = nullptr;
    int frames_ = 0;
};

} // namespace

namespace {

struct PitchOutcome {
    bool lfoRunning; // the stages after the kernel need to know again
    bool steady;     // every ratio of the block is the voice's pitchRatio, and the row is not filled
};

// The ratios of every frame into fractions, except for a steady voice:
// its row stays unfilled, for the running sum of a batch whose voices are
// all steady reads no row (see LaneSums); fillSteadyPitch fills it for a sum
// that does.
PitchOutcome pitchStages(RenderContext& c, Voice& v, int n)
{
    bool steady = true;
    if (v.glideOn && v.elapsed < v.glideEnd) {
        fillGlide(c, v, n);
        steady = false;
    } else if (v.glideOn) {
        v.pitchRatio = v.glideTarget;
        v.glideOn = 0;
    }
    const bool lfoRunning = v.lfoOn && v.lfoStart - v.elapsed < n;
    const bool lfoPitchNow = lfoRunning && lfoTriangle(c, v, n) && v.lfoPitchOn;
    const bool flexPitchNow = v.flexMoves & kFlexMovesPitch;
    if ((lfoPitchNow || v.sfPitchOn || flexPitchNow) && steady) {
        fillSteadyPitch(c, v, n);
        steady = false;
    }
    if (lfoPitchNow)
        lfoPitch(c, v, n);
    if (v.sfPitchOn)
        soundFontPitch(c, v, n);
    if (flexPitchNow)
        flexPitch(c, v, n);
    if (v.sampleHeldUntil > v.elapsed) {
        // No step before the volume envelope's delay ends: the sample
        // stays at its start while the LFOs and envelopes run on.
        const int held = std::min(v.sampleHeldUntil - v.elapsed, n);
        if (steady) {
            fillSteadyPitch(c, v, n);
            steady = false;
        }
        std::fill(c.fractions, c.fractions + held, 0.0f);
    }
    return {lfoRunning, steady};
}

bool streamedNow(const Voice& v)
{
    return v.streamed && v.stream;
}

// The positions of a resident voice lack `base` (see wrapResident); those of
// a streamed one stay relative to the voice's position.
void kernelStage(RenderContext& c, Voice& v, int n, int base)
{
    const Kernel kernel = selectKernel(c.quality, v);
    if (streamedNow(v)) {
        kernel(c, v, n);
        scheduleReads(c.readers, c.streamQueue, *v.stream, v.position);
    } else {
        wrapResident(c, v, n, base);
        kernel(c, v, n);
    }
}

// Everything after the filter up to the mix.
void gainStages(RenderContext& c, Voice& v, int n, bool lfoRunning)
{
    const bool lfoAmplitudeNow = lfoRunning && v.lfoOn && v.lfoAmpOn;
    const bool releaseNow = v.releaseOn && (v.releaseStart - v.elapsed < n || v.restartPending);
    c.holdSustain = !v.sfAmpOn && !lfoAmplitudeNow && !releaseNow;
    c.heldGain = 1.0f;
    if (v.attackOn)
        attackStage(c, v, n);
    if (v.decayOn)
        decayStage(c, v, n);
    if (v.releaseOn)
        releaseStage(c, v, n);
    fillGains(c, v, n);
    if (v.flexMoves & kFlexMovesGain)
        flexGains(c, v, n);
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
    if (v.flexMoves)
        advanceFlex(v, n);
}

template <bool Steady>
void sumOne(LaneSums<Lanes4>& sums, int frames)
{
    for (int i = 0; i < frames; i += 4)
        sums.step<Steady>(i);
}

// Two quads in one loop are two independent chains: each one's adds wait
// less on their own latency.
template <bool SteadyFirst, bool SteadySecond>
void sumTwo(LaneSums<Lanes4>& first, LaneSums<Lanes4>& second, int frames)
{
    for (int i = 0; i < frames; i += 4) {
        first.step<SteadyFirst>(i);
        second.step<SteadySecond>(i);
    }
}

// The running sums side by side, with resident voices' positions made
// absolute on the way. Lanes without a voice run over rows no voice of this
// batch uses. A steady voice's row is filled only where its lanes' sums
// read rows.
void sumPositions(RenderContext& c, const VoiceJob* jobs, int count, const bool* steady)
{
    int longest = 0;
    for (int k = 0; k < count; ++k)
        longest = std::max(longest, jobs[k].frames + 4);
    if (count > 4 && c.eightLanes && avx2Available()) {
        PositionLanes lanes;
        lanes.allSteady = true;
        for (int k = 0; k < kBatchVoices; ++k) {
            lanes.fractions[k] = c.rows[k].fractions;
            lanes.positions[k] = c.rows[k].positions;
            lanes.start[k] = lanes.steady[k] = 0.0f;
            lanes.base[k] = 0;
            if (k >= count)
                continue;
            const Voice& v = *jobs[k].voice;
            lanes.start[k] = v.fraction;
            lanes.steady[k] = v.pitchRatio;
            lanes.allSteady = lanes.allSteady && steady[k];
            if (!streamedNow(v))
                lanes.base[k] = v.position;
        }
        if (!lanes.allSteady)
            for (int k = 0; k < count; ++k)
                if (steady[k]) {
                    c.useRows(c.rows[k]);
                    fillSteadyPitch(c, *jobs[k].voice, jobs[k].frames);
                }
        avx2::sumPositionLanes(lanes, longest);
        return;
    }
    const int quads = count > 4 ? 2 : 1;
    LaneSums<Lanes4> sums[2];
    bool allSteady[2] = {true, true};
    for (int q = 0; q < quads; ++q) {
        float start[4] = {}, ratio[4] = {};
        for (int lane = 0; lane < 4; ++lane) {
            const int k = 4 * q + lane;
            sums[q].fractions[lane] = c.rows[k].fractions;
            sums[q].positions[lane] = c.rows[k].positions;
            sums[q].base[lane] = simd::splat(int32_t(0));
            if (k >= count)
                continue;
            const Voice& v = *jobs[k].voice;
            start[lane] = v.fraction;
            ratio[lane] = v.pitchRatio;
            allSteady[q] = allSteady[q] && steady[k];
            if (!streamedNow(v))
                sums[q].base[lane] = simd::splat(int32_t(v.position));
        }
        sums[q].sum = simd::fromLanes(start[0], start[1], start[2], start[3]);
        sums[q].steady = simd::fromLanes(ratio[0], ratio[1], ratio[2], ratio[3]);
        if (!allSteady[q])
            for (int k = 4 * q; k < std::min(count, 4 * q + 4); ++k)
                if (steady[k]) {
                    c.useRows(c.rows[k]);
                    fillSteadyPitch(c, *jobs[k].voice, jobs[k].frames);
                }
    }
    if (quads == 1) {
        if (allSteady[0])
            sumOne<true>(sums[0], longest);
        else
            sumOne<false>(sums[0], longest);
    } else if (allSteady[0]) {
        if (allSteady[1])
            sumTwo<true, true>(sums[0], sums[1], longest);
        else
            sumTwo<true, false>(sums[0], sums[1], longest);
    } else {
        if (allSteady[1])
            sumTwo<false, true>(sums[0], sums[1], longest);
        else
            sumTwo<false, false>(sums[0], sums[1], longest);
    }
}

bool monoFiltered(const Voice& v)
{
    return v.filterOn && rendersOneChannel(v);
}

// Up to kBatchVoices voices, each with its own rows.
void renderBatch(RenderContext& c, const VoiceJob* jobs, int count)
{
    bool lfoRunning[kBatchVoices];
    bool steady[kBatchVoices];
    for (int k = 0; k < count; ++k) {
        c.useRows(c.rows[k]);
        const PitchOutcome pitch = pitchStages(c, *jobs[k].voice, jobs[k].frames);
        lfoRunning[k] = pitch.lfoRunning;
        steady[k] = pitch.steady;
    }

    sumPositions(c, jobs, count, steady);
    for (int k = 0; k < count; ++k) {
        const VoiceJob& job = jobs[k];
        c.useRows(c.rows[k]);
        c.voice = job.voice;
        c.streamQueue = job.streamQueue;
        kernelStage(c, *job.voice, job.frames, 0);
    }

    // Mono filters run side by side, one voice per lane: one recursion alone
    // waits on its own latency.
    Voice* mono[kBatchVoices];
    const VoiceRows* monoRows[kBatchVoices];
    int monoFrames[kBatchVoices];
    int monoCount = 0;
    for (int k = 0; k < count; ++k) {
        Voice& v = *jobs[k].voice;
        if (!v.filterOn)
            continue;
        if (!monoFiltered(v)) {
            c.useRows(c.rows[k]);
            filterVoice(c, v, jobs[k].frames);
            continue;
        }
        mono[monoCount] = &v;
        monoRows[monoCount] = &c.rows[k];
        monoFrames[monoCount] = jobs[k].frames;
        ++monoCount;
    }
    filterMonoVoices(c, mono, monoRows, monoFrames, monoCount);
    for (int k = 0; k < count; ++k)
        if (jobs[k].voice->stages) {
            c.useRows(c.rows[k]);
            filterStages(c, *jobs[k].voice, jobs[k].frames);
        }

    // Each voice's rows hold its channels to the end of the batch, but the
    // per-frame gain arrays are the context's: a voice whose gains move is
    // mixed at once, after the voices before it.
    SharedMix shared;
    for (int k = 0; k < count; ++k) {
        const VoiceJob& job = jobs[k];
        c.useRows(c.rows[k]);
        c.voice = job.voice;
        gainStages(c, *job.voice, job.frames, lfoRunning[k]);
        if (!c.steadyGains || !shared.fits(job.left, job.right, job.frames))
            shared.flush(c.eightLanes);
        if (c.steadyGains)
            shared.add(c, *job.voice, job.frames, job.left, job.right);
        else
            mix(c, *job.voice, job.frames, job.left, job.right);
    }
    shared.flush(c.eightLanes);
}

} // namespace

void renderVoice(RenderContext& c, Voice& v, int n, float* left, float* right)
{
    if (n <= 0 || n > c.capacity())
        return;
    c.voice = &v;
    const PitchOutcome pitch = pitchStages(c, v, n);
    if (pitch.steady)
        fillSteadyPitch(c, v, n);
    const bool lfoRunning = pitch.lfoRunning;
    accumulatePositions(c, v, n);
    kernelStage(c, v, n, v.position);
    if (v.filterOn)
        filterVoice(c, v, n);
    if (v.stages)
        filterStages(c, v, n);
    gainStages(c, v, n, lfoRunning);
    mix(c, v, n, left, right);
}

void renderVoices(RenderContext& c, const VoiceJob* jobs, int count)
{
    // Jobs that renderVoice would skip are left out of the batches.
    const int streamQueue = c.streamQueue;
    VoiceJob batch[kBatchVoices];
    int filled = 0;
    for (int k = 0; k < count; ++k) {
        if (jobs[k].frames <= 0 || jobs[k].frames > c.capacity())
            continue;
        batch[filled++] = jobs[k];
        if (filled == kBatchVoices) {
            renderBatch(c, batch, filled);
            filled = 0;
        }
    }
    if (filled > 0)
        renderBatch(c, batch, filled);
    c.useRows(c.ownRows());
    c.streamQueue = streamQueue;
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
                    &v.fenvReleaseStart, &v.fenvReleaseEnd, &v.vibStart, &v.modLfoStart, &v.sampleHeldUntil,
                    &v.modEnvStart, &v.modEnvDecayStart})
        back(*at);
    if (v.modEnvReleaseStart != kNoModEnvRelease)
        back(v.modEnvReleaseStart);
    for (int i = 0; i < v.flexCount; ++i) {
        back(v.flexState[i].start);
        if (v.flexState[i].releaseAt != kNoModEnvRelease)
            back(v.flexState[i].releaseAt);
    }
}

} // namespace tv
