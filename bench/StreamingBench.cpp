// Disk streaming seen from a host: what 64 voices of a 2 GB set hold in
// memory when they stream, what a streamed voice costs the render thread
// against a resident one, and how often a voice plays silence for want of a
// read while blocks come at the pace of a sound card.
//
// The set (64 WAV files of 32 MiB, 16-bit stereo at 44.1 kHz, about three
// minutes each) is written once per process into a temporary folder and
// removed at exit. Runs named "cold" put the files out of the system's cache
// after loading them (posix_fadvise, falling back to drop_caches), so every
// streamed frame comes from the disk; "warm" runs read the files through first.
// Nothing waits on the disk inside the timed blocks: an offline host waits
// between blocks, as `tarvidonix render --stream` does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tv::vst2;
using tv::test::quietHost;

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;
constexpr int kFiles = 64;
constexpr int64_t kFramesPerFile = int64_t(1) << 23; // 32 MiB of 16-bit stereo, 190 s
constexpr int kFrameBytes = 4;
constexpr int kFirstKey = 30; // one file per key from here up
constexpr int kPreloadMs = 100;
// Room for the set and for whatever else runs on the machine meanwhile.
constexpr int64_t kSpareBytes = int64_t(4) << 30;
constexpr double kMiB = 1048576.0;

enum class Cache { resident, warm, cold };

int64_t setBytes()
{
    return int64_t(kFiles) * kFramesPerFile * kFrameBytes;
}

// ------------------------------------------------------------------ the set

class SampleSet {
public:
    SampleSet()
    {
        const std::string fmt = tv::test::riffChunk("fmt ", tv::test::wavFmt(1, 2, uint32_t(kRate), 16));
        const auto dataBytes = uint32_t(kFramesPerFile * kFrameBytes);
        const std::string header = "RIFF" + tv::test::le32(uint32_t(4 + fmt.size() + 8 + dataBytes)) + "WAVE" + fmt +
                                   "data" + tv::test::le32(dataBytes);
        // Quiet noise from a pattern of an odd length, so that no two files
        // and no two reads of one file hold the same bytes at the same place.
        std::vector<int16_t> pattern(1048576 + 4093);
        uint32_t x = 0x9E3779B9;
        for (int16_t& v : pattern) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = int16_t((int32_t(x >> 16) - 32768) / 8);
        }
        std::vector<int16_t> chunk(262144);
        for (int f = 0; f < kFiles; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "voice%02d.wav", f);
            files_.push_back(dir_.file(name));
            std::FILE* out = std::fopen(files_.back().c_str(), "wb");
            if (!out) {
                files_.clear();
                return;
            }
            bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
            size_t at = size_t(f) * 7919;
            for (int64_t left = kFramesPerFile * 2; left > 0 && written;) {
                const auto n = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
                for (size_t i = 0; i < n; ++i, ++at)
                    chunk[i] = pattern[at % pattern.size()];
                written = std::fwrite(chunk.data(), sizeof(int16_t), n, out) == n;
                left -= int64_t(n);
            }
            if (std::fclose(out) != 0 || !written) {
                files_.clear();
                return;
            }
        }
    }

    bool ready() const { return int(files_.size()) == kFiles; }
    const std::vector<std::string>& files() const { return files_; }

private:
    tv::test::TempDir dir_;
    std::vector<std::string> files_;
};

// The set, made on first use; null (and the benchmark skipped) when the
// disk has not room for it.
const SampleSet* sampleSet(benchmark::State& state)
{
    static std::unique_ptr<SampleSet> set;
    if (set)
        return set->ready() ? set.get() : nullptr;
    struct statvfs fs {};
    const std::string folder = std::filesystem::temp_directory_path().string();
    if (statvfs(folder.c_str(), &fs) != 0 || int64_t(fs.f_bavail) * int64_t(fs.f_frsize) < setBytes() + kSpareBytes) {
        state.SkipWithError(("needs " + std::to_string((setBytes() + kSpareBytes) >> 30) + " GiB free in " + folder)
                                .c_str());
        return nullptr;
    }
    set = std::make_unique<SampleSet>();
    if (!set->ready()) {
        state.SkipWithError(("could not write the sample set in " + folder).c_str());
        return nullptr;
    }
    return set.get();
}

// ---------------------------------------------------------- the page cache

// The share of the files' pages the system holds in its cache.
double cachedShare(const std::vector<std::string>& files)
{
    const long page = sysconf(_SC_PAGESIZE);
    int64_t pages = 0, cached = 0;
    std::vector<unsigned char> present;
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        void* map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED)
            continue;
        const size_t n = size_t((info.st_size + page - 1) / page);
        present.assign(n, 0);
        if (mincore(map, size_t(info.st_size), present.data()) == 0) {
            pages += int64_t(n);
            for (unsigned char p : present)
                cached += p & 1;
        }
        munmap(map, size_t(info.st_size));
    }
    return pages ? double(cached) / double(pages) : 0.0;
}

