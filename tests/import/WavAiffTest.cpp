/*
 * Tests the WAV and AIFF header readers on files built byte by byte here or written by the sox
 * command-line tool. Each file is read twice through readFile: once by readSampleFileInfo from the
 * start, and once by the SFZ header reader chosen by the first four bytes and entered at offset
 * 12. Both results go into a Reading. expectSane then checks the rules every result must keep
 * whatever the input: data inside the file, a frame count that matches the byte count, and any
 * loop inside the frames. The sox cases compare header fields, and the bytes the readers point at,
 * with sox's own raw decoding; table-driven tests cover AIFC compression types, WAV format tags,
 * smpl and MARK/INST loops, chunk layout, notes in file names and damaged headers.
 */
#include "import/wav_aiff/SampleFileInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "samples/ImportTables.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "util/BinaryFile.h"

namespace tv {
namespace {

using namespace tv::test;

// What every reader makes of one file: the sample-file reader from the
// start, and the SFZ reader for its signature from offset 12, as the SFZ
// importer calls it.
struct Reading {
    SampleFileInfo info;
    // Stays -1 only until readFile stores the sample-file reader's return value, which expectSane
    // requires to be zero or more.
    int32_t frames = -1;
    ImportSample sfz;
    // True when the SFZ reader accepted the header; expectSane checks the sfz fields only in that
    // case.
    bool sfzOk = false;
    // The bound that expectSane holds every offset plus size to.
    int64_t fileSize = 0;
};

// One BinaryFile serves both readers, so the SFZ read must reposition explicitly: readAt fetches
// the signature from 0, then seek(12) passes the 4-byte signature, the 4-byte size and the 4-byte
// form type.
Reading readFile(const std::string& path)
{
    Reading r;
    BinaryFile file(path);
    // EXPECT rather than ASSERT, so a file that fails to open still yields a Reading for the
    // caller to check.
    EXPECT_TRUE(file.isOpen()) << path;
    r.fileSize = file.size();
    r.frames = readSampleFileInfo(file, r.info);
    // Zeroed, so a file shorter than four bytes cannot compare equal to FORM through leftover
    // stack bytes; anything other than FORM, including an empty file, goes to the wave reader.
    char signature[4] = {};
    file.readAt(0, signature, sizeof signature);
    file.seek(12);
    r.sfzOk = std::memcmp(signature, "FORM", 4) == 0 ? readSfzAiffHeader(r.sfz, file) : readSfzWaveHeader(r.sfz, file);
    return r;
}

// The file carries no extension, so only its contents decide which reader applies; the Reading
// holds plain values and outlives the temporary directory.
Reading readBytes(const std::string& bytes)
{
    TempDir dir;
    dir.write("sample", bytes);
    return readFile(dir.file("sample"));
}

// Whatever a file holds, the results must describe data inside it and a loop
// inside the data.
void expectSane(const Reading& r)
{
    const SampleFileInfo& i = r.info;
    EXPECT_GE(r.frames, 0);
    EXPECT_GE(i.dataOffset, 0);
    EXPECT_GE(i.dataBytes, 0);
    // Widened to 64 bits so that a huge offset plus size cannot wrap before the comparison.
    EXPECT_LE(int64_t(i.dataOffset) + i.dataBytes, r.fileSize);
    if (r.frames > 0) {
        EXPECT_GE(i.channels, 1);
        // For example 10 frames of 16-bit stereo must be 10 × 2 × 2 = 40 bytes; bits / 8
        // truncates, which is why 12-bit data is expected to be reported as 16.
        EXPECT_EQ(int64_t(r.frames) * (i.bits / 8) * i.channels, i.dataBytes);
    }
    if (i.loopOn) {
        EXPECT_GE(i.loopStart, 0);
        EXPECT_LT(i.loopStart, i.loopEnd);
        EXPECT_LE(i.loopEnd, r.frames);
    }
    if (r.sfzOk) {
        EXPECT_GE(r.sfz.channels, 1);
        EXPECT_GE(r.sfz.bits, 8);
        EXPECT_LE(r.sfz.bits, 64);
        EXPECT_GT(r.sfz.dataBytes, 0u);
        // Widened like the check above, since dataOffset and dataBytes are unsigned 32-bit values
        // here.
        EXPECT_LE(int64_t(r.sfz.dataOffset) + r.sfz.dataBytes, r.fileSize);
        // The SFZ byte count must hold whole frames: 24-bit stereo needs a multiple of 6.
        EXPECT_EQ(r.sfz.dataBytes % (r.sfz.bits / 8 * r.sfz.channels), 0u);
    }
}

// Loads the whole file, so a test can cut the region at dataOffset out with substr and compare it
// to sox's decoding.
std::string fileBytes(const std::string& path)
{
    BinaryFile file(path);
    std::string bytes(size_t(file.size()), '\0');
    file.readAt(0, bytes.data(), bytes.size());
    return bytes;
}

void runSox(const std::string& args)
{
    // 2>&1 folds sox's error text into its normal output; the command goes through the shell, so a
    // sox executable must be on the path.
    const std::string command = "sox " + args + " 2>&1";
    // A nonzero exit fails the test and prints the command; as an ASSERT inside a void helper it
    // returns only from runSox, and the caller goes on.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string quoted(const std::string& path)
{
    // Single quotes keep a temporary path containing spaces as one shell argument.
    return "'" + path + "'";
}

std::string pcm16Mono(int frames)
{
    std::string data;
    for (int f = 0; f < frames; ++f)
        data += le16(uint16_t(f * 300));
    return data;
}

// Files as sox writes them, checked against what was asked of sox; sox also
// decodes each file to raw bytes in the file's own byte order, which must be
// exactly the bytes the readers point at.
struct SoxCase {
    const char* label;
    const char* fileName;
    // Inserted as given between the channel count and the output path, e.g. "-t aifc -e
    // floating-point -b 32".
    const char* soxOptions; // output options besides rate and channels
    int rate;
    int channels;
    // Bit depth that both readers must report, and that sets the expected byte count.
    int16_t bits;
    // 1 for integer PCM and 3 for IEEE float, the WAV tag values, expected from both readers even
    // for AIFF files.
    int16_t format;
    // 1 for AIFF and AIFC; it also chooses -B or -L, so sox's raw decoding is in the same byte
    // order as the stored data.
    uint8_t bigEndian;
};

std::ostream& operator<<(std::ostream& out, const SoxCase& c)
{
    // Lets gtest print a failing parameter by its label instead of its raw bytes.
    return out << c.label;
}

class SoxFileTest : public testing::TestWithParam<SoxCase> {};

TEST_P(SoxFileTest, HeaderDescribesTheSamplesSoxWrote)
{
    const SoxCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.fileName), raw = dir.file("decoded.raw");
    // synth 0.1 makes a tenth of a second, so frames are rate / 10: 22050 gives 2205 frames, which
    // is odd and leaves an 8-bit mono chunk with an odd byte count.
    runSox("-n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.soxOptions + " "
           + quoted(path) + " synth 0.1 sine 440");
    // The raw decoding holds samples only, without header or pad byte, so it is exactly what the
    // data region should contain.
    runSox(quoted(path) + " -t raw " + (c.bigEndian ? "-B " : "-L ") + quoted(raw));

    const Reading r = readFile(path);
    const int32_t frames = c.rate / 10;
    // For example 44100 Hz stereo 16-bit: 4410 × 2 × 16 / 8 = 17640 bytes.
    const int32_t bytes = frames * c.channels * c.bits / 8;
    const SampleFileInfo& i = r.info;
    EXPECT_EQ(r.frames, frames);
    EXPECT_EQ(i.bits, c.bits);
    EXPECT_EQ(i.format, c.format);
    EXPECT_EQ(i.bigEndian, c.bigEndian);
    EXPECT_EQ(i.channels, c.channels);
    EXPECT_EQ(i.sampleRate, float(c.rate));
    EXPECT_EQ(i.dataBytes, bytes);
    EXPECT_EQ(i.loopOn, 0);
    // Byte-for-byte equality proves both the offset and the size, so a pad byte or a skipped SSND
    // offset would show up here.
    EXPECT_EQ(fileBytes(path).substr(size_t(i.dataOffset), size_t(i.dataBytes)), fileBytes(raw));

    ASSERT_TRUE(r.sfzOk);
    EXPECT_EQ(r.sfz.formatTag, c.format);
    EXPECT_EQ(r.sfz.bits, c.bits);
    EXPECT_EQ(r.sfz.frameBytes, c.channels * c.bits / 8);
    EXPECT_EQ(r.sfz.channels, c.channels);
    // The stereo flag is 1 only for exactly two channels; the three-channel cases expect 0.
    EXPECT_EQ(r.sfz.stereo, c.channels == 2 ? 1 : 0);
    EXPECT_EQ(r.sfz.bigEndian, c.bigEndian);
    EXPECT_EQ(r.sfz.sampleRate, float(c.rate));
    // Both readers must point at the same data start.
    EXPECT_EQ(r.sfz.dataOffset, uint32_t(i.dataOffset));
    EXPECT_EQ(r.sfz.dataBytes, uint32_t(bytes));
    EXPECT_EQ(r.sfz.loopOn, 0);
}

// sox writes integers above 16 bits with the extensible tag, floats with the
// plain float tag; an odd-sized 8-bit chunk carries a pad byte that is not a
// sample.
INSTANTIATE_TEST_SUITE_P(
    SoxFiles, SoxFileTest,
    testing::Values(SoxCase{"wav_u8_mono_odd_frames", "x.wav", "-b 8", 22050, 1, 8, 1, 0},
                    SoxCase{"wav_s16_stereo", "x.wav", "-b 16", 44100, 2, 16, 1, 0},
                    SoxCase{"wav_s24_stereo_extensible", "x.wav", "-b 24", 22050, 2, 24, 1, 0},
                    SoxCase{"wav_s32_mono_extensible", "x.wav", "-b 32", 48000, 1, 32, 1, 0},
                    SoxCase{"wav_f32_stereo", "x.wav", "-e floating-point -b 32", 22050, 2, 32, 3, 0},
                    SoxCase{"wav_f64_mono", "x.wav", "-e floating-point -b 64", 8000, 1, 64, 3, 0},
                    SoxCase{"wav_f32_three_channels_extensible", "x.wav", "-e floating-point -b 32", 22050, 3, 32, 3, 0},
                    SoxCase{"wav_s16_three_channels_extensible", "x.wav", "-b 16", 16000, 3, 16, 1, 0},
                    SoxCase{"aiff_s8_mono_odd_frames", "x.aif", "-b 8", 22050, 1, 8, 1, 1},
                    SoxCase{"aiff_s16_stereo", "x.aiff", "-b 16", 44100, 2, 16, 1, 1},
                    SoxCase{"aiff_s24_mono", "x.aif", "-b 24", 96000, 1, 24, 1, 1},
                    SoxCase{"aiff_s32_stereo", "x.aif", "-b 32", 22050, 2, 32, 1, 1},
                    SoxCase{"aifc_none_s16_mono", "x.aifc", "-t aifc -b 16", 32000, 1, 16, 1, 1},
                    SoxCase{"aifc_fl32_mono", "x.aifc", "-t aifc -e floating-point -b 32", 48000, 1, 32, 3, 1},
                    SoxCase{"aifc_fl64_stereo", "x.aifc", "-t aifc -e floating-point -b 64", 22050, 2, 64, 3, 1}),
    [](const testing::TestParamInfo<SoxCase>& info) { return std::string(info.param.label); });

// sox reads "sowt" but cannot write it: the file is made here, and sox's
// little-endian decoding of it must be the bytes the readers point at.
TEST(SowtTest, LittleEndianDataAsSoxDecodesIt)
{
    TempDir dir;
    std::string data;
    // Six stereo frames of two little-endian 16-bit values each; negative products such as 1000 ×
    // 0 − 2500 wrap into uint16_t.
    for (int f = 0; f < 6; ++f)
        data += le16(uint16_t(1000 * f - 2500)) + le16(uint16_t(-700 * f));
    // An AIFC with a FVER chunk ahead of COMM and an SSND offset of 4, which both readers must
    // honour for the byte comparison below to pass.
    dir.write("x.aifc", aiffFile(iffChunk("FVER", be32(0xA2805140)) + iffChunk("COMM", aiffComm(2, 6, 16, 32000, "sowt"))
                                     + iffChunk("SSND", aiffSsnd(data, 4)),
                                 "AIFC"));
    // -L asks sox for little-endian output, the order sowt data is stored in.
    runSox(quoted(dir.file("x.aifc")) + " -t raw -L " + quoted(dir.file("decoded.raw")));

    const Reading r = readFile(dir.file("x.aifc"));
    EXPECT_EQ(r.frames, 6);
    EXPECT_EQ(r.info.format, kSampleFileSowt);
    EXPECT_EQ(r.info.bigEndian, 0);
    EXPECT_EQ(r.info.sampleRate, 32000.0f);
    EXPECT_EQ(fileBytes(dir.file("x.aifc")).substr(size_t(r.info.dataOffset), size_t(r.info.dataBytes)),
              dir.read("decoded.raw"));
    ASSERT_TRUE(r.sfzOk);
    // The SFZ reader describes sowt as plain PCM tag 1 with little-endian order, while the
    // sample-file reader keeps the separate sowt format.
    EXPECT_EQ(r.sfz.formatTag, 1);
    EXPECT_EQ(r.sfz.bigEndian, 0);
    EXPECT_EQ(r.sfz.dataOffset, uint32_t(r.info.dataOffset));
    EXPECT_EQ(r.sfz.dataBytes, uint32_t(r.info.dataBytes));
}

// The AIFC compression type decides format and byte order; what cannot be
// read as stored is refused.
TEST(AiffCodingTest, CompressionTypes)
{
    // One COMM compression type and sample size, with what each reader is expected to make of
    // them.
    struct Case {
        const char* compression;
        uint16_t sampleSize;
        int16_t format; // sample-file reader
        uint8_t bigEndian;
        // When false the sample-file reader must report 0 frames instead of 8.
        bool loadable; // frames and data remain
        bool sfzOk;
        uint16_t sfzTag;
    };
    // A type whose size disagrees with it (fl32 at 16 bits, fl64 at 32) keeps format 3 but yields
    // no frames; the SFZ reader refuses those, raw at 16 bits, and ima4 and ulaw, which it reports
    // with tag 0.
    const Case cases[] = {
        {"", 16, 1, 1, true, true, 1},
        {"NONE", 16, 1, 1, true, true, 1},
        {"none", 24, 1, 1, true, true, 1},
        {"twos", 16, 1, 1, true, true, 1},
        {"sowt", 24, 99, 0, true, true, 1},
        // One byte has no order; the data is signed like every AIFF.
        {"sowt", 8, 99, 1, true, true, 1},
        {"fl32", 32, 3, 1, true, true, 3},
        {"FL32", 32, 3, 1, true, true, 3},
        {"fl64", 64, 3, 1, true, true, 3},
        {"FL64", 64, 3, 1, true, true, 3},
        // Unsigned 8-bit, which the store reads like WAV data.
        {"raw ", 8, 1, 0, true, true, 1},
        {"raw ", 16, 0, 0, true, false, 1},
        {"ima4", 16, 0, 1, true, false, 0},
        {"ulaw", 16, 0, 1, true, false, 0},
        {"fl32", 16, 3, 1, false, false, 3},
        {"fl64", 32, 3, 1, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compression) + " " + std::to_string(c.sampleSize));
        // Always 8 frames at sampleSize / 8 bytes each: 24 bits gives 24 bytes, 8 bits gives 8.
        const std::string data(8 * c.sampleSize / 8, '\x11');
        const Reading r = readBytes(aiffFile(iffChunk("COMM", aiffComm(1, 8, c.sampleSize, 44100, c.compression))
                                                 + iffChunk("SSND", aiffSsnd(data)),
                                             *c.compression ? "AIFC" : "AIFF"));
        expectSane(r);
        EXPECT_EQ(r.info.format, c.format);
        EXPECT_EQ(r.info.bigEndian, c.bigEndian);
        EXPECT_EQ(r.frames, c.loadable ? 8 : 0);
        EXPECT_EQ(r.sfzOk, c.sfzOk);
        // Compared even when the header is refused, so the SFZ reader must have set the tag before
        // giving up.
        EXPECT_EQ(r.sfz.formatTag, c.sfzTag);
        if (c.sfzOk) {
            // Byte order is checked only on acceptance.
            EXPECT_EQ(r.sfz.bigEndian, c.bigEndian);
        }
    }
}

// The "fmt " decides format and bit depth; the extensible tag stands for the
// first two bytes of its sub-format GUID.
TEST(WavFormatTest, FormatTags)
{
    struct Case {
        const char* label;
        std::string fmt;
        int16_t format;
        int16_t bits;
        int32_t frames; // 0: refused
        bool sfzOk;
        // Per-frame byte size the SFZ reader reports, checked only when it accepts the header.
        uint16_t sfzFrameBytes;
    };
    // Each row reads the same 48 data bytes: float stereo 32-bit gives 48 / 8 = 6 frames, 24-bit
    // stereo 48 / 6 = 8, 12-bit stereo held in 16-bit words 48 / 4 = 12 while the SFZ frame size
    // is 2 × 12 / 8 = 3.
    const Case cases[] = {
        {"extensible float", wavFmtExtensible(3, 2, 44100, 32), 3, 32, 6, true, 8},
        {"extensible pcm 24", wavFmtExtensible(1, 2, 44100, 24), 1, 24, 8, true, 6},
        {"extensible pcm 24 in 32", wavFmtExtensible(1, 1, 44100, 32), 1, 32, 12, true, 4},
        {"extensible other", wavFmtExtensible(2, 1, 44100, 16), 2, 16, 24, false, 2},
        {"extensible without its GUID", wavFmt(0xFFFE, 1, 44100, 16) + le16(0), int16_t(0xFFFE), 16, 0, false, 2},
        {"float 64", wavFmt(3, 1, 44100, 64), 3, 64, 6, true, 8},
        {"adpcm tag stays as found", wavFmt(2, 1, 44100, 4), 2, 8, 48, false, 0},
        // 12 bits sit in 16-bit words; the SFZ reader's frame size does
        // not round.
        {"12-bit stereo", wavFmt(1, 2, 44100, 12), 1, 16, 12, true, 3},
        {"12-bit mono", wavFmt(1, 1, 44100, 12), 1, 16, 24, true, 1},
        {"integer above 32 bits", wavFmt(1, 1, 44100, 64), 1, 64, 0, false, 8},
        {"float of 16 bits", wavFmt(3, 1, 44100, 16), 3, 16, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // 48 bytes of data, a whole number of frames for every accepted depth here.
        const Reading r = readBytes(wavFile(riffChunk("fmt ", c.fmt) + riffChunk("data", std::string(48, '\x40'))));
        expectSane(r);
        EXPECT_EQ(r.info.format, c.format);
        EXPECT_EQ(r.frames, c.frames);
        if (c.frames > 0) {
            // Bits are checked only for accepted headers; refused ones may report anything.
            EXPECT_EQ(r.info.bits, c.bits);
        }
        EXPECT_EQ(r.sfzOk, c.sfzOk);
        // The int16 expectation is cast back to unsigned, so the 0xFFFE row's −2 compares equal to
        // the SFZ tag 0xFFFE.
        EXPECT_EQ(r.sfz.formatTag, uint16_t(c.format));
        if (c.sfzOk) {
            EXPECT_EQ(r.sfz.frameBytes, c.sfzFrameBytes);
        }
    }
}

// Both reader pairs on a 100-frame file: the loop each found, against a case
// with loopOn/loopStart/loopEnd and sfzLoopOn/sfzStart/sfzEnd.
template <typename Case>
void expectLoop(const Reading& r, const Case& c)
{
    // Requires the Case fields named in the comment above; any file passed in must hold exactly
    // 100 frames.
    expectSane(r);
    EXPECT_EQ(r.frames, 100);
    EXPECT_EQ(r.info.loopOn, c.loopOn);
    // Loop bounds matter only when the sample-file reader turned the loop on.
    if (c.loopOn) {
        EXPECT_EQ(r.info.loopStart, c.loopStart);
        EXPECT_EQ(r.info.loopEnd, c.loopEnd);
    }
    // Returns from this helper only; the SFZ loop fields are then compared whether or not its loop
    // is on, because that reader reports stored positions regardless.
    ASSERT_TRUE(r.sfzOk);
    EXPECT_EQ(r.sfz.loopOn, c.sfzLoopOn);
    EXPECT_EQ(r.sfz.loopStart, c.sfzStart);
    EXPECT_EQ(r.sfz.loopEnd, c.sfzEnd);
}

// A WAV loop as the "smpl" chunk stores it (end inclusive), with 100 frames
// of data: the sample-file reader keeps it inside the data, the SFZ reader
// hands it on as stored.
TEST(WavLoopTest, SmplChunk)
{
    struct Case {
        const char* label;
        // Raw unsigned values written into smpl, so 0xFFFFFFF6 is read back as −10 by a signed
        // reader.
        uint32_t count, start, end;
        // When false the chunk declares a loop count but holds no loop record.
        bool record;
        int16_t loopOn;
        int32_t loopStart, loopEnd;
        uint16_t sfzLoopOn;
        int32_t sfzStart, sfzEnd;
    };
    // The stored end is inclusive, so 99 becomes 100 in both readers; the sample-file reader clips
    // 150 to 100 and clamps start −10 to 0, the SFZ reader passes 151 and −10, and end 0xFFFFFFFF
    // plus one wraps to 0.
    const Case cases[] = {
        {"count 0", 0, 10, 20, true, 0, 0, 0, 0, 10, 21},
        {"end on the last frame", 1, 10, 99, true, 1, 10, 100, 1, 10, 100},
        {"end beyond the data", 1, 10, 150, true, 1, 10, 100, 1, 10, 151},
        {"start at the exclusive end", 1, 50, 49, true, 0, 0, 0, 1, 50, 50},
        {"start after end", 1, 60, 20, true, 0, 0, 0, 1, 60, 21},
        {"start beyond the data", 1, 120, 130, true, 0, 0, 0, 1, 120, 131},
        {"negative start", 1, 0xFFFFFFF6, 20, true, 1, 0, 21, 1, -10, 21},
        {"largest end", 1, 10, 0x7FFFFFFF, true, 1, 10, 100, 1, 10, 0x7FFFFFFF},
        {"end -1", 1, 0, 0xFFFFFFFF, true, 0, 0, 0, 1, 0, 0},
        {"negative count", 0xFFFFFFFF, 10, 20, true, 0, 0, 0, 1, 10, 21},
        {"count without a loop record", 1, 10, 20, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // 100 mono 16-bit frames, so every loop is judged against 200 data bytes.
        const Reading r = readBytes(wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", pcm16Mono(100))
                                            + riffChunk("smpl", wavSmpl(c.count, c.start, c.end, c.record))));
        expectLoop(r, c);
    }
}

// An AIFF sustain loop names two markers of "MARK". The markers' names have
// even and odd lengths, so a wrong step over any of them misplaces the ids
// and positions after it.
TEST(AiffLoopTest, MarkAndInst)
{
    // Each marker is id, frame position and name; marker 7 sits at 150, past the 100-frame data,
    // and marker 8 has a 255-character name.
    const std::string mark = iffChunk("MARK", aiffMark({{1, 5, ""}, {2, 10, "a"}, {3, 20, "ab"}, {4, 90, "abc"},
                                                        {7, 150, "beyond"}, {8, 30, std::string(255, 'n')}}));
    struct Case {
        const char* label;
        // The sustain loop's play mode and the ids of its begin and end markers.
        uint16_t playMode, begin, end;
        // When true INST comes first, so marker ids must be resolved only after MARK is read too.
        bool instFirst;
        int16_t loopOn;
        int32_t loopStart, loopEnd;
        uint16_t sfzLoopOn;
        int32_t sfzStart, sfzEnd;
    };
    // Play mode 0 turns both loops off but the SFZ reader still reports 10 and 90; marker 7 is
    // clipped to 100 only by the sample-file reader; a missing id gives the SFZ reader position 0.
    const Case cases[] = {
        {"play mode 0", 0, 2, 4, false, 0, 0, 0, 0, 10, 90},
        {"forward", 1, 2, 4, false, 1, 10, 90, 1, 10, 90},
        {"after an empty name", 1, 1, 3, false, 1, 5, 20, 1, 5, 20},
        {"marker with the longest name", 1, 8, 4, false, 1, 30, 90, 1, 30, 90},
        {"forward and backward", 2, 3, 4, false, 1, 20, 90, 1, 20, 90},
        {"INST before MARK", 1, 2, 4, true, 1, 10, 90, 1, 10, 90},
        {"end beyond the data", 1, 2, 7, false, 1, 10, 100, 1, 10, 150},
        {"missing end marker", 1, 2, 9, false, 0, 0, 0, 1, 10, 0},
        {"missing begin marker", 1, 9, 4, false, 0, 0, 0, 1, 0, 90},
        {"negative play mode", 0xFFFF, 2, 4, false, 0, 0, 0, 1, 10, 90},
        {"begin after end", 1, 4, 2, false, 0, 0, 0, 1, 90, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string inst = iffChunk("INST", aiffInst(c.playMode, c.begin, c.end));
        std::string data;
        for (int f = 0; f < 100; ++f)
            data += be16(uint16_t(f));
        const std::string body = iffChunk("COMM", aiffComm(1, 100, 16, 44100)) + (c.instFirst ? inst + mark : mark + inst)
            + iffChunk("SSND", aiffSsnd(data));
        const Reading r = readBytes(aiffFile(body));
        expectLoop(r, c);
    }
}

// An INFO list is skipped, while wavl lists are entered and their contents read as chunks: fmt and
// smpl in one, data in another.
TEST(ChunkLayoutTest, ChunksInsideListsAreRead)
{
    const std::string data = pcm16Mono(40);
    // Loop end 9 is inclusive, so both readers report 10.
    const std::string inner = riffChunk("fmt ", wavFmt(1, 2, 32000, 16)) + riffChunk("smpl", wavSmpl(1, 3, 9));
    const std::string bytes = wavFile(riffChunk("LIST", "INFO" + riffChunk("ISFT", "x")) + riffChunk("LIST", "wavl" + inner)
                                      + riffChunk("LIST", "wavl" + riffChunk("data", data)));
    const Reading r = readBytes(bytes);
    expectSane(r);
    EXPECT_EQ(r.info.format, 1);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.sampleRate, 32000.0f);
    // 40 mono frames are 80 bytes, which the stereo 16-bit fmt reads as 20 frames.
    EXPECT_EQ(r.frames, 20);
    // find returns the first occurrence of the sample bytes, the start of the data.
    EXPECT_EQ(r.info.dataOffset, int32_t(bytes.find(data)));
    EXPECT_EQ(r.info.loopOn, 1);
    EXPECT_EQ(r.info.loopStart, 3);
    EXPECT_EQ(r.info.loopEnd, 10);
    ASSERT_TRUE(r.sfzOk);
    EXPECT_EQ(r.sfz.dataOffset, uint32_t(r.info.dataOffset));
    EXPECT_EQ(r.sfz.loopEnd, 10);
}

TEST(ChunkLayoutTest, SfzWaveReaderEntersANestedRiffHeader)
{
    const std::string data = pcm16Mono(10);
    // A complete RIFF WAVE header wrapped inside the outer one as a chunk named RIFF.
    const std::string bytes = wavFile(riffChunk("RIFF", "WAVE" + riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data)));
    const Reading r = readBytes(bytes);
    ASSERT_TRUE(r.sfzOk);
    EXPECT_EQ(r.sfz.dataOffset, uint32_t(bytes.find(data)));
    // 10 frames of 2 bytes.
    EXPECT_EQ(r.sfz.dataBytes, 20u);
    // The sample-file reader steps over it whole.
    EXPECT_EQ(r.frames, 0);
}

TEST(ChunkLayoutTest, ChunkOrderDoesNotMatter)
{
    const std::string data = pcm16Mono(10);
    // smpl and data come before fmt, so format and loop must be applied once all chunks are seen.
    const Reading wav = readBytes(wavFile(riffChunk("smpl", wavSmpl(1, 2, 5)) + riffChunk("data", data)
                                          + riffChunk("fmt ", wavFmt(1, 1, 8000, 16))));
    expectSane(wav);
    EXPECT_EQ(wav.frames, 10);
    EXPECT_EQ(wav.info.sampleRate, 8000.0f);
    // Inclusive end 5 becomes 6.
    EXPECT_EQ(wav.info.loopEnd, 6);

    // SSND before COMM: the frame count must not depend on COMM having been read first.
    const Reading aiff = readBytes(aiffFile(iffChunk("SSND", aiffSsnd(data)) + iffChunk("COMM", aiffComm(1, 10, 16, 8000))));
    expectSane(aiff);
    EXPECT_EQ(aiff.frames, 10);
    EXPECT_TRUE(aiff.sfzOk);
}

// A reader starts from the defaults, whatever the record held before.
TEST(ChunkLayoutTest, EachReadStartsFromTheDefaults)
{
    TempDir dir;
    // 800 bytes of float stereo 32-bit is 800 / 8 = 100 frames, with a loop from 10 to 50.
    dir.write("looped.wav", wavFile(riffChunk("fmt ", wavFmt(3, 2, 96000, 32)) + riffChunk("data", std::string(800, '\0'))
                                    + riffChunk("smpl", wavSmpl(1, 10, 50))));
    dir.write("plain.aif", aiffFile(iffChunk("COMM", aiffComm(1, 10, 16, 44100)) + iffChunk("SSND", aiffSsnd(pcm16Mono(10)))));
    // One record reused by both reads, so any field the second read leaves alone would keep the
    // looped WAV's value.
    SampleFileInfo info;
    BinaryFile looped(dir.file("looped.wav")), plain(dir.file("plain.aif"));
    ASSERT_EQ(readSampleFileInfo(looped, info), 100);
    ASSERT_EQ(info.loopOn, 1);
    EXPECT_EQ(readSampleFileInfo(plain, info), 10);
    EXPECT_EQ(info.loopOn, 0);
    EXPECT_EQ(info.loopEnd, 0);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, 1);
    // The plain file is AIFF, so big-endian must replace the WAV's little-endian.
    EXPECT_EQ(info.bigEndian, 1);
}

