// Loop crossfades on instruments loaded from small files the way a part
// loads them: the blend in every encoding, how far it reaches, that it is
// always made from the file's frames, and how the patches land in memory,
// in the loop guard and in a streamed sample's crossfade buffer.
#include "samples/LoopCrossfade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "import/sf2/SoundFont.h"
#include "import/wav_aiff/SingleSampleLoader.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"
#include "support/SampleValues.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"
#include "util/BinaryFile.h"

namespace tv::test {
namespace {

// Each test writes a small WAV, AIFF or SoundFont file with the fixture's writers, loads it into a
// Loaded instrument through the same loaders a part uses, then calls computeLoopCrossfade and
// applyLoopPatches and reads the result back. Frames are built as per-channel doubles and encode
// turns them into the container's width and byte order. valueAt and planeStep read memory in
// either the interleaved or the split-stereo layout. The test frees the pointers that
// applyLoopPatches hands back, and Loaded unloads the instrument when it goes out of scope.
// Expected values are integer blends traced from tone values or from per-row tables.
enum class Container { Wav, Aiff, SoundFontPair };

// frames[k][channel], values as the file stores them.
using Frames = std::vector<std::vector<double>>;

// Appends the low width bytes of v, most significant first when bigEndian: 0x1234 at width 2 gives
// 12 34 big-endian and 34 12 little-endian, and -1 at width 3 keeps its two's-complement bytes FF
// FF FF.
void putInt(std::string& out, int64_t v, int width, bool bigEndian)
{
    const auto u = uint64_t(v);
    for (int i = 0; i < width; ++i)
        out.push_back(char(uint8_t(u >> (8 * (bigEndian ? width - 1 - i : i)))));
}

// Writes each frame's channels in order, the interleaved layout that WAV data and AIFF SSND both
// hold; floats go in by bit pattern and integers by truncating the double, so 8-bit values are
// written as given, signed or unsigned.
std::string encode(const Frames& frames, int format, bool bigEndian)
{
    std::string out;
    for (const auto& frame : frames)
        for (double v : frame) {
            if (format == kFormatF32)
                putInt(out, std::bit_cast<uint32_t>(float(v)), 4, bigEndian);
            else if (format == kFormatF64)
                putInt(out, int64_t(std::bit_cast<uint64_t>(v)), 8, bigEndian);
            else
                putInt(out, int64_t(v), format / 8, bigEndian);
        }
    return out;
}

// Bytes from one frame to the next in a plane.
int planeStep(const Sample& s)
{
    // A split-stereo plane holds one channel, so 16-bit stereo steps 2 bytes there and 4 bytes
    // when interleaved.
    return s.splitStereo ? s.format / 8 : s.format / 8 * s.channels;
}

const uint8_t* planeData(const Sample& s, int plane)
{
    // Plane 0 is the left or only channel; any nonzero plane is the right.
    return plane ? s.dataRight : s.data;
}

// A value in memory, from either layout.
double valueAt(const Sample& s, int frame, int channel)
{
    // In split stereo the channel picks the plane and the offset is frame × width; interleaved it
    // is (frame × channels + channel) × width, so frame 3, channel 1 of 16-bit stereo sits 14
    // bytes in. The qualified calls reach the support overload that decodes a pointer by format.
    const int width = s.format / 8;
    if (s.splitStereo)
        return tv::test::valueAt(planeData(s, channel) + frame * width, s.format);
    return tv::test::valueAt(s.data + (frame * s.channels + channel) * width, s.format);
}

int16_t tone(int frame)
{
    // A multiply-add wrapped to 16 bits and read as signed, so neighbouring frames differ widely
    // and any blend shows: tone(0) = 4242, tone(3) = 27999, and tone(4) wraps 35918 to -29618.
    return int16_t(uint16_t(uint32_t(frame) * 7919u + 4242u));
}

Frames toneFrames(int count)
{
    // One value per frame, which writeWav turns into a mono file.
    Frames frames;
    for (int k = 0; k < count; ++k)
        frames.push_back({double(tone(k))});
    return frames;
}

// An instrument that is unloaded, with whatever the test left in it.
struct Loaded {
    // Value-initialised, so an instrument whose load stopped early still holds null pointers when
    // it is unloaded.
    Instrument in{};
    Loaded() = default;
    // Copying is deleted so only one object ever unloads a given instrument.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    // Runs on every exit from a test, a failed ASSERT included, so the loaded data is released
    // then too.
    ~Loaded() { unloadInstrument(in); }
    // Assumes a first sample exists; the load helpers assert that before any test uses it.
    Sample& sample() { return in.samples[0]; }
};

// Computes and applies as the part does, freeing what the instrument let go.
void crossfade(Instrument& in, int xfadeFrames)
{
    std::vector<std::string> problems;
    std::vector<LoopPatch> patches = computeLoopCrossfade(in, xfadeFrames, &problems);
    // The streamed message is only evaluated when the expectation fails, so front() never runs on
    // an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    // Tests that crossfade the same instrument again and again would leak one replaced buffer per
    // call without this.
    for (void* p : applyLoopPatches(in, patches))
        std::free(p);
}

// The memory of every plane: the frames and the guard after them, and the
// loop heads.
std::vector<uint8_t> memoryImage(const Sample& s)
{
    std::vector<uint8_t> image;
    // Each plane is read kLoopHeadBytes past its last frame, so a change to the guard shows in the
    // image as well as a change to the frames.
    const size_t bytes = size_t(s.frames) * size_t(planeStep(s)) + kLoopHeadBytes;
    for (int plane = 0; plane < (s.splitStereo ? 2 : 1); ++plane)
        image.insert(image.end(), planeData(s, plane), planeData(s, plane) + bytes);
    // Both loop heads are appended whatever the layout, so a mono sample's right head is compared
    // too.
    image.insert(image.end(), s.loopHead, s.loopHead + sizeof s.loopHead);
    image.insert(image.end(), s.loopHeadRight, s.loopHeadRight + sizeof s.loopHeadRight);
    return image;
}

// gtest prints a parameter through a PrintTo found beside its type; the requires clause limits
// this template to the case structs, which all carry a name, so a failure shows the row's name
// instead of raw bytes.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class LoopCrossfadeTest : public ::testing::Test {
protected:
    // Each test gets its own directory for the files it writes.
    TempDir dir;

