// The part panel driven like a user drives it: synthetic mouse events on a
// view of a real instance, blocks rendered as a host renders them, and the
// engine's records and the rendered sound looked at afterwards.
#include <gtest/gtest.h>

#include <cairo/cairo.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "editor/EditorView.h"
#include "editor/KnobPages.h"
#include "editor/Layout.h"
#include "editor/PopupMenu.h"
#include "state/EditorSettings.h"
#include "support/EditorRig.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;


// An instance playing a looped sawtooth on part 0, and a view of it.
struct PanelRig : EditorRig {
    static constexpr int kBlock = 256;

    PanelRig() : EditorRig(kBlock)
    {
        dir.write("saw.wav", sawtoothWav(20000, 10000, 1000, 18999));
        EXPECT_TRUE(instance->partLoader().loadSampleIntoPart(0, dir.file("saw.wav"), 60, false));
        showView();
    }

    // Goes through the plug-in's event entry as a host would, not through the view; hostNote(0x90,
    // 60, 100) is a note-on for key 60 at velocity 100 on MIDI channel 1.
    void hostNote(int status, int key, int velocity) { sendEvents(*instance, {midiEvent(0, status, key, velocity)}); }

    // A press and a release at the same point with button 1; doubleClick marks the press as the
    // second of a double click, which some cells treat differently from a single one.
    void click(int x, int y, unsigned modifiers = 0, bool doubleClick = false)
    {
        view->mouseDown(x, y, 1, modifiers, doubleClick);
        view->mouseUp(x, y, 1, modifiers);
    }
    void click(const Rect& r, unsigned modifiers = 0, bool doubleClick = false)
    {
        // Integer halves, so a cell 11 wide at x 40 is clicked at x 45.
        click(r.x + r.w / 2, r.y + r.h / 2, modifiers, doubleClick);
    }
    // Presses at the middle of `r`, moves `rise` pixels up, lets go.
    void drag(const Rect& r, int rise, unsigned modifiers = 0)
    {
        const int x = r.x + r.w / 2, y = r.y + r.h / 2;
        // The move is split in two so the view sees a position between start and end, as in a real
        // drag; a negative rise drags downwards.
        view->mouseDown(x, y, 1, modifiers, false);
        view->mouseMove(x, y - rise / 2, modifiers);
        view->mouseMove(x, y - rise, modifiers);
        view->mouseUp(x, y - rise, 1, modifiers);
    }
    Rect cell(int row, PartColumn column) const { return layout().partCell(row, column); }
    Rect knob(int page, int index)
    {
        // The frame depends only on the index, so the page is shown first to make a click there
        // reach that page's knob.
        view->showPage(page);
        return layout().knobFrame(index);
    }
    // Messages waiting in the control queue, taken out as the block would.
    std::vector<ControlMessage> takeQueued()
    {
        std::vector<ControlMessage> out;
        ControlMessage m;
        // Drains everything queued since the last drain, so each call sees only what the actions
        // in between produced, and the queue a block would read is left empty.
        while (instance->controls().pop(m))
            out.push_back(m);
        return out;
    }
};

TEST(PartPanel, AKeyClickedIsHeardInTheNextBlockAndStopsWhenLetGo)
{
    PanelRig rig;
    // Nothing is played yet, so the peak is exactly zero; the later checks rely on this to tell
    // the click's note from leftover sound.
    EXPECT_EQ(rig.render(2), 0.0f);
    const EditorLayout l = rig.layout();
    const Rect key = keyRect(l, 60);
    // Pressing 4 pixels above the key's bottom edge gives a velocity near the top of the range, as
    // the velocity test shows.
    rig.view->mouseDown(key.x + key.w / 2, key.y + key.h - 4, 1, 0, false);
    EXPECT_EQ(rig.engine().voiceHighWater, 0) << "the window's thread starts no voice itself";
    // The press only queues a message; the next rendered block is what starts the voice.
    EXPECT_GT(rig.render(), 0.01f);
    EXPECT_EQ(rig.instance->summary().voices.load(), 1);
    rig.view->tick();
    rig.view->tick();
    // The release queues the note-off, and the forty blocks rendered next cover the sample's
    // release before a silent block is checked.
    rig.view->mouseUp(key.x + key.w / 2, key.y + key.h - 4, 1, 0);
    // The sample's own release, 0.1 s.
    rig.render(40);
    EXPECT_EQ(rig.render(), 0.0f);
    EXPECT_EQ(rig.instance->summary().voices.load(), 0);
}

