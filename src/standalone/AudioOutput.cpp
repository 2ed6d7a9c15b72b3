/*
 * Plays the instrument through an RtAudio stream on ALSA or PulseAudio. open chooses a
 * stereo-capable device, checks the rate and opens the stream at the requested period; start hands
 * it the instance and starts it; close aborts it. On each call from RtAudio's thread, render first
 * empties the MIDI queue into event lists for the instance (handMidi). It then runs
 * processReplacing in chunks of at most one period and interleaves the left and right channels
 * into the device buffer as 16-bit or float samples. Counters, the peak and the last message are
 * atomics, so other threads can read them while the callback runs.
 */
#include "standalone/AudioOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "standalone/MidiIntake.h"

namespace tv {

using namespace vst2;

namespace {

// The callback's time, which handMidi compares with each queued message's arrival time to place it
// in the block.
int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For error text, such as "44100, 48000".
std::string rateList(const std::vector<unsigned int>& rates)
{
    std::string text;
    for (unsigned int r : rates)
        text += (text.empty() ? "" : ", ") + std::to_string(r);
    return text;
}

} // namespace

const char* apiName(AudioApi api)
{
    // Any value other than Pulse names ALSA.
    return api == AudioApi::Pulse ? "PulseAudio" : "ALSA";
}

namespace {

// The ALSA library reports every card it cannot find while devices are
// probed for the menu; a machine without cards would fill the terminal.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

} // namespace

std::vector<std::string> AudioOutput::devices(AudioApi api)
{
    // The silent handler is installed only while probing; nullptr puts the library's default
    // handler back afterwards.
    snd_lib_error_set_handler(&quietAlsa);
    std::vector<std::string> names;
    try {
        // Building RtAudio for a system that is not there throws RtAudioError; the catch below
        // then leaves the list empty.
        RtAudio audio(api == AudioApi::Pulse ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA);
        audio.showWarnings(false);
        const unsigned int count = audio.getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            // Devices that could not be probed, and those with fewer than two output channels, are
            // left out, the same as in open.
            if (info.probed && info.outputChannels >= 2)
                names.push_back(info.name);
        }
    } catch (const RtAudioError&) {
        // No such system here: nothing to list.
    }
    snd_lib_error_set_handler(nullptr);
    return names;
}

