// The audio thread's side of the instance: MIDI intake and block rendering,
// on the calling thread or on the render workers, with an internal block for
// hosts whose block length changes from call to call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/Instance.h"
#include "engine/Controllers.h"
#include "engine/Voices.h"
#include "render/RenderVoice.h"

namespace tv {

using namespace vst2;

namespace {

std::atomic<bool> gMainOutputOnly{false};

float* alignedBuffer(int frames)
{
    const size_t bytes = (size_t(frames) * sizeof(float) + 256 + 31) & ~size_t(31);
    void* p = std::aligned_alloc(32, bytes);
    if (p)
        std::memset(p, 0, bytes);
    return static_cast<float*>(p);
}

} // namespace

void Instance::setMainOutputOnly(bool on)
{
    gMainOutputOnly = on;
}

bool Instance::gated() const
{
    return !engine_ || engine_->busy || engine_->suspended || stopWorkers_ || holdProcessing_;
}

void Instance::waitForWorkers()
{
    for (RenderWorker& w : workers_)
        w.done.wait();
}

int Instance::processEvents(const VstEvents* events)
{
    if (gated() || !events)
        return 1;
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
    return 1;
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
            if (!e.blocked[part])
                noteOff(e, part, d1, offset);
            break;
        case 0x90:
            if (d2 > 0) {
                p.lastNote = d1;
                if (!e.blocked[part])
                    noteOn(e, part, d1, d2, offset);
            } else if (!e.blocked[part]) {
                noteOff(e, part, d1, offset);
            }
            break;
        case 0xA0:
            p.polyPressure[d1] = d2;
            break;
        case 0xB0:
            controlChange(e, part, d1, d2, offset);
            break;
        case 0xC0:
            programChange(e, part, d1);
            break;
        case 0xD0:
            p.channelPressure = d1;
            break;
        case 0xE0:
            pitchBendChange(e, part, d1, d2);
            break;
        default:
            break;
        }
    }
}

void Instance::growBlock(int frames)
{
    // Only a host that grows its block past what was prepared gets here; the
    // buffers are made anew while the workers are held.
    holdProcessing_ = 1;
    waitForWorkers();
    engine_->blockSize = (frames + 255) & ~255;
    for (RenderContext& context : contexts_)
        context.resize(engine_->blockSize);
    holdProcessing_ = 0;
}

void Instance::releaseFifo()
{
    for (float*& b : fifo_) {
        std::free(b);
        b = nullptr;
    }
    fifoFrames_ = 0;
}

bool Instance::resizeFifo(int frames)
{
    releaseFifo();
    for (float*& b : fifo_) {
        b = alignedBuffer(frames);
        if (!b) {
            releaseFifo();
            return false;
        }
    }
    fifoFrames_ = frames;
    return true;
}

void Instance::processReplacing(float**, float** outputs, int frames)
{
    const auto began = std::chrono::steady_clock::now();
    renderHostBlock(outputs, frames);
    if (measureLoad_ && engine_ && !gated())
        measureLoad(frames, began);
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
    e.cpuWorkers = 0; // the disk readers' time comes with them
    e.cpuFrames = 0;
    e.cpuTicks = 0;
}

