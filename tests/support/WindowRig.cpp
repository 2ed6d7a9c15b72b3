/*
 * Host-side helpers for editor tests: raw dispatcher calls, polling with an effEditIdle call
 * before each check, and input faked through XTest. HostWindow sizes a top-level window from
 * effEditGetRect, maps it and hands it to effEditOpen. XDisplayTest keeps one XServer for the
 * suite and opens a connection for each test, skipping the test when the server is not running.
 * EditorWindowRig loads the module from the given folder, resumes it at 44.1 kHz with 512-frame
 * blocks when it has an editor, and on destruction closes the window before suspending and freeing
 * the instance.
 */
#include "support/WindowRig.h"

#include <unistd.h>


#include <cstdlib>

#include "editor/EditorModule.h"
#include "support/QuietHost.h"
#include "support/Wait.h"

#include <X11/extensions/XTest.h>

namespace tv::test {

using namespace vst2;

namespace {

std::unique_ptr<Instance> instanceWithEditor(const TempDir& moduleDir)
{
    registerEditor();
    return std::make_unique<Instance>(&quietHost, moduleDir.file("Tarvidonix.so"));
}

} // namespace

intptr_t call(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

bool idleUntil(AEffect* effect, const std::function<bool()>& done)
{
    return waitUntil([&] {
        // The idle call comes before each check, so the editor gets to do its pending work before
        // done() is tested.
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

::Window focusedWindow(Display* display)
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

void click(Display* display, int x, int y)
{
    // Screen -1 means the current screen; button 1 is pressed and let go at once.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void press(Display* display, KeySym sym, KeySym modifier)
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

bool HostWindow::open(int x, int y)
{
    ERect* rect = nullptr;
    // effEditGetRect hands back a pointer to the plug-in's own rectangle and returns 1 on success.
    if (call(effect, effEditGetRect, 0, 0, &rect) != 1 || !rect)
        return false;
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    top = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0, 0,
                              BlackPixel(display, DefaultScreen(display)));
    XMapWindow(display, top);
    // XSync makes sure the window exists on the server before the plug-in is given it.
    XSync(display, False);
    return call(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(top)) == 1;
}

void HostWindow::close()
{
    // A zero top means nothing is open, so close() may run again from the destructor.
    if (!top)
        return;
    // The editor closes before its parent window is destroyed.
    call(effect, effEditClose);
    XDestroyWindow(display, top);
    XSync(display, False);
    top = 0;
}

::Window HostWindow::child() const
{
    const auto children = childrenOf(display, top);
    // Zero when there are no children or more than one.
    return children.size() == 1 ? children[0] : 0;
}

bool HostWindow::drawn() const
{
    const ::Window c = child();
    // The child is read at the host window's size.
    return c && WindowPicture(display, c, width, height).colours() >= 2;
}

void XDisplayTest::SetUpTestSuite()
{
    server_ = new XServer;
}

void XDisplayTest::TearDownTestSuite()
{
    delete server_;
    server_ = nullptr;
}

void XDisplayTest::SetUp()
{
    if (!server_->running())
        GTEST_SKIP() << server_->problem();
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
}

void XDisplayTest::TearDown()
{
    if (display_)
        XCloseDisplay(display_);
}

bool XDisplayTest::hasXTest() const
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display_, &event, &error, &major, &minor);
}

EditorWindowRig::EditorWindowRig(Display* d, const TempDir& moduleDir)
    : display(d), instance(instanceWithEditor(moduleDir)), window(d, instance->effect())
{
    // Without an editor the instance is never resumed, and the destructor checks the same
    // condition before suspending.
    if (!hasEditor())
        return;
    instance->setSampleRate(44100.0f);
    instance->setBlockSize(512);
    instance->resume();
}

EditorWindowRig::~EditorWindowRig()
{
    // instance.reset() below runs before the members are destroyed, so the window is closed here
    // while the instance still lives.
    window.close();
    if (hasEditor())
        instance->suspend();
    instance.reset();
}

} // namespace tv::test
