// The editor window as a host sees it, under a private X server: the host
// makes a top-level window, asks the plug-in for its size, opens the editor
// inside it with the window's id, idles it and closes it, as Ardour does for
// a VST 2 plug-in on Linux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo/cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/Browser.h"
#include "editor/EditorLoader.h"
#include "editor/EditorModule.h"
#include "editor/Layout.h"
#include "editor/X11Editor.h"
#include "support/XServer.h"
#include "engine/Handover.h"
#include "host/PluginHost.h"
#include "plugin/vst2/Instance.h"
#include "state/EditorSettings.h"
#include "support/NotePeak.h"
#include "support/ModuleCopy.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "support/Wait.h"

// Last: Xlib's macros ("None", "Status") would rewrite names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tv::test {
namespace {

using namespace vst2;

// Wheel and size codes of the vendor-specific call.
constexpr int32_t kWheelIndex = 0x73744341, kWheelValue = 0x57686565;
constexpr int32_t kSizeIndex = 0x657A6973, kSizeValue = 0x646E6957;
// Host virtual keys.
constexpr int kVirtualDown = 14;

intptr_t call(AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
             float opt = 0)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// Asynchronous results (a drawing, a finished load) are waited for with
// the host's idle call in between, as a host's idle timer would; the bound
// only keeps a broken build from hanging.
bool idleUntil(AEffect* effect, const std::function<bool()>& done)
{
    return waitUntil([&] {
        call(effect, effEditIdle);
        return done();
    });
}

bool idleUntil(PluginHost& host, const std::function<bool()>& done)
{
    return idleUntil(host.effect(), done);
}

std::vector<::Window> childrenOf(Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> out;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        out.assign(children, children + count);
        if (children)
            XFree(children);
    }
    return out;
}

// Distinct pixel values in the window's contents.
size_t colours(Display* display, ::Window window, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::set<unsigned long> seen;
    for (int y = 0; y < height && seen.size() < 64; y += 3)
        for (int x = 0; x < width && seen.size() < 64; x += 3)
            seen.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return seen.size();
}

// With TARVIDONIX_SNAPSHOTS set to a folder, what the window shows is kept
// there as a picture for a person to look at.
void keepSnapshot(Display* display, ::Window window, int width, int height, const std::string& name)
{
    const char* folder = std::getenv("TARVIDONIX_SNAPSHOTS");
    if (!folder)
        return;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<uint32_t*>(pixels + y * stride)[x] = uint32_t(XGetPixel(image, x, y)) & 0xffffff;
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, (std::string(folder) + "/" + name + ".png").c_str());
    cairo_surface_destroy(surface);
    XDestroyImage(image);
}

// The host's side of one editor: its top-level window and the calls.
struct HostWindow {
    Display* display;
    AEffect* effect;
    ::Window top = 0;
    int width = 0, height = 0;

    HostWindow(Display* d, PluginHost& h) : display(d), effect(h.effect()) {}
    HostWindow(Display* d, AEffect* e) : display(d), effect(e) {}
    ~HostWindow() { close(); }

    bool open(int x = 0, int y = 0)
    {
        ERect* rect = nullptr;
        if (call(effect, effEditGetRect, 0, 0, &rect) != 1 || !rect)
            return false;
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        top = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0, 0,
                                  BlackPixel(display, DefaultScreen(display)));
        XMapWindow(display, top);
        XSync(display, False);
        return call(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(top)) == 1;
    }

    void close()
    {
        if (!top)
            return;
        call(effect, effEditClose);
        XDestroyWindow(display, top);
        XSync(display, False);
        top = 0;
    }

    ::Window child() const
    {
        const auto children = childrenOf(display, top);
        return children.size() == 1 ? children[0] : 0;
    }

    bool drawn()
    {
        const ::Window c = child();
        return c && colours(display, c, width, height) >= 2;
    }
};

class EditorWindow : public ::testing::Test {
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
    }

    void TearDown() override
    {
        if (display_)
            XCloseDisplay(display_);
    }

    static HostIdentity sizingHost()
    {
        HostIdentity identity;
        identity.canDo.insert("sizeWindow");
        return identity;
    }

    static XServer* server_;
    Display* display_ = nullptr;
    TempDir dir_;
};

