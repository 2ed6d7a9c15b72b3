// The plug-in instance: one sampler with its engine, its render workers and
// its answers to the host.
#pragma once

#include <pthread.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/BlockSummary.h"
#include "core/PluginEditor.h"
#include "core/RenderWorker.h"
#include "render/RenderContext.h"
#include "core/vst2/PluginBase.h"
#include "engine/Engine.h"
#include "engine/PartControl.h"
#include "import/LoadIntoPart.h"
#include "state/BankKeeper.h"
#include "util/Log.h"
#include "util/StringBuffer.h"

namespace tv {

constexpr int kVendorVersion = 1100;
constexpr int kPrograms = 256;
constexpr int kHostVendorBytes = 2048;
constexpr int32_t kDefaultUniqueId = vst2::fourCC('K', 'T', 'Z', '1');

// Host kinds the editor distinguishes.
enum HostKind : int {
    kHostOther = 0,
    kHostEmagic = 1,
    kHostImageLine = 2,
    kHostSteinberg = 3,
    kHostTwelveTone = 4,
};

class Instance final : public PluginBase {
public:
    // `modulePath` is the plug-in module (or the program) the instance lives
    // in; its file name configures the outputs and the unique ID.
    Instance(vst2::HostCallback host, const std::string& modulePath);
    ~Instance() override;

    // Instances alive in this process.
    static int instanceCount();
    // The host's vendor text, lower-cased, as this instance was told it.
    const char* hostVendor() const { return hostVendor_; }
    const Log& log() const { return log_; }

    Engine* engine() { return engine_.get(); }
    PartLoader& partLoader() { return *partLoader_; }
    BankKeeper& keeper() { return keeper_; }
    bool messageTextMode() const { return keeper_.messageTextMode != 0; }
    const StringBuffer& messageText() const { return messageText_; }
    bool hostCanSizeWindow() const { return hostCanSizeWindow_; }

    // The editor, when this process registered one (null otherwise).
    PluginEditor* editor() { return editor_.get(); }
    // Asks the host to resize the editor's window; host thread only. False
    // when the host cannot or refused.
    bool askHostForEditorSize(int width, int height);
    // Writes the settings file with every owner's keys.
    bool saveAllSettings();

    // A message the user must see: appended to the message text inside the
    // hardware host, otherwise logged and printed until the editor shows it.
    void showMessage(const char* text);

    // Loading side: makes sure the first `count` (0, 2, 4 or 8) render
    // worker threads run. Blocks only ever use workers that already run.
    void startWorkers(int count);
    int workersRunning() const { return workersRunning_.load(); }
    // Loading side: the Multiprocessing setting (0, 2, 4 or 8 workers), its
    // threads started before blocks are told to use them.
    void setWorkerCount(int count);
    int workerCount() const { return workerCount_.load(std::memory_order_relaxed); }

    // Audio thread: wakes the first `count` running render workers for a
    // block of `frames` and waits for them.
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

    // PluginBase.
    void processReplacing(float** inputs, float** outputs, int frames) override;
    int processEvents(const vst2::VstEvents* events) override;
    void setSampleRate(float rate) override;
    void setBlockSize(int frames) override;
    void suspend() override;
    void resume() override;
    int getChunk(void** data, bool isPreset) override;
    int setChunk(const void* data, int bytes, bool isPreset) override;
    void getProgramName(char* text) override;
    bool getProgramNameIndexed(int category, int index, char* text) override;
    void getParameterLabel(int index, char* text) override;
    void getParameterDisplay(int index, char* text) override;
    void getParameterName(int index, char* text) override;
    float getParameter(int index) override;
    bool getOutputProperties(int index, vst2::VstPinProperties* properties) override;
    bool getEffectName(char* text) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    int getVendorVersion() override;
    int canDo(const char* text) override;
    intptr_t vendorSpecific(int index, intptr_t value, void* ptr, float opt) override;
    void callFailed(int32_t opcode, const char* what) noexcept override;
    vst2::ERect* editorRect() override;
    bool editorOpen(void* parent) override;
    void editorClose() override;
    void editorIdle() override;
    bool editorKey(bool down, int character, int virtualKey, int modifiers) override;

private:
    void detectHostKind();
    void fixIdentity();
    void workerLoop(RenderWorker& worker);
    void handleEvents(const vst2::VstEvents* events);
    void keepEvents(const vst2::VstEvents* events);
    void replayKeptEvents();
    // Loading side: logs the events a restore had no room for.
    void reportBlockNotes();
    void stopAllWorkers();
    void handleMidi(int status, int data1, int data2, int offset);
    void partNote(int part, int key, int velocity, int offset);
    void drainControls();
    // Ends the editor's short notes whose time is up, after a block of
    // `frames` frames sounded.
    void endShortNotes(int frames);
    void publishSummary();
    void keepPeaks(float* const* outputs, int frames, int channels);
    void renderHostBlock(float** outputs, int frames);
    void measureLoad(int frames, std::chrono::steady_clock::time_point began);
    void renderPiece(float** outputs, int frames, int channels);
    // Makes the render contexts and the internal block's buffers for blocks
    // of `blockSize` aside, then puts them and the size in place while no
    // block runs.
    bool prepareBlockBuffers(int blockSize);
    void followAudioThreadPriority(RenderWorker& worker);
    void takeAudioPriority(uint64_t audioThread, pthread_t worker);

    BankKeeper keeper_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<PartLoader> partLoader_;
    // Made after the engine and destroyed before it: it reads the engine.
    std::unique_ptr<PluginEditor> editor_;
    std::array<RenderWorker, kRenderWorkers> workers_;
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
    struct KeptEvent {
        uint8_t status, data1, data2;
        int offset;
    };
    static constexpr int kKeptEvents = 4096;
    KeptEvent kept_[kKeptEvents] = {};
    int keptCount_ = 0;
    std::atomic<int> eventsLost_{0};
    // The settings the bank text is written from, and the text the host was
    // last handed: loading side only.
    std::unique_ptr<EngineSettings> bankView_;
    StringBuffer chunkText_;
    char hostVendor_[kHostVendorBytes] = {};
    Log log_;
    StringBuffer messageText_;
    bool hostCanSizeWindow_ = false;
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
    char effectName_[vst2::kMaxEffectNameLen] = {};
};

} // namespace tv
