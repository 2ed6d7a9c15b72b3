/*
 * Checks StringBuffer. Storage is allocated lazily in multiples of 256 bytes. Length, not a
 * terminating zero, governs copy, append, find and compare. Positions are 1-based and clamped into
 * range. Sources that alias the buffer itself must still work. Text operations are ASCII-only and
 * treat bytes as unsigned.
 */
#include "util/StringBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tv {
namespace {

using namespace std::string_view_literals;

// Checks contents and that the terminator sits right after the last byte,
// which every C API handed text() relies on.
void expectText(const StringBuffer& s, std::string_view expected)
{
    EXPECT_EQ(s.view(), expected);
    EXPECT_EQ(s.length(), expected.size());
    // Reads one past the length, which is valid only because the buffer keeps a terminator there.
    EXPECT_EQ(s.c_str()[s.length()], '\0');
}

// ---------------------------------------------------------------- storage

TEST(StringBufferStorage, EmptyStringsHoldNoStorageUntilTextIsAsked)
{
    // Three ways of making an empty string; none allocates, and c_str() still returns "".
    StringBuffer fresh;
    StringBuffer fromEmptyText("");
    StringBuffer fromNull(static_cast<const char*>(nullptr));
    for (StringBuffer* s : {&fresh, &fromEmptyText, &fromNull}) {
        EXPECT_EQ(s->data(), nullptr);
        EXPECT_EQ(s->length(), 0u);
        EXPECT_EQ(s->capacity(), 0u);
        EXPECT_STREQ(s->c_str(), "");
        EXPECT_EQ(s->data(), nullptr) << "c_str() must not allocate";
    }

    const char* text = fresh.text();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    // The first text() call allocates one 256-byte block even for empty text.
    EXPECT_EQ(fresh.capacity(), 256u);
    EXPECT_EQ(fresh.text(), text) << "a second call must reuse the block";
}

TEST(StringBufferStorage, BlockIsSmallestMultipleOf256AboveLength)
{
    struct Case {
        std::size_t length;
        std::size_t capacity;
    };
    // Capacity is (length / 256 + 1) * 256, leaving room for the terminator. So 255 fits in 256,
    // 256 needs 512, and 1000 gives 1024.
    const Case cases[] = {
        {1, 256}, {255, 256}, {256, 512}, {511, 512}, {512, 768}, {1000, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const StringBuffer built(std::string(c.length, 'x').c_str());
        EXPECT_EQ(built.capacity(), c.capacity);
        StringBuffer resized;
        resized.resize(c.length);
        EXPECT_EQ(resized.capacity(), c.capacity);
    }
}

TEST(StringBufferStorage, ReallocatesOnlyWhenTheChangeDoesNotFit)
{
    StringBuffer s("a");
    const char* block = s.data();
    // Lengths 2 to 255 all fit the first block, so its address must not change.
    for (int i = 2; i <= 255; ++i) {
        s.append("b");
        ASSERT_EQ(s.data(), block) << "length " << i;
    }
    EXPECT_EQ(s.capacity(), 256u);

    s.append("c");
    EXPECT_EQ(s.length(), 256u);
    EXPECT_EQ(s.capacity(), 512u);

    // Shrinking keeps the block, and regrowing up to what the new length
    // guarantees does not move it.
    s.resize(600);
    block = s.data();
    // 1-based position 6 erases everything after the first five bytes "abbbb"; the oversized count
    // is clamped.
    s.erase(6, 1000);
    EXPECT_EQ(s.data(), block);
    // 5 + 250 = 255 bytes still fit the 768-byte block left by resize(600).
    s.append(std::string(250, 'z').c_str());
    EXPECT_EQ(s.data(), block);
    expectText(s, "abbbb" + std::string(250, 'z'));
}

TEST(StringBufferStorage, ResizeZeroFillsGrowthAndTruncates)
{
    StringBuffer s("abc");
    s.resize(300);
    ASSERT_EQ(s.length(), 300u);
    EXPECT_EQ(s.view().substr(0, 3), "abc");
    for (std::size_t i = 3; i < 300; ++i) {
        ASSERT_EQ(s.data()[i], '\0') << i;
    }
    s.resize(2);
    expectText(s, "ab");
    // Bytes beyond a truncation must not come back on regrowth.
    s.resize(3);
    expectText(s, "ab\0"sv);
}

// ------------------------------------------------ building and copying

TEST(StringBufferBuild, EmbeddedZerosAreKeptThroughEveryCopy)
{
    // The length form keeps the zero byte as content.
    const StringBuffer s("a\0b", 3);
    expectText(s, "a\0b"sv);
    EXPECT_EQ(s.charAt(2), '\0');

    StringBuffer copy(s);
    expectText(copy, "a\0b"sv);
    copy.append("\0c", 2);
    expectText(copy, "a\0b\0c"sv);
    copy.append(s);
    expectText(copy, "a\0b\0ca\0b"sv);

    StringBuffer assigned;
    assigned = s;
    expectText(assigned, "a\0b"sv);
    expectText(s + s, "a\0ba\0b"sv);
    // mid is 1-based: position 2 for two bytes takes the zero and 'b'.
    expectText(s.mid(2, 2), "\0b"sv);
}

TEST(StringBufferBuild, CopiesAreIndependentAndMovesEmptyTheSource)
{
    StringBuffer original("keep");
    StringBuffer copy(original);
    copy.append(" changed");
    copy.insert(1, "X");
    expectText(original, "keep");
    EXPECT_NE(copy.data(), original.data());

    StringBuffer moved(std::move(copy));
    expectText(moved, "Xkeep changed");
    // A moved-from buffer holds no block and has length zero.
    EXPECT_EQ(copy.data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copy.length(), 0u);

    StringBuffer target("old contents");
    target = std::move(moved);
    expectText(target, "Xkeep changed");
    EXPECT_EQ(moved.data(), nullptr);  // NOLINT(bugprone-use-after-move)

    // A moved-from string is usable again.
    moved.append("again");
    expectText(moved, "again");
}

TEST(StringBufferBuild, AppendAssignAndConcatenate)
{
    StringBuffer s;
    s.append("ab");
    s += "cd";
    s += StringBuffer("ef");
    s.append("ghij", 2);
    expectText(s, "abcdefgh");

    s.assign("xy");
    expectText(s, "xy");
    s.assign("12345", 3);
    expectText(s, "123");
    s.assign(StringBuffer());
    expectText(s, "");
    s = "text";
    expectText(s, "text");

    expectText(StringBuffer("a") + StringBuffer("b"), "ab");
    expectText(StringBuffer("a") + "b", "ab");
    expectText("a" + StringBuffer("b"), "ab");
    expectText(StringBuffer() + StringBuffer(), "");
}

// Sources that point into the string itself must survive the reallocation
// and the shifting that the change causes.
TEST(StringBufferBuild, SourcesInsideTheStringItself)
{
    const std::string base(200, 'q');

    StringBuffer doubled((base + "!").c_str());
    doubled.append(doubled.c_str());  // 201 -> 402 crosses into a new block
    expectText(doubled, base + "!" + base + "!");

    // Only the last character, with the append crossing into a new block.
    StringBuffer lastChar((std::string(254, 'q') + "Z").c_str());
    // Offset 254 is 'Z'. Growing from 255 to 256 bytes moves to a 512-byte block, so the source
    // must be read before the old block is released.
    lastChar.append(lastChar.c_str() + 254);
    expectText(lastChar, std::string(254, 'q') + "ZZ");

    StringBuffer appendSelf("ab");
    appendSelf.append(appendSelf);
    // append doubles "ab" to "abab", then += doubles that to "abababab".
    appendSelf += appendSelf;
    expectText(appendSelf, "abababab");

    StringBuffer tail("abcdef");
    tail.assign(tail.c_str() + 2);
    expectText(tail, "cdef");

    StringBuffer inserted((base + "XY").c_str());
    // Offset 200 is "XY", inserted before 1-based position 2, which is just after the first 'q'.
    inserted.insert(2, inserted.c_str() + 200);
    expectText(inserted, "qXY" + std::string(199, 'q') + "XY");

    StringBuffer insertSelf("ab");
    // Inserting "ab" before position 2 splits it into a + ab + b.
    insertSelf.insert(2, insertSelf);
    expectText(insertSelf, "aabb");

    StringBuffer same("same");
    const StringBuffer& alias = same;
    same = alias;
    expectText(same, "same");
}

// -------------------------------------------- 1-based positions, clamping

TEST(StringBufferPositions, CharAtClampsIntoTheString)
{
    const StringBuffer s("hello");
    // Positions below 1 clamp to the first character and positions past the end clamp to the last;
    // an empty buffer gives zero.
    const std::pair<long, char> cases[] = {
        {1, 'h'}, {2, 'e'}, {5, 'o'}, {0, 'h'}, {-3, 'h'},
        {LONG_MIN, 'h'}, {6, 'o'}, {LONG_MAX, 'o'},
    };
    for (const auto& [pos, expected] : cases) {
        EXPECT_EQ(s.charAt(pos), expected) << "pos " << pos;
    }
    EXPECT_EQ(StringBuffer().charAt(1), '\0');
    EXPECT_EQ(StringBuffer().charAt(-1), '\0');
}

TEST(StringBufferPositions, MidTakesClampedRanges)
{
    struct Case {
        long start;
        long count;
        std::string_view expected;
    };
    // Start below 1 is clamped to 1 without shortening the count, so {0, 2} gives "he". Counts
    // running past the end are cut. A start past the end, or a count of zero or less, gives "".
    // LONG_MAX values must not overflow start + count.
    const Case cases[] = {
        {1, 5, "hello"}, {2, 3, "ell"}, {5, 1, "o"},
        {0, 2, "he"}, {-100, 2, "he"}, {LONG_MIN, 1, "h"},
        {4, 100, "lo"}, {3, LONG_MAX, "llo"}, {1, LONG_MAX, "hello"},
        {6, 1, ""}, {LONG_MAX, 1, ""},
        {2, 0, ""}, {2, -1, ""}, {2, LONG_MIN, ""},
    };
    const StringBuffer s("hello");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mid(" << c.start << ", " << c.count << ")");
        expectText(s.mid(c.start, c.count), c.expected);
    }
    expectText(StringBuffer().mid(1, 3), "");
}

TEST(StringBufferPositions, EraseRemovesClampedRanges)
{
    struct Case {
        long pos;
        long count;
        std::string_view expected;
    };
    // erase clamps like mid: {LONG_MIN, 2} removes "he". A start past the end or a count of zero
    // or less leaves the text unchanged.
    const Case cases[] = {
        {1, 1, "ello"}, {2, 3, "ho"}, {5, 1, "hell"}, {1, 5, ""},
        {0, 1, "ello"}, {LONG_MIN, 2, "llo"},
        {4, 100, "hel"}, {1, LONG_MAX, ""},
        {6, 1, "hello"}, {LONG_MAX, LONG_MAX, "hello"},
        {1, 0, "hello"}, {1, -1, "hello"}, {3, LONG_MIN, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "erase(" << c.pos << ", " << c.count << ")");
        StringBuffer s("hello");
        s.erase(c.pos, c.count);
        expectText(s, c.expected);
    }
    StringBuffer empty;
    empty.erase(1, 1);
    expectText(empty, "");
}

TEST(StringBufferPositions, InsertGoesBeforeTheClampedPosition)
{
    struct Case {
        long pos;
        const char* text;
        std::string_view expected;
    };
    // Positions past the end append and positions below 1 prepend. Empty or null text changes
    // nothing.
    const Case cases[] = {
        {1, "ab", "abhello"}, {3, "X", "heXllo"}, {5, "X", "hellXo"},
        {6, "!", "hello!"}, {100, "!", "hello!"}, {LONG_MAX, "!", "hello!"},
        {0, "<", "<hello"}, {-7, "<", "<hello"}, {LONG_MIN, "<", "<hello"},
        {2, "", "hello"}, {2, nullptr, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "insert(" << c.pos << ")");
        StringBuffer s("hello");
        s.insert(c.pos, c.text);
        expectText(s, c.expected);
    }
    StringBuffer empty;
    empty.insert(5, "x");
    expectText(empty, "x");
}

TEST(StringBufferPositions, FindReturnsOneBasedPositionOrZero)
{
    struct Case {
        const char* needle;
        std::size_t from;
        std::size_t expected;
    };
    // find returns a 1-based position or 0. From 0 acts like 1. A from past the end, or SIZE_MAX,
    // finds nothing. An empty or null needle gives 0.
    const Case cases[] = {
        {"o", 1, 5}, {"o", 5, 5}, {"o", 6, 8}, {"o", 9, 0},
        {"hello world", 1, 1}, {"world", 1, 7}, {"d", 11, 11}, {"d", 12, 0},
        {"o", 0, 5}, {"o", SIZE_MAX, 0},
        {"xyz", 1, 0}, {"hello world!", 1, 0}, {"", 1, 0}, {nullptr, 1, 0},
    };
    const StringBuffer s("hello world");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "find(" << (c.needle ? c.needle : "null") << ", "
                                        << c.from << ")");
        EXPECT_EQ(s.find(c.needle, c.from), c.expected);
    }
    EXPECT_EQ(s.find("o"), 5u);
    EXPECT_EQ(StringBuffer().find("a"), 0u);
    // The search goes by length, so the zero at position 2 does not end it and "bc" is found at 3.
    EXPECT_EQ(StringBuffer("a\0bc", 4).find("bc"), 3u) << "search must go past embedded zeros";
}

