// The one in-memory form of every loaded instrument: presets of flat zones,
// each zone mapping one sample. Importers fill it, the engine plays it and
// never looks back at the source file.
//
// Arrays are allocated with new[] and owned by the instrument; the sample
// store releases them (samples/SampleStore.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "util/StringBuffer.h"

namespace tv {

struct Sample;

constexpr int kPathBytes = 2072;
constexpr int kPresetNameBytes = 272;
constexpr int kMaxConditions = 20;

// Condition codes above the MIDI controllers.
enum ConditionCode : uint8_t {
    kCondChannelPressure = 131,
    kCondTrigger = 132,
    kCondKeySwitch = 133,
    kCondRoundRobin = 134,
    kCondRandom = 135,
    // low 0: only while no other key of the part is down (a first note);
    // 1: only while one is (a legato note).
    kCondLegato = 136,
    // low = high = a key; dimensionZone 1: only while that key is down,
    // 0: only while it is up.
    kCondKeyHeld = 137,
    // low = high = the key the note before this one played.
    kCondPreviousKey = 138,
    // A zone a controller starts when it moves into low..high: the
    // controller in dimensionZone; nextCriteria 1 when no note starts it.
    kCondControllerTrigger = 139,
    kCondPolyPressure = 160,
};

enum LoopMode : int16_t {
    kLoopNone = 1,
    kLoopOneShot = 2,
    kLoopContinuous = 3,
    kLoopUntilRelease = 4,
    kLoopKind5 = 5,
    kLoopKind6 = 6,
};

struct ZoneCondition {
    uint8_t code;
    uint8_t low;
    uint8_t high; // for a trigger, low above 63 marks a release trigger
    uint8_t dimensionZone;
    uint8_t nextCriteria;
    uint8_t fadeInStart;
    uint8_t fadeInEnd;
    uint8_t fadeOutStart;
    uint8_t fadeOutEnd;
    uint8_t invert;
};
static_assert(sizeof(ZoneCondition) == 10);

// A SoundFont modulator: source, destination generator, amount and amount
// source as the file gives them; a preset's amount already summed into its
// instrument's.
struct ZoneModulator {
    uint16_t source;
    uint16_t destination;
    uint16_t amountSource;
    uint16_t transform;
    float amount;
};
constexpr int kMaxZoneModulators = 16;

// Modulators of other formats than SoundFont. Their sources read a
// controller (bit 7 and the index), channel pressure (13) or poly pressure
// (10) through a curve of 128 points, value / 127 at index value: source
// curve types from kCurveTableType on name curve (type - kCurveTableType),
// 0..6 the shapes every SFZ player knows, others the preset's `curves`. They
// aim at the SoundFont generators where the quantity is one (attenuation 48
// in centibels, pan 17, fine tune 52 in cents, cutoff 8 in cents, resonance
// 9 in centibels) and at the engine's own quantities below where it is not.
// A SoundFont zone never reads either extension.
constexpr int kCurveTableType = 16;
constexpr int kCurveNumbers = 64 - kCurveTableType; // curves 0..47
constexpr int kBuiltinCurves = 7;
constexpr int kMaxCurves = kCurveNumbers - kBuiltinCurves; // of a preset's own
constexpr int kCurvePoints = 128;
enum ModelTarget : uint16_t {
    kTargetAmplitude = 0x100, // percent of full level; modulators to it multiply
    kTargetOffset,            // frames the sample starts later, at note-on
    kTargetAmpAttack,         // seconds added to the volume envelope's stages at note-on
    kTargetAmpHold,
    kTargetAmpDecay,
    kTargetAmpRelease,
    kTargetAmpSustain, // percent added to the sustain level at note-on
    kTargetFilAttack,  // the same for the filter envelope
    kTargetFilHold,
    kTargetFilDecay,
    kTargetFilRelease,
    kTargetFilSustain,
    kTargetAmpVeltrack, // percent added to the velocity tracking at note-on
    kTargetWidth,       // percent added to a stereo sample's width at note-on
    kTargetPosition,    // percent added to its position at note-on
};
constexpr uint16_t tableSource(int controller, int curve)
{
    return uint16_t((controller & 0xff) | (kCurveTableType + curve) << 10);
}

// Modulators that would replace one another: the transform takes no part.
inline bool sameModulator(const ZoneModulator& a, const ZoneModulator& b)
{
    return a.source == b.source && a.destination == b.destination && a.amountSource == b.amountSource;
}

// The standard's default modulators, which the engine applies in its own
// way (and at its own amounts where the part's settings say so) unless a
// zone carries its own copy of one: that copy then takes its place, and a
// font may set its amount to 0 to turn it off. The pitch wheel's default
// aims at fine tune in the standard's later revisions and at the pitch
// (59) in earlier ones and in FluidSynth; either copy replaces it.
inline constexpr ZoneModulator kReplaceableDefaults[] = {
    {0x0102, 8, 0, 0, -2400.0f},       // note-on velocity lowers the cutoff
    {0x0081, 6, 0, 0, 50.0f},          // the modulation wheel deepens the vibrato
    {0x000D, 6, 0, 0, 50.0f},          // channel pressure deepens the vibrato
    {0x0502, 48, 0, 0, 960.0f},        // note-on velocity softens the note
    {0x020E, 52, 0x0010, 0, 12700.0f}, // the pitch wheel bends by its sensitivity
    {0x0587, 48, 0, 0, 960.0f},        // the volume controller
    {0x028A, 17, 0, 0, 1000.0f},       // the pan controller
    {0x058B, 48, 0, 0, 960.0f},        // the expression controller
    {0x00DB, 16, 0, 0, 200.0f},        // the reverb send
    {0x00DD, 15, 0, 0, 200.0f},        // the chorus send
    {0x020E, 59, 0x0010, 0, 12700.0f}, // the pitch wheel, as earlier fonts aim it
};
enum : unsigned {
    kOwnVelocityToCutoff = 1,
    kOwnWheelToVibrato = 2,
    kOwnPressureToVibrato = 4,
    kOwnVelocityToLevel = 8,
    kOwnPitchWheel = 16,
    kOwnVolume = 32,
    kOwnPan = 64,
    kOwnExpression = 128,
    kOwnReverb = 256,
    kOwnChorus = 512,
    // A zone that routes a sound controller (71..75) itself: the part's own
    // meaning of it (timbre, release, attack, brightness, decay) stays away.
    kOwnSoundController71 = 1024,
};

// The bit of kReplaceableDefaults[i] among the kOwn flags.
constexpr unsigned replaceableDefaultBit(unsigned i)
{
    return i == 10 ? kOwnPitchWheel : 1u << i;
}

// Which defaults a zone's modulators replace, one bit each as above.
inline unsigned replacedDefaults(std::span<const ZoneModulator> modulators)
{
    unsigned replaced = 0;
    for (const ZoneModulator& m : modulators)
        for (unsigned i = 0; i < std::size(kReplaceableDefaults); ++i)
            if (sameModulator(m, kReplaceableDefaults[i]))
                replaced |= replaceableDefaultBit(i);
    return replaced;
}

// The same for modulators read through curve tables: any of them reading
// the volume, pan or expression controller, or a sound controller, takes
// the place of the part's own use of it, as SFZ players drop their default
// routing of a controller an instrument routes itself.
inline unsigned tableOwnedDefaults(std::span<const ZoneModulator> modulators)
{
    unsigned owned = 0;
    for (const ZoneModulator& m : modulators) {
        if ((m.source >> 10) < kCurveTableType || !(m.source & 0x80))
            continue;
        const int cc = m.source & 0x7f;
        owned |= cc == 7 ? kOwnVolume : cc == 10 ? kOwnPan : cc == 11 ? kOwnExpression : 0u;
        if (cc >= 71 && cc <= 75)
            owned |= kOwnSoundController71 << (cc - 71);
    }
    return owned;
}

// What SFZ regions add to a note's start: a delay, random spreads, a
// velocity curve of their own, a voice limit per key. All zero in zones of
// other formats; `any` says whether a zone has one of them, so other notes
// skip them at once.
constexpr int kMaxVelCurvePoints = 8;
enum : uint8_t { kShapedAttack = 1, kShapedDecay = 2, kShapedRelease = 4 };
struct ZoneNoteExtras {
    float startDelay, startDelayRandom; // seconds the sample waits before it starts
    float pitchRandom;                  // cents, up to
    float ampRandom;                    // dB, up to
    float rtDecay;                      // dB per second the key was held, for release triggers
    int32_t offsetRandom;               // frames, up to
    int16_t bendStep;                   // cents; below 2 the wheel bends smoothly
    int16_t notePolyphony;              // voices per key within noteGroup; 0 no limit
    int16_t noteGroup;
    uint8_t noteSelfMask;               // a softer note leaves a louder one of its key sounding
    uint8_t releaseAtKey;               // a release trigger that fires at the key's release, pedal or not
    // Level at velocity (0..127) as points between (0, 0) and (127, 1),
    // which points at those ends replace; none: the usual curve.
    uint8_t velCurvePoints;
    uint8_t velCurveAt[kMaxVelCurvePoints];
    uint16_t velCurveLevel[kMaxVelCurvePoints]; // of 65535
    uint8_t any;
    // Read beside the note's start, never by startExtras: `any` leaves
    // them out. The pedal that holds the zone's voices after their
    // note-off, held from pedalLow on (SFZ's sustain_cc, sustain_lo);
    // ownPedal 0: the part's sustain pedal, CC64 from 64 on.
    uint8_t ownPedal, pedalController, pedalLow;
    // The volume envelope's controller routings follow the controllers
    // while the note sounds, not only at its start (ampeg_dynamic).
    uint8_t ampDynamic;
    // Stages of the volume envelope on a curve of their own curvature
    // instead of the usual one (ampeg_attack_shape and the others), bits
    // kShapedAttack and on: below 0 a stage moves most early, 0 is a
    // straight line, above 0 it moves most late.
    uint8_t shapedStages;
    float attackShape, decayShape, releaseShape;
};

// SFZ's filter shapes and EQ bands past the voice's own low-pass: a chain
// of biquads its voices run after that low-pass, set up at note-on. Almost
// no zone has one, so a zone only holds its place in its preset's array.
enum ZoneFilterType : uint8_t {
    kFilterOff,
    kFilterLowPass2, // the first filter's: the voice's own low-pass
    kFilterLowPass1,
    kFilterHighPass1,
    kFilterChainLowPass2, // a second filter's low-pass, in the chain
    kFilterHighPass2,
    kFilterBandPass2,
    kFilterBandReject2,
    kFilterLowPass4,
    kFilterHighPass4,
    kFilterLowPass6,
    kFilterHighPass6,
    kFilterBandPass1,
    kFilterBandReject1,
    kFilterAllPass1,
    kFilterPeak,
    kFilterLowShelf,
    kFilterHighShelf,
};

enum ZoneEqType : uint8_t { kEqPeak, kEqLowShelf, kEqHighShelf };

struct ZoneFilter {
    uint8_t type; // ZoneFilterType
    uint8_t keyCenter;
    int16_t keyTrack; // cents per key away from keyCenter
    int16_t velTrack; // cents at velocity 127
    float cutoff;     // Hz
    float resonance;  // dB
    float gain;       // dB, of the peak and the shelves
};

struct ZoneEqBand {
    uint8_t type; // ZoneEqType
    uint8_t on;
    float frequency;  // Hz
    float bandwidth;  // octaves
    float gain;       // dB
    float velToFrequency, velToGain; // added at velocity 127
};

constexpr int kZoneFilters = 2;
constexpr int kZoneEqBands = 3;

struct ZoneStages {
    ZoneFilter filters[kZoneFilters];
    ZoneEqBand eq[kZoneEqBands];
    // A stereo sample's width and place between the speakers (SFZ's width
    // and position, -100..100), kept as 100 less the width so that a zone
    // left at zero plays both sides as they are.
    float widthDeparture;
    float position;
};

// SFZ 2's free LFOs and envelopes: what each one moves, and by how much at
// its full swing. Like the modulators, they live in one array per preset
// that a zone points into; almost no zone has any.
enum FlexTarget : int {
    kFlexPitch,     // cents
    kFlexVolume,    // decibels
    kFlexAmplitude, // a factor on the gain (1: 100 %)
    kFlexCutoff,    // cents
    kFlexPan,       // a share of the way to either side (1: 100 %)
    kFlexResonance, // decibels
    kFlexTargets
};
enum FlexKind : uint8_t { kFlexLfo = 0, kFlexEnvelope = 1 };
constexpr int kMaxFlexSources = 6; // per zone
constexpr int kMaxFlexPoints = 8;  // per envelope, point 0 included

// The waves of an LFO, numbered as SFZ files number them.
enum FlexWave : uint8_t {
    kWaveTriangle,
    kWaveSine,
    kWavePulse75,
    kWaveSquare,
    kWavePulse25,
    kWavePulse12,
    kWaveSawUp,
    kWaveSawDown,
    kFlexWaves
};

struct FlexSource {
    uint8_t kind;
    uint8_t wave;       // an LFO's
    uint8_t points;     // an envelope's, 1..kMaxFlexPoints
    uint8_t sustain;    // the envelope's point that holds until the note-off
    uint8_t amplitudeEnvelope; // the envelope takes the amplitude envelope's place
    float freq, delay, fade, phase; // an LFO's: Hz, seconds, seconds, cycles
    // An envelope's points: from the level before, to `level` in `time`
    // seconds, along a curve that bends with `shape` (0 a straight line).
    float time[kMaxFlexPoints], level[kMaxFlexPoints], shape[kMaxFlexPoints];
    float depth[kFlexTargets];
    // Depth added on `velocityTarget` at full velocity, in proportion below
    // it (SFZ's pitcheg_vel2depth).
    float velocityDepth;
    uint8_t velocityTarget;
};

// SFZ's amplitude envelope by velocity (ampeg_vel2*): seconds added to its
// stages, and a share of full level to its sustain, at full velocity and in
// proportion below it; and the level its attack starts from (ampeg_start).
struct AmpEnvelopeByVelocity {
    float attack, hold, decay, sustain, release;
    float startLevel;
};

struct Zone {
    int sampleIndex;
    int16_t rootKey;
    int16_t keyLow, keyHigh;
    int16_t velLow, velHigh;
    int16_t pan;    // panExact rounded, halves away from zero; what the engine reads
    float panExact; // -500..500 as the importer computed it
    float volume;
    float ampDelay; // stored only
    float ampAttack, ampHold, ampDecay;
    float ampSustain;
    float ampRelease;
    float fineTune;
    int16_t coarseTune;
    int16_t keyTrack; // cents per key
    uint16_t exclusiveGroup;
    float cutoff; // Hz; 20000 and above: no filter
    float resonance;
    float filterDelay; // stored only
    float filterAttack, filterHold, filterDecay;
    float filterSustain;
    float filterRelease;
    float filterEnvRatio;
    int conditionCount;
    ZoneCondition conditions[kMaxConditions];
    int keySwitchLow, keySwitchHigh; // a note in this range becomes the preset's last key switch
    int16_t keyFadeIn, keyFadeOut;
    // 1 minus how much of the velocity curve the level follows (SFZ's
    // amp_veltrack, -1..1): 0, as every zone that does not set it, follows
    // it whole; 1 ignores velocity; 2 turns it upside down.
    float velocityTrackDeparture;
    // Where set, the pitch wheel bends this zone's voices by these cents at
    // its ends (SFZ's bend_up, bend_down) instead of by the part's range.
    int16_t ownBendRange;
    int16_t bendUpCents, bendDownCents;
    int16_t velFadeIn, velFadeOut;
    int16_t loopMode;
    int loopStart, loopEnd;
    int startOffset, end; // stored for exported banks
    int layer;
    int16_t reverbSend, chorusSend;
    // Stored for exported banks, not played.
    int modEnvToPitch;
    float modLfoDelay, modLfoFreq;
    int modLfoToPitch;
    float lfoCutoffFactor, lfoVolumeFactor;
    float vibLfoDelay, vibLfoFreq;
    int16_t vibLfoToPitch;
    int16_t keyFadeInvert, velFadeInvert;
    // Controller crossfades (the conditions' fade points) follow an
    // equal-power curve instead of a straight line (SFZ's xf_cccurve=power).
    int16_t ccFadePower;
    int16_t seqPosition;
    int16_t seqLength;
    int16_t skipOnSilentRelease;
    int16_t polyGroup;
    int16_t polyLimit;
    int16_t killMode;
    int fadeTimeMs;
    // Zones from SoundFonts play what the SoundFont standard defines and the
    // engine's own model lacks; other zones never read these.
    int16_t soundFont;
    int16_t modulatorCount; // of the preset's `modulators`, from `firstModulator` on
    float keyToAmpHold, keyToAmpDecay;       // timecents per key below 60
    float keyToFilterHold, keyToFilterDecay; // the modulation envelope's
    int firstModulator;
    ZoneNoteExtras extras;
    // 1 + the index of the zone's filter and EQ stages in its preset's
    // `stages`; 0 where it has none.
    int stagesIndex;
    // The zone's free LFOs and envelopes: of the preset's `flexSources`,
    // from `firstFlex` on.
    int16_t flexCount;
    int firstFlex;
    AmpEnvelopeByVelocity ampByVelocity;
};

struct Preset {
    char name[kPresetNameBytes];
    int bank; // MSB * 128 + LSB; 128 is a percussion bank
    int program;
    int index; // the preset's own position in the instrument
    int drumKit;
    int hasKeySwitches;
    int startKeySwitch; // the last key switch before any is played
    // Keys that only switch (SFZ's sw_lokey..sw_hikey): they become the
    // last key switch and sound nothing. One bit per key.
    uint64_t switchOnlyKeys[2];
    // The controllers' values a part starts from when it loads the preset,
    // each plus 1; 0 where the file sets none.
    uint8_t initialControllers[128];
    int hasReleaseTriggers;
    int hasControllerTriggers;
    // Some zone is held by a pedal of its own, or has its volume envelope
    // follow the controllers: those controllers' changes look at the voices.
    int hasOwnPedals;
    int hasDynamicEnvelopes;
    int crossfadeControllers[128];
    int lfoOffByDefault;
    int zoneCount;
    Zone* zones;
    // The zones' own modulators, one array for the preset: almost no zone
    // has any, so a zone only points into it. It lives and dies with
    // `zones` (samples/PresetZones.h).
    int modulatorCount;
    ZoneModulator* modulators;
    // Curves the modulators' table sources read beyond the built-in ones,
    // kCurvePoints each, curve kBuiltinCurves first; freed with `zones`.
    int curveCount;
    float* curves;
    // The zones' filter and EQ stages, likewise, owned with `zones`.
    int stageCount;
    ZoneStages* stages;
    // The zones' free LFOs and envelopes, kept as the modulators are.
    int flexSourceCount;
    FlexSource* flexSources;
};

// A zone's own modulators; none when its range lies outside its preset's
// array. Reads only, so the audio thread may call it.
inline std::span<const ZoneModulator> zoneModulators(const Preset& preset, const Zone& zone)
{
    const int count = std::min<int>(zone.modulatorCount, kMaxZoneModulators);
    if (count <= 0 || !preset.modulators || zone.firstModulator < 0 ||
        zone.firstModulator > preset.modulatorCount - count)
        return {};
    return {preset.modulators + zone.firstModulator, size_t(count)};
}

// A zone's filter and EQ stages; null where it has none or its index lies
// outside its preset's array.
inline const ZoneStages* zoneStages(const Preset& preset, const Zone& zone)
{
    const int i = zone.stagesIndex - 1;
    return i >= 0 && preset.stages && i < preset.stageCount ? &preset.stages[i] : nullptr;
}

// A zone's free LFOs and envelopes; none when its range lies outside its
// preset's array.
inline std::span<const FlexSource> zoneFlexSources(const Preset& preset, const Zone& zone)
{
    const int count = std::min<int>(zone.flexCount, kMaxFlexSources);
    if (count <= 0 || !preset.flexSources || zone.firstFlex < 0 || zone.firstFlex > preset.flexSourceCount - count)
        return {};
    return {preset.flexSources + zone.firstFlex, size_t(count)};
}

struct Instrument {
    char path[kPathBytes];
    int waveRoot;
    int presetCount;
    Preset* presets; // null while the pool slot is free
    int filePresetCount; // presets the file lists: more than presetCount when one was loaded
    int sampleCount;
    Sample* samples;
    StringBuffer loadTexts[2]; // kept by the load pipeline

    bool inUse() const { return presets != nullptr; }
};

// The defaults every importer starts a zone from; the rest of the zone is zero.
inline void setZoneDefaults(Zone& zone)
{
    std::memset(&zone, 0, sizeof zone);
    zone.keyHigh = 127;
    zone.velHigh = 127;
    zone.rootKey = 60;
    zone.keyTrack = 100;
    zone.volume = 1.0f;
    zone.ampSustain = 1.0f;
    zone.filterSustain = 1.0f;
    zone.cutoff = 20000.0f;
    zone.filterEnvRatio = 1.0f;
    zone.lfoCutoffFactor = 1.0f;
    zone.lfoVolumeFactor = 1.0f;
}

} // namespace tv
