// Loading an exported bank against loading the sound font it was made from:
// the same instrument, whole, into one part, from a warm page cache. The
// bank is exported once per run into the temporary folder. TV_BENCH_FONT
// names another font; skipped without one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/bank/ExportedBank.h"

namespace {

std::string benchFont()
{
    const char* chosen = std::getenv("TV_BENCH_FONT");
    return chosen && *chosen ? chosen : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
}

// The font's export; empty when there is no font or it cannot be written.
const std::string& exportedFont()
{
    static const std::string bank = [] {
        const std::string font = benchFont();
        if (!std::filesystem::exists(font))
            return std::string();
        const std::string path = (std::filesystem::temp_directory_path() / "tarvidonix-bench-export.bank").string();
        auto engine = std::make_unique<tv::Engine>();
        tv::PartLoader loader(*engine);
        if (!loader.loadFileIntoPart(0, font, 0, true))
            return std::string();
        tv::BankExportPlan plan;
        plan.addInstrument(*engine->parts[0].instrument);
        std::string error;
        return tv::writeExportedBank(plan, path, error) ? path : std::string();
    }();
    return bank;
}

void load(benchmark::State& state, const std::string& path)
{
    if (path.empty()) {
        state.SkipWithError("no sound font to load");
        return;
    }
    for (auto _ : state) {
        auto engine = std::make_unique<tv::Engine>();
        tv::PartLoader loader(*engine);
        loader.loadFileIntoPart(0, path, 0, true);
        benchmark::DoNotOptimize(engine->sampleMemoryBytes);
    }
}

void BM_LoadSourceFont(benchmark::State& state)
{
    exportedFont(); // made before timing, so the page cache holds both
    load(state, std::filesystem::exists(benchFont()) ? benchFont() : std::string());
}
BENCHMARK(BM_LoadSourceFont)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadExportedBank(benchmark::State& state)
{
    load(state, exportedFont());
}
BENCHMARK(BM_LoadExportedBank)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
