/*
 * Implements the two inspection commands: one lists the presets of an instrument file, the other
 * loads a file into one MIDI part and prints its presets, zones, samples and loader notes. Both
 * check first that the file opens. The preset listing asks the matching importer, or the
 * collection reader for ".col" files, to list presets without loading. Only when neither applies
 * does it load the file into instrument slot 0 of a fresh Workspace. Exit codes are 0 on success,
 * 1 when nothing is readable or found, and 2 on a usage error.
 */
#include "app/InstrumentCommands.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/Importer.h"
#include "import/Recognition.h"
#include "import/sfz/SfzRegion.h"
#include "model/NoteNames.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"
#include "state/BankKeeper.h"
#include "state/Collection.h"
#include "state/EditorSettings.h"
#include "state/Settings.h"
#include "app/TerminalProgress.h"
#include "util/BinaryFile.h"
#include "util/Places.h"

namespace tv {

namespace {

// A fresh engine plus a PartLoader whose progress goes to a terminal bar and whose messages go to
// stderr; engine is declared first so it is built before loader takes a reference to it.
struct Workspace {
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    PartLoader loader{*engine};
    TerminalProgress progress{"loading"};

    Workspace()
    {
        // The callback captures this, so progress is drawn through this workspace's own bar.
        loader.loader.onProgress = [this](const InstrumentLoader& l) {
            // Falls back to subProgress while the overall progress is still zero, so a loader
            // reporting only sub-steps still moves the bar.
            progress.show(l.progress > 0 ? l.progress : l.subProgress);
        };
        loader.showMessage = [](const std::string& text, const std::string&) {
            std::fprintf(stderr, "tarvidonix: %s\n", text.c_str());
        };
        loader.sampleLoader.showMessage = [](const std::string& text) {
            std::fprintf(stderr, "tarvidonix: %s\n", text.c_str());
        };
    }
};

// Opens the file only to test it and prints the error itself, so callers just return 1.
bool checkReadable(const char* path)
{
    BinaryFile file(path);
    if (file.isOpen())
        return true;
    std::fprintf(stderr, "tarvidonix: %s: cannot open the file\n", path);
    return false;
}

// Keys are named as the editor names them: Middle C where the user's settings put it.
int middleCSetting()
{
    BankKeeper keeper;
    // The settings are found next to the running module, whose path is taken from this function's
    // own address.
    keeper.setModulePath(modulePathOf(reinterpret_cast<const void*>(&middleCSetting)));
    EditorSettings editor;
    loadSettings(keeper, nullptr, &editor);
    return editor.MiddleC;
}

void describeZone(int index, const Preset& preset, const Zone& z, int middleC)
{
    // First line of a zone: ranges, root, loop, tuning, volume and pan, with keys both named (by
    // the user's Middle C) and numbered.
    std::printf("    zone %i: keys %s to %s (%i-%i) vel %i-%i root %s (%i) loop %i (%i-%i) tune %+d st %+.1f ct "
                "track %i vol %.3f pan %i\n",
                index, noteName(z.keyLow, middleC).c_str(), noteName(z.keyHigh, middleC).c_str(), z.keyLow,
                z.keyHigh, z.velLow, z.velHigh, noteName(z.rootKey, middleC).c_str(), z.rootKey, z.loopMode,
                z.loopStart, z.loopEnd, z.coarseTune, double(z.fineTune), z.keyTrack, double(z.volume), z.pan);
    std::printf("      amp A %.4g H %.4g D %.4g S %.3f R %.4g  filter %.0f Hz res %.1f dB env x%.3f "
                "A %.4g H %.4g D %.4g S %.3f R %.4g  sample %i",
                double(z.ampAttack), double(z.ampHold), double(z.ampDecay), double(z.ampSustain),
                double(z.ampRelease), double(z.cutoff), double(z.resonance), double(z.filterEnvRatio),
                double(z.filterAttack), double(z.filterHold), double(z.filterDecay), double(z.filterSustain),
                double(z.filterRelease), z.sampleIndex);
    // Choke group and condition count are printed only when nonzero.
    if (z.exclusiveGroup)
        std::printf(" choke %i", z.exclusiveGroup);
    if (z.conditionCount)
        std::printf(" conditions %i", z.conditionCount);
    std::printf("\n");
    // Fields that only SoundFont zones carry; other zones skip these two lines.
    if (z.soundFont) {
        std::printf("      soundfont amp delay %.4g key>hold %+.0f key>decay %+.0f tc  modenv delay %.4g "
                    "key>hold %+.0f key>decay %+.0f tc >pitch %+i ct  start %i end %i\n",
                    double(z.ampDelay), double(z.keyToAmpHold), double(z.keyToAmpDecay), double(z.filterDelay),
                    double(z.keyToFilterHold), double(z.keyToFilterDecay), z.modEnvToPitch, z.startOffset, z.end);
        std::printf("      vibrato delay %.4g s %.3f Hz %+i ct  modlfo delay %.4g s %.3f Hz pitch %+i ct "
                    "cutoff x%.3f volume x%.3f\n",
                    double(z.vibLfoDelay), double(z.vibLfoFreq), z.vibLfoToPitch, double(z.modLfoDelay),
                    double(z.modLfoFreq), z.modLfoToPitch, double(z.lfoCutoffFactor), double(z.lfoVolumeFactor));
    }
    // Source, destination (a SoundFont generator number, or one of the
    // engine's own targets from 256 on), amount, amount source, transform.
    for (const ZoneModulator& m : zoneModulators(preset, z)) {
        std::printf("      modulator %04x > %i %+g x %04x transform %i\n", unsigned(m.source), int(m.destination),
                    double(m.amount), unsigned(m.amountSource), int(m.transform));
    }
    // The preset's curve count is printed once, on its first zone, by comparing addresses.
    if (preset.curveCount > 0 && &z == preset.zones)
        std::printf("      curves of the preset's own: %i\n", preset.curveCount);
    // Zones without stages get a null here and print no filter or EQ lines.
    if (const ZoneStages* stages = zoneStages(preset, z)) {
        // SFZ's names for the filter types, in ZoneFilterType's order.
        static const char* const types[] = {"off",    "lpf_2p", "lpf_1p", "hpf_1p", "lpf_2p", "hpf_2p",
                                            "bpf_2p", "brf_2p", "lpf_4p", "hpf_4p", "lpf_6p", "hpf_6p",
                                            "bpf_1p", "brf_1p", "apf_1p", "pkf_2p", "lsh",    "hsh"};
        static const char* const bands[] = {"peak", "lshelf", "hshelf"};
        for (int i = 0; i < kZoneFilters; ++i) {
            const ZoneFilter& f = stages->filters[i];
            // Off filters are skipped, as is any type past the end of the name table, so no index
            // goes out of range.
            if (f.type == kFilterOff || size_t(f.type) >= std::size(types))
                continue;
            std::printf("      filter %i %s %.0f Hz res %.1f dB gain %+.1f dB key %+i ct from %i vel %+i ct\n", i + 1,
                        types[f.type], double(f.cutoff), double(f.resonance), double(f.gain), f.keyTrack,
                        f.keyCenter, f.velTrack);
        }
        for (int b = 0; b < kZoneEqBands; ++b) {
            const ZoneEqBand& q = stages->eq[b];
            // Band types of 3 or more are printed as "peak" rather than read past the three names.
            if (q.on)
                std::printf("      eq%i %s %.0f Hz %.2f oct %+.1f dB vel %+.0f Hz %+.1f dB\n", b + 1,
                            bands[q.type < 3 ? q.type : 0], double(q.frequency), double(q.bandwidth), double(q.gain),
                            double(q.velToFrequency), double(q.velToGain));
        }
    }
}

void describeSample(int index, const Sample& s)
{
    // Name, format and layout, rate, total and resident frames; loop and tuning follow only when
    // set.
    std::printf("  sample %i \"%s\": format %i%s channels %i%s rate %.0f frames %i resident %i", index, s.name.c_str(),
                s.format, s.bigEndian ? " big-endian" : "", s.channels, s.splitStereo ? " (split)" : "",
                double(s.sampleRate), s.frames, s.residentFrames);
    if (s.loopOn)
        std::printf(" loop %i-%i", s.loopStart, s.loopEnd);
    if (s.tuneCents != 0)
        std::printf(" tune %+.1f ct", double(s.tuneCents));
    std::printf("\n");
}

} // namespace

int presetsCommand(int argc, char** argv)
{
    // argv[1] is the command word, so FILE is argv[2].
    if (argc < 3) {
        std::fprintf(stderr, "usage: tarvidonix presets FILE\n");
        return 2;
    }
    const char* path = argv[2];
    if (!checkReadable(path))
        return 1;
    // SoundFonts, Emulator X banks, GigaStudio files and exported banks list
    // their presets without loading, sorted by bank and program; each says
    // in its own words when it finds none.
    {
        BinaryFile file(path);
        const int format = recognizeFormat(file, path);
        // Formats whose importers can list presets, each with its own message for an empty list.
        const struct {
            int format;
            const char* nothingFound;
        } listedFormats[] = {
            {kFormatSoundFont, "no presets found (not a SoundFont this version reads)"},
            {kFormatSfpack, "no presets found (not a SoundFont this version reads)"},
            {kFormatEmulatorX, "no presets found in this Emulator X bank"},
            {kFormatGig, "no instruments found in this GigaStudio file"},
            {kFormatExportedBank, "no presets found in this exported bank"},
        };
        for (const auto& listed : listedFormats) {
            const Importer* importer = importerFor(listed.format);
            // Only the entry matching the recognized format, with an importer that offers
            // listPresets, answers; otherwise control falls through to the collection check and
            // then to a full load.
            if (listed.format != format || !importer || !importer->listPresets)
                continue;
            const std::vector<PresetListing> presets = importer->listPresets(path, true);
            for (const PresetListing& p : presets)
                std::printf("%s\n", p.text.c_str());
            if (presets.empty())
                std::fprintf(stderr, "tarvidonix: %s: %s\n", path, listed.nothingFound);
            // An empty listing is a failure (1) even though the file opened.
            return presets.empty() ? 1 : 0;
        }
    }
    // Collections list their presets without loading.
    {
        // Collections are recognized by extension alone, compared in lower case.
        if (lowerExtension(path) == ".col") {
            const auto presets = listCollection(path, true);
            for (const CollectionPreset& p : presets)
                std::printf("%s\n", p.text.c_str());
            if (presets.empty())
                std::fprintf(stderr, "tarvidonix: %s: no presets found (no file of this collection lists any)\n",
                             path);
            return presets.empty() ? 1 : 0;
        }
    }
    Workspace w;
    Instrument& slot = w.engine->instruments[0];
    // snprintf truncates a path longer than the slot's buffer instead of overrunning it.
    std::snprintf(slot.path, sizeof slot.path, "%s", path);
    // Sample files go through the sample loader; every other file is loaded as an instrument.
    if (isSampleFile(path))
        w.loader.sampleLoader.loadSampleFile(slot, 0, false);
    else
        w.loader.loader.loadInstrument(slot, path, 0, true, false, 0);
    // Closes the progress display before the listing or error is printed.
    w.progress.finish();
    if (slot.presetCount == 0) {
        std::fprintf(stderr, "tarvidonix: %s: no presets found (%s)\n", path, whyNotRead(path).c_str());
        return 1;
    }
    for (int i = 0; i < slot.presetCount; ++i) {
        const Preset& p = slot.presets[i];
        // Bank and program are zero-padded and the program counts from 1, e.g. bank 0 program 0
        // prints "000:001".
        std::printf("%03i:%03i  %s\n", p.bank, p.program + 1, p.name);
    }
    return 0;
}

int loadAndDescribe(int argc, char** argv)
{
    // The opcode list is printed only when --sfz-opcodes is the sole argument.
    if (argc == 3 && std::string(argv[2]) == "--sfz-opcodes") {
        // What an SFZ region may set and be heard; tools compare files with it.
        for (const std::string& name : sfzHonouredOpcodes())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    const char* path = nullptr;
    // part is stored counting from 0; key -1 means no key was given.
    int part = 0, preset = 0, key = -1;
    bool whole = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the next argument with atoi; a missing value leaves target unchanged and a
        // non-number gives 0.
        auto next = [&](int& target) {
            if (i + 1 < argc)
                target = std::atoi(argv[++i]);
        };
        // A --load without a following path, and any unknown argument, are silently ignored.
        if (a == "--load" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--part")
            next(part), --part;
        else if (a == "--preset")
            next(preset);
        else if (a == "--key")
            next(key);
        else if (a == "--whole")
            whole = true;
    }
    // Accepts parts 0 to kMidiParts - 1, i.e. 1 to kMidiParts as typed.
    if (!path || part < 0 || part >= kMidiParts) {
        std::fprintf(stderr, "usage: tarvidonix info --load FILE [--part N] [--preset N] [--whole] [--key K]\n"
                     "       tarvidonix info --sfz-opcodes\n"
                     "       (--part counts the sixteen MIDI parts from 1)\n");
        return 2;
    }
    if (!checkReadable(path))
        return 1;
    Workspace w;
    // A sample file is placed with root key 60 unless --key was given, and the flag tells the
    // loader whether a key was given; an instrument file uses --preset and --whole.
    const bool loaded = isSampleFile(path) ? w.loader.loadSampleIntoPart(part, path, key < 0 ? 60 : key, key >= 0)
                                           : w.loader.loadFileIntoPart(part, path, preset, whole);
    w.progress.finish();
    const Part& p = w.engine->parts[part];
    // A load reporting success but leaving the part without an instrument is treated as failure
    // too.
    if (!loaded || !p.instrument) {
        std::fprintf(stderr, "tarvidonix: %s: nothing could be loaded\n", path);
        return 1;
    }
    const Instrument& in = *p.instrument;
    std::printf("part %i: %s\n", part + 1, in.path);
    // Reads e.g. "3 presets loaded of 10 in the file" when only some of the file's presets were
    // loaded.
    std::string presets = std::to_string(in.presetCount) + (in.presetCount == 1 ? " preset" : " presets");
    if (in.filePresetCount > in.presetCount)
        presets += " loaded of " + std::to_string(in.filePresetCount) + " in the file";
    // Both sizes are divided by 1048576 to give MB; the first is the whole engine's sample memory,
    // the second only this instrument's mapped bytes.
    std::printf("  %s, %i sample%s, %.1f MB in memory (%.1f MB of it mapped from the files), selected preset %i\n",
                presets.c_str(), in.sampleCount, in.sampleCount == 1 ? "" : "s",
                double(w.engine->sampleMemoryBytes) / 1048576.0, mappedSampleBytes(in) / 1048576.0, p.PresetNr);
    // Read once here and passed to every zone description.
    const int middleC = middleCSetting();
    for (int i = 0; i < in.presetCount; ++i) {
        const Preset& pr = in.presets[i];
        // Here the preset index counts from 0 and the program is printed raw, unlike the presets
        // listing.
        std::printf("  preset %i \"%s\" bank %i program %i, %i zone%s\n", i, pr.name, pr.bank, pr.program,
                    pr.zoneCount, pr.zoneCount == 1 ? "" : "s");
        for (int z = 0; z < pr.zoneCount; ++z)
            describeZone(z, pr, pr.zones[z], middleC);
    }
    for (int s = 0; s < in.sampleCount; ++s)
        describeSample(s, in.samples[s]);
    // Notes the instrument loader gathered while loading come last.
    for (const std::string& note : w.loader.loader.notes)
        std::printf("  %s\n", note.c_str());
    return 0;
}

} // namespace tv
