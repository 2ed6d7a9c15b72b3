/*
 * Decodes a Windows bitmap held in memory into a Cairo ARGB32 image surface. readBmp checks the
 * "BM" signature, the info header and every declared offset and size against the buffer, then
 * reads the palette or the bit-field masks, and converts each row into the surface. Bottom-up rows
 * are flipped on the way. readBmpFile caps the file's size, reads all of its bytes and hands them
 * to readBmp.
 */
#include "editor/BmpReader.h"

#include <vector>

#include "util/BinaryFile.h"

namespace tv {

namespace {

// The info header starts right after these 14 bytes, so every `info + n` offset below counts from
// data + 14.
constexpr size_t kFileHeader = 14;
// Compression codes of the BMP format: 0 is uncompressed, 3 is bit fields.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;

// Width and height are signed in the header; a negative height marks a top-down file.
int32_t readLE32s(const uint8_t* p)
{
    return int32_t(readLE32(p));
}

} // namespace

cairo_surface_t* readBmp(const uint8_t* data, size_t size)
{
    // The 26-byte minimum covers the reads at data + 10 and data + 14. The fields at info + 32 are
    // read only after the info size is checked.
    if (!data || size < kFileHeader + 12 || data[0] != 'B' || data[1] != 'M')
        return nullptr;
    const uint32_t pixelOffset = readLE32(data + 10);
    const uint32_t infoSize = readLE32(data + 14);
    // The old core header (12 bytes) is not used by anything that makes
    // themes; from 40 bytes on the fields below are where we read them.
    if (infoSize < 40 || infoSize > size - kFileHeader)
        return nullptr;
    const uint8_t* info = data + kFileHeader;
    const int32_t width = readLE32s(info + 4);
    const int32_t rawHeight = readLE32s(info + 8);
    const uint16_t planes = readLE16(info + 12);
    const uint16_t bits = readLE16(info + 14);
    const uint32_t compression = readLE32(info + 16);
    uint32_t paletteCount = readLE32(info + 32);
    // INT32_MIN is refused because its negation below would overflow.
    if (planes != 1 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return nullptr;
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    // With sides capped at 8192 and at most 32 bits per pixel, the row and image sizes below stay
    // well inside size_t.
    if (width > kBmpMaxSide || height > kBmpMaxSide)
        return nullptr;
    if (bits != 8 && bits != 24 && bits != 32)
        return nullptr;
    if (!(compression == kBiRgb || (compression == kBiBitFields && bits == 32)))
        return nullptr;

    // Bit fields of a 32-bit file: accepted only in the ordinary layout.
    if (compression == kBiBitFields) {
        // In a 40-byte header the three masks follow it; in headers of 52 bytes and up they sit at
        // offset 40 inside it. Both start at data + 54 when the header is exactly 40 bytes.
        const size_t masksAt = infoSize >= 52 ? kFileHeader + 40 : kFileHeader + infoSize;
        if (masksAt + 12 > size)
            return nullptr;
        if (readLE32(data + masksAt) != 0x00ff0000 || readLE32(data + masksAt + 4) != 0x0000ff00 ||
            readLE32(data + masksAt + 8) != 0x000000ff)
            return nullptr;
    }
    bool useAlpha = false;
    // Headers of 56 bytes and up carry an alpha mask at info + 52. Only a full top-byte mask turns
    // alpha on; otherwise every pixel is opaque.
    if (bits == 32 && infoSize >= 56)
        useAlpha = readLE32(info + 52) == 0xff000000u;

    uint32_t palette[256] = {};
    if (bits == 8) {
        // A count of 0 in the header means a full 256-entry palette.
        if (paletteCount == 0)
            paletteCount = 256;
        if (paletteCount > 256)
            return nullptr;
        const size_t paletteAt = kFileHeader + infoSize;
        if (paletteAt + size_t(paletteCount) * 4 > size)
            return nullptr;
        for (uint32_t i = 0; i < paletteCount; ++i) {
            const uint8_t* e = data + paletteAt + i * 4;
            // Palette entries are stored blue, green, red, reserved; they are made opaque here.
            palette[i] = 0xff000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
    }

    // Rows are padded to 4 bytes. Example: width 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes (9 of pixels, 3 of padding).
    const size_t rowBytes = ((size_t(width) * bits + 31) / 32) * 4;
    const size_t pixelBytes = rowBytes * size_t(height);
    // The check is written as a subtraction so that pixelOffset + pixelBytes cannot overflow.
    if (pixelOffset > size || pixelBytes > size - pixelOffset)
        return nullptr;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < height; ++y) {
        // A bottom-up file stores its last row first, so surface row y reads file row height - 1 -
        // y.
        const uint8_t* src = data + pixelOffset + rowBytes * size_t(topDown ? y : height - 1 - y);
        // Cairo's stride can exceed width * 4, so output rows are addressed by stride.
        auto* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(stride));
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v;
            if (bits == 8) {
                const uint8_t index = src[x];
                // An index beyond the palette's entries gives opaque black.
                v = index < paletteCount ? palette[index] : 0xff000000u;
            } else if (bits == 24) {
                const uint8_t* p = src + size_t(x) * 3;
                v = 0xff000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            } else {
                const uint8_t* p = src + size_t(x) * 4;
                const uint32_t a = useAlpha ? p[3] : 255;
                // Cairo's ARGB32 is premultiplied, so each channel is scaled by alpha with
                // rounding. Example: c = 200, a = 128 gives (25600 + 127) / 255 = 100.
                auto mul = [a](uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
                v = (a << 24) | (mul(p[2]) << 16) | (mul(p[1]) << 8) | mul(p[0]);
            }
            dst[x] = v;
        }
    }
    // Tells Cairo that its pixel data was written directly.
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* readBmpFile(const std::string& path)
{
    BinaryFile file(path);
    if (!file.isOpen())
        return nullptr;
    // The largest bitmap we take, with room for its headers and palette.
    const int64_t limit = int64_t(kBmpMaxSide) * kBmpMaxSide * 4 + 4096;
    // The limit is 8192 * 8192 * 4 + 4096 = 268,439,552 bytes. Empty files are refused too.
    if (file.size() <= 0 || file.size() > limit)
        return nullptr;
    std::vector<uint8_t> bytes(size_t(file.size()));
    // A short read gives null.
    if (file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
        return nullptr;
    return readBmp(bytes.data(), bytes.size());
}

} // namespace tv
