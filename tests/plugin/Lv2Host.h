// A small LV2 host over lilv for the plug-in tests: the bundle found through
// LV2_PATH, a URID map, the block-size options, a worker thread, the control
// port's atom sequence written per block, state saved to and restored from
// memory through the host's own path mapping.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::test {

// The world every test shares: the plug-ins of LV2_PATH.
class Lv2World {
public:
    static Lv2World& get();
    LilvWorld* world() { return world_; }
    const LilvPlugin* plugin(const std::string& uri) const;
    LilvNode* uri(const char* text) { return lilv_new_uri(world_, text); }

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id);
    LV2_URID_Map* mapFeature() { return &map_; }

private:
    Lv2World();
    LilvWorld* world_ = nullptr;
    std::mutex mapMutex_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> names_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// The host's own form of paths in a saved state: relative to `folder` when
// under it, as a host that keeps a session's files with it does.
struct PathMapping {
    std::string folder;
};

// The properties a save stored.
struct SavedState {
    struct Value {
        uint32_t type = 0, flags = 0;
        std::string bytes;
    };
    std::map<uint32_t, Value> values;
};

class Lv2Instance {
public:
    // `worker` false: the host offers no worker.
    Lv2Instance(const std::string& uri, double rate = 44100, int blockSize = 256, bool worker = true);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool ok() const { return instance_ != nullptr; }
    // The plug-in's own handle, as instance-access gives it to a user interface.
    LV2_Handle handle() const { return lilv_instance_get_handle(instance_); }
    int outputCount() const { return int(outputs_.size()); }
    std::vector<float>& output(int i) { return outputs_[size_t(i)]; }
    float& control(const char* symbol);

    // The next block's control events, in frame order.
    void midi(int frame, uint8_t status, uint8_t data1, uint8_t data2);
    void setFile(const std::string& path);
    // Runs one block of `frames` (at most the block size) with the events
    // given since the last, then hands the plug-in the worker's replies.
    void run(int frames);
    // Runs blocks of the block size and appends `frames` frames of output
    // `channel` to `into`.
    void render(int frames, std::vector<float>& into, int channel = 0);
    // Blocks until the worker has no job left, then hands over the replies.
    void finishWork();
    int jobsDone() const { return jobsDone_.load(); }
    // While set, the allocation audit counts what the plug-in's run and
    // worker replies do on this thread, and nothing the host does.
    bool audit = false;

    SavedState save(const PathMapping* mapping);
    LV2_State_Status restore(const SavedState& state, const PathMapping* mapping);

    // Called by the worker glue.
    LV2_Worker_Status schedule(uint32_t size, const void* data);
    void respond(uint32_t size, const void* data);

private:
    void workerLoop();
    void deliverReplies();
    void startSequence();

    LilvInstance* instance_ = nullptr;
    int blockSize_;
    std::vector<std::vector<float>> outputs_;
    std::map<std::string, float> controls_;
    std::vector<uint64_t> controlBuffer_;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequence_{};
    LV2_URID midiEvent_, patchSet_, patchProperty_, patchValue_, file_;

    // Options and features, kept for the instance's life.
    int32_t nominalBlock_, maxBlock_;
    std::vector<LV2_Options_Option> options_;
    LV2_Worker_Schedule schedule_{};
    std::vector<LV2_Feature> featureList_;
    std::vector<const LV2_Feature*> features_;

    const LV2_Worker_Interface* worker_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
    std::thread workerThread_;
    std::mutex workMutex_;
    std::condition_variable workWake_;
    std::deque<std::string> jobs_;
    std::deque<std::string> replies_;
    bool working_ = false;
    bool stop_ = false;
    std::atomic<int> jobsDone_{0};
};

} // namespace tv::test
