/*
 * Helpers for the stand-alone tests. They start child processes tied to the test's life, including
 * a private jackd on the dummy driver and the program under test. They also run in-process JACK
 * clients that list ports, send timed MIDI and record audio. Child processes are reaped by polling
 * waitpid. The JACK process callbacks share atomics with the test thread. Each client opens
 * without starting a server and under its exact name, so it only reaches the server the test
 * named.
 */
#include "standalone/JackTestRig.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

// Read by spawnProcess to pass the test's own environment on to the child.
extern char** environ;

namespace tv::test {

namespace {

// Deadlines only keep a broken run from hanging; nothing is measured.
constexpr auto kPatience = std::chrono::seconds(60);

// Silences JACK's error and info output, such as the failed probe connections made while a server
// is still coming up.
void quiet(const char*) {}

// Resolves a bare program name by searching PATH for an executable, because execve does not
// search. A name with a slash, or one found nowhere, is returned as given, and execve then fails
// in the child.
std::string onPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // The `<=` lets the last entry be tried. An empty entry gives "/program".
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return program;
}

// Returns null when the server is not there. JackNoStartServer keeps JACK from starting one on its
// own.
jack_client_t* openClient(const std::string& server, const std::string& name)
{
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    jack_status_t status{};
    return jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackServerName | JackUseExactName),
                            &status, server.c_str());
}

} // namespace

// A test that crashes must not leave a server or the program behind.
pid_t spawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
                   const std::string& out, const std::string& err)
{
    std::vector<std::string> environment(extraEnvironment);
    // Inherited JACK_DEFAULT_SERVER is always dropped, so a child reaches a server only when its
    // extra environment names one. Any other inherited variable is dropped when an extra entry has
    // the same "NAME=" prefix.
    const auto overridden = [&extraEnvironment](const char* e) {
        if (std::strncmp(e, "JACK_DEFAULT_SERVER=", 20) == 0)
            return true;
        for (const std::string& x : extraEnvironment)
            if (std::strncmp(e, x.c_str(), x.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e))
            environment.push_back(*e);
    const std::string program = onPath(args[0]);
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors from leaking into the child. The dup2 copies onto 0, 1 and
    // 2 do not carry the flag, so they survive exec.
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    // The child is not forked unless all three files opened. The function then returns -1.
    const pid_t pid = input >= 0 && output >= 0 && error >= 0 ? fork() : -1;
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches a parent that died before prctl took effect: the death signal would never come,
        // so the child quits at once.
        if (getppid() != parent)
            _exit(127);
        dup2(input, 0);
        dup2(output, 1);
        dup2(error, 2);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve failed.
        _exit(127);
    }
    for (int fd : {input, output, error})
        if (fd >= 0)
            close(fd);
    return pid;
}

