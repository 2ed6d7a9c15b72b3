// What the stand-alone window's menu bar and status bar share: one font and
// the system's grey scheme.
#pragma once

#include <cairo/cairo.h>

#include <cstdint>
#include <string>

namespace tv::drawing {

constexpr const char* kFont = "DejaVu Sans";
constexpr double kFontSize = 12.0;

constexpr uint32_t kFace = 0xF0F0F0;     // menus, bars, dialogs
constexpr uint32_t kShadow = 0xA0A0A0;   // edges
constexpr uint32_t kText = 0x000000;
constexpr uint32_t kGreyText = 0x9A9A9A; // disabled items
constexpr uint32_t kHighlight = 0x3874C8;
constexpr uint32_t kHighlightText = 0xFFFFFF;
constexpr uint32_t kFrame = 0x808080;    // around the editor

inline void color(cairo_t* cr, uint32_t rgb)
{
    cairo_set_source_rgb(cr, double(rgb >> 16 & 0xFF) / 255.0, double(rgb >> 8 & 0xFF) / 255.0,
                         double(rgb & 0xFF) / 255.0);
}

inline void useFont(cairo_t* cr, double size = kFontSize)
{
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

inline double textWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Text whose middle is at `middleY`.
inline void text(cairo_t* cr, double x, double middleY, const std::string& text)
{
    cairo_font_extents_t font{};
    cairo_font_extents(cr, &font);
    cairo_move_to(cr, x, middleY + (font.ascent - font.descent) / 2.0);
    cairo_show_text(cr, text.c_str());
}

inline void rectangle(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb)
{
    color(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// A one-pixel outline inside the rectangle.
inline void outline(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb)
{
    color(cr, rgb);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1.0, h - 1.0);
    cairo_stroke(cr);
}

} // namespace tv::drawing
