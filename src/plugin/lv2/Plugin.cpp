/*
 * Connects an LV2 host to the sampler. create needs the host's URID map and builds a Plugin whose
 * constructor maps the URIs it matches and sets the outputs, then readFeatures fixes the block
 * size and finds the worker and log. Each run pushes a changed master level, gathers the block's
 * MIDI into events_ for receiveMidi, then renders. File parameter messages become a LoadRequest
 * that the worker loads into a part in work. Save and restore move the bank text with its paths
 * mapped. Atomic counters collect problems from any thread until reportNotes logs and clears them.
 */
#include "plugin/lv2/Plugin.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/GlobalControl.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "state/BankPaths.h"

namespace tv::lv2 {

namespace {

// Blocks of this length when the host announces none.
constexpr int kDefaultBlock = 1024;
// Upper bound on the block size, whatever the host announces.
constexpr int kLongestBlock = 16384;

// Walks the host's null-terminated feature array; a null array or an absent URI gives null.
const void* feature(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if (std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// The sampler's state file and log sit beside the module, as the VST 2
// module's do beside it.
std::string moduleIn(const char* bundlePath)
{
    // A null bundle path leaves just the file name. With "/x/b" the result is
    // "/x/b/tarvidonix.so"; a trailing slash is not doubled.
    std::string path = bundlePath ? bundlePath : "";
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "tarvidonix.so";
}

// Every file the bank text names, passed through the host's map-path
// feature: to its abstract form for saving, back to an absolute path on
// restore. Left as it is where the host offers none.
void mapPaths(std::string& text, const LV2_Feature* const* features, bool abstract)
{
    // Without a map-path feature the text is left unchanged, so saved paths stay absolute.
    const auto* map = static_cast<const LV2_State_Map_Path*>(feature(features, LV2_STATE__mapPath));
    if (!map)
        return;
    // The mapped string belongs to the host: it is copied, then freed with the host's free-path
    // function where offered, else with std::free.
    const auto* freePath = static_cast<const LV2_State_Free_Path*>(feature(features, LV2_STATE__freePath));
    text = mapBankFilePaths(text, [&](const std::string& path) {
        char* mapped = abstract ? map->abstract_path(map->handle, path.c_str())
                                : map->absolute_path(map->handle, path.c_str());
        // A failed mapping hands mapBankFilePaths an empty string for that path.
        if (!mapped)
            return std::string();
        std::string result = mapped;
        if (freePath)
            freePath->free_path(freePath->handle, mapped);
        else
            std::free(mapped);
        return result;
    });
}

} // namespace

// Returns null when the URID map is missing or construction throws, including the bad_alloc from
// readFeatures when the sampler cannot take the block size.
Plugin* Plugin::create(int outputs, double rate, const char* bundlePath, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    if (!map)
        return nullptr;
    try {
        // The unique_ptr deletes the half-built instance if readFeatures throws; release hands
        // ownership to the host only on success.
        std::unique_ptr<Plugin> plugin(new Plugin(outputs, rate, *map, moduleIn(bundlePath)));
        plugin->readFeatures(features);
        return plugin.release();
    } catch (...) {
        return nullptr;
    }
}

SamplerSetup Plugin::setupFor(const std::string& modulePath)
{
    SamplerSetup setup;
    setup.modulePath = modulePath;
    return setup;
}

// Any output count but kMultiOutputs is taken as stereo.
Plugin::Plugin(int outputs, double rate, const LV2_URID_Map& map, const std::string& modulePath)
    : sampler_(setupFor(modulePath)), outputCount_(outputs == kMultiOutputs ? kMultiOutputs : kStereoOutputs)
{
    auto urid = [&](const char* uri) { return map.map(map.handle, uri); };
    uris_.atomSequence = urid(LV2_ATOM__Sequence);
    uris_.atomObject = urid(LV2_ATOM__Object);
    uris_.atomBlank = urid(LV2_ATOM__Blank);
    uris_.atomPath = urid(LV2_ATOM__Path);
    uris_.atomString = urid(LV2_ATOM__String);
    uris_.atomInt = urid(LV2_ATOM__Int);
    uris_.atomUrid = urid(LV2_ATOM__URID);
    uris_.midiEvent = urid(LV2_MIDI__MidiEvent);
    uris_.patchSet = urid(LV2_PATCH__Set);
    uris_.patchProperty = urid(LV2_PATCH__property);
    uris_.patchValue = urid(LV2_PATCH__value);
    uris_.file = urid(kFileUri);
    uris_.bank = urid(kBankUri);
    uris_.nominalBlock = urid(LV2_BUF_SIZE__nominalBlockLength);
    uris_.maxBlock = urid(LV2_BUF_SIZE__maxBlockLength);
    // Gain per whole decibel, indexed by dB - kLowestLevel: -6 dB gives exp2(-1) = 0.5, +6 dB
    // gives 2.
    for (int dB = kLowestLevel; dB <= kHighestLevel; ++dB)
        levelGains_[dB - kLowestLevel] = float(std::exp2(dB / 6.0));
    configureOutputs();
    sampler_.setSampleRate(float(rate));
}

Plugin::~Plugin() = default;

void Plugin::configureOutputs()
{
    // The plug-in's URI fixes the outputs, as the VST 2 module's name does:
    // the stereo one folds every part into the main pair.
    Engine& e = *sampler_.engine();
    // Output pairs beyond the main one: with two outputs extra is 0 and singleOutput is set, so
    // every part is mixed into the main pair.
    const int extra = outputCount_ / 2 - 1;
    e.handover.change([&] {
        e.configuredOutputs = extra;
        e.singleOutput = extra == 0 ? 1 : 0;
        e.extraOutputs = e.extraOutputsShown = extra;
    });
}

void Plugin::readFeatures(const LV2_Feature* const* features)
{
    // Null when the host has no worker; askForFile then refuses every file request.
    schedule_ = static_cast<LV2_Worker_Schedule*>(const_cast<void*>(feature(features, LV2_WORKER__schedule)));
    auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(feature(features, LV2_LOG__log)));
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    lv2_log_logger_init(&logger_, map, log);

    // The nominal block where the host gives one, else the longest.
    int nominal = 0, longest = 0;
    if (const auto* options = static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options)))
        for (const LV2_Options_Option* o = options; o->key; ++o) {
            // Only integer options are read; anything else, too short or without a value, is
            // skipped.
            if (o->type != uris_.atomInt || o->size < sizeof(int32_t) || !o->value)
                continue;
            const int32_t value = *static_cast<const int32_t*>(o->value);
            if (o->key == uris_.nominalBlock)
                nominal = value;
            else if (o->key == uris_.maxBlock)
                longest = value;
        }
    // A nominal length wins over the maximum, and the default serves when neither is positive. A
    // nominal 4 becomes 8 through the clamp, a maximum 65536 becomes kLongestBlock.
    const int frames = nominal > 0 ? nominal : longest > 0 ? longest : kDefaultBlock;
    blockSize_ = std::clamp(frames, 8, kLongestBlock);
    if (!sampler_.setBlockSize(blockSize_))
        throw std::bad_alloc();

