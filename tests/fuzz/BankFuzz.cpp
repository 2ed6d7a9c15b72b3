// The exported-bank reader over hostile files: every preset and one preset,
// the preset list, and what a load would then read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ScratchFile.h"
#include "model/Sample.h"
#include "import/bank/ExportedBank.h"
#include "samples/SampleStore.h"

namespace {

// Traps the process when the condition fails, so the fuzzer records the current input as a crash.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Walks each preset's zones and each sample of a read instrument, trapping on any program, index,
// count or key and velocity bound outside its range.
void checkInstrument(const tv::Instrument& in)
{
    for (int p = 0; p < in.presetCount; ++p) {
        const tv::Preset& preset = in.presets[p];
        check(preset.program >= 0 && preset.program < 128);
        for (int z = 0; z < preset.zoneCount; ++z) {
            const tv::Zone& zone = preset.zones[z];
            // A zone finds its sample by index into in.samples, so the index must name one that
            // was read.
            check(zone.sampleIndex >= 0 && zone.sampleIndex < in.sampleCount);
            check(zone.conditionCount >= 0 && zone.conditionCount <= tv::kMaxConditions);
            check(zone.keyLow >= 0 && zone.keyHigh <= 127 && zone.velLow >= 0 && zone.velHigh <= 127);
        }
    }
    for (int i = 0; i < in.sampleCount; ++i) {
        const tv::Sample& s = in.samples[i];
        check(tv::knownFormat(s.format) && s.channels >= 1 && s.channels <= 2);
        check(s.frames >= 0 && s.residentFrames <= s.frames);
        check(s.linkedSample >= 0 && s.linkedSample <= in.sampleCount);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!tv::fuzz::writeScratch(data, size))
        return 0;
    const std::string& path = tv::fuzz::scratchPath();
    // Preset -1 reads the whole bank; 0 and 1 each ask for a single preset.
    for (int preset : {-1, 0, 1}) {
        // A fresh value-initialised instrument on each pass, so no earlier read leaves anything
        // behind.
        tv::Instrument in{};
        if (tv::readExportedBank(path, in, preset, tv::AdvImportOptions{}))
            checkInstrument(in);
        else
            check(in.presetCount == 0 && in.sampleCount == 0);
        // Asking for one preset must never yield more than one.
        if (preset >= 0)
            check(in.presetCount <= 1);
        tv::unloadInstrument(in);
    }
    // The preset list is read separately from the loads and must keep names and program numbers
    // within bounds too.
    for (const tv::ExportedPresetEntry& e : tv::listExportedPresets(path))
        check(e.name.size() <= 256 && e.program >= 0 && e.program < 128);
    return 0;
}
