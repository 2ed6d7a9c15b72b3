// The sampler: engine, render workers, part loader, bank keeper, the editor's
// control queue and the block path, knowing no plug-in format. An adapter per
// format (plugin/vst2) turns the host's calls into these, its events into
// BlockMidi and its buffers into plain float arrays.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "core/BlockSummary.h"
#include "core/PluginEditor.h"
#include "core/RenderWorker.h"
#include "engine/Engine.h"
#include "engine/PartControl.h"
#include "render/RenderContext.h"
#include "util/Log.h"
#include "util/StringBuffer.h"

namespace tv {

// The loading side's: the block path never sees them whole.
struct BankKeeper;
struct PartLoader;

// What an adapter tells the sampler it makes.
struct SamplerSetup {
    // The plug-in module (or the program) the sampler lives in: its folder
    // holds the settings and the log.
    std::string modulePath;
    // The host's name, lower-cased; empty when it gives none.
    std::string hostName;
    // Messages go to the message text, read back by the host (one hardware
    // host), rather than to the log and the terminal.
    bool messageTextMode = false;
    // The outputs the engine starts with, as the host's kind asks.
    OutputDefaults outputs;
    // What the editor asks of the host; no editor is made without it.
    EditorHost* editorHost = nullptr;
};

// One MIDI event of a block: data bytes 0..127, `offset` the frame in the
// block it belongs to (0 or more).
struct BlockMidi {
    uint8_t status = 0, data1 = 0, data2 = 0;
    int offset = 0;
};

class Sampler {
public:
    explicit Sampler(const SamplerSetup& setup);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Samplers alive in this process.
    static int instanceCount();
    // The host's name as the setup gave it.
    const char* hostName() const { return hostName_.c_str(); }
    const Log& log() const { return log_; }
    Log& log() { return log_; }

    Engine* engine() { return engine_.get(); }
    PartLoader& partLoader() { return *partLoader_; }
    BankKeeper& keeper() { return *keeper_; }
    bool messageTextMode() const;
    const StringBuffer& messageText() const { return messageText_; }

    // The editor, when this process registered one (null otherwise).
    PluginEditor* editor() { return editor_.get(); }
    // Writes the settings file with every owner's keys.
    bool saveAllSettings();

    // A message the user must see: appended to the message text inside the
    // hardware host, otherwise logged and printed until the editor shows it.
    void showMessage(const char* text);

    // The state as bank text, written from a copy of the settings the audio
    // thread makes between two blocks. Loading side; valid until the next call.
    StringBuffer& bankText();
    // The same text as a copy of the caller's own, for hosts that may save
    // from more than one thread at once.
    std::string bankTextCopy();
    // Restores the state from bank text (empty: the default state). No block
    // runs meanwhile; a restore cut short leaves the default instrument and
    // throws on.
    void restoreBankText(const char* text, size_t length);

    // The host's settings of the stream; loading side.
    void setSampleRate(float rate);
    // Makes the buffers for host blocks of `frames` (rounded up to 8) and
    // starts the workers the setting asks for. False when there is no
    // memory: the old buffers and block size stay.
    bool setBlockSize(int frames);
    // Suspended, blocks render nothing and voices stop; the player's
    // controllers, pedals and held keys stay, and events go on being taken.
    void suspend();
    void resume();
    // Loading side: logs what blocks noted for it (events lost while the
    // state was restored, the workers' priority).
    void reportBlockNotes();

    // Loading side: makes sure the threads for `count` (0, 2, 4 or 8) shares
    // of a block run: count - 1 render workers beside the audio thread.
    // Blocks only ever use workers that already run; workersRunning() is the
    // shares they can make.
    void startWorkers(int count);
    int workersRunning() const { return workersRunning_.load(); }
    // Loading side: the Multiprocessing setting (0, 2, 4 or 8 shares), its
    // threads started before blocks are told to use them.
    void setWorkerCount(int count);
    int workerCount() const { return workerCount_.load(std::memory_order_relaxed); }

    // Audio thread: one host call's MIDI, `count` entries in order. `read(i,
    // event)` fills the event of entry i and returns false for an entry that
    // is no MIDI. Taken even while suspended; while a whole-state restore
    // holds the engine the events wait for the first block after it.
    template <class Read>
    void receiveMidi(int count, Read&& read);
    // Audio thread: renders one host block of `frames` into `outputs`
    // (`channels` of them), zeroed first.
    void process(float** outputs, int frames, int channels);

    // Audio thread: wakes the render workers of shares 1 .. count - 1 that
    // run for a block of `frames` and waits for them.
    void runWorkers(int count, int frames = 0);

    // Renders one engine block of `frames` into `outputs` (`channels` of them).
    void renderBlock(float** outputs, int frames, int channels);

    // Set by the stand-alone host while it plays through a device that has
    // only the main pair: every voice is folded into it.
    void setMainOutputOnly(bool on) { mainOutputOnly_ = on; }

    // The processing-load meter runs while something shows it; the output
    // peaks are kept while a level meter shows.
    void setMeasureLoad(bool on) { measureLoad_.store(on, std::memory_order_relaxed); }
    void setMeasureLevels(bool on) { measureLevels_.store(on, std::memory_order_relaxed); }

    // Changes from the editor: one writer (the editor's thread) pushes, the
    // block path drains at the top of the next block. See engine/PartControl.h.
    ControlQueue& controls() { return controls_; }
    // For when no blocks run (suspended, no device): applies what waits in
    // the queue, notes included, with the engine held. False while blocks
    // still run (they take the queue themselves) or the engine is held.
    bool applyControlsHeld();
    // What the last blocks left for the editor to show.
    BlockSummary& summary() { return summary_; }

