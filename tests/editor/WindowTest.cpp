// The editor window as a host sees it, under a private X server: the host
// makes a top-level window, asks the plug-in for its size, opens the editor
// inside it with the window's id, idles it and closes it, as Ardour does for
// a VST 2 plug-in on Linux.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "editor/Browser.h"
#include "editor/EditorLoader.h"
#include "editor/Layout.h"
#include "editor/X11Editor.h"
#include "engine/Handover.h"
#include "host/PluginHost.h"
#include "plugin/vst2/Instance.h"
#include "state/EditorSettings.h"
#include "support/ModuleCopy.h"
#include "support/NotePeak.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "support/WindowRig.h"

namespace tv::test {
namespace {

using namespace vst2;

// Wheel and size codes of the vendor-specific call.
constexpr int32_t kWheelIndex = 0x73744341, kWheelValue = 0x57686565;
constexpr int32_t kSizeIndex = 0x657A6973, kSizeValue = 0x646E6957;
// Host virtual keys.
constexpr int kVirtualDown = 14;

class EditorWindow : public XDisplayTest {
protected:
    static HostIdentity sizingHost()
    {
        HostIdentity identity;
        identity.canDo.insert("sizeWindow");
        return identity;
    }

    TempDir dir_;
};

TEST_F(EditorWindow, OpensAChildWindowOfItsSizeInTheHostsWindowAndDrawsIt)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->effect()->flags & effFlagsHasEditor);

    HostWindow window(display_, host->effect());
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
    EXPECT_TRUE(idleUntil(host->effect(), [&] { return window.drawn(); }));
    WindowPicture(display_, child, 900, 576).keep("editor");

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
    HostWindow window(display_, host->effect());
    ASSERT_TRUE(window.open());
    host->vendorSpecific(kSizeIndex, kSizeValue, nullptr);
    ASSERT_TRUE(idleUntil(host->effect(), [&] { return host->sizeWindowCalls > 0; }));
    EXPECT_EQ(host->sizeWindowWidth, 900);
    EXPECT_EQ(host->sizeWindowHeight, 576);
}

TEST_F(EditorWindow, StoredSizeIsFittedToTheScreenAndTheHostIsAskedForIt)
{
    // Larger than the 1280 by 1024 screen: at most 1240 by 944, in steps of 6.
    dir_.write("Tarvidonix.ini", "keWidth=2000\r\nkeHeight=1500\r\n");
    auto host = loadModuleCopy(dir_, "Tarvidonix.so", sizingHost());
    ASSERT_TRUE(host);
    HostWindow window(display_, host->effect());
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
    ASSERT_TRUE(idleUntil(host->effect(), [&] { return host->sizeWindowCalls > 0; }));
    EXPECT_EQ(host->sizeWindowWidth, 1236);
    EXPECT_EQ(host->sizeWindowHeight, 942);
}

TEST_F(EditorWindow, TakesTheHostsKeysAndWheelWhileOpen)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    HostWindow window(display_, host->effect());
    ASSERT_TRUE(window.open());
    EXPECT_EQ(host->dispatch(effEditKeyDown, 0, kVirtualDown, nullptr, 0), 1);
    EXPECT_EQ(host->dispatch(effEditKeyDown, 'a', 0, nullptr, 0), 1);
    // Neither a key the editor knows nor a character.
    EXPECT_EQ(host->dispatch(effEditKeyDown, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(host->dispatch(effEditKeyUp, 0, kVirtualDown, nullptr, 0), 0);
    host->vendorSpecific(kWheelIndex, kWheelValue, nullptr, -1.0f);
    host->vendorSpecific(kWheelIndex, kWheelValue, nullptr, 1.0f);
    EXPECT_TRUE(idleUntil(host->effect(), [&] { return window.drawn(); }));
}

TEST_F(EditorWindow, OpensAndClosesTwentyTimes)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    for (int round = 0; round < 20; ++round) {
        HostWindow window(display_, host->effect());
        ASSERT_TRUE(window.open()) << round;
        ASSERT_NE(window.child(), 0u) << round;
        if (round % 5 == 0) {
            EXPECT_TRUE(idleUntil(host->effect(), [&] { return window.drawn(); })) << round;
        }
        window.close();
    }
}

TEST_F(EditorWindow, TwoInstancesShowTheirEditorsAtOnce)
{
    auto first = loadModuleCopy(dir_, "Tarvidonix.so");
    auto second = loadModuleCopy(dir_, "Tarvidonix 2stereo.so");
    ASSERT_TRUE(first && second);
    HostWindow a(display_, first->effect()), b(display_, second->effect());
    ASSERT_TRUE(a.open(0, 0));
    ASSERT_TRUE(b.open(300, 400));
    EXPECT_TRUE(idleUntil(first->effect(), [&] { return a.drawn(); }));
    EXPECT_TRUE(idleUntil(second->effect(), [&] { return b.drawn(); }));
    // The first goes while the second stays open and keeps working.
    a.close();
    EXPECT_EQ(second->dispatch(effEditKeyDown, 0, kVirtualDown, nullptr, 0), 1);
    EXPECT_TRUE(idleUntil(second->effect(), [&] { return b.drawn(); }));
}

