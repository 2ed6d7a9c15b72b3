/*
 * Runs the stand-alone host's JACK client. open connects to an already running server and
 * registers one audio output per given name plus one MIDI input. start hands the client the
 * instance and its time record and activates it; from then on JACK calls process once per period.
 * process stamps the time record, passes the period's MIDI to the instrument in batches, has the
 * instrument render into the port buffers and adds the work to the load meter. JACK's other
 * callbacks only set atomics (buffer size, xruns, server gone) that the main loop reads.
 */
#include "standalone/JackDevice.h"

#include <jack/midiport.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "standalone/MidiIntake.h"

namespace tv {

using namespace vst2;

namespace {

// The library's own messages ("Cannot read socket fd = 9 err = Success")
// mean nothing to a user; the status bar says what went wrong in our words.
// They reach the terminal only when asked for, and not while a server is
// awaited, where they would repeat every second.
std::atomic<bool> gJackQuiet{false};
std::atomic<bool> gJackVerbose{false};

// Both handlers use the same test: a message is printed only when verbose output is on and no
// quiet open is waiting for a server.
void jackError(const char* text)
{
    if (gJackVerbose.load(std::memory_order_relaxed) && !gJackQuiet.load(std::memory_order_relaxed))
        std::fprintf(stderr, "Tarvidonix: JACK: %s\n", text);
}

void jackInfo(const char* text)
{
    if (gJackVerbose.load(std::memory_order_relaxed) && !gJackQuiet.load(std::memory_order_relaxed))
        std::fprintf(stderr, "Tarvidonix: JACK: %s\n", text);
}


} // namespace

void JackDevice::setVerbose(bool verbose)
{
    gJackVerbose = verbose;
    // Set before any client exists: the library talks before open returns.
    jack_set_error_function(&jackError);
    jack_set_info_function(&jackInfo);
}

// Any client already open is closed first, so calling open again replaces it. Every failure path
// closes the partly built client, which leaves isOpen() false.
bool JackDevice::open(const std::vector<std::string>& outputNames, bool quiet, std::string& error)
{
    close();
    gJackQuiet = quiet;
    jack_set_error_function(&jackError);
    jack_set_info_function(&jackInfo);
    jack_status_t status{};
    // A server started on our behalf would run with settings nobody chose
    // and vanish with us; the user's server is the one to play through.
    client_ = jack_client_open(kJackClientName, JackNoStartServer, &status);
    // quiet covers only the jack_client_open call. The flag is reset right after, so this client's
    // later messages depend on the verbose setting alone.
    gJackQuiet = false;
    if (!client_) {
        error = "cannot connect to the JACK server";
        // JackServerFailed in the status bits means no server could be reached. Other causes of
        // failure get only the general message.
        if (status & JackServerFailed)
            error += " (no server running)";
        return false;
    }
    // Cleared for the new client, so a shutdown or buffer-size change seen by a previous client is
    // not reported again.
    gone_ = false;
    newBufferSize_ = 0;
    // Ports are registered in the order of outputNames, so outputs_[i] is instrument output i.
    // process and route both rely on this.
    for (const std::string& name : outputNames) {
        jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!port) {
            error = "cannot make the JACK port \"" + name + "\"";
            close();
            return false;
        }
        outputs_.push_back(port);
    }
    midiIn_ = jack_port_register(client_, kJackMidiPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!midiIn_) {
        error = std::string("cannot make the JACK port \"") + kJackMidiPortName + "\"";
        close();
        return false;
    }
    // Sized once here: the process callback only fills them in.
    buffers_.assign(outputs_.size() + 1, nullptr);
    // The callbacks are installed before activation, and activation happens only in start, so
    // nothing runs on the process thread before then.
    jack_set_process_callback(client_, &JackDevice::process, this);
    jack_set_buffer_size_callback(client_, &JackDevice::bufferSizeChanged, this);
    jack_on_shutdown(client_, &JackDevice::shutdown, this);
    jack_set_xrun_callback(client_, &JackDevice::xrun, this);
    return true;
}

