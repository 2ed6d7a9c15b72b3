// Engine-wide settings and the few part options that the part messages do
// not carry, changed from the editor's menus and dialogs. They travel through
// the same control queue as the knobs, so the audio thread stays the only
// writer of what it reads while it plays.
#pragma once

#include "engine/PartControl.h"

namespace tv {

enum class GlobalSetting : uint8_t {
    MasterLevel,             // value: the gain; data2: dB + 64
    VelocitySensitivity,
    PolyphonyLimiter,
    ReceiveProgramChanges,
    SmoothVolumeController,
    SmoothCrossfadeController,
    MidiFilter,              // data2: controller number; value 0 or 1
    NoteOffMode,             // part
    OneShotMode,             // part
    VoicePoly,               // part; data2: the override switch
    VoiceKillMode,           // part; data2: the override switch
    VoiceFadeTime,           // part; data2: the override switch
    ResetLoad,               // the processing-load counters start again
    Count
};

// `part` only for the part options; `extra` goes into data2.
ControlMessage globalMessage(GlobalSetting setting, double value, int part = 0, int extra = 0);
// The master level message: the gain is worked out here, on the sender's side.
ControlMessage masterLevelMessage(int dB);

// Audio thread (or the loading side with the hand-over held). No allocation,
// no library maths.
void applyGlobalControl(Engine& engine, const ControlMessage& message);

} // namespace tv
