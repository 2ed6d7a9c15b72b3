/*
 * Runs the stand-alone host's X11 window: a menu bar with a single System menu, a child frame
 * window the instance's editor opens into, and a three-part status bar drawn with Cairo. open must
 * be called first; it sizes the window from the editor's rectangle and opens the editor. run then
 * drains X events and, every 100 ms, idles the instance and the editor, applies the editor's size
 * requests and polls the devices, refreshing the status on every tenth idle. Menu choices become
 * calls on DeviceControl. Menus and panels run their own loops and use hooks() so that idle and
 * handle keep running while they are open.
 */
#include "standalone/MainWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standalone/Dialogs.h"
#include "standalone/Drawing.h"
#include "standalone/VstKeys.h"

#ifndef TARVIDONIX_BUILD_DATE
#define TARVIDONIX_BUILD_DATE "unknown"
#endif

namespace tv {

using namespace vst2;

namespace {

// The vendor-specific calls through which the window tells the instance
// what happened to it: "size" "Wind" after a resize, "stCA" "Whee" for the
// mouse wheel.
constexpr int32_t kSizeIndex = 0x657A6973;
constexpr intptr_t kSizeValue = 0x646E6957;
constexpr int32_t kWheelIndex = 0x73744341;
constexpr intptr_t kWheelValue = 0x57686565;

constexpr int kIdleMilliseconds = 100;
// At 100 ms per idle, the full status refresh runs about once a second.
constexpr int kIdlesPerStatus = 10;
constexpr const char* kMenuTitle = "System";
constexpr int kMenuTitlePadding = 10;

// An X error (a window that went away under a request, say) is not worth
// ending the program for; Xlib's default handler would.
int ignoreXError(Display* display, XErrorEvent* error)
{
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "Tarvidonix: X error: %s (request %i)\n", text, int(error->request_code));
    // Returning 0 lets Xlib carry on after printing the error.
    return 0;
}

// The steady clock keeps the idle schedule unaffected by changes to the wall clock.
int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string jackServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    // An unset or empty variable gives "default". The name is used only for the JACK menu label.
    return name && *name ? name : "default";
}

double menuTitleWidth()
{
    // The title is measured on a 1x1 scratch surface, so the measurement does not depend on the
    // window's surface. It is called on every paint and on every button press.
    cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(measure);
    drawing::useFont(cr);
    const double width = drawing::textWidth(cr, kMenuTitle);
    cairo_destroy(cr);
    cairo_surface_destroy(measure);
    return width + 2 * kMenuTitlePadding;
}

} // namespace

MainWindow::MainWindow(HostShell& host, DeviceControl& devices) : host_(host), devices_(devices)
{
    const char* print = std::getenv("TARVIDONIX_STATUS_OUT");
    // Any non-empty value other than "0" turns on status lines on stdout: "1" turns them on, "0"
    // leaves them off.
    printStatus_ = print && *print && std::strcmp(print, "0") != 0;
}

