/*
 * Runs a private PulseAudio server for a test inside the test's own folder. `start()` writes the
 * server's script and an ALSA configuration there, spawns `pulseaudio` with an environment that
 * points every runtime path into that folder, and polls until the server's socket appears or the
 * process has exited. `environment()` gives the same variables to any program that must reach this
 * server, `stop()` ends the process and forgets its pid, and the destructor calls `stop()`.
 * `logText()` reads back the file that was given for both of the server's output streams.
 */
#include "standalone/PulseTestRig.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standalone/JackTestRig.h"

namespace tv::test {

PulseServer::PulseServer(const TempDir& dir) : dir_(dir) {}

std::vector<std::string> PulseServer::environment() const
{
    // Socket, runtime folder, home and XDG runtime folder all sit in the test folder, so neither
    // the server nor a client touches the user's own PulseAudio state; ALSA_CONFIG_PATH selects
    // the configuration that `start()` writes.
    return {"PULSE_SERVER=unix:" + dir_.file("pulse/native"), "PULSE_RUNTIME_PATH=" + dir_.file("pulse"),
            "XDG_RUNTIME_DIR=" + dir_.path().string(), "HOME=" + dir_.path().string(), "ALSA_CONFIG_PATH=" + dir_.file("asound.conf")};
}

bool PulseServer::start()
{
    dir_.write("server.pa", "load-module module-native-protocol-unix\n"
                            "load-module module-null-sink sink_name=tvtest_null\n"
                            "set-default-sink tvtest_null\n");
    dir_.write("asound.conf", "</usr/share/alsa/alsa.conf>\n"
                              "pcm.!default { type null }\n"
                              "ctl.!default { type pulse }\n");
    chmod(dir_.path().c_str(), 0700); // PulseAudio wants its runtime folder private
    // No configuration of the machine's (-n), nothing but the script, and
    // it stays up while no client is connected.
    pid_ = spawnProcess({"pulseaudio", "-n", "-F", dir_.file("server.pa"), "--daemonize=no", "--exit-idle-time=-1",
                         "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr"},
                        environment(), dir_.file("pulse.log"), dir_.file("pulse.log"));
    // A negative pid means the process could not be spawned, so there is nothing to wait for.
    if (pid_ < 0)
        return false;
    // Up means the socket file exists. If `waitpid` reaps the child first, the predicate still
    // returns true to end the wait, but it sets `pid_` to -1, so the trailing `pid_ > 0` makes
    // `start()` return false.
    return waitUntil([this] {
        if (access(dir_.file("pulse/native").c_str(), F_OK) == 0)
            return true;
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
    }) && pid_ > 0;
}

void PulseServer::stop()
{
    if (pid_ > 0)
        endProcess(pid_, SIGTERM);
    // Clearing the pid keeps a second `stop()`, or the destructor after an explicit stop, from
    // signalling the process again.
    pid_ = -1;
}

std::string PulseServer::logText() const
{
    return dir_.read("pulse.log");
}

} // namespace tv::test
