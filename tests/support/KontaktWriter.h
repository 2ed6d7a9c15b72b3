// Kontakt instruments (".nki") written from a description: Kontakt 1 with
// "NiSS_" elements, plain XML or zlib-compressed behind a 36-byte header;
// Kontakt 2 and 3 with "K2_" elements, compressed behind a 170-byte header
// whose bytes 20..23 carry the version's signature.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tv::test {

// name="..." value="..." pairs, written as "<V" tags in order.
using KontaktValues = std::vector<std::pair<std::string, std::string>>;

struct KontaktGroupLayout {
    std::string name;
    int index = 0;
    KontaktValues values;
    std::string inner; // raw XML inside the group: filters, modulators, start criteria
};

struct KontaktZoneLayout {
    int groupIdx = 0;
    KontaktValues values;
};

struct KontaktProgramLayout {
    std::string name;
    KontaktValues values; // program values (Kontakt 1 reads "masterTune")
    std::string inner;    // raw XML inside the program, outside groups and zones ("<Polyphony>")
    std::vector<KontaktGroupLayout> groups;
    std::vector<KontaktZoneLayout> zones;
};

// The XML text of the programs with the element names of `version` (1, 2 or 3).
std::string kontaktXml(const std::vector<KontaktProgramLayout>& programs, int version);

// The file around an XML text. Kontakt 1 may be plain or compressed;
// Kontakt 2 and 3 are always compressed. `reversed` writes the signature
// backwards ("2noK"), as some files have it.
std::string kontaktFile(const std::string& xml, int version, bool compressed, bool reversed = false);

// A "file_ex" value: '@', then a "b" token per parent step, a "d" token per
// folder and an "f" token for the file name.
std::string kontaktEncodedPath(int parentSteps, const std::vector<std::string>& folders, const std::string& file);

// Text with '&', '<', '>', '"' and '\'' written as entities.
std::string kontaktEscape(const std::string& text);

} // namespace tv::test
