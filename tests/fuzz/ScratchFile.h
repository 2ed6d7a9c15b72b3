// Readers that open files by name get the fuzzer's input through one
// scratch file per process, rewritten for every input. The files an input
// refers to (samples beside an instrument) lie in a scratch folder the
// fuzzer fills once.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// A new folder "/tmp/tarvidonix-<kind>-fuzz-XXXXXX"; /tmp itself when none
// can be made.
inline std::string makeScratchFolder(const std::string& kind)
{
    std::string pattern = "/tmp/tarvidonix-" + kind + "-fuzz-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
}

// The whole file at `path`; nothing written when it cannot be opened.
inline void writeFile(const std::string& path, const void* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

inline void writeFile(const std::string& path, const std::string& data)
{
    writeFile(path, data.data(), data.size());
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
