// SoundFont 2 records into the import tables: sample headers, presets and
// their zones, instruments and theirs, then the passes that settle global
// zones, sample modes and release samples.
#include "import/sf2/SoundFont.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "import/sf2/SoundFontRecords.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

using sf2::Span;

// Operators of the SoundFont 2 generators the importer acts on.
enum Generator : int {
    kStartAddrsOffset = 0,
    kEndAddrsOffset = 1,
    kStartloopAddrsOffset = 2,
    kEndloopAddrsOffset = 3,
    kStartAddrsCoarseOffset = 4,
    kEndAddrsCoarseOffset = 12,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kStartloopAddrsCoarseOffset = 45,
    kEndloopAddrsCoarseOffset = 50,
    kSampleId = 53,
    kSampleModes = 54,
    kOverridingRootKey = 58,
};

constexpr int kInheritedGenerators = 60; // 0..59 pass from global zones
constexpr uint16_t kNoSample = 0xffff;
constexpr int16_t kFullRange = 127 * 256; // low 0, high 127

// A zone lists each generator once; a longer list is a corrupt bag index,
// and walking it for every zone would only cost time.
constexpr size_t kMaxGeneratorsPerZone = 1024;

// Sample headers may share data, but not without end: beyond this many times
// the "smpl" chunk, further headers get no data.
constexpr uint64_t kSharedDataFactor = 4;
constexpr uint64_t kSharedDataAllowance = 1 << 20;
// Compressed bytes may decode to many times their size, so their allowance
// is smaller.
constexpr uint64_t kSharedCompressedAllowance = 1 << 16;
// Copies of samples for zones that loop them differently, beyond one copy of
// all sample data.
constexpr uint64_t kLoopCopyAllowance = 1 << 20;

// Every zone a layer lists becomes one zone of the built instrument for every
// preset that lists the layer, so corrupt bag ranges could make a small file
// build millions. Layer zone lists and preset layer lists each stop growing
// at this many entries plus one per byte of the image, and at most at the
// limit; real SoundFonts stay far below (a General MIDI font lists about one
// zone per ten bytes).
constexpr uint64_t kReferenceAllowance = 4096;
constexpr uint64_t kReferencesPerImageByte = 1;
constexpr uint64_t kMaxReferences = 1 << 20;

struct Budget {
    uint64_t left;
    bool take(uint64_t n)
    {
        if (n > left)
            return false;
        left -= n;
        return true;
    }
};

int roundHalfAway(double v)
{
    return int(std::lround(std::clamp(v, -2147483647.0, 2147483647.0)));
}

int32_t clampToInt32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void appendIndex(std::string& list, const char* format, size_t index)
{
    char entry[16];
    std::snprintf(entry, sizeof entry, format, unsigned(index));
    list += entry;
}

// Indexes of a "%04x " or "%08x " list below `limit`; anything else is skipped.
std::vector<size_t> parseList(const std::string& list, size_t limit)
{
    std::vector<size_t> indexes;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && list[at] == ' ')
            ++at;
        size_t end = at;
        unsigned long value = 0;
        bool hex = true;
        while (end < list.size() && list[end] != ' ') {
            const char c = list[end];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            hex = hex && digit >= 0 && end - at < 8;
            if (hex)
                value = value * 16 + unsigned(digit);
            ++end;
        }
        if (hex && end > at && value < limit)
            indexes.push_back(size_t(value));
        at = end;
    }
    return indexes;
}

// What a record's index field points at (a preset's bags, a bag's
// generators, an instrument's bags): from its own index up to the next
// record's, or to the end for a last record without terminal; never past
// what is there, and empty when inverted.
struct Range {
    size_t first = 0, last = 0;
};

Range indexRange(const Span& records, size_t recordBytes, size_t fieldOffset, size_t record, size_t targetCount)
{
    const size_t present = records.size / recordBytes;
    Range r;
    r.first = readLE16(records.data + record * recordBytes + fieldOffset);
    r.last = record + 1 < present ? readLE16(records.data + (record + 1) * recordBytes + fieldOffset) : targetCount;
    r.last = std::min(r.last, targetCount);
    if (r.first > r.last)
        r.first = r.last;
    return r;
}

