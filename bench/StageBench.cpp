// The per-voice stages after the kernel, one 256-frame block at a time:
// frames per second of one voice through each stage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Stages.h"
#include "render/WideFilter.h"

namespace {

constexpr int kFrames = 256;

struct StageRig {
    tv::RenderContext context;
    tv::Voice voice{};
    float left[kFrames], right[kFrames];

    StageRig()
    {
        tv::buildSharedTables();
        context.resize(2048);
        voice.active = 1;
        voice.envLevel = 1.0f;
        for (int i = 0; i < kFrames; ++i) {
            left[i] = 0.5f * std::sin(0.031f * float(i));
            right[i] = 0.5f * std::sin(0.017f * float(i));
        }
    }

    // A fresh signal for every block, so that repeated scaling never drifts
    // into denormal numbers; the copy is part of every figure.
    void fillSignal()
    {
        std::copy_n(left, kFrames, context.outLeft);
        std::copy_n(right, kFrames, context.outRight);
    }

    void finish(benchmark::State& state)
    {
        state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    }
};

// A filter that sweeps under its envelope (sweep:1): the coefficient
// lookups change every eight frames, as they do while a note opens up; or
// one held still (sweep:0), as most notes are once open.
void startSweep(tv::Voice& v, bool sweep)
{
    if (!sweep)
        return;
    v.fenvOn = 1;
    v.fenvAttackOn = 1;
    v.fenvAttackEnd = v.elapsed + 4 * kFrames;
    v.fenvX = 0.3f;
    v.fenvFactor = 1.0f;
    v.fenvStep = 0.7f / float(4 * kFrames);
    v.fenvPeak = 1.0f;
}

void BM_Filter(benchmark::State& state)
{
    StageRig rig;
    tv::Voice& v = rig.voice;
    v.channels = int16_t(state.range(0));
    v.filterOn = 1;
    v.cutoffPos = 3000.0f;
    v.resonancePos = 40.0f;
    v.fenvFactor = 1.0f;
    const tv::Voice start = v;
    for (auto _ : state) {
        if (v.elapsed > 1 << 20) {
            v = start;
        }
        startSweep(v, state.range(1));
        rig.fillSignal();
        tv::filterVoice(rig.context, v, kFrames);
        benchmark::DoNotOptimize(rig.context.outLeft[kFrames - 1]);
        v.elapsed += kFrames;
    }
    rig.finish(state);
}
BENCHMARK(BM_Filter)->ArgNames({"channels", "sweep"})->ArgsProduct({{1, 2}, {1, 0}});

// Two mono voices' filters at once; frames counted per voice, so the figure
// compares with channels:1 above.
void BM_FilterMonoPair(benchmark::State& state)
{
    StageRig rig;
    tv::Voice start = rig.voice;
    start.channels = 1;
    start.filterOn = 1;
    start.cutoffPos = 3000.0f;
    start.resonancePos = 40.0f;
    start.fenvFactor = 1.0f;
    tv::Voice voices[2] = {start, start};
    voices[1].cutoffPos = 1800.0f;
    // Two voices of one length: the pair of recursions in one loop.
    tv::Voice* const pointers[2] = {&voices[0], &voices[1]};
    const tv::VoiceRows* const rows[2] = {&rig.context.rows[0], &rig.context.rows[1]};
    const int frames[2] = {kFrames, kFrames};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            tv::Voice& v = voices[k];
            if (v.elapsed > 1 << 20)
                v = start;
            startSweep(v, state.range(0));
            std::copy_n(k ? rig.right : rig.left, kFrames, rig.context.rows[k].outLeft);
        }
        tv::filterMonoVoices(rig.context, pointers, rows, frames, 2);
        benchmark::DoNotOptimize(rig.context.rows[1].outLeft[kFrames - 1]);
        voices[0].elapsed += kFrames;
        voices[1].elapsed += kFrames;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kFrames);
}
BENCHMARK(BM_FilterMonoPair)->ArgName("sweep")->Arg(1)->Arg(0);

