// Compressed GigaStudio waves: the decoders against the frames the test
// coded, and the wave cache they are expanded into.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ImportRig.h"
#include "import/gig/GigDecompress.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "support/GigWriter.h"

namespace tv::test {
namespace {

// Checks the GigaStudio wave decoders against blocks coded by the test helpers, and the import
// path that expands a compressed wave into a file under giga_cache. Decoder tests feed coded bytes
// to decompressGig16 or decompressGig24 and read the little-endian output back with asInt16 or
// asInt24; one test traces a 24-bit predictor block by hand, and another cuts the data short to
// check that the output stays bounded. CompressedFile writes a .gig holding one compressed wave,
// and the cache tests load it through ImportRig and then check the cache file's size, contents and
// reuse. When gigextract is installed, arbitrary-byte blocks in every mode go through both
// decoders and are compared byte for byte.
std::vector<int16_t> asInt16(const std::vector<uint8_t>& bytes)
{
    // Two bytes per sample; an odd trailing byte is dropped.
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return v;
}

std::vector<int32_t> asInt24(const std::vector<uint8_t>& bytes)
{
    std::vector<int32_t> v(bytes.size() / 3);
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t x = uint32_t(bytes[3 * i]) | (uint32_t(bytes[3 * i + 1]) << 8) | (uint32_t(bytes[3 * i + 2]) << 16);
        // Sign-extends from bit 23, so 0xFFFFFF becomes -1.
        if (x & 0x800000)
            x |= 0xff000000u;
        v[i] = int32_t(x);
    }
    return v;
}

// The pointer is valid only while s lives unchanged.
const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(GigDecompress, SixteenBitMonoDeltaBlocksGiveBackTheFrames)
{
    // More than two blocks, the last one short.
    const std::vector<int16_t> frames = sineFrames(5000, 100, 12000);
    const std::string coded = compressGig16Mono(frames);
    // Coding must shrink the data below 60% of its raw size: 5000 frames are 10000 bytes, so the
    // coded form must be under 6000.
    EXPECT_LT(coded.size(), frames.size() * 2 * 6 / 10);
    std::vector<uint8_t> out;
    decompressGig16(bytesOf(coded), coded.size(), 1, out);
    EXPECT_EQ(asInt16(out), frames);
}

TEST(GigDecompress, SixteenBitStereoWithOneChannelCodedGivesBackTheFrames)
{
    std::vector<int16_t> interleaved;
    const std::vector<int16_t> left = sineFrames(3000, 100, 9000), right = sineFrames(3000, 37, 20000);
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    // The decoder must give back both channels interleaved, left then right, exactly as they were
    // built above.
    const std::string coded = compressGig16StereoLeftCoded(interleaved);
    std::vector<uint8_t> out;
    decompressGig16(bytesOf(coded), coded.size(), 2, out);
    EXPECT_EQ(asInt16(out), interleaved);
}

TEST(GigDecompress, TwentyFourBitRawBlocksRestoreTheDroppedBits)
{
    const int shift = 4;
    std::vector<int32_t> values;
    for (int i = 0; i < 700; ++i)
        values.push_back(int32_t(std::lround(4000000.0 * std::sin(i * 0.05))) / 16 * 16);
    const std::string coded = compressGig24MonoRaw(values, shift);
    std::vector<uint8_t> out;
    decompressGig24(bytesOf(coded), coded.size(), 1, shift, out);
    EXPECT_EQ(asInt24(out), values);
}

TEST(GigDecompress, TwentyFourBitPredictorModesFollowTheirRecurrences)
{
    // Mode 5 with deltas 1, 2, 3 from a header of zeros except P3 = 10:
    // the recurrence gives -(1-10), and so on; computed here by hand.
    std::string block;
    // One mode byte, then four 3-byte little-endian predictor values, then one delta byte per
    // sample.
    block += char(5);
    for (int32_t p : {0, 0, 0, 10})
        block += std::string{char(p & 0xff), char((p >> 8) & 0xff), char((p >> 16) & 0xff)};
    block += std::string{char(1), char(2), char(3)};
    std::vector<uint8_t> out;
    // Shift 0 leaves the recurrence values as they are.
    decompressGig24(bytesOf(block), block.size(), 1, 0, out);
    // P2 = 0 + 1 - 10 = -9; P1 = 0 + 9 = 9 (out); P3 = 9; swap -> P0 = 9, P1 = 0.
    // P2 = -9 + 2 - 9 = -16; P1 = 0 + 16 = 16 (out); P3 = 7; swap -> P0 = 16, P1 = 9.
    // P2 = -16 + 3 - 7 = -20; P1 = 9 + 20 = 29 (out).
    EXPECT_EQ(asInt24(out), (std::vector<int32_t>{9, 16, 29}));
}

TEST(GigDecompress, DamagedDataStopsAtTheEndWithoutOverrun)
{
    const std::vector<int16_t> frames = sineFrames(3000, 100, 12000);
    std::string coded = compressGig16Mono(frames);
    // Cuts of 1, 3 and 7 bytes end inside the first block's header; the last one ends mid-stream.
    for (size_t cut : {size_t(1), size_t(3), size_t(7), coded.size() / 2}) {
        std::vector<uint8_t> out;
        decompressGig16(bytesOf(coded), cut, 1, out);
        // Allows two output bytes per input byte plus 2048 bytes of slack, so a cut block cannot
        // produce unbounded output.
        EXPECT_LE(out.size(), 2 * cut + 2048);
        // These calls read the 16-bit stream as other formats, one with shift 31, only to check
        // that they finish; only the final out is bounded below.
        decompressGig16(bytesOf(coded), cut, 2, out);
        decompressGig24(bytesOf(coded), cut, 1, 31, out);
        decompressGig24(bytesOf(coded), cut, 2, 0, out);
        // Dividing by 3 counts 24-bit samples.
        EXPECT_LE(out.size() / 3, 2 * cut + 1024);
    }
}

// A temp dir with a .gig holding one compressed 16-bit mono wave of 6000 frames, played by
// instrument "Packed" through one dimension region that loops it whole.
struct CompressedFile {
    TempDir dir;
    std::string path;
    std::vector<int16_t> frames = sineFrames(6000, 100, 12000);