// A modulator into a zone's or layer's list: one identical to an earlier
// one replaces it, as the standard has it. Linked modulators (a destination
// that names another modulator), sources that name a link and destinations
// beyond the generators are passed over.
template <typename Entry>
void addModulator(Entry& entry, const ZoneModulator& m)
{
    if ((m.destination & 0x8000) || m.destination >= kGenerators || (m.source & 0xff) == 127)
        return;
    for (ZoneModulator& own : entry.modulators)
        if (sameModulator(own, m)) {
            own = m;
            return;
        }
    if (entry.modulators.size() < size_t(kMaxZoneModulators))
        entry.modulators.push_back(m);
}

// The modulators of bag `bag`, from its own index up to the next bag's.
template <typename Entry>
void readModulators(Entry& entry, const Span& bags, const Span& mods, size_t bag)
{
    const size_t count = mods.size / sf2::kModBytes;
    Range m = indexRange(bags, sf2::kBagBytes, 2, bag, count);
    m.last = std::min(m.last, m.first + kMaxGeneratorsPerZone);
    for (size_t i = m.first; i < m.last; ++i) {
        const uint8_t* r = mods.data + i * sf2::kModBytes;
        addModulator(entry, ZoneModulator{readLE16(r), readLE16(r + 2), readLE16(r + 6), readLE16(r + 8),
                                          float(int16_t(readLE16(r + 4)))});
    }
}

bool validSample(const ImportTables& t, const ImportZone& z)
{
    return z.sampleIndex < t.samples.size();
}

int sampleModes(const ImportZone& z)
{
    return z.set[kSampleModes] ? roundHalfAway(z.amounts[kSampleModes]) & 3 : 0;
}

} // namespace

void readSoundFontSamples(const SoundFontImage& image, ImportTables& tables)
{
    tables.samples.clear();
    const Span shdr = sf2::findChunk(image, "shdr");
    const size_t count = sf2::recordCount(shdr, sf2::kShdrBytes, "EOS", sf2::kMaxSamples);
    tables.samples.resize(count);

    const uint64_t dataFrames = image.sampleDataBytes / 2;
    Budget dataBudget{kSharedDataFactor * image.sampleDataBytes + kSharedDataAllowance};
    Budget compressedBudget{kSharedDataFactor * image.sampleDataBytes + kSharedCompressedAllowance};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = shdr.data + i * sf2::kShdrBytes;
        ImportSample& s = tables.samples[i];
        const uint64_t start = readLE32(r + 20);
        const uint64_t end = readLE32(r + 24);
        const uint64_t loopStart = readLE32(r + 28);
        const uint64_t loopEnd = readLE32(r + 32);
        const uint16_t link = readLE16(r + 42);
        const uint16_t type = readLE16(r + 44);
        const bool rom = (type & 0x8000) != 0;
        // SF3: the data is Ogg Vorbis, which must never be played as PCM.
        const bool compressed = !rom && (type & 0x0010) != 0;

        sf2::copyName(s.name, sizeof s.name, r, rom ? "ROM:" : "");
        std::memcpy(s.name2, s.name, sizeof s.name2);
        s.bits = 16;
        s.formatTag = 1;
        s.frameBytes = 2;
        s.channels = 1;
        s.stereo = 0;
        s.sampleRate = float(readLE32(r + 36));
        s.rootKey = uint8_t(r[40] & 0x7f);
        s.tuneCents = float(int8_t(r[41]));
        s.loopOn = 0;

        // Only frames inside "smpl" are sound: a header reaching past it is
        // cut there, one wholly outside it has no data.
        const uint64_t soundEnd = std::max(start, std::min(end, dataFrames));
        const uint64_t frames = soundEnd - start;
        if (compressed) {
            // Start and end are byte positions of the Ogg stream in "smpl";
            // the loop is in frames of the decoded sound and is checked
            // against it once it is decoded.
            const uint64_t streamEnd = std::max(start, std::min(end, uint64_t(image.sampleDataBytes)));
            if (streamEnd > start && compressedBudget.take(streamEnd - start)) {
                s.compressedOffset = uint32_t(image.sampleDataOffset + start);
                s.compressedBytes = uint32_t(streamEnd - start);
                s.loopStart = int32_t(std::min<uint64_t>(loopStart, INT32_MAX));
                s.loopEnd = int32_t(std::min<uint64_t>(loopEnd, INT32_MAX));
            }
        } else if (!rom && frames >= 2 && dataBudget.take(2 * frames)) {
            s.dataOffset = uint32_t(image.sampleDataOffset + 2 * start);
            s.dataBytes = uint32_t(2 * frames);
        }
        if (s.dataBytes > 0) {
            s.loopStart = int32_t((loopStart < start || loopStart > soundEnd ? start : loopStart) - start);
            s.loopEnd = int32_t((loopEnd < start || loopEnd > soundEnd ? soundEnd : loopEnd) - start);
        }

        const int kind = rom ? type & 7 : type & ~0x0010;
        s.linkType = uint16_t(kind == 2 || kind == 4 || kind == 8 ? kind : 1);
        s.linkIndex = s.linkType != 1 && link < count && link != i ? uint16_t(link + 1) : 0;
    }

    // A link is kept only to another linked sample: some fonts link every
    // half to sample 0 whatever that is.
    for (ImportSample& s : tables.samples) {
        if (s.linkIndex == 0)
            continue;
        if (tables.samples[s.linkIndex - 1].linkType == 1)
            s.linkIndex = 0;
        else
            s.channels = 2;
    }
}

