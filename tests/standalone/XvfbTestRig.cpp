/*
 * Runs window tests against a private Xvfb display and gives them a way to look at and act on it.
 * XvfbServer starts the server through XServer and opens the test's own Xlib connection. The free
 * functions then take that Display to find windows by title, list pop-ups and child windows in
 * root coordinates, capture screen rectangles as 0xRRGGBB Screenshots, and send clicks and close
 * requests. start() must succeed before display() returns a connection, and every helper needs
 * that connection. Screenshot::writePng copies a capture into a cairo surface so it can be saved
 * as a PNG.
 */
#include "standalone/XvfbTestRig.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo/cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tv::test {

namespace {

// Installed as the process-wide Xlib error handler. Protocol errors, such as asking about a window
// that vanished after XQueryTree listed it, are then ignored instead of reaching Xlib's default
// handler, which exits the process. Xlib ignores the return value.
int quietErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool XvfbServer::available()
{
    // command -v exits 0 only when Xvfb is found on PATH. Both output streams are discarded, so a
    // missing binary prints nothing.
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

XvfbServer::~XvfbServer()
{
    // The connection is closed in the body. server_ is destroyed afterwards as a member, so the
    // display connection always goes before the server.
    if (display_)
        XCloseDisplay(display_);
}

bool XvfbServer::start()
{
    // Set before the first request to the server, so errors during start-up are already quiet.
    XSetErrorHandler(&quietErrors);
    server_ = std::make_unique<XServer>();
    // If the server did not come up, display_ stays null and problem() reports the server's own
    // reason.
    if (!server_->running())
        return false;
    display_ = XOpenDisplay(server_->display().c_str());
    return display_ != nullptr;
}

std::string XvfbServer::problem() const
{
    // Checks the stages in the order start() runs them: never started, server not running, then
    // connection refused. An empty string means start() succeeded.
    if (!server_)
        return "not started";
    if (!server_->running())
        return server_->problem();
    return display_ ? std::string() : "no connection to " + server_->display();
}

int Screenshot::darkPixels(int x, int y, int w, int h, int level) const
{
    int n = 0;
    // Both loops are clipped to the screenshot, so a rectangle partly or wholly outside it counts
    // only the pixels inside. For example, x = -5 and w = 10 on a 100-wide shot scans columns 0 to
    // 4.
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
        for (int i = std::max(0, x); i < std::min(width, x + w); ++i) {
            const uint32_t p = at(i, j);
            // A pixel counts only when red, green and blue are all strictly below level. With the
            // default 0x60, 0x5F5F5F counts but 0x605F5F does not.
            if (int(p >> 16 & 0xFF) < level && int(p >> 8 & 0xFF) < level && int(p & 0xFF) < level)
                ++n;
        }
    return n;
}

bool Screenshot::writePng(const std::string& path) const
{
    // In RGB24 each pixel is a 32-bit word whose top byte is unused. That matches the 0xRRGGBB
    // words in pixels, so rows can be copied byte for byte.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        std::memcpy(data + size_t(y) * size_t(stride), &pixels[size_t(y) * size_t(width)], size_t(width) * 4);
    // Tells cairo that its buffer was written directly before the PNG is encoded.
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// Only direct children of the root are searched. The first one whose WM_NAME equals title exactly
// and that is viewable is taken. A window with a matching name that is not mapped is skipped, and
// the search goes on.
WindowPlace findWindow(Display* display, const std::string& title)
{
    WindowPlace place;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return place;
    for (unsigned int i = 0; i < count && !place.window; ++i) {
        char* name = nullptr;
        // Windows without a name are skipped. The name Xlib allocates is freed whether or not it
        // matches.
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) {
                XWindowAttributes attributes{};
                XGetWindowAttributes(display, children[i], &attributes);
                if (attributes.map_state == IsViewable) {
                    place.window = children[i];
                    // These coordinates are relative to the parent, and the parent here is the
                    // root, so they are already screen positions.
                    place.x = attributes.x;
                    place.y = attributes.y;
                    place.width = attributes.width;
                    place.height = attributes.height;
                }
            }
            XFree(name);
        }
    }
    // XQueryTree can hand back a null list when the root has no children.
    if (children)
        XFree(children);
    return place;
}

std::string utf8Property(Display* display, Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    // At most 1024 32-bit units, 4096 bytes, are requested, so a longer value comes back cut. An
    // absent property, a failed call or a value of another type leaves the result empty.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after, &data)
            == Success
        && data) {
        // For 8-bit data, items counts bytes, so the string takes exactly the returned bytes and
        // does not depend on a terminator.
        value.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
    }
    return value;
}

Screenshot screenshot(Display* display, const WindowPlace& place)
{
    // Returned as it is, 0 by 0 with no pixels, when the capture fails.
    Screenshot shot;
    // Taken from the screen, so pop-up menus and child windows are in it.
    XImage* image = XGetImage(display, DefaultRootWindow(display), place.x, place.y, unsigned(place.width),
                              unsigned(place.height), AllPlanes, ZPixmap);
    // A rectangle that reaches outside the screen is refused by the server. With quietErrors
    // installed, that shows up here only as a null image.
    if (!image)
        return shot;
    shot.width = place.width;
    shot.height = place.height;
    shot.pixels.resize(size_t(place.width) * size_t(place.height));
    // XGetPixel hides the server's depth and byte order. The mask keeps the low 24 bits, which
    // Screenshot reads as 0xRRGGBB.
    for (int y = 0; y < place.height; ++y)
        for (int x = 0; x < place.width; ++x)
            shot.pixels[size_t(y) * size_t(place.width) + size_t(x)] = uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return shot;
}

void click(Display* display, int rootX, int rootY)
{
    // The pointer is moved first so that the press lands at (rootX, rootY) in root coordinates.
    // XTest events enter the server like real input, so grabs and pop-up menus react as they would
    // to a user.
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // Waits until the server has handled the press and release before the caller goes on. The
    // application's reaction to them may still come later.
    XSync(display, False);
}

// Lists top-level override-redirect windows that are viewable, in the order XQueryTree gives them,
// which is bottom to top. Positions are relative to the root, so they are screen coordinates.
std::vector<WindowPlace> popups(Display* display)
{
    std::vector<WindowPlace> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect
            && attributes.map_state == IsViewable)
            found.push_back({children[i], attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children)
        XFree(children);
    return found;
}

// A child's own x and y are relative to its parent, so each origin is translated to root
// coordinates instead. A child is listed only when it is viewable and both calls succeed.
std::vector<WindowPlace> children(Display* display, Window parent)
{
    std::vector<WindowPlace> found;
    Window root = 0, up = 0, *list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &list, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        Window child = 0;
        // Width and height stay 0 until the attributes have been read.
        WindowPlace place{list[i], 0, 0, 0, 0};
        if (XGetWindowAttributes(display, list[i], &attributes) && attributes.map_state == IsViewable
            && XTranslateCoordinates(display, list[i], DefaultRootWindow(display), 0, 0, &place.x, &place.y, &child)) {
            place.width = attributes.width;
            place.height = attributes.height;
            found.push_back(place);
        }
    }
    if (list)
        XFree(list);
    return found;
}

// Sends the ICCCM WM_PROTOCOLS message carrying WM_DELETE_WINDOW straight to the window, as a
// window manager does. Whether the window closes is up to the client.
void askToClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask and no propagation, the event goes to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

} // namespace tv::test
