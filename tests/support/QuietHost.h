// What the tests that drive the instance as a host share: a host callback
// that answers only the version question, and one MIDI event.
#pragma once

#include <cstdint>

#include "plugin/vst2/Vst2.h"

namespace tv::test {

inline intptr_t quietHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

inline vst2::VstMidiEvent midiEvent(int delta, int status, int d1, int d2)
{
    vst2::VstMidiEvent e{};
    e.type = vst2::kVstMidiType;
    e.byteSize = 24;
    e.deltaFrames = delta;
    e.midiData[0] = char(status);
    e.midiData[1] = char(d1);
    e.midiData[2] = char(d2);
    return e;
}

} // namespace tv::test
