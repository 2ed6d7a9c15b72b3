// What the audio thread writes while an instrument plays: per preset its
// round-robin count and last key switch, per zone whether a release trigger
// fired during the current note-off. It sits beside the instrument slot, not
// in the instrument, so a loaded instrument stays read-only while it can be
// played; parts that share a slot (linked parts) share it too.
#pragma once

#include <cstdint>

namespace tv {

struct Instrument;

struct PresetPlayState {
    int roundRobinCounter; // note-ons on the preset
    int lastKeySwitch;     // last note in some zone's key-switch range; the preset's startKeySwitch at load
    int firstZone;         // the preset's first entry in releaseFired
    int previousKey;       // the key of the last note-on, -1 before the first
};

struct SlotPlayState {
    PresetPlayState* presets = nullptr; // one per preset of the slot
    uint8_t* releaseFired = nullptr;    // one per zone of every preset
    int presetCount = 0;

    SlotPlayState() = default;
    SlotPlayState(const SlotPlayState&) = delete;
    SlotPlayState& operator=(const SlotPlayState&) = delete;
    ~SlotPlayState() { clear(); }

    // Loading side: sized for the instrument, everything zero. Returns false
    // when memory ran short (the slot then plays as if it had no state).
    bool prepare(const Instrument& instrument);
    void clear();
    void swap(SlotPlayState& other);
};

} // namespace tv
