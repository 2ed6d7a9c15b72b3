/*
 * Tests the sample-rendering kernels against single-precision reference formulas for the three
 * interpolation qualities, across each layout and encoding listed in kCells, for resident and
 * streamed voices. Block and TestSample lay out resident sample memory, and TestStream lays out
 * the resident start and the stream buffers of a streamed voice, each with exact byte margins.
 * Each test loads RenderContext's position and fraction arrays through setBlock, calls a kernel
 * chosen by selectKernel or selectKernelVariant, and compares every output exactly with
 * expected(). It then checks that the slots past the count still hold their marker. Streamed tests
 * also check how the kernel moves the voice, ends it, counts underruns and updates the stream's
 * request fields.
 */
#include "render/Kernels.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/Voice.h"
#include "render/KernelVariants.h"
#include "render/RenderContext.h"
#include "render/Stages.h"
#include "samples/DiskStream.h"
#include "model/Sample.h"

namespace tv {
namespace {

// The three modes the tests walk through; selectKernel treats any other value as Normal, as
// QualityOutsideTheThreeModesPlaysAsNormal checks.
constexpr int kQualities[] = {kQualityNormal, kQualityMedium, kQualityHigh};

const char* qualityName(int q)
{
    // Used only in failure messages; any value other than Normal or Medium prints as High.
    return q == kQualityNormal ? "Normal" : q == kQualityMedium ? "Medium" : "High";
}

// ---------------------------------------------------------------------------
// Memory laid out as the sample store and the stream buffers lay it out,
// allocated to the byte: a kernel reading past the margins it is promised
// trips the address sanitizer instead of reading a neighbour's zeros.

class Block {
public:
    // Allocates exactly lead + data + tail bytes, 32-byte aligned, and zeroes them all, so the
    // lead and tail hold zero bytes until a test writes into them.
    Block(size_t lead, size_t dataBytes, size_t tail) : lead_(lead), size_(lead + dataBytes + tail)
    {
        bytes_ = static_cast<uint8_t*>(::operator new(size_, std::align_val_t(32)));
        std::memset(bytes_, 0, size_);
    }
    // Frees with the same alignment the allocation used, as aligned operator new requires.
    ~Block() { ::operator delete(bytes_, std::align_val_t(32)); }
    // Copying is deleted because two copies would free the same bytes.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Points past the lead at the first data byte; negative offsets from it reach back into the
    // lead.
    uint8_t* data() const { return bytes_ + lead_; }
    size_t lead() const { return lead_; }
    size_t size() const { return size_; }

private:
    // Byte offset of data() from bytes_; size_ counts lead, data and tail together.
    size_t lead_;
    size_t size_;
    uint8_t* bytes_;
};

// mono has one channel; interleaved keeps left and right side by side in one plane; split keeps
// each channel in its own plane.
enum class Layout { mono, interleaved, split };

// One test parameter; format / 8 is the byte width of a value, so 33 and 64 are the four- and
// eight-byte encodings the table names Float and Double.
struct Cell {
    const char* name;
    Layout layout;
    int format;
};

// Every layout and encoding a kernel exists for.
const Cell kCells[] = {
    {"Mono8", Layout::mono, 8},
    {"Mono16", Layout::mono, 16},
    {"Mono24", Layout::mono, 24},
    {"Mono32", Layout::mono, 32},
    {"MonoFloat", Layout::mono, 33},
    {"MonoDouble", Layout::mono, 64},
    {"Stereo8", Layout::interleaved, 8},
    {"Stereo16", Layout::interleaved, 16},
    {"Stereo24", Layout::interleaved, 24},
    {"Stereo32", Layout::interleaved, 32},
    {"StereoFloat", Layout::interleaved, 33},
    {"StereoDouble", Layout::interleaved, 64},
    {"Split16", Layout::split, 16},
};

// Memory encodings, written and read back independently of the kernels.
void putValue(uint8_t* p, int format, double v)
{
    // Integer cases truncate v toward zero through the cast; the default case covers format 64 and
    // stores the double unchanged.
    switch (format) {
    case 8:
        // Eight-bit values are stored unsigned with 128 added, so -128 becomes byte 0 and 127
        // becomes byte 255.
        p[0] = uint8_t(int(v) + 128);
        break;
    case 16: {
        const auto x = int16_t(v);
        std::memcpy(p, &x, 2);
        break;
    }
    case 24: {
        // Keeps the three low bytes of the two's-complement value, least significant first.
        const auto x = uint32_t(int32_t(v));
        p[0] = uint8_t(x);
        p[1] = uint8_t(x >> 8);
        p[2] = uint8_t(x >> 16);
        break;
    }
    case 32: {
        const auto x = int32_t(v);
        std::memcpy(p, &x, 4);
        break;
    }
    case 33: {
        const auto x = float(v);
        std::memcpy(p, &x, 4);
        break;
    }
    default:
        std::memcpy(p, &v, 8);
    }
}

float valueAt(const uint8_t* p, int format)
{
    switch (format) {
    case 8:
        // Undoes the 128 offset, so a zeroed 8-bit byte in a lead or tail reads as -128, not 0.
        return float(int(p[0]) - 128);
    case 16: {
        int16_t x;
        std::memcpy(&x, p, 2);
        return float(x);
    }
    case 24: {
        // Rebuilds the 24-bit value and sign-extends it by hand; for example, all three bytes at
        // 0xff set bit 23 and give -1.
        int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
        if (x & 0x800000)
            x -= 0x1000000;
        return float(x);
    }
    case 32: {
        int32_t x;
        std::memcpy(&x, p, 4);
        // Returned as float, so 32-bit values beyond 2^24 lose low bits; the comparisons are made
        // after this rounding.
        return float(x);
    }
    case 33: {
        float x;
        std::memcpy(&x, p, 4);
        return x;
    }
    default: {
        double x;
        // Doubles are rounded to float here, the precision in which the expected values are
        // computed.
        std::memcpy(&x, p, 8);
        return float(x);
    }
    }
}

// A random value spanning the encoding's range; doubles carry more precision
// than a float keeps, so their conversion matters.
double randomValue(std::mt19937& rng, int format)
{
    // Integer formats span their full signed range; floating formats take values in [-1.5, 1.5),
    // past the unit range.
    switch (format) {
    case 8:
        return std::uniform_int_distribution<int>(-128, 127)(rng);
    case 16:
        return std::uniform_int_distribution<int>(-32768, 32767)(rng);
    case 24:
        return std::uniform_int_distribution<int>(-0x800000, 0x7fffff)(rng);
    case 32:
        return std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
    default:
        return std::uniform_real_distribution<double>(-1.5, 1.5)(rng);
    }
}

// A resident sample: 256 zero bytes, the frames, 144 bytes of tail per plane.
class TestSample {
public:
    // Gives each plane a Block with kBlockLeadBytes of zeroed lead and kLoopHeadBytes of zeroed
    // tail around frames * step data bytes. step_ is the byte distance between frames in one
    // plane: Stereo24 has width 3 and step 6, while Split16 has step 2 in each of its planes.
    TestSample(Layout layout, int format, int frames)
        : layout_(layout),
          format_(format),
          frames_(frames),
          width_(format / 8),
          step_(width_ * (layout == Layout::interleaved ? 2 : 1))
    {
        // Split uses two planes; the other layouts use one.
        for (int p = 0; p < planeCount(); ++p)
            planes_[p] = std::make_unique<Block>(kBlockLeadBytes, size_t(frames) * step_, kLoopHeadBytes);
    }

    Layout layout() const { return layout_; }
    int format() const { return format_; }
    int frames() const { return frames_; }
    int step() const { return step_; }
    // Both interleaved and split count as stereo.
    bool stereo() const { return layout_ != Layout::mono; }
    int planeCount() const { return layout_ == Layout::split ? 2 : 1; }
    uint8_t* plane(int p) const { return planes_[p]->data(); }

    // Where channel c of frame k lies (k may fall in the lead-in or tail).
    uint8_t* at(int k, int c) const
    {
        // A mono sample has one value per frame, so channel 1 maps to channel 0 and reaches the
        // same bytes.
        const int ch = stereo() ? c : 0;
        // Split frames sit step bytes apart in their channel's plane. Interleaved frames are also
        // step bytes apart, with the right value width bytes after the left; for example, Stereo16
        // frame 3 right is at byte 3 * 4 + 2 = 14.
        if (layout_ == Layout::split)
            return plane(ch) + std::ptrdiff_t(k) * step_;
        return plane(0) + std::ptrdiff_t(k) * step_ + ch * width_;
    }

