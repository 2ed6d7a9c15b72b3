// Readers that open files by name get the fuzzer's input through one
// scratch file per process, rewritten for every input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tv::fuzz {

inline const std::string& scratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/tarvidonix-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        return std::string(pattern);
    }();
    return path;
}

// Writes the input to the scratch file; false when that failed.
inline bool writeScratch(const uint8_t* data, size_t size)
{
    const int fd = open(scratchPath().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    return written;
}

} // namespace tv::fuzz
