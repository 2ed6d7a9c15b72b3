// One voice slot: a zone of a preset sounding on a part. The fields the
// render loop touches every block come first, the ones note handling reads
// after them.
#pragma once

#include <bit>
#include <cstdint>

namespace tv {

struct Instrument;
struct FlexSource;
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
// A modulation envelope whose note-off has not come.
constexpr int kNoModEnvRelease = 0x7fffffff;

// What a zone's modulators move, summed per destination in the SoundFont
// generator's own unit (centibels, cents, 0.1 % of pan). The voice keeps the
// sums up to kSfTargets; the rest only shape a note as it starts.
enum SoundFontTarget : int {
    kSfAttenuation,
    kSfCutoff,
    kSfResonance,
    kSfVibratoPitch,
    kSfModLfoPitch,
    kSfModEnvPitch,
    kSfModLfoCutoff,
    kSfModEnvCutoff,
    kSfModLfoVolume,
    kSfPan,
    kSfTune,
    kSfTargets,
    kNoteOnOffset = kSfTargets, // frames
    kNoteOnAmpAttack,           // seconds
    kNoteOnAmpHold,
    kNoteOnAmpDecay,
    kNoteOnAmpRelease,
    kNoteOnAmpSustain, // percent
    kNoteOnFilAttack,  // seconds
    kNoteOnFilHold,
    kNoteOnFilDecay,
    kNoteOnFilRelease,
    kNoteOnFilSustain, // percent
    // A SoundFont zone's LFO and envelope generators 21..40 (delays and
    // stages in timecents, LFO rates in cents, the envelopes' sustains in
    // their own units, the key scalings in timecents a key), in generator
    // order: they shape a note as it starts.
    kSfNoteOnFirst,
    kSfNoteOnLast = kSfNoteOnFirst + 19,
    kNoteOnAmpVeltrack, // percent
    kNoteOnWidth,       // percent
    kNoteOnPosition,    // percent
    kAllTargets
};
// The first and last generators of the SoundFont note-on targets.
constexpr int kSfNoteOnFirstGenerator = 21;
constexpr int kSfNoteOnLastGenerator = 40;

// The first filter-table column of SoundFont resonance, 0..96 dB at two
// columns a dB up to kSoundFontFineResonance and one above (render/Tables.h);
// the other formats' 0..20 dB come before it.
constexpr int kSoundFontResonanceColumn = 102;
constexpr float kSoundFontFineResonance = 24.0f;
constexpr float kSoundFontTopResonance = 96.0f;
// What a voice's free LFOs and envelopes move, one bit per stage that
// applies them.
enum FlexMoves : int {
    kFlexMovesPitch = 1,
    kFlexMovesGain = 2, // volume, amplitude, pan
    kFlexMovesFilter = 4,
};

// One free LFO's or envelope's state in a voice. An LFO runs from `start`
// at `phase`, `step` cycles a frame, its depth rising over 1 / fadeStep
// frames; an envelope is in `stage` since `start`, having left `from`
// there, until the note-off at `releaseAt` sends it past its sustain.
// `velocityDepth` is the note's share of the source's depth by velocity.
struct FlexState {
    int start;
    int stage;
    int releaseAt;
    float phase, step, fadeStep;
    float from;
    float velocityDepth;
};

enum TriggerKind : int {
    kTriggerNoteOn = 1,
    kTriggerRelease = 2,
};

enum PlayMode : int {
    kPlayNormal = 0,
    kPlayOneShot = 2,
};

// The biquads of a zone's SFZ filter shapes and EQ bands (ZoneStages in
// model/Instrument.h), worked out at note-on. Each voice slot has one
// beside it in the engine, which the voice points at only when its zone
// has stages: the render loop tests one pointer for every other voice.
constexpr int kMaxStageSections = 9; // two six-pole filters and three bands
struct StageSection {
    // y = b0 x + s0; s0 = b1 x - a1 y + s1; s1 = b2 x - a2 y
    float b0, b1, b2, a1, a2;
    float state[2][2]; // s0, s1 per channel
};
struct VoiceStages {
    int sections;
    StageSection section[kMaxStageSections];
    // A stereo voice's sides mixed after the sections, left and right out of
    // left and right in: the zone's width and position.
    int spread;
    float leftFromLeft, leftFromRight, rightFromLeft, rightFromRight;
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
    // A SoundFont voice's sample waits at its start until this frame, when
    // the volume envelope's delay ends, so that its attack is heard whole.
    int sampleHeldUntil;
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
    // SFZ's curvatures of the stages (shapedStages in model/Instrument.h),
    // read only for the stages whose bits are set.
    int shapedStages;
    float attackShape, decayShape, releaseShape;
    int restartPending;
    int restartAt, restartEnd;
    int restartLinear; // a restart queued by a cut runs on a straight line
    // SoundFont zones: decay and release fall on straight lines in decibels,
    // the decay to sustainOctaves (log2 of the sustain level).
    int envDecibels;
    float sustainOctaves;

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
    VoiceStages* stages;     // SFZ filter shapes and EQ after the filter; null: none