namespace {

// The chunks presets, instruments and their zones are read from, and how
// many records of each are read.
struct PresetChunks {
    Span phdr, pbag, pgen, inst, ibag, igen, pmod, imod;
    size_t presetCount = 0, instrumentCount = 0;
    size_t presetZones = 0, instrumentZones = 0;
    size_t presetGenerators = 0, instrumentGenerators = 0;
};

PresetChunks findPresetChunks(const SoundFontImage& image)
{
    PresetChunks c;
    c.phdr = sf2::findChunk(image, "phdr");
    c.pbag = sf2::findChunk(image, "pbag");
    c.pgen = sf2::findChunk(image, "pgen");
    c.inst = sf2::findChunk(image, "inst");
    c.ibag = sf2::findChunk(image, "ibag");
    c.igen = sf2::findChunk(image, "igen");
    c.pmod = sf2::findChunk(image, "pmod");
    c.imod = sf2::findChunk(image, "imod");

    c.presetCount = sf2::recordCount(c.phdr, sf2::kPhdrBytes, "EOP", sf2::kMaxPresets);
    c.instrumentCount = sf2::recordCount(c.inst, sf2::kInstBytes, "EOI", sf2::kMaxInstruments);
    // Every bag record gets its layer or zone, the terminal one included: no
    // preset or instrument range reaches it in a sound file, and a file
    // without terminal bag keeps its last zone.
    c.presetZones = std::min(c.pbag.size / sf2::kBagBytes, sf2::kMaxBags);
    c.instrumentZones = std::min(c.ibag.size / sf2::kBagBytes, sf2::kMaxBags);
    c.presetGenerators = c.pgen.size / sf2::kGenBytes;
    c.instrumentGenerators = c.igen.size / sf2::kGenBytes;
    return c;
}

// Loop offsets in frames, summed from their fine and coarse generators.
struct LoopOffsets {
    int64_t start = 0, end = 0;
};

// Instrument zone `k`: its modulators and generators.
LoopOffsets readInstrumentZone(ImportZone& z, const PresetChunks& c, size_t k)
{
    z.global = 1;
    z.sampleIndex = kNoSample;
    z.amounts[kKeyRange] = kFullRange;
    z.amounts[kVelRange] = kFullRange;
    readModulators(z, c.ibag, c.imod, k);
    LoopOffsets loop;
    Range g = indexRange(c.ibag, sf2::kBagBytes, 0, k, c.instrumentGenerators);
    g.last = std::min(g.last, g.first + kMaxGeneratorsPerZone);
    for (size_t i = g.first; i < g.last; ++i) {
        const uint8_t* r = c.igen.data + i * sf2::kGenBytes;
        const uint16_t op = readLE16(r);
        const uint16_t word = readLE16(r + 2);
        const int16_t amount = int16_t(word);
        if (op >= kGenerators)
            continue;
        switch (op) {
        case kStartloopAddrsOffset: loop.start += amount; continue;
        case kEndloopAddrsOffset: loop.end += amount; continue;
        case kStartloopAddrsCoarseOffset: loop.start += 32768 * int64_t(amount); continue;
        case kEndloopAddrsCoarseOffset: loop.end += 32768 * int64_t(amount); continue;
        default: break;
        }
        if (op == kSampleId) {
            z.sampleIndex = word;
            z.global = 0;
            break;
        }
        // The ranges keep the raw word, so a high byte above 127 cannot
        // turn them negative.
        z.amounts[op] = op == kKeyRange || op == kVelRange ? float(word) : float(amount);
        z.set[op] = 1;
    }
    return loop;
}

// The zone's loop, start and end in its sample, kept inside the sample's
// data.
void placeInSample(ImportZone& z, const ImportSample& s, const LoopOffsets& offsets)
{
    const int64_t length = s.dataBytes / 2;
    int64_t loopStart = s.loopStart + offsets.start;
    int64_t loopEnd = s.loopEnd + offsets.end;
    if (loopStart < 0 || loopStart > length)
        loopStart = 0;
    if (loopEnd < 0 || loopEnd > length)
        loopEnd = length;
    if (loopEnd < loopStart) {
        loopStart = 0;
        loopEnd = length;
    }
    if (loopEnd - loopStart < 2)
        loopEnd = std::min(loopStart + 1, length);
    z.loopStart = int32_t(loopStart);
    z.loopEnd = int32_t(loopEnd);
    if (z.set[kStartAddrsOffset] || z.set[kStartAddrsCoarseOffset]) {
        z.startOffsetSet = 1;
        z.startOffset = clampToInt32(int64_t(roundHalfAway(z.amounts[kStartAddrsOffset]))
                                     + 32768 * int64_t(roundHalfAway(z.amounts[kStartAddrsCoarseOffset])));
    }
    if (z.set[kEndAddrsOffset] || z.set[kEndAddrsCoarseOffset]) {
        z.endSet = 1;
        z.end = clampToInt32(length + roundHalfAway(z.amounts[kEndAddrsOffset])
                             + 32768 * int64_t(roundHalfAway(z.amounts[kEndAddrsCoarseOffset])));
    }
}

// The zones of each instrument, as list text, and how many each lists.
struct InstrumentZoneLists {
    std::vector<std::string> lists;
    std::vector<size_t> counts;
};

InstrumentZoneLists listInstrumentZones(const PresetChunks& c, Budget& zoneReferences)
{
    InstrumentZoneLists z;
    z.lists.resize(c.instrumentCount);
    z.counts.assign(c.instrumentCount, 0);
    for (size_t i = 0; i < c.instrumentCount; ++i) {
        const Range r = indexRange(c.inst, sf2::kInstBytes, 20, i, c.instrumentZones);
        for (size_t k = r.first; k < r.last && zoneReferences.take(1); ++k) {
            appendIndex(z.lists[i], "%08x ", k);
            ++z.counts[i];
        }
    }
    return z;
}

// Preset zone `j` as a layer: its modulators and generators, and the zones
// of the instrument it names. Returns how many zones the layer lists.
size_t readPresetLayer(ImportLayer& l, const PresetChunks& c, size_t j, const InstrumentZoneLists& instruments,
                       Budget& zoneReferences)
{
    size_t zoneCount = 0;
    l.global = 1;
    std::snprintf(l.name, sizeof l.name, "Global Layer");
    l.amounts[kKeyRange] = kFullRange;
    l.amounts[kVelRange] = kFullRange;
    readModulators(l, c.pbag, c.pmod, j);
    Range g = indexRange(c.pbag, sf2::kBagBytes, 0, j, c.presetGenerators);
    g.last = std::min(g.last, g.first + kMaxGeneratorsPerZone);
    for (size_t i = g.first; i < g.last; ++i) {
        const uint8_t* r = c.pgen.data + i * sf2::kGenBytes;
        const uint16_t op = readLE16(r);
        const uint16_t word = readLE16(r + 2);
        if (op >= kGenerators)
            continue;
        l.amounts[op] = int16_t(word);
        l.set[op] = 1;
        if (op != kInstrument)
            continue;
        if (word != 0xffff) {
            // A layer naming an instrument that is not there plays nothing.
            l.global = 0;
            l.name[0] = 0;
            if (word < c.instrumentCount) {
                sf2::copyName(l.name, sizeof l.name, c.inst.data + word * sf2::kInstBytes, "");
                if (zoneReferences.take(instruments.counts[word])) {
                    l.zoneList = instruments.lists[word];
                    zoneCount = instruments.counts[word];
                }
            }
        }
        break;
    }
    return zoneCount;
}

// Preset `i`: its name, bank and program, and its layers.
void readPresetHeader(ImportPreset& p, const PresetChunks& c, size_t i, const std::vector<size_t>& layerZoneCounts,
                      Budget& layerReferences)
{
    const uint8_t* r = c.phdr.data + i * sf2::kPhdrBytes;
    sf2::copyName(p.name, sizeof p.name, r, "");
    p.program = readLE16(r + 20);
    p.bank = readLE16(r + 22);
    if (p.bank == 128) {
        p.bank = 0;
        p.drum = 1;
    }
    const Range bags = indexRange(c.phdr, sf2::kPhdrBytes, 24, i, c.presetZones);
    for (size_t j = bags.first; j < bags.last && layerReferences.take(1 + layerZoneCounts[j]); ++j)
        appendIndex(p.layerList, "%04x ", j);
}

} // namespace

