// Collections (".col"): text lists of instrument and sample files whose
// presets are numbered one after the other for MIDI bank and program
// selection, loaded entry by entry or together as one instrument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct Instrument;
struct PartLoader;
class InstrumentLoader;
class SingleSampleLoader;

// The highest number a line may give: bank 16383, program 127.
constexpr int kMaxCollectionNumber = 16383 * 128 + 127;

struct CollectionEntry {
    int numbered = 0;
    int number = 0;
    std::string path;
};

// The entries of a collection's text; relative paths are taken from `folder`
// (which ends in a separator, or is empty).
std::vector<CollectionEntry> parseCollection(std::string_view text, std::string_view folder);

// The entries of a collection file; none when it cannot be read.
std::vector<CollectionEntry> readCollection(const std::string& path);

struct CollectionPreset {
    std::string text;  // the name, or "%03i:%03i  %s" (bank, program + 1, name)
    int index = 0;     // running index across the collection, from 0
    int program = 0;   // 0..127
    int bank = 0;
    std::string file;  // the entry's file
    int presetInFile = 0; // what the loader takes as preset number (-1: a sample file)
};

// Every preset of the collection in collection order.
std::vector<CollectionPreset> listCollection(const std::string& path, bool display);

// Loads the preset with running index `entry` into the slot (whose path is
// set to the preset's file). Returns whether the slot holds a preset.
bool loadCollectionEntry(InstrumentLoader& loader, SingleSampleLoader& samples, Instrument& slot, int preloadMs,
                         const std::string& path, int entry);

// Loads every entry as one instrument, presets numbered as listCollection
// numbers them. Files that cannot be found (as given, nor beside the
// collection) are named in `missing`, which then starts with
// "Can't load or find these files inside collection:\r\n".
bool loadCollection(InstrumentLoader& loader, SingleSampleLoader& samples, Instrument& slot, int preloadMs,
                    const std::string& path, std::string& missing);

// Lets the part loader load collections: whole (BankMode) through
// loadCollection, reporting missing files through its message, or one entry.
void installCollectionLoader(PartLoader& loader);

} // namespace tv