XServer* EditorWindow::server_ = nullptr;

TEST_F(EditorWindow, OpensAChildWindowOfItsSizeInTheHostsWindowAndDrawsIt)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->effect()->flags & effFlagsHasEditor);

    HostWindow window(display_, *host);
    ASSERT_TRUE(window.open());
    // The stored default size fits a 1280 by 1024 screen as it is.
    EXPECT_EQ(window.width, 900);
    EXPECT_EQ(window.height, 576);

    const ::Window child = window.child();
    ASSERT_NE(child, 0u);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display_, child, &attributes));
    EXPECT_EQ(attributes.width, 900);
    EXPECT_EQ(attributes.height, 576);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_TRUE(idleUntil(*host, [&] { return window.drawn(); }));
    keepSnapshot(display_, child, 900, 576, "editor");

    // Closing takes the window away and leaves the host's window alone.
    host->dispatch(effEditClose);
    XSync(display_, False);
    EXPECT_TRUE(childrenOf(display_, window.top).empty());
    EXPECT_TRUE(XGetWindowAttributes(display_, window.top, &attributes));
    // A second close is harmless.
    host->dispatch(effEditClose);
}

TEST_F(EditorWindow, RefusesToOpenWithoutAParentAndAnswersNothingWhileClosed)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->dispatch(effEditOpen, 0, 0, nullptr), 0);
    // A window id the server does not know: refused, and the process goes on.
    EXPECT_EQ(host->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(0x3fffff0))), 0);
    EXPECT_EQ(host->dispatch(effEditKeyDown, 0, kVirtualDown, nullptr, 0), 0);
    host->dispatch(effEditIdle);
    host->vendorSpecific(kWheelIndex, kWheelValue, nullptr, 1.0f);
    host->vendorSpecific(kSizeIndex, kSizeValue, nullptr);
    EXPECT_EQ(host->sizeWindowCalls, 0);
}

TEST_F(EditorWindow, ReappliedSizeReachesTheHostOnItsOwnIdleCall)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so", sizingHost());
    ASSERT_TRUE(host);
    HostWindow window(display_, *host);
    ASSERT_TRUE(window.open());
    host->vendorSpecific(kSizeIndex, kSizeValue, nullptr);
    ASSERT_TRUE(idleUntil(*host, [&] { return host->sizeWindowCalls > 0; }));
    EXPECT_EQ(host->sizeWindowWidth, 900);
    EXPECT_EQ(host->sizeWindowHeight, 576);
}

TEST_F(EditorWindow, StoredSizeIsFittedToTheScreenAndTheHostIsAskedForIt)
{
    // Larger than the 1280 by 1024 screen: at most 1240 by 944, in steps of 6.
    dir_.write("Tarvidonix.ini", "keWidth=2000\r\nkeHeight=1500\r\n");
    auto host = loadModuleCopy(dir_, "Tarvidonix.so", sizingHost());
    ASSERT_TRUE(host);
    HostWindow window(display_, *host);
    ASSERT_TRUE(window.open());
    const ::Window child = window.child();
    ASSERT_NE(child, 0u);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display_, child, &attributes));
    EXPECT_EQ(attributes.width, 1236);
    EXPECT_EQ(attributes.height, 942);
    ERect* rect = nullptr;
    ASSERT_EQ(host->dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 1236);
    EXPECT_EQ(rect->bottom - rect->top, 942);
    ASSERT_TRUE(idleUntil(*host, [&] { return host->sizeWindowCalls > 0; }));
    EXPECT_EQ(host->sizeWindowWidth, 1236);
    EXPECT_EQ(host->sizeWindowHeight, 942);
}

