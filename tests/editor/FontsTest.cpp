/*
 * Checks how Windows face names stored in the settings become installed family names, and how
 * Fonts, after update() has read the settings, reports each role's family and colour and applies
 * the face to a cairo context. A role whose font is left at the default reports no colour, so the
 * skin's colour stays.
 */
#include <gtest/gtest.h>

#include "editor/Fonts.h"

namespace tv::test {
namespace {

TEST(Fonts, WindowsFacesMapToInstalledFamiliesAndUnknownOnesToSans)
{
    const struct {
        const char* face;
        const char* family;
    } cases[] = {
        {"Tahoma", "DejaVu Sans"},          {"MS Sans Serif", "DejaVu Sans"}, {"ms sans serif", "DejaVu Sans"},
        {"Verdana", "DejaVu Sans"},         {"Courier New", "DejaVu Sans Mono"},
        {"Times New Roman", "DejaVu Serif"}, {"DejaVu Serif", "DejaVu Serif"}, // an installed family stays
        {"No Such Face At All", "sans"},    {"", "sans"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fontFamilyFor(c.face), c.family) << c.face;
    // Arial becomes Liberation Sans only where that family is installed, so either answer passes.
    const std::string arial = fontFamilyFor("Arial");
    EXPECT_TRUE(arial == "Liberation Sans" || arial == "sans") << arial;
}

TEST(Fonts, ChosenFontsBringTheirColourAndDefaultsLeaveTheSkinsColour)
{
    EditorSettings settings;
    settings.fontInstr = {"Courier New", 14, 400, 1, 0x00336699, true};
    Fonts fonts;
    fonts.update(settings);
    double r = -1, g = -1, b = -1;
    // The folder role's font was left at the default, so no colour is reported for it.
    EXPECT_FALSE(fonts.chosenColor(FontRole::Folder, r, g, b));
    ASSERT_TRUE(fonts.chosenColor(FontRole::Instrument, r, g, b));
    EXPECT_DOUBLE_EQ(r, 0x99 / 255.0); // stored as 0x00BBGGRR
    EXPECT_DOUBLE_EQ(g, 0x66 / 255.0);
    EXPECT_DOUBLE_EQ(b, 0x33 / 255.0);
    EXPECT_EQ(fonts.family(FontRole::Instrument), "DejaVu Sans Mono");
    // The untouched folder role still gets a mapped family from the default settings.
    EXPECT_EQ(fonts.family(FontRole::Folder), "DejaVu Sans");

    // The face is in use on a context with the stored size.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(s);
    fonts.use(cr, FontRole::Instrument);
    // The face from cairo_get_font_face belongs to the context, so only the context and the
    // surface are destroyed below.
    cairo_font_face_t* face = cairo_get_font_face(cr);
    EXPECT_STREQ(cairo_toy_font_face_get_family(face), "DejaVu Sans Mono");
    EXPECT_EQ(cairo_toy_font_face_get_slant(face), CAIRO_FONT_SLANT_ITALIC);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

} // namespace
} // namespace tv::test
