// A file opened for reading, shared with other readers, with positioned and
// sequential reads that report how much they really got. Every reader of an
// outside file goes through this, so short files never read past their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

class BinaryFile {
public:
    BinaryFile() = default;
    explicit BinaryFile(std::string_view path) { open(path); }
    ~BinaryFile() { close(); }
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    BinaryFile(BinaryFile&& other) noexcept;
    BinaryFile& operator=(BinaryFile&& other) noexcept;

    // Stored paths may use '\' as separator; both are accepted.
    bool open(std::string_view path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int64_t size() const { return size_; }
    int descriptor() const { return fd_; }

    // Up to `count` bytes at `offset`; returns the bytes read (0 past the end,
    // for a negative offset, or on error). Leaves the position alone.
    size_t readAt(int64_t offset, void* buffer, size_t count) const;

    // Sequential reads from the current position, which they advance.
    size_t read(void* buffer, size_t count);
    void seek(int64_t offset) { position_ = offset < 0 ? 0 : offset; }
    void skip(int64_t bytes) { seek(position_ + bytes); }
    int64_t tell() const { return position_; }

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

// Byte order helpers for headers read into byte arrays.
inline uint16_t readLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t readLE32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t readBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t readBE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }

// The whole of a small file, such as a settings file; false when it cannot
// be opened.
bool readWholeFile(std::string_view path, std::string& text);

} // namespace tv
