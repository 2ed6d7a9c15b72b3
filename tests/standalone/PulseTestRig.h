// A private PulseAudio server whose only sink is a null sink: a device that
// plays in real time without sound hardware. It lives in the test's folder
// (runtime dir, home, socket) and touches no other server. Through it ALSA
// also works without hardware: the configuration `alsaConfig()` writes
// takes ALSA's default control from it and sends the default device's
// samples to ALSA's null plugin.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tv::test {

class PulseServer {
public:
    explicit PulseServer(const TempDir& dir);
    ~PulseServer() { stop(); }
    // False when it did not come up (its log is `logText()`).
    bool start();
    void stop();
    std::string logText() const;
    // What a program run against it needs in its environment.
    std::vector<std::string> environment() const;

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
};

} // namespace tv::test
