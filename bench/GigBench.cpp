// GigaStudio files: loading a generated 1 GB library into a part, resident
// and streamed (time, and the sample memory it holds), and the speed of the
// two wave decoders in compressed megabytes per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/gig/GigDecompress.h"
#include "support/GigWriter.h"

namespace {

constexpr int kWaves = 100;
// 100 waves of 10 MiB make about 1 GB of sample data.
constexpr int kFramesPerWave = 5 * 1024 * 1024; // 10 MiB of 16-bit mono each

// One instrument, a region per key over the waves, written once per run.
const std::string& largeGig()
{
    // Built on the first call only; later calls, from either load benchmark, get the same path
    // without writing again.
    static const std::string path = [] {
        using namespace tv::test;
        const std::string file = (std::filesystem::temp_directory_path() / "tarvidonix-gigbench.gig").string();
        GigFileLayout layout;
        // One sine buffer serves as every wave's data; each wave keeps its own copy of it.
        std::string data = pcm16(sineFrames(kFramesPerWave, 100, 8000));
        GigInstrument ins;
        ins.name = "Large";
        for (int i = 0; i < kWaves; ++i) {
            GigWave w;
            w.name = "wave " + std::to_string(i);
            w.data = data;
            layout.waves.push_back(std::move(w));
            GigRegion r;
            // Key i plays wave i with unity key i, so keys 0 to 99 are covered.
            r.lowKey = r.highKey = i;
            r.dimensionRegions.resize(1);
            r.dimensionRegions[0].wave = i;
            r.dimensionRegions[0].unity = i;
            ins.regions.push_back(r);
        }
        data.clear();
        layout.instruments.push_back(std::move(ins));
        {
            // The file's bytes are built in memory, then the layout and its wave copies are
            // released before writing, and the bytes themselves at the end of this block.
            const std::string bytes = gigFiles(layout).main;
            layout = GigFileLayout{};
            FILE* out = std::fopen(file.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        return file;
    }();
    return path;
}

// streamingMs goes into the part's PatchStreaming; the resident row passes 0 and the streamed row
// 100.
void loadLarge(benchmark::State& state, int streamingMs)
{
    const std::string& path = largeGig();
    int64_t memory = 0;
    for (auto _ : state) {
        auto engine = std::make_unique<tv::Engine>();
        engine->parts[0].PatchStreaming = streamingMs;
        tv::PartLoader loader(*engine);
        loader.loadFileIntoPart(0, path, 0, false);
        // Only the last iteration's figure is reported.
        memory = engine->sampleMemoryBytes;
        if (!engine->parts[0].instrument || engine->parts[0].instrument->presets[0].zoneCount != kWaves)
            state.SkipWithError("the instrument did not load whole");
    }
    state.counters["sample MB"] = double(memory) / 1e6;
    // Throughput is the file's size on disk per load.
    state.SetBytesProcessed(state.iterations() * int64_t(std::filesystem::file_size(path)));
}

void BM_GigLoad1GBResident(benchmark::State& state)
{
    loadLarge(state, 0);
}
// Two iterations only, since each one loads the whole file.
BENCHMARK(BM_GigLoad1GBResident)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GigLoad1GBStreamed(benchmark::State& state)
{
    loadLarge(state, 100);
}
BENCHMARK(BM_GigLoad1GBStreamed)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GigDecompress16(benchmark::State& state)
{
    // 4 << 20 is 4,194,304 mono frames, coded once outside the timed loop.
    const std::string coded = tv::test::compressGig16Mono(tv::test::sineFrames(4 << 20, 100, 8000));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        tv::decompressGig16(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), 1, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counted in compressed input bytes, so the rate is compressed megabytes per second.
    state.SetBytesProcessed(state.iterations() * int64_t(coded.size()));
}
BENCHMARK(BM_GigDecompress16)->Unit(benchmark::kMillisecond);

void BM_GigDecompress24(benchmark::State& state)
{
    // Blocks of the 8-bit predictor mode (the most common), arbitrary deltas.
    std::string coded;
    uint32_t seed = 1;
    // 16384 blocks of one mode byte, 12 zero bytes and 256 delta bytes, 269 bytes each, about 4.4
    // MB in all.
    for (int block = 0; block < 16384; ++block) {
        coded += char(5);
        coded += std::string(12, '\0');
        for (int i = 0; i < 256; ++i) {
            // A linear congruential step from a fixed seed, so every run decodes the same bytes;
            // the mask keeps each delta in 0 to 7.
            seed = seed * 1103515245u + 12345u;
            coded += char((seed >> 16) & 0x07);
        }
    }
    std::vector<uint8_t> out;
    for (auto _ : state) {
        tv::decompressGig24(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), 1, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(coded.size()));
}
BENCHMARK(BM_GigDecompress24)->Unit(benchmark::kMillisecond);

} // namespace
