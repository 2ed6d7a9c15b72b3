// The devices the stand-alone host plays through and listens to, and every
// change made to them: the JACK server or an ALSA or PulseAudio device for
// audio, a JACK MIDI or ALSA sequencer port for MIDI, the routing of the
// instrument's outputs, the status bar's texts. Everything here runs on the
// main thread; the devices' own threads only render and count.
//
// Each change switches the instrument's mains off first and on again once
// the new device runs, and waits for a load under way to end before it
// starts, so a device never changes under a half-loaded instrument.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/HostShell.h"
#include "standalone/AudioOutput.h"
#include "standalone/DeviceSettings.h"
#include "standalone/JackDevice.h"
#include "standalone/SequencerInput.h"
#include "standalone/StopReason.h"

namespace tv {

enum class DeviceKind { Nothing, Jack, Alsa, Pulse };

// The rates the clock items offer, for the devices that let the host choose.
constexpr int kClockRates[] = {44100, 48000, 88200, 96000, 192000};

using StatusParts = std::array<std::string, 3>;

class DeviceControl {
public:
    DeviceControl(HostShell& host, DeviceSettings& settings, std::string settingsPath);
    ~DeviceControl() { shutdown(); }
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

    // The device chosen on the command line or saved: false, with the
    // message shown, when it would not start.
    bool startJack();
    bool startRtAudio(const AudioRequest& request);
    // The MIDI port to listen to; one that is not there yet is connected when
    // it appears.
    void startMidi(const std::string& port);

    // The menu's commands.
    void selectJack();
    void selectRtAudio(AudioApi api, const std::string& device);
    void selectMidi(const std::string& port); // empty: "Off"
    void setClock(int rate);
    void toggleAudio();
    void setRouting(const std::array<int, kRoutedChannels>& routing);

    // The main loop's timers: `poll` often (the server gone or back, a new
    // period, MIDI sources that appeared), `tick` once a second (the load).
    void poll();
    void tick();

    // Mains off, devices closed, settings written; waits for a load first.
    void shutdown();

    DeviceKind kind() const { return kind_; }
    bool playing() const;
    const DeviceSettings& settings() const { return settings_; }
    const std::string& rtAudioDevice() const { return request_.device; }
    int rate() const;
    // The rates the ALSA or PulseAudio device lists; none for JACK.
    std::vector<int> clockRates() const;
    const std::string& midiPort() const { return midiWanted_; }
    bool midiOpen() const { return midiOpen_; }

    // What the menus list, asked when they open.
    std::vector<std::string> midiSources();
    std::vector<std::string> playbackPorts() const { return jack_.playbackPorts(); }

    // The three parts of the status bar as they read now.
    StatusParts status() const;

    // For the line the program ends with.
    std::string summary() const;

private:
    bool openJack(bool quiet, std::string& error);
    bool openRtAudio(std::string& error);
    void closeAudio();
    // A device would not start: the message, and the reason the status bar
    // gives until audio plays.
    void failed(const std::string& error);
    void connectMidi(bool quiet);
    void closeMidi();
    void save();
    std::string kindName() const;

    HostShell& host_;
    DeviceSettings& settings_;
    std::string settingsPath_;
    bool ended_ = false;
    bool saved_ = false;

    DeviceKind kind_ = DeviceKind::Nothing;
    JackDevice jack_;
    AudioOutput audio_;
    AudioRequest request_;
    bool waitingForServer_ = false;
    StopReason stop_;
    int tries_ = 0;
    int64_t lastServerTry_ = 0;
    bool reportedPlaying_ = false;
    bool reportedStop_ = false;

    SequencerInput sequencer_;
    std::string midiWanted_;
    bool midiOpen_ = false;
    bool midiWaitShown_ = false;
    int64_t lastMidiTry_ = 0;
    int64_t midiSeen_ = 0;
    int64_t lastMidiShown_ = -1; // when the last message came, for two seconds of showing it
    uint32_t lastMidi_ = 0;

    double load_ = 0;
    double highestLoad_ = 0;
    double highestPeriodLoad_ = 0;
    double highestServerLoad_ = 0;
};

} // namespace tv