// Where the two pairs of readers see the same AIFF data differently: the
// sample-file reader counts the frames of "COMM" (never beyond the sound
// chunk), the SFZ reader takes the sound chunk's size.
TEST(SfzHeaderTest, AiffDataSizeFromTheSoundChunk)
{
    struct Case {
        const char* label;
        // Frame count written into COMM, against the 20 frames actually present.
        uint32_t commFrames;
        // Value of the SSND offset field passed to aiffSsnd.
        uint32_t ssndOffset;
        int32_t frames;
        uint32_t sfzBytes;
    };
    const Case cases[] = {
        {"COMM shorter than SSND", 10, 0, 10, 40},
        {"COMM shorter, with an SSND offset", 10, 6, 10, 40},
        {"COMM longer than SSND", 50, 0, 20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string data;
        for (int f = 0; f < 20; ++f)
            data += be16(uint16_t(f));
        // The trailing ANNO chunk keeps the end of the data apart from the end of the file.
        const std::string bytes = aiffFile(iffChunk("COMM", aiffComm(1, c.commFrames, 16, 44100))
                                           + iffChunk("SSND", aiffSsnd(data, c.ssndOffset)) + iffChunk("ANNO", "trailing text"));
        const Reading r = readBytes(bytes);
        expectSane(r);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.info.dataOffset, int32_t(bytes.find(data)));
        ASSERT_TRUE(r.sfzOk);
        EXPECT_EQ(r.sfz.dataOffset, uint32_t(bytes.find(data)));
        EXPECT_EQ(r.sfz.dataBytes, c.sfzBytes);
    }
}

