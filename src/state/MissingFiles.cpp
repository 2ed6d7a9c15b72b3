/*
 * Repairs the file paths and preset numbers of restored parts whose files may have moved.
 * resolvePart checks one part: a missing file is looked for in fixed places (the module folder's
 * Sounds folder, the module folder, the project folder, then the recorded original file and
 * DefaultDir), the preset is matched by a trimmed, case-folded name, and the outcome goes into
 * loadStatus. searchFolder walks a folder tree, retrying resolvePart with each file whose name
 * matches a still-missing part and keeping it only when the parts' summed status drops.
 * resolveRestoredParts runs both in turn and reports what remains; every step is logged when the
 * keeper has a log.
 */
#include "state/MissingFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "import/Importer.h"
#include "state/BankKeeper.h"
#include "state/Collection.h"
#include "util/FolderWalk.h"
#include "util/Log.h"
#include "util/Path.h"

namespace tv {

namespace {

void logLine(const BankKeeper& keeper, const std::string& text)
{
    if (keeper.log)
        keeper.log->line(text.c_str());
}

std::string comparable(std::string_view s)
{
    // Drops leading and trailing bytes at or below 32 and lowercases ASCII letters only, so "
    // Grand Piano\r\n" and "grand piano" compare equal.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

void setPath(char (&target)[kPathBytes], const std::string& path)
{
    std::snprintf(target, sizeof target, "%s", path.c_str());
}

// The first of the candidates that exists, logged as it is tried; empty
// when none does.
std::string firstExisting(const BankKeeper& keeper, const std::vector<std::string>& candidates)
{
    for (const std::string& c : candidates) {
        // An empty candidate stands for a place that does not apply, such as the project folder
        // when no project path is set.
        if (c.empty())
            continue;
        logLine(keeper, "try        = [" + c + "]");
        if (fileExists(c)) {
            logLine(keeper, "OK");
            return c;
        }
    }
    return {};
}

struct NamedPreset {
    std::string name;
    int index;
};

// The presets of a file that has a list of them; `listed` is false for the
// types whose presets are not looked up by name.
std::vector<NamedPreset> presetList(const std::string& path, const std::string& e, bool& listed)
{
    std::vector<NamedPreset> list;
    listed = true;
    if (e == ".sf2" || e == ".bank") {
        for (const PresetListing& p : listPresetsOf(e == ".sf2" ? kFormatSoundFont : kFormatExportedBank, path))
            list.push_back({p.text, p.index});
    } else if (e != ".gig" && e != ".exb") {
        listed = false;
    }
    return list;
}

// Adds up every part's loadStatus; searchFolder treats a drop in this sum as an improvement.
int statusSum(const Engine& engine)
{
    int sum = 0;
    for (int k = 0; k < kMidiParts; ++k)
        sum += engine.parts[k].loadStatus;
    return sum;
}

} // namespace

void resolvePart(BankKeeper& keeper, Engine& engine, int k)
{
    if (k < 0 || k >= kMidiParts)
        return;
    Part& part = engine.parts[k];
    // Linked parts and parts naming no file keep their loadStatus as it was.
    if (part.LinkedPart != 0 || !part.FilePath[0])
        return;
    // A path without folder is left as it is: it opens from the current
    // folder, and the text keeps naming the file as it was given.
    const std::string moduleFolder = keeper.moduleFolder;
    const std::string projectFolder = keeper.projectPath.empty() ? std::string() : folderOf(keeper.projectPath).c_str();
    const std::string name = fileNameOf(part.FilePath).c_str();
    logLine(keeper, "Chn        = " + std::to_string(k));
    logLine(keeper, "DllDir     = [" + moduleFolder + "]");
    logLine(keeper, "ProjectDir = [" + projectFolder + "]");
    logLine(keeper, "fdir       = [" + std::string(folderOf(part.FilePath).c_str()) + "]");
    logLine(keeper, "fname      = [" + name + "]");
    logLine(keeper, part.FilePath);

    if (!fileExists(part.FilePath)) {
        const std::string found =
            firstExisting(keeper, {moduleFolder + "Sounds/" + name, moduleFolder + name,
                                   projectFolder.empty() ? std::string() : projectFolder + name});
        if (!found.empty()) {
            setPath(part.FilePath, found);
        } else if (part.OrygFile[0]) {
            logLine(keeper, "OrygFile Search ...");
            logLine(keeper, part.OrygFile);
            const std::string oryg = part.OrygFile;
            const std::string orygName = fileNameOf(oryg).c_str();
            const std::string again = firstExisting(
                keeper, {oryg, moduleFolder + orygName, projectFolder.empty() ? std::string() : projectFolder + orygName,
                         keeper.DefaultDir[0] ? std::string(joinPath(keeper.DefaultDir, orygName).c_str()) : ""});
            setPath(part.FilePath, again.empty() ? oryg : again);
            part.OrygFile[0] = 0;
        }
    }

    // Still absent means status file-not-found, with PresetNr left as it was.
    if (!fileExists(part.FilePath)) {
        part.loadStatus = kLoadFileNotFound;
        return;
    }
    // Starts as preset-not-found; each branch below that finds the preset, or needs none, sets it
    // to 0.
    part.loadStatus = kLoadPresetNotFound;
    const std::string path = part.FilePath;
    const std::string e = lowerExtension(path);
    const std::string wanted = comparable(part.PresetName);
    // Sample, SFZ, FXP and NKI files are accepted without checking a preset.
    if (e == ".wav" || e == ".aif" || e == ".aiff" || e == ".sfz" || e == ".fxp" || e == ".nki") {
        part.loadStatus = 0;
        return;
    }
    if (e == ".col") {
        for (const CollectionPreset& p : listCollection(path, false))
            if (p.bank == keeper.collectionBank[k] && p.program == keeper.collectionProgram[k] - 1) {
                part.PresetNr = p.index;
                break;
            }
        part.loadStatus = 0;
        return;
    }
    bool listed = false;
    const std::vector<NamedPreset> list = presetList(path, e, listed);
    // A type without a preset list has no name to miss.
    if (!listed) {
        part.loadStatus = 0;
        return;
    }
    // A file with a single preset is taken whatever its name.
    if (list.size() == 1) {
        part.loadStatus = 0;
        part.PresetNr = 0;
        return;
    }
    for (const NamedPreset& p : list)
        if (!wanted.empty() && comparable(p.name) == wanted) {
            part.loadStatus = 0;
            part.PresetNr = p.index;
            return;
        }
}

int searchFolder(BankKeeper& keeper, Engine& engine, const std::string& folder)
{
    // True while some unlinked part that names a file has a nonzero status; the walk callback
    // returns it to keep going or stop.
    const auto missing = [&engine]() {
        for (int k = 0; k < kMidiParts; ++k)
            if (engine.parts[k].loadStatus != 0 && engine.parts[k].LinkedPart == 0 && engine.parts[k].FilePath[0])
                return true;
        return false;
    };
    int tried = 0;
    if (!missing())
        return 0;
    walkFolder(folder, FolderWalkOptions{}, [&](const std::string&, const std::string& n, const std::string& full) {
        const std::string lowered = comparable(n);
        for (int k = 0; k < kMidiParts; ++k) {
            Part& part = engine.parts[k];
            // Matching uses the file name only, case-folded, ignoring the folder the part named.
            if (part.loadStatus == 0 || part.LinkedPart != 0 || !part.FilePath[0]
                || comparable(fileNameOf(part.FilePath).view()) != lowered)
                continue;
            // A file of the right name that is no better (its preset is
            // not found by name either) does not replace the path.
            const std::string before = part.FilePath;
            const int statusBefore = part.loadStatus;
            const int sumBefore = statusSum(engine);
            setPath(part.FilePath, full);
            resolvePart(keeper, engine, k);
            // Counts every attempt, including those undone below.
            ++tried;
            // A part going from 1 to 0 lowers the sum and keeps the new path; going from 1 to 2
            // (file found, preset not) raises it, so the old path and status return.
            if (statusSum(engine) >= sumBefore) {
                setPath(part.FilePath, before);
                part.loadStatus = statusBefore;
            }
        }
        return missing();
    });
    return tried;
}

void resolveRestoredParts(BankKeeper& keeper, Engine& engine, PartLoader& loader)
{
    for (int k = 0; k < kMidiParts; ++k)
        resolvePart(keeper, engine, k);
    bool fileMissing = false;
    for (int k = 0; k < kMidiParts; ++k)
        fileMissing = fileMissing || (engine.parts[k].loadStatus & kLoadFileNotFound);
    if (fileMissing && !keeper.projectPath.empty())
        searchFolder(keeper, engine, folderOf(keeper.projectPath).c_str());

    std::string box, line;
    // Each part still unresolved adds one line to `box`, the multi-line dialog text, and one piece
    // to `line`, the single-line form of the same list.
    for (int k = 0; k < kMidiParts; ++k) {
        const Part& part = engine.parts[k];
        if (part.loadStatus == 0 || part.LinkedPart != 0 || !part.FilePath[0])
            continue;
        // Sized for two path-length strings plus the format text; snprintf cuts whatever does not
        // fit.
        char text[kPathBytes * 2 + 64];
        std::snprintf(text, sizeof text, "    #%02i: [%s\\%s]\r\n", k + 1, fileNameOf(part.FilePath).c_str(),
                      part.PresetName);
        box += text;
        std::snprintf(text, sizeof text, " #%02i [%s\\%s] ", k + 1, fileNameOf(part.FilePath).c_str(), part.PresetName);
        line += text;
        logLine(keeper, std::string(part.loadStatus & kLoadFileNotFound ? "Missing file: " : "Missing preset: ")
                            + part.FilePath + " (" + part.PresetName + ")");
    }
    // Nothing is shown when every part resolved or the loader has no message callback.
    if (!box.empty() && loader.showMessage)
        loader.showMessage("ERR Can't find file or patch: \r\n" + box + "\r\n", "ERR Can't find file or patch: " + line);
}

} // namespace tv
