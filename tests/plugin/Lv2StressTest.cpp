// The LV2 plug-in with its host's threads at once: the audio thread runs
// blocks with notes and now and then a patch:Set of a file, the host's
// worker thread loads those files, and another thread saves and restores
// the state meanwhile, as a host saving a session while it plays does.
// Under ThreadSanitizer any unsynchronised hand-over between them is a
// failure; in the other builds the test fails by crashing or by a part that
// stays silent afterwards.
#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/lv2/Plugin.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

constexpr int kBlock = 256;
// Each entry is at most kBlock, because the rig's output buffers hold kBlock frames a channel. The
// audio thread picks them as block % 4, so runs of 100 and 37 frames fall between full blocks.
constexpr int kShortBlocks[] = {256, 100, 37, 256};
using Midi = std::array<uint8_t, 3>;

// What a host gives: a URID map, the block size, and a worker thread that
// takes jobs from the audio thread and hands replies back to it.
class Lv2Rig {
public:
    // The features hold `this` and the addresses of members, so they stay valid only while the rig
    // lives where it was built. The mutex members already keep it from being copied.
    Lv2Rig()
    {
        map_ = {this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Lv2Rig*>(h)->map(uri); }};
        // Runs on the audio thread inside plugin.run. It copies the job's bytes into a string, so
        // the plug-in may reuse its buffer once this returns. jobsScheduled_ is counted under the
        // same lock that finishWork reads it under.
        schedule_ = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                         auto* self = static_cast<Lv2Rig*>(h);
                         std::lock_guard lock(self->mutex_);
                         self->jobs_.emplace_back(static_cast<const char*>(data), size);
                         ++self->jobsScheduled_;
                         self->wake_.notify_one();
                         return LV2_WORKER_SUCCESS;
                     }};
        const LV2_URID intType = map(LV2_ATOM__Int);
        const LV2_URID nominal = map(LV2_BUF_SIZE__nominalBlockLength);
        // The nominal block length points at block_, so the plug-in sees kBlock.
        options_[0] = {LV2_OPTIONS_INSTANCE, 0, nominal, sizeof(int32_t), intType, &block_};
        // The zeroed entry ends the options array, as an LV2 options list is terminated.
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        featureList_[0] = {LV2_URID__map, &map_};
        featureList_[1] = {LV2_WORKER__schedule, &schedule_};
        featureList_[2] = {LV2_OPTIONS__options, options_};
        // features_ holds three pointers followed by nullptr, the terminated list that create
        // expects.
        for (int i = 0; i < 3; ++i)
            features_[i] = &featureList_[i];
        features_[3] = nullptr;
        lv2_atom_forge_init(&forge_, &map_);
    }

    ~Lv2Rig() { stopWorker(); }

    // Ids start at 1 and follow the order of first use: the first URI gets 1 and the second gets
    // 2. emplace leaves an existing entry alone, so a repeated URI keeps its id. The lock is
    // needed because the audio thread maps in run while plug-in calls on other threads may reach
    // the same map feature.
    LV2_URID map(const char* uri)
    {
        std::lock_guard lock(mapMutex_);
        auto [it, added] = ids_.emplace(uri, LV2_URID(ids_.size() + 1));
        return it->second;
    }
    const LV2_Feature* const* features() const { return features_; }

    // mutex_ stays held except while plugin.work runs, so a load never blocks the audio thread's
    // schedule calls or the swap of replies in run.
    void startWorker(lv2::Plugin& plugin)
    {
        worker_ = std::thread([this, &plugin] {
            std::unique_lock lock(mutex_);
            for (;;) {
                wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                // The wait only ends with stop_ set or a job queued. An empty queue here therefore
                // means a stop, and jobs still queued at a stop are done first.
                if (jobs_.empty())
                    return;
                const std::string job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                // The respond callback gets the rig as its handle and copies each reply under
                // mutex_. Replies wait in replies_ until the audio thread's next run.
                plugin.work(
                    [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
                        auto* self = static_cast<Lv2Rig*>(h);
                        std::lock_guard replyLock(self->mutex_);
                        self->replies_.emplace_back(static_cast<const char*>(data), size);
                        return LV2_WORKER_SUCCESS;
                    },
                    this, uint32_t(job.size()), job.data());
                // The lock is taken again before counting, so jobsDone_ grows only after the job's
                // replies are already queued.
                lock.lock();
                ++jobsDone_;
            }
        });
    }

    // Returns at once when no worker runs, so the explicit call at the end of the test and the
    // destructor can both call it. stop_ is set under the lock so the wait predicate cannot miss
    // it.
    void stopWorker()
    {
        if (!worker_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    // The audio thread's side: one block with the given events, then what
    // the worker answered.
    void run(lv2::Plugin& plugin, int frames, const std::vector<Midi>& notes, const std::string& file)
    {
        // The forge starts over at the top of sequence_ on each call, so a block carries only the
        // events given to this run. Every event is stamped at frame 0.
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(sequence_), sizeof sequence_);
        LV2_Atom_Forge_Frame frame;
        // Unit 0 gives the sequence frame times.
        lv2_atom_forge_sequence_head(&forge_, &frame, 0);
        for (const auto& note : notes) {
            lv2_atom_forge_frame_time(&forge_, 0);
            lv2_atom_forge_atom(&forge_, 3, map(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge_, note.data(), 3);
        }
        if (!file.empty()) {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge_, 0);
            // A patch:Set whose property is the plug-in's file parameter and whose value is the
            // path as an atom Path.
            lv2_atom_forge_object(&forge_, &object, 0, map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge_, map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge_, map(lv2::kFileUri));
            lv2_atom_forge_key(&forge_, map(LV2_PATCH__value));
            lv2_atom_forge_path(&forge_, file.c_str(), uint32_t(file.size()));
            lv2_atom_forge_pop(&forge_, &object);
        }
        lv2_atom_forge_pop(&forge_, &frame);
        // The ports are connected again before every run, with sequence_ already filled above.
        plugin.connectPort(lv2::kControlPort, sequence_);
        plugin.connectPort(lv2::kLevelPort, &level_);
        plugin.connectPort(lv2::kPartPort, &part_);
        for (int i = 0; i < 2; ++i)
            plugin.connectPort(lv2::kFirstOutputPort + uint32_t(i), outputs_[i]);
        // Replies are swapped out under the lock and handed over with the lock released, on this
        // thread after run. A reply that arrives after the swap is handed over by the next call.
        plugin.run(uint32_t(frames));
        std::deque<std::string> replies;
        {
            std::lock_guard lock(mutex_);
            replies.swap(replies_);
        }
        for (const std::string& reply : replies)
            plugin.workResponse(uint32_t(reply.size()), reply.data());
    }

    // Waits until every job scheduled so far is done.
    void finishWork()
    {
        // Polls every 2 ms. A job scheduled while it waits moves the target. A finished job's
        // replies reach the plug-in only on the next run, which is why the test runs one more
        // block after each finishWork.
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (jobsDone_ == jobsScheduled_)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Reads channel 0 of the last run, so `frames` must be at most kBlock.
    float peak(int frames) const
    {
        float p = 0;
        for (int i = 0; i < frames; ++i)
            p = std::max(p, std::abs(outputs_[0][i]));
        return p;
    }

    // Connected as a port, so the plug-in reads it during each run. The part a patch:Set loads
    // into is whatever this holds when that run happens.
    float part_ = 1; // the part port: the part a file goes to, 1 to 16

private:
    std::mutex mapMutex_;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{};
    LV2_Worker_Schedule schedule_{};
    int32_t block_ = kBlock;
    LV2_Options_Option options_[2]{};
    LV2_Feature featureList_[3]{};
    const LV2_Feature* features_[4]{};
    LV2_Atom_Forge forge_{};
    uint64_t sequence_[2048]{};
    float level_ = 0;
    float outputs_[2][kBlock]{};

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> jobs_, replies_;
    // Both counters are read and written only under mutex_.
    int jobsScheduled_ = 0, jobsDone_ = 0;
    bool stop_ = false;
};

// The state as the host keeps it: the properties the plug-in stored.
struct StateStore {
    std::map<uint32_t, std::pair<uint32_t, std::string>> values;
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                  uint32_t)
    {
        // A key stored twice keeps its last value; the flags are dropped.
        static_cast<StateStore*>(h)->values[key] = {type, std::string(static_cast<const char*>(value), size)};
        return LV2_STATE_SUCCESS;
    }
    // Returns a pointer into the stored string, valid while `values` is left unchanged. The flags
    // are always POD and PORTABLE, whatever was stored.
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto* self = static_cast<StateStore*>(h);
        const auto it = self->values.find(key);
        if (it == self->values.end())
            return nullptr;
        *size = it->second.second.size();
        *type = it->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.second.data();
    }
};

