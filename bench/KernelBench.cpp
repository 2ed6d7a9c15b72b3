// Resampling kernels on resident and streamed voices: the cost of one output
// frame for each quality on the layouts most libraries use, in blocks of 256
// frames a semitone up, so fractions vary and the step between frames is
// uneven.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "engine/Voice.h"
#include "render/KernelVariants.h"
#include "render/RenderContext.h"
#include "model/Sample.h"
#include "samples/DiskStream.h"

namespace tv {
namespace {

// Frames rendered per kernel call.
constexpr int kBlock = 256;
// Each block's slot in the position and fraction arrays: 288 entries, of which only the first
// kBlock + 4 are filled and the rest stay zero.
constexpr int kStride = kBlock + 32;
constexpr int kFrames = 1 << 16;
// The twelfth root of two, a semitone up: each output frame moves about 1.059 input frames, so one
// block of 256 reads about 271 frames and the fraction changes at every frame.
constexpr float kRatio = 1.0594631f;

// mono is one channel, interleaved is two channels frame by frame.
enum class Layout { mono, interleaved };

// A looping sample laid out as the store lays it out, with the positions of
// enough blocks to play through it once, computed as the render loop does:
// absolute for a resident voice, relative to each block's start for a
// streamed one.
class Setup {
public:
    Setup(Layout layout, int format)
    {
        const int channels = layout == Layout::mono ? 1 : 2;
        // format / 8 is taken as bytes per channel sample, and the fill loop below writes 2, 3 or
        // 4 bytes per sample, so the two must agree.
        const int frameBytes = format / 8 * channels;
        // Lead bytes before the data, the frames, and 1024 spare bytes after them that hold the
        // copied loop head.
        const size_t size = size_t(kBlockLeadBytes) + size_t(kFrames) * frameBytes + 1024;
        // Aligned to 32 bytes, so the destructor must free it with the matching aligned delete.
        block_ = static_cast<uint8_t*>(::operator new(size, std::align_val_t(32)));
        std::memset(block_, 0, size);
        uint8_t* data = block_ + kBlockLeadBytes;

        // A fixed seed, so every run plays the same noise.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> wave(-0.9f, 0.9f);
        for (int i = 0; i < kFrames * channels; ++i) {
            const float v = wave(rng);
            if (format == kFormatS16) {
                const auto x = int16_t(v * 32767.0f);
                std::memcpy(data + 2 * i, &x, 2);
            } else if (format == kFormatS24) {
                // Stored little-endian in three bytes, low byte first, from the two's-complement
                // value.
                const auto x = uint32_t(int32_t(v * 8388607.0f));
                data[3 * i] = uint8_t(x);
                data[3 * i + 1] = uint8_t(x >> 8);
                data[3 * i + 2] = uint8_t(x >> 16);
            } else {
                std::memcpy(data + 4 * i, &v, 4);
            }
        }
        // The loop's first bytes repeat just past its end, so taps reading beyond loopEnd find the
        // frames the loop wraps to.
        std::memcpy(data + size_t(kFrames) * frameBytes, data, kLoopHeadBytes);

        // Reset, then set up as a resident looping voice over the whole sample.
        voice = Voice{};
        voice.active = 1;
        voice.channels = int16_t(channels);
        voice.format = int16_t(format);
        voice.frameBytes = frameBytes;
        voice.data = data;
        voice.frames = kFrames;
        voice.residentFrames = kFrames;
        voice.loopOn = 1;
        voice.loopStart = 0;
        voice.loopEnd = kFrames;

        // Carried from one block to the next, as the render loop carries them.
        int position = 0;
        float fraction = 0.0f;
        // Blocks until one full pass of the loop: 65536 / 271.22 is about 241.6, so 242 blocks.
        for (int b = 0; b * kBlock * kRatio < kFrames; ++b) {
            positions_.resize(positions_.size() + kStride);
            relative_.resize(relative_.size() + kStride);
            fractions_.resize(fractions_.size() + kStride);
            starts_.push_back(position);
            int32_t* p = &positions_[positions_.size() - kStride];
            int32_t* r = &relative_[relative_.size() - kStride];
            float* f = &fractions_[fractions_.size() - kStride];
            float sum = fraction;
            int base = position;
            // Four entries past the block so kernels that read a few positions ahead find them.
            for (int i = 0; i < kBlock + 4; ++i) {
                // p[i] and r[i] first hold the offset from the block's start; only p is then made
                // absolute by adding base, so r stays relative.
                p[i] = int32_t(sum);
                f[i] = sum - float(p[i]);
                r[i] = p[i];
                sum += kRatio;
                p[i] += base;
                // Wraps once a position reaches loopEnd + 4, lowering base too so later entries in
                // the block stay wrapped; with base 65400 and an offset of 140, 65540 becomes 4,
                // while 65536 to 65539 stay and read the copied head.
                if (p[i] >= voice.loopEnd + 4) {
                    p[i] -= voice.loopEnd - voice.loopStart;
                    base -= voice.loopEnd - voice.loopStart;
                }
            }
            // The next block starts at the entry just after this one's last frame, with its
            // fraction.
            position = p[kBlock];
            fraction = f[kBlock];
        }
        blocks_ = int(positions_.size() / kStride);
        // Outputs sized to the stride, larger than a block.
        left_.resize(kStride);
        right_.resize(kStride);
        context.outLeft = left_.data();
        context.outRight = right_.data();
    }