    CompressedFile()
    {
        GigFileLayout layout;
        GigWave w;
        w.name = "packed";
        w.compressed = true;
        w.frames = uint32_t(frames.size());
        w.data = compressGig16Mono(frames);
        layout.waves = {w};
        GigRegion r;
        GigDimensionRegion d;
        d.wave = 0;
        d.loopLength = 6000;
        r.dimensionRegions = {d};
        layout.instruments.push_back({"Packed", 0, 0, {r}});
        path = dir.file("packed.gig");
        dir.write("packed.gig", gigFiles(layout).main);
    }

    // Returns the first entry in giga_cache, or an empty path if it has none; directory_iterator
    // throws if the directory is missing.
    std::filesystem::path cacheFile() const
    {
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "giga_cache"))
            return e.path();
        return {};
    }
};

TEST(GigWaveCache, CompressedWaveIsExpandedOnceAndPlaysAtItsPitch)
{
    CompressedFile file;
    {
        ImportRig rig(file.dir);
        ASSERT_TRUE(rig.load(file.path));
        const Preset* p = rig.preset();
        ASSERT_EQ(p->zoneCount, 1);
        const Sample& s = rig.instrument()->samples[p->zones[0].sampleIndex];
        EXPECT_EQ(s.frames, 6000);
        // Decoded frames start 2048 bytes into the cache file.
        EXPECT_EQ(s.fileOffset, 2048u);
        EXPECT_EQ(std::filesystem::path(s.dataFile.c_str()).parent_path(), file.dir.path() / "giga_cache");
        // A period of 100 frames at 44100 Hz is 441 Hz.
        EXPECT_NEAR(rig.pitch(60), 441.0, 2.0);
    }
    const std::filesystem::path cache = file.cacheFile();
    ASSERT_FALSE(cache.empty());
    // 12000 bytes of frames with 2048 bytes before and after them.
    EXPECT_EQ(std::filesystem::file_size(cache), 6000u * 2 + 4096);
    EXPECT_NE(cache.filename().string().find("packed_"), std::string::npos);
    const auto written = std::filesystem::last_write_time(cache);
    const std::string contents = file.dir.read("giga_cache/" + cache.filename().string());
    // With 2048 bytes stripped from each end, the middle must equal the source frames exactly.
    EXPECT_EQ(asInt16(std::vector<uint8_t>(contents.begin() + 2048, contents.end() - 2048)), file.frames);

    // The second load finds it and writes nothing.
    ImportRig again(file.dir);
    ASSERT_TRUE(again.load(file.path));
    // An unchanged write time shows the cache was reused, not written again.
    EXPECT_EQ(std::filesystem::last_write_time(cache), written);
    EXPECT_EQ(again.instrument()->samples[0].frames, 6000);
}