    void set(int k, int c, double v) { putValue(at(k, c), format_, v); }
    float value(int k, int c) const { return valueAt(at(k, c), format_); }

    void fillRandom(std::mt19937& rng)
    {
        // Both channels are written; for a mono sample the second write replaces the first, so the
        // sample holds one random value per frame.
        for (int k = 0; k < frames_; ++k)
            for (int c = 0; c < 2; ++c)
                set(k, c, randomValue(rng, format_));
    }

    // The store's loop guard: the loop's first 144 bytes laid after loopEnd.
    void layLoopGuard(int loopStart, int loopEnd)
    {
        // memmove because source and destination overlap when the loop is shorter than
        // kLoopHeadBytes; loopEnd must not exceed frames, so that the copy stays within the tail.
        for (int p = 0; p < planeCount(); ++p)
            std::memmove(plane(p) + std::ptrdiff_t(loopEnd) * step_, plane(p) + std::ptrdiff_t(loopStart) * step_,
                         kLoopHeadBytes);
    }

    Voice voice() const
    {
        // Describes the sample as a resident, non-looping voice over all its frames; tests set
        // loop, position and stream fields afterwards on the copy they get.
        Voice v{};
        v.active = 1;
        v.channels = int16_t(stereo() ? 2 : 1);
        v.format = int16_t(format_);
        v.splitStereo = int16_t(layout_ == Layout::split);
        // Bytes per frame across channels: a split voice reports 2 * width even though each of its
        // planes steps by width.
        v.frameBytes = width_ * v.channels;
        v.data = plane(0);
        // Only split voices get a right plane; an interleaved voice reads both channels through
        // data.
        v.dataRight = layout_ == Layout::split ? plane(1) : nullptr;
        v.frames = frames_;
        v.residentFrames = frames_;
        v.loopEnd = kNoLoopEnd;
        return v;
    }

private:
    Layout layout_;
    int format_;
    int frames_;
    int width_;
    int step_;
    // Only planes_[0] is used, except for split, which fills both.
    std::unique_ptr<Block> planes_[2];
};

// ---------------------------------------------------------------------------
// The interpolation formulas, one frame at a time in single precision.

float reference(int quality, const std::function<float(int)>& s, float f)
{
    // Normal: linear between s(0) and s(1). s(k) is the value k frames from the current one, read
    // through the callback, so margins and looped data come from wherever the caller says they
    // lie.
    if (quality == kQualityNormal)
        return s(0) + (s(1) - s(0)) * f;
    if (quality == kQualityMedium) {
        // Medium: a cubic in f from the four values s(-1)..s(2), evaluated by Horner's rule; at f
        // = 0 it returns s0 unchanged.
        const float sm1 = s(-1), s0 = s(0), s1 = s(1), s2 = s(2);
        return s0 + f * (0.5f * (s1 - sm1) +
                         f * ((sm1 - 2.5f * s0 + 2.0f * s1 - 0.5f * s2) + f * (1.5f * (s0 - s1) + 0.5f * (s2 - sm1))));
    }
    // High: a fifth-degree polynomial from six values s(-2)..s(3). The coefficients are computed
    // in this order because each uses earlier ones: c2 needs c4, c5 needs c2 and c4, c3 needs c5,
    // c4 and c2, and c1 needs all of them.
    const float sm2 = s(-2), sm1 = s(-1), s0 = s(0), s1 = s(1), s2 = s(2), s3 = s(3);
    const float c4 = (sm2 + s2 - 4.0f * sm1 - 4.0f * s1 + 6.0f * s0) * 0.041666668f;
    const float c2 = (sm1 + s1 - 2.0f * s0 - 2.0f * c4) * 0.5f;
    const float c5 = (90.0f * sm1 - 72.0f * sm2 - 18.0f * s3 + 360.0f * c2 + 2520.0f * c4) * -0.00046296295f;
    const float c3 = (s3 + 3.0f * sm1 - 4.0f * s0 - 240.0f * c5 - 84.0f * c4 - 12.0f * c2) * 0.041666668f;
    const float c1 = s1 - s0 - c5 - c4 - c3 - c2;
    // Kernel outputs are compared with this value with exact equality, so the order of the float
    // operations here is part of what is checked.
    return s0 + f * (c1 + f * (c2 + f * (c3 + f * (c4 + f * c5))));
}

// One output frame; for a mono voice right repeats left.
struct Frame {
    float left, right;
};

// What a kernel must produce at source frame idx of a signal whose sample
// values `valueOf(frame, channel)` gives.
Frame expected(int quality, bool stereo, const std::function<float(int, int)>& valueOf, int idx, float f)
{
    // Each channel is interpolated on its own; a mono voice's right is its left, matching how
    // rightOut reads a mono voice.
    const float left = reference(quality, [&](int k) { return valueOf(idx + k, 0); }, f);
    const float right = stereo ? reference(quality, [&](int k) { return valueOf(idx + k, 1); }, f) : left;
    return {left, right};
}

// Frames per rendered block; SetUp sizes the context for it.
constexpr int kBlock = 256;
// Marker written into every output slot before a render; a slot still holding it was not written.
constexpr float kUntouched = 12345.5f;

class KernelTest : public ::testing::Test {
protected:
    // ASSERT inside SetUp stops the test when the context cannot be sized.
    void SetUp() override { ASSERT_TRUE(context.resize(kBlock)); }

    // Positions and fractions of a block, with the entry at `count` telling
    // where the next one starts; the outputs past `count` are marked.
    void setBlock(const std::vector<int32_t>& positions, const std::vector<float>& fractions, int count)
    {
        ASSERT_EQ(positions.size(), fractions.size());
        // Tests pass count + 1 entries; setBlock refuses more than kBlock + 4.
        ASSERT_LE(int(positions.size()), kBlock + 4);
        std::copy(positions.begin(), positions.end(), context.positions);
        std::copy(fractions.begin(), fractions.end(), context.fractions);
        // Marks kBlock + 8 slots of each output, so the eight slots after any count up to kBlock
        // can be checked.
        std::fill_n(context.outLeft, kBlock + 8, kUntouched);
        std::fill_n(context.outRight, kBlock + 8, kUntouched);
        // Remembered for expectUntouchedPastCount.
        count_ = count;
    }

    // Renders one frame at idx (relative for streamed voices) with fraction f.
    Frame renderOne(Kernel kernel, Voice& voice, int32_t idx, float f)
    {
        // A one-frame block: entry 0 is the frame rendered and entry 1 the next start, which
        // streamed kernels move the voice to.
        setBlock({idx, idx + 1}, {f, f}, 1);
        kernel(context, voice, 1);
        return {context.outLeft[0], rightOut(voice, 0)};
    }

    // What frame i sounds on the right: a mono voice writes one channel,
    // outLeft, and must leave outRight alone; the mix puts it on both sides.
    float rightOut(const Voice& voice, int i)
    {
        if (!rendersOneChannel(voice))
            return context.outRight[i];
        // Checked rather than assumed: a mono kernel that writes outRight fails here even when its
        // left value is right.
        EXPECT_EQ(context.outRight[i], kUntouched) << "a mono voice wrote outRight at " << i;
        return context.outLeft[i];
    }

    void expectUntouchedPastCount()
    {
        // Eight slots past count catch a kernel that stores a whole vector group past a partial
        // last group.
        for (int i = count_; i < count_ + 8; ++i) {
            EXPECT_EQ(context.outLeft[i], kUntouched) << "left " << i;
            EXPECT_EQ(context.outRight[i], kUntouched) << "right " << i;
        }
    }