    std::string writeWav(const std::string& name, int format, const Frames& frames, int loopStart, int loopEnd)
    {
        // The channel count comes from the first frame; every frame must carry that many values.
        const auto channels = uint16_t(frames.front().size());
        // WAV format tag 3 marks IEEE float data and 1 integer PCM.
        const uint16_t tag = format == kFormatF32 || format == kFormatF64 ? 3 : 1;
        // The 32-bit float format code is not used as a bit count, so 32 is written explicitly;
        // every other format's code is its width.
        const int bits = format == kFormatF32 ? 32 : format;
        // The smpl chunk stores the last frame played, so an exclusive loopEnd of 40 goes in as
        // 39; CrossfadeFormat asserts it loads back as 40.
        dir.write(name, wavFile(riffChunk("fmt ", wavFmt(tag, channels, 44100, uint16_t(bits)))
                                + riffChunk("data", encode(frames, format, false))
                                + riffChunk("smpl", wavSmpl(1, uint32_t(loopStart), uint32_t(loopEnd - 1)))));
        return dir.file(name);
    }

    std::string writeAiff(const std::string& name, int format, const Frames& frames, int loopStart, int loopEnd)
    {
        const auto channels = uint16_t(frames.front().size());
        // AIFF markers sit between frames, so the end marker is loopEnd itself, and the INST chunk
        // is given markers 1 and 2, which bound the loop.
        dir.write(name, aiffFile(iffChunk("COMM", aiffComm(channels, uint32_t(frames.size()), uint16_t(format), 44100))
                                 + iffChunk("MARK", aiffMark({{1, uint32_t(loopStart), "start"},
                                                              {2, uint32_t(loopEnd), "end"}}))
                                 + iffChunk("INST", aiffInst(1, 1, 2))
                                 + iffChunk("SSND", aiffSsnd(encode(frames, format, true)))));
        return dir.file(name);
    }