MainWindow::~MainWindow()
{
    // The editor is closed first, while its frame window and the display still exist.
    if (editorOpen_)
        host_.dispatch(effEditClose);
    editorOpen_ = false;
    if (!display_)
        return;
    if (surface_) {
        // Cairo's hold on the connection goes before the connection does.
        cairo_device_finish(cairo_surface_get_device(surface_));
        cairo_surface_destroy(surface_);
    }
    if (waitCursor_)
        XFreeCursor(display_, waitCursor_);
    if (window_)
        XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

bool MainWindow::open(std::string& error)
{
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        const char* name = std::getenv("DISPLAY");
        error = std::string("cannot open the display \"") + (name ? name : "") + "\"";
        return false;
    }
    // Installed as soon as the connection exists, so errors from the requests below are logged
    // instead of ending the program.
    XSetErrorHandler(&ignoreXError);
    const int screen = DefaultScreen(display_);

    // The editor's size, when there is one to show.
    if (host_.hasEditor()) {
        ERect* rect = nullptr;
        host_.dispatch(effEditGetRect, 0, 0, &rect);
        // A missing or empty rectangle leaves the editor size as it was.
        if (rect && rect->right > rect->left && rect->bottom > rect->top) {
            editorWidth_ = rect->right - rect->left;
            editorHeight_ = rect->bottom - rect->top;
        }
    }
    // The window holds the editor plus the frame edge on both sides, with the menu bar and the
    // status bar stacked above and below it.
    width_ = editorWidth_ + 2 * kFrameEdge;
    height_ = kMenuBarHeight + editorHeight_ + 2 * kFrameEdge + kStatusHeight;
    // Centred on the desktop; a window larger than the screen starts at its corner.
    const int x = std::max(0, (DisplayWidth(display_, screen) - width_) / 2);
    const int y = std::max(0, (DisplayHeight(display_, screen) - height_) / 2);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = drawing::kFace;
    // StructureNotifyMask brings the ConfigureNotify events that drive layout. The key events are
    // caught here and forwarded to the editor by key().
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | KeyPressMask | KeyReleaseMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, unsigned(width_), unsigned(height_), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    XStoreName(display_, window_, kWindowTitle);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kWindowTitle), int(std::strlen(kWindowTitle)));
    XClassHint classHint{const_cast<char*>("tarvidonix"), const_cast<char*>("tarvidonixhost")};
    XSetClassHint(display_, window_, &classHint);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | PMinSize;
    hints->x = x;
    hints->y = y;
    hints->min_width = 200;
    hints->min_height = kMenuBarHeight + kStatusHeight + 40;
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // With WM_DELETE_WINDOW registered, the close button arrives as a ClientMessage that handle
    // turns into quit_, and the connection is not dropped.
    XSetWMProtocols(display_, window_, &deleteWindow_, 1);

    // The editor's frame: grey around whatever the editor does not cover.
    frame_ = XCreateSimpleWindow(display_, window_, 0, kMenuBarHeight, unsigned(width_),
                                 unsigned(height_ - kMenuBarHeight - kStatusHeight), 0, 0, drawing::kFrame);
    surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width_, height_);
    waitCursor_ = XCreateFontCursor(display_, XC_watch);
    look_ = std::make_unique<WidgetLook>();
    XMapWindow(display_, frame_);
    XMapWindow(display_, window_);
    // XSync makes sure the frame exists on the server before its id is handed to the editor.
    XSync(display_, False);

    if (host_.hasEditor()) {
        editorOpen_ = true;
        // The X window id of the frame is passed through the pointer argument.
        host_.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(frame_)));
    }
    status_ = devices_.status();
    if (printStatus_)
        std::printf("Tarvidonix: status:%s|%s|%s\n", status_[0].c_str(), status_[1].c_str(), status_[2].c_str());
    std::fflush(stdout);
    return true;
}

void MainWindow::layout(int width, int height)
{
    width_ = width;
    height_ = height;
    cairo_xlib_surface_set_size(surface_, width_, height_);
    // The frame is kept at least 1 pixel high, because X rejects a zero size when the window is
    // shrunk below the two bars.
    const int frameHeight = std::max(1, height_ - kMenuBarHeight - kStatusHeight);
    XMoveResizeWindow(display_, frame_, 0, kMenuBarHeight, unsigned(std::max(1, width_)), unsigned(frameHeight));
    if (editorOpen_)
        host_.dispatch(effVendorSpecific, kSizeIndex, kSizeValue, nullptr, 0);
    paint();
}

bool MainWindow::maximized() const
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool both[2] = {false, false};
    // At most 64 state atoms are read. With format 32, Xlib returns the values as an array of
    // long, hence the unsigned long cast.
    if (XGetWindowProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        const Atom vertical = XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        const Atom horizontal = XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            both[0] = both[0] || atoms[i] == vertical;
            both[1] = both[1] || atoms[i] == horizontal;
        }
    }
    if (data)
        XFree(data);
    // Counts as maximized only when both the vertical and the horizontal states are set.
    return both[0] && both[1];
}

