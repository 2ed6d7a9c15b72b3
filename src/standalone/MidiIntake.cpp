#include "standalone/MidiIntake.h"

#include <cstring>

namespace tv {

bool midiEventFor(const uint8_t* bytes, size_t size, int32_t frame, vst2::VstMidiEvent& event)
{
    if (!bytes || size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return false;
    std::memset(&event, 0, sizeof event);
    event.type = vst2::kVstMidiType;
    event.byteSize = 24; // the record without its type and size fields, as hosts send it
    event.deltaFrames = frame < 0 ? 0 : frame;
    for (size_t i = 0; i < size && i < 3; ++i)
        event.midiData[i] = char(bytes[i]);
    return true;
}

} // namespace tv