TEST(GigWaveCache, ShortOrDamagedCacheIsMadeAgain)
{
    CompressedFile file;
    {
        ImportRig rig(file.dir);
        ASSERT_TRUE(rig.load(file.path));
    }
    const std::filesystem::path cache = file.cacheFile();
    // 100 bytes falls short of the 2048-byte lead-in; 5096 keeps it and part of the frames. Both
    // must be noticed and rebuilt at full size.
    for (size_t size : {size_t(100), size_t(4096 + 1000)}) {
        std::filesystem::resize_file(cache, size);
        ImportRig rig(file.dir);
        ASSERT_TRUE(rig.load(file.path));
        EXPECT_EQ(std::filesystem::file_size(cache), 6000u * 2 + 4096) << size;
        EXPECT_EQ(rig.instrument()->samples[0].frames, 6000) << size;
    }
}

TEST(GigWaveCache, TwentyFourBitCompressedWavePlays)
{
    TempDir dir;
    std::vector<int32_t> values;
    for (int i = 0; i < 4800; ++i)
        values.push_back(int32_t(std::lround(3000000.0 * std::sin(2 * M_PI * i / 50))) / 4 * 4);
    GigFileLayout layout;
    GigWave w;
    w.bits = 24;
    w.compressed = true;
    w.frames = 4800;
    // compressionMode carries the same shift of 2 that the coder was given.
    w.compressionMode = 2;
    w.data = compressGig24MonoRaw(values, 2);
    layout.waves = {w};
    GigRegion r;
    GigDimensionRegion d;
    d.wave = 0;
    d.loopLength = 4800;
    r.dimensionRegions = {d};
    layout.instruments.push_back({"Deep", 0, 0, {r}});
    dir.write("deep.gig", gigFiles(layout).main);
    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(dir.file("deep.gig")));
    const Sample& s = rig.instrument()->samples[0];
    EXPECT_EQ(s.frames, 4800);
    EXPECT_EQ(s.format, 24);
    EXPECT_NEAR(rig.pitch(60), 882.0, 3.0);
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

// The frames of a WAV file's "data" chunk.
std::vector<uint8_t> wavData(const std::string& wav)
{
    // Chunks start after the 12-byte RIFF header; each has a 4-byte id and a 4-byte little-endian
    // size.
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = uint32_t(uint8_t(wav[at + 4])) | uint32_t(uint8_t(wav[at + 5])) << 8 |
                              uint32_t(uint8_t(wav[at + 6])) << 16 | uint32_t(uint8_t(wav[at + 7])) << 24;
        if (wav.compare(at, 4, "data") == 0)
            return std::vector<uint8_t>(wav.begin() + long(at + 8), wav.begin() + long(std::min(wav.size(), at + 8 + size)));
        // Odd-sized chunks are followed by one pad byte.
        at += 8 + size + (size & 1);
    }
    // No data chunk yields an empty vector.
    return {};
}

// Blocks of every coding mode filled with arbitrary bytes (every byte
// pattern is a valid run of deltas), for comparing two decoders.
struct Blocks {
    // A fixed seed gives the same bytes on every run.
    uint32_t state = 12345;
    std::string out;

    uint8_t next()
    {
        // Linear congruential step; next() returns bits 16 to 23 of the new state.
        state = state * 1103515245u + 12345u;
        return uint8_t(state >> 16);
    }
    void bytes(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            out += char(next());
    }
    // A 24-bit predictor header of small values, so the sums stay in range.
    void header24()
    {
        for (int i = 0; i < 4; ++i) {
            out += char(next());
            // With the middle byte masked to 0x0f and the top byte 0, each value is below 0x100000
            // and positive.
            out += char(next() & 0x0f);
            out += char(0);
        }
    }
};

