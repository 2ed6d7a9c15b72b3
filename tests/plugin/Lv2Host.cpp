/*
 * Provides a minimal LV2 host for tests. Lv2World is a single shared lilv world that finds
 * installed plug-ins and hands out URIDs, and it is safe to call from more than one thread.
 * Lv2Instance creates one plug-in. It gives each audio port its own buffer and keeps control
 * values in a map keyed by port symbol. Every other port shares one atom buffer, which midi and
 * setFile fill as an event sequence. run closes that sequence, runs the plug-in (counting its
 * allocations when auditing), passes worker replies back and opens the next sequence. An optional
 * worker thread runs scheduled jobs, and save/restore keep state in an in-memory SavedState.
 */
#include "plugin/Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/AllocationAudit.h"

namespace tv::test {

namespace {

// The key used in patch:Set messages written by setFile.
constexpr const char* kFileUri = "urn:tarvidonix:lv2#file";
// The size of the shared atom buffer, kept as 8192 uint64_t words so that atoms written into it
// start 8-byte aligned.
constexpr size_t kControlBytes = 65536;

// The host's own work inside a plug-in call is not the plug-in's.
struct NotCounted {
    // Turns allocation counting off for its lifetime and restores the earlier setting when it
    // ends. This is for host code that runs while the plug-in is being counted.
    bool was = tCounting;
    NotCounted() { tCounting = false; }
    ~NotCounted() { tCounting = was; }
};

// The result comes from malloc because the LV2 map-path interface leaves the caller to release the
// strings it returns with free().
char* copyOf(const std::string& text)
{
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// Strips the folder and its slash: with folder "/tmp/x", "/tmp/x/a.wav" becomes "a.wav". Because
// the slash is part of the prefix, "/tmp/xy/a.wav" is returned whole, as is any path outside the
// folder.
char* abstractPath(LV2_State_Map_Path_Handle handle, const char* absolute)
{
    const auto* mapping = static_cast<const PathMapping*>(handle);
    const std::string path = absolute;
    const std::string prefix = mapping->folder + "/";
    return copyOf(path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path);
}

// Absolute paths pass through unchanged. Anything else is joined to the folder, so "a.wav" becomes
// "/tmp/x/a.wav" and an empty path becomes "/tmp/x/".
char* absolutePath(LV2_State_Map_Path_Handle handle, const char* abstract)
{
    const auto* mapping = static_cast<const PathMapping*>(handle);
    const std::string path = abstract;
    return copyOf(!path.empty() && path[0] == '/' ? path : mapping->folder + "/" + path);
}

// The bytes are copied, so the plug-in's buffer need not outlive the call. Storing the same key
// again replaces the earlier entry.
LV2_State_Status storeValue(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                            uint32_t flags)
{
    auto* state = static_cast<SavedState*>(handle);
    state->values[key] = {type, flags, std::string(static_cast<const char*>(value), size)};
    return LV2_STATE_SUCCESS;
}

// The returned pointer points into the SavedState's own string, so it stays valid only while that
// entry is unchanged. For a missing key it returns nullptr and leaves the out-parameters
// untouched.
const void* retrieveValue(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto* state = static_cast<const SavedState*>(handle);
    const auto it = state->values.find(key);
    if (it == state->values.end())
        return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = it->second.flags;
    return it->second.bytes.data();
}

} // namespace

// A function-local static, so it is built on first use and shared by every Lv2Instance.
Lv2World& Lv2World::get()
{
    static Lv2World world;
    return world;
}

Lv2World::Lv2World()
{
    // The build's bundle, unless the caller points elsewhere.
    setenv("LV2_PATH", TARVIDONIX_LV2_PATH, 0);
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    names_.push_back(""); // 0 is no URID
    map_.handle = this;
    // Non-capturing lambdas convert to the plain function pointers LV2 expects, and the handle
    // carries the world back in.
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Lv2World*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Lv2World*>(h)->unmap(id); };
}

// Returns nullptr when no loaded plug-in has this URI. The temporary URI node is freed before
// returning.
const LilvPlugin* Lv2World::plugin(const std::string& uri) const
{
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return plugin;
}

// A new URI gets the next index in names_, so the first URI mapped gets 1 and the next new one 2.
// Mapping the first URI again returns 1 without adding an entry. The mutex matters because the
// plug-in may call this from the worker thread.
LV2_URID Lv2World::map(const char* uri)
{
    std::lock_guard lock(mapMutex_);
    const auto [it, added] = ids_.emplace(uri, LV2_URID(names_.size()));
    if (added)
        names_.push_back(uri);
    return it->second;
}

// Ids the map never handed out return nullptr.
const char* Lv2World::unmap(LV2_URID id)
{
    std::lock_guard lock(mapMutex_);
    return id < names_.size() ? names_[id].c_str() : nullptr;
}

// If the URI is unknown or instantiation fails, the constructor returns early with instance_ still
// null. The destructor and later calls rely on that check. The nominal and maximum block lengths
// both equal blockSize.
Lv2Instance::Lv2Instance(const std::string& uri, double rate, int blockSize, bool worker)
    : blockSize_(blockSize), nominalBlock_(blockSize), maxBlock_(blockSize)
{
    Lv2World& w = Lv2World::get();
    const LilvPlugin* plugin = w.plugin(uri);
    if (!plugin)
        return;
    midiEvent_ = w.map(LV2_MIDI__MidiEvent);
    patchSet_ = w.map(LV2_PATCH__Set);
    patchProperty_ = w.map(LV2_PATCH__property);
    patchValue_ = w.map(LV2_PATCH__value);
    file_ = w.map(kFileUri);

    const LV2_URID intType = w.map(LV2_ATOM__Int);
    // The options point at members, so the array must live as long as the instance. The list ends
    // with an all-empty entry, as LV2 option arrays require.
    options_ = {{LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
                 &nominalBlock_},
                {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock_},
                {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    schedule_.handle = this;
    schedule_.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        return static_cast<Lv2Instance*>(h)->schedule(size, data);
    };
    featureList_.push_back({LV2_URID__map, w.mapFeature()});
    featureList_.push_back({LV2_OPTIONS__options, options_.data()});
    // The worker feature is offered only when asked for, so a test can instantiate a plug-in
    // without one.
    if (worker)
        featureList_.push_back({LV2_WORKER__schedule, &schedule_});
    // features_ holds pointers into featureList_, so featureList_ must not grow after this loop.
    // The list ends with a null pointer.
    for (const LV2_Feature& f : featureList_)
        features_.push_back(&f);
    features_.push_back(nullptr);

    instance_ = lilv_plugin_instantiate(plugin, rate, features_.data());
    if (!instance_)
        return;
    // Either interface may come back null. With no worker_, no thread starts and finishWork does
    // nothing.
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    state_ = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));

