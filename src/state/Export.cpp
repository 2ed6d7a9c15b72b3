/*
 * Builds the proposed file name for exporting a part's instrument as an exported bank, and
 * performs that export. proposedExportName picks either a preset's name or the instrument file's
 * base name, with presetsInFile telling when an instrument holding one preset came from a file
 * that offers several. exportPart gathers instruments or a single preset into a BankExportPlan,
 * writes it with writeExportedBank and, on a Yes answer, points the part and its instrument at the
 * new file. ExportState carries across calls: lastFolder feeds the next proposed name.
 */
#include "state/Export.h"

#include <cstdio>
#include <cstring>

#include "engine/Engine.h"
#include "import/Importer.h"
#include "import/Recognition.h"
#include "import/bank/ExportedBank.h"
#include "samples/LoadPipeline.h"
#include "util/Path.h"

namespace tv {

namespace {

// How many presets the part's file offers, for the types that list them.
size_t presetsInFile(const std::string& path)
{
    // Only SoundFont and exported-bank files are counted; every other type counts as one preset,
    // so it never marks an instrument as one preset of many.
    const std::string e = lowerExtension(path);
    if (e == ".sf2" || e == ".bank")
        return listPresetsOf(e == ".sf2" ? kFormatSoundFont : kFormatExportedBank, path).size();
    return 1;
}

void setPath(char (&target)[kPathBytes], const std::string& path)
{
    // snprintf cuts a path longer than the buffer and still leaves it null-terminated.
    std::snprintf(target, sizeof target, "%s", path.c_str());
}

} // namespace

std::string proposedExportName(const Engine& engine, int k, bool singlePreset, const ExportState& state)
{
    if (k < 0 || k >= kMidiParts)
        return {};
    const Part& part = engine.parts[k];
    const Instrument* in = part.instrument;
    if (!in || in->presetCount <= 0)
        return {};
    std::string name;
    // An instrument holding 1 preset taken from an .sf2 of 40 presets gets that preset's name
    // instead of the .sf2's name.
    const bool onePresetOfMany = in->presetCount == 1 && presetsInFile(in->path) > 1;
    if (singlePreset || onePresetOfMany) {
        // A PresetNr outside 0..presetCount-1 falls back to preset 0.
        const int p = part.PresetNr >= 0 && part.PresetNr < in->presetCount ? part.PresetNr : 0;
        name = safeFileName(in->presets[p].name);
    } else {
        name = fileNameOf(in->path).c_str();
        // Cuts the extension off the file name before ".bank" is added.
        name.resize(name.size() - extensionOf(name).length());
    }
    return state.lastFolder + name + ".bank";
}

bool exportPart(Engine& engine, ExportState& state, int k, bool singlePreset, bool allParts, const std::string& path,
                ExportAnswer answer, std::string& error)
{
    error.clear();
    if (k < 0 || k >= kMidiParts || !engine.parts[k].instrument || engine.parts[k].instrument->presetCount <= 0) {
        error = "the part holds no instrument to export";
        return false;
    }
    // Sets running once the part is known to be exportable; the destructor clears it on every
    // return below, failures included.
    struct Running {
        ExportState& s;
        explicit Running(ExportState& state) : s(state) { s.running = true; }
        ~Running() { s.running = false; }
    } running(state);

    Part& part = engine.parts[k];
    Instrument& instrument = *part.instrument;
    // The folder is remembered even when the write then fails.
    state.lastFolder = folderOf(path).c_str();
    BankExportPlan plan;
    if (allParts) {
        for (int i = 0; i < kMidiParts; ++i) {
            const Part& p = engine.parts[i];
            if (p.LinkedPart == 0 && p.instrument && p.instrument->presetCount > 0)
                plan.addInstrument(*p.instrument, true);
        }
        if (!writeExportedBank(plan, path, error))
            return false;
        instrument.waveRoot = 0;
        return true;
    }

    // Cancel returns false with `error` empty, writes nothing and leaves defaultAnswer unchanged.
    if (answer == ExportAnswer::Cancel)
        return false;
    state.defaultAnswer = answer;
    if (singlePreset)
        plan.addPreset(instrument, part.PresetNr >= 0 && part.PresetNr < instrument.presetCount ? part.PresetNr : 0);
    else
        plan.addInstrument(instrument);
    if (!writeExportedBank(plan, path, error))
        return false;
    // Only Yes switches the part to the new bank: the original-file record is cleared and both the
    // part's and the instrument's path name the export.
    if (answer == ExportAnswer::Yes) {
        instrument.waveRoot = 0;
        part.OrygFile[0] = 0;
        setPath(part.FilePath, path);
        setPath(instrument.path, path);
    }
    return true;
}

} // namespace tv
