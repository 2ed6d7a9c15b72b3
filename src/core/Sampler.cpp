#include "core/Sampler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "import/LoadIntoPart.h"
#include "render/Stages.h"
#include "state/BankKeeper.h"
#include "state/BankText.h"
#include "state/Collection.h"
#include "state/Settings.h"
#include "util/Places.h"

namespace tv {

namespace {

std::atomic<int> gInstanceCount{0};

} // namespace

int Sampler::instanceCount()
{
    return gInstanceCount.load();
}

Sampler::Sampler(const SamplerSetup& setup)
    : hostName_(setup.hostName), keeper_(std::make_unique<BankKeeper>()), ccRemap_(keeper_->remap)
{
    keeper_->setModulePath(setup.modulePath);
    log_.setPath(stateFolderFor(keeper_->moduleFolder) + "logfile.txt");
    log_.line(log_.path().c_str());
    log_.line("------------------- START ---------------------");

    if (setup.messageTextMode)
        keeper_->messageTextMode = 1;

    loadSettings(*keeper_, nullptr);
    ++gInstanceCount;

    for (int k = 0; k < kRenderWorkers; ++k) {
        workers_[k].index = k;
        contexts_[k].streamQueue = k;
    }
    buildSharedTables();

    engine_ = std::make_unique<Engine>(setup.outputs);
    bankView_ = std::make_unique<EngineSettings>();
    partLoader_ = std::make_unique<PartLoader>(*engine_);
    partLoader_->showMessage = [this](const std::string& box, const std::string& line) {
        showMessage(keeper_->messageTextMode ? line.c_str() : box.c_str());
    };
    partLoader_->sampleLoader.showMessage = [this](const std::string& text) { showMessage(text.c_str()); };
    partLoader_->logLine = [this](const std::string& text) { log_.line(text.c_str()); };
    installCollectionLoader(*partLoader_);
    keeper_->log = &log_;

    if (EditorFactory makeEditor = editorFactory(); makeEditor && setup.editorHost)
        editor_ = makeEditor(*this, *setup.editorHost);

    engine_->configuredOutputs = 0;
    std::memset(engine_->configuredId, 0, sizeof engine_->configuredId);
    engine_->singleOutput = 0;
    loadSettings(*keeper_, engine_.get(), editor_ ? editor_->settings() : nullptr);
    partLoader_->loader.cacheFolder = keeper_->GigaCacheFolder;
    workerCount_.store(keeper_->Multiprocessing, std::memory_order_relaxed);

    for (RenderContext& context : contexts_)
        context.readers = &engine_->readers;
    prepareBlockBuffers(engine_->blockSize);
}

Sampler::~Sampler()
{
    engine_->handover.hold(); // a block still in progress ends first
    stopAllWorkers();
    --gInstanceCount;
    engine_->handover.release();
    // Its window and its loads go first: both read the engine.
    editor_.reset();
    partLoader_.reset();
    engine_.reset();
}

bool Sampler::messageTextMode() const
{
    return keeper_->messageTextMode != 0;
}

void Sampler::showMessage(const char* text)
{
    if (keeper_->messageTextMode) {
        messageText_.append(text);
        return;
    }
    log_.line(text);
    std::fprintf(stderr, "Tarvidonix: %s\n", text);
}

void Sampler::setSampleRate(float rate)
{
    if (!(rate > 0))
        return;
    engine_->handover.change([&] { engine_->sampleRate = rate; });
}

StringBuffer& Sampler::bankText()
{
    LoadingLock loading(engine_->handover);
    writeBankText();
    bankText_.assign(keeper_->bankText.text(), keeper_->bankText.length());
    return bankText_;
}

std::string Sampler::bankTextCopy()
{
    LoadingLock loading(engine_->handover);
    writeBankText();
    return std::string(keeper_->bankText.text(), keeper_->bankText.length());
}

void Sampler::writeBankText()
{
    // The audio thread changes presets and settings while it plays: the
    // text is written from a copy it makes between two blocks, and goes out
    // in a buffer of its own that nothing else writes.
    engine_->copySettings(*bankView_);
    writeBank(*keeper_, *bankView_);
    reportBlockNotes();
}

void Sampler::restoreBankText(const char* text, size_t length)
{
    Engine& e = *engine_;
    // Raised first, then the hand-over: from its return to the end of the
    // restore no block runs, and none sees a half-rebuilt state.
    struct Busy {
        Engine& e;
        explicit Busy(Engine& engine) : e(engine) { e.busy = 1; }
        ~Busy() { e.busy = 0; }
    } busy(e);
    HandoverHold hold(e.handover);
    // Nothing usable still restores: the host asked for a state, and an
    // empty text is the default one.
    try {
        if (text && length > 0)
            keeper_->bankText.assign(text, length);
        else
            keeper_->bankText.clear();
        restoreBank(*keeper_, e, *partLoader_);
        // A host's state belongs to no multi file.
        keeper_->projectPath.clear();
    } catch (...) {
        // A restore cut short (memory ran out) leaves the default instrument,
        // not half of the state; the caller is told it failed.
        resetForBank(e);
        if (editor_ && editor_->isOpen())
            editor_->refresh();
        throw;
    }
    reportBlockNotes();
    if (editor_ && editor_->isOpen())
        editor_->refresh();
}

bool Sampler::saveAllSettings()
{
    return saveSettings(*keeper_, engine_.get(), editor_ ? editor_->settings() : nullptr);
}

void Sampler::suspend()
{
    Engine& e = *engine_;
    // The voices stop with the blocks; the player's controllers, pedals and
    // held keys stay, and events go on being taken.
    e.handover.change([&] {
        e.suspended = 1;
        e.cpuMain = e.cpuWorkers = 0;
        e.cpuTicks = e.cpuFrames = 0;
        fifoLeft_ = 0;
        e.killAllVoices();
        publishSummary();
        summary_.load.store(0, std::memory_order_relaxed);
    });
    reportBlockNotes();
    if (editor_ && editor_->isOpen())
        editor_->refresh();
}

void Sampler::resume()
{
    Engine& e = *engine_;
    startWorkers(workerCount());
    e.handover.change([&] {
        e.cpuMain = e.cpuWorkers = 0;
        e.cpuTicks = e.cpuFrames = 0;
        fifoLeft_ = 0;
        e.suspended = 0;
    });
}

void Sampler::reportBlockNotes()
{
    const int lost = eventsLost_.exchange(0, std::memory_order_relaxed);
    if (lost > 0)
        log_.format("%i MIDI events arrived while the state was restored and found no room; they were dropped.",
                    lost);
    const int outcome = priorityOutcome_.load(std::memory_order_relaxed);
    if (outcome != kPriorityUnknown && priorityLogged_.exchange(outcome, std::memory_order_relaxed) != outcome)
        log_.line(outcome == kPriorityFollowed ? "Render workers run just below the audio thread's priority."
                  : outcome == kPriorityRefused
                      ? "Render workers could not take the audio thread's real-time priority: blocks render on "
                        "the audio thread alone."
                      : "Render workers keep normal priority: the audio thread is not real-time.");
}

} // namespace tv