TEST(NoteFromFileNameTest, Names)
{
    struct Case {
        const char* name;
        int16_t key;
    };
    // Expected keys follow 12 × (octave + 2) + semitone: C3 is 60, C-2 is 0, G8 is 127; B stands a
    // semitone below H, so B2 is 58 and H-1 is 23. The first usable note wins (A0 gives 33), an
    // unusable C9 lets D3 (62) win, and H#8 is held at 127 while octave 9 is refused.
    const Case cases[] = {
        {"Piano_C#3_soft.wav", 61},
        // The character after the octave is the extension's dot.
        {"Piano C3.wav", -1},
        {"Bass_H-1_x.aif", 23},
        {"Bass_B2_x.aif", 58},
        {"Strings_A#-1_x.wav", 22},
        {"Kick_C-2_x.wav", 0},
        {"C3_x.wav", 60},
        {"C3 x.wav", 60},
        {"Pad C3 soft.wav", 60},
        {"_C3_", 60},
        {"Pad_C3", 60},
        {"Pad C3", 60},
        {"Pad.C3", 60},
        {"C3", -1},
        {"Pad_C3 soft.wav", -1},
        {"Pad-C3-soft.wav", -1},
        {"Piano_c3_soft.wav", -1},
        {"Lead_G8_x.wav", 127},
        {"Lead_H#8_x.wav", 127},
        {"Lead_E9_x.wav", -1},
        {"Lead_Cb3_x.wav", -1},
        {"Lead_C-3_x.wav", -1},
        {"Lead_I3_x.wav", -1},
        {"A0_C3_x.wav", 33},
        {"Pad_C9_D3_x.wav", 62},
        {"DRUMS_E1_x", 40},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noteFromFileName(c.name), c.key) << c.name;
}

