/*
 * Keeps the standalone program's audio output, either a JACK client or an RtAudio stream on ALSA
 * or PulseAudio, and its MIDI input, and writes the choice to the device settings file. Each
 * device switch holds LoadWait and closes the current output. It then turns the instance's mains
 * off, sets the rate and block the device actually gives, and turns mains on before the stream
 * starts. poll notices a JACK server that has gone and retries it once a second, follows JACK
 * buffer-size changes, retries a wanted MIDI port once a second, and picks up the last MIDI
 * message taken. tick folds the load figures into highest-seen values, and status and summary turn
 * all of this into text. A failed start records a stop reason and counts the tries.
 */
#include "standalone/DeviceControl.h"
#include "standalone/StopReason.h"

#include <cstdio>
#include <memory>

#include "engine/Handover.h"

namespace tv {

namespace {

// Nanoseconds, the unit of monotonicNanos.
constexpr int64_t kSecond = 1000000000;
// How long the status bar shows the last MIDI message instead of the port.
constexpr int64_t kMidiShown = 2 * kSecond;

// Holds the loading side for a device change: a load under way ends first,
// and none starts until the change is done.
class LoadWait {
public:
    // With no handover, nothing is locked. The destructor mirrors the constructor, so loading is
    // held for the enclosing scope.
    explicit LoadWait(HostShell& host) : handover_(host.handover())
    {
        if (handover_)
            handover_->lockLoading();
    }
    ~LoadWait()
    {
        if (handover_)
            handover_->unlockLoading();
    }
    LoadWait(const LoadWait&) = delete;
    LoadWait& operator=(const LoadWait&) = delete;

private:
    Handover* handover_;
};

// 0x903C64 becomes "90 3C 64".
std::string midiBytes(uint32_t m)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X", unsigned(m >> 16), unsigned(m >> 8 & 0xFF), unsigned(m & 0xFF));
    return text;
}

} // namespace

DeviceControl::DeviceControl(HostShell& host, DeviceSettings& settings, std::string settingsPath)
    : host_(host), settings_(settings), settingsPath_(std::move(settingsPath))
{
}

void DeviceControl::save()
{
    // saved_ records that the settings were written in this run, so shutdown writes them again. A
    // write error is shown, not returned.
    saved_ = true;
    std::string error;
    if (!writeDeviceSettings(settingsPath_, settings_, error))
        host_.showMessage(error);
}

std::string DeviceControl::kindName() const
{
    switch (kind_) {
    case DeviceKind::Jack:
        return kJackDriverName;
    case DeviceKind::Alsa:
        return apiName(AudioApi::Alsa);
    case DeviceKind::Pulse:
        return apiName(AudioApi::Pulse);
    case DeviceKind::Nothing:
        break;
    }
    // DeviceKind::Nothing has no name, so it gives an empty string.
    return "";
}

// ------------------------------------------------------------------ audio

bool DeviceControl::openJack(bool quiet, std::string& error)
{
    // Rate and block may change only while mains are off. The instance therefore goes off before
    // the client opens and comes on before start, because the callback calls into it.
    host_.setMains(false);
    if (!jack_.open(host_.outputLabels(), quiet, error))
        return false;
    // JACK gets every output, not only the main pair.
    host_.setMainOutputOnly(false);
    host_.setRateAndBlock(jack_.sampleRate(), jack_.bufferSize());
    jack_.load().setRate(jack_.sampleRate());
    host_.setMains(true);
    // A failed start undoes mains and the client, so the instance is left off.
    if (!jack_.start(host_, error)) {
        host_.setMains(false);
        jack_.close();
        return false;
    }
    // Routing problems are shown but do not count as a failure.
    for (const std::string& problem : jack_.route(settings_.routing))
        host_.showMessage(problem);
    stop_ = {};
    tries_ = 0;
    std::fprintf(stderr, "Tarvidonix: JACK: client \"%s\", %.0f Hz : %i samples\n", jack_.clientName().c_str(),
                 double(jack_.sampleRate()), jack_.bufferSize());
    // The MIDI connection belonged to the previous client; it is made again on this one.
    midiOpen_ = false;
    connectMidi(false);
    return true;
}