    // A linked pair of 16-bit samples, left and right channel of `frames`,
    // looping in both zones: one split-stereo sample once loaded.
    std::string writeSoundFontPair(const std::string& name, const Frames& frames, int loopStart, int loopEnd)
    {
        SoundFontWriter w;
        // Both samples share the loop points, so the merged sample has a single loop.
        const int left = w.sample("L", int(frames.size()), uint32_t(loopStart), uint32_t(loopEnd));
        const int right = w.sample("R", int(frames.size()), uint32_t(loopStart), uint32_t(loopEnd));
        for (size_t k = 0; k < frames.size(); ++k) {
            // Values are truncated to 16 bits; the split-stereo row keeps all of its values within
            // that range.
            w.samples[size_t(left)].frames[k] = int16_t(frames[k][0]);
            w.samples[size_t(right)].frames[k] = int16_t(frames[k][1]);
        }
        // Linking the two samples is what lets the loader merge them into one split-stereo sample,
        // which loadSoundFont asserts.
        w.link(left, right);
        const int inst = w.instrument("Pair");
        // SoundFont 2 generator numbers: pan is in tenths of a percent, so -500 and 500 are hard
        // left and right, and sampleModes 1 loops continuously.
        constexpr int kPan = 17, kSampleModes = 54;
        w.zone(inst, left, {sfGen(kPan, -500), sfGen(kSampleModes, 1)});
        w.zone(inst, right, {sfGen(kPan, 500), sfGen(kSampleModes, 1)});
        w.layer(w.preset("Pair"), inst);
        dir.write(name, w.file());
        return dir.file(name);
    }

    void loadSampleFile(Loaded& l, const std::string& path)
    {
        // The path is copied into the instrument's fixed buffer and cut short if longer; the
        // loader reads the file named there.
        std::snprintf(l.in.path, sizeof l.in.path, "%s", path.c_str());
        SingleSampleLoader loader;
        // An ASSERT here only returns from this helper, so each caller wraps the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(loader.loadSampleFile(l.in, 0, true));
        ASSERT_NE(l.sample().data, nullptr);
    }

    void loadSoundFont(Loaded& l, const std::string& path)
    {
        std::snprintf(l.in.path, sizeof l.in.path, "%s", path.c_str());
        InstrumentLoader loader;
        // The importer parses the SoundFont straight into the loader's tables and reports the
        // SoundFont format.
        loader.importer = [](InstrumentLoader& il, BinaryFile& file, const std::string&) {
            importSoundFont(file, il.tables);
            return int(kFormatSoundFont);
        };
        loader.loadInstrument(l.in, path, 0, false, true, 0);
        // The linked pair must arrive as a single split-stereo sample with both planes in memory.
        ASSERT_EQ(l.in.sampleCount, 1);
        ASSERT_EQ(l.sample().splitStereo, 1);
        ASSERT_NE(l.sample().dataRight, nullptr);
    }

    void loadTone(Loaded& l, int frames, int loopStart, int loopEnd)
    {
        // Always writes tone.wav as 16-bit mono; CrossfadeSource relies on that name.
        loadSampleFile(l, writeWav("tone.wav", kFormatS16, toneFrames(frames), loopStart, loopEnd));
    }
};

// ---------------------------------------------------------------------------
// The blend.

TEST_F(LoopCrossfadeTest, FramesBeforeTheLoopEndStepFromTheirOwnTowardTheFramesBeforeTheLoopStart)
{
    // The loop is far longer than the 4-frame blend, so the guard repeats unblended frames from
    // the loop start.
    constexpr int L = 1000, E = 2500;
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(loadTone(l, 3000, L, E));

    std::vector<std::string> problems;
    // With only 4 frames to blend, the patch still covers the 1000 frames from 1500 to 2499, 2
    // bytes each, and only its last 4 differ from the file.
    std::vector<LoopPatch> patches = computeLoopCrossfade(l.in, 4, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].sample, 0);
    EXPECT_EQ(patches[0].plane, 0);
    EXPECT_EQ(patches[0].firstFrame, E - 1000);
    EXPECT_EQ(patches[0].blendFrames, 4);
    EXPECT_EQ(patches[0].bytes.size(), 2000u);
    EXPECT_FALSE(patches[0].streamed);
    // A sample held in memory is patched in place, so nothing is handed back to free.
    EXPECT_TRUE(applyLoopPatches(l.in, patches).empty());

