// Bounded reading of bytes some reader already holds (a file read whole, a
// chunk's body, a header): integers and floats in either byte order, texts
// and sub-views, at offsets taken straight from a file. No offset, however
// hostile (negative, past the end, near the largest integers), reads outside
// the view.
//
// Every read has one shape: it fills its result with the bytes that are
// inside the view, zeros for those that are not, and returns whether all of
// them were inside. Formats whose fields count as zero past the end use the
// value forms (`u32be(at)` and so on), which keep that result and drop the
// flag; readers that must refuse a short field test the flag.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace tv {

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : data_(size ? data : nullptr), size_(data ? size : 0) {}
    explicit ByteView(const std::vector<uint8_t>& bytes) : ByteView(bytes.data(), bytes.size()) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Whether the `count` bytes at `at` all lie inside (false for a negative
    // offset or count). Checked by subtraction, so no sum can wrap.
    bool has(int64_t at, int64_t count) const
    {
        return at >= 0 && count >= 0 && uint64_t(at) <= size_ && uint64_t(count) <= size_ - uint64_t(at);
    }

    // Copies the `count` bytes at `at` into `out`, zero for the bytes outside
    // the view.
    bool copy(int64_t at, void* out, size_t count) const
    {
        auto* dst = static_cast<uint8_t*>(out);
        if (count)
            std::memset(dst, 0, count);
        if (at >= 0) {
            if (uint64_t(at) < size_ && count)
                std::memcpy(dst, data_ + at, std::min<uint64_t>(count, size_ - uint64_t(at)));
        } else {
            // The bytes before the start are zeros; unsigned negation has
            // no overflow, even for the lowest offset.
            const uint64_t before = uint64_t(0) - uint64_t(at);
            if (before < count && size_)
                std::memcpy(dst + before, data_, std::min<uint64_t>(count - before, size_));
        }
        return count <= uint64_t(INT64_MAX) && has(at, int64_t(count));
    }

    // An integer or floating-point value stored least (LE) or most (BE)
    // significant byte first.
    template <typename T> bool readLE(int64_t at, T& out) const { return read(at, out, false); }
    template <typename T> bool readBE(int64_t at, T& out) const { return read(at, out, true); }

    // The same reads as values, zero bytes standing in past the end.
    uint8_t u8(int64_t at) const { return has(at, 1) ? data_[at] : 0; }
    int8_t s8(int64_t at) const { return int8_t(u8(at)); }
    uint16_t u16le(int64_t at) const { return value<uint16_t>(at, false); }
    uint16_t u16be(int64_t at) const { return value<uint16_t>(at, true); }
    int16_t s16le(int64_t at) const { return value<int16_t>(at, false); }
    int16_t s16be(int64_t at) const { return value<int16_t>(at, true); }
    uint32_t u32le(int64_t at) const { return value<uint32_t>(at, false); }
    uint32_t u32be(int64_t at) const { return value<uint32_t>(at, true); }
    int32_t s32le(int64_t at) const { return value<int32_t>(at, false); }
    int32_t s32be(int64_t at) const { return value<int32_t>(at, true); }
    uint64_t u64le(int64_t at) const { return value<uint64_t>(at, false); }
    uint64_t u64be(int64_t at) const { return value<uint64_t>(at, true); }
    float f32le(int64_t at) const { return value<float>(at, false); }
    float f32be(int64_t at) const { return value<float>(at, true); }
    double f64le(int64_t at) const { return value<double>(at, false); }
    double f64be(int64_t at) const { return value<double>(at, true); }

    // Whether the bytes at `at` are those of `tag` (a four-character code or
    // any other NUL-ended text, without its NUL).
    bool is(int64_t at, const char* tag) const
    {
        const size_t n = std::strlen(tag);
        return has(at, int64_t(n)) && std::memcmp(data_ + at, tag, n) == 0;
    }

    // The text at `at` up to its first NUL, at most `limit` bytes, cut at the
    // end of the view; empty when `at` is outside.
    std::string text(int64_t at, size_t limit) const
    {
        const ByteView field = slice(at, limit > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(limit));
        const auto* begin = reinterpret_cast<const char*>(field.data_);
        const void* nul = field.size_ ? std::memchr(begin, 0, field.size_) : nullptr;
        return std::string(begin, nul ? size_t(static_cast<const char*>(nul) - begin) : field.size_);
    }

    // The part of the `count` bytes at `at` that lies inside the view: empty
    // for an offset outside it, shorter when it runs past the end. Test
    // `has(at, count)` first where a short part is damage.
    ByteView slice(int64_t at, int64_t count) const
    {
        if (at < 0 || uint64_t(at) >= size_ || count <= 0)
            return {};
        return ByteView(data_ + at, std::min<uint64_t>(uint64_t(count), size_ - uint64_t(at)));
    }

private:
    template <typename T> bool read(int64_t at, T& out, bool bigEndian) const
    {
        static_assert(std::is_arithmetic_v<T>);
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                        std::conditional_t<sizeof(T) == 2, uint16_t,
                                                           std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        uint8_t raw[sizeof(T)];
        const bool inside = copy(at, raw, sizeof(T));
        Bits bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits = Bits(bits | Bits(Bits(raw[bigEndian ? sizeof(T) - 1 - i : i]) << (8 * i)));
        out = std::bit_cast<T>(bits);
        return inside;
    }

    template <typename T> T value(int64_t at, bool bigEndian) const
    {
        T v;
        read(at, v, bigEndian);
        return v;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace tv
