// What every importer produces and the load pipeline consumes: presets made
// of layers, layers made of zones, zones pointing at sample headers, all in
// SoundFont 2 generator units whatever the source format was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Instrument.h"

namespace tv {

constexpr int kGenerators = 100;
constexpr int kImportNameBytes = 272;

struct ImportPreset {
    char name[kImportNameBytes] = {};
    uint16_t bank = 0;
    uint16_t program = 0;
    uint8_t drum = 0;
    uint8_t startKeySwitch = 0; // the key switch in force at load
    uint64_t switchOnlyKeys[2] = {}; // keys that only switch, one bit each
    uint8_t initialControllers[128] = {}; // value + 1 where the file sets one
    std::string layerList; // "%04x " per layer
    std::vector<float> curves; // Preset::curves: kCurvePoints per curve
};

struct ImportLayer {
    uint8_t global = 0; // supplies defaults; not a layer of its own
    char name[kImportNameBytes] = {};
    int16_t amounts[kGenerators] = {};
    uint8_t set[kGenerators] = {};
    std::string zoneList; // "%08x " per zone
    std::vector<ZoneModulator> modulators; // at most kMaxZoneModulators; most layers have none
};

struct ImportZone {
    uint8_t global = 0;
    uint16_t sampleIndex = 0;
    float amounts[kGenerators] = {};
    uint8_t set[kGenerators] = {};
    int32_t loopStart = 0, loopEnd = 0;
    int32_t startOffset = 0;
    uint8_t startOffsetSet = 0;
    uint8_t used = 0;
    int32_t conditionCount = 0;
    ZoneCondition conditions[kMaxConditions] = {};
    uint8_t keyCrossfade[4] = {}; // fade-in start, fade-in end, fade-out start, fade-out end
    float velocityTrack = 1.0f;   // how much of the velocity curve the level follows, -1..1
    uint8_t ownBendRange = 0;     // the wheel bends by bendUpCents / bendDownCents, not the part's range
    int16_t bendUpCents = 0, bendDownCents = 0;
    uint8_t velCrossfade[4] = {};
    ZoneStages stages{}; // SFZ filter shapes and EQ bands, where stagesSet
    uint8_t stagesSet = 0;
    uint8_t keyCrossfadeInvert = 0, velCrossfadeInvert = 0;
    uint8_t ccFadePower = 0; // controller crossfades on an equal-power curve
    int32_t end = 0;
    uint8_t endSet = 0;
    int16_t loopMode = 0; // 0: from the sample-modes generator
    int16_t seqLength = 0;
    int16_t polyGroup = 0, polyLimit = 0;
    int32_t fadeTimeMs = 0;
    int16_t killMode = 0;
    uint8_t channelRole = 0;     // GIG passes only: 1 mono or left, 2 right
    uint8_t gigCrossfade[6] = {}; // GIG passes only
    std::vector<ZoneModulator> modulators; // at most kMaxZoneModulators; most zones have none
    ZoneNoteExtras extras = {};
    std::vector<FlexSource> flexSources;   // at most kMaxFlexSources; most zones have none
    AmpEnvelopeByVelocity ampByVelocity{};
};

struct ImportSample {
    char name[kImportNameBytes] = {};
    char name2[kImportNameBytes] = {}; // the right half's name of a pair
    uint32_t dataOffset = 0;
    uint32_t dataBytes = 0;
    uint16_t bigEndian = 0;
    uint16_t formatTag = 0; // 3: IEEE float
    float sampleRate = 0;
    uint16_t bits = 0;
    uint16_t frameBytes = 0;
    uint16_t channels = 0;
    uint8_t stereo = 0;
    int32_t loopStart = 0, loopEnd = 0;
    uint16_t loopOn = 0;
    uint8_t rootKey = 0;
    float tuneCents = 0;
    uint16_t linkType = 0;  // 4: left half of a stereo pair
    uint16_t linkIndex = 0; // 1-based other half
    uint8_t gigCompressed = 0;
    int32_t gigFrames = 0;
    uint8_t gigCompressionMode = 0;
    // Ogg Vorbis data of a compressed SoundFont sample, until it is decoded
    // into a cache file (which dataFile then names).
    uint32_t compressedOffset = 0;
    uint32_t compressedBytes = 0;
    std::string dataFile; // the file holding the data, when dataFileSet
    uint8_t dataFileSet = 0;
    uint8_t keep = 0;
    uint8_t used = 0;
};

struct ImportTables {
    std::vector<ImportPreset> presets{1}; // numbered from 1: entry 0 stays empty
    std::vector<ImportLayer> layers;
    std::vector<ImportZone> zones;
    std::vector<ImportSample> samples;

    int presetCount() const { return int(presets.size()) - 1; }
};

} // namespace tv