    if (!schedule_) {
        sampler_.log().line("The host offers no worker: files set through the file parameter are not loaded; "
                            "the state still loads them.");
        if (logger_.log)
            lv2_log_note(&logger_, "Tarvidonix: no worker, file parameter changes are ignored\n");
    }
}

void Plugin::connectPort(uint32_t port, void* data)
{
    // Ports outside the known ones and the output range are ignored.
    switch (port) {
    case kControlPort: control_ = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kLevelPort: level_ = static_cast<const float*>(data); break;
    case kPartPort: part_ = static_cast<const float*>(data); break;
    default:
        if (port >= kFirstOutputPort && port < kFirstOutputPort + uint32_t(outputCount_))
            outputs_[port - kFirstOutputPort] = static_cast<float*>(data);
        break;
    }
}

void Plugin::activate()
{
    reportNotes();
    sampler_.resume();
}

void Plugin::deactivate()
{
    sampler_.suspend();
    reportNotes();
}

void Plugin::run(uint32_t frames)
{
    // After a restore, levelApplied_ is set to a value whole never reaches, so the port's level is
    // pushed again even if unchanged.
    if (levelStale_.exchange(false, std::memory_order_relaxed))
        levelApplied_ = kHighestLevel + 1;
    if (level_) {
        const float dB = std::clamp(*level_, float(kLowestLevel), float(kHighestLevel));
        // Rounds half away from zero: -2.5 dB gives -3, 2.4 dB gives 2.
        const int whole = int(dB + (dB < 0 ? -0.5f : 0.5f));
        // levelApplied_ advances only when the push succeeds, so a full control queue retries on
        // the next run. The last argument carries the level offset by 64.
        if (whole != levelApplied_ &&
            sampler_.controls().push(globalMessage(GlobalSetting::MasterLevel, levelGains_[whole - kLowestLevel], 0,
                                                   whole + 64)))
            levelApplied_ = whole;
    }
    takeEvents(frames);
    // The frame count is capped at 2^30 so it fits an int.
    sampler_.process(outputs_, int(std::min<uint32_t>(frames, 1u << 30)), outputCount_);
}