    controlBuffer_.assign(kControlBytes / sizeof(uint64_t), 0);
    lv2_atom_forge_init(&forge_, w.mapFeature());
    LilvNode* audio = w.uri(LILV_URI_AUDIO_PORT);
    LilvNode* controlPort = w.uri(LILV_URI_CONTROL_PORT);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    outputs_.reserve(ports);
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audio)) {
            // Every audio port, input or output, gets its own blockSize-long buffer in port order.
            // render's channel argument therefore counts audio ports, not outputs.
            outputs_.emplace_back(size_t(blockSize), 0.0f);
            lilv_instance_connect_port(instance_, i, outputs_.back().data());
        } else if (lilv_port_is_a(plugin, port, controlPort)) {
            LilvNode* value = nullptr;
            // A control starts at the port's default value, or at 0 when it has none.
            lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            controls_[symbol] = value ? lilv_node_as_float(value) : 0.0f;
            lilv_node_free(value);
        } else {
            // Every remaining port, such as an atom port, is connected to the same shared buffer.
            lilv_instance_connect_port(instance_, i, controlBuffer_.data());
        }
    }
    // Connected once all exist: the map no longer moves them.
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, controlPort)) {
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            lilv_instance_connect_port(instance_, i, &controls_[symbol]);
        }
    }
    lilv_node_free(audio);
    lilv_node_free(controlPort);
    // A sequence is opened before activation so that events can be queued ahead of the first run.
    startSequence();
    if (worker_)
        workerThread_ = std::thread([this] { workerLoop(); });
    lilv_instance_activate(instance_);
}

Lv2Instance::~Lv2Instance()
{
    if (!instance_)
        return;
    // The plug-in is deactivated first. The worker thread is then stopped and joined before
    // lilv_instance_free, so no work call runs on a freed instance.
    lilv_instance_deactivate(instance_);
    if (workerThread_.joinable()) {
        {
            std::lock_guard lock(workMutex_);
            stop_ = true;
        }
        workWake_.notify_all();
        workerThread_.join();
    }
    lilv_instance_free(instance_);
}

// Throws out_of_range naming the symbol when no such control exists. The returned reference is the
// value the port is connected to, so writing to it takes effect on the next run.
float& Lv2Instance::control(const char* symbol)
{
    const auto it = controls_.find(symbol);
    if (it == controls_.end())
        throw std::out_of_range(symbol);
    return it->second;
}

void Lv2Instance::startSequence()
{
    // Rewinds the forge to the start of the shared buffer, so each block carries only the events
    // added since the last run.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(controlBuffer_.data()), kControlBytes);
    lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
}

void Lv2Instance::midi(int frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t bytes[3] = {status, data1, data2};
    // frame is an offset within the next run, and each event is exactly three MIDI bytes.
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_atom(&forge_, 3, midiEvent_);
    lv2_atom_forge_write(&forge_, bytes, 3);
}

void Lv2Instance::setFile(const std::string& path)
{
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, 0);
    // Builds a patch:Set at frame 0 whose property is file_ and whose value is the path atom.
    lv2_atom_forge_object(&forge_, &object, 0, patchSet_);
    lv2_atom_forge_key(&forge_, patchProperty_);
    lv2_atom_forge_urid(&forge_, file_);
    lv2_atom_forge_key(&forge_, patchValue_);
    lv2_atom_forge_path(&forge_, path.c_str(), uint32_t(path.size()));
    lv2_atom_forge_pop(&forge_, &object);
}

