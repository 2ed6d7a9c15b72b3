/*
 * Sizes and frees the play state that sits beside an instrument slot. prepare counts every
 * preset's zones, allocates one PresetPlayState per preset and one zeroed release byte per zone,
 * and records where each preset's bytes begin. swap exchanges both buffers and the count together,
 * and clear frees them.
 */
#include "engine/PlayState.h"

#include <new>
#include <utility>

#include "model/Instrument.h"

namespace tv {

bool SlotPlayState::prepare(const Instrument& instrument)
{
    // Dropping the earlier state first means an instrument with no presets, or a failed
    // allocation, leaves presetCount at 0.
    clear();
    if (!instrument.presets || instrument.presetCount <= 0)
        return true;
    int64_t zones = 0;
    for (int i = 0; i < instrument.presetCount; ++i)
        zones += instrument.presets[i].zones ? instrument.presets[i].zoneCount : 0;
    presets = new (std::nothrow) PresetPlayState[size_t(instrument.presetCount)]();
    // One byte beyond the zone total is allocated as well.
    releaseFired = new (std::nothrow) uint8_t[size_t(zones) + 1]();
    if (!presets || !releaseFired) {
        clear();
        return false;
    }
    // This is a running sum of zone counts: presets with 2, 0 and 3 zones get firstZone 0, 2 and
    // 2.
    int first = 0;
    for (int i = 0; i < instrument.presetCount; ++i) {
        presets[i].firstZone = first;
        presets[i].lastKeySwitch = instrument.presets[i].startKeySwitch;
        presets[i].previousKey = -1;
        first += instrument.presets[i].zones ? instrument.presets[i].zoneCount : 0;
    }
    presetCount = instrument.presetCount;
    return true;
}

void SlotPlayState::swap(SlotPlayState& other)
{
    std::swap(presets, other.presets);
    std::swap(releaseFired, other.releaseFired);
    std::swap(presetCount, other.presetCount);
}

void SlotPlayState::clear()
{
    delete[] presets;
    delete[] releaseFired;
    presets = nullptr;
    releaseFired = nullptr;
    presetCount = 0;
}

} // namespace tv
