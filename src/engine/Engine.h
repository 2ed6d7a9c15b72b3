// Everything the sampler plays from: global settings, the instrument pool,
// the part records and the voice slots. One per plug-in instance.
//
// The audio thread takes no lock. Writers off the audio thread change what
// it reads only through the hand-over (engine/Handover.h): the change is
// made between two blocks, and what it removed is freed afterwards.
// `suspended` stops the voices, never the taking of events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Handover.h"
#include "engine/Part.h"
#include "engine/PlayState.h"
#include "engine/Voice.h"
#include "model/Instrument.h"
#include "samples/DiskStream.h"

namespace tv {

constexpr int kInstrumentSlots = 128;
constexpr int kMaxExtraOutputs = 19;
constexpr int kMaxOutputChannels = 2 * (kMaxExtraOutputs + 1);
constexpr int kPanRange = 500;

// The settings and part records: what the bank text holds and the editor
// shows, copied whole for them by the audio thread (Engine::copySettings).
// Plain data only.
struct EngineSettings {
    float masterGain = 0.5f;
    float MasterLevel = -6.0f;
    int extraOutputs = 15;
    int extraOutputsShown = 15;
    int StreamingSize = 65536;
    int StreamingPreload = 0;
    int StreamingPrecache = 1;
    int HQResampling = 2;
    int GeneralMidiLoad = 0;
    int configuredOutputs = 0;
    int perChannelPinLabels = 0;
    char configuredId[4] = {};
    int singleOutput = 0;
    int ReceiveProgramChanges = 1;
    int PolyphonyLimiter = 0;
    int VelocitySensitivity = 1000;
    int SmoothVolumeController = 20;
    int SmoothCrossfadeController = 50;
    int MidiFilter[128] = {};
    int defaultMidiFilter[128] = {}; // the settings file's set, restored by a part reset
    int ClearBeforePatchLoad = 1;
    int ClearBeforeSampleLoad = 0;
    float sampleRate = 44100.0f;
    int blockSize = 2048;
    int64_t sampleMemoryBytes = 0;
    Part parts[kPartRecords];
    int blocked[kMidiParts] = {};
    int midiChannel[kMidiParts] = {};
    int noteRandom = 0;
    int hostSendsEvents = 0;
    int hostSendsMidiEvent = 0;
};

// The outputs an engine starts with before any setting or state: every
// extra pair, labelled by pair. One host wants fewer, labelled channel by
// channel.
struct OutputDefaults {
    int extraOutputs = 15;
    bool perChannelPinLabels = false;
};

struct Engine : EngineSettings {
    explicit Engine(const OutputDefaults& outputs = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::atomic<uint8_t> suspended{0};
    int voiceHighWater = 0;
    std::unique_ptr<Voice[]> voices;
    std::unique_ptr<VoiceStages[]> voiceStages; // one per voice slot
    Instrument instruments[kInstrumentSlots] = {};
    uint32_t randomState = 0x2545F491; // the note-random source; seedable for repeatable tests
    int64_t startCounter = 0;          // voice start stamps
    std::atomic<uint8_t> busy{1};
    float cpuMain = 0, cpuWorkers = 0;
    int cpuTicks = 0, cpuFrames = 0;

    // Pan law by index -500..500 (stored from 0).
    float panLeft[2 * kPanRange + 1];
    float panRight[2 * kPanRange + 1];

    Handover handover;
    // Streams for voices of samples that are not wholly in memory; made when
    // the first instrument that streams is handed over.
    StreamPool streams;
    // The threads that read streamed frames; started with the first
    // instrument that streams. Declared after the pool: they stop first.
    StreamReaders readers;
    // Beside each pool slot: what the audio thread writes while it plays.
    SlotPlayState playState[kInstrumentSlots];
    // For an instrument that was never prepared to play (outside the pool).
    PresetPlayState loosePlayState{};

    float panLeftAt(int index) const { return panLeft[index + kPanRange]; }
    float panRightAt(int index) const { return panRight[index + kPanRange]; }

    // The global voice limit: PolyphonyLimiter, or 256 when outside 1..256.
    int voiceLimit() const;

    void seedRandom(uint32_t seed) { randomState = seed ? seed : 1; }
    uint32_t nextRandom()
    {
        // xorshift32: cheap, allocation-free, good enough for choosing layers.
        uint32_t x = randomState;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return randomState = x;
    }
    void trimVoiceHighWater()
    {
        while (voiceHighWater > 0 && !voices[voiceHighWater - 1].active)
            --voiceHighWater;
    }

    // The pool slot number of an instrument, -1 outside the pool.
    int slotIndex(const Instrument* instrument) const;

    // Audio thread: the play state of a preset of an instrument, and its
    // zones' release marks (null when the instrument has none).
    PresetPlayState& presetPlay(const Instrument* instrument, const Preset& preset);
    const PresetPlayState& presetPlay(const Instrument* instrument, const Preset& preset) const
    {
        return const_cast<Engine*>(this)->presetPlay(instrument, preset);
    }
    uint8_t* releaseMarks(const Instrument* instrument, const Preset& preset);

    // Loading side: the one way a part changes the instrument it plays.
    // `instrument` is a filled pool slot that no part plays yet (or one a
    // part already plays, or null). Under the hand-over: the part takes it
    // with `presetNr`, `settle` makes the caller's other changes to the
    // engine, and slots nothing plays any more are taken out; they are freed
    // after the hand-over, so the audio thread never sees them go.
    void replacePartInstrument(int part, Instrument* instrument, int presetNr,
                               const std::function<void(Engine&, Part&)>& settle = {});

    // Loading side: the part's loop crossfade (its XFade) made from the
    // files and put in place through the hand-over, where sounding voices
    // take it up; what it replaces is freed afterwards. setXFade changes the
    // setting and prepares it when it differs.
    void prepareLoopCrossfade(int part, std::vector<std::string>* problems = nullptr);
    void setXFade(int part, int frames);

    // Loading side, with the hand-over held or the slot out of reach of the
    // audio thread: frees a slot's instrument and its play state.
    void unloadSlot(Instrument& slot);

    // The bookkeeping below changes what blocks read: from the loading side
    // it runs with the hand-over held.
    void applyMuteSolo();
    void applyMuteSoloToVoices();

    // Between blocks, for a host that renders offline: whether a sounding
    // voice still waits for a read from disk.
    bool streamReadsPending() const;
    void linkPart(int a, int b);
    void repairLinks();
    void validateLinks();
    // With the hand-over held: frees every slot that no part and no sounding
    // voice plays.
    void sweepInstruments();
    void markUnplayed(bool (&unplayed)[kInstrumentSlots]) const;
    void countSampleMemory();
    void killAllVoices();

    // Loading side: a copy of the settings and part records as the audio
    // thread has them between two blocks.
    void copySettings(EngineSettings& to);
    // Loading side: what `read` returns, read between two blocks: for the
    // fields the audio thread writes (a program change sets the preset and
    // resets the part's overrides).
    template <class Read>
    auto settled(Read&& read)
    {
        decltype(read()) value{};
        handover.change([&] { value = read(); });
        return value;
    }
    int presetNumber(int part)
    {
        return settled([&] { return parts[part].PresetNr; });
    }
};

} // namespace tv
