#include "editor/PresetLists.h"

#include <cstdio>

#include "import/sf2/SoundFont.h"

namespace tv {

namespace {

bool nothingYet(const std::string&, std::vector<BrowserPreset>&)
{
    return false;
}

} // namespace

bool readSoundFontPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    // File order, not the sorted display order: the loader counts presets
    // as the file stores them.
    const std::vector<SoundFontPresetEntry> entries = listSoundFontPresets(path, false);
    if (entries.empty())
        return false;
    for (const SoundFontPresetEntry& e : entries) {
        char text[64];
        std::snprintf(text, sizeof text, "%03i:%03i  %s", int(e.bank), int(e.program) + 1, e.text);
        out.push_back({unsigned(e.index), text});
    }
    return true;
}

const std::vector<PresetListType>& presetListTypes()
{
    static const std::vector<PresetListType> types = {
        {".sf2", readSoundFontPresetList},
        {".bank", nothingYet},
        {".exb", nothingYet},
        {".gig", nothingYet},
        {".col", nothingYet},
    };
    return types;
}

void installDefaultPresetListReaders(Browser& browser)
{
    for (const PresetListType& type : presetListTypes())
        browser.setPresetListReader(type.extension, type.read);
}

} // namespace tv
