/*
 * Builds and draws from one ARGB atlas image in which every skin piece, knob frame and colour
 * swatch has a fixed rectangle. The constructor paints the built-in look first, then copies in a
 * theme image piece by piece if one is named and found, then colorizes, and last reads each
 * swatch's colour back. Text colours therefore follow whatever the atlas finally holds. The
 * drawing methods copy from the atlas scaled, stretched in three parts, tiled or at 1:1.
 * Skin::shared hands out one skin per distinct option set through a list of weak pointers, and the
 * free functions at the end find and list theme files in a list of folders.
 */
#include "editor/Skin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "editor/BmpReader.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

// Rows of the atlas, from the top.
constexpr int kRowsY = 84;         // list rows, 256 x 16 each, one under the other
// The eight list rows take y 84 to 212, leaving a gap above the buttons.
constexpr int kButtonsY = 228;     // buttons 64 x 18
constexpr int kKeysY = 248;        // keys: white 16 x 64, black 10 x 40
constexpr int kMetersY = 316;      // level meter 128 x 14, CPU meter 64 x 12
constexpr int kIconsY = 336;       // icons 16 x 16
constexpr int kBacksY = 356;       // background tiles 64 x 64
constexpr int kMarksY = 424;       // marks 12 x 12, 16 apart
constexpr int kSwatchesY = 444;    // colour swatches 8 x 8

Rect rectOf(SkinPiece piece)
{
    const int p = int(piece);
    switch (piece) {
    case SkinPiece::KnobStrip:
        return {0, 0, kSkinAtlasWidth, 2 * kKnobFrameSize};
    case SkinPiece::RowNormal: case SkinPiece::RowAlt: case SkinPiece::RowSelected: case SkinPiece::RowMuted:
    case SkinPiece::PartRow: case SkinPiece::PartRowAlt: case SkinPiece::PartRowSelected: case SkinPiece::PartRowMuted:
        // A piece's offset from RowNormal picks its row: offset 4 lands at y = 84 + 4 * 16 = 148.
        return {0, kRowsY + (p - int(SkinPiece::RowNormal)) * 16, 256, 16};
    case SkinPiece::Button: case SkinPiece::ButtonPressed: case SkinPiece::ButtonActive:
        // The three buttons sit side by side: the third is at x 128.
        return {(p - int(SkinPiece::Button)) * 64, kButtonsY, 64, 18};
    case SkinPiece::WhiteKey: return {0, kKeysY, 16, 64};
    case SkinPiece::WhiteKeyDown: return {16, kKeysY, 16, 64};
    case SkinPiece::BlackKey: return {32, kKeysY, 10, 40};
    case SkinPiece::BlackKeyDown: return {42, kKeysY, 10, 40};
    case SkinPiece::MeterOff: return {0, kMetersY, 128, 14};
    case SkinPiece::MeterOn: return {128, kMetersY, 128, 14};
    case SkinPiece::CpuOff: return {256, kMetersY, 64, 12};
    case SkinPiece::CpuOn: return {320, kMetersY, 64, 12};
    case SkinPiece::IconFolder: case SkinPiece::IconFolderOpen: case SkinPiece::IconFolderEmpty:
    case SkinPiece::IconInstrument: case SkinPiece::IconSample: case SkinPiece::IconPreset: case SkinPiece::IconBank:
    case SkinPiece::IconCollection: case SkinPiece::IconExpand: case SkinPiece::IconCollapse:
        // Icons sit in 16-pixel cells: offset 9 is at x 144.
        return {(p - int(SkinPiece::IconFolder)) * 16, kIconsY, 16, 16};
    case SkinPiece::BackWindow: case SkinPiece::BackHeader: case SkinPiece::BackBrowser: case SkinPiece::BackParts:
    case SkinPiece::BackKnobs: case SkinPiece::BackKeyboard: case SkinPiece::BackInfo: case SkinPiece::BackStatus:
        return {(p - int(SkinPiece::BackWindow)) * 64, kBacksY, 64, 64};
    case SkinPiece::MuteRed: case SkinPiece::MuteYellow: case SkinPiece::MuteOff: case SkinPiece::SoloOn:
    case SkinPiece::SoloOff: case SkinPiece::ZoneOn: case SkinPiece::ZoneOff:
        // Each mark is 12 x 12 inside a 16-pixel cell.
        return {(p - int(SkinPiece::MuteRed)) * 16, kMarksY, 12, 12};
    // Count and any value not listed fall through to an empty rectangle, which the drawing methods
    // treat as nothing to draw.
    case SkinPiece::Count:
        break;
    }
    return {};
}