void Instance::renderHostBlock(float** outputs, int frames)
{
    const int channels = std::min(effect()->numOutputs, kRenderOutputs);
    for (int c = 0; outputs && c < channels; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
    if (gated() || !outputs || frames <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        if (!outputs[c])
            return;

    if (engine_->blockSize < frames)
        growBlock(frames);
    if (frames == engine_->blockSize && fifoLeft_ == 0) {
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
    if (fifoFrames_ < wanted && !resizeFifo(wanted))
        return;
    if (engine_->blockSize < fifoFrames_)
        growBlock(fifoFrames_);
    for (int c = 0; c < channels; ++c)
        std::memset(fifo_[c], 0, sizeof(float) * size_t(fifoFrames_));
    renderBlock(fifo_, fifoFrames_, channels);
    for (int c = 0; c < channels; ++c)
        std::memcpy(outputs[c] + done, fifo_[c], sizeof(float) * size_t(rest));
    fifoLeft_ = fifoFrames_ - rest;
}

void Instance::renderBlock(float** outputs, int frames, int channels)
{
    if (gated())
        return;
    Engine& e = *engine_;
    const int workers = keeper_.Multiprocessing >= 8 ? 8 : keeper_.Multiprocessing >= 4 ? 4
                                                     : keeper_.Multiprocessing >= 2 ? 2 : 0;
    const bool mainOnly = gMainOutputOnly;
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
        for (int i = 0; i < e.voiceHighWater; ++i) {
            Voice& v = e.voices[i];
            if (!v.active || v.threadSlot != 0 || v.startOffset >= frames)
                continue;
            int pair = mainOnly ? 0 : v.outputChannel;
            if (pair + 1 >= channels)
                pair = 0;
            const int start = v.startOffset;
            v.startOffset = 0;
            renderVoice(context, v, frames - start, outputs[pair] + start, outputs[pair + 1] + start);
        }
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

    for (int k = 0; k < kMidiParts; ++k)
        e.parts[k].sounding = 0;
    for (int i = 0; i < e.voiceHighWater; ++i)
        if (e.voices[i].active && e.voices[i].part >= 0 && e.voices[i].part < kMidiParts)
            e.parts[e.voices[i].part].sounding = 1;
}

void Instance::runWorkers(int count, int frames)
{
    count = std::clamp(count, 0, kRenderWorkers);
    for (int k = 0; k < count; ++k) {
        RenderWorker& w = workers_[k];
        float* const* own = contexts_[k].outputBuffers;
        for (int c = 0; c < kRenderOutputs && frames > 0; ++c)
            std::memset(own[c], 0, sizeof(float) * size_t(frames));
        w.frames = frames;
        w.done.reset();
        w.start.set();
        if (!w.thread.joinable())
            w.thread = std::thread([this, &w] { workerLoop(w); });
    }
    for (int k = 0; k < count; ++k)
        workers_[k].done.wait();
}

void Instance::workerLoop(RenderWorker& worker)
{
    RenderContext& context = contexts_[worker.index];
    for (;;) {
        worker.start.wait();
        if (stopWorkers_)
            return;
        worker.start.reset();
        const int frames = worker.frames;
        Engine& e = *engine_;
        // Every voice goes to the main pair when the device has no other:
        // no part may fall silent because its pair is not there.
        const bool mainOnly = gMainOutputOnly;
        for (int i = 0; i < e.voiceHighWater && frames > 0; ++i) {
            if (stopWorkers_ || holdProcessing_)
                break;
            Voice& v = e.voices[i];
            if (v.threadSlot != worker.index || !v.active || v.startOffset >= frames)
                continue;
            const int start = v.startOffset;
            v.startOffset = 0;
            const int pair = mainOnly ? 0 : std::clamp(v.outputChannel, 0, kRenderOutputs - 2);
            renderVoice(context, v, frames - start, context.outputBuffers[pair] + start,
                        context.outputBuffers[pair + 1] + start);
        }
        worker.done.set();
    }
}

void Instance::setBlockSize(int frames)
{
    if (frames <= 0)
        return;
    holdProcessing_ = 1;
    waitForWorkers();
    fifoLeft_ = 0;
    const int rounded = (frames + 7) & ~7;
    engine_->blockSize = rounded;
    for (RenderContext& context : contexts_)
        context.resize(rounded);
    PluginBase::setBlockSize(rounded);
    holdProcessing_ = 0;
}

void Instance::suspend()
{
    Engine& e = *engine_;
    e.suspended = 1;
    e.busy = 1;
    e.cpuMain = e.cpuWorkers = 0;
    e.cpuTicks = e.cpuFrames = 0;
    holdProcessing_ = 1;
    waitForWorkers();
    fifoLeft_ = 0;
    e.killAllVoices();
    e.busy = 0;
}

void Instance::resume()
{
    Engine& e = *engine_;
    holdProcessing_ = 0;
    e.cpuMain = e.cpuWorkers = 0;
    e.cpuTicks = e.cpuFrames = 0;
    fifoLeft_ = 0;
    e.suspended = 0;
    wantEvents();
}

} // namespace tv
