/*
 * Runs a private Xvfb for the tests. The constructor finds the binary on PATH and spawns it with
 * the write end of a pipe. Xvfb writes the display number it chose into that pipe. The constructor
 * then points DISPLAY at that display. The destructor terminates and reaps the process. On any
 * failure pid_ stays unset and problem_ holds the reason.
 */
#include "support/XServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace tv::test {

namespace {

// Tries each PATH entry in order and returns the first executable named name, falling back to
// /usr/bin:/bin when PATH is unset. An empty entry means the current folder, so "a::b" tries "a",
// "." and then "b". Returns an empty string when nothing matches.
std::string findProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Using <= rather than < lets a trailing empty entry after a final colon still be tried.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

} // namespace

XServer::XServer()
{
    const std::string program = findProgram("Xvfb");
    if (program.empty()) {
        problem_ = "Xvfb is not installed";
        return;
    }
    // Xvfb picks a free display number and writes it to this pipe once it
    // accepts connections.
    int ready[2];
    if (::pipe(ready) != 0) {
        problem_ = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child must not hold the read end, or the parent would never see end of file.
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(ready[1]);
    const char* argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (failed) {
        ::close(ready[0]);
        problem_ = "Xvfb did not start";
        return;
    }
    std::string number;
    char c;
    // Reads byte by byte until a newline, EOF or error; "42\n" becomes display ":42".
    while (::read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(ready[0]);
    // No number means Xvfb died or closed the pipe early; it is stopped and waited for so no
    // zombie is left.
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        problem_ = "Xvfb gave no display";
        return;
    }
    pid_ = pid;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer()
{
    // Only a server that reported a display was recorded, so only that one is stopped here.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

} // namespace tv::test
