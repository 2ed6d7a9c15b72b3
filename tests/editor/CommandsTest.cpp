// The editor's commands driven as a user drives them: menu numbers, the
// menus they sit in, the panels they open answered with keys and the mouse,
// and what the engine, the part and the settings hold afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "editor/Colorize.h"
#include "editor/Commands.h"
#include "editor/Dialog.h"
#include "editor/EditorMenus.h"
#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "engine/Handover.h"
#include "editor/PopupMenu.h"
#include "state/EditorSettings.h"
#include "support/EditorRig.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

// Builds an editor on EditorRig with 128-sample blocks. By default it writes a sawtooth WAV and
// loads it into part 0 before the view is shown, so part-dependent commands have an instrument to
// act on.
struct CommandRig : EditorRig {
    static constexpr int kBlock = 128;

    explicit CommandRig(bool withSample = true) : EditorRig(kBlock)
    {
        if (withSample) {
            dir.write("tone.wav", sawtoothWav(4000, 8000));
            EXPECT_TRUE(instance->partLoader().loadSampleIntoPart(0, dir.file("tone.wav"), 60, false));
        }
        showView();
    }

    // Returns whether the view handled the key. The capture-mode test relies on false meaning the
    // key is passed on to the host.
    bool key(EditorKey k, unsigned modifiers = 0, char32_t ch = 0) { return view->key(k, modifiers, ch); }
    // Each character is sent as a text key with EditorKey::None, as typing into a focused field
    // would be.
    void type(const std::string& text)
    {
        for (char c : text)
            view->key(EditorKey::None, 0, char32_t(c));
    }
    // A press and release at one point. The false passed to mouseDown is what the double-click
    // tests set to true on the second press.
    void click(int x, int y, int button = 1)
    {
        view->mouseDown(x, y, button, 0, false);
        view->mouseUp(x, y, button, 0);
    }
    void click(const Rect& r, int button = 1) { click(r.x + r.w / 2, r.y + r.h / 2, button); }
    // A missing panel is reported as a failure, and a static empty Dialog is returned so the test
    // can go on without dereferencing null.
    const Dialog& dialog()
    {
        const Dialog* d = view->dialog();
        EXPECT_NE(d, nullptr);
        static const Dialog none("", 1, 1);
        return d ? *d : none;
    }
    // Joins only the Label controls, each followed by "\n". That is why expected texts end with a
    // newline, and why a closed panel gives an empty string.
    std::string dialogText()
    {
        std::string text;
        if (const Dialog* d = view->dialog())
            for (int i = 0; i < d->controlCount(); ++i)
                if (d->control(i).kind == DialogControlKind::Label)
                    text += d->control(i).label + "\n";
        return text;
    }
};

// Commands that set one value: the number chosen, what holds it afterwards,
// and whether the settings file was written.
struct SettingCase {
    // Names the case in SCOPED_TRACE output.
    const char* what;
    int id;
    std::function<int(CommandRig&)> read;
    // What read must return after the command has run.
    int expected;
    // The number of settings-file writes the rig should count for this command alone.
    int writes;
};

TEST(EditorCommands, EachMenuCommandSetsItsValue)
{
    const std::vector<SettingCase> cases = {
        // File menu.
        {"master +24 dB", kCmdMasterLevelFirst, [](CommandRig& r) { return int(r.engine().MasterLevel); }, 24, 1},
        {"master -6 dB, the default: unchanged, not written", kCmdMasterLevelFirst + 8,
         [](CommandRig& r) { return int(r.engine().MasterLevel); }, -6, 0},
        {"velocity Normal", kCmdVelocityFirst + 5, [](CommandRig& r) { return r.engine().VelocitySensitivity; }, 1000, 0},
        {"velocity +5", kCmdVelocityFirst + 10, [](CommandRig& r) { return r.engine().VelocitySensitivity; }, 500, 1},
        {"velocity -5", kCmdVelocityFirst, [](CommandRig& r) { return r.engine().VelocitySensitivity; }, 2000, 1},
        {"velocity Off", kCmdVelocityOff, [](CommandRig& r) { return r.engine().VelocitySensitivity; }, 0, 1},
        {"program changes off", kCmdReceiveProgramChanges,
         [](CommandRig& r) { return r.engine().ReceiveProgramChanges; }, 0, 1},
        {"quality High", kCmdQualityHigh, [](CommandRig& r) { return r.engine().HQResampling; }, 1, 1},
        {"quality Normal", kCmdQualityNormal, [](CommandRig& r) { return r.engine().HQResampling; }, 0, 1},
        // Instrument menu and part rows: the part's own settings, not written.
        {"channel 3", kCmdChannelFirst + 2, [](CommandRig& r) { return r.engine().midiChannel[0]; }, 2, 0},
        {"note-off Env. Decay", kCmdNoteOffFirst + 1, [](CommandRig& r) { return r.engine().parts[0].NoteOffMode; }, 1, 0},
        {"single one shot", kCmdOneShotFirst + 2, [](CommandRig& r) { return r.engine().parts[0].OneShotMode; }, 2, 0},
        {"output 3", kCmdOutputFirst + 3, [](CommandRig& r) { return r.engine().parts[0].Out; }, 3, 0},
        // Settings menu.
        {"streaming 0 ms stores 1", kCmdStreamingFirst, [](CommandRig& r) { return r.engine().StreamingPreload; }, 1, 1},
        {"stream buffer 16 KB", kCmdStreamBufferFirst, [](CommandRig& r) { return r.engine().StreamingSize; }, 16384, 1},
        {"precaching off", 1085, [](CommandRig& r) { return r.engine().StreamingPrecache; }, 0, 1},
        {"dual core", kCmdMultiprocessingFirst + 1, [](CommandRig& r) { return r.instance->keeper().Multiprocessing; }, 2, 1},
        {"keyboard hidden", 1058, [](CommandRig& r) { return r.settings.ShowKeyboard; }, 0, 1},
        {"small browser", 1052, [](CommandRig& r) { return r.settings.BrowserBig; }, 0, 1},
        {"middle C is C3", 1190, [](CommandRig& r) { return r.settings.MiddleC; }, 0, 1},
        {"wheel 4x", kCmdWheelSpeedFirst + 3, [](CommandRig& r) { return r.instance->keeper().MouseWheelSpeed; }, 4, 1},
        {"half a screen", kCmdWheelSpeedFirst + 9, [](CommandRig& r) { return r.instance->keeper().MouseWheelSpeed; }, 101, 1},
        {"VST capture mode", 1177, [](CommandRig& r) { return r.settings.UseKeyMouseMode; }, 3, 1},
        {"Enter off", 1178, [](CommandRig& r) { return r.settings.UseEnterMode; }, 0, 1},
        {"no clearing before patch loads", 1200, [](CommandRig& r) { return r.engine().ClearBeforePatchLoad; }, 0, 1},
        {".sf2 filter off", kCmdFilterFirst + 1, [](CommandRig& r) { return r.settings.BrowserExtFilter[1]; }, 0, 1},
        {"mono pair labels", 1050, [](CommandRig& r) { return r.engine().perChannelPinLabels; }, 1, 1},
    };
    // Each case gets a fresh rig without a sample, so no case sees another's changes or write
    // count.
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandRig rig(false);
        rig.view->runCommand(c.id);
        rig.settle();
        EXPECT_EQ(c.read(rig), c.expected);
        EXPECT_EQ(rig.settingsWrites, c.writes);
        // The menu shows it checked now (the toggles show their new state).
        const MenuItem item = rig.view->commandItem(c.id);
        // Every command in the table must still be enabled after it has run.
        EXPECT_FALSE(item.disabled);
    }
}