    // Offset u from 0 to 3 pairs frame L - 4 + u before the loop start with frame E - 4 + u before
    // the loop end.
    const auto A = [](int u) { return int(tone(L - 4 + u)); };
    const auto C = [](int u) { return int(tone(E - 4 + u)); };
    std::vector<double> expected;
    // Frame 0 is left out, so frame k sits at index k - 1 below.
    for (int k = 1; k < 3000; ++k)
        expected.push_back(k >= E && k < E + 72 ? tone(L + k - E) : tone(k)); // the guard repeats the loop head
    // The weight on A grows by a quarter per frame, from none at u = 0 to three quarters at u = 3,
    // with the loop start itself playing next; the expected values use integer division, which
    // truncates.
    expected[E - 4 - 1] = C(0);
    expected[E - 3 - 1] = (A(1) + 3 * C(1)) / 4;
    expected[E - 2 - 1] = (2 * A(2) + 2 * C(2)) / 4;
    expected[E - 1 - 1] = (3 * A(3) + C(3)) / 4;
    std::vector<double> got;
    for (int k = 1; k < 3000; ++k)
        got.push_back(valueAt(l.sample(), k, 0));
    EXPECT_EQ(got, expected);
}

struct ReachCase {
    const char* name;
    int loopStart, loopEnd, xfade;
    int firstFrame; // -1: no patch
    // The frames actually mixed, once the setting has been limited.
    int blendFrames;
};

class CrossfadeReach : public LoopCrossfadeTest, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(CrossfadeReach, BlendsNoMoreThanTheFramesBeforeTheLoopAndTheLoopItself)
{
    const ReachCase& c = GetParam();
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(loadTone(l, 6000, c.loopStart, c.loopEnd));

    // A null problems pointer is accepted; the reports are simply not collected.
    std::vector<LoopPatch> patches = computeLoopCrossfade(l.in, c.xfade, nullptr);
    if (c.firstFrame < 0) {
        EXPECT_TRUE(patches.empty());
        return;
    }
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].firstFrame, c.firstFrame);
    EXPECT_EQ(patches[0].blendFrames, c.blendFrames);
    // The patch holds every frame from firstFrame up to the loop end, 2 bytes each, however few of
    // them are blended.
    EXPECT_EQ(patches[0].bytes.size(), size_t(2 * (c.loopEnd - c.firstFrame)));
    applyLoopPatches(l.in, patches);

    // Only the frames from loopStart - n on are blended in: a short loop
    // never reaches further back than its own length.
    const int n = c.blendFrames, E = c.loopEnd, L = c.loopStart;
    // With n of 0 the blended range is empty, so the division is never reached. In
    // LoopLengthLimitsTheBlend, n = 100 and every loop frame from 1500 to 1599 mixes with one from
    // 1400 to 1499.
    for (int k = 1; k < E; ++k) {
        int expected = tone(k);
        if (k >= E - n) {
            const int u = k - (E - n);
            expected = (u * tone(L - n + u) + (n - u) * tone(k)) / n;
        }
        ASSERT_EQ(valueAt(l.sample(), k, 0), expected) << "frame " << k;
    }
}