// The view drawn into a picture; the colour of one pixel.
struct Picture {
    // Owned by the Picture and destroyed with it.
    cairo_surface_t* surface;
    explicit Picture(EditorView& view)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, view.width(), view.height()))
    {
        cairo_t* cr = cairo_create(surface);
        view.draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // Setting TV_KEEP_PICTURE to a file path writes the drawn picture there as a PNG, so a
        // failing test can be looked at by eye.
        if (const char* keep = std::getenv("TV_KEEP_PICTURE"))
            cairo_surface_write_to_png(surface, keep);
    }
    ~Picture() { cairo_surface_destroy(surface); }
    uint32_t at(int x, int y) const
    {
        // Row y starts y * stride bytes into the data, and the pixel is the x-th 32-bit word of
        // that row; the top byte is masked off because RGB24 leaves it unused, so only the colour
        // is compared.
        return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                 y * cairo_image_surface_get_stride(surface))[x] & 0xffffff;
    }
};

TEST(PartPanel, APlayedKeyAndTheOutputLevelShow)
{
    PanelRig rig;
    const EditorLayout l = rig.layout();
    const Rect key = keyRect(l, 64);
    // The click lands 6 pixels above the keyboard's bottom and the pictures are sampled 4 pixels
    // higher, a point on the pressed key's face in both.
    const int x = key.x + key.w / 2, y = l.keys.bottom() - 6;
    rig.view->tick();
    const Picture before(*rig.view);
    rig.view->mouseDown(x, y, 1, 0, false);
    // Four blocks render the note so the meter has a level to show, and the ticks that follow let
    // the view take up the key state and the level.
    rig.render(4);
    rig.view->tick();
    rig.view->tick();
    EXPECT_TRUE(rig.view->needsRedraw());
    const Picture playing(*rig.view);
    EXPECT_NE(before.at(x, y - 4), playing.at(x, y - 4)) << "the key is drawn down";
    const Rect meter = l.levelMeter;
    EXPECT_NE(before.at(meter.x + 2, meter.y + 3), playing.at(meter.x + 2, meter.y + 3)) << "the level meter lights";
    rig.view->mouseUp(x, y, 1, 0);
}

TEST(PartPanel, VelocityGrowsWithTheDepthOfTheClick)
{
    PanelRig rig;
    const EditorLayout l = rig.layout();
    const Rect white = keyRect(l, 60), black = keyRect(l, 61);
    struct Case {
        Rect key;
        int depth;
        int velocity;
    };
    // The expected velocity is depth * 140 / height: on a keyboard 100 pixels tall a click 50 down
    // gives 50 * 140 / 100 = 70; at depth h - 1 the product passes 127 and is held at 127, and at
    // depth 0 the velocity stays at 1 instead of 0.
    const Case cases[] = {
        {white, l.keys.h / 2, l.keys.h / 2 * 140 / l.keys.h},
        {white, l.keys.h - 1, 127},
        {white, 0, 1},
        {black, black.h / 4, black.h / 4 * 140 / black.h},
        {black, black.h - 1, 127},
    };
    for (const Case& c : cases) {
        rig.click(c.key.x + c.key.w / 2, l.keys.y + c.depth);
        const std::vector<ControlMessage> sent = rig.takeQueued();
        // Nothing is rendered between press and release, so both messages are waiting: first the
        // part note with the depth's velocity, then its release with velocity 0.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].kind, ControlKind::PartNote);
        EXPECT_EQ(sent[0].data2, c.velocity) << "depth " << c.depth;
        EXPECT_EQ(sent[1].data2, 0) << "the note-off";
    }
}