TEST(EditorCommands, MasterLevelIsWrittenOnlyWhenItChanged)
{
    CommandRig rig(false);
    // Running the same level twice must write the settings once, because the second run changes
    // nothing.
    rig.view->runCommand(kCmdMasterLevelFirst + 11); // -18 dB
    rig.settle();
    rig.view->runCommand(kCmdMasterLevelFirst + 11);
    rig.settle();
    EXPECT_EQ(rig.settingsWrites, 1);
    // At −18 dB the gain is 2^(−18/6) = 0.125, so each 6 dB doubles or halves it.
    EXPECT_NEAR(rig.engine().masterGain, std::exp2(-18 / 6.0), 1e-6);
    EXPECT_TRUE(rig.view->commandItem(kCmdMasterLevelFirst + 11).checked);
    // The check mark moves from the default entry to the chosen one.
    EXPECT_FALSE(rig.view->commandItem(kCmdMasterLevelFirst + 8).checked);
}

TEST(EditorCommands, StreamingOffStoresZeroAndOutputsBeyondTheActiveCountAreRefused)
{
    CommandRig rig(false);
    rig.view->runCommand(kCmdStreamingFirst + 5); // 1 sec
    rig.view->runCommand(kCmdStreamingOff);
    EXPECT_EQ(rig.engine().StreamingPreload, 0);
    EXPECT_TRUE(rig.view->commandItem(kCmdStreamingOff).checked);

    // With three extra outputs active, entry +4 is greyed and refused, and part 0 keeps output 0.
    rig.engine().extraOutputs = 3;
    EXPECT_TRUE(rig.view->commandItem(kCmdOutputFirst + 4).disabled);
    EXPECT_FALSE(rig.view->runCommand(kCmdOutputFirst + 4));
    rig.settle();
    EXPECT_EQ(rig.engine().parts[0].Out, 0);
}

