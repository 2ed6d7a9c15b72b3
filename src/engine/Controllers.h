// MIDI controllers, program changes and pitch bend on a part, and the
// updates that carry them to sounding voices as short ramps.
#pragma once

namespace tv {

struct Engine;
struct Instrument;

void controlChange(Engine& engine, int part, int controller, int value, int offset);

// A controller that holds a value a part plays from: not bank select, data
// entry, the parameter numbers or the channel mode messages.
inline bool valueController(int controller)
{
    return controller > 0 && controller != 6 && controller != 32 && controller != 38 &&
           !(controller >= 98 && controller <= 101) && controller < 120;
}
void programChange(Engine& engine, int part, int program);
void pitchBendChange(Engine& engine, int part, int low7, int high7);

// Chooses the part's preset from its last program and bank select.
void selectPreset(Engine& engine, int part);

// The preset a part plays for bank:program in `in` (which has presets): the
// same numbers, else the General MIDI fallbacks (for drums the nearest kit
// of bank 128 at or below the program, then bank 0, then any bank, then the
// lowest preset). `exact` says whether the numbers matched.
int presetForProgram(const Instrument& in, int bank, int program, bool drums, bool* exact = nullptr);

// Voice updates for every active voice of one part. Part settings changed
// in the editor reach sounding voices only through these.
void panChanged(Engine& engine, int part);
void levelChanged(Engine& engine, int part, int controller);
void bendChanged(Engine& engine, int part);
void modWheelChanged(Engine& engine, int part);
// The modulation wheel or channel pressure on SoundFont voices' vibrato.
void vibratoControllersChanged(Engine& engine, int part);
void filterControllersChanged(Engine& engine, int part);
void modRateChanged(Engine& engine, int part);
void modVolumeChanged(Engine& engine, int part);

} // namespace tv
