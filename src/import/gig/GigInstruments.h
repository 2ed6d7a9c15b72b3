// GigaStudio instruments into the import tables: an instrument becomes a
// preset; the dimension regions of its regions become zones, grouped into
// layers by their layering dimensions; velocity splits become velocity
// ranges, the sample-channel dimension a left/right pan pair, and the other
// dimensions (controllers, key switches, release triggers, round robin,
// random) conditions on the zones.
#pragma once

#include "import/gig/GigChunks.h"
#include "samples/ImportTables.h"

namespace tv {

// Builds the presets, layers and zones of every instrument of `root`, whose
// samples are already in `tables`. Returns false for a plain DLS file (no
// GigaStudio region chunks), which yields nothing.
bool readGigInstruments(const GigChunk& root, int versionMajor, ImportTables& tables);

// The cutoff (0..127) of a GigaStudio filter in Hz.
double gigCutoffHz(int value);
// The resonance (0..127) in dB.
double gigResonanceDb(int value);

} // namespace tv
