// The bank text comes from hosts' saved projects and from files on disk:
// any bytes must read into values within their ranges, and what is written
// from them must read back to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "state/BankKeeper.h"
#include "state/BankText.h"

namespace {

// Gathers every range check into ok rather than trapping at the first, so the caller traps once
// when any engine or part field a bank text can set is out of range.
bool sane(const tv::Engine& e)
{
    bool ok = e.MasterLevel >= -96 && e.MasterLevel <= 96 && std::isfinite(e.masterGain) && e.HQResampling >= 0
        && e.HQResampling <= 2 && e.VelocitySensitivity >= 0 && e.VelocitySensitivity <= 6000
        && e.StreamingSize >= 0 && e.StreamingSize <= 1048576 && e.StreamingPreload >= 0
        && e.StreamingPreload <= 1000000;
    for (int k = 0; k < tv::kMidiParts; ++k) {
        const tv::Part& p = e.parts[k];
        // The strlen limits hold only if each name and path was cut to length and terminated.
        ok = ok && e.midiChannel[k] >= 0 && e.midiChannel[k] <= 15 && p.Out >= 0 && p.Out <= 16
            && p.VolGain >= -1440 && p.VolGain <= 480 && p.Panning >= -1000 && p.Panning <= 1000
            && p.LinkedPart >= 0 && p.LinkedPart <= 16 && p.PresetNr >= 0 && std::strlen(p.FilePath) <= 2047
            && std::strlen(p.OrygFile) <= 2047 && std::strlen(p.PresetName) <= 255 && p.Sustain >= 0
            && p.Sustain <= 1 && p.Attack >= 0 && p.Attack <= 60 && p.Cutoff >= 20 && p.Cutoff <= 20000
            && p.ModFreq >= 0.001f && p.ModFreq <= 50 && std::isfinite(p.AdvImport.Length)
            && p.AdvImport.VelL >= 0 && p.AdvImport.VelL <= 127 && p.PatchStreaming >= -1;
    }
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one engine and keeper serve every input; resetForBank is what gives each input
    // the same starting state.
    static auto engine = std::make_unique<tv::Engine>();
    static tv::BankKeeper keeper;
    // The input bytes replace the whole bank text.
    keeper.bankText.assign(reinterpret_cast<const char*>(data), size);
    tv::resetForBank(*engine);
    tv::parseBank(keeper, *engine);
    if (!sane(*engine))
        __builtin_trap();

    // Round trip: the text written from the parsed values is parsed again and written again, and
    // both writes must match; the input itself need not match, since it is arbitrary.
    tv::writeBank(keeper, *engine);
    // Copied because the next writeBank overwrites bankText.
    const std::string first(keeper.bankText.view());
    tv::resetForBank(*engine);
    tv::parseBank(keeper, *engine);
    tv::writeBank(keeper, *engine);
    if (keeper.bankText.view() != first)
        __builtin_trap();
    return 0;
}