void MainWindow::sizeForEditor(int width, int height)
{
    // The editor size is recorded even when the window is maximized and does not resize.
    editorWidth_ = width;
    editorHeight_ = height;
    // A maximized window keeps the size the desktop gave it.
    if (maximized())
        return;
    const int w = width + 2 * kFrameEdge, h = kMenuBarHeight + height + 2 * kFrameEdge + kStatusHeight;
    // A window grown past the screen's edge hides its keyboard and status
    // bar: it moves back inside first.
    XWindowAttributes root{};
    ::Window child = 0;
    int x = 0, y = 0;
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &root);
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    // Example: on a root 1920 wide, a window 800 wide at x 1500 gives min(1500, 1120) = 1120, so
    // the window moves left to 1120 while it resizes.
    const int left = std::max(0, std::min(x, root.width - w)), top = std::max(0, std::min(y, root.height - h));
    if (left != x || top != y)
        XMoveResizeWindow(display_, window_, left, top, unsigned(w), unsigned(h));
    else
        XResizeWindow(display_, window_, unsigned(w), unsigned(h));
    // The request is sent now; the ConfigureNotify it causes later calls layout.
    XFlush(display_);
}

void MainWindow::paint()
{
    using namespace drawing;
    cairo_t* cr = cairo_create(surface_);
    // Everything is drawn into an offscreen group, then copied in one fill limited to the two
    // bars, so the frame area is not repainted.
    cairo_push_group(cr);
    rectangle(cr, 0, 0, width_, height_, kFace);
    useFont(cr);

    // The menu bar.
    const double titleWidth = menuTitleWidth();
    if (menuOpen_)
        rectangle(cr, 0, 0, titleWidth, kMenuBarHeight, kHighlight);
    color(cr, menuOpen_ ? kHighlightText : kText);
    text(cr, kMenuTitlePadding, kMenuBarHeight / 2.0, kMenuTitle);
    color(cr, kShadow);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel offset puts the 1-pixel line on a single pixel row.
    cairo_move_to(cr, 0, kMenuBarHeight - 0.5);
    cairo_line_to(cr, width_, kMenuBarHeight - 0.5);
    cairo_stroke(cr);

    paintStatus(cr);
    cairo_pop_group_to_source(cr);
    // Only the bars: the frame is a window of its own.
    cairo_rectangle(cr, 0, 0, width_, kMenuBarHeight);
    cairo_rectangle(cr, 0, height_ - kStatusHeight, width_, kStatusHeight);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    XFlush(display_);
}

void MainWindow::paintStatus(cairo_t* cr)
{
    using namespace drawing;
    // Three parts ending at 100, 400 and the window's width; a part whose
    // text is longer (why audio stopped, and what to do) grows to hold it.
    const int top = height_ - kStatusHeight;
    useFont(cr);
    // Example: a first part with text 150 wide wants 0 + 150 + 8 = 158, so both ends shift by 58,
    // giving 158 and 458. A second part with text 280 wide then wants 158 + 288 = 446, which
    // already fits before 458.
    int ends[3] = {100, 400, width_};
    for (int i = 0; i < 2; ++i) {
        const int start = i == 0 ? 0 : ends[i - 1];
        const int wanted = start + int(std::ceil(textWidth(cr, status_[size_t(i)]))) + 8;
        const int shift = std::max(0, wanted - ends[i]);
        for (int j = i; j < 2; ++j)
            ends[j] += shift;
    }
    int left = 0;
    for (int i = 0; i < 3; ++i) {
        // Each part is at least 4 pixels wide. The first two parts are cut at the window's width,
        // and the last part ends at the width. Drawing stops once a part reaches the right edge.
        const int right = std::max(left + 4, i == 2 ? ends[i] : std::min(ends[i], width_));
        outline(cr, left + 1, top + 2, right - left - 2, kStatusHeight - 3, kShadow);
        cairo_save(cr);
        cairo_rectangle(cr, left + 2, top + 2, right - left - 4, kStatusHeight - 4);
        cairo_clip(cr);
        color(cr, kText);
        text(cr, left + 3, top + kStatusHeight / 2.0 + 0.5, status_[size_t(i)]);
        cairo_restore(cr);
        left = right;
        if (left >= width_)
            break;
    }
}

bool MainWindow::signalled()
{
    if (signalFd_ < 0)
        return false;
    signalfd_siginfo info{};
    // Only a complete siginfo record counts as a signal.
    return read(signalFd_, &info, sizeof info) == ssize_t(sizeof info);
}

