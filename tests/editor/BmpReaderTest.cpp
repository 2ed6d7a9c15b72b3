/*
 * Checks the bitmap reader against bitmaps written by bmpFile, turning bytes into cairo ARGB32
 * surfaces. Good files must come back with the same width, height and pixels at every depth and
 * row order. Each damaged or unsupported header must give a null surface rather than a partial
 * picture. Reading from a path is checked for a present, a missing and an empty file, and every
 * surface returned is destroyed by the test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "BmpFile.h"
#include "editor/BmpReader.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

cairo_surface_t* read(const std::string& bytes)
{
    // Passes the string's bytes and length straight to the reader, so a cut or empty string is
    // read as exactly that many bytes.
    return readBmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<uint32_t> pixelsOf(cairo_surface_t* s)
{
    std::vector<uint32_t> out;
    // Cairo requires a flush before the pixel data is read directly.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; ++y) {
        // Rows are addressed by the surface's stride, which may be longer than the width, and only
        // the first w pixels of each are taken; each is read as a native 32-bit value, the same
        // 0xAARRGGBB form the tests write.
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        out.insert(out.end(), row, row + w);
    }
    return out;
}

// Three by two, odd widths so rows need padding.
const std::vector<uint32_t> kPicture = {0xffff0000, 0xff00ff00, 0xff0000ff,
                                        0xff102030, 0xffffffff, 0xff000000};

TEST(BmpReader, ReadsEveryDepthInBothRowOrders)
{
    const struct {
        int bits;
        bool topDown;
    } cases[] = {{8, false}, {8, true}, {24, false}, {24, true}, {32, false}, {32, true}};
    for (const auto& c : cases) {
        cairo_surface_t* s = read(bmpFile(3, 2, c.bits, kPicture, c.topDown));
        ASSERT_NE(s, nullptr) << c.bits << " bits, top-down " << c.topDown;
        EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
        EXPECT_EQ(cairo_image_surface_get_width(s), 3);
        EXPECT_EQ(cairo_image_surface_get_height(s), 2);
        // The 8-bit case can match exactly because all six colours fit in the palette bmpFile
        // builds.
        EXPECT_EQ(pixelsOf(s), kPicture) << c.bits << " bits, top-down " << c.topDown;
        cairo_surface_destroy(s);
    }
}

TEST(BmpReader, ThirtyTwoBitsWithAnAlphaMaskKeepAlpha)
{
    const std::vector<uint32_t> half = {0x80ff0000, 0x00000000, 0xff00ff00};
    cairo_surface_t* s = read(bmpFile(3, 1, 32, half, false, true));
    ASSERT_NE(s, nullptr);
    // Cairo stores colour premultiplied by alpha: red 0xff at alpha 0x80 becomes 0xff * 0x80 /
    // 0xff = 0x80, and a fully transparent pixel becomes all zero.
    EXPECT_EQ(pixelsOf(s), (std::vector<uint32_t>{0x80800000, 0x00000000, 0xff00ff00})); // premultiplied
    cairo_surface_destroy(s);
    // Without a mask the fourth byte is padding: the picture is opaque.
    s = read(bmpFile(3, 1, 32, half));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pixelsOf(s)[0], 0xffff0000u);
    cairo_surface_destroy(s);
}

// Overwrites four little-endian bytes at a header offset; the cases use 10 (pixel offset), 14
// (info header size), 18 (width), 22 (height), 28 (bits per pixel), 30 (compression) and 46
// (colours used).
std::string patched(std::string bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 255);
    return bytes;
}

TEST(BmpReader, RefusesWhatItCannotReadWhole)
{
    const std::string good = bmpFile(3, 2, 24, kPicture);
    const std::string eight = bmpFile(3, 2, 8, kPicture);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"one byte of pixels short", good.substr(0, good.size() - 1)},
        {"headers only", good.substr(0, 54)},
        {"cut inside the header", good.substr(0, 30)},
        {"nothing", std::string()},
        {"another magic", "BX" + good.substr(2)},
        {"pixels said to lie past the end", patched(good, 10, uint32_t(good.size()))},
        {"an info header larger than the file", patched(good, 14, 100000)},
        {"an info header too small", patched(good, 14, 12)},
        {"wider than the pixels there", patched(good, 18, 300)},
        {"absurdly wide", patched(good, 18, 9000)},
        {"absurdly tall", patched(good, 22, 0x7fffffff)},
        {"most negative height", patched(good, 22, 0x80000000)},
        {"no width", patched(good, 18, 0)},
        {"16 bits", patched(good, 28, 16)},
        {"run-length compressed", patched(good, 30, 1)},
        {"a palette of more than 256", patched(eight, 46, 257)},
        {"a palette past the end", patched(eight, 46, 200)},
    };
    for (const auto& c : cases) {
        cairo_surface_t* s = read(c.bytes);
        // Every case must be refused; a surface returned anyway is destroyed so later cases still
        // run cleanly.
        EXPECT_EQ(s, nullptr) << c.what;
        if (s)
            cairo_surface_destroy(s);
    }
}

TEST(BmpReader, ReadsFilesAndRefusesMissingOnes)
{
    TempDir dir;
    dir.write("pic.bmp", bmpFile(3, 2, 24, kPicture));
    cairo_surface_t* s = readBmpFile(dir.file("pic.bmp"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pixelsOf(s), kPicture);
    cairo_surface_destroy(s);
    // Both a missing file and an empty one must give null.
    EXPECT_EQ(readBmpFile(dir.file("none.bmp")), nullptr);
    dir.write("empty.bmp", "");
    EXPECT_EQ(readBmpFile(dir.file("empty.bmp")), nullptr);
}

} // namespace
} // namespace tv::test
