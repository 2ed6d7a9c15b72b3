#include "import/Recognition.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "import/emux/EmulatorX.h"
#include "import/halion/Halion.h"
#include "import/kontakt/KontaktImport.h"
#include "import/kontakt/KontaktText.h"
#include "import/sf2/SoundFont.h"
#include "import/gig/GigImport.h"
#include "import/sfz/SfzImport.h"
#include "import/bank/ExportedBank.h"
#include "samples/LoadPipeline.h"
#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

std::string lowerExtension(std::string_view path)
{
    return std::string(extensionOf(path).lower().view());
}

bool isSampleFile(std::string_view path)
{
    const std::string e = lowerExtension(path);
    return e == ".wav" || e == ".aif" || e == ".aiff" || e == ".aifc";
}

int recognizeFormat(BinaryFile& file, std::string_view path)
{
    char head[32] = {};
    if (file.readAt(0, head, sizeof head) < 12)
        return kFormatUnknown;
    auto at = [&](size_t offset, const char* text) { return std::memcmp(head + offset, text, std::strlen(text)) == 0; };
    const std::string e = lowerExtension(path);

    int code = kFormatUnknown;
    if (e == ".sfz")
        code = kFormatSfz;
    else if (e == ".nki" || e == ".nkm")
        code = kFormatKontakt;
    else if (e == ".wusikprst" || e == ".bnk")
        code = kFormatWusik;
    else if (e == ".sts" || e == ".p")
        code = kFormatSts;

    // Content decides where it can, each rule overriding the ones before.
    if (e == ".exb" && at(0, "FORM") && at(8, "E5B0"))
        code = kFormatEmulatorX;
    if (e == ".tvn" && at(0, "NHDR"))
        code = kFormatTvn;
    if (at(0, "CcnK") && (at(8, "FPCh") || at(8, "FBCh")))
        code = kFormatHalion;
    if (at(0, "RIFF")) {
        if (at(8, "DLS "))
            code = e == ".dls" ? kFormatDls : kFormatGig;
        if (at(8, "APRG"))
            code = kFormatAprg;
        if (at(8, "sfbk"))
            code = kFormatSoundFont;
    }
    if (at(0, "Ms10100M") || at(0, "Ms10100B"))
        code = kFormatMs;
    if (at(0, "sfp "))
        code = kFormatSfpack;
    if (at(0, "STH"))
        code = kFormatSth;
    if (at(0, "WusikSND"))
        code = kFormatWusik;
    if (at(0, "DASH"))
        code = kFormatDash;
    if ((e == ".xrni" || e == ".xrns") && at(0, "PK"))
        code = kFormatRenoise;
    if (at(0, "RIFF") && at(8, "KORVBANK"))
        code = kFormatExportedBank;
    return code;
}

int importByFormat(InstrumentLoader& loader, BinaryFile& file, const std::string& path)
{
    // Each importer is added here as it is written; until then its files
    // load as empty instruments, like every format nothing reads.
    const int format = recognizeFormat(file, path);
    if (format == kFormatSoundFont || format == kFormatSfpack) {
        SoundFontDecoding decoding;
        decoding.path = path;
        decoding.cacheFolder = loader.cacheFolder;
        decoding.progress = [&loader](int done, int total) {
            loader.setProgress(loader.progress, int(int64_t(done) * 1000 / std::max(total, 1)));
        };
        importSoundFont(file, loader.tables, &decoding);
        if (!decoding.failed.empty()) {
            char text[1024];
            std::snprintf(text, sizeof text,
                          "%s\r\n%i compressed samples could not be decoded and stay silent (the first is \"%s\").",
                          path.c_str(), int(decoding.failed.size()), decoding.failed.front().c_str());
            loader.problems.push_back(text);
        }
    }
    if (format == kFormatSfz) {
        SfzImportResult result = importSfz(path, loader.tables, loader.cacheFolder);
        loader.notes.insert(loader.notes.end(), result.notes.begin(), result.notes.end());
    }
    if (format == kFormatKontakt) {
        KontaktImportResult result = readKontaktFile(path, loader.tables, loader.cacheFolder);
        loader.problems.insert(loader.problems.end(), result.problems.begin(), result.problems.end());
        loader.notes.insert(loader.notes.end(), result.notes.begin(), result.notes.end());
    }
    if (format == kFormatEmulatorX && !readEmulatorXBank(path, loader.tables, &loader.notes))
        loader.problems.push_back(path + "\r\nThe Emulator X bank could not be read.");
    if (format == kFormatHalion)
        readHalionFile(path, loader.tables, &loader.notes);
    if (format == kFormatGig) {
        GigImportResult result = importGig(file, path, loader.tables, loader.requestedPreset, loader.cacheFolder);
        loader.problems.insert(loader.problems.end(), result.problems.begin(), result.problems.end());
    }
    if (format == kFormatExportedBank)
        loader.directFilled = readExportedBank(path, loader.direct, loader.requestedPreset, loader.options);
    return format;
}

std::string whyNotRead(const std::string& path)
{
    const std::string e = lowerExtension(path);
    if (e == ".nki" || e == ".nkm") {
        BinaryFile file(path);
        char head[32] = {};
        const size_t n = file.isOpen() ? file.readAt(0, head, sizeof head) : 0;
        if (std::string later = laterKontaktVersion(std::string_view(head, n)); !later.empty())
            return later;
    }
    return "not an instrument file this version reads";
}

} // namespace tv
