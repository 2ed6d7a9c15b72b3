// The JACK client through which the stand-alone host plays: one audio output
// port per instrument output, named by its pin label, and one MIDI input.
// Its process callback hands the period's MIDI to the instrument, each event
// at its frame inside the period, and has the instrument render straight
// into the port buffers.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "host/HostShell.h"
#include "plugin/vst2/Vst2.h"
#include "standalone/DeviceSettings.h"
#include "standalone/LoadMeter.h"

namespace tv {

constexpr const char* kJackClientName = "Tarvidonix";
constexpr const char* kJackMidiPortName = "MIDI In";

class JackDevice {
public:
    JackDevice() = default;
    ~JackDevice() { close(); }
    JackDevice(const JackDevice&) = delete;
    JackDevice& operator=(const JackDevice&) = delete;

    // Connects to the running server (never starts one) and makes the ports.
    // `quiet` keeps JACK's own complaints off stderr, for the retries while
    // waiting for a server.
    bool open(const std::vector<std::string>& outputNames, bool quiet, std::string& error);
    // The JACK library's own messages on stderr (off unless asked for).
    static void setVerbose(bool verbose);
    bool isOpen() const { return client_ != nullptr; }
    float sampleRate() const;
    int bufferSize() const;

    // Starts the process callback, which plays `host`'s instance.
    bool start(HostShell& host, std::string& error);

    // Connects instrument output i to the i-th playback port of the system
    // given by `routing`, when that port exists. Returns the problems.
    std::vector<std::string> route(const std::array<int, kRoutedChannels>& routing);

    // Connects the MIDI output port `source` to the instrument's input.
    bool connectMidiFrom(const std::string& source, std::string& error);
    // Whether anything feeds the instrument's MIDI input; the source going
    // away takes its connection with it.
    bool midiConnected() const;
    // Drops every connection of the instrument's MIDI input.
    void disconnectMidi();
    // Drops every connection of the instrument's outputs, before routing anew.
    void disconnectOutputs();

    // What the server has: the MIDI output ports of other clients, and the
    // system's playback ports in their order.
    std::vector<std::string> midiSources() const;
    std::vector<std::string> playbackPorts() const;

    // Deactivates and closes the client; also after the server went away.
    void close();

    // Set from JACK's threads, read by the main loop.
    bool serverGone() const { return gone_.load(std::memory_order_acquire); }
    // The buffer size the server switched to, until the main loop takes it.
    int takeBufferSizeChange() { return newBufferSize_.exchange(0); }

    std::string clientName() const;

    // Written by the process callback, read by the main loop.
    LoadMeter& load() { return load_; }
    const LoadMeter& load() const { return load_; }
    int64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
    int64_t midiEventsTaken() const { return events_.load(std::memory_order_relaxed); }
    // The last message handed to the instrument, its bytes from the high one down.
    uint32_t lastMidi() const { return lastMidi_.load(std::memory_order_relaxed); }
    // The server's own figure of its load, in percent.
    float serverLoad() const;

private:
    static int process(jack_nframes_t frames, void* self);
    static int bufferSizeChanged(jack_nframes_t frames, void* self);
    static void shutdown(void* self);
    static int xrun(void* self);
    void collectMidi(jack_nframes_t frames);

    // The event list the instrument is handed, with room for a full
    // period's worth of messages; what does not fit goes in further calls.
    static constexpr int kMaxEvents = 512;
    struct EventList {
        int32_t numEvents;
        intptr_t reserved;
        vst2::VstEvent* events[kMaxEvents];
    };

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> outputs_;
    jack_port_t* midiIn_ = nullptr;
    bool active_ = false;
    vst2::AEffect* effect_ = nullptr;
    HostTimeInfo* time_ = nullptr;
    std::vector<float*> buffers_;
    std::array<vst2::VstMidiEvent, kMaxEvents> midi_{};
    EventList list_{};
    std::atomic<bool> gone_{false};
    std::atomic<int> newBufferSize_{0};
    LoadMeter load_;
    std::atomic<int64_t> xruns_{0};
    std::atomic<int64_t> events_{0};
    std::atomic<uint32_t> lastMidi_{0};
};

} // namespace tv