TEST_F(EditorWindow, TakesTheHostsKeysAndWheelWhileOpen)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    HostWindow window(display_, *host);
    ASSERT_TRUE(window.open());
    EXPECT_EQ(host->dispatch(effEditKeyDown, 0, kVirtualDown, nullptr, 0), 1);
    EXPECT_EQ(host->dispatch(effEditKeyDown, 'a', 0, nullptr, 0), 1);
    // Neither a key the editor knows nor a character.
    EXPECT_EQ(host->dispatch(effEditKeyDown, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(host->dispatch(effEditKeyUp, 0, kVirtualDown, nullptr, 0), 0);
    host->vendorSpecific(kWheelIndex, kWheelValue, nullptr, -1.0f);
    host->vendorSpecific(kWheelIndex, kWheelValue, nullptr, 1.0f);
    EXPECT_TRUE(idleUntil(*host, [&] { return window.drawn(); }));
}

TEST_F(EditorWindow, OpensAndClosesTwentyTimes)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    for (int round = 0; round < 20; ++round) {
        HostWindow window(display_, *host);
        ASSERT_TRUE(window.open()) << round;
        ASSERT_NE(window.child(), 0u) << round;
        if (round % 5 == 0) {
            EXPECT_TRUE(idleUntil(*host, [&] { return window.drawn(); })) << round;
        }
        window.close();
    }
}

TEST_F(EditorWindow, TwoInstancesShowTheirEditorsAtOnce)
{
    auto first = loadModuleCopy(dir_, "Tarvidonix.so");
    auto second = loadModuleCopy(dir_, "Tarvidonix 2stereo.so");
    ASSERT_TRUE(first && second);
    HostWindow a(display_, *first), b(display_, *second);
    ASSERT_TRUE(a.open(0, 0));
    ASSERT_TRUE(b.open(300, 400));
    EXPECT_TRUE(idleUntil(*first, [&] { return a.drawn(); }));
    EXPECT_TRUE(idleUntil(*second, [&] { return b.drawn(); }));
    // The first goes while the second stays open and keeps working.
    a.close();
    EXPECT_EQ(second->dispatch(effEditKeyDown, 0, kVirtualDown, nullptr, 0), 1);
    EXPECT_TRUE(idleUntil(*second, [&] { return b.drawn(); }));
}

TEST_F(EditorWindow, AnInstanceClosedWithItsEditorOpenTakesTheWindowAlong)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    HostWindow window(display_, *host);
    ASSERT_TRUE(window.open());
    EXPECT_TRUE(idleUntil(*host, [&] { return window.drawn(); }));
    const ::Window top = window.top;
    window.top = 0; // the host forgets to close the editor first
    host.reset();
    XSync(display_, False);
    EXPECT_TRUE(childrenOf(display_, top).empty());
    XDestroyWindow(display_, top);
}

TEST_F(EditorWindow, ClosedWithTheHostsWindowAlreadyGone)
{
    // Some hosts destroy their window before they close the editor.
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    HostWindow window(display_, *host);
    ASSERT_TRUE(window.open());
    EXPECT_TRUE(idleUntil(*host, [&] { return window.drawn(); }));
    XDestroyWindow(display_, window.top);
    XSync(display_, False);
    window.top = 0;
    host->dispatch(effEditIdle);
    host->dispatch(effEditClose);
    // The instance lives on and opens again in a new window.
    HostWindow again(display_, *host);
    ASSERT_TRUE(again.open());
    EXPECT_TRUE(idleUntil(*host, [&] { return again.drawn(); }));
}



void click(Display* display, int x, int y)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// An instance of this process with its editor open on a browser rooted in
// a folder holding one sample file.
struct BrowsingEditor {
    Display* display;
    TempDir samples;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<HostWindow> window;
    EditorLayout layout;
    int fileLine = -1;

    BrowsingEditor(Display* d, const TempDir& moduleDir) : display(d)
    {
        samples.write("tone.wav", sawtoothWav(8000, 12000));
        samples.write("notes.txt", "not an instrument");
        registerEditor();
        instance = std::make_unique<Instance>(&quietHost, moduleDir.file("Tarvidonix.so"));
        if (!instance->editor())
            return;
        // The editor's own settings record, as the settings file would fill it.
        EditorSettings& settings = *instance->editor()->settings();
        settings.BrowserRootDir = samples.path().string() + "/";
        instance->setSampleRate(44100.0f);
        instance->setBlockSize(512);
        instance->resume();
        window = std::make_unique<HostWindow>(display, instance->effect());
        if (!window->open() || !idleUntil(instance->effect(), [&] { return window->drawn(); }))
            return;
        // The file's line: the browser lists the root as the editor's does,
        // its rows lie where the layout puts them.
        Browser listing(settings);
        for (int i = 0; i < listing.lineCount(); ++i)
            if (listing.line(i).name == "tone.wav")
                fileLine = i;
        layout = computeLayout(window->width, window->height, settings);
    }