float JackDevice::sampleRate() const
{
    return client_ ? float(jack_get_sample_rate(client_)) : 0.0f;
}

int JackDevice::bufferSize() const
{
    return client_ ? int(jack_get_buffer_size(client_)) : 0;
}

std::string JackDevice::clientName() const
{
    return client_ ? jack_get_client_name(client_) : "";
}

bool JackDevice::start(HostShell& host, std::string& error)
{
    // effect_ and time_ are stored before jack_activate because process may run as soon as the
    // client is active. open must have succeeded first.
    effect_ = host.effect();
    time_ = &host.timeInfo();
    if (jack_activate(client_) != 0) {
        error = "the JACK server would not start the client";
        return false;
    }
    active_ = true;
    return true;
}

std::vector<std::string> JackDevice::route(const std::array<int, kRoutedChannels>& routing)
{
    std::vector<std::string> problems;
    // The physical input ports are the system's playback ports, in the server's order. Each
    // routing value is an index into this list.
    const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    int playbackCount = 0;
    while (playback && playback[playbackCount])
        ++playbackCount;
    for (size_t i = 0; i < outputs_.size() && i < routing.size(); ++i) {
        const int channel = routing[i];
        if (channel >= playbackCount)
            continue; // a device channel this system does not have: not heard, as with a smaller sound card
        const int failed = jack_connect(client_, jack_port_name(outputs_[i]), playback[channel]);
        // jack_connect returns EEXIST when the connection is already there, which counts as
        // success.
        if (failed && failed != EEXIST)
            problems.push_back(std::string("cannot connect ") + jack_port_name(outputs_[i]) + " to " + playback[channel]);
    }
    if (playback)
        jack_free(playback);
    return problems;
}

bool JackDevice::connectMidiFrom(const std::string& source, std::string& error)
{
    jack_port_t* port = jack_port_by_name(client_, source.c_str());
    if (!port) {
        error = "no MIDI port \"" + source + "\"";
        return false;
    }
    // The source must be another client's MIDI output. An audio port or an input port is refused
    // before any connection is tried.
    if (!(jack_port_flags(port) & JackPortIsOutput) || std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0) {
        error = "\"" + source + "\" is not a MIDI output port";
        return false;
    }
    const int failed = jack_connect(client_, source.c_str(), jack_port_name(midiIn_));
    if (failed && failed != EEXIST) {
        error = "cannot connect \"" + source + "\" to the instrument";
        return false;
    }
    return true;
}

bool JackDevice::midiConnected() const
{
    // jack_port_connected returns the number of connections, so one connected source is enough.
    return client_ && midiIn_ && jack_port_connected(midiIn_) > 0;
}

void JackDevice::disconnectMidi()
{
    if (client_ && midiIn_)
        jack_port_disconnect(client_, midiIn_);
}

void JackDevice::disconnectOutputs()
{
    for (jack_port_t* port : outputs_)
        jack_port_disconnect(client_, port);
}

namespace {

// Lists the server's ports of the given type and flags. Names that begin with skip are left out,
// and an empty skip keeps every name. Without a client the list is empty.
std::vector<std::string> portList(jack_client_t* client, const char* type, unsigned long flags, const std::string& skip)
{
    std::vector<std::string> names;
    if (!client)
        return names;
    if (const char** found = jack_get_ports(client, nullptr, type, flags)) {
        for (const char** p = found; *p; ++p)
            if (skip.empty() || std::strncmp(*p, skip.c_str(), skip.size()) != 0)
                names.push_back(*p);
        jack_free(found);
    }
    return names;
}

} // namespace

std::vector<std::string> JackDevice::midiSources() const
{
    // The prefix is this client's name followed by a colon, so the instrument's own ports never
    // appear among the sources.
    return portList(client_, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, clientName() + ":");
}

std::vector<std::string> JackDevice::playbackPorts() const
{
    return portList(client_, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput, "");
}

float JackDevice::serverLoad() const
{
    return client_ ? jack_cpu_load(client_) : 0.0f;
}

