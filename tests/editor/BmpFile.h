// Tiny Windows bitmaps made by the tests: 8-bit with a palette, 24 and 32
// bit, stored bottom-up or top-down.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::test {

// Pixels are 0xAARRGGBB, row by row from the top.
inline std::string bmpFile(int width, int height, int bits, const std::vector<uint32_t>& pixels, bool topDown = false,
                           bool alphaMask = false)
{
    // Writes the value low byte first, as every BMP header field is little-endian; le32 below does
    // the same for four bytes.
    auto le16 = [](std::string& s, unsigned v) {
        s += char(v & 255);
        s += char((v >> 8) & 255);
    };
    auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 255);
    };
    // For 8 bits the palette holds each distinct pixel value once, in the order first met, and a
    // pixel's index is its place in this list.
    std::vector<uint32_t> palette;
    if (bits == 8)
        for (uint32_t p : pixels)
            if (std::find(palette.begin(), palette.end(), p) == palette.end())
                palette.push_back(p);
    // 40 bytes is the plain info header; with a mask the 108-byte form is written, which carries
    // the four channel masks.
    const uint32_t infoSize = alphaMask ? 108 : 40;
    const uint32_t paletteBytes = uint32_t(palette.size()) * 4;
    // Rows are padded to a whole number of 4-byte words: width 3 at 24 bits gives (72 + 31) / 32 =
    // 3 words, so 12 bytes for 9 bytes of pixels; at 8 bits it gives 4 bytes.
    const uint32_t rowBytes = uint32_t(((width * bits + 31) / 32) * 4);
    // 14 is the size of the file header before the info header.
    const uint32_t pixelOffset = 14 + infoSize + paletteBytes;
    std::string f = "BM";
    le32(f, pixelOffset + rowBytes * uint32_t(height));
    le32(f, 0);
    le32(f, pixelOffset);
    le32(f, infoSize);
    le32(f, uint32_t(width));
    // A negative height marks rows stored top-down.
    le32(f, uint32_t(topDown ? -height : height));
    le16(f, 1);
    le16(f, unsigned(bits));
    // Compression 3 says bit masks follow; 0 is uncompressed.
    le32(f, alphaMask ? 3 : 0);
    le32(f, rowBytes * uint32_t(height));
    le32(f, 2835);
    le32(f, 2835);
    // Colours used: the palette length, and 0 when there is no palette.
    le32(f, uint32_t(palette.size()));
    le32(f, 0);
    if (alphaMask) {
        // Masks for red, green, blue and alpha, matching the 0xAARRGGBB pixel layout.
        le32(f, 0x00ff0000);
        le32(f, 0x0000ff00);
        le32(f, 0x000000ff);
        le32(f, 0xff000000);
        // 40 bytes of the basic header plus 16 of masks make 56; the rest of the 108 is
        // zero-filled.
        f.append(infoSize - 56, '\0');
    }
    for (uint32_t p : palette)
        le32(f, p & 0xffffff);
    for (int row = 0; row < height; ++row) {
        // A bottom-up file stores the picture's last row first.
        const int y = topDown ? row : height - 1 - row;
        std::string line;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            if (bits == 8) {
                line += char(std::find(palette.begin(), palette.end(), p) - palette.begin());
            } else {
                // Colour bytes go blue first, then green and red, with alpha as the fourth byte at
                // 32 bits.
                line += char(p & 255);
                line += char((p >> 8) & 255);
                line += char((p >> 16) & 255);
                if (bits == 32)
                    line += char(p >> 24);
            }
        }
        // Pads the row with zeros up to rowBytes.
        line.resize(rowBytes, '\0');
        f += line;
    }
    return f;
}

} // namespace tv::test
