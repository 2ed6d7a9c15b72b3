// The stand-alone host's side of the plug-in interface: it creates the one
// instance through the entry point linked into the program, answers its
// questions as the stand-alone host, and makes the calls a host makes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst2/Vst2.h"
#include "util/Log.h"

namespace tv {

class Handover;
class Instance;

using PluginEntry = vst2::AEffect* (*)(vst2::HostCallback);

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

class HostShell {
public:
    // `programPath` is the executable; its folder is what the instance is told
    // as the host's directory, and the host's messages go to its log.
    explicit HostShell(const std::string& programPath);
    ~HostShell(); // mains off and close, when an instance is there

    HostShell(const HostShell&) = delete;
    HostShell& operator=(const HostShell&) = delete;

    // Creates the instance and sends the start-up calls in the host's order,
    // with `rate` and `block` until a device gives its own. False, with the
    // message shown, when there is no usable instance.
    bool create(PluginEntry entry, float rate, int block);

    vst2::AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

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

    static intptr_t callback(vst2::AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    Instance& instance();
    // The instance behind the effect record when it is ours; null for any
    // other effect (a test's stand-in).
    Instance* ourInstance() const;

    std::string directory_;
    Log log_;
    vst2::AEffect* effect_ = nullptr;
    int blockSize_ = 0;
    bool mainsOn_ = false;
    bool isSynth_ = false;
    intptr_t canDo_[3] = {};
    std::vector<std::string> outputLabels_;
    HostTimeInfo time_{};
    std::atomic<uint32_t> sizeRequest_{0}; // width << 16 | height, 0: none
};

} // namespace tv
