// The editor's menus and panels in its real window under a private X
// server, driven through XTest as a person drives them: a menu opened with
// the mouse shows its check marks, a panel opened and closed with the keys.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "editor/Browser.h"
#include "editor/EditorMenus.h"
#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "editor/PopupMenu.h"
#include "engine/Handover.h"
#include "plugin/vst2/Instance.h"
#include "state/EditorSettings.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "support/WindowRig.h"

namespace tv::test {
namespace {

using namespace vst2;

class CommandsWindow : public XDisplayTest {
protected:
    void SetUp() override
    {
        XDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!hasXTest())
            GTEST_SKIP() << "the X server has no XTest";
        rig_ = std::make_unique<EditorWindowRig>(display_, dir_);
        ASSERT_NE(rig_->instance->editor(), nullptr);
        ASSERT_TRUE(rig_->open());
        child_ = rig_->window.child();
        ASSERT_NE(child_, 0u);
        settings_ = rig_->settings();
        layout_ = rig_->layout();
        rig_->idleFor(20);
    }

    void TearDown() override
    {
        rig_.reset();
        XDisplayTest::TearDown();
    }

    AEffect* effect() { return rig_->effect(); }

    // Gives the window the keyboard with a click on its information line.
    bool focusWindow()
    {
        click(display_, layout_.info.x + layout_.info.w / 2, layout_.info.y + layout_.info.h / 2);
        return rig_->idleUntil([&] { return focusedWindow(display_) == child_; });
    }

    int polyphonyLimit()
    {
        LoadingLock lock(rig_->engine().handover);
        return rig_->engine().PolyphonyLimiter;
    }

