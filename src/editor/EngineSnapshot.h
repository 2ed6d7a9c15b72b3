// What the editor shows of the engine, copied while no load changes it. The
// view refreshes it only when it gets the loading lock without waiting, so
// drawing never blocks on a load and never reads records a load is changing;
// the settings come from a copy the audio thread makes between two blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/BlockSummary.h"
#include "engine/Part.h"
#include "model/NoteNames.h"

namespace tv {

struct Engine;
struct EngineSettings;
struct BlockSummary;

struct PartSummary {
    std::string text;   // the instrument column
    bool error = false; // the last load failed: drawn in red
    int channel = 0;    // 0..15
    int VolGain = 0;
    int Panning = 0;
    int Out = 0;
    int Mute = 0, Solo = 0;
    int LinkedPart = 0; // 1..16 plays that part's instrument
};

struct ZoneSpan {
    int low = 0, high = 127;
};

struct EngineSnapshot {
    bool taken = false;
    PartSummary parts[kMidiParts];
    int selectedPart = 0;
    Part selected{};             // a copy; its pointers are not to be followed
    bool selectedLoaded = false;
    std::vector<ZoneSpan> zones; // of the selected part's preset
    std::string selectedFile;    // the file the selected part loaded
    int presetCount = 0;         // of its instrument
    int filePresetCount = 0;     // of the file it came from
    int sampleCount = 0;
    bool sounding[128] = {};     // keys the selected part plays now
    bool partSounding[kMidiParts] = {};
    std::string sampleLine;      // "SAMPLE  ..." of the selected part
    int voices = 0;
    int64_t ramBytes = 0;
    float cpu = 0;               // processing load, 0..1 of real time
    int quality = 0;             // HQResampling
    int extraOutputs = 0;
};

// The instrument column of a part: preset name, "%03i:%03i  %s" for files of
// several presets, "--> " for linked parts, "PATH ERR: %s" and the others
// after a failed load.
std::string partInstrumentText(const EngineSettings& engine, int part, bool& error);

// "SAMPLE  C3 000:001  'name' 44.1kHz/16-bit/S" for the part's last note
// (or the first zone), "" when the part has nothing loaded.
std::string sampleInfoLine(const EngineSettings& engine, int part, int middleC = kDefaultMiddleC);

// The meters and sounding keys, from what the block path published.
void readBlockSummary(const BlockSummary& summary, int selectedPart, EngineSnapshot& snapshot);

// Fills `snapshot` when the loading lock is free; false (and nothing
// changed) while a load holds it.
// Keys are named after `middleC` (model/NoteNames.h).
bool takeSnapshot(Engine& engine, int selectedPart, EngineSnapshot& snapshot, int middleC = kDefaultMiddleC);

} // namespace tv
