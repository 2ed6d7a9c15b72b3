// The LV2 plug-in instance: a sampler with its answers to an LV2 host. The
// control port's atom sequence becomes the sampler's MIDI and file loads,
// the host's port buffers its outputs, the state interface its bank text.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/Sampler.h"
#include "model/Instrument.h"

namespace tv::lv2 {

// The plug-ins' names, stable across releases: hosts keep them in sessions.
#define TV_LV2_URI "urn:tarvidonix:lv2"
constexpr const char* kStereoUri = TV_LV2_URI ":stereo";
constexpr const char* kMultiUri = TV_LV2_URI ":multi";
// The file parameter a patch:Set loads into the selected part.
constexpr const char* kFileUri = TV_LV2_URI "#file";
// The state's one property: the bank text.
constexpr const char* kBankUri = TV_LV2_URI "#bank";

// Port indexes, as the plug-in description lists them.
enum Port : uint32_t { kControlPort = 0, kLevelPort = 1, kPartPort = 2, kFirstOutputPort = 3 };
constexpr int kStereoOutputs = 2;
constexpr int kMultiOutputs = 32;

// The master level port's range in dB, as the engine's master level has it.
constexpr int kLowestLevel = -64, kHighestLevel = 64;

class Plugin {
public:
    // Null when the host lacks what the plug-in needs (urid:map), or there
    // is no memory.
    static Plugin* create(int outputs, double rate, const char* bundlePath, const LV2_Feature* const* features);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    void connectPort(uint32_t port, void* data);
    void activate();
    void deactivate();
    // The audio thread: no allocation, no lock, no system call.
    void run(uint32_t frames);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

    // The host's worker thread: loads a file a patch:Set asked for.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    // The audio thread: what the load came to.
    LV2_Worker_Status workResponse(uint32_t size, const void* data);

    Sampler& sampler() { return sampler_; }
    // Loading side (and the editor's idle): says in the log what the audio
    // thread noted.
    void reportNotes();
    // States restored so far: the editor redraws when it changes.
    unsigned restores() const { return restores_.load(std::memory_order_relaxed); }

private:
    struct Uris {
        LV2_URID atomSequence, atomObject, atomBlank, atomPath, atomString, atomInt, atomUrid, midiEvent, patchSet,
            patchProperty, patchValue, file, bank, nominalBlock, maxBlock;
    };
    // What the worker is handed: the part and the path, terminated.
    struct LoadRequest {
        int32_t part;
        char path[kPathBytes];
    };
    struct LoadReply {
        int32_t part;
        int32_t loaded;
    };

    Plugin(int outputs, double rate, const LV2_URID_Map& map, const std::string& modulePath);
    static SamplerSetup setupFor(const std::string& modulePath);
    void readFeatures(const LV2_Feature* const* features);
    void configureOutputs();
    void takeEvents(uint32_t frames);
    void askForFile(const LV2_Atom_Object* object);

    Sampler sampler_;
    Uris uris_{};
    LV2_Worker_Schedule* schedule_ = nullptr;
    LV2_Log_Logger logger_{};
    const int outputCount_;
    int blockSize_ = 0;

    const LV2_Atom_Sequence* control_ = nullptr;
    const float* level_ = nullptr;
    const float* part_ = nullptr;
    float* outputs_[kMultiOutputs] = {};

    // The level last handed to the engine (dB), kHighestLevel + 1 before
    // any (audio thread only); the gains worked out here, as the block path
    // does no maths.
    int levelApplied_ = kHighestLevel + 1;
    // Set by a restore (another thread): the port's level goes to the
    // engine again at the next block, over the level in the restored text.
    std::atomic<bool> levelStale_{false};
    float levelGains_[kHighestLevel - kLowestLevel + 1] = {};

    static constexpr int kBlockEvents = 4096;
    BlockMidi events_[kBlockEvents] = {};
    LoadRequest request_{};
    // Counted by the audio thread, reported by the loading side.
    std::atomic<int> eventsDropped_{0};
    std::atomic<int> loadsRefused_{0};
    std::atomic<int> loadsFailed_{0};
    std::atomic<unsigned> restores_{0};
};

} // namespace tv::lv2
