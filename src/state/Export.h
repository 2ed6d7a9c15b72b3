// Exporting a part's instrument as an exported bank: the whole instrument,
// its current preset alone, or the instruments of all parts in one bank.
#pragma once

#include <string>

namespace tv {

struct Engine;
struct PartLoader;

// The answer to "Use exported file ?".
enum class ExportAnswer { Yes, No, Cancel };

struct ExportState {
    bool running = false;       // file commands wait while it is up
    std::string lastFolder;     // shared by all exports, ends in '/'
    ExportAnswer defaultAnswer = ExportAnswer::No; // the answer given last time
};

// "<last export folder><name>.bank": the instrument file's name, or for a
// single preset (or an instrument that holds one preset taken from a file of
// several) the preset's name, made safe for a file name.
std::string proposedExportName(const Engine& engine, int part, bool singlePreset, const ExportState& state);

// Exports the part's instrument to `path`. With `allParts`, every part that
// is not linked and has an instrument goes into the one bank, its presets
// numbered in order. Otherwise `answer` decides: Yes writes and makes the
// part play the bank, No writes only, Cancel writes nothing. Returns whether
// a bank was written; `error` says why not.
bool exportPart(Engine& engine, ExportState& state, int part, bool singlePreset, bool allParts,
                const std::string& path, ExportAnswer answer, std::string& error);

} // namespace tv
