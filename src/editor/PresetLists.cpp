#include "editor/PresetLists.h"

#include <cstdio>

#include "import/Importer.h"
#include "samples/LoadPipeline.h"
#include "state/Collection.h"

namespace tv {

namespace {

// In file order (what the format's lister gives without display form), as
// the loader numbers the presets: the number is the position the loader
// takes as its preset index. Formats that number presets by position only
// show that position.
bool readListedPresets(int format, const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    for (const PresetListing& e : listPresetsOf(format, path)) {
        char text[300];
        if (e.bank >= 0)
            std::snprintf(text, sizeof text, "%03i:%03i  %s", e.bank, e.program + 1, e.text.c_str());
        else
            std::snprintf(text, sizeof text, "%03i  %s", e.index + 1, e.text.c_str());
        out.push_back({unsigned(e.index), text});
    }
    return !out.empty();
}

template <int Format>
bool readFormatPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    return readListedPresets(Format, path, out);
}

bool readCollectionPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    out.clear();
    for (const CollectionPreset& p : listCollection(path, true))
        out.push_back({unsigned(p.index), p.text});
    return !out.empty();
}

} // namespace

bool readSoundFontPresetList(const std::string& path, std::vector<BrowserPreset>& out)
{
    return readListedPresets(kFormatSoundFont, path, out);
}

const std::vector<PresetListType>& presetListTypes()
{
    static const std::vector<PresetListType> types = {
        {".sf2", readSoundFontPresetList},
        {".bank", readFormatPresetList<kFormatExportedBank>},
        {".exb", readFormatPresetList<kFormatEmulatorX>},
        {".gig", readFormatPresetList<kFormatGig>},
        {".col", readCollectionPresetList},
        {".nki", readFormatPresetList<kFormatKontakt>},
    };
    return types;
}

void installDefaultPresetListReaders(Browser& browser)
{
    for (const PresetListType& type : presetListTypes())
        browser.setPresetListReader(type.extension, type.read);
}

} // namespace tv
