#include "editor/PresetLists.h"

#include <cstdio>

#include "import/emux/EmulatorX.h"
#include "import/kontakt/KontaktImport.h"
#include "import/gig/GigWaves.h"
#include "import/sf2/SoundFont.h"
#include "import/bank/ExportedBank.h"
#include "state/Collection.h"

namespace tv {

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

namespace {

bool readExportedBankPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    for (const ExportedPresetEntry& e : listExportedPresets(path)) {
        char text[300];
        std::snprintf(text, sizeof text, "%03i:%03i  %s", e.bank, e.program + 1, e.name.c_str());
        out.push_back({unsigned(e.index), text});
    }
    return !out.empty();
}

bool readEmulatorXPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    // File order, as the loader numbers the presets.
    for (const EmulatorXPresetEntry& e : listEmulatorXPresets(path, false)) {
        char text[300];
        std::snprintf(text, sizeof text, "%03i:%03i  %s", e.bank, e.program + 1, e.text.c_str());
        out.push_back({unsigned(e.index), text});
    }
    return !out.empty();
}

// Numbered by the running index, which is what loading a collection entry takes.
// File order, numbered as the loader counts instruments.
bool readGigPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    for (const GigInstrumentEntry& e : listGigInstruments(path, false)) {
        char text[300];
        std::snprintf(text, sizeof text, "%03i:%03i  %s", e.bank, e.program + 1, e.text.c_str());
        out.push_back({unsigned(e.index), text});
    }
    return !out.empty();
}

bool readCollectionPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    for (const CollectionPreset& p : listCollection(path, true))
        out.push_back({unsigned(p.index), p.text});
    return !out.empty();
}

// Kontakt programs in file order, numbered as the loader counts them.
bool readKontaktPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    unsigned index = 0;
    for (const std::string& name : listKontaktPrograms(path)) {
        char text[300];
        std::snprintf(text, sizeof text, "%03u  %s", index + 1, name.c_str());
        out.push_back({index++, text});
    }
    return !out.empty();
}

} // namespace

const std::vector<PresetListType>& presetListTypes()
{
    static const std::vector<PresetListType> types = {
        {".sf2", readSoundFontPresetList},
        {".bank", readExportedBankPresetList},
        {".exb", readEmulatorXPresetList},
        {".gig", readGigPresetList},
        {".col", readCollectionPresetList},
        {".nki", readKontaktPresetList},
    };
    return types;
}

void installDefaultPresetListReaders(Browser& browser)
{
    for (const PresetListType& type : presetListTypes())
        browser.setPresetListReader(type.extension, type.read);
}

} // namespace tv
