/*
 * Exercises the sample store end to end. Each test writes a temporary file with filler bytes
 * around the sample, fills a Sample record with describe(), then calls loadSampleData before
 * prepareSampleData, because prepare works on the block that load leaves behind. It then compares
 * the resulting bytes with encodings the tests build themselves through putInt and encode. The
 * expected layout is a 256-byte lead, the frames in the memory encoding with frame 0 mostly
 * silenced and a loop guard laid in, and then 144 bytes after the last frame. shortfallBytes and
 * the block allocator are shared state that SetUp and TearDown reset, so one test's allocator or
 * shortfall never reaches the next.
 */
#include "samples/SampleStore.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoopCrossfade.h"
#include "support/SampleValues.h"
#include "support/TempDir.h"

namespace tv {
namespace {

using test::valueAt;

// A sample record that frees whatever blocks a test left in it.
struct OwnedSample {
    // Brace-initialised so every field starts zeroed or at its default until describe() and the
    // test fill it in.
    Sample s{};
    OwnedSample() = default;
    // Copies are deleted so that no two records ever release the same blocks in their destructors.
    OwnedSample(const OwnedSample&) = delete;
    OwnedSample& operator=(const OwnedSample&) = delete;
    // Runs even when an ASSERT ends the test early, so a failed test still releases whatever load
    // allocated or mapped.
    ~OwnedSample() { releaseSampleData(s); }
};

// File encodings written by the tests themselves, independent of the store.
void putInt(std::string& out, int64_t v, int width, bool bigEndian)
{
    // Going through uint64_t makes shifting a negative value well defined and yields its
    // two's-complement bytes; for example, -2 at width 2 gives 0xFF, 0xFE.
    const auto u = uint64_t(v);
    for (int i = 0; i < width; ++i) {
        // Byte i of a little-endian value is bits 8i and up; big-endian takes the bytes in reverse
        // order. For 0x1234 at width 2, big-endian shifts by 8 first and writes 0x12, 0x34.
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        // Only the low byte is kept, so a width of 3 writes exactly the low 24 bits and 8-bit
        // values such as -128 and 128 produce the same byte.
        out.push_back(char(uint8_t(u >> shift)));
    }
}

// Floats are written as their IEEE bit patterns. Every other format is treated as an integer whose
// byte count is format / 8, so a 24-bit value takes three bytes.
void putValue(std::string& out, double v, int format, bool bigEndian)
{
    if (format == kFormatF32)
        putInt(out, std::bit_cast<uint32_t>(float(v)), 4, bigEndian);
    else if (format == kFormatF64)
        putInt(out, int64_t(std::bit_cast<uint64_t>(v)), 8, bigEndian);
    else
        putInt(out, int64_t(v), format / 8, bigEndian);
}

// Concatenates the encoded values in the given order. For stereo the caller supplies the values
// already interleaved.
std::string encode(const std::vector<double>& values, int format, bool bigEndian)
{
    std::string out;
    for (double v : values)
        putValue(out, v, format, bigEndian);
    return out;
}

// A deterministic 16-bit pattern with a distinct value at nearly every frame, so any misplaced or
// duplicated frame shows up. The product wraps to 16 bits and is reinterpreted as signed: frame 0
// gives 4242, frame 1 gives 12161, and frame 10 gives 83432 mod 65536, which is 17896.
int16_t tone(int frame)
{
    return int16_t(uint16_t(uint32_t(frame) * 7919u + 4242u));
}

// Returns frames offset through offset + count - 1 of the tone, so a slice such as a loop guard
// copied from frame 100 can be built on its own.
std::vector<double> toneFrames(int count, int offset = 0)
{
    std::vector<double> v;
    for (int k = 0; k < count; ++k)
        v.push_back(tone(k + offset));
    return v;
}

// Converts the values to the bytes that prepared 16-bit memory holds: signed, two bytes each,
// little-endian.
std::vector<uint8_t> le16(const std::vector<double>& values)
{
    std::string bytes = encode(values, kFormatS16, false);
    return {bytes.begin(), bytes.end()};
}

// Copies the range into a vector so that EXPECT_EQ can print the differing bytes when a test
// fails.
std::vector<uint8_t> bytesAt(const uint8_t* p, size_t from, size_t count)
{
    return {p + from, p + from + count};
}

// Returns true for a count of 0.
bool allZero(const uint8_t* p, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (p[i])
            return false;
    return true;
}

// Parameter tables print their row names rather than their bytes.
template <class Case>
    requires requires(const Case& c) { c.name; }
// Found by gtest through argument-dependent lookup, so failure messages show the case's name. The
// requires clause restricts it to parameter structs that have a name member.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Fixture shared by every test here: it gives each test its own temporary directory and resets the
// store's process-wide state around each test.
class SampleStoreTest : public ::testing::Test {
protected:
    // The store adds to shortfallBytes when it cannot get memory; starting from 0 lets tests
    // compare exact sums.
    void SetUp() override { shortfallBytes = 0; }
    void TearDown() override
    {
        // Passing nullptr drops any allocator a test installed, such as failingAllocator or
        // callocBlock. The next test then loads with the store's own allocator and is not affected
        // by a previous test's failure plan.
        setSampleBlockAllocator(nullptr);
        shortfallBytes = 0;
    }

    // The sample's bytes at `offset`, with other bytes before and after it as
    // in a real container file.
    std::string writeFile(const std::string& name, const std::string& sampleBytes,
                          uint32_t offset = 64, size_t junkAfter = 400)
    {
        // Lays the file out as offset bytes of 0x5a, then the sample, then junkAfter bytes of
        // 0xa5. The fillers are nonzero, so any read outside the sample shows up as wrong bytes.
        // With the defaults and 2000 sample bytes, the file is 64 + 2000 + 400 bytes long.
        dir.write(name, std::string(offset, '\x5a') + sampleBytes + std::string(junkAfter, '\xa5'));
        // Returns the full path that loadSampleData is given.
        return dir.file(name);
    }

    test::TempDir dir;
};

// Fills in a record the way a parser would. All three frame counts are set equal, so a sample is
// neither cut nor streamed unless the test changes them. The 44100 rate sets the length of the end
// fade: 10 ms is 441 frames.
void describe(Sample& s, int format, int channels, bool bigEndian, int frames, uint32_t offset = 64)
{
    s.format = int16_t(format);
    s.channels = int16_t(channels);
    s.bigEndian = bigEndian;
    s.sampleRate = 44100;
    s.fileOffset = offset;
    s.frames = s.sourceFrames = s.residentFrames = frames;
}

// ---------------------------------------------------------------------------
// Loops: the guard after loopEnd, the loop head it comes from, and frame 0.

struct LoopCase {
    const char* name;
    // A nonzero loopOn turns the loop on; loopStart and loopEnd are frame numbers within the
    // sample.
    int loopOn, loopStart, loopEnd;
    int guardAt;   // frame the loop guard starts at, -1 none
    int guardFrom; // frame the guard repeats, -1 all zeros
    // Whether frame 0 keeps its tone value or is zeroed by prepare.
    bool frameZeroKept;
};

class LoopGuardTest : public SampleStoreTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopGuardTest, BigEndian16BitMonoIsLaidOutForTheKernels)
{
    // Every case loads the same 1000-frame tone and differs only in its loop fields.
    const LoopCase& c = GetParam();
    // The file holds the tone big-endian, so prepare must swap each frame into little-endian.
    const std::string path = writeFile("tone.aif", encode(toneFrames(1000), kFormatS16, true));
    OwnedSample o;
    describe(o.s, kFormatS16, 1, true, 1000);
    o.s.loopOn = c.loopOn;
    o.s.loopStart = c.loopStart;
    o.s.loopEnd = c.loopEnd;