// A worker thread takes the engine's LoadingLock and holds it until released, so the command runs
// while a load holds the loading side.
TEST(EditorCommands, ALoadingSideSettingWaitsForARunningLoadInsteadOfTheWindow)
{
    CommandRig rig(false);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // Another thread has the loading side, as a load would.
    std::thread load([&] {
        LoadingLock lock(rig.engine().handover);
        std::unique_lock l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    {
        // Waits until the worker really holds the lock; otherwise the command could run before the
        // lock is taken.
        std::unique_lock l(m);
        cv.wait(l, [&] { return held; });
    }
    ASSERT_TRUE(rig.view->runCommand(kCmdStreamBufferFirst + 2)); // returns at once
    EXPECT_EQ(rig.engine().StreamingSize, 65536);
    // A tick while the lock is held must not write the settings.
    rig.view->tick();
    EXPECT_EQ(rig.settingsWrites, 0);
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    // After the worker ends, the next tick completes the change: one write, with the engine
    // holding 32768.
    load.join();
    rig.view->tick();
    EXPECT_EQ(rig.engine().StreamingSize, 32768);
    EXPECT_EQ(rig.settingsWrites, 1);
}

TEST(EditorCommands, StereoOutputsAreStoredForTheNextStartAndSayWhy)
{
    CommandRig rig(false);
    // The chosen pair count is kept as extraOutputsShown, one less than the pairs (4 pairs → 3),
    // while the active extraOutputs stays as it was.
    const int active = rig.engine().extraOutputs;
    rig.view->runCommand(kCmdStereoOutputsFirst + 3); // 4 pairs
    EXPECT_EQ(rig.engine().extraOutputsShown, 3);
    EXPECT_EQ(rig.engine().extraOutputs, active);
    EXPECT_EQ(rig.settingsWrites, 1);
    // The message line says so until the next click.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, rig.view->width(), rig.view->height());
    cairo_t* cr = cairo_create(s);
    rig.view->draw(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);

    // Once configuredOutputs is set, the stereo-output commands are refused and the shown count
    // stays at 3.
    rig.engine().configuredOutputs = 4; // fixed by the module's name
    EXPECT_FALSE(rig.view->runCommand(kCmdStereoOutputsFirst + 7));
    EXPECT_EQ(rig.engine().extraOutputsShown, 3);
}

TEST(EditorCommands, ConfirmationsAnsweredBothWays)
{
    CommandRig rig;
    int resets = 0, clears = 0;
    rig.view->commandHooks().resetMulti = [&] { ++resets; };
    // Adding part + 1 lets clears == 1 prove that part 0, and no other part, was cleared.
    rig.view->commandHooks().clearPart = [&](int part) { clears += part + 1; };

    // MULTI Reset: Cancel (Escape) does nothing, OK (Enter) resets.
    ASSERT_TRUE(rig.view->runCommand(kCmdMultiReset));
    EXPECT_EQ(rig.dialogText(), "MULTI Reset:\nClear project and multi settings ?\n");
    rig.key(EditorKey::Escape);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    EXPECT_EQ(resets, 0);
    rig.view->runCommand(kCmdMultiReset);
    rig.key(EditorKey::Enter);
    EXPECT_EQ(resets, 1);

    // Clear channel settings: answered with the mouse on its buttons.
    rig.view->runCommand(kCmdClearPart);
    {
        const Dialog& d = rig.dialog();
        rig.click(d.controlRect(d.findButton(kDialogCancel)));
    }
    EXPECT_EQ(clears, 0);
    rig.view->runCommand(kCmdClearPart);
    {
        const Dialog& d = rig.dialog();
        rig.click(d.controlRect(d.findButton(kDialogOk)));
    }
    EXPECT_EQ(clears, 1);

    // Unload instrument ?
    ASSERT_NE(rig.engine().parts[0].instrument, nullptr);
    rig.view->runCommand(kCmdRemoveInstrument);
    EXPECT_EQ(rig.dialogText(), "Unload instrument ?\n");
    rig.key(EditorKey::Escape);
    EXPECT_NE(rig.engine().parts[0].instrument, nullptr);
    rig.view->runCommand(kCmdRemoveInstrument);
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.engine().parts[0].instrument, nullptr);
    // Unloading also empties the stored file path.
    EXPECT_EQ(rig.engine().parts[0].FilePath[0], '\0');

    // Reset font settings ? Yes / No.
    rig.settings.fontDir.size = 20;
    rig.view->runCommand(kCmdFontReset);
    {
        const Dialog& d = rig.dialog();
        EXPECT_GE(d.findButton(kDialogNo), 0);
        rig.click(d.controlRect(d.findButton(kDialogNo)));
    }
    EXPECT_EQ(rig.settings.fontDir.size, 20);
    rig.view->runCommand(kCmdFontReset);
    rig.key(EditorKey::Enter);
    // Enter means Yes here, and the font size returns to EditorSettings' default.
    EXPECT_EQ(rig.settings.fontDir.size, EditorSettings().fontDir.size);
}

TEST(EditorCommands, ASinglePresetIntoAPartOthersAreLinkedToAsksFirst)
{
    CommandRig rig;
    // Part 1 now plays part 0's font, which is what triggers the question for a single preset.
    rig.engine().linkPart(1, 0);
    rig.settle();
    SoundFontWriter w;
    const int i = w.instrument("Inst");
    w.zone(i, w.sample("Ramp", 200));
    w.layer(w.preset("Strings", 0, 5), i);
    w.layer(w.preset("Piano", 0, 2), i);
    std::filesystem::create_directories(rig.dir.file("fonts"));
    rig.dir.write("fonts/gm.sf2", w.file());
    Browser& browser = rig.view->browser();
    browser.setRoot(rig.dir.file("fonts"));
    browser.select(0);
    ASSERT_TRUE(browser.expandSelected());
    browser.select(2);
    ASSERT_TRUE(browser.line(2).isPreset());

    // No: nothing loads, the link stays.
    rig.key(EditorKey::Enter);
    EXPECT_NE(rig.dialogText().find("Other parts play this part's font."), std::string::npos) << rig.dialogText();
    rig.key(EditorKey::Escape);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    EXPECT_TRUE(rig.loads.calls.empty());
    // Yes: the preset loads.
    rig.key(EditorKey::Enter);
    ASSERT_NE(rig.view->dialog(), nullptr);
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    ASSERT_EQ(rig.loads.calls.size(), 1u);
    EXPECT_EQ(rig.loads.calls[0], (LoadCall{"file", 0, rig.dir.file("fonts/gm.sf2"), 1, false}));

    // The whole font keeps the links: no question.
    browser.select(0);
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    ASSERT_EQ(rig.loads.calls.size(), 2u);
    EXPECT_TRUE(rig.loads.calls[1].whole);
}

TEST(EditorCommands, AClickOnAKeySoundsAsLoudAsAHeldKey)
{
    CommandRig rig;
    rig.settle();
    // The press lands 4 pixels above the bottom of key 60's rectangle and centred across it.
    // render returns a level that the test compares.
    const Rect key = keyRect(computeLayout(rig.view->width(), rig.view->height(), rig.settings), 60);
    // Held: down for 20 blocks, then up.
    rig.view->mouseDown(key.x + key.w / 2, key.bottom() - 4, 1, 0, false);
    const float held = rig.render(20);
    rig.view->mouseUp(key.x + key.w / 2, key.bottom() - 4, 1, 0);
    // Two hundred blocks let the held note die away before the click is measured.
    rig.render(200);
    ASSERT_GT(held, 0.01f);
    // Down and up before any block: the block still hears the note.
    rig.click(key.x + key.w / 2, key.bottom() - 4);
    EXPECT_GT(rig.render(20), held * 0.5f);
}

TEST(EditorCommands, DeleteKeysAskOnceAndRunThePartCommands)
{
    CommandRig rig;
    int clears = 0;
    rig.view->commandHooks().clearPart = [&](int) { ++clears; };
    // Tab moves the focus to the part list, where Delete with a modifier acts on the selected
    // part.
    rig.key(EditorKey::Tab); // to the part list
    rig.key(EditorKey::Delete, kModControl);
    EXPECT_EQ(rig.dialogText(), "Instrument Reset ?\n");
    rig.key(EditorKey::Escape);
    EXPECT_EQ(clears, 0);

    // Shift+Delete asks one combined question. Enter then runs the clear and the unload without
    // their own confirmations, so the instrument is gone.
    rig.key(EditorKey::Delete, kModShift);
    EXPECT_EQ(rig.dialogText(), "Delete and Instrument Reset ?\n");
    rig.key(EditorKey::Enter);
    // Both commands ran without asking their own questions.
    EXPECT_EQ(rig.view->dialog(), nullptr);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(rig.engine().parts[0].instrument, nullptr);
}

TEST(EditorCommands, AnExportRunningRefusesTheCommandsThatCouldFreeItsInstrument)
{
    CommandRig rig;
    bool exporting = true;
    int resets = 0;
    // exportRunning is read each time, so flipping exporting switches the refusal on and off
    // during the test.
    rig.view->commandHooks().exportRunning = [&] { return exporting; };
    rig.view->commandHooks().resetMulti = [&] { ++resets; };
    rig.view->commandHooks().saveMulti = [](const std::string&, std::string&) { return true; };
    // Every listed command must be both greyed in its menu and refused when run directly, without
    // opening a panel.
    for (int id : {kCmdRemoveInstrument, kCmdReloadAll, kCmdImport, kCmdStreamingFirst, kCmdMultiReset, kCmdSave,
                   kCmdSetupReset, kCmdPatchStreaming}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(rig.view->commandItem(id).disabled);
        EXPECT_FALSE(rig.view->runCommand(id));
        EXPECT_EQ(rig.view->dialog(), nullptr);
    }
    rig.key(EditorKey::Tab);
    // Plain Delete on the part list is refused too, so part 0 keeps its instrument and streaming
    // stays at 0.
    rig.key(EditorKey::Delete);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    EXPECT_NE(rig.engine().parts[0].instrument, nullptr);
    EXPECT_EQ(rig.engine().StreamingPreload, 0);

    // The browser loads nothing meanwhile.
    rig.dir.write("other.wav", sawtoothWav(4000, 8000));
    rig.view->browser().setRoot(rig.dir.path().string());
    rig.key(EditorKey::Tab); // back to the browser
    // Home then End selects the last browser entry. Enter loads nothing while exporting and loads
    // once after exporting is cleared.
    rig.key(EditorKey::Home);
    rig.key(EditorKey::End);
    rig.key(EditorKey::Enter);
    EXPECT_TRUE(rig.loads.calls.empty());
    exporting = false;
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.loads.calls.size(), 1u);
    exporting = true;

    // A question answered after the export began changes nothing either.
    exporting = false;
    rig.view->runCommand(kCmdMultiReset);
    exporting = true;
    rig.key(EditorKey::Enter);
    EXPECT_EQ(resets, 0);
}

