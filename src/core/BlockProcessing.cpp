// The audio thread's side of the instance: MIDI intake and block rendering,
// on the calling thread or on the render workers, with an internal block for
// hosts whose block length changes from call to call.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/Instance.h"
#include "engine/Controllers.h"
#include "engine/SoundFontModulators.h"
#include "engine/Voices.h"
#include "render/RenderVoice.h"

namespace tv {

using namespace vst2;

namespace {

constexpr int kWorkerSpins = 4000;

inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Voices go to workers by slot number modulo the count: 0, 2, 4 or 8.
int workerCountFor(int n)
{
    return n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 0;
}

} // namespace

int Instance::processEvents(const VstEvents* events)
{
    if (!engine_ || !events)
        return 1;
    Handover& handover = engine_->handover;
    if (!handover.enterBlock()) {
        // The loading side holds the engine for a whole-state restore: the
        // events wait for the first block after it, in their order.
        keepEvents(events);
        return 1;
    }
    // Taken even while suspended: the player's notes, pedals and
    // controllers are the state the next block starts from.
    drainControls();
    replayKeptEvents();
    handleEvents(events);
    handover.leaveBlock();
    return 1;
}

void Instance::keepEvents(const VstEvents* events)
{
    VstEvent* const* list = events->events;
    for (int i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (!event || event->type != kVstMidiType)
            continue;
        if (keptCount_ == kKeptEvents) {
            // Counted, and said by the loading side once the hold ends.
            eventsLost_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        kept_[keptCount_++] = {uint8_t(midi->midiData[0]), uint8_t(midi->midiData[1] & 127),
                               uint8_t(midi->midiData[2] & 127), std::max(midi->deltaFrames, 0)};
    }
}

void Instance::replayKeptEvents()
{
    // In the order they came, at their offsets in the block they came with,
    // never before an event that came earlier.
    const int last = std::max(engine_->blockSize - 1, 0);
    int at = 0;
    for (int i = 0; i < keptCount_; ++i) {
        at = std::clamp(kept_[i].offset, at, last);
        handleMidi(kept_[i].status, kept_[i].data1, kept_[i].data2, at);
    }
    keptCount_ = 0;
}

void Instance::handleEvents(const VstEvents* events)
{
    // The host's list is longer than the two entries the record declares.
    VstEvent* const* list = events->events;
    for (int i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (!event || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        handleMidi(uint8_t(midi->midiData[0]), midi->midiData[1] & 127, midi->midiData[2] & 127,
                   std::max(midi->deltaFrames, 0));
    }
}

void Instance::handleMidi(int status, int d1, int d2, int offset)
{
    Engine& e = *engine_;
    const int kind = status & 0xF0;
    if (kind < 0x80 || kind > 0xE0)
        return;
    if (kind == 0xB0)
        d1 = keeper_.remap[d1] & 127;
    const int channel = status & 15;
    for (int part = 0; part < kMidiParts; ++part) {
        if (e.midiChannel[part] != channel)
            continue;
        Part& p = e.parts[part];
        switch (kind) {
        case 0x80:
            partNote(part, d1, 0, offset);
            break;
        case 0x90:
            partNote(part, d1, d2, offset);
            break;
        case 0xA0:
            if (p.polyPressure[d1] != d2) {
                p.polyPressure[d1] = d2;
                soundFontModulatorsChanged(e, part);
            }
            break;
        case 0xB0:
            controlChange(e, part, d1, d2, offset);
            break;
        case 0xC0:
            programChange(e, part, d1);
            break;
        case 0xD0:
            if (p.channelPressure != d1) {
                p.channelPressure = d1;
                vibratoControllersChanged(e, part);
            }
            break;
        case 0xE0:
            pitchBendChange(e, part, d1, d2);
            break;
        default:
            break;
        }
    }
}

bool Instance::prepareBlockBuffers(int blockSize)
{
    // The internal block is a whole number of 16 frames and never longer
    // than one announced block rounded up so: that, and no more, is what the
    // render contexts and the internal block's buffers must hold.
    const int capacity = (blockSize + 15) & ~15;
    std::array<RenderContext, kRenderWorkers> contexts;
    for (RenderContext& context : contexts)
        if (!context.resize(capacity))
            return false;
    const size_t stride = (size_t(capacity) * sizeof(float) + 256 + 31) & ~size_t(31);
    std::unique_ptr<float[], void (*)(void*)> storage(
        static_cast<float*>(std::aligned_alloc(32, stride * kRenderOutputs)), std::free);
    if (!storage)
        return false;
    std::memset(storage.get(), 0, stride * kRenderOutputs);

    // Put in place by the audio thread between two blocks (or here while
    // none runs): the block size changes with its buffers, so no block ever
    // sees one without the other, and no worker renders meanwhile.
    engine_->handover.change([&] {
        for (int k = 0; k < kRenderWorkers; ++k)
            contexts_[k].swapArrays(contexts[k]);
        std::swap(fifoStorage_, storage);
        for (int c = 0; c < kRenderOutputs; ++c)
            fifo_[c] = reinterpret_cast<float*>(reinterpret_cast<char*>(fifoStorage_.get()) + stride * size_t(c));
        fifoCapacity_ = capacity;
        fifoFrames_ = 0;
        fifoLeft_ = 0;
        engine_->blockSize = blockSize;
        PluginBase::setBlockSize(blockSize);
    });
    return true; // the old buffers go with `contexts` and `storage`
}

void Instance::processReplacing(float**, float** outputs, int frames)
{
    const auto began = std::chrono::steady_clock::now();
    if (!engine_ || !outputs || frames <= 0)
        return;
    const int channels = std::min(effect()->numOutputs, kRenderOutputs);
    for (int c = 0; c < channels; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
    Handover& handover = engine_->handover;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(began.time_since_epoch()).count();
    if (!handover.enterBlock(now))
        return; // a whole-state restore holds the engine: silence
    drainControls();
    replayKeptEvents();
    if (!engine_->suspended) {
        renderHostBlock(outputs, frames);
        endShortNotes(frames);
        if (measureLevels_.load(std::memory_order_relaxed))
            keepPeaks(outputs, frames, channels);
        if (measureLoad_.load(std::memory_order_relaxed))
            measureLoad(frames, began);
    }
    handover.leaveBlock();
}

void Instance::measureLoad(int frames, std::chrono::steady_clock::time_point began)
{
    // Time spent over audio time rendered, in windows of 0.2 s of audio.
    // Counts are nanoseconds shifted right by 16, as coarse as the meter needs.
    Engine& e = *engine_;
    e.cpuFrames += frames;
    const float window = e.sampleRate * 0.2f;
    if (float(e.cpuFrames) < window) {
        const auto now = std::chrono::steady_clock::now();
        const int64_t a = std::chrono::duration_cast<std::chrono::nanoseconds>(began.time_since_epoch()).count();
        const int64_t b = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        e.cpuTicks += int((b >> 16) - (a >> 16));
        return;
    }
    const double ticksPerSecond = 1e9 / 65536.0;
    e.cpuMain = float(double(e.cpuTicks) * (e.sampleRate / ticksPerSecond) / e.cpuFrames);
    // The second figure is the readers' time on the disk over the same audio.
    const int64_t reading = e.readers.readNanoseconds.exchange(0, std::memory_order_relaxed);
    e.cpuWorkers = float(double(reading) * 1e-9 * e.sampleRate / e.cpuFrames);
    e.cpuFrames = 0;
    e.cpuTicks = 0;
    summary_.load.store(e.cpuMain, std::memory_order_relaxed);
}

void Instance::renderHostBlock(float** outputs, int frames)
{
    const int channels = std::min(effect()->numOutputs, kRenderOutputs);
    for (int c = 0; c < channels; ++c)
        if (!outputs[c])
            return;
    // A host that calls with more frames than it announced gets them in
    // pieces of the announced size: the buffers are never made anew here.
    const int most = std::max(engine_->blockSize, 8);
    float* piece[kRenderOutputs];
    for (int done = 0; done < frames;) {
        const int n = std::min(most, frames - done);
        for (int c = 0; c < channels; ++c)
            piece[c] = outputs[c] + done;
        renderPiece(piece, n, channels);
        done += n;
    }
}

void Instance::renderPiece(float** outputs, int frames, int channels)
{
    if (frames == engine_->blockSize && fifoLeft_ == 0 && frames <= contexts_[0].capacity()) {
        renderBlock(outputs, frames, channels);
        return;
    }

    // The internal block: whole blocks rendered ahead, handed out in the
    // host's lengths.
    int done = 0;
    if (fifoLeft_ > 0) {
        const int f = std::min(fifoLeft_, frames);
        const int from = fifoFrames_ - fifoLeft_;
        for (int c = 0; c < channels; ++c)
            std::memcpy(outputs[c], fifo_[c] + from, sizeof(float) * size_t(f));
        fifoLeft_ -= f;
        done = f;
    }
    const int rest = frames - done;
    if (rest <= 0)
        return;
    const int wanted = (rest + 15) & ~15;
    if (wanted > fifoCapacity_)
        return; // cannot happen: pieces are never longer than the announced block
    if (fifoFrames_ < wanted)
        fifoFrames_ = wanted; // nothing is left in the buffers to lose
    for (int c = 0; c < channels; ++c)
        std::memset(fifo_[c], 0, sizeof(float) * size_t(fifoFrames_));
    renderBlock(fifo_, fifoFrames_, channels);
    for (int c = 0; c < channels; ++c)
        std::memcpy(outputs[c] + done, fifo_[c], sizeof(float) * size_t(rest));
    fifoLeft_ = fifoFrames_ - rest;
}

void Instance::renderBlock(float** outputs, int frames, int channels)
{
    if (engine_->suspended)
        return;
    Engine& e = *engine_;
    const int asked = workerCountFor(workerCount_.load(std::memory_order_relaxed));
    // Only threads the loading side started take part; a setting raised
    // since then renders on fewer until they run.
    const int workers = workersRefused_.load(std::memory_order_relaxed)
                            ? 0
                            : std::min(asked, workersRunning_.load(std::memory_order_acquire));
    const bool mainOnly = mainOutputOnly_.load(std::memory_order_relaxed);
    for (RenderContext& context : contexts_) {
        context.quality = e.HQResampling;
        context.masterGain = e.masterGain;
    }
    for (int i = 0; i < e.voiceHighWater; ++i) {
        Voice& v = e.voices[i];
        v.threadSlot = v.active ? (workers ? (i & (workers - 1)) : 0) : -1;
    }

    if (workers == 0) {
        RenderContext& context = contexts_[0];
        VoiceJob jobs[kBatchVoices];
        int queued = 0;
        for (int i = 0; i < e.voiceHighWater; ++i) {
            Voice& v = e.voices[i];
            if (!v.active || v.threadSlot != 0 || v.startOffset >= frames)
                continue;
            int pair = mainOnly ? 0 : v.outputChannel;
            if (pair + 1 >= channels)
                pair = 0;
            const int start = v.startOffset;
            v.startOffset = 0;
            // One thread renders every voice: it may feed every reader, so
            // one slow read does not hold up the voices queued behind it.
            jobs[queued++] = {&v, frames - start, outputs[pair] + start, outputs[pair + 1] + start,
                              i & (kRenderWorkers - 1)};
            if (queued == kBatchVoices) {
                renderVoices(context, jobs, queued);
                queued = 0;
            }
        }
        renderVoices(context, jobs, queued);
    } else {
        runWorkers(workers, frames);
        for (int k = 0; k < workers; ++k) {
            float* const* own = contexts_[k].outputBuffers;
            for (int c = 0; c < channels; ++c) {
                float* out = outputs[c];
                const float* in = own[c];
                for (int i = 0; i < frames; ++i)
                    out[i] += in[i];
            }
        }
    }

    publishSummary();
}

void Instance::startWorkers(int count)
{
    // From any thread (the host's, the editor's): one at a time, and never
    // once the instance has begun to end.
    std::lock_guard lock(workersMutex_);
    if (stopWorkers_)
        return;
    count = std::clamp(count, 0, kRenderWorkers);
    for (int k = 0; k < count; ++k) {
        RenderWorker& w = workers_[k];
        if (w.thread.joinable())
            continue;
        const uint64_t audio = engine_->handover.audioThread();
        w.followedThread = audio;
        w.thread = std::thread([this, &w] { workerLoop(w); });
        if (audio != 0)
            takeAudioPriority(audio, w.thread.native_handle());
    }
    int running = 0;
    while (running < kRenderWorkers && workers_[running].thread.joinable())
        ++running;
    // Blocks read the count once each; threads already running may join
    // from the next block on.
    const int usable = workerCountFor(running);
    if (usable > workersRunning_.load(std::memory_order_relaxed))
        workersRunning_.store(usable, std::memory_order_release);
    reportBlockNotes();
}

void Instance::stopAllWorkers()
{
    std::lock_guard lock(workersMutex_);
    workersRunning_.store(0, std::memory_order_release);
    stopWorkers_ = 1;
    for (RenderWorker& w : workers_)
        w.start.set();
    for (RenderWorker& w : workers_)
        if (w.thread.joinable())
            w.thread.join();
}

void Instance::runWorkers(int count, int frames)
{
    count = std::clamp(count, 0, workersRunning_.load(std::memory_order_acquire));
    for (int k = 0; k < count; ++k) {
        RenderWorker& w = workers_[k];
        float* const* own = contexts_[k].outputBuffers;
        for (int c = 0; c < kRenderOutputs && frames > 0; ++c)
            std::memset(own[c], 0, sizeof(float) * size_t(frames));
        w.frames = frames;
        w.finished.store(false, std::memory_order_relaxed);
        w.done.reset();
        w.start.set();
    }
    // A share of a block is short: spin on it for a while before sleeping
    // on the event, so a worker that finishes soon costs no wake-up.
    for (int k = 0; k < count; ++k) {
        RenderWorker& w = workers_[k];
        for (int spin = 0; spin < kWorkerSpins && !w.finished.load(std::memory_order_acquire); ++spin)
            spinPause();
        if (!w.finished.load(std::memory_order_acquire))
            w.done.wait();
    }
}

void Instance::followAudioThreadPriority(RenderWorker& worker)
{
    // Workers render inside the host's block, so they should run just below
    // the host's audio thread. Set when a worker is made, or asked here by
    // the worker once the host's audio thread is known or has changed:
    // never on the audio thread itself. What came of it is logged by the
    // loading side, never from a worker.
    const uint64_t audio = engine_->handover.audioThread();
    if (audio == 0 || audio == worker.followedThread)
        return;
    worker.followedThread = audio;
    takeAudioPriority(audio, pthread_self());
}

void Instance::takeAudioPriority(uint64_t audio, pthread_t worker)
{
    int policy = SCHED_OTHER;
    sched_param audioParam{};
    if (pthread_getschedparam(pthread_t(audio), &policy, &audioParam) != 0 ||
        !(policy == SCHED_FIFO || policy == SCHED_RR) || audioParam.sched_priority <= 1) {
        // An audio thread of normal priority: the workers are its equals.
        priorityOutcome_.store(kPriorityNotRealTime, std::memory_order_relaxed);
        return;
    }
    sched_param own{};
    own.sched_priority = audioParam.sched_priority - 1;
    if (pthread_setschedparam(worker, policy, &own) == 0) {
        priorityOutcome_.store(kPriorityFollowed, std::memory_order_relaxed);
        return;
    }
    // A real-time audio thread must not wait on normal-priority threads:
    // blocks render on the audio thread alone from now on.
    workersRefused_.store(true, std::memory_order_relaxed);
    priorityOutcome_.store(kPriorityRefused, std::memory_order_relaxed);
}

void Instance::workerLoop(RenderWorker& worker)
{
    RenderContext& context = contexts_[worker.index];
    for (;;) {
        worker.start.wait();
        if (stopWorkers_)
            return;
        worker.start.reset();
        followAudioThreadPriority(worker);
        const int frames = worker.frames;
        Engine& e = *engine_;
        // Every voice goes to the main pair when the device has no other:
        // no part may fall silent because its pair is not there.
        const bool mainOnly = mainOutputOnly_.load(std::memory_order_relaxed);
        VoiceJob jobs[kBatchVoices];
        int queued = 0;
        for (int i = 0; i < e.voiceHighWater && frames > 0; ++i) {
            if (stopWorkers_) {
                // Voices queued but not rendered start where they would have.
                for (int k = 0; k < queued; ++k)
                    jobs[k].voice->startOffset = frames - jobs[k].frames;
                queued = 0;
                break;
            }
            Voice& v = e.voices[i];
            if (v.threadSlot != worker.index || !v.active || v.startOffset >= frames)
                continue;
            const int start = v.startOffset;
            v.startOffset = 0;
            const int pair = mainOnly ? 0 : std::clamp(v.outputChannel, 0, kRenderOutputs - 2);
            jobs[queued++] = {&v, frames - start, context.outputBuffers[pair] + start,
                              context.outputBuffers[pair + 1] + start, context.streamQueue};
            if (queued == kBatchVoices) {
                renderVoices(context, jobs, queued);
                queued = 0;
            }
        }
        renderVoices(context, jobs, queued);
        worker.finished.store(true, std::memory_order_release);
        worker.done.set();
    }
}

void Instance::setBlockSize(int frames)
{
    if (frames <= 0 || !engine_)
        return;
    if (!prepareBlockBuffers((frames + 7) & ~7))
        return; // no memory: the old buffers and block size stay
    startWorkers(workerCount());
}

void Instance::setWorkerCount(int count)
{
    startWorkers(count);
    keeper_.Multiprocessing = count;
    workerCount_.store(count, std::memory_order_relaxed);
}

void Instance::suspend()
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

void Instance::resume()
{
    Engine& e = *engine_;
    startWorkers(workerCount());
    e.handover.change([&] {
        e.cpuMain = e.cpuWorkers = 0;
        e.cpuTicks = e.cpuFrames = 0;
        fifoLeft_ = 0;
        e.suspended = 0;
    });
    wantEvents();
}

void Instance::reportBlockNotes()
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
