/*
 * Turns what an importer produced into a loaded instrument. loadInstrument resets the loader and
 * runs the importer callback, which fills either the import tables or a ready Instrument (direct).
 * On the table path, flatten turns each requested preset's layer and zone lists into zoneList
 * entries and marks what is played. The used samples go into sampleList, then pairStereoHalves
 * joins mono halves into stereo pairs and buildSamples makes the Sample headers before the presets
 * are built. The result is then assembled in a staging Instrument: import options applied,
 * unplayed samples dropped, residency set and data loaded, then handed to the caller's instrument.
 */
#include "samples/LoadPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "model/Sample.h"
#include "samples/DiskStream.h"
#include "samples/SampleStore.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

// Indexes written as fixed-width hexadecimal, each followed by a blank; a
// token that is not hexadecimal is skipped.
std::vector<int> parseIndexList(const std::string& list)
{
    // Example: "0003 0010 zz " gives 3 and 16; "zz" is skipped, and an empty list gives none.
    std::vector<int> indexes;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && list[at] == ' ')
            ++at;
        size_t end = at;
        while (end < list.size() && list[end] != ' ')
            ++end;
        // Tokens longer than 8 characters are skipped, and the value is masked to 31 bits, so no
        // index comes out negative.
        if (end > at && end - at <= 8) {
            char* stop = nullptr;
            const std::string token = list.substr(at, end - at);
            const unsigned long value = std::strtoul(token.c_str(), &stop, 16);
            // Only a token parsed to its end counts.
            if (stop && *stop == 0)
                indexes.push_back(int(value & 0x7fffffff));
        }
        at = end;
    }
    return indexes;
}

// A range amount packs low in its low byte and high in its high byte, each cut to 0..127: 0x7F24
// gives 36..127. An unset generator gives the full range.
void windowFromLayer(const ImportLayer& layer, int generator, int& low, int& high)
{
    low = 0;
    high = 127;
    if (layer.set[generator]) {
        const uint16_t v = uint16_t(layer.amounts[generator]);
        low = (v & 0xff) & 127;
        high = (v >> 8) & 127;
    }
}

// Same packing as windowFromLayer, but from a float: it is rounded, non-finite becomes 0 and the
// value is clamped to ±1e9. So 32548.0 (0x7F24) gives 36..127, and a negative value gives a high
// of 0.
void windowFromZone(const ImportZone& zone, int generator, int& low, int& high)
{
    low = 0;
    high = 127;
    if (zone.set[generator]) {
        const float amount = zone.amounts[generator];
        const long v = std::isfinite(amount) ? std::lround(std::clamp(amount, -1e9f, 1e9f)) : 0;
        low = int(v & 127);
        high = int(std::clamp(v / 256, 0L, 127L));
    }
}

// 0 means the data cannot be played, and buildSamples skips such samples. Integer widths round up
// to whole bytes, so 12 bits give 16 and 20 give 24; widths below 8 give 16-bit.
int formatCodeOf(const ImportSample& s)
{
    if (s.formatTag == 3 && s.bits == 32)
        return kFormatF32;
    if (s.bits == 33)
        return kFormatF32;
    if (s.bits == 64)
        return kFormatF64;
    if (s.bits < 8)
        return kFormatS16;
    const int rounded = (s.bits + 7) / 8 * 8;
    return rounded <= 32 ? rounded : 0; // 40 or 48-bit data cannot be played
}

} // namespace

void InstrumentLoader::setProgress(int value, int sub)
{
    // Both figures are per mille; the callback, if set, sees the clamped values.
    progress = std::clamp(value, 0, 1000);
    subProgress = std::clamp(sub, 0, 1000);
    if (onProgress)
        onProgress(*this);
}

