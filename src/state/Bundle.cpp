/*
 * Saves a bundle by writing each part that holds its own instrument with presets as an exported
 * bank beside the bundle file. Those parts are then pointed at their banks, and writeBankFile
 * writes the state text, which therefore names the banks. OrygFile keeps the path a part named
 * before it was pointed at a bundle bank. Every path this changes is snapshotted first, and a
 * failed bank or text write puts all of them back.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/bank/ExportedBank.h"
#include "state/BankKeeper.h"
#include "state/Multi.h"
#include "util/Path.h"

namespace tv {

namespace {

struct PartPaths {
    char FilePath[kPathBytes];
    char OrygFile[kPathBytes];
    char instrumentPath[kPathBytes];
};

void setPath(char (&target)[kPathBytes], const char* path)
{
    std::snprintf(target, sizeof target, "%s", path);
}

} // namespace

bool saveBundle(BankKeeper& keeper, Engine& engine, PartLoader& loader, const std::string& path, std::string& error)
{
    // What every part names now, to go back to if the bundle cannot be made.
    std::vector<PartPaths> before(kMidiParts);
    for (int k = 0; k < kMidiParts; ++k) {
        const Part& part = engine.parts[k];
        std::memcpy(before[size_t(k)].FilePath, part.FilePath, kPathBytes);
        std::memcpy(before[size_t(k)].OrygFile, part.OrygFile, kPathBytes);
        before[size_t(k)].instrumentPath[0] = 0;
        if (part.instrument)
            std::memcpy(before[size_t(k)].instrumentPath, part.instrument->path, kPathBytes);
    }
    const auto restore = [&]() {
        for (int k = 0; k < kMidiParts; ++k) {
            Part& part = engine.parts[k];
            std::memcpy(part.FilePath, before[size_t(k)].FilePath, kPathBytes);
            std::memcpy(part.OrygFile, before[size_t(k)].OrygFile, kPathBytes);
            if (part.instrument && (part.LinkedPart == 0))
                std::memcpy(part.instrument->path, before[size_t(k)].instrumentPath, kPathBytes);
        }
    };

    // Parts that already point at an earlier bundle's bank go back to their source file first, so
    // the OrygFile set below records that source rather than the older bank.
    for (int k = 0; k < kMidiParts; ++k) {
        Part& part = engine.parts[k];
        if (!part.OrygFile[0])
            continue;
        setPath(part.FilePath, part.OrygFile);
        // A linked part shares another part's instrument, so only the owning part rewrites the
        // instrument's path; restore keeps the same rule.
        if (part.instrument && part.LinkedPart == 0)
            setPath(part.instrument->path, part.OrygFile);
        part.OrygFile[0] = 0;
    }

    std::string base = fileNameOf(path).c_str();
    base.resize(base.size() - extensionOf(base).length());
    const std::string folder = folderOf(path).c_str();
    for (int k = 0; k < kMidiParts; ++k) {
        Part& part = engine.parts[k];
        if (part.LinkedPart != 0 || !part.instrument || part.instrument->presetCount <= 0)
            continue;
        char name[64];
        // The number is one-based and two digits: part index 2 of a bundle named Live.multi gets
        // Live-CHN03.bank in the bundle's folder.
        std::snprintf(name, sizeof name, "-CHN%02i.bank", k + 1);
        const std::string bank = folder + base + name;
        BankExportPlan plan;
        plan.addInstrument(*part.instrument);
        if (!writeExportedBank(plan, bank, error)) {
            restore();
            if (loader.showMessage)
                loader.showMessage("Can't write file.\r\n" + error, "ERR Can't write file.");
            return false;
        }
        // Remembers the file the part named before it is pointed at the bank, so a later save can
        // go back to it.
        if (!part.OrygFile[0])
            std::memcpy(part.OrygFile, part.FilePath, kPathBytes);
        setPath(part.FilePath, bank.c_str());
        setPath(part.instrument->path, bank.c_str());
    }
    // A failure here puts the paths back but leaves on disk any bank files already written.
    if (!writeBankFile(keeper, engine, path, &loader)) {
        error = path + ": cannot write";
        restore();
        return false;
    }
    return true;
}

} // namespace tv
