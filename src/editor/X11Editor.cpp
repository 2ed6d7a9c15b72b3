#include "editor/X11Editor.h"

// The view's names first: Xlib's macros would otherwise rewrite them.
#include "editor/Commands.h"
#include "editor/EditorView.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>
#include <cairo/cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Xlib's "None" is a macro; the view has a key of that name.
#undef None
constexpr unsigned long kXNone = 0L;

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/EditorHost.h"
#include "core/Sampler.h"
#include "editor/EditorLoader.h"
#include "editor/Layout.h"
#include "editor/X11Keys.h"
#include "state/Settings.h"

namespace tv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(50);
// Two presses of one button this close in time and place are a double click.
constexpr unsigned long kDoubleClickMs = 400;
constexpr int kDoubleClickSlop = 4;
constexpr int kMaxOpenEditors = 256;

// The screen the last window opened on: the host asks for the size before
// the first window exists.
std::atomic<int> gScreenWidth{0}, gScreenHeight{0};

// Xlib's error handler is the whole process's: errors on our own
// connections (a window the host destroyed under us) are dropped, all
// others go to the handler that was there before.
XErrorHandler gPreviousErrorHandler = nullptr;
std::once_flag gThreadsInitialised;
// Windows that need our handler; the last to close puts the previous one
// back when ours is still in place, so an unloaded module leaves no handler
// behind.
std::mutex gHandlerMutex;
int gHandlerUsers = 0;

int onXError(Display* display, XErrorEvent* error);

void takeErrorHandler()
{
    std::lock_guard lock(gHandlerMutex);
    if (gHandlerUsers++ == 0)
        gPreviousErrorHandler = XSetErrorHandler(&onXError);
}

void giveBackErrorHandler()
{
    std::lock_guard lock(gHandlerMutex);
    if (--gHandlerUsers > 0)
        return;
    const XErrorHandler current = XSetErrorHandler(gPreviousErrorHandler);
    if (current != &onXError)
        XSetErrorHandler(current); // someone came after us: theirs stays
}

// An editor is listed from the moment its connection opens until it is
// closed; `live` is set while its event thread runs and is cleared first
// when it closes, so nothing posts to a window that is going away.
struct OpenEditor {
    X11Editor* editor = nullptr;
    Display* display = nullptr;
    unsigned long window = 0;
    Engine* engine = nullptr;
    X11Editor::Window* live = nullptr;
};

std::mutex gTableMutex;
std::array<OpenEditor, kMaxOpenEditors> gTable;

bool isOurDisplay(Display* display)
{
    std::lock_guard lock(gTableMutex);
    return std::any_of(gTable.begin(), gTable.end(), [&](const OpenEditor& e) { return e.display == display; });
}

int onXError(Display* display, XErrorEvent* error)
{
    if (isOurDisplay(display))
        return 0;
    return gPreviousErrorHandler ? gPreviousErrorHandler(display, error) : 0;
}

bool enterTable(const OpenEditor& entry)
{
    std::lock_guard lock(gTableMutex);
    for (OpenEditor& e : gTable)
        if (!e.editor) {
            e = entry;
            return true;
        }
    return false;
}

void leaveTable(const X11Editor* editor)
{
    std::lock_guard lock(gTableMutex);
    for (OpenEditor& e : gTable)
        if (e.editor == editor)
            e = OpenEditor{};
}

void setLive(const X11Editor* editor, unsigned long window, X11Editor::Window* live)
{
    std::lock_guard lock(gTableMutex);
    for (OpenEditor& e : gTable)
        if (e.editor == editor) {
            e.window = window;
            e.live = live;
        }
}

} // namespace

namespace {

// What the window manager leaves for windows (without panels and docks), as
// _NET_WORKAREA says; the whole screen without one.
void workArea(Display* display, Screen* screen, int& width, int& height)
{
    width = WidthOfScreen(screen);
    height = HeightOfScreen(screen);
    const Atom property = XInternAtom(display, "_NET_WORKAREA", True);
    if (property == kXNone)
        return;
    Atom type = kXNone;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, RootWindowOfScreen(screen), property, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
        const long* area = reinterpret_cast<const long*>(data);
        if (area[2] > 0 && area[3] > 0) {
            width = std::min(width, int(area[2]));
            height = std::min(height, int(area[3]));
        }
    }
    if (data)
        XFree(data);
}

} // namespace

// One open window: its connection, its event thread and what the host's
// thread posts to it.
struct X11Editor::Window {
    X11Editor& owner;
    Display* display = nullptr;
    ::Window window = 0;
    Visual* visual = nullptr;
    int screenWidth = 0, screenHeight = 0;
    std::unique_ptr<EditorView> view;
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    // Set when the window went away with the host's (its parent destroyed).
    std::atomic<bool> gone{false};

