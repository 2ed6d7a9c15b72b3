// Hand-made Emulator X banks (".exb") and sample pool files (".ebl"): the
// chunks and header fields the reader uses, laid out as the format does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::test {

struct ExbWindow {
    int low = 0, lowFade = 0, highFade = 0, high = 127;
};

struct ExbZone {
    int sampleId = 1;
    int rootKey = 60;
    float fine = 0, volume = 0;
    int pan = 0;
    ExbWindow key, vel;
};

struct ExbControllerWindow {
    int low = 0, lowFade = 0, highFade = 0, high = 127, source = 0;
};

struct ExbCord {
    int source = 0, destination = 0;
    float amount = 0;
};

struct ExbVoice {
    ExbWindow key, vel;
    std::vector<ExbZone> zones;
    std::vector<ExbControllerWindow> controllers;
    std::vector<ExbCord> cords;
    int coarse = 0, mode = 0;
    float fine = 0, startPercent = 0;
    bool noKeyTracking = false;
    bool link = false;
    int linked = 0;
    float ampVolume = 0;
    int ampPan = 0;
    int filterType = 127;
    float cutoff = 1, resonance = 0;
    // Amplifier envelope stages (rates 0..1, levels 0..100); none written
    // when empty.
    std::vector<float> ampRates, ampLevels;
};

struct ExbPreset {
    std::string name;
    int bank = 0, program = 0;
    int transpose = 0;
    float volume = 0;
    uint32_t statedVoices = 0xFFFFFFFF; // the count at P + 150, never to be trusted
    std::vector<ExbVoice> voices;
    std::vector<uint8_t> initialControllers; // sixteen values, or none
};

struct ExbSampleEntry {
    int sampleId = 1;
    uint32_t poolNumber = 1;
};

std::string emulatorXBank(const std::vector<ExbPreset>& presets, const std::vector<ExbSampleEntry>& samples);

// One pool sample. The data of each channel follows the 304-byte header,
// left then right; positions are written relative to the description
// offset as the format has them.
struct EblSample {
    std::string name = "Sample";
    uint16_t rate = 44100;
    int bytesPerSample = 2;
    bool stereo = false;
    bool loop = false;
    int loopStart = 0, loopEnd = 0; // frames, end exclusive
    std::string left, right;       // raw little-endian data
    uint32_t descriptionOffset = 100;
    // Hostile overrides, when not negative: the left end position.
    int64_t leftEnd = -1;
};

std::string emulatorXPoolFile(const EblSample& sample);

} // namespace tv::test
