// The whole load every instrument reader's fuzz target ends with: the file
// goes through the load pipeline as the part loader would take it, and the
// result must be something the engine can play safely.
#pragma once

#include <cstdio>
#include <string>

#include "import/Recognition.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"

namespace tv::fuzz {

// Loads `path` (the whole file, or its first preset) and traps on a zone
// without a sample, too many conditions, or a loop past its sample's frames.
// `check(zone, sample)` adds a reader's own rules for every zone, `checkSample`
// for every sample.
template <typename ZoneCheck, typename SampleCheck>
void loadAndCheck(const std::string& path, bool wholeFile, const std::string& cacheFolder, ZoneCheck check,
                  SampleCheck checkSample)
{
    static InstrumentLoader loader;
    loader.importer = importByFormat;
    loader.cacheFolder = cacheFolder;
    // What one input reports must not pile up over a whole run.
    loader.problems.clear();
    loader.notes.clear();
    static Instrument instrument{};
    std::snprintf(instrument.path, sizeof instrument.path, "%s", path.c_str());
    loader.loadInstrument(instrument, path, 0, wholeFile, true, 0);
    for (int p = 0; p < instrument.presetCount; ++p) {
        const Preset& preset = instrument.presets[p];
        for (int z = 0; z < preset.zoneCount; ++z) {
            const Zone& zone = preset.zones[z];
            if (zone.sampleIndex < 0 || zone.sampleIndex >= instrument.sampleCount ||
                zone.conditionCount > kMaxConditions || !check(zone, instrument.samples[zone.sampleIndex]))
                __builtin_trap();
        }
    }
    for (int s = 0; s < instrument.sampleCount; ++s) {
        const Sample& sample = instrument.samples[s];
        if (sample.loopOn && (sample.loopStart < 0 || sample.loopEnd > sample.frames))
            __builtin_trap();
        if (!checkSample(sample))
            __builtin_trap();
    }
    unloadInstrument(instrument);
}

// Rules most readers share.
inline bool keysInOrder(const Zone& zone, const Sample&)
{
    return zone.keyLow <= zone.keyHigh;
}

inline bool loopInOrder(const Sample& sample)
{
    return !sample.loopOn || sample.loopStart < sample.loopEnd;
}

inline bool anySample(const Sample&)
{
    return true;
}

} // namespace tv::fuzz
