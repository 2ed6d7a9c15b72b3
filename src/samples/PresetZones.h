// A preset's zones and the modulators they point into, gathered on the
// loading side and then made the preset's two arrays, which are allocated
// and freed together: a zone never outlives the modulators it points to.
#pragma once

#include <vector>

#include "model/Instrument.h"

namespace tv {

struct PresetZones {
    std::vector<Zone> zones;
    std::vector<ZoneModulator> modulators;
    std::vector<float> curves; // kCurvePoints per curve, as Preset::curves
    std::vector<ZoneStages> stages;
    std::vector<FlexSource> flexSources;

    // Adds a copy of `zone` owning `count` modulators (at most
    // kMaxZoneModulators of them), `zoneStages` where not null, and its free
    // LFOs and envelopes (at most kMaxFlexSources); its own ranges and index
    // are set here.
    void add(const Zone& zone, const ZoneModulator* zoneModulators, int count,
             const ZoneStages* zoneStages = nullptr, std::span<const FlexSource> flex = {});
    // Adds a copy of a zone of `from`, with the modulators it has there;
    // the first preset with curves gives its curves.
    void add(const Preset& from, const Zone& zone);
    // Every zone of `from`, with their modulators.
    void addAll(const Preset& from);
};

// Gives the preset new arrays holding `built`. Arrays it had before are not
// freed: the caller frees them, where the audio thread no longer reads them.
void setPresetZones(Preset& preset, const PresetZones& built);

// Frees the preset's zones and their modulators.
void freePresetZones(Preset& preset);

// SoundFont zones read tables of the renderer that no other zone reads,
// built only once some preset holds such a zone. The renderer names their
// builder here; noteSoundFontZones runs it (once, on the loading side)
// when any of the zones is a SoundFont zone, before the preset can be
// played. Zones noted before a builder is named have it run as it is named.
void setSoundFontZoneBuilder(void (*build)());
void noteSoundFontZones(const Zone* zones, int count);

} // namespace tv
