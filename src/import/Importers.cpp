// The table of formats, and the adapters that give each format's reader the
// one request and result of the contract.
#include "import/Importer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "import/Recognition.h"
#include "import/bank/ExportedBank.h"
#include "import/emux/EmulatorX.h"
#include "import/gig/GigImport.h"
#include "import/gig/GigWaves.h"
#include "import/halion/Halion.h"
#include "import/kontakt/KontaktImport.h"
#include "import/kontakt/KontaktText.h"
#include "import/sf2/SoundFont.h"
#include "import/sfz/SfzImport.h"
#include "samples/LoadPipeline.h"
#include "util/BinaryFile.h"

namespace tv {

// The bound is the 32-byte array, not size. Bytes past what was read are zero, so a short file
// simply fails to match non-zero text. For example, is(8, "sfbk") compares bytes 8 to 11 and needs
// 8 + 4 <= 32.
bool FileHead::is(size_t offset, const char* text) const
{
    const size_t n = std::strlen(text);
    return offset + n <= sizeof bytes && std::memcmp(bytes + offset, text, n) == 0;
}

FileHead readFileHead(BinaryFile& file, std::string_view path)
{
    FileHead head;
    // A closed file gives size 0 and all-zero bytes, so none of the byte rules below can match it.
    head.size = file.isOpen() ? file.readAt(0, head.bytes, sizeof head.bytes) : 0;
    head.extension = lowerExtension(path);
    return head;
}

namespace {

// ---------------------------------------------------------------- SoundFont

bool isSoundFont(const FileHead& h)
{
    // Bytes 4 to 7 hold the RIFF size, so the form type is checked at offset 8.
    return h.is(0, "RIFF") && h.is(8, "sfbk");
}

bool isSfpack(const FileHead& h)
{
    return h.is(0, "sfp ");
}

// Needs r.file and r.tables set. Decoding failures do not fail the import: they become one problem
// naming the count and the first failed sample, while read keeps what importSoundFont returned.
ImportResult importSoundFontFile(const ImportRequest& r)
{
    SoundFontDecoding decoding;
    decoding.path = r.path;
    decoding.cacheFolder = r.cacheFolder;
    decoding.progress = r.progress;
    ImportResult result;
    result.read = importSoundFont(*r.file, *r.tables, &decoding);
    if (!decoding.failed.empty()) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "%s\r\n%i compressed samples could not be decoded and stay silent (the first is \"%s\").",
                      r.path.c_str(), int(decoding.failed.size()), decoding.failed.front().c_str());
        result.problems.push_back(text);
    }
    return result;
}

std::vector<PresetListing> listSoundFont(const std::string& path, bool display)
{
    std::vector<PresetListing> list;
    // strnlen stops at the end of the fixed text array, should the name fill it without a
    // terminator.
    for (const SoundFontPresetEntry& e : listSoundFontPresets(path, display))
        list.push_back(
            {std::string(e.text, strnlen(e.text, sizeof e.text)), int(e.index), int(e.bank), int(e.program)});
    return list;
}

// -------------------------------------------------------------------- SFZ

ImportResult importSfzFile(const ImportRequest& r)
{
    // No problems are passed on for SFZ; only its notes are carried over.
    SfzImportResult sfz = importSfz(r.path, *r.tables, r.cacheFolder);
    ImportResult result;
    result.read = sfz.read;
    result.notes = std::move(sfz.notes);
    return result;
}

// ---------------------------------------------------------------- Kontakt

ImportResult importKontaktFile(const ImportRequest& r)
{
    KontaktImportResult kontakt = readKontaktFile(r.path, *r.tables, r.cacheFolder);
    ImportResult result;
    result.read = kontakt.read;
    result.problems = std::move(kontakt.problems);
    result.notes = std::move(kontakt.notes);
    return result;
}