// Up to eight mono voices' filters on the lanes of one variant (0 SSE2,
// 1 AVX2); frames counted per voice, as for the pair above.
void BM_FilterMonoLanes(benchmark::State& state)
{
    const auto variant = state.range(0) ? tv::KernelVariant::avx2 : tv::KernelVariant::sse2;
    if (variant == tv::KernelVariant::avx2 && !tv::avx2Available()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int count = int(state.range(1));
    StageRig rig;
    tv::Voice start = rig.voice;
    start.channels = 1;
    start.filterOn = 1;
    start.resonancePos = 40.0f;
    start.fenvFactor = 1.0f;
    tv::Voice voices[tv::kBatchVoices];
    tv::Voice* pointers[tv::kBatchVoices];
    const tv::VoiceRows* rows[tv::kBatchVoices];
    int frames[tv::kBatchVoices];
    for (int k = 0; k < count; ++k) {
        voices[k] = start;
        voices[k].cutoffPos = 1800.0f + 300.0f * float(k);
        pointers[k] = &voices[k];
        rows[k] = &rig.context.rows[k];
        frames[k] = kFrames;
    }
    for (auto _ : state) {
        for (int k = 0; k < count; ++k) {
            tv::Voice& v = voices[k];
            if (v.elapsed > 1 << 20) {
                v = start;
                v.cutoffPos = 1800.0f + 300.0f * float(k);
            }
            startSweep(v, state.range(2));
            std::copy_n(k % 2 ? rig.right : rig.left, kFrames, rig.context.rows[k].outLeft);
        }
        tv::filterMonoVoicesOn(variant, rig.context, pointers, rows, frames, count);
        benchmark::DoNotOptimize(rig.context.rows[count - 1].outLeft[kFrames - 1]);
        for (int k = 0; k < count; ++k)
            voices[k].elapsed += kFrames;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count * kFrames);
}
BENCHMARK(BM_FilterMonoLanes)
    ->ArgNames({"avx2", "voices", "sweep"})
    ->ArgsProduct({{0, 1}, {2, 4, 8}, {1, 0}});

// Attack, decay and release each running over the whole block; the decay
// and release also as the SoundFont's decibel-straight curves, from their
// start (where the first block crosses an octave of the curve), from
// further along (mid:1, where a block stays within one), or over a curve
// so short that a block crosses several (mid:2).
void runEnvelope(benchmark::State& state, bool decibels)
{
    StageRig rig;
    tv::Voice& v = rig.voice;
    const int stage = int(state.range(0));
    const float x0 = decibels && state.range(1) == 1 ? 0.62f : 1.0f;
    const int length = decibels && state.range(1) == 2 ? 1024 : 8816;
    v.envDecibels = decibels;
    v.sustainOctaves = -3.0f;
    for (auto _ : state) {
        v.elapsed = 0;
        v.active = 1;
        rig.fillSignal();
        switch (stage) {
        case 0:
            v.attackOn = 1;
            v.attackX = 0.0f;
            v.attackStep = 1.0f / 4408.0f;
            v.attackEnd = 4408;
            tv::attackStage(rig.context, v, kFrames);
            break;
        case 1:
            v.decayOn = 1;
            v.decayStart = 0;
            v.decayEnd = length;
            v.decayX = x0;
            v.decayStep = -1.0f / float(length);
            v.sustainLevel = 0.5f;
            tv::decayStage(rig.context, v, kFrames);
            break;
        default:
            v.releaseOn = 1;
            v.releaseStart = 0;
            v.releaseEnd = length;
            v.releaseX = x0;
            v.releaseStep = -1.0f / float(length);
            tv::releaseStage(rig.context, v, kFrames);
            break;
        }
        benchmark::DoNotOptimize(rig.context.outLeft[kFrames - 1]);
        benchmark::ClobberMemory();
    }
    rig.finish(state);
}
void BM_Envelope(benchmark::State& state)
{
    runEnvelope(state, false);
}
BENCHMARK(BM_Envelope)->ArgName("stage")->Arg(0)->Arg(1)->Arg(2);

void BM_EnvelopeDecibels(benchmark::State& state)
{
    runEnvelope(state, true);
}
BENCHMARK(BM_EnvelopeDecibels)->ArgNames({"stage", "mid"})->ArgsProduct({{1, 2}, {0, 1, 2}});

// Volume and pan, steady or both ramping.
void BM_Gains(benchmark::State& state)
{
    StageRig rig;
    tv::Voice& v = rig.voice;
    const bool ramps = state.range(0) != 0;
    for (auto _ : state) {
        v.volume = 0.8f;
        v.panLeft = 0.9f;
        v.panRight = 0.6f;
        if (ramps) {
            v.volumeRampOn = 1;
            v.volumeStep = -0.5f / 2048.0f;
            v.volumeTarget = 0.3f;
            v.volumeRampEnd = 2048;
            v.panRampOn = 1;
            v.panStepLeft = 0.1f / 2048.0f;
            v.panStepRight = 0.4f / 2048.0f;
            v.panTargetLeft = v.panTargetRight = 1.0f;
            v.panRampEnd = 2048;
        }
        tv::fillGains(rig.context, v, kFrames);
        benchmark::DoNotOptimize(rig.context.gainRight[kFrames - 1]);
        benchmark::ClobberMemory();
    }
    rig.finish(state);
}
BENCHMARK(BM_Gains)->ArgName("ramps")->Arg(0)->Arg(1);

// The LFO on pitch and amplitude at 5 Hz with the mod wheel fading in.
void BM_Lfo(benchmark::State& state)
{
    StageRig rig;
    tv::Voice& v = rig.voice;
    v.lfoOn = 1;
    v.lfoQuarter = 2204;
    v.lfoPhaseStep = 1.0f / 2204.0f;
    v.lfoNextTurn = 2204;
    v.lfoPitchOn = v.lfoAmpOn = 1;
    v.lfoPitchDepth = 0.5f / 12.0f;
    v.lfoAmpDepth = 0.5f;
    for (auto _ : state) {
        if (v.elapsed > 1 << 20) {
            v.elapsed = 0;
            v.lfoNextTurn = 2204;
            v.lfoTurns = 0;
            v.lfoPhase = 0.0f;
        }
        v.lfoDepth = 0.2f;
        v.lfoFadeOn = 1;
        v.lfoFadeEnd = v.elapsed + 2048;
        v.lfoDepthTarget = 1.0f;
        v.lfoDepthStep = 0.8f / 2048.0f;
        std::fill_n(rig.context.fractions, kFrames, 1.0f);
        rig.fillSignal();
        tv::lfoTriangle(rig.context, v, kFrames);
        tv::lfoPitch(rig.context, v, kFrames);
        tv::lfoAmplitude(rig.context, v, kFrames);
        tv::lfoAdvanceFade(v, kFrames);
        benchmark::DoNotOptimize(rig.context.outLeft[kFrames - 1]);
        benchmark::DoNotOptimize(rig.context.fractions[kFrames - 1]);
        v.elapsed += kFrames;
    }
    rig.finish(state);
}
BENCHMARK(BM_Lfo);

// A SoundFont voice's own modulators: vibrato and modulation LFO and the
// modulation envelope on pitch, the modulation LFO on the level.
void BM_SoundFontModulation(benchmark::State& state)
{
    StageRig rig;
    tv::Voice& v = rig.voice;
    v.sfPitchOn = v.sfAmpOn = 1;
    v.vibCents = 30.0f;
    v.vibStep = 5.0f / 44100.0f;
    v.modLfoPitchCents = 10.0f;
    v.modLfoStep = 3.0f / 44100.0f;
    v.modLfoVolumeSteps = 0.5f * 50000.0f;
    v.modEnvPitchCents = state.range(0) ? -540.0f : 0.0f;
    v.modEnvAttackStep = 1.0f / 44.0f;
    v.modEnvDecayStart = 44;
    v.modEnvDecayStep = 1.0f / 22050.0f;
    v.modEnvReleaseStart = tv::kNoModEnvRelease;
    v.modEnvReleaseLevel = 1.0f;
    for (auto _ : state) {
        if (v.elapsed > 1 << 20)
            v.elapsed = 0;
        std::fill_n(rig.context.fractions, kFrames, 1.0f);
        rig.fillSignal();
        if (state.range(1) != 2)
            tv::soundFontPitch(rig.context, v, kFrames);
        if (state.range(1) != 1)
            tv::soundFontAmplitude(rig.context, v, kFrames);
        tv::advanceSoundFontLfos(v, kFrames);
        benchmark::DoNotOptimize(rig.context.outLeft[kFrames - 1]);
        benchmark::DoNotOptimize(rig.context.fractions[kFrames - 1]);
        v.elapsed += kFrames;
    }
    rig.finish(state);
}
// only: 0 both stages, 1 the pitch stage alone, 2 the amplitude stage alone.
BENCHMARK(BM_SoundFontModulation)->ArgNames({"modenv", "only"})->ArgsProduct({{0, 1}, {0, 1, 2}});

// The modulation envelope and LFO on the filter's cutoff indexes, one per
// eight frames: the envelope decaying (moving:1) or at its sustain, the LFO
// on the cutoff or not.
void BM_SoundFontCutoff(benchmark::State& state)
{
    StageRig rig;
    tv::Voice& v = rig.voice;
    v.modEnvCutoffCents = 2400.0f;
    v.modLfoCutoffCents = state.range(1) ? -600.0f : 0.0f;
    v.modLfoStep = 3.0f / 44100.0f;
    v.modEnvAttackStep = 1.0f / 44.0f;
    v.modEnvDecayStart = 44;
    v.modEnvDecayStep = 1.0f / (state.range(0) ? 1e7f : 22050.0f);
    v.modEnvSustain = 0.3f;
    v.modEnvReleaseStart = tv::kNoModEnvRelease;
    v.modEnvReleaseLevel = 1.0f;
    v.elapsed = 1 << 16;
    int32_t cutoff[kFrames / 8];
    for (auto _ : state) {
        std::fill_n(cutoff, kFrames / 8, 3000);
        tv::soundFontCutoff(v, cutoff, kFrames, 8);
        benchmark::DoNotOptimize(cutoff[kFrames / 8 - 1]);
        benchmark::ClobberMemory();
    }
    rig.finish(state);
}
BENCHMARK(BM_SoundFontCutoff)->ArgNames({"moving", "lfo"})->ArgsProduct({{0, 1}, {0, 1}});

} // namespace
