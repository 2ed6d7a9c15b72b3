/*
 * Runs the program's snapshot command as a child process and checks its exit codes, the picture it
 * writes and the atlas written beside it. Panel positions are found by recomputing the layout at
 * the scale that editorScale gives for the picture's size, and the sampled pixels are compared
 * with a Skin built with the same hue turn.
 */
#include <gtest/gtest.h>

#include <cairo/cairo.h>

#include <cstdlib>
#include <string>

#include "editor/Layout.h"
#include "editor/Skin.h"
#include "state/EditorSettings.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// The program's standard output is discarded and its standard error goes to the quoted errors
// path. Returns the exit code, or -1 when the process did not exit normally, for example when a
// signal ended it.
int run(const std::string& arguments, const std::string& errors = "/dev/null")
{
    const std::string command =
        std::string(TARVIDONIX_PROGRAM) + " snapshot " + arguments + " >/dev/null 2>'" + errors + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t pixel(cairo_surface_t* s, int x, int y)
{
    // A Cairo ARGB32 pixel is one native 32-bit word with alpha in the top byte. Forcing that byte
    // to full makes the comparison depend on colour alone.
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x] |
           0xff000000u;
}

TEST(SnapshotCommand, DrawsTheEditorAtTheAskedSizeIntoAPicture)
{
    TempDir dir;
    const std::string out = dir.file("editor.png");
    ASSERT_EQ(run("--size XL --colorize 180,0,0,0 --atlas " + dir.file("atlas.png") + " -o " + out), 0);
    cairo_surface_t* png = cairo_image_surface_create_from_png(out.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1278); // 1280 in steps of 6
    EXPECT_EQ(cairo_image_surface_get_height(png), 1020);

    // The panels are where the layout puts them, drawn at the size's scale,
    // in the turned colours.
    const double scale = editorScale(1278, 1020);
    EXPECT_EQ(scale, 1.375);
    // The logical size is the picture's size divided by the scale and truncated: 1278 / 1.375 =
    // 929.45 gives 929, and 1020 / 1.375 = 741.8 gives 741.
    const EditorLayout l = computeLayout(int(1278 / scale), int(1020 / scale), EditorSettings{});
    const auto at = [&](int x, int y) { return pixel(png, int(x * scale), int(y * scale)); };
    SkinOptions turned;
    turned.colors.hue = 180;
    const Skin skin(turned);
    EXPECT_EQ(at(l.info.right() - 4, l.info.y + 3), skin.backgroundPixel(SkinPiece::BackInfo));
    EXPECT_EQ(at(l.parts.x + 2, l.parts.y + 2), skin.backgroundPixel(SkinPiece::BackParts));
    EXPECT_EQ(at(l.knobs.right() - 3, l.knobs.bottom() - 3), skin.backgroundPixel(SkinPiece::BackKnobs));
    cairo_surface_destroy(png);

    cairo_surface_t* atlas = cairo_image_surface_create_from_png(dir.file("atlas.png").c_str());
    EXPECT_EQ(cairo_image_surface_get_width(atlas), kSkinAtlasWidth);
    cairo_surface_destroy(atlas);
}

TEST(SnapshotCommand, RefusesWhatItCannotDo)
{
    TempDir dir;
    // Exit code 2 means a bad command line (an unknown size, a colour with three numbers, no
    // output path), 1 means a request that fails when carried out, and 0 is for help.
    EXPECT_EQ(run("--size Huge -o " + dir.file("a.png")), 2);
    EXPECT_EQ(run("--colorize 1,2,3 -o " + dir.file("a.png")), 2);
    EXPECT_EQ(run("--size XL"), 2);
    EXPECT_EQ(run("--theme " + dir.file("none.bmp") + " -o " + dir.file("a.png")), 1);
    EXPECT_EQ(run("-o " + dir.file("no/such/folder/a.png")), 1);
    EXPECT_EQ(run("--help"), 0);

    // An unknown panel names the ones there are.
    EXPECT_EQ(run("--dialog nonesuch -o " + dir.file("a.png"), dir.file("err.txt")), 1);
    const std::string err = dir.read("err.txt");
    EXPECT_NE(err.find("--dialog nonesuch: no such panel here; give one of polyphony, automation,"), std::string::npos)
        << err;
    EXPECT_NE(err.find("unlink, message"), std::string::npos) << err;
}

} // namespace
} // namespace tv::test