    ~Setup()
    {
        // The scratch arrays are ours, not the context's.
        context.positions = nullptr;
        context.fractions = nullptr;
        context.outLeft = context.outRight = nullptr;
        ::operator delete(block_, std::align_val_t(32));
    }

    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // Points the context at block b's absolute positions; the voice's position is left as it is.
    void useBlock(int b)
    {
        context.positions = &positions_[size_t(b) * kStride];
        context.fractions = &fractions_[size_t(b) * kStride];
    }

    // Makes the voice streamed: its first kResidentFrames frames resident,
    // the rest read through three buffers of the default streaming size.
    // The buffers' planes are the sample's own memory, as if read from it.
    void stream()
    {
        // Must run before useStreamedBlock; only the first 8192 frames count as resident from here
        // on.
        voice.residentFrames = kResidentFrames;
        voice.streamed = 1;
        voice.stream = &stream_;
        // Bytes per buffer less 64, in frames, rounded down to a multiple of 8: for 24-bit stereo,
        // 65472 / 6 is 10912.
        stream_.bufferFrames = ((kStreamingSize - 64) / voice.frameBytes) & ~7;
        stream_.nextRequest = kStreamEmpty;
    }

    // Block b of a streamed voice: its start and relative positions, and the
    // buffers in place around it, as the schedule keeps them.
    void useStreamedBlock(int b)
    {
        // Relative positions, with the block's start held in the voice instead.
        context.positions = &relative_[size_t(b) * kStride];
        context.fractions = &fractions_[size_t(b) * kStride];
        voice.position = starts_[size_t(b)];
        const int length = stream_.bufferFrames;
        // The first buffer starts after the resident frames, at a whole number of buffer lengths
        // below the block's start; with 16-bit stereo, length 16368 and a start of 40000, buffers
        // begin at 24560, 40928 and 57296.
        int first = kResidentFrames;
        if (voice.position > kResidentFrames)
            first += (voice.position - kResidentFrames) / length * length;
        for (int k = 0; k < kStreamBuffers; ++k) {
            StreamBuffer& buffer = stream_.buffers[k];
            buffer.startFrame = first + k * length;
            // Each buffer points straight into the sample's memory at its start frame, so no data
            // is copied.
            buffer.data = block_ + kBlockLeadBytes + std::ptrdiff_t(buffer.startFrame) * voice.frameBytes;
        }
    }

    int blocks() const { return blocks_; }

    // Public so the benchmarks pass them to the kernel directly.
    RenderContext context;
    Voice voice;

private:
    // The aligned allocation; sample data begins kBlockLeadBytes into it.
    uint8_t* block_;
    static constexpr int kResidentFrames = 8192;
    static constexpr int kStreamingSize = 65536;
    std::vector<int32_t> positions_;
    std::vector<int32_t> relative_; // to the block's start
    // Absolute start frame of each block, used by streamed blocks.
    std::vector<int> starts_;
    std::vector<float> fractions_;
    VoiceStream stream_;
    std::vector<float> left_, right_;
    int blocks_ = 0;
};

// Which kernel a row measures: the one the render loop selects, or one
// instruction-set variant (AVX2 rows are skipped where the processor lacks it).
enum class Pick { selected, sse2, avx2 };

void BM_ResidentKernel(benchmark::State& state, int quality, Layout layout, int format, Pick pick = Pick::selected)
{
    Setup setup(layout, format);
    if (pick == Pick::avx2 && !avx2Available()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    // Chosen once outside the timed loop, so only the kernel call is measured.
    const Kernel kernel =
        pick == Pick::selected
            ? selectKernel(quality, setup.voice)
            : selectKernelVariant(pick == Pick::sse2 ? KernelVariant::sse2 : KernelVariant::avx2, true, quality,
                                  setup.voice);
    // Blocks are played in turn and start over after the last, so positions stay within the
    // sample.
    int b = 0;
    for (auto _ : state) {
        setup.useBlock(b);
        kernel(setup.context, setup.voice, kBlock);
        benchmark::DoNotOptimize(setup.context.outLeft[kBlock - 1]);
        // Keeps the kernel's writes to the outputs from being dropped.
        benchmark::ClobberMemory();
        if (++b == setup.blocks())
            b = 0;
    }
    // Items are output frames; per_frame inverts the per-iteration rate of 256 frames into time
    // per frame.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    state.counters["per_frame"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same blocks on a streamed voice (the selected kernel): the buffers'
// edges fall inside a block once every few dozen blocks.
void BM_StreamedKernel(benchmark::State& state, int quality, Layout layout, int format)
{
    Setup setup(layout, format);
    // Streamed before the kernel is chosen, so selection sees a streamed voice.
    setup.stream();
    const Kernel kernel = selectKernel(quality, setup.voice);
    int b = 0;
    for (auto _ : state) {
        setup.useStreamedBlock(b);
        kernel(setup.context, setup.voice, kBlock);
        benchmark::DoNotOptimize(setup.context.outLeft[kBlock - 1]);
        benchmark::ClobberMemory();
        if (++b == setup.blocks())
            b = 0;
    }
    // Checked once after the loop: a kernel that deactivated the voice spoils the row.
    if (!setup.voice.active)
        state.SkipWithError("the streamed voice ended");
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    state.counters["per_frame"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Three qualities over four layouts each.
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Mono16, kQualityNormal, Layout::mono, kFormatS16);
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Stereo16, kQualityNormal, Layout::interleaved, kFormatS16);
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Stereo24, kQualityNormal, Layout::interleaved, kFormatS24);
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_StereoFloat, kQualityNormal, Layout::interleaved, kFormatF32);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Mono16, kQualityMedium, Layout::mono, kFormatS16);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Stereo16, kQualityMedium, Layout::interleaved, kFormatS16);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Stereo24, kQualityMedium, Layout::interleaved, kFormatS24);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_StereoFloat, kQualityMedium, Layout::interleaved, kFormatF32);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Mono16, kQualityHigh, Layout::mono, kFormatS16);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Stereo16, kQualityHigh, Layout::interleaved, kFormatS16);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Stereo24, kQualityHigh, Layout::interleaved, kFormatS24);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_StereoFloat, kQualityHigh, Layout::interleaved, kFormatF32);