    TempDir dir_;
    std::unique_ptr<EditorWindowRig> rig_;
    ::Window child_ = 0;
    EditorSettings settings_;
    EditorLayout layout_;
};

TEST_F(CommandsWindow, AMenuOpenedWithTheMouseShowsItsCheckMarks)
{
    MenuStripButton file;
    for (const MenuStripButton& b : menuStrip(layout_))
        if (b.menu == "File")
            file = b;
    // Where the window's menu will lie: the same menu opened on a view
    // without a window, same size, same settings.
    TempDir other;
    Instance twin(&quietHost, other.file("Tarvidonix.so"));
    struct NoLoads final : BrowserLoadTarget {
        bool loadFile(int, const std::string&, int, bool) override { return false; }
        bool loadSample(int, const std::string&) override { return false; }
        bool loading() const override { return false; }
    } loads;
    EditorSettings twinSettings = settings_;
    EditorView view(twin, twinSettings, loads);
    view.setSize(rig_->window.width, rig_->window.height);
    ASSERT_TRUE(view.openMenu("File", file.rect.x, file.rect.bottom()));
    const PopupMenu& menu = *view.openMenu();
    int checked = -1, unchecked = -1;
    for (int i = 0; i < int(menu.model().items.size()); ++i) {
        if (menu.model().items[size_t(i)].text == "Receive Program Changes")
            checked = i;
        if (menu.model().items[size_t(i)].text == "Polyphony Limiter...")
            unchecked = i;
    }
    ASSERT_GE(checked, 0);
    ASSERT_TRUE(menu.model().items[size_t(checked)].checked);
    const Rect on = menu.itemRect(checked), off = menu.itemRect(unchecked);
    const Rect tickOn{on.x + 4, on.y + 2, 14, on.h - 4}, tickOff{off.x + 4, off.y + 2, 14, off.h - 4};

    // Pixels of a tick's margin unlike the item's own corner.
    const auto drawnPixels = [&](const Rect& r, const Rect& item) {
        return WindowPicture(display_, child_, r.right() + 4, r.bottom() + 4).drawnPixels(r, item.x + 1, item.y + 1);
    };

    // Before the click the editor's own panels lie there.
    const int before = drawnPixels(tickOff, off);
    click(display_, file.rect.x + file.rect.w / 2, file.rect.y + file.rect.h / 2);
    // Open: the unchecked item's margin is plain, the checked one's has its tick.
    EXPECT_TRUE(idleUntil(effect(), [&] { return drawnPixels(tickOff, off) == 0 && drawnPixels(tickOn, on) > 6; }))
        << "before the click: " << before;

    // A click on the checked item takes the check away.
    click(display_, on.x + on.w / 2, on.y + on.h / 2);
    ASSERT_TRUE(idleUntil(effect(), [&] {
        LoadingLock lock(rig_->engine().handover);
        return rig_->engine().ReceiveProgramChanges == 0;
    }));
}

TEST_F(CommandsWindow, APanelOpenedAndClosedWithTheKeyboard)
{
    ASSERT_TRUE(focusWindow());
    // Alt+F opens the File menu; six steps down reach "Polyphony Limiter...".
    auto openPolyphony = [&] {
        press(display_, XK_f, XK_Alt_L);
        for (int i = 0; i < 6; ++i)
            press(display_, XK_Down);
        press(display_, XK_Return);
    };
    // Escape closes it unchanged: otherwise the keys below would move its slider.
    openPolyphony();
    press(display_, XK_Left);
    press(display_, XK_Escape);
    openPolyphony();
    press(display_, XK_Left);
    press(display_, XK_Return);
    ASSERT_TRUE(idleUntil(effect(), [&] { return polyphonyLimit() == 255; }));
    rig_->idleFor(20);
    EXPECT_EQ(polyphonyLimit(), 255);
}

TEST_F(CommandsWindow, InVstCaptureModeTheHostKeepsItsKeysAndTheWindowLeavesTheFocus)
{
    constexpr int kVirtualDown = 14;
    EXPECT_EQ(call(effect(), effEditKeyDown, 0, kVirtualDown), 1);
    // Chosen from the menu strip: Settings, Key Commands, Mouse Capture Method, VST Mode.
    ASSERT_TRUE(focusWindow());
    press(display_, XK_s, XK_Alt_L);
    for (KeySym k : {XK_Up, XK_Up, XK_Return, XK_Up, XK_Up, XK_Return, XK_Up, XK_Return})
        press(display_, k);
    EditorSettings* settings = &rig_->settings();
    ASSERT_TRUE(idleUntil(effect(), [&] { return settings->UseKeyMouseMode == 3; }));
    rig_->idleFor(10);
    EXPECT_EQ(call(effect(), effEditKeyDown, 0, kVirtualDown), 0);

    // A click no longer takes the keyboard from the host's window.
    XSetInputFocus(display_, rig_->window.top, RevertToParent, CurrentTime);
    XSync(display_, False);
    click(display_, layout_.info.x + 10, layout_.info.y + 5);
    rig_->idleFor(20);
    EXPECT_EQ(focusedWindow(display_), rig_->window.top);
}

TEST_F(CommandsWindow, TheLoadPanelReachesAFolderByItsTypedPath)
{
    std::filesystem::create_directories(dir_.file("lib/deeper"));
    dir_.write("lib/deeper/tone.wav", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) +
                                              riffChunk("data", std::string(2000, '\x10'))));
    const std::string start = std::filesystem::canonical(dir_.file("lib")).string() + "/";
    rig_->settings().LastInstrumentDir = start;
    const auto type = [&](const std::string& text) {
        for (char c : text) {
            const char name[2] = {char(std::tolower(static_cast<unsigned char>(c))), 0};
            const KeySym sym = c == '/' ? XK_slash : c == '-' ? XK_minus : c == '.' ? XK_period : XStringToKeysym(name);
            press(display_, sym, std::isupper(static_cast<unsigned char>(c)) ? XK_Shift_L : 0);
        }
    };
    ASSERT_TRUE(focusWindow());
    // Instrument, Import...: the panel opens on its list; Shift+Tab reaches
    // the path field above it, emptied here.
    press(display_, XK_i, XK_Alt_L);
    press(display_, XK_Down);
    press(display_, XK_Return);
    press(display_, XK_Tab, XK_Shift_L);
    for (size_t i = 0; i < start.size(); ++i)
        press(display_, XK_BackSpace);
    type(dir_.file("lib/de"));
    press(display_, XK_Tab); // completes the folder's name
    press(display_, XK_Return);
    type("tone.wav");
    press(display_, XK_Return);
    ASSERT_TRUE(idleUntil(effect(), [&] {
        LoadingLock lock(rig_->engine().handover);
        return std::string(rig_->engine().parts[0].FilePath).ends_with("/lib/deeper/tone.wav");
    }));
}

} // namespace
} // namespace tv::test