// importPreset counts from 1 like tables.presets. The preset's layers are walked in listed order,
// skipping global and out-of-range layers. Each zone window is the intersection of its own key and
// velocity windows with its layer's. Example: layer keys 48-72 and zone keys 60-96 give 60-72,
// while zone keys 80-96 give an empty window and are skipped.
void InstrumentLoader::flatten(int importPreset)
{
    const ImportPreset& preset = tables.presets[size_t(importPreset)];
    const std::vector<int> layers = parseIndexList(preset.layerList);
    for (size_t position = 0; position < layers.size(); ++position) {
        const int li = layers[position];
        if (li >= int(tables.layers.size()) || tables.layers[size_t(li)].global)
            continue;
        const ImportLayer& layer = tables.layers[size_t(li)];
        int layerKeyLow, layerKeyHigh, layerVelLow, layerVelHigh;
        // Generators 43 and 44 are the key range and the velocity range.
        windowFromLayer(layer, 43, layerKeyLow, layerKeyHigh);
        windowFromLayer(layer, 44, layerVelLow, layerVelHigh);
        for (int zi : parseIndexList(layer.zoneList)) {
            if (zi >= int(tables.zones.size()) || tables.zones[size_t(zi)].global)
                continue;
            ImportZone& zone = tables.zones[size_t(zi)];
            int keyLow, keyHigh, velLow, velHigh;
            windowFromZone(zone, 43, keyLow, keyHigh);
            windowFromZone(zone, 44, velLow, velHigh);
            keyLow = std::max(keyLow, layerKeyLow);
            keyHigh = std::min(keyHigh, layerKeyHigh);
            velLow = std::max(velLow, layerVelLow);
            velHigh = std::min(velHigh, layerVelHigh);
            if (zone.sampleIndex >= tables.samples.size() || keyLow > keyHigh || velLow > velHigh)
                continue;
            ZoneListEntry entry;
            entry.used = 1;
            entry.zone = zi;
            entry.layer = li;
            entry.sample = zone.sampleIndex;
            entry.preset = importPreset;
            // layerNumber is the layer's 1-based position in the preset's list, not its table
            // index.
            entry.layerNumber = int(position) + 1;
            entry.keyLow = keyLow;
            entry.keyHigh = keyHigh;
            entry.velLow = velLow;
            entry.velHigh = velHigh;
            zoneList.push_back(entry);
            zone.used = 1;
            tables.samples[zone.sampleIndex].used = 1;
        }
    }
}

bool InstrumentLoader::zoneHalvesAgree(const ZoneListEntry& a, const ZoneListEntry& b) const
{
    // Two entries can only be played as one stereo voice if every value the voice uses is equal.
    // The listed merged generators must match exactly; generator 28 only has to match after
    // rounding.
    if (a.keyLow != b.keyLow || a.keyHigh != b.keyHigh || a.velLow != b.velLow || a.velHigh != b.velHigh)
        return false;
    const ImportZone& za = tables.zones[size_t(a.zone)];
    const ImportZone& zb = tables.zones[size_t(b.zone)];
    if (za.loopStart != zb.loopStart || za.loopEnd != zb.loopEnd || za.loopMode != zb.loopMode ||
        za.startOffset != zb.startOffset || za.startOffsetSet != zb.startOffsetSet)
        return false;
    const MergedGenerators ma = mergeGenerators(za, &tables.layers[size_t(a.layer)], format);
    const MergedGenerators mb = mergeGenerators(zb, &tables.layers[size_t(b.layer)], format);
    for (int g : {52, 51, 56, 58, 54, 48})
        if (ma.value[g] != mb.value[g])
            return false;
    return std::lround(ma.value[28]) == std::lround(mb.value[28]);
}

