/*
 * Implements StringBuffer so that every change to length or storage goes through splice. splice
 * reallocates only when the new length needs a larger block, then moves the tail, copies in the
 * source and writes the terminator. The block size is never stored: blockFor derives it from the
 * length, and text, capacity and splice all rely on that rule. Positions given by callers are
 * 1-based and pass through clampPosition and clampCount before becoming 0-based offsets for
 * splice.
 */
#include "util/StringBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

namespace tv {

namespace {

// Keeps length + kBlock inside blockFor from overflowing size_t.
constexpr std::size_t kMaxLength = std::numeric_limits<std::size_t>::max() - StringBuffer::kBlock;

std::size_t blockFor(std::size_t length) noexcept
{
    // Rounds the length plus a terminator up to a multiple of 256. Lengths 0 and 255 both give
    // 256, and length 256 gives 512.
    return (length + StringBuffer::kBlock) & ~(StringBuffer::kBlock - 1);
}

bool isBlank(char c) noexcept
{
    // Cast first: with a signed char, UTF-8 lead bytes would be negative
    // and count as blanks.
    return static_cast<unsigned char>(c) <= 32;
}

// Clamps a 1-based position into [1, last] without converting a negative
// long into a huge size_t.
std::size_t clampPosition(long pos, std::size_t last) noexcept
{
    if (pos < 1) {
        return 1;
    }
    // Any position of 0 or less becomes 1. With last at 5, a position of 9 becomes 5.
    return std::min(static_cast<std::size_t>(pos), last);
}

std::size_t clampCount(long count, std::size_t available) noexcept
{
    if (count <= 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(count), available);
}

int compareBytes(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept
{
    const std::size_t common = std::min(aLength, bLength);
    if (common > 0) {
        const int r = std::memcmp(a, b, common);
        if (r != 0) {
            // memcmp compares bytes as unsigned, so UTF-8 bytes sort after ASCII. The sign is then
            // reduced to -1 or 1.
            return r < 0 ? -1 : 1;
        }
    }
    if (aLength == bLength) {
        return 0;
    }
    return aLength < bLength ? -1 : 1;
}

}  // namespace

StringBuffer::StringBuffer(const char* text)
{
    assign(text);
}

StringBuffer::StringBuffer(const char* bytes, std::size_t count)
{
    assign(bytes, count);
}

StringBuffer::StringBuffer(const StringBuffer& other)
{
    assign(other);
}

StringBuffer::StringBuffer(StringBuffer&& other) noexcept
    : data_(other.data_), length_(other.length_)
{
    // The source is left empty with no block, so its destructor frees nothing.
    other.data_ = nullptr;
    other.length_ = 0;
}

StringBuffer::~StringBuffer()
{
    std::free(data_);
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other)
{
    assign(other);
    return *this;
}

StringBuffer& StringBuffer::operator=(StringBuffer&& other) noexcept
{
    // Without this check, a self-move would free the block and then keep it.
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        length_ = other.length_;
        other.data_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

StringBuffer& StringBuffer::operator=(const char* text)
{
    assign(text);
    return *this;
}

void StringBuffer::assign(const char* text)
{
    assign(text, text ? std::strlen(text) : 0);
}

void StringBuffer::assign(const char* bytes, std::size_t count)
{
    splice(0, length_, bytes, bytes ? count : 0);
}

void StringBuffer::assign(const StringBuffer& other)
{
    splice(0, length_, other.data_, other.length_);
}

void StringBuffer::append(const char* text)
{
    append(text, text ? std::strlen(text) : 0);
}

void StringBuffer::append(const char* bytes, std::size_t count)
{
    splice(length_, 0, bytes, bytes ? count : 0);
}

void StringBuffer::append(const StringBuffer& other)
{
    splice(length_, 0, other.data_, other.length_);
}

StringBuffer& StringBuffer::operator+=(const char* text)
{
    append(text);
    return *this;
}

StringBuffer& StringBuffer::operator+=(const StringBuffer& other)
{
    append(other);
    return *this;
}

std::size_t StringBuffer::capacity() const noexcept
{
    // After shrinking, the real block may be larger than this. Only the size the length guarantees
    // is reported.
    return data_ ? blockFor(length_) : 0;
}

const char* StringBuffer::text()
{
    if (!data_) {
        // kBlock equals blockFor(0), so this pointer stays valid until the length passes 255.
        data_ = static_cast<char*>(std::malloc(kBlock));
        if (!data_) {
            throw std::bad_alloc();
        }
        data_[0] = '\0';
    }
    return data_;
}

void StringBuffer::resize(std::size_t newLength)
{
    if (newLength <= length_) {
        setLengthShrinking(newLength);
        return;
    }
    const std::size_t oldLength = length_;
    // Growing passes no source, so splice leaves the new bytes unset; the memset zeroes them.
    splice(length_, 0, nullptr, newLength - length_);
    std::memset(data_ + oldLength, 0, newLength - oldLength);
}

void StringBuffer::clear() noexcept
{
    setLengthShrinking(0);
}

char StringBuffer::charAt(long pos) const noexcept
{
    if (length_ == 0) {
        return '\0';
    }
    return data_[clampPosition(pos, length_) - 1];
}

StringBuffer StringBuffer::mid(long start, long count) const
{
    if (length_ == 0) {
        return {};
    }
    // Capping at length + 1 lets a start just past the end give an empty result. For "hello",
    // mid(4, 10) gives "lo" and mid(9, 2) gives "".
    const std::size_t from = clampPosition(start, length_ + 1);
    const std::size_t n = clampCount(count, length_ + 1 - from);
    return StringBuffer(data_ + from - 1, n);
}

void StringBuffer::erase(long pos, long count)
{
    if (length_ == 0) {
        return;
    }
    const std::size_t from = clampPosition(pos, length_ + 1);
    const std::size_t n = clampCount(count, length_ + 1 - from);
    if (n > 0) {
        // The same clamping means erase(3, 100) on "hello" leaves "he".
        splice(from - 1, n, nullptr, 0);
    }
}

void StringBuffer::insert(long pos, const char* text)
{
    if (text && *text) {
        splice(clampPosition(pos, length_ + 1) - 1, 0, text, std::strlen(text));
    }
}

void StringBuffer::insert(long pos, const StringBuffer& other)
{
    if (other.length_ > 0) {
        splice(clampPosition(pos, length_ + 1) - 1, 0, other.data_, other.length_);
    }
}

std::size_t StringBuffer::find(const char* needle, std::size_t from) const noexcept
{
    if (!needle || !*needle || length_ == 0) {
        return 0;
    }
    from = std::max<std::size_t>(from, 1);
    if (from > length_) {
        return 0;
    }
    const std::size_t at = view().find(needle, from - 1);
    // Turns the 0-based view index into a 1-based one, leaving 0 free to mean not found.
    return at == std::string_view::npos ? 0 : at + 1;
}

StringBuffer StringBuffer::lower() const
{
    StringBuffer result(*this);
    for (std::size_t i = 0; i < result.length_; ++i) {
        const char c = result.data_[i];
        if (c >= 'A' && c <= 'Z') {
            result.data_[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

int StringBuffer::compare(const char* text) const noexcept
{
    if (!text) {
        text = "";
    }
    // strlen stops at the first zero byte of text, so only this side can carry embedded zeros.
    return compareBytes(c_str(), length_, text, std::strlen(text));
}

int StringBuffer::compare(const StringBuffer& other) const noexcept
{
    return compareBytes(c_str(), length_, other.c_str(), other.length_);
}

void StringBuffer::trim()
{
    std::size_t end = length_;
    while (end > 0 && isBlank(data_[end - 1])) {
        --end;
    }
    // Cutting the end first needs no copying. The leading blanks then go in a single splice.
    setLengthShrinking(end);
    trimStart();
}

void StringBuffer::trimStart()
{
    std::size_t start = 0;
    while (start < length_ && isBlank(data_[start])) {
        ++start;
    }
    if (start > 0) {
        splice(0, start, nullptr, 0);
    }
}

void StringBuffer::removeBlanks()
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length_; ++i) {
        if (!isBlank(data_[i])) {
            data_[kept++] = data_[i];
        }
    }
    setLengthShrinking(kept);
}

void StringBuffer::splice(std::size_t at, std::size_t count, const char* src, std::size_t srcLength)
{
    // Appending or inserting a piece of ourselves: the realloc or memmove
    // below would pull the source out from under us, so copy it first.
    // std::less gives a total order even for unrelated pointers.
    if (src && srcLength > 0 && data_ && !std::less<const char*>()(src, data_)
        && std::less<const char*>()(src, data_ + length_ + 1)) {
        const StringBuffer copy(src, srcLength);
        splice(at, count, copy.data_, copy.length_);
        return;
    }

    // Every caller keeps at + count within the current length, so kept and tail below cannot wrap
    // around.
    const std::size_t kept = length_ - count;
    // Written as a subtraction so that the check itself cannot overflow.
    if (srcLength > kMaxLength - kept) {
        throw std::length_error("StringBuffer too long");
    }
    const std::size_t newLength = kept + srcLength;
    // Emptying a string that never allocated stays free of any allocation.
    if (newLength == 0 && !data_) {
        return;
    }
    // Compares blocks, not lengths. "abc" growing to 200 bytes stays in its 256-byte block, while
    // a length of 256 needs 512.
    if (!data_ || blockFor(newLength) > blockFor(length_)) {
        auto* grown = static_cast<char*>(std::realloc(data_, blockFor(newLength)));
        if (!grown) {
            throw std::bad_alloc();
        }
        data_ = grown;
    }
    const std::size_t tail = length_ - at - count;
    // realloc runs first so the tail has room when it moves right. A replacement of equal size
    // leaves the tail where it is.
    if (tail > 0 && srcLength != count) {
        std::memmove(data_ + at + srcLength, data_ + at + count, tail);
    }
    if (src && srcLength > 0) {
        std::memcpy(data_ + at, src, srcLength);
    }
    length_ = newLength;
    // There is always room here, because blockFor(newLength) is larger than newLength.
    data_[length_] = '\0';
}

void StringBuffer::setLengthShrinking(std::size_t newLength) noexcept
{
    // Without a block the length is already 0, so there is nothing to cut.
    if (data_) {
        length_ = newLength;
        data_[length_] = '\0';
    }
}

StringBuffer operator+(const StringBuffer& a, const StringBuffer& b)
{
    // Copies the left side and appends the right. In the char* forms, a null pointer acts as an
    // empty string.
    StringBuffer result(a);
    result.append(b);
    return result;
}

StringBuffer operator+(const StringBuffer& a, const char* b)
{
    StringBuffer result(a);
    result.append(b);
    return result;
}

StringBuffer operator+(const char* a, const StringBuffer& b)
{
    StringBuffer result(a);
    result.append(b);
    return result;
}

}  // namespace tv
