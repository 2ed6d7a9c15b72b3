// A generated SFZ instrument of 2,000 regions over 500 small WAV files,
// loaded into a part, against reading the same 500 files raw; and the
// importer alone (text, headers and tables, no sample data).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/sfz/SfzImport.h"
#include "support/SampleFileWriter.h"
#include "RawRead.h"

namespace {

// 500 files of four regions each make the 2,000 zones that BM_SfzLoadIntoPart checks for.
constexpr int kFiles = 500;
constexpr int kRegionsPerFile = 4;

struct SfzSet {
    std::filesystem::path folder;
    std::string sfz;
    std::vector<std::string> files;
    int64_t bytes = 0;

    // Builds one WAV image in memory and writes it as each of the 500 samples only where that file
    // is missing or has another size, so later runs reuse them; the SFZ text is rewritten every
    // time.
    SfzSet()
    {
        using namespace tv::test;
        folder = std::filesystem::temp_directory_path() / "tarvidonix-sfzbench";
        std::filesystem::create_directories(folder / "samples");
        // A quarter second of 16-bit mono at 44.1 kHz each, with a loop.
        std::string data;
        // 11025 frames whose values step by 97 and wrap, running from -10000 to 9999, so every one
        // fits in 16 bits.
        for (int i = 0; i < 11025; ++i)
            data += le16(uint16_t(int16_t((i * 97) % 20000 - 10000)));
        const std::string wav = wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data) +
                                        riffChunk("smpl", wavSmpl(1, 2000, 11000)));
        std::string text = "<control> default_path=samples\\\n<global> ampeg_release=0.3 ampeg_attack=0.002\n";
        char line[256];
        for (int f = 0; f < kFiles; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "Note %03i.wav", f);
            const std::string file = (folder / "samples" / name).string();
            if (!std::filesystem::exists(file) || std::filesystem::file_size(file) != wav.size()) {
                FILE* out = std::fopen(file.c_str(), "wb");
                std::fwrite(wav.data(), 1, wav.size(), out);
                std::fclose(out);
            }
            files.push_back(file);
            bytes += int64_t(wav.size());
            // A new group every 25 files gives 20 groups: file 0 opens volume=-0 and file 475
            // opens volume=-19.
            if (f % 25 == 0) {
                std::snprintf(line, sizeof line, "<group> seq_length=%i volume=-%i // layer %i\n", 1, f / 25, f / 25);
                text += line;
            }
            // Each region takes one velocity band of 32 (r=3 gives 96 to 127) and a tune from -2
            // to 1; keys repeat every 128 files, so file 128 shares key 0 with file 0.
            for (int r = 0; r < kRegionsPerFile; ++r) {
                std::snprintf(line, sizeof line,
                              "<region> sample=%s lokey=%i hikey=%i pitch_keycenter=%i lovel=%i hivel=%i tune=%i "
                              "loop_mode=loop_continuous\n",
                              name, f % 128, f % 128, f % 128, r * 32, r * 32 + 31, r - 2);
                text += line;
            }
        }
        sfz = (folder / "bench.sfz").string();
        FILE* out = std::fopen(sfz.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
};

const SfzSet& sfzSet()
{
    // Built on the first call, which each benchmark makes before its timed loop, and then shared
    // by all three.
    static const SfzSet set;
    return set;
}

void BM_SfzFilesRaw(benchmark::State& state)
{
    const SfzSet& set = sfzSet();
    std::vector<char> buffer(1 << 17);
    for (auto _ : state)
        readFilesRaw(set.files, buffer);
    // The same byte count as BM_SfzLoadIntoPart, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_SfzFilesRaw)->Unit(benchmark::kMillisecond);

void BM_SfzLoadIntoPart(benchmark::State& state)
{
    const SfzSet& set = sfzSet();
    for (auto _ : state) {
        // A fresh engine per iteration: each load starts empty, and releasing it falls inside the
        // timing.
        auto engine = std::make_unique<tv::Engine>();
        tv::PartLoader loader(*engine);
        loader.loadFileIntoPart(0, set.sfz, 0, false);
        benchmark::DoNotOptimize(engine->sampleMemoryBytes);
        // Fails the run unless exactly the 2,000 regions arrived as zones of the first preset.
        if (!engine->parts[0].instrument || engine->parts[0].instrument->presets[0].zoneCount != kFiles * kRegionsPerFile)
            state.SkipWithError("the instrument did not load whole");
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BM_SfzLoadIntoPart)->Unit(benchmark::kMillisecond);

void BM_SfzImportTablesOnly(benchmark::State& state)
{
    const SfzSet& set = sfzSet();
    for (auto _ : state) {
        // Fresh tables each time; no byte count is set, so only the time per import is reported.
        tv::ImportTables tables;
        tv::importSfz(set.sfz, tables, "");
        benchmark::DoNotOptimize(tables.zones.size());
    }
}
BENCHMARK(BM_SfzImportTablesOnly)->Unit(benchmark::kMillisecond);

} // namespace