// Out of the cache: written back first, or the pages stay. Asking per file
// leaves the rest of the machine's cache alone; where the system keeps them
// anyway, and we may, the whole page cache goes.
void evictFromCache(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    if (cachedShare(files) > 0.01) {
        ::sync();
        std::ofstream("/proc/sys/vm/drop_caches") << "1\n";
    }
}

void readThrough(const std::vector<std::string>& files)
{
    std::vector<char> buffer(size_t(1) << 20);
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
}

// ------------------------------------------------------------ the process

// A line of /proc/self/status in MiB (VmRSS, VmHWM).
double statusMegabytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::stod(line.substr(length + 1)) / 1024.0;
    return 0;
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// ------------------------------------------------------------- the player

// One instance driven as a host drives it: files dropped on keys of part 1,
// notes through processEvents, blocks through processReplacing.
class Player {
public:
    // `workers`: render worker threads (Multiprocessing); each renders its
    // voices with its own queue of reads and its own reader.
    Player(int preloadMs, bool precache, int workers = 0) : instance_(&quietHost, dir_.file("Tarvidonix.so"))
    {
        for (auto& b : buffers_)
            b.assign(kBlock, 0.0f);
        for (auto& b : buffers_)
            pointers_.push_back(b.data());
        instance_.keeper().Multiprocessing = workers;
        instance_.setSampleRate(float(kRate));
        instance_.setBlockSize(kBlock);
        tv::Engine& e = engine();
        e.StreamingPrecache = precache ? 1 : 0;
        e.parts[0].PatchStreaming = preloadMs;
    }
    ~Player() { instance_.suspend(); }

    tv::Engine& engine() { return *instance_.engine(); }

    bool load(const std::vector<std::string>& files, int count)
    {
        for (int i = 0; i < count; ++i)
            if (!instance_.partLoader().loadSampleIntoPart(0, files[size_t(i)], kFirstKey + i, true))
                return false;
        return true;
    }

    // Mains on, and a note on every key a file was dropped on.
    void start(int count)
    {
        instance_.resume();
        std::vector<VstMidiEvent> notes(static_cast<size_t>(count));
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[kFiles];
        } list{count, 0, {}};
        for (int i = 0; i < count; ++i) {
            notes[size_t(i)] = tv::test::midiEvent(0, 0x90, kFirstKey + i, 100);
            list.events[i] = reinterpret_cast<VstEvent*>(&notes[size_t(i)]);
        }
        instance_.processEvents(reinterpret_cast<const VstEvents*>(&list));
    }

    void block() { instance_.processReplacing(nullptr, pointers_.data(), kBlock); }

    // What an offline host does between blocks, but yielding instead of
    // sleeping: a block after a sleep starts on a core gone idle, and only
    // streamed voices would pay for it.
    void waitForReads()
    {
        while (engine().streamReadsPending())
            std::this_thread::yield();
    }

    int voices(bool streamedOnly)
    {
        tv::Engine& e = engine();
        int n = 0;
        for (int i = 0; i < e.voiceHighWater; ++i)
            n += e.voices[i].active && (!streamedOnly || (e.voices[i].streamed && e.voices[i].stream));
        return n;
    }

    // Frames played silent so far by the voices still streaming. Read
    // between blocks on the thread that renders them.
    int64_t liveUnderruns()
    {
        tv::Engine& e = engine();
        int64_t n = e.streams.underruns.load();
        for (int i = 0; i < e.voiceHighWater; ++i)
            if (e.voices[i].active && e.voices[i].stream)
                n += e.voices[i].stream->underruns;
        return n;
    }

    // Mains off gives every stream back to the pool, which adds up what
    // each played silent.
    int64_t stopAndCountUnderruns()
    {
        instance_.suspend();
        return engine().streams.underruns.load();
    }

    float peak() const
    {
        float p = 0;
        for (int c = 0; c < 2; ++c)
            for (float v : buffers_[size_t(c)])
                p = std::max(p, std::abs(v));
        return p;
    }

private:
    tv::test::TempDir dir_; // the settings file and the log
    tv::Instance instance_;
    std::vector<std::vector<float>> buffers_{tv::kRenderOutputs};
    std::vector<float*> pointers_;
};

// Loads the first `count` files of the set streaming (or resident) and
// puts the cache in the state asked for. Returns an error text or "".
std::string prepare(Player& player, const SampleSet& set, int count, Cache cache)
{
    std::vector<std::string> used(set.files().begin(), set.files().begin() + count);
    if (cache == Cache::warm)
        readThrough(used);
    if (!player.load(set.files(), count))
        return "a file did not load";
    if (cache == Cache::cold)
        evictFromCache(set.files());
    return "";
}

