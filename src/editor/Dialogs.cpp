// The panels the commands open for engine and editor settings, the
// questions and the messages. Values reach the engine as queue messages; the
// settings file is written once a block took them.
#include <algorithm>
#include <cstdio>
#include <random>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "engine/GlobalControl.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"

namespace tv {

using View = EditorView::Impl;

namespace {

// Controller names of the MIDI filter, as MIDI 1.0 lists them.
const char* const kControllerNames[128] = {
    "Bank Select MSB", "Modulation", "Breath Controller", "Undefined", "Foot Controller", "Portamento Time",
    "Data Entry MSB", "Channel Volume", "Balance", "Undefined", "Pan", "Expression", "Effect Control 1",
    "Effect Control 2", "Undefined", "Undefined", "General Purpose 1", "General Purpose 2", "General Purpose 3",
    "General Purpose 4", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Bank Select LSB", "Modulation LSB",
    "Breath LSB", "Undefined LSB", "Foot LSB", "Portamento Time LSB", "Data Entry LSB", "Channel Volume LSB",
    "Balance LSB", "Undefined LSB", "Pan LSB", "Expression LSB", "Effect Control 1 LSB", "Effect Control 2 LSB",
    "Undefined LSB", "Undefined LSB", "General Purpose 1 LSB", "General Purpose 2 LSB", "General Purpose 3 LSB",
    "General Purpose 4 LSB", "Undefined LSB", "Undefined LSB", "Undefined LSB", "Undefined LSB", "Undefined LSB",
    "Undefined LSB", "Undefined LSB", "Undefined LSB", "Undefined LSB", "Undefined LSB", "Undefined LSB",
    "Undefined LSB", "Sustain Pedal", "Portamento On/Off", "Sostenuto", "Soft Pedal", "Legato Footswitch",
    "Hold 2", "Sound Variation", "Timbre/Harmonic", "Release Time", "Attack Time", "Brightness", "Decay Time",
    "Vibrato Rate", "Vibrato Depth", "Vibrato Delay", "Sound Controller 10", "General Purpose 5",
    "General Purpose 6", "General Purpose 7", "General Purpose 8", "Portamento Control", "Undefined",
    "Undefined", "Undefined", "High Resolution Velocity", "Undefined", "Undefined", "Reverb Depth",
    "Tremolo Depth", "Chorus Depth", "Celeste Depth", "Phaser Depth", "Data Increment", "Data Decrement",
    "NRPN LSB", "NRPN MSB", "RPN LSB", "RPN MSB", "Undefined", "Undefined", "Undefined", "Undefined",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "All Sound Off",
    "Reset All Controllers", "Local Control", "All Notes Off", "Omni Mode Off", "Omni Mode On", "Mono Mode On",
    "Poly Mode On",
};

// Splits text at '\n' into the rows a message panel shows, one label each. '\r' is dropped, so
// "a\r\nb" gives {"a", "b"}. A trailing newline adds no empty row ("a\n" gives {"a"}), but "a\n\n"
// keeps one. Empty text still gives one empty row, so the panel is never zero rows high.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

// Number and name as the filter's check boxes show them: 7 gives "7 - Channel Volume". Outside
// 0..127 it returns an empty string rather than indexing past the 128-entry table.
std::string midiControllerName(int controller)
{
    if (controller < 0 || controller > 127)
        return {};
    return std::to_string(controller) + " - " + kControllerNames[controller];
}

// Closes any open menu and forgets its pending choice, so the menu cannot act while the panel
// holds the input. The panel is centred for the current window size before it replaces whatever
// panel was up.
void View::showDialog(std::unique_ptr<Dialog> d)
{
    menu.close();
    menuChosen = nullptr;
    d->place(width, height);
    dialog = std::move(d);
    dirty = true;
}

// Hands one input event to the open panel and marks the view for redraw; without a panel nothing
// happens. The bool that `input` returns is not used here: only closed() decides whether the panel
// is torn down.
void View::dialogInput(const std::function<bool(Dialog&)>& input)
{
    if (!dialog)
        return;
    input(*dialog);
    dirty = true;
    if (!dialog->closed())
        return;
    // Gone before what it set runs: that may open the next panel.
    std::unique_ptr<Dialog> done = std::move(dialog);
    // afterDialog is moved out and cleared before it runs. A follow-up panel (the colour name
    // panel, the export question) then starts with no leftover action, and any action it sets is
    // not overwritten by this one.
    auto after = std::move(afterDialog);
    afterDialog = nullptr;
    done.reset();
    if (after)
        after();
}

// The dimming is 25% black over the already drawn editor. cairo_save and cairo_restore keep that
// source from reaching the panel's drawing.
void View::drawDialog(cairo_t* cr)
{
    if (!dialog)
        return;
    // The editor behind is dimmed: the panel has the input.
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
    // Placed again on every draw, so a window resized while the panel is up keeps it centred.
    dialog->place(width, height);
    dialog->draw(cr, *skin, fonts);
}

// Any button closes the panel. Only the accepting one (Yes, or OK) stores onYes in afterDialog, so
// onYes runs after the panel is gone. No, Cancel and Escape just close it.
void View::ask(const std::string& text, bool yesNo, std::function<void()> onYes)
{
    if (confirmed) {
        // The key command that ran this asked its own question already.
        onYes();
        return;
    }
    const std::vector<std::string> lines = splitLines(text);
    // Margin, 18 pixels per row, then room for the buttons: two lines give 24 + 36 + 44 = 104
    // pixels.
    const int h = 24 + int(lines.size()) * 18 + 44;
    auto d = std::make_unique<Dialog>("Tarvidonix", 340, h);
    for (size_t i = 0; i < lines.size(); ++i)
        d->label(lines[i], {16, 14 + int(i) * 18, 308, 18});
    const int yes = yesNo ? kDialogYes : kDialogOk;
    if (yesNo)
        d->buttonsAtBottom({{"Yes", kDialogYes}, {"No", kDialogNo}});
    else
        d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    // onYes is copied into afterDialog rather than moved, so the closure keeps its own copy.
    d->onButton = [this, yes, onYes = std::move(onYes)](Dialog&, int button) {
        if (button == yes)
            afterDialog = onYes;
        return true;
    };
    showDialog(std::move(d));
}

// Same layout as ask, 380 wide, with a single OK. No onButton is set here and nothing is queued to
// run afterwards.
void View::tell(const std::string& text)
{
    const std::vector<std::string> lines = splitLines(text);
    auto d = std::make_unique<Dialog>("Tarvidonix", 380, 24 + int(lines.size()) * 18 + 44);
    for (size_t i = 0; i < lines.size(); ++i)
        d->label(lines[i], {16, 14 + int(i) * 18, 348, 18});
    d->buttonsAtBottom({{"OK", kDialogOk}});
    showDialog(std::move(d));
}

// The slider runs 0..256 with a tick every 16. An engine value of 0 or below (no limit) is shown
// at 256.
void View::polyphonyDialog()
{
    const Engine* e = instance.engine();
    const int limit = seenWhole(e->PolyphonyLimiter);
    auto d = std::make_unique<Dialog>("Polyphony Limiter...", 420, 100);
    // No limit shows as the top of the scale.
    d->slider("Max. Polyphony", {12, 16, 396, 24}, limit <= 0 ? 256 : limit, 0, 256, 16, "%i voices");
    d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    d->onButton = [this](Dialog& dlg, int button) {
        if (button != kDialogOk)
            return true;
        // Slider 0 becomes 1, and 256 becomes 0 (no limit). A message is sent and settingsPending
        // set only when the result differs from the engine's current value.
        int v = int(dlg.value(0));
        v = std::max(v, 1);
        if (v == 256)
            v = 0;
        if (v != seenWhole(instance.engine()->PolyphonyLimiter)) {
            send(globalMessage(GlobalSetting::PolyphonyLimiter, v));
            settingsPending = true;
        }
        return true;
    };
    showDialog(std::move(d));
}

// The label is control 0, so the two sliders are controls 1 and 2, each 0..100 ms. OK sends both
// values even when they are unchanged, and marks the settings pending. Any other button or Escape
// sends nothing.
void View::midiAutomationDialog()
{
    const Engine* e = instance.engine();
    auto d = std::make_unique<Dialog>("MIDI Automation...", 440, 130);
    d->label("Smooth controller/automation values", {12, 8, 416, 18});
    d->slider("Volume / Pan:", {12, 32, 416, 24}, seenWhole(e->SmoothVolumeController), 0, 100, 2, "%i ms");
    d->slider("Controller Crossfade:", {12, 60, 416, 24}, seenWhole(e->SmoothCrossfadeController), 0, 100, 2, "%i ms");
    d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    d->onButton = [this](Dialog& dlg, int button) {
        if (button != kDialogOk)
            return true;
        send(globalMessage(GlobalSetting::SmoothVolumeController, dlg.value(1)));
        send(globalMessage(GlobalSetting::SmoothCrossfadeController, dlg.value(2)));
        settingsPending = true;
        return true;
    };
    showDialog(std::move(d));
}

std::vector<ColorPreset> View::colorPresetList() const
{
    return colorPresets(instance.keeper().moduleFolder);
}

std::vector<ThemeEntry> View::themeEntries() const
{
    return themeList(themeFolders(instance.keeper().moduleFolder, instance.keeper().InstallPath));
}

// The four values are truncated to int into the settings, the look is rebuilt and the owner is
// told. This runs for every released slider and for Reset and Random, so the colours change live.
// The panel has no Cancel: however it closes, the last applied values stay.
void View::applyColors(const ColorizeValues& c)
{
    settings.colorHue = int(c.hue);
    settings.colorSaturation = int(c.saturation);
    settings.colorLuminance = int(c.luminance);
    settings.colorLightness = int(c.lightness);
    refreshLook();
    dirty = true;
    if (owner.settingsChanged)
        owner.settingsChanged();
}

void View::colorizeDialog()
{
    // Panel-specific button ids, kept apart from kDialogOk and kDialogCancel. The four sliders are
    // controls 0..3 in the order below, which values() and setValue rely on.
    constexpr int kReset = 10, kRandom = 11, kStore = 12;
    auto d = std::make_unique<Dialog>("Colorize", 460, 170);
    d->slider(" Hue:", {12, 10, 436, 24}, settings.colorHue, -180, 180, 20, "%i");
    d->slider(" Saturation:", {12, 38, 436, 24}, settings.colorSaturation, -255, 255, 32, "%i");
    d->slider(" Luminance:", {12, 66, 436, 24}, settings.colorLuminance, -64, 64, 8, "%i");
    d->slider(" Lightness:", {12, 94, 436, 24}, settings.colorLightness, -128, 128, 16, "%i");
    d->buttonsAtBottom({{"Reset", kReset}, {"Random", kRandom}, {"Store...", kStore}, {"OK", kDialogOk}});
    auto values = [](const Dialog& dlg) {
        return ColorizeValues{dlg.value(0), dlg.value(1), dlg.value(2), dlg.value(3)};
    };
    // A slider let go applies at once.
    d->onChange = [this, values](Dialog& dlg, int) { applyColors(values(dlg)); };
    d->onButton = [this, values](Dialog& dlg, int button) {
        if (button == kReset || button == kRandom) {
            // A single generator for the whole process, seeded once. The ranges trace as follows:
            // hue -180..179, saturation -255..254, luminance -64..63, lightness -128..127, so the
            // top value of each slider is never drawn. Returning false keeps the panel open.
            static std::minstd_rand random{std::random_device{}()};
            const bool reset = button == kReset;
            dlg.setValue(0, reset ? 0 : int(random() % 360) - 180);
            dlg.setValue(1, reset ? 0 : int(random() % 510) - 255);
            dlg.setValue(2, reset ? 0 : int(random() % 128) - 64);
            dlg.setValue(3, reset ? 0 : int(random() % 256) - 128);
            applyColors(values(dlg));
            return false;
        }
        // The current values are captured, and the name panel is opened through afterDialog, that
        // is after this panel has been torn down.
        if (button == kStore) {
            const ColorizeValues c = values(dlg);
            afterDialog = [this, c] {
                auto name = std::make_unique<Dialog>("Store colours as...", 360, 100);
                name->label("Name:", {12, 12, 60, 22});
                name->text({76, 12, 268, 22}, "");
                // Control 0 is the "Name:" label, so the text field is control 1 and takes the
                // focus.
                name->setFocus(1);
                name->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
                name->onButton = [this, c](Dialog& dlg2, int b) {
                    const std::string n = dlg2.control(1).text;
                    // An empty name, or one containing '/', closes the panel silently. The name is
                    // appended directly to moduleFolder with ".color" added. A write failure is
                    // shown in a message panel once this one has closed.
                    if (b == kDialogOk && !n.empty() && n.find('/') == std::string::npos) {
                        std::string error;
                        if (!writeColorFile(instance.keeper().moduleFolder + n + ".color", c, &error))
                            afterDialog = [this, error] { tell(error); };
                    }
                    return true;
                };
                showDialog(std::move(name));
            };
            return true;
        }
        return true;
    };
    showDialog(std::move(d));
}

// Example: a 1000×500 window gives rowsFit (500-20-60)/18 = 23. That yields columns (128+22)/23 =
// 6, rows (128+5)/6 = 22, and pitch min(150, 980/6) = 150, so the panel is 910×448.
void View::midiFilterDialog()
{
    constexpr int kSetDefault = 20;
    // Columns of 32 boxes when the window has the room, else more columns
    // of fewer, narrower boxes.
    const int rowsFit = std::clamp((height - Dialog::kTitleHeight - 60) / 18, 8, 32);
    const int columns = (128 + rowsFit - 1) / rowsFit;
    const int rows = (128 + columns - 1) / columns;
    const int pitch = std::min(150, (width - 20) / columns);
    const int w = columns * pitch + 10, h = rows * 18 + 52;
    auto d = std::make_unique<Dialog>("MIDI Filter", w, h);
    const Engine* e = instance.engine();
    for (int c = 0; c < 128; ++c)
    {
        // Controller c goes to column c/rows and row c%rows. Since these are the first controls,
        // box index equals controller number.
        const int i = d->check(midiControllerName(c), {6 + (c / rows) * pitch, 6 + (c % rows) * 18, pitch - 3, 16},
                               seenWhole(e->MidiFilter[c]) != 0);
        d->control(i).filterBox = true;
    }
    d->buttonsAtBottom({{"Set as Default", kSetDefault}, {"OK", kDialogOk}});
    // Set as Default is widened by 30 to the left, so its right edge stays where buttonsAtBottom
    // put it.
    d->control(d->findButton(kSetDefault)).rect.x -= 30;
    d->control(d->findButton(kSetDefault)).rect.w += 30;
    // Added after the boxes, which keep indices 0..127.
    d->label("Red: blocked, the instrument ignores that controller. Click to change.", {8, h - 30, w - 220, 18});
    // Each box counts at once: the engine ignores that controller.
    d->onChange = [this](Dialog& dlg, int index) {
        // Only the 128 boxes send a message, with the controller number as the last argument; the
        // explanatory label at index 128 is ignored.
        if (index < 128)
            send(globalMessage(GlobalSetting::MidiFilter, dlg.value(index), 0, index));
    };
    // Set as Default copies all 128 boxes into the engine's default filter while holding the
    // loading lock. It returns false, so the panel stays open. OK and Escape just close it: each
    // box change has already been sent, and nothing is rolled back.
    d->onButton = [this](Dialog& dlg, int button) {
        if (button != kSetDefault)
            return true;
        int flags[128];
        for (int c = 0; c < 128; ++c)
            flags[c] = dlg.checked(c) ? 1 : 0;
        Engine* engine = instance.engine();
        {
            // The default set is the loading side's (a part reset reads it).
            LoadingLock lock(engine->handover);
            std::copy(std::begin(flags), std::end(flags), engine->defaultMidiFilter);
        }
        if (owner.settingsChanged)
            owner.settingsChanged();
        return false;
    };
    showDialog(std::move(d));
}

// `which` must be 0, 1 or 2, because titles[] is indexed with it directly. Any value other than 0
// or 1 edits the Instr font. The controls are: 0 and 2 labels, 1 face, 3 size (6..48), 4 bold, 5
// italic.
void View::fontDialog(int which)
{
    EditorFont& font = which == 0 ? settings.fontDir : which == 1 ? settings.fontFile : settings.fontInstr;
    static const char* const titles[3] = {"Font: Dir", "Font: File", "Font: Instr"};
    auto d = std::make_unique<Dialog>(titles[which], 360, 150);
    d->label("Face:", {12, 10, 60, 22});
    d->text({76, 10, 268, 22}, font.name);
    d->label("Size:", {12, 38, 60, 22});
    d->number({76, 38, 60, 22}, font.size, 6, 48);
    d->check("Bold", {150, 38, 80, 22}, font.weight >= 600);
    d->check("Italic", {240, 38, 80, 22}, font.italic != 0);
    d->buttonsAtBottom({{"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    d->setFocus(1);
    // An empty face keeps the old name. Bold is read as weight ≥ 600 but written as 700 or 400, so
    // a stored weight of 500 comes back as 400 after OK.
    d->onButton = [this, &font](Dialog& dlg, int button) {
        if (button != kDialogOk)
            return true;
        if (!dlg.control(1).text.empty())
            font.name = dlg.control(1).text;
        font.size = int(dlg.value(3));
        font.weight = dlg.checked(4) ? 700 : 400;
        font.italic = dlg.checked(5) ? 1 : 0;
        font.chosen = true;
        refreshLook();
        if (owner.settingsChanged)
            owner.settingsChanged();
        return true;
    };
    showDialog(std::move(d));
}

namespace {

// Names accepted by openDialogNamed, each mapped to the command that opens its panel. This order
// is also the order dialogNames() lists them in.
const std::pair<const char*, int> kDialogsByName[] = {
    {"polyphony", kCmdPolyphonyLimiter}, {"automation", kCmdMidiAutomation}, {"voice", kCmdVoiceOptions},
    {"import", kCmdAdvancedImport},      {"streaming", kCmdPatchStreaming},  {"filter", kCmdMidiFilter},
    {"colorize", kCmdColorizeCustom},    {"load", kCmdImport},               {"save", kCmdSave},
    {"open", kCmdOpen},                  {"reset", kCmdMultiReset},          {"setup-reset", kCmdSetupReset},
    {"clear", kCmdClearPart},            {"unload", kCmdRemoveInstrument},   {"font", kCmdFontDir},
    {"export", kCmdExportBank},          {"root", kCmdRootDirectory},
};

} // namespace

// Each table name followed by ", ", then the two names openDialogNamed handles on its own.
std::string EditorView::dialogNames()
{
    std::string names;
    for (const auto& [name, id] : kDialogsByName)
        names += std::string(name) + ", ";
    return names + "unlink, message";
}

// A table name runs its command. The result is true only when the command succeeded and a panel is
// actually up. "unlink" asks with an action that does nothing. When `confirmed` is set, ask() runs
// that action without a panel, so the result is false.
bool View::openDialogNamed(const std::string& name)
{
    for (const auto& [n, id] : kDialogsByName)
        if (name == n)
            return runCommand(id, 0) && dialog;
    if (name == "message") {
        tell(kOutputsChanged);
        return true;
    }
    if (name == "unlink") {
        ask(kAskUnlinkForPreset, true, [] {});
        return dialog != nullptr;
    }
    return false;
}

} // namespace tv