void readSoundFontPresets(const SoundFontImage& image, ImportTables& tables)
{
    tables.presets.assign(1, ImportPreset{});
    tables.layers.clear();
    tables.zones.clear();

    const PresetChunks c = findPresetChunks(image);
    const uint64_t allowance =
        std::min(kReferenceAllowance + kReferencesPerImageByte * image.bytes.size(), kMaxReferences);
    Budget zoneReferences{allowance};
    Budget layerReferences{allowance};

    tables.zones.resize(c.instrumentZones);
    for (size_t k = 0; k < c.instrumentZones; ++k) {
        ImportZone& z = tables.zones[k];
        const LoopOffsets loop = readInstrumentZone(z, c, k);
        if (validSample(tables, z))
            placeInSample(z, tables.samples[z.sampleIndex], loop);
    }

    // Preset zones become layers, then every instrument gets one of its own.
    InstrumentZoneLists instruments = listInstrumentZones(c, zoneReferences);
    tables.layers.resize(c.presetZones + c.instrumentCount);
    std::vector<size_t> layerZoneCounts(tables.layers.size(), 0);
    for (size_t j = 0; j < c.presetZones; ++j)
        layerZoneCounts[j] = readPresetLayer(tables.layers[j], c, j, instruments, zoneReferences);
    for (size_t i = 0; i < c.instrumentCount; ++i) {
        ImportLayer& l = tables.layers[c.presetZones + i];
        sf2::copyName(l.name, sizeof l.name, c.inst.data + i * sf2::kInstBytes, "");
        l.zoneList = std::move(instruments.lists[i]);
        layerZoneCounts[c.presetZones + i] = instruments.counts[i];
    }

    tables.presets.resize(c.presetCount + 1);
    for (size_t i = 0; i < c.presetCount; ++i)
        readPresetHeader(tables.presets[i + 1], c, i, layerZoneCounts, layerReferences);
}

