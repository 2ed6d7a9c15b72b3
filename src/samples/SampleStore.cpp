#include "samples/SampleStore.h"

#include <cstdlib>

#include "engine/Instrument.h"
#include "samples/Sample.h"

namespace tv {

void releaseSampleData(Instrument& instrument)
{
    for (int i = 0; i < instrument.sampleCount; ++i) {
        Sample& s = instrument.samples[i];
        std::free(s.block);
        std::free(s.blockRight);
        std::free(s.xfadeData);
        std::free(s.xfadeDataRight);
        s.block = s.blockRight = s.data = s.dataRight = nullptr;
        s.xfadeData = s.xfadeDataRight = nullptr;
    }
}

void unloadInstrument(Instrument& instrument)
{
    if (instrument.samples)
        releaseSampleData(instrument);
    delete[] instrument.samples;
    for (int i = 0; instrument.presets && i < instrument.presetCount; ++i)
        delete[] instrument.presets[i].zones;
    delete[] instrument.presets;
    instrument.samples = nullptr;
    instrument.sampleCount = 0;
    instrument.presets = nullptr;
    instrument.presetCount = 0;
    instrument.path[0] = 0;
    instrument.waveRoot = 0;
    instrument.loadTexts[0] = StringBuffer();
    instrument.loadTexts[1] = StringBuffer();
}

double residentSampleBytes(const Instrument& instrument)
{
    double bytes = 0;
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        const Sample& s = instrument.samples[i];
        double b = double(bytesPerSample(s.format)) * s.residentFrames * s.channels;
        bytes += s.splitStereo ? 2 * b : b;
    }
    return bytes;
}

} // namespace tv
