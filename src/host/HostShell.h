// The stand-alone host's side of the plug-in interface: a PluginHost that
// makes the one instrument linked into the program, answers as the
// stand-alone host, sends the start-up calls in its order, and keeps what the
// audio devices and the window ask of the host (rate and block, time, output
// labels, editor size requests, messages to its log).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/PluginHost.h"
#include "plugin/vst2/Vst2.h"
#include "util/Log.h"

namespace tv {

class Handover;

// The VST 2 time record handed out for the instance's time requests.
using HostTimeInfo = vst2::VstTimeInfo;

constexpr int32_t kHostVstVersion = 2300;
constexpr const char* kHostVendor = "TarvidonixHost";
constexpr const char* kHostProduct = "Tarvidonix";

// A file to load into a part: the whole file, or the preset at that 0-based
// position in it.
struct PartFile {
    int part = 0; // 0..15
    std::string path;
    int preset = -1;
};

class HostShell : public PluginHost {
public:
    // `programPath` is the executable; its folder is what the instance is told
    // as the host's directory, and the host's messages go to its log.
    explicit HostShell(const std::string& programPath);
    ~HostShell() override; // mains off and close, when an instance is there

    // Creates the instrument linked into the program (or, given an entry
    // point, that entry's instance) and sends the start-up calls in the
    // host's order, with `rate` and `block` until a device gives its own.
    // False, with the message shown, when there is no usable instance.
    bool create(float rate, int block);
    bool create(PluginEntry entry, float rate, int block);

    void setMains(bool on);
    // For a device that plays only the main stereo pair: every part is then
    // mixed into it. Not a plug-in call, so it goes behind the effect record.
    void setMainOutputOnly(bool on);
    void setRateAndBlock(float rate, int block);
    int blockSize() const { return blockSize_; }

    // The pin labels of every output, asked once at start-up.
    const std::vector<std::string>& outputLabels() const { return outputLabels_; }
    bool isSynth() const { return isSynth_; }
    intptr_t canDoAnswer(int which) const { return canDo_[which]; }

    // Written by the audio thread before each block, read by the instance on
    // the same thread.
    HostTimeInfo& timeInfo() { return time_; }

    // The instance's hand-over, whose loading lock a device change takes so
    // that it waits for a load under way; null without an instance.
    Handover* handover();

    // Whether the instance labels its outputs one channel at a time ("Out 3")
    // rather than by pair ("Out 2L").
    bool perChannelPinLabels();
    // Whether the instance has an editor to show in the window.
    bool hasEditor() const;
    // The size the editor asked its frame to take (audioMasterSizeWindow),
    // once; asked from the editor's thread, applied by the window's.
    bool takeSizeRequest(int& width, int& height);

    // What a message box shows on Windows: here the log and stderr.
    void showMessage(const std::string& text) const;

    // Loading through the instance, as the instrument's own window loads: a
    // saved bank through the state chunk, files into parts, one General MIDI
    // font shared by every part.
    bool restoreBank(const std::string& path, std::string& error);
    bool loadPart(const PartFile& file, std::string& error);
    bool loadGeneralMidi(const std::string& font, std::string& error);
    // Program 1 on every channel, so each part picks its General MIDI preset
    // (channel 10 the drum kit) until the player chooses others.
    void sendGeneralMidiPrograms();

protected:
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;
    const char* refusal(const vst2::AEffect* effect) const override;

private:
    // The start-up calls, once the instance is open.
    bool started(bool opened, const std::string& error, float rate, int block);
    // The linked instrument, for what has no plug-in call; the program
    // always has one when it loads into it.
    Sampler& linkedSampler();

    Log log_;
    int blockSize_ = 0;
    bool mainsOn_ = false;
    bool isSynth_ = false;
    intptr_t canDo_[3] = {};
    std::vector<std::string> outputLabels_;
    HostTimeInfo time_{};
    std::atomic<uint32_t> sizeRequest_{0}; // width << 16 | height, 0: none
};

} // namespace tv
