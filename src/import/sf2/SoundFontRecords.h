// What the SoundFont readers share: the record layouts of the "pdta" chunks
// and the walk of the image. Internal to the importer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv {

struct SoundFontImage;

namespace sf2 {

constexpr size_t kPhdrBytes = 38;
constexpr size_t kBagBytes = 4;
constexpr size_t kGenBytes = 4;
constexpr size_t kModBytes = 10;
constexpr size_t kInstBytes = 22;
constexpr size_t kShdrBytes = 46;

// Bag, generator, instrument and sample indexes are 16-bit in the file, so
// records beyond these counts can never be reached. Preset headers are not
// indexed, but no more of them fit in a bank numbering either.
constexpr size_t kMaxPresets = 65536;
constexpr size_t kMaxBags = 65536;
constexpr size_t kMaxGenerators = 65536;
constexpr size_t kMaxInstruments = 65535; // 0xFFFF: no instrument
constexpr size_t kMaxSamples = 65535;     // 0xFFFF: no sample

struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The body of the first chunk with this id, looking inside every "LIST";
// empty when there is none.
Span findChunk(const SoundFontImage& image, const char* id);

// The record list's terminal record ("EOP", "EOI", "EOS") is left out when
// present; a list whose terminal went missing keeps all its records.
bool isTerminalRecord(const uint8_t* name, const char* terminalName);
size_t recordCount(const Span& chunk, size_t recordBytes, const char* terminalName, size_t limit);

// A 20-byte name, which need not be terminated, after `prefix`.
void copyName(char* target, size_t targetBytes, const uint8_t* name, const char* prefix);

} // namespace sf2
} // namespace tv
