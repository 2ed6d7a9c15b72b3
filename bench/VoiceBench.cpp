// A whole voice per block, and what that means in voices: how many resident
// 16-bit stereo looping voices with filter and envelopes one core renders in
// real time at 44100 Hz in 256-frame blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "render/RenderContext.h"
#include "render/RenderVoice.h"
#include "render/Stages.h"
#include "model/Sample.h"

namespace {

constexpr int kBlock = 256;
constexpr int kVoices = 64;
constexpr int kFrames = 88200;

struct Setup {
    std::unique_ptr<tv::Engine> engine = std::make_unique<tv::Engine>();
    tv::RenderContext context;
    std::vector<float> left = std::vector<float>(kBlock + 32), right = std::vector<float>(kBlock + 32);

    // With `eq`, the zone has three EQ bands as an SFZ region's eq1..eq3;
    // `flex`: the zone has a free LFO on the pitch and a free envelope on
    // the amplitude and the cutoff, as SFZ files give them.
    Setup(int quality, int channels, bool eq = false, bool flex = false)
    {
        tv::buildSharedTables();
        context.resize(2048);
        context.quality = quality;
        context.masterGain = 0.5f;
        tv::Engine& e = *engine;
        tv::Instrument& in = e.instruments[0];
        in.presetCount = 1;
        in.presets = new tv::Preset[1]();
        in.presets[0].zoneCount = 1;
        in.presets[0].zones = new tv::Zone[1]();
        tv::Zone& z = in.presets[0].zones[0];
        tv::setZoneDefaults(z);
        z.loopMode = tv::kLoopContinuous;
        z.cutoff = 3000;
        z.resonance = 6;
        z.filterEnvRatio = 2;
        z.filterAttack = 0.05f;
        z.ampAttack = 0.01f;
        z.ampSustain = 0.6f;
        z.ampDecay = 0.5f;
        if (eq) {
            in.presets[0].stageCount = 1;
            in.presets[0].stages = new tv::ZoneStages[1]();
            const float frequencies[3] = {200, 1000, 5000};
            for (int b = 0; b < 3; ++b) {
                tv::ZoneEqBand& band = in.presets[0].stages[0].eq[b];
                band.on = 1;
                band.type = tv::kEqPeak;
                band.frequency = frequencies[b];
                band.bandwidth = 1;
                band.gain = b == 1 ? -4.0f : 3.0f;
            }
            z.stagesIndex = 1;
        }
        if (flex) {
            tv::Preset& p = in.presets[0];
            p.flexSourceCount = 2;
            p.flexSources = new tv::FlexSource[2]();
            tv::FlexSource& lfo = p.flexSources[0];
            lfo.kind = tv::kFlexLfo;
            lfo.wave = tv::kWaveSine;
            lfo.freq = 5;
            lfo.depth[tv::kFlexPitch] = 30;
            tv::FlexSource& eg = p.flexSources[1];
            eg.kind = tv::kFlexEnvelope;
            eg.points = 3;
            eg.sustain = 2;
            eg.time[1] = 0.2f;
            eg.level[1] = 1;
            eg.time[2] = 4;
            eg.level[2] = 0.5f;
            eg.shape[2] = 2;
            eg.depth[tv::kFlexAmplitude] = 1;
            eg.depth[tv::kFlexCutoff] = 1200;
            z.flexCount = 2;
        }
        in.sampleCount = 1;
        in.samples = new tv::Sample[1]();
        tv::Sample& s = in.samples[0];
        s.channels = int16_t(channels);
        s.format = tv::kFormatS16;
        s.sampleRate = 44100;
        s.frames = s.sourceFrames = s.residentFrames = kFrames;
        s.loopOn = 1;
        s.loopStart = 1000;
        s.loopEnd = kFrames - 1000;
        const size_t frameBytes = size_t(2 * channels);
        s.block = static_cast<uint8_t*>(std::calloc(1, size_t(kFrames) * frameBytes + 1024));
        s.data = s.block + 256;
        auto* samples = reinterpret_cast<int16_t*>(s.data);
        for (int i = 0; i < kFrames * channels; ++i)
            samples[i] = int16_t(8000 * std::sin(0.013 * i) + 3000 * std::sin(0.171 * i));
        std::memcpy(s.data + size_t(s.loopEnd) * frameBytes, s.data + size_t(s.loopStart) * frameBytes,
                    36 * frameBytes);
        e.parts[0].instrument = &in;
        e.parts[0].ModVol = 20;
        e.parts[0].modWheel = 64;
        for (int v = 0; v < kVoices; ++v)
            tv::noteOn(e, 0, 40 + v % 40, 100, 0);
    }
};

void BM_VoiceBlock(benchmark::State& state)
{
    Setup setup(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    tv::Engine& e = *setup.engine;
    int64_t voiceBlocks = 0;
    for (auto _ : state) {
        for (int i = 0; i < e.voiceHighWater; ++i) {
            tv::Voice& v = e.voices[i];
            if (!v.active)
                continue;
            tv::renderVoice(setup.context, v, kBlock, setup.left.data(), setup.right.data());
            ++voiceBlocks;
        }
    }
    benchmark::DoNotOptimize(setup.left.data());
    state.SetItemsProcessed(voiceBlocks * kBlock);
    // Voices one core keeps up with: block duration over the time one voice-block takes.
    state.counters["realtime_voices"] = benchmark::Counter(
        double(voiceBlocks) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceBlock)
    ->ArgNames({"quality", "channels", "flex"})
    ->Args({0, 2, 0})
    ->Args({2, 2, 0})
    ->Args({1, 2, 0})
    ->Args({1, 1, 0})
    ->Args({1, 2, 1})
    ->Args({1, 1, 1});

// The same voices handed over together, as block processing hands them;
// with the batch's position sums and shared mix on eight lanes (where the
// processor has AVX2) or on four.
void BM_VoiceBatch(benchmark::State& state)
{
    Setup setup(int(state.range(0)), int(state.range(1)));
    setup.context.eightLanes = state.range(2) == 8;
    tv::Engine& e = *setup.engine;
    std::vector<tv::VoiceJob> jobs;
    int64_t voiceBlocks = 0;
    for (auto _ : state) {
        jobs.clear();
        for (int i = 0; i < e.voiceHighWater; ++i) {
            tv::Voice& v = e.voices[i];
            if (v.active)
                jobs.push_back({&v, kBlock, setup.left.data(), setup.right.data(), 0});
        }
        tv::renderVoices(setup.context, jobs.data(), int(jobs.size()));
        voiceBlocks += int64_t(jobs.size());
    }
    benchmark::DoNotOptimize(setup.left.data());
    state.SetItemsProcessed(voiceBlocks * kBlock);
    state.counters["realtime_voices"] = benchmark::Counter(
        double(voiceBlocks) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceBatch)
    ->ArgNames({"quality", "channels", "lanes"})
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {8, 4}});

// The same voices with three EQ bands each: what a zone's EQ costs over
// BM_VoiceBatch's plain voice.
void BM_VoiceBatchWithEq(benchmark::State& state)
{
    Setup setup(int(state.range(0)), int(state.range(1)), true);
    setup.context.eightLanes = true;
    tv::Engine& e = *setup.engine;
    std::vector<tv::VoiceJob> jobs;
    int64_t voiceBlocks = 0;
    for (auto _ : state) {
        jobs.clear();
        for (int i = 0; i < e.voiceHighWater; ++i) {
            tv::Voice& v = e.voices[i];
            if (v.active)
                jobs.push_back({&v, kBlock, setup.left.data(), setup.right.data(), 0});
        }
        tv::renderVoices(setup.context, jobs.data(), int(jobs.size()));
        voiceBlocks += int64_t(jobs.size());
    }
    benchmark::DoNotOptimize(setup.left.data());
    state.SetItemsProcessed(voiceBlocks * kBlock);
    state.counters["realtime_voices"] = benchmark::Counter(
        double(voiceBlocks) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceBatchWithEq)->ArgNames({"quality", "channels"})->ArgsProduct({{1}, {1, 2}});

} // namespace
