/*
 * Drives an editor view without a window: it draws into a Cairo image surface, feeds in clicks,
 * keys, wheel notches and ticks, and checks settings, requests and pixels against the layout and
 * skin. ViewRig owns the surface and redraws it at the view's current size, so a test must call
 * draw() before it reads pixels. Expected colours come from a Skin built with the same theme and
 * folders as the instance. Further tests cover part texts, engine snapshots taken while a load
 * holds the engine, redraw requests and note naming.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "plugin/vst2/Instance.h"
#include "editor/Browser.h"
#include "editor/EditorView.h"
#include "editor/EditorViewImpl.h"
#include "editor/EngineSnapshot.h"
#include "editor/Layout.h"
#include "editor/Skin.h"
#include "state/EditorSettings.h"
#include "support/EditorRig.h"
#include "support/QuietHost.h"
#include "support/SoundFontWriter.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// An instance in a folder of its own, a view of it, and a picture to draw in.
struct ViewRig : EditorRig {
    // Owned by the rig. It is replaced on each draw() and destroyed with the rig.
    cairo_surface_t* surface = nullptr;

    explicit ViewRig(void (*configure)(EditorSettings&) = nullptr)
    {
        // The callback changes the settings before showView(), so the first view is already built
        // from them.
        if (configure)
            configure(settings);
        showView();
    }
    ~ViewRig()
    {
        // The view goes before the surface it last drew into.
        view.reset();
        if (surface)
            cairo_surface_destroy(surface);
    }

    void draw()
    {
        if (surface)
            cairo_surface_destroy(surface);
        // The surface is sized from the view on every draw, so a size change made since the last
        // draw is picked up.
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view->width(), view->height());
        cairo_t* cr = cairo_create(surface);
        view->draw(cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the data pointer is read directly.
        cairo_surface_flush(surface);
    }

    uint32_t pixel(int x, int y) const
    {
        // Returns the raw ARGB32 word, alpha included. There is no bounds check, so x and y must
        // lie inside the last drawn surface.
        return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                 y * cairo_image_surface_get_stride(surface))[x];
    }

    Skin skin() const
    {
        SkinOptions o;
        o.theme = settings.Theme;
        // Uses the same theme and folders as the instance, so backgroundPixel gives the colours
        // the view itself paints.
        o.folders = themeFolders(instance->keeper().moduleFolder, instance->keeper().InstallPath);
        return Skin(o);
    }
};

TEST(EditorView, PanelsLandWhereTheLayoutPutsThem)
{
    // Browser background lines are turned off, so the browser's sampled points show its plain
    // background. Each sample sits a few pixels inside its panel, clear of edges and text.
    ViewRig rig([](EditorSettings& s) { s.ShowBrowserBackgroundLines = 0; });
    ASSERT_EQ(rig.view->width(), 900);
    ASSERT_EQ(rig.view->height(), 576);
    rig.draw();
    const EditorLayout l = rig.layout();
    const Skin skin = rig.skin();
    const struct {
        const char* panel;
        int x, y;
        SkinPiece back;
    } samples[] = {
        {"window", 2, l.header.bottom() + 40, SkinPiece::BackWindow},
        {"header", l.header.w / 2 - 60, 3, SkinPiece::BackHeader},
        {"browser", l.browser.x + 20, l.browser.bottom() - 4, SkinPiece::BackBrowser},
        {"browser's right", l.browser.right() - 3, l.browser.y + l.browser.h / 2, SkinPiece::BackBrowser},
        {"part list", l.parts.x + 2, l.parts.y + 2, SkinPiece::BackParts},
        {"knob page", l.knobs.x + 3, l.knobs.bottom() - 3, SkinPiece::BackKnobs},
        {"knob page's right", l.knobs.right() - 3, l.knobs.bottom() - 3, SkinPiece::BackKnobs},
        {"keyboard", l.keyboard.x + 1, l.keyboard.y, SkinPiece::BackKeyboard},
        {"information line", l.info.right() - 4, l.info.y + 3, SkinPiece::BackInfo},
        {"status bar", l.status.x + l.status.w / 2, l.status.bottom() - 1, SkinPiece::BackStatus},
    };
    for (const auto& s : samples)
        EXPECT_EQ(rig.pixel(s.x, s.y), skin.backgroundPixel(s.back)) << s.panel << " at " << s.x << "," << s.y;
    // The selected part's row carries the selected row's look.
    const Rect row = l.partRow(0);
    // Part 0 is selected from the start, so its row must differ from the plain part-list
    // background.
    EXPECT_NE(rig.pixel(row.x + 3, row.y + 8), skin.backgroundPixel(SkinPiece::BackParts));
}

TEST(EditorView, AHiddenEditorShowsOneLineAndAClickBringsItBack)
{
    ViewRig rig([](EditorSettings& s) { s.HideGUI = 1; });
    int changed = 0;
    rig.view->settingsChanged = [&changed] { ++changed; };
    rig.draw();
    const uint32_t back = rig.skin().backgroundPixel(SkinPiece::BackWindow);
    const EditorLayout l = rig.layout();
    // Counts every pixel that differs from the window background and requires each one to lie
    // within 10 rows of the vertical middle.
    int text = 0;
    for (int y = 0; y < rig.view->height(); ++y)
        for (int x = 0; x < rig.view->width(); ++x)
            if (rig.pixel(x, y) != back) {
                ++text;
                // Only the one line in the middle.
                EXPECT_NEAR(y, rig.view->height() / 2, 10);
            }
    // More than 100 such pixels proves the line was drawn at all.
    EXPECT_GT(text, 100);
    EXPECT_EQ(rig.pixel(l.parts.x + 2, l.parts.y + 2), back);

    // Any click, here near the top-left corner, clears HideGUI, reports the change once and asks
    // for a redraw.
    rig.view->mouseDown(10, 10, 1, 0, false);
    EXPECT_EQ(rig.settings.HideGUI, 0);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(rig.view->needsRedraw());
}

TEST(EditorView, AClickOnTheMemoryFigureSwitchesItsUnitAndAMessageTakesTheNextClick)
{
    ViewRig rig;
    int changed = 0;
    rig.view->settingsChanged = [&changed] { ++changed; };
    const Rect ram = rig.layout().ramText;
    rig.view->mouseDown(ram.x + ram.w / 2, ram.y + 4, 1, 0, false);
    // The first click switches showRAMmode from 0 to 1.
    EXPECT_EQ(rig.settings.showRAMmode, 1);
    EXPECT_EQ(changed, 1);

    rig.view->setMessage("Outputs: 16 stereo pairs");
    rig.view->mouseDown(ram.x + ram.w / 2, ram.y + 4, 1, 0, false); // only puts the message away
    EXPECT_EQ(rig.settings.showRAMmode, 1);
    // With the message gone, the same click switches the unit back to 0, and the change count
    // reaches 2.
    rig.view->mouseDown(ram.x + ram.w / 2, ram.y + 4, 1, 0, false);
    EXPECT_EQ(rig.settings.showRAMmode, 0);
    EXPECT_EQ(changed, 2);
}

TEST(EditorView, SizeCommandsAskForTheFittedSizeAndStoreIt)
{
    ViewRig rig;
    // The view fits sizes to this 1280 by 1024 screen.
    rig.view->setScreenSize(1280, 1024);
    int askedW = 0, askedH = 0;
    rig.view->requestSize = [&](int w, int h) {
        askedW = w;
        askedH = h;
    };
    // Command 1110 is fitted to 1236 by 942. The same numbers go to requestSize, the stored
    // settings and the view's width.
    EXPECT_TRUE(rig.view->sizeCommand(1110));
    EXPECT_EQ(askedW, 1236);
    EXPECT_EQ(askedH, 942);
    EXPECT_EQ(rig.settings.keWidth, 1236);
    EXPECT_EQ(rig.settings.keHeight, 942);
    EXPECT_EQ(rig.view->width(), 1236);
    // The rig does not accept 1250 as a size command, so nothing changes.
    EXPECT_FALSE(rig.view->sizeCommand(1250));
    rig.draw(); // and draws at the new size
    EXPECT_EQ(cairo_image_surface_get_width(rig.surface), 1236);
}

// Rows of `r` (window pixels) where something other than the row's first
// pixel is drawn: the height of the text in it.
int inkRows(const ViewRig& rig, const Rect& r)
{
    int rows = 0;
    for (int y = r.y; y < r.bottom(); ++y) {
        // Each row's first pixel serves as its background. A row counts once if any later pixel in
        // it differs. The right and bottom edges are exclusive.
        const uint32_t back = rig.pixel(r.x, y);
        bool ink = false;
        for (int x = r.x; x < r.right() && !ink; ++x)
            ink = rig.pixel(x, y) != back;
        rows += ink;
    }
    return rows;
}

TEST(EditorView, EachSizeDrawsItsTextAtItsScale)
{
    struct Case {
        int command;
        double scale;
    };
    // The scale-1 cases come first, so defaultInk is set before any larger scale is compared with
    // it.
    const Case cases[] = {{1106, 1}, {1107, 1}, {1111, 1}, {1108, 1.125}, {1109, 1.375}, {1110, 1.75}};
    int defaultInk = 0;
    for (const Case& c : cases) {
        ViewRig rig;
        const EditorSize& size = *editorSizeForCommand(c.command);
        SCOPED_TRACE(size.name);
        rig.view->setSize(size.width, size.height);
        EXPECT_EQ(rig.view->scale(), c.scale);
        EXPECT_EQ(rig.view->width(), size.width);
        rig.view->setMessage("Hello Tarvidonix");
        rig.draw();
        const EditorLayout l = computeLayout(int(size.width / c.scale), int(size.height / c.scale), rig.settings);
        // The whole window is used: the layout fills it at the scale.
        EXPECT_GE(l.status.bottom() * c.scale, size.height - c.scale);
        const auto scaled = [&](const Rect& r) {
            // Rounding the origin up and trimming one pixel off the width and height keeps the
            // measured box inside the panel's scaled area. For example, x = 10 at scale 1.375
            // gives ceil(13.75) = 14.
            return Rect{int(std::ceil(r.x * c.scale)), int(std::ceil(r.y * c.scale)), int(r.w * c.scale) - 1,
                        int(r.h * c.scale) - 1};
        };
        const int ink = inkRows(rig, scaled(l.info));
        if (c.scale == 1)
            defaultInk = std::max(defaultInk, ink);
        else
            EXPECT_GE(ink, int(defaultInk * c.scale) - 1) << "the information line's text grows with the size";
    }
    EXPECT_GT(defaultInk, 5);
}

TEST(EditorView, NoTextIsCutAtAnySizeOnAnyPage)
{
    // Part 1 with an instrument, every page, menus and panels open: every
    // label, value and name fits its box.
    for (int n = 0; n < kEditorSizes; ++n) {
        const EditorSize& size = editorSize(n);
        for (const char* open : {"", "File", "Instrument", "Settings", "filter", "load", "unlink", "voice"}) {
            for (int page = 0; page < kKnobPages; ++page) {
                ViewRig rig;
                // A mono, 16-bit, 44100 Hz WAV with 4000 data bytes (2000 frames), loaded into
                // part 0 at key 60.
                rig.dir.write("tone.wav", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) +
                                                  riffChunk("data", std::string(4000, '\x10'))));
                ASSERT_TRUE(rig.instance->partLoader().loadSampleIntoPart(0, rig.dir.file("tone.wav"), 60, false));
                // Two ticks let the view take in the loaded part before drawing; the redraw test
                // below also needs two ticks to see an engine change.
                rig.view->tick();
                rig.view->tick();
                rig.view->setSize(size.width, size.height);
                rig.view->showPage(page);
                const std::string name = open;
                // Each name is first tried as a menu and, if openMenu refuses it, opened as a
                // dialog.
                if (!name.empty() && !rig.view->openMenu(name, 150, 30))
                    rig.view->openDialog(name);
                // textsCutSoFar is a running count. Only its growth during this one draw counts as
                // cut text.
                const int before = textsCutSoFar();
                rig.draw();
                EXPECT_EQ(textsCutSoFar(), before) << size.name << " page " << page << " " << name;
            }
        }
    }
}

TEST(EditorView, SizesLargerThanTheScreenAreNotOffered)
{
    ViewRig rig;
    rig.view->setScreenSize(1600, 1000); // the work area
    for (int n = 0; n < 10; ++n) {
        const EditorSize& size = editorSize(n);
        // Room of 40 by 80 pixels is kept inside the 1600 by 1000 work area, and only the first
        // ten sizes are checked.
        const bool fits = size.width <= 1560 && size.height <= 920;
        EXPECT_EQ(rig.view->commandItem(size.command).disabled, !fits) << size.name;
    }
    EXPECT_TRUE(rig.view->commandItem(1109).disabled);  // XL, 1280 by 1024
    EXPECT_FALSE(rig.view->commandItem(1108).disabled); // L
}

// A folder of a few entries for the browser.
void makeLibrary(const TempDir& dir)
{
    std::filesystem::create_directories(dir.path() / "lib/Drums");
    std::filesystem::create_directories(dir.path() / "lib/Pianos");
    dir.write("lib/Drums/kick.wav", std::string(64, 'x'));
    // Two-digit names p10 to p49 make the listing's order match the numeric order, so p10 follows
    // the Pianos folder directly.
    for (int i = 0; i < 40; ++i)
        dir.write("lib/Pianos/p" + std::to_string(10 + i) + ".wav", std::string(64, 'x'));
}

TEST(EditorView, ClicksAndKeysMoveTheBrowserAndLoadIntoTheSelectedPart)
{
    ViewRig rig;
    makeLibrary(rig.dir);
    Browser& browser = rig.view->browser();
    browser.setRoot(rig.dir.file("lib"));
    ASSERT_EQ(browser.lineCount(), 2); // Drums, Pianos
    const EditorLayout l = rig.layout();
    const Rect list = l.browserList;

    // A click on a row selects it; a click on its expander opens it.
    rig.view->mouseDown(list.x + 100, list.y + kBrowserRowPitch + 4, 1, 0, false);
    EXPECT_EQ(browser.selection(), 1);
    const Rect expander = browserExpanderRect(l, browser.line(1), 1);
    rig.view->mouseDown(expander.x + 8, expander.y + 8, 1, 0, false);
    EXPECT_EQ(browser.lineCount(), 42);
    EXPECT_TRUE(browser.line(1).isExpanded());

    // Keys walk the listing.
    EXPECT_TRUE(rig.view->key(EditorKey::Down, 0, 0));
    EXPECT_EQ(browser.selection(), 2);
    EXPECT_TRUE(rig.view->key(EditorKey::End, 0, 0));
    // End selects the last line, 41.
    EXPECT_EQ(browser.selection(), 41);
    EXPECT_TRUE(rig.view->key(EditorKey::Home, 0, 0));
    EXPECT_EQ(browser.selection(), 0);

    // The part list's instrument column selects a part; a double click on a
    // file loads it there.
    const Rect instrument = l.partCell(4, PartColumn::Instrument);
    rig.view->mouseDown(instrument.x + 30, instrument.y + 8, 1, 0, false);
    EXPECT_EQ(rig.view->selectedPart(), 4);
    // A double click on row 2, which is p10.wav, sends one sample load for part 4, the selected
    // part.
    rig.view->mouseDown(list.x + 100, list.y + 2 * kBrowserRowPitch + 4, 1, 0, true);
    ASSERT_EQ(rig.loads.calls.size(), 1u);
    EXPECT_EQ(rig.loads.calls[0].kind, "sample");
    EXPECT_EQ(rig.loads.calls[0].part, 4);
    EXPECT_EQ(rig.loads.calls[0].path, rig.dir.file("lib/Pianos/p10.wav"));

    // The wheel scrolls by the keeper's lines per notch, unless it is off.
    rig.instance->keeper().MouseWheelSpeed = 3;
    rig.view->wheel(-2);
    // Two notches times 3 lines per notch scroll the top line to 6.
    EXPECT_EQ(browser.firstVisible(), 6);
    rig.settings.UseMouseWheelOff = 1;
    rig.view->wheel(-2);
    EXPECT_EQ(browser.firstVisible(), 6);

    // The selected browser line shows as the selected row image.
    browser.select(7);
    rig.draw();
    const Skin skin = rig.skin();
    const int row = 7 - browser.firstVisible();
    const Rect selected = Skin::pieceRect(SkinPiece::RowSelected);
    cairo_surface_flush(skin.atlas());
    // The expected colour is the row image's pixel 8 rows down in the atlas. The atlas is flushed
    // first so its data can be read directly.
    const uint32_t expected = reinterpret_cast<const uint32_t*>(
        cairo_image_surface_get_data(skin.atlas()) +
        (selected.y + 8) * cairo_image_surface_get_stride(skin.atlas()))[selected.x + 100];
    EXPECT_EQ(rig.pixel(list.x + 2, list.y + row * kBrowserRowPitch + 8), expected);
}

TEST(EditorView, PartNamesFollowTheLoadedInstruments)
{
    ViewRig rig;
    SoundFontWriter sf;
    const int s = sf.sample("ramp", 400);
    const int inst = sf.instrument("inst");
    // The single zone covers keys 36 to 72, which the snapshot reports below.
    sf.zone(inst, s, {sfRange(43, 36, 72)});
    sf.layer(sf.preset("Warm Pad", 0, 4), inst);
    sf.layer(sf.preset("Bright Bell", 1, 9), inst);
    rig.dir.write("two.sf2", sf.file());
    PartLoader& loader = rig.instance->partLoader();
    // One preset of the file: its name; the whole file: bank and program too.
    ASSERT_TRUE(loader.loadFileIntoPart(1, rig.dir.file("two.sf2"), 1, false));
    ASSERT_TRUE(loader.loadFileIntoPart(0, rig.dir.file("two.sf2"), 1, true));
    Engine& engine = *rig.instance->engine();

    bool error = true;
    EXPECT_EQ(partInstrumentText(engine, 0, error), "000:005  Warm Pad"); // a whole file starts on its first
    EXPECT_FALSE(error);
    EXPECT_EQ(partInstrumentText(engine, 1, error), "Bright Bell");
    // A part with nothing loaded gives empty text.
    EXPECT_EQ(partInstrumentText(engine, 2, error), "");

    const struct {
        int status;
        const char* text;
    } failures[] = {{kLoadFileNotFound, "PATH ERR: two.sf2"},
                    {kLoadPresetNotFound | kLoadMemoryShort, "NAME ERR: wanted"},
                    {kLoadMemoryShort, "MEM ERR: two.sf2"},
                    {kLoadNothing, "ERR: two.sf2"}};
    std::snprintf(engine.parts[0].PresetName, sizeof engine.parts[0].PresetName, "wanted");
    for (const auto& f : failures) {
        engine.parts[0].loadStatus = f.status;
        EXPECT_EQ(partInstrumentText(engine, 0, error), f.text);
        EXPECT_TRUE(error);
    }
    // Clearing the status restores the normal text before the snapshot is taken.
    engine.parts[0].loadStatus = 0;

    EngineSnapshot snapshot;
    ASSERT_TRUE(takeSnapshot(engine, 0, snapshot));
    EXPECT_EQ(snapshot.parts[0].text, "000:005  Warm Pad");
    ASSERT_EQ(snapshot.zones.size(), 1u);
    EXPECT_EQ(snapshot.zones[0].low, 36);
    EXPECT_EQ(snapshot.zones[0].high, 72);
    // Named as the keyboard names the key: after the MiddleC setting.
    EXPECT_EQ(snapshot.sampleLine.rfind("SAMPLE  C4 000:005  'ramp' 44.1kHz/16-bit/M", 0), 0u) << snapshot.sampleLine;
    // A MiddleC setting of 0 names the same key one octave lower, C3.
    ASSERT_TRUE(takeSnapshot(engine, 0, snapshot, 0));
    EXPECT_EQ(snapshot.sampleLine.rfind("SAMPLE  C3 000:005", 0), 0u) << snapshot.sampleLine;
}

TEST(EditorView, TheSnapshotWaitsForNoLoad)
{
    ViewRig rig;
    Engine& engine = *rig.instance->engine();
    EngineSnapshot snapshot;
    ASSERT_TRUE(takeSnapshot(engine, 0, snapshot));
    EXPECT_EQ(snapshot.parts[2].text, "");

    std::atomic<int> stage{0};
    // The stage handshake makes sure the lock is held before the main thread goes on, and released
    // only once it has checked everything under the lock.
    std::thread loader([&] {
        engine.handover.lockLoading();
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        engine.handover.unlockLoading();
    });
    while (stage != 1)
        std::this_thread::yield();
    engine.parts[2].loadStatus = kLoadFileNotFound; // the "load" changes a part meanwhile
    // While loading is locked, takeSnapshot gives false and leaves the previous snapshot as it
    // was, and neither ticking nor drawing waits for the lock.
    EXPECT_FALSE(takeSnapshot(engine, 0, snapshot));
    EXPECT_EQ(snapshot.parts[2].text, ""); // what it had
    rig.view->tick();                      // returns at once
    rig.view->tick();
    rig.draw();
    stage = 2;
    loader.join();
    ASSERT_TRUE(takeSnapshot(engine, 0, snapshot));
    // After the lock is released, the snapshot picks up the part's failed status.
    EXPECT_TRUE(snapshot.parts[2].error);
}

TEST(EditorView, TicksAskForADrawOnlyWhenWhatShowsChanged)
{
    ViewRig rig;
    rig.draw();
    EXPECT_FALSE(rig.view->needsRedraw());
    // With nothing changed since the last draw, ticks ask for no redraw.
    for (int i = 0; i < 6; ++i)
        rig.view->tick();
    EXPECT_FALSE(rig.view->needsRedraw());

    // Part 3's volume changes, and two ticks later the view asks for a redraw.
    rig.instance->engine()->parts[3].VolGain = -120;
    for (int i = 0; i < 2; ++i)
        rig.view->tick();
    EXPECT_TRUE(rig.view->needsRedraw());
    rig.draw();

    // A load under way redraws its progress; its end redraws again.
    rig.loads.busy = true;
    // A tick during a busy load asks for a redraw. The tick after the load ends asks for another.
    rig.view->tick();
    EXPECT_TRUE(rig.view->needsRedraw());
    rig.draw();
    rig.loads.busy = false;
    rig.view->tick();
    EXPECT_TRUE(rig.view->needsRedraw());
}

TEST(EditorView, NotesAreNamedAfterTheMiddleCSetting)
{
    struct Case {
        int middleC, key;
        const char* name;
    };
    // The octave is key / 12 − 2 + middleC. For example, key 127 with setting 0 gives 10 − 2 = 8,
    // with the remainder 7 naming G, so G8.
    const Case cases[] = {
        {0, 0, "C-2"}, {0, 60, "C3"}, {0, 61, "C#3"}, {0, 127, "G8"},
        {1, 0, "C-1"}, {1, 60, "C4"}, {1, 69, "A4"},  {1, 127, "G9"},
        {2, 0, "C0"},  {2, 60, "C5"}, {2, 59, "B4"},  {2, 127, "G10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noteName(c.key, c.middleC), c.name) << c.middleC << " " << c.key;
    EXPECT_EQ(noteName(60), "C4"); // the settings file's default
}

} // namespace
} // namespace tv::test