bool AudioOutput::open(const AudioRequest& request, int outputs, std::string& error)
{
    // Opening again first drops any stream already open.
    close();
    const char* api = apiName(request.api);
    try {
        audio_ = std::make_unique<RtAudio>(request.api == AudioApi::Pulse ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA);
        audio_->showWarnings(false);
        // The devices that can play a stereo pair, by RtAudio's numbering.
        std::vector<std::pair<unsigned int, RtAudio::DeviceInfo>> devices;
        const unsigned int count = audio_->getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info = audio_->getDeviceInfo(i);
            if (info.probed && info.outputChannels >= 2)
                devices.emplace_back(i, info);
        }
        const RtAudio::DeviceInfo* chosen = nullptr;
        unsigned int index = 0;
        for (const auto& [i, info] : devices)
            if (request.device.empty() ? info.isDefaultOutput : info.name == request.device) {
                chosen = &info;
                index = i;
                break;
            }
        // Then a name made only of digits and shorter than six characters is tried as RtAudio's
        // device index, so "3" picks listed device 3. The length limit keeps stoi in range.
        if (!chosen && !request.device.empty() && request.device.find_first_not_of("0123456789") == std::string::npos
            && request.device.size() < 6)
            for (const auto& [i, info] : devices)
                if (i == unsigned(std::stoi(request.device))) {
                    chosen = &info;
                    index = i;
                }
        // If no device is flagged as the default and none was named, the first listed device is
        // used.
        if (!chosen && request.device.empty() && !devices.empty()) {
            chosen = &devices.front().second;
            index = devices.front().first;
        }
        if (!chosen) {
            // The error lists each candidate with its index, for example: ALSA: no output device
            // "foo" (there are 0 "hw:0", 2 "pulse").
            std::string names;
            for (const auto& [i, info] : devices)
                names += (names.empty() ? "" : ", ") + std::to_string(i) + " \"" + info.name + "\"";
            error = std::string(api) + ": "
                + (request.device.empty() ? std::string("no output device")
                                          : "no output device \"" + request.device + "\"")
                + (names.empty() ? std::string(" (none is listed)") : " (there are " + names + ")");
            audio_.reset();
            return false;
        }
        // The requested rate must be one the device lists. The error names those it does list.
        if (std::find(chosen->sampleRates.begin(), chosen->sampleRates.end(), unsigned(request.rate))
            == chosen->sampleRates.end()) {
            error = std::string(api) + ": \"" + chosen->name + "\" cannot run at " + std::to_string(request.rate)
                + " Hz (it runs at " + rateList(chosen->sampleRates) + ")";
            audio_.reset();
            return false;
        }
        name_ = chosen->name;
        rates_ = chosen->sampleRates;

        RtAudio::StreamParameters parameters;
        parameters.deviceId = index;
        parameters.nChannels = 2;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = 2; // one played while the next is made
        options.streamName = "Tarvidonix";
        // openStream receives this by pointer and may change it; period_ takes the granted value.
        unsigned int frames = unsigned(request.period);
        format_ = request.format;
        // The stream is output only, with a null input, two interleaved channels, and a format
        // matching format_ that render relies on.
        audio_->openStream(&parameters, nullptr, format_ == SampleFormat::S16 ? RTAUDIO_SINT16 : RTAUDIO_FLOAT32,
                           unsigned(request.rate), &frames, &AudioOutput::callback, this, &options);
        // The device may have its own idea of both; the instrument is told
        // what it really does.
        rate_ = float(audio_->getStreamSampleRate());
        period_ = int(frames);
    } catch (const RtAudioError& e) {
        error = std::string(api) + ": " + e.getMessage();
        audio_.reset();
        return false;
    }
    // At least two buffers are made even for fewer outputs, because render reads buffers_[0] and
    // [1]. Each buffer has the granted period's length, and render never asks the instance for
    // more.
    channels_.assign(size_t(std::max(outputs, 2)), std::vector<float>(size_t(period_)));
    buffers_.clear();
    for (auto& c : channels_)
        buffers_.push_back(c.data());
    // Messages queued before this stream would otherwise reach its first block at times from the
    // last one.
    QueuedMidi stale;
    while (queue_.pop(stale)) {
    }
    // A zero here makes handMidi treat the first call as if the previous one came one period
    // earlier.
    lastCall_ = 0;
    samplePos_ = 0;
    blocks_ = 0;
    events_ = 0;
    peak_ = 0;
    lastMidi_ = 0;
    return true;
}

bool AudioOutput::start(HostShell& host, std::string& error)
{
    // Both are set before the stream starts, because the callback uses them from its first call.
    effect_ = host.effect();
    time_ = &host.timeInfo();
    try {
        audio_->startStream();
    } catch (const RtAudioError& e) {
        error = std::string("cannot start \"") + name_ + "\": " + e.getMessage();
        return false;
    }
    return true;
}

bool AudioOutput::stopped() const
{
    // A device that was never opened also counts as stopped.
    return !audio_ || !audio_->isStreamRunning();
}

void AudioOutput::close()
{
    if (!audio_)
        return;
    try {
        // Dropped, not drained: what is still queued is at most two periods
        // of an instrument that is already off, and draining waits for a
        // device that may play slower than the clock (ALSA's null device).
        if (audio_->isStreamRunning())
            audio_->abortStream();
        if (audio_->isStreamOpen())
            audio_->closeStream();
    } catch (const RtAudioError&) {
        // Closing is all that is left to do with it.
    }
    audio_.reset();
}

// A static trampoline: self is the `this` given to openStream. Returning 0 keeps the stream
// running.
int AudioOutput::callback(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void* self)
{
    static_cast<AudioOutput*>(self)->render(out, frames);
    return 0;
}

