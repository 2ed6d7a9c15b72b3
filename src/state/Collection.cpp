/*
 * Reads collection files, plain text whose lines each name an instrument file, optionally after a
 * number or a bank and program, and numbers every preset of those files in one running sequence.
 * parseCollection turns the text into entries, and listCollection expands the entries into
 * numbered presets. loadCollectionEntry loads one listed preset into a slot, while loadCollection
 * merges every file into one instrument whose presets carry the collection's numbering.
 * installCollectionLoader gives both load paths to a PartLoader as its loadCollection callback.
 */
#include "state/Collection.h"

#include <algorithm>
#include <cstdio>

#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "import/Importer.h"
#include "import/wav_aiff/SingleSampleLoader.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/DiskStream.h"
#include "samples/LoadPipeline.h"
#include "samples/PresetZones.h"
#include "samples/SampleStore.h"
#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

namespace {

// No collection is this long; a larger file is not one.
constexpr int64_t kMaxCollectionBytes = 16 << 20;

bool isBlankOrControl(char c)
{
    // Bytes 0 to 32, space included, count as separators; bytes above 127 do not, because the cast
    // keeps them positive.
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Stops at the first digit that takes the value past high, so long digit runs cannot overflow:
// "99999" with high 127 returns 127 after reading "999".
int clampedNumber(std::string_view digits, int high)
{
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > high)
            return high;
    }
    return int(v);
}

// Paths that name their own root: a drive ("C:\...") or a Linux absolute path.
bool isAbsolute(std::string_view p)
{
    return (p.size() >= 2 && p[1] == ':') || (!p.empty() && (p[0] == '/' || p[0] == '\\'));
}

// A line holds up to three fields split by ',' or '|'. The first two fields count as numbers when
// they are all digits, the first other value becomes the path, and the third field is the rest of
// the line. A line with no field (empty, blanks only, or only a ';' comment) adds no entry.
void parseLine(std::string_view line, std::string_view folder, std::vector<CollectionEntry>& out)
{
    if (const size_t comment = line.find(';'); comment != std::string_view::npos)
        line = line.substr(0, comment);
    std::string_view numbers[2];
    bool numberGiven[2] = {false, false};
    std::string_view path;
    bool anyField = false;
    size_t at = 0;
    int field = 0;
    const auto takeAsField = [&](std::string_view value, int index) {
        value = trim(value);
        if (value.empty())
            return;
        anyField = true;
        if (index < 2 && allDigits(value)) {
            numbers[index] = value;
            numberGiven[index] = true;
        } else if (path.empty()) {
            path = value;
        }
    };
    while (field < 3) {
        while (at < line.size() && isBlankOrControl(line[at]))
            ++at;
        if (at >= line.size())
            break;
        // The last field takes the rest of the line, separators and blanks inside it included.
        if (field == 2) {
            takeAsField(line.substr(at), 2);
            break;
        }
        // An empty field: the separator only moves on to the next field.
        if (line[at] == ',' || line[at] == '|') {
            ++at;
            ++field;
            continue;
        }
        const size_t start = at;
        while (at < line.size() && !isBlankOrControl(line[at]) && line[at] != ',' && line[at] != '|')
            ++at;
        std::string_view value = line.substr(start, at - start);
        // A path alone on its line keeps its blanks. A drive path ends at its
        // first blank, as collections written for that rule expect.
        if (field == 0 && !allDigits(value) && !(value.size() >= 2 && value[1] == ':')
            && line.find_first_of(",|", start) == std::string_view::npos) {
            // The value runs to the end of the line only when no ',' or '|' follows it;
            // takeAsField then trims the trailing blanks.
            value = line.substr(start);
            at = line.size();
        }
        takeAsField(value, field);
        while (at < line.size() && isBlankOrControl(line[at]))
            ++at;
        if (at < line.size() && (line[at] == ',' || line[at] == '|'))
            ++at;
        ++field;
    }
    if (!anyField)
        return;
    CollectionEntry entry;
    // Two numbers read as bank and program, so "2, 5, piano.sf2" gives 2*128+5 = 261. A single
    // number is taken whole, up to kMaxCollectionNumber. A second number without a first leaves
    // numbered unset.
    if (numberGiven[0]) {
        entry.numbered = 1;
        entry.number = clampedNumber(numbers[0], numberGiven[1] ? 16383 : kMaxCollectionNumber);
    }
    if (numberGiven[1])
        entry.number = entry.number * 128 + clampedNumber(numbers[1], 127);
    // Relative paths are joined to the collection's folder.
    if (!path.empty())
        entry.path = isAbsolute(path) ? std::string(path) : std::string(folder) + std::string(path);
    out.push_back(std::move(entry));
}

std::string nameWithoutExtension(const std::string& path)
{
    std::string name = fileNameOf(path).c_str();
    const std::string e = extensionOf(name).c_str();
    name.resize(name.size() - e.size());
    return name;
}

bool singlePresetType(const std::string& e)
{
    return e == ".wav" || e == ".aif" || e == ".aiff" || e == ".sfz" || e == ".fxp" || e == ".nki";
}

