// SFZ instruments into the import tables: one preset, one layer per group,
// one zone per region that can sound, one sample per distinct stretch of a
// sample file.
#pragma once

#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

struct SfzImportResult {
    bool read = false; // the file itself could be read
    // One line per thing passed over: "ignored: 12 x amp_veltrack_oncc1",
    // missing sample files, includes not read.
    std::vector<std::string> notes;
};

// Fills `tables` from the SFZ file at `path`. `cacheFolder` is where
// compressed and built-in samples are decoded to (empty: beside the file
// they come from).
SfzImportResult importSfz(const std::string& path, ImportTables& tables, const std::string& cacheFolder);

} // namespace tv