// The same twelve combinations on a streamed voice.
BENCHMARK_CAPTURE(BM_StreamedKernel, Normal_Mono16, kQualityNormal, Layout::mono, kFormatS16);
BENCHMARK_CAPTURE(BM_StreamedKernel, Normal_Stereo16, kQualityNormal, Layout::interleaved, kFormatS16);
BENCHMARK_CAPTURE(BM_StreamedKernel, Normal_Stereo24, kQualityNormal, Layout::interleaved, kFormatS24);
BENCHMARK_CAPTURE(BM_StreamedKernel, Normal_StereoFloat, kQualityNormal, Layout::interleaved, kFormatF32);
BENCHMARK_CAPTURE(BM_StreamedKernel, Medium_Mono16, kQualityMedium, Layout::mono, kFormatS16);
BENCHMARK_CAPTURE(BM_StreamedKernel, Medium_Stereo16, kQualityMedium, Layout::interleaved, kFormatS16);
BENCHMARK_CAPTURE(BM_StreamedKernel, Medium_Stereo24, kQualityMedium, Layout::interleaved, kFormatS24);
BENCHMARK_CAPTURE(BM_StreamedKernel, Medium_StereoFloat, kQualityMedium, Layout::interleaved, kFormatF32);
BENCHMARK_CAPTURE(BM_StreamedKernel, High_Mono16, kQualityHigh, Layout::mono, kFormatS16);
BENCHMARK_CAPTURE(BM_StreamedKernel, High_Stereo16, kQualityHigh, Layout::interleaved, kFormatS16);
BENCHMARK_CAPTURE(BM_StreamedKernel, High_Stereo24, kQualityHigh, Layout::interleaved, kFormatS24);
BENCHMARK_CAPTURE(BM_StreamedKernel, High_StereoFloat, kQualityHigh, Layout::interleaved, kFormatF32);

// The same kernels pinned to one instruction set.
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Mono16_SSE2, kQualityNormal, Layout::mono, kFormatS16, Pick::sse2);
// Skipped with an error where the processor has no AVX2.
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Mono16_AVX2, kQualityNormal, Layout::mono, kFormatS16, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Stereo16_SSE2, kQualityNormal, Layout::interleaved, kFormatS16, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Normal_Stereo16_AVX2, kQualityNormal, Layout::interleaved, kFormatS16, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Mono16_SSE2, kQualityMedium, Layout::mono, kFormatS16, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Mono16_AVX2, kQualityMedium, Layout::mono, kFormatS16, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Stereo16_SSE2, kQualityMedium, Layout::interleaved, kFormatS16, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Stereo16_AVX2, kQualityMedium, Layout::interleaved, kFormatS16, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Stereo24_SSE2, kQualityMedium, Layout::interleaved, kFormatS24, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_Stereo24_AVX2, kQualityMedium, Layout::interleaved, kFormatS24, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_StereoFloat_SSE2, kQualityMedium, Layout::interleaved, kFormatF32, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, Medium_StereoFloat_AVX2, kQualityMedium, Layout::interleaved, kFormatF32, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Mono16_SSE2, kQualityHigh, Layout::mono, kFormatS16, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Mono16_AVX2, kQualityHigh, Layout::mono, kFormatS16, Pick::avx2);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Stereo16_SSE2, kQualityHigh, Layout::interleaved, kFormatS16, Pick::sse2);
BENCHMARK_CAPTURE(BM_ResidentKernel, High_Stereo16_AVX2, kQualityHigh, Layout::interleaved, kFormatS16, Pick::avx2);

} // namespace
} // namespace tv
