// One voice slot: a zone of a preset sounding on a part. The fields the
// render loop touches every block come first, the ones note handling reads
// after them.
#pragma once

#include <cstdint>

namespace tv {

struct Instrument;
struct Preset;
struct Zone;
struct Sample;
struct Engine;
struct VoiceStream;

constexpr int kVoiceSlots = 384;
constexpr int kMaxSoundingVoices = 256;
constexpr int kNoLoopEnd = 0x40000000;

// The pitch ratios a voice may step by: anything a hostile tuning asks for
// beyond these plays at the limit instead of overflowing the positions.
constexpr float kMinPitchRatio = 1.0f / 65536.0f;
constexpr float kMaxPitchRatio = 1024.0f;

inline float limitPitchRatio(float ratio)
{
    if (!(ratio > kMinPitchRatio)) // NaN too
        return kMinPitchRatio;
    return ratio < kMaxPitchRatio ? ratio : kMaxPitchRatio;
}

// Voice times are frames since the voice started, in int. A voice that
// sounds longer than this has its clock moved back (see rebaseVoiceClock),
// so a note held for a day never overflows.
constexpr int kVoiceClockLimit = 1 << 30;
constexpr int kVoiceClockShift = 1 << 29;

enum TriggerKind : int {
    kTriggerNoteOn = 1,
    kTriggerRelease = 2,
};

enum PlayMode : int {
    kPlayNormal = 0,
    kPlayOneShot = 2,
};

struct Voice {
    // Rendering, every block.
    int active;
    int threadSlot;
    int startOffset; // frame of the block where a new voice begins, a multiple of 4
    int elapsed;     // frames rendered since the start
    int position;
    float fraction;
    float pitchRatio;
    int loopOn;
    int loopStart;
    int loopEnd; // kNoLoopEnd: no loop
    int frames;
    int residentFrames;
    int16_t channels;
    int16_t format;
    int16_t splitStereo;
    int16_t bigEndian;
    int frameBytes;
    int streamed;
    const uint8_t* data;
    const uint8_t* dataRight;
    int outputChannel; // twice the part's output pair
    int playMode;

    // Pitch glide after a bend.
    int glideOn;
    float glideStep;
    float glideTarget;
    int glideEnd;

    // Volume and pan.
    float volume;
    int volumeRampOn;
    float volumeStep;
    float volumeTarget;
    int volumeRampEnd;
    float panLeft, panRight;
    int panRampOn;
    float panStepLeft, panStepRight;
    float panTargetLeft, panTargetRight;
    int panRampEnd;

    // Amplitude envelope.
    float envLevel;
    int attackOn;
    float attackX, attackStep, attackGain;
    int attackEnd;
    int decayOn;
    int decayStart, decayEnd;
    float decayX, decayStep, decayGain;
    float sustainLevel;
    int releaseOn;
    int releaseStart, releaseEnd;
    float releaseX, releaseStep;
    int releaseLinear;
    float releaseGain;
    int restartPending;
    int restartAt, restartEnd;
    int restartLinear; // a restart queued by a cut runs on a straight line

    // LFO.
    int lfoOn;
    int lfoStart;
    float lfoPhase, lfoPhaseStep;
    int lfoQuarter;
    int lfoNextTurn;
    int lfoTurns;
    int lfoRateChanged;
    int lfoNewQuarter;
    float lfoNewStep;
    int lfoPitchOn;
    float lfoPitchDepth; // octaves
    int lfoAmpOn;
    float lfoAmpDepth; // octaves of gain
    float lfoDepth;    // 0..1
    int lfoFadeOn;
    int lfoFadeEnd;
    float lfoDepthStep, lfoDepthTarget;
    int lfoAttackOn;
    float lfoAttackX, lfoAttackStep;
    int lfoAttackEnd;

    // Filter and its cutoff envelope.
    int filterOn;
    float cutoffPos;
    int cutoffGlideOn;
    float cutoffStep, cutoffLow, cutoffHigh;
    float resonancePos;
    int resonanceGlideOn;
    float resonanceStep, resonanceLow, resonanceHigh;
    int fenvOn;
    float fenvFactor, fenvStart, fenvPeak, fenvSustain;
    int fenvAttackOn;
    int fenvAttackEnd;
    float fenvX, fenvStep;
    int fenvDecayOn;
    int fenvDecayStart, fenvDecayEnd, fenvDecayLength;
    float fenvDecayX, fenvDecayStep;
    int fenvReleaseOn;
    int fenvReleaseStart, fenvReleaseEnd;
    float fenvReleaseX, fenvReleaseStep;
    int fenvReleaseLength;
    float filterState[2][4]; // last two inputs and outputs per channel

    // Meters.
    float blockPeak, attackPeak, maxPeak;

    // Note handling.
    Instrument* instrument;
    const Sample* sample;
    Zone* zone;
    const Preset* preset;
    int64_t startStamp;
    int part;
    int key; // before MidiTransp
    int velocity;
    int triggerKind;
    float basePitchRatio;
    float velocityGain;
    int ccCrossfade;
    float releaseTime; // seconds; a cut sets it to the cut fade
    float releaseTimeAsSet;
    int chokeGroup;
    int16_t groupId, groupLimit, groupFadeMs, groupKillMode;
    int held; // a pedal holds the voice; releases wait
    int noteOffSeen;
    float baseCutoff;
    float baseResonance;
    int16_t cutoffSet, resonanceSet;
    float filterVelocityShare;

    VoiceStream* stream; // owned; set while the voice streams
};

} // namespace tv
