// An audio output device reached through RtAudio, ALSA or PulseAudio: the
// instrument's main stereo pair only, as 16-bit or float samples, rendered on
// RtAudio's own callback thread. MIDI reaches that thread only through the
// queue, which the callback empties into the instrument before each block,
// each message at the frame its arrival time gives.
#pragma once

#include <rtaudio/RtAudio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostShell.h"
#include "plugin/vst2/Vst2.h"
#include "standalone/LoadMeter.h"
#include "standalone/MidiQueue.h"

namespace tv {

enum class AudioApi { Alsa, Pulse };
enum class SampleFormat { S16, F32 };

// What the wave-out device of the instrument's own host gives: 2048 frames
// per instrument call at 44100 Hz.
constexpr int kDefaultPeriod = 2048;
constexpr int kDefaultRate = 44100;

const char* apiName(AudioApi api);

struct AudioRequest {
    AudioApi api = AudioApi::Alsa;
    std::string device; // a name or a number as listed; empty: the system's default output
    int rate = kDefaultRate;
    int period = kDefaultPeriod;
    SampleFormat format = SampleFormat::S16;
};

// The 16-bit sample of a float one, as the instrument's own host converts:
// scaled, moved half a step down, cut toward zero and kept in range.
inline int16_t toS16(float x)
{
    const float v = x * 32767.5f - 0.5f;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return int16_t(v);
}

using MidiInQueue = MidiQueue<1024>;

class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput() { close(); }
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the device for `outputs` instrument outputs without starting it.
    // A rate the device does not list is refused, naming those it does.
    bool open(const AudioRequest& request, int outputs, std::string& error);
    // Plays `host`'s instance from now on.
    bool start(HostShell& host, std::string& error);
    void close();

    // The names of the devices of `api` that can play a stereo pair, as
    // RtAudio lists them.
    static std::vector<std::string> devices(AudioApi api);

    // What the device really runs at, once open.
    const std::string& deviceName() const { return name_; }
    float sampleRate() const { return rate_; }
    int period() const { return period_; }
    // The rates the open device lists.
    const std::vector<unsigned int>& rates() const { return rates_; }
    LoadMeter& load() { return load_; }
    const LoadMeter& load() const { return load_; }

    // Written by the MIDI input's thread.
    MidiInQueue& midiQueue() { return queue_; }

    // Counted by the callback, for the line the program ends with.
    int64_t blocksRendered() const { return blocks_.load(std::memory_order_relaxed); }
    int64_t midiEventsTaken() const { return events_.load(std::memory_order_relaxed); }
    float peak() const { return peak_.load(std::memory_order_relaxed); }
    // The last message handed to the instrument, its bytes from the high
    // one down, and how many came before it; for the status line.
    uint32_t lastMidi() const { return lastMidi_.load(std::memory_order_relaxed); }
    bool stopped() const;

private:
    static int callback(void* out, void* in, unsigned int frames, double streamTime, RtAudioStreamStatus status, void* self);
    void render(void* out, unsigned int frames);
    void handMidi(int64_t now, int32_t frames);

    static constexpr int kMaxEvents = 512;
    struct EventList {
        int32_t numEvents;
        intptr_t reserved;
        vst2::VstEvent* events[kMaxEvents];
    };

    std::unique_ptr<RtAudio> audio_;
    std::string name_;
    float rate_ = 0;
    std::vector<unsigned int> rates_;
    LoadMeter load_;
    int period_ = 0;
    SampleFormat format_ = SampleFormat::S16;
    vst2::AEffect* effect_ = nullptr;
    HostTimeInfo* time_ = nullptr;

    // Made at open for the period; the callback only fills them.
    std::vector<std::vector<float>> channels_;
    std::vector<float*> buffers_;
    MidiInQueue queue_;
    std::array<vst2::VstMidiEvent, kMaxEvents> midi_{};
    EventList list_{};
    int64_t lastCall_ = 0;
    int64_t samplePos_ = 0;
    float blockPeak_ = 0;

    std::atomic<int64_t> blocks_{0};
    std::atomic<int64_t> events_{0};
    std::atomic<float> peak_{0};
    std::atomic<uint32_t> lastMidi_{0};
};

} // namespace tv
