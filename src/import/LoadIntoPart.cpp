#include "import/LoadIntoPart.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/Controllers.h"
#include "engine/Engine.h"
#include "import/Recognition.h"
#include "model/Sample.h"
#include "samples/PresetZones.h"
#include "samples/SampleStore.h"

namespace tv {

namespace {

void copyPath(char (&target)[kPathBytes], const std::string& path)
{
    std::snprintf(target, sizeof target, "%s", path.c_str());
}

} // namespace

void PartLoader::followOwner(Engine& e, int owner, bool wholeFile, std::pair<int, int> ownerPlayed,
                             LinkedPrograms& missing)
{
    // Runs between two blocks: no allocation. The owner already holds the
    // new slot; its linked parts still hold the instrument it played.
    Part& ownerPart = e.parts[owner];
    Instrument* slot = ownerPart.instrument;
    bool linked = false;
    for (int k = 0; k < kMidiParts; ++k)
        linked = linked || (k != owner && e.parts[k].LinkedPart == owner + 1);
    // The first part of a General MIDI setup keeps its program as well.
    if (linked && wholeFile && slot && slot->presets && ownerPlayed.first >= 0) {
        bool exact = false;
        const auto [bank, program] = ownerPlayed;
        ownerPart.PresetNr = presetForProgram(*slot, bank, program, bank == 128, &exact);
        if (!exact && missing.count < kMidiParts)
            missing.entries[missing.count++] = {owner, bank, program};
    }
    int firstKept = -1;
    for (int k = 0; k < kMidiParts; ++k) {
        Part& p = e.parts[k];
        if (k == owner || p.LinkedPart != owner + 1)
            continue;
        if (!wholeFile || !slot || !slot->presets) {
            // One preset cannot serve parts that chose others from the old
            // font: they keep that font, linked now to the first of them.
            p.LinkedPart = firstKept < 0 ? 0 : firstKept + 1;
            if (firstKept < 0)
                firstKept = k;
            continue;
        }
        // A General MIDI setup follows program numbers, never positions in
        // the file: fonts list their presets in any order.
        const Preset* was = p.preset();
        const int bank = was ? was->bank : p.bankSelect;
        const int program = was ? was->program : p.lastProgram;
        bool exact = false;
        const int nr = presetForProgram(*slot, bank, program, bank == 128 || (k == 9 && !was), &exact);
        p.instrument = slot;
        if (nr != p.PresetNr) {
            p.PresetNr = nr;
            resetPartOverrides(p);
        }
        showPresetValues(p);
        if (!exact && missing.count < kMidiParts)
            missing.entries[missing.count++] = {k, bank, program};
    }
}

void PartLoader::reportMissingPrograms(const Instrument& slot, const LinkedPrograms& missing)
{
    if (missing.count == 0)
        return;
    std::string box = "The new font lacks programs these parts played:\r\n";
    for (int i = 0; i < missing.count; ++i) {
        const LinkedPrograms::Entry& m = missing.entries[i];
        char line[96];
        std::snprintf(line, sizeof line, "Part %i  %03i:%03i\r\n", m.part + 1, m.bank, m.program);
        box += line;
    }
    box += "They play the nearest preset of the new font.";
    char shortText[64];
    std::snprintf(shortText, sizeof shortText, "%i program%s missing in the new font.", missing.count,
                  missing.count == 1 ? "" : "s");
    if (logLine)
        logLine(std::string(slot.path) + ": " + shortText);
    if (showMessage)
        showMessage(box, shortText);
}

PartLoader::PartLoader(Engine& e) : engine(e)
{
    loader.importer = importByFormat;
}

Instrument* PartLoader::freeSlot()
{
    // A part may hold an empty instrument (its file loaded nothing); that
    // slot is still the part's, or the next load would play in both parts.
    for (Instrument& slot : engine.instruments) {
        if (slot.presets || slot.samples)
            continue;
        bool held = false;
        for (int k = 0; k < kMidiParts && !held; ++k)
            held = engine.parts[k].instrument == &slot;
        if (!held)
            return &slot;
    }
    return nullptr;
}

int PartLoader::streamingMode(int part) const
{
    const int own = engine.parts[part].PatchStreaming;
    return own >= 0 ? own : engine.StreamingPreload;
}

void PartLoader::reportShortfall()
{
    if (shortfall <= 0 || !showMessage)
        return;
    const int mb = int(shortfall / 1048576.0);
    char box[512];
    std::snprintf(box, sizeof box,
                  "Not enough memory to load all samples from this library. \r\n(-%i MB)\r\n\r\n"
                  "1) Use Disk Streaming or Individual Patch Streaming,\r\n"
                  "2) Adjust Disk Streaming buffer and adjust preload time,\r\n"
                  "3) Use Advanced Patch Import to tweak patch settings.\r\n",
                  mb);
    char line[64];
    std::snprintf(line, sizeof line, "ERR Not enough memory (-%i MB).", mb);
    showMessage(box, line);
}

bool PartLoader::loadFileIntoPart(int partIndex, const std::string& path, int presetIndex, bool wholeFile)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return false;
    // Another thread's load finishes first; a load started from inside this
    // one (a progress hook) is refused.
    LoadingLock loading(engine.handover);
    if (busy())
        return false;
    Instrument* slot = freeSlot();
    if (!slot)
        return false;
    // The slot is free: nothing the audio thread reads points at it until
    // the hand-over below, so the whole load happens while audio plays.
    copyPath(slot->path, path);
    shortfallBytes = 0;
    const int preload = streamingMode(partIndex);
    loader.options = engine.parts[partIndex].AdvImport;