void Plugin::takeEvents(uint32_t frames)
{
    int count = 0;
    if (control_ && control_->atom.type == uris_.atomSequence) {
        // Event times are clamped into 0 .. frames - 1; with an empty block every event lands at
        // frame 0.
        const int last = frames > 0 ? int(std::min<uint32_t>(frames - 1, 1u << 30)) : 0;
        LV2_ATOM_SEQUENCE_FOREACH(control_, event)
        {
            const uint32_t type = event->body.type;
            if (type == uris_.midiEvent) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(event + 1);
                // Channel messages only: the sampler has no use for the rest.
                if (event->body.size < 1 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
                    continue;
                // Once events_ holds kBlockEvents, further MIDI in this block is only counted as
                // dropped.
                if (count == kBlockEvents) {
                    eventsDropped_.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                const int64_t at = std::clamp<int64_t>(event->time.frames, 0, last);
                // Data bytes are masked to 7 bits; bytes a short message lacks become 0.
                events_[count++] = {bytes[0], uint8_t(event->body.size > 1 ? bytes[1] & 127 : 0),
                                    uint8_t(event->body.size > 2 ? bytes[2] & 127 : 0), int(at)};
            } else if (type == uris_.atomObject || type == uris_.atomBlank) {
                askForFile(reinterpret_cast<const LV2_Atom_Object*>(&event->body));
            }
        }
    }
    // Called even when count is 0; each index fills its slot from events_.
    sampler_.receiveMidi(count, [this](int i, BlockMidi& midi) {
        midi = events_[i];
        return true;
    });
}

void Plugin::askForFile(const LV2_Atom_Object* object)
{
    if (object->body.otype != uris_.patchSet)
        return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
    // Only a patch:Set whose property is the file URID and whose value is a path is taken.
    if (!property || property->type != uris_.atomUrid || !value || value->type != uris_.atomPath)
        return;
    if (reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.file)
        return;
    const auto* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // Bounded by the atom's size and by the request buffer less one byte, so the terminator
    // written below always fits.
    const size_t length = strnlen(text, std::min<size_t>(value->size, sizeof request_.path - 1));
    // Loads happen off the audio thread or not at all.
    if (!schedule_ || length == 0) {
        loadsRefused_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The part port counts from 1 and is rounded: 2.6 gives 3, hence part index 2. Without the
    // port, part 1 is used.
    const float part = part_ ? std::clamp(*part_, 1.0f, float(kMidiParts)) : 1.0f;
    request_.part = int32_t(part + 0.5f) - 1;
    std::memcpy(request_.path, text, length);
    request_.path[length] = 0;
    // Only the header and the used path bytes with their terminator are sent, not the whole
    // buffer.
    const uint32_t size = uint32_t(offsetof(LoadRequest, path) + length + 1);
    if (schedule_->schedule_work(schedule_->handle, size, &request_) != LV2_WORKER_SUCCESS)
        loadsRefused_.fetch_add(1, std::memory_order_relaxed);
}

LV2_Worker_Status Plugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                               const void* data)
{
    // Rejects data too short to hold any path byte or longer than a LoadRequest.
    if (!data || size <= offsetof(LoadRequest, path) || size > sizeof(LoadRequest))
        return LV2_WORKER_ERR_UNKNOWN;
    LoadRequest request{};
    std::memcpy(&request, data, size);
    // Forces termination, as the copied bytes need not carry it.
    request.path[sizeof request.path - 1] = 0;
    // The part is clamped again, as the bytes come from the worker queue.
    LoadReply reply{std::clamp(int(request.part), 0, kMidiParts - 1), 0};
    try {
        const std::string path = request.path;
        PartLoader& loader = sampler_.partLoader();
        // As the editor takes a file dropped on a part: the whole file, so
        // that program changes choose among its presets.
        reply.loaded = isSampleFile(path) ? loader.loadSampleIntoPart(reply.part, path, 0, false)
                                          : loader.loadFileIntoPart(reply.part, path, 0, true);
        if (!reply.loaded)
            sampler_.log().format("Part %i could not load %s", reply.part + 1, path.c_str());
    } catch (...) {
        // Any exception counts as a failed load instead of leaving the worker call.
        reply.loaded = 0;
    }
    reportNotes();
    if (respond)
        respond(handle, sizeof reply, &reply);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Plugin::workResponse(uint32_t size, const void* data)
{
    // Anything but a whole LoadReply is refused.
    if (size != sizeof(LoadReply) || !data)
        return LV2_WORKER_ERR_UNKNOWN;
    LoadReply reply;
    std::memcpy(&reply, data, sizeof reply);
    if (!reply.loaded)
        loadsFailed_.fetch_add(1, std::memory_order_relaxed);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                              const LV2_Feature* const* features)
{
    try {
        // A copy of its own: hosts save from their interface thread and,
        // for undo or presets, from others.
        std::string text = sampler_.bankTextCopy();
        // Every file the bank names in the host's own form, so that a
        // session moved elsewhere still finds them.
        mapPaths(text, features, true);
        reportNotes();
        // The stored size includes the terminator, which restore relies on through strnlen.
        return store(handle, uris_.bank, text.c_str(), text.size() + 1, uris_.atomString,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                 const LV2_Feature* const* features)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    // The bank string is the only property read; a missing or non-string value leaves the sampler
    // as it is.
    const void* value = retrieve(handle, uris_.bank, &size, &type, &flags);
    if (!value)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != uris_.atomString)
        return LV2_STATE_ERR_BAD_TYPE;
    try {
        const auto* bytes = static_cast<const char*>(value);
        // Bounded by the stored size in case the terminator is absent.
        std::string text(bytes, strnlen(bytes, size));
        mapPaths(text, features, false);
        sampler_.restoreBankText(text.data(), text.size());
        restores_.fetch_add(1, std::memory_order_relaxed);
        // The master level port wins over the level in the text, as the
        // host restores the port's value with the state.
        levelStale_.store(true, std::memory_order_relaxed);
        reportNotes();
        return LV2_STATE_SUCCESS;
    } catch (...) {
        // A restore cut short leaves the default instrument: shown all the same.
        restores_.fetch_add(1, std::memory_order_relaxed);
        return LV2_STATE_ERR_UNKNOWN;
    }
}

void Plugin::reportNotes()
{
    sampler_.reportBlockNotes();
    // exchange(0) reads and clears each counter in one step, so each count is logged once.
    if (const int n = eventsDropped_.exchange(0, std::memory_order_relaxed))
        sampler_.log().format("%i MIDI events found no room in their block and were dropped.", n);
    if (const int n = loadsRefused_.exchange(0, std::memory_order_relaxed))
        sampler_.log().format("%i file parameter changes were not loaded: the host offers no worker, or the "
                              "worker refused them.",
                              n);
    if (const int n = loadsFailed_.exchange(0, std::memory_order_relaxed))
        sampler_.log().format("%i files set through the file parameter did not load.", n);
}

} // namespace tv::lv2
