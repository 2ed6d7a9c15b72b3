// Part settings changed from outside the audio thread (the editor's knobs,
// part list and switches) travel as small messages through a fixed queue
// that the audio thread drains at the top of a block. So the audio thread is
// the only writer of what it reads while it plays, and no change is ever
// seen half-done.
#pragma once

#include <cstdint>

#include "util/SpscRing.h"

namespace tv {

struct Engine;
struct Part;

// The part settings a message can change, by their bank keys.
enum class PartSetting : uint8_t {
    VolGain, Panning, MidiTransp, Transp, Tune,
    Attack, Hold, Decay, Sustain, Release, Velocity,
    ModFreq, ModDelay, ModAttack, ModPitch, ModVol, PitchBend,
    Cutoff, Resonance, FilterAttack, FilterHold, FilterDecay, FilterSustain, FilterRelease,
    FilterDepth, FilterVel, FilterVelStart,
    DrumMode, ModOff, NoFilter, Out, MidiChannel, Mute, Solo,
    XFade, // prepared from files: never through the queue (Engine::setXFade)
    Count
};

// What happens to the setting's "set by the user" flag.
enum class FlagChange : uint8_t { Keep, Set, Clear, Toggle };

enum class ControlKind : uint8_t {
    Setting,  // part, setting, value, flag
    PartNote, // a note on one part: data1 key, data2 velocity (0 = off)
    Midi,     // a MIDI message to every part listening: status, data1, data2
    Quality,  // the engine's resampling mode: value
    Global,   // an engine-wide setting or part option: engine/GlobalControl.h
};

struct ControlMessage {
    ControlKind kind = ControlKind::Setting;
    uint8_t part = 0;
    PartSetting setting = PartSetting::VolGain;
    FlagChange flag = FlagChange::Keep;
    bool writeValue = true; // false: only the flag changes
    uint8_t status = 0, data1 = 0, data2 = 0;
    float value = 0;
};

constexpr size_t kControlQueueCapacity = 256;
using ControlQueue = SpscRing<ControlMessage, kControlQueueCapacity>;

// Messages the editor makes.
ControlMessage settingMessage(int part, PartSetting setting, double value, FlagChange flag = FlagChange::Keep);
ControlMessage flagMessage(int part, PartSetting setting, FlagChange flag);
ControlMessage partNoteMessage(int part, int key, int velocity);
ControlMessage midiMessage(int status, int data1, int data2);

// Whether the setting has a flag that marks the part's value as its own.
bool settingHasFlag(PartSetting setting);

// Audio thread (or the loading side with the hand-over held): applies a
// Setting or Quality message and runs the voice update the setting needs
// (level, pan, LFO rate, depth and volume, filter), the mute and solo
// recompute, or showPresetValues after a flag went off. No allocation, no
// lock. Notes are the block intake's business, not this function's.
void applyPartControl(Engine& engine, const ControlMessage& message);

// Whether a clamped copy of `value` is what applying it would store (the
// editor compares its own wish with what the engine shows).
double clampSettingValue(PartSetting setting, double value);

// A setting's field of a part record, read and written plainly: for copies
// of part records (the editor shows a drag before the engine has it).
// MidiChannel is not a part field and reads as 0.
double partSettingValue(const Part& part, PartSetting setting);
void writePartSetting(Part& part, PartSetting setting, double value);
// A Setting message's value and flag written into a part record, without
// the voice updates; true when the flag went off.
bool writePartSetting(Part& part, const ControlMessage& message);

} // namespace tv
