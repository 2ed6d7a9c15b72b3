/*
 * Saves and opens multis, and clears one part's settings or the whole multi. writeBankFile
 * snapshots the engine's settings, renders them into the keeper's bank text with writeBank and
 * replaces the file whole; saveMulti first turns parts that play an export back to their original
 * file under the loading lock, then calls it. openMulti reads the file whole into the bank text
 * and hands it to restoreBank. clearPartSettings goes through replacePartInstrument and resetMulti
 * holds the handover while it changes the engine.
 */
#include "state/Multi.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "state/BankKeeper.h"
#include "state/BankText.h"
#include "util/BinaryFile.h"
#include "util/Path.h"
#include "util/ReplaceFile.h"

namespace tv {

namespace {

// A multi is text of a few kilobytes; anything this large is not one.
constexpr int64_t kMaxMultiBytes = 64 << 20;

void setPath(char (&target)[kPathBytes], const char* path)
{
    std::snprintf(target, sizeof target, "%s", path);
}

void rememberFolder(BankKeeper& keeper, const std::string& path)
{
    // DefaultDir takes the path's folder, cut to the size of its buffer.
    std::snprintf(keeper.DefaultDir, sizeof keeper.DefaultDir, "%s", folderOf(path).c_str());
}

} // namespace

bool writeBankFile(BankKeeper& keeper, Engine& engine, const std::string& path, PartLoader* messages)
{
    if (path.size() < 3)
        return false;
    // Written from a copy the audio thread makes between two blocks: it
    // changes presets and settings while it plays.
    const auto settings = std::make_unique<EngineSettings>();
    engine.copySettings(*settings);
    writeBank(keeper, *settings);
    std::string error;
    // The text goes out as one piece; `error` is filled but only the fixed message below reaches
    // the user.
    if (replaceFile(path, {{keeper.bankText.text(), keeper.bankText.length()}}, true, &error))
        return true;
    if (messages && messages->showMessage)
        messages->showMessage("Can't write file.", "ERR Can't write file.");
    return false;
}

bool saveMulti(BankKeeper& keeper, Engine& engine, PartLoader& loader, const std::string& path)
{
    const std::string e = lowerExtension(path);
    if (e != ".spf" && e != ".sbn")
        return false;
    // Set before the extension-specific save, so a save that then fails still changes the project
    // path and DefaultDir; paths are kept to at most 2047 characters.
    keeper.projectPath = path.substr(0, 2047);
    rememberFolder(keeper, path);
    if (e == ".sbn") {
        std::string error;
        return saveBundle(keeper, engine, loader, path, error);
    }
    // A multi names the original files, not the exports made of them.
    LoadingLock loading(engine.handover);
    // FilePath, the instrument's path and OrygFile change together inside the handover change;
    // once OrygFile is cleared the part no longer records its export.
    engine.handover.change([&] {
        for (int k = 0; k < kMidiParts; ++k) {
            Part& part = engine.parts[k];
            if (part.LinkedPart != 0 || !part.OrygFile[0])
                continue;
            std::memcpy(part.FilePath, part.OrygFile, sizeof part.FilePath);
            if (part.instrument)
                setPath(part.instrument->path, part.OrygFile);
            part.OrygFile[0] = 0;
        }
    });
    return writeBankFile(keeper, engine, path, &loader);
}

bool openMulti(BankKeeper& keeper, Engine& engine, PartLoader& loader, const std::string& path)
{
    std::string text;
    BinaryFile file(path);
    // Files over 64 MiB and short reads fail before the project path or bank text is touched.
    if (!file.isOpen() || file.size() > kMaxMultiBytes)
        return false;
    text.resize(size_t(file.size()));
    if (file.readAt(0, text.data(), text.size()) != text.size())
        return false;
    // A path shorter than 3 characters leaves no project path, matching writeBankFile's refusal of
    // such paths.
    keeper.projectPath = path.size() < 3 ? std::string() : path.substr(0, 2047);
    rememberFolder(keeper, path);
    keeper.bankText.clear();
    keeper.bankText.append(text.data(), text.size());
    restoreBank(keeper, engine, loader);
    return true;
}

void clearPartSettings(Engine& engine, int k)
{
    if (k < 0 || k >= kMidiParts)
        return;
    Part& current = engine.parts[k];
    engine.replacePartInstrument(k, current.instrument, current.PresetNr, [k](Engine& e, Part& part) {
        // A full copy is taken before setPartDefaults so the fields that say what the part plays
        // can be restored from it.
        const Part kept = part;
        setPartDefaults(part);
        part.instrument = kept.instrument;
        part.PresetNr = kept.PresetNr;
        std::memcpy(part.PresetName, kept.PresetName, sizeof part.PresetName);
        std::memcpy(part.OrygFile, kept.OrygFile, sizeof part.OrygFile);
        std::memcpy(part.FilePath, kept.FilePath, sizeof part.FilePath);
        part.BankMode = kept.BankMode;
        part.LinkedPart = kept.LinkedPart;
        // Part index k listens on channel k afterwards, e.g. the part at index 3 on channel 3.
        e.midiChannel[k] = k;
        showPresetValues(part);
        e.applyMuteSolo();
    });
}

void resetMulti(BankKeeper& keeper, Engine& engine)
{
    HandoverHold hold(engine.handover);
    resetForBank(engine);
    keeper.projectPath.clear();
    for (int k = 0; k < kMidiParts; ++k)
        keeper.waveRoot[k] = keeper.collectionBank[k] = keeper.collectionProgram[k] = 0;
    // -6 dB and a gain of 0.5 agree, since 10^(-6/20) is about 0.501.
    engine.MasterLevel = -6.0f;
    engine.masterGain = 0.5f;
    engine.HQResampling = 2;
    engine.ReceiveProgramChanges = 1;
    engine.GeneralMidiLoad = 0;
    engine.VelocitySensitivity = 1000;
    engine.PolyphonyLimiter = 0;
    engine.SmoothVolumeController = 20;
    engine.SmoothCrossfadeController = 50;
}

} // namespace tv
