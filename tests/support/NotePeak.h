// How loud an instance plays one note: the tests that check a part really
// plays what was loaded into it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "support/QuietHost.h"

namespace tv::test {

// Sends a note-on on `channel` and returns the peak of the next four blocks
// of 512 frames on the main pair.
inline float peakAfterNote(Instance& instance, int channel, int key = 60, int velocity = 110)
{
    std::vector<std::vector<float>> buffers(size_t(instance.effect()->numOutputs), std::vector<float>(512));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    vst2::VstMidiEvent on = midiEvent(0, 0x90 | channel, key, velocity);
    struct {
        int32_t numEvents;
        intptr_t reserved;
        vst2::VstEvent* events[2];
    } list{1, 0, {reinterpret_cast<vst2::VstEvent*>(&on), nullptr}};
    instance.processEvents(reinterpret_cast<const vst2::VstEvents*>(&list));
    float peak = 0;
    for (int block = 0; block < 4; ++block) {
        instance.processReplacing(nullptr, outputs.data(), 512);
        for (int c = 0; c < 2; ++c)
            for (float s : buffers[size_t(c)])
                peak = std::max(peak, std::abs(s));
    }
    return peak;
}

} // namespace tv::test
