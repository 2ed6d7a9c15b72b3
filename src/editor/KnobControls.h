// How each knob moves: the part setting it writes, the curve from its
// position to the stored value and back, the drag steps and what a click
// with Control does. The view keeps positions; the engine gets values.
#pragma once

#include <vector>

#include "engine/Part.h"
#include "engine/PartControl.h"

namespace tv {

enum class KnobCurve : unsigned char {
    Linear,   // low + p (high - low); integer settings round to whole values
    Tune,     // linear -50..50, then -5..5 snap to 0 and the rest move 5 closer
    Time,     // seconds along the time curve
    ModFreq,  // the time curve as Hz, limited to 0.001..50
    Sustain,  // (p - 1) x 96 dB as a level; the bottom is silence
    VelCurve, // 4p up to the middle, 2 + 8(p - 0.5) above
    Cutoff,   // Hz along the cutoff curve
};

enum class KnobReset : unsigned char {
    Value,       // the reset value, flag kept as it is (settings without one)
    ClearValue,  // the reset value, flag cleared
    ToggleFlag,  // the flag toggles: the preset's value shows again when off
    XFade,       // the loop crossfade back to 0, prepared on the loading side
};

struct KnobControl {
    PartSetting setting;
    KnobCurve curve;
    double low, high;     // of the value for linear curves
    bool integer;
    // Per pixel of upward movement: in value units for integer knobs, in
    // position units for the others. Shift gives the fine step.
    double step, fineStep;
    KnobReset reset;
    double resetValue;
};

// The knob of a page (0..2) and index, null outside. The part list's volume
// and pan knobs have their own.
const KnobControl* knobControl(int page, int index);
const KnobControl& listVolumeKnob();
const KnobControl& listPanKnob();

// Position 0..1 (clamped) to the stored value, and a stored value to the
// position that shows it.
double knobValue(const KnobControl& knob, double position);
double knobPosition(const KnobControl& knob, double value);

// Where a drag that started at `startPosition` stands after the mouse moved
// `rise` pixels up (negative: down).
double dragPosition(const KnobControl& knob, double startPosition, int rise, bool fine);

// The message that stores a value the user set: marks it as the part's own
// ("*ModDelay" and "*ModAttack" at 0 hand it back to the preset).
ControlMessage knobMessage(int part, const KnobControl& knob, double value);

// The message of a Control click (none for the loop crossfade, which the
// view prepares itself).
bool resetMessage(int part, const KnobControl& knob, ControlMessage& out);

} // namespace tv