void InstrumentLoader::pairStereoHalves()
{
    const int sampleCount = int(tables.samples.size());
    std::unordered_map<int64_t, std::vector<size_t>> bySample;
    for (size_t i = 0; i < zoneList.size(); ++i)
        if (zoneList[i].used)
            bySample[int64_t(zoneList[i].preset) << 32 | uint32_t(zoneList[i].sample)].push_back(i);
    for (size_t i = 0; i < zoneList.size(); ++i) {
        ZoneListEntry& e = zoneList[i];
        if (!e.used || e.paired)
            continue;
        const ImportSample& left = tables.samples[size_t(e.sample)];
        const int partner = int(left.linkIndex) - 1;
        // Only a sample marked as the left half (link type 4) with a valid 1-based partner other
        // than itself starts a pair.
        if (left.linkType != 4 || partner < 0 || partner >= sampleCount || partner == e.sample)
            continue;
        const ImportSample& right = tables.samples[size_t(partner)];
        // The two halves are read by one split-stereo kernel: they must share
        // pitch, loop and encoding, and that kernel reads 16-bit data only.
        if (left.rootKey != right.rootKey || left.loopOn != right.loopOn || left.loopStart != right.loopStart ||
            left.loopEnd != right.loopEnd || left.tuneCents != right.tuneCents ||
            std::lround(left.sampleRate) != std::lround(right.sampleRate) || left.bits != right.bits ||
            formatCodeOf(left) != kFormatS16 || left.stereo || right.stereo || left.dataFileSet != right.dataFileSet ||
            left.dataFile != right.dataFile)
            continue;
        // Only later entries of the same preset that play the partner can be
        // the other half; a bounded look at them keeps hostile files fast.
        const auto found = bySample.find(int64_t(e.preset) << 32 | uint32_t(partner));
        if (found == bySample.end())
            continue;
        const std::vector<size_t>& candidates = found->second;
        // Entries up to i are skipped, and at most 256 later candidates are examined.
        auto next = std::upper_bound(candidates.begin(), candidates.end(), i);
        for (int looked = 0; next != candidates.end() && looked < 256; ++next, ++looked) {
            const size_t j = *next;
            ZoneListEntry& f = zoneList[j];
            if (!f.used || f.paired || !zoneHalvesAgree(e, f))
                continue;
            e.paired = 1;
            e.zone2 = f.zone;
            e.layer2 = f.layer;
            e.sample2 = f.sample;
            e.joinedEntry = int(j);
            // The right half's entry stops playing on its own; joinedEntry remembers it so the
            // join can be undone.
            f.used = 0;
            break;
        }
    }

    // A pair is joined only where every zone playing either half joined it;
    // otherwise both halves are played as two mono samples everywhere.
    // Undoing a join makes its right half an unpaired use, which may undo
    // others in turn.
    std::vector<int> unpairedUses(size_t(sampleCount), 0);
    // Repeats until a pass undoes nothing. Example: sample R is joined in preset 1 but played
    // alone in preset 2. That gives R one unpaired use, so the preset 1 join is undone and its
    // right entry plays again. On exit, unpairedUses holds the counts of the final state, which
    // the code below uses.
    for (bool changed = true; changed;) {
        changed = false;
        std::fill(unpairedUses.begin(), unpairedUses.end(), 0);
        for (const ZoneListEntry& e : zoneList)
            if (e.used && !e.paired)
                ++unpairedUses[size_t(e.sample)];
        for (ZoneListEntry& e : zoneList) {
            if (e.used && e.paired && (unpairedUses[size_t(e.sample)] || unpairedUses[size_t(e.sample2)])) {
                zoneList[size_t(e.joinedEntry)].used = 1;
                e.paired = 0;
                e.zone2 = e.layer2 = e.sample2 = e.joinedEntry = -1;
                changed = true;
            }
        }
    }

    // After the loop, every remaining join has halves with no unpaired use.
    std::vector<int> partnerOf(size_t(sampleCount), -1);
    for (const ZoneListEntry& e : zoneList)
        if (e.used && e.paired)
            partnerOf[size_t(e.sample)] = e.sample2;
    for (SampleListEntry& s : sampleList) {
        if (partnerOf[size_t(s.sample)] >= 0) {
            s.paired = 1;
            s.partner = partnerOf[size_t(s.sample)];
        }
    }
    // A right half that is only ever played joined needs no sample of its own.
    std::vector<int> listEntryOf(size_t(sampleCount), -1);
    for (size_t i = 0; i < sampleList.size(); ++i)
        listEntryOf[size_t(sampleList[i].sample)] = int(i);
    // A right half with no unpaired use and no keep flag is marked unused, so buildSamples makes
    // no sample for it.
    for (const SampleListEntry& s : sampleList) {
        if (!s.paired || listEntryOf[size_t(s.partner)] < 0)
            continue;
        SampleListEntry& r = sampleList[size_t(listEntryOf[size_t(s.partner)])];
        if (unpairedUses[size_t(r.sample)] == 0 && !tables.samples[size_t(r.sample)].keep)
            r.used = 0;
    }
}

