// The sampler's block path: MIDI intake and block rendering, on the calling
// thread or on the render workers, with an internal block for hosts whose
// block length changes from call to call.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/Sampler.h"
#include "engine/Controllers.h"
#include "engine/SoundFontModulators.h"
#include "engine/Voices.h"
#include "render/Kernels.h"
#include "render/RenderVoice.h"
#include "render/Stages.h"

namespace tv {

namespace {

constexpr int kWorkerSpins = 4000;
// Between blocks a worker watches for the next one for some 50 microseconds:
// enough for the calling thread's work between two blocks of an offline
// render, little of a core when a host calls once a block period.
constexpr int kIdleSpins = 1000;

inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A block's voices are split into 2, 4 or 8 shares, or rendered whole.
int shareCountFor(int n)
{
    return n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 0;
}

} // namespace

bool Sampler::enterEvents()
{
    if (!engine_->handover.enterBlock())
        return false; // a whole-state restore holds the engine: the events are kept
    // Taken even while suspended: the player's notes, pedals and
    // controllers are the state the next block starts from.
    drainControls();
    replayKeptEvents();
    return true;
}

void Sampler::keepEvent(const BlockMidi& event)
{
    // In their order, for the first block after the hold.
    if (keptCount_ == kKeptEvents) {
        // Counted, and said by the loading side once the hold ends.
        eventsLost_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    kept_[keptCount_++] = event;
}

void Sampler::replayKeptEvents()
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

void Sampler::handleMidi(int status, int d1, int d2, int offset)
{
    Engine& e = *engine_;
    const int kind = status & 0xF0;
    if (kind < 0x80 || kind > 0xE0)
        return;
    if (kind == 0xB0)
        d1 = ccRemap_[d1] & 127;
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

void Sampler::process(float** outputs, int frames, int channels)
{
    const auto began = std::chrono::steady_clock::now();
    if (!engine_ || !outputs || frames <= 0)
        return;
    channels = std::clamp(channels, 0, kRenderOutputs);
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
        renderHostBlock(outputs, frames, channels);
        endShortNotes(frames);
        if (measureLevels_.load(std::memory_order_relaxed))
            keepPeaks(outputs, frames, channels);
        if (measureLoad_.load(std::memory_order_relaxed))
            measureLoad(frames, began);
    }
    handover.leaveBlock();
}

void Sampler::measureLoad(int frames, std::chrono::steady_clock::time_point began)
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

void Sampler::renderHostBlock(float** outputs, int frames, int channels)
{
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

void Sampler::renderPiece(float** outputs, int frames, int channels)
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

void Sampler::renderBlock(float** outputs, int frames, int channels)
{
    if (engine_->suspended)
        return;
    Engine& e = *engine_;
    const int asked = shareCountFor(workerCount_.load(std::memory_order_relaxed));
    // Only threads the loading side started take part; a setting raised
    // since then renders on fewer until they run.
    const int shares = workersRefused_.load(std::memory_order_relaxed)
                           ? 1
                           : std::max(std::min(asked, workersRunning_.load(std::memory_order_acquire)), 1);
    const bool mainOnly = mainOutputOnly_.load(std::memory_order_relaxed);
    for (int k = 0; k < shares; ++k) {
        contexts_[k].quality = e.HQResampling;
        contexts_[k].masterGain = e.masterGain;
    }
    splitVoices(shares, frames, channels, mainOnly);

    // The workers start on their shares while this thread renders its own
    // straight into the outputs, which come here zeroed.
    wakeWorkers(shares, frames);
    renderShare(workers_[0], contexts_[0], outputs, shares);
    waitForWorkers(shares);
    // The other shares are added in their order: the sums come out the same
    // from run to run.
    for (int k = 1; k < shares; ++k) {
        float* const* own = contexts_[k].outputBuffers;
        for (uint32_t pairs = workers_[k].pairs; pairs != 0; pairs &= pairs - 1) {
            const int pair = 2 * __builtin_ctz(pairs);
            for (int c = pair; c < pair + 2; ++c) {
                float* out = outputs[c];
                const float* in = own[c];
                for (int i = 0; i < frames; ++i)
                    out[i] += in[i];
            }
        }
    }

    publishSummary();
}

namespace {

// Where a voice mixes to: its part's pair, or the main pair when the device
// has only that or the block lacks the part's pair.
int voicePair(const Voice& v, int channels, bool mainOnly)
{
    const int pair = mainOnly ? 0 : std::clamp(v.outputChannel & ~1, 0, kRenderOutputs - 2);
    return pair + 1 >= channels ? 0 : pair;
}

// What rendering a voice costs this block, in units of some 0.5 ns of one
// core's time, from what it does: the kernel per channel by the resampling
// quality, the filter and the shaping stages per channel, the envelope
// stages and SoundFont modulation it runs, reading from a stream, and the
// frames it renders. Made from the voice's state alone, so the same block is
// split the same way every time. The weights come from timing the shares of
// many blocks against what their voices do.
int64_t voiceCost(const Voice& v, int quality, int frames)
{
    const int n = frames - v.startOffset;
    if (!v.active || n <= 0)
        return 0;
    const int channels = rendersOneChannel(v) ? 1 : 2;
    const int kernel = quality == kQualityHigh ? 6 : quality == kQualityMedium ? 4 : 2;
    int perFrame = 2 + 2 * channels + kernel * channels;
    if (v.filterOn)
        perFrame += 3 * channels;
    if (v.stages)
        perFrame += 12 * channels;
    if (v.streamed && v.stream)
        perFrame += 2;
    perFrame += (v.attackOn ? 2 : 0) + (v.decayOn ? 1 : 0) + (v.releaseOn ? 4 : 0);
    perFrame += (v.sfAmpOn ? 8 : 0) + (v.sfPitchOn ? 1 : 0) + (v.sfCutoffOn ? 1 : 0);
    constexpr int kPerVoice = 32; // the stages' set-up, whatever the length
    return kPerVoice + int64_t(perFrame) * n;
}

} // namespace

void Sampler::splitVoices(int shares, int frames, int channels, bool mainOnly)
{
    // Shares of about equal cost, each a run of neighbouring slots: a voice
    // goes to the share its cost's middle falls in when the block's voices
    // are laid end to end in slot order.
    Engine& e = *engine_;
    if (shares == 1) {
        // One share: every voice, nothing to weigh.
        RenderWorker& w = workers_[0];
        w.firstVoice = 0;
        w.endVoice = e.voiceHighWater;
        w.channels = channels;
        w.mainOnly = mainOnly;
        for (int i = 0; i < e.voiceHighWater; ++i)
            e.voices[i].threadSlot = e.voices[i].active ? 0 : -1;
        return;
    }
    const int quality = e.HQResampling;
    int64_t total = 0;
    for (int i = 0; i < e.voiceHighWater; ++i)
        total += voiceCosts_[size_t(i)] = voiceCost(e.voices[i], quality, frames);
    for (int k = 0; k < shares; ++k) {
        RenderWorker& w = workers_[k];
        w.firstVoice = e.voiceHighWater;
        w.endVoice = 0;
        w.pairs = 0;
        w.channels = channels;
        w.mainOnly = mainOnly;
    }
    int64_t before = 0;
    for (int i = 0; i < e.voiceHighWater; ++i) {
        Voice& v = e.voices[i];
        if (!v.active) {
            v.threadSlot = -1;
            continue;
        }
        const int64_t cost = voiceCosts_[size_t(i)];
        const int k =
            total > 0 ? int(std::min<int64_t>((2 * before + cost) * shares / (2 * total), shares - 1)) : 0;
        before += cost;
        v.threadSlot = k;
        RenderWorker& w = workers_[k];
        w.firstVoice = std::min(w.firstVoice, i);
        w.endVoice = i + 1;
        if (v.startOffset < frames)
            w.pairs |= 1u << (voicePair(v, channels, mainOnly) / 2);
    }
}

void Sampler::renderShare(RenderWorker& share, RenderContext& context, float* const* outputs, int readQueuesFrom)
{
    // Reads go on the context's queue. The audio thread may also use the
    // queues from `readQueuesFrom` on, whose workers do not render this
    // block: one slow read then holds up fewer voices queued behind it.
    Engine& e = *engine_;
    const int frames = share.frames;
    const bool stoppable = share.index != 0;
    VoiceJob jobs[kBatchVoices];
    int queued = 0;
    for (int i = share.firstVoice; i < share.endVoice && frames > 0; ++i) {
        if (stoppable && stopWorkers_) {
            // Voices queued but not rendered start where they would have.
            for (int k = 0; k < queued; ++k)
                jobs[k].voice->startOffset = frames - jobs[k].frames;
            queued = 0;
            break;
        }
        Voice& v = e.voices[i];
        if (v.threadSlot != share.index || !v.active || v.startOffset >= frames)
            continue;
        const int start = v.startOffset;
        v.startOffset = 0;
        const int pair = voicePair(v, share.channels, share.mainOnly);
        const int spread = i & (kRenderWorkers - 1);
        jobs[queued++] = {&v, frames - start, outputs[pair] + start, outputs[pair + 1] + start,
                          spread >= readQueuesFrom ? spread : context.streamQueue};
        if (queued == kBatchVoices) {
            renderVoices(context, jobs, queued);
            queued = 0;
        }
    }
    renderVoices(context, jobs, queued);
}

void Sampler::wakeWorkers(int count, int frames)
{
    workers_[0].frames = frames;
    for (int k = 1; k < count; ++k) {
        RenderWorker& w = workers_[k];
        w.frames = frames;
        w.finished.store(false, std::memory_order_relaxed);
        w.done.reset();
        // Either the worker still watches the count and sees it move, or it
        // said it sleeps before looking once more, and is woken.
        w.blocks.fetch_add(1, std::memory_order_seq_cst);
        if (w.sleeping.load(std::memory_order_seq_cst))
            w.start.set();
    }
}

void Sampler::waitForWorkers(int count)
{
    // A share of a block is short: spin on it for a while before sleeping
    // on the event, so a worker that finishes soon costs no wake-up.
    for (int k = 1; k < count; ++k) {
        RenderWorker& w = workers_[k];
        for (int spin = 0; spin < kWorkerSpins && !w.finished.load(std::memory_order_acquire); ++spin)
            spinPause();
        // Only `finished` says this block's share is done. A worker held up
        // between marking the block before finished and setting `done` sets
        // it after this block's reset: that wake-up is not this share's.
        while (!w.finished.load(std::memory_order_acquire)) {
            w.done.wait();
            if (!w.finished.load(std::memory_order_acquire))
                w.done.reset();
        }
    }
}

void Sampler::runWorkers(int count, int frames)
{
    count = std::clamp(count, 1, std::max(workersRunning_.load(std::memory_order_acquire), 1));
    for (int k = 1; k < count; ++k)
        workers_[k].pairs = 0;
    wakeWorkers(count, frames);
    waitForWorkers(count);
}

bool Sampler::awaitBlock(RenderWorker& worker, uint32_t& seen)
{
    for (;;) {
        for (int spin = 0; spin < kIdleSpins; ++spin) {
            if (worker.blocks.load(std::memory_order_acquire) != seen || stopWorkers_)
                break;
            spinPause();
        }
        if (stopWorkers_)
            return false;
        if (const uint32_t blocks = worker.blocks.load(std::memory_order_acquire); blocks != seen) {
            seen = blocks;
            return true;
        }
        worker.sleeping.store(true, std::memory_order_seq_cst);
        if (worker.blocks.load(std::memory_order_seq_cst) == seen && !stopWorkers_)
            worker.start.wait();
        // A wake-up meant for an earlier block may be what ended the wait:
        // the count decides.
        worker.start.reset();
        worker.sleeping.store(false, std::memory_order_relaxed);
    }
}

void Sampler::workerLoop(RenderWorker& worker)
{
    RenderContext& context = contexts_[worker.index];
    uint32_t seen = 0;
    while (awaitBlock(worker, seen)) {
        followAudioThreadPriority(worker);
        // Only the pairs the share mixes into are cleared, and only those
        // are added to the block's outputs.
        float* const* own = context.outputBuffers;
        for (uint32_t pairs = worker.pairs; pairs != 0 && worker.frames > 0; pairs &= pairs - 1) {
            const int pair = 2 * __builtin_ctz(pairs);
            std::memset(own[pair], 0, sizeof(float) * size_t(worker.frames));
            std::memset(own[pair + 1], 0, sizeof(float) * size_t(worker.frames));
        }
        renderShare(worker, context, own, kRenderWorkers);
        worker.finished.store(true, std::memory_order_release);
        worker.done.set();
    }
}

} // namespace tv