// Delta bytes per channel block of 256 samples: 3 per sample in mode 2, 2 in mode 3, 1.5 in mode
// 4, and 1 otherwise.
size_t channelBytes(int mode)
{
    return mode == 2 ? 768 : mode == 3 ? 512 : mode == 4 ? 384 : 256;
}

TEST(GigDecompress, AgreesWithGigextractOnEveryMode)
{
    // Skips the test when gigextract is not on the PATH.
    if (std::system("command -v gigextract > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gigextract (Debian package gigtools) is not installed";
    TempDir dir;
    GigFileLayout layout;

    Blocks mono16;
    // Mode 1 blocks are a 4-byte header plus one byte for each of 2048 samples; mode 0 blocks are
    // 4096 raw bytes.
    for (int mode : {1, 0, 1}) {
        mono16.out += char(mode);
        mono16.bytes(mode == 1 ? 4 + 2048 : 4096);
    }
    Blocks stereo16;
    // Low byte is the left mode, high byte the right. A coded channel takes 4+2048 bytes and a raw
    // one 4096, so 0x0100 needs 4096+6148 bytes.
    for (int mode : {0x0101, 0x0100, 0x0001, 0x0000}) {
        stereo16.out += char(mode & 0xff);
        stereo16.out += char(mode >> 8);
        const bool l = mode & 1, r = mode >> 8;
        stereo16.bytes((l ? 4 : 0) + (r ? 4 : 0) + 2048 * ((l ? 1 : 2) + (r ? 1 : 2)));
    }
    Blocks mono24;
    // Covers modes 2 to 5; mode 2 has no predictor header.
    for (int mode : {5, 3, 4, 2, 5}) {
        mono24.out += char(mode);
        if (mode != 2)
            mono24.header24();
        mono24.bytes(channelBytes(mode));
    }
    Blocks stereo24;
    // Each mode appears on both the left and the right.
    for (auto [l, r] : {std::pair{5, 3}, std::pair{4, 2}, std::pair{3, 4}, std::pair{2, 5}}) {
        stereo24.out += char(l);
        stereo24.out += char(r);
        if (l != 2)
            stereo24.header24();
        if (r != 2)
            stereo24.header24();
        stereo24.bytes(channelBytes(l) + channelBytes(r));
    }
    struct Case {
        Blocks* blocks;
        int channels, bits, shift;
        uint32_t frames;
    } cases[] = {{&mono16, 1, 16, 0, 3 * 2048}, {&stereo16, 2, 16, 0, 4 * 2048},
                 {&mono24, 1, 24, 3, 5 * 256},  {&stereo24, 2, 24, 1, 4 * 256}};
    for (const Case& c : cases) {
        GigWave w;
        w.channels = c.channels;
        w.bits = c.bits;
        w.compressed = true;
        w.frames = c.frames;
        w.compressionMode = uint32_t(c.shift);
        w.data = c.blocks->out;
        layout.waves.push_back(w);
    }
    GigRegion r;
    r.dimensionRegions.resize(1);
    layout.instruments.push_back({"Packed", 0, 0, {r}});
    dir.write("modes.gig", gigFiles(layout).main);
    std::filesystem::create_directories(dir.path() / "out");
    const std::string command = "gigextract " + dir.file("modes.gig") + " " + (dir.path() / "out").string() + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        std::vector<uint8_t> ours;
        const auto* data = reinterpret_cast<const uint8_t*>(c.blocks->out.data());
        if (c.bits == 16)
            decompressGig16(data, c.blocks->out.size(), c.channels, ours);
        else
            decompressGig24(data, c.blocks->out.size(), c.channels, c.shift, ours);
        // gigextract names each output by the wave's 1-based index.
        const std::vector<uint8_t> theirs = wavData(dir.read("out/" + std::to_string(i + 1) + "_wave.wav"));
        // E.g. stereo24 gives 1024 frames × 2 channels × 3 bytes = 6144.
        EXPECT_EQ(ours.size(), size_t(c.frames) * size_t(c.channels) * size_t(c.bits / 8));
        ASSERT_EQ(ours.size(), theirs.size());
        size_t differing = 0;
        for (size_t b = 0; b < ours.size(); ++b)
            differing += ours[b] != theirs[b];
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace
} // namespace tv::test