TEST(PartPanel, MuteStopsThePartsNotesAndAVolumeDoubleClickKeepsItMuted)
{
    PanelRig rig;
    rig.hostNote(0x90, 60, 100);
    EXPECT_GT(rig.render(), 0.01f);
    // The mute reaches the engine through the queue when blocks render, and the sounding note is
    // faded out rather than cut.
    rig.click(rig.cell(0, PartColumn::Mute));
    rig.render(6); // a 20 ms fade
    EXPECT_EQ(rig.render(), 0.0f);
    EXPECT_EQ(rig.engine().parts[0].Mute, 1);
    // blocked is recomputed from mute and solo; a muted part is blocked, so the next note-on is
    // not played.
    EXPECT_EQ(rig.engine().blocked[0], 1);
    rig.hostNote(0x90, 62, 100);
    EXPECT_EQ(rig.render(), 0.0f) << "a muted part takes no notes";

    rig.engine().parts[0].VolGain = -120; // no block runs on another thread here
    // The ticks let the view take up the -120 written straight into the engine, so the
    // double-click starts from that value.
    rig.view->tick();
    rig.view->tick();
    // A double-click on the volume cell puts the gain back to 0 and leaves the mute flag alone.
    rig.click(rig.cell(0, PartColumn::Volume), 0, true);
    // settle() carries the queued change into the engine before the fields are read.
    rig.settle();
    EXPECT_EQ(rig.engine().parts[0].VolGain, 0);
    EXPECT_EQ(rig.engine().parts[0].Mute, 1);

    rig.click(rig.cell(0, PartColumn::Mute));
    rig.settle();
    rig.hostNote(0x90, 60, 100);
    EXPECT_GT(rig.render(), 0.01f);
}

TEST(PartPanel, SoloRecomputesWhoPlays)
{
    PanelRig rig;
    rig.click(rig.cell(2, PartColumn::Solo));
    rig.settle();
    // With one part soloed, every other part is blocked and only part 2 plays.
    for (int k = 0; k < kMidiParts; ++k)
        EXPECT_EQ(rig.engine().blocked[k], k == 2 ? 0 : 1) << k;
    // Soloed and muted: nothing plays.
    rig.click(rig.cell(2, PartColumn::Mute));
    rig.settle();
    for (int k = 0; k < kMidiParts; ++k)
        EXPECT_EQ(rig.engine().blocked[k], 1) << k;
    // Solo and mute are both clicked off before one settle; the two queued changes are applied in
    // order and leave no part blocked.
    rig.click(rig.cell(2, PartColumn::Solo));
    rig.click(rig.cell(2, PartColumn::Mute));
    rig.settle();
    for (int k = 0; k < kMidiParts; ++k)
        EXPECT_EQ(rig.engine().blocked[k], 0) << k;
}

TEST(PartPanel, ChannelAndOutputColumnsOpenTheirMenus)
{
    PanelRig rig;
    rig.click(rig.cell(4, PartColumn::Channel));
    const PopupMenu* menu = rig.view->openMenu();
    ASSERT_NE(menu, nullptr);
    // One item per MIDI channel, indexed as midiChannel stores it: item 4 is checked for part 4,
    // and choosing item 2 sets the value 2.
    ASSERT_EQ(menu->model().items.size(), 16u);
    EXPECT_TRUE(menu->model().items[4].checked);
    rig.click(menu->itemRect(2));
    // Choosing an item closes the menu at once; the channel reaches the engine only after settle.
    EXPECT_EQ(rig.view->openMenu(), nullptr);
    rig.settle();
    EXPECT_EQ(rig.engine().midiChannel[4], 2);

    rig.click(rig.cell(1, PartColumn::Output));
    menu = rig.view->openMenu();
    ASSERT_NE(menu, nullptr);
    // Twenty output choices; every item past the engine's active extraOutputs is disabled, so the
    // first disabled one is active + 1, and the ASSERT_LT keeps that index inside the 20 items.
    ASSERT_EQ(menu->model().items.size(), 20u);
    const int active = rig.engine().extraOutputs;
    ASSERT_LT(active, 19);
    EXPECT_TRUE(menu->model().items[active + 1].disabled);
    rig.click(menu->itemRect(active + 1)); // greyed: the menu stays, nothing changes
    ASSERT_NE(rig.view->openMenu(), nullptr);
    rig.click(menu->itemRect(3));
    rig.settle();
    // The chosen item index becomes the part's output number.
    EXPECT_EQ(rig.engine().parts[1].Out, 3);
    // Escape closes a menu without choosing.
    rig.click(rig.cell(1, PartColumn::Output));
    ASSERT_NE(rig.view->openMenu(), nullptr);
    rig.view->key(EditorKey::Escape, 0, 0);
    EXPECT_EQ(rig.view->openMenu(), nullptr);
}

// One reset case: the knob's page and index, a function moving the part's field away from its
// reset value, and a function checking what a Control-click leaves.
struct ResetCase {
    int page, index;
    void (*before)(Part&);
    void (*check)(const Part&);
};

