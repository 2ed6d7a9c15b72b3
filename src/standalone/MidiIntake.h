// What of the incoming MIDI reaches the instrument: channel messages, each
// as one MIDI event at its frame inside the block. System messages do not:
// clock and active sensing arrive many times a second and mean nothing to a
// sampler, and exclusive messages would need an event type of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/vst2/Vst2.h"

namespace tv {

// Fills `event` from a message of `size` bytes at `frame`; false when the
// message is not one for the instrument.
bool midiEventFor(const uint8_t* bytes, size_t size, int32_t frame, vst2::VstMidiEvent& event);

} // namespace tv
