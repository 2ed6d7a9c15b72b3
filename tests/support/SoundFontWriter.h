// Tiny SoundFont 2 files written by the tests themselves: either laid out
// from presets, instruments and samples, or written from raw records that a
// test may damage first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tv::test {

struct SfGen {
    uint16_t oper = 0;
    uint16_t amount = 0;
};

// A modulator record: source, destination generator, signed amount, amount
// source and transform.
struct SfMod {
    uint16_t source = 0;
    uint16_t destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = 0;
    uint16_t transform = 0;
};

// A generator with a signed amount, and a key or velocity range.
SfGen sfGen(int oper, int amount);
SfGen sfRange(int oper, int low, int high);

// The "pdta" records and the "smpl" data exactly as they are written; no
// terminal record is added here.
struct SoundFontRecords {
    struct Preset {
        std::string name;
        uint16_t program = 0, bank = 0, bagIndex = 0;
    };
    struct Bag {
        uint16_t genIndex = 0, modIndex = 0;
    };
    struct Instrument {
        std::string name;
        uint16_t bagIndex = 0;
    };
    struct Sample {
        std::string name;
        uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // frames from the start of "smpl"
        uint32_t rate = 44100;
        uint8_t pitch = 60;
        int8_t correction = 0;
        uint16_t link = 0;
        uint16_t type = 1;
    };
    std::vector<Preset> phdr;
    std::vector<Bag> pbag;
    std::vector<SfGen> pgen;
    std::vector<Instrument> inst;
    std::vector<Bag> ibag;
    std::vector<SfGen> igen;
    // The modulator lists; each gets its terminal record when written.
    std::vector<SfMod> pmod;
    std::vector<SfMod> imod;
    std::vector<Sample> shdr;
    std::vector<int16_t> smpl;
    std::string sm24; // the low bytes of 24-bit data; no chunk when empty
};

// "RIFF" size "sfbk" (the first four bytes are `magic`), "LIST"/"INFO",
// "LIST"/"sdta" with "smpl" (and "sm24"), "LIST"/"pdta" with all nine record
// chunks.
std::string soundFontFile(const SoundFontRecords& records, std::string_view magic = "RIFF");

// Byte position of the first occurrence of a chunk id in a written file.
size_t chunkPosition(const std::string& file, std::string_view id);

class SoundFontWriter {
public:
    struct Zone {
        std::vector<SfGen> gens;
        std::vector<SfMod> mods;
    };
    struct Sample {
        std::string name;
        std::vector<int16_t> frames;
        uint32_t loopStart = 0, loopEnd = 0; // frames from the sample's first frame
        uint32_t rate = 44100;
        uint8_t pitch = 60;
        int8_t correction = 0;
        uint16_t link = 0;
        uint16_t type = 1;
        std::string compressed; // an Ogg Vorbis stream in place of the frames
    };
    struct Instrument {
        std::string name;
        std::vector<Zone> zones;
    };
    struct Preset {
        std::string name;
        int bank = 0, program = 0;
        std::vector<Zone> zones;
    };

    std::vector<Sample> samples;
    std::vector<Instrument> instruments;
    std::vector<Preset> presets;

    // A sample of `frames` frames of a ramp that starts at `first`.
    int sample(const std::string& name, int frames, uint32_t loopStart = 0, uint32_t loopEnd = 0, int first = 0);
    // A compressed sample (type 0x11): the bytes of an Ogg Vorbis stream,
    // its loop in frames of the decoded sound.
    int compressedSample(const std::string& name, const std::string& ogg, uint32_t loopStart = 0,
                         uint32_t loopEnd = 0);
    // Makes two samples the left (type 4) and right (type 2) halves of a pair.
    void link(int left, int right);

    int instrument(const std::string& name);
    // A zone playing `sample`, its generators followed by sampleID.
    void zone(int instrument, int sample, std::initializer_list<SfGen> gens = {});
    // A zone without sampleID: the instrument's global zone when first.
    void globalZone(int instrument, std::initializer_list<SfGen> gens);

    int preset(const std::string& name, int bank = 0, int program = 0);
    // A preset zone on `instrument`, its generators followed by the
    // instrument generator.
    void layer(int preset, int instrument, std::initializer_list<SfGen> gens = {});
    void globalLayer(int preset, std::initializer_list<SfGen> gens);
    // Modulators for the last zone added to an instrument or preset.
    void modulate(int instrument, std::initializer_list<SfMod> mods);
    void modulateLayer(int preset, std::initializer_list<SfMod> mods);

    // Laid out in order, with the terminal records and 46 zero frames after
    // every sample.
    SoundFontRecords records() const;
    std::string file() const { return soundFontFile(records()); }
};

} // namespace tv::test
