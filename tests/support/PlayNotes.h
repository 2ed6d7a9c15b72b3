// Plays a few notes through an instance as a host would and keeps the main
// stereo output, for comparing what two instruments sound like.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "render/RenderContext.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"

namespace tv::test {

struct TimedEvent {
    int block;
    vst2::VstMidiEvent event;
};

// `blocks` blocks of 256 frames; the events go to their blocks. Returns the
// main pair, left and right interleaved.
inline std::vector<float> playNotes(Instance& instance, const std::vector<TimedEvent>& events, int blocks)
{
    constexpr int kFrames = 256;
    instance.resume();
    std::vector<std::vector<float>> buffers(kRenderOutputs, std::vector<float>(kFrames));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    std::vector<float> out;
    for (int n = 0; n < blocks; ++n) {
        EventList list;
        for (const TimedEvent& e : events)
            if (e.block == n)
                list.add(e.event);
        instance.processEvents(list.list());
        instance.processReplacing(nullptr, outputs.data(), kFrames);
        for (int i = 0; i < kFrames; ++i) {
            out.push_back(buffers[0][size_t(i)]);
            out.push_back(buffers[1][size_t(i)]);
        }
    }
    return out;
}

// A short phrase on channel 1 (part 1): notes across the keyboard, two
// velocities, a program change to the second preset half-way.
inline std::vector<TimedEvent> phrase(int channel = 0)
{
    std::vector<TimedEvent> e;
    const int c = channel & 15;
    const int notes[] = {36, 48, 60, 64, 67, 72, 84, 96};
    for (int i = 0; i < 8; ++i) {
        e.push_back({i * 3, midiEvent(i * 17 % 200, 0x90 | c, notes[i], i % 2 ? 127 : 60)});
        e.push_back({i * 3 + 7, midiEvent(i * 23 % 200, 0x80 | c, notes[i], 0)});
    }
    e.push_back({30, midiEvent(0, 0xC0 | c, 1, 0)});
    for (int i = 0; i < 4; ++i) {
        e.push_back({32 + i * 3, midiEvent(5, 0x90 | c, 55 + i * 5, 100)});
        e.push_back({38 + i * 3, midiEvent(9, 0x80 | c, 55 + i * 5, 0)});
    }
    return e;
}

} // namespace tv::test