    // Holds the position, fraction and output arrays every kernel reads and writes.
    RenderContext context;
    int count_ = 0;
};

// ---------------------------------------------------------------------------
// The formulas at the points where their values are known.

TEST_F(KernelTest, FractionZeroGivesTheFrameItselfInEveryMode)
{
    // A fixed seed makes failures repeat.
    std::mt19937 rng(7);
    for (const Cell& cell : kCells) {
        TestSample sample(cell.layout, cell.format, 64);
        sample.fillRandom(rng);
        Voice voice = sample.voice();
        for (int q : kQualities) {
            const Kernel kernel = selectKernel(q, voice);
            // Frames 62 and 63 are the last of 64, and frames 0 and 1 the first, where Medium and
            // High read neighbours in the zeroed tail or lead; at f = 0 those neighbours must not
            // change the result.
            for (int idx : {0, 1, 30, 62, 63}) {
                const Frame out = renderOne(kernel, voice, idx, 0.0f);
                // Exact equality: f = 0 must give the stored value as valueAt decodes it,
                // untouched by the formula.
                EXPECT_EQ(out.left, sample.value(idx, 0)) << cell.name << ' ' << qualityName(q) << ' ' << idx;
                EXPECT_EQ(out.right, sample.value(idx, 1)) << cell.name << ' ' << qualityName(q) << ' ' << idx;
            }
        }
    }
}

TEST_F(KernelTest, ConstantSignalGivesTheConstantInEveryMode)
{
    struct Constant {
        const char* name;
        Layout layout;
        int format;
        double value;
    };
    // A constant makes every difference in the formulas zero, so each mode must return it exactly
    // whatever f is.
    const Constant constants[] = {
        {"Mono8", Layout::mono, 8, -77},
        {"Stereo16", Layout::interleaved, 16, -12345},
        {"Split16", Layout::split, 16, 32767},
        {"Mono24", Layout::mono, 24, 0x5a5a5a},
        {"Stereo32", Layout::interleaved, 32, -2147483647},
        {"MonoFloat", Layout::mono, 33, 0.1875},
        {"StereoDouble", Layout::interleaved, 64, -0.625},
    };
    for (const Constant& c : constants) {
        TestSample sample(c.layout, c.format, 32);
        for (int k = -3; k <= 38; ++k) // into the margins: every point read is the constant
            for (int ch = 0; ch < 2; ++ch)
                sample.set(k, ch, c.value);
        Voice voice = sample.voice();
        voice.loopOn = 1; // frames + 4 playable, reading the constant tail
        voice.loopEnd = 32;
        // The decoded constant, for example -77 for Mono8 after the round trip through the 128
        // offset.
        const float want = sample.value(0, 0);
        for (int q : kQualities) {
            for (float f : {0.0f, 0.125f, 0.5f, 0.7071f, 0.99999994f}) {
                // With 32 frames and a loop the playable frames are 0..35; idx 35 makes High read
                // s(3) at frame 38, the last frame the fill loop above wrote.
                for (int idx : {0, 5, 31, 35}) {
                    const Frame out = renderOne(selectKernel(q, voice), voice, idx, f);
                    EXPECT_EQ(out.left, want) << c.name << ' ' << qualityName(q) << " f=" << f << " idx=" << idx;
                    EXPECT_EQ(out.right, want) << c.name << ' ' << qualityName(q) << " f=" << f << " idx=" << idx;
                }
            }
        }
    }
}

TEST_F(KernelTest, ImpulseHalfwayGivesEachModesKnownValue)
{
    struct Case {
        int quality;
        float value;
    };
    // s-2 .. s3 = 0, 0, 0, 1, 0, 0 at f = 0.5.
    for (const Case& c : {Case{kQualityNormal, 0.5f}, Case{kQualityMedium, 0.5625f}, Case{kQualityHigh, 0.5859375f}}) {
        // 16-bit and float data both decode the impulse to 1.0, so the integer and floating read
        // paths are both checked. Normal gives 0 + (1 - 0) * 0.5 = 0.5. Medium gives 0.5 * (0.5 +
        // 0.5 * (2 - 0.75)) = 0.5625.
        for (int format : {16, 33}) {
            TestSample sample(Layout::mono, format, 16);
            sample.set(8, 0, 1);
            Voice voice = sample.voice();
            // idx 7 puts the impulse at s(1), frame 8.
            const Frame out = renderOne(selectKernel(c.quality, voice), voice, 7, 0.5f);
            EXPECT_EQ(out.left, c.value) << qualityName(c.quality) << ' ' << format;
            EXPECT_EQ(out.right, c.value) << qualityName(c.quality) << ' ' << format;
        }
    }
}

TEST_F(KernelTest, LinearBetweenExtreme32BitSamplesDoesNotWrap)
{
    // Linear interpolation between -2147483647 and 2147483647. As floats both round to ±2^31, and
    // -2^31 + 2^32 * 0.5 is exactly 0; computing s1 - s0 in 32-bit integers would overflow
    // instead.
    TestSample sample(Layout::mono, 32, 4);
    sample.set(1, 0, -2147483647);
    sample.set(2, 0, 2147483647);
    Voice voice = sample.voice();
    const Frame out = renderOne(selectKernel(kQualityNormal, voice), voice, 1, 0.5f);
    EXPECT_EQ(out.left, 0.0f);
    EXPECT_EQ(out.right, 0.0f);
}

// ---------------------------------------------------------------------------
// Resident voices at the ends of their data.

TEST_F(KernelTest, OneShotInterpolatesIntoTheTailAndIsSilentFromFramesOn)
{
    struct Case {
        const char* name;
        int loopOn;
        int idx;
        bool silent;
    };
    const Case cases[] = {
        {"LastFrame", 0, 99, false},
        {"FirstFramePastTheEnd", 0, 100, true},
        {"FarPastTheEnd", 0, 5000, true},
        {"BeforeFrameZero", 0, -1, true},
        {"LoopingPlaysFourFramesMore", 1, 103, false},
        {"LoopingSilentAtFramesPlusFour", 1, 104, true},
    };
    // With loopEnd at frames the playable range grows by four frames, 0..103 here, while a
    // one-shot stops after frame 99; -1 is silent even though the lead holds readable zeros there.
    std::mt19937 rng(11);
    for (const Cell& cell : kCells) {
        TestSample sample(cell.layout, cell.format, 100);
        sample.fillRandom(rng);
        for (const Case& c : cases) {
            Voice voice = sample.voice();
            voice.loopOn = c.loopOn;
            voice.loopEnd = c.loopOn ? 100 : kNoLoopEnd;
            for (int q : kQualities) {
                const Frame out = renderOne(selectKernel(q, voice), voice, c.idx, 0.5f);
                // Playable frames use the formula over the stored data, tail zeros included.
                const Frame want = c.silent ? Frame{0, 0}
                                            : expected(q, sample.stereo(),
                                                       [&](int k, int ch) { return sample.value(k, ch); }, c.idx, 0.5f);
                EXPECT_EQ(out.left, want.left) << cell.name << ' ' << c.name << ' ' << qualityName(q);
                EXPECT_EQ(out.right, want.right) << cell.name << ' ' << c.name << ' ' << qualityName(q);
            }
        }
    }
    // The last frame really leans on the tail's zeros.
    TestSample sample(Layout::mono, 16, 100);
    // Frame 99 holds 1000 and frame 100 is the first tail value, 0: 1000 + (0 - 1000) * 0.25 =
    // 750.
    sample.set(99, 0, 1000);
    Voice voice = sample.voice();
    EXPECT_EQ(renderOne(selectKernel(kQualityNormal, voice), voice, 99, 0.25f).left, 750.0f);
}

TEST_F(KernelTest, LoopingVoicePastLoopEndReadsTheLoopGuard)
{
    std::mt19937 rng(13);
    for (const Cell& cell : kCells) {
        TestSample sample(cell.layout, cell.format, 1000);
        sample.fillRandom(rng);
        // Copies the loop's head from frame 100 to after frame 900, so frame 900 + k reads like
        // frame 100 + k for as many frames as kLoopHeadBytes covers.
        sample.layLoopGuard(100, 900);
        Voice voice = sample.voice();
        voice.loopOn = 1;
        voice.loopStart = 100;
        voice.loopEnd = 900;
        for (int q : kQualities) {
            // Entries 0 and 1 render frames 902 and 102 with one fraction, entries 2 and 3 render
            // 903 and 103 with another; frames past 900 copy those past 100, so each pair must
            // match, High's six points included.
            setBlock({902, 102, 903, 103, 0}, {0.375f, 0.375f, 0.875f, 0.875f, 0.0f}, 4);
            selectKernel(q, voice)(context, voice, 4);
            // Only left is checked against zero; it keeps the equalities from passing on an
            // all-silent render.
            EXPECT_NE(context.outLeft[1], 0.0f);
            EXPECT_EQ(context.outLeft[0], context.outLeft[1]) << cell.name << ' ' << qualityName(q);
            EXPECT_EQ(context.outRight[0], context.outRight[1]) << cell.name << ' ' << qualityName(q);
            EXPECT_EQ(context.outLeft[2], context.outLeft[3]) << cell.name << ' ' << qualityName(q);
            EXPECT_EQ(context.outRight[2], context.outRight[3]) << cell.name << ' ' << qualityName(q);
        }
    }
}

// ---------------------------------------------------------------------------
// Every member against the formulas on random data, selected as the render
// loop selects it.

// Each instruction-set variant, and resident kernels with the once-per-block
// fast path and with every frame tested, against the same one-frame formulas.
struct Variant {
    const char* name;
    KernelVariant variant;
    bool fastPath;
};

// Streamed suites use only entries 0 and 2, the fast-path ones.
const Variant kVariants[] = {
    {"SSE2", KernelVariant::sse2, true},
    {"SSE2EveryFrameTested", KernelVariant::sse2, false},
    {"AVX2", KernelVariant::avx2, true},
    {"AVX2EveryFrameTested", KernelVariant::avx2, false},
};

using CellVariant = std::tuple<Cell, Variant>;

// Parameterised on a cell and a variant; AVX2 cases are skipped on processors without AVX2 instead
// of failing.
class CellVariantTest : public KernelTest, public ::testing::WithParamInterface<CellVariant> {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // GTEST_SKIP inside SetUp ends the test before its body runs.
        if (variant().variant == KernelVariant::avx2 && !avx2Available())
            GTEST_SKIP() << "this processor has no AVX2";
    }