void JackDevice::close()
{
    if (!client_)
        return;
    // After the server went away the client is only closed: there is
    // nothing left to deactivate.
    if (active_ && !gone_)
        jack_deactivate(client_);
    // Closing the client also removes its ports. outputs_ and midiIn_ are cleared along with the
    // client pointer so no stale port is used.
    jack_client_close(client_);
    client_ = nullptr;
    active_ = false;
    outputs_.clear();
    midiIn_ = nullptr;
}

// Runs on JACK's process thread once per period. It makes no allocations, which is why buffers_
// was sized in open. The time record is filled before MIDI and rendering, so time requests the
// instrument makes during this period see the current position.
int JackDevice::process(jack_nframes_t frames, void* self)
{
    auto& d = *static_cast<JackDevice*>(self);
    const int64_t began = monotonicNanos();
    for (size_t c = 0; c < d.outputs_.size(); ++c)
        d.buffers_[c] = static_cast<float*>(jack_port_get_buffer(d.outputs_[c], frames));
    if (d.time_) {
        // jack_last_frame_time is the frame count at the start of this period. jack_get_time is in
        // microseconds, hence the factor of 1000 for nanoseconds.
        d.time_->samplePos = double(jack_last_frame_time(d.client_));
        d.time_->nanoSeconds = double(jack_get_time()) * 1000.0;
        d.time_->flags = vst2::kVstNanosValid;
    }
    d.collectMidi(frames);
    // With no outputs there is nothing to render into, but the MIDI has still been handed over
    // above.
    if (!d.outputs_.empty())
        d.effect_->processReplacing(d.effect_, nullptr, d.buffers_.data(), int32_t(frames));
    // The measured time covers both MIDI handling and rendering, set against the period's frame
    // count.
    d.load_.add(monotonicNanos() - began, frames);
    return 0;
}

// Events go out in JACK's order, and midiEventFor gives each one its frame within the period.
// Events that JACK cannot read, or that midiEventFor rejects, are skipped without using a slot.
// Example: 700 events in one period reach the instrument as one call with 512 and a second with
// 188, which reuses the slots from 0.
void JackDevice::collectMidi(jack_nframes_t frames)
{
    void* buffer = jack_port_get_buffer(midiIn_, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    int listed = 0;
    const auto hand = [this, &listed] {
        list_.numEvents = listed;
        effect_->dispatcher(effect_, effProcessEvents, 0, 0, &list_, 0);
        listed = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        VstMidiEvent& slot = midi_[size_t(listed)];
        if (!midiEventFor(event.buffer, event.size, int32_t(event.time), slot))
            continue;
        list_.events[listed++] = reinterpret_cast<VstEvent*>(&slot);
        // The three bytes are packed high to low: a note-on 0x90, 60, 100 is stored as 0x903C64.
        lastMidi_.store(uint32_t(uint8_t(slot.midiData[0])) << 16 | uint32_t(uint8_t(slot.midiData[1])) << 8
                            | uint8_t(slot.midiData[2]),
                        std::memory_order_relaxed);
        // A running count of the events handed to the instrument; the status shows it through
        // midiEventsTaken.
        events_.fetch_add(1, std::memory_order_relaxed);
        if (listed == kMaxEvents)
            hand(); // the instrument has taken them in before this returns
    }
    if (listed > 0)
        hand();
}

int JackDevice::bufferSizeChanged(jack_nframes_t frames, void* self)
{
    // The size is only recorded here. The main loop picks it up with takeBufferSizeChange, which
    // resets it to 0, meaning no change.
    static_cast<JackDevice*>(self)->newBufferSize_.store(int(frames));
    return 0;
}

int JackDevice::xrun(void* self)
{
    static_cast<JackDevice*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackDevice::shutdown(void* self)
{
    // The release store pairs with the acquire in serverGone. Once the flag is set, close only
    // closes the client and does not deactivate it.
    static_cast<JackDevice*>(self)->gone_.store(true, std::memory_order_release);
}

} // namespace tv