// ------------------------------------------------------------ the memory

// 64 voices streaming from 64 files of 32 MiB with 100 ms in memory: the
// process holds the preloads and the voices' stream buffers, not the set.
// Offline, 20 s of audio, waiting for the disk between blocks. The RSS is
// taken before the instance, with it, after the loads and after playing, so
// the pool made with the first streaming file shows apart from the voices'
// own buffers (expected_mb).
void BM_SixtyFourStreamedVoicesOfATwoGigabyteSet(benchmark::State& state)
{
    const SampleSet* set = sampleSet(state);
    if (!set)
        return;
    for (auto _ : state) {
        const double before = statusMegabytes("VmRSS");
        Player player(kPreloadMs, true);
        const double instance = statusMegabytes("VmRSS");
        const std::string error = prepare(player, *set, kFiles, Cache::warm);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        tv::Engine& e = player.engine();
        const double loaded = statusMegabytes("VmRSS");
        const int64_t readBefore = e.readers.bytesRead.load();
        player.start(kFiles);
        const int blocks = int(20 * kRate / kBlock);
        float peak = 0;
        for (int b = 0; b < blocks; ++b) {
            player.block();
            peak = std::max(peak, player.peak());
            player.waitForReads();
        }
        const double rss = statusMegabytes("VmRSS");
        const int streamed = player.voices(true);
        // One plane per voice: the frames are interleaved.
        const double buffers = double(streamed) * double(e.streams.planeBytes()) / kMiB;
        state.counters["rss_mb"] = rss;
        state.counters["rss_before_mb"] = before;
        state.counters["rss_instance_mb"] = instance;
        state.counters["rss_after_load_mb"] = loaded;
        state.counters["sample_memory_mb"] = double(e.sampleMemoryBytes) / kMiB;
        state.counters["stream_buffers_mb"] = buffers;
        // What the voices need: the preloads and one plane of buffers each.
        state.counters["expected_mb"] = double(e.sampleMemoryBytes) / kMiB + buffers;
        // What the pool set aside for every voice slot, both planes, used or not.
        state.counters["stream_pool_mb"] = double(tv::kVoiceSlots) * 2 * double(e.streams.planeBytes()) / kMiB;
        state.counters["disk_mb"] = double(setBytes()) / kMiB;
        state.counters["read_mb"] = double(e.readers.bytesRead.load() - readBefore) / kMiB;
        state.counters["streamed_voices"] = streamed;
        state.counters["peak"] = peak;
        state.counters["underruns"] = double(player.stopAndCountUnderruns());
    }
}
BENCHMARK(BM_SixtyFourStreamedVoicesOfATwoGigabyteSet)->Iterations(1)->Unit(benchmark::kSecond);

// ------------------------------------------------------ the cost of a voice

// Blocks of N voices, each playing its own file at its root key: resident
// (the whole file in memory), streamed from a warm cache, streamed from a
// cold one. Only processReplacing is timed; realtime_voices is the voices
// one core renders in real time, realtime_voices_offline the same with the
// waits for the disk between blocks counted in, reader_cpu_pct the reader
// threads' time per second of audio.
void BM_StreamedVoiceCost(benchmark::State& state, Cache cache)
{
    const SampleSet* set = sampleSet(state);
    if (!set)
        return;
    const int count = int(state.range(0));
    Player player(cache == Cache::resident ? 0 : kPreloadMs, cache != Cache::cold);
    if (const std::string error = prepare(player, *set, count, cache); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    tv::Engine& e = player.engine();
    const double cachedAtStart = cachedShare(std::vector<std::string>(set->files().begin(), set->files().begin() + count));
    const int64_t readBefore = e.readers.bytesRead.load();
    player.start(count);

    double rendering = 0;
    int64_t blocks = 0;
    const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto began = Clock::now();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        player.block();
        const double t = seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        rendering += t;
        ++blocks;
        player.waitForReads();
    }
    const double wall = seconds(Clock::now() - began);
    const double readers = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) -
                           (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore);
    const double audio = double(blocks) * kBlock / kRate;
    const int sounding = player.voices(false);
    state.counters["realtime_voices"] = rendering > 0 ? count * audio / rendering : 0;
    state.counters["realtime_voices_offline"] = wall > 0 ? count * audio / wall : 0;
    state.counters["us_per_voice_block"] = blocks ? rendering / double(blocks) / count * 1e6 : 0;
    state.counters["reader_cpu_pct"] = audio > 0 ? 100 * readers / audio : 0;
    state.counters["cached_pct"] = 100 * cachedAtStart;
    state.counters["read_mb"] = double(e.readers.bytesRead.load() - readBefore) / kMiB;
    state.counters["sounding_voices"] = sounding;
    state.counters["underruns"] = double(player.stopAndCountUnderruns());
}
// 20 s of audio each: the files last longer, so every voice sounds to the end.
constexpr int64_t kCostBlocks = int64_t(20 * kRate / kBlock);
BENCHMARK_CAPTURE(BM_StreamedVoiceCost, resident, Cache::resident)
    ->ArgName("voices")->Arg(16)->Arg(64)->Iterations(kCostBlocks)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamedVoiceCost, warm, Cache::warm)
    ->ArgName("voices")->Arg(16)->Arg(64)->Iterations(kCostBlocks)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamedVoiceCost, cold, Cache::cold)
    ->ArgName("voices")->Arg(16)->Arg(64)->Iterations(kCostBlocks)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------- at real time