    if (lowerExtension(path) != ".col")
        loader.loadInstrument(*slot, path, presetIndex, wholeFile, true, preload);
    else if (loadCollection)
        loadCollection(*this, *slot, preload, path, presetIndex, wholeFile);
    shortfall = shortfallBytes;
    reportShortfall();
    if (showMessage)
        for (const std::string& text : loader.problems)
            showMessage(text, "ERR Some samples are silent.");
    if (logLine)
        for (const std::string& note : loader.notes)
            logLine(path + ": " + note);

    int chosen = 0;
    if (wholeFile && slot->presets) {
        for (int i = 1; i < slot->presetCount; ++i) {
            const Preset& p = slot->presets[i];
            const Preset& best = slot->presets[chosen];
            if (int64_t(p.bank) * 65536 + p.program < int64_t(best.bank) * 65536 + best.program)
                chosen = i;
        }
    }

    LinkedPrograms missing;
    const std::pair<int, int> ownerPlayed = engine.settled([&] {
        const Preset* p = engine.parts[partIndex].preset();
        return p ? std::pair{int(p->bank), int(p->program)} : std::pair{-1, -1};
    });
    engine.replacePartInstrument(partIndex, slot, chosen, [&](Engine& e, Part& part) {
        copyPath(part.FilePath, path);
        part.OrygFile[0] = 0;
        part.BankMode = wholeFile ? 1 : 0;
        part.loadStatus = 0;
        followOwner(e, partIndex, wholeFile, ownerPlayed, missing);
        if (const Preset* p = part.preset(); p && p->lfoOffByDefault) {
            part.ModOff = 1;
            part.ModOffOverride = 0;
        }
        if (e.ClearBeforePatchLoad)
            resetPartOverrides(part);
        showPresetValues(part);
        // The controllers the file starts from (an SFZ's set_cc): layers and
        // crossfades that need a controller above 0 sound from the first
        // note. Made by the audio thread, the controllers' owner. Numbers
        // MIDI gives another meaning (bank select, data entry, the parameter
        // numbers) only set the value a routing reads: a starting value is
        // no live parameter change. Channel mode messages are not values.
        if (const Preset* p = part.preset())
            for (int c = 0; c < 120; ++c) {
                if (!p->initialControllers[c])
                    continue;
                const int value = p->initialControllers[c] - 1;
                if (valueController(c))
                    controlChange(e, partIndex, c, value, 0);
                else
                    part.ccValue[c] = value;
            }
    });
    reportMissingPrograms(*slot, missing);
    return slot->presetCount > 0;
}