bool sampleType(const std::string& e)
{
    return e == ".wav" || e == ".aif" || e == ".aiff";
}

// index is the preset's index within its file, or -1 for a plain sample file.
struct FilePreset {
    std::string name;
    int index, bank, program;
};

// The presets a file contributes, in the order they are numbered.
std::vector<FilePreset> presetsOf(const std::string& file)
{
    std::vector<FilePreset> list;
    const std::string e = lowerExtension(file);
    // A format that holds one preset gives it the file's name without extension.
    if (singlePresetType(e)) {
        list.push_back({nameWithoutExtension(file), sampleType(e) ? -1 : 0, 0, 0});
        return list;
    }
    const int format = e == ".sf2" ? kFormatSoundFont : e == ".bank" ? kFormatExportedBank : kFormatUnknown;
    for (const PresetListing& p : listPresetsOf(format, file))
        list.push_back({p.text, p.index, p.bank, p.program});
    // The sort is stable, so presets with equal bank and program keep the order the file lists
    // them in.
    std::stable_sort(list.begin(), list.end(), [](const FilePreset& a, const FilePreset& b) {
        return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
    });
    // A file that lists one preset names it after the file, as the single-preset types do.
    if (list.size() == 1)
        list[0].name = nameWithoutExtension(file);
    return list;
}

// The file as named, or the file of that name beside the collection.
std::string findEntryFile(const std::string& file, const std::string& collectionFolder)
{
    if (fileExists(file))
        return file;
    const std::string beside = collectionFolder + fileNameOf(file).c_str();
    return fileExists(beside) ? beside : std::string();
}

} // namespace

std::vector<CollectionEntry> parseCollection(std::string_view text, std::string_view folder)
{
    std::vector<CollectionEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        // Each \r or \n ends a line, so \r\n yields an empty line between them, which parseLine
        // drops.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        parseLine(text.substr(start, end - start), folder, entries);
        start = end + 1;
    }
    return entries;
}

std::vector<CollectionEntry> readCollection(const std::string& path)
{
    BinaryFile file(path);
    // A file that will not open, or that is longer than kMaxCollectionBytes, reads as an empty
    // collection.
    if (!file.isOpen() || file.size() > kMaxCollectionBytes)
        return {};
    std::string text(size_t(file.size()), '\0');
    // Keeps only the bytes actually read.
    text.resize(file.readAt(0, text.data(), text.size()));
    return parseCollection(text, folderOf(path).view());
}

std::vector<CollectionPreset> listCollection(const std::string& path, bool display)
{
    std::vector<CollectionPreset> list;
    int counter = 0;
    for (const CollectionEntry& entry : readCollection(path)) {
        // counter is the next zero-based number. A numbered entry moves it up to its number minus
        // one but never back, so "2, 5" puts its first preset at 260: bank 2, program 4, shown as
        // "002:005" because display counts programs from one. Entries without a path still move
        // it.
        if (entry.numbered)
            counter = std::max(counter, entry.number - 1);
        if (entry.path.empty())
            continue;
        for (const FilePreset& p : presetsOf(entry.path)) {
            CollectionPreset c;
            c.index = int(list.size());
            // Each preset of the file takes the next number, with bank counter/128 and program
            // counter%128.
            c.bank = counter / 128;
            c.program = counter % 128;
            c.file = entry.path;
            c.presetInFile = p.index;
            if (display) {
                char text[300];
                // The name is cut at 271 bytes, the same limit as without display.
                std::snprintf(text, sizeof text, "%03i:%03i  %.271s", c.bank, c.program + 1, p.name.c_str());
                c.text = text;
            } else {
                c.text = p.name.substr(0, 271);
            }
            list.push_back(std::move(c));
            ++counter;
        }
    }
    return list;
}

bool loadCollectionEntry(InstrumentLoader& loader, SingleSampleLoader& samples, Instrument& slot, int preloadMs,
                         const std::string& path, int entry)
{
    // Rebuilds the whole listing on each call, so entry is an index into listCollection's
    // flattened order.
    const std::vector<CollectionPreset> list = listCollection(path, false);
    if (entry < 0 || size_t(entry) >= list.size())
        return false;
    const CollectionPreset& p = list[size_t(entry)];
    std::snprintf(slot.path, sizeof slot.path, "%s", p.file.c_str());
    // Sample files go to the sample loader; other files go to the instrument loader with the
    // preset's index within its file.
    if (sampleType(lowerExtension(p.file)))
        samples.loadSampleFile(slot, preloadMs, true);
    else
        loader.loadInstrument(slot, p.file, std::max(p.presetInFile, 0), false, true, preloadMs);
    return slot.presetCount > 0;
}

