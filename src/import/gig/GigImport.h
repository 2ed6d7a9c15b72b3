// A GigaStudio file into the import tables: its waves (in the file and its
// extension files, compressed ones expanded into the wave cache), its
// instruments, and the loops the zones give the samples.
#pragma once

#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

class BinaryFile;

struct GigImportResult {
    // Texts for the user, each naming its file: extension files that could
    // not be opened, compressed waves that could not be expanded.
    std::vector<std::string> problems;
};

// `requestedPreset` (0-based, -1: all) limits the compressed waves expanded
// to those the requested instrument plays. `cacheFolder` is the wave-cache
// folder setting (empty: "giga_cache" beside the file holding the wave).
GigImportResult importGig(BinaryFile& file, const std::string& path, ImportTables& tables, int requestedPreset,
                          const std::string& cacheFolder);

// Expands the compressed wave `s` of `source` into the wave cache, or finds
// it there, and points the header at the cache file. Returns false when it
// cannot.
bool cacheGigSample(ImportSample& s, const std::string& source, const std::string& cacheFolder);

} // namespace tv