    std::atomic<int> width{0}, height{0};
    std::atomic<bool> sizePending{false};
    std::atomic<int> pendingWidth{0}, pendingHeight{0};
    std::atomic<bool> keyCommandsOff{false};
    std::atomic<bool> hostKeysOnly{false}; // "VST Mode": keys come from the host and are passed on
    std::atomic<unsigned> draws{0};
    // A size the view asked for, applied between its calls.
    bool resizeRequested = false;
    int requestedWidth = 0, requestedHeight = 0;
    unsigned loadsSeen = 0;

    // Posted by the host's thread, handled on the event thread.
    struct Message {
        enum Kind { Key, Wheel, Refresh, ReapplySize } kind;
        EditorKey key = EditorKey::None;
        unsigned modifiers = 0;
        char32_t character = 0;
        int value = 0;
    };
    std::mutex postMutex;
    std::vector<Message> posted;

    // Event thread only.
    cairo_surface_t* image = nullptr;
    cairo_surface_t* target = nullptr;
    bool dirty = true;
    bool exposed = false;
    Time lastPress = 0;
    unsigned lastButton = 0;
    int lastX = 0, lastY = 0;

    explicit Window(X11Editor& editor) : owner(editor) {}

    void post(const Message& message)
    {
        {
            std::lock_guard lock(postMutex);
            posted.push_back(message);
        }
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
    }

    void run();
    void handle(XEvent& event);
    void handlePosted();
    void applySize(int w, int h, bool remember);
    void draw();
    void blit();
    void releaseSurfaces();
};

void X11Editor::Window::run()
{
    auto nextTick = Clock::now() + kTick;
    while (!stop.load()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
        handlePosted();
        if (resizeRequested) {
            resizeRequested = false;
            applySize(requestedWidth, requestedHeight, true);
        }
        if (Clock::now() >= nextTick) {
            view->tick();
            nextTick = Clock::now() + kTick;
            // A part got a new instrument: everything that shows it changes.
            const unsigned loads = owner.loader_->finishedLoads();
            if (loads != loadsSeen) {
                loadsSeen = loads;
                dirty = true;
            }
        }
        keyCommandsOff = owner.settings_.UseKeyCommandsOff != 0;
        hostKeysOnly = owner.settings_.UseKeyMouseMode == 3;
        if (!gone.load()) {
            if (dirty || view->needsRedraw())
                draw();
            else if (exposed)
                blit();
        }
        if (XPending(display) > 0)
            continue;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
        ::poll(fds, 2, int(std::clamp<long long>(wait, 0, 50)));
    }
}

void X11Editor::Window::handle(XEvent& event)
{
    if (event.xany.window != window)
        return;
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0)
            exposed = true;
        break;
    case ConfigureNotify:
        if (event.xconfigure.width != width.load() || event.xconfigure.height != height.load()) {
            // The host sized the window itself; the stored size stays.
            width = event.xconfigure.width;
            height = event.xconfigure.height;
            view->setSize(width, height);
            dirty = true;
        }
        break;
    case DestroyNotify:
        gone = true;
        break;
    case ButtonPress: {
        const XButtonEvent& b = event.xbutton;
        const unsigned modifiers = modifiersFromX(b.state);
        if (b.button == Button4 || b.button == Button5) {
            view->wheel(b.button == Button4 ? 1 : -1);
            break;
        }
        if (b.button > Button3)
            break;
        // The capture method "VST Mode" leaves the keyboard with the host,
        // which passes keys on through its edit-key calls.
        if (!hostKeysOnly)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        const bool doubleClick = b.button == lastButton && b.time - lastPress <= kDoubleClickMs &&
                                 std::abs(b.x - lastX) <= kDoubleClickSlop && std::abs(b.y - lastY) <= kDoubleClickSlop;
        // A third press starts a new pair.
        lastPress = doubleClick ? 0 : b.time;
        lastButton = doubleClick ? 0 : b.button;
        lastX = b.x;
        lastY = b.y;
        view->mouseDown(b.x, b.y, int(b.button), modifiers, doubleClick);
        break;
    }
    case ButtonRelease:
        if (event.xbutton.button <= Button3)
            view->mouseUp(event.xbutton.x, event.xbutton.y, int(event.xbutton.button), modifiersFromX(event.xbutton.state));
        break;
    case MotionNotify: {
        // Only the latest position of a run of motions matters.
        while (XCheckTypedWindowEvent(display, window, MotionNotify, &event)) {
        }
        view->mouseMove(event.xmotion.x, event.xmotion.y, modifiersFromX(event.xmotion.state));
        break;
    }
    case KeyPress: {
        char text[16];
        KeySym sym = 0;
        XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        const EditorKey key = keyFromX(sym);
        const char32_t character = key == EditorKey::None ? characterFromX(sym) : 0;
        if (key != EditorKey::None || character)
            view->key(key, modifiersFromX(event.xkey.state), character);
        break;
    }
    default:
        break;
    }
}