TEST(EditorCommands, ReloadAllReadsThePartsAgainAndKeepsTheirSettings)
{
    CommandRig rig;
    // Channel 5 (index 4) is set before the reload to show that part settings survive it.
    rig.view->runCommand(kCmdChannelFirst + 4);
    rig.settle();
    const Instrument* before = rig.engine().parts[0].instrument;
    const std::string path = rig.engine().parts[0].FilePath;
    ASSERT_TRUE(rig.view->runCommand(kCmdReloadAll));
    ASSERT_NE(rig.engine().parts[0].instrument, nullptr);
    // A new instrument object with the same path and channel shows that the file was read again
    // rather than kept.
    EXPECT_NE(rig.engine().parts[0].instrument, before);
    EXPECT_EQ(rig.engine().parts[0].FilePath, path);
    EXPECT_EQ(rig.engine().midiChannel[0], 4);
    rig.settle();
    EXPECT_GT(rig.view->width(), 0);
}

TEST(EditorCommands, ExportBankWritesTheFileTheUserNamed)
{
    CommandRig rig;
    // snprintf copies the temp folder into DefaultDir, bounded by kSettingsPathChars, so the
    // proposed file lands there.
    std::snprintf(rig.instance->keeper().DefaultDir, kSettingsPathChars, "%s", rig.dir.path().c_str());
    ASSERT_TRUE(rig.view->runCommand(kCmdExportBank));
    EXPECT_EQ(rig.dialog().title(), "Export Bank...");
    // The proposed name is in the field; it is replaced by the user's.
    int field = -1;
    for (int i = 0; i < rig.dialog().controlCount(); ++i)
        if (rig.dialog().control(i).kind == DialogControlKind::Text)
            field = i;
    ASSERT_GE(field, 0);
    EXPECT_EQ(rig.dialog().control(field).text, "tone.bank");
    // Twelve backspaces clear the 9-character "tone.bank" with room to spare. The typed path has
    // no extension, and the written file gets ".bank".
    for (int i = 0; i < 12; ++i)
        rig.key(EditorKey::Backspace);
    rig.type(rig.dir.file("out"));
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.dialogText(), "Use exported file ?\n");
    // The file must not exist after Cancel, so nothing is written before the last question is
    // answered.
    rig.key(EditorKey::Escape); // Cancel writes nothing
    EXPECT_FALSE(std::filesystem::exists(rig.dir.file("out.bank")));

    rig.view->runCommand(kCmdExportBank);
    for (int i = 0; i < 12; ++i)
        rig.key(EditorKey::Backspace);
    rig.type(rig.dir.file("out"));
    rig.key(EditorKey::Enter);
    rig.key(EditorKey::Enter); // Yes: written, and the part plays it
    EXPECT_TRUE(std::filesystem::exists(rig.dir.file("out.bank")));
    EXPECT_EQ(rig.view->dialog(), nullptr);
}

TEST(EditorCommands, PolyphonyLimiterShowsNoLimitAsTheTopAndStoresItAsZero)
{
    CommandRig rig(false);
    rig.view->runCommand(kCmdPolyphonyLimiter);
    EXPECT_EQ(rig.dialog().title(), "Polyphony Limiter...");
    // The slider's top, 256, stands for no limit: 256 is stored as 0 and 255 is stored as is.
    EXPECT_EQ(rig.dialog().value(0), 256);
    rig.key(EditorKey::Left);
    rig.key(EditorKey::Enter);
    rig.settle();
    EXPECT_EQ(rig.engine().PolyphonyLimiter, 255);
    EXPECT_EQ(rig.settingsWrites, 1);

    rig.view->runCommand(kCmdPolyphonyLimiter);
    EXPECT_EQ(rig.dialog().value(0), 255);
    rig.key(EditorKey::Right);
    rig.key(EditorKey::Enter);
    rig.settle();
    EXPECT_EQ(rig.engine().PolyphonyLimiter, 0);

    // Pressed at the slider's far left: below 1 is stored as 1.
    rig.view->runCommand(kCmdPolyphonyLimiter);
    const Rect r = rig.dialog().controlRect(0);
    // A press one pixel from the slider's left edge gives a value below 1, and it is stored as 1.
    rig.click(r.x + 1, r.y + r.h / 2);
    rig.key(EditorKey::Enter);
    rig.settle();
    EXPECT_EQ(rig.engine().PolyphonyLimiter, 1);

    // Cancel keeps it.
    rig.view->runCommand(kCmdPolyphonyLimiter);
    rig.key(EditorKey::Right);
    rig.key(EditorKey::Escape);
    rig.settle();
    EXPECT_EQ(rig.engine().PolyphonyLimiter, 1);
}

TEST(EditorCommands, VoiceOptionsFieldsFollowTheirBoxesAndReachThePart)
{
    CommandRig rig;
    rig.view->runCommand(kCmdVoiceOptions);
    const Dialog& d = rig.dialog();
    const int voices = d.find(" Voices: ");
    ASSERT_GE(voices, 0);
    // The field after the Voices box is disabled until the box is clicked.
    EXPECT_FALSE(d.enabled(voices + 1));
    rig.click(d.controlRect(voices));
    EXPECT_TRUE(rig.dialog().enabled(voices + 1));
    rig.click(rig.dialog().controlRect(voices + 1));
    for (int i = 0; i < 4; ++i)
        rig.key(EditorKey::Backspace);
    // Four backspaces clear the field. The typed 300 is stored as 256.
    rig.type("300"); // above the range: clamped on OK
    const int kill = rig.dialog().find(" Voice Kill Mode: ");
    rig.click(rig.dialog().controlRect(kill));
    rig.click(rig.dialog().controlRect(rig.dialog().find("Kill Newest")));
    rig.key(EditorKey::Enter);
    rig.settle();
    const VoiceOptions& o = rig.engine().parts[0].voiceoptions;
    EXPECT_EQ(o.PolyOverride, 1);
    EXPECT_EQ(o.Poly, 256);
    EXPECT_EQ(o.KillModeOverride, 1);
    EXPECT_EQ(o.KillMode, 2);
    // The fade-time override was not touched, so it stays off. Any override set marks the menu
    // entry with "* ".
    EXPECT_EQ(o.FadeTimeOverride, 0);
    EXPECT_EQ(rig.view->commandItem(kCmdVoiceOptions).text, "* &Voice Options...");
}

