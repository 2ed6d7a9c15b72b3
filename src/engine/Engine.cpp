#include "engine/Engine.h"

#include <cstring>

#include "engine/Voices.h"
#include "samples/DiskStream.h"
#include "samples/SampleStore.h"

namespace tv {

Engine::Engine(const char* hostVendor)
{
    busy = 1;
    voices = std::make_unique<Voice[]>(kVoiceSlots); // value-initialised: all zero
    for (Part& p : parts)
        setPartDefaults(p);
    for (int k = 0; k < kMidiParts; ++k) {
        midiChannel[k] = k;
        blocked[k] = 0;
    }
    for (int i = -kPanRange; i <= kPanRange; ++i) {
        const float far = (1.0f - 0.002f * float(i < 0 ? -i : i));
        panLeft[i + kPanRange] = i <= 0 ? 1.0f : far * far;
        panRight[i + kPanRange] = i >= 0 ? 1.0f : far * far;
    }
    if (hostVendor && std::strstr(hostVendor, "emagic")) {
        extraOutputs = extraOutputsShown = 7;
        perChannelPinLabels = 1;
        hostKind = 1;
    }
    busy = 0;
}

Engine::~Engine()
{
    busy = 1;
    for (int k = 0; k < kMidiParts; ++k)
        parts[k].instrument = nullptr;
    killAllVoices();
    for (Instrument& instrument : instruments)
        unloadInstrument(instrument);
}

int Engine::voiceLimit() const
{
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
        if (!v.active) {
            releaseStream(v);
            v = Voice{};
            continue;
        }
        if (v.part >= 0 && v.part < kMidiParts && blocked[v.part] && parts[v.part].sounding)
            cutVoice(*this, v, 0.02f, 0);
    }
}

void Engine::linkPart(int a, int b)
{
    if (a == b || a < 0 || b < 0 || a >= kMidiParts || b >= kMidiParts || !parts[b].instrument)
        return;
    Part& p = parts[a];
    p.instrument = parts[b].instrument;
    p.PresetNr = parts[b].PresetNr;
    p.LinkedPart = b + 1;
    resetPartOverrides(p);
    showPresetValues(p);
}

void Engine::repairLinks()
{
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
        if (link < 1 || link > kMidiParts || !parts[link - 1].instrument)
            link = 0;
    }
}

void Engine::sweepInstruments()
{
    for (Instrument& instrument : instruments) {
        if (!instrument.inUse())
            continue;
        bool referenced = false;
        for (int k = 0; k < kMidiParts && !referenced; ++k)
            referenced = parts[k].instrument == &instrument;
        for (int i = 0; i < kVoiceSlots && !referenced; ++i)
            referenced = voices[i].active && voices[i].instrument == &instrument;
        if (!referenced)
            unloadInstrument(instrument);
    }
}

void Engine::countSampleMemory()
{
    double bytes = 0;
    for (const Instrument& instrument : instruments)
        if (instrument.inUse() && instrument.presetCount > 0)
            bytes += residentSampleBytes(instrument);
    sampleMemoryBytes = int64_t(bytes);
}

void Engine::killAllVoices()
{
    voiceHighWater = 0;
    for (int i = 0; i < kVoiceSlots; ++i)
        voices[i].active = 0;
    for (int i = 0; i < kVoiceSlots; ++i) {
        releaseStream(voices[i]);
        voices[i] = Voice{};
    }
}

} // namespace tv