TEST(PartPanel, ControlClicksResetEachPagesKnobs)
{
    // Resets do different things per knob: some drop the part's override and put back a default
    // (Velocity 4 becomes 2, ModFreq 9 becomes 5, ModPitch 300 becomes 100), some set an override
    // flag back to 1, and plain fields get their default written (PitchBend 7 becomes 2).
    const ResetCase cases[] = {
        {kPageTuning, 0, [](Part& p) { p.MidiTransp = 7; }, [](const Part& p) { EXPECT_EQ(p.MidiTransp, 0); }},
        {kPageTuning, 1, [](Part& p) { p.Transp = -3; }, [](const Part& p) { EXPECT_EQ(p.Transp, 0); }},
        {kPageTuning, 2, [](Part& p) { p.Tune = 20; }, [](const Part& p) { EXPECT_EQ(p.Tune, 0); }},
        {kPageTuning, 3, [](Part& p) { p.Attack = 2; p.AttackOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.AttackOverride, 0); EXPECT_FLOAT_EQ(p.Attack, 0); }},
        {kPageTuning, 6, [](Part& p) { p.SustainOverride = 0; }, [](const Part& p) { EXPECT_EQ(p.SustainOverride, 1); }},
        {kPageTuning, 8, [](Part& p) { p.Velocity = 4; p.VelocityOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.VelocityOverride, 0); EXPECT_FLOAT_EQ(p.Velocity, 2); }},
        {kPageModulation, 0, [](Part& p) { p.ModFreq = 9; p.ModFreqOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.ModFreqOverride, 0); EXPECT_FLOAT_EQ(p.ModFreq, 5); }},
        {kPageModulation, 1, [](Part& p) { p.ModDelay = 1.5f; p.ModDelayOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.ModDelayOverride, 0); EXPECT_FLOAT_EQ(p.ModDelay, 0); }},
        {kPageModulation, 3, [](Part& p) { p.ModPitch = 300; p.ModPitchOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.ModPitchOverride, 0); EXPECT_FLOAT_EQ(p.ModPitch, 100); }},
        {kPageModulation, 4, [](Part& p) { p.ModVol = 60; p.ModVolOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.ModVolOverride, 0); EXPECT_EQ(p.ModVol, 0); }},
        {kPageModulation, 5, [](Part& p) { p.PitchBend = 7; }, [](const Part& p) { EXPECT_EQ(p.PitchBend, 2); }},
        {kPageModulation, 6, [](Part& p) { p.XFade = 100; }, [](const Part& p) { EXPECT_EQ(p.XFade, 0); }},
        {kPageFilter, 0, [](Part& p) { p.CutoffOverride = 0; }, [](const Part& p) { EXPECT_EQ(p.CutoffOverride, 1); }},
        {kPageFilter, 1, [](Part& p) { p.Resonance = 6; p.ResonanceOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.ResonanceOverride, 0); EXPECT_FLOAT_EQ(p.Resonance, 0); }},
        {kPageFilter, 5, [](Part& p) { p.FilterSustainOverride = 1; },
         [](const Part& p) { EXPECT_EQ(p.FilterSustainOverride, 0); }},
        {kPageFilter, 7, [](Part& p) { p.FilterDepthOverride = 0; },
         [](const Part& p) { EXPECT_EQ(p.FilterDepthOverride, 1); }},
    };
    for (const ResetCase& c : cases) {
        // A fresh rig for every case, so one case's changes cannot carry into the next.
        PanelRig rig;
        c.before(rig.engine().parts[0]);
        rig.view->tick();
        rig.view->tick();
        rig.click(rig.knob(c.page, c.index), kModControl);
        rig.settle();
        // Names a failing case by the label a default Part shows for that page and index.
        SCOPED_TRACE(knobShown(c.page, c.index, Part{}).label);
        c.check(rig.engine().parts[0]);
    }
}

