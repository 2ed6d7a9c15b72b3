// Theme bitmaps are whatever a user puts beside the plug-in. The reader
// takes bytes, so each input goes to it directly; whatever it returns must be
// a whole surface of the size it says.
#include <cairo/cairo.h>

#include <cstddef>
#include <cstdint>

#include "editor/BmpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cairo_surface_t* surface = tv::readBmp(data, size);
    if (!surface)
        return 0;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        __builtin_trap();
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    if (w <= 0 || h <= 0 || w > tv::kBmpMaxSide || h > tv::kBmpMaxSide)
        __builtin_trap();
    // Touch the last pixel: the surface is as large as it claims.
    cairo_surface_flush(surface);
    volatile unsigned char last = cairo_image_surface_get_data(surface)[size_t(h - 1) * size_t(cairo_image_surface_get_stride(surface)) + size_t(w) * 4 - 1];
    (void)last;
    cairo_surface_destroy(surface);
    return 0;
}
