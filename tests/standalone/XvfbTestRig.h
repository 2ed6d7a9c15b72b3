// What the window tests look through: a private X server (Xvfb), the test's
// own connection to it, screenshots of a window as the user would see it,
// and clicks sent through XTest.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/XServer.h"

namespace tv::test {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool available();
    // Starts it on a display number it picks itself and connects to it;
    // false when it would not start or take the connection.
    bool start();
    // Why start() failed.
    std::string problem() const;
    // ":N", for the program's DISPLAY.
    std::string name() const { return server_ ? server_->display() : std::string(); }
    Display* display() const { return display_; }

private:
    std::unique_ptr<XServer> server_;
    Display* display_ = nullptr;
};

// What the screen shows inside a rectangle, 0xRRGGBB per pixel.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Pixels of the rectangle whose every channel is below `level`: text.
    int darkPixels(int x, int y, int w, int h, int level = 0x60) const;
    bool writePng(const std::string& path) const;
};

struct WindowPlace {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0; // on the screen
};

// The top-level window titled `title`, by its WM_NAME; none (window 0) when
// there is no such window.
WindowPlace findWindow(Display* display, const std::string& title);
// A property of type UTF8_STRING, such as _NET_WM_NAME.
std::string utf8Property(Display* display, Window window, const char* name);
Screenshot screenshot(Display* display, const WindowPlace& place);
// Moves the pointer there and clicks the first button.
void click(Display* display, int rootX, int rootY);
// The override-redirect windows mapped now (pop-up menus).
std::vector<WindowPlace> popups(Display* display);
// The mapped child windows of `parent`, placed on the screen.
std::vector<WindowPlace> children(Display* display, Window parent);
// What the window manager sends when the close box is clicked.
void askToClose(Display* display, Window window);

} // namespace tv::test
