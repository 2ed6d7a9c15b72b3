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
    // The controllers' values a part starts from when it loads the preset,
    // each plus 1; 0 where the file sets none.
    uint8_t initialControllers[128];
    int hasReleaseTriggers;
    int crossfadeControllers[128];
    int lfoOffByDefault;
    int zoneCount;
    Zone* zones;
    // The zones' own modulators, one array for the preset: almost no zone
    // has any, so a zone only points into it. It lives and dies with
    // `zones` (samples/PresetZones.h).
    int modulatorCount;
    ZoneModulator* modulators;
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
