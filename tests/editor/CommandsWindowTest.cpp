// The editor's menus and panels in its real window under a private X
// server, driven through XTest as a person drives them: a menu opened with
// the mouse shows its check marks, a panel opened and closed with the keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "plugin/vst2/Instance.h"
#include "editor/Browser.h"
#include "editor/EditorMenus.h"
#include "editor/EditorModule.h"
#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "editor/PopupMenu.h"
#include "support/XServer.h"
#include "engine/Handover.h"
#include "state/EditorSettings.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "support/Wait.h"

// Last: Xlib's macros would rewrite names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tv::test {
namespace {

using namespace vst2;

intptr_t call(AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, 0);
}

// Waits with the host's idle call in between; the bound only keeps a broken
// build from hanging.
bool idleUntil(AEffect* effect, const std::function<bool()>& done)
{
    return waitUntil([&] {
        call(effect, effEditIdle);
        return done();
    });
}

void idleFor(AEffect* effect, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        call(effect, effEditIdle);
        ::usleep(5000);
    }
}

::Window onlyChild(Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window child = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        if (count == 1)
            child = children[0];
        if (children)
            XFree(children);
    }
    return child;
}

// Pixels of `r` unlike the pixel left of it: something drawn there.
int drawnPixels(Display* display, ::Window window, const Rect& r, int backgroundX, int backgroundY)
{
    XImage* image = XGetImage(display, window, 0, 0, unsigned(r.right() + 4), unsigned(r.bottom() + 4), AllPlanes,
                              ZPixmap);
    if (!image)
        return -1;
    const unsigned long background = XGetPixel(image, backgroundX, backgroundY);
    int n = 0;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x)
            n += XGetPixel(image, x, y) != background;
    XDestroyImage(image);
    return n;
}

void click(Display* display, int x, int y)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void press(Display* display, KeySym sym, KeySym modifier = 0)
{
    if (modifier)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (modifier)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, CurrentTime);
    XFlush(display);
}

class CommandsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new XServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (!server_->running())
            GTEST_SKIP() << server_->problem();
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
            GTEST_SKIP() << "the X server has no XTest";
        registerEditor();
        instance_ = std::make_unique<Instance>(&quietHost, dir_.file("Tarvidonix.so"));
        ASSERT_NE(instance_->editor(), nullptr);
        instance_->setSampleRate(44100.0f);
        instance_->setBlockSize(512);
        instance_->resume();
        ERect* rect = nullptr;
        ASSERT_EQ(call(effect(), effEditGetRect, 0, 0, &rect), 1);
        width_ = rect->right - rect->left;
        height_ = rect->bottom - rect->top;
        top_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, unsigned(width_), unsigned(height_), 0,
                                   0, BlackPixel(display_, DefaultScreen(display_)));
        XMapWindow(display_, top_);
        XSync(display_, False);
        ASSERT_EQ(call(effect(), effEditOpen, 0, 0, reinterpret_cast<void*>(top_)), 1);
        child_ = onlyChild(display_, top_);
        ASSERT_NE(child_, 0u);
        settings_ = *instance_->editor()->settings();
        layout_ = computeLayout(width_, height_, settings_);
        idleFor(effect(), 20);
    }

    void TearDown() override
    {
        if (instance_ && top_) {
            call(effect(), effEditClose);
            XDestroyWindow(display_, top_);
            XSync(display_, False);
        }
        instance_.reset();
        if (display_)
            XCloseDisplay(display_);
    }

    AEffect* effect() { return instance_->effect(); }

    // Gives the window the keyboard with a click on its information line.
    bool focusWindow()
    {
        click(display_, layout_.info.x + layout_.info.w / 2, layout_.info.y + layout_.info.h / 2);
        return idleUntil(effect(), [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            return focus == child_;
        });
    }

    int polyphonyLimit()
    {
        LoadingLock lock(instance_->engine()->handover);
        return instance_->engine()->PolyphonyLimiter;
    }

    static XServer* server_;
    Display* display_ = nullptr;
    TempDir dir_;
    std::unique_ptr<Instance> instance_;
    ::Window top_ = 0, child_ = 0;
    int width_ = 0, height_ = 0;
    EditorSettings settings_;
    EditorLayout layout_;
};

XServer* CommandsWindow::server_ = nullptr;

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
    view.setSize(width_, height_);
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

    // Before the click the editor's own panels lie there.
    const int before = drawnPixels(display_, child_, tickOff, off.x + 1, off.y + 1);
    click(display_, file.rect.x + file.rect.w / 2, file.rect.y + file.rect.h / 2);
    // Open: the unchecked item's margin is plain, the checked one's has its tick.
    EXPECT_TRUE(idleUntil(effect(), [&] {
        return drawnPixels(display_, child_, tickOff, off.x + 1, off.y + 1) == 0 &&
               drawnPixels(display_, child_, tickOn, on.x + 1, on.y + 1) > 6;
    })) << "before the click: " << before;

    // A click on the checked item takes the check away.
    click(display_, on.x + on.w / 2, on.y + on.h / 2);
    ASSERT_TRUE(idleUntil(effect(), [&] {
        LoadingLock lock(instance_->engine()->handover);
        return instance_->engine()->ReceiveProgramChanges == 0;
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
    idleFor(effect(), 20);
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
    EditorSettings* settings = instance_->editor()->settings();
    ASSERT_TRUE(idleUntil(effect(), [&] { return settings->UseKeyMouseMode == 3; }));
    idleFor(effect(), 10);
    EXPECT_EQ(call(effect(), effEditKeyDown, 0, kVirtualDown), 0);

    // A click no longer takes the keyboard from the host's window.
    XSetInputFocus(display_, top_, RevertToParent, CurrentTime);
    XSync(display_, False);
    click(display_, layout_.info.x + 10, layout_.info.y + 5);
    idleFor(effect(), 20);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    EXPECT_EQ(focus, top_);
}

TEST_F(CommandsWindow, TheLoadPanelReachesAFolderByItsTypedPath)
{
    std::filesystem::create_directories(dir_.file("lib/deeper"));
    dir_.write("lib/deeper/tone.wav", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) +
                                              riffChunk("data", std::string(2000, '\x10'))));
    const std::string start = std::filesystem::canonical(dir_.file("lib")).string() + "/";
    instance_->editor()->settings()->LastInstrumentDir = start;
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
        LoadingLock lock(instance_->engine()->handover);
        return std::string(instance_->engine()->parts[0].FilePath).ends_with("/lib/deeper/tone.wav");
    }));
}

} // namespace
} // namespace tv::test