// The rows cover 500 frames before a loop starting at 500, a 100-frame loop, a setting of 3000
// held to 2000, a negative setting whose patch blends nothing and so leaves the file's frames, and
// a loop from frame 0, which gets no patch.
INSTANTIATE_TEST_SUITE_P(
    LoopCrossfade, CrossfadeReach,
    ::testing::Values(ReachCase{"LoopStartLimitsTheBlend", 500, 2500, 1000, 2000, 500},
                      ReachCase{"LoopLengthLimitsTheBlend", 1500, 1600, 1000, 100, 100},
                      ReachCase{"SettingHeldTo2000", 2500, 5000, 3000, 3000, 2000},
                      ReachCase{"NegativeSettingBlendsNothing", 1000, 2000, -5, 1000, 0},
                      ReachCase{"LoopFromTheFirstFrameHasNothingBeforeIt", 0, 2000, 100, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopCrossfadeTest, AnyEarlierSettingLeavesTheSameFramesAsTheLastOneAlone)
{
    // A loop shorter than the loop head, so the guard takes part too.
    constexpr int L = 1000, E = 1050;
    // All three load the same file, so one image taken before any crossfade stands for each of
    // them.
    Loaded once, changed, undone;
    ASSERT_NO_FATAL_FAILURE(loadTone(once, 3000, L, E));
    ASSERT_NO_FATAL_FAILURE(loadTone(changed, 3000, L, E));
    ASSERT_NO_FATAL_FAILURE(loadTone(undone, 3000, L, E));
    const std::vector<uint8_t> loaded = memoryImage(undone.sample());

    crossfade(once.in, 100);
    crossfade(changed.in, 100);
    // Going 100, 10, 100 must land where a single 100 does, so no earlier blend may feed a later
    // one.
    crossfade(changed.in, 10);
    crossfade(changed.in, 100);
    crossfade(undone.in, 100);
    // A setting of 0 must put back the loaded bytes everywhere, the guard and the loop heads
    // included.
    crossfade(undone.in, 0);

    EXPECT_NE(memoryImage(once.sample()), loaded);
    EXPECT_EQ(memoryImage(changed.sample()), memoryImage(once.sample()));
    EXPECT_EQ(memoryImage(undone.sample()), loaded);
}

TEST_F(LoopCrossfadeTest, LoopWhoseEndsDoNotMeetWrapsWithoutAStep)
{
    // A ramp: at the wrap it jumps from its top back down to loopStart.
    constexpr int L = 1000, E = 2500, n = 100;
    // Values rise by 10 a frame, from -15000 to 14990, all within 16 bits.
    Frames ramp;
    for (int k = 0; k < 3000; ++k)
        ramp.push_back({10.0 * k - 15000});
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(loadSampleFile(l, writeWav("ramp.wav", kFormatS16, ramp, L, E)));
    const Sample& s = l.sample();
    // Unblended, the wrap from frame 2499 at 9990 down to frame 1000 at -5000 jumps 14990.
    ASSERT_GT(std::abs(valueAt(s, E - 1, 0) - valueAt(s, L, 0)), 10000);

    crossfade(l.in, n);

    // One blend step: the distance between the frames before the loop end
    // and before the loop start, over the crossfade's length.
    const double step = (ramp[E - 1][0] - ramp[L - 1][0]) / n;
    std::vector<int> played;
    // Runs from the last unblended frame, 2399, through the blend to the loop end, then adds the
    // loop start, which plays next. At u = 99, frame 2499 becomes (99 × -5010 + 9990) / 100 =
    // -4860, 140 from -5000.
    for (int k = E - n - 1; k < E; ++k)
        played.push_back(int(valueAt(s, k, 0)));
    played.push_back(int(valueAt(s, L, 0)));
    for (size_t i = 1; i < played.size(); ++i)
        EXPECT_LE(std::abs(played[i] - played[i - 1]), step) << "step " << i << " of the wrap";
}

// ---------------------------------------------------------------------------
// Encodings and layouts. A 64-frame sample looping from 20 to 40, crossfaded
// over 4 frames: the frames before the loop start (16..19) and before its end
// (36..39) are the row's, the others a filler.

struct FormatCase {
    const char* name;
    Container container;
    int format, channels;
    std::vector<double> a, c; // frames 16..19 and 36..39, interleaved, as stored in the file
    std::vector<double> blended; // frames 36..39 in memory after the crossfade
};

class CrossfadeFormat : public LoopCrossfadeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CrossfadeFormat, BlendsInTheSampleEncodingAndKeepsTheGuardOnTheLoopStart)
{
    const FormatCase& c = GetParam();
    constexpr int L = 20, E = 40, n = 4;
    // Filler runs from 1 to 40 and differs between channels, so a blend that leaks past frames 36
    // to 39 or into the wrong channel shows.
    const auto filler = [](int k, int channel) { return double((k * 7 + channel * 3) % 40 + 1); };
    Frames frames;
    for (int k = 0; k < 64; ++k) {
        frames.emplace_back();
        for (int ch = 0; ch < c.channels; ++ch)
            frames.back().push_back(filler(k, ch));
    }
    // Row values are interleaved, so entry u × channels + ch is frame u of channel ch.
    for (int u = 0; u < n; ++u)
        for (int ch = 0; ch < c.channels; ++ch) {
            frames[size_t(L - n + u)][size_t(ch)] = c.a[size_t(u * c.channels + ch)];
            frames[size_t(E - n + u)][size_t(ch)] = c.c[size_t(u * c.channels + ch)];
        }
    Loaded l;
    switch (c.container) {
    case Container::Wav:
        ASSERT_NO_FATAL_FAILURE(loadSampleFile(l, writeWav("s.wav", c.format, frames, L, E)));
        break;
    case Container::Aiff:
        ASSERT_NO_FATAL_FAILURE(loadSampleFile(l, writeAiff("s.aif", c.format, frames, L, E)));
        break;
    case Container::SoundFontPair:
        ASSERT_NO_FATAL_FAILURE(loadSoundFont(l, writeSoundFontPair("s.sf2", frames, L, E)));
        break;
    }
    const Sample& s = l.sample();
    // The loader must keep the format code and the exclusive loop end, as the blended range
    // depends on both.
    ASSERT_EQ(s.format, c.format);
    ASSERT_EQ(s.loopStart, L);
    ASSERT_EQ(s.loopEnd, E);
    const int step = planeStep(s);
    const int planes = s.splitStereo ? 2 : 1;
    std::vector<std::vector<uint8_t>> guards;
    // Guards are copied before the crossfade, so the part past the loop's own frames can be
    // checked afterwards.
    for (int p = 0; p < planes; ++p)
        guards.emplace_back(planeData(s, p) + E * step, planeData(s, p) + E * step + kLoopHeadBytes);

    crossfade(l.in, n);

    // AIFF stores 8-bit data signed; memory holds it unsigned.
    const double offset = c.format == kFormatU8 && c.container == Container::Aiff ? 128 : 0;
    std::vector<double> got, expected;
    for (int k = L; k < E; ++k)
        for (int ch = 0; ch < c.channels; ++ch) {
            got.push_back(valueAt(s, k, ch));
            // Frames 20 to 35 must keep their filler; only 36 to 39 take the row's blended values.
            expected.push_back(k < E - n ? filler(k, ch) + offset : c.blended[size_t((k - (E - n)) * c.channels + ch)]);
        }
    EXPECT_EQ(got, expected);

    // The guard after the loop end and the loop head it is laid from hold
    // the loop's frames as they now are, and the file's frames past the loop
    // end as before.
    const int inLoop = std::min(E - L, kLoopHeadBytes / step) * step;
    for (int p = 0; p < planes; ++p) {
        SCOPED_TRACE(p);
        const uint8_t* data = planeData(s, p);
        const uint8_t* head = p ? s.loopHeadRight : s.loopHead;
        EXPECT_EQ(std::vector<uint8_t>(data + E * step, data + E * step + inLoop),
                  std::vector<uint8_t>(data + L * step, data + L * step + inLoop));
        EXPECT_EQ(std::vector<uint8_t>(data + E * step + inLoop, data + E * step + kLoopHeadBytes),
                  std::vector<uint8_t>(guards[size_t(p)].begin() + inLoop, guards[size_t(p)].end()));
        // The loop head must match the guard byte for byte in each plane.
        EXPECT_EQ(std::vector<uint8_t>(head, head + kLoopHeadBytes),
                  std::vector<uint8_t>(data + E * step, data + E * step + kLoopHeadBytes));
    }
}

// Weights of the frames 36..39: C, (A + 3C) / 4, (2A + 2C) / 4, (3A + C) / 4.
INSTANTIATE_TEST_SUITE_P(
    LoopCrossfade, CrossfadeFormat,
    ::testing::Values(
        FormatCase{"Unsigned8AboutItsCentre", Container::Wav, 8, 1, {0, 40, 200, 255}, {101, 101, 101, 101},
                   {101, 86, 150, 216}},
        FormatCase{"Signed8BigEndian", Container::Aiff, 8, 1, {-128, -88, 72, 127}, {-27, -27, -27, -27},
                   {101, 86, 150, 216}},
        FormatCase{"Int16TowardZero", Container::Wav, 16, 1, {1000, -1001, 7, 32767}, {-2000, 2, 5, -32768},
                   {-2000, -248, 6, 16383}},
        FormatCase{"Int16BigEndian", Container::Aiff, 16, 1, {1000, -1001, 7, 32767}, {-2000, 2, 5, -32768},
                   {-2000, -248, 6, 16383}},
        FormatCase{"Int16Stereo", Container::Wav, 16, 2, {1000, -4000, -1001, -4000, 7, -4000, 32767, -4000},
                   {-2000, 4000, 2, 4000, 5, 4000, -32768, 4000}, {-2000, 4000, -248, 2000, 6, 0, 16383, -2000}},
        FormatCase{"Int16SplitStereo", Container::SoundFontPair, 16, 2,
                   {1000, -4000, -1001, -4000, 7, -4000, 32767, -4000},
                   {-2000, 4000, 2, 4000, 5, 4000, -32768, 4000}, {-2000, 4000, -248, 2000, 6, 0, 16383, -2000}},
        FormatCase{"Int24", Container::Wav, 24, 1, {0, -8388608, 1000001, 8388607}, {-5, 1, -3, -8388608},
                   {-5, -2097151, 499999, 4194303}},
        FormatCase{"Int24StereoBigEndian", Container::Aiff, 24, 2, {0, 7, -8388608, 100, 1000001, -100, 8388607, 0},
                   {-5, 9, 1, -100, -3, 101, -8388608, -4}, {-5, 9, -2097151, -50, 499999, 0, 4194303, -1}},
        FormatCase{"Int32", Container::Wav, 32, 1, {0, 2147483647, -2147483648.0, 5},
                   {3, -2147483648.0, 2147483647, -7}, {3, -1073741824, 0, 2}},
        FormatCase{"Float32", Container::Wav, 33, 1, {0.5, 1.0, -0.25, 0.125}, {0.75, -1.0, 0.25, 0.5},
                   {0.75, -0.5, 0, 0.21875}},
        FormatCase{"Float64Stereo", Container::Wav, 64, 2, {0.5, -1, 1.0, -1, -0.25, -1, 0.125, -1},
                   {0.75, 1, -1.0, 1, 0.25, 1, 0.5, 1}, {0.75, 1, -0.5, 0.5, 0, 0, 0.21875, -0.5}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Streamed samples and unreadable files.

TEST_F(LoopCrossfadeTest, StreamedSampleTakesTheFramesAsItsCrossfadeBufferAndGivesTheOldOneBack)
{
    // A 50-frame loop, shorter than the loop head.
    constexpr int L = 1000, E = 1050;
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(loadTone(l, 3000, L, E));
    // Its frames no longer in memory, it plays from the file.
    releaseSampleData(l.in);
    Sample& s = l.sample();
    // The loop head as loaded from the file, kept to compare with at the end.
    const std::vector<uint8_t> fileHead(s.loopHead, s.loopHead + kLoopHeadBytes);

    // With the frames gone from memory, the patch is marked streamed and starts 1000 frames before
    // the loop end, at frame 50.
    std::vector<LoopPatch> first = computeLoopCrossfade(l.in, 20, nullptr);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].streamed);
    EXPECT_EQ(first[0].firstFrame, 50);
    EXPECT_EQ(first[0].blendFrames, 20);
    EXPECT_TRUE(applyLoopPatches(l.in, first).empty());
    // xfadeStart and xfadeEnd span frames 50 to 1050, exactly the patch's range; a mono sample
    // sets only the left buffer.
    EXPECT_EQ(s.xfadeOn, 1);
    EXPECT_EQ(s.xfadeStart, 50);
    EXPECT_EQ(s.xfadeEnd, E);
    ASSERT_NE(s.xfadeData, nullptr);
    EXPECT_EQ(s.xfadeDataRight, nullptr);
    const uint8_t* buffer = s.xfadeData;
    const std::vector<uint8_t>& frames = first[0].bytes;
    ASSERT_EQ(frames.size(), size_t(2 * 1000));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + frames.size()), frames);
    // Past the last frame, what playback goes on with: the loop head, which
    // for this short loop carries the blended frames.
    EXPECT_EQ(std::vector<uint8_t>(buffer + frames.size(), buffer + frames.size() + kLoopHeadBytes),
              std::vector<uint8_t>(s.loopHead, s.loopHead + kLoopHeadBytes));
    // The head's first 100 bytes, the loop's 50 frames, match the patch from frame 1000 on, 950
    // frames into it; the rest of the head keeps the file's bytes.
    EXPECT_EQ(std::vector<uint8_t>(s.loopHead, s.loopHead + 2 * (E - L)),
              std::vector<uint8_t>(frames.begin() + 2 * (L - 50), frames.end()));
    EXPECT_EQ(std::vector<uint8_t>(s.loopHead + 2 * (E - L), s.loopHead + kLoopHeadBytes),
              std::vector<uint8_t>(fileHead.begin() + 2 * (E - L), fileHead.end()));

    // A new setting swaps in a new buffer and returns only the one it replaced.
    std::vector<LoopPatch> second = computeLoopCrossfade(l.in, 40, nullptr);
    const std::vector<void*> replaced = applyLoopPatches(l.in, second);
    EXPECT_EQ(replaced, std::vector<void*>{const_cast<uint8_t*>(buffer)});
    for (void* p : replaced)
        std::free(p);
    EXPECT_EQ(s.xfadeOn, 1);
    ASSERT_NE(s.xfadeData, nullptr);

    // Off again: the file's frames play, and the buffer is given back.
    const void* last = s.xfadeData;
    std::vector<LoopPatch> off = computeLoopCrossfade(l.in, 0, nullptr);
    // Setting 0 clears the crossfade, returns the last buffer and restores the loop head from the
    // file.
    const std::vector<void*> released = applyLoopPatches(l.in, off);
    EXPECT_EQ(released, std::vector<void*>{const_cast<void*>(last)});
    for (void* p : released)
        std::free(p);
    EXPECT_EQ(s.xfadeOn, 0);
    EXPECT_EQ(s.xfadeData, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(s.loopHead, s.loopHead + kLoopHeadBytes), fileHead);
}

