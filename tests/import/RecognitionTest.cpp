/*
 * Checks that format recognition chooses a format code from a file's leading bytes together with
 * its extension, and that sample files are told apart by extension alone. Each table case writes a
 * short header into a temporary folder, opens it as a binary file and passes both the open file
 * and its path to recognizeFormat, so content and name are judged together. The rows show a
 * signature outranking a conflicting extension, the extension deciding where no signature matches,
 * extensions compared without regard to case, and headers under 12 bytes coming back unknown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "import/Recognition.h"
#include "samples/LoadPipeline.h"
#include "support/TempDir.h"
#include "util/BinaryFile.h"

namespace tv::test {
namespace {

using namespace std::string_literals;

// A fresh TempDir per call keeps cases from seeing each other's files; the path goes in beside the
// opened file because some rows are decided by the extension only.
int recognize(const std::string& name, const std::string& head)
{
    TempDir dir;
    dir.write(name, head);
    BinaryFile file(dir.file(name));
    return recognizeFormat(file, dir.file(name));
}

std::string padded(std::string head)
{
    // Zero-padding to 32 bytes makes every signature row long enough to be read, so only the last
    // two rows, left unpadded, test input that is too short.
    head.resize(32, '\0');
    return head;
}

TEST(Recognition, ContentAndExtension)
{
    const struct {
        const char* name;
        std::string head;
        int code;
    } cases[] = {
        {"a.sf2", padded("RIFF\x10\0\0\0sfbk"s), kFormatSoundFont},
        {"a.gig", padded("RIFF\x10\0\0\0sfbk"s), kFormatSoundFont}, // content wins
        {"a.sfz", padded("RIFF\x10\0\0\0sfbk"s), kFormatSoundFont},
        {"a.sfz", padded("<region> sample=x.wav"s), kFormatSfz},
        {"A.SFZ", padded("anything at all here"s), kFormatSfz},
        {"a.gig", padded("RIFF\x10\0\0\0DLS "s), kFormatGig},
        {"a.dls", padded("RIFF\x10\0\0\0DLS "s), kFormatDls},
        {"a.DLS", padded("RIFF\x10\0\0\0DLS "s), kFormatDls},
        {"a.exb", padded("FORM\0\0\0\0E5B0"s), kFormatEmulatorX},
        {"a.aif", padded("FORM\0\0\0\0E5B0"s), kFormatUnknown},
        {"a.fxp", padded("CcnK\0\0\0\0FPCh"s), kFormatHalion},
        {"a.fxb", padded("CcnK\0\0\0\0FBCh"s), kFormatHalion},
        {"a.nki", padded("whatever"s), kFormatKontakt},
        {"a.bank", padded("RIFF\0\0\0\0KORVBANK"s), kFormatExportedBank},
        {"a.sfpack", padded("sfp \0\0\0\0"s), kFormatSfpack},
        {"a.wav", padded("RIFF\x10\0\0\0WAVEfmt "s), kFormatUnknown},
        {"a.aiff", padded("FORM\0\0\0\0AIFF"s), kFormatUnknown},
        {"a.xrni", padded("PK\3\4 zip"s), kFormatRenoise},
        {"a.zip", padded("PK\3\4 zip"s), kFormatUnknown},
        {"a.tvn", padded("NHDR"s), kFormatTvn},
        {"a.bnk", padded("anything at all here"s), kFormatWusik},
        {"a.bnk", padded("RIFF\x10\0\0\0sfbk"s), kFormatSoundFont}, // the bytes beat every extension
        {"a.nki", padded("WusikSND"s), kFormatWusik},
        {"a.p", padded("STH"s), kFormatSth},
        {"a.p", padded("plain text"s), kFormatSts},
        {"dir.sfz/file", padded("nothing"s), kFormatUnknown}, // a dot in the folder is no extension
        {"a.sf2", "RIFF\0\0\0\0"s, kFormatUnknown}, // under 12 bytes
        {"a.sfz", "<region>"s, kFormatUnknown},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        // A name with a slash needs its parent folder made first, which recognize cannot do; the
        // folder is called dir.sfz so that taking an extension from the folder part of the path
        // would show up as kFormatSfz.
        if (name.find('/') != std::string::npos) {
            TempDir dir;
            std::filesystem::create_directory(dir.path() / "dir.sfz");
            dir.write(name, c.head);
            BinaryFile file(dir.file(name));
            EXPECT_EQ(recognizeFormat(file, dir.file(name)), c.code) << c.name;
            continue;
        }
        EXPECT_EQ(recognize(name, c.head), c.code) << c.name;
    }
}

TEST(Recognition, SampleFilesByExtension)
{
    // A backslash also ends a folder name, so "dir.x\\f.wav" is a sample, while "dir.wav/file" and
    // a bare "wav" are not: only the last path part's extension counts.
    for (const char* yes : {"a.wav", "B.WAV", "c.aif", "d.AIFF", "e.aifc", "dir.x\\f.wav"})
        EXPECT_TRUE(isSampleFile(yes)) << yes;
    for (const char* no : {"a.wave", "b.sf2", "wav", "dir.wav/file", ""})
        EXPECT_FALSE(isSampleFile(no)) << no;
}

} // namespace
} // namespace tv::test
