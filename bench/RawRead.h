// The yardstick the load benchmarks measure against: what cat does, every
// byte of every file through one small buffer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

inline void readFilesRaw(const std::vector<std::string>& files, std::vector<char>& buffer)
{
    for (const std::string& file : files) {
        const int fd = open(file.c_str(), O_RDONLY);
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    }
}