struct SourceCase {
    const char* name;
    const char* dataFile;       // null: none, the instrument's file is read
    const char* instrumentFile;
    const char* unreadable;     // the file the problem names; null: none
};

class CrossfadeSource : public LoopCrossfadeTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(CrossfadeSource, ReadsTheSampleFileOrNamesTheOneItCannotRead)
{
    const SourceCase& c = GetParam();
    Loaded l;
    // Only tone.wav is ever written; every other name in the rows names a file that does not
    // exist.
    ASSERT_NO_FATAL_FAILURE(loadTone(l, 300, 100, 200));
    l.sample().dataFile = c.dataFile ? dir.file(c.dataFile).c_str() : "";
    std::snprintf(l.in.path, sizeof l.in.path, "%s", dir.file(c.instrumentFile).c_str());

    std::vector<std::string> problems;
    const std::vector<LoopPatch> patches = computeLoopCrossfade(l.in, 10, &problems);
    // Leaving out the problems vector changes nothing but the reports.
    EXPECT_EQ(computeLoopCrossfade(l.in, 10, nullptr).size(), patches.size());
    // OwnDataFile succeeds even though bank.sf2 does not exist, so a sample's own data file is
    // read first; without one, the instrument's path is read.
    if (!c.unreadable) {
        EXPECT_EQ(patches.size(), 1u);
        EXPECT_TRUE(problems.empty());
        return;
    }
    EXPECT_TRUE(patches.empty());
    ASSERT_EQ(problems.size(), 1u);
    // The report carries the full path of the file that could not be read.
    EXPECT_NE(problems[0].find(dir.file(c.unreadable)), std::string::npos) << problems[0];
}

INSTANTIATE_TEST_SUITE_P(
    LoopCrossfade, CrossfadeSource,
    ::testing::Values(SourceCase{"OwnDataFile", "tone.wav", "bank.sf2", nullptr},
                      SourceCase{"InstrumentFileWithoutDataFile", nullptr, "tone.wav", nullptr},
                      SourceCase{"MissingDataFile", "gone.wav", "tone.wav", "gone.wav"},
                      SourceCase{"MissingInstrumentFile", nullptr, "gone.sf2", "gone.sf2"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tv::test
