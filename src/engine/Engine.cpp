/*
 * Builds and tears down the engine and does its loading-side bookkeeping: giving a part a new
 * instrument, rebuilding a part's loop crossfade, linking parts, applying mute and solo, and
 * freeing pool slots nothing plays. Every change the audio thread reads is made inside
 * handover.change. Work that allocates or frees happens before or after it: preparing play state,
 * building the stream pool, computing patches and unloading slots. markUnplayed runs inside the
 * hand-over to find slots that neither a part nor an active voice uses, and unloadSlot frees them
 * afterwards.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/Voices.h"
#include "samples/DiskStream.h"
#include "samples/LoopCrossfade.h"
#include "samples/SampleStore.h"

namespace tv {

Engine::Engine(const OutputDefaults& outputs)
{
    // busy stays 1 while the arrays, parts and pan tables are filled, and drops to 0 only at the
    // end.
    busy = 1;
    // Only the first kMidiParts part records get MIDI channels; each starts on the channel equal
    // to its index and unblocked.
    voices = std::make_unique<Voice[]>(kVoiceSlots); // value-initialised: all zero
    voiceStages = std::make_unique<VoiceStages[]>(kVoiceSlots);
    for (Part& p : parts)
        setPartDefaults(p);
    for (int k = 0; k < kMidiParts; ++k) {
        midiChannel[k] = k;
        blocked[k] = 0;
    }
    // Pan law: the far side falls as the square of 1 - 0.002·|i|, and the near side stays 1. At i
    // = 250, far = 0.5, so panLeft = 0.25 and panRight = 1. At i = ±500 the far side is 0, and at
    // the centre both sides are 1.
    for (int i = -kPanRange; i <= kPanRange; ++i) {
        const float far = (1.0f - 0.002f * float(i < 0 ? -i : i));
        panLeft[i + kPanRange] = i <= 0 ? 1.0f : far * far;
        panRight[i + kPanRange] = i >= 0 ? 1.0f : far * far;
    }
    extraOutputs = extraOutputsShown = outputs.extraOutputs;
    perChannelPinLabels = outputs.perChannelPinLabels ? 1 : 0;
    busy = 0;
}

Engine::~Engine()
{
    busy = 1;
    readers.stop(); // before the files they read are closed
    for (int k = 0; k < kMidiParts; ++k)
        parts[k].instrument = nullptr;
    // Parts drop their instruments and every voice is cleared with its stream released before any
    // slot is unloaded.
    killAllVoices();
    for (Instrument& instrument : instruments)
        unloadSlot(instrument);
}

int Engine::slotIndex(const Instrument* instrument) const
{
    // A pointer outside the instruments array, or null, gives -1.
    const std::ptrdiff_t i = instrument - instruments;
    return instrument && i >= 0 && i < kInstrumentSlots ? int(i) : -1;
}

PresetPlayState& Engine::presetPlay(const Instrument* instrument, const Preset& preset)
{
    const int slot = slotIndex(instrument);
    if (slot >= 0) {
        SlotPlayState& state = playState[slot];
        // The preset's index comes from its address in the instrument's preset array. A slot
        // without prepared state, or an index out of range, falls back to the one shared
        // loosePlayState.
        const std::ptrdiff_t i = &preset - instrument->presets;
        if (state.presets && i >= 0 && i < state.presetCount)
            return state.presets[i];
    }
    return loosePlayState;
}

uint8_t* Engine::releaseMarks(const Instrument* instrument, const Preset& preset)
{
    const int slot = slotIndex(instrument);
    if (slot < 0 || !playState[slot].releaseFired)
        return nullptr;
    const std::ptrdiff_t i = &preset - instrument->presets;
    if (i < 0 || i >= playState[slot].presetCount)
        return nullptr;
    // The marks for all zones sit in one array, and each preset's run starts at its firstZone. For
    // a preset whose firstZone is 40, this returns releaseFired + 40.
    return playState[slot].releaseFired + playState[slot].presets[i].firstZone;
}

void Engine::unloadSlot(Instrument& slot)
{
    // Reads queued for voices that have ended may still use its files.
    if (instrumentStreams(slot))
        readers.drain();
    unloadInstrument(slot);
    if (const int i = slotIndex(&slot); i >= 0)
        playState[i].clear();
}

void Engine::replacePartInstrument(int partIndex, Instrument* instrument, int presetNr,
                                   const std::function<void(Engine&, Part&)>& settle)
{
    if (partIndex < 0 || partIndex >= kPartRecords)
        return;
    LoadingLock loading(handover);
    // The play state is made aside; a slot no part plays yet gets it now,
    // one that already plays keeps its own.
    SlotPlayState fresh;
    const int slot = slotIndex(instrument);
    // Fresh state is prepared only for a pool slot that is in use and has none yet. A slot some
    // part already plays keeps the state its voices are writing.
    const bool install = slot >= 0 && instrument->inUse() && !playState[slot].presets;
    if (install)
        fresh.prepare(*instrument);
    // The pool is built here, outside the hand-over, and is swapped in only if the engine has
    // none. Otherwise this local pool just goes out of scope after the hand-over.
    StreamPool pool;
    if (instrument && instrumentStreams(*instrument)) {
        openStreamFiles(*instrument, StreamingPrecache != 0);
        if (!streams.built())
            pool.build(kVoiceSlots, streamPlaneBytes(StreamingSize, blockSize));
        readers.start();
    }

    // Between two blocks: only this part's records change, and every other
    // part plays on. Its sounding voices keep the instrument they started
    // with until they end.
    bool retire[kInstrumentSlots] = {};
    // After the swap, `fresh` holds the previous empty state and is destroyed outside the
    // hand-over. markUnplayed runs here, so the set of active voices cannot change while it checks
    // them.
    handover.change([&] {
        if (install)
            playState[slot].swap(fresh);
        if (pool.built() && !streams.built())
            streams.swap(pool);
        Part& p = parts[partIndex];
        p.instrument = instrument;
        p.PresetNr = presetNr;
        p.LinkedPart = 0;
        if (settle)
            settle(*this, p);
        markUnplayed(retire);
    });
    // Slots are unloaded after the hand-over, so the audio thread never sees them go.
    for (int i = 0; i < kInstrumentSlots; ++i)
        if (retire[i])
            unloadSlot(instruments[i]);
    countSampleMemory();
}

void Engine::prepareLoopCrossfade(int partIndex, std::vector<std::string>* problems)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return;
    LoadingLock loading(handover);
    Instrument* in = parts[partIndex].instrument;
    if (!in || !in->presets || !in->samples)
        return;
    // XFade is read through settled because the audio thread may write part fields between blocks.
    const int xfade = settled([&] { return parts[partIndex].XFade; });
    std::vector<LoopPatch> patches = computeLoopCrossfade(*in, xfade, problems);
    if (patches.empty())
        return;
    std::vector<void*> released;
    // Reserved to the count loopPatchReleases gives, so adding to `released` inside the hand-over
    // need not grow the vector.
    released.reserve(loopPatchReleases(patches));
    handover.change([&] {
        applyLoopPatches(*in, patches, released);
        // Buffers already read paste the new frames again.
        for (int i = 0; i < voiceHighWater; ++i) {
            Voice& v = voices[i];
            if (!v.active || v.instrument != in || !v.stream)
                continue;
            for (StreamBuffer& b : v.stream->buffers)
                b.xfadePending = b.xfadePendingRight = 1;
        }
    });
    // Replaced buffers are freed only here, once the audio thread can no longer reach them.
    for (void* p : released)
        std::free(p);
}

void Engine::setXFade(int partIndex, int frames)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return;
    // The value is clamped to 0..kMaxLoopCrossfadeFrames before it is compared. An unchanged value
    // returns early, without recomputing patches.
    frames = std::clamp(frames, 0, kMaxLoopCrossfadeFrames);
    LoadingLock loading(handover);
    if (settled([&] { return parts[partIndex].XFade; }) == frames)
        return;
    handover.change([&] { parts[partIndex].XFade = frames; });
    prepareLoopCrossfade(partIndex);
}

bool Engine::streamReadsPending() const
{
    // Only slots below voiceHighWater are checked.
    for (int i = 0; i < voiceHighWater; ++i)
        if (voices[i].active && voices[i].stream && readUnderWay(*voices[i].stream))
            return true;
    return false;
}

void Engine::markUnplayed(bool (&unplayed)[kInstrumentSlots]) const
{
    // One pass over the parts and the voices: this runs while the audio
    // thread is held.
    bool played[kInstrumentSlots] = {};
    for (int k = 0; k < kMidiParts; ++k)
        if (const int s = slotIndex(parts[k].instrument); s >= 0)
            played[s] = true;
    // Every voice slot is scanned, not only those below voiceHighWater.
    for (int i = 0; i < kVoiceSlots; ++i)
        if (voices[i].active)
            if (const int s = slotIndex(voices[i].instrument); s >= 0)
                played[s] = true;
    for (int s = 0; s < kInstrumentSlots; ++s)
        unplayed[s] = instruments[s].inUse() && !played[s];
}

int Engine::voiceLimit() const
{
    // For example, 0 or any value above kMaxSoundingVoices gives kMaxSoundingVoices, while 12
    // gives 12.
    return PolyphonyLimiter >= 1 && PolyphonyLimiter <= kMaxSoundingVoices ? PolyphonyLimiter : kMaxSoundingVoices;
}

void Engine::applyMuteSolo()
{
    bool anySolo = false;
    for (int k = 0; k < kMidiParts; ++k)
        anySolo = anySolo || parts[k].Solo;
    for (int k = 0; k < kMidiParts; ++k)
        blocked[k] = anySolo ? !(parts[k].Solo && !parts[k].Mute) : (parts[k].Mute != 0);
}

void Engine::applyMuteSoloToVoices()
{
    applyMuteSolo();
    for (int i = 0; i < kVoiceSlots; ++i) {
        Voice& v = voices[i];
        // Inactive slots are reset to an empty Voice, with any stream released.
        if (!v.active) {
            releaseVoiceStream(*this, v);
            v = Voice{};
            continue;
        }
        // Only voices of blocked parts whose part is flagged sounding are cut.
        if (v.part >= 0 && v.part < kMidiParts && blocked[v.part] && parts[v.part].sounding)
            cutVoice(*this, v, 0.02f, 0);
    }
}

void Engine::linkPart(int a, int b)
{
    // A part cannot link to itself or to a part without an instrument.
    if (a == b || a < 0 || b < 0 || a >= kMidiParts || b >= kMidiParts || !parts[b].instrument)
        return;
    Part& p = parts[a];
    p.instrument = parts[b].instrument;
    p.PresetNr = parts[b].PresetNr;
    // The link is stored one-based, so 0 means unlinked; linking to part 3 stores 4.
    p.LinkedPart = b + 1;
    resetPartOverrides(p);
    showPresetValues(p);
}

void Engine::repairLinks()
{
    // For each instrument shared by two or more parts that are all marked linked, its lowest part
    // becomes the owner with LinkedPart 0, and the others point to it. For example, if parts 1 and
    // 4 share an instrument and both are linked, part 1 gets 0 and part 4 gets 2.
    for (int owner = 0; owner < kMidiParts; ++owner) {
        Instrument* shared = parts[owner].instrument;
        if (!shared)
            continue;
        // `owner` is the lowest part using this instrument only if no earlier
        // part does; earlier parts were handled on their own turn.
        bool first = true;
        for (int k = 0; k < owner && first; ++k)
            first = parts[k].instrument != shared;
        if (!first)
            continue;
        int users = 0;
        bool allLinked = true;
        for (int k = owner; k < kMidiParts; ++k) {
            if (parts[k].instrument == shared) {
                ++users;
                allLinked = allLinked && parts[k].LinkedPart != 0;
            }
        }
        // Groups with a single user, or with an unlinked user that already serves as owner, are
        // left as they are.
        if (users < 2 || !allLinked)
            continue;
        parts[owner].LinkedPart = 0;
        for (int k = owner + 1; k < kMidiParts; ++k)
            if (parts[k].instrument == shared)
                parts[k].LinkedPart = owner + 1;
    }
}

void Engine::validateLinks()
{
    for (int k = 0; k < kMidiParts; ++k) {
        int& link = parts[k].LinkedPart;
        // A link outside 1..kMidiParts, or to a part with no instrument, is cleared to 0.
        if (link < 1 || link > kMidiParts || !parts[link - 1].instrument)
            link = 0;
    }
}

void Engine::sweepInstruments()
{
    bool unplayed[kInstrumentSlots] = {};
    markUnplayed(unplayed);
    for (int s = 0; s < kInstrumentSlots; ++s)
        if (unplayed[s])
            unloadSlot(instruments[s]);
}

void Engine::countSampleMemory()
{
    double bytes = 0;
    for (const Instrument& instrument : instruments)
        if (instrument.inUse() && instrument.presetCount > 0)
            bytes += residentSampleBytes(instrument);
    // The total is summed as a double and truncated to whole bytes.
    sampleMemoryBytes = int64_t(bytes);
}

void Engine::copySettings(EngineSettings& to)
{
    // Only the EngineSettings base is copied, inside the hand-over, so the copy matches one point
    // between blocks.
    handover.change([&] { to = static_cast<const EngineSettings&>(*this); });
}

void Engine::killAllVoices()
{
    // Every slot is marked inactive before any stream is released, then each slot is reset to an
    // empty Voice.
    voiceHighWater = 0;
    for (int i = 0; i < kVoiceSlots; ++i)
        voices[i].active = 0;
    for (int i = 0; i < kVoiceSlots; ++i) {
        releaseVoiceStream(*this, voices[i]);
        voices[i] = Voice{};
    }
}

} // namespace tv