// Damaged and hostile headers. Every one must leave results that describe
// data inside the file, and most must be refused.
TEST(HostileFileTest, DamagedHeaders)
{
    // Valid pieces shared by the damaged cases: an 8 kHz mono 16-bit fmt, 100 data frames, and a
    // COMM and SSND for 20 frames.
    const std::string fmt16 = riffChunk("fmt ", wavFmt(1, 1, 8000, 16));
    const std::string data100 = pcm16Mono(100);
    const std::string comm = iffChunk("COMM", aiffComm(1, 20, 16, 8000));
    const std::string ssnd = iffChunk("SSND", aiffSsnd(pcm16Mono(20)));
    std::string zeroChunks, nestedLists;
    // A thousand zero-size chunks, and a thousand nested LIST headers each claiming 0xFFFFFFF0
    // bytes, far more than the file holds.
    for (int i = 0; i < 1000; ++i) {
        zeroChunks += riffChunk("junk", "");
        nestedLists += "LIST" + le32(0xFFFFFFF0) + "wavl";
    }
    // Claims 65535 markers but holds two: id 1 at frame 3 named "a", whose count byte and letter
    // need no pad, and id 2 at frame 12 with an empty name padded to two bytes.
    std::string manyMarkers = be16(0xFFFF) + be16(1) + be32(3) + char(1) + "a" + be16(2) + be32(12) + char(0) + '\0';
    // Builds a 20-frame AIFF that differs from the others only in its COMM sample rate.
    const auto withRate = [](double rate) {
        return aiffFile(iffChunk("COMM", aiffComm(1, 20, 16, rate)) + iffChunk("SSND", aiffSsnd(pcm16Mono(20))));
    };

    struct Case {
        const char* label;
        std::string bytes;
        int32_t frames;
        int32_t dataBytes;
        bool sfzOk;
    };
    // Truncated sizes are cut to the bytes present: the data chunk claiming 1000 bytes still gives
    // its 200 bytes as 100 frames, and COMM's 0xFFFFFFFF frames give the 20 that SSND holds. Zero,
    // negative, infinite, NaN and out-of-range rates are refused by both readers.
    const Case cases[] = {
        {"empty file", "", 0, 0, false},
        {"signature cut short", "RIFF", 0, 0, false},
        {"signature only", wavFile(""), 0, 0, false},
        {"chunk header cut short", wavFile("fmt \x10"), 0, 0, false},
        {"fmt cut by the end of the file", wavFile("fmt " + le32(16) + std::string(10, '\x01')), 0, 0, false},
        {"fmt shorter than 16 bytes", wavFile(riffChunk("fmt ", wavFmt(1, 1, 8000, 16).substr(0, 14)) + riffChunk("data", data100)), 0, 0, false},
        {"data beyond the end of the file", wavFile(fmt16) + "data" + le32(1000) + data100, 100, 200, true},
        {"data size 0xFFFFFFFF, odd bytes present", wavFile(fmt16) + "data" + le32(0xFFFFFFFF) + data100 + "x", 100, 200, true},
        {"fmt size 0xFFFFFFFF", wavFile(riffChunk("fmt ", wavFmt(1, 1, 8000, 16), 0xFFFFFFFF) + riffChunk("data", data100)), 0, 0, false},
        {"odd data at the end without its pad byte", wavFile(riffChunk("fmt ", wavFmt(1, 1, 8000, 8))) + "data" + le32(3) + "abc", 3, 3, true},
        {"zero channels", wavFile(riffChunk("fmt ", wavFmt(1, 0, 8000, 16)) + riffChunk("data", data100)), 0, 0, false},
        {"zero rate", wavFile(riffChunk("fmt ", wavFmt(1, 1, 0, 16)) + riffChunk("data", data100)), 0, 0, false},
        {"rate 2^31", wavFile(riffChunk("fmt ", wavFmt(1, 1, 0x80000000, 16)) + riffChunk("data", data100)), 0, 0, false},
        {"rate above 10 MHz", wavFile(riffChunk("fmt ", wavFmt(1, 1, 20000000, 16)) + riffChunk("data", data100)), 0, 0, false},
        {"zero bits", wavFile(riffChunk("fmt ", wavFmt(1, 1, 8000, 0)) + riffChunk("data", data100)), 0, 0, false},
        {"72 bits", wavFile(riffChunk("fmt ", wavFmt(1, 1, 8000, 72)) + riffChunk("data", data100)), 0, 0, false},
        {"65535 bits", wavFile(riffChunk("fmt ", wavFmt(1, 1, 8000, 0xFFFF)) + riffChunk("data", data100)), 0, 0, false},
        {"a thousand empty chunks", wavFile(fmt16 + zeroChunks + riffChunk("data", data100)), 100, 200, true},
        {"a thousand nested lists", wavFile(nestedLists + fmt16 + riffChunk("data", data100)), 100, 200, true},
        {"no data chunk", wavFile(fmt16), 0, 0, false},
        {"no fmt chunk", wavFile(riffChunk("data", data100)), 100, 200, false},
        {"smpl cut short", wavFile(fmt16 + riffChunk("data", data100) + riffChunk("smpl", wavSmpl(1, 2, 50).substr(0, 46))), 100, 200, true},
        {"AIFF signature only", aiffFile(""), 0, 0, false},
        {"COMM shorter than 18 bytes", aiffFile(iffChunk("COMM", aiffComm(1, 20, 16, 8000).substr(0, 10)) + ssnd), 0, 0, false},
        {"AIFF zero channels", aiffFile(iffChunk("COMM", aiffComm(0, 20, 16, 8000)) + ssnd), 0, 0, false},
        {"AIFF sample size 0", aiffFile(iffChunk("COMM", aiffComm(1, 20, 0, 8000)) + ssnd), 0, 0, false},
        {"AIFF sample size 65", aiffFile(iffChunk("COMM", aiffComm(1, 20, 65, 8000)) + ssnd), 0, 0, false},
        {"compressed, sample size 0", aiffFile(iffChunk("COMM", aiffComm(1, 20, 0, 8000, "ima4")) + ssnd, "AIFC"), 0, 0, false},
        {"AIFF negative sample size", aiffFile(iffChunk("COMM", aiffComm(1, 20, 0xFFF8, 8000)) + ssnd), 0, 0, false},
        {"AIFF zero rate", withRate(0), 0, 0, false},
        {"AIFF negative rate", withRate(-44100), 0, 0, false},
        {"AIFF infinite rate", withRate(std::numeric_limits<double>::infinity()), 0, 0, false},
        {"AIFF NaN rate", withRate(std::numeric_limits<double>::quiet_NaN()), 0, 0, false},
        {"AIFF rate 1e8", withRate(1e8), 0, 0, false},
        {"AIFF rate beyond the float range", withRate(1e300), 0, 0, false},
        {"AIFF rate below 1 Hz", withRate(1e-300), 0, 0, false},
        {"COMM frames 0xFFFFFFFF", aiffFile(iffChunk("COMM", aiffComm(1, 0xFFFFFFFF, 16, 8000)) + ssnd), 20, 40, true},
        {"SSND offset just past the end", aiffFile(comm + iffChunk("SSND", be32(100) + be32(0) + pcm16Mono(20))), 0, 0, false},
        {"SSND offset beyond 2^31", aiffFile(comm + iffChunk("SSND", be32(0x7FFFFFF0) + be32(0) + pcm16Mono(20))), 0, 0, false},
        {"SSND offset 0xFFFFFFFF", aiffFile(comm + iffChunk("SSND", be32(0xFFFFFFFF) + be32(0) + pcm16Mono(20))), 0, 0, false},
        {"SSND size 0xFFFFFFFF", aiffFile(comm + iffChunk("SSND", aiffSsnd(pcm16Mono(20)), 0xFFFFFFFF)), 20, 40, true},
        {"SSND shorter than its header", aiffFile(comm + iffChunk("SSND", be32(0))), 0, 0, false},
        {"no SSND", aiffFile(comm), 0, 0, false},
        {"marker count 65535 with two markers",
         aiffFile(comm + iffChunk("MARK", manyMarkers) + iffChunk("INST", aiffInst(1, 1, 2)) + ssnd), 20, 40, true},
        {"marker name running past the chunk",
         aiffFile(comm + iffChunk("MARK", be16(2) + be16(1) + be32(3) + char(200) + "abc") + iffChunk("INST", aiffInst(1, 1, 2)) + ssnd), 20, 40, true},
        {"INST cut short", aiffFile(comm + iffChunk("INST", aiffInst(1, 1, 2).substr(0, 12)) + ssnd), 20, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Reading r = readBytes(c.bytes);
        // Runs before the exact checks, so even a refused file must leave fields that point inside
        // it.
        expectSane(r);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.info.dataBytes, c.dataBytes);
        EXPECT_EQ(r.sfzOk, c.sfzOk);
    }
}

