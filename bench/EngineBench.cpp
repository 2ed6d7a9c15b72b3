// Engine bookkeeping that runs while audio plays.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/Engine.h"

namespace {

// Muting a part walks every voice slot on the user-interface thread.
void BM_ApplyMuteSoloToVoices(benchmark::State& state)
{
    auto engine = std::make_unique<tv::Engine>("");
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
        auto engine = std::make_unique<tv::Engine>("");
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_EngineConstruction);

} // namespace