TEST(PartPanel, DraggingAKnobSetsItsValueAndShiftStepsFiner)
{
    PanelRig rig;
    // A 25-pixel rise from the bottom sets Attack to 0.2 s and sets its override, so the part now
    // has an attack of its own.
    rig.drag(rig.knob(kPageTuning, 3), 25);
    rig.settle();
    EXPECT_NEAR(rig.engine().parts[0].Attack, 0.2, 1e-6);
    EXPECT_EQ(rig.engine().parts[0].AttackOverride, 1);
    // The test takes the first drag to have left the knob at position 0.125; with Shift the same
    // 25 pixels back down move it by only 0.0025.
    rig.drag(rig.knob(kPageTuning, 3), -25, kModShift);
    rig.settle();
    EXPECT_NEAR(rig.engine().parts[0].Attack, timeFromPosition(0.125 - 0.0025), 1e-6);

    rig.drag(rig.knob(kPageTuning, 2), 12);
    rig.settle();
    EXPECT_EQ(rig.engine().parts[0].Tune, 1);
    // Dragging far past the bottom holds the knob at its lowest position, which is a sustain of
    // exactly 0.
    rig.drag(rig.knob(kPageTuning, 6), -400);
    rig.settle();
    EXPECT_EQ(rig.engine().parts[0].Sustain, 0.0f) << "the bottom is silence";

    // The loop crossfade is prepared once the mouse lets go.
    rig.drag(rig.knob(kPageModulation, 6), 10);
    // No settle here: one tick after the release is enough for the crossfade to reach the engine.
    rig.view->tick();
    EXPECT_EQ(rig.engine().parts[0].XFade, 100);
}

TEST(PartPanel, DraggingVolumeAndCutoffChangesTheRenderedSound)
{
    PanelRig rig;
    rig.hostNote(0x90, 60, 127);
    // The first four blocks let the note get going before loud is measured over the next four.
    rig.render(4);
    const float loud = rig.render(4);
    ASSERT_GT(loud, 0.05f);
    // 200 pixels down: 20 dB less.
    rig.drag(rig.cell(0, PartColumn::Volume), -200);
    rig.render(8); // the level ramps
    const float quiet = rig.render(4);
    // 200 pixels down is -20 dB, an amplitude ratio of 10^(-20/20) = 0.1, allowed to be off by
    // 0.02; VolGain holds the same change as -200.
    EXPECT_NEAR(quiet / loud, std::pow(10.0, -20 / 20.0), 0.02);
    EXPECT_EQ(rig.engine().parts[0].VolGain, -200);

    // The cutoff all the way down: the 441 Hz sawtooth all but disappears.
    rig.drag(rig.knob(kPageFilter, 0), -400);
    rig.render(16);
    const float filtered = rig.render(4);
    EXPECT_LT(filtered, quiet * 0.5f);
    EXPECT_FLOAT_EQ(rig.engine().parts[0].Cutoff, 50);
}

std::string bankText(Instance& instance)
{
    void* data = nullptr;
    const int bytes = instance.getChunk(&data, false);
    // A byte count of zero or less, or a null pointer, gives an empty string.
    return bytes > 0 && data ? std::string(static_cast<const char*>(data), size_t(bytes)) : std::string();
}

TEST(PartPanel, KnobValuesAreKeptInTheBankText)
{
    PanelRig rig;
    rig.drag(rig.knob(kPageTuning, 3), 25);
    rig.drag(rig.knob(kPageModulation, 5), 30);
    rig.settle();
    std::string text = bankText(*rig.instance);
    // Knob values are written as lines starting with '*', the 0.2 s attack as "*Attack 0.200
    // sec.".
    EXPECT_NE(text.find("*Attack 0.200 sec."), std::string::npos) << text;
    EXPECT_NE(text.find("*PitchBend 5"), std::string::npos);
    // Back to the default range: not written at all.
    rig.click(rig.knob(kPageModulation, 5), kModControl);
    rig.settle();
    text = bankText(*rig.instance);
    EXPECT_EQ(text.find("PitchBend"), std::string::npos);
    // Handed back to the preset: the part's own attack is no longer kept.
    rig.click(rig.knob(kPageTuning, 3), kModControl);
    rig.settle();
    EXPECT_EQ(bankText(*rig.instance).find("*Attack"), std::string::npos);
}

TEST(PartPanel, ADoubleClickOnAnInstrumentAsksForTheLoadDialog)
{
    PanelRig rig;
    std::vector<int> commands;
    // Records the command numbers the view raises; a single click only selects part 5, and the
    // double click raises exactly one command.
    rig.view->command = [&](int c) { commands.push_back(c); };
    rig.click(rig.cell(5, PartColumn::Instrument));
    EXPECT_EQ(rig.view->selectedPart(), 5);
    EXPECT_TRUE(commands.empty());
    rig.click(rig.cell(5, PartColumn::Instrument), 0, true);
    EXPECT_EQ(commands, std::vector<int>{237});
}