    const Cell& cell() const { return std::get<0>(GetParam()); }
    const Variant& variant() const { return std::get<1>(GetParam()); }

    Kernel kernelFor(int quality, const Voice& voice) const
    {
        return selectKernelVariant(variant().variant, variant().fastPath, quality, voice);
    }
};

using ResidentCellTest = CellVariantTest;

// Positions of a block, absolute and wrapped as the render loop leaves them
// for a resident voice.
struct Positions {
    const char* name;
    std::vector<int32_t> positions;
    std::vector<float> fractions;
};

// Mostly playable positions, some at and around both ends, some wild: the
// block as a whole is not inside the data.
Positions mixedPositions(std::mt19937& rng, int limit)
{
    // positions and fractions get kBlock + 4 entries, enough for every count and its extra entry.
    Positions p{"mixed", {}, {}};
    std::uniform_int_distribution<int> anywhere(0, limit - 1);
    std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
    for (int i = 0; i < kBlock + 4; ++i) {
        // Every 16th entry cycles through the edge cases: limit, the last playable frame, frame 0,
        // a negative frame, and one near INT32_MAX. For example, i = 3 gives -5 and i = 4 gives
        // INT32_MAX - 4; the rest are random playable frames.
        const int pick = i % 16;
        p.positions.push_back(pick == 0   ? limit
                              : pick == 1 ? limit - 1
                              : pick == 2 ? 0
                              : pick == 3 ? -2 - i
                              : pick == 4 ? INT32_MAX - i
                                          : anywhere(rng));
        // Fractions are capped below 1, so rounding inside the distribution cannot give f = 1.
        p.fractions.push_back(std::min(fraction(rng), 0.99999994f));
    }
    return p;
}

// Every position inside the data: a looping voice crossing its wrap point
// (loop over the whole sample), a one-shot reaching its last frame.
Positions insidePositions(std::mt19937& rng, int frames, bool loopOn, int count)
{
    Positions p{"inside", {}, {}};
    std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
    // A looping voice plays to frames + 4 before it wraps.
    const int limit = loopOn ? frames + 4 : frames;
    // A looping block starts 60 frames before the end and moves 11/8 frames per entry, so it
    // crosses the wrap; a one-shot block runs frame by frame onto its last frame.
    int base = loopOn ? frames - 60 : std::max(0, limit - count);
    for (int i = 0; i <= count; ++i) {
        int at = base + (loopOn ? i * 11 / 8 : i);
        // With 300 frames base is 240, and i = 47 gives 240 + 64 = 304 = limit. at becomes 4 and
        // base drops to -60, so later entries stay past the wrap.
        if (loopOn && at >= limit) {
            at -= frames;
            base -= frames;
        }
        // The clamp keeps the last entries of a one-shot on frame frames - 1; with count 256, base
        // is 44 and i = 256 would reach 300.
        p.positions.push_back(std::min(at, limit - 1));
        p.fractions.push_back(std::min(fraction(rng), 0.99999994f));
    }
    return p;
}

TEST_P(ResidentCellTest, MatchesTheFormulasExactly)
{
    // Seeds differ per cell so each parameter gets its own data.
    std::mt19937 rng(uint32_t(cell().format * 7 + int(cell().layout)));
    constexpr int frames = 300;
    TestSample sample(cell().layout, cell().format, frames);
    sample.fillRandom(rng);
    const auto valueOf = [&](int k, int ch) { return sample.value(k, ch); };

    for (int loopOn : {0, 1}) {
        const int limit = loopOn ? frames + 4 : frames;
        // Block edges of both lane widths, a partial last group, one frame.
        for (int count : {kBlock, 255, 253, 9, 8, 7, 6, 5, 4, 3, 2, 1}) {
            for (const Positions& block : {mixedPositions(rng, limit), insidePositions(rng, frames, loopOn, count)}) {
                for (int q : kQualities) {
                    Voice voice = sample.voice();
                    voice.loopOn = loopOn;
                    voice.loopStart = 0;
                    voice.loopEnd = loopOn ? frames : kNoLoopEnd;
                    // Sentinels: a resident kernel must leave position and fraction as they were.
                    voice.position = 77;
                    voice.fraction = 0.25f;
                    setBlock(block.positions, block.fractions, count);
                    kernelFor(q, voice)(context, voice, count);

                    for (int i = 0; i < count; ++i) {
                        const int idx = block.positions[size_t(i)];
                        // The unsigned comparison turns negative frames into huge values (-5
                        // becomes 4294967291), so one test rejects both ends.
                        const bool playable = uint32_t(idx) < uint32_t(limit);
                        const Frame want = playable
                                               ? expected(q, sample.stereo(), valueOf, idx, block.fractions[size_t(i)])
                                               : Frame{0, 0};
                        ASSERT_EQ(context.outLeft[i], want.left) << qualityName(q) << ' ' << block.name << " loopOn="
                                                                 << loopOn << " count=" << count << " i=" << i
                                                                 << " idx=" << idx;
                        ASSERT_EQ(rightOut(voice, i), want.right) << qualityName(q) << ' ' << block.name
                                                                  << " loopOn=" << loopOn << " count=" << count
                                                                  << " i=" << i << " idx=" << idx;
                    }
                    expectUntouchedPastCount();
                    // The render loop moves resident voices; the kernel leaves them alone.
                    EXPECT_EQ(voice.position, 77);
                    EXPECT_EQ(voice.fraction, 0.25f);
                    EXPECT_EQ(voice.active, 1);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Streamed voices: a resident start and three buffers filled by hand as the
// stream readers fill them, with 48 bytes of the neighbouring frames on either
// side of each buffer's frames.

constexpr int kStreamMargin = 48;

class TestStream {
public:
    // The full sample must outlive the stream, which keeps a reference to it.
    TestStream(const TestSample& full, int residentFrames, int bufferFrames)
        : full_(full),
          resident_(full.planeCount()),
          bufferFrames_(bufferFrames)
    {
        // The resident start as the store reads it: the frames, then 144 bytes
        // of what follows them in the file.
        const size_t bytes = size_t(residentFrames) * full.step();
        // Each plane gets the resident frames plus kLoopHeadBytes beyond them from the full
        // sample, so reads just past residentFrames see the frames that follow, not zeros.
        for (int p = 0; p < full.planeCount(); ++p) {
            resident_[size_t(p)] = std::make_unique<Block>(kBlockLeadBytes, bytes, kLoopHeadBytes);
            std::memcpy(resident_[size_t(p)]->data(), full.plane(p), bytes + kLoopHeadBytes);
        }
        // The declared buffer size; fill can place more frames than this in a buffer.
        stream.bufferFrames = bufferFrames;
        voice = full.voice();
        voice.residentFrames = residentFrames;
        voice.data = resident_[0]->data();
        voice.dataRight = full.layout() == Layout::split ? resident_[1]->data() : nullptr;
        voice.streamed = 1;
        voice.stream = &stream;
    }

    // Fills buffer b with frames from `startFrame` on, read from `source`
    // (frame k of the buffer is source frame startFrame + k, margins included).
    void fill(int b, int startFrame, const std::function<const uint8_t*(int plane, int frame)>& source,
              int extraFrames = 0)
    {
        // Each plane gets a Block with kStreamMargin bytes on either side of the buffer's frames.
        // Every frame in it, margins included, is copied from source, so the margins hold the
        // frames before and after the buffer.
        const int step = full_.step();
        const size_t span = size_t(bufferFrames_ + extraFrames) * step;
        for (int p = 0; p < full_.planeCount(); ++p) {
            auto block = std::make_unique<Block>(kStreamMargin, span, kStreamMargin);
            // 48 divides by every step a streamed cell has (2, 3, 4, 6, 8, 16); step 6, for
            // example, gives 8 frames each side and total = bufferFrames + extraFrames + 16.
            const int before = kStreamMargin / step;
            const int total = int((span + 2 * kStreamMargin) / step);
            // Source frames run from startFrame - before onward, so the source must hold frames
            // that far back.
            for (int k = 0; k < total; ++k)
                std::memcpy(block->data() + std::ptrdiff_t(k - before) * step, source(p, startFrame + k - before),
                            size_t(step));
            // Replaces any earlier Block of this slot; the stream fields below are pointed at the
            // new one.
            buffers_[size_t(b)][size_t(p)] = std::move(block);
        }
        stream.buffers[b].startFrame = startFrame;
        stream.buffers[b].data = buffers_[size_t(b)][0]->data();
        stream.buffers[b].dataRight =
            full_.layout() == Layout::split ? buffers_[size_t(b)][1]->data() : nullptr;
    }

    void fillStraight(int b, int startFrame)
    {
        // Reads the buffer's frames, margins included, straight from the full sample.
        fill(b, startFrame, [&](int p, int frame) { return full_.plane(p) + std::ptrdiff_t(frame) * full_.step(); });
    }

    Voice voice;
    VoiceStream stream;

private:
    const TestSample& full_;
    std::vector<std::unique_ptr<Block>> resident_;
    // Owns the buffer memory the stream's buffer pointers refer to.
    std::array<std::array<std::unique_ptr<Block>, 2>, kStreamBuffers> buffers_;
    int bufferFrames_;
};

using StreamedCellTest = CellVariantTest;

TEST_P(StreamedCellTest, MatchesTheFormulasExactly)
{
    const Cell& cell = this->cell();
    std::mt19937 rng(uint32_t(cell.format * 5 + int(cell.layout)));
    constexpr int frames = 2000;
    constexpr int resident = 40;
    // Resident frames 0..39 and three 104-frame buffers from 40, 144 and 248 cover frames up to
    // 351.
    constexpr int bufferFrames = 104;
    TestSample sample(cell.layout, cell.format, frames);
    sample.fillRandom(rng);
    const auto valueOf = [&](int k, int ch) { return sample.value(k, ch); };

    for (int q : kQualities) {
        TestStream ts(sample, resident, bufferFrames);
        ts.fillStraight(0, resident);
        ts.fillStraight(1, resident + bufferFrames);
        ts.fillStraight(2, resident + 2 * bufferFrames);
        ts.voice.position = 3;
        ts.voice.fraction = 0.5f;
        const Kernel kernel = kernelFor(q, ts.voice);

        // Two blocks at a ratio of about 1.37 reach the end of buffer C.
        const float ratio = 1.37f;
        // pos is relative to the voice's position and starts at its fraction.
        float pos = ts.voice.fraction;
        for (int count : {123, 128}) {
            std::vector<int32_t> positions;
            std::vector<float> fractions;
            // count + 1 entries: the last tells where the next block starts, and the kernel moves
            // the voice there.
            for (int i = 0; i <= count; ++i) {
                positions.push_back(int32_t(pos));
                fractions.push_back(pos - std::floor(pos));
                pos += ratio;
            }
            const int base = ts.voice.position;
            // Rebases pos on the entry at count, where the kernel moves the voice, so the next
            // block's positions are relative to it.
            pos -= float(positions[size_t(count)]);
            setBlock(positions, fractions, count);
            kernel(context, ts.voice, count);

            for (int i = 0; i < count; ++i) {
                // Streamed positions are relative, so the frame is the voice's position at the
                // block's start plus the entry.
                const int idx = base + positions[size_t(i)];
                const Frame want = expected(q, sample.stereo(), valueOf, idx, fractions[size_t(i)]);
                ASSERT_EQ(context.outLeft[i], want.left) << qualityName(q) << " i=" << i << " idx=" << idx;
                ASSERT_EQ(rightOut(ts.voice, i), want.right) << qualityName(q) << " i=" << i << " idx=" << idx;
            }
            expectUntouchedPastCount();
            // Unlike resident kernels, streamed kernels move the voice to the entry at count and
            // take its fraction.
            EXPECT_EQ(ts.voice.position, base + positions[size_t(count)]);
            EXPECT_EQ(ts.voice.fraction, fractions[size_t(count)]);
            EXPECT_EQ(ts.voice.active, 1);
        }
        // The first block ends at 3 + 169 = 172 and the second adds about 176, leaving the voice
        // near frame 348, inside buffer C (248..351).
        EXPECT_LT(ts.voice.position, resident + 3 * bufferFrames);
        EXPECT_GT(ts.voice.position, resident + 2 * bufferFrames);
    }
}

std::string cellName(const ::testing::TestParamInfo<CellVariant>& info)
{
    // Gives test names such as Mono16_SSE2.
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, ResidentCellTest,
                         ::testing::Combine(::testing::ValuesIn(kCells), ::testing::ValuesIn(kVariants)), cellName);

// Streamed 8-bit voices have no kernel (they are silent, tested below).
std::vector<Cell> streamedCells()
{
    // Drops the 8-bit cells.
    std::vector<Cell> cells;
    for (const Cell& c : kCells)
        if (c.format != 8)
            cells.push_back(c);
    return cells;
}

// Streamed kernels test every frame; the fast path is for resident ones.
INSTANTIATE_TEST_SUITE_P(Kernels, StreamedCellTest,
                         ::testing::Combine(::testing::ValuesIn(streamedCells()),
                                            ::testing::Values(kVariants[0], kVariants[2])),
                         cellName);

// ---------------------------------------------------------------------------
// Where a streamed frame is found.

class StreamedKernelTest : public KernelTest {
protected:
    StreamedKernelTest() : sample(Layout::mono, 16, 1000)
    {
        // Frame k holds k + 1, so every value names the frame it came from.
        for (int k = 0; k < 1000; ++k)
            sample.set(k, 0, k + 1);
    }

    // Source frames offset by `mark`, to tell which buffer a value came from.
    std::function<const uint8_t*(int, int)> marked(int mark)
    {
        // Each marked sample stays in marks_ for the whole test because the returned lambda holds
        // a reference to it; the unique_ptr keeps its address fixed while the vector grows.
        marks_.push_back(std::make_unique<TestSample>(Layout::mono, 16, 1000));
        TestSample& m = *marks_.back();
        for (int k = 0; k < 1000; ++k)
            m.set(k, 0, k + 1 + mark);
        // The plane argument is ignored: these samples are mono.
        return [&m](int, int frame) { return m.plane(0) + std::ptrdiff_t(frame) * m.step(); };
    }

    TestSample sample;
    std::vector<std::unique_ptr<TestSample>> marks_;
};

TEST_F(StreamedKernelTest, ReadsTheResidentDataUpToAndIncludingResidentFrames)
{
    // Buffer A, from frame 40, carries the mark 10000, so its values differ from the resident
    // ones.
    TestStream ts(sample, 40, 64);
    ts.fill(0, 40, marked(10000));
    ts.voice.position = 38;
    const Kernel kernel = selectKernel(kQualityNormal, ts.voice);
    // Relative positions 0..3 from 38 are frames 38..41.
    setBlock({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, 4);
    kernel(context, ts.voice, 4);
    EXPECT_EQ(context.outLeft[0], 39.0f);
    EXPECT_EQ(context.outLeft[1], 40.0f);
    EXPECT_EQ(context.outLeft[2], 41.0f); // frame 40 = residentFrames: still the resident tail
    // Frame 41 is the first one taken from buffer A: 41 + 1 + 10000.
    EXPECT_EQ(context.outLeft[3], 10042.0f);
    // 38 plus the entry at count, 4.
    EXPECT_EQ(ts.voice.position, 42);
}

TEST_F(StreamedKernelTest, TakesTheFirstBufferHoldingTheFrame)
{
    struct Case {
        const char* name;
        int startA, startB, startC;
        float want; // value at frame 300
    };
    // Frame 300 lies in a different set of buffers in each case, and the mark in the value shows
    // which buffer was read. OnlyC: A covers 100..163 and B 200..263, so C gives 301 + 30000.
    // BAndC: B (290..353) and C (280..343) both hold it, and B, the earlier slot, wins. All: A,
    // from 300, wins.
    const Case cases[] = {
        {"OnlyC", 100, 200, 290, 30301},
        {"BAndC", 100, 290, 280, 20301},
        {"All", 300, 290, 280, 10301},
    };
    for (const Case& c : cases) {
        TestStream ts(sample, 40, 64);
        ts.fill(0, c.startA, marked(10000));
        ts.fill(1, c.startB, marked(20000));
        ts.fill(2, c.startC, marked(30000));
        ts.voice.position = 300;
        setBlock({0, 1}, {0, 0}, 1);
        selectKernel(kQualityNormal, ts.voice)(context, ts.voice, 1);
        EXPECT_EQ(context.outLeft[0], c.want) << c.name;
        EXPECT_EQ(ts.voice.active, 1) << c.name;
    }
}

TEST_F(StreamedKernelTest, BufferReachingTheLoopEndHoldsFourFramesMore)
{
    struct Case {
        const char* name;
        int loopOn;
        int startA;
        bool found; // frame 303 in buffer A
    };
    // Buffers hold 64 frames. Start 236 ends on frame 299, next to loopEnd 300, and frame 303 is
    // the fourth frame past its end; start 238 reaches past loopEnd; start 232 ends on 295, too
    // short. Without a loop the extra frames do not count.
    const Case cases[] = {
        {"EndsAtLoopEnd", 1, 236, true},
        {"EndsPastLoopEnd", 1, 238, true},
        {"EndsBeforeLoopEnd", 1, 232, false},
        {"NoLoop", 0, 236, false},
    };
    for (const Case& c : cases) {
        TestStream ts(sample, 40, 64);
        // Eight extra frames are copied into A so the frames past its declared end hold data; the
        // stream still declares 64.
        ts.fill(0, c.startA, marked(10000), 8);
        ts.voice.loopOn = c.loopOn;
        ts.voice.loopStart = 100;
        ts.voice.loopEnd = c.loopOn ? 300 : kNoLoopEnd;
        ts.voice.position = 303;
        setBlock({0, 1}, {0, 0}, 1);
        selectKernel(kQualityNormal, ts.voice)(context, ts.voice, 1);
        // Found means frame 303 from A, 303 + 1 + 10000; not found means silence, and the voice
        // ends.
        EXPECT_EQ(context.outLeft[0], c.found ? 10304.0f : 0.0f) << c.name;
        EXPECT_EQ(ts.voice.active, c.found ? 1 : 0) << c.name;
    }
}

TEST_F(StreamedKernelTest, WrapsAtTheLoopAndMovesAPendingRequestBack)
{
    struct Case {
        const char* name;
        int requestPending;
        int nextRequestAfter;
        int pendingAfter;
    };
    const Case cases[] = {
        {"Pending", 1, 564 - 200, 0},
        {"NotPending", 0, 564, 0},
    };
    for (const Case& c : cases) {
        for (int q : kQualities) {
            // Loop 300..500; A holds the loop's end with its head laid after it,
            // B the loop's start.
            TestStream ts(sample, 16, 64);
            // Frames from 500 on read as frame - 200, the loop head laid after the loop end.
            const auto looped = [&](int, int frame) {
                return sample.plane(0) + std::ptrdiff_t(frame >= 500 ? frame - 200 : frame) * sample.step();
            };
            // A covers 436..499 and, with 8 extra frames, the looped head after 500; B covers the
            // loop start, 300..363.
            ts.fill(0, 436, looped, 8);
            ts.fill(1, 300, looped);
            ts.voice.loopOn = 1;
            ts.voice.loopStart = 300;
            ts.voice.loopEnd = 500;
            ts.voice.position = 440;
            ts.stream.nextRequest = 564;
            ts.stream.requestPending = c.requestPending;

            std::vector<int32_t> positions;
            std::vector<float> fractions;
            for (int i = 0; i <= 100; ++i) {
                positions.push_back(i);
                fractions.push_back(0.625f);
            }
            setBlock(positions, fractions, 100);
            selectKernel(q, ts.voice)(context, ts.voice, 100);

            for (int i = 0; i < 100; ++i) {
                // 440 + i up to loopEnd + 3, then 200 frames back.
                const int idx = 440 + i < 504 ? 440 + i : 240 + i;
                // Neighbour reads follow the loop too: past frame 499 they take the looped values.
                const Frame want = expected(
                    q, false, [&](int k, int) { return sample.value(k >= 500 ? k - 200 : k, 0); }, idx, 0.625f);
                ASSERT_EQ(context.outLeft[i], want.left) << c.name << ' ' << qualityName(q) << " i=" << i;
            }
            // 440 + 100 = 540, wrapped by the loop length 200 to 340.
            EXPECT_EQ(ts.voice.position, 340) << c.name;
            EXPECT_EQ(ts.voice.fraction, 0.625f) << c.name;
            EXPECT_EQ(ts.voice.active, 1) << c.name;
            // A pending request moves back by the loop length as well, 564 to 364; requestPending
            // ends at 0 either way.
            EXPECT_EQ(ts.stream.nextRequest, c.nextRequestAfter) << c.name;
            EXPECT_EQ(ts.stream.requestPending, c.pendingAfter) << c.name;
        }
    }
}

TEST_F(StreamedKernelTest, WrapsAtTheEndOfTheBlock)
{
    TestStream ts(sample, 16, 64);
    ts.fillStraight(0, 436);
    ts.voice.loopOn = 1;
    ts.voice.loopStart = 300;
    ts.voice.loopEnd = 500;
    ts.voice.position = 440;
    ts.stream.nextRequest = 564;
    ts.stream.requestPending = 1;
    // Only the entry at count crosses the loop: 440 + 64 = 504 = loopEnd + 4 wraps to 304, so the
    // wrap happens when the voice is moved, not during rendering.
    setBlock({0, 1, 2, 3, 64}, {0, 0, 0, 0, 0.5f}, 4);
    selectKernel(kQualityNormal, ts.voice)(context, ts.voice, 4);
    // Frame 440 holds 441.
    EXPECT_EQ(context.outLeft[0], 441.0f);
    EXPECT_EQ(ts.voice.position, 304);
    EXPECT_EQ(ts.voice.fraction, 0.5f);
    // The pending request moves back by 200 and is cleared.
    EXPECT_EQ(ts.stream.nextRequest, 364);
    EXPECT_EQ(ts.stream.requestPending, 0);
}

TEST_F(StreamedKernelTest, FrameNowhereToBeFoundAsksTheSchedulerThenEndsTheVoiceSilently)
{
    // The buffers hold frames long played; the position is past all of them.
    // The scheduler gets the frame as its next request; with no reader to fill
    // a buffer the frame stays missing.
    for (int q : kQualities) {
        TestStream ts(sample, 40, 64);
        ts.fillStraight(0, 40);
        ts.fillStraight(1, 104);
        // The buffers cover frames 40..231, well before 600.
        ts.fillStraight(2, 168);
        ts.voice.position = 600;
        ts.voice.fraction = 0.5f;
        std::vector<int32_t> positions;
        std::vector<float> fractions;
        for (int i = 0; i <= 40; ++i) {
            positions.push_back(i);
            fractions.push_back(0.5f);
        }
        setBlock(positions, fractions, 40);
        selectKernel(q, ts.voice)(context, ts.voice, 40);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(context.outLeft[i], 0.0f) << qualityName(q) << ' ' << i;
            EXPECT_EQ(rightOut(ts.voice, i), 0.0f) << qualityName(q) << ' ' << i;
        }
        expectUntouchedPastCount();
        EXPECT_EQ(ts.voice.active, 0);
        // The block's last frame, 600 + 39.
        EXPECT_EQ(ts.stream.nextRequest, 639);
        // 600 plus the entry at count, 40; the voice is moved even though it ended.
        EXPECT_EQ(ts.voice.position, 640);
        EXPECT_EQ(ts.voice.fraction, 0.5f);
    }
}

TEST_F(StreamedKernelTest, EndOfAOneShotIsSilentAndEndsTheVoice)
{
    TestStream ts(sample, 40, 64);
    ts.fillStraight(0, 40);
    // B covers 936..999, the last frames of the 1000-frame sample.
    ts.fillStraight(1, 936);
    ts.voice.position = 996;
    setBlock({0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    selectKernel(kQualityNormal, ts.voice)(context, ts.voice, 8);
    // Frames 996..999 play their k + 1 values; 1000..1003 lie past the sample's end.
    const float want[8] = {997, 998, 999, 1000, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(context.outLeft[i], want[i]) << i;
    // 996 + 8: the voice still moves to the entry at count.
    EXPECT_EQ(ts.voice.position, 1004);
    EXPECT_EQ(ts.voice.active, 0);
    // Past the end nothing is looked for.
    EXPECT_EQ(ts.stream.nextRequest, 0);
}

TEST_F(StreamedKernelTest, ABufferStillBeingReadPlaysSilentAndTheVoiceGoesOn)
{
    struct Case {
        const char* name;
        Layout layout;
        bool leftBusy, rightBusy;
    };
    const Case cases[] = {
        {"Mono", Layout::mono, true, false},
        {"SplitLeft", Layout::split, true, false},
        {"SplitRight", Layout::split, false, true},
    };
    for (const Case& c : cases) {
        TestSample full(c.layout, 16, 1000);
        // Right values carry 5000 more, so the right output shows which plane it came from; mono
        // writes only channel 0.
        for (int k = 0; k < 1000; ++k)
            for (int ch = 0; ch < (full.stereo() ? 2 : 1); ++ch)
                full.set(k, ch, k + 1 + 5000 * ch);
        TestStream ts(full, 40, 64);
        ts.fillStraight(0, 40);
        StreamBuffer& buffer = ts.stream.buffers[0];
        // busy covers the left or only plane and busyRight the right plane of a split voice;
        // either one silences the frame on both sides.
        buffer.busy = c.leftBusy;
        buffer.busyRight = c.rightBusy;
        ts.voice.position = 50;

        // The audio thread never waits for the disk: the frames of a buffer
        // whose read is under way are silent, and counted.
        setBlock({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, 4);
        selectKernel(kQualityNormal, ts.voice)(context, ts.voice, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(context.outLeft[i], 0.0f) << c.name;
            EXPECT_EQ(rightOut(ts.voice, i), 0.0f) << c.name;
        }
        // One underrun per silent frame.
        EXPECT_EQ(ts.stream.underruns, 4) << c.name;
        EXPECT_EQ(ts.voice.active, 1) << c.name;

        // Once the read is done the same frames play.
        buffer.busy = buffer.busyRight = 0;
        // The first render moved the voice to 54, so it is put back.
        ts.voice.position = 50;
        setBlock({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, 4);
        selectKernel(kQualityNormal, ts.voice)(context, ts.voice, 4);
        for (int i = 0; i < 4; ++i) {
            // Frame 50 + i holds 51 + i.
            EXPECT_EQ(context.outLeft[i], float(51 + i)) << c.name;
            EXPECT_EQ(rightOut(ts.voice, i), float(51 + i + (c.layout == Layout::split ? 5000 : 0))) << c.name;
        }
    }
}

// A block read from several places: every frame sounds what lies where it
// falls (the resident start, one of the buffers, silence), wherever the
// runs of frames from one place begin and end, in whatever order the
// positions visit them.
TEST_F(KernelTest, StreamedFramesComeFromWhereTheyLieAcrossEveryEdge)
{
    struct Pattern {
        const char* name;
        int start; // the voice's position
        int count;
        float (*at)(int i); // frame i's position relative to start
    };
    const Pattern patterns[] = {
        {"Rising", 3, 123, [](int i) { return 0.5f + 1.37f * float(i); }},
        {"Slow", 90, 101, [](int i) { return 0.125f + 0.5f * float(i); }},
        {"BackAcrossAnEdge", 60, 100, [](int i) { return 1.5f * float(i) - (i < 40 ? 0.0f : 44.75f); }},
        {"HeldThenLeaping", 30, 60, [](int i) { return i < 10 ? 0.75f : 0.75f + 3.1f * float(i - 10); }},
        {"ToAndFroEveryThreeFrames", 100, 50, [](int i) { return float((i / 3) % 2 ? i - 90 : i) + 0.375f; }},
        {"UpAndDownOverTheResidentEnd", 36, 20, [](int i) { return float(i < 10 ? i : 20 - i) + 0.5f; }},
    };
    // Resident frames up to 40; buffers of 64 frames from 40, 104 and 168,
    // each with its own mark added to its values.
    constexpr int kResident = 40, kLength = 64;
    constexpr int kStarts[] = {40, 104, 168};
    struct Buffers {
        const char* name;
        int slotOf[3];   // the slot holding the buffer from kStarts[k]
        int busy;        // the slot whose read is under way, or -1
        int missing;     // the buffer (of kStarts) never read, or -1
    };
    // slotOf puts buffers in different slots, so the rotated case checks that a frame is found by
    // its start frame, not by slot order.
    const Buffers buffers[] = {
        {"InOrder", {0, 1, 2}, -1, -1},
        {"Rotated", {1, 2, 0}, -1, -1},
        {"MiddleBeingRead", {0, 1, 2}, 1, -1},
        {"LastMissing", {2, 0, 1}, -1, 2},
    };
    // Slot s adds 2000 * (s + 1), so a value tells which slot it came from.
    const auto markOf = [](int slot) { return 2000 * (slot + 1); };
    const Variant variants[] = {kVariants[0], kVariants[2]};

    for (const Layout layout : {Layout::mono, Layout::interleaved, Layout::split}) {
        TestSample full(layout, 16, 1000);
        std::vector<std::unique_ptr<TestSample>> marked;
        // One marked copy per slot, holding the full sample's values plus that slot's mark.
        for (int slot = 0; slot < kStreamBuffers; ++slot) {
            marked.push_back(std::make_unique<TestSample>(layout, 16, 1000));
            for (int k = 0; k < 1000; ++k)
                for (int ch = 0; ch < (full.stereo() ? 2 : 1); ++ch) {
                    full.set(k, ch, k + 1 + 10000 * ch);
                    marked.back()->set(k, ch, k + 1 + 10000 * ch + markOf(slot));
                }
        }
        for (const Buffers& b : buffers) {
            for (const Pattern& pattern : patterns) {
                for (const Variant& variant : variants) {
                    if (variant.variant == KernelVariant::avx2 && !avx2Available())
                        continue;
                    for (int q : kQualities) {
                        TestStream ts(full, kResident, kLength);
                        // Fills each present buffer's slot from that slot's marked copy; a missing
                        // buffer's slot stays as TestStream left it.
                        for (int k = 0; k < 3; ++k) {
                            if (k == b.missing)
                                continue;
                            const TestSample& m = *marked[size_t(b.slotOf[k])];
                            ts.fill(b.slotOf[k], kStarts[k], [&m](int p, int frame) {
                                return m.plane(p) + std::ptrdiff_t(frame) * m.step();
                            });
                        }
                        if (b.busy >= 0)
                            ts.stream.buffers[b.busy].busy = ts.stream.buffers[b.busy].busyRight = 1;
                        ts.voice.position = pattern.start;

                        std::vector<int32_t> positions;
                        std::vector<float> fractions;
                        for (int i = 0; i <= pattern.count; ++i) {
                            const float at = pattern.at(i);
                            // floor, not the int cast, because positions go negative: -86.625 must
                            // give frame -87 with fraction 0.375, where truncation would give -86.
                            positions.push_back(int32_t(std::floor(at)));
                            fractions.push_back(at - std::floor(at));
                        }
                        setBlock(positions, fractions, pattern.count);
                        selectKernelVariant(variant.variant, true, q, ts.voice)(context, ts.voice, pattern.count);

                        int underruns = 0;
                        bool lost = false;
                        for (int i = 0; i < pattern.count; ++i) {
                            const int idx = pattern.start + positions[size_t(i)];
                            // Frames up to 40 count as resident, as
                            // ReadsTheResidentDataUpToAndIncludingResidentFrames shows for frame
                            // 40; the others map to buffer (idx - 40) / 64, so frame 110 is in
                            // buffer 1.
                            const int k = idx <= kResident ? -1 : (idx - kStarts[0]) / kLength;
                            ASSERT_LT(k, 3) << pattern.name << " reaches past the buffers";
                            // A busy buffer's frames are silent and counted as underruns; a
                            // missing buffer's frames are silent and end the voice.
                            const bool busy = k >= 0 && b.slotOf[k] == b.busy;
                            const bool found = k < 0 || (k != b.missing && !busy);
                            underruns += busy;
                            lost = lost || (k >= 0 && k == b.missing);
                            // Neighbours read from a buffer's margins come from the same marked
                            // copy, so expected adds one mark to every point.
                            const int mark = k < 0 ? 0 : markOf(b.slotOf[k]);
                            const Frame want =
                                found ? expected(
                                            q, full.stereo(),
                                            [&](int frame, int ch) { return float(frame + 1 + 10000 * ch + mark); },
                                            idx, fractions[size_t(i)])
                                      : Frame{0.0f, 0.0f};
                            const auto where = [&] {
                                return std::string(b.name) + ' ' + pattern.name + ' ' + variant.name + ' ' +
                                       qualityName(q) + " layout " + std::to_string(int(layout)) + " i=" +
                                       std::to_string(i) + " idx=" + std::to_string(idx);
                            };
                            ASSERT_EQ(context.outLeft[i], want.left) << where();
                            ASSERT_EQ(rightOut(ts.voice, i), want.right) << where();
                        }
                        expectUntouchedPastCount();
                        EXPECT_EQ(ts.stream.underruns, underruns) << b.name << ' ' << pattern.name;
                        EXPECT_EQ(ts.voice.active, lost ? 0 : 1) << b.name << ' ' << pattern.name;
                        // The voice moves to the entry at count whether or not frames were lost.
                        EXPECT_EQ(ts.voice.position, pattern.start + positions[size_t(pattern.count)]);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------

TEST_F(StreamedKernelTest, AdvanceOnlyMovesTheVoiceAsAKernelWouldAndWritesNothing)
{
    struct Case {
        const char* name;
        int loopOn;
        int position;
        int requestPending;
        int positionAfter, nextRequestAfter, pendingAfter, activeAfter;
    };
    // 100 frames at ratio 1, loop 300..500 when on; nextRequest starts at 564.
    const Case cases[] = {
        {"Straight", 0, 100, 1, 200, 564, 1, 1},
        {"WrapsInTheBlock", 1, 440, 1, 340, 364, 0, 1},
        {"WrapsAtTheEnd", 1, 404, 1, 304, 364, 0, 1},
        {"WrapsWithoutRequest", 1, 440, 0, 340, 564, 0, 1},
        {"NoLoopReachesEnd", 0, 950, 0, 1050, 564, 0, 0},
    };
    // Worked cases: 440 + 100 = 540 wraps by 200 to 340; 404 + 100 = 504 = loopEnd + 4 wraps to
    // 304; a pending request moves from 564 to 364 and is cleared; without a loop, 950 + 100
    // passes the 1000 frames and ends the voice.
    for (const Case& c : cases) {
        TestStream ts(sample, 40, 64);
        ts.voice.loopOn = c.loopOn;
        ts.voice.loopStart = 300;
        ts.voice.loopEnd = c.loopOn ? 500 : kNoLoopEnd;
        ts.voice.position = c.position;
        ts.stream.nextRequest = 564;
        ts.stream.requestPending = c.requestPending;
        std::vector<int32_t> positions;
        std::vector<float> fractions;
        for (int i = 0; i <= 100; ++i) {
            positions.push_back(i);
            fractions.push_back(0.25f);
        }
        setBlock(positions, fractions, 100);
        // count_ of 0 makes expectUntouchedPastCount check slots 0..7, which advanceOnly must not
        // write.
        count_ = 0;
        advanceOnly(context, ts.voice, 100);
        EXPECT_EQ(ts.voice.position, c.positionAfter) << c.name;
        EXPECT_EQ(ts.voice.fraction, 0.25f) << c.name;
        EXPECT_EQ(ts.stream.nextRequest, c.nextRequestAfter) << c.name;
        EXPECT_EQ(ts.stream.requestPending, c.pendingAfter) << c.name;
        EXPECT_EQ(ts.voice.active, c.activeAfter) << c.name;
        expectUntouchedPastCount();
    }
}

// ---------------------------------------------------------------------------
// Selection.

TEST_F(KernelTest, EveryCombinationHasItsOwnMember)
{
    // Counts distinct function pointers: 13 resident cells and 11 streamed ones (no 8-bit), each
    // in three qualities, 39 + 33 = 72.
    std::set<Kernel> members;
    for (const Cell& cell : kCells) {
        TestSample sample(cell.layout, cell.format, 8);
        for (int streamed : {0, 1}) {
            if (streamed && cell.format == 8)
                continue;
            // The streamed member is chosen only when a stream is attached, as the next test
            // shows.
            VoiceStream stream;
            Voice voice = sample.voice();
            voice.streamed = streamed;
            voice.stream = streamed ? &stream : nullptr;
            for (int q : kQualities)
                members.insert(selectKernel(q, voice));
        }
    }
    EXPECT_EQ(members.size(), 72u);
}

TEST_F(KernelTest, StreamedFlagWithoutAStreamPlaysResident)
{
    TestSample sample(Layout::mono, 16, 8);
    Voice voice = sample.voice();
    const Kernel resident = selectKernel(kQualityHigh, voice);
    // The flag alone still selects the resident member.
    voice.streamed = 1;
    EXPECT_EQ(selectKernel(kQualityHigh, voice), resident);
    VoiceStream stream;
    voice.stream = &stream;
    EXPECT_NE(selectKernel(kQualityHigh, voice), resident);
}

TEST_F(KernelTest, QualityOutsideTheThreeModesPlaysAsNormal)
{
    TestSample sample(Layout::interleaved, 24, 8);
    const Voice voice = sample.voice();
    // Both out-of-range values select Normal's member.
    EXPECT_EQ(selectKernel(3, voice), selectKernel(kQualityNormal, voice));
    EXPECT_EQ(selectKernel(-1, voice), selectKernel(kQualityNormal, voice));
}

TEST_F(KernelTest, CombinationsWithoutAMemberAreSilentAndLeaveTheVoiceAlone)
{
    struct Case {
        const char* name;
        Layout layout;
        int format;
        bool streamed;
        bool withData;
    };
    // Neither Split24 nor StreamedSplit32 appears among kCells' combinations, 8-bit voices have no
    // streamed member, and the last two lack a data pointer the resident kernels read.
    const Case cases[] = {
        {"StreamedMono8", Layout::mono, 8, true, true},
        {"StreamedStereo8", Layout::interleaved, 8, true, true},
        {"Split24", Layout::split, 24, false, true},
        {"StreamedSplit32", Layout::split, 32, true, true},
        {"ResidentWithoutMemory", Layout::mono, 16, false, false},
        {"ResidentSplitWithoutRightPlane", Layout::split, 16, false, false},
    };
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        TestSample sample(c.layout, c.format, 300);
        sample.fillRandom(rng);
        VoiceStream stream;
        // Request fields start at set values, so any change by the kernel shows.
        stream.nextRequest = 300;
        stream.requestPending = 1;
        Voice voice = sample.voice();
        voice.streamed = c.streamed;
        voice.stream = c.streamed ? &stream : nullptr;
        voice.position = 10;
        voice.fraction = 0.5f;
        if (!c.withData) {
            // For the split case only the right plane is removed; data keeps the left plane.
            voice.dataRight = nullptr;
            if (c.layout == Layout::mono)
                voice.data = nullptr;
        }
        for (int q : kQualities) {
            std::vector<int32_t> positions;
            std::vector<float> fractions;
            for (int i = 0; i <= 37; ++i) {
                positions.push_back(10 + 3 * i);
                fractions.push_back(0.5f);
            }
            setBlock(positions, fractions, 37);
            selectKernel(q, voice)(context, voice, 37);
            for (int i = 0; i < 37; ++i) {
                // outRight is read directly, not through rightOut: the silent member must zero
                // both outputs, even for a mono voice.
                EXPECT_EQ(context.outLeft[i], 0.0f) << c.name << ' ' << qualityName(q) << ' ' << i;
                EXPECT_EQ(context.outRight[i], 0.0f) << c.name << ' ' << qualityName(q) << ' ' << i;
            }
            expectUntouchedPastCount();
            EXPECT_EQ(voice.position, 10) << c.name;
            EXPECT_EQ(voice.fraction, 0.5f) << c.name;
            EXPECT_EQ(voice.active, 1) << c.name;
            // The silent member leaves the stream's request alone.
            EXPECT_EQ(stream.nextRequest, 300) << c.name;
        }
    }
}

} // namespace
} // namespace tv