    // Asserted rather than expected, so the byte checks below never read through a null data
    // pointer.
    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    // false keeps the length fade out of this test, leaving only the guard and frame 0 to account
    // for.
    prepareSampleData(false, o.s);
    // Frames start 256 bytes into the block; these 256 bytes are the lead the kernels may read
    // before frame 0.
    ASSERT_EQ(o.s.data, o.s.block + 256);

    std::vector<uint8_t> expected = le16(toneFrames(1000));
    // 1000 frames of 2 bytes, followed by 144 zero bytes (72 frames) of tail after the last frame.
    expected.resize(2000 + 144, 0);
    if (c.guardAt >= 0) {
        const std::vector<uint8_t> guard =
            c.guardFrom >= 0 ? le16(toneFrames(72, c.guardFrom)) : std::vector<uint8_t>(144, 0);
        // The guard is 72 frames copied from frame guardFrom, written over the 144 bytes starting
        // at loopEnd. In Loop100To900, bytes 1800 to 1943 hold tone frames 100 to 171. When
        // loopEnd is 1000, the guard fills the tail itself.
        std::copy(guard.begin(), guard.end(), expected.begin() + 2 * c.guardAt);
    }
    if (!c.frameZeroKept)
        expected[0] = expected[1] = 0;

    EXPECT_EQ(bytesAt(o.s.data, 0, expected.size()), expected);
    // The lead stays all zero whatever the loop settings are.
    EXPECT_TRUE(allZero(o.s.block, 256));
}

// As the cases show: a loopEnd beyond the 1000 resident frames or below zero lays no guard. A
// negative loopStart or one beyond the frames guards with zeros. Frame 0 keeps its value only when
// the loop starts at frame 0 or 1, or when loopStart is negative.
INSTANTIATE_TEST_SUITE_P(
    SampleStore, LoopGuardTest,
    ::testing::Values(LoopCase{"Loop100To900", 1, 100, 900, 900, 100, false},
                      LoopCase{"LoopFromStartKeepsFrameZero", 1, 0, 900, 900, 0, true},
                      LoopCase{"LoopFromFrameOneKeepsFrameZero", 1, 1, 900, 900, 1, true},
                      LoopCase{"LoopFromFrameTwoSilencesFrameZero", 1, 2, 900, 900, 2, false},
                      LoopCase{"LoopEndAtLastResidentFrame", 1, 100, 1000, 1000, 100, false},
                      LoopCase{"LoopEndPastResidentFramesLaysNoGuard", 1, 100, 1001, -1, -1, false},
                      LoopCase{"NegativeLoopEndLaysNoGuard", 1, 100, -8, -1, -1, false},
                      LoopCase{"NegativeLoopStartGuardsWithZeros", 1, -5, 900, 900, -1, true},
                      LoopCase{"LoopStartBeyondFramesGuardsWithZeros", 1, 1001, 900, 900, -1, false},
                      LoopCase{"LoopOffLaysNoGuard", 0, 100, 900, -1, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Encodings: each reads back little-endian, 8-bit unsigned; frame 0 silenced.

struct FormatCase {
    const char* name;
    int format, channels;
    bool bigEndian;
    // Frames are interleaved, so the value count divided by channels gives the frame count.
    std::vector<double> fileValues; // interleaved, as stored in the file
    // Values as valueAt reads them back from prepared memory; frame 0 appears as silence.
    std::vector<double> memoryValues;
};

class FormatTest : public SampleStoreTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, ReadsBackInTheMemoryEncoding)
{
    const FormatCase& c = GetParam();
    const std::string path = writeFile("sample.bin", encode(c.fileValues, c.format, c.bigEndian));
    OwnedSample o;
    // For example, 4 values in 2 channels give 2 frames.
    const int frames = int(c.fileValues.size()) / c.channels;
    describe(o.s, c.format, c.channels, c.bigEndian, frames);

    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    prepareSampleData(false, o.s);

    // The byte width: 8 gives 1, 24 gives 3, 64 gives 8. Format 33, used by the Float32 rows, also
    // gives 4.
    const int width = c.format / 8;
    std::vector<double> got;
    for (size_t i = 0; i < c.memoryValues.size(); ++i)
        got.push_back(valueAt(o.s.data + i * width, c.format));
    EXPECT_EQ(got, c.memoryValues);
}

// In the 8-bit rows, bigEndian marks signed data, which comes back shifted by 128 into unsigned
// form: -100 becomes 28 and 100 becomes 228. The little-endian 8-bit row is already unsigned and
// unchanged. Frame 0 becomes 128 for 8-bit and 0 otherwise, and in stereo both of its values are
// silenced.
INSTANTIATE_TEST_SUITE_P(
    SampleStore, FormatTest,
    ::testing::Values(
        FormatCase{"Signed8BitBigEndian", 8, 1, true, {5, -128, -1, 0, 127}, {128, 0, 127, 128, 255}},
        FormatCase{"Unsigned8BitLittleEndian", 8, 1, false, {5, 0, 1, 200, 255}, {128, 0, 1, 200, 255}},
        FormatCase{"Stereo8BitBigEndian", 8, 2, true, {-3, 9, -100, 100}, {128, 128, 28, 228}},
        FormatCase{"Int16BigEndian", 16, 1, true, {1234, -2, 32767, -32768, 0x1234},
                   {0, -2, 32767, -32768, 0x1234}},
        FormatCase{"Int16LittleEndian", 16, 1, false, {1234, -2, 32767, -32768, 0x1234},
                   {0, -2, 32767, -32768, 0x1234}},
        FormatCase{"Int16StereoBigEndian", 16, 2, true, {7, -7, 0x0102, -0x0304},
                   {0, 0, 0x0102, -0x0304}},
        FormatCase{"Int24BigEndian", 24, 1, true, {99, -2, 0x7fffff, -0x800000, 0x123456},
                   {0, -2, 0x7fffff, -0x800000, 0x123456}},
        FormatCase{"Int24LittleEndian", 24, 1, false, {99, -2, 0x7fffff, -0x800000, 0x123456},
                   {0, -2, 0x7fffff, -0x800000, 0x123456}},
        FormatCase{"Int24StereoBigEndian", 24, 2, true, {1, 2, 0x010203, -0x040506},
                   {0, 0, 0x010203, -0x040506}},
        FormatCase{"Int32BigEndian", 32, 1, true, {5, -2, 2147483647, -2147483648.0, 0x12345678},
                   {0, -2, 2147483647, -2147483648.0, 0x12345678}},
        FormatCase{"Int32LittleEndian", 32, 1, false, {5, -2, 2147483647, -2147483648.0, 0x12345678},
                   {0, -2, 2147483647, -2147483648.0, 0x12345678}},
        FormatCase{"Float32BigEndian", 33, 1, true, {0.25, -0.5, 1.0, -0.0009765625},
                   {0, -0.5, 1.0, -0.0009765625}},
        FormatCase{"Float32LittleEndian", 33, 1, false, {0.25, -0.5, 1.0, 3.0e-8f},
                   {0, -0.5, 1.0, 3.0e-8f}},
        FormatCase{"Float64BigEndian", 64, 1, true, {0.25, -0.5, 0.1, -1e-300},
                   {0, -0.5, 0.1, -1e-300}},
        FormatCase{"Float64StereoBigEndian", 64, 2, true, {0.25, -0.25, 0.1, -0.7},
                   {0, 0, 0.1, -0.7}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What lies around the frames in memory.

TEST_F(SampleStoreTest, BytesAfterTheLastFrameAreZeroWhatTheFileHoldsThere)
{
    // 300 frames followed by 400 bytes of 0xa5 in the file, which must not appear after the frames
    // in memory.
    const std::string path = writeFile("s.wav", encode(toneFrames(300), kFormatS16, false));
    OwnedSample o;
    describe(o.s, kFormatS16, 1, false, 300);

    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    prepareSampleData(false, o.s);

    // Bytes 0 and 1 are skipped because prepare silences frame 0; the other 299 frames must match
    // the tone.
    EXPECT_EQ(bytesAt(o.s.data, 2, 598), bytesAt(le16(toneFrames(300)).data(), 2, 598));
    // 600 is 300 frames × 2 bytes; the 144 bytes after that must be zero rather than the file's
    // filler.
    EXPECT_TRUE(allZero(o.s.data + 600, 144));
    EXPECT_TRUE(allZero(o.s.block, 256));
}

TEST_F(SampleStoreTest, FileShorterThanTheSampleLeavesTheMissingBytesZero)
{
    // Claims 1000 frames with a loop at 500, but the file ends after 300.
    const std::string path = writeFile("cut.wav", encode(toneFrames(300), kFormatS16, false), 64, 0);
    OwnedSample o;
    describe(o.s, kFormatS16, 1, false, 1000);
    o.s.loopOn = 1;
    o.s.loopStart = 500;
    o.s.loopEnd = 900;

    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    prepareSampleData(false, o.s);

    // The short file does not reduce residentFrames; the missing part stays in memory as silence.
    EXPECT_EQ(o.s.residentFrames, 1000);
    EXPECT_EQ(bytesAt(o.s.data, 2, 598), bytesAt(le16(toneFrames(300)).data(), 2, 598));
    // Zero from byte 600 through the end of the 144-byte tail, so the guard at frame 900 copies
    // silence as well.
    EXPECT_TRUE(allZero(o.s.data + 600, 2000 + 144 - 600));
    // The loop head reads from frame 500 (byte 1000), which lies past the file's end, so it is all
    // zero.
    EXPECT_TRUE(allZero(o.s.loopHead, 144));
}

TEST_F(SampleStoreTest, DataFileIsReadInPlaceOfTheInstrumentFile)
{
    // The bank holds the tone shifted by 7 frames, so reading the bank instead of dataFile would
    // give different bytes.
    writeFile("bank.sf2", encode(toneFrames(50, 7), kFormatS16, false));
    const std::string own = writeFile("own.wav", encode(toneFrames(50), kFormatS16, false));
    OwnedSample o;
    describe(o.s, kFormatS16, 1, false, 50);
    o.s.dataFile = own.c_str();

    // The bank's path is passed, but the expected bytes come from own.wav.
    ASSERT_TRUE(loadSampleData(dir.file("bank.sf2").c_str(), o.s));
    // Without a call to prepare, frame 0 still holds its value. The file is little-endian, so load
    // alone already gives the memory bytes.
    EXPECT_EQ(bytesAt(o.s.data, 0, 100), le16(toneFrames(50)));
}

// ---------------------------------------------------------------------------
// End fade of samples cut by the Length option.

struct CutCase {
    const char* name;
    // The Length option flag passed to prepareSampleData.
    bool lengthOption;
    // sourceFrames larger than frames marks a sample cut short of its source.
    int frames, residentFrames, sourceFrames;
    // Whether the last 441 frames are expected to fade.
    bool fades;
};

class LengthCutTest : public SampleStoreTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LengthCutTest, FadesOnlyAWholeResidentCut)
{
    const CutCase& c = GetParam();
    std::vector<double> values;
    // A constant stereo signal, so every fade step shows as a plain scale of 10000.
    for (int k = 0; k < c.frames; ++k) {
        values.push_back(10000);
        values.push_back(-10000);
    }
    const std::string path = writeFile("long.wav", encode(values, kFormatS16, false));
    OwnedSample o;
    describe(o.s, kFormatS16, 2, false, c.frames);
    // Values below frames mean the rest is streamed.
    o.s.residentFrames = c.residentFrames;
    o.s.sourceFrames = c.sourceFrames;

    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    prepareSampleData(c.lengthOption, o.s);

    auto frameAt = [&](int frame) {
        return std::vector<double>{valueAt(o.s.data + 4 * frame, kFormatS16),
                                   valueAt(o.s.data + 4 * frame + 2, kFormatS16)};
    };
    const int last = c.residentFrames - 1;
    // The fade starts at last - 440 with a factor of 441/441. last - 439 is step 1: 10000 × 440 /
    // 441 = 9977.3, kept as 9977. last - 220 gives 10000 × 221 / 441 = 5011. last gives 10000 /
    // 441 = 22.7, kept as 22. Results truncate toward zero, so -22.7 becomes -22.
    if (c.fades) {
        // 10 ms at 44100 Hz: the last 441 frames, scaled by (441 - k) / 441.
        EXPECT_EQ(frameAt(last - 441), (std::vector<double>{10000, -10000}));
        EXPECT_EQ(frameAt(last - 440), (std::vector<double>{10000, -10000}));
        EXPECT_EQ(frameAt(last - 439), (std::vector<double>{9977, -9977}));
        EXPECT_EQ(frameAt(last - 220), (std::vector<double>{5011, -5011}));
        EXPECT_EQ(frameAt(last), (std::vector<double>{22, -22}));
    } else {
        // With no fade, the whole run keeps its original value.
        for (int frame : {last - 440, last - 220, last})
            EXPECT_EQ(frameAt(frame), (std::vector<double>{10000, -10000})) << "frame " << frame;
    }
    if (c.residentFrames == c.frames) {
        // Only a fully resident sample has a zeroed tail after its last frame.
        EXPECT_TRUE(allZero(o.s.data + 4 * c.residentFrames, 144));
    } else {
        // When frames are streamed, the frame after the last resident one still holds the file's
        // next frame.
        EXPECT_EQ(frameAt(c.residentFrames), (std::vector<double>{10000, -10000}));
    }
}

// Only CutToHalfASecond fades: the option is on, every frame is resident, and sourceFrames exceeds
// frames. Streaming, the option being off, or no cut each prevent the fade.
INSTANTIATE_TEST_SUITE_P(
    SampleStore, LengthCutTest,
    ::testing::Values(CutCase{"CutToHalfASecond", true, 22050, 22050, 44100, true},
                      CutCase{"CutButStreamed", true, 22050, 11025, 44100, false},
                      CutCase{"OptionOff", false, 22050, 22050, 44100, false},
                      CutCase{"NotCut", true, 22050, 22050, 22050, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FadeCase {
    const char* name;
    int format;
    double left, right;           // every frame of the file
    double secondLeft, lastLeft;  // frames 1 and 440 of the fade
    double secondRight, lastRight;
};

class FadeFormatTest : public SampleStoreTest, public ::testing::WithParamInterface<FadeCase> {};

// 1000 stereo frames cut from 2000 source frames, so the fade covers frames 559 through 999.
TEST_P(FadeFormatTest, ScalesTowardSilenceInEveryEncoding)
{
    const FadeCase& c = GetParam();
    std::vector<double> values;
    for (int k = 0; k < 1000; ++k) {
        values.push_back(c.left);
        values.push_back(c.right);
    }
    const std::string path = writeFile("cut.bin", encode(values, c.format, false));
    OwnedSample o;
    describe(o.s, c.format, 2, false, 1000);
    // Makes the sample a cut one; the resident count still equals frames.
    o.s.sourceFrames = 2000;

    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    prepareSampleData(true, o.s);

    const int width = c.format / 8;
    auto at = [&](int frame, int channel) {
        return valueAt(o.s.data + (2 * frame + channel) * width, c.format);
    };
    // Frame 558 is the last frame before the fade; frame 559 is fade step 0 and keeps its value.
    EXPECT_EQ(at(558, 0), c.left);
    EXPECT_EQ(at(559, 1), c.right);
    // Step 1 scales by 440/441. For Int24, 1000000 × 440 / 441 = 997732.4, kept as 997732.
    EXPECT_EQ(at(560, 0), c.secondLeft);
    EXPECT_EQ(at(560, 1), c.secondRight);
    // Step 440 scales by 1/441. For Int24 this gives 2267.6, kept as 2267.
    EXPECT_EQ(at(999, 0), c.lastLeft);
    EXPECT_EQ(at(999, 1), c.lastRight);
}

// 8-bit values scale about 128: 200 is 72 above it, 72 × 440 / 441 = 71.8 truncates to 71, giving
// 199. 50 is 78 below, giving 51. Both reach 128 at the last step. Float32 expects the double
// result rounded to float.
INSTANTIATE_TEST_SUITE_P(
    SampleStore, FadeFormatTest,
    ::testing::Values(
        FadeCase{"Unsigned8AboutItsCentre", 8, 200, 50, 199, 128, 51, 128},
        FadeCase{"Int16", 16, 10000, -10000, 9977, 22, -9977, -22},
        FadeCase{"Int24", 24, 1000000, -1000000, 997732, 2267, -997732, -2267},
        FadeCase{"Int32", 32, 2000000000, -2000000000, 1995464852, 4535147, -1995464852, -4535147},
        FadeCase{"Float32", 33, 0.5, -0.5, double(float(0.5 * 440 / 441)), double(float(0.5 / 441)),
                 double(float(-0.5 * 440 / 441)), double(float(-0.5 / 441))},
        FadeCase{"Float64", 64, 0.5, -0.5, 0.5 * 440 / 441, 0.5 / 441, -0.5 * 440 / 441, -0.5 / 441}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Split stereo: two planes of one channel each.

TEST_F(SampleStoreTest, SplitStereoReadsTwoPlanesEachWithItsOwnLoopGuard)
{
    // The right plane carries the tone from frame 5000 on, so the two planes can never be
    // confused.
    const std::string left = encode(toneFrames(1000), kFormatS16, true);
    const std::string right = encode(toneFrames(1000, 5000), kFormatS16, true);
    const std::string gap(100, '\x33');
    // The 100 bytes of 0x33 between the planes must not leak into either plane.
    const std::string path = writeFile("pair.aif", left + gap + right);
    OwnedSample o;
    describe(o.s, kFormatS16, 2, true, 1000);
    o.s.splitStereo = 1;
    // The right plane starts after the left plane's 2000 bytes and the gap.
    o.s.fileOffsetRight = uint32_t(64 + left.size() + gap.size());
    o.s.loopOn = 1;
    o.s.loopStart = 100;
    o.s.loopEnd = 900;

    ASSERT_TRUE(loadSampleData(path.c_str(), o.s));
    prepareSampleData(false, o.s);
    // Each plane has its own block, with the same 256-byte lead.
    ASSERT_EQ(o.s.dataRight, o.s.blockRight + 256);

    struct Plane {
        const uint8_t* data;
        const uint8_t* block;
        int toneOffset;
    };
    for (const Plane& p : {Plane{o.s.data, o.s.block, 0}, Plane{o.s.dataRight, o.s.blockRight, 5000}}) {
        SCOPED_TRACE(p.toneOffset);
        // Each plane is mono, 2 bytes per frame: frames 0 to 899, then the guard in place of
        // frames 900 to 971, then frames 972 to 999. That totals 2000 bytes.
        std::vector<uint8_t> expected = le16(toneFrames(900, p.toneOffset));
        expected[0] = expected[1] = 0;
        // The guard repeats 72 frames from loopStart 100 of the same plane.
        const std::vector<uint8_t> guard = le16(toneFrames(72, p.toneOffset + 100));
        expected.insert(expected.end(), guard.begin(), guard.end());
        const std::vector<uint8_t> after = le16(toneFrames(28, p.toneOffset + 972));
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(bytesAt(p.data, 0, 2000), expected);
        EXPECT_TRUE(allZero(p.data + 2000, 144));
        EXPECT_TRUE(allZero(p.block, 256));
    }
}

TEST_F(SampleStoreTest, RamFigureCountsSplitStereoTwice)
{
    Instrument instrument{};
    // No data is loaded; the figure is computed from the records alone.
    instrument.sampleCount = 2;
    instrument.samples = new Sample[2]{};
    Sample& split = instrument.samples[0];
    describe(split, kFormatS16, 2, false, 1000);
    split.splitStereo = 1;
    describe(instrument.samples[1], kFormatS24, 1, false, 4000);
    instrument.samples[1].residentFrames = 10;

    // The split pair counts 1000 frames × 2 channels × 2 bytes = 4000 per plane, twice over. The
    // 24-bit sample counts only its 10 resident frames × 3 bytes.
    EXPECT_EQ(residentSampleBytes(instrument), 8000 + 30);
    unloadInstrument(instrument);
}

// ---------------------------------------------------------------------------
// Failures: the sample keeps no resident frames and plays from disk.

std::vector<size_t> requests;
// The request number, counted from 1, that returns null; 0 never fails.
int failOnRequest = 0;

void* failingAllocator(size_t bytes)
{
    requests.push_back(bytes);
    // Every other request gets zeroed memory, like a real block.
    return int(requests.size()) == failOnRequest ? nullptr : std::calloc(1, bytes);
}

struct AllocCase {
    const char* name;
    int format, channels;
    bool split;
    int residentFrames;
    int failOnRequest;
    // Bytes expected to be added to shortfallBytes; a double so that sizes beyond 32 bits compare
    // exactly.
    double shortfall;
};

class AllocationFailureTest : public SampleStoreTest,
                              public ::testing::WithParamInterface<AllocCase> {};

TEST_P(AllocationFailureTest, LeavesNoBlocksAndCountsTheShortfall)
{
    const AllocCase& c = GetParam();
    // The contents do not matter; the allocation fails before anything is read.
    const std::string path = writeFile("big.wav", std::string(4096, '\x11'));
    requests.clear();
    failOnRequest = c.failOnRequest;
    setSampleBlockAllocator(failingAllocator);
    // A nonzero start shows that the shortfall is added to the counter rather than replacing it.
    shortfallBytes = 100;
    OwnedSample o;
    describe(o.s, c.format, c.channels, false, c.residentFrames);
    // For the split case, request 1 (the left plane) succeeds, so its block must also be gone
    // after request 2 fails.
    o.s.splitStereo = c.split;

    EXPECT_FALSE(loadSampleData(path.c_str(), o.s));
    // The shortfall is the size of the failed request: the frame bytes plus 1024.
    EXPECT_EQ(shortfallBytes, 100 + c.shortfall);
    EXPECT_EQ(o.s.residentFrames, 0);
    EXPECT_EQ(o.s.block, nullptr);
    EXPECT_EQ(o.s.blockRight, nullptr);
    EXPECT_EQ(o.s.data, nullptr);
    EXPECT_EQ(o.s.dataRight, nullptr);
    // Must do nothing to a record that holds no blocks; OwnedSample then releases an empty record.
    prepareSampleData(true, o.s); // nothing to prepare, nothing touched
}

INSTANTIATE_TEST_SUITE_P(
    SampleStore, AllocationFailureTest,
    ::testing::Values(AllocCase{"Stereo16", 16, 2, false, 1000, 1, 1000 * 4 + 1024},
                      AllocCase{"EightBitAsksTwiceTheData", 8, 1, false, 1000, 1, 2 * 1000 + 1024},
                      AllocCase{"SplitRightPlane", 16, 2, true, 1000, 2, 1000 * 4 + 1024},
                      AllocCase{"BeyondTwoGigabytes", 64, 2, false, 600000000, 1, 9600001024.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SampleStoreTest, MissingDataFileLeavesNoResidentFrames)
{
    const std::string bank = writeFile("bank.sf2", encode(toneFrames(50), kFormatS16, false));
    OwnedSample o;
    describe(o.s, kFormatS16, 1, false, 50);
    o.s.dataFile = dir.file("gone.wav").c_str();

    // Load fails when dataFile cannot be opened, even though the bank exists.
    EXPECT_FALSE(loadSampleData(bank.c_str(), o.s));
    EXPECT_EQ(o.s.residentFrames, 0);
    EXPECT_EQ(o.s.block, nullptr);
    EXPECT_EQ(o.s.data, nullptr);
    // No allocation failed, so nothing is added to the shortfall.
    EXPECT_EQ(shortfallBytes, 0);
}

struct BadRecordCase {
    const char* name;
    int format, channels, frames, residentFrames;
    bool loads;
    int residentAfter;
};

class BadRecordTest : public SampleStoreTest, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(BadRecordTest, IsReadSafelyOrNotAtAll)
{
    const BadRecordCase& c = GetParam();
    const std::string path = writeFile("odd.wav", encode(toneFrames(200), kFormatS16, false));
    OwnedSample o;
    describe(o.s, c.format, c.channels, false, c.frames);
    o.s.residentFrames = c.residentFrames;

    // Load reports false for any record it refuses.
    EXPECT_EQ(loadSampleData(path.c_str(), o.s), c.loads);
    prepareSampleData(true, o.s);
    // With zero frames the record is left alone and keeps its 7 resident frames. The other refused
    // records drop to 0. A resident count of 150 against 100 frames is clamped to 100.
    EXPECT_EQ(o.s.residentFrames, c.residentAfter);
    EXPECT_EQ(o.s.data != nullptr, c.loads);
    if (c.loads) {
        // Only 16-bit mono rows load, so 2 × frames is the tail's byte offset.
        EXPECT_TRUE(allZero(o.s.data + 2 * c.frames, 144));
    }
}

INSTANTIATE_TEST_SUITE_P(
    SampleStore, BadRecordTest,
    ::testing::Values(BadRecordCase{"NoFramesIsLeftAlone", 16, 1, 0, 7, false, 7},
                      BadRecordCase{"NegativeFrames", 16, 1, -5, 10, false, 0},
                      BadRecordCase{"NegativeResidentFrames", 16, 1, 100, -1, false, 0},
                      BadRecordCase{"UnknownFormat", 12, 1, 100, 100, false, 0},
                      BadRecordCase{"NoChannels", 16, 0, 100, 100, false, 0},
                      BadRecordCase{"ThreeChannels", 16, 3, 100, 100, false, 0},
                      BadRecordCase{"MoreResidentThanFramesIsClamped", 16, 1, 100, 150, true, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A whole instrument at once: the same blocks and heads as one sample at a
// time, out of one mapping that outlives every block but the last.

// The whole block: lead, data and tail. A block of a split pair is sized for
// both channels though it holds one.
std::vector<uint8_t> blockBytes(const Sample& s, const uint8_t* block)
{
    // Bytes of resident frames across all channels. An 8-bit sample counts 1 byte per value, and
    // its block holds twice that. For s[3], 120 frames give 240 + 1024 bytes.
    const size_t data = size_t(s.residentFrames) * size_t(s.channels) * size_t(s.format == kFormatU8 ? 1 : s.format / 8);
    return {block, block + (s.format == kFormatU8 ? 2 * data : data) + 1024};
}

TEST_F(SampleStoreTest, WholeInstrumentReadsWhatEachSampleReadsAloneAndFreesTheMappingLast)
{
    // In the bank: a long looped tone (over a megabyte, so the blocks share
    // a mapping), a short one whose loop head runs past its end, and a pair
    // of planes; beside it an 8-bit file. They are listed out of file order.
    const std::string longTone = encode(toneFrames(600000), kFormatS16, false);
    // The shorter tones start at other tone offsets, so bytes taken from a neighbour are
    // recognisable.
    const std::string shortTone = encode(toneFrames(100, 300), kFormatS16, false);
    const std::string left = encode(toneFrames(500, 900), kFormatS16, false);
    const std::string right = encode(toneFrames(500, 1700), kFormatS16, false);
    const std::string gap(92, '\x77');
    // File order: short, left, right, long, each followed by 92 bytes of 0x77 filler.
    const std::string bank = writeFile("bank.sf2", shortTone + gap + left + gap + right + gap + longTone);
    // Each offset adds the previous sample's bytes and one gap to the previous offset, starting
    // from the writer's 64-byte prefix.
    const uint32_t shortAt = 64, leftAt = uint32_t(shortAt + shortTone.size() + gap.size());
    const uint32_t rightAt = uint32_t(leftAt + left.size() + gap.size());
    const uint32_t longAt = uint32_t(rightAt + right.size() + gap.size());
    std::vector<double> bytes8;
    for (int k = 0; k < 300; ++k)
        bytes8.push_back(double((k * 37) & 255));
    // The 8-bit file starts its sample at offset 20, matching the fileOffset that describe() sets
    // for s[3].
    const std::string other = writeFile("other.wav", encode(bytes8, kFormatU8, false), 20);

    // Builds two identical instruments: one is loaded sample by sample and the other in a single
    // call, so any difference comes from the whole-instrument path.
    const auto build = [&](Instrument& instrument) {
        instrument.sampleCount = 8;
        instrument.samples = new Sample[8]{};
        Sample* s = instrument.samples;
        describe(s[0], kFormatS16, 1, false, 600000, longAt);
        s[0].loopOn = 1;
        s[0].loopStart = 1000;
        s[0].loopEnd = 500000;
        describe(s[1], kFormatS16, 1, false, 100, shortAt);
        s[1].sourceFrames = 400; // cut by the Length option: faded
        s[1].loopOn = 1;
        s[1].loopStart = 95;
        s[1].loopEnd = 100;
        describe(s[2], kFormatS16, 2, false, 500, leftAt);
        s[2].splitStereo = 1;
        s[2].fileOffsetRight = rightAt;
        s[2].loopOn = 1;
        s[2].loopStart = 10;
        s[2].loopEnd = 400;
        describe(s[3], kFormatU8, 1, false, 300, 20);
        s[3].dataFile = other.c_str();
        s[3].residentFrames = 120; // the rest streamed
        // dataFile names a file that does not exist, so this sample must end up without a block.
        describe(s[4], kFormatS16, 1, false, 50, shortAt);
        s[4].dataFile = dir.file("gone.wav").c_str();
        // Zero frames with 7 resident frames: such a record is left alone.
        describe(s[5], kFormatS16, 1, false, 0, shortAt);
        s[5].residentFrames = 7;
        // Format 12 is one that load rejects.
        describe(s[6], 12, 1, false, 100, shortAt);
        // Reads the first 40 frames of the left plane again, so two records read overlapping
        // bytes.
        describe(s[7], kFormatS16, 1, false, 40, leftAt);
    };
    Instrument one{}, whole{};
    build(one);
    build(whole);
    for (int i = 0; i < one.sampleCount; ++i) {
        loadSampleData(bank.c_str(), one.samples[i]);
        prepareSampleData(true, one.samples[i]);
    }
    std::vector<std::pair<int, int>> calls;
    // true applies the Length option, as the calls to prepare above do. The callback records each
    // (done, of) progress pair.
    loadInstrumentData(bank.c_str(), whole, true, [&](int done, int of) { calls.emplace_back(done, of); });

    // The test expects six progress reports, ending at (6, 6).
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls.back(), std::make_pair(6, 6));
    EXPECT_EQ(shortfallBytes, 0);
    for (int i = 0; i < one.sampleCount; ++i) {
        SCOPED_TRACE(i);
        const Sample& a = one.samples[i];
        const Sample& b = whole.samples[i];
        EXPECT_EQ(b.residentFrames, a.residentFrames);
        ASSERT_EQ(b.block != nullptr, a.block != nullptr);
        ASSERT_EQ(b.blockRight != nullptr, a.blockRight != nullptr);
        // Loop heads must match even for samples without blocks.
        EXPECT_EQ(std::memcmp(b.loopHead, a.loopHead, 256), 0);
        EXPECT_EQ(std::memcmp(b.loopHeadRight, a.loopHeadRight, 256), 0);
        // A missing block on both sides is a match; the byte checks need a block.
        if (!a.block)
            continue;
        EXPECT_EQ(b.data, b.block + 256);
        EXPECT_EQ(blockBytes(b, b.block), blockBytes(a, a.block));
        if (a.blockRight) {
            EXPECT_EQ(b.dataRight, b.blockRight + 256);
            EXPECT_EQ(blockBytes(b, b.blockRight), blockBytes(a, a.blockRight));
        }
    }
    // Loop heads as the file holds them, past the sample's end too.
    EXPECT_EQ(bytesAt(whole.samples[0].loopHead, 0, 144), le16(toneFrames(72, 1000)));
    // s[1] loops from frame 95 of a 100-frame sample. Its head takes 5 frames (tone 395 to 399),
    // then the 92 filler bytes of 0x77, then 21 frames of the left plane: 10 + 92 + 42 = 144
    // bytes.
    std::vector<uint8_t> head = le16(toneFrames(5, 395));
    head.resize(10 + 92, 0x77);
    const std::vector<uint8_t> next = le16(toneFrames(21, 900));
    head.insert(head.end(), next.begin(), next.end());
    EXPECT_EQ(bytesAt(whole.samples[1].loopHead, 0, 144), head);
    EXPECT_EQ(whole.samples[4].block, nullptr);
    EXPECT_EQ(whole.samples[6].residentFrames, 0);
    EXPECT_EQ(whole.samples[5].residentFrames, 7);

    // The pair moves to another instrument, as a file joining a part moves
    // its samples; the rest are released first.
    Instrument kept{};
    kept.sampleCount = 1;
    kept.samples = new Sample[1]{};
    // copySample shares the block pointers, as the next test checks, so kept now points at the
    // same blocks.
    copySample(kept.samples[0], whole.samples[2]);
    Sample& moved = whole.samples[2];
    // Clearing the pointers stops unloadInstrument(whole) from freeing blocks that kept now owns.
    moved.block = moved.blockRight = moved.data = moved.dataRight = nullptr;
    unloadInstrument(whole);
    // The pair's bytes must still read correctly after the rest of the instrument has been
    // unloaded.
    EXPECT_EQ(blockBytes(kept.samples[0], kept.samples[0].block), blockBytes(one.samples[2], one.samples[2].block));
    EXPECT_EQ(blockBytes(kept.samples[0], kept.samples[0].blockRight),
              blockBytes(one.samples[2], one.samples[2].blockRight));
    unloadInstrument(kept);
    unloadInstrument(one);
}

// ---------------------------------------------------------------------------

TEST_F(SampleStoreTest, CopySampleCopiesEveryFieldAndSharesTheBlocks)
{
    Sample src{};
    describe(src, kFormatS24, 2, true, 1234, 77);
    src.splitStereo = 1;
    src.sampleRate = 22050;
    src.tuneCents = -12.5f;
    src.fileOffsetRight = 99;
    src.sourceFrames = 5000;
    src.loopOn = 1;
    src.loopStart = 3;
    src.loopEnd = 1000;
    // Stack arrays stand in for blocks; only pointer equality is checked, and src is never
    // released.
    uint8_t blocks[2][300] = {};
    src.block = blocks[0];
    src.blockRight = blocks[1];
    src.data = blocks[0] + 256;
    src.dataRight = blocks[1] + 256;
    for (int i = 0; i < 256; ++i) {
        src.loopHead[i] = uint8_t(i);
        src.loopHeadRight[i] = uint8_t(255 - i);
    }
    // A string field whose contents must be copied into storage of its own.
    src.dataFile = "C:\\Samples\\piano.wav";
    src.name = "Piano C4";
    src.xfadeOn = 1;
    src.xfadeStart = 10;
    src.xfadeEnd = 20;
    uint8_t xfade[2] = {};
    src.xfadeData = &xfade[0];
    src.xfadeDataRight = &xfade[1];
    src.exportFileNumber = 4;
    src.exportOffset = 5;
    src.exportBytes = 6;
    src.linkedSample = 7;
    src.importIndex = 8;
    src.importPartner = 9;
    src.ownFile = 1;
    src.gigCompressed = 1;
    src.gigCompressionMode = 3;
    src.gigFrames = 11;
    src.gigDataOffset = 12;
    src.gigDataBytes = 13;
    src.exportIndex = -1;

    Sample dst{};
    dst.name = "old name";
    copySample(dst, src);
    // Changing src after the copy shows that dst holds its own name.
    src.name = "changed";

    EXPECT_EQ(std::string(dst.name.c_str()), "Piano C4");
    EXPECT_EQ(std::string(dst.dataFile.c_str()), "C:\\Samples\\piano.wav");
    // Equal text at different addresses: the path is copied, not shared.
    EXPECT_NE(dst.dataFile.data(), src.dataFile.data());
    EXPECT_EQ(std::memcmp(dst.loopHead, src.loopHead, 256), 0);
    EXPECT_EQ(std::memcmp(dst.loopHeadRight, src.loopHeadRight, 256), 0);
    // Block, data and crossfade pointers are shared as they are, not duplicated.
    EXPECT_EQ(dst.block, src.block);
    EXPECT_EQ(dst.blockRight, src.blockRight);
    EXPECT_EQ(dst.data, src.data);
    EXPECT_EQ(dst.dataRight, src.dataRight);
    EXPECT_EQ(dst.xfadeData, src.xfadeData);
    EXPECT_EQ(dst.xfadeDataRight, src.xfadeDataRight);
    // Gathers every numeric field as a double, so one comparison covers them all.
    const auto numbers = [](const Sample& s) {
        return std::vector<double>{double(s.channels), double(s.splitStereo), double(s.format),
                                   double(s.bigEndian), s.sampleRate, s.tuneCents,
                                   double(s.fileOffset), double(s.fileOffsetRight),
                                   double(s.frames), double(s.sourceFrames),
                                   double(s.residentFrames), double(s.loopOn),
                                   double(s.loopStart), double(s.loopEnd), double(s.xfadeOn),
                                   double(s.xfadeStart), double(s.xfadeEnd),
                                   double(s.exportFileNumber), double(s.exportOffset),
                                   double(s.exportBytes), double(s.linkedSample),
                                   double(s.importIndex), double(s.importPartner),
                                   double(s.ownFile), double(s.gigCompressed),
                                   double(s.gigCompressionMode), double(s.gigFrames),
                                   double(s.gigDataOffset), double(s.gigDataBytes),
                                   double(s.exportIndex)};
    };
    EXPECT_EQ(numbers(dst), numbers(src));
}

// ---------------------------------------------------------------------------
// Large planes whose file holds them as memory does are mapped from the file,
// and the kernels must read the same bytes there as in a block read into
// memory: the lead, the frames with the loop guard and frame 0 laid in, and
// the bytes after the last frame.

// The file a mapping at `p` comes from, per /proc/self/maps; empty for
// memory.
std::string mappedFileAt(const void* p)
{
    // Each maps line reads as "begin-end perms offset dev inode [path]", with begin and end in
    // hex.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        // Skips lines that do not parse or whose range does not contain p; end is exclusive.
        if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) != 2 || at < begin || at >= end)
            continue;
        const size_t slash = line.find('/');
        // File-backed mappings end in a path that starts at the first '/'. Anonymous memory has no
        // '/' and gives an empty string.
        return slash == std::string::npos ? std::string() : line.substr(slash);
    }
    return {};
}

// An allocator that returns zeroed memory; once it is installed, samples are read into memory
// instead of mapped, as the test below relies on.
void* callocBlock(size_t bytes)
{
    return std::calloc(1, bytes);
}

// What the kernels may read of a plane: the lead, the resident frames and
// the 144 bytes after them.
std::vector<uint8_t> readable(const Sample& s, const uint8_t* data)
{
    // A split plane holds one channel, so a frame is one value wide there; an interleaved plane's
    // frame is channels values wide.
    const int64_t step = s.splitStereo ? s.format / 8 : int64_t(s.format / 8) * s.channels;
    // The 256-byte lead before data and the 144 bytes after the last resident frame.
    return {data - 256, data + int64_t(s.residentFrames) * step + 144};
}

struct MapCase {
    const char* name;
    int format, channels;
    bool split;
    int frames, residentFrames;
    // In MapCase the sample's offset within the file.
    uint32_t offset;  // of the sample in the file; 44 leaves no whole page before it
    size_t junkAfter; // file bytes after the sample
    int loopStart, loopEnd;
    bool shortFile; // the file ends 100 bytes into the sample's last frames
};

class MappedPlaneTest : public SampleStoreTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MappedPlaneTest, ReadsAsARead)
{
    const MapCase& c = GetParam();
    // Float32 values are 4 bytes; every other format is format / 8 bytes.
    const int width = c.format == kFormatF32 ? 4 : c.format / 8;
    const int planes = c.split ? 2 : 1;
    std::vector<double> values;
    for (int k = 0; k < c.frames * c.channels * planes; ++k)
        values.push_back(c.format == kFormatF32 ? tone(k) / 32768.0 : tone(k) * (width > 2 ? 256 : 1));
    std::string bytes = encode(values, c.format, false);
    if (c.shortFile)
        bytes.resize(bytes.size() / planes - 100);
    const std::string path = writeFile("bank.sf2", bytes, c.offset, c.junkAfter);

    const auto describeCase = [&](Sample& s) {
        describe(s, c.format, c.channels, false, c.frames, c.offset);
        s.residentFrames = c.residentFrames;
        s.splitStereo = c.split;
        // The right plane is the second half of the values; only split cases read this.
        s.fileOffsetRight = uint32_t(c.offset + bytes.size() / 2);
        // Cases with loopEnd 0 play without a loop.
        s.loopOn = c.loopEnd > 0;
        s.loopStart = c.loopStart;
        s.loopEnd = c.loopEnd;
    };
    OwnedSample mapped, read;
    describeCase(mapped.s);
    describeCase(read.s);
    // Loaded first, with the store's own allocator, so this plane can be mapped.
    ASSERT_TRUE(loadSampleData(path.c_str(), mapped.s));
    prepareSampleData(false, mapped.s);
    // From here on, loads get blocks from callocBlock, giving a plane read into memory for
    // comparison.
    setSampleBlockAllocator(callocBlock); // blocks of one's own are always read
    ASSERT_TRUE(loadSampleData(path.c_str(), read.s));
    prepareSampleData(false, read.s);

    // The mapped plane must come from the test file, and the read plane from anonymous memory.
    EXPECT_EQ(mappedFileAt(mapped.s.data), path);
    EXPECT_EQ(mappedFileAt(read.s.data), "");
    EXPECT_EQ(mapped.s.data, mapped.s.block + 256);
    // Every byte the kernels may read, including the lead and tail, must match between the two
    // ways of loading.
    EXPECT_EQ(readable(mapped.s, mapped.s.data), readable(read.s, read.s.data));
    EXPECT_EQ(std::memcmp(mapped.s.loopHead, read.s.loopHead, 256), 0);
    if (c.split) {
        EXPECT_EQ(mappedFileAt(mapped.s.dataRight), path);
        EXPECT_EQ(readable(mapped.s, mapped.s.dataRight), readable(read.s, read.s.dataRight));
        EXPECT_EQ(std::memcmp(mapped.s.loopHeadRight, read.s.loopHeadRight, 256), 0);
    }
}

// Offset 44 leaves no whole page before the sample. 4096 + 300 puts the sample at the very end of
// the file. ShortFile ends the file inside the sample. StreamedHead keeps 50000 of 200000 frames
// resident. The rest mix loops, stereo, 24-bit, float and split planes.
INSTANTIATE_TEST_SUITE_P(
    SampleStore, MappedPlaneTest,
    ::testing::Values(MapCase{"Mono16Looped", 16, 1, false, 60000, 60000, 5000, 4000, 700, 50000, false},
                      MapCase{"Mono16LoopFromFrameOne", 16, 1, false, 60000, 60000, 5000, 4000, 1, 59990, false},
                      MapCase{"Mono16AtTheFileStart", 16, 1, false, 40000, 40000, 44, 0, 0, 0, false},
                      MapCase{"Mono16EndingTheFile", 16, 1, false, 40000, 40000, 4096 + 300, 0, 0, 0, false},
                      MapCase{"Mono16ShortFile", 16, 1, false, 40000, 40000, 900, 0, 0, 0, true},
                      MapCase{"Mono16StreamedHead", 16, 1, false, 200000, 50000, 777, 400, 100, 150000, false},
                      MapCase{"Stereo24LoopedToTheEnd", 24, 2, false, 20000, 20000, 123, 4000, 300, 20000, false},
                      MapCase{"Float32Stereo", 33, 2, false, 20000, 20000, 8192, 4000, 0, 0, false},
                      MapCase{"SplitStereo16", 16, 2, true, 40000, 40000, 3000, 4000, 500, 39000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SampleStoreTest, MappedPlaneReadsZerosOnceItsFileShrinksAndTakesACrossfade)
{
    // A looped mono tone of 200000 frames whose file is cut to its first
    // 4096 bytes while it is mapped: what the cut took reads as silence
    // rather than ending the process, what stays reads as before.
    const std::string path = writeFile("tone.wav", encode(toneFrames(200000), kFormatS16, false), 44, 0);
    Instrument in{};
    in.sampleCount = 1;
    in.samples = new Sample[1]{};
    Sample& s = in.samples[0];
    describe(s, kFormatS16, 1, false, 200000, 44);
    s.loopOn = 1;
    s.loopStart = 100000;
    s.loopEnd = 150000;
    // The instrument records its own file path, like a parsed instrument.
    std::snprintf(in.path, sizeof in.path, "%s", path.c_str());
    // No Length option and no progress callback.
    loadInstrumentData(path.c_str(), in, false, {});
    ASSERT_EQ(mappedFileAt(s.data), path);
    // A copy of every readable byte, taken before the crossfade and before the file is cut.
    const std::vector<uint8_t> before = readable(s, s.data);

    // A crossfade is written into the mapped frames, never into the file.
    std::vector<LoopPatch> patches = computeLoopCrossfade(in, 1000, nullptr);
    // One patch: the sample has a single loop.
    ASSERT_EQ(patches.size(), 1u);
    // The caller frees what applyLoopPatches returns.
    for (void* p : applyLoopPatches(in, patches))
        std::free(p);
    // The patch bytes now sit in the mapped frames at firstFrame × 2.
    EXPECT_EQ(patches[0].bytes, bytesAt(s.data, size_t(patches[0].firstFrame) * 2, patches[0].bytes.size()));
    // The frames from loopStart 100000 are left unchanged.
    EXPECT_EQ(bytesAt(s.data, 100000 * 2, 100), bytesAt(before.data(), 256 + 100000 * 2, 100));
    std::string onDisk(400000 + 44, '\0');
    std::ifstream(path, std::ios::binary).read(onDisk.data(), std::streamsize(onDisk.size()));
    // The file on disk still holds the original tone; the patch went only into the process's
    // mapped copy.
    EXPECT_EQ(onDisk.substr(44), encode(toneFrames(200000), kFormatS16, false));

    // Keeps 44 prefix bytes and 4052 sample bytes.
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    const std::vector<uint8_t> after = readable(s, s.data);
    // The lead and the start of the frames read as before.
    EXPECT_EQ(bytesAt(after.data(), 0, 4096), bytesAt(before.data(), 0, 4096));
    // Bytes from frame 8192 on, well past the new end of the file, read as zero.
    EXPECT_TRUE(allZero(after.data() + 256 + 4096 * 4, 4096));
    // The loop region, far past the cut, reads as silence too.
    EXPECT_TRUE(allZero(after.data() + 256 + 120000 * 2, 4096));
    // Past the new end, the system drops the pages the process wrote as
    // well: the crossfaded frames are silent too.
    EXPECT_TRUE(allZero(s.data + size_t(patches[0].firstFrame) * 2, patches[0].bytes.size()));
    // Releases the mapping while the file is still short.
    unloadInstrument(in);
}

} // namespace
} // namespace tv
