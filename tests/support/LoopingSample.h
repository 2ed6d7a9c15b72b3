// An engine part playing one looping 16-bit sample from memory, set up the
// way loading leaves it (a lead before the data, the loop's head pasted
// after its end), for tests that render voices without loading a file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Instrument.h"
#include "model/Sample.h"

namespace tv {

// Gives `part` an instrument of one zone over one sample of `frames` frames
// looping from 500 to 500 before the end; `value(frame, channel)` gives each
// stored value. Returns the zone, defaults set, for the test to shape.
template <typename Value>
Zone& loopingSamplePart(Engine& e, int part, int channels, int frames, Value value)
{
    Instrument& in = e.instruments[part];
    in.presetCount = 1;
    in.presets = new Preset[1]();
    in.presets[0].zoneCount = 1;
    in.presets[0].zones = new Zone[1]();
    Zone& z = in.presets[0].zones[0];
    setZoneDefaults(z);
    z.loopMode = kLoopContinuous;
    in.sampleCount = 1;
    in.samples = new Sample[1]();
    Sample& s = in.samples[0];
    s.channels = int16_t(channels);
    s.format = kFormatS16;
    s.sampleRate = 44100;
    s.frames = s.sourceFrames = s.residentFrames = frames;
    s.loopOn = 1;
    s.loopStart = 500;
    s.loopEnd = frames - 500;
    const size_t frameBytes = size_t(2 * channels);
    s.block = static_cast<uint8_t*>(std::calloc(1, size_t(frames) * frameBytes + kBlockLeadBytes + kLoopHeadBytes));
    s.data = s.block + kBlockLeadBytes;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const int16_t v = value(i, c);
            std::memcpy(s.data + size_t(i) * frameBytes + size_t(2 * c), &v, 2);
        }
    std::memcpy(s.data + size_t(s.loopEnd) * frameBytes, s.data + size_t(s.loopStart) * frameBytes, kLoopHeadBytes);
    e.parts[part].instrument = &in;
    return z;
}

} // namespace tv
