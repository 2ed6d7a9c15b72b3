// The common road of every instrument file: an importer fills the import
// tables, and the loader flattens presets into zones, joins stereo halves,
// builds the samples, presets and zones, applies the part's import options,
// decides what stays in memory and reads the sample data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/ImportOptions.h"
#include "model/Instrument.h"
#include "samples/ImportTables.h"
#include "samples/PresetZones.h"

namespace tv {

class BinaryFile;

// Format codes of recognised files.
enum FormatCode : int {
    kFormatUnknown = -1,
    kFormatSoundFont = 0,
    kFormatGig = 1,
    kFormatSth = 5,
    kFormatDls = 7,
    kFormatSfpack = 8,
    kFormatMs = 9,
    kFormatSts = 10,
    kFormatAprg = 11,
    kFormatHalion = 12,
    kFormatKontakt = 13,
    kFormatSfz = 14,
    kFormatWusik = 15,
    kFormatEmulatorX = 17,
    kFormatExportedBank = 18,
    kFormatDash = 19,
    kFormatRenoise = 20,
    kFormatTvn = 21,
};

// Unit conventions differ a little between the formats that feed the tables.
inline bool soundFontUnits(int format)
{
    return format == kFormatSoundFont || format == kFormatSfpack || format == kFormatSfz || format == kFormatExportedBank;
}

// Fills what a zone's conditions tell the zone and its preset: the key-switch
// range, the round-robin position, release triggers, crossfade controllers
// and the modulation wheel's LFO default.
void applyZoneConditions(Preset& preset, Zone& zone);

class InstrumentLoader;

// Recognises the open file and runs its importer into the loader's tables;
// returns the format code.
using ImportFunction = std::function<int(InstrumentLoader&, BinaryFile&, const std::string& path)>;

struct ZoneListEntry {
    uint8_t used = 0, paired = 0;
    int zone = 0, layer = 0, sample = 0;    // indexes into the import tables
    int zone2 = -1, layer2 = -1, sample2 = -1; // the right half of a joined pair
    int preset = 0;                          // import preset (1-based)
    int layerNumber = 0;                     // 1-based position in the preset's layer list
    int joinedEntry = -1;                    // the entry switched off by joining
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
};

struct SampleListEntry {
    uint8_t used = 0, paired = 0;
    int sample = 0;   // import sample
    int partner = -1; // import sample of the right half
    int built = -1;   // index of the Sample built from it
};

// Generators 0..63 merged from a zone and its layer, in the units the zone
// fields are filled from.
struct MergedGenerators {
    float value[64] = {};
    uint8_t set[64] = {};
};

MergedGenerators mergeGenerators(const ImportZone& zone, const ImportLayer* layer, int format);

class InstrumentLoader {
public:
    // The part's advanced import options for the next load.
    AdvImportOptions options{};
    ImportFunction importer;

    // 0..1000 for the whole load and for the current step; the hook is called
    // between steps and file reads so a user interface can draw and stay alive.
    int progress = 0;
    int subProgress = 0;
    std::function<void(const InstrumentLoader&)> onProgress;

    // Where samples stored compressed are decoded to (the cache folder
    // setting); empty: beside the instrument file.
    std::string cacheFolder;

    // Filled by the importer during a load.
    ImportTables tables;
    // A reader that builds the instrument itself (the exported bank) fills
    // this instead of the tables, with `requestedPreset` (-1: every preset),
    // and sets `directFilled`; the table steps are then skipped.
    Instrument direct{};
    bool directFilled = false;
    int requestedPreset = 0;
    int format = kFormatUnknown;
    // What the user should hear of after a load: one text per problem, each
    // naming its file.
    std::vector<std::string> problems;
    // What the load passed over without harm to the rest (opcodes the model
    // cannot play, sample files that are missing): listed for a user who
    // asks, never shown as messages.
    std::vector<std::string> notes;

    bool loading() const { return loading_; }

    // Loads `path` into `instrument`: one preset (0-based `presetNumber`) or
    // every preset. The instrument's old contents are not freed here.
    void loadInstrument(Instrument& instrument, const std::string& path, int presetNumber, bool loadAll,
                        bool loadData, int preloadMs);

    // Zones and samples built for one preset of the tables.
    void buildPreset(int importPreset, Preset& preset, PresetZones& zones);

    // The work lists of the current load, exposed for the tests.
    std::vector<ZoneListEntry> zoneList;
    std::vector<SampleListEntry> sampleList;

    void setProgress(int value, int sub = 0);

private:
    void flatten(int importPreset);
    void pairStereoHalves();
    void buildSamples(const std::string& path, std::vector<Sample>& samples);
    bool zoneHalvesAgree(const ZoneListEntry& a, const ZoneListEntry& b) const;

    bool loading_ = false;
    bool droppedZones_ = false; // by the velocity and key options
    std::vector<int> builtIndex_; // import sample -> built Sample, -1 if none
};

// Decides how many frames of every sample stay in memory.
void setResidentFrames(Instrument& instrument, int preloadMs, const AdvImportOptions& options);

// The import options that act after building, on samples and on zones;
// returns whether zones were dropped.
bool applyImportOptions(Instrument& instrument, const AdvImportOptions& options);

// Drops the samples no zone plays and renumbers the zones' sample indexes.
void removeUnusedSamples(Instrument& instrument);

// Round-robin cycle lengths of zones that share their limits and conditions.
void computeRoundRobinLengths(Preset& preset);

} // namespace tv