bool DeviceControl::openRtAudio(std::string& error)
{
    host_.setMains(false);
    if (!audio_.open(request_, int(host_.outputLabels().size()), error))
        return false;
    // Stored as the API name, a colon and the device name, which startRtAudio reads back for a
    // bare request.
    settings_.mmeDriver = std::string(apiName(request_.api)) + ":" + audio_.deviceName();
    host_.setRateAndBlock(audio_.sampleRate(), audio_.period());
    audio_.load().setRate(audio_.sampleRate());
    // The RtAudio stream plays only the main stereo pair.
    host_.setMainOutputOnly(true);
    host_.setMains(true);
    if (!audio_.start(host_, error)) {
        host_.setMains(false);
        audio_.close();
        return false;
    }
    // Reset so that poll reports "playing" and a stop afresh for this stream.
    reportedPlaying_ = reportedStop_ = false;
    stop_ = {};
    tries_ = 0;
    std::fprintf(stderr, "Tarvidonix: %s: \"%s\", %.0f Hz : %i samples\n", apiName(request_.api),
                 audio_.deviceName().c_str(), double(audio_.sampleRate()), audio_.period());
    return true;
}

void DeviceControl::closeAudio()
{
    host_.setMains(false);
    if (jack_.isOpen()) {
        jack_.close();
        midiOpen_ = false; // the connection went with the client
    }
    audio_.close();
    // Closing also ends waiting for a JACK server.
    waitingForServer_ = false;
}

bool DeviceControl::startJack()
{
    // Choosing the JACK server deselects the wave-out device, as choosing an
    // ASIO driver does.
    kind_ = DeviceKind::Jack;
    // The fields change in memory even if the open fails; the file is written only on success.
    settings_.asioDriver = kJackDriverName;
    settings_.mmeDriver.clear();
    std::string error;
    if (!openJack(false, error)) {
        failed(error);
        return false;
    }
    save();
    return true;
}

bool DeviceControl::startRtAudio(const AudioRequest& request)
{
    request_ = request;
    kind_ = request.api == AudioApi::Pulse ? DeviceKind::Pulse : DeviceKind::Alsa;
    // Choosing a device deselects the JACK server, as choosing a wave-out
    // device deselects the ASIO driver; the clock is the driver's and goes
    // back to its default. The device is kept with its system's name, so a
    // bare --alsa or --pulse finds it again.
    const std::string savedPrefix = std::string(apiName(request.api)) + ":";
    // A request with no device under the same API takes the saved one: a saved "ALSA:default"
    // gives the device "default". A saved entry for the other API is not used.
    if (request_.device.empty() && settings_.mmeDriver.compare(0, savedPrefix.size(), savedPrefix) == 0)
        request_.device = settings_.mmeDriver.substr(savedPrefix.size());
    settings_.asioDriver.clear();
    settings_.clock = kDefaultClock;
    std::string error;
    if (!openRtAudio(error)) {
        failed(error);
        return false;
    }
    save();
    return true;
}

void DeviceControl::selectJack()
{
    LoadWait wait(host_);
    closeAudio();
    // Any sequencer input is closed first. Under JACK, MIDI arrives through the client, and
    // openJack connects it.
    closeMidi();
    startJack();
    if (!midiWanted_.empty() && !midiOpen_)
        connectMidi(false);
}

void DeviceControl::selectRtAudio(AudioApi api, const std::string& device)
{
    LoadWait wait(host_);
    closeAudio();
    // Taken before startRtAudio changes kind_.
    const bool fromJack = kind_ == DeviceKind::Jack;
    AudioRequest request = request_;
    request.api = api;
    request.device = device;
    // The rate goes back to its default on a switch, while a known period is kept.
    request.rate = kDefaultRate;
    request.period = request_.period > 0 ? request_.period : kDefaultPeriod;
    startRtAudio(request);
    // From JACK, the old JACK MIDI connection is dropped. A sequencer input already open keeps
    // feeding audio_'s queue, which stays the same object across close and open.
    if (fromJack)
        closeMidi();
    if (!midiWanted_.empty() && !midiOpen_)
        connectMidi(false);
}

