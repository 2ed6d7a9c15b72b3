// The block path's side of the editor: the changes it queued, taken at the
// top of a block, and the summary of each block the editor shows.
#include <algorithm>

#include "core/Sampler.h"
#include "engine/Voices.h"

namespace tv {

void Sampler::partNote(int part, int key, int velocity, int offset)
{
    Engine& e = *engine_;
    const uint32_t bit = 1u << part;
    const uint32_t down = summary_.partsKeyDown.load(std::memory_order_relaxed);
    if (velocity > 0) {
        e.parts[part].lastNote = key;
        // No voice starts while suspended: nothing would render it.
        if (!e.blocked[part] && !e.suspended)
            noteOn(e, part, key, velocity, offset);
        summary_.partsKeyDown.store(down | bit, std::memory_order_relaxed);
    } else {
        if (!e.blocked[part])
            noteOff(e, part, key, offset);
        summary_.partsKeyDown.store(down & ~bit, std::memory_order_relaxed);
    }
}

namespace {

// Long enough to hear the sample's attack and pitch, short enough to read
// as a tap.
constexpr double kShortNoteSeconds = 0.15;

} // namespace

void Sampler::drainControls()
{
    // Notes started by this drain: a release of one of them in the same
    // drain would end it before a single frame sounded.
    struct Started {
        int part, key;
    } started[kShortNotes];
    int startedCount = 0;
    // At most one queue's worth: what the editor pushes meanwhile waits for
    // the next block.
    ControlMessage m;
    for (size_t n = 0; n < kControlQueueCapacity && controls_.pop(m); ++n) {
        switch (m.kind) {
        case ControlKind::PartNote: {
            // Notes start at the block's first frame, as the host's do
            // when they come without an offset.
            if (m.part >= kMidiParts)
                break;
            const int key = m.data1 & 127, velocity = m.data2 & 127;
            // A key played again ends the short note it still holds first.
            for (int i = 0; i < shortNoteCount_; ++i)
                if (shortNotes_[i].part == m.part && shortNotes_[i].key == key) {
                    partNote(m.part, key, 0, 0);
                    shortNotes_[i--] = shortNotes_[--shortNoteCount_];
                }
            bool tapped = false;
            for (int i = 0; i < startedCount && velocity == 0 && !tapped; ++i)
                tapped = started[i].part == m.part && started[i].key == key;
            if (tapped && shortNoteCount_ < kShortNotes) {
                shortNotes_[shortNoteCount_++] = {m.part, key, int(engine_->sampleRate * kShortNoteSeconds)};
                break;
            }
            if (velocity > 0 && startedCount < kShortNotes)
                started[startedCount++] = {m.part, key};
            partNote(m.part, key, velocity, 0);
            break;
        }
        case ControlKind::Midi:
            handleMidi(m.status, m.data1 & 127, m.data2 & 127, 0);
            break;
        default:
            applyPartControl(*engine_, m);
            break;
        }
    }
}

void Sampler::endShortNotes(int frames)
{
    for (int i = 0; i < shortNoteCount_; ++i) {
        ShortNote& note = shortNotes_[i];
        note.framesLeft -= frames;
        if (note.framesLeft > 0)
            continue;
        partNote(note.part, note.key, 0, 0);
        shortNotes_[i--] = shortNotes_[--shortNoteCount_];
    }
}

bool Sampler::applyControlsHeld()
{
    if (!engine_ || controls_.empty())
        return true;
    // Only while no block runs: blocks take the queue themselves, and the
    // editor never waits for them. Notes go through too, so an on-screen
    // key let go while the host stopped calling does not hang.
    Handover& handover = engine_->handover;
    if (!handover.tryHoldIdle())
        return false;
    drainControls();
    handover.releaseIdle();
    return true;
}

void Sampler::publishSummary()
{
    Engine& e = *engine_;
    uint64_t keys[kMidiParts][2] = {};
    uint32_t parts = 0;
    int voices = 0;
    for (int i = 0; i < e.voiceHighWater; ++i) {
        const Voice& v = e.voices[i];
        if (!v.active)
            continue;
        ++voices;
        if (v.part < 0 || v.part >= kMidiParts)
            continue;
        parts |= 1u << v.part;
        if (v.key >= 0 && v.key < 128)
            keys[v.part][v.key >> 6] |= uint64_t(1) << (v.key & 63);
    }
    for (int k = 0; k < kMidiParts; ++k) {
        // The editor glances at part records: stored whole.
        __atomic_store_n(&e.parts[k].sounding, int((parts >> k) & 1), __ATOMIC_RELAXED);
        summary_.keys[k][0].store(keys[k][0], std::memory_order_relaxed);
        summary_.keys[k][1].store(keys[k][1], std::memory_order_relaxed);
    }
    summary_.partsSounding.store(parts, std::memory_order_relaxed);
    summary_.voices.store(voices, std::memory_order_relaxed);
}

void Sampler::keepPeaks(float* const* outputs, int frames, int channels)
{
    // A compare per sample, no library maths; the editor takes the figure
    // and leaves 0 behind, so the largest since its last look is kept.
    for (int c = 0; c < channels && c < kRenderOutputs; ++c) {
        const float* out = outputs[c];
        if (!out)
            continue;
        float peak = 0;
        for (int i = 0; i < frames; ++i) {
            const float a = out[i] < 0 ? -out[i] : out[i];
            peak = a > peak ? a : peak;
        }
        std::atomic<float>& kept = summary_.peaks[c];
        if (peak > kept.load(std::memory_order_relaxed))
            kept.store(peak, std::memory_order_relaxed);
    }
}

} // namespace tv