void X11Editor::Window::handlePosted()
{
    std::vector<Message> messages;
    {
        std::lock_guard lock(postMutex);
        messages.swap(posted);
    }
    for (const Message& m : messages) {
        switch (m.kind) {
        case Message::Key:
            view->key(m.key, m.modifiers, m.character);
            break;
        case Message::Wheel:
            view->wheel(m.value);
            break;
        case Message::Refresh:
            dirty = true;
            break;
        case Message::ReapplySize:
            applySize(owner.settings_.keWidth, owner.settings_.keHeight, true);
            break;
        }
    }
}

// Event thread: the window takes the size, and the host is asked for it on
// its own thread at the next idle call.
void X11Editor::Window::applySize(int w, int h, bool remember)
{
    fitEditorSize(w, h, screenWidth, screenHeight);
    if (remember) {
        owner.settings_.keWidth = w;
        owner.settings_.keHeight = h;
    }
    if (w != width.load() || h != height.load()) {
        width = w;
        height = h;
        XResizeWindow(display, window, unsigned(w), unsigned(h));
        view->setSize(w, h);
        dirty = true;
    }
    pendingWidth = w;
    pendingHeight = h;
    sizePending = true;
}

void X11Editor::Window::draw()
{
    const int w = width.load(), h = height.load();
    if (!image || cairo_image_surface_get_width(image) != w || cairo_image_surface_get_height(image) != h) {
        if (image)
            cairo_surface_destroy(image);
        image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    }
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(image);
    view->draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    dirty = false;
    blit();
    ++draws;
}

void X11Editor::Window::blit()
{
    exposed = false;
    if (!image)
        return draw();
    const int w = width.load(), h = height.load();
    if (!target)
        target = cairo_xlib_surface_create(display, window, visual, w, h);
    else
        cairo_xlib_surface_set_size(target, w, h);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    XFlush(display);
}

void X11Editor::Window::releaseSurfaces()
{
    if (target) {
        // The connection's cairo state goes before the connection does.
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(target));
        cairo_surface_finish(target);
        cairo_surface_destroy(target);
        if (device) {
            cairo_device_finish(device);
            cairo_device_destroy(device);
        }
        target = nullptr;
    }
    if (image) {
        cairo_surface_destroy(image);
        image = nullptr;
    }
}

X11Editor::X11Editor(Sampler& instance, EditorHost& host)
    : instance_(instance), host_(host), loader_(std::make_unique<EditorLoader>(instance))
{
    int w = settings_.keWidth, h = settings_.keHeight;
    fitEditorSize(w, h, 0, 0);
    answered_ = {w, h};
}

X11Editor::~X11Editor()
{
    close();
    loader_.reset();
}

WindowSize X11Editor::size()
{
    int w, h;
    if (window_) {
        w = window_->width;
        h = window_->height;
    } else {
        w = settings_.keWidth;
        h = settings_.keHeight;
        fitEditorSize(w, h, gScreenWidth, gScreenHeight);
    }
    answered_ = {w, h};
    return answered_;
}