// Programs are numbered by their position; the file gives no bank or program.
std::vector<PresetListing> listKontakt(const std::string& path, bool)
{
    std::vector<PresetListing> list;
    // Each name gets its position as index; bank and program stay at the PresetListing default of
    // -1.
    for (const std::string& name : listKontaktPrograms(path))
        list.push_back({name, int(list.size())});
    return list;
}

std::string whyKontaktNotRead(const FileHead& h)
{
    // Only the bytes really read are passed, not the zero padding after them.
    return laterKontaktVersion(std::string_view(h.bytes, h.size));
}

// -------------------------------------------------------------- Emulator X

bool isEmulatorX(const FileHead& h)
{
    // Bound to the .exb extension as well as to the FORM and E5B0 bytes.
    return h.extension == ".exb" && h.is(0, "FORM") && h.is(8, "E5B0");
}

ImportResult importEmulatorXFile(const ImportRequest& r)
{
    ImportResult result;
    result.read = readEmulatorXBank(r.path, *r.tables, &result.notes);
    // A failed read gets one general problem line; notes the reader gave are kept either way.
    if (!result.read)
        result.problems.push_back(r.path + "\r\nThe Emulator X bank could not be read.");
    return result;
}

std::vector<PresetListing> listEmulatorX(const std::string& path, bool display)
{
    std::vector<PresetListing> list;
    for (const EmulatorXPresetEntry& e : listEmulatorXPresets(path, display))
        list.push_back({e.text, e.index, e.bank, e.program});
    return list;
}

// ------------------------------------------------------------------ Halion

bool isHalion(const FileHead& h)
{
    // Either of two chunk types at offset 8 makes a Halion file.
    return h.is(0, "CcnK") && (h.is(8, "FPCh") || h.is(8, "FBCh"));
}

ImportResult importHalionFile(const ImportRequest& r)
{
    ImportResult result;
    result.read = readHalionFile(r.path, *r.tables, &result.notes);
    return result;
}

// ---------------------------------------------------------- GigaStudio, DLS

// Both are RIFF "DLS " forms; the extension tells them apart.
bool isDls(const FileHead& h)
{
    // A RIFF DLS file with the .dls extension is DLS; isGig takes any other extension, or none.
    return h.is(0, "RIFF") && h.is(8, "DLS ") && h.extension == ".dls";
}

bool isGig(const FileHead& h)
{
    return h.is(0, "RIFF") && h.is(8, "DLS ") && h.extension != ".dls";
}

ImportResult importGigFile(const ImportRequest& r)
{
    GigImportResult gig = importGig(*r.file, r.path, *r.tables, r.requestedPreset, r.cacheFolder);
    ImportResult result;
    // read is set whatever importGig does; what went wrong reaches the user only through problems.
    result.read = true;
    result.problems = std::move(gig.problems);
    return result;
}

std::vector<PresetListing> listGig(const std::string& path, bool display)
{
    std::vector<PresetListing> list;
    for (const GigInstrumentEntry& e : listGigInstruments(path, display))
        list.push_back({e.text, e.index, e.bank, e.program});
    return list;
}

// ---------------------------------------------------------- exported bank

bool isExportedBank(const FileHead& h)
{
    return h.is(0, "RIFF") && h.is(8, "KORVBANK");
}

// The bank builds the instrument itself, already in the engine's records.
ImportResult importExportedBankFile(const ImportRequest& r)
{
    ImportResult result;
    // Both flags are true only when an instrument was given and the bank was read into it. With no
    // r.instrument, readExportedBank is never called.
    result.read = result.builtInstrument =
        r.instrument && readExportedBank(r.path, *r.instrument, r.requestedPreset, r.options);
    return result;
}

// Always sorted by bank and program.
std::vector<PresetListing> listExportedBank(const std::string& path, bool display)
{
    std::vector<PresetListing> list;
    for (const ExportedPresetEntry& e : listExportedPresets(path)) {
        std::string text = e.name;
        if (display) {
            char line[300];
            // The program is shown 1-based: bank 0, program 0 and name Piano give "000:001
            // Piano".
            std::snprintf(line, sizeof line, "%03i:%03i  %s", e.bank, e.program + 1, e.name.c_str());
            text = line;
        }
        list.push_back({text, e.index, e.bank, e.program});
    }
    return list;
}

