// What a shell command prints on standard output, for the tests that run the
// program as a user would.
#pragma once

#include <cstdio>
#include <string>

namespace tv::test {

inline std::string commandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

} // namespace tv::test
