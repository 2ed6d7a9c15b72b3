/*
 * Grabs a window's pixels from the X server once, with XGetImage, and answers every question from
 * that copy: single pixels, a rough count of colours, how many pixels of a rectangle differ from a
 * background pixel, and a PNG written through cairo. childrenOf lists a window's direct children
 * through XQueryTree, or none when the query fails.
 */
#include "support/WindowPicture.h"

#include <cairo/cairo.h>

#include <cstdlib>
#include <set>

namespace tv::test {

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

WindowPicture::WindowPicture(Display* display, ::Window window, int width, int height)
    : image_(XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)), width_(width),
      height_(height)
{
}

WindowPicture::~WindowPicture()
{
    if (image_)
        XDestroyImage(image_);
}

unsigned long WindowPicture::at(int x, int y) const
{
    return XGetPixel(image_, x, y);
}

size_t WindowPicture::colours() const
{
    if (!image_)
        return 0;
    std::set<unsigned long> seen;
    // Only every third pixel in each direction is sampled, and counting stops at 64, so the result
    // is a lower bound capped at 64.
    for (int y = 0; y < height_ && seen.size() < 64; y += 3)
        for (int x = 0; x < width_ && seen.size() < 64; x += 3)
            seen.insert(at(x, y));
    return seen.size();
}

int WindowPicture::drawnPixels(const Rect& r, int backgroundX, int backgroundY) const
{
    if (!image_)
        return -1;
    // The background is taken from the picture itself, at the given point.
    const unsigned long background = at(backgroundX, backgroundY);
    int n = 0;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x)
            n += at(x, y) != background;
    return n;
}

void WindowPicture::keep(const std::string& name) const
{
    const char* folder = std::getenv("TARVIDONIX_SNAPSHOTS");
    if (!folder || !image_)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    auto* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            reinterpret_cast<uint32_t*>(pixels + y * stride)[x] = uint32_t(at(x, y)) & 0xffffff;
    // Cairo requires this after its pixel data has been written directly.
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, (std::string(folder) + "/" + name + ".png").c_str());
    cairo_surface_destroy(surface);
}

} // namespace tv::test
