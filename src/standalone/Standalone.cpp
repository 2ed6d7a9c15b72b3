#include "standalone/Standalone.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>

#include "standalone/DeviceSettings.h"
#include "standalone/JackDevice.h"
#include "standalone/SequencerInput.h"
#include "util/Places.h"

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

// Brings the device up around the instance: mains off, the device opened,
// the instance set to its rate and block, mains on, then the device started
// and connected.
bool startJack(HostShell& host, JackDevice& device, const DeviceSettings& settings, bool quiet, std::string& error)
{
    host.setMains(false);
    if (!device.open(host.outputLabels(), quiet, error))
        return false;
    host.setRateAndBlock(device.sampleRate(), device.bufferSize());
    host.setMains(true);
    if (!device.start(host, error)) {
        host.setMains(false);
        device.close();
        return false;
    }
    for (const std::string& problem : device.route(settings.routing))
        host.showMessage(problem);
    std::string midiError;
    if (!settings.midiDriver.empty() && !device.connectMidiFrom(settings.midiDriver, midiError))
        host.showMessage("MIDI Input: " + midiError);
    std::fprintf(stderr, "Tarvidonix: JACK: client \"%s\", %.0f Hz : %i samples\n", device.clientName().c_str(),
                 double(device.sampleRate()), device.bufferSize());
    return true;
}

void saveSettings(const HostShell& host, const std::string& path, const DeviceSettings& settings)
{
    std::string error;
    if (!writeDeviceSettings(path, settings, error))
        host.showMessage(error);
}

// Plays through ALSA or PulseAudio until an ending signal: the wave-out
// path of the instrument's own host, with the device, rate and period
// chosen on the command line.
int playThroughRtAudio(HostShell& host, const StandaloneOptions& options, const sigset_t& ending,
                       const std::string& settingsPath, DeviceSettings& settings)
{
    AudioRequest request = options.audio;
    const std::string api = apiName(request.api);
    // Choosing a device deselects the JACK server, as choosing a wave-out
    // device deselects the ASIO driver; the clock is the driver's and goes
    // back to its default. The device is kept with its system's name, so a
    // bare --alsa or --pulse finds it again.
    const std::string savedPrefix = api + ":";
    if (request.device.empty() && settings.mmeDriver.compare(0, savedPrefix.size(), savedPrefix) == 0)
        request.device = settings.mmeDriver.substr(savedPrefix.size());
    settings.asioDriver.clear();
    settings.clock = kDefaultClock;

    AudioOutput device;
    std::string error;
    host.setMains(false);
    if (!device.open(request, int(host.outputLabels().size()), error)) {
        host.showMessage(error);
        return 1;
    }
    settings.mmeDriver = savedPrefix + device.deviceName();
    host.setRateAndBlock(device.sampleRate(), device.period());
    host.setMainOutputOnly(true);
    host.setMains(true);

    SequencerInput midi;
    const std::string port = options.midiPort.empty() ? settings.midiDriver : options.midiPort;
    if (!port.empty()) {
        if (midi.open(port, device.midiQueue(), error)) {
            settings.midiDriver = midi.portName();
            std::fprintf(stderr, "Tarvidonix: MIDI Input: %s\n", midi.portName().c_str());
        } else {
            host.showMessage("MIDI Input: " + error);
        }
    }
    saveSettings(host, settingsPath, settings);

    if (!device.start(host, error)) {
        host.showMessage(error);
        midi.close();
        host.setMains(false);
        return 1;
    }
    std::fprintf(stderr, "Tarvidonix: %s: \"%s\", %.0f Hz : %i samples\n", api.c_str(), device.deviceName().c_str(),
                 double(device.sampleRate()), device.period());

    // What the status bar shows on Windows: that the device plays, that it
    // stopped, and the MIDI messages the instrument took.
    bool playing = false, stopped = false;
    int64_t midiSeen = 0;
    while (!endRequested(ending, 200)) {
        if (!playing && device.blocksRendered() > 0) {
            std::fprintf(stderr, "Tarvidonix: %s: playing\n", api.c_str());
            playing = true;
        }
        if (!stopped && device.stopped()) {
            host.showMessage(api + ": the device stopped playing");
            stopped = true;
        }
        if (const int64_t taken = device.midiEventsTaken(); taken != midiSeen) {
            const uint32_t m = device.lastMidi();
            std::fprintf(stderr, "Tarvidonix: MIDI Input: %02X %02X %02X\n", unsigned(m >> 16), unsigned(m >> 8 & 0xFF),
                         unsigned(m & 0xFF));
            midiSeen = taken;
        }
    }

    midi.close();
    host.setMains(false);
    device.close();
    host.setMainOutputOnly(false);
    saveSettings(host, settingsPath, settings);
    std::fprintf(stderr, "Tarvidonix: %s: %lld blocks rendered, %lld MIDI events taken, peak %.4f\n", api.c_str(),
                 static_cast<long long>(device.blocksRendered()), static_cast<long long>(device.midiEventsTaken()),
                 double(device.peak()));
    return 0;
}

} // namespace

int runStandalone(PluginEntry entry, const StandaloneOptions& options)
{
    const sigset_t ending = endingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // The program is the instance's module: its name configures the outputs
    // and names the settings files, as a plug-in file's name does.
    const std::string program = modulePathOf(reinterpret_cast<const void*>(entry));
    const std::string settingsPath = deviceSettingsPath(program);
    DeviceSettings settings;
    readDeviceSettings(settingsPath, settings);

    HostShell host(program);
    if (!host.create(entry, float(kDefaultClock), kFirstBlockSize))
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

    if (options.rtAudio)
        return playThroughRtAudio(host, options, ending, settingsPath, settings);

    // Choosing the JACK server deselects the wave-out device, as choosing an
    // ASIO driver does.
    settings.asioDriver = kJackDriverName;
    settings.mmeDriver.clear();
    if (!options.midiPort.empty())
        settings.midiDriver = options.midiPort;

    JackDevice device;
    if (!startJack(host, device, settings, false, error)) {
        host.showMessage(error);
        return 1;
    }
    saveSettings(host, settingsPath, settings);

    bool ended = false;
    while (!ended) {
        if (endRequested(ending, 200))
            break;
        if (device.serverGone()) {
            host.showMessage("The JACK server has gone away; waiting for it to come back.");
            host.setMains(false);
            device.close();
            while (!(ended = endRequested(ending, 1000)))
                if (startJack(host, device, settings, true, error)) {
                    host.showMessage("The JACK server is back.");
                    break;
                }
            continue;
        }
        // The server changed its period: the instance makes its buffers for
        // the new block while mains are off (until then it takes the new
        // length through its internal buffer).
        if (const int frames = device.takeBufferSizeChange(); frames > 0 && frames != host.blockSize()) {
            host.setMains(false);
            host.setRateAndBlock(device.sampleRate(), frames);
            host.setMains(true);
        }
    }

    host.setMains(false);
    device.close();
    saveSettings(host, settingsPath, settings);
    return 0;
}

} // namespace tv