void AudioOutput::handMidi(int64_t now, int32_t frames)
{
    // One period in nanoseconds: 2048 frames at 44100 Hz give about 46439909 ns.
    const int64_t periodNanos = int64_t(double(period_) * 1e9 / double(rate_));
    // Messages are placed from the previous call's time onward, so arrivals during the last period
    // fall inside this block.
    const int64_t periodStart = lastCall_ ? lastCall_ : now - periodNanos;
    lastCall_ = now;
    int listed = 0;
    const auto hand = [this, &listed] {
        list_.numEvents = listed;
        effect_->dispatcher(effect_, effProcessEvents, 0, 0, &list_, 0);
        events_.fetch_add(listed, std::memory_order_relaxed);
        listed = 0;
    };
    QueuedMidi message;
    // A message that midiEventFor rejects is skipped. Its slot is not counted, so the next message
    // reuses it.
    while (queue_.pop(message)) {
        VstMidiEvent& slot = midi_[size_t(listed)];
        if (!midiEventFor(message.bytes, message.size, frameInBlock(message.arrival, periodStart, rate_, frames), slot))
            continue;
        list_.events[listed++] = reinterpret_cast<VstEvent*>(&slot);
        // The first three bytes packed from the high one down: 90 3C 64 becomes 0x903C64.
        lastMidi_.store(uint32_t(message.bytes[0]) << 16 | uint32_t(message.bytes[1]) << 8 | message.bytes[2],
                        std::memory_order_relaxed);
        // The full list of 512 is handed over, and filling starts again at slot 0.
        if (listed == kMaxEvents)
            hand(); // taken in before this returns, so the slots are free again
    }
    if (listed > 0)
        hand();
}

void AudioOutput::render(void* out, unsigned int frames)
{
    const int64_t now = steadyNanos();
    // This separate reading times the render for the load meter.
    const int64_t began = monotonicNanos();
    // The device asks for its period; should it ask for more, the instrument
    // makes it in blocks of the period and the messages fall in the first.
    handMidi(now, int32_t(std::min<unsigned>(frames, unsigned(period_))));
    // A device asking for 4096 frames with a 2048 period gets two blocks; one asking for 3000 gets
    // 2048 and then 952.
    for (unsigned int done = 0; done < frames;) {
        const int n = int(std::min<unsigned>(frames - done, unsigned(period_)));
        // samplePos counts frames rendered since open. Every block of the call carries the call's
        // time, and only the nanoseconds are flagged valid.
        if (time_) {
            time_->samplePos = double(samplePos_);
            time_->nanoSeconds = double(now);
            time_->flags = kVstNanosValid;
        }
        // Every channel is zeroed, including outputs beyond the main pair. Those are rendered into
        // but never played.
        for (auto& c : channels_)
            std::memset(c.data(), 0, sizeof(float) * size_t(n));
        effect_->processReplacing(effect_, nullptr, buffers_.data(), n);
        const float* left = buffers_[0];
        const float* right = buffers_[1];
        // blockPeak_ is never lowered, so it is the highest absolute sample of either side in any
        // block so far.
        for (int i = 0; i < n; ++i)
            blockPeak_ = std::max(blockPeak_, std::max(std::fabs(left[i]), std::fabs(right[i])));
        if (format_ == SampleFormat::S16) {
            // The buffer is interleaved, so `done` frames put the write position at 2*done
            // samples.
            int16_t* o = static_cast<int16_t*>(out) + 2 * done;
            for (int i = 0; i < n; ++i) {
                o[2 * i] = toS16(left[i]);
                o[2 * i + 1] = toS16(right[i]);
            }
        } else {
            float* o = static_cast<float*>(out) + 2 * done;
            for (int i = 0; i < n; ++i) {
                o[2 * i] = left[i];
                o[2 * i + 1] = right[i];
            }
        }
        samplePos_ += n;
        done += unsigned(n);
        blocks_.fetch_add(1, std::memory_order_relaxed);
    }
    // The peak is published once per call for readers on other threads.
    peak_.store(blockPeak_, std::memory_order_relaxed);
    // The load meter receives the time spent against the frames made.
    load_.add(monotonicNanos() - began, frames);
}

} // namespace tv