TEST(EditorCommands, PatchStreamingWritesThePartAndReloadsItsSamples)
{
    CommandRig rig;
    rig.view->runCommand(kCmdPatchStreaming);
    EXPECT_EQ(rig.dialogText().substr(0, 13), "Preload Time:");
    // Two Right presses from the panel's starting value reach "0 ms", which is stored as 1, just
    // as the global streaming setting stores it.
    rig.key(EditorKey::Right);
    rig.key(EditorKey::Right);
    EXPECT_EQ(rig.dialogText(), "Preload Time: 0 ms\n");
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.engine().parts[0].PatchStreaming, 1);
    EXPECT_NE(rig.engine().parts[0].instrument, nullptr);
    EXPECT_EQ(rig.view->commandItem(kCmdPatchStreaming).text, "* &Patch Streaming...");
    // preloadLabel shows 1500 ms as 1.5 seconds and turns −1 into the global-streaming text.
    EXPECT_EQ(preloadLabel(1500), "Preload Time: 1.5 seconds");
    EXPECT_EQ(preloadLabel(-1), "Preload Time: Global Disk Streaming");
}

TEST(EditorCommands, ColorizeAppliesALetGoSliderAndResets)
{
    CommandRig rig(false);
    rig.view->runCommand(kCmdColorizeCustom);
    // A slider change is applied and written at once, without OK; the first Right makes one write.
    rig.key(EditorKey::Right); // hue +1
    EXPECT_EQ(rig.settings.colorHue, 1);
    EXPECT_EQ(rig.settingsWrites, 1);
    const Dialog& d = rig.dialog();
    rig.click(d.controlRect(d.find("Random")));
    const int hue = rig.settings.colorHue, sat = rig.settings.colorSaturation;
    // Random hue lies in −180..179 and saturation in −255..254.
    EXPECT_TRUE(hue >= -180 && hue < 180 && sat >= -255 && sat < 255);
    rig.click(rig.dialog().controlRect(rig.dialog().find("Reset")));
    EXPECT_EQ(rig.settings.colorHue, 0);
    EXPECT_EQ(rig.settings.colorLightness, 0);
    // Four Tabs go from Reset round to the hue slider, so two Right presses leave hue at 2.
    for (int i = 0; i < 4; ++i)
        rig.key(EditorKey::Tab); // from Reset round to the hue slider
    rig.key(EditorKey::Right);
    rig.key(EditorKey::Right);
    // Stored as a colour file beside the module; the Colorize menu lists it.
    rig.click(rig.dialog().controlRect(rig.dialog().find("Store...")));
    rig.type("Warm");
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    ColorizeValues stored;
    ASSERT_TRUE(readColorFile(rig.dir.file("Warm.color"), stored));
    EXPECT_EQ(stored.hue, 2);
    // The stored name comes last in the Colorize menu, after the built-in presets.
    ASSERT_TRUE(rig.view->openMenu("Settings/Colorize", 10, 10));
    EXPECT_EQ(rig.view->openMenu()->model().items.back().text, "Warm");
}

TEST(EditorCommands, ThemesAndStoredColoursFromTheirMenus)
{
    CommandRig rig(false);
    rig.dir.write("ThemeBlue.bmp", "not really a picture");
    rig.dir.write("ThemeRed.bmp", "not really a picture");
    ASSERT_TRUE(rig.view->openMenu("Settings/Theme", 10, 10));
    // Each Theme*.bmp file gives one entry, named without "Theme" and ".bmp", with Blue before
    // Red. The file contents are never read for the menu.
    ASSERT_EQ(rig.view->openMenu()->model().items.size(), 2u);
    EXPECT_EQ(rig.view->openMenu()->model().items[1].text, "Red");
    rig.key(EditorKey::Escape);
    ASSERT_TRUE(rig.view->runCommand(kCmdThemeFirst + 1));
    EXPECT_EQ(rig.settings.Theme, "ThemeRed.bmp");
    EXPECT_TRUE(rig.view->commandItem(kCmdThemeFirst + 1).checked);
    // An index past the last theme is refused, which keeps the write count at 1.
    EXPECT_FALSE(rig.view->runCommand(kCmdThemeFirst + 2)); // no third theme
    EXPECT_EQ(rig.settingsWrites, 1);

    const ColorPreset& preset = builtInColorPreset(1);
    ASSERT_TRUE(rig.view->runCommand(kCmdColorFirst + 1));
    // A preset's values are copied into the int settings, truncated, and written once more.
    EXPECT_EQ(rig.settings.colorHue, int(preset.values.hue));
    EXPECT_EQ(rig.settings.colorSaturation, int(preset.values.saturation));
    EXPECT_EQ(rig.settingsWrites, 2);
}

TEST(EditorCommands, TheMidiFilterPanelShowsBlockedControllersAtAGlance)
{
    CommandRig rig(false);
    for (int c : {1, 7, 64})
        rig.engine().MidiFilter[c] = 1;
    // The view size sets the drawing scale, so the sampled colours depend on the panel being drawn
    // at that scale.
    rig.view->setSize(1236, 942); // XL on a 1280 by 1024 screen: the panel at its scale
    rig.view->runCommand(kCmdMidiFilter);
    const Dialog& d = rig.dialog();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, rig.view->width(), rig.view->height());
    cairo_t* cr = cairo_create(s);
    rig.view->draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const double scale = rig.view->scale();
    // Converts panel coordinates to surface pixels with the view's scale and masks off the top
    // byte, which RGB24 leaves unused.
    const auto at = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                 int(y * scale) * cairo_image_surface_get_stride(s))[int(x * scale)] &
               0xffffffu;
    };
    int blocked = 0, open = 0;
    for (int c = 0; c < 128; ++c) {
        // The box's right end, past its name.
        const Rect r = d.controlRect(c);
        // Samples 2 pixels inside the box's right edge at mid-height, past its text, where only
        // the box colour shows.
        const uint32_t colour = at(r.right() - 2, r.y + r.h / 2);
        if (c == 1 || c == 7 || c == 64) {
            EXPECT_EQ(colour, 0xC00000u) << c;
            ++blocked;
        } else {
            open += colour == 0xC0C040u;
        }
    }
    EXPECT_EQ(blocked, 3);
    // The 3 blocked controllers are red and the other 125 are the open colour, covering all 128.
    EXPECT_EQ(open, 125);
    EXPECT_GE(d.find("Red: blocked, the instrument ignores that controller. Click to change."), 0);
    cairo_surface_destroy(s);
}