    ~BrowsingEditor()
    {
        window.reset();
        instance.reset();
    }

    bool ready() const { return fileLine >= 0 && fileLine < layout.browserRows; }
    int fileX() const { return layout.browserList.x + layout.browserList.w / 2; }
    int fileY() const { return layout.browserList.y + fileLine * kBrowserRowPitch + kBrowserRowPitch / 2; }

    bool loaded(int part)
    {
        HandoverHold hold(instance->engine()->handover);
        return instance->engine()->parts[part].instrument != nullptr;
    }

    // Until the part has an instrument and the editor's loader takes the
    // next request.
    bool waitForLoad(int part)
    {
        const auto* editor = dynamic_cast<const X11Editor*>(instance->editor());
        return editor &&
               idleUntil(instance->effect(), [&] { return loaded(part) && !editor->loader().loading(); });
    }
};

TEST_F(EditorWindow, DoubleClickOnAFileInTheBrowserLoadsItIntoTheSelectedPartWhichThenPlaysIt)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        GTEST_SKIP() << "the X server has no XTest";
    BrowsingEditor editor(display_, dir_);
    ASSERT_TRUE(editor.ready());

    click(display_, editor.fileX(), editor.fileY());
    click(display_, editor.fileX(), editor.fileY());
    ASSERT_TRUE(editor.waitForLoad(0));
    EXPECT_GT(peakAfterNote(*editor.instance, 0), 0.01f);
    EXPECT_FALSE(editor.loaded(1));
    if (std::getenv("TARVIDONIX_SNAPSHOTS")) {
        // The picture after the window's next ticks.
        for (int i = 0; i < 40; ++i) {
            call(editor.instance->effect(), effEditIdle);
            ::usleep(5000);
        }
        keepSnapshot(display_, editor.window->child(), editor.window->width, editor.window->height, "loaded");
    }
}

TEST_F(EditorWindow, KeysFromTheHostAndFromTheWindowLoadTheSelectedFile)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        GTEST_SKIP() << "the X server has no XTest";
    BrowsingEditor editor(display_, dir_);
    ASSERT_TRUE(editor.ready());
    AEffect* effect = editor.instance->effect();

    // The host's keys (Home, then Return) while its own window has the focus.
    constexpr int kVirtualHome = 10, kVirtualReturn = 4;
    EXPECT_EQ(call(effect, effEditKeyDown, 0, kVirtualHome), 1);
    EXPECT_EQ(call(effect, effEditKeyDown, 0, kVirtualReturn), 1);
    ASSERT_TRUE(editor.waitForLoad(0));

    // In the window: the second part chosen with the mouse, the file with a
    // single click, and Return typed on the keyboard.
    const Rect part = editor.layout.partCell(1, PartColumn::Instrument);
    click(display_, part.x + part.w / 2, part.y + part.h / 2);
    click(display_, editor.fileX(), editor.fileY());
    // A click gives the window the keyboard; typing waits for that, as a
    // person's keys come after the click has been seen.
    ASSERT_TRUE(idleUntil(effect, [&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == editor.window->child();
    }));
    const KeyCode enter = XKeysymToKeycode(display_, XK_Return);
    XTestFakeKeyEvent(display_, enter, True, CurrentTime);
    XTestFakeKeyEvent(display_, enter, False, CurrentTime);
    XFlush(display_);
    ASSERT_TRUE(editor.waitForLoad(1));
    EXPECT_GT(peakAfterNote(*editor.instance, 1), 0.01f);
}

} // namespace
} // namespace tv::test