    // The internal block: its length and the frames rendered ahead.
    int fifoFrames() const { return fifoFrames_; }
    int fifoLeft() const { return fifoLeft_; }

private:
    // Writes the keeper's bank text from the settings; the loading lock is held.
    void writeBankText();
    void workerLoop(RenderWorker& worker);
    // Worker: returns once a block newer than `seen` is handed over (and
    // updates `seen`), or false when the worker is to end.
    bool awaitBlock(RenderWorker& worker, uint32_t& seen);
    // Audio thread: gives every voice its share of the block (threadSlot)
    // and fills the shares' records.
    void splitVoices(int shares, int frames, int channels, bool mainOnly);
    void wakeWorkers(int count, int frames);
    void waitForWorkers(int count);
    // Renders a share's voices into `outputs` with `context`.
    void renderShare(RenderWorker& share, RenderContext& context, float* const* outputs, int readQueuesFrom);
    // Audio thread: starts a block's events; false while a restore holds
    // the engine.
    bool enterEvents();
    void keepEvent(const BlockMidi& event);
    void replayKeptEvents();
    void stopAllWorkers();
    void handleMidi(int status, int data1, int data2, int offset);
    void partNote(int part, int key, int velocity, int offset);
    void drainControls();
    // Ends the editor's short notes whose time is up, after a block of
    // `frames` frames sounded.
    void endShortNotes(int frames);
    void publishSummary();
    void keepPeaks(float* const* outputs, int frames, int channels);
    void renderHostBlock(float** outputs, int frames, int channels);
    void measureLoad(int frames, std::chrono::steady_clock::time_point began);
    void renderPiece(float** outputs, int frames, int channels);
    // Makes the render contexts and the internal block's buffers for blocks
    // of `blockSize` aside, then puts them and the size in place while no
    // block runs.
    bool prepareBlockBuffers(int blockSize);
    void followAudioThreadPriority(RenderWorker& worker);
    void takeAudioPriority(uint64_t audioThread, pthread_t worker);

    std::string hostName_;
    std::unique_ptr<BankKeeper> keeper_;
    // The keeper's controller remap table, as the block path reads it.
    const int* ccRemap_ = nullptr;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<PartLoader> partLoader_;
    // Made after the engine and destroyed before it: it reads the engine.
    std::unique_ptr<PluginEditor> editor_;
    std::array<RenderWorker, kRenderWorkers> workers_;
    // Each voice slot's cost this block, worked out once while the block's
    // voices are split into shares.
    std::array<int64_t, kVoiceSlots> voiceCosts_{};
    std::atomic<uint8_t> stopWorkers_{0};
    std::atomic<int> workersRunning_{0};
    std::atomic<int> workerCount_{0}; // the setting, as blocks read it
    int fifoFrames_ = 0;
    int fifoLeft_ = 0;
    // The internal block's buffers: made on the loading side for the largest
    // internal block the announced block size can need, never on the audio
    // thread. Their first array holds every channel.
    std::unique_ptr<float[], void (*)(void*)> fifoStorage_{nullptr, std::free};
    float* fifo_[kRenderOutputs] = {};
    int fifoCapacity_ = 0;
    std::array<RenderContext, kRenderWorkers> contexts_;
    // What the workers made of the host audio thread's priority (written by
    // workers, logged by the loading side).
    enum PriorityOutcome : int { kPriorityUnknown, kPriorityFollowed, kPriorityNotRealTime, kPriorityRefused };
    std::atomic<int> priorityOutcome_{kPriorityUnknown};
    std::atomic<int> priorityLogged_{kPriorityUnknown};
    std::atomic<bool> workersRefused_{false};
    // Starting and stopping the workers, from whichever thread asks.
    std::mutex workersMutex_;
    std::atomic<bool> mainOutputOnly_{false};
    // MIDI that arrived while a restore held the engine, played at the start
    // of the next block. Audio thread only; what finds no room is counted.
    static constexpr int kKeptEvents = 4096;
    BlockMidi kept_[kKeptEvents] = {};
    int keptCount_ = 0;
    std::atomic<int> eventsLost_{0};
    // The settings the bank text is written from, and the text last handed
    // out: loading side only.
    std::unique_ptr<EngineSettings> bankView_;
    StringBuffer bankText_;
    Log log_;
    StringBuffer messageText_;
    std::atomic<bool> measureLoad_{false};
    std::atomic<bool> measureLevels_{false};
    ControlQueue controls_;
    // Editor notes whose release came in the same drain as their start: a
    // click on a key. They sound for kShortNoteSeconds first. Audio thread only.
    struct ShortNote {
        int part, key, framesLeft;
    };
    static constexpr int kShortNotes = 32;
    ShortNote shortNotes_[kShortNotes] = {};
    int shortNoteCount_ = 0;
    BlockSummary summary_;
};

template <class Read>
void Sampler::receiveMidi(int count, Read&& read)
{
    if (!engine_)
        return;
    const bool entered = enterEvents();
    BlockMidi event;
    for (int i = 0; i < count; ++i) {
        if (!read(i, event))
            continue;
        if (entered)
            handleMidi(event.status, event.data1, event.data2, event.offset);
        else
            keepEvent(event);
    }
    if (entered)
        engine_->handover.leaveBlock();
}

} // namespace tv