// ------------------------------------------------------ text operations

TEST(StringBufferText, LowerFoldsAsciiLettersOnly)
{
    // '@', '[', '`' and '{' sit just outside the letter ranges, and the UTF-8 bytes are left as
    // they are.
    const StringBuffer s("Hello WORLD 09 @AZ[ `az{ \xC3\x84\xC3\x96");
    expectText(s.lower(), "hello world 09 @az[ `az{ \xC3\x84\xC3\x96");
    expectText(s, "Hello WORLD 09 @AZ[ `az{ \xC3\x84\xC3\x96");
    expectText(StringBuffer("A\0B", 3).lower(), "a\0b"sv);
    expectText(StringBuffer().lower(), "");
}

TEST(StringBufferText, CompareOrdersBytesAsUnsigned)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        int expected;
    };
    // Bytes compare as unsigned, so 0xE9 sorts after 'z', and 'A' (65) sorts before 'a' (97). A
    // prefix sorts first.
    const Case cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1},
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"", "a", -1},
        {"a", "", 1}, {"\xE9", "z", 1}, {"Abc", "abc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        const StringBuffer a(c.a.data(), c.a.size());
        const StringBuffer b(c.b.data(), c.b.size());
        EXPECT_EQ(a.compare(b), c.expected);
        EXPECT_EQ(a.compare(std::string(c.b).c_str()), c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a == std::string(c.b).c_str(), c.expected == 0);
    }
}

