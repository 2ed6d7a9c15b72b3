// The instrument's own binary form: a ".bank" file of presets, zones and
// sample headers, and ".smpl" data files of the frames, already little-endian,
// so a bank loads without any importer and without conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/ImportOptions.h"
#include "model/Instrument.h"

namespace tv {

// A data file is closed before a sample would take it past this size.
constexpr int64_t kDataFileLimit = 999999999;

// What goes into one exported bank. Presets and samples may come from
// several instruments (the export of all parts); each zone's sample is found
// through the number its instrument's sample got in `samples`.
struct BankExportPlan {
    struct PresetEntry {
        const Instrument* from;
        const Preset* preset;
        int bank, program, drumKit;
    };
    struct SampleEntry {
        const Instrument* from;
        int index; // in from->samples
    };
    std::vector<PresetEntry> presets;
    std::vector<SampleEntry> samples;

    // Every preset and every sample of the instrument, after what is there.
    // With `renumber`, presets are numbered by their position in the plan
    // (bank = i / 128, program = i % 128, no drum kit).
    void addInstrument(const Instrument& instrument, bool renumber = false);
    // One preset and exactly the samples its zones play, in their order.
    void addPreset(const Instrument& instrument, int preset);

    // The export number of a sample of an instrument, -1 when not exported.
    int numberOf(const Instrument* from, int index) const;
};

// Replaces every character a file name cannot hold (controls, " * / : < > ? \ |) by '#'.
std::string safeFileName(std::string name);

// Writes the data files and the bank. Every file is written under a
// temporary name and renamed into place once all are whole; on failure none
// of the old files is touched and `error` names the file and the reason.
// `progress`, if given, gets 0..1000 over the samples.
bool writeExportedBank(const BankExportPlan& plan, const std::string& bankPath, std::string& error,
                       int64_t dataFileLimit = kDataFileLimit, void (*progress)(int, void*) = nullptr,
                       void* progressContext = nullptr);

// The data file of file number n of a bank: "<bank without .bank>.smpl" for
// 0, else with the number, two digits ("%02i") or, as older writers did,
// plain ("%i"): whichever exists, the first when neither does.
std::string dataFileOf(const std::string& bankPath, int number);

// Fills `out` (which must be empty) from an exported bank: every preset
// (preset -1) or only the preset at that position, with only the samples
// its zones play. The velocity and key options decide which zones are kept.
// Returns false, leaving `out` empty, for a file that is not an exported
// bank. Counts, indexes and sizes are bounded by the file; a sample of an
// encoding the kernels do not play, or a "FILE" that leads outside the
// bank's folder, is dropped with the zones that play it.
bool readExportedBank(const std::string& path, Instrument& out, int preset, const AdvImportOptions& options);

struct ExportedPresetEntry {
    std::string name;
    int index; // position in the file, what readExportedBank takes
    int bank, program;
};

// The presets of an exported bank, sorted by bank, then program.
std::vector<ExportedPresetEntry> listExportedPresets(const std::string& path);

} // namespace tv
