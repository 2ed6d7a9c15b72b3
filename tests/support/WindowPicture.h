// What an X window holds and shows, read back from the X server: shared by
// the tests of the editor's own window and of the editor inside a host's.
#pragma once

#include <string>
#include <vector>

#include "editor/Layout.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tv::test {

std::vector<::Window> childrenOf(Display* display, ::Window window);

// What a window shows, `width` by `height` from its corner, as the X server
// has it; empty when the server would not give it.
class WindowPicture {
public:
    WindowPicture(Display* display, ::Window window, int width, int height);
    ~WindowPicture();
    WindowPicture(const WindowPicture&) = delete;
    WindowPicture& operator=(const WindowPicture&) = delete;

    bool empty() const { return image_ == nullptr; }
    unsigned long at(int x, int y) const;
    // Distinct pixel values on a coarse grid, counted up to 64; 0 when empty.
    size_t colours() const;
    // Pixels of `r` unlike the one at (backgroundX, backgroundY): something
    // drawn there; -1 when empty.
    int drawnPixels(const Rect& r, int backgroundX, int backgroundY) const;
    // With TARVIDONIX_SNAPSHOTS set to a folder, the picture is kept there as
    // `name`.png for a person to look at.
    void keep(const std::string& name) const;

private:
    XImage* image_ = nullptr;
    int width_ = 0, height_ = 0;
};

} // namespace tv::test