bool X11Editor::open(void* parent)
{
    if (window_)
        close();
    std::call_once(gThreadsInitialised, [] { XInitThreads(); });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    takeErrorHandler();
    auto win = std::make_unique<Window>(*this);
    win->display = display;
    if (!enterTable({this, display, 0, instance_.engine(), nullptr})) {
        XCloseDisplay(display);
        giveBackErrorHandler();
        return false;
    }
    const ::Window parentWindow = ::Window(reinterpret_cast<uintptr_t>(parent));
    XWindowAttributes parentAttributes;
    if (!XGetWindowAttributes(display, parentWindow, &parentAttributes)) {
        leaveTable(this);
        XCloseDisplay(display);
        giveBackErrorHandler();
        return false;
    }
    workArea(display, parentAttributes.screen, win->screenWidth, win->screenHeight);
    gScreenWidth = win->screenWidth;
    gScreenHeight = win->screenHeight;

    int w = settings_.keWidth, h = settings_.keHeight;
    fitEditorSize(w, h, win->screenWidth, win->screenHeight);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = kXNone; // everything is drawn by us: no flash of a background
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask;
    win->window = XCreateWindow(display, parentWindow, 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
    XWindowAttributes own;
    if (!win->window || !XGetWindowAttributes(display, win->window, &own)) {
        leaveTable(this);
        XCloseDisplay(display);
        giveBackErrorHandler();
        return false;
    }
    win->visual = own.visual;
    XStoreName(display, win->window, "Window");
    XMapWindow(display, win->window);
    // The host may look for its child right after this call.
    XSync(display, False);
    win->width = w;
    win->height = h;
    // The host sized its window from an earlier answer made without the
    // screen: it hears of the fitted size at its next idle call.
    if (answered_.width != w || answered_.height != h) {
        win->pendingWidth = w;
        win->pendingHeight = h;
        win->sizePending = true;
    }

    if (::pipe2(win->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        XDestroyWindow(display, win->window);
        leaveTable(this);
        XCloseDisplay(display);
        giveBackErrorHandler();
        return false;
    }
    win->view = std::make_unique<EditorView>(instance_, settings_, *loader_, &host_);
    win->view->setScreenSize(win->screenWidth, win->screenHeight);
    win->view->setSize(w, h);
    Window* raw = win.get();
    EditorLoader* loader = loader_.get();
    win->view->progress = [loader] {
        const double p = loader->progress();
        return p > 0 ? p : -1.0; // a sample load does not say how far it is
    };
    // The view changed a setting of its own (size, HideGUI): the file is
    // written from the window's thread, which is the one that changes them.
    // With these settings by name: an editor made by a user interface in
    // another binary is not the one the sampler knows.
    win->view->settingsChanged = [this] { saveSettings(instance_.keeper(), instance_.engine(), &settings_); };
    // Commands that reload or free samples run where the loads run.
    win->view->commandHooks().runLoading = [loader](std::function<void()> work) { loader->runWork(std::move(work)); };
    win->view->requestSize = [raw](int width, int height) {
        raw->requestedWidth = width;
        raw->requestedHeight = height;
        raw->resizeRequested = true;
    };
    win->keyCommandsOff = settings_.UseKeyCommandsOff != 0;
    win->hostKeysOnly = settings_.UseKeyMouseMode == 3;
    win->loadsSeen = loader_->finishedLoads();
    window_ = std::move(win);
    window_->thread = std::thread([raw] { raw->run(); });
    setLive(this, raw->window, raw);
    open_ = true;
    return true;
}

void X11Editor::close()
{
    if (!window_)
        return;
    open_ = false;
    setLive(this, window_->window, nullptr);
    Window& win = *window_;
    win.stop = true;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(win.wake[1], &byte, 1);
    if (win.thread.joinable())
        win.thread.join();
    win.view.reset();
    win.releaseSurfaces();
    if (!win.gone.load())
        XDestroyWindow(win.display, win.window);
    XSync(win.display, False);
    XCloseDisplay(win.display);
    ::close(win.wake[0]);
    ::close(win.wake[1]);
    leaveTable(this);
    giveBackErrorHandler();
    window_.reset();
}

bool X11Editor::isOpen() const
{
    return open_.load();
}

void X11Editor::flushSizeRequest()
{
    if (window_ && window_->sizePending.exchange(false))
        host_.askHostForEditorSize(window_->pendingWidth, window_->pendingHeight);
}

// The host's thread: size requests the view made wait here, so the host's
// callback is called from the thread the host expects it on. A host that
// never idles hears of them at its next key or wheel call.
void X11Editor::idle()
{
    flushSizeRequest();
}

bool X11Editor::keyDown(EditorKey key, char32_t character, unsigned modifiers)
{
    flushSizeRequest();
    if (!window_ || window_->keyCommandsOff)
        return false;
    const char32_t c = key == EditorKey::None && character >= 0x20 && character != 0x7f ? character : 0;
    if (key == EditorKey::None && !c)
        return false;
    window_->post({Window::Message::Key, key, modifiers, c, 0});
    // In "VST Mode" the host keeps the key as well.
    return !window_->hostKeysOnly;
}

bool X11Editor::keyUp(EditorKey, char32_t, unsigned)
{
    flushSizeRequest();
    return false;
}

void X11Editor::wheel(int step)
{
    flushSizeRequest();
    if (window_ && step != 0)
        window_->post({Window::Message::Wheel, EditorKey::None, 0, 0, step > 0 ? 1 : -1});
}

void X11Editor::reapplySize()
{
    if (window_)
        window_->post({Window::Message::ReapplySize, EditorKey::None, 0, 0, 0});
}

void X11Editor::refresh()
{
    if (window_)
        window_->post({Window::Message::Refresh, EditorKey::None, 0, 0, 0});
}

unsigned long X11Editor::window() const
{
    return window_ ? window_->window : 0;
}

unsigned X11Editor::draws() const
{
    return window_ ? window_->draws.load() : 0;
}

int openEditorCount()
{
    std::lock_guard lock(gTableMutex);
    return int(std::count_if(gTable.begin(), gTable.end(), [](const OpenEditor& e) { return e.live != nullptr; }));
}

void refreshAllEditors()
{
    std::lock_guard lock(gTableMutex);
    for (const OpenEditor& e : gTable)
        if (e.live)
            e.live->post({X11Editor::Window::Message::Refresh, EditorKey::None, 0, 0, 0});
}

} // namespace tv