// Saves with an empty feature list, so no path mapping is offered, and returns the store by value.
StateStore saved(lv2::Plugin& plugin)
{
    StateStore state;
    const LV2_Feature* none[] = {nullptr};
    plugin.save(StateStore::store, &state, none);
    return state;
}

TEST(ConcurrencyStress, Lv2WorkerLoadsAndStateWhileRunning)
{
    TempDir dir;
    dir.write("tone.wav", sineWav(2000, 16000, 0, 1999));
    SoundFontWriter font;
    const int sample = font.sample("Tone", 2000, 100, 1900);
    const int instrument = font.instrument("Tone");
    constexpr int kSampleModes = 54;
    // Sample modes 1 loops the sample continuously in SoundFont 2, so a note holds.
    font.zone(instrument, sample, {sfGen(kSampleModes, 1)});
    font.layer(font.preset("Tone"), instrument);
    dir.write("tone.sf2", font.file());
    const std::string files[] = {dir.file("tone.wav"), dir.file("tone.sf2")};

    Lv2Rig rig;
    std::unique_ptr<lv2::Plugin> plugin(
        lv2::Plugin::create(lv2::kStereoOutputs, 44100, dir.path().c_str(), rig.features()));
    ASSERT_NE(plugin, nullptr);
    // The worker starts before activation and before any patch:Set could schedule a job.
    rig.startWorker(*plugin);
    plugin->activate();

    // Another bank to restore: part 3 holds the font.
    StateStore donor;
    {
        // Part 3 loads the font. finishWork waits for the load, and the empty run hands over the
        // worker's reply, so the saved bank holds the font.
        rig.part_ = 3;
        rig.run(*plugin, kBlock, {}, files[1]);
        rig.finishWork();
        rig.run(*plugin, kBlock, {}, "");
        donor = saved(*plugin);
        rig.part_ = 1;
    }
    ASSERT_FALSE(donor.values.empty());

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    int rounds = 0;
    int refused = 0;
    // Runs for 3 s. In block 5, for example: channel 1, note-on 0x91 key 53, note-off key 48 + 27
    // = 75, part 2, and a run of 37 frames. Every 16th block sets a file in turn: block 0 sets
    // tone.wav, block 16 sets tone.sf2, block 32 sets tone.wav again.
    std::thread audio([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int block = 0; std::chrono::steady_clock::now() < end; ++block) {
            const int channel = block % 2;
            const std::vector<Midi> notes = {Midi{uint8_t(0x90 | channel), uint8_t(48 + block % 30), 90},
                                             Midi{uint8_t(0x80 | channel), uint8_t(48 + (block + 22) % 30), 0}};
            rig.part_ = float(1 + block % 2);
            rig.run(*plugin, kShortBlocks[block % 4], notes, block % 16 == 0 ? files[(block / 16) % 2] : "");
            ++blocks;
        }
        stop = true;
    });
    std::thread state([&] {
        // A do-while, so at least one round runs even if the audio thread has already stopped.
        do {
            StateStore own = saved(*plugin);
            // Restores without features: the donor bank, then its own saved bank. Any status other
            // than success counts as refused.
            if (plugin->restore(StateStore::retrieve, &donor, nullptr) != LV2_STATE_SUCCESS)
                ++refused;
            if (plugin->restore(StateStore::retrieve, &own, nullptr) != LV2_STATE_SUCCESS)
                ++refused;
            ++rounds;
        } while (!stop);
    });
    // A second saver, as a host saving for undo while its interface thread
    // saves the session.
    std::atomic<int> emptySaves{0};
    // A save racing the other saver and the restores must never come back empty.
    std::thread saver([&] {
        do {
            if (saved(*plugin).values.empty())
                ++emptySaves;
        } while (!stop);
    });
    audio.join();
    state.join();
    saver.join();
    // Both files scheduled late in the audio thread finish before the checks and before the final
    // load.
    rig.finishWork();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(emptySaves.load(), 0);

    // The instrument a patch:Set loads last plays.
    rig.part_ = 1;
    // The last load must reach part 1 and sound: the wav loads, an empty run hands over the reply,
    // then key 60 is held. The peak is taken over five blocks, since one block may not reach it.
    rig.run(*plugin, kBlock, {}, files[0]);
    rig.finishWork();
    const std::vector<Midi> note = {Midi{0x90, 60, 100}};
    rig.run(*plugin, kBlock, {}, "");
    rig.run(*plugin, kBlock, note, "");
    float peak = rig.peak(kBlock);
    for (int i = 0; i < 4; ++i) {
        rig.run(*plugin, kBlock, {}, "");
        peak = std::max(peak, rig.peak(kBlock));
    }
    EXPECT_GT(peak, 0.01f) << "the file loaded into part 1 is silent";
    plugin->deactivate();
    rig.stopWorker();
}

} // namespace
} // namespace tv::test