void applyGlobalSampleModes(ImportTables& tables)
{
    for (const ImportLayer& layer : tables.layers) {
        const std::vector<size_t> zones = parseList(layer.zoneList, tables.zones.size());
        const ImportZone* global = nullptr;
        for (size_t z : zones)
            if (tables.zones[z].global) {
                global = &tables.zones[z];
                break;
            }
        if (!global)
            continue;
        for (int g : {int(kSampleModes), int(kOverridingRootKey)}) {
            if (!global->set[g])
                continue;
            const float value = g == kSampleModes ? float(roundHalfAway(global->amounts[g])) : global->amounts[g];
            for (size_t z : zones) {
                ImportZone& zone = tables.zones[z];
                if (!zone.set[g]) {
                    zone.amounts[g] = value;
                    zone.set[g] = 1;
                }
            }
        }
    }

    // The engine loops by the sample's loop, so a looping zone hands its loop
    // to its sample. Zones that share a sample but loop different frames of
    // it each get a copy of the sample with their own loop (the same data,
    // read once more); only past the copy allowance, or when sample numbers
    // run out, does the last zone's loop win.
    uint64_t sampleBytes = 0;
    for (const ImportSample& s : tables.samples)
        sampleBytes += s.dataBytes;
    Budget copyBudget{sampleBytes + kLoopCopyAllowance};
    std::vector<uint8_t> loopTaken(tables.samples.size(), 0);
    std::map<std::tuple<size_t, int32_t, int32_t>, size_t> copies;
    for (ImportZone& zone : tables.zones) {
        if (!validSample(tables, zone))
            continue;
        size_t index = zone.sampleIndex;
        const int modes = sampleModes(zone);
        if (modes == 1 || modes == 3) {
            const ImportSample& shared = tables.samples[index];
            const bool differs = shared.loopStart != zone.loopStart || shared.loopEnd != zone.loopEnd;
            if (loopTaken[index] && differs) {
                const auto key = std::make_tuple(index, zone.loopStart, zone.loopEnd);
                if (const auto found = copies.find(key); found != copies.end()) {
                    index = found->second;
                } else if (tables.samples.size() < sf2::kMaxSamples && copyBudget.take(shared.dataBytes)) {
                    ImportSample copy = shared;
                    copy.linkType = 1; // a copy plays alone
                    copy.linkIndex = 0;
                    copy.channels = 1;
                    tables.samples.push_back(std::move(copy));
                    loopTaken.push_back(0);
                    index = tables.samples.size() - 1;
                    copies.emplace(key, index);
                }
                zone.sampleIndex = uint16_t(index);
            }
            ImportSample& s = tables.samples[index];
            s.loopOn = 1;
            s.loopStart = zone.loopStart;
            s.loopEnd = zone.loopEnd;
            loopTaken[index] = 1;
        }
        if (!zone.set[kOverridingRootKey]) {
            zone.amounts[kOverridingRootKey] = tables.samples[index].rootKey;
            zone.set[kOverridingRootKey] = 1;
        }
    }
}

