// Loading WAV files into a part against reading the same bytes raw, in one
// process and from a warm page cache. The set is made with sox on first use:
// TV_BENCH_FILES files of TV_BENCH_MB megabytes in all (default 20 x 200 MB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "RawRead.h"

namespace {

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct WavSet {
    std::filesystem::path folder;
    std::vector<std::string> files;
    int64_t bytes = 0;

    WavSet()
    {
        const int count = envInt("TV_BENCH_FILES", 20);
        const int megabytes = envInt("TV_BENCH_MB", 200);
        folder = std::filesystem::temp_directory_path() / "tarvidonix-loadbench";
        std::filesystem::create_directories(folder);
        // Stereo 24-bit at 44.1 kHz: 264600 bytes a second.
        const double seconds = double(megabytes) * 1048576.0 / count / 264600.0;
        for (int i = 0; i < count; ++i) {
            const std::string file = (folder / ("set" + std::to_string(megabytes) + "_" + std::to_string(i) + ".wav")).string();
            if (!std::filesystem::exists(file)) {
                const std::string command = "sox -n -r 44100 -c 2 -b 24 '" + file + "' synth " + std::to_string(seconds) +
                                            " whitenoise vol 0.5";
                if (std::system(command.c_str()) != 0)
                    std::abort();
            }
            files.push_back(file);
            bytes += int64_t(std::filesystem::file_size(file));
        }
    }
};

const WavSet& wavSet()
{
    static const WavSet set;
    return set;
}

// What cat does: every byte through one small buffer.
void BM_ReadRaw(benchmark::State& state)
{
    const WavSet& set = wavSet();
    std::vector<char> buffer(1 << 17);
    for (auto _ : state)
        readFilesRaw(set.files, buffer);
    state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

// Every file into its own part, resident, then all of it released again.
void BM_LoadSampleFiles(benchmark::State& state)
{
    const WavSet& set = wavSet();
    for (auto _ : state) {
        auto engine = std::make_unique<tv::Engine>();
        tv::PartLoader loader(*engine);
        int part = 0;
        for (const std::string& file : set.files) {
            loader.loadSampleIntoPart(part, file, 60, false);
            part = (part + 1) % tv::kMidiParts;
        }
        benchmark::DoNotOptimize(engine->sampleMemoryBytes);
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_LoadSampleFiles)->Unit(benchmark::kMillisecond);

// A whole General MIDI sound font into one part, as `render --gm` loads it,
// then released again. TV_BENCH_FONT names another font; skipped without one.
void BM_LoadSoundFont(benchmark::State& state)
{
    const char* chosen = std::getenv("TV_BENCH_FONT");
    const std::string font = chosen && *chosen ? chosen : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!std::filesystem::exists(font)) {
        state.SkipWithError("no sound font to load");
        return;
    }
    for (auto _ : state) {
        auto engine = std::make_unique<tv::Engine>();
        tv::PartLoader loader(*engine);
        loader.loadFileIntoPart(0, font, 0, true);
        benchmark::DoNotOptimize(engine->sampleMemoryBytes);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(std::filesystem::file_size(font)));
}
BENCHMARK(BM_LoadSoundFont)->Unit(benchmark::kMillisecond);

} // namespace
