// The controller state of a part. Values that only matter when a note starts
// are stored; pedals and the notes-off messages act on sounding voices.
// Smoothed updates of sounding voices (volume, pan, bend, filter) and preset
// selection by program change build on this.
#include "engine/Controllers.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Voices.h"

namespace tv {

void controlChange(Engine& e, int partIndex, int controller, int value, int offset)
{
    if (partIndex < 0 || partIndex >= kMidiParts || controller < 0 || controller > 127 || e.MidiFilter[controller])
        return;
    Part& p = e.parts[partIndex];
    value = std::clamp(value, 0, 127);
    p.ccValue[controller] = value;
    switch (controller) {
    case 0:
        if (e.ReceiveProgramChanges)
            p.bankSelect = value * 128 + (p.bankSelect & 127);
        break;
    case 32:
        if (e.ReceiveProgramChanges)
            p.bankSelect = (p.bankSelect & 0xFF80) + value;
        break;
    case 1:
        p.modWheel = value;
        break;
    case 6:
        if (p.ccValue[100] == 0 && p.ccValue[101] == 0)
            p.bendRangeSemitones = std::min(value, 24);
        break;
    case 38:
        if (p.ccValue[100] == 0 && p.ccValue[101] == 0)
            p.bendRangeCents = std::min(value, 100);
        break;
    case 7:
        p.volumeCC = value;
        break;
    case 10:
        p.panCC = value;
        break;
    case 11:
        p.expressionCC = value;
        break;
    case 64:
        if (p.sustainPedal != value) {
            p.sustainPedal = value;
            sustainChanged(e, partIndex, offset);
        }
        break;
    case 69:
        if (p.hold2Pedal != value) {
            p.hold2Pedal = value;
            hold2Changed(e, partIndex);
        }
        break;
    case 71:
    case 72:
    case 73:
    case 74:
    case 75:
        p.soundCtl[controller - 71] = {value, 1};
        break;
    case 120:
    case 123:
        allNotesOff(e, partIndex, offset);
        break;
    case 121:
        resetControllers(p);
        break;
    default:
        break;
    }
}

void programChange(Engine& e, int partIndex, int program)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return;
    e.parts[partIndex].lastProgram = std::clamp(program, 0, 127);
}

void pitchBendChange(Engine& e, int partIndex, int low7, int high7)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return;
    e.parts[partIndex].pitchBend = std::clamp(((high7 & 127) << 7 | (low7 & 127)) - 8192, -8192, 8192);
}

} // namespace tv