// 64 streamed voices with blocks handed over at the pace of a sound card:
// each block starts at its deadline, and whatever a read has not brought by
// then plays silent. Arguments: the readers' test delay before every read
// (a slower disk), the seconds of audio and the render workers. Blocks late
// for their deadline are counted apart from underruns: they are the
// processor's doing, not the disk's. Not named for the "Stream" filter: a run
// lasts as long as its audio; bench/streaming runs it on request.
void BM_UnderrunsPerMinuteAtRealTime(benchmark::State& state, Cache cache)
{
    const SampleSet* set = sampleSet(state);
    if (!set)
        return;
    Player player(kPreloadMs, cache != Cache::cold, int(state.range(2)));
    if (const std::string error = prepare(player, *set, kFiles, cache); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    tv::Engine& e = player.engine();
    e.readers.delayMicroseconds = int(state.range(0));
    const double cachedAtStart = cachedShare(set->files());
    const int64_t readBefore = e.readers.bytesRead.load();
    const int64_t readsBefore = e.readers.reads.load();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / kRate));
    const int blocks = int(double(state.range(1)) * kRate / kBlock);
    for (auto _ : state) {
        player.start(kFiles);
        // A block late for its deadline is a dropout whatever the disk did;
        // its own processor time tells the render from other programs taking
        // the processor meanwhile.
        int late = 0;
        double longest = 0, longestCpu = 0, total = 0;
        int64_t firstSecond = -1;
        auto deadline = Clock::now();
        for (int b = 0; b < blocks; ++b) {
            std::this_thread::sleep_until(deadline);
            const auto t0 = Clock::now();
            const double c0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            player.block();
            const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
            const auto t1 = Clock::now();
            longest = std::max(longest, seconds(t1 - t0));
            longestCpu = std::max(longestCpu, cpu);
            total += seconds(t1 - t0);
            deadline += period;
            late += t1 > deadline;
            // All 64 notes start together, so their first reads queue together.
            if (b == int(kRate / kBlock))
                firstSecond = player.liveUnderruns();
        }
        const int streamed = player.voices(true);
        const int64_t underruns = player.stopAndCountUnderruns();
        const double minutes = blocks * kBlock / kRate / 60.0;
        state.counters["underruns"] = double(underruns);
        state.counters["underruns_per_minute"] = double(underruns) / minutes;
        state.counters["underruns_first_second"] = double(firstSecond);
        state.counters["late_blocks"] = late;
        state.counters["blocks"] = blocks;
        state.counters["longest_block_us"] = longest * 1e6;
        state.counters["longest_block_cpu_us"] = longestCpu * 1e6;
        state.counters["mean_block_us"] = total / blocks * 1e6;
        state.counters["streamed_voices"] = streamed;
        state.counters["cached_pct"] = 100 * cachedAtStart;
        state.counters["read_mb"] = double(e.readers.bytesRead.load() - readBefore) / kMiB;
        state.counters["reads"] = double(e.readers.reads.load() - readsBefore);
    }
}
BENCHMARK_CAPTURE(BM_UnderrunsPerMinuteAtRealTime, cold, Cache::cold)
    ->ArgNames({"read_delay_us", "seconds", "workers"})->Args({0, 60, 0})->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_UnderrunsPerMinuteAtRealTime, warm, Cache::warm)
    ->ArgNames({"read_delay_us", "seconds", "workers"})->Args({0, 60, 0})->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();
// A disk that takes milliseconds for every read. The reads of one render
// thread's voices go one after another through its reader, so without
// workers 64 voices need a read about every 5.8 ms; with workers the reads
// of each worker's voices overlap with the others'.
BENCHMARK_CAPTURE(BM_UnderrunsPerMinuteAtRealTime, slow_disk, Cache::cold)
    ->ArgNames({"read_delay_us", "seconds", "workers"})
    ->Args({4000, 20, 0})->Args({8000, 20, 0})->Args({8000, 20, 2})->Args({8000, 20, 4})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
