#pragma once

#include <cstddef>
#include <string_view>

namespace tv {

// Growable zero-terminated byte string used throughout the loaders and the
// state code. Only a pointer and a length are stored; the size of the block
// follows from the length (a multiple of 256 bytes with room for the
// terminator), so the struct stays two words and copies cheaply into
// records. The block is reallocated only when a change does not fit the
// block the current length guarantees; shrinking never reallocates.
//
// Positions taken by charAt/mid/erase/insert/find count from 1 and are
// clamped into the string, so callers parsing untrusted files can pass
// whatever they computed without range checks of their own.
struct StringBuffer {
    static constexpr std::size_t kBlock = 256;

    StringBuffer() noexcept = default;
    // Implicit so that literals can be passed wherever a string is taken.
    StringBuffer(const char* text);
    StringBuffer(const char* bytes, std::size_t count);
    StringBuffer(const StringBuffer& other);
    StringBuffer(StringBuffer&& other) noexcept;
    ~StringBuffer();

    StringBuffer& operator=(const StringBuffer& other);
    StringBuffer& operator=(StringBuffer&& other) noexcept;
    StringBuffer& operator=(const char* text);

    void assign(const char* text);
    void assign(const char* bytes, std::size_t count);
    void assign(const StringBuffer& other);

    void append(const char* text);
    void append(const char* bytes, std::size_t count);
    void append(const StringBuffer& other);
    StringBuffer& operator+=(const char* text);
    StringBuffer& operator+=(const StringBuffer& other);

    std::size_t length() const noexcept { return length_; }
    bool empty() const noexcept { return length_ == 0; }

    // Bytes the buffer may use without reallocating (terminator included);
    // 0 while nothing has been allocated.
    std::size_t capacity() const noexcept;

    // Raw storage; null until something had to be stored.
    const char* data() const noexcept { return data_; }

    // Never null: an empty string allocates its first block here, so the
    // pointer stays valid for callers that hold on to it while the string
    // is appended to within that block.
    const char* text();
    // For const contexts: never allocates, "" while empty.
    const char* c_str() const noexcept { return data_ ? data_ : ""; }
    std::string_view view() const noexcept { return {c_str(), length_}; }

    // Grows with zero bytes or truncates.
    void resize(std::size_t newLength);
    void clear() noexcept;

    // 1-based, clamped to [1, length]; 0 for an empty string.
    char charAt(long pos) const noexcept;
    StringBuffer mid(long start, long count) const;
    void erase(long pos, long count);
    // Inserts before the character at pos; pos past the end appends.
    void insert(long pos, const char* text);
    void insert(long pos, const StringBuffer& other);
    // 1-based position of the first match at or after from, 0 when absent
    // (an empty needle is never found).
    std::size_t find(const char* needle, std::size_t from = 1) const noexcept;

    // ASCII only: stored paths and names are compared byte-wise, and a
    // locale-dependent fold would make that differ between machines.
    StringBuffer lower() const;

    // Byte-wise, embedded zeros included; returns -1, 0 or 1.
    int compare(const char* text) const noexcept;
    int compare(const StringBuffer& other) const noexcept;
    bool operator==(const char* text) const noexcept { return compare(text) == 0; }
    bool operator==(const StringBuffer& other) const noexcept { return compare(other) == 0; }

    // A blank is any byte with code 0..32 (bytes >= 128 are never blank,
    // so UTF-8 names survive).
    void trim();
    void trimStart();
    void removeBlanks();

private:
    // Replaces count bytes at 0-based offset at with src; the single place
    // that changes the length and storage.
    void splice(std::size_t at, std::size_t count, const char* src, std::size_t srcLength);
    void setLengthShrinking(std::size_t newLength) noexcept;

    char* data_ = nullptr;
    std::size_t length_ = 0;
};

StringBuffer operator+(const StringBuffer& a, const StringBuffer& b);
StringBuffer operator+(const StringBuffer& a, const char* b);
StringBuffer operator+(const char* a, const StringBuffer& b);

}  // namespace tv