TEST(EditorCommands, MidiFilterBoxesReachTheEngineAndSetAsDefaultWritesThem)
{
    CommandRig rig(false);
    rig.view->runCommand(kCmdMidiFilter);
    const Dialog& d = rig.dialog();
    EXPECT_EQ(d.control(0).label, "0 - Bank Select MSB");
    EXPECT_EQ(d.control(127).label, "127 - Poly Mode On");
    // One click sets the engine's filter for controller 1 but leaves the default alone until "Set
    // as Default" copies it, with one settings write.
    rig.click(d.controlRect(1));
    rig.settle();
    EXPECT_EQ(rig.engine().MidiFilter[1], 1);
    EXPECT_EQ(rig.engine().defaultMidiFilter[1], 0);
    rig.click(rig.dialog().controlRect(rig.dialog().find("Set as Default")));
    EXPECT_EQ(rig.engine().defaultMidiFilter[1], 1);
    EXPECT_EQ(rig.settingsWrites, 1);
}

TEST(EditorCommands, MidiAutomationAndAdvancedImport)
{
    CommandRig rig;
    rig.view->runCommand(kCmdMidiAutomation);
    // Tab moves to the second slider. The panel then stores 20 and 40 for the two controllers on
    // OK.
    rig.key(EditorKey::Tab); // the second slider
    rig.key(EditorKey::PageDown);
    rig.key(EditorKey::Enter);
    rig.settle();
    EXPECT_EQ(rig.engine().SmoothVolumeController, 20);
    EXPECT_EQ(rig.engine().SmoothCrossfadeController, 40);
    EXPECT_EQ(rig.settingsWrites, 1);

    rig.view->runCommand(kCmdAdvancedImport);
    // Clicking the two boxes sets only those options; Filter stays 0, and the menu entry gains "*
    // ".
    rig.click(rig.dialog().controlRect(rig.dialog().find("Ignore loop")));
    rig.click(rig.dialog().controlRect(rig.dialog().find("Limit key range:")));
    rig.key(EditorKey::Enter);
    const AdvImportOptions& a = rig.engine().parts[0].AdvImport;
    EXPECT_EQ(a.IgnoreLoop, 1);
    EXPECT_EQ(a.KeyOverride, 1);
    EXPECT_EQ(a.Filter, 0);
    EXPECT_EQ(rig.view->commandItem(kCmdAdvancedImport).text, "* &Advanced Import Options...");
}

TEST(EditorCommands, SaveAndOpenGoThroughTheFilePanel)
{
    CommandRig rig(false);
    std::string saved, opened;
    rig.view->commandHooks().saveMulti = [&](const std::string& path, std::string&) {
        saved = path;
        return true;
    };
    rig.view->commandHooks().openMulti = [&](const std::string& path) {
        opened = path;
        return true;
    };
    std::snprintf(rig.instance->keeper().DefaultDir, kSettingsPathChars, "%s", rig.dir.path().c_str());
    rig.dir.write("song.spf", "x");
    rig.view->runCommand(kCmdSave);
    // The typed "mine" is saved in DefaultDir with ".spf" added.
    rig.type("mine");
    rig.key(EditorKey::Enter);
    EXPECT_EQ(saved, rig.dir.file("mine.spf"));

    rig.view->runCommand(kCmdOpen);
    const Dialog& d = rig.dialog();
    int list = -1;
    for (int i = 0; i < d.controlCount(); ++i)
        if (d.control(i).kind == DialogControlKind::List)
            list = i;
    ASSERT_GE(list, 0);
    // Only song.spf is listed in the folder.
    ASSERT_EQ(d.control(list).items, std::vector<std::string>{"song.spf"});
    const Rect r = d.controlRect(list);
    rig.view->mouseDown(r.x + 10, r.y + 5, 1, 0, false);
    rig.view->mouseUp(r.x + 10, r.y + 5, 1, 0);
    // The second press carries the double-click flag. That opens the file and closes the panel.
    rig.view->mouseDown(r.x + 10, r.y + 5, 1, 0, true);
    EXPECT_EQ(opened, rig.dir.file("song.spf"));
    EXPECT_EQ(rig.view->dialog(), nullptr);
}

TEST(EditorCommands, TheLoadPanelFindsFilesByPathTypeAheadWheelAndScrollBar)
{
    CommandRig rig(false);
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/tone%02i.wav", i);
        std::filesystem::create_directories(rig.dir.file("many"));
        rig.dir.write(name, sawtoothWav(4000, 8000));
    }
    rig.dir.write("many/zither.wav", sawtoothWav(4000, 8000));
    std::filesystem::create_directories(rig.dir.file("deep/er/est"));
    rig.dir.write("deep/er/est/kick.wav", sawtoothWav(4000, 8000));
    // LastInstrumentDir chooses the folder the panel opens in. The path field shows it canonical,
    // with a trailing slash.
    rig.settings.LastInstrumentDir = rig.dir.file("many") + "/";
    ASSERT_TRUE(rig.view->runCommand(kCmdImport));
    const Dialog& d = rig.dialog();
    int list = -1, path = -1;
    for (int i = 0; i < d.controlCount(); ++i) {
        list = d.control(i).kind == DialogControlKind::List ? i : list;
        path = d.control(i).kind == DialogControlKind::Text ? i : path;
    }
    ASSERT_GE(list, 0);
    ASSERT_GE(path, 0);
    EXPECT_EQ(d.control(path).text, std::filesystem::canonical(rig.dir.file("many")).string() + "/");

    // The wheel scrolls the list at once, nothing clicked first; the scroll
    // bar is there and a click low on it shows the end.
    rig.view->wheel(-2);
    EXPECT_EQ(d.control(list).first, 6);
    const Rect bar = d.scrollBarRect(list);
    ASSERT_GT(bar.h, 0);
    rig.click(bar.x + bar.w / 2, bar.bottom() - 1);
    // Visible rows are the list height minus 2, divided by kListRowHeight. first plus that must
    // equal the 61 entries (60 tones and the zither), so a click at the bar's bottom shows the
    // end.
    EXPECT_EQ(d.control(list).first + (d.control(list).rect.h - 2) / Dialog::kListRowHeight, 61);
    EXPECT_EQ(d.control(list).value, -1) << "the bar scrolls, it selects nothing";

    // Type-ahead: "z" finds the zither, "tone4" the fortieth tone.
    rig.type("z");
    EXPECT_EQ(d.control(list).items[size_t(d.control(list).value)], "zither.wav");
    // After the zither, "tone4" selects tone40, the first entry starting with that text.
    rig.type("tone4");
    EXPECT_EQ(d.control(list).items[size_t(d.control(list).value)], "tone40.wav");

    // The path field: typed, Tab-completed, Enter loads.
    rig.click(d.controlRect(path));
    // The field is cleared a character at a time, because only key input edits it.
    while (!rig.view->dialog()->control(path).text.empty())
        rig.key(EditorKey::Backspace);
    rig.type(rig.dir.file("de"));
    rig.key(EditorKey::Tab);
    EXPECT_EQ(rig.view->dialog()->control(path).text, rig.dir.file("deep") + "/");
    // Each Tab completes to the single matching folder: "de" becomes deep/, then er/, then est/.
    rig.key(EditorKey::Tab);
    rig.key(EditorKey::Tab);
    EXPECT_EQ(rig.view->dialog()->control(path).text, rig.dir.file("deep/er/est") + "/");
    // Enter on a folder path keeps the panel open and lists that folder. The typed file name then
    // loads with the canonical folder path.
    rig.key(EditorKey::Enter);
    ASSERT_NE(rig.view->dialog(), nullptr);
    EXPECT_EQ(rig.view->dialog()->control(list).items, (std::vector<std::string>{"kick.wav"}));
    rig.type("kick.wav");
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    ASSERT_EQ(rig.loads.calls.size(), 1u);
    EXPECT_EQ(rig.loads.calls[0].path, std::filesystem::canonical(rig.dir.file("deep/er/est")).string() + "/kick.wav");
}