    // SoundFont modulators to pitch: on only for voices of SoundFont zones
    // that have them (or whose controllers give them depth).
    int sfPitchOn;
    int vibStart;
    float vibPhase, vibStep; // cycles, cycles per frame
    float vibCents;
    float vibZoneCents;      // the zone's own depth, before the controllers
    int modLfoStart;
    float modLfoPhase, modLfoStep;
    float modLfoPitchCents;
    // The modulation envelope to pitch: straight segments from the frames
    // below on; the release falls from where the note-off found it.
    float modEnvPitchCents;
    int modEnvStart, modEnvDecayStart, modEnvReleaseStart;
    float modEnvAttackStep, modEnvDecayStep, modEnvSustain;
    float modEnvReleaseLevel, modEnvReleaseStep;
    // The modulation LFO on the level, in exponential-table steps at full
    // excursion.
    int sfAmpOn;
    float modLfoVolumeSteps;
    // The modulation envelope and LFO on the filter cutoff, cents at full
    // excursion: on only for filtered voices of SoundFont zones that have
    // them.
    int sfCutoffOn;
    float modEnvCutoffCents, modLfoCutoffCents;
    // The stages the zone's free LFOs and envelopes move (FlexMoves bits);
    // their state is at the end.
    int flexMoves;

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
    // The controller whose pedal holds the voice and the value from which
    // it does: 64 and 64 unless the zone names its own.
    int16_t pedalController, pedalLow;
    // The release time follows the zone's controller routings up to the
    // release and during it (ampeg_dynamic).
    int ampDynamic;
    int noteOffSeen;
    float baseCutoff;
    float baseResonance;
    int16_t cutoffSet, resonanceSet;
    float filterVelocityShare;
    // The sums of the zone's SoundFont modulators as the voice plays them;
    // the follow flag is set when a controller moves any of them.
    float sfModulation[kSfTargets];
    int sfModulationFollows;
    // Default modulators the zone replaces with its own (kOwnWheelToVibrato
    // and the others of model/Instrument.h).
    unsigned sfOwnDefaults;

    VoiceStream* stream; // owned; set while the voice streams

    // The zone's free LFOs and envelopes (SFZ's lfoN_ and egN_, and its SFZ
    // 1 LFOs): the render stages read them only where flexMoves says so.
    int flexCount;
    int flexAmpEnvelope; // 1 + the envelope that replaces the amplitude envelope; 0 none
    int flexPanBase;     // the pan index a free pan swings around
    float flexRate;      // frames per second
    const FlexSource* flexSources;
    FlexState flexState[6];
};

// The SoundFont convex curve over 0..1, 1 + (20/96) log10(x^2) and never
// below 0: it rises most of the way early, as a level in decibels does
// when the amplitude rises in a straight line. A modulation envelope's
// attack follows it. log2 comes from the float's exponent and the series
// of artanh over the mantissa, so the audio thread needs no library call;
// it is within 2e-6 of the true curve.
inline float convexRise(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float octaves = float(int32_t(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series =
        s * (2.88539008f + s2 * (0.961796694f + s2 * (0.577078016f + s2 * (0.412198583f + s2 * 0.320598898f))));
    const float y = 1.0f + 0.125429165f * (octaves + series);
    return y > 0.0f ? y : 0.0f;
}

// The SoundFont modulation envelope of a voice at one of its frames, 0..1:
// a convex attack after the delay, hold, a straight decay to sustain, and
// from the note-off a straight fall at the release's rate.
inline float modEnvLevelAt(const Voice& v, int frame)
{
    const float attack = float(frame - v.modEnvStart) * v.modEnvAttackStep;
    const float decay = float(frame - v.modEnvDecayStart) * v.modEnvDecayStep;
    const float a = convexRise(attack < 0.0f ? 0.0f : attack > 1.0f ? 1.0f : attack);
    const float d = decay < 0.0f ? 0.0f : decay > 1.0f ? 1.0f : decay;
    const float level = a * (1.0f - (1.0f - v.modEnvSustain) * d);
    const float release = v.modEnvReleaseLevel - float(frame - v.modEnvReleaseStart) * v.modEnvReleaseStep;
    const float floor = release < 0.0f ? 0.0f : release;
    return level < floor ? level : floor;
}

} // namespace tv