void Lv2Instance::run(int frames)
{
    // Closing the sequence sets its final size, which the plug-in reads during the run.
    // Allocations are counted only around the plug-in's run, and only when audit is set.
    lv2_atom_forge_pop(&forge_, &sequence_);
    tCounting = audit;
    lilv_instance_run(instance_, uint32_t(frames));
    tCounting = false;
    deliverReplies();
    startSequence();
}

void Lv2Instance::render(int frames, std::vector<float>& into, int channel)
{
    // Splits the request into blocks of at most blockSize_: 300 frames with a block of 128 runs
    // 128, 128, then 44. Each block appends only n samples. Queued events all land in the first
    // block.
    for (int done = 0; done < frames; done += blockSize_) {
        const int n = std::min(blockSize_, frames - done);
        run(n);
        into.insert(into.end(), outputs_[size_t(channel)].begin(), outputs_[size_t(channel)].begin() + n);
    }
}

LV2_Worker_Status Lv2Instance::schedule(uint32_t size, const void* data)
{
    // Copying the job allocates inside the plug-in's run, so counting is paused for this host
    // work. It always reports success.
    NotCounted host;
    {
        std::lock_guard lock(workMutex_);
        jobs_.emplace_back(static_cast<const char*>(data), size);
    }
    workWake_.notify_all();
    return LV2_WORKER_SUCCESS;
}

// Called from the worker thread inside work(). Replies wait in replies_ until deliverReplies hands
// them over on the run thread.
void Lv2Instance::respond(uint32_t size, const void* data)
{
    std::lock_guard lock(workMutex_);
    replies_.emplace_back(static_cast<const char*>(data), size);
}

void Lv2Instance::workerLoop()
{
    std::unique_lock lock(workMutex_);
    for (;;) {
        // stop_ is checked before the queue, so jobs still queued at shutdown are dropped. The
        // lock is released while work() runs, so schedule and respond can still take it.
        workWake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_)
            return;
        const std::string job = std::move(jobs_.front());
        jobs_.pop_front();
        // working_ covers the job taken off the queue, so finishWork does not see an empty queue
        // and return while that job is still running.
        working_ = true;
        lock.unlock();
        worker_->work(
            lilv_instance_get_handle(instance_),
            [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
                static_cast<Lv2Instance*>(h)->respond(size, data);
                return LV2_WORKER_SUCCESS;
            },
            this, uint32_t(job.size()), job.data());
        lock.lock();
        working_ = false;
        ++jobsDone_;
        // Wakes finishWork after each job so it can check again whether all work is done.
        workWake_.notify_all();
    }
}

void Lv2Instance::deliverReplies()
{
    std::deque<std::string> replies;
    {
        std::lock_guard lock(workMutex_);
        // The queue is taken under the lock but handled outside it, so the worker can keep
        // responding. Without a worker, replies_ stays empty and the loop never touches worker_.
        replies.swap(replies_);
    }
    for (const std::string& reply : replies) {
        tCounting = audit;
        worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(reply.size()), reply.data());
        tCounting = false;
    }
}

void Lv2Instance::finishWork()
{
    if (!worker_)
        return;
    {
        std::unique_lock lock(workMutex_);
        // Waits until no job is queued and none is running. Every reply has then been queued and
        // is delivered before returning.
        workWake_.wait(lock, [this] { return jobs_.empty() && !working_; });
    }
    deliverReplies();
}

SavedState Lv2Instance::save(const PathMapping* mapping)
{
    SavedState state;
    LV2_State_Map_Path mapPath{const_cast<PathMapping*>(mapping), abstractPath, absolutePath};
    const LV2_Feature feature{LV2_STATE__mapPath, &mapPath};
    // The map-path feature is offered only when a mapping is given. Otherwise the feature list
    // holds just the terminator.
    const LV2_Feature* features[] = {mapping ? &feature : nullptr, nullptr};
    // A plug-in without the state interface yields an empty SavedState.
    if (state_)
        state_->save(lilv_instance_get_handle(instance_), storeValue, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                     features);
    return state;
}

LV2_State_Status Lv2Instance::restore(const SavedState& state, const PathMapping* mapping)
{
    LV2_State_Map_Path mapPath{const_cast<PathMapping*>(mapping), abstractPath, absolutePath};
    const LV2_Feature feature{LV2_STATE__mapPath, &mapPath};
    const LV2_Feature* features[] = {mapping ? &feature : nullptr, nullptr};
    // Returns LV2_STATE_ERR_NO_FEATURE when the plug-in has no state interface. The const_cast
    // only matches the handle type, because retrieveValue only reads.
    if (!state_)
        return LV2_STATE_ERR_NO_FEATURE;
    return state_->restore(lilv_instance_get_handle(instance_), retrieveValue,
                           const_cast<SavedState*>(&state), 0, features);
}

} // namespace tv::test
