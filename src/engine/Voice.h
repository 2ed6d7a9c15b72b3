// One voice slot: a zone of a preset sounding on a part.
#pragma once

#include <cstdint>

namespace tv {

struct Instrument;
struct Preset;
struct Zone;
struct Sample;
struct Engine;

constexpr int kVoiceSlots = 384;
constexpr int kMaxSoundingVoices = 256;

enum TriggerKind : int {
    kTriggerNoteOn = 1,
    kTriggerRelease = 2,
};

struct Voice {
    int active;
    int part;
    int key; // before MidiTransp
    int velocity;
    int triggerKind;
    int startStamp;
    Instrument* instrument;
    const Preset* preset;
    Zone* zone;
    const Sample* sample;

    // Envelope timeline, in frames since the voice started.
    int elapsed;
    int attackEnd;
    int decayOn;
    int decayStart;
    int decayEnd;
    float envLevel;

    // Release.
    float releaseTime; // seconds; a cut sets it to the cut fade
    float releaseTimeAsSet;
    int releaseOn;
    int releaseStart;
    int releaseEnd;
    float releaseX;
    float releaseStep;
    float releaseGain;
    int restartPending;
    int restartAt;
    int restartEnd;
    int restartLinear; // a restart queued by a cut runs on a straight line

    int held; // a pedal holds the voice; releases wait
    int noteOffSeen;
};

// Starts the amplitude release at the frame offset of the current block.
void releaseVoice(const Engine& engine, Voice& voice, int offset);

// Ends a voice early with a fade: pedals no longer hold it and the fade runs
// on a straight line.
void cutVoice(const Engine& engine, Voice& voice, float fadeSeconds, int offset);

} // namespace tv
