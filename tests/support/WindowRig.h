// The editor in a real window under a private X server, driven as a host and
// a person drive it: the host's top-level window with the editor opened
// inside it, the host's idle calls while a test waits, clicks and keys sent
// through XTest, and what the window shows read back from the server.
//
// Include it after every other header: Xlib's macros ("None", "Status")
// would rewrite names in headers that come later.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/Layout.h"
#include "plugin/vst2/Instance.h"
#include "plugin/vst2/Vst2.h"
#include "state/EditorSettings.h"
#include "support/TempDir.h"
#include "support/WindowPicture.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tv::test {

// One call to the plug-in's dispatcher, as the host makes it.
intptr_t call(vst2::AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
              float opt = 0);

// Asynchronous results (a drawing, a finished load) are waited for with the
// host's idle call in between, as a host's idle timer would; the bound only
// keeps a broken build from hanging.
bool idleUntil(vst2::AEffect* effect, const std::function<bool()>& done);
// The host's idle call `rounds` times with a short pause: time for something
// that must not happen to show.
void idleFor(vst2::AEffect* effect, int rounds);

// The window that has the keyboard.
::Window focusedWindow(Display* display);
// The first button pressed and let go at (x, y) of the screen.
void click(Display* display, int x, int y);
// A key pressed and let go, with `modifier` held down if there is one.
void press(Display* display, KeySym sym, KeySym modifier = 0);

// The host's side of one editor: its top-level window and the calls.
struct HostWindow {
    Display* display;
    vst2::AEffect* effect;
    ::Window top = 0;
    int width = 0, height = 0;

    HostWindow(Display* d, vst2::AEffect* e) : display(d), effect(e) {}
    ~HostWindow() { close(); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Asks the plug-in for its size, makes a window of that size at (x, y)
    // and opens the editor in it; false when the plug-in refuses either.
    bool open(int x = 0, int y = 0);
    void close();
    // The editor's own window inside the host's; 0 while there is not
    // exactly one.
    ::Window child() const;
    // The editor has drawn something: its window shows two colours or more.
    bool drawn() const;
};

// A private X server for the suite, started before its first test and
// stopped after its last, and each test's own connection to it. A test is
// skipped when no server would start.
class XDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Whether the server fakes input through XTest, for the tests that
    // click and type.
    bool hasXTest() const;

    Display* display_ = nullptr;

private:
    static inline XServer* server_ = nullptr;
};

// An instance of this process with its editor, made in `moduleDir` as the
// module there and resumed at 44.1 kHz with host blocks of 512 frames; its
// editor opens in a host's window when the test calls open().
struct EditorWindowRig {
    Display* display;
    std::unique_ptr<Instance> instance;
    HostWindow window;

    EditorWindowRig(Display* d, const TempDir& moduleDir);
    ~EditorWindowRig();
    EditorWindowRig(const EditorWindowRig&) = delete;
    EditorWindowRig& operator=(const EditorWindowRig&) = delete;

    bool hasEditor() const { return instance->editor() != nullptr; }
    bool open(int x = 0, int y = 0) { return window.open(x, y); }

    vst2::AEffect* effect() { return instance->effect(); }
    Engine& engine() { return *instance->engine(); }
    // The editor's own settings record.
    EditorSettings& settings() { return *instance->editor()->settings(); }
    // Where the open window's parts lie.
    EditorLayout layout() { return computeLayout(window.width, window.height, settings()); }

    bool idleUntil(const std::function<bool()>& done) { return tv::test::idleUntil(effect(), done); }
    void idleFor(int rounds) { tv::test::idleFor(effect(), rounds); }
    // Whether the editor's window has the keyboard.
    bool focused() const { return focusedWindow(display) == window.child(); }
};

} // namespace tv::test
