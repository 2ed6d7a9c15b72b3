// The knobs' curves, their inverses, drags with and without Shift, and the
// part list's menus: plain functions, no view.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/ControlSender.h"
#include "editor/KnobControls.h"
#include "editor/KnobPages.h"
#include "editor/PartMenus.h"

namespace tv::test {
namespace {

// A knob named by page and index, a position along its travel, and the stored value that position
// must give.
struct MappingCase {
    int page, index;
    double position, value;
};

TEST(KnobControls, PositionsMapToStoredValues)
{
    // Positions outside 0..1 clamp to the curve's ends. The time curve is straight between corners
    // at each eighth plus one at 0.98 giving 41, so 0.99, halfway on to 50, gives 45.5. Tune
    // starts from 100 x (p - 0.5) cents: 0.56 gives 6, less 5 makes 1. Transp runs 120p - 60 and
    // Coarse 24p - 12, so 0.75 gives 6.
    const MappingCase cases[] = {
        // The time curve's corners, and halfway along two of its pieces.
        {kPageTuning, 3, 0, 0}, {kPageTuning, 3, 0.125, 0.2}, {kPageTuning, 3, 0.25, 1}, {kPageTuning, 3, 0.375, 2},
        {kPageTuning, 3, 0.5, 3}, {kPageTuning, 3, 0.625, 6}, {kPageTuning, 3, 0.75, 9}, {kPageTuning, 3, 0.875, 21},
        {kPageTuning, 3, 0.98, 41}, {kPageTuning, 3, 1, 50}, {kPageTuning, 3, 0.0625, 0.1}, {kPageTuning, 3, 0.99, 45.5},
        {kPageTuning, 3, -0.5, 0}, {kPageTuning, 3, 1.5, 50},
        // Tune: -5..5 is 0, the rest moves 5 closer to 0.
        {kPageTuning, 2, 0.5, 0}, {kPageTuning, 2, 0.55, 0}, {kPageTuning, 2, 0.45, 0}, {kPageTuning, 2, 0.56, 1},
        {kPageTuning, 2, 0.44, -1}, {kPageTuning, 2, 1, 45}, {kPageTuning, 2, 0, -45},
        {kPageTuning, 0, 0, -60}, {kPageTuning, 0, 1, 60}, {kPageTuning, 1, 0.75, 6},
        // Sustain: (p - 1) x 96 dB as a level; the bottom is silence.
        {kPageTuning, 6, 1, 1}, {kPageTuning, 6, 0.9375, 0.5}, {kPageTuning, 6, 0.5, 1.0 / 256}, {kPageTuning, 6, 0, 0},
        // Velocity curve: 4p, then 2 + 8(p - 0.5).
        {kPageTuning, 8, 0.25, 1}, {kPageTuning, 8, 0.5, 2}, {kPageTuning, 8, 0.75, 4}, {kPageTuning, 8, 1, 6},
        // LFO rate: the time curve as Hz, never below 0.001.
        {kPageModulation, 0, 0, 0.001}, {kPageModulation, 0, 0.5, 3}, {kPageModulation, 0, 1, 50},
        {kPageModulation, 3, 0.5, 600}, {kPageModulation, 4, 1, 120}, {kPageModulation, 5, 0.5, 12},
        {kPageModulation, 6, 0.25, 500},
        // Cutoff curve.
        {kPageFilter, 0, 0, 50}, {kPageFilter, 0, 0.0125, 50}, {kPageFilter, 0, 0.25, 1000}, {kPageFilter, 0, 0.5, 3500},
        {kPageFilter, 0, 0.625, 4750}, {kPageFilter, 0, 0.75, 6000}, {kPageFilter, 0, 1, 20000},
        {kPageFilter, 1, 0.5, 10}, {kPageFilter, 7, 0, -1}, {kPageFilter, 7, 0.75, 0.5}, {kPageFilter, 8, 0.3, 0.3},
    };
    // The sustain cases take 6 dB as exactly a halving: 0.9375 is -6 dB, level 0.5, and 0.5 is -48
    // dB, 2^-8 = 1/256. Cutoff holds 50 Hz up to 0.0125, and 0.625 lies halfway between 3500 and
    // 6000. Filter knob 7 runs 2p - 1; knob 8 returns p itself.
    for (const MappingCase& c : cases) {
        const KnobControl* knob = knobControl(c.page, c.index);
        ASSERT_NE(knob, nullptr) << c.page << "/" << c.index;
        // An absolute 1e-9 covers values of zero, and the relative 1e-6 lets 20000 Hz differ by
        // 0.02.
        EXPECT_NEAR(knobValue(*knob, c.position), c.value, 1e-9 + 1e-6 * std::fabs(c.value))
            << knobShown(c.page, c.index, Part{}).label << " at " << c.position;
    }
}

TEST(KnobControls, InversesPlaceTheKnobWhereItsValueCameFrom)
{
    for (int page = 0; page < 3; ++page) {
        for (int index = 0; index < knobCount(page); ++index) {
            const KnobControl& knob = *knobControl(page, index);
            // Starting at 0.02 keeps clear of the cutoff's flat stretch below 0.0125, where every
            // position gives 50 Hz; steps of 0.0625 visit sixteen positions, the last 0.9575.
            for (double p = 0.02; p < 0.99; p += 0.0625) {
                const double v = knobValue(knob, p);
                // Whole-valued knobs come back to the nearest whole step, the
                // others exactly; the cutoff's flat start is skipped.
                const double back = knobValue(knob, knobPosition(knob, v));
                EXPECT_NEAR(back, v, 1e-6 * std::max(1.0, std::fabs(v)))
                    << knobShown(page, index, Part{}).label << " at " << p;
            }
        }
    }
    // Stored values that the curves' ends and dead band meet.
    EXPECT_DOUBLE_EQ(knobPosition(*knobControl(kPageTuning, 6), 0), 0);        // silent sustain at the bottom
    EXPECT_DOUBLE_EQ(knobPosition(*knobControl(kPageTuning, 2), 0), 0.5);      // Tune 0 in the middle
    EXPECT_DOUBLE_EQ(knobPosition(*knobControl(kPageTuning, 2), 1), 0.56);     // 1 cent is 6 steps up
    EXPECT_DOUBLE_EQ(knobPosition(*knobControl(kPageFilter, 0), 20000), 1);
    EXPECT_DOUBLE_EQ(knobPosition(*knobControl(kPageTuning, 3), 60), 1);       // beyond the curve: its end
}

// A drag: the knob, the stored value it starts from, the pixels moved (positive raises the value),
// whether Shift is held, and the value expected.
struct DragCase {
    const KnobControl* knob;
    double from;
    int rise;
    bool fine;
    double value;
};

TEST(KnobControls, DragsStepByThePixelAndShiftStepsFiner)
{
    const KnobControl* tune = knobControl(kPageTuning, 2);
    const KnobControl* transp = knobControl(kPageTuning, 0);
    const KnobControl* coarse = knobControl(kPageTuning, 1);
    const KnobControl* attack = knobControl(kPageTuning, 3);
    const KnobControl* sustain = knobControl(kPageTuning, 6);
    const KnobControl* pitch = knobControl(kPageModulation, 3);
    const KnobControl* bend = knobControl(kPageModulation, 5);
    const KnobControl* cutoff = knobControl(kPageFilter, 0);
    // Attack, Tune and Cutoff move 0.005 of travel per pixel: cutoff from 1000 Hz (0.25) up 50
    // pixels reaches 0.5, 3500 Hz, and Tune needs 12 pixels to pass its dead band for 1 cent.
    // Shift makes 25 pixels on Attack cover 0.0025 instead of 0.125. Transp takes 5 pixels per
    // semitone, Coarse 10. Sustain drops 0.5 dB per pixel, so 12 pixels halve the level. Drags
    // stop at the ends: Tune at 45, list volume at 120 and -600, pan at -1000.
    const DragCase cases[] = {
        {tune, 0, 11, false, 0}, {tune, 0, 12, false, 1}, {tune, 0, -12, false, -1}, {tune, 1, -2, false, 0},
        {tune, 0, 1000, false, 45},
        {transp, 0, 4, false, 0}, {transp, 0, 5, false, 1}, {transp, 0, -10, false, -2}, {transp, 0, 4, true, 0},
        {coarse, 0, 10, false, 1}, {coarse, 0, 9, false, 0}, {coarse, 0, 500, false, 12},
        {attack, 0, 25, false, 0.2}, {attack, 0, 25, true, 0.2 * 0.0025 / 0.125},
        {sustain, 1, -192, false, 0}, {sustain, 1, -96, false, 1.0 / 256}, {sustain, 1, -960, true, 0},
        {sustain, 0, 500, false, 1}, {sustain, 1, -12, false, 0.5},
        {pitch, 100, 1, false, 110}, {pitch, 100, 2, true, 101}, {pitch, 100, 1, true, 100},
        {bend, 2, 10, false, 3}, {bend, 2, -100, false, 0},
        {cutoff, 1000, 50, false, 3500},
        {&listVolumeKnob(), 0, 30, false, 30}, {&listVolumeKnob(), 0, 300, false, 120},
        {&listVolumeKnob(), 0, -1000, false, -600},
        {&listPanKnob(), 0, 10, false, 100}, {&listPanKnob(), 0, 10, true, 10}, {&listPanKnob(), 0, -150, false, -1000},
    };
    for (const DragCase& c : cases) {
        const double start = knobPosition(*c.knob, c.from);
        // The start value becomes a position, the drag moves that position, and the result is read
        // back through the knob's curve.
        const double value = knobValue(*c.knob, dragPosition(*c.knob, start, c.rise, c.fine));
        EXPECT_NEAR(value, c.value, 1e-9 + 1e-6 * std::fabs(c.value))
            << "setting " << int(c.knob->setting) << " from " << c.from << " by " << c.rise << (c.fine ? " fine" : "");
    }
}

TEST(KnobControls, DragMessagesMarkTheValueAsTheUsersOwn)
{
    // Set marks the value as the user's own; the part and value pass through as given.
    const ControlMessage attack = knobMessage(3, *knobControl(kPageTuning, 3), 0.5);
    EXPECT_EQ(attack.part, 3);
    EXPECT_EQ(attack.flag, FlagChange::Set);
    EXPECT_FLOAT_EQ(attack.value, 0.5f);
    // The LFO's delay and fade-in at 0 go back to the preset.
    EXPECT_EQ(knobMessage(0, *knobControl(kPageModulation, 1), 0).flag, FlagChange::Clear);
    EXPECT_EQ(knobMessage(0, *knobControl(kPageModulation, 2), 0).flag, FlagChange::Clear);
    EXPECT_EQ(knobMessage(0, *knobControl(kPageModulation, 2), 0.1).flag, FlagChange::Set);
    // Settings without a flag keep none.
    EXPECT_EQ(knobMessage(0, *knobControl(kPageTuning, 0), 4).flag, FlagChange::Keep);
}

// hostKind picks the label prefix; pins switches to stereo-pair labels.
struct MenuCase {
    int hostKind;
    bool pins;
    int entry;
    const char* text;
};

TEST(PartMenus, OutputEntriesAreNamedAfterTheHostsPins)
{
    // Kinds 0 and 3 say "Out", 1 "Aux", 2 "Ins". Entry k is numbered k + 1, except on kind 2 where
    // it is k; with pins it names outputs 2k + 1 and 2k + 2, e.g. entry 7 on kind 1 is "Aux
    // 15-16". Entry 0 of kind 0 is "Main" either way.
    const MenuCase cases[] = {
        {0, false, 0, "Main"},     {0, false, 1, "Out 2"},     {0, false, 19, "Out 20"},
        {1, false, 1, "Aux 2"},    {1, false, 7, "Aux 8"},     {2, false, 1, "Ins 1"},
        {2, false, 19, "Ins 19"},  {3, false, 4, "Out 5"},     {0, true, 0, "Main"},
        {0, true, 1, "Out 3-4"},   {1, true, 1, "Aux 3-4"},    {1, true, 7, "Aux 15-16"},
        {2, true, 2, "Ins 5-6"},   {0, true, 19, "Out 39-40"},
    };
    for (const MenuCase& c : cases) {
        // Twenty entries, ids 200 + entry; 19 as the third argument leaves every entry enabled.
        const MenuModel m = outputMenu(c.hostKind, c.pins, 19, 0);
        ASSERT_EQ(m.items.size(), 20u);
        EXPECT_EQ(m.items[c.entry].text, c.text) << "host kind " << c.hostKind << (c.pins ? " with pin labels" : "");
        EXPECT_EQ(m.items[c.entry].id, 200 + c.entry);
    }
}

TEST(PartMenus, OutputsAboveTheActiveCountAreGreyedAndTheRoutingIsChecked)
{
    // 7 keeps entries 0 to 7 enabled and greys the other twelve; 3 checks entry 3.
    const MenuModel m = outputMenu(0, false, 7, 3);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(m.items[k].disabled, k > 7) << k;
        EXPECT_EQ(m.items[k].checked, k == 3) << k;
    }
    // Sixteen channels labelled from "1", the last with id 176; 9 checks item 9 and not item 8.
    const MenuModel channels = channelMenu(9);
    ASSERT_EQ(channels.items.size(), 16u);
    EXPECT_EQ(channels.items[0].text, "1");
    EXPECT_EQ(channels.items[15].id, 176);
    EXPECT_TRUE(channels.items[9].checked);
    EXPECT_FALSE(channels.items[8].checked);
}

TEST(ControlSender, AFullQueueKeepsTheLatestValueAndTheOrder)
{
    ControlQueue queue;
    ControlSender sender(queue);
    // Exactly capacity messages fit, so nothing is left waiting.
    for (size_t i = 0; i < kControlQueueCapacity; ++i)
        sender.send(partNoteMessage(0, 60, 100));
    EXPECT_FALSE(sender.waiting());
    // The queue is full: a drag's values wait, and only the last is kept.
    for (int v = 0; v < 50; ++v)
        sender.send(settingMessage(1, PartSetting::VolGain, -v));
    // The note splits the two volume runs: the -77 after it is not merged into the -49 before it,
    // so order survives.
    sender.send(partNoteMessage(1, 61, 90));
    sender.send(settingMessage(1, PartSetting::VolGain, -77));
    EXPECT_TRUE(sender.waiting());
    // Draining stands in for the consuming side and makes room for flush.
    ControlMessage m;
    while (queue.pop(m)) {
    }
    // Waiting messages enter in sending order, the fifty volume values having collapsed to the
    // last, -49.
    EXPECT_TRUE(sender.flush());
    ASSERT_TRUE(queue.pop(m));
    EXPECT_EQ(m.setting, PartSetting::VolGain);
    EXPECT_FLOAT_EQ(m.value, -49);
    ASSERT_TRUE(queue.pop(m));
    EXPECT_EQ(m.kind, ControlKind::PartNote);
    ASSERT_TRUE(queue.pop(m));
    EXPECT_FLOAT_EQ(m.value, -77);
    EXPECT_FALSE(queue.pop(m));
}

} // namespace
} // namespace tv::test