TEST(StringBufferText, CompareCountsEmbeddedZeros)
{
    const StringBuffer s("a\0b", 3);
    // The C text "a" has length 1, so the longer three-byte string compares greater.
    EXPECT_EQ(s.compare("a"), 1) << "the text ends at its zero, the string does not";
    EXPECT_FALSE(s == "a");
    EXPECT_EQ(s.compare(StringBuffer("a\0c", 3)), -1);
    EXPECT_EQ(s.compare(StringBuffer("a\0b", 3)), 0);
    // A null C string compares like empty text.
    EXPECT_EQ(StringBuffer("").compare(static_cast<const char*>(nullptr)), 0);
}

TEST(StringBufferText, BlankRemoval)
{
    struct Case {
        std::string_view input;
        std::string_view trimmed;
        std::string_view startTrimmed;
        std::string_view noBlanks;
    };
    // Blank means any byte from 0 to 32, including zero and control bytes. trim removes blanks at
    // both ends, trimStart only leading ones, and removeBlanks every one.
    const Case cases[] = {
        {"  a b  ", "a b", "a b  ", "ab"},
        {"\t\r\n x\x01y \x1f", "x\x01y", "x\x01y \x1f", "xy"},
        {"abc", "abc", "abc", "abc"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"!x!", "!x!", "!x!", "!x!"},  // '!' is 33, the first non-blank
        {" \0a\0 "sv, "a", "a\0 "sv, "a"},
        // Bytes >= 128 are never blank; as signed chars they would be.
        {" \xC3\xA4 \xA0 ", "\xC3\xA4 \xA0", "\xC3\xA4 \xA0 ", "\xC3\xA4\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        StringBuffer trimmed(c.input.data(), c.input.size());
        trimmed.trim();
        expectText(trimmed, c.trimmed);

        StringBuffer startTrimmed(c.input.data(), c.input.size());
        startTrimmed.trimStart();
        expectText(startTrimmed, c.startTrimmed);

        StringBuffer noBlanks(c.input.data(), c.input.size());
        noBlanks.removeBlanks();
        expectText(noBlanks, c.noBlanks);
    }
}

}  // namespace
}  // namespace tv
