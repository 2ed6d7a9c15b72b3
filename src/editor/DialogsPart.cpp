// The selected part's option panels: voices, import options and streaming.
// Voice options reach the engine through the queue; import options and the
// streaming setting are the loading side's and are written with its lock,
// and a streaming change reloads the samples through the hand-over.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "engine/GlobalControl.h"
#include "import/LoadIntoPart.h"
#include "state/BankKeeper.h"
#include "state/BankText.h"

namespace tv {

using View = EditorView::Impl;

namespace {

// The streaming panel's 27 steps.
int preloadStep(int index)
{
    // Maps a slider index to a preload value: 0 or below gives -1, which preloadLabel shows as
    // global disk streaming, 1 gives 0 (OFF) and 2 gives 1 (shown as 0 ms). After that come steps
    // of 100 up to index 12, of 1000 up to 21 and of 10000 up to 26, so index 5 gives 300, 13
    // gives 2000 and 26 gives 60000.
    if (index <= 0)
        return -1;
    if (index == 1)
        return 0;
    if (index == 2)
        return 1;
    if (index <= 12)
        return (index - 2) * 100;     // 100..1000
    if (index <= 21)
        return (index - 11) * 1000;   // 2000..10000
    return (index - 20) * 10000;      // 20000..60000
}

// Scans all 27 steps for the one nearest a stored preload. The strict comparison keeps the lower
// index on a tie, so 1500 maps to index 12 (1000) rather than 13 (2000), anything above 60000
// lands on 26 and any negative value on 0.
int preloadIndex(int preload)
{
    int best = 0;
    for (int i = 0; i < 27; ++i)
        if (std::abs(preloadStep(i) - preload) < std::abs(preloadStep(best) - preload))
            best = i;
    return best;
}

} // namespace

// Any negative preload reads as global streaming. From 1000 up the value is shown in seconds with
// one decimal, so 2000 becomes "2.0 seconds" while 999 stays "999 ms".
std::string preloadLabel(int preload)
{
    char text[64];
    if (preload < 0)
        return "Preload Time: Global Disk Streaming";
    if (preload == 0)
        return "Preload Time: OFF";
    if (preload == 1)
        return "Preload Time: 0 ms";
    if (preload < 1000)
        std::snprintf(text, sizeof text, "Preload Time: %i ms", preload);
    else
        std::snprintf(text, sizeof text, "Preload Time: %.1f seconds", preload / 1000.0);
    return text;
}

void View::voiceOptionsDialog()
{
    // The part is fixed when the dialog opens and is captured by the handler, so changing the
    // selection while the dialog is open does not redirect the settings.
    const int part = selectedPart;
    const VoiceOptions o = instance.engine()->parts[part].voiceoptions;
    auto d = std::make_unique<Dialog>("Voice Options...", 400, 230);
    // Each number is added directly after its checkbox, so the handler reads it at the checkbox's
    // index plus one; a control inserted between them would shift those reads.
    const int voices = d->check(" Voices: ", {12, 10, 130, 22}, o.PolyOverride != 0);
    d->number({150, 10, 80, 22}, o.Poly, 0, 256, voices);
    d->label("voices", {238, 10, 80, 22});
    const int fade = d->check(" Fade Time: ", {12, 38, 130, 22}, o.FadeTimeOverride != 0);
    d->number({150, 38, 80, 22}, o.FadeTime, 0, 100000, fade);
    d->label("ms", {238, 38, 80, 22});
    const int kill = d->check(" Voice Kill Mode: ", {12, 66, 150, 22}, o.KillModeOverride != 0);
    static const char* const modes[5] = {"Kill Any", "Kill Oldest", "Kill Newest", "Kill Highest note", "Kill Lowest note"};
    // The five radios form group 1, and the stored KillMode picks which one starts selected; a
    // KillMode outside 0..4 leaves none selected.
    for (int m = 0; m < 5; ++m)
        d->radio(modes[m], {170, 66 + m * 20, 200, 20}, 1, o.KillMode == m, kill);
    d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    d->onButton = [this, part, voices, fade, kill](Dialog& dlg, int button) {
        if (button != kDialogOk)
            return true;
        // Each setting goes out with its override flag, so an unchecked box still sends its value.
        // A negative radio choice is sent as 0.
        send(globalMessage(GlobalSetting::VoicePoly, dlg.value(voices + 1), part, dlg.checked(voices)));
        send(globalMessage(GlobalSetting::VoiceFadeTime, dlg.value(fade + 1), part, dlg.checked(fade)));
        send(globalMessage(GlobalSetting::VoiceKillMode, std::max(0, dlg.radioChoice(1)), part, dlg.checked(kill)));
        return true;
    };
    showDialog(std::move(d));
}

void View::advancedImportDialog()
{
    const int part = selectedPart;
    const AdvImportOptions a = instance.engine()->parts[part].AdvImport;
    // The height fits 16 rows of 22 px (five with values and eleven plain flags) plus room for the
    // buttons.
    auto d = std::make_unique<Dialog>("Advanced Import Options...", 460, 16 * 22 + 60);
    int y = 8;
    // Adds a checkbox at the current y and moves y down one row, which is why every control
    // sharing that row is placed at y - 22.
    auto row = [&](const char* text, int on) {
        const int i = d->check(text, {12, y, 250, 20}, on != 0);
        y += 22;
        return i;
    };
    const int mem = row("Maximum sample memory allocation:", a.MemAllocOverride);
    d->number({270, y - 22, 80, 20}, a.MemAlloc, 0, 1 << 20, mem);
    d->label("MB", {356, y - 22, 40, 20});
    const int len = row("Sample length:", a.LengthOverride);
    {
        // The number's text is replaced so that lengths under one second show three decimals and
        // the rest show none: 0.25 appears as "0.250" and 12.6 as "13".
        const int n = d->number({270, y - 22, 80, 20}, a.Length, 0, 100000, len);
        char text[32];
        std::snprintf(text, sizeof text, a.Length < 1 ? "%.3f" : "%.0f", double(a.Length));
        d->control(n).text = text;
    }
    d->label("seconds", {356, y - 22, 60, 20});
    const int dyn = row("Proportional dynamic layers:", a.DynamicOverride);
    d->number({270, y - 22, 80, 20}, a.Dynamic, 0, 128, dyn);
    // A range row holds checkbox, low number, dash label and high number in that order, so the
    // handler reads low at +1 and high at +3. The key row below repeats this layout.
    const int vel = row("Limit velocity range:", a.VelOverride);
    d->number({270, y - 22, 50, 20}, a.VelL, 0, 127, vel);
    d->label("-", {324, y - 22, 10, 20});
    d->number({336, y - 22, 50, 20}, a.VelH, 0, 127, vel);
    const int key = row("Limit key range:", a.KeyOverride);
    d->number({270, y - 22, 50, 20}, a.KeyL, 0, 127, key);
    d->label("-", {324, y - 22, 10, 20});
    d->number({336, y - 22, 50, 20}, a.KeyH, 0, 127, key);
    // The ten rows after this one take the next consecutive indices, so the handler reaches all
    // eleven flags as filter + 0..10; their order must match the pointer array in the handler.
    const int filter = row("Do not import filter settings", a.Filter);
    row("Do not import envelope settings", a.Env);
    row("Do not import tune settings", a.Tune);
    row("Do not import modulation settings", a.Mod);
    row("Do not import volume/gain settings", a.Vol);
    row("Do not import pan settings", a.Pan);
    row("Renumber Program Change values", a.ProgChange);
    row("Ignore loop", a.IgnoreLoop);
    row("Ignore Keyswitching", a.KeySwitch);
    row("Ignore Controller switching", a.CtrlSwitch);
    row("Ignore NoteOff/Release samples", a.NoteOffSwitch);
    d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    d->onButton = [this, part, a, mem, len, dyn, vel, key, filter](Dialog& dlg, int button) {
        if (button != kDialogOk)
            return true;
        // Starting from the copy taken at open time keeps every field the dialog does not edit.
        AdvImportOptions n = a;
        n.MemAllocOverride = dlg.checked(mem);
        n.MemAlloc = int(dlg.value(mem + 1));
        n.LengthOverride = dlg.checked(len);
        n.Length = float(dlg.value(len + 1));
        n.DynamicOverride = dlg.checked(dyn);
        n.Dynamic = int(dlg.value(dyn + 1));
        n.VelOverride = dlg.checked(vel);
        n.VelL = int(dlg.value(vel + 1));
        n.VelH = int(dlg.value(vel + 3));
        n.KeyOverride = dlg.checked(key);
        n.KeyL = int(dlg.value(key + 1));
        n.KeyH = int(dlg.value(key + 3));
        int* flags[11] = {&n.Filter, &n.Env, &n.Tune, &n.Mod, &n.Vol, &n.Pan, &n.ProgChange, &n.IgnoreLoop,
                          &n.KeySwitch, &n.CtrlSwitch, &n.NoteOffSwitch};
        for (int i = 0; i < 11; ++i)
            *flags[i] = dlg.checked(filter + i) ? 1 : 0;
        // Read by loads only: written with their lock, blocks never see it.
        Engine* e = instance.engine();
        LoadingLock lock(e->handover);
        e->parts[part].AdvImport = n;
        return true;
    };
    showDialog(std::move(d));
}

void View::patchStreamingDialog()
{
    const int part = selectedPart;
    // The slider starts at the step nearest the stored value, so a value off the 27 steps snaps to
    // one of them once OK is pressed.
    const int current = instance.engine()->parts[part].PatchStreaming;
    auto d = std::make_unique<Dialog>("Patch Streaming Options", 420, 110);
    // The slider is added right after this label, so label + 1 addresses it in setFocus and in
    // both handlers.
    const int label = d->label(preloadLabel(current), {12, 8, 396, 20});
    d->slider("", {12, 32, 396, 24}, preloadIndex(current), 0, 26, 1, "");
    d->setFocus(label + 1);
    d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    // Each change rebuilds the label from the slider's current step, showing the value that OK
    // would apply.
    d->onChange = [label](Dialog& dlg, int) { dlg.control(label).label = preloadLabel(preloadStep(int(dlg.value(label + 1)))); };
    d->onButton = [this, part, label](Dialog& dlg, int button) {
        if (button != kDialogOk)
            return true;
        const int preload = preloadStep(int(dlg.value(label + 1)));
        // The change is stored in afterDialog instead of being applied inside the button handler,
        // because applying it takes the loading lock and may reload samples.
        afterDialog = [this, part, preload] { setPatchStreaming(part, preload); };
        return true;
    };
    showDialog(std::move(d));
}

void View::setPatchStreaming(int part, int preload)
{
    Engine* engine = instance.engine();
    // Nothing happens without an engine, for values below -1, or while the export hook reports a
    // running export; in those cases dirty and snapshotSoon stay untouched too.
    if (!engine || preload < -1 || (hooks.exportRunning && hooks.exportRunning()))
        return;
    Sampler& in = instance;
    // Under the loading lock, the value goes to this part and to every part pointing at the same
    // instrument. The reload's owner is the last such part with LinkedPart 0, falling back to the
    // given part.
    auto work = [&in, engine, part, preload] {
        LoadingLock lock(engine->handover);
        const Instrument* shared = engine->parts[part].instrument;
        int owner = part;
        for (int p = 0; p < kMidiParts; ++p) {
            Part& other = engine->parts[p];
            if (p == part || (shared && other.instrument == shared)) {
                other.PatchStreaming = preload;
                if (shared && other.instrument == shared && other.LinkedPart == 0)
                    owner = p;
            }
        }
        // A part with no instrument only has its setting stored; nothing is reloaded.
        if (shared)
            reloadPart(in.keeper(), *engine, in.partLoader(), owner);
    };
    // The work goes through the runLoading hook when one is set and runs inline otherwise.
    if (hooks.runLoading)
        hooks.runLoading(work);
    else
        work();
    snapshotSoon = true;
    dirty = true;
}

} // namespace tv
