// The command table. Engine settings that blocks read go to the engine as
// messages through the control queue, and the settings file is written once
// a block has taken them; settings only the loading side reads are written
// with the loading lock held; everything that reloads or frees samples runs
// on the loading side through the hand-over.
#include "editor/Commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>

#include "core/EditorHost.h"
#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "engine/GlobalControl.h"
#include "engine/Handover.h"
#include "import/LoadIntoPart.h"
#include "state/BankKeeper.h"
#include "state/BankText.h"
#include "state/EditorSettings.h"
#include "state/Export.h"
#include "state/Multi.h"
#include "state/Settings.h"

namespace tv {

// Questions handed to v.ask before a destructive command runs; each "\r\n" pair starts a new line
// of the dialog text.
const char* const kAskMultiReset = "MULTI Reset:\r\nClear project and multi settings ?";
const char* const kAskSetupReset = "SETUP Reset:\r\nAll plugin settings will be set to default.";
const char* const kAskClearPart = "Clear channel settings ?";
const char* const kAskUnload = "Unload instrument ?";
const char* const kAskFontReset = "Reset font settings ?";
const char* const kAskDelete = "Delete Instrument ?";
const char* const kAskInstrumentReset = "Instrument Reset ?";
const char* const kAskUnlinkForPreset =
    "Other parts play this part's font.\r\nOne preset cannot serve them: they keep\r\nthe font they play and are unlinked.\r\nLoad the preset ?";
const char* const kAskDeleteAndReset = "Delete and Instrument Reset ?";
// Set as v.message when the chosen stereo output count differs from the count the engine runs with
// now.
const char* const kOutputsChanged = "I/O configuration has been changed.\r\nPlease restart the plugin. \r\n";

// The streaming range's index n uses entry n - 1, and index 0 means Off (preload 0). For example,
// index 3 gives 500. Indices 1..15 cover all 15 entries.
const int kStreamingPreloads[15] = {1, 100, 250, 500, 750, 1000, 2000, 3000, 4000, 5000, 10000, 15000, 20000, 25000, 30000};
// Indexed directly by the stream buffer range's index 0..9. For example, index 4 stores 65536
// bytes in StreamingSize.
const int kStreamBufferBytes[10] = {16384, 24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144, 393216};
// Index 6 gives 0. An item is checked when the engine's master level, rounded to a whole number,
// equals its entry.
const int kMasterLevels[13] = {24, 18, 12, 9, 6, 3, 0, -3, -6, -9, -12, -18, -24};
// Written straight into the keeper's MouseWheelSpeed, with no message or loading lock.
const int kWheelSpeeds[10] = {1, 2, 3, 4, 5, 10, 15, 20, 100, 101};
// Used by the velocity range for indices 0..10. Index 11 sends 0 instead of reading past the
// table. For example, index 5 sends 1000.
const int kVelocitySensitivities[11] = {2000, 1800, 1600, 1400, 1200, 1000, 900, 800, 700, 600, 500};

using View = EditorView::Impl;

namespace {

// Maps the quality range's index to the value sent in the Quality message and kept in
// qualityWanted.
constexpr int kQualityModes[3] = {0, 1, 2}; // 245 Normal, 246 High, 247 Medium

// The const_cast only lets const checks reach the engine. The result can be null, so callers that
// may run without an engine test it.
Engine* engineOf(const View& v)
{
    return const_cast<Sampler&>(v.instance).engine();
}

// Without an installed hook no export counts as running. The default hook reads the atomic flag
// that exportPart sets.
bool exportRunning(const View& v)
{
    return v.hooks.exportRunning && v.hooks.exportRunning();
}

// An editor setting changed: drawn again and written at once.
void editorChanged(View& v, bool relayout = false)
{
    // The layout is rebuilt before the redraw flag is set, so the next draw uses the new geometry.
    if (relayout)
        v.relayout();
    v.dirty = true;
    if (v.owner.settingsChanged)
        v.owner.settingsChanged();
}

// An engine setting went into the queue: the file is written once a block
// (or the held apply) has taken it, so it stores what the engine plays.
void sendGlobal(View& v, const ControlMessage& m)
{
    // The file is not written here. commandsTick writes it once the control queue is empty and the
    // sender has nothing waiting.
    v.send(m);
    v.settingsPending = true;
}

// Work on the loading side: with `hold` the audio thread is kept out for
// its length (records blocks read change), else only other loading work.
void onLoadingSide(View& v, bool hold, std::function<void(Engine&)> work)
{
    // With no engine the work is dropped, and neither snapshotSoon nor dirty is set.
    Engine* engine = engineOf(v);
    if (!engine)
        return;
    // The loading lock is held for the whole work, so it never overlaps other loading work. With
    // hold, the handover hold is also taken inside the lock, keeping the audio thread out as well.
    auto run = [engine, hold, work = std::move(work)] {
        LoadingLock lock(engine->handover);
        if (hold) {
            HandoverHold held(engine->handover);
            work(*engine);
        } else {
            work(*engine);
        }
    };
    // The view is the window thread's: the work leaves it alone and the
    // view looks at the engine again soon.
    if (v.hooks.runLoading)
        v.hooks.runLoading(run);
    else
        run();
    // The work may still be queued on the loading side, so the view only asks for a fresh snapshot
    // rather than reading the engine now.
    v.snapshotSoon = true;
    v.dirty = true;
}

// A loading-side setting changed: written with the loading lock held, then
// the settings file.
void loadingSetting(View& v, std::function<void(Engine&)> change)
{
    // Never waits for a running load: what cannot be written now waits for
    // the tick after the load, and the settings file is written then.
    v.loadingSettings.push_back(std::move(change));
    // The immediate tick applies the change at once if the loading lock is free. Otherwise the
    // change stays queued and later ticks retry it.
    v.commandsTick();
}

// Only parts with LinkedPart 0 reload. Linked parts are skipped, so they do not reload on their
// own.
void reloadAll(View& v)
{
    Sampler& instance = v.instance;
    onLoadingSide(v, false, [&instance](Engine& e) {
        for (int p = 0; p < kMidiParts; ++p)
            if (e.parts[p].instrument && e.parts[p].LinkedPart == 0)
                reloadPart(instance.keeper(), e, instance.partLoader(), p);
    });
}

void unloadSelected(View& v)
{
    // The selection is read at click time, so a later change of selected part does not redirect
    // the queued unload.
    const int part = v.selectedPart;
    onLoadingSide(v, false, [part](Engine& e) {
        // Linked parts keep the instrument; it is freed only when no part
        // and no sounding voice plays it.
        e.replacePartInstrument(part, nullptr, 0, [](Engine&, Part& p) {
            // Clearing the link, the names and the load status makes the part read as empty in
            // commandItem's texts and in instrumentName.
            p.LinkedPart = 0;
            p.PresetName[0] = 0;
            p.FilePath[0] = 0;
            p.OrygFile[0] = 0;
            p.loadStatus = 0;
        });
    });
}

void clearSelected(View& v)
{
    // Without the hook the command does nothing; its enabled check also requires the hook.
    if (!v.hooks.clearPart)
        return;
    const int part = v.selectedPart;
    // The hook is copied into the work so the loading side never reads v.hooks, which belongs to
    // the window thread.
    auto clear = v.hooks.clearPart;
    onLoadingSide(v, false, [part, clear](Engine&) { clear(part); });
}

// The part's instrument name for the menu texts.
std::string instrumentName(const Engine& e, int part)
{
    // The preset name wins. Otherwise the text after the last '/' of the path is used, or the
    // whole path when there is no slash. For example, "/a/b/piano.sf2" gives "piano.sf2".
    const Part& p = e.parts[part];
    if (p.PresetName[0])
        return p.PresetName;
    const char* path = p.FilePath;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// "Theme" + the menu's text + ".bmp"; a PNG theme keeps its own name.
std::string themeFileName(const ThemeEntry& theme)
{
    // Only the exact suffixes ".png" and ".PNG" keep the file name. Every other theme becomes
    // "Theme" + name + ".bmp", for example "Blue" gives "ThemeBlue.bmp". Both the run and checked
    // lambdas of the theme range compare this same form.
    const std::string& f = theme.file;
    if (f.size() > 4 && (f.compare(f.size() - 4, 4, ".png") == 0 || f.compare(f.size() - 4, 4, ".PNG") == 0))
        return f;
    return std::string("Theme").append(theme.name).append(".bmp");
}

// The index is ignored; the signature only matches the enabled slot of CommandRange.
bool noExport(const View& v, int)
{
    return !exportRunning(v);
}

// An export needs its operation, no export running, and an instrument.
bool canExport(const View& v, int)
{
    // The instrument is checked on the selected part, the one the export dialog works on.
    const Engine* e = engineOf(v);
    return e && !exportRunning(v) && v.hooks.exportPart && e->parts[v.selectedPart].instrument;
}

// One table row covers ids first..last inclusive, and its functions receive the offset id - first.
// A null checked means never checked. A null enabled means always enabled.
struct CommandRange {
    int first, last;
    void (*run)(View& v, int index, unsigned modifiers);
    bool (*checked)(const View& v, int index);
    bool (*enabled)(const View& v, int index);
};

// The pointer to member lets one function flip any int field of EditorSettings. Any nonzero value
// becomes 0, and 0 becomes 1.
void editorToggle(View& v, int EditorSettings::*field, bool relayout = false)
{
    v.settings.*field = v.settings.*field ? 0 : 1;
    editorChanged(v, relayout);
}

// A one-id row whose check mark follows the field and which is always enabled.
#define TOGGLE(id, field, relayout)                                                                          \
    {id, id, [](View& v, int, unsigned) { editorToggle(v, &EditorSettings::field, relayout); },               \
     [](const View& v, int) { return v.settings.field != 0; }, nullptr}

// findCommand takes the first row whose range holds the id, so an id covered twice runs the
// earlier row.
const CommandRange kCommands[] = {
    // MIDI channel of the selected part.
    {kCmdChannelFirst, kCmdChannelFirst + 15,
     [](View& v, int n, unsigned) { v.send(settingMessage(v.selectedPart, PartSetting::MidiChannel, n)); },
     [](const View& v, int n) { return v.snapshot.parts[v.selectedPart].channel == n; }, nullptr},
    {kCmdSave, kCmdSave, [](View& v, int, unsigned) { v.saveMultiDialog(); }, nullptr,
     [](const View& v, int) { return !exportRunning(v) && bool(v.hooks.saveMulti); }},
    {kCmdOpen, kCmdOpen, [](View& v, int, unsigned) { v.openMultiDialog(); }, nullptr,
     [](const View& v, int) { return !exportRunning(v) && bool(v.hooks.openMulti); }},
    {kCmdMultiReset, kCmdMultiReset,
     [](View& v, int, unsigned) {
         // Export state and the hook are checked again when the answer comes, since they may have
         // changed while the question was open.
         v.ask(kAskMultiReset, false, [&v] {
             if (exportRunning(v) || !v.hooks.resetMulti)
                 return;
             // The hook is copied so the loading-side work holds its own function, not a reference
             // into the view.
             auto reset = v.hooks.resetMulti;
             onLoadingSide(v, false, [reset](Engine&) { reset(); });
             // The browser's part states are cleared here on the window thread, without waiting
             // for the queued reset to finish.
             v.browser.clearPartStates();
         });
     },
     nullptr, [](const View& v, int) { return !exportRunning(v) && bool(v.hooks.resetMulti); }},
    {kCmdSetupReset, kCmdSetupReset,
     [](View& v, int, unsigned) {
         v.ask(kAskSetupReset, false, [&v] {
             if (exportRunning(v))
                 return;
             Sampler& instance = v.instance;
             EditorSettings& settings = v.settings;
             // hold is true because setupReset rewrites engine state that blocks read, so the
             // audio thread is kept out for its length.
             onLoadingSide(v, true, [&instance, &settings](Engine& e) { setupReset(instance.keeper(), &e, &settings); });
             // The look, the settings file and the window size follow the reset. The requested
             // size is never below kEditorMinWidth by kEditorMinHeight.
             v.refreshLook();
             editorChanged(v);
             if (v.owner.requestSize)
                 v.owner.requestSize(std::max(settings.keWidth, kEditorMinWidth), std::max(settings.keHeight, kEditorMinHeight));
         });
     },
     nullptr, noExport},
    {kCmdClearPart, kCmdClearPart,
     [](View& v, int, unsigned) {
         v.ask(kAskClearPart, false, [&v] {
             if (!exportRunning(v))
                 clearSelected(v);
         });
     },
     nullptr, [](const View& v, int) { return !exportRunning(v) && bool(v.hooks.clearPart); }},
    // Output pair of the selected part.
    {kCmdOutputFirst, kCmdOutputFirst + 19,
     [](View& v, int n, unsigned) {
         // Only pairs up to extraOutputs are sent, the same bound the enabled check uses, so a
         // stale menu cannot pick a missing pair.
         const Engine* e = engineOf(v);
         if (e && n <= e->extraOutputs)
             v.send(settingMessage(v.selectedPart, PartSetting::Out, n));
     },
     [](const View& v, int n) { return v.snapshot.parts[v.selectedPart].Out == n; },
     [](const View& v, int n) { return engineOf(v) && n <= engineOf(v)->extraOutputs; }},
    // Links: the selected part plays another part's instrument.
    {kCmdLinkFirst, kCmdLinkFirst + 15,
     [](View& v, int n, unsigned) {
         // Linking a part to itself is ignored, as is any link while an export runs.
         const int part = v.selectedPart;
         if (n == part || exportRunning(v))
             return;
         onLoadingSide(v, false, [part, n](Engine& e) {
             // The source part may have been emptied by the time the work runs, so its instrument
             // is checked again on the loading side.
             if (!e.parts[n].instrument)
                 return;
             // The callback links the part to n as part of replacing the instrument, so the link
             // and the shared instrument are set together.
             e.replacePartInstrument(part, e.parts[n].instrument, e.presetNumber(n),
                                     [part, n](Engine& engine, Part&) { engine.linkPart(part, n); });
         });
         // The browser state of the source part is copied to the selected part on the window
         // thread, right after the work is handed over.
         v.browser.copyPartState(n, part);
     },
     nullptr,
     [](const View& v, int n) {
         const Engine* e = engineOf(v);
         return e && n != v.selectedPart && e->parts[n].instrument && !exportRunning(v);
     }},
    {kCmdImport, kCmdImport, [](View& v, int, unsigned) { v.loadDialog(); }, nullptr, noExport},
    {kCmdRemoveInstrument, kCmdRemoveInstrument,
     [](View& v, int, unsigned) {
         v.ask(kAskUnload, false, [&v] {
             if (!exportRunning(v))
                 unloadSelected(v);
         });
     },
     nullptr, noExport},
    {kCmdExportBank, kCmdExportBank, [](View& v, int, unsigned) { v.exportDialog(false); }, nullptr, canExport},
    {kCmdPatchStreaming, kCmdPatchStreaming, [](View& v, int, unsigned) { v.patchStreamingDialog(); }, nullptr,
     noExport},
    {kCmdExportSingle, kCmdExportSingle, [](View& v, int, unsigned) { v.exportDialog(true); }, nullptr, canExport},
    // Quality: Normal 245 (0), High 246 (1), Medium 247 (2).
    {kCmdQualityNormal, kCmdQualityMedium,
     [](View& v, int n, unsigned) {
         // qualityWanted and the snapshot are set at once, so the check mark moves to the new mode
         // before the engine reports it. The check prefers qualityWanted when it is 0 or more.
         ControlMessage m;
         m.kind = ControlKind::Quality;
         m.value = float(kQualityModes[n]);
         v.send(m);
         v.qualityWanted = kQualityModes[n];
         v.snapshot.quality = kQualityModes[n];
     },
     [](const View& v, int n) {
         return (v.qualityWanted >= 0 ? v.qualityWanted : v.snapshot.quality) == kQualityModes[n];
     },
     nullptr},
    // Stereo outputs, stored for the next start.
    {kCmdStereoOutputsFirst, kCmdStereoOutputsFirst + 19,
     [](View& v, int n, unsigned) {
         // Once outputs are configured, nothing can change here, matching the enabled check.
         Engine* e = engineOf(v);
         if (!e || e->configuredOutputs)
             return;
         int extra = n; // pairs beyond the main one
         // Under this one host kind, at most 15 extra pairs are stored.
         if (v.host && v.host->hostKind() == kHostEmagic)
             extra = std::min(extra, 15);
         // extraOutputsShown is only the stored choice for the next start. When it differs from
         // the running extraOutputs, the restart message is shown.
         e->extraOutputsShown = extra;
         if (extra != e->extraOutputs) {
             v.message = kOutputsChanged;
             v.dirty = true;
         }
         editorChanged(v);
     },
     [](const View& v, int n) { return engineOf(v) && engineOf(v)->extraOutputsShown == n; },
     [](const View& v, int) { return engineOf(v) && !engineOf(v)->configuredOutputs; }},
    // Disk streaming: Off, then the preload times; samples reloaded when it changed.
    {kCmdStreamingOff, kCmdStreamingOff + 15,
     [](View& v, int n, unsigned) {
         Engine* e = engineOf(v);
         // The reload that follows needs the loading side: not while a load runs.
         if (!e || exportRunning(v) || v.loads.loading())
             return;
         // The same preload as now returns early, so no needless reload of every part follows.
         const int preload = n == 0 ? 0 : kStreamingPreloads[n - 1];
         if (preload == e->StreamingPreload)
             return;
         // The setting is queued, and applied at once if the loading lock is free, before the
         // reload is handed over. This lets the reload read the new preload.
         loadingSetting(v, [preload](Engine& engine) { engine.StreamingPreload = preload; });
         reloadAll(v);
     },
     [](const View& v, int n) {
         return engineOf(v) && engineOf(v)->StreamingPreload == (n == 0 ? 0 : kStreamingPreloads[n - 1]);
     },
     noExport},
    {kCmdColorizeCustom, kCmdColorizeCustom, [](View& v, int, unsigned) { v.colorizeDialog(); }, nullptr, nullptr},
    {kCmdReceiveProgramChanges, kCmdReceiveProgramChanges,
     [](View& v, int, unsigned) {
         // The value sent is the opposite of what the engine holds now, and sendGlobal defers the
         // settings file until the engine has taken it.
         sendGlobal(v, globalMessage(GlobalSetting::ReceiveProgramChanges, seenWhole(engineOf(v)->ReceiveProgramChanges) ? 0 : 1));
     },
     [](const View& v, int) { return engineOf(v) && seenWhole(engineOf(v)->ReceiveProgramChanges) != 0; }, nullptr},
    {kCmdPolyphonyLimiter, kCmdPolyphonyLimiter, [](View& v, int, unsigned) { v.polyphonyDialog(); }, nullptr,
     nullptr},
    {kCmdMasterLevelFirst, kCmdMasterLevelFirst + 12,
     [](View& v, int n, unsigned) {
         const Engine* e = engineOf(v);
         // The message is sent only when the rounded level differs from the chosen entry, so
         // choosing the checked level writes nothing.
         if (e && std::lround(seenWhole(e->MasterLevel)) != kMasterLevels[n])
             sendGlobal(v, masterLevelMessage(kMasterLevels[n]));
     },
     [](const View& v, int n) { return engineOf(v) && std::lround(seenWhole(engineOf(v)->MasterLevel)) == kMasterLevels[n]; },
     nullptr},
    {kCmdReloadAll, kCmdReloadAll, [](View& v, int, unsigned) { reloadAll(v); }, nullptr, noExport},
    // Browser file type filters.
    {kCmdFilterFirst, kCmdFilterFirst + kBrowserFilters - 1,
     [](View& v, int n, unsigned) {
         // The filter flag flips, and the list is rebuilt at once, told whether a load is running.
         v.settings.BrowserExtFilter[n] = v.settings.BrowserExtFilter[n] ? 0 : 1;
         v.browser.relist(v.loads.loading());
         editorChanged(v);
     },
     [](const View& v, int n) { return v.settings.BrowserExtFilter[n] != 0; }, nullptr},
    // Stored colours.
    {kCmdColorFirst, kCmdColorFirst + kColorPresetSlots - 1,
     [](View& v, int n, unsigned) {
         // The preset list is read again on each use. An index past the list, or a slot without a
         // name, does nothing.
         const std::vector<ColorPreset> presets = v.colorPresetList();
         if (n >= int(presets.size()) || presets[size_t(n)].name.empty())
             return;
         v.applyColors(presets[size_t(n)].values);
     },
     nullptr, [](const View& v, int n) { return n < int(v.colorPresetList().size()); }},
    {kCmdRootDirectory, kCmdRootDirectory, [](View& v, int, unsigned) { v.folderDialog(false); }, nullptr, nullptr},
    {kCmdAddFavourite, kCmdAddFavourite, [](View& v, int, unsigned) { v.folderDialog(true); }, nullptr, nullptr},
    // Render worker threads.
    {kCmdMultiprocessingFirst, kCmdMultiprocessingFirst + 3,
     [](View& v, int n, unsigned) {
         // Index n picks the worker count: 0, 2, 4 or 8. For example, index 2 gives 4 workers. The
         // count is set with the loading lock held.
         static constexpr int kWorkers[4] = {0, 2, 4, 8};
         const int count = kWorkers[n];
         Sampler& instance = v.instance;
         loadingSetting(v, [&instance, count](Engine&) {
             // Workers run before a block may ask for them.
             instance.setWorkerCount(count);
         });
     },
     [](const View& v, int n) {
         static constexpr int kWorkers[4] = {0, 2, 4, 8};
         return v.instance.workerCount() == kWorkers[n];
     },
     nullptr},
    {1050, 1050,
     [](View& v, int, unsigned) {
         // The new flag is worked out from the engine now, but written on the loading side.
         const int on = engineOf(v)->perChannelPinLabels ? 0 : 1;
         loadingSetting(v, [on](Engine& e) { e.perChannelPinLabels = on; });
     },
     [](const View& v, int) { return engineOf(v) && engineOf(v)->perChannelPinLabels != 0; }, nullptr},
    TOGGLE(1051, ShowStatusBar, true),
    TOGGLE(1052, BrowserBig, true),
    TOGGLE(1053, ShowBrowserBackgroundLines, false),
    {kCmdFontDir, kCmdFontDir + 2, [](View& v, int n, unsigned) { v.fontDialog(n); }, nullptr, nullptr},
    {kCmdFontReset, kCmdFontReset,
     [](View& v, int, unsigned) {
         v.ask(kAskFontReset, true, [&v] {
             // Only the three font fields take their default-constructed values; every other
             // setting stays.
             const EditorSettings defaults;
             v.settings.fontDir = defaults.fontDir;
             v.settings.fontFile = defaults.fontFile;
             v.settings.fontInstr = defaults.fontInstr;
             v.refreshLook();
             editorChanged(v);
         });
     },
     nullptr, nullptr},
    TOGGLE(1058, ShowKeyboard, true),
    TOGGLE(1059, ShowMeter, true),
    {1060, 1060,
     [](View& v, int, unsigned) {
         // The meter starts again from nothing, measured by the block path.
         v.send(globalMessage(GlobalSetting::ResetLoad, 0));
         // The load meter reset is sent before the strip toggles, so the meter starts from nothing
         // when it shows again.
         editorToggle(v, &EditorSettings::ShowCPU, true);
     },
     [](const View& v, int) { return v.settings.ShowCPU != 0; }, nullptr},
    {kCmdWheelSpeedFirst, kCmdWheelSpeedFirst + 9,
     [](View& v, int n, unsigned) {
         // The speed goes straight into the keeper, and editorChanged writes it.
         v.instance.keeper().MouseWheelSpeed = kWheelSpeeds[n];
         editorChanged(v);
     },
     [](const View& v, int n) { return v.instance.keeper().MouseWheelSpeed == kWheelSpeeds[n]; }, nullptr},
    {kCmdStreamBufferFirst, kCmdStreamBufferFirst + 9,
     [](View& v, int n, unsigned) {
         // The buffer size only reaches the engine with the loading lock held, through
         // loadingSetting.
         const int bytes = kStreamBufferBytes[n];
         loadingSetting(v, [bytes](Engine& e) { e.StreamingSize = bytes; });
     },
     [](const View& v, int n) { return engineOf(v) && engineOf(v)->StreamingSize == kStreamBufferBytes[n]; },
     nullptr},
    {1085, 1085,
     [](View& v, int, unsigned) {
         // Same pattern as the pin labels: the flag is flipped from the current engine value and
         // written on the loading side.
         const int on = engineOf(v)->StreamingPrecache ? 0 : 1;
         loadingSetting(v, [on](Engine& e) { e.StreamingPrecache = on; });
     },
     [](const View& v, int) { return engineOf(v) && engineOf(v)->StreamingPrecache != 0; }, nullptr},
    TOGGLE(1094, ShowKeyboardZones, false),
    TOGGLE(1095, ShowTransparentKnobs, false),
    // Sizes; "Default" shows every strip first.
    {1101, 1110, [](View& v, int n, unsigned) { v.owner.sizeCommand(1101 + n); },
     [](const View& v, int n) {
         // Checked only when both the stored width and height equal that size exactly.
         const EditorSize& s = editorSize(n);
         return v.settings.keWidth == s.width && v.settings.keHeight == s.height;
     },
     // A size the screen's work area cannot hold is not offered: it would
     // only come back smaller, or hang past the edge.
     [](const View& v, int n) { return editorSizeFits(editorSize(n), v.screenWidth, v.screenHeight); }},
    {kCmdSizeDefault, kCmdSizeDefault,
     [](View& v, int, unsigned) {
         // Five strips are switched on and the layout rebuilt before the owner resizes, so the
         // default size is measured with every strip shown.
         EditorSettings& s = v.settings;
         s.ShowKeyboard = s.ShowMeter = s.ShowCPU = s.ShowKeyboardZones = s.ShowStatusBar = 1;
         v.relayout();
         v.owner.sizeCommand(kCmdSizeDefault);
     },
     nullptr, nullptr},
    TOGGLE(1130, ShowHiddenDirs, false),
    TOGGLE(1131, ShowSystemDirs, false),
    {kCmdVelocityFirst, kCmdVelocityOff,
     [](View& v, int n, unsigned) {
         // Index 11 sends 0; indices 0..10 use the table. Nothing is sent when the engine already
         // has that value.
         const int value = n == 11 ? 0 : kVelocitySensitivities[n];
         if (seenWhole(engineOf(v)->VelocitySensitivity) != value)
             sendGlobal(v, globalMessage(GlobalSetting::VelocitySensitivity, value));
     },
     [](const View& v, int n) {
         return engineOf(v) && seenWhole(engineOf(v)->VelocitySensitivity) == (n == 11 ? 0 : kVelocitySensitivities[n]);
     },
     nullptr},
    TOGGLE(1161, RedMute, false),
    TOGGLE(1170, UseKeyCommandsOff, false),
    TOGGLE(1174, UseMouseWheelOff, false),
    {1175, 1177,
     [](View& v, int n, unsigned) {
         // The mode is stored as 1..3. Key focus becomes 0 for the first item and n + 1 otherwise,
         // so index 2 gives 3. The host focus copies it.
         v.settings.UseKeyMouseMode = n + 1;
         v.keyFocus = n == 0 ? 0 : n + 1;
         v.keyFocusHost = v.keyFocus;
         editorChanged(v);
     },
     [](const View& v, int n) { return v.settings.UseKeyMouseMode == n + 1; }, nullptr},
    {1178, 1179, [](View& v, int n, unsigned) { v.settings.UseEnterMode = n; editorChanged(v); },
     [](const View& v, int n) { return v.settings.UseEnterMode == n; }, nullptr},
    {1180, 1181, [](View& v, int n, unsigned) { v.settings.UseTabKeyMode = n; editorChanged(v); },
     [](const View& v, int n) { return v.settings.UseTabKeyMode == n; }, nullptr},
    {1190, 1192, [](View& v, int n, unsigned) { v.settings.MiddleC = n; editorChanged(v); },
     [](const View& v, int n) { return v.settings.MiddleC == n; }, nullptr},
    {1200, 1201,
     [](View& v, int n, unsigned) {
         Engine* e = engineOf(v);
         // Index 0 flips the clear-before-patch-load flag and index 1 the clear-before-sample-load
         // flag. The new value comes from the engine now.
         const int on = (n == 0 ? e->ClearBeforePatchLoad : e->ClearBeforeSampleLoad) ? 0 : 1;
         loadingSetting(v, [n, on](Engine& engine) {
             (n == 0 ? engine.ClearBeforePatchLoad : engine.ClearBeforeSampleLoad) = on;
         });
     },
     [](const View& v, int n) {
         const Engine* e = engineOf(v);
         return e && (n == 0 ? e->ClearBeforePatchLoad : e->ClearBeforeSampleLoad) != 0;
     },
     nullptr},
    {kCmdMidiAutomation, kCmdMidiAutomation, [](View& v, int, unsigned) { v.midiAutomationDialog(); }, nullptr,
     nullptr},
    {kCmdMidiFilter, kCmdMidiFilter, [](View& v, int, unsigned) { v.midiFilterDialog(); }, nullptr, nullptr},
    {kCmdAdvancedImport, kCmdAdvancedImport, [](View& v, int, unsigned) { v.advancedImportDialog(); }, nullptr,
     nullptr},
    {kCmdNoteOffFirst, kCmdNoteOffFirst + 2,
     [](View& v, int n, unsigned) {
         // The selected part travels in the message, so the engine changes only that part's mode.
         // The check reads the snapshot of the selected part.
         v.send(globalMessage(GlobalSetting::NoteOffMode, n, v.selectedPart));
     },
     [](const View& v, int n) { return v.snapshot.selected.NoteOffMode == n; }, nullptr},
    {kCmdThemeFirst, kCmdThemeFirst + kThemeMenuItems - 1,
     [](View& v, int n, unsigned) {
         // The theme list is read again on each use. An index past it does nothing, and the stored
         // Theme is the name themeFileName builds.
         const std::vector<ThemeEntry> themes = v.themeEntries();
         if (n >= int(themes.size()))
             return;
         v.settings.Theme = themeFileName(themes[size_t(n)]);
         v.refreshLook();
         editorChanged(v);
     },
     [](const View& v, int n) {
         const std::vector<ThemeEntry> themes = v.themeEntries();
         return n < int(themes.size()) && v.settings.Theme == themeFileName(themes[size_t(n)]);
     },
     [](const View& v, int n) { return n < int(v.themeEntries().size()); }},
    {kCmdVoiceOptions, kCmdVoiceOptions, [](View& v, int, unsigned) { v.voiceOptionsDialog(); }, nullptr, nullptr},
    {kCmdOneShotFirst, kCmdOneShotFirst + 2,
     [](View& v, int n, unsigned) {
         v.send(globalMessage(GlobalSetting::OneShotMode, n, v.selectedPart));
     },
     [](const View& v, int n) { return v.snapshot.selected.OneShotMode == n; }, nullptr},
    // Favourite folders; with Control the favourite goes.
    {kCmdFavouriteFirst, kCmdFavouriteFirst + 499,
     [](View& v, int n, unsigned modifiers) {
         // With Control held the favourite at n is removed; otherwise it becomes the browser root.
         // An index past the list does nothing.
         const std::vector<std::string> favourites = v.browser.favourites();
         if (n >= int(favourites.size()))
             return;
         if (modifiers & kModControl)
             v.browser.removeFavourite(n);
         else
             v.browser.setRoot(favourites[size_t(n)]);
         editorChanged(v);
     },
     nullptr, nullptr},
};

#undef TOGGLE

// A linear scan in table order. An id in no row gives null.
const CommandRange* findCommand(int id)
{
    for (const CommandRange& c : kCommands)
        if (id >= c.first && id <= c.last)
            return &c;
    return nullptr;
}

} // namespace

// Returns false for an unknown id, no engine or a disabled row, without running anything. The
// index is the offset into the row: for example, kCmdChannelFirst + 3 runs with n = 3.
bool View::runCommand(int id, unsigned modifiers)
{
    const CommandRange* c = findCommand(id);
    if (!c || !instance.engine())
        return false;
    const int index = id - c->first;
    if (c->enabled && !c->enabled(*this, index))
        return false;
    c->run(*this, index, modifiers);
    dirty = true;
    return true;
}

// An unknown id or no engine gives a disabled item. Otherwise the check and enable state come from
// the row, and some ids get their texts below.
MenuItem View::commandItem(int id) const
{
    MenuItem item;
    item.id = id;
    const CommandRange* c = findCommand(id);
    const Engine* e = engineOf(*this);
    if (!c || !e) {
        item.disabled = true;
        return item;
    }
    const int index = id - c->first;
    item.checked = c->checked && c->checked(*this, index);
    item.disabled = c->enabled && !c->enabled(*this, index);

    // Texts that follow the selected part: read while no load changes the
    // parts, else left plain.
    Handover& handover = const_cast<Engine*>(e)->handover;
    // When a load holds the lock, the item keeps no text rather than waiting.
    if (!handover.tryLockLoading())
        return item;
    // Releases the loading lock on each return after this point.
    struct Unlock {
        Handover& h;
        ~Unlock() { h.unlockLoading(); }
    } unlock{handover};
    const Part& part = e->parts[selectedPart];
    if (id == kCmdRemoveInstrument) {
        // A linked part offers to remove the link; otherwise the text names the loaded instrument,
        // if there is one.
        if (part.LinkedPart > 0)
            item.text = "&Remove link";
        else if (part.instrument)
            item.text = "&Unload instrument: " + instrumentName(*e, selectedPart);
        else
            item.text = "&Unload instrument";
    } else if (id >= kCmdLinkFirst && id < kCmdLinkFirst + 16) {
        // Every part is named with what it plays, so the user sees where
        // the instruments are, the empty parts and this one included.
        const std::string what = index == selectedPart      ? std::string("(this part)")
                                 : e->parts[index].instrument ? instrumentName(*e, index)
                                                              : std::string("(nothing loaded)");
        // For example, part index 2 holding "piano.sf2" reads "-> Part 3 : piano.sf2".
        item.text = "-> " + partLabel(index) + " : " + what;
        // An empty source part or the selected part itself is disabled here as well.
        item.disabled = item.disabled || !e->parts[index].instrument || index == selectedPart;
    } else if (id == kCmdAdvancedImport) {
        // The "* " prefix marks a part whose advanced import options have any override set.
        item.text = std::string(advancedImportOn(part) ? "* " : "") + "&Advanced Import Options...";
    } else if (id == kCmdPatchStreaming) {
        // A PatchStreaming value of 0 or more marks the option as set for this part.
        item.text = std::string(part.PatchStreaming >= 0 ? "* " : "") + "&Patch Streaming...";
    } else if (id == kCmdVoiceOptions) {
        // Any of the three overrides marks the voice options.
        const VoiceOptions& o = part.voiceoptions;
        const bool on = o.PolyOverride || o.KillModeOverride || o.FadeTimeOverride;
        item.text = std::string(on ? "* " : "") + "&Voice Options...";
    }
    return item;
}

// With no engine, no hooks are installed, and the commands that need them stay disabled.
void installDefaultCommandHooks(View& v)
{
    Sampler& in = v.instance;
    CommandHooks& h = v.hooks;
    if (!in.engine())
        return;
    // The export's flag is read by the window while the loading thread
    // exports; the rest of its state is the loading side's.
    struct ExportRun {
        ExportState state;
        std::atomic<bool> running{false};
    };
    // Shared by every export hook and held by each of them, so the state lasts as long as any
    // hook.
    auto run = std::make_shared<ExportRun>();
    // Commands the view's own clicks ask for (the load dialog from a part's
    // instrument) run through the table unless the owner takes them.
    v.owner.command = [&v](int id) { v.runCommand(id, 0); };
    // The error string is left untouched; the result is saveMulti's result.
    h.saveMulti = [&in](const std::string& path, std::string&) {
        return saveMulti(in.keeper(), *in.engine(), in.partLoader(), path);
    };
    h.openMulti = [&in](const std::string& path) { return openMulti(in.keeper(), *in.engine(), in.partLoader(), path); };
    h.resetMulti = [&in] { resetMulti(in.keeper(), *in.engine()); };
    h.clearPart = [&in](int part) { clearPartSettings(*in.engine(), part); };
    h.exportRunning = [run] { return run->running.load(); };
    h.proposedExportName = [&in, run](int part, bool singlePreset) {
        // The proposed name reads parts and export state, so it is built with the loading lock
        // held.
        LoadingLock lock(in.engine()->handover);
        return proposedExportName(*in.engine(), part, singlePreset, run->state);
    };
    h.exportPart = [&in, run](int part, bool singlePreset, const std::string& path, bool useExported,
                              std::string& error) {
        // The flag is set before waiting for the lock and cleared after releasing it, so the
        // window sees an export as running for the whole call.
        run->running = true;
        bool ok = false;
        {
            LoadingLock lock(in.engine()->handover);
            ok = exportPart(*in.engine(), run->state, part, singlePreset, false, path,
                            useExported ? ExportAnswer::Yes : ExportAnswer::No, error);
            run->state.running = false;
        }
        run->running = false;
        return ok;
    };
}

// Runs queued loading-side settings and writes the settings file for engine settings. Each half
// may wait for later ticks.
void View::commandsTick()
{
    Engine* engine = instance.engine();
    // Runs only when changes are queued and the loading lock is free right now. Otherwise the
    // queue waits for the next tick.
    if (!loadingSettings.empty() && engine && engine->handover.tryLockLoading()) {
        // Changes run in the order they were queued and are then dropped, followed by one settings
        // write.
        for (auto& change : loadingSettings)
            change(*engine);
        engine->handover.unlockLoading();
        loadingSettings.clear();
        snapshotSoon = true;
        dirty = true;
        if (owner.settingsChanged)
            owner.settingsChanged();
    }
    // Engine settings are written once the engine has them.
    if (settingsPending && instance.controls().empty() && !sender.waiting()) {
        // Cleared before the write, so one write covers every engine setting sent so far.
        settingsPending = false;
        if (owner.settingsChanged)
            owner.settingsChanged();
    }
}

// True when any override or option flag of the part's advanced import is set.
bool View::advancedImportOn(const Part& part)
{
    const AdvImportOptions& a = part.AdvImport;
    return a.MemAllocOverride || a.DynamicOverride || a.LengthOverride || a.VelOverride || a.KeyOverride ||
           a.Filter || a.Env || a.Tune || a.Mod || a.Vol || a.Pan || a.ProgChange || a.IgnoreLoop || a.KeySwitch ||
           a.CtrlSwitch || a.NoteOffSwitch;
}

std::string View::partLabel(int part) const
{
    // Parts are counted from 0 and shown from 1, so part 0 is "Part 1".
    return "Part " + std::to_string(part + 1);
}

} // namespace tv