void InstrumentLoader::buildSamples(const std::string& path, std::vector<Sample>& samples)
{
    // builtIndex_ maps an import sample to its position in samples, or -1 if none was built.
    builtIndex_.assign(tables.samples.size(), -1);
    for (SampleListEntry& entry : sampleList) {
        const ImportSample& header = tables.samples[size_t(entry.sample)];
        // Samples with three or more channels are skipped.
        if (!entry.used || header.channels >= 3)
            continue;
        const int code = formatCodeOf(header);
        if (code == 0)
            continue;
        Sample s{};
        s.format = int16_t(code);
        // Non-finite rates, and rates below 10 Hz, become 10 Hz.
        s.sampleRate = std::isfinite(header.sampleRate) && header.sampleRate >= 10.0f ? header.sampleRate : 10.0f;
        s.channels = header.stereo ? 2 : 1;
        s.bigEndian = header.bigEndian ? 1 : 0;
        // Header tuning is taken only from the formats listed; others load with no tuning.
        s.tuneCents = format == kFormatSoundFont || format == kFormatSfpack || format == kFormatExportedBank
                          ? header.tuneCents
                          : 0.0f;
        s.loopOn = header.loopOn ? 1 : 0;
        s.loopStart = header.loopStart;
        s.loopEnd = header.loopEnd;
        s.ownFile = header.dataFileSet ? 1 : 0;
        s.dataFile = header.dataFileSet ? header.dataFile.c_str() : path.c_str();
        s.name = header.name;
        const uint32_t bytesPerFrame = uint32_t(bytesPerSample(code)) * uint32_t(s.channels);
        // Frames are counted while channels is still the header's value, so a joined pair counts
        // the mono frames of its left plane. The result is capped at 0x7fffffff.
        s.frames = s.sourceFrames = int32_t(std::min<uint32_t>(header.dataBytes / bytesPerFrame, 0x7fffffff));
        s.residentFrames = s.frames;
        s.fileOffset = header.dataOffset;
        s.importIndex = entry.sample;
        s.importPartner = -1;
        s.exportIndex = -1;
        s.gigCompressed = header.gigCompressed;
        s.gigFrames = header.gigFrames;
        s.gigCompressionMode = header.gigCompressionMode;
        if (entry.paired) {
            // Two mono planes read as one stereo sample.
            const ImportSample& right = tables.samples[size_t(entry.partner)];
            s.splitStereo = 1;
            s.channels = 2;
            s.name = header.name2;
            s.fileOffsetRight = right.dataOffset;
            s.importPartner = entry.partner;
        }
        entry.built = int(samples.size());
        builtIndex_[size_t(entry.sample)] = entry.built;
        samples.push_back(std::move(s));
    }
    // A second pass, because a partner may be built after the sample that links to it.
    // linkedSample is 1-based and only set for unjoined left halves whose partner was built.
    for (const SampleListEntry& entry : sampleList) {
        const ImportSample& header = tables.samples[size_t(entry.sample)];
        const int partner = int(header.linkIndex) - 1;
        if (entry.built < 0 || entry.paired || header.linkType != 4 || partner < 0 || partner >= int(builtIndex_.size()))
            continue;
        if (builtIndex_[size_t(partner)] >= 0)
            samples[size_t(entry.built)].linkedSample = builtIndex_[size_t(partner)] + 1;
    }
}

