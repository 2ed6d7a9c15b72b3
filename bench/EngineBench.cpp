// Engine bookkeeping that runs while audio plays.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Sample.h"

namespace {

// Muting a part walks every voice slot on the user-interface thread.
void BM_ApplyMuteSoloToVoices(benchmark::State& state)
{
    auto engine = std::make_unique<tv::Engine>();
    for (int i = 0; i < tv::kVoiceSlots; i += 2) {
        engine->voices[i].active = 1;
        engine->voices[i].part = i % 16;
    }
    for (auto _ : state) {
        engine->parts[3].Mute ^= 1;
        engine->applyMuteSoloToVoices();
        benchmark::DoNotOptimize(engine->voices[0]);
    }
}
BENCHMARK(BM_ApplyMuteSoloToVoices);

void BM_EngineConstruction(benchmark::State& state)
{
    for (auto _ : state) {
        auto engine = std::make_unique<tv::Engine>();
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_EngineConstruction);

} // namespace

namespace {

// A note-on over a preset of 16 velocity layers on 8 key ranges, with a
// filter envelope on every zone, then its note-off: the cost of a note on
// the audio thread.
void BM_NoteOnOff(benchmark::State& state)
{
    auto engine = std::make_unique<tv::Engine>();
    tv::Engine& e = *engine;
    tv::Instrument& in = e.instruments[0];
    in.presetCount = 1;
    in.presets = new tv::Preset[1]();
    in.presets[0].zoneCount = 128;
    in.presets[0].zones = new tv::Zone[128]();
    for (int i = 0; i < 128; ++i) {
        tv::Zone& z = in.presets[0].zones[i];
        tv::setZoneDefaults(z);
        z.keyLow = int16_t((i / 16) * 16);
        z.keyHigh = int16_t(z.keyLow + 15);
        z.velLow = int16_t((i % 16) * 8);
        z.velHigh = int16_t(z.velLow + 7);
        z.cutoff = 2000;
        z.filterEnvRatio = 2;
        z.ampAttack = 0.005f;
        z.ampSustain = 0.7f;
        z.ampDecay = 0.3f;
    }
    in.sampleCount = 1;
    in.samples = new tv::Sample[1]();
    in.samples[0].channels = 2;
    in.samples[0].format = tv::kFormatS16;
    in.samples[0].sampleRate = 44100;
    in.samples[0].frames = in.samples[0].residentFrames = 100000;
    e.parts[0].instrument = &in;
    int key = 0;
    for (auto _ : state) {
        tv::noteOn(e, 0, key, 100, 0);
        tv::noteOff(e, 0, key, 64);
        key = (key + 7) % 128;
        if (e.voiceHighWater > 200)
            e.killAllVoices();
    }
}
BENCHMARK(BM_NoteOnOff);

} // namespace
