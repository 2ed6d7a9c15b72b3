#include "standalone/Standalone.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "standalone/DeviceControl.h"
#include "standalone/DeviceSettings.h"
#include "standalone/MainWindow.h"

namespace tv {

namespace {

// Until a device gives its own: what the instance is first set to.
constexpr int kFirstBlockSize = 256;

// The signals that end the program. They are blocked in every thread (the
// threads made later inherit the mask) and taken only by the main loop, so
// none of them interrupts the audio or loading threads.
sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Waits up to `milliseconds` for an ending signal; true when one came.
bool endRequested(const sigset_t& ending, long milliseconds)
{
    const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    return sigtimedwait(&ending, nullptr, &wait) > 0;
}

// Without a window: the devices' checks five times a second and the load
// once a second, until an ending signal.
void runWithoutWindow(DeviceControl& devices, const sigset_t& ending)
{
    for (int polls = 1; !endRequested(ending, 200); ++polls) {
        devices.poll();
        if (polls % 5 == 0)
            devices.tick();
    }
}

bool displayNamed()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace

int runStandalone(const StandaloneOptions& options)
{
    const sigset_t ending = endingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // The program is the instance's module: its name configures the outputs
    // and names the settings files, as a plug-in file's name does.
    const std::string program = PluginHost::linkedModulePath();
    const std::string settingsPath = deviceSettingsPath(program);
    DeviceSettings settings;
    readDeviceSettings(settingsPath, settings);

    HostShell host(program);
    if (!host.create(float(kDefaultClock), kFirstBlockSize))
        return 1;

    std::string error;
    if (!options.bank.empty() && !host.restoreBank(options.bank, error)) {
        host.showMessage(error);
        return 1;
    }
    if (!options.gm.empty() && !host.loadGeneralMidi(options.gm, error)) {
        host.showMessage(error);
        return 1;
    }
    for (const PartFile& part : options.parts)
        if (!host.loadPart(part, error)) {
            host.showMessage(error);
            return 1;
        }
    if (!options.gm.empty())
        host.sendGeneralMidiPrograms();
    // Ctrl-C while the files loaded: the user no longer wants to play.
    if (endRequested(ending, 0))
        return 0;

    JackDevice::setVerbose(options.verbose);
    DeviceControl devices(host, settings, settingsPath);
    // The device of the command line, else the one saved.
    const std::string alsaSaved = std::string(apiName(AudioApi::Alsa)) + ":";
    const std::string pulseSaved = std::string(apiName(AudioApi::Pulse)) + ":";
    bool started = true;
    if (options.jack) {
        started = devices.startJack();
    } else if (options.rtAudio) {
        started = devices.startRtAudio(options.audio);
    } else if (settings.asioDriver == kJackDriverName) {
        started = devices.startJack();
    } else if (settings.mmeDriver.rfind(alsaSaved, 0) == 0 || settings.mmeDriver.rfind(pulseSaved, 0) == 0) {
        AudioRequest request;
        request.api = settings.mmeDriver.rfind(alsaSaved, 0) == 0 ? AudioApi::Alsa : AudioApi::Pulse;
        started = devices.startRtAudio(request);
    } else if (!options.window) {
        host.showMessage("no device chosen or saved: give --jack, --alsa or --pulse");
        return 2;
    }
    // Without a window there is no menu to choose another device from.
    if (!started && !options.window)
        return 1;
    devices.startMidi(options.midiPort.empty() ? settings.midiDriver : options.midiPort);

    bool windowShown = false;
    if (options.window) {
        MainWindow window(host, devices);
        std::string windowError;
        if (!displayNamed()) {
            host.showMessage("no display ($DISPLAY is not set): playing without a window");
        } else if (!window.open(windowError)) {
            host.showMessage(windowError + ": playing without a window");
        } else {
            const int signals = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
            window.run(signals);
            if (signals >= 0)
                close(signals);
            devices.shutdown();
            windowShown = true;
        }
    }
    if (!windowShown) {
        if (!started)
            return 1;
        runWithoutWindow(devices, ending);
    }
    devices.shutdown();
    if (const std::string summary = devices.summary(); !summary.empty())
        std::fprintf(stderr, "Tarvidonix: %s\n", summary.c_str());
    return 0;
}

} // namespace tv