TEST(PartPanel, PageButtonsToggleTheirSwitches)
{
    PanelRig rig;
    const Rect button = rig.layout().pageButton;
    rig.view->showPage(kPageTuning);
    // Each page's button drives its own switch: DrumMode on the tuning page, ModOff on modulation,
    // NoFilter on filter.
    rig.click(button);
    rig.settle();
    EXPECT_EQ(rig.engine().parts[0].DrumMode, 1);
    rig.view->showPage(kPageModulation);
    // ModOff steps through three states, 1, 2 and then 0, and every step marks it as the part's
    // own override.
    for (int expected : {1, 2, 0}) {
        rig.click(button);
        rig.settle();
        EXPECT_EQ(rig.engine().parts[0].ModOff, expected);
        EXPECT_EQ(rig.engine().parts[0].ModOffOverride, 1);
    }
    rig.view->showPage(kPageFilter);
    rig.click(button);
    rig.settle();
    EXPECT_EQ(rig.engine().parts[0].NoFilter, 1);
}

TEST(PartPanel, QualityStepsNormalMediumHighAndWritesTheSettings)
{
    PanelRig rig;
    const Rect quality = rig.layout().qualityText;
    rig.engine().HQResampling = 0;
    rig.view->tick();
    rig.view->tick();
    // From 0 the clicks go 0 → 2 → 1 → 0 → 2, and each change writes the editor settings exactly
    // once.
    for (int expected : {2, 1, 0, 2}) {
        const int writes = rig.settingsWrites;
        rig.click(quality);
        rig.settle();
        EXPECT_EQ(rig.engine().HQResampling, expected);
        EXPECT_EQ(rig.settingsWrites, writes + 1);
    }
}

TEST(PartPanel, TestNotesHoldAtMostSixtyFourAndStopOnTheSecondClick)
{
    PanelRig rig;
    const Rect meter = rig.layout().levelMeter;
    ASSERT_FALSE(meter.empty());
    // Control+Shift on the level meter starts the test notes; the same click again stops them.
    rig.click(meter, kModControl | kModShift);
    std::multiset<std::pair<int, int>> held;
    size_t most = 0;
    // Each of 100 ticks is followed by a drain; held records every note-on by channel and key, and
    // each note-off must match one still held, a multiset because one key on one channel may be
    // held more than once.
    for (int t = 0; t < 100; ++t) {
        rig.view->tick();
        for (const ControlMessage& m : rig.takeQueued()) {
            ASSERT_EQ(m.kind, ControlKind::Midi);
            const int channel = m.status & 15;
            if ((m.status & 0xF0) == 0x90) {
                // Neither key nor velocity of a test note reaches 127.
                EXPECT_LT(m.data1, 127);
                EXPECT_LT(m.data2, 127);
                held.insert({channel, m.data1});
            } else {
                ASSERT_EQ(m.status & 0xF0, 0x80);
                ASSERT_TRUE(held.count({channel, m.data1})) << "releases only what it holds: " << channel << " " << int(m.data1) << " tick " << t << " held " << held.size();
                held.erase(held.find({channel, m.data1}));
            }
        }
        // The held count never passes 64 and reaches it at some tick.
        most = std::max(most, held.size());
        ASSERT_LE(held.size(), 64u);
    }
    EXPECT_EQ(most, 64u);
    rig.click(meter, kModControl | kModShift);
    // The stopping click queues a note-off for every held note, and the next tick queues nothing
    // more.
    for (const ControlMessage& m : rig.takeQueued())
        if ((m.status & 0xF0) == 0x80)
            held.erase(held.find({m.status & 15, m.data1}));
    EXPECT_TRUE(held.empty());
    rig.view->tick();
    EXPECT_TRUE(rig.takeQueued().empty());
}

TEST(PartPanel, ChangesReachASuspendedEngineThroughTheHandOver)
{
    PanelRig rig;
    // While suspended no block drains the control queue, so only the view's ticks can pass the
    // change on.
    rig.instance->suspend();
    rig.click(rig.cell(3, PartColumn::Solo));
    rig.view->tick();
    EXPECT_EQ(rig.engine().parts[3].Solo, 0) << "a block gets the first chance";
    // After a few more ticks the view stops waiting for a block and hands the change to the engine
    // itself, leaving the queue empty.
    for (int t = 0; t < 4; ++t)
        rig.view->tick();
    EXPECT_EQ(rig.engine().parts[3].Solo, 1);
    EXPECT_TRUE(rig.instance->controls().empty());
    rig.instance->resume();
}

} // namespace
} // namespace tv::test
