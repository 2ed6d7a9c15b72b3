// The colour transform of the skin ("Colorize"): a hue turn, a saturation
// and luminance change in HSL, and a lightness offset on the channels. Also
// the colour presets: five built in, then the ".color" files of a folder.
#pragma once

#include <cairo/cairo.h>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

struct ColorizeValues {
    double hue = 0;        // -180..180 degrees
    double saturation = 0; // -255..255
    double luminance = 0;  // -64..64
    double lightness = 0;  // -128..128
    bool isIdentity() const { return hue == 0 && saturation == 0 && luminance == 0 && lightness == 0; }
    bool operator==(const ColorizeValues&) const = default;
};

// One pixel, channels 0..255.
void colorizePixel(const ColorizeValues& values, uint8_t& red, uint8_t& green, uint8_t& blue);

// A whole ARGB32 or RGB24 image surface, or a rectangle of it (clipped to the
// surface). Premultiplied pixels are transformed at their full colour.
void colorizeSurface(cairo_surface_t* surface, const ColorizeValues& values);
void colorizeRect(cairo_surface_t* surface, const ColorizeValues& values, int x, int y, int width, int height);

struct ColorPreset {
    std::string name;
    ColorizeValues values;
};

constexpr int kColorPresetSlots = 20;
constexpr int kBuiltInColorPresets = 5;
const ColorPreset& builtInColorPreset(int index); // 0..4

// A ".color" file: "color.Hue=", "color.Saturation=", "color.Luminance=",
// "color.Lightness=" lines. Reading fails when the file cannot be read or
// names none of the four.
bool readColorFile(const std::string& path, ColorizeValues& values);
bool writeColorFile(const std::string& path, const ColorizeValues& values, std::string* error = nullptr);

// The built-in presets, then the "*.color" files of `folder` sorted by name
// (the file name without extension is the preset's name); unreadable files
// are skipped; at most kColorPresetSlots.
std::vector<ColorPreset> colorPresets(const std::string& folder);

} // namespace tv