TEST_F(EditorWindow, AnInstanceClosedWithItsEditorOpenTakesTheWindowAlong)
{
    auto host = loadModuleCopy(dir_, "Tarvidonix.so");
    ASSERT_TRUE(host);
    HostWindow window(display_, host->effect());
    ASSERT_TRUE(window.open());
    EXPECT_TRUE(idleUntil(host->effect(), [&] { return window.drawn(); }));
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
    HostWindow window(display_, host->effect());
    ASSERT_TRUE(window.open());
    EXPECT_TRUE(idleUntil(host->effect(), [&] { return window.drawn(); }));
    XDestroyWindow(display_, window.top);
    XSync(display_, False);
    window.top = 0;
    host->dispatch(effEditIdle);
    host->dispatch(effEditClose);
    // The instance lives on and opens again in a new window.
    HostWindow again(display_, host->effect());
    ASSERT_TRUE(again.open());
    EXPECT_TRUE(idleUntil(host->effect(), [&] { return again.drawn(); }));
}

// An instance of this process with its editor open on a browser rooted in
// a folder holding one sample file.
struct BrowsingEditor {
    TempDir samples;
    EditorWindowRig rig;
    EditorLayout layout;
    int fileLine = -1;

    BrowsingEditor(Display* d, const TempDir& moduleDir) : rig(d, moduleDir)
    {
        samples.write("tone.wav", sawtoothWav(8000, 12000));
        samples.write("notes.txt", "not an instrument");
        if (!rig.hasEditor())
            return;
        // The editor's own settings record, as the settings file would fill it.
        EditorSettings& settings = rig.settings();
        settings.BrowserRootDir = samples.path().string() + "/";
        if (!rig.open() || !rig.idleUntil([&] { return rig.window.drawn(); }))
            return;
        // The file's line: the browser lists the root as the editor's does,
        // its rows lie where the layout puts them.
        Browser listing(settings);
        for (int i = 0; i < listing.lineCount(); ++i)
            if (listing.line(i).name == "tone.wav")
                fileLine = i;
        layout = rig.layout();
    }

    bool ready() const { return fileLine >= 0 && fileLine < layout.browserRows; }
    int fileX() const { return layout.browserList.x + layout.browserList.w / 2; }
    int fileY() const { return layout.browserList.y + fileLine * kBrowserRowPitch + kBrowserRowPitch / 2; }

    bool loaded(int part)
    {
        HandoverHold hold(rig.engine().handover);
        return rig.engine().parts[part].instrument != nullptr;
    }

    // Until the part has an instrument and the editor's loader takes the
    // next request.
    bool waitForLoad(int part)
    {
        const auto* editor = dynamic_cast<const X11Editor*>(rig.instance->editor());
        return editor && rig.idleUntil([&] { return loaded(part) && !editor->loader().loading(); });
    }
};

TEST_F(EditorWindow, DoubleClickOnAFileInTheBrowserLoadsItIntoTheSelectedPartWhichThenPlaysIt)
{
    if (!hasXTest())
        GTEST_SKIP() << "the X server has no XTest";
    BrowsingEditor editor(display_, dir_);
    ASSERT_TRUE(editor.ready());

    click(display_, editor.fileX(), editor.fileY());
    click(display_, editor.fileX(), editor.fileY());
    ASSERT_TRUE(editor.waitForLoad(0));
    EXPECT_GT(peakAfterNote(*editor.rig.instance, 0), 0.01f);
    EXPECT_FALSE(editor.loaded(1));
    if (std::getenv("TARVIDONIX_SNAPSHOTS")) {
        // The picture after the window's next ticks.
        editor.rig.idleFor(40);
        const HostWindow& window = editor.rig.window;
        WindowPicture(display_, window.child(), window.width, window.height).keep("loaded");
    }
}

TEST_F(EditorWindow, KeysFromTheHostAndFromTheWindowLoadTheSelectedFile)
{
    if (!hasXTest())
        GTEST_SKIP() << "the X server has no XTest";
    BrowsingEditor editor(display_, dir_);
    ASSERT_TRUE(editor.ready());
    AEffect* effect = editor.rig.effect();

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
    ASSERT_TRUE(idleUntil(effect, [&] { return editor.rig.focused(); }));
    press(display_, XK_Return);
    ASSERT_TRUE(editor.waitForLoad(1));
    EXPECT_GT(peakAfterNote(*editor.rig.instance, 1), 0.01f);
}

} // namespace
} // namespace tv::test
