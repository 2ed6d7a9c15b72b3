// How loud an instance plays one note: the tests that check a part really
// plays what was loaded into it.
#pragma once

#include <algorithm>

#include "plugin/vst2/Instance.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"

namespace tv::test {

// Sends a note-on on `channel` and returns the peak of the next four blocks
// of 512 frames on the main pair.
inline float peakAfterNote(Instance& instance, int channel, int key = 60, int velocity = 110)
{
    Outputs out(512);
    const float first = playBlock(instance, out, 512, 0, {midiEvent(0, 0x90 | channel, key, velocity)});
    return std::max(first, playBlocks(instance, out, 512, 3));
}

} // namespace tv::test
