// SoundFont 2 files ("RIFF" form "sfbk", and files beginning "sfp ") into the
// import tables, and the preset list of a SoundFont for browsing.
//
// The importer never reads sample data; it only says where each sample's
// 16-bit frames lie in the file, and the load pipeline reads them later.
// Whatever the file says, every index is checked against the records really
// present, and everything it makes is bounded by the size of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

class BinaryFile;

// The file without its sample data: the 12-byte header and every top-level
// chunk but "LIST"/"sdta", re-laid so that every chunk starts at an even
// position and every size field in it is exact.
struct SoundFontImage {
    std::vector<uint8_t> bytes;
    uint32_t sampleDataOffset = 0; // file offset of the first "smpl" data byte
    uint32_t sampleDataBytes = 0;  // "smpl" data present in the file
};

// Images above this are refused.
constexpr int64_t kSoundFontImageLimit = 0x40000000;

// Reads the image of the open file. Refuses (false, empty image) a file
// shorter than its header or whose image would exceed the limit; nothing
// beyond the chunk headers is read then.
bool readSoundFontImage(BinaryFile& file, SoundFontImage& image);

// The import steps, in the order the load pipeline runs them. Each one
// replaces or edits the tables it names and leaves the others alone.
void readSoundFontSamples(const SoundFontImage& image, ImportTables& tables);  // samples
void readSoundFontPresets(const SoundFontImage& image, ImportTables& tables);  // presets, layers, zones
void applyGlobalSampleModes(ImportTables& tables);
void mergeGlobalZones(ImportTables& tables);
void markReleaseZones(ImportTables& tables);

// Compressed samples (Ogg Vorbis, in files known as SF3) are decoded into
// cache files of 16-bit frames, once; this says where and tells of progress
// and of failures.
struct SoundFontDecoding {
    std::string path;        // the SoundFont's own path: the caches are named after it
    std::string cacheFolder; // the cache folder setting; empty: beside the SoundFont
    std::function<void(int done, int total)> progress;
    std::vector<std::string> failed; // names of the samples that stay silent
};

// Points every compressed sample of the tables at its cache file, decoding
// it first when there is none, and repairs its loop against the decoded
// length. A sample that cannot be decoded or cached keeps no data (silent)
// and is named in `failed`.
void decodeCompressedSamples(BinaryFile& file, ImportTables& tables, SoundFontDecoding& decoding);

// All of the above on one open file; false when the image was refused (the
// tables are then empty). Without `decoding`, compressed samples are silent.
bool importSoundFont(BinaryFile& file, ImportTables& tables, SoundFontDecoding* decoding = nullptr);

struct SoundFontPresetEntry {
    char text[32] = {}; // the name, or "%03i:%03i  %s" (bank, program + 1, name)
    int32_t index = 0;  // position of the preset in the file, from 0
    int32_t program = 0;
    int32_t bank = 0; // as stored: 128 for percussion
};

// The presets of a SoundFont file in file order, or in display form sorted
// by bank and then program. Empty when the file cannot be read or has no
// presets. Positions agree with the presets the importer makes.
std::vector<SoundFontPresetEntry> listSoundFontPresets(const std::string& path, bool display);

} // namespace tv
