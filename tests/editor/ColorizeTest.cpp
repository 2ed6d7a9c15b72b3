/*
 * Checks the colour-shifting routines used to tint the editor: the per-pixel transform, its
 * application to cairo image surfaces, and the colour files that fill the preset list. Pixel holds
 * channels as ints, so differences can go negative and gtest can compare and print them. transform
 * narrows each channel to a byte, runs colorizePixel on those bytes in place, and widens the
 * result again. The surface tests read raw pixel words through pixelAt, and the file tests work in
 * a fresh TempDir.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "editor/Colorize.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// colorizePixel is called on uint8_t lvalues, so the inputs must already lie in 0..255; the cases
// below keep to that range.
Pixel transform(const ColorizeValues& v, Pixel p)
{
    uint8_t r = uint8_t(p.r), g = uint8_t(p.g), b = uint8_t(p.b);
    colorizePixel(v, r, g, b);
    return {r, g, b};
}

TEST(Colorize, NoChangeLeavesEveryColourAsItWasButForRounding)
{
    // A default ColorizeValues is taken to mean no change. The grid steps by 15, 17 and 13, so red
    // and green reach 255 (17 × 15 and 15 × 17) while blue stops at 247. One unit of drift per
    // channel is allowed for rounding.
    const ColorizeValues none;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 13) {
                const Pixel out = transform(none, {r, g, b});
                EXPECT_LE(std::abs(out.r - r), 1) << r << " " << g << " " << b;
                EXPECT_LE(std::abs(out.g - g), 1) << r << " " << g << " " << b;
                EXPECT_LE(std::abs(out.b - b), 1) << r << " " << g << " " << b;
            }
}

TEST(Colorize, EachSettingMovesColoursTheWayItSays)
{
    // Values are given as hue, saturation, luminance, lightness, the order the colour file writes
    // them. Lightness is added per channel and clamped: 100 − 128 clamps to 0, 200 − 128 = 72, and
    // 250 + 128 clamps to 255.
    const struct {
        ColorizeValues values;
        Pixel in, out;
    } cases[] = {
        {{180, 0, 0, 0}, {255, 0, 0}, {0, 255, 255}},     // red turned half round: cyan
        {{120, 0, 0, 0}, {255, 0, 0}, {0, 255, 0}},       // a third: green
        {{-120, 0, 0, 0}, {255, 0, 0}, {0, 0, 255}},      // the other way: blue
        {{180, 0, 0, 0}, {0, 255, 255}, {255, 0, 0}},     // and back
        {{90, 0, 0, 0}, {128, 128, 128}, {128, 128, 128}}, // greys have no hue to turn
        {{0, -255, 0, 0}, {200, 100, 50}, {125, 125, 125}}, // no saturation: the lightness as grey
        {{0, 0, 64, 0}, {0, 0, 0}, {64, 64, 64}},          // luminance lifts black
        {{0, 0, -64, 0}, {64, 64, 64}, {0, 0, 0}},
        {{0, 0, 0, 50}, {0, 0, 0}, {50, 50, 50}},          // lightness adds to each channel
        {{0, 0, 0, -128}, {100, 200, 30}, {0, 72, 0}},     // and clamps at 0
        {{0, 0, 0, 128}, {200, 250, 10}, {255, 255, 138}}, // and at 255
        {{0, 255, 0, 0}, {150, 100, 100}, {175, 75, 75}},  // saturation doubled
    };
    for (const auto& c : cases)
        EXPECT_EQ(transform(c.values, c.in), c.out)
            << c.values.hue << " " << c.values.saturation << " " << c.values.luminance << " " << c.values.lightness
            << " on " << c.in;
}

// The flush makes the earlier cairo drawing reach memory. The row starts at y × stride, and pixel
// x is read as one native 32-bit ARGB32 word with alpha in the top byte and premultiplied colour.
uint32_t pixelAt(cairo_surface_t* s, int x, int y)
{
    cairo_surface_flush(s);
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                       y * cairo_image_surface_get_stride(s))[x];
}

TEST(Colorize, SurfacesKeepTheirAlphaAndOnlyTheRectangleChanges)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 4, 1);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5); // stored premultiplied: 0x80800000
    cairo_rectangle(cr, 0, 1, 3, 1);
    cairo_fill(cr);
    cairo_destroy(cr);

    const ColorizeValues cyan{180, 0, 0, 0};
    // The rectangle covers x 0..1 and y 0..1. Column 2 of row 0 stays red, and (3,1) was never
    // filled, so it stays fully transparent.
    colorizeRect(s, cyan, 0, 0, 2, 2);
    EXPECT_EQ(pixelAt(s, 0, 0), 0xff00ffffu);
    EXPECT_EQ(pixelAt(s, 1, 0), 0xff00ffffu);
    EXPECT_EQ(pixelAt(s, 2, 0), 0xffff0000u); // outside the rectangle
    // Cyan at alpha 0x80 keeps its alpha byte, and its green and blue are premultiplied down to
    // 0x80.
    EXPECT_EQ(pixelAt(s, 0, 1), 0x80008080u); // half-transparent cyan
    EXPECT_EQ(pixelAt(s, 3, 1), 0x00000000u); // transparent stays so

    // A second half turn over the whole surface brings the tinted pixels back to red and turns the
    // untouched ones at column 3 cyan.
    colorizeSurface(s, cyan);
    EXPECT_EQ(pixelAt(s, 0, 0), 0xffff0000u); // turned back
    EXPECT_EQ(pixelAt(s, 3, 0), 0xff00ffffu);
    colorizeRect(s, cyan, -10, -10, 5, 5); // off the surface: nothing, and no fault
    cairo_surface_destroy(s);
}

TEST(Colorize, ColourFilesRoundTripAndFillThePresetsAfterTheBuiltIns)
{
    TempDir dir;
    const ColorizeValues mine{-30, 120, 12, -7};
    // The file is written as CRLF-ended key=value lines, one for each value, in a fixed order.
    ASSERT_TRUE(writeColorFile(dir.file("b mine.color"), mine));
    EXPECT_EQ(dir.read("b mine.color"),
              "color.Hue=-30\r\ncolor.Saturation=120\r\ncolor.Luminance=12\r\ncolor.Lightness=-7\r\n");
    ColorizeValues back;
    ASSERT_TRUE(readColorFile(dir.file("b mine.color"), back));
    EXPECT_EQ(back, mine);

    // The reader accepts keys and extensions in any case and fractional values, and it clamps
    // out-of-range values. A .color file with none of the keys and a file with another extension
    // do not become presets. That leaves 5 built-ins plus "a first" and "b mine", which is 7.
    dir.write("a first.COLOR", "COLOR.HUE=10.6\r\ncolor.lightness=-999\r\n");
    dir.write("c broken.color", "nothing of ours here");
    dir.write("d other.txt", "color.Hue=5");

    const std::vector<ColorPreset> presets = colorPresets(dir.path().string() + "/");
    ASSERT_EQ(presets.size(), 7u);
    const char* const builtIn[] = {"default", "steel blue", "green", "semi gray", "olive"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(presets[i].name, builtIn[i]);
    EXPECT_EQ(presets[1].values, (ColorizeValues{-169, -204, 28, -8}));
    EXPECT_EQ(presets[5].name, "a first");
    EXPECT_DOUBLE_EQ(presets[5].values.hue, 10.6);
    EXPECT_DOUBLE_EQ(presets[5].values.lightness, -128); // clamped
    EXPECT_EQ(presets[6].name, "b mine");

    // Thirty more files exceed the available slots, so the list is cut to kColorPresetSlots
    // entries. A missing file makes readColorFile return false.
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "x%i.color", 100 + i);
        ASSERT_TRUE(writeColorFile(dir.file(name), mine));
    }
    EXPECT_EQ(colorPresets(dir.path().string() + "/").size(), size_t(kColorPresetSlots));
    EXPECT_FALSE(readColorFile(dir.file("missing.color"), back));
}

} // namespace
} // namespace tv::test
