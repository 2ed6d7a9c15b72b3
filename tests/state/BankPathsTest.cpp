// The file names of a bank text rewritten for a host that keeps paths in a
// form of its own: exactly the values a restore reads as files, nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/BankPaths.h"

namespace tv::test {
namespace {

std::string prefixed(const std::string& path)
{
    return "/new" + path;
}

TEST(BankPaths, MapsTheFileValuesAsARestoreReadsThem)
{
    const struct {
        const char* text;
        const char* mapped;
    } cases[] = {
        {"*PART1 {\r\n\t*FilePath /a/b.sf2\r\n}\r\n", "*PART1 {\r\n\t*FilePath /new/a/b.sf2\r\n}\r\n"},
        // Keys in any case; blanks before and after the value stay outside it.
        {"\t*FILEPATH   /a b/c.wav  \r\n\t*orygfile /x.gig\n", "\t*FILEPATH   /new/a b/c.wav  \r\n\t*orygfile /new/x.gig\n"},
        // A star inside a value starts no key; other keys and empty values stay.
        {"\t*FilePath /a*FilePath b\r\n\t*PresetName /p\r\n\t*FilePath\r\n",
         "\t*FilePath /new/a*FilePath b\r\n\t*PresetName /p\r\n\t*FilePath\r\n"},
        {"\t*FilePathX /a\r\n*Filepath", "\t*FilePathX /a\r\n*Filepath"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapBankFilePaths(c.text, prefixed), c.mapped) << c.text;
}

TEST(BankPaths, AnEmptyAnswerKeepsTheValueAndControlBytesAreDropped)
{
    std::vector<std::string> seen;
    const std::string text = "\t*FilePath /a.wav\r\n\t*OrygFile /b.wav\r\n";
    EXPECT_EQ(mapBankFilePaths(text,
                               [&](const std::string& path) {
                                   seen.push_back(path);
                                   return path == "/a.wav" ? std::string() : std::string("c\r\nd.wav");
                               }),
              "\t*FilePath /a.wav\r\n\t*OrygFile cd.wav\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"/a.wav", "/b.wav"}));
}

} // namespace
} // namespace tv::test