void DeviceControl::setClock(int rate)
{
    // Only RtAudio devices take a rate from here.
    if (kind_ != DeviceKind::Alsa && kind_ != DeviceKind::Pulse)
        return; // the JACK server keeps its own clock
    LoadWait wait(host_);
    closeAudio();
    request_.rate = rate;
    // The name actually opened is kept, so a request that was empty or a number reopens the same
    // device.
    request_.device = audio_.deviceName().empty() ? request_.device : audio_.deviceName();
    std::string error;
    if (!openRtAudio(error))
        failed(error);
}

void DeviceControl::toggleAudio()
{
    LoadWait wait(host_);
    // One command stops and starts. While a gone JACK server is being waited for, it stops the
    // waiting.
    if (playing() || waitingForServer_) {
        closeAudio();
        // With no reason, status shows a plain "Stopped".
        stop_ = {};
        tries_ = 0;
        std::fprintf(stderr, "Tarvidonix: %s: stopped\n", kindName().c_str());
        return;
    }
    std::string error;
    bool started = false;
    if (kind_ == DeviceKind::Jack)
        started = openJack(false, error);
    else if (kind_ == DeviceKind::Alsa || kind_ == DeviceKind::Pulse)
        started = openRtAudio(error);
    else
        return; // nothing chosen, nothing to start
    if (!started)
        failed(error);
}

void DeviceControl::failed(const std::string& error)
{
    // tries_ counts failures since the last success or stop, both of which reset it to 0; status
    // reports it from two tries onward.
    stop_ = stopReasonFor(kind_, error);
    ++tries_;
    host_.showMessage(error);
}

void DeviceControl::setRouting(const std::array<int, kRoutedChannels>& routing)
{
    // The routing is saved in every case but applied now only to an open JACK client, after its
    // old connections are removed.
    settings_.routing = routing;
    save();
    if (kind_ == DeviceKind::Jack && jack_.isOpen()) {
        jack_.disconnectOutputs();
        for (const std::string& problem : jack_.route(settings_.routing))
            host_.showMessage(problem);
    }
}

bool DeviceControl::playing() const
{
    if (kind_ == DeviceKind::Jack)
        return jack_.isOpen() && !jack_.serverGone();
    if (kind_ == DeviceKind::Alsa || kind_ == DeviceKind::Pulse)
        return !audio_.stopped();
    return false;
}

int DeviceControl::rate() const
{
    if (kind_ == DeviceKind::Jack)
        return jack_.isOpen() ? int(jack_.sampleRate()) : 0;
    // For RtAudio this is the rate the stream was last opened at, kept after close; 0 before any
    // open.
    return int(audio_.sampleRate());
}

std::vector<int> DeviceControl::clockRates() const
{
    std::vector<int> rates;
    // JACK has no list, so the result is empty.
    if (kind_ == DeviceKind::Alsa || kind_ == DeviceKind::Pulse)
        for (unsigned int r : audio_.rates())
            rates.push_back(int(r));
    return rates;
}

// ------------------------------------------------------------------ MIDI

void DeviceControl::startMidi(const std::string& port)
{
    // An empty port clears the wish but leaves the saved driver as it was.
    midiWanted_ = port;
    if (port.empty())
        return;
    // Remembered even while it is not there: it is listened to once it appears.
    settings_.midiDriver = port;
    connectMidi(false);
}

void DeviceControl::connectMidi(bool quiet)
{
    // Recorded on every call, even one that does nothing, so poll's once-a-second retry counts
    // from here.
    lastMidiTry_ = monotonicNanos();
    if (midiWanted_.empty() || midiOpen_)
        return;
    std::string error;
    if (kind_ == DeviceKind::Jack) {
        if (!jack_.isOpen())
            return; // the port is connected when the client is made
        midiOpen_ = jack_.connectMidiFrom(midiWanted_, error);
    } else {
        // The sequencer feeds audio_'s queue. On success, the wanted name becomes the port's name
        // as the sequencer reports it, for later retries and the settings.
        midiOpen_ = sequencer_.open(midiWanted_, audio_.midiQueue(), error);
        if (midiOpen_)
            midiWanted_ = sequencer_.portName();
    }
    if (midiOpen_) {
        settings_.midiDriver = midiWanted_;
        midiWaitShown_ = false;
        std::fprintf(stderr, "Tarvidonix: MIDI Input: %s\n", midiWanted_.c_str());
    } else if (!quiet && !midiWaitShown_) {
        host_.showMessage("MIDI Input: " + error + "; listening to it once it appears");
        midiWaitShown_ = true;
    }
}