void InstrumentLoader::loadInstrument(Instrument& instrument, const std::string& path, int presetNumber, bool loadAll,
                                      bool loadData, int preloadMs)
{
    // A load already under way makes this call return at once. ClearFlag resets loading_ on every
    // return below.
    if (loading_)
        return;
    loading_ = true;
    struct ClearFlag {
        bool& flag;
        ~ClearFlag() { flag = false; }
    } clearFlag{loading_};

    BinaryFile file(path);
    // If the file cannot be opened, the instrument is left exactly as it was.
    if (!file.isOpen())
        return;
    problems.clear();
    notes.clear();
    instrument.waveRoot = 0;
    instrument.presetCount = 0;
    instrument.filePresetCount = 0;
    instrument.presets = nullptr;
    instrument.sampleCount = 0;
    instrument.samples = nullptr;
    tables = ImportTables{};
    zoneList.clear();
    sampleList.clear();
    droppedZones_ = false;
    direct = Instrument{};
    directFilled = false;
    // -1 tells the importer that every preset is requested.
    requestedPreset = loadAll ? -1 : presetNumber;
    setProgress(0);

    format = importer ? importer(*this, file, path) : kFormatUnknown;

    std::vector<Sample> samples;
    std::vector<Preset> presets;
    std::vector<PresetZones> zones;
    const int importPresets = tables.presetCount();
    // presetNumber counts from 0 and the tables from 1, hence the +1 below. Even with loadAll,
    // presetNumber must be in range for the tables to be used.
    if (!directFilled && presetNumber >= 0 && presetNumber < importPresets) {
        // With loadAll every sample is built, even one no zone plays; otherwise flatten marks only
        // the samples that are played.
        for (ImportSample& s : tables.samples)
            s.used = loadAll ? 1 : 0;
        if (loadAll)
            for (int p = 1; p <= importPresets; ++p)
                flatten(p);
        else
            flatten(presetNumber + 1);
        for (ImportSample& s : tables.samples)
            if (s.keep)
                s.used = 1;
        for (size_t i = 0; i < tables.samples.size(); ++i) {
            if (tables.samples[i].used) {
                SampleListEntry entry;
                entry.used = 1;
                entry.sample = int(i);
                sampleList.push_back(entry);
            }
        }
        // Pairing must come after flatten fills zoneList and before buildSamples, which reads each
        // entry's paired flag.
        pairStereoHalves();
        buildSamples(path, samples);

        const int first = loadAll ? 1 : presetNumber + 1;
        const int last = loadAll ? importPresets : presetNumber + 1;
        for (int p = first; p <= last; ++p) {
            presets.emplace_back();
            zones.emplace_back();
            buildPreset(p, presets.back(), zones.back());
            // Per-preset progress: with 4 presets, the first one finished gives 250.
            setProgress(int(int64_t(p - first + 1) * 1000 / (last - first + 1)));
        }
        zoneList.clear();
        sampleList.clear();
    }

    // Assembled aside and handed over in one piece at the end.
    Instrument staging{};
    if (directFilled) {
        staging.samples = direct.samples;
        staging.sampleCount = direct.sampleCount;
        staging.presets = direct.presets;
        staging.presetCount = direct.presetCount;
        // The file preset count is never below the number of presets loaded.
        staging.filePresetCount = std::max(direct.filePresetCount, direct.presetCount);
        direct = Instrument{};
        directFilled = false;
    } else {
        staging.sampleCount = int(samples.size());
        staging.samples = staging.sampleCount ? new Sample[size_t(staging.sampleCount)]() : nullptr;
        for (size_t i = 0; i < samples.size(); ++i)
            copySample(staging.samples[i], samples[i]);
        staging.presetCount = int(presets.size());
        staging.filePresetCount = std::max(importPresets, staging.presetCount);
        staging.presets = staging.presetCount ? new Preset[size_t(staging.presetCount)]() : nullptr;
        for (size_t i = 0; i < presets.size(); ++i) {
            Preset& p = staging.presets[i];
            p = presets[i];
            setPresetZones(p, zones[i]);
        }
    }

    // Samples that only dropped zones played are not worth reading.
    if (applyImportOptions(staging, options) || droppedZones_)
        removeUnusedSamples(staging);
    // Runs after zones are dropped, so the cycles are measured on the zones that remain.
    for (int i = 0; i < staging.presetCount; ++i)
        computeRoundRobinLengths(staging.presets[i]);

    tables = ImportTables{};
    file.close();

    if (loadData) {
        // The staging copies are all that is needed from here on; the
        // working copies go before the sample data comes in.
        samples = {};
        presets = {};
        zones = {};
        zoneList = {};
        sampleList = {};
        // The other branch uses no preload, so no sample is cut to a preload.
        if (kStreamReaders) {
            setResidentFrames(staging, preloadMs, options);
            // Runs after residency is set, so it can raise streamed samples back to
            // kMinStreamLeadFrames.
            keepStreamLead(staging);
        } else {
            setResidentFrames(staging, 0, AdvImportOptions{});
        }
        // The overall figure stays while the sub-figure follows the data: 3 of 12 done gives 250.
        loadInstrumentData(path.c_str(), staging, options.LengthOverride != 0,
                           [this](int done, int of) { setProgress(progress, int(int64_t(done) * 1000 / of)); });
    }

    for (int i = 0; i < staging.presetCount; ++i)
        staging.presets[i].index = i;
    progress = subProgress = 0;

    // Samples first: a slot counts as in use once its presets appear.
    instrument.samples = staging.samples;
    instrument.sampleCount = staging.sampleCount;
    instrument.presetCount = staging.presetCount;
    instrument.filePresetCount = staging.filePresetCount;
    instrument.presets = staging.presets;
    // The pointers are cleared so staging no longer refers to the arrays now held by the
    // instrument.
    staging.samples = nullptr;
    staging.presets = nullptr;

    loading_ = false;
}

} // namespace tv
