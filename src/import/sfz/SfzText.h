// The text of an SFZ file as sections of opcodes: comments gone, #include
// files read in place, #define names replaced, and every region tied to the
// global, master and group sections it inherits from.
//
// Nothing here knows what an opcode means; the importer decides that.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tv {

struct SfzOpcode {
    std::string name;  // lower case, numbers included ("locc64")
    std::string value; // as written, trimmed, with $NAMEs replaced
};

struct SfzSection {
    std::vector<SfzOpcode> opcodes;
};

// A region and where its inherited values come from: indexes into the
// document's sections, -1 for none. Nearer sections override farther ones.
struct SfzRegionText {
    int global = -1, master = -1, group = -1, region = -1;
    int layer = 0;           // one per <group> (or implicit group), from 0
    int defaultPath = -1;    // into defaultPaths: the <control> in force
    int keyOffset = 0;       // note_offset + 12 x octave_offset in force
};

// A <curve> header: its curve_index (-1 where it gives none) and the
// points its vNNN opcodes set, 0..127.
struct SfzCurveText {
    int index = -1;
    std::vector<std::pair<int, float>> points;
};
constexpr int kSfzMaxCurves = 256;

struct SfzDocument {
    std::vector<SfzSection> sections;
    std::vector<SfzRegionText> regions;
    std::vector<std::string> defaultPaths;
    int layerCount = 0;
    // Headers and <control> opcodes the model has no use for, by name
    // ("<effect>", "set_cc64"), and how often they occurred.
    std::map<std::string, int> ignored;
    // Files named by #include that were not read, and why.
    std::vector<std::string> skippedIncludes;
    // The controllers' values at load (set_ccN, set_hdccN), each plus 1;
    // 0 where the file sets none.
    uint8_t initialControllers[128] = {};
    std::vector<SfzCurveText> curves; // in the file's order
};

// Limits that keep a hostile file (or a loop of includes) small and finite.
constexpr int kSfzIncludeDepth = 16;
constexpr int kSfzIncludeFiles = 4096;
constexpr int64_t kSfzFileBytes = int64_t(32) << 20;
constexpr int64_t kSfzTotalBytes = int64_t(64) << 20;
constexpr size_t kSfzValueBytes = 4096;
constexpr int kSfzMaxRegions = 100000;
constexpr int kSfzMaxSections = 200000; // headers beyond are passed over, with their opcodes
constexpr int kSfzMaxOpcodes = 2000000;
constexpr size_t kSfzNameBytes = 63;

// Counts one more of an ignored opcode or header under its name; past a few
// hundred distinct names the rest are counted together.
void countIgnored(std::map<std::string, int>& ignored, const std::string& name);

// True when `path` names a regular file (not a folder, device or FIFO).
bool isRegularFile(const std::string& path);

// The regular file `path` names, either separator accepted; where there is
// none, the one whose names match it without regard to case (libraries made
// on other systems often spell a file otherwise than the file system does).
// Empty when there is neither.
std::string findRegularFile(const std::string& path);

// Reads the file and everything it includes. False when the file itself
// cannot be read; what it includes may be missing without harm.
bool readSfzDocument(const std::string& path, SfzDocument& document);

// The same on a text already in memory; includes are looked for beside
// `path`.
void parseSfzText(const std::string& text, const std::string& path, SfzDocument& document);

} // namespace tv