// ------------------------------------------- formats recognised, not read

bool isRenoise(const FileHead& h)
{
    // PK at offset 0 alone would match any zip file, so one of the Renoise extensions is required
    // too.
    return (h.extension == ".xrni" || h.extension == ".xrns") && h.is(0, "PK");
}

bool isDash(const FileHead& h)
{
    return h.is(0, "DASH");
}

bool isWusik(const FileHead& h)
{
    return h.is(0, "WusikSND");
}

bool isSth(const FileHead& h)
{
    return h.is(0, "STH");
}

bool isMs(const FileHead& h)
{
    return h.is(0, "Ms10100M") || h.is(0, "Ms10100B");
}

bool isAprg(const FileHead& h)
{
    return h.is(0, "RIFF") && h.is(8, "APRG");
}

bool isTvn(const FileHead& h)
{
    return h.extension == ".tvn" && h.is(0, "NHDR");
}

} // namespace

// Byte rules come first and the extension-only entries (recognise null) last, so an extension
// decides only when no bytes matched. SoundFont and its packed form share one reader and one
// lister. Entries with a null import are recognised but not read, and whyNotRead is set for
// Kontakt alone.
std::span<const Importer> importers()
{
    // The byte rules exclude one another but for the extension-bound ones;
    // where two could meet, the earlier wins.
    static const std::vector<Importer> table = {
        {kFormatExportedBank, isExportedBank, {}, listExportedBank, importExportedBankFile, nullptr},
        {kFormatRenoise, isRenoise, {}, nullptr, nullptr, nullptr},
        {kFormatDash, isDash, {}, nullptr, nullptr, nullptr},
        {kFormatWusik, isWusik, {".wusikprst", ".bnk"}, nullptr, nullptr, nullptr},
        {kFormatSth, isSth, {}, nullptr, nullptr, nullptr},
        {kFormatSfpack, isSfpack, {}, listSoundFont, importSoundFontFile, nullptr},
        {kFormatMs, isMs, {}, nullptr, nullptr, nullptr},
        {kFormatSoundFont, isSoundFont, {}, listSoundFont, importSoundFontFile, nullptr},
        {kFormatAprg, isAprg, {}, nullptr, nullptr, nullptr},
        {kFormatDls, isDls, {}, nullptr, nullptr, nullptr},
        {kFormatGig, isGig, {}, listGig, importGigFile, nullptr},
        {kFormatHalion, isHalion, {}, nullptr, importHalionFile, nullptr},
        {kFormatTvn, isTvn, {}, nullptr, nullptr, nullptr},
        {kFormatEmulatorX, isEmulatorX, {}, listEmulatorX, importEmulatorXFile, nullptr},
        {kFormatSfz, nullptr, {".sfz"}, nullptr, importSfzFile, nullptr},
        {kFormatKontakt, nullptr, {".nki", ".nkm"}, listKontakt, importKontaktFile, whyKontaktNotRead},
        {kFormatSts, nullptr, {".sts", ".p"}, nullptr, nullptr, nullptr},
    };
    // The vector is a function-level static built on the first call, so the span stays valid for
    // the whole program.
    return table;
}

const Importer* importerFor(int format)
{
    // Linear search: the first entry with that code wins, and an unknown code gives null.
    for (const Importer& importer : importers())
        if (importer.format == format)
            return &importer;
    return nullptr;
}

std::vector<PresetListing> listPresetsOf(int format, const std::string& path, bool display)
{
    const Importer* importer = importerFor(format);
    // An unknown format, or one without a lister, gives an empty list rather than an error.
    return importer && importer->listPresets ? importer->listPresets(path, display) : std::vector<PresetListing>{};
}

} // namespace tv
