/*
 * Recolours pixels by shifting them in HSL space, and saves, reads and lists the four shift values
 * as small text presets. colorizePixel turns one RGB triple into hue, saturation and lightness,
 * applies the hue, saturation and luminance offsets, converts back and then adds lightness to each
 * channel. colorizeRect and colorizeSurface run it over a Cairo image surface, undoing
 * premultiplied alpha before the change and redoing it after. readColorFile and writeColorFile
 * parse and emit "color.Name=value" lines, and colorPresets returns the built-in presets followed
 * by those read from a folder's .color files.
 */
#include "editor/Colorize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/BinaryFile.h"
#include "util/ReplaceFile.h"

namespace tv {

namespace {

// One channel back from HSL, the hue brought into 0..360 by one turn.
double channelFromHue(double p, double q, double h)
{
    // With hue offsets within the ±180 that readColorFile allows, callers pass values in
    // -300..660, so one turn of wrapping is enough; e.g. 480 becomes 120.
    if (h < 0)
        h += 360;
    else if (h > 360)
        h -= 360;
    // Rises from p to q over 0..60, stays at q up to 180, falls back to p by 240 and stays at p
    // beyond that.
    if (h < 60)
        return p + (q - p) * h / 60;
    if (h < 180)
        return q;
    if (h < 240)
        return p + (q - p) * (240 - h) / 60;
    return p;
}

uint8_t toByte(double v)
{
    // Rounds to nearest and then clamps, so out-of-range channels stop at 0 or 255 instead of
    // wrapping.
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

void colorizePixel(const ColorizeValues& values, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    const double r = red, g = green, b = blue;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    // Lightness in 0..1: (max+min)/2 divided by 255, hence 510.
    double l = (mx + mn) / 510;
    double h = 0, s = 0;
    if (mx != mn) {
        const double d = mx - mn;
        s = l <= 0.5 ? d / (mx + mn) : d / (510 - mx - mn);
        // For pure red (255,0,0): l = 0.5, d = 255, s = 1, and the 6 + keeps h non-negative,
        // giving 360; with zero offsets q = 1 and p = 0, and the channels come back as 255, 0, 0.
        if (mx == r)
            h = 60 * (6 + (g - b) / d);
        else if (mx == g)
            h = 60 * (2 + (b - r) / d);
        else
            h = 60 * (4 + (r - g) / d);
        // Only the red branch can pass 360 (up to 420 when g > b), so one subtraction is enough.
        if (h > 360)
            h -= 360;
    }

    h += values.hue;
    // Saturation -255 makes s zero (grey), while +255 doubles it.
    s *= (values.saturation + 255) / 255;
    l += values.luminance / 255;

    double outR, outG, outB;
    if (s == 0) {
        outR = outG = outB = l * 255;
    } else {
        const double q = l <= 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        outR = channelFromHue(p, q, h + 120) * 255;
        outG = channelFromHue(p, q, h) * 255;
        outB = channelFromHue(p, q, h - 120) * 255;
    }
    // Lightness is added in byte units after the conversion, whereas luminance shifts l before it.
    red = toByte(outR + values.lightness);
    green = toByte(outG + values.lightness);
    blue = toByte(outB + values.lightness);
}

void colorizeRect(cairo_surface_t* surface, const ColorizeValues& values, int x, int y, int width, int height)
{
    // Non-image surfaces and identity values leave the surface untouched; only the two 32-bit
    // formats are handled, because each pixel is read as one uint32_t.
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || values.isIdentity())
        return;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return;
    // Flushing before reading the pixel data and calling mark_dirty after writing it keep Cairo's
    // pending drawing and its caches in step with the direct writes.
    cairo_surface_flush(surface);
    const int sw = cairo_image_surface_get_width(surface);
    const int sh = cairo_image_surface_get_height(surface);
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    // Clips the rectangle to the surface; a rectangle lying wholly outside, or with a size of zero
    // or less, gives an empty loop.
    const int x1 = std::min(sw, x + width), y1 = std::min(sh, y + height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const bool alpha = format == CAIRO_FORMAT_ARGB32;
    for (int row = y0; row < y1; ++row) {
        auto* px = reinterpret_cast<uint32_t*>(data + size_t(row) * size_t(stride));
        for (int col = x0; col < x1; ++col) {
            const uint32_t v = px[col];
            // RGB24 has no alpha, so its pixels count as opaque and are written back with 0xFF in
            // the unused top byte.
            const unsigned a = alpha ? v >> 24 : 255;
            // Fully transparent pixels hold no colour to recover, and unmultiply would divide by
            // zero on them.
            if (a == 0)
                continue;
            // Cairo keeps colours multiplied by alpha; the transform works on
            // the colour itself.
            auto unmultiply = [a](unsigned c) { return uint8_t(a == 255 ? c : std::min(255u, (c * 255 + a / 2) / a)); };
            // Example: with a = 128, a stored 64 unmultiplies to (64*255+64)/128 = 128, and
            // multiply turns that back into (128*128+127)/255 = 64.
            uint8_t r = unmultiply((v >> 16) & 255), g = unmultiply((v >> 8) & 255), b = unmultiply(v & 255);
            colorizePixel(values, r, g, b);
            auto multiply = [a](unsigned c) { return a == 255 ? c : (c * a + 127) / 255; };
            px[col] = (uint32_t(a) << 24) | (multiply(r) << 16) | (multiply(g) << 8) | multiply(b);
        }
    }
    cairo_surface_mark_dirty(surface);
}

void colorizeSurface(cairo_surface_t* surface, const ColorizeValues& values)
{
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    colorizeRect(surface, values, 0, 0, cairo_image_surface_get_width(surface),
                 cairo_image_surface_get_height(surface));
}

const ColorPreset& builtInColorPreset(int index)
{
    static const ColorPreset presets[kBuiltInColorPresets] = {
        {"default", {0, 0, 0, 0}},
        {"steel blue", {-169, -204, 28, -8}},
        {"green", {-107, -205, -8, 19}},
        {"semi gray", {-38, -238, 40, 0}},
        {"olive", {-20, 98, 0, 0}},
    };
    // An out-of-range index gives the first or the last preset instead of failing.
    return presets[std::clamp(index, 0, kBuiltInColorPresets - 1)];
}

namespace {

struct ColorKey {
    const char* key; // lower case, with "="
    // The pointer to member lets one loop fill whichever field a key names.
    double ColorizeValues::*field;
};

constexpr ColorKey kColorKeys[] = {
    {"color.hue=", &ColorizeValues::hue},
    {"color.saturation=", &ColorizeValues::saturation},
    {"color.luminance=", &ColorizeValues::luminance},
    {"color.lightness=", &ColorizeValues::lightness},
};

} // namespace

bool readColorFile(const std::string& path, ColorizeValues& values)
{
    std::string text;
    // Files over 65536 bytes are refused before any parsing.
    if (!readWholeFile(path, text) || text.size() > 65536)
        return false;
    // Keys are matched in a lower-case copy, so the "color.Hue=" that writeColorFile writes is
    // found; tolower keeps the length, so offsets found here also index text.
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    ColorizeValues read;
    bool any = false;
    for (const ColorKey& k : kColorKeys) {
        // Only the first occurrence of each key is used; absent keys keep the default-constructed
        // value.
        const size_t at = lower.find(k.key);
        if (at == std::string::npos)
            continue;
        size_t begin = at + std::strlen(k.key);
        size_t end = begin;
        // The value runs up to the first control byte (CR, LF, tab) or the end of the file.
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 32)
            ++end;
        const std::string value = text.substr(begin, end - begin);
        // strtod gives 0 for non-numeric text and reads the leading number from text such as
        // "12x"; infinities and NaN are reset to 0.
        read.*k.field = std::strtod(value.c_str(), nullptr);
        if (!std::isfinite(read.*k.field))
            read.*k.field = 0;
        any = true;
    }
    // When no key was found, values is left unchanged.
    if (!any)
        return false;
    read.hue = std::clamp(read.hue, -180.0, 180.0);
    read.saturation = std::clamp(read.saturation, -255.0, 255.0);
    read.luminance = std::clamp(read.luminance, -64.0, 64.0);
    read.lightness = std::clamp(read.lightness, -128.0, 128.0);
    values = read;
    return true;
}

bool writeColorFile(const std::string& path, const ColorizeValues& values, std::string* error)
{
    char text[256];
    // Values are rounded to whole numbers, so a save followed by a reread can differ by up to 0.5
    // per field.
    const int n = std::snprintf(text, sizeof text,
                                "color.Hue=%li\r\ncolor.Saturation=%li\r\ncolor.Luminance=%li\r\ncolor.Lightness=%li\r\n",
                                std::lround(values.hue), std::lround(values.saturation), std::lround(values.luminance),
                                std::lround(values.lightness));
    return replaceFile(path, {{text, size_t(n)}}, true, error);
}

std::vector<ColorPreset> colorPresets(const std::string& folder)
{
    std::vector<ColorPreset> presets;
    for (int i = 0; i < kBuiltInColorPresets; ++i)
        presets.push_back(builtInColorPreset(i));
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // An empty folder means the current directory; any iteration error ends the scan quietly,
    // keeping what was found.
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        std::string ext = p.extension().string();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The extension is compared in lower case, so ".COLOR" matches too.
        if (ext == ".color" && it->is_regular_file(ec))
            files.push_back(p);
    }
    // Sorting by path gives the file presets a stable order.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        // The whole list, built-ins included, stops at kColorPresetSlots; files that cannot be
        // read or hold no key are skipped and take no slot.
        if (int(presets.size()) >= kColorPresetSlots)
            break;
        ColorPreset preset;
        preset.name = p.stem().string();
        if (readColorFile(p.string(), preset.values))
            presets.push_back(std::move(preset));
    }
    return presets;
}

} // namespace tv
