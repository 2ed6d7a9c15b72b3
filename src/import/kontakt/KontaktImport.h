// Kontakt instruments into the import tables: one preset per program, one
// layer per group, one zone per zone and group it belongs to, one sample per
// distinct sample file the zones name.
#pragma once

#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

struct KontaktImportResult {
    bool read = false; // a text was found and walked
    // Messages for the user, each naming the file: a stream that could not
    // be inflated, or only in part.
    std::vector<std::string> problems;
    // What the load passed over: sample files not found, zones left out.
    std::vector<std::string> notes;
};

// Fills `tables` from the Kontakt file at `path`. `cacheFolder` as the
// loader has it.
KontaktImportResult readKontaktFile(const std::string& path, ImportTables& tables, const std::string& cacheFolder);

// The preset names a load would give, in order, without reading samples.
std::vector<std::string> listKontaktPrograms(const std::string& path);

} // namespace tv
