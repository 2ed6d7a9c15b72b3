/*
 * Checks ByteView's bounds-checked reads over a ten-byte buffer: integers of each width in both
 * byte orders, signed and floating forms, range checks at extreme offsets, slices, and text and
 * tag matching. A read that runs partly outside keeps the bytes that are inside and zero-fills the
 * rest. It then returns false.
 */
#include "util/ByteView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tv {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Bytes 01 to 0a make the position of every byte visible in a read value.
const uint8_t kBytes[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};

// One unsigned read of `width` bytes in either order, with its flag.
struct Read {
    uint64_t value;
    bool inside;
};
// Dispatches on width to the typed readBE or readLE overload; any width other than 1, 2 or 4 reads
// eight bytes.
Read readWidth(const ByteView& v, int64_t at, int width, bool bigEndian)
{
    // Value-initialised so both fields start at zero.
    Read r{};
    switch (width) {
    case 1: { uint8_t x; r.inside = bigEndian ? v.readBE(at, x) : v.readLE(at, x); r.value = x; break; }
    case 2: { uint16_t x; r.inside = bigEndian ? v.readBE(at, x) : v.readLE(at, x); r.value = x; break; }
    case 4: { uint32_t x; r.inside = bigEndian ? v.readBE(at, x) : v.readLE(at, x); r.value = x; break; }
    default: { uint64_t x; r.inside = bigEndian ? v.readBE(at, x) : v.readLE(at, x); r.value = x; break; }
    }
    return r;
}

TEST(ByteView, ReadsInsideAndZeroFillsOutside)
{
    struct Case {
        int64_t at;
        int width;
        uint64_t le, be;
        bool inside;
    };
    // Partial cases trace byte by byte. At -1 with width 2, byte -1 is zero and byte 0 is 01,
    // giving 0x0100 little-endian and 0x0001 big-endian. At -4 with width 8, the four low bytes
    // are zero, so 01 lands at bit 32.
    const Case cases[] = {
        {0, 1, 0x01, 0x01, true},
        {0, 2, 0x0201, 0x0102, true},
        {0, 4, 0x04030201, 0x01020304, true},
        {0, 8, 0x0807060504030201, 0x0102030405060708, true},
        // Ending exactly at the end.
        {9, 1, 0x0a, 0x0a, true},
        {8, 2, 0x0a09, 0x090a, true},
        {6, 4, 0x0a090807, 0x0708090a, true},
        {2, 8, 0x0a09080706050403, 0x030405060708090a, true},
        // One byte past it: the bytes inside are kept, the rest are zero.
        {10, 1, 0, 0, false},
        {9, 2, 0x000a, 0x0a00, false},
        {7, 4, 0x000a0908, 0x08090a00, false},
        {3, 8, 0x000a090807060504, 0x0405060708090a00, false},
        // Before the start.
        {-1, 1, 0, 0, false},
        {-1, 2, 0x0100, 0x0001, false},
        {-4, 8, 0x0403020100000000, 0x0000000001020304, false},
        {-8, 8, 0, 0, false},
        // Offsets whose sum with the width would wrap.
        {kMax, 1, 0, 0, false},
        {kMax - 3, 4, 0, 0, false},
        {kMax - 7, 8, 0, 0, false},
        {kMin, 8, 0, 0, false},
        {kMin + 1, 2, 0, 0, false},
        // A size_t offset of SIZE_MAX becomes -1: still only the bytes inside.
        {int64_t(SIZE_MAX), 4, 0x03020100, 0x00010203, false},
    };
    const ByteView view(kBytes, sizeof kBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + " width " + std::to_string(c.width));
        const Read le = readWidth(view, c.at, c.width, false);
        const Read be = readWidth(view, c.at, c.width, true);
        EXPECT_EQ(le.value, c.le);
        EXPECT_EQ(be.value, c.be);
        EXPECT_EQ(le.inside, c.inside);
        EXPECT_EQ(be.inside, c.inside);
        // has(at, width) must agree with the flag that the typed reads return.
        EXPECT_EQ(view.has(c.at, c.width), c.inside);
        // The value forms give the same zero-filled result.
        if (c.width == 4) {
            // The value-returning forms take the same zero-filled path as readLE and readBE.
            EXPECT_EQ(view.u32le(c.at), c.le);
            EXPECT_EQ(view.u32be(c.at), c.be);
        }
    }
}

TEST(ByteView, RangeChecksNeverWrap)
{
    struct Case {
        int64_t at, count;
        bool inside;
    };
    // has(at, count) is true only for 0 <= at, 0 <= count and at + count <= 10. {10, 0} is an
    // empty range at the end and counts as inside. Cases like {kMax, 1} would overflow a plain
    // sum.
    const Case cases[] = {
        {0, 10, true},  {10, 0, true},    {0, 11, false},  {11, 0, false},     {9, 2, false},
        {-1, 1, false}, {5, -1, false},   {1, kMax, false}, {kMax, 1, false},  {kMax, kMax, false},
        {kMin, kMax, false}, {kMax, kMin, false},
    };
    const ByteView view(kBytes, sizeof kBytes);
    for (const Case& c : cases)
        EXPECT_EQ(view.has(c.at, c.count), c.inside) << c.at << " + " << c.count;
}

