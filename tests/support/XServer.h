// A private X server (Xvfb) for one test program: started on a display
// number it picks itself, made the process's DISPLAY, stopped at the end.
#pragma once

#include <string>
#include <sys/types.h>

namespace tv::test {

class XServer {
public:
    // Starts Xvfb with one 1280 by 1024 screen; check running() after.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; } // ":N"
    // Why it is not running (Xvfb missing, did not start).
    const std::string& problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string problem_;
};

} // namespace tv::test
