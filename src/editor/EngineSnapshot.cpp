/*
 * Builds the editor's picture of an engine. takeSnapshot runs only when it can take the loading
 * lock: it copies the settings into a per-thread buffer, fills each part's list text and mixer
 * values, then the selected part's zones, file, counts and sample line, plus memory and quality,
 * and unlocks. readBlockSummary separately reads the per-block figures (voices, load, sounding
 * keys) with relaxed atomic loads and needs no lock. partInstrumentText and sampleInfoLine turn
 * one part of a settings copy into text.
 */
#include "editor/EngineSnapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/Engine.h"
#include "model/Sample.h"

namespace tv {

namespace {

// Fields the audio thread writes while it plays (voice slots, the last note,
// the load figures): read whole, without tearing, and shown as a glance.
template <class T>
T glance(const T& field)
{
    T out;
    __atomic_load(&field, &out, __ATOMIC_RELAXED);
    return out;
}

std::string presetText(const Instrument& instrument, const Preset& preset)
{
    // A single-preset instrument shows only the name; otherwise bank and program come first, the
    // program counted from 1: bank 0, program 0, "Piano" gives "000:001  Piano".
    if (instrument.presetCount < 2)
        return preset.name;
    char text[kPresetNameBytes + 32];
    std::snprintf(text, sizeof text, "%03i:%03i  %s", preset.bank, preset.program + 1, preset.name);
    return text;
}

std::string fileName(const char* path)
{
    // Keeps what follows the last '/' or '\': "C:\x\y.sf2" gives "y.sf2"; a path without either
    // comes back whole.
    std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

const Zone* zoneForKey(const Preset& preset, int key)
{
    // The first zone whose key range holds the key wins; with none, the first zone stands in, and
    // null comes only from a preset without zones.
    for (int z = 0; z < preset.zoneCount; ++z)
        if (key >= preset.zones[z].keyLow && key <= preset.zones[z].keyHigh)
            return &preset.zones[z];
    return preset.zoneCount > 0 ? &preset.zones[0] : nullptr;
}

} // namespace

std::string partInstrumentText(const EngineSettings& engine, int part, bool& error)
{
    // Cleared first, so an out-of-range part gives empty text and no error.
    error = false;
    if (part < 0 || part >= kMidiParts)
        return {};
    const Part& p = engine.parts[part];
    if (p.loadStatus) {
        error = true;
        // The error text names OrygFile when set, else FilePath; the flags are tested in order, so
        // a missing file wins over the others.
        const std::string file = fileName(p.OrygFile[0] ? p.OrygFile : p.FilePath);
        std::string text;
        if (p.loadStatus & kLoadFileNotFound)
            text = "PATH ERR: " + file;
        else if (p.loadStatus & kLoadPresetNotFound)
            text = "NAME ERR: " + std::string(p.PresetName);
        else if (p.loadStatus & kLoadMemoryShort)
            text = "MEM ERR: " + file;
        else
            text = "ERR: " + file;
        return text;
    }
    const Preset* preset = p.preset();
    if (!preset)
        return {};
    std::string text = presetText(*p.instrument, *preset);
    if (p.LinkedPart > 0)
        text = "--> " + text;
    return text;
}

std::string sampleInfoLine(const EngineSettings& engine, int part, int middleC)
{
    if (part < 0 || part >= kMidiParts)
        return {};
    const Part& p = engine.parts[part];
    const Preset* preset = p.preset();
    if (!preset || preset->zoneCount <= 0)
        return {};
    // The last note when one was noted, else the first zone's own key.
    int key = p.lastNote;
    // A last note of 0 counts as none, like one above 127.
    if (key <= 0 || key > 127)
        key = std::clamp(int(preset->zones[0].rootKey), 0, 127);
    const Zone* zone = zoneForKey(*preset, key);
    const Instrument& in = *p.instrument;
    if (!zone || zone->sampleIndex < 0 || zone->sampleIndex >= in.sampleCount || !in.samples)
        return {};
    const Sample& s = in.samples[zone->sampleIndex];
    const char* side = s.channels >= 2 ? "S" : "M";
    char format[32];
    if (s.format == kFormatF32)
        std::snprintf(format, sizeof format, "32-bit float/%s", side);
    else if (s.format == kFormatF64)
        std::snprintf(format, sizeof format, "64-bit/%s", side);
    else
        std::snprintf(format, sizeof format, "%i-bit/%s", int(s.format), side);
    char text[512];
    std::snprintf(text, sizeof text, "SAMPLE  %s %03i:%03i  '%s' %.1fkHz/%s", noteName(key, middleC).c_str(), preset->bank,
                  preset->program + 1, s.name.c_str(), double(s.sampleRate) / 1000.0, format);
    return text;
}

void readBlockSummary(const BlockSummary& summary, int selectedPart, EngineSnapshot& snap)
{
    snap.voices = summary.voices.load(std::memory_order_relaxed);
    snap.cpu = summary.load.load(std::memory_order_relaxed);
    // Sounding keys are read for the selected part only; each part gets one sounding flag.
    for (int k = 0; k < 128; ++k)
        snap.sounding[k] = summary.keySounds(selectedPart, k);
    for (int p = 0; p < kMidiParts; ++p)
        snap.partSounding[p] = summary.partSounds(p);
}

bool takeSnapshot(Engine& live, int selectedPart, EngineSnapshot& snap, int middleC)
{
    // On a busy lock snap is left untouched and false tells the caller to keep what it has.
    if (!live.handover.tryLockLoading())
        return false;
    // The audio thread writes presets and settings as it plays: what is
    // shown comes from a copy it makes between two blocks. The instruments
    // the copy points at hold still while the loading lock is ours.
    thread_local std::unique_ptr<EngineSettings> copy;
    // Allocated once per thread and reused on every call.
    if (!copy)
        copy = std::make_unique<EngineSettings>();
    live.copySettings(*copy);
    const EngineSettings& engine = *copy;
    // An out-of-range part is clamped, so the selected part always indexes the copy.
    selectedPart = std::clamp(selectedPart, 0, kMidiParts - 1);
    for (int i = 0; i < kMidiParts; ++i) {
        const Part& p = engine.parts[i];
        PartSummary& s = snap.parts[i];
        s.text = partInstrumentText(engine, i, s.error);
        s.channel = engine.midiChannel[i];
        s.VolGain = p.VolGain;
        s.Panning = p.Panning;
        s.Out = p.Out;
        s.Mute = p.Mute;
        s.Solo = p.Solo;
        s.LinkedPart = p.LinkedPart;
    }
    const Part& sel = engine.parts[selectedPart];
    snap.selectedPart = selectedPart;
    snap.selected = sel;
    snap.zones.clear();
    const Preset* preset = sel.preset();
    snap.selectedLoaded = preset != nullptr;
    // Prefers FilePath with OrygFile as fallback, the opposite order to the error text.
    snap.selectedFile = sel.FilePath[0] ? sel.FilePath : sel.OrygFile;
    snap.presetCount = sel.instrument ? sel.instrument->presetCount : 0;
    // The file's preset count is never shown below the loaded one.
    snap.filePresetCount = sel.instrument ? std::max(sel.instrument->filePresetCount, snap.presetCount) : 0;
    snap.sampleCount = sel.instrument ? sel.instrument->sampleCount : 0;
    if (preset)
        for (int z = 0; z < preset->zoneCount; ++z)
            snap.zones.push_back({preset->zones[z].keyLow, preset->zones[z].keyHigh});
    snap.sampleLine = sampleInfoLine(engine, selectedPart, middleC);
    snap.ramBytes = engine.sampleMemoryBytes;
    snap.quality = engine.HQResampling;
    snap.extraOutputs = engine.extraOutputs;
    snap.taken = true;
    live.handover.unlockLoading();
    return true;
}

} // namespace tv
