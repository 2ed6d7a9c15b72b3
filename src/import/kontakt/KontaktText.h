// Kontakt instruments (".nki") as text: the file's version, its XML (plain
// or zlib-compressed behind a binary header), and the programs, groups and
// zones the XML describes, read into plain records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// Inflated text beyond this is cut off: a few kilobytes of hostile stream
// could otherwise claim gigabytes.
constexpr size_t kKontaktMaxInflatedBytes = size_t(64) << 20;
// Longest path a zone may name, decoded or not.
constexpr size_t kKontaktMaxPathBytes = 4096;

constexpr int kKontaktMaxVoiceGroups = 128;
// Records kept from one text; elements beyond are skipped with what they hold.
constexpr size_t kKontaktMaxPrograms = 4096;
constexpr size_t kKontaktMaxGroups = 65536;
constexpr size_t kKontaktMaxZones = 65536;
constexpr int kKontaktMaxCriteria = 4;

// Kontakt 1 ("NiSS_" elements) or Kontakt 2 and 3 ("K2_" elements).
int kontaktVersion(std::string_view file);

// Why a Kontakt file of a later version than 3 is not read ("a Kontakt 4
// instrument ..."), from its first bytes; empty for the versions read.
std::string laterKontaktVersion(std::string_view file);

enum class KontaktTextResult { Ok, Incomplete, Unknown };

// The XML of a whole file: the file itself when it begins with "<?xml ",
// otherwise the zlib stream after the version's header, inflated to at most
// kKontaktMaxInflatedBytes. `zlibCode` is zlib's code when the result is
// not Ok.
KontaktTextResult kontaktText(std::string_view file, std::string& text, int& zlibCode);

struct KontaktVoiceGroup {
    int index = 0;
    std::string name;
    std::string mode; // kill mode
    bool preferReleased = false;
    int maxVoices = 0;
    int fadeMs = 0;
    int exclusionGroup = -1;
};

struct KontaktProgram {
    int ordinal = 0;
    std::string name;
    float volume = 1, pan = 0.5f, tune = 1;
    std::vector<KontaktVoiceGroup> voiceGroups;
};

struct KontaktEnvelope {
    bool on = false, bypass = false;
    float attack = 0, hold = 0, decay = 0, release = 0, sustain = 1;
    float intensity = 1;
};

struct KontaktCriterion {
    int mode = 0; // 1 on_key, 2 on_controller, 3 cycle_round_robin, 4 cycle_random, 5 slice_trigger
    int controller = 0;
    int minimum = 0, maximum = 0;
    int nextCriteria = 0;
};

struct KontaktGroup {
    std::string name;
    int program = 0;
    int index = 0;
    float volume = 1, pan = 0.5f, tune = 1;
    std::string keyTracking;
    int voiceGroup = -1;
    bool releaseTrigger = false;
    KontaktEnvelope amp, filterEnv, pitchEnv;
    bool filterOn = false, filterBypass = false;
    std::string filterType;
    float cutoff = 0, resonance = 0;
    KontaktCriterion criteria[kKontaktMaxCriteria];
    int criterionCount = 0;
};

struct KontaktZone {
    int program = 0;
    int group = 0;
    int velLow = 0, velHigh = 0, keyLow = 0, keyHigh = 0, rootKey = 0;
    std::string file;
    int sample = -1;
    bool loop = false;
    int64_t loopStart = 0, loopLength = 0;
    int loopCount = 0, xfadeLength = 0;
    std::string mode;
    float volume = 1, pan = 0.5f, tune = 1;
    int64_t sampleStart = 0, sampleEnd = 0;
    int fadeLowVelo = 0, fadeHighVelo = 0, fadeLowKey = 0, fadeHighKey = 0;
};

struct KontaktDocument {
    int version = 1;
    std::vector<KontaktProgram> programs;
    std::vector<KontaktGroup> groups;
    std::vector<KontaktZone> zones;
    bool truncated = false; // some records were over the limits
};

// Walks the XML with the element names of `version`.
void readKontaktXml(const std::string& text, int version, KontaktDocument& document);

// Decodes the character entities ("&lt;" "&gt;" "&amp;" "&quot;" "&apos;"
// and "&#N;") and, for a text beginning with '@', Kontakt's token-encoded
// path. The result is at most kKontaktMaxPathBytes long.
std::string decodeKontaktPath(std::string_view text);

// The entities alone.
std::string decodeKontaktEntities(std::string_view text);

} // namespace tv
