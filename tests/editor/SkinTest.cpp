/*
 * Checks the editor skin: a built-in atlas drawn in code, a BMP theme copied over it, a colour
 * transform applied after the theme, and a fall back to the built-in atlas when a theme cannot be
 * read. The helpers read atlas pixels straight from the cairo image surface, compare whole atlases
 * byte for byte, and write atlas-sized BMP themes into a temporary folder. Theme lookup is tested
 * across the module, setup and install folders, together with the menu listing. Skin::shared is
 * checked to hand out one skin per set of options and to let it go with its last user.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "BmpFile.h"
#include "editor/Skin.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

uint32_t atlasPixel(const Skin& skin, int x, int y)
{
    cairo_surface_t* a = skin.atlas();
    // cairo needs a flush before the surface's data is read directly, so any pending drawing lands
    // first.
    cairo_surface_flush(a);
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a))[x];
}

bool sameAtlas(const Skin& a, const Skin& b)
{
    cairo_surface_flush(a.atlas());
    cairo_surface_flush(b.atlas());
    // stride * atlas height bytes cover every row, padding at row ends included.
    const size_t bytes = size_t(cairo_image_surface_get_stride(a.atlas())) * kSkinAtlasHeight;
    return std::memcmp(cairo_image_surface_get_data(a.atlas()), cairo_image_surface_get_data(b.atlas()), bytes) == 0;
}

// A theme of the atlas's size in one colour, with a different colour where
// the text colour's swatch is.
std::string themeBmp(uint32_t colour, uint32_t text)
{
    // One 0xAARRGGBB value per atlas pixel, row by row; painting the swatch with the text colour
    // is how the theme sets the skin's text colour.
    std::vector<uint32_t> pixels(size_t(kSkinAtlasWidth) * kSkinAtlasHeight, colour);
    const Rect swatch = Skin::swatchRect(SkinColor::Text);
    for (int y = swatch.y; y < swatch.bottom(); ++y)
        for (int x = swatch.x; x < swatch.right(); ++x)
            pixels[size_t(y) * kSkinAtlasWidth + x] = text;
    return bmpFile(kSkinAtlasWidth, kSkinAtlasHeight, 24, pixels);
}

SkinOptions optionsFor(const TempDir& dir, const std::string& theme)
{
    SkinOptions o;
    o.theme = theme;
    // The temporary folder stands as the module folder, with an empty install folder.
    o.folders = themeFolders(dir.path().string() + "/", "");
    return o;
}

TEST(Skin, BuiltInPiecesAreDrawnAndDistinct)
{
    const Skin skin{SkinOptions{}};
    EXPECT_FALSE(skin.themeLoaded());
    // Every background is opaque and the panels differ from one another.
    std::vector<uint32_t> backs;
    // Each background from BackWindow to BackStatus must have an alpha byte of 0xff and a colour
    // not seen before.
    for (int p = int(SkinPiece::BackWindow); p <= int(SkinPiece::BackStatus); ++p) {
        const uint32_t v = skin.backgroundPixel(SkinPiece(p));
        EXPECT_EQ(v >> 24, 0xffu) << p;
        EXPECT_EQ(std::count(backs.begin(), backs.end(), v), 0) << p;
        backs.push_back(v);
    }
    // The knob's strip: the first and the last frame differ, and frames lie
    // 42 pixels apart.
    const Rect first = Skin::knobFrameRect(0), last = Skin::knobFrameRect(48);
    EXPECT_EQ(Skin::knobFrameRect(1).x - first.x, 42);
    EXPECT_EQ(Skin::knobFrameRect(25).y - first.y, 42);
    // More than 50 differing pixels inside the 42 x 42 frame show that the strip changes from
    // first frame to last rather than repeating one picture.
    int differing = 0;
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 42; ++x)
            differing += atlasPixel(skin, first.x + x, first.y + y) != atlasPixel(skin, last.x + x, last.y + y);
    EXPECT_GT(differing, 50);
    // Every piece lies inside the atlas.
    for (int p = 0; p < int(SkinPiece::Count); ++p) {
        const Rect r = Skin::pieceRect(SkinPiece(p));
        EXPECT_FALSE(r.empty()) << p;
        EXPECT_LE(r.right(), kSkinAtlasWidth) << p;
        EXPECT_LE(r.bottom(), kSkinAtlasHeight) << p;
    }
    const SkinRgb text = skin.color(SkinColor::Text);
    EXPECT_GT(text.r + text.g + text.b, 2.0); // light text on dark panels
}

TEST(Skin, AThemeIsCopiedOverTheBuiltInPiecesAndColoursFollowIt)
{
    TempDir dir;
    dir.write("ThemeRed.bmp", themeBmp(0xffc00000, 0xff00ff00));
    const Skin skin{optionsFor(dir, "ThemeRed.bmp")};
    ASSERT_TRUE(skin.themeLoaded());
    EXPECT_EQ(skin.themePath(), dir.path().string() + "/ThemeRed.bmp");
    // Backgrounds and knob frames both show the theme's red, and the swatch's 0xff00ff00 gives a
    // text colour of g 1.0 and r 0.0.
    EXPECT_EQ(skin.backgroundPixel(SkinPiece::BackParts), 0xffc00000u);
    const Rect knob = Skin::knobFrameRect(30);
    EXPECT_EQ(atlasPixel(skin, knob.x + 21, knob.y + 21), 0xffc00000u);
    const SkinRgb text = skin.color(SkinColor::Text);
    EXPECT_DOUBLE_EQ(text.g, 1.0);
    EXPECT_DOUBLE_EQ(text.r, 0.0);

    // The colour transform comes after the theme.
    SkinOptions turned = optionsFor(dir, "ThemeRed.bmp");
    // Turning the hue by 180 maps red 0xc00000 to 0x00c0c0, the same level moved into green and
    // blue.
    turned.colors.hue = 180;
    const Skin cyan{turned};
    EXPECT_EQ(cyan.backgroundPixel(SkinPiece::BackParts), 0xff00c0c0u);
}

TEST(Skin, AMissingOrDamagedThemeLeavesTheBuiltInSkin)
{
    TempDir dir;
    const Skin builtIn{SkinOptions{}};
    std::string damaged = themeBmp(0xffc00000, 0xff00ff00);
    damaged[14] = 7; // the info header's size
    dir.write("ThemeDamaged.bmp", damaged);
    std::string cut = themeBmp(0xffc00000, 0xff00ff00);
    dir.write("ThemeCut.bmp", cut.substr(0, cut.size() / 2));
    dir.write("ThemeSmall.bmp", bmpFile(3, 2, 24, std::vector<uint32_t>(6, 0xffc00000)));
    dir.write("ThemeText.bmp", "not a picture at all");
    // A broken header, half a file, a 3 x 2 picture, plain text and a missing file each leave no
    // theme loaded and an atlas equal byte for byte to the built-in one.
    for (const char* name : {"ThemeDamaged.bmp", "ThemeCut.bmp", "ThemeSmall.bmp", "ThemeText.bmp", "ThemeNone.bmp"}) {
        const Skin skin{optionsFor(dir, name)};
        EXPECT_FALSE(skin.themeLoaded()) << name;
        EXPECT_TRUE(sameAtlas(skin, builtIn)) << name;
    }
}

TEST(Skin, ThemesAreLookedForBesideTheModuleThenInSetupThenInTheInstallFolder)
{
    TempDir dir;
    const auto root = dir.path();
    std::filesystem::create_directories(root / "a/b/module");
    std::filesystem::create_directories(root / "a/setup");
    std::filesystem::create_directories(root / "install");
    const std::string module = (root / "a/b/module").string() + "/";
    const std::string install = (root / "install").string() + "/";
    // Three folders in order: beside the module, a setup folder two levels up from it (a/setup for
    // a/b/module), and the install folder; a file in an earlier folder wins.
    const auto folders = themeFolders(module, install);
    ASSERT_EQ(folders.size(), 3u);

    auto write = [&](const std::filesystem::path& p) { dir.write(std::filesystem::relative(p, root).string(), "x"); };
    write(root / "install/ThemeBlue.bmp");
    EXPECT_EQ(findTheme("ThemeBlue.bmp", folders), install + "ThemeBlue.bmp");
    write(root / "a/setup/ThemeBlue.bmp");
    // The setup result is compared through canonical, as its spelling differs from root /
    // "a/setup".
    EXPECT_EQ(std::filesystem::canonical(findTheme("ThemeBlue.bmp", folders)), root / "a/setup/ThemeBlue.bmp");
    write(root / "a/b/module/ThemeBlue.bmp");
    EXPECT_EQ(findTheme("ThemeBlue.bmp", folders), module + "ThemeBlue.bmp");
    EXPECT_EQ(findTheme("ThemeGreen.bmp", folders), "");
    // A name that climbs out of the folders is refused.
    EXPECT_EQ(findTheme("../ThemeBlue.bmp", folders), "");

    // The menu lists the first folder that has themes at all.
    write(root / "a/b/module/ThemeAmber.bmp");
    write(root / "a/b/module/Theme.bmp");
    write(root / "a/b/module/Other.bmp");
    write(root / "install/ThemeOnlyHere.bmp");
    // Only Theme<name>.bmp files with a non-empty name count, and only the module folder is
    // listed, so ThemeOnlyHere in install is left out; Amber comes before Blue.
    const auto list = themeList(folders);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Amber");
    EXPECT_EQ(list[0].file, "ThemeAmber.bmp");
    EXPECT_EQ(list[1].name, "Blue");
    // 25 more themes take the folder past the menu's limit, and the list is cut to
    // kThemeMenuItems.
    for (int i = 0; i < 25; ++i)
        write(root / ("a/b/module/ThemeX" + std::to_string(10 + i) + ".bmp"));
    EXPECT_EQ(themeList(folders).size(), size_t(kThemeMenuItems));
}

TEST(Skin, EditorsShareOneSkinPerLookAndTheLastReleasesIt)
{
    SkinOptions plain;
    SkinOptions green;
    green.colors = builtInColorPreset(2).values;
    auto a = Skin::shared(plain);
    auto b = Skin::shared(plain);
    auto c = Skin::shared(green);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    // A count of 2 shows the cache keeps no strong reference, so releasing both holders frees the
    // skin, and a later call for other options still gets one.
    EXPECT_EQ(a.use_count(), 2);
    std::weak_ptr<const Skin> watch = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(Skin::shared(green).get(), nullptr);
}

} // namespace
} // namespace tv::test