bool MainWindow::idle()
{
    if (signalled())
        quit_ = true;
    host_.dispatch(effIdle);
    if (editorOpen_)
        host_.dispatch(effEditIdle);
    int width = 0, height = 0;
    // The editor's size request, recorded from its own thread, is applied here on the window's
    // thread.
    if (host_.takeSizeRequest(width, height))
        sizeForEditor(width, height);
    devices_.poll();
    if (++idleCount_ % kIdlesPerStatus == 0)
        statusTimer();
    else
        showStatus(false); // a MIDI message or a device that stopped shows at once
    // The result reaches modal loops through hooks(), telling them whether the program is still
    // running.
    return !quit_;
}

void MainWindow::statusTimer()
{
    devices_.tick();
    showStatus(true);
}

void MainWindow::showStatus(bool always)
{
    const StatusParts now = devices_.status();
    // An unchanged status is skipped unless a full refresh is asked for. Lines are printed only
    // when the text has changed.
    if (now == status_ && !always)
        return;
    if (now != status_ && printStatus_) {
        std::printf("Tarvidonix: status:%s|%s|%s\n", now[0].c_str(), now[1].c_str(), now[2].c_str());
        std::fflush(stdout);
    }
    status_ = now;
    paint();
}

ModalHooks MainWindow::hooks()
{
    // While a menu or panel runs its own loop, these hooks keep the instance idling and route the
    // main window's events to handle.
    return ModalHooks{[this] { return idle(); }, [this](XEvent& event) { handle(event); }};
}

void MainWindow::run(int signalFd)
{
    signalFd_ = signalFd;
    paint();
    int64_t nextIdle = millisecondsNow() + kIdleMilliseconds;
    while (!quit_) {
        // Events Xlib has already buffered would not wake poll, so the queue is drained before
        // waiting.
        while (!quit_ && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        if (quit_)
            break;
        const int64_t wait = std::max<int64_t>(0, nextIdle - millisecondsNow());
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {signalFd_, POLLIN, 0}};
        // Without a signal descriptor, only the X connection is polled.
        poll(fds, signalFd_ >= 0 ? 2 : 1, int(wait));
        if (millisecondsNow() >= nextIdle) {
            nextIdle += kIdleMilliseconds;
            // After a long stall (a device change), the timer does not try to catch up.
            nextIdle = std::max(nextIdle, millisecondsNow());
            idle();
        } else if (fds[1].revents & POLLIN) {
            idle();
        }
    }
}

void MainWindow::handle(XEvent& event)
{
    // Events for other windows, such as the frame, the editor or a menu, are ignored here.
    if (event.xany.window != window_)
        return;
    switch (event.type) {
    case Expose:
        // A count of 0 marks the last Expose in a series, so the window is painted once per
        // series.
        if (event.xexpose.count == 0)
            paint();
        break;
    case ConfigureNotify:
        // Only a change of size leads to a new layout; a move is ignored.
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_)
            layout(event.xconfigure.width, event.xconfigure.height);
        break;
    case ButtonPress:
        if (event.xbutton.button == Button1 && event.xbutton.y < kMenuBarHeight
            && event.xbutton.x < int(menuTitleWidth()))
            openSystemMenu();
        else if (event.xbutton.button == Button4 || event.xbutton.button == Button5)
            host_.dispatch(effVendorSpecific, kWheelIndex, kWheelValue, nullptr,
                           event.xbutton.button == Button4 ? 1.0f : -1.0f);
        break;
    case KeyPress:
    case KeyRelease:
        key(event.xkey, event.type == KeyPress);
        break;
    case ClientMessage:
        if (Atom(event.xclient.data.l[0]) == deleteWindow_)
            quit_ = true;
        break;
    default:
        break;
    }
}