namespace {

// What the global entries of one list give the others: for each generator
// the first global entry that sets it. Built once per list, so a list of
// many globals costs no more than a list of many zones.
template <typename Entry, typename Amount>
void inheritFromGlobals(std::vector<Entry>& entries, const std::vector<size_t>& list, std::vector<uint8_t>& served)
{
    Amount amounts[kInheritedGenerators] = {};
    uint8_t set[kInheritedGenerators] = {};
    bool any = false;
    const Entry* globalModulators = nullptr;
    for (size_t i : list) {
        const Entry& global = entries[i];
        if (!global.global)
            continue;
        served[i] = 1;
        for (int n = 0; n < kInheritedGenerators; ++n)
            if (global.set[n] && !set[n]) {
                amounts[n] = global.amounts[n];
                set[n] = 1;
                any = true;
            }
        if (!globalModulators)
            globalModulators = &global;
    }
    if (!any && !globalModulators)
        return;
    for (size_t i : list) {
        Entry& entry = entries[i];
        if (entry.global)
            continue;
        // A zone's own modulator stands over an identical global one.
        if (globalModulators)
            for (const ZoneModulator& m : globalModulators->modulators) {
                bool own = false;
                for (const ZoneModulator& n : entry.modulators)
                    own = own || sameModulator(n, m);
                if (!own && entry.modulators.size() < size_t(kMaxZoneModulators))
                    entry.modulators.push_back(m);
            }
        for (int n = 0; n < kInheritedGenerators; ++n)
            if (set[n] && !entry.set[n]) {
                entry.amounts[n] = amounts[n];
                entry.set[n] = 1;
            }
    }
}

template <typename Entry>
void clearGenerators(Entry& entry)
{
    std::fill(std::begin(entry.amounts), std::end(entry.amounts), 0);
    std::fill(std::begin(entry.set), std::end(entry.set), uint8_t(0));
}

} // namespace

