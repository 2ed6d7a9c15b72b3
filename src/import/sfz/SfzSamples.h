// The sample files SFZ regions name: WAV and AIFF read in place, FLAC and
// Ogg Vorbis decoded once into the wave cache, and the built-in "*sine" and
// "*silence" written there too.
#pragma once

#include <string>

#include "samples/ImportTables.h"

namespace tv {

struct SfzSampleFile {
    bool ok = false;
    ImportSample header; // data placed, file loop as the file states it
};

// Reads the header of the file at `path` (a regular file only), decoding a
// compressed one into the cache. `cacheFolder` as InstrumentLoader has it.
SfzSampleFile readSfzSampleFile(const std::string& path, const std::string& cacheFolder);

// "*sine" (one looped cycle whose pitch is middle C at its root key) and
// "*silence"; other names are not built in (ok false). The data goes to a
// cache file named after `sfzPath`.
SfzSampleFile builtinSfzSample(const std::string& name, const std::string& sfzPath, const std::string& cacheFolder);

} // namespace tv