TEST(HostileFileTest, MarkersBeyondTheCountOrChunkAreIgnored)
{
    // Three markers declared, but the chunk ends inside the second one's id.
    const std::string mark = be16(3) + be16(1) + be32(4) + char(0) + '\0' + be16(2);
    const Reading r = readBytes(aiffFile(iffChunk("COMM", aiffComm(1, 20, 16, 8000)) + iffChunk("MARK", mark)
                                         + iffChunk("INST", aiffInst(1, 1, 2)) + iffChunk("SSND", aiffSsnd(pcm16Mono(20)))));
    expectSane(r);
    // INST names markers 1 and 2, and marker 2 was never read in full, so the sample-file loop is
    // off.
    EXPECT_EQ(r.info.loopOn, 0);
    ASSERT_TRUE(r.sfzOk);
    // The SFZ reader reports marker 1's position and 0 for the marker it could not find.
    EXPECT_EQ(r.sfz.loopStart, 4);
    EXPECT_EQ(r.sfz.loopEnd, 0);
}

TEST(HostileFileTest, ChannelCountsBeyondInt16StayPositive)
{
    // 65535 is −1 as int16; the reader must report a positive count, i.e. more than two channels.
    const Reading wav = readBytes(wavFile(riffChunk("fmt ", wavFmt(1, 0xFFFF, 8000, 8)) + riffChunk("data", std::string(1000, 'x'))));
    EXPECT_GT(wav.info.channels, 2);
    const Reading aiff = readBytes(aiffFile(iffChunk("COMM", aiffComm(0xFFFF, 1, 8, 8000)) + iffChunk("SSND", aiffSsnd(std::string(1000, 'x')))));
    EXPECT_GT(aiff.info.channels, 2);
}

} // namespace
} // namespace tv