void DeviceControl::closeMidi()
{
    // Both sides are closed, since either may hold the input.
    sequencer_.close();
    if (jack_.isOpen())
        jack_.disconnectMidi();
    midiOpen_ = false;
}

void DeviceControl::selectMidi(const std::string& port)
{
    closeMidi();
    midiWanted_ = port;
    midiWaitShown_ = false;
    settings_.midiDriver = port;
    // An empty port means no MIDI input; the choice is still saved.
    if (!port.empty())
        connectMidi(false);
    save();
}

std::vector<std::string> DeviceControl::midiSources()
{
    // The list comes from the side that will be connected: JACK sources or sequencer ports.
    if (kind_ == DeviceKind::Jack)
        return jack_.midiSources();
    return SequencerInput::ports();
}

// ------------------------------------------------------------------ timers

void DeviceControl::poll()
{
    // After shutdown, nothing is polled.
    if (ended_)
        return;
    const int64_t now = monotonicNanos();
    if (kind_ == DeviceKind::Jack) {
        // The stop reason is set directly and the tries cleared, because a gone server is not a
        // failed start.
        if (jack_.isOpen() && jack_.serverGone()) {
            host_.showMessage("The JACK server has gone away; waiting for it to come back.");
            closeAudio();
            waitingForServer_ = true;
            stop_ = {"JACK server gone", "Waiting for it to come back; System > Stop Audio stops waiting"};
            tries_ = 0;
            lastServerTry_ = now;
        }
        // A quiet open is retried once a second until the server is back.
        if (waitingForServer_ && now - lastServerTry_ >= kSecond) {
            lastServerTry_ = now;
            std::string error;
            LoadWait wait(host_);
            if (openJack(true, error)) {
                waitingForServer_ = false;
                host_.showMessage("The JACK server is back.");
            }
        }
        // The server changed its period: the instance makes its buffers for
        // the new block while mains are off (until then it takes the new
        // length through its internal buffer).
        if (jack_.isOpen())
            if (const int frames = jack_.takeBufferSizeChange(); frames > 0 && frames != host_.blockSize()) {
                // takeBufferSizeChange gives a positive frame count only for a pending change. If
                // the server goes from 256 to 512 frames, the instance is switched to 512 with
                // mains off.
                LoadWait wait(host_);
                host_.setMains(false);
                host_.setRateAndBlock(jack_.sampleRate(), frames);
                host_.setMains(true);
            }
        // A source that went away took its connection with it: wait for it
        // to come back.
        if (midiOpen_ && jack_.isOpen() && !jack_.midiConnected())
            midiOpen_ = false;
    } else if (kind_ == DeviceKind::Alsa || kind_ == DeviceKind::Pulse) {
        const std::string api = apiName(request_.api);
        // "playing" is logged once, after the first block is rendered.
        if (!reportedPlaying_ && audio_.blocksRendered() > 0) {
            std::fprintf(stderr, "Tarvidonix: %s: playing\n", api.c_str());
            reportedPlaying_ = true;
        }
        // A stop is reported once per opened stream, and only after it has played.
        if (reportedPlaying_ && !reportedStop_ && audio_.stopped()) {
            host_.showMessage(api + ": the device stopped playing");
            reportedStop_ = true;
        }
    }
    // A wanted port that is not open is retried quietly once a second.
    if (!midiWanted_.empty() && !midiOpen_ && now - lastMidiTry_ >= kSecond)
        connectMidi(true);

    const int64_t taken = kind_ == DeviceKind::Jack ? jack_.midiEventsTaken() : audio_.midiEventsTaken();
    // When the count of events taken changes, the last message is logged and shown for kMidiShown.
    // Of several messages between polls, only the last appears.
    if (taken != midiSeen_) {
        midiSeen_ = taken;
        lastMidi_ = kind_ == DeviceKind::Jack ? jack_.lastMidi() : audio_.lastMidi();
        lastMidiShown_ = now;
        std::fprintf(stderr, "Tarvidonix: MIDI Input: %s\n", midiBytes(lastMidi_).c_str());
    }
}

