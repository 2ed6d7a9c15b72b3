// The stand-alone host's window: the "System" menu of devices, the editor's
// frame, and the three-part status bar, drawn with cairo on a plain X11
// top-level window. It runs on the main thread, with the idle timer (100 ms:
// the instance's idle calls, the devices' checks) and the status timer (1 s)
// in its loop; the devices render on their own threads.
#pragma once

// The editor's names first: Xlib's macros would otherwise rewrite them.
#include "standalone/WidgetWindows.h"

#include <X11/Xlib.h>
#include <cairo/cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "standalone/DeviceControl.h"

namespace tv {

constexpr const char* kWindowTitle = "Tarvidonix 1.5.6";
constexpr const char* kProgramVersion = "1.5.6";

// The size of the editor's frame while the instance has no editor to show.
constexpr int kDefaultEditorWidth = 900;
constexpr int kDefaultEditorHeight = 576;

// Menu commands: the fixed ones keep the numbers of the instrument's own
// host; device items are numbered from 5000 as the menu is built.
enum MenuCommand : int {
    kCommandExit = 504,
    kCommandRunAudio = 505,
    kCommandRouting = 510,
    kCommandAbout = 512,
    kCommandClock = 513, // .. 517
    kCommandJack = 5000,
    kCommandAlsa = 5100,  // + device
    kCommandPulse = 5300, // + device
    kCommandMidiOff = 5499,
    kCommandMidi = 5500,  // + port
};

class MainWindow {
public:
    MainWindow(HostShell& host, DeviceControl& devices);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Connects to the display and shows the window with the editor in it.
    bool open(std::string& error);
    // Until "Exit", the window's close box, or a signal read from `signalFd`.
    void run(int signalFd);

private:
    static constexpr int kMenuBarHeight = 22;
    static constexpr int kStatusHeight = 22;
    static constexpr int kFrameEdge = 2; // the frame's sunken edge, each side

    void layout(int width, int height);
    void paint();
    void paintStatus(cairo_t* cr);
    void handle(XEvent& event);
    void key(XKeyEvent& event, bool down);
    bool idle(); // false once the program should end
    void statusTimer();
    // Rewrites the status bar when its text changed, or `always`.
    void showStatus(bool always);
    void sizeForEditor(int width, int height);
    bool maximized() const;

    std::vector<MenuItem> systemMenu();
    void openSystemMenu();
    void command(int id);
    void showAbout();
    void showRouting();
    ModalHooks hooks();
    bool signalled();

    HostShell& host_;
    DeviceControl& devices_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Window frame_ = 0;
    cairo_surface_t* surface_ = nullptr;
    Atom deleteWindow_ = 0;
    Cursor waitCursor_ = 0;
    int width_ = 0, height_ = 0;
    int editorWidth_ = kDefaultEditorWidth, editorHeight_ = kDefaultEditorHeight;
    bool editorOpen_ = false;
    bool menuOpen_ = false;
    bool quit_ = false;
    int signalFd_ = -1;
    long idleCount_ = 0;
    StatusParts status_;
    std::unique_ptr<WidgetLook> look_; // of the menus and panels
    bool printStatus_ = false;

    // What the menu listed when it was last built, by item number.
    std::vector<std::string> alsaDevices_, pulseDevices_, midiPorts_;
};

} // namespace tv
