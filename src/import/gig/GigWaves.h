// The wave pool of a GigaStudio file: one sample header per wave, found in
// the instrument file or in its extension files (".gx01" ...), and the
// instrument list the browser shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/gig/GigChunks.h"
#include "samples/ImportTables.h"

namespace tv {

// One entry of the pool table: which file holds a wave, and where its
// "LIST"/"wave" header lies counted from that file's first wave.
struct GigPoolEntry {
    uint32_t fileNumber = 0;
    uint32_t offset = 0;
};

struct GigWavePool {
    std::vector<GigPoolEntry> pool;
    std::vector<std::string> extensionNames; // as the "xfil" chunk names them
    int versionMajor = 0, versionMinor = 0;
    // Extension files that could not be opened, one text each.
    std::vector<std::string> problems;
};

// Extension files a pool table may name; GigaStudio numbers them in two digits.
constexpr int kMaxGigExtensionFiles = 98;
// Sample indexes are 16-bit with the top value meaning "none".
constexpr size_t kMaxGigWaves = 0xfffe;

// Reads the version, the pool table and the extension-file names of the
// top-level chunks of `root`.
GigWavePool scanGigPool(const GigChunk& root);

// Fills `samples` with one header per wave: in file order, or, when the pool
// table sends waves to extension files, by the pool table from the
// instrument file (`path`) and its extension files.
void readGigWaves(const GigChunk& root, const std::string& path, GigWavePool& pool, std::vector<ImportSample>& samples);

// The path of extension file `number` (1-based) of the instrument file
// `path`: the name the file lists, reduced to a plain file name and looked
// for beside the instrument file, else "NAME.gx01" and so on.
std::string gigExtensionPath(const std::string& path, const GigWavePool& pool, int number);

// Bytes of one frame of a sample header (channels x bytes per sample).
int gigFrameBytes(const ImportSample& s);

// Copies the loops of the zones into their samples (the last zone of a
// sample decides) and cuts loop ends to the sample's frames.
void applyGigSampleLoops(ImportTables& tables);

struct GigInstrumentEntry {
    std::string text; // the name, or "BBB:PPP  name" in display form
    int index = 0;    // 0-based, in file order
    int program = 0, bank = 0;
};

// The instruments of a file without loading it; in display form sorted by
// bank, then program.
std::vector<GigInstrumentEntry> listGigInstruments(const std::string& path, bool display);

} // namespace tv
