// Compressed SoundFont samples: each one an Ogg Vorbis stream in "smpl",
// decoded once into a cache file of 16-bit frames that the sample store then
// reads like any other sample data.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "import/sf2/SoundFont.h"
#include "import/sf2/VorbisDecode.h"
#include "samples/WaveCache.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

// Vorbis rarely packs more than a few dozen frames into a byte; a stream
// claiming far more (a hostile one) is cut off.
constexpr size_t kFramesPerCompressedByte = 256;
constexpr size_t kFrameAllowance = 65536;
constexpr size_t kMaxFrames = 0x3fffffff;

struct Job {
    WaveCacheKey key;
    std::string path; // the cache file, once found or written
    int64_t dataBytes = 0;
};

void decodeOne(const BinaryFile& file, Job& job)
{
    std::vector<uint8_t> compressed(job.key.bytes);
    if (file.readAt(job.key.offset, compressed.data(), compressed.size()) != compressed.size())
        return;
    const size_t maxFrames = std::min(kMaxFrames, kFramesPerCompressedByte * compressed.size() + kFrameAllowance);
    std::vector<int16_t> frames;
    if (!decodeVorbis(compressed.data(), compressed.size(), maxFrames, frames))
        return;
    // The cache holds little-endian frames, which this machine's are.
    job.path = writeWaveCache(job.key, frames.data(), frames.size() * sizeof(int16_t));
    job.dataBytes = int64_t(frames.size() * sizeof(int16_t));
}

} // namespace

void decodeCompressedSamples(BinaryFile& file, ImportTables& tables, SoundFontDecoding& decoding)
{
    // One job per compressed stream; headers sharing a stream share its cache.
    std::map<std::pair<uint32_t, uint32_t>, size_t> jobOf;
    std::vector<Job> jobs;
    std::vector<std::pair<size_t, size_t>> uses; // sample, job
    for (size_t i = 0; i < tables.samples.size(); ++i) {
        const ImportSample& s = tables.samples[i];
        if (s.compressedBytes == 0)
            continue;
        const auto stream = std::make_pair(s.compressedOffset, s.compressedBytes);
        auto [at, added] = jobOf.try_emplace(stream, jobs.size());
        if (added) {
            Job job;
            job.key = WaveCacheKey{decoding.path, decoding.cacheFolder, s.compressedOffset, s.compressedBytes};
            jobs.push_back(std::move(job));
        }
        uses.emplace_back(i, at->second);
    }
    if (jobs.empty())
        return;

    std::vector<size_t> missing;
    for (size_t j = 0; j < jobs.size(); ++j) {
        jobs[j].path = findWaveCache(jobs[j].key, 2, jobs[j].dataBytes);
        if (jobs[j].path.empty())
            missing.push_back(j);
    }

    // Decoding is the long part of a first load: every core takes streams
    // from one counter, and this thread reports the progress.
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
            decodeOne(file, jobs[missing[k]]);
            done.fetch_add(1);
        }
    };
    const size_t helpers =
        std::min<size_t>(missing.size() > 1 ? missing.size() - 1 : 0, std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
        decodeOne(file, jobs[missing[k]]);
        done.fetch_add(1);
        if (decoding.progress)
            decoding.progress(done.load(), int(missing.size()));
    }
    for (std::thread& t : threads)
        t.join();
    decoding.decoded += int(missing.size());

    for (const auto& [sampleIndex, jobIndex] : uses) {
        ImportSample& s = tables.samples[sampleIndex];
        const Job& job = jobs[jobIndex];
        s.compressedOffset = s.compressedBytes = 0;
        const int64_t frames = std::min<int64_t>(job.dataBytes / 2, kMaxFrames);
        if (job.path.empty() || frames < 2) {
            s.loopStart = s.loopEnd = 0;
            decoding.failed.push_back(s.name);
            continue;
        }
        s.dataFile = job.path;
        s.dataFileSet = 1;
        s.dataOffset = uint32_t(kWaveCacheGuardBytes);
        s.dataBytes = uint32_t(2 * frames);
        if (s.loopStart < 0 || s.loopStart > frames)
            s.loopStart = 0;
        if (s.loopEnd < 0 || s.loopEnd > frames)
            s.loopEnd = int32_t(frames);
    }
}

} // namespace tv
