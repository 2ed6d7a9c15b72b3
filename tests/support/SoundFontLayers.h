// The layers of one preset of an installed sound font, each copied into a
// preset of its own, so that a test can play them one at a time.
#pragma once

#include <string>
#include <vector>

#include "support/SoundFontWriter.h"

namespace tv::test {

// Adds to `out`, for every instrument zone that preset `program` of bank 0
// in `font` (a whole SoundFont file) sounds at `key` and `velocity`, a
// preset holding that zone alone: its instrument's global zone, the zone,
// the preset zone above it and the preset's global zone, with their
// modulators, over a copy of the zone's sample (as a mono sample). The new
// presets take the programs after those `out` has. Returns a name for each
// layer added (instrument and sample), or none when the font does not hold
// together.
std::vector<std::string> addLayers(const std::string& font, int program, int key, int velocity, SoundFontWriter& out);

} // namespace tv::test
