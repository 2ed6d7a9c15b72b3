// What the stand-alone tests play with: a private JACK server on the dummy
// driver, the program run against it, and in-process JACK clients that send
// MIDI and record what the instrument plays. Nothing here touches a server
// other than the one it started.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/Wait.h"

namespace tv::test {

// Starts `args` so that it dies with the test process, with `environment`
// ("NAME=value") over the test's own, its output appended to `out` and `err`.
pid_t spawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const std::string& out, const std::string& err);
// Ends `pid` with `signal`, then for good when it will not go; its exit
// status, or -1 when it did not exit normally.
int endProcess(pid_t pid, int signal);

// jackd -n NAME -r -d dummy: no real-time scheduling, no sound card. Killed
// when this goes.
class JackServer {
public:
    JackServer(const TempDir& dir, const std::string& name, int playbackPorts);
    ~JackServer() { stop(); }
    const std::string& name() const { return name_; }
    // Starts it (again); false when no client could connect.
    bool start();
    void stop();

private:
    const TempDir& dir_;
    std::string name_;
    int playbackPorts_;
    pid_t pid_ = -1;
};

// A program run with the server as its default; its output goes to files in
// `dir`. Killed when this goes, if it still runs.
class ProgramRun {
public:
    ProgramRun(const TempDir& dir, const std::string& serverName, std::vector<std::string> argv);
    // Without a JACK server, with `environment` over the test's own.
    ProgramRun(const TempDir& dir, std::vector<std::string> argv, const std::vector<std::string>& environment);
    ~ProgramRun();
    // Waits until stderr holds `text`, or the program ended.
    bool waitForStderr(const std::string& text, int count = 1);
    bool running();
    // Its exit status once it ended by itself (-1 when it did not exit normally).
    int waitForExit();
    // SIGTERM, then its exit status (-1 when it did not exit normally).
    int terminate();
    std::string stderrText() const;

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A JACK client in the test process.
class TestClient {
public:
    TestClient(const std::string& serverName, const std::string& clientName);
    ~TestClient();
    jack_client_t* client() const { return client_; }
    std::string name() const;
    // The ports of `client` of one type and direction, in the order they
    // were made.
    std::vector<std::string> ports(const std::string& client, const char* type, unsigned long flags) const;
    std::vector<std::string> connections(const std::string& port) const;

protected:
    // Called by the clients with a process callback before their own members
    // go, which that callback may still be using.
    void close();
    jack_client_t* client_ = nullptr;
};

struct TimedMidi {
    int64_t frame; // from the start of the sequence
    uint8_t bytes[3];
    uint8_t size;
};

// Sends a sequence of MIDI messages at their frames once started.
class MidiSender : public TestClient {
public:
    MidiSender(const std::string& serverName, std::vector<TimedMidi> sequence);
    ~MidiSender() { close(); }
    std::string portName() const;
    // Starts the sequence at the next period; its first frame, in the
    // server's frame time, is `startFrame()` once `started()`.
    void go() { go_ = true; }
    bool started() const { return startFrame_.load() >= 0; }
    int64_t startFrame() const { return startFrame_.load(); }
    // The server frame time message `index` of the sequence went out at: a
    // period the server skipped under load delays it from where it was due.
    int64_t sentAt(size_t index) const { return index < sent_.load() ? sentAt_[index] : -1; }

private:
    static int process(jack_nframes_t frames, void* self);
    std::vector<TimedMidi> sequence_;
    std::vector<int64_t> sentAt_;
    std::atomic<size_t> sent_{0};
    jack_port_t* port_ = nullptr;
    std::atomic<bool> go_{false};
    std::atomic<int64_t> startFrame_{-1};
};

// Records two ports (into storage made beforehand) from activation on, each
// period at its place in the server's frame time, so that a period the
// server skipped leaves a gap instead of moving what follows.
class Recorder : public TestClient {
public:
    Recorder(const std::string& serverName, int64_t capacityFrames);
    ~Recorder() { close(); }
    bool connect(const std::string& left, const std::string& right);
    // Server frame time of the first recorded frame; -1 before the first period.
    int64_t firstFrame() const { return firstFrame_.load(); }
    // Frames from the first one up to the end of the last period recorded.
    int64_t recordedFrames() const { return recorded_.load(); }
    const std::vector<float>& channel(int c) const { return c ? right_ : left_; }

private:
    static int process(jack_nframes_t frames, void* self);
    jack_port_t* in_[2] = {};
    std::vector<float> left_, right_;
    std::atomic<int64_t> firstFrame_{-1};
    std::atomic<int64_t> recorded_{0};
};

} // namespace tv::test