bool loadCollection(InstrumentLoader& loader, SingleSampleLoader& sampleLoader, Instrument& slot, int preloadMs,
                    const std::string& path, std::string& missing)
{
    missing.clear();
    const std::string folder = folderOf(path).c_str();
    std::vector<Preset> presets;
    std::vector<PresetZones> zones;
    std::vector<Sample> samples;
    int counter = 0;
    // Each file is loaded on its own into a temporary instrument, and its presets, zones and
    // samples are copied into the three vectors before it is unloaded.
    for (const CollectionEntry& entry : readCollection(path)) {
        if (entry.numbered)
            counter = std::max(counter, entry.number - 1);
        if (entry.path.empty())
            continue;
        // Falls back to the file of the same name in the collection's folder. Names found in
        // neither place are gathered in missing and give no presets.
        const std::string file = findEntryFile(entry.path, folder);
        if (file.empty()) {
            if (missing.empty())
                missing = "Can't load or find these files inside collection:\r\n";
            missing += entry.path + "\r\n";
            continue;
        }
        Instrument part{};
        std::snprintf(part.path, sizeof part.path, "%s", file.c_str());
        if (sampleType(lowerExtension(file)))
            sampleLoader.loadSampleFile(part, 0, false);
        else
            loader.loadInstrument(part, file, 0, true, false, 0);
        std::vector<int> order(size_t(std::max(part.presetCount, 0)));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        // Presets are taken in bank and program order, as presetsOf orders them, and renumbered
        // from counter by the same rule as listCollection.
        std::stable_sort(order.begin(), order.end(), [&part](int a, int b) {
            const Preset& x = part.presets[a];
            const Preset& y = part.presets[b];
            return x.bank != y.bank ? x.bank < y.bank : x.program < y.program;
        });
        // This file's samples start at this index in the merged array, so its zones' sample
        // indices are shifted by it: with 12 samples already gathered, a zone on sample 3 points
        // at 15.
        const int shift = int(samples.size());
        for (int i : order) {
            Preset p = part.presets[i];
            p.bank = counter / 128;
            p.program = counter % 128;
            ++counter;
            PresetZones z;
            z.addAll(p);
            for (Zone& zone : z.zones)
                zone.sampleIndex += shift;
            // The arrays stay the part's, freed with it below.
            p.zones = nullptr;
            p.modulators = nullptr;
            p.curves = nullptr;
            p.stages = nullptr;
            p.flexSources = nullptr;
            // The copied preset carries no arrays of its own; setPresetZones gives its zones back
            // from the PresetZones kept at the same position.
            presets.push_back(p);
            zones.push_back(std::move(z));
        }
        for (int i = 0; i < part.sampleCount; ++i) {
            samples.emplace_back();
            copySample(samples.back(), part.samples[i]);
            // A sample that names no data file gets the file it came from, so the merged
            // instrument still records where each sample's data lies.
            if (samples.back().dataFile.empty())
                samples.back().dataFile = file.c_str();
        }
        unloadInstrument(part);
    }

    // The staging instrument gets fresh arrays sized to the merged totals, and each preset's index
    // becomes its position in the merged list.
    Instrument staging{};
    staging.sampleCount = int(samples.size());
    staging.samples = samples.empty() ? nullptr : new Sample[samples.size()]();
    for (size_t i = 0; i < samples.size(); ++i)
        copySample(staging.samples[i], samples[i]);
    staging.presetCount = int(presets.size());
    staging.presets = presets.empty() ? nullptr : new Preset[presets.size()]();
    for (size_t i = 0; i < presets.size(); ++i) {
        Preset& p = staging.presets[i];
        p = presets[i];
        p.index = int(i);
        setPresetZones(p, zones[i]);
    }
    // With stream readers, resident lengths follow preloadMs and the loader's options; without
    // them, they are set with zero preload and default options.
    if (kStreamReaders) {
        setResidentFrames(staging, preloadMs, loader.options);
        keepStreamLead(staging);
    } else {
        setResidentFrames(staging, 0, AdvImportOptions{});
    }
    loadInstrumentData(path.c_str(), staging, loader.options.LengthOverride != 0, {});
    // The slot takes over the staging arrays and is named by the collection's path, not by any
    // file inside it.
    slot.samples = staging.samples;
    slot.sampleCount = staging.sampleCount;
    slot.presets = staging.presets;
    slot.presetCount = staging.presetCount;
    std::snprintf(slot.path, sizeof slot.path, "%s", path.c_str());
    return slot.presetCount > 0;
}

void installCollectionLoader(PartLoader& parts)
{
    parts.loadCollection = [](PartLoader& p, Instrument& slot, int preloadMs, const std::string& path, int preset,
                              bool whole) {
        // Without whole, preset is an index into the collection's listing, and only that preset's
        // file is loaded.
        if (!whole) {
            loadCollectionEntry(p.loader, p.sampleLoader, slot, preloadMs, path, preset);
            return;
        }
        std::string missing;
        loadCollection(p.loader, p.sampleLoader, slot, preloadMs, path, missing);
        // Missing files are reported only when a message callback is set; the merged instrument
        // still keeps whatever did load.
        if (!missing.empty() && p.showMessage)
            p.showMessage(missing, "ERR Can't load or find files inside collection.");
    };
}

} // namespace tv