TEST(ByteView, SignedAndFloatingValues)
{
    // ff fe is -2 big-endian. 3f c0 00 00 at offset 2 is 1.5f big-endian, and 00 00 c0 3f at
    // offset 6 is 1.5f little-endian. 3f f8 followed by six zeros is 1.5 as a double.
    const uint8_t bytes[] = {0xff, 0xfe, 0x3f, 0xc0, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x3f,
                             0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
    const ByteView v(bytes, sizeof bytes);
    EXPECT_EQ(v.s8(0), -1);
    EXPECT_EQ(v.s16be(0), -2);
    EXPECT_EQ(v.s16le(0), int16_t(0xfeff));
    EXPECT_EQ(v.s32be(0), int32_t(0xfffe3fc0));
    EXPECT_EQ(v.f32be(2), 1.5f);
    EXPECT_EQ(v.f32le(6), 1.5f);
    EXPECT_EQ(v.f64be(10), 1.5);
    EXPECT_EQ(v.u64be(10), 0x3ff8000000000000u);
    // At offset 16 only two bytes are inside; they and the zero fill are all zero bits, giving
    // 0.0f.
    EXPECT_EQ(v.f32be(16), 0.0f); // half outside: the zero-filled bits
}

TEST(ByteView, SlicesStayInsideTheirParent)
{
    struct Case {
        int64_t at, count;
        size_t size;
        uint8_t first;
    };
    // A slice clamps its count to what remains of the parent: {8, 5} keeps 2 bytes and {3, kMax}
    // keeps 7. A start outside, or a count of zero or less, gives an empty slice, whose u8(0)
    // reads 0.
    const Case cases[] = {
        {2, 3, 3, 0x03}, {0, 10, 10, 0x01}, {8, 5, 2, 0x09}, {3, kMax, 7, 0x04},
        {10, 1, 0, 0},   {-1, 3, 0, 0},     {kMax, 1, 0, 0}, {4, 0, 0, 0},     {4, -1, 0, 0},
    };
    const ByteView view(kBytes, sizeof kBytes);
    for (const Case& c : cases) {
        const ByteView s = view.slice(c.at, c.count);
        EXPECT_EQ(s.size(), c.size) << c.at << " + " << c.count;
        EXPECT_EQ(s.u8(0), c.first) << c.at << " + " << c.count;
    }
    // A read through a slice ends at the slice's end, not the parent's.
    uint32_t x = 0;
    // The slice holds 03 04 05, so a four-byte read is partial: it returns false with 0x00050403.
    EXPECT_FALSE(view.slice(2, 3).readLE(0, x));
    EXPECT_EQ(x, 0x00050403u);
    EXPECT_TRUE(view.slice(2, 4).readBE(0, x));
    EXPECT_EQ(x, 0x03040506u);
    // An empty view reads nothing and does not fault.
    const ByteView none;
    // x still holds 0x03040506 here, so the expected 0 shows that a failed read overwrites its
    // output.
    EXPECT_FALSE(none.readLE(0, x));
    EXPECT_EQ(x, 0u);
    EXPECT_TRUE(none.slice(0, 4).empty());
    EXPECT_EQ(none.text(0, 8), "");
}

TEST(ByteView, TextsAndTags)
{
    const uint8_t bytes[] = {'R', 'I', 'F', 'F', 'a', 'b', 0, 'c', 'd'};
    const ByteView v(bytes, sizeof bytes);
    struct Case {
        int64_t at;
        size_t limit;
        const char* text;
    };
    // text(at, limit) stops at a zero byte, at limit, or at the end. {4, 1} gives "a" and {4, 16}
    // stops at the zero after "ab". Starts outside give "".
    const Case cases[] = {
        {4, 16, "ab"}, {4, 1, "a"}, {7, 16, "cd"}, {7, SIZE_MAX, "cd"}, {9, 4, ""}, {-1, 4, ""}, {kMax, 4, ""},
        {0, 4, "RIFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(v.text(c.at, c.limit), c.text) << c.at;
    EXPECT_TRUE(v.is(0, "RIFF"));
    EXPECT_FALSE(v.is(1, "RIFF"));
    EXPECT_TRUE(v.is(7, "cd"));
    // is() needs the whole tag inside the view; a prefix match that runs past the end does not
    // count.
    EXPECT_FALSE(v.is(7, "cde")); // runs past the end
    EXPECT_FALSE(v.is(-1, "R"));
    EXPECT_FALSE(v.is(kMax, "R"));
}

} // namespace
} // namespace tv