void DeviceControl::tick()
{
    if (kind_ == DeviceKind::Jack) {
        // A negative figure means nothing new was measured, so the previous load_ is kept.
        const double load = jack_.load().take(rate());
        if (load >= 0)
            load_ = load;
        // The highest single-period load is gathered whether or not the output is playing.
        highestPeriodLoad_ = std::max(highestPeriodLoad_, jack_.load().takePeak(rate()));
        if (jack_.isOpen() && !jack_.serverGone())
            highestServerLoad_ = std::max(highestServerLoad_, double(jack_.serverLoad()));
    } else {
        const double load = audio_.load().take(audio_.sampleRate());
        if (load >= 0)
            load_ = load;
        highestPeriodLoad_ = std::max(highestPeriodLoad_, audio_.load().takePeak(audio_.sampleRate()));
    }
    // The highest load over a second counts only while the output is playing.
    if (playing())
        highestLoad_ = std::max(highestLoad_, load_);
}

StatusParts DeviceControl::status() const
{
    StatusParts parts;
    char text[256];
    if (playing()) {
        std::snprintf(text, sizeof text, " %s: %.2f%%", kindName().c_str(), load_);
        parts[0] = text;
    } else if (!stop_.reason.empty()) {
        // Why, and what to do, in place of the device's period: the user
        // sees each try of Run Audio counted.
        parts[0] = " Stopped: " + stop_.reason;
        parts[1] = stop_.advice;
        // Three tries add " (tried 3 times)".
        if (tries_ > 1)
            parts[1] += " (tried " + std::to_string(tries_) + " times)";
    } else {
        parts[0] = " Stopped";
    }
    // The device and block fill part 1 only when no advice is shown. Before an RtAudio open, they
    // are the requested device and period.
    if (kind_ != DeviceKind::Nothing && parts[1].empty()) {
        const std::string name = kind_ == DeviceKind::Jack ? kJackDriverName
            : audio_.deviceName().empty()                   ? request_.device
                                                            : audio_.deviceName();
        const int block = kind_ == DeviceKind::Jack ? (jack_.isOpen() ? jack_.bufferSize() : host_.blockSize())
                                                    : (audio_.period() ? audio_.period() : request_.period);
        std::snprintf(text, sizeof text, "%s : %i samples", name.c_str(), block);
        parts[1] = text;
    }
    // The last message is shown for two seconds after poll sees it, then the port name while it is
    // open.
    if (lastMidiShown_ >= 0 && monotonicNanos() - lastMidiShown_ < kMidiShown)
        parts[2] = " MIDI Input: " + midiBytes(lastMidi_);
    else if (midiOpen_)
        parts[2] = " MIDI Input: " + midiWanted_;
    return parts;
}

std::string DeviceControl::summary() const
{
    char text[256];
    if (kind_ == DeviceKind::Jack) {
        std::snprintf(text, sizeof text,
                      "JACK: %lld xruns, highest load %.2f%% over a second and %.2f%% in one period, %lld periods "
                      "rendered late (the server's DSP load at most %.2f%%)",
                      static_cast<long long>(jack_.xruns()), highestLoad_, highestPeriodLoad_,
                      static_cast<long long>(jack_.load().lateCalls()), highestServerLoad_);
        return text;
    }
    if (kind_ == DeviceKind::Alsa || kind_ == DeviceKind::Pulse) {
        std::snprintf(text, sizeof text, "%s: %lld blocks rendered, %lld MIDI events taken, peak %.4f, highest load %.2f%%",
                      apiName(request_.api), static_cast<long long>(audio_.blocksRendered()),
                      static_cast<long long>(audio_.midiEventsTaken()), double(audio_.peak()), highestLoad_);
        return text;
    }
    return "";
}

void DeviceControl::shutdown()
{
    // A second call does nothing, and ended_ also stops poll.
    if (ended_)
        return;
    LoadWait wait(host_);
    sequencer_.close();
    closeAudio();
    host_.setMainOutputOnly(false);
    // A run that never got a device going leaves the file as it was.
    if (saved_)
        save();
    ended_ = true;
}

} // namespace tv