bool PartLoader::loadSampleIntoPart(int partIndex, const std::string& path, int key, bool onKey)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return false;
    LoadingLock loading(engine.handover);
    if (busy())
        return false;
    Instrument* slot = freeSlot();
    if (!slot)
        return false;
    shortfallBytes = 0;
    const int preload = streamingMode(partIndex);
    copyPath(slot->path, path);

    sampleLoader.loadSampleFile(*slot, preload, true);
    shortfall = shortfallBytes;
    slot->waveRoot = key;
    const bool loaded = slot->presetCount > 0 && slot->sampleCount > 0;

    // Earlier files of the part join a file dropped on a key: a key map, or
    // velocity layers where several share a key. Their samples move over
    // with their memory; the old instrument gives them up, and its voices
    // end, only once the audio thread is held.
    Instrument* old = nullptr;
    std::vector<int> movedFrom;
    if (loaded && onKey) {
        Preset& preset = slot->presets[0];
        Zone& zone = preset.zones[0];
        zone.rootKey = zone.keyLow = zone.keyHigh = int16_t(key);

        PresetZones built;
        built.addAll(preset);
        std::vector<Zone>& zones = built.zones;
        const Part& part = engine.parts[partIndex];
        if (part.instrument && part.instrument != slot && part.preset()) {
            old = part.instrument;
            std::vector<int> newIndex(size_t(old->sampleCount), -1);
            for (int p = 0; p < old->presetCount; ++p)
                for (int i = 0; i < old->presets[p].zoneCount; ++i) {
                    Zone z = old->presets[p].zones[i];
                    if (z.sampleIndex < 0 || z.sampleIndex >= old->sampleCount)
                        continue;
                    int& target = newIndex[size_t(z.sampleIndex)];
                    if (target < 0) {
                        target = slot->sampleCount + int(movedFrom.size());
                        movedFrom.push_back(z.sampleIndex);
                    }
                    z.sampleIndex = target;
                    built.add(old->presets[p], z);
                }
            if (!movedFrom.empty()) {
                auto* samples = new Sample[size_t(slot->sampleCount) + movedFrom.size()]();
                for (int i = 0; i < slot->sampleCount; ++i)
                    copySample(samples[i], slot->samples[i]);
                for (size_t m = 0; m < movedFrom.size(); ++m)
                    copySample(samples[size_t(slot->sampleCount) + m], old->samples[movedFrom[m]]);
                delete[] slot->samples;
                slot->samples = samples;
                slot->sampleCount += int(movedFrom.size());
            }
        }
        for (size_t i = 0; i < zones.size(); ++i) {
            int shared = 0, position = 0;
            for (size_t j = 0; j < zones.size(); ++j)
                if (zones[j].rootKey == zones[i].rootKey) {
                    position += j < i;
                    ++shared;
                }
            zones[i].velLow = int16_t(position * 128 / shared);
            zones[i].velHigh = int16_t((position + 1) * 128 / shared - 1);
        }
        // The slot is not playing yet: its old arrays can go at once.
        freePresetZones(preset);
        setPresetZones(preset, built);
    }

    engine.replacePartInstrument(partIndex, loaded ? slot : nullptr, 0, [&](Engine& e, Part& part) {
        if (old && !movedFrom.empty()) {
            for (int v = 0; v < kVoiceSlots; ++v)
                if (e.voices[v].active && e.voices[v].instrument == old)
                    e.voices[v].active = 0;
            for (int from : movedFrom) {
                Sample& s = old->samples[from];
                s.block = s.blockRight = s.data = s.dataRight = nullptr;
                s.xfadeData = s.xfadeDataRight = nullptr;
                s.residentFrames = 0;
                s.streamFile = 0;
            }
        }
        copyPath(part.FilePath, path);
        part.OrygFile[0] = 0;
        part.BankMode = 0;
        part.loadStatus = 0;
        if (e.ClearBeforeSampleLoad)
            resetPartOverrides(part);
        showPresetValues(part);
    });
    if (!loaded)
        engine.unloadSlot(*slot); // the file was refused; nothing plays the slot
    reportShortfall();
    return loaded;
}

} // namespace tv