// Polls every 20 ms for up to a minute. A process still there after that is killed and reaped, and
// the result is -1.
int endProcess(pid_t pid, int signal)
{
    kill(pid, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

JackServer::JackServer(const TempDir& dir, const std::string& name, int playbackPorts)
    : dir_(dir), name_(name), playbackPorts_(playbackPorts)
{
}

bool JackServer::start()
{
    // A generous client timeout: on a loaded machine a slow period must not
    // get the program thrown out of the graph.
    pid_ = spawnProcess({"jackd", "-n", name_, "-r", "-t", "20000", "-d", "dummy", "-r", "44100", "-p", "256", "-C", "0", "-P",
                  std::to_string(playbackPorts_)},
                 {"JACK_NO_AUDIO_RESERVATION=1"}, dir_.file("jackd.log"), dir_.file("jackd.log"));
    if (pid_ < 0)
        return false;
    // Ready once a probe client connects. A server that exits first ends the wait with pid_
    // cleared, so start() then returns false.
    return waitUntil([this] {
        if (jack_client_t* probe = openClient(name_, "tvtest_probe")) {
            jack_client_close(probe);
            return true;
        }
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
    }) && pid_ > 0;
}

void JackServer::stop()
{
    if (pid_ > 0)
        endProcess(pid_, SIGTERM);
    pid_ = -1;
}

ProgramRun::ProgramRun(const TempDir& dir, const std::string& serverName, std::vector<std::string> argv) : dir_(dir)
{
    // The server's name reaches the program through JACK_DEFAULT_SERVER.
    pid_ = spawnProcess(argv, {"JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_AUDIO_RESERVATION=1"}, dir.file("program.out"),
                 dir.file("program.err"));
}

// Since inherited JACK_DEFAULT_SERVER is dropped, the program sees no default server unless
// `environment` supplies one.
ProgramRun::ProgramRun(const TempDir& dir, std::vector<std::string> argv, const std::vector<std::string>& environment)
    : dir_(dir)
{
    pid_ = spawnProcess(argv, environment, dir.file("program.out"), dir.file("program.err"));
}

ProgramRun::~ProgramRun()
{
    if (pid_ > 0)
        endProcess(pid_, SIGKILL);
}

std::string ProgramRun::stderrText() const
{
    std::ifstream in(dir_.file("program.err"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reaps the child once it ended and keeps its status. pid_ becomes -1, so later calls return false
// and status_ stays.
bool ProgramRun::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

bool ProgramRun::waitForStderr(const std::string& text, int count)
{
    const auto found = [&] {
        const std::string err = stderrText();
        int n = 0;
        // Searching from at + 1 also counts overlapping matches.
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++n;
        return n >= count;
    };
    waitUntil([&] { return found() || !running(); });
    // Checked again after the wait, because the program may have written the text just before it
    // exited.
    return found();
}

int ProgramRun::waitForExit()
{
    waitUntil([this] { return !running(); });
    // If the wait gave up while the program still ran, it is stopped with SIGTERM and that status
    // is returned.
    return running() ? terminate() : status_;
}

int ProgramRun::terminate()
{
    if (pid_ > 0) {
        status_ = endProcess(pid_, SIGTERM);
        pid_ = -1;
    }
    return status_;
}

TestClient::TestClient(const std::string& serverName, const std::string& clientName)
{
    client_ = openClient(serverName, clientName);
}

TestClient::~TestClient()
{
    close();
}

void TestClient::close()
{
    // Deactivating first stops the process callback before the client is closed.
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
    }
}

std::string TestClient::name() const
{
    return client_ ? jack_get_client_name(client_) : "";
}

std::vector<std::string> TestClient::ports(const std::string& client, const char* type, unsigned long flags) const
{
    std::vector<std::string> names;
    // The client name is put into a regular expression anchored at the start and ending at ':'.
    const std::string pattern = "^" + client + ":";
    if (const char** found = jack_get_ports(client_, pattern.c_str(), type, flags)) {
        for (const char** p = found; *p; ++p)
            names.push_back(*p);
        jack_free(found);
    }
    return names;
}

std::vector<std::string> TestClient::connections(const std::string& port) const
{
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (!p)
        return names;
    if (const char** found = jack_port_get_all_connections(client_, p)) {
        for (const char** c = found; *c; ++c)
            names.push_back(*c);
        jack_free(found);
    }
    return names;
}

// sentAt_ starts at -1 for every message. When the client did not open, there is no port and
// portName() is empty.
MidiSender::MidiSender(const std::string& serverName, std::vector<TimedMidi> sequence)
    : TestClient(serverName, "tvtest_send"), sequence_(std::move(sequence)), sentAt_(sequence_.size(), -1)
{
    if (!client_)
        return;
    port_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &MidiSender::process, this);
    jack_activate(client_);
}

std::string MidiSender::portName() const
{
    return port_ ? jack_port_name(port_) : "";
}

// Runs on the JACK thread each period. The buffer is cleared even before go(), so the port never
// sends stale events.
int MidiSender::process(jack_nframes_t frames, void* self)
{
    auto& s = *static_cast<MidiSender*>(self);
    void* buffer = jack_port_get_buffer(s.port_, frames);
    jack_midi_clear_buffer(buffer);
    if (!s.go_)
        return 0;
    const int64_t now = jack_last_frame_time(s.client_);
    // The first period after go() fixes the start, and `from` is the sequence frame at this
    // period's start.
    if (s.startFrame_ < 0)
        s.startFrame_ = now;
    const int64_t from = now - s.startFrame_;
    size_t next = s.sent_.load();
    // Sends each message due before this period ends. For example, with start 1000 and now 1256
    // (from = 256), a message at frame 300 goes at offset 44 and sentAt is 1300. A message still
    // pending from frame 100 goes at offset 0, sentAt 1256.
    while (next < s.sequence_.size() && s.sequence_[next].frame < from + int64_t(frames)) {
        const TimedMidi& m = s.sequence_[next];
        const int64_t offset = m.frame > from ? m.frame - from : 0;
        jack_midi_event_write(buffer, jack_nframes_t(offset), m.bytes, m.size);
        s.sentAt_[next++] = now + offset;
    }
    // sent_ is stored after the sentAt_ entries, so sentAt() only reads entries that are written.
    s.sent_.store(next);
    return 0;
}

Recorder::Recorder(const std::string& serverName, int64_t capacityFrames)
    : TestClient(serverName, "tvtest_record"), left_(size_t(capacityFrames)), right_(size_t(capacityFrames))
{
    if (!client_)
        return;
    in_[0] = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Recorder::process, this);
    jack_activate(client_);
}

// Stops at the first failed connection and returns false. No ports are connected when the client
// did not open.
bool Recorder::connect(const std::string& left, const std::string& right)
{
    return client_ && jack_connect(client_, left.c_str(), jack_port_name(in_[0])) == 0
        && jack_connect(client_, right.c_str(), jack_port_name(in_[1])) == 0;
}

int Recorder::process(jack_nframes_t frames, void* self)
{
    auto& r = *static_cast<Recorder*>(self);
    if (r.firstFrame_ < 0)
        r.firstFrame_ = jack_last_frame_time(r.client_);
    // Each period lands at its frame offset from the first one, so a skipped period leaves the
    // zeros the vectors began with.
    const int64_t at = int64_t(jack_last_frame_time(r.client_)) - r.firstFrame_;
    // The copy is clipped to the capacity. For example, capacity 1000 at offset 768 copies 232
    // frames. The next period, at 1024, gives a negative count and is dropped.
    const int64_t n = std::min<int64_t>(frames, int64_t(r.left_.size()) - at);
    if (n <= 0)
        return 0;
    const auto* l = static_cast<const float*>(jack_port_get_buffer(r.in_[0], frames));
    const auto* rr = static_cast<const float*>(jack_port_get_buffer(r.in_[1], frames));
    std::memcpy(r.left_.data() + at, l, sizeof(float) * size_t(n));
    std::memcpy(r.right_.data() + at, rr, sizeof(float) * size_t(n));
    r.recorded_ = at + n;
    return 0;
}

} // namespace tv::test
