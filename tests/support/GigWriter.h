// Hand-made GigaStudio files: the DLS chunks and GigaStudio's own, laid out
// as GigaStudio lays them out, with only the fields our reader and the tests
// care about filled (everything else zero, envelope times "not set").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/SampleFileWriter.h"

namespace tv::test {

struct GigWave {
    std::string name = "wave";
    int channels = 1, bits = 16, rate = 44100;
    std::string data;        // the bytes as stored (already compressed for a compressed wave)
    int unity = 60;
    int extensionFile = 0;   // 0: in the instrument file, n: in the n-th extension file
    bool compressed = false; // adds an "ewav" chunk
    uint32_t frames = 0;     // the "ewav" frame count
    uint32_t compressionMode = 0;
    std::string smpl;        // a "smpl" body of its own (else one naming the unity note)
};

struct GigDimension {
    uint8_t type = 0, bits = 0, zones = 0; // zones 0: 2^bits
};

struct GigDimensionRegion {
    int wave = 0;             // wave pool index, -1 for none
    int unity = 60, fineTune = 0;
    bool loop = true;         // the whole wave, looped
    uint32_t loopStart = 0, loopLength = 0; // 0 length: the wave's frames
    std::array<uint8_t, 8> upperLimits{127, 127, 127, 127, 127, 127, 127, 127};
    uint8_t velocityUpperLimit = 0; // version 2
    uint8_t pan = 0;
    uint8_t crossfadeController = 0;
    bool crossfadeInvert = false;
    std::array<uint8_t, 4> crossfade{};
    uint16_t sustain = 1000;
    bool noPitchTracking = false;
};

struct GigRegion {
    int lowKey = 0, highKey = 127;
    std::vector<GigDimension> dimensions;
    std::vector<GigDimensionRegion> dimensionRegions; // one when there are no dimensions
    int declaredCount = -1; // the "3lnk" count; -1: the number of dimension regions
};

struct GigInstrument {
    std::string name = "Instrument";
    int bank = 0, program = 0;
    std::vector<GigRegion> regions;
    int keySwitchLow = -1; // "3ewg" key-switch range from this key
    int fineTune = 0;
};

struct GigFileLayout {
    int version = 3;
    std::vector<GigWave> waves;
    std::vector<GigInstrument> instruments;
    std::vector<std::string> extensionNames; // the "xfil" list, when waves lie in extension files
};

struct GigFiles {
    std::string main;
    std::vector<std::string> extensions; // the contents of extension file 1, 2, ...
};

GigFiles gigFiles(const GigFileLayout& layout);

// GigaStudio's 16-bit mono delta coding of `values`, in blocks of 2048
// frames; the second differences must fit in 8 bits (smooth signals).
std::string compressGig16Mono(const std::vector<int16_t>& values);
// Stereo, left channel delta coded and right channel raw (mode 0x0001).
std::string compressGig16StereoLeftCoded(const std::vector<int16_t>& interleaved);
// 24-bit raw blocks (mode 2) of signed 24-bit values, mono, each value
// stored shifted right by `shift` bits.
std::string compressGig24MonoRaw(const std::vector<int32_t>& values, int shift);

} // namespace tv::test