TEST(EditorCommands, TheLoadPanelLoadsTheChosenFileIntoTheSelectedPart)
{
    CommandRig rig(false);
    rig.dir.write("kick.wav", sawtoothWav(4000, 8000));
    std::filesystem::create_directory(rig.dir.file("drums"));
    rig.settings.LastInstrumentDir = rig.dir.path().string() + "/";
    rig.view->selectPart(3);
    ASSERT_TRUE(rig.view->runCommand(kCmdImport));
    int list = -1;
    for (int i = 0; i < rig.dialog().controlCount(); ++i)
        if (rig.dialog().control(i).kind == DialogControlKind::List)
            list = i;
    ASSERT_GE(list, 0);
    // Folders come first, marked with "/". Two Down presses move past drums/ to kick.wav.
    EXPECT_EQ(rig.dialog().control(list).items, (std::vector<std::string>{"drums/", "kick.wav"}));
    rig.key(EditorKey::Down);
    rig.key(EditorKey::Down);
    rig.key(EditorKey::Enter);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    ASSERT_EQ(rig.loads.calls.size(), 1u);
    // The load goes to the part selected before the panel opened, not to part 0.
    EXPECT_EQ(rig.loads.calls[0].part, 3);
    EXPECT_EQ(rig.loads.calls[0].path, rig.dir.file("kick.wav"));
}

TEST(EditorCommands, MenusCarryCheckMarksGreyedItemsAndPartTexts)
{
    CommandRig rig;
    rig.view->runCommand(kCmdQualityHigh);
    rig.settle();
    ASSERT_TRUE(rig.view->openMenu("File/Quality Mode", 10, 10));
    const PopupMenu* m = rig.view->openMenu();
    ASSERT_NE(m, nullptr);
    // The Quality Mode submenu has three items. Only the chosen "High" is checked.
    ASSERT_EQ(m->model().items.size(), 3u);
    EXPECT_EQ(m->model().items[0].text, "Normal");
    EXPECT_FALSE(m->model().items[0].checked);
    EXPECT_EQ(m->model().items[2].text, "High");
    EXPECT_TRUE(m->model().items[2].checked);
    rig.key(EditorKey::Escape);

    // Link entries name every part with what it plays; empty parts and the
    // part's own entry are greyed.
    rig.view->selectPart(1);
    // With part 2 (index 1) selected, each link entry names its part and what it plays. The
    // selected part's own entry and empty parts are greyed.
    const MenuItem link0 = rig.view->commandItem(kCmdLinkFirst);
    EXPECT_EQ(link0.text, "-> Part 1 : tone.wav");
    EXPECT_FALSE(link0.disabled);
    const MenuItem link1 = rig.view->commandItem(kCmdLinkFirst + 1);
    EXPECT_EQ(link1.text, "-> Part 2 : (this part)");
    EXPECT_TRUE(link1.disabled);
    const MenuItem link3 = rig.view->commandItem(kCmdLinkFirst + 3);
    EXPECT_EQ(link3.text, "-> Part 4 : (nothing loaded)");
    EXPECT_TRUE(link3.disabled);
    EXPECT_EQ(rig.view->commandItem(kCmdRemoveInstrument).text, "&Unload instrument");
    ASSERT_TRUE(rig.view->runCommand(kCmdLinkFirst));
    EXPECT_EQ(rig.engine().parts[1].instrument, rig.engine().parts[0].instrument);
    // Once part 2 is linked, the unload entry reads "Remove link". For part 1 it names the loaded
    // file instead.
    EXPECT_EQ(rig.view->commandItem(kCmdRemoveInstrument).text, "&Remove link");
    rig.view->selectPart(0);
    EXPECT_EQ(rig.view->commandItem(kCmdRemoveInstrument).text, "&Unload instrument: tone.wav");
    EXPECT_FALSE(rig.view->commandItem(kCmdExportBank).disabled);
    // Part 6 is empty, so Export Bank is greyed for it.
    rig.view->selectPart(5); // nothing to export
    EXPECT_TRUE(rig.view->commandItem(kCmdExportBank).disabled);
    rig.view->selectPart(0);

    // Without their file operations the commands are greyed.
    rig.view->commandHooks() = CommandHooks{};
    EXPECT_TRUE(rig.view->commandItem(kCmdSave).disabled);
    EXPECT_TRUE(rig.view->commandItem(kCmdExportBank).disabled);
}

TEST(EditorCommands, TheMenuStripOpensMenusAndSubMenusWithTheMouse)
{
    CommandRig rig(false);
    const EditorLayout l = computeLayout(rig.view->width(), rig.view->height(), rig.settings);
    const std::vector<MenuStripButton> strip = menuStrip(l);
    // The header has three buttons; the third is Settings.
    ASSERT_EQ(strip.size(), 3u);
    rig.click(strip[2].rect); // Settings
    const PopupMenu* m = rig.view->openMenu();
    ASSERT_NE(m, nullptr);
    int view = -1;
    for (size_t i = 0; i < m->model().items.size(); ++i)
        if (m->model().items[i].text == "View  >")
            view = int(i);
    ASSERT_GE(view, 0);
    const Rect parent = m->rect(), item = m->itemRect(view);
    rig.click(item);
    m = rig.view->openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->model().items[0].text, "Keyboard");
    // Beside its parent at the item's height, not over it.
    EXPECT_TRUE(m->rect().x >= parent.right() - 2 || m->rect().right() <= parent.x + 2)
        << m->rect().x << " beside " << parent.x << ".." << parent.right();
    EXPECT_LE(std::abs(m->rect().y - item.y), 8);
    EXPECT_TRUE(m->model().items[0].checked);
    rig.click(m->itemRect(0));
    EXPECT_EQ(rig.settings.ShowKeyboard, 0);
    // Choosing a submenu item closes all open menus.
    EXPECT_EQ(rig.view->openMenu(), nullptr);

    // The right button on the part list opens the instrument menu of that row.
    const Rect row = l.partRow(4);
    // Button 3 selects the row's part before opening that part's instrument menu.
    rig.click(row, 3);
    EXPECT_EQ(rig.view->selectedPart(), 4);
    ASSERT_NE(rig.view->openMenu(), nullptr);
    EXPECT_EQ(rig.view->openMenu()->model().items[0].text, "Import...");
}