void MainWindow::key(XKeyEvent& event, bool down)
{
    char typed[8] = {};
    KeySym sym = NoSymbol;
    // XLookupString gives the keysym with the Shift state applied.
    XLookupString(&event, typed, sizeof typed - 1, &sym, nullptr);
    // F10 with no modifier opens the menu and is not forwarded. With Shift, Control or Alt it goes
    // to the editor.
    if (down && sym == XK_F10 && !(event.state & (ShiftMask | ControlMask | Mod1Mask))) {
        openSystemMenu();
        return;
    }
    VstKey vst;
    // Keys pressed while no editor is open, and keys with no VST mapping, are dropped.
    if (!editorOpen_ || !vstKeyFor(sym, vst))
        return;
    // Follows the VST 2 key call: the character as the index, the virtual key as the value, and
    // the modifiers in the float argument.
    host_.dispatch(down ? effEditKeyDown : effEditKeyUp, vst.character, vst.virtualKey, nullptr,
                   float(vstModifiers(event.state)));
}

std::vector<MenuItem> MainWindow::systemMenu()
{
    const DeviceKind kind = devices_.kind();
    // Lists made anew each time the menu opens, so devices plugged in since show.
    const auto listed = [](std::vector<std::string> names, bool current, const std::string& name) {
        // A device open for playing may refuse the probe that lists it.
        if (current && !name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        return names;
    };
    // These lists are kept as members because command() turns a chosen id back into a name by
    // indexing the same lists.
    alsaDevices_ = listed(AudioOutput::devices(AudioApi::Alsa), kind == DeviceKind::Alsa, devices_.rtAudioDevice());
    pulseDevices_ = listed(AudioOutput::devices(AudioApi::Pulse), kind == DeviceKind::Pulse, devices_.rtAudioDevice());
    midiPorts_ = listed(devices_.midiSources(), devices_.midiOpen(), devices_.midiPort());

    // Item ids run from first + 0 upward. An empty list gets one disabled placeholder with id -1.
    const auto deviceItems = [](const std::vector<std::string>& names, int first, bool selected, const std::string& current) {
        std::vector<MenuItem> items;
        for (size_t i = 0; i < names.size(); ++i)
            items.push_back(MenuItem::item(first + int(i), names[i], selected && names[i] == current));
        if (items.empty())
            items.push_back(MenuItem::item(-1, "(no device)", false, true));
        return items;
    };

    std::vector<MenuItem> jack{MenuItem::item(kCommandJack, "Server \"" + jackServerName() + "\"", kind == DeviceKind::Jack)};
    std::vector<MenuItem> midi;
    for (size_t i = 0; i < midiPorts_.size(); ++i)
        midi.push_back(MenuItem::item(kCommandMidi + int(i), midiPorts_[i], midiPorts_[i] == devices_.midiPort()));
    // The port chosen but not there (yet): listened to once it appears.
    if (!devices_.midiPort().empty()
        && std::find(midiPorts_.begin(), midiPorts_.end(), devices_.midiPort()) == midiPorts_.end())
        midi.push_back(MenuItem::item(-1, devices_.midiPort() + " (waiting for it)", true, true));
    if (!midi.empty())
        midi.push_back(MenuItem::line());
    midi.push_back(MenuItem::item(kCommandMidiOff, "Off", devices_.midiPort().empty()));

    std::vector<MenuItem> clock;
    if (kind == DeviceKind::Jack) {
        clock.push_back(MenuItem::item(-1, "Set by the JACK server", false, true));
    } else {
        const std::vector<int> rates = devices_.clockRates();
        // Every known rate is listed, with id kCommandClock + i. Rates the device does not offer
        // are disabled, and a rate is checked only when it is both offered and current.
        for (size_t i = 0; i < std::size(kClockRates); ++i) {
            const int rate = kClockRates[i];
            const bool offered = std::find(rates.begin(), rates.end(), rate) != rates.end();
            clock.push_back(MenuItem::item(kCommandClock + int(i), std::to_string(rate) + " Hz",
                                           offered && devices_.rate() == rate, !offered));
        }
    }

    const bool playing = devices_.playing();
    std::vector<MenuItem> items;
    items.push_back(MenuItem::sub("JACK", jack, kind == DeviceKind::Jack));
    items.push_back(MenuItem::sub("ALSA", deviceItems(alsaDevices_, kCommandAlsa, kind == DeviceKind::Alsa,
                                                        devices_.rtAudioDevice()),
                                  kind == DeviceKind::Alsa));
    items.push_back(MenuItem::sub("PulseAudio", deviceItems(pulseDevices_, kCommandPulse, kind == DeviceKind::Pulse,
                                                              devices_.rtAudioDevice()),
                                  kind == DeviceKind::Pulse));
    items.push_back(MenuItem::sub("MIDI Input", midi));
    items.push_back(MenuItem::sub("Clock", clock));
    items.push_back(MenuItem::line());
    // Disabled while no device kind is chosen.
    items.push_back(MenuItem::item(kCommandRunAudio, playing ? "Stop Audio" : "Run Audio", false,
                                   kind == DeviceKind::Nothing));
    // Routing is offered only for JACK.
    items.push_back(MenuItem::item(kCommandRouting, "Routing...", false, kind != DeviceKind::Jack));
    items.push_back(MenuItem::line());
    items.push_back(MenuItem::item(kCommandAbout, "About..."));
    items.push_back(MenuItem::item(kCommandExit, "Exit"));
    return items;
}

void MainWindow::openSystemMenu()
{
    menuOpen_ = true;
    paint();
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The menu opens at the window's left edge, just below the menu bar, in root coordinates.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, kMenuBarHeight, &rootX, &rootY, &child);
    const std::vector<MenuItem> items = systemMenu();
    MenuWindows menu(display_, *look_);
    // run blocks until the menu closes and returns the chosen id, or a negative value when nothing
    // was chosen. hooks() keeps idling meanwhile.
    const int chosen = menu.run(items, rootX, rootY, hooks());
    menuOpen_ = false;
    paint();
    // If a close or a signal came in while the menu was open, the choice is dropped.
    if (chosen >= 0 && !quit_)
        command(chosen);
}

void MainWindow::command(int id)
{
    // Device changes may wait for a load to end, and take a while themselves.
    XDefineCursor(display_, window_, waitCursor_);
    XFlush(display_);
    if (id == kCommandExit) {
        quit_ = true;
    } else if (id == kCommandRunAudio) {
        devices_.toggleAudio();
    } else if (id == kCommandRouting) {
        showRouting();
    } else if (id == kCommandAbout) {
        showAbout();
    } else if (id >= kCommandClock && id < kCommandClock + int(std::size(kClockRates))) {
        devices_.setClock(kClockRates[id - kCommandClock]);
    } else if (id == kCommandJack) {
        devices_.selectJack();
    } else if (id >= kCommandAlsa && id < kCommandAlsa + int(alsaDevices_.size())) {
        devices_.selectRtAudio(AudioApi::Alsa, alsaDevices_[size_t(id - kCommandAlsa)]);
    } else if (id >= kCommandPulse && id < kCommandPulse + int(pulseDevices_.size())) {
        devices_.selectRtAudio(AudioApi::Pulse, pulseDevices_[size_t(id - kCommandPulse)]);
    } else if (id == kCommandMidiOff) {
        // An empty name turns MIDI input off.
        devices_.selectMidi("");
    } else if (id >= kCommandMidi && id < kCommandMidi + int(midiPorts_.size())) {
        devices_.selectMidi(midiPorts_[size_t(id - kCommandMidi)]);
    }
    XUndefineCursor(display_, window_);
    // The status bar follows every device change at once.
    showStatus(true);
}

void MainWindow::showAbout()
{
    Dialog about = aboutPanel({"TARVIDONIX - VSTi Sample Player", "", std::string("Version: ") + kProgramVersion,
                               std::string("Date: ") + TARVIDONIX_BUILD_DATE, "",
                               "VST is a trademark of Steinberg Media Technologies GmbH."});
    // Runs as a modal panel over the main window, with hooks() keeping the instance and the
    // window's events going.
    PanelWindow(display_, window_, width_, height_, about, *look_).run(hooks());
}

void MainWindow::showRouting()
{
    // The callback applies each routing table the panel confirms, through DeviceControl.
    RoutingPanel routing(RoutingPanel::outputLabels(host_.perChannelPinLabels()), int(host_.outputLabels().size()),
                         devices_.playbackPorts(), devices_.settings().routing,
                         [this](const RoutingPanel::Routing& table) { devices_.setRouting(table); });
    PanelWindow(display_, window_, width_, height_, routing.dialog(), *look_).run(hooks());
}

} // namespace tv
