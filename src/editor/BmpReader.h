// Our own reader of Windows bitmaps ("Theme*.bmp"): 8-bit palette, 24 and 32
// bit, bottom-up and top-down, uncompressed (32-bit with bit fields in the
// usual order too). Every size in the headers is checked against the bytes
// really there before a pixel is read.
#pragma once

#include <cairo/cairo.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

constexpr int kBmpMaxSide = 8192;

// An ARGB32 image surface (opaque unless the 32-bit file has alpha); null
// when the bytes are not a bitmap this reader takes. The caller destroys it.
cairo_surface_t* readBmp(const uint8_t* data, size_t size);
cairo_surface_t* readBmpFile(const std::string& path);

} // namespace tv
