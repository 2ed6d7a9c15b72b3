// One contract for every instrument format: how a file is recognised, how
// its presets are listed without loading it, and how it is imported. Every
// format the program knows is one entry of one table; formats nothing reads
// yet are recognised all the same, and load as empty instruments.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ImportOptions.h"

namespace tv {

class BinaryFile;
struct ImportTables;
struct Instrument;

// The first bytes of a file and its extension, which is all recognition
// looks at.
struct FileHead {
    char bytes[32] = {};
    size_t size = 0;       // bytes really read, up to 32
    std::string extension; // lower case, with the dot; empty when none

    // Whether `text` stands at `offset` (within the 32 bytes).
    bool is(size_t offset, const char* text) const;
};

// Reads the head of an open file.
FileHead readFileHead(BinaryFile& file, std::string_view path);

// What an import is given. Every format takes what it needs of it.
struct ImportRequest {
    std::string path;
    BinaryFile* file = nullptr;     // the file at `path`, open
    ImportTables* tables = nullptr; // filled by the importers that use the load pipeline
    // 0-based; -1 for every preset. Readers that can, read only this one.
    int requestedPreset = 0;
    // Where compressed samples are decoded to; empty: beside the file.
    std::string cacheFolder;
    AdvImportOptions options{};
    // A reader that builds the instrument itself fills this one instead of
    // the tables.
    Instrument* instrument = nullptr;
    // Told how far a long step (decoding) has come.
    std::function<void(int done, int total)> progress;
};

// What an import gives back.
struct ImportResult {
    bool read = false;            // the file could be read as this format
    bool builtInstrument = false; // `request.instrument` was filled, the tables were not
    // For the user, each text naming the file: what could not be read.
    std::vector<std::string> problems;
    // What the import passed over without harm to the rest (missing sample
    // files, opcodes the model cannot play), one line each.
    std::vector<std::string> notes;
};

// One preset of a file, as a listing without loading gives it.
struct PresetListing {
    std::string text; // the name, or in display form "%03i:%03i  %s" (bank, program + 1, name)
    int index = 0;    // the preset number a load takes (0-based)
    int bank = -1;    // as stored; -1 with program for formats that number presets by position only
    int program = -1;
};

struct Importer {
    int format; // the FormatCode recognition gives
    // Recognises the file by its first bytes (and the extension, where the
    // bytes alone do not tell two formats apart). Null: by extension alone.
    bool (*recognise)(const FileHead& head);
    // Extensions that recognise the file when no entry recognises its bytes.
    std::vector<const char*> extensions;
    // The presets in file order, or with `display` in the form a user reads
    // them (sorted where the format sorts them). Null: listing needs a load.
    std::vector<PresetListing> (*listPresets)(const std::string& path, bool display);
    // Null: recognised, but nothing reads it yet.
    ImportResult (*import)(const ImportRequest& request);
    // Why this format's file was not read, more precisely than in general,
    // from its first bytes; empty when there is nothing more to say.
    std::string (*whyNotRead)(const FileHead& head);
};

// Every format, in the order recognition asks them: the first entry that
// recognises a file's bytes decides, then the first that takes its extension.
std::span<const Importer> importers();

// The entry of a format code, or null.
const Importer* importerFor(int format);

// The presets of a file of that format as its importer lists them; empty
// when the format lists none.
std::vector<PresetListing> listPresetsOf(int format, const std::string& path, bool display = false);

} // namespace tv
