// The preset lists the browser opens multi-preset files with, one reader per
// file type: each asks its format's importer to list the presets (a
// collection lists its own).
#pragma once

#include <string>
#include <vector>

#include "editor/Browser.h"

namespace tv {

using PresetListFunction = bool (*)(const std::string& path, std::vector<BrowserPreset>& out);

struct PresetListType {
    const char* extension; // lower case, with the dot
    PresetListFunction read;
};

// ".sf2", ".bank", ".exb", ".gig", ".col", ".nki".
const std::vector<PresetListType>& presetListTypes();

// The presets of a SoundFont in the order of its file: the number is the
// position the loader takes as its preset index; the name is shown as
// "%03i:%03i  %s" (bank, program + 1, name).
bool readSoundFontPresetList(const std::string& path, std::vector<BrowserPreset>& out);

void installDefaultPresetListReaders(Browser& browser);

} // namespace tv
