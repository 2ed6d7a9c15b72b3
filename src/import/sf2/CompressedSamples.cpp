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

// Both halves of a stereo pair go into one cache file, left plane then right
// plane, each padded with silence to the longer one's length: the pair can
// then be played as one split-stereo sample, which reads both planes from
// one file for one frame count.
constexpr const char* kPairKind = "_LR";

struct Stream {
    uint32_t offset = 0, bytes = 0;
};

struct Job {
    WaveCacheKey key;
    std::vector<Stream> planes; // one, or two for a pair
    std::string path;           // the cache file, once found or written
    int64_t planeBytes = 0;
};

bool decodeStream(const BinaryFile& file, Stream stream, std::vector<int16_t>& frames)
{
    std::vector<uint8_t> compressed(stream.bytes);
    if (file.readAt(stream.offset, compressed.data(), compressed.size()) != compressed.size())
        return false;
    const size_t maxFrames = std::min(kMaxFrames, kFramesPerCompressedByte * compressed.size() + kFrameAllowance);
    return decodeVorbis(compressed.data(), compressed.size(), maxFrames, frames);
}

void decodeJob(const BinaryFile& file, Job& job)
{
    std::vector<std::vector<int16_t>> planes(job.planes.size());
    size_t length = 0;
    for (size_t k = 0; k < planes.size(); ++k) {
        if (!decodeStream(file, job.planes[k], planes[k]))
            return;
        length = std::max(length, planes[k].size());
    }
    std::vector<int16_t> frames;
    if (planes.size() == 1) {
        frames = std::move(planes[0]);
    } else {
        frames.reserve(length * planes.size());
        for (std::vector<int16_t>& plane : planes) {
            plane.resize(length, 0);
            frames.insert(frames.end(), plane.begin(), plane.end());
        }
    }
    // The cache holds little-endian frames, which this machine's are.
    job.path = writeWaveCache(job.key, frames.data(), frames.size() * sizeof(int16_t));
    job.planeBytes = int64_t(length * sizeof(int16_t));
}

// The other half when `i` is the left half of a pair whose halves are both
// compressed and name each other; otherwise -1.
int rightHalfOf(const ImportTables& tables, size_t i)
{
    const ImportSample& left = tables.samples[i];
    const int right = int(left.linkIndex) - 1;
    if (left.linkType != 4 || right < 0 || size_t(right) >= tables.samples.size() || size_t(right) == i)
        return -1;
    const ImportSample& r = tables.samples[size_t(right)];
    if (r.linkType != 2 || size_t(r.linkIndex) != i + 1 || r.compressedBytes == 0)
        return -1;
    return right;
}

} // namespace

void decodeCompressedSamples(BinaryFile& file, ImportTables& tables, SoundFontDecoding& decoding)
{
    // One job per stream, or per pair of streams; headers sharing a stream
    // (or a pair) share its cache.
    std::map<std::pair<uint64_t, uint64_t>, size_t> jobOf;
    std::vector<Job> jobs;
    struct Use {
        size_t sample, job;
        int plane;
    };
    std::vector<Use> uses;
    std::vector<uint8_t> inPair(tables.samples.size(), 0);
    auto addJob = [&](std::vector<Stream> planes) {
        const uint64_t first = uint64_t(planes[0].offset) << 32 | planes[0].bytes;
        const uint64_t second = planes.size() > 1 ? uint64_t(planes[1].offset) << 32 | planes[1].bytes : 0;
        auto [at, added] = jobOf.try_emplace(std::make_pair(first, second), jobs.size());
        if (added) {
            Job job;
            job.key = WaveCacheKey{decoding.path, decoding.cacheFolder, planes[0].offset,
                                   planes.size() > 1 ? planes[1].offset : planes[0].bytes,
                                   planes.size() > 1 ? kPairKind : ""};
            job.planes = std::move(planes);
            jobs.push_back(std::move(job));
        }
        return at->second;
    };
    for (size_t i = 0; i < tables.samples.size(); ++i) {
        const ImportSample& s = tables.samples[i];
        const int right = s.compressedBytes ? rightHalfOf(tables, i) : -1;
        if (right < 0 || inPair[size_t(right)])
            continue;
        const ImportSample& r = tables.samples[size_t(right)];
        const size_t job = addJob({{s.compressedOffset, s.compressedBytes}, {r.compressedOffset, r.compressedBytes}});
        uses.push_back({i, job, 0});
        uses.push_back({size_t(right), job, 1});
        inPair[i] = inPair[size_t(right)] = 1;
    }
    for (size_t i = 0; i < tables.samples.size(); ++i) {
        const ImportSample& s = tables.samples[i];
        if (s.compressedBytes != 0 && !inPair[i])
            uses.push_back({i, addJob({{s.compressedOffset, s.compressedBytes}}), 0});
    }
    if (jobs.empty())
        return;

    std::vector<size_t> missing;
    for (size_t j = 0; j < jobs.size(); ++j) {
        Job& job = jobs[j];
        int64_t bytes = 0;
        job.path = findWaveCache(job.key, int(2 * job.planes.size()), bytes);
        job.planeBytes = bytes / int64_t(job.planes.size());
        if (job.path.empty())
            missing.push_back(j);
    }

    // Decoding is the long part of a first load: every core takes jobs from
    // one counter, and this thread reports the progress.
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
            decodeJob(file, jobs[missing[k]]);
            done.fetch_add(1);
        }
    };
    const size_t helpers = std::min<size_t>(missing.size() > 1 ? missing.size() - 1 : 0,
                                            std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
        decodeJob(file, jobs[missing[k]]);
        done.fetch_add(1);
        if (decoding.progress)
            decoding.progress(done.load(), int(missing.size()));
    }
    for (std::thread& t : threads)
        t.join();

    for (const Use& use : uses) {
        ImportSample& s = tables.samples[use.sample];
        const Job& job = jobs[use.job];
        s.compressedOffset = s.compressedBytes = 0;
        const int64_t frames = std::min<int64_t>(job.planeBytes / 2, kMaxFrames);
        // Sample records address their data with 32-bit offsets.
        const bool addressable = kWaveCacheGuardBytes + int64_t(job.planes.size()) * 2 * frames <= 0xffffffffLL;
        if (job.path.empty() || frames < 2 || !addressable) {
            s.loopStart = s.loopEnd = 0;
            decoding.failed.push_back(s.name);
            continue;
        }
        s.dataFile = job.path;
        s.dataFileSet = 1;
        s.dataOffset = uint32_t(kWaveCacheGuardBytes + use.plane * 2 * frames);
        s.dataBytes = uint32_t(2 * frames);
        if (s.loopStart < 0 || s.loopStart > frames)
            s.loopStart = 0;
        if (s.loopEnd < 0 || s.loopEnd > frames)
            s.loopEnd = int32_t(frames);
    }
}

} // namespace tv
