// Hand-made Halion programs (".fxp") and banks (".fxb"): the VST preset
// container around program chunks ("HaPa") and sample zones ("HaSm") in the
// layout of version 4112 (or an older fixed layout), as the reader uses them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::test {

struct HalionPoint {
    double time = 0; // tenths of a second to the next point
    double level = 0;
};

struct HalionZone {
    std::string path; // the sample file as recorded
    std::string name = "sample.wav";
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    int root = 60, octaveByte = 5, transpose = 0;
    double fine = 0.5, pan = 0.5, gain = 1;
    int loopMode = 0;
    double loopStart = 0, loopEnd = 0, start = 0, end = 0;
    int exclusiveGroup = 0; // stored as group - 1
    bool noKeyTracking = false;
    std::vector<HalionPoint> amp; // empty: the envelope is switched off
    int ampSustain = 0;
    bool filterOff = true;
    float cutoff = 1, resonance = 0;
    int crossfade[4] = {};
    int trigger = 0;
    int kind[3] = {};
    int controller[3] = {};
    float rangeLow[3] = {}, rangeHigh[3] = {};
};

struct HalionProgram {
    std::string name;
    std::vector<HalionZone> zones;
    std::vector<HalionProgram> subPrograms; // nested after the program's header
    uint8_t groupModes[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
};

// The program chunk with its sub-programs nested and its zones after it.
std::string halionProgramChunk(const HalionProgram& program, uint32_t version = 4112);
std::string halionZoneChunk(const HalionZone& zone, uint32_t version = 4112);

// "CcnK" ... "FPCh" with the chunks as opaque data, then a "Harp" with the
// base path.
std::string halionProgramFile(const std::string& chunks, const std::string& basePath = {});
// "CcnK" ... "FBCh", the "Hali" mark and the chunks 0x8400 bytes after it.
std::string halionBankFile(const std::string& chunks);

} // namespace tv::test
