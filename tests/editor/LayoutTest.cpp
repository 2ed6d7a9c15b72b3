/*
 * Tests the editor's geometry without a window: fitting the size commands to a screen, the scale
 * factor, the rectangles computeLayout returns for a size and settings, keyboard hit-testing, and
 * how stored part values become knob positions, animation frames and value text. The inside and
 * overlap helpers treat an empty rectangle as absent, so panels hidden by an option pass both
 * checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/Layout.h"
#include "editor/KnobPages.h"
#include "engine/Part.h"
#include "state/EditorSettings.h"

namespace tv::test {
namespace {

TEST(EditorSizes, CommandsFitTheScreenInStepsAndNeverGoBelowTheMinimum)
{
    // Fitting rounds both sides down to multiples of 6, caps the height at the screen height less
    // 80 and never goes below 822 x 390: on 800 x 480 the width stays 822 though wider than the
    // screen, and 400 rounds to 396. A 0 x 0 screen leaves the size alone.
    const struct {
        int command, screenW, screenH, width, height;
    } cases[] = {
        {1110, 1280, 1024, 1236, 942},  // XXL: 1240 x 944, rounded down to steps of 6
        {1110, 1920, 1200, 1596, 1116}, // 1600 -> 1596; 1200 - 80 = 1120 -> 1116
        {1111, 1920, 1200, 900, 576},   // Default
        {1106, 1920, 1200, 822, 390},   // S is the minimum
        {1107, 1920, 1200, 822, 600},   // M is narrower than the minimum
        {1101, 1920, 1200, 840, 522},   // Panoramic 1: 524 -> 522
        {1103, 1920, 1200, 1170, 732},  // Panoramic 3
        {1105, 1920, 1200, 1506, 942},  // Panoramic 5
        {1109, 1280, 1024, 1236, 942},  // XL on a screen of its own size
        {1108, 800, 480, 822, 396},     // a small screen: the minimum width wins
        {1111, 0, 0, 900, 576},         // screen unknown
    };
    for (const auto& c : cases) {
        // Commands 1101 to 1111 each name a size; 1100 and 1112 name none.
        const EditorSize* size = editorSizeForCommand(c.command);
        ASSERT_NE(size, nullptr) << c.command;
        // Copied because fitEditorSize changes its first two arguments in place.
        int w = size->width, h = size->height;
        fitEditorSize(w, h, c.screenW, c.screenH);
        EXPECT_EQ(w, c.width) << size->name << " on " << c.screenW << "x" << c.screenH;
        EXPECT_EQ(h, c.height) << size->name << " on " << c.screenW << "x" << c.screenH;
    }
    EXPECT_EQ(editorSizeForCommand(1100), nullptr);
    EXPECT_EQ(editorSizeForCommand(1112), nullptr);
    EXPECT_STREQ(editorSizeForCommand(1110)->name, "XXL");
    for (int i = 0; i < kEditorSizes; ++i)
        EXPECT_EQ(editorSize(i).command, 1101 + i);
}

// An empty rectangle counts as inside anything, so a hidden panel passes.
bool inside(const Rect& inner, const Rect& outer)
{
    return inner.empty() ||
           (inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom());
}

// Edges are half-open: rectangles that only touch, one's right() equal to the other's x, do not
// overlap; an empty one overlaps nothing.
bool overlap(const Rect& a, const Rect& b)
{
    return !a.empty() && !b.empty() && a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Renders a rectangle as "x,y wxh" for failure messages.
std::string name(const Rect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

TEST(EditorLayout, ScaleGrowsWithTheSizeInEighths)
{
    // The cases fit the smaller of width/900 and height/576, rounded down to an eighth and never
    // below 1: 1280 x 1024 gives 1280/900 = 1.42, so 1.375, while 1800 x 600 stays at 1 because
    // its height barely passes 576.
    const struct {
        int width, height;
        double scale;
    } cases[] = {
        {822, 390, 1}, {900, 576, 1}, {1024, 768, 1.125}, {1280, 1024, 1.375}, {1600, 1200, 1.75},
        {1511, 944, 1.625}, {1800, 600, 1}, {1800, 1152, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editorScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
}

TEST(EditorLayout, PanelsStayInsideTheWindowAndApartAtEverySize)
{
    const struct {
        int width, height;
        bool keyboard, status, big;
    } cases[] = {
        {900, 576, true, true, true},     {822, 390, true, true, true},    {822, 390, false, false, false},
        {1236, 942, true, true, false},   {1596, 1116, false, true, true}, {840, 522, true, false, true},
        {5000, 5000, true, true, true},
    };
    for (const auto& c : cases) {
        EditorSettings settings;
        settings.ShowKeyboard = c.keyboard;
        settings.ShowStatusBar = c.status;
        settings.BrowserBig = c.big;
        const EditorLayout l = computeLayout(c.width, c.height, settings);
        const Rect window{0, 0, c.width, c.height};
        const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height);
        // Seven panels, each checked against the window and every later one, 21 pairs.
        const Rect panels[] = {l.header, l.browser, l.parts, l.knobs, l.keyboard, l.info, l.status};
        for (size_t i = 0; i < std::size(panels); ++i) {
            EXPECT_TRUE(inside(panels[i], window)) << at << " panel " << i << " " << name(panels[i]);
            for (size_t j = i + 1; j < std::size(panels); ++j)
                EXPECT_FALSE(overlap(panels[i], panels[j])) << at << " panels " << i << " and " << j;
        }
        EXPECT_EQ(l.browser.w, c.big ? 300 : 220) << at;
        EXPECT_EQ(l.keyboard.empty(), !c.keyboard) << at;
        EXPECT_EQ(l.status.empty(), !c.status) << at;
        EXPECT_TRUE(inside(l.progress, l.info)) << at;
        EXPECT_TRUE(inside(l.browserList, l.browser)) << at;
        // Only whole rows count: integer division drops a partly visible last row.
        EXPECT_EQ(l.browserRows, l.browserList.h / kBrowserRowPitch) << at;
        for (int row = 0; row < kPartRows; ++row) {
            EXPECT_EQ(l.partRow(row).y, l.partRow(0).y + row * kPartRowPitch);
            EXPECT_EQ(l.partRow(row).h, kPartRowPitch);
        }
        // Rows sit at equal pitch, so the last one inside the panel means all are.
        EXPECT_TRUE(inside(l.partRow(kPartRows - 1), l.parts)) << at << ": all sixteen rows show";
        for (int k = 0; k < knobCount(kPageFilter); ++k)
            EXPECT_TRUE(inside(l.knobFrame(k), l.knobs)) << at << " knob " << k;
        // The voice count ends 115 pixels from the right edge at every width.
        EXPECT_EQ(l.voicesText.right(), c.width - 115) << at;
        EXPECT_GT(l.levelMeter.x, l.logo.x) << at;
    }
}

TEST(EditorLayout, MetersAndKeyboardFollowTheirOptions)
{
    EditorSettings settings;
    settings.ShowMeter = 0;
    settings.ShowCPU = 0;
    settings.ShowKeyboardZones = 0;
    const EditorLayout l = computeLayout(900, 576, settings);
    EXPECT_TRUE(l.levelMeter.empty());
    EXPECT_TRUE(l.cpuMeter.empty());
    EXPECT_TRUE(l.zoneStrip.empty());
    // With the zone strip hidden the keys take the whole keyboard panel.
    EXPECT_EQ(l.keys, l.keyboard);
}

TEST(EditorLayout, EveryKeyIsFoundWhereItIsDrawn)
{
    const EditorLayout l = computeLayout(900, 576, EditorSettings{});
    int whiteKeys = 0;
    // 128 keys: 70 white in ten full octaves plus C, D, E, F and G of the eleventh make 75.
    for (int key = 0; key < 128; ++key) {
        const Rect r = keyRect(l, key);
        ASSERT_FALSE(r.empty()) << key;
        // The lower part of a white key lies below the black keys.
        const int y = isBlackKey(key) ? r.y + r.h / 2 : r.bottom() - 3;
        EXPECT_EQ(keyAt(l, r.x + r.w / 2, y), key);
        whiteKeys += !isBlackKey(key);
    }
    EXPECT_EQ(whiteKeys, 75);
    EXPECT_EQ(keyRect(l, 0).x, l.keys.x);
    EXPECT_EQ(keyRect(l, 127).right(), l.keys.right());
    // A point just left of the keys hits no key and gives -1.
    EXPECT_EQ(keyAt(l, l.keys.x - 1, l.keys.y + 2), -1);
}

TEST(Knobs, TheFrameShowsThePositionInFortyEightSteps)
{
    // The cases fit the position times 48, rounded to nearest and clamped to 0..48: 1/96 gives
    // 0.5, rounded up to 1; 0.01 gives 0.48, so 0; 0.999 gives 47.95, so 48.
    const struct {
        double position;
        int frame;
    } cases[] = {{0, 0}, {1, 48}, {0.5, 24}, {0.25, 12}, {1.0 / 96, 1}, {0.01, 0}, {-3, 0}, {7, 48}, {0.999, 48}};
    for (const auto& c : cases)
        EXPECT_EQ(knobFrameFor(c.position), c.frame) << c.position;
}

TEST(Knobs, StoredValuesPlaceTheKnobsOnTheirCurves)
{
    Part part{};
    setPartDefaults(part);
    // The knob labelled Transp shows MidiTransp and the one labelled Coarse shows Transp, so 0 and
    // 12 appear as "0 st" and "+12 st".
    part.MidiTransp = 0;
    part.Transp = 12;
    // -50 lies below Tune's -45 bottom: the knob stays at frame 0 while the text shows the stored
    // -50.
    part.Tune = -50;
    part.Attack = 3;   // the middle of the time curve
    part.Hold = 50;
    part.Decay = 0;
    part.Sustain = 0;  // silence is the bottom, not 2^-16
    // 0.2 s is the time curve's corner at 0.125, six frames of 48; Attack's 3 s is 0.5, frame 24.
    part.Release = 0.2f;
    part.Velocity = 2;
    part.Cutoff = 20000;
    part.Resonance = 10;
    part.FilterDepth = -1;
    part.PitchBend = 2;
    part.XFade = 2000;
    const struct {
        int page, index;
        const char* label;
        int frame;
        const char* value;
    } cases[] = {
        {kPageTuning, 0, "Transp", 24, "0 st"},        {kPageTuning, 1, "Coarse", 48, "+12 st"},
        {kPageTuning, 2, "Tune", 0, "-50 cents"},      {kPageTuning, 3, "Attack", 24, "3.00 s"},
        {kPageTuning, 4, "Hold", 48, "50.0 s"},        {kPageTuning, 5, "Decay", 0, "0.0 ms"},
        {kPageTuning, 6, "Sustain", 0, "-96.0 dB"},    {kPageTuning, 7, "Release", 6, "200 ms"},
        {kPageTuning, 8, "Vel.Curve", 24, "x2.00"},    {kPageFilter, 0, "Cutoff", 48, "20000 Hz"},
        {kPageFilter, 1, "Reso", 24, "10.0 dB"},       {kPageFilter, 7, "Depth", 0, "-100 %"},
        {kPageModulation, 5, "Pitch Bend", 4, "2 st"}, {kPageModulation, 6, "Loop X-Fade", 48, "2000 smp"},
    };
    for (const auto& c : cases) {
        const KnobShown k = knobShown(c.page, c.index, part);
        EXPECT_STREQ(k.label, c.label);
        EXPECT_EQ(knobFrameFor(k.position), c.frame) << c.label;
        EXPECT_EQ(k.value, c.value) << c.label;
    }
    part.Sustain = 0.5f; // -6 dB
    // Under the halving rule 0.5 is exactly -6 dB, so the knob sits 6/96 below the top, at 0.9375.
    EXPECT_NEAR(knobShown(kPageTuning, 6, part).position, 1 - 6.0 / 96, 1e-6);
}

TEST(Knobs, CurvesAndTheirInversesAgree)
{
    // Running to 1.0001 lets accumulated rounding in p still reach the step near 1; cutoff starts
    // at 0.0125, where its flat stretch ends and the inverse is unique.
    for (double p = 0; p <= 1.0001; p += 0.01) {
        EXPECT_NEAR(positionFromTime(timeFromPosition(p)), p, 1e-9) << p;
        if (p >= 0.0125) {
            EXPECT_NEAR(positionFromCutoff(cutoffFromPosition(p)), p, 1e-9) << p;
        }
    }
    EXPECT_DOUBLE_EQ(timeFromPosition(0.875), 21);
    // Positions beyond the ends clamp: 2 gives the time curve's top of 50, and -1 the cutoff's
    // bottom of 50 Hz.
    EXPECT_DOUBLE_EQ(timeFromPosition(2), 50);
    EXPECT_DOUBLE_EQ(cutoffFromPosition(-1), 50);
    EXPECT_DOUBLE_EQ(cutoffFromPosition(0.5), 3500);
}

} // namespace
} // namespace tv::test
