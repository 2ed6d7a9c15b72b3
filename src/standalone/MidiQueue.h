// The hand-over of MIDI from the input's own thread to the audio callback:
// a fixed ring with one writer and one reader, so neither side ever waits on
// the other or allocates, and the time each message arrived, from which the
// callback places it inside the block it plays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/SpscRing.h"

namespace tv {

struct QueuedMidi {
    int64_t arrival = 0; // nanoseconds on the steady clock
    uint8_t bytes[3] = {};
    uint8_t size = 0;
};

template <size_t Capacity>
using MidiQueue = SpscRing<QueuedMidi, Capacity>;

// The frame inside a block of `frames` at which a message that arrived at
// `arrival` plays. The block sounds one period after the messages it takes
// arrived, so the period that ended when this block was asked for, which
// began at `periodStart`, is laid over it: messages keep their spacing, one
// period late. Anything earlier goes to the first frame, anything later to
// the last.
inline int32_t frameInBlock(int64_t arrival, int64_t periodStart, double rate, int32_t frames)
{
    if (frames <= 0 || arrival <= periodStart)
        return 0;
    const double frame = double(arrival - periodStart) * rate / 1e9;
    return frame >= double(frames - 1) ? frames - 1 : int32_t(frame);
}

} // namespace tv
