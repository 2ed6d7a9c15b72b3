// Halion programs and banks (VST preset containers ".fxp" and ".fxb" with
// opaque data) into the import tables: one preset, a layer per sub-program,
// a zone per sample zone and a sample per distinct WAV or AIFF file.
#pragma once

#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

// Reads the file at `path` into `tables`; false when it is no Halion
// container this reader knows. `notes` gets one line per sample file not
// found.
bool readHalionFile(const std::string& path, ImportTables& tables, std::vector<std::string>* notes = nullptr);

} // namespace tv