void mergeGlobalZones(ImportTables& tables)
{
    // Globals are cleared only after every list has taken from them, so a
    // global shared by two lists serves both.
    std::vector<uint8_t> layerServed(tables.layers.size(), 0);
    for (size_t p = 1; p < tables.presets.size(); ++p)
        inheritFromGlobals<ImportLayer, int16_t>(tables.layers, parseList(tables.presets[p].layerList, tables.layers.size()),
                                                 layerServed);
    std::vector<uint8_t> zoneServed(tables.zones.size(), 0);
    for (const ImportLayer& layer : tables.layers)
        inheritFromGlobals<ImportZone, float>(tables.zones, parseList(layer.zoneList, tables.zones.size()), zoneServed);

    for (size_t l = 0; l < tables.layers.size(); ++l)
        if (layerServed[l])
            clearGenerators(tables.layers[l]);
    for (size_t z = 0; z < tables.zones.size(); ++z)
        if (zoneServed[z])
            clearGenerators(tables.zones[z]);

    for (size_t p = 1; p < tables.presets.size(); ++p) {
        std::string kept;
        for (size_t l : parseList(tables.presets[p].layerList, tables.layers.size()))
            if (!tables.layers[l].global)
                appendIndex(kept, "%04x ", l);
        tables.presets[p].layerList = std::move(kept);
    }
    for (ImportLayer& layer : tables.layers) {
        std::string kept;
        for (size_t z : parseList(layer.zoneList, tables.zones.size()))
            if (!tables.zones[z].global)
                appendIndex(kept, "%08x ", z);
        layer.zoneList = std::move(kept);
    }
}

void markReleaseZones(ImportTables& tables)
{
    // A short loop at the very start of a sample that loops until release is
    // how some SoundFonts carry a release noise: silent until note-off.
    bool marked = false;
    std::vector<uint8_t> release(tables.zones.size(), 0);
    for (size_t i = 0; i < tables.zones.size(); ++i) {
        ImportZone& z = tables.zones[i];
        if (z.global || !validSample(tables, z) || sampleModes(z) != 3 || z.loopStart >= 100 ||
            int64_t(z.loopEnd) - z.loopStart >= 100)
            continue;
        z.conditionCount = 1;
        z.conditions[0] = ZoneCondition{};
        z.conditions[0].code = kCondTrigger;
        z.conditions[0].low = 64;
        z.conditions[0].high = 127;
        z.conditions[0].dimensionZone = 1;
        release[i] = 1;
        marked = true;
    }
    if (!marked)
        return;
    for (size_t i = 0; i < tables.zones.size(); ++i) {
        ImportZone& z = tables.zones[i];
        if (z.global || release[i] || z.conditionCount != 0)
            continue;
        z.conditionCount = 1;
        z.conditions[0] = ZoneCondition{};
        z.conditions[0].code = kCondTrigger;
        z.conditions[0].low = 0;
        z.conditions[0].high = 63;
    }
}

bool importSoundFont(BinaryFile& file, ImportTables& tables, SoundFontDecoding* decoding)
{
    tables = ImportTables{};
    SoundFontImage image;
    if (!readSoundFontImage(file, image))
        return false;
    readSoundFontSamples(image, tables);
    if (decoding) {
        decodeCompressedSamples(file, tables, *decoding);
    } else {
        for (ImportSample& s : tables.samples) {
            if (s.compressedBytes == 0)
                continue;
            s.compressedOffset = s.compressedBytes = 0;
            s.loopStart = s.loopEnd = 0;
        }
    }
    readSoundFontPresets(image, tables);
    applyGlobalSampleModes(tables);
    mergeGlobalZones(tables);
    markReleaseZones(tables);
    return true;
}

} // namespace tv