// ---- The built-in look: dark panels, goldenrod accents. ----

struct Rgb {
    double r, g, b;
};
constexpr Rgb hex(unsigned v)
{
    // Splits 0xRRGGBB into fractions: 0xdaa520 gives red 218 / 255, about 0.855.
    return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

// Indexed by SkinColor. These are only the built-in values: they are painted into the swatches,
// and the skin's colours are read back from the swatches later.
constexpr Rgb kColorValues[int(SkinColor::Count)] = {
    hex(0xd9dce1), // Text
    hex(0x868d98), // TextDim
    hex(0xfff2c8), // TextSelected
    hex(0xa9b0bb), // TextHeader
    hex(0x08090b), // Frame
    hex(0x3b414b), // FrameLight
    hex(0xdaa520), // Accent
    hex(0xff5a4a), // Error
    hex(0xf2c14e), // InfoText
    hex(0xc9961a), // Progress
};

// Indexed by a background's offset from BackWindow, as the fill loop in drawBuiltInSkin uses it.
constexpr unsigned kBackColors[8] = {
    0x131519, // window
    0x252a31, // header
    0x1a1d22, // browser
    0x1c1f25, // parts
    0x20242b, // knobs
    0x0f1013, // keyboard
    0x0d0f0c, // info: a dark display
    0x22262d, // status
};

void set(cairo_t* cr, Rgb c, double a = 1)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    // Four quarter arcs, starting at the top right corner and running clockwise in cairo's y-down
    // angles, then closed.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void verticalGradient(cairo_t* cr, const Rect& r, Rgb top, Rgb bottom)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, r.y, 0, r.bottom());
    cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void drawKnobFrame(cairo_t* cr, double cx, double cy, double position)
{
    const double start = 0.75 * M_PI; // 135 degrees: the knob's lowest point, lower left
    const double sweep = 1.5 * M_PI;
    // Position 0 sits at 135 degrees and 1 at 405; 0.5 gives 270 degrees, which points straight up
    // because y grows downward.
    const double angle = start + sweep * position;
    // Track and value arc.
    cairo_set_line_width(cr, 3.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set(cr, hex(0x07080a), 0.9);
    cairo_arc(cr, cx, cy, 18, start, start + sweep);
    cairo_stroke(cr);
    // With round caps, an arc of nearly zero length would still leave an accent dot, so the value
    // arc is skipped at zero.
    if (position > 0.001) {
        set(cr, kColorValues[int(SkinColor::Accent)]);
        cairo_arc(cr, cx, cy, 18, start, angle);
        cairo_stroke(cr);
    }
    // Shadow and body.
    set(cr, hex(0x000000), 0.45);
    cairo_arc(cr, cx + 0.8, cy + 1.5, 13.5, 0, 2 * M_PI);
    cairo_fill(cr);
    // The highlight centre is offset up and left from the body centre, so the body looks lit from
    // the top left.
    cairo_pattern_t* body = cairo_pattern_create_radial(cx - 4, cy - 5, 1, cx, cy, 14);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.42, 0.45, 0.50);
    cairo_pattern_add_color_stop_rgb(body, 0.7, 0.20, 0.22, 0.26);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.13, 0.14, 0.17);
    cairo_set_source(cr, body);
    cairo_arc(cr, cx, cy, 13, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    set(cr, hex(0x5c636e), 0.8);
    cairo_set_line_width(cr, 1);
    cairo_arc(cr, cx, cy, 12.5, 0, 2 * M_PI);
    cairo_stroke(cr);
    // Pointer.
    cairo_set_line_width(cr, 2.2);
    set(cr, hex(0xf4f1e8));
    // The pointer runs from radius 4 to 11 along the value angle, inside the 13-pixel body.
    cairo_move_to(cr, cx + 4 * std::cos(angle), cy + 4 * std::sin(angle));
    cairo_line_to(cr, cx + 11 * std::cos(angle), cy + 11 * std::sin(angle));
    cairo_stroke(cr);
}

void drawRow(cairo_t* cr, const Rect& r, Rgb top, Rgb bottom, Rgb line)
{
    verticalGradient(cr, r, top, bottom);
    set(cr, line);
    cairo_rectangle(cr, r.x, r.bottom() - 1, r.w, 1);
    cairo_fill(cr);
}

void drawButton(cairo_t* cr, const Rect& r, Rgb top, Rgb bottom, Rgb border)
{
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    // The clip keeps the rounded outline's stroke inside the piece's rectangle, away from its
    // neighbours in the atlas.
    cairo_clip(cr);
    roundedRect(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1, 3);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, r.y, 0, r.bottom());
    cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    set(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawKey(cairo_t* cr, const Rect& r, bool black, bool down)
{
    if (!black) {
        verticalGradient(cr, r, down ? hex(0xe8c060) : hex(0xf4f4f1), down ? hex(0xc99a2a) : hex(0xd8d8d3));
        set(cr, hex(0x6a6a66));
        cairo_rectangle(cr, r.right() - 1, r.y, 1, r.h);
        cairo_fill(cr);
        set(cr, hex(0xffffff), 0.6);
        cairo_rectangle(cr, r.x, r.bottom() - 4, r.w - 1, 1);
        cairo_fill(cr);
    } else {
        verticalGradient(cr, r, down ? hex(0x8a6a18) : hex(0x2a2c30), down ? hex(0xb8891e) : hex(0x0c0d0f));
        set(cr, hex(0x5a5e66), 0.9);
        cairo_rectangle(cr, r.x + 2, r.bottom() - 5, r.w - 4, 3);
        cairo_fill(cr);
    }
}

void drawMeter(cairo_t* cr, const Rect& r, bool lit, bool cpu)
{
    set(cr, hex(0x07080a));
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    const int segments = cpu ? 16 : 32;
    // A 64-wide CPU meter gives 62 / 16 = 3.875 per segment; each segment is drawn 1 pixel
    // narrower, which leaves the gaps.
    const double pitch = double(r.w - 2) / segments;
    for (int s = 0; s < segments; ++s) {
        const double t = double(s) / (segments - 1);
        // t runs from 0 to 1 over the segments. On the 32-segment level meter, segments 0 to 21
        // are green, 22 to 27 yellow and 28 to 31 red, since 22 / 31 is about 0.71 and 28 / 31
        // about 0.90.
        Rgb c = cpu ? hex(0xdaa520) : (t < 0.7 ? hex(0x4cc25a) : t < 0.88 ? hex(0xe6c229) : hex(0xe8473a));
        // Unlit segments keep their hue at 22 % brightness.
        if (!lit)
            c = {c.r * 0.22, c.g * 0.22, c.b * 0.22};
        set(cr, c);
        cairo_rectangle(cr, r.x + 1 + s * pitch, r.y + 2, pitch - 1, r.h - 4);
        cairo_fill(cr);
    }
}

void drawFolder(cairo_t* cr, const Rect& r, bool open, bool empty)
{
    const double x = r.x, y = r.y;
    const Rgb body = empty ? hex(0x8b7a55) : hex(0xd9a93a);
    set(cr, hex(0x5b4410));
    roundedRect(cr, x + 1.5, y + 3.5, 6, 3, 1);
    cairo_fill(cr);
    set(cr, body);
    roundedRect(cr, x + 1.5, y + 4.5, 13, 9, 1.5);
    cairo_fill(cr);
    if (open) {
        set(cr, hex(0xf3cd6b));
        cairo_move_to(cr, x + 3.5, y + 7.5);
        cairo_line_to(cr, x + 15.5, y + 7.5);
        cairo_line_to(cr, x + 13.5, y + 13.5);
        cairo_line_to(cr, x + 1.5, y + 13.5);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

void drawDocument(cairo_t* cr, const Rect& r, Rgb tint, int mark)
{
    const double x = r.x, y = r.y;
    set(cr, hex(0xc9ccd2));
    cairo_move_to(cr, x + 3.5, y + 1.5);
    cairo_line_to(cr, x + 10.5, y + 1.5);
    cairo_line_to(cr, x + 13.5, y + 4.5);
    cairo_line_to(cr, x + 13.5, y + 14.5);
    cairo_line_to(cr, x + 3.5, y + 14.5);
    cairo_close_path(cr);
    cairo_fill(cr);
    set(cr, tint);
    cairo_set_line_width(cr, 1.4);
    // mark picks the glyph: 0 instrument, 1 sample, anything else the stacked bars.
    if (mark == 0) { // instrument: three keys
        cairo_rectangle(cr, x + 5, y + 7, 7, 6);
        cairo_fill(cr);
        set(cr, hex(0xc9ccd2));
        cairo_rectangle(cr, x + 7, y + 7, 1, 6);
        cairo_rectangle(cr, x + 9.5, y + 7, 1, 6);
        cairo_fill(cr);
    } else if (mark == 1) { // sample: a wave
        cairo_move_to(cr, x + 4.5, y + 9);
        for (int i = 0; i <= 8; ++i)
            cairo_line_to(cr, x + 4.5 + i, y + 9 + 3 * std::sin(i * 1.2));
        cairo_stroke(cr);
    } else { // bank or collection: stacked bars
        for (int i = 0; i < 3; ++i)
            cairo_rectangle(cr, x + 5, y + 5 + i * 3, 7, 1.6);
        cairo_fill(cr);
    }
}

void drawExpander(cairo_t* cr, const Rect& r, bool expanded)
{
    set(cr, hex(0x7d8590));
    roundedRect(cr, r.x + 3.5, r.y + 3.5, 9, 9, 1.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    set(cr, hex(0xdde1e6));
    cairo_rectangle(cr, r.x + 5, r.y + 7.5, 6, 1);
    // The expanded state shows only the horizontal bar, a minus; collapsed adds the vertical bar
    // for a plus.
    if (!expanded)
        cairo_rectangle(cr, r.x + 7.5, r.y + 5, 1, 6);
    cairo_fill(cr);
}

void drawMark(cairo_t* cr, const Rect& r, Rgb fill, bool lit)
{
    roundedRect(cr, r.x + 1.5, r.y + 1.5, r.w - 3, r.h - 3, 2);
    // Lit marks are filled in their colour with a half-black outline; unlit ones get a dark fill
    // and a grey outline.
    if (lit) {
        set(cr, fill);
        cairo_fill_preserve(cr);
        set(cr, hex(0x000000), 0.5);
    } else {
        set(cr, hex(0x0b0c0e));
        cairo_fill_preserve(cr);
        set(cr, hex(0x3b414b));
    }
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void fillRect(cairo_t* cr, const Rect& r, Rgb c)
{
    set(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

} // namespace

Rect Skin::pieceRect(SkinPiece piece)
{
    return rectOf(piece);
}

Rect Skin::knobFrameRect(int frame)
{
    // Out-of-range frames are clamped to the first or last frame.
    frame = std::clamp(frame, 0, kKnobFrames - 1);
    // Frames run row by row: frame kKnobFramesPerRow starts the second row at x 0.
    return {(frame % kKnobFramesPerRow) * kKnobFrameSize, (frame / kKnobFramesPerRow) * kKnobFrameSize,
            kKnobFrameSize, kKnobFrameSize};
}

Rect Skin::swatchRect(SkinColor color)
{
    // Swatches lie in one row, 8 pixels apart, at the SkinColor's index.
    return {int(color) * 8, kSwatchesY, 8, 8};
}

void drawBuiltInSkin(cairo_surface_t* atlas)
{
    cairo_t* cr = cairo_create(atlas);
    // The atlas is cleared to transparent first, so any area no painter touches stays transparent.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    for (int f = 0; f < kKnobFrames; ++f) {
        const Rect r = Skin::knobFrameRect(f);
        // Frame f shows the knob at f / 48 of its sweep, centred 21 pixels in from the frame's
        // corner.
        drawKnobFrame(cr, r.x + 21, r.y + 21, f / 48.0);
    }

    drawRow(cr, rectOf(SkinPiece::RowNormal), hex(0x1a1d22), hex(0x1a1d22), hex(0x1a1d22));
    drawRow(cr, rectOf(SkinPiece::RowAlt), hex(0x1f2228), hex(0x1f2228), hex(0x1f2228));
    drawRow(cr, rectOf(SkinPiece::RowSelected), hex(0x7a5f17), hex(0x5c460f), hex(0x3a2c08));
    drawRow(cr, rectOf(SkinPiece::RowMuted), hex(0x2a1c1c), hex(0x241818), hex(0x1a1212));
    drawRow(cr, rectOf(SkinPiece::PartRow), hex(0x23272e), hex(0x1f2329), hex(0x121418));
    drawRow(cr, rectOf(SkinPiece::PartRowAlt), hex(0x272b33), hex(0x23272e), hex(0x121418));
    drawRow(cr, rectOf(SkinPiece::PartRowSelected), hex(0x7a5f17), hex(0x5c460f), hex(0x2e2306));
    drawRow(cr, rectOf(SkinPiece::PartRowMuted), hex(0x2b2020), hex(0x241a1a), hex(0x121418));

    drawButton(cr, rectOf(SkinPiece::Button), hex(0x3a4049), hex(0x272b32), hex(0x0b0c0e));
    drawButton(cr, rectOf(SkinPiece::ButtonPressed), hex(0x1d2025), hex(0x2a2f37), hex(0x0b0c0e));
    drawButton(cr, rectOf(SkinPiece::ButtonActive), hex(0xe0b13a), hex(0xa87b12), hex(0x3a2a05));

    drawKey(cr, rectOf(SkinPiece::WhiteKey), false, false);
    drawKey(cr, rectOf(SkinPiece::WhiteKeyDown), false, true);
    drawKey(cr, rectOf(SkinPiece::BlackKey), true, false);
    drawKey(cr, rectOf(SkinPiece::BlackKeyDown), true, true);

    drawMeter(cr, rectOf(SkinPiece::MeterOff), false, false);
    drawMeter(cr, rectOf(SkinPiece::MeterOn), true, false);
    drawMeter(cr, rectOf(SkinPiece::CpuOff), false, true);
    drawMeter(cr, rectOf(SkinPiece::CpuOn), true, true);

    drawFolder(cr, rectOf(SkinPiece::IconFolder), false, false);
    drawFolder(cr, rectOf(SkinPiece::IconFolderOpen), true, false);
    drawFolder(cr, rectOf(SkinPiece::IconFolderEmpty), false, true);
    drawDocument(cr, rectOf(SkinPiece::IconInstrument), hex(0x2b6cb0), 0);
    drawDocument(cr, rectOf(SkinPiece::IconSample), hex(0x2f8a4c), 1);
    {
        const Rect r = rectOf(SkinPiece::IconPreset);
        set(cr, hex(0xdaa520));
        cairo_arc(cr, r.x + 8, r.y + 8, 3.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    drawDocument(cr, rectOf(SkinPiece::IconBank), hex(0xb0602b), 2);
    drawDocument(cr, rectOf(SkinPiece::IconCollection), hex(0x8a4fb0), 2);
    drawExpander(cr, rectOf(SkinPiece::IconExpand), false);
    drawExpander(cr, rectOf(SkinPiece::IconCollapse), true);

    // Pairs each background after BackWindow with kBackColors in the same order.
    for (int b = 0; b < 8; ++b)
        fillRect(cr, rectOf(SkinPiece(int(SkinPiece::BackWindow) + b)), hex(kBackColors[b]));

    drawMark(cr, rectOf(SkinPiece::MuteRed), hex(0xe8473a), true);
    drawMark(cr, rectOf(SkinPiece::MuteYellow), hex(0xe6c229), true);
    drawMark(cr, rectOf(SkinPiece::MuteOff), {}, false);
    drawMark(cr, rectOf(SkinPiece::SoloOn), hex(0x4cc25a), true);
    drawMark(cr, rectOf(SkinPiece::SoloOff), {}, false);
    fillRect(cr, rectOf(SkinPiece::ZoneOn), hex(0xdaa520));
    fillRect(cr, rectOf(SkinPiece::ZoneOff), hex(0x2a2e35));

    // Painting the swatches last gives readColors the built-in colours when no theme replaces
    // them.
    for (int c = 0; c < int(SkinColor::Count); ++c)
        fillRect(cr, Skin::swatchRect(SkinColor(c)), kColorValues[c]);

    cairo_destroy(cr);
    // The flush makes the painted pixels visible to the direct data reads in readColors and
    // backgroundPixel.
    cairo_surface_flush(atlas);
}

cairo_surface_t* readThemeImage(const std::string& path)
{
    uint8_t magic[8] = {};
    {
        // The file is closed at the end of this block, before a loader opens the path again.
        BinaryFile file(path);
        if (!file.isOpen() || file.readAt(0, magic, sizeof magic) != sizeof magic)
            return nullptr;
    }
    // A file starting with "BM" goes to the bitmap reader; any other file must start with the
    // eight bytes in kPng.
    if (magic[0] == 'B' && magic[1] == 'M')
        return readBmpFile(path);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (std::memcmp(magic, kPng, 8) != 0)
        return nullptr;
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    // cairo returns an error surface rather than null on failure, and that surface still has to be
    // destroyed.
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return nullptr;
    }
    return png;
}

Skin::Skin(const SkinOptions& options) : options_(options)
{
    // The built-in look is always painted first, so a theme that is missing or rejected leaves a
    // complete atlas.
    atlas_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSkinAtlasWidth, kSkinAtlasHeight);
    drawBuiltInSkin(atlas_);
    if (!options.theme.empty()) {
        const std::string path = findTheme(options.theme, options.folders);
        // themePath_ is set only when the theme was found and was large enough to apply.
        if (!path.empty() && applyTheme(path))
            themePath_ = path;
    }
    // Colorizing runs after the theme, so it works on whichever atlas won, and readColors runs
    // after it so the text colours match.
    colorizeSurface(atlas_, options.colors);
    readColors();
}

Skin::~Skin()
{
    cairo_surface_destroy(atlas_);
}

bool Skin::applyTheme(const std::string& path)
{
    cairo_surface_t* theme = readThemeImage(path);
    if (!theme)
        return false;
    // A theme is a whole atlas; anything smaller is not one of ours.
    const bool whole = cairo_image_surface_get_width(theme) >= kSkinAtlasWidth &&
                       cairo_image_surface_get_height(theme) >= kSkinAtlasHeight;
    if (whole) {
        cairo_t* cr = cairo_create(atlas_);
        // SOURCE replaces pixels outright, alpha included, so transparent parts of a theme piece
        // do not let the built-in drawing show through.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, theme, 0, 0);
        auto copy = [cr](const Rect& r) {
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_fill(cr);
        };
        // Only piece and swatch rectangles are copied; pixels between them keep the built-in
        // drawing.
        for (int p = 0; p < int(SkinPiece::Count); ++p)
            copy(rectOf(SkinPiece(p)));
        for (int c = 0; c < int(SkinColor::Count); ++c)
            copy(swatchRect(SkinColor(c)));
        cairo_destroy(cr);
        cairo_surface_flush(atlas_);
    }
    cairo_surface_destroy(theme);
    return whole;
}

void Skin::readColors()
{
    cairo_surface_flush(atlas_);
    const unsigned char* data = cairo_image_surface_get_data(atlas_);
    const int stride = cairo_image_surface_get_stride(atlas_);
    for (int c = 0; c < int(SkinColor::Count); ++c) {
        const Rect r = swatchRect(SkinColor(c));
        uint32_t v;
        // Reads the centre pixel (4, 4) of each 8 x 8 swatch as one native 32-bit word, so the
        // shifts give red, green and blue whatever the byte order; alpha is dropped.
        std::memcpy(&v, data + size_t(r.y + 4) * size_t(stride) + size_t(r.x + 4) * 4, 4);
        colors_[c] = {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
    }
}

SkinRgb Skin::color(SkinColor c) const
{
    // A value outside the enum reads as the nearest valid colour.
    return colors_[std::clamp(int(c), 0, int(SkinColor::Count) - 1)];
}

void Skin::setSource(cairo_t* cr, SkinColor c, double alpha) const
{
    const SkinRgb v = color(c);
    cairo_set_source_rgba(cr, v.r, v.g, v.b, alpha);
}

void Skin::drawPiece(cairo_t* cr, SkinPiece piece, const Rect& dest) const
{
    const Rect src = rectOf(piece);
    if (dest.empty() || src.empty())
        return;
    cairo_save(cr);
    cairo_rectangle(cr, dest.x, dest.y, dest.w, dest.h);
    cairo_clip(cr);
    cairo_translate(cr, dest.x, dest.y);
    // Example: a 64 x 18 button drawn into 128 x 36 scales by 2 in both directions.
    cairo_scale(cr, double(dest.w) / src.w, double(dest.h) / src.h);
    cairo_set_source_surface(cr, atlas_, -src.x, -src.y);
    // The larger sizes draw the atlas enlarged: GOOD smooths it where
    // BILINEAR would show its pixels.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // PAD repeats the atlas's own edge pixels for pieces on its border, such as the knob strip at
    // the top left, instead of fading into transparency while filtering.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, src.w, src.h);
    cairo_fill(cr);
    cairo_restore(cr);
}

void Skin::drawStretched(cairo_t* cr, SkinPiece piece, const Rect& dest, int ends) const
{
    const Rect src = rectOf(piece);
    if (dest.empty() || src.empty())
        return;
    // ends is capped at half of both widths, so the middle part never has a negative width: ends
    // 6, a 10-wide dest and a 64-wide piece give 5.
    ends = std::min({ends, dest.w / 2, src.w / 2});
    auto part = [&](int sx, int sw, int dx, int dw) {
        // A zero-width middle, when the caps use the whole piece or the whole destination, draws
        // nothing.
        if (sw <= 0 || dw <= 0)
            return;
        cairo_save(cr);
        cairo_rectangle(cr, dx, dest.y, dw, dest.h);
        cairo_clip(cr);
        cairo_translate(cr, dx, dest.y);
        cairo_scale(cr, double(dw) / sw, double(dest.h) / src.h);
        cairo_set_source_surface(cr, atlas_, -(src.x + sx), -src.y);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 0, 0, sw, src.h);
        cairo_fill(cr);
        cairo_restore(cr);
    };
    // The left cap is copied at its own width, the middle is stretched to fill, and the right cap
    // is placed at the right edge; all three share the vertical scale. Example: a 64-wide button
    // with ends 4 drawn 100 wide stretches its middle 56 pixels to 92.
    part(0, ends, dest.x, ends);
    part(ends, src.w - 2 * ends, dest.x + ends, dest.w - 2 * ends);
    part(src.w - ends, ends, dest.right() - ends, ends);
}

void Skin::fillBackground(cairo_t* cr, SkinPiece piece, const Rect& dest) const
{
    const Rect src = rectOf(piece);
    if (dest.empty() || src.empty())
        return;
    // A sub-surface lets REPEAT tile just this piece rather than the whole atlas, and placing it
    // at dest.x, dest.y aligns the tiles to the destination's corner.
    cairo_surface_t* tile = cairo_surface_create_for_rectangle(atlas_, src.x, src.y, src.w, src.h);
    cairo_save(cr);
    cairo_set_source_surface(cr, tile, dest.x, dest.y);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_rectangle(cr, dest.x, dest.y, dest.w, dest.h);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(tile);
}

void Skin::drawKnob(cairo_t* cr, int frame, int x, int y) const
{
    const Rect src = knobFrameRect(frame);
    cairo_save(cr);
    // Knob frames are drawn at 1:1 with no scaling or filtering.
    cairo_set_source_surface(cr, atlas_, x - src.x, y - src.y);
    cairo_rectangle(cr, x, y, src.w, src.h);
    cairo_fill(cr);
    cairo_restore(cr);
}

uint32_t Skin::backgroundPixel(SkinPiece piece) const
{
    const Rect r = rectOf(piece);
    cairo_surface_flush(atlas_);
    uint32_t v;
    // Returns the raw 32-bit word of the piece's top-left pixel as stored in the atlas.
    std::memcpy(&v,
                cairo_image_surface_get_data(atlas_) + size_t(r.y) * size_t(cairo_image_surface_get_stride(atlas_)) +
                    size_t(r.x) * 4,
                4);
    return v;
}

bool Skin::writeAtlas(const std::string& path) const
{
    return cairo_surface_write_to_png(atlas_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<const Skin> Skin::shared(const SkinOptions& options)
{
    static std::mutex mutex;
    static std::vector<std::weak_ptr<const Skin>> alive;
    std::lock_guard<std::mutex> lock(mutex);
    // Expired entries are dropped on each call, so the list holds only skins that are still in
    // use.
    std::erase_if(alive, [](const std::weak_ptr<const Skin>& w) { return w.expired(); });
    for (const auto& w : alive)
        if (auto skin = w.lock(); skin && skin->options() == options)
            return skin;
    // Construction runs under the lock, so concurrent callers wait rather than building the same
    // skin twice; the list keeps only a weak pointer, so the skin dies with its last user.
    auto skin = std::make_shared<const Skin>(options);
    alive.push_back(skin);
    return skin;
}

std::vector<std::string> themeFolders(const std::string& moduleFolder, const std::string& installPath)
{
    std::vector<std::string> folders;
    auto add = [&folders](std::string f) {
        if (f.empty())
            return;
        if (f.back() != '/')
            f += '/';
        folders.push_back(std::move(f));
    };
    add(moduleFolder);
    if (!moduleFolder.empty())
        add(moduleFolder + (moduleFolder.back() == '/' ? "" : "/") + "../../setup/");
    add(installPath);
    return folders;
}

std::string findTheme(const std::string& theme, const std::vector<std::string>& folders)
{
    // Only a bare file name is looked up; an empty name or one with a folder part finds nothing.
    if (theme.empty() || theme.find('/') != std::string::npos)
        return {};
    std::error_code ec;
    for (const std::string& folder : folders) {
        const std::string path = folder + theme;
        // The first folder in the list that holds the file wins; an error counts as not found.
        if (std::filesystem::is_regular_file(path, ec))
            return path;
    }
    return {};
}

std::vector<ThemeEntry> themeList(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        std::vector<ThemeEntry> entries;
        std::error_code ec;
        // An error opening or reading a folder ends that folder's listing without an exception.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            std::string lower = file;
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            const bool bmp = lower.ends_with(".bmp"), png = lower.ends_with(".png");
            // A name needs the "theme" prefix, a .bmp or .png ending in any case, and more than 9
            // characters, so the menu name is never empty.
            if (!lower.starts_with("theme") || !(bmp || png) || lower.size() <= 9)
                continue;
            // The menu name is the text between prefix and suffix in its original case:
            // "themeDark.png" gives "Dark".
            entries.push_back({file.substr(5, file.size() - 9), file});
        }
        // Only the first folder holding any theme is listed; later folders are ignored once one
        // has entries.
        if (entries.empty())
            continue;
        std::sort(entries.begin(), entries.end(), [](const ThemeEntry& a, const ThemeEntry& b) { return a.file < b.file; });
        // The list is sorted by file name before it is cut to kThemeMenuItems, so the same themes
        // are kept every time.
        if (entries.size() > size_t(kThemeMenuItems))
            entries.resize(kThemeMenuItems);
        return entries;
    }
    return {};
}

} // namespace tv
