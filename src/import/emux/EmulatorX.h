// Emulator X banks (".exb") into the import tables: presets of voices and
// zones, with their samples in the ".ebl" files of the bank's sample pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samples/ImportTables.h"

namespace tv {

// Reads the bank at `path` into `tables`; false when the file cannot be
// read. `notes` gets one line per thing passed over (missing pool files,
// unusable samples).
bool readEmulatorXBank(const std::string& path, ImportTables& tables, std::vector<std::string>* notes = nullptr);

struct EmulatorXPresetEntry {
    std::string text; // the name, or "%03i:%03i  %s" (bank, program + 1, name)
    int index = 0;    // position of the preset in the bank, from 0
    int program = 0;
    int bank = 0;
};

// The presets of a bank in file order, or in display form sorted by bank
// and then program. Empty when the file cannot be read.
std::vector<EmulatorXPresetEntry> listEmulatorXPresets(const std::string& path, bool display);

// The envelope of six stages (rates normalised 0..1, levels 0..100) as
// delay, attack, hold, decay (seconds), sustain (0..100) and release.
struct EmulatorXEnvelope {
    double delay = 0, attack = 0, hold = 0, decay = 0, sustain = 100, release = 0;
};
EmulatorXEnvelope convertEmulatorXEnvelope(const float rates[6], const float levels[6]);

} // namespace tv