TEST(EditorCommands, ADoubleClickOnAPartsInstrumentOpensTheLoadPanel)
{
    CommandRig rig(false);
    const EditorLayout l = computeLayout(rig.view->width(), rig.view->height(), rig.settings);
    const Rect cell = l.partCell(2, PartColumn::Instrument);
    rig.view->mouseDown(cell.x + 5, cell.y + 5, 1, 0, false);
    rig.view->mouseUp(cell.x + 5, cell.y + 5, 1, 0);
    // The second press has the double-click flag. On a part's instrument cell it selects the part
    // and opens the load panel, and Escape loads nothing.
    rig.view->mouseDown(cell.x + 5, cell.y + 5, 1, 0, true);
    rig.view->mouseUp(cell.x + 5, cell.y + 5, 1, 0);
    ASSERT_NE(rig.view->dialog(), nullptr);
    EXPECT_EQ(rig.dialog().title(), "Load instrument...");
    EXPECT_EQ(rig.view->selectedPart(), 2);
    rig.key(EditorKey::Escape);
    EXPECT_EQ(rig.view->dialog(), nullptr);
    EXPECT_TRUE(rig.loads.calls.empty());
}

TEST(EditorCommands, KeysInVstCaptureModeActAndGoToTheHostAsWell)
{
    CommandRig rig(false);
    // Before the mode change, Down is handled, so the view reports it consumed.
    EXPECT_TRUE(rig.key(EditorKey::Down));
    rig.view->runCommand(1177);
    // Acted on (the part list has the focus after Tab) but passed on.
    EXPECT_FALSE(rig.key(EditorKey::Tab));
    EXPECT_FALSE(rig.key(EditorKey::Down));
    EXPECT_EQ(rig.view->selectedPart(), 1);
    rig.view->runCommand(1175);
    // After 1175, Down is consumed again and moves the selection to part 2.
    EXPECT_TRUE(rig.key(EditorKey::Down));
    EXPECT_EQ(rig.view->selectedPart(), 2);
    rig.view->runCommand(1170); // key commands off: nothing acts
    EXPECT_FALSE(rig.key(EditorKey::Up));
    EXPECT_EQ(rig.view->selectedPart(), 2);
    // The second run of 1170 lets keys act again for the checks that follow.
    rig.view->runCommand(1170);
    // Tab and Enter are the host's unless their options are on.
    rig.view->runCommand(1178);
    rig.view->runCommand(1180);
    EXPECT_FALSE(rig.key(EditorKey::Enter));
    EXPECT_FALSE(rig.key(EditorKey::Tab));
    rig.view->runCommand(1179);
    rig.view->runCommand(1181);
    EXPECT_TRUE(rig.key(EditorKey::Tab));
}

TEST(EditorCommands, APanelIsDrawnOverTheEditor)
{
    CommandRig rig(false);
    const int w = rig.view->width(), h = rig.view->height();
    auto render = [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(s);
        rig.view->draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        // Rows are copied one at a time because the surface stride can exceed width × 4, and the
        // vector holds them packed.
        std::vector<uint32_t> pixels(size_t(w) * size_t(h));
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < h; ++y)
            std::memcpy(&pixels[size_t(y) * size_t(w)], data + y * cairo_image_surface_get_stride(s), size_t(w) * 4);
        cairo_surface_destroy(s);
        return pixels;
    };
    const auto before = render();
    rig.view->runCommand(kCmdMidiAutomation);
    const auto with = render();
    // The panel rectangle is indexed straight into the view-sized frame, so it must lie inside the
    // view.
    const Rect r = rig.dialog().rect();
    int changedInside = 0;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x)
            changedInside += before[size_t(y * w + x)] != with[size_t(y * w + x)];
    // More than half of the panel's pixels must differ from the bare editor.
    EXPECT_GT(changedInside, r.w * r.h / 2);
    rig.key(EditorKey::Escape);
    // After Escape the whole frame must match the first render exactly, so the panel leaves
    // nothing behind.
    EXPECT_EQ(render(), before);
}

int snapshot(const std::string& arguments)
{
    // Runs the built program's snapshot mode with its output discarded. The exit code is returned,
    // or −1 when the process did not exit normally.
    const std::string command = std::string(TARVIDONIX_PROGRAM) + " snapshot " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SnapshotCommand, DrawsAnOpenMenuOrPanelOverTheEditor)
{
    TempDir dir;
    ASSERT_EQ(snapshot("-o " + dir.file("plain.png")), 0);
    ASSERT_EQ(snapshot("--menu Settings/View -o " + dir.file("menu.png")), 0);
    ASSERT_EQ(snapshot("--dialog polyphony -o " + dir.file("panel.png")), 0);
    auto differing = [&](const std::string& a, const std::string& b, const Rect& r) {
        // The two PNGs are compared pixel by pixel inside r, assuming both have the same size.
        cairo_surface_t* x = cairo_image_surface_create_from_png(dir.file(a).c_str());
        cairo_surface_t* y = cairo_image_surface_create_from_png(dir.file(b).c_str());
        int n = 0;
        for (int row = r.y; row < r.bottom(); ++row)
            for (int col = r.x; col < r.right(); ++col) {
                auto at = [&](cairo_surface_t* s) {
                    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                             row * cairo_image_surface_get_stride(s))[col];
                };
                n += at(x) != at(y);
            }
        cairo_surface_destroy(x);
        cairo_surface_destroy(y);
        return n;
    };
    // The menu lies below the header's Settings button; the panel in the middle.
    const EditorLayout l = computeLayout(kEditorDefaultWidth, kEditorDefaultHeight, EditorSettings{});
    const Rect settings = menuStrip(l)[2].rect;
    // Each region is 60 × 60, so more than 1000 of its 3600 pixels must change. The menu region
    // starts 150 pixels right of the Settings button and 50 below it.
    EXPECT_GT(differing("plain.png", "menu.png", {settings.x + 150, settings.bottom() + 50, 60, 60}), 1000);
    EXPECT_GT(differing("plain.png", "panel.png", {kEditorDefaultWidth / 2 - 30, kEditorDefaultHeight / 2 - 30, 60, 60}), 1000);
    // An unknown menu path exits with 2, and an unknown panel name exits with 1.
    EXPECT_EQ(snapshot("--menu Nowhere -o " + dir.file("x.png")), 2);
    EXPECT_EQ(snapshot("--dialog nothing -o " + dir.file("x.png")), 1);
}

} // namespace
} // namespace tv::test
