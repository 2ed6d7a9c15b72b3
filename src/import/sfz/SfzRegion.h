// What the opcodes of a region and of the sections it inherits from say
// about it, in SFZ's own units. The sections are applied farthest first
// (global, master, group, region), so the nearest value wins, conditions
// included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "import/sfz/SfzText.h"
#include "model/Instrument.h"

namespace tv {

// Indexes of `SfzRegion::value` (each with its set flag).
enum SfzValue : int {
    kSfzTune,
    kSfzTranspose,
    kSfzKeytrack,
    kSfzPan,
    kSfzCutoff,
    kSfzResonance,
    kSfzAmpDelay,
    kSfzAmpAttack,
    kSfzAmpHold,
    kSfzAmpDecay,
    kSfzAmpSustain,
    kSfzAmpRelease,
    kSfzModDelay,
    kSfzModAttack,
    kSfzModHold,
    kSfzModDecay,
    kSfzModSustain,
    kSfzModRelease,
    kSfzPitchEgDepth,
    kSfzFilEgDepth,
    kSfzVibDelay,
    kSfzVibFreq,
    kSfzVibDepth,
    kSfzModLfoDelay,
    kSfzModLfoFreq,
    kSfzFilLfoDepth,
    kSfzAmpLfoDepth,
    kSfzReverb,
    kSfzChorus,
    kSfzAmpVeltrack,
    kSfzBendUp,
    kSfzBendDown,
    // The SFZ 1 LFOs, played as free LFOs (see SfzImport.cpp).
    kSfzVibFade,
    kSfzModLfoFade, // fillfo_fade
    kSfzAmpLfoDelay,
    kSfzAmpLfoFreq,
    kSfzAmpLfoFade,
    // The pitch envelope, played as a free envelope.
    kSfzPitchEgDelay,
    kSfzPitchEgAttack,
    kSfzPitchEgHold,
    kSfzPitchEgDecay,
    kSfzPitchEgSustain,
    kSfzPitchEgRelease,
    kSfzPitchEgVelDepth,
    // The amplitude envelope by velocity, and where its attack starts.
    kSfzAmpVelAttack,
    kSfzAmpVelHold,
    kSfzAmpVelDecay,
    kSfzAmpVelSustain,
    kSfzAmpVelRelease,
    kSfzAmpStart,
    kSfzWidth,
    kSfzPosition,
    kSfzSustainCc,
    kSfzSustainLo,
    kSfzAmpDynamic,
    kSfzAmpAttackShape,
    kSfzAmpDecayShape,
    kSfzAmpReleaseShape,
    kSfzValueCount
};

// The numbers of free LFOs and of free envelopes a region may name.
constexpr int kSfzFlexNumbers = 8;

struct SfzRange {
    uint8_t low = 0, high = 127;
    uint8_t set = 0;
};

// A controller routing (an _onccN opcode or its kin) of a region: the
// modulator target (model/Instrument.h) it aims at, in SFZ's units until
// the importer converts it, and the curve its _curveccN names.
struct SfzCcRouting {
    uint16_t target = 0;
    uint16_t source = 0; // controller | 0x80, or 13 channel pressure, 10 poly pressure
    float depth = 0;
    int curve = 0;
};
constexpr int kSfzMaxRoutings = 64;
// fil_* (fil1_*) and fil2_* opcodes; the first filter's cutoff and
// resonance are kSfzCutoff and kSfzResonance.
struct SfzFilterOps {
    int type = -1; // ZoneFilterType; -1: not given (a low-pass)
    float gain = 0, keytrack = 0, veltrack = 0, cutoff = 0, resonance = 0;
    int keycenter = 60;
    bool cutoffSet = false;
    bool set = false; // any of them given
};

// eqN_* opcodes.
struct SfzEqOps {
    int type = kEqPeak;
    float frequency = -1; // -1: the band's default
    float bandwidth = 1, gain = 0, velToFrequency = 0, velToGain = 0;
    bool set = false;
};

struct SfzRegion {
    std::string sample;
    int lokey = 0, hikey = 127, lovel = 0, hivel = 127;
    int keycenter = -1;
    bool keyless = false; // hikey or key below 0: no note plays it
    bool ccTriggered = false; // some on_locc / on_hicc names it
    int onCc = -1;            // the controller that starts it, when one of the MIDI ones
    uint8_t onCcLow = 0, onCcHigh = 127;

    int64_t offset = 0, end = 0, loopStart = 0, loopEnd = 0;
    bool offsetSet = false, endSet = false, loopStartSet = false, loopEndSet = false;
    int loopMode = -1; // 1 no_loop, 2 one_shot, 3 loop_continuous, 4 loop_sustain

    // volume, group_volume, master_volume, global_volume in dB, and the same
    // four amplitudes in percent: all of them multiply.
    double volume[4] = {};
    double amplitude[4] = {100, 100, 100, 100};
    bool volumeSet = false;

    float value[kSfzValueCount] = {};
    bool valueSet[kSfzValueCount] = {};

    int64_t group = 0, offBy = 0;
    bool offBySet = false;
    int offMode = 0; // 0 fast, 1 normal, 2 time
    float offTime = 0.006f;
    int polyphony = 0; // 0: no limit

    SfzRange cc[128];
    // Crossfade points per controller: xfin low, xfin high, xfout low, xfout
    // high; bit 1 of ccFadeSet for xfin, bit 2 for xfout.
    uint8_t ccFade[128][4] = {};
    uint8_t ccFadeSet[128] = {};
    SfzRange channelPressure, polyPressure;

    bool release = false;
    int legato = -1; // trigger=first 0, trigger=legato 1
    float lorand = 0, hirand = 1;
    int swLast = -1, swLokey = -1, swHikey = -1, swDefault = -1;
    int swDown = -1, swUp = -1, swPrevious = -1;
    bool releaseKey = false; // trigger=release_key: at the key's release, pedal or not
    int loprog = -1, hiprog = -1; // the programs the region belongs to; -1 unset
    int notePolyphony = 0;        // voices per key within the region's group; 0 no limit
    bool noteSelfMask = true;     // a softer note does not cut a louder one of its key
    float rtDecay = 0;            // dB per second the key was held, for release triggers
    float delay = 0, delayRandom = 0; // seconds before the sample starts
    int64_t offsetRandom = 0;         // frames
    float pitchRandom = 0, ampRandom = 0; // cents, dB
    float bendStep = 0;                   // cents; 0 or 1 bend smoothly
    // amp_velcurve_N points, by velocity; below 0 unset.
    float velCurve[128];
    bool velCurveSet = false;
    int seqLength = 0, seqPosition = 0;
    // xfin_lokey, xfin_hikey, xfout_lokey, xfout_hikey; then the same for
    // velocity. -1 unset.
    int keyFade[4] = {-1, -1, -1, -1};
    int velFade[4] = {-1, -1, -1, -1};

    // Controller routings, one per target and source: a nearer section's
    // depth or curve replaces a farther one's.
    std::vector<SfzCcRouting> routings;
    bool ccFadeGain = false; // xf_cccurve=gain: crossfades on a straight line, not equal power
    SfzRegion() { std::fill(std::begin(velCurve), std::end(velCurve), -1.0f); }
    SfzFilterOps filters[kZoneFilters];
    SfzEqOps eq[kZoneEqBands];
    // SFZ 2's free LFOs (lfoN_) and envelopes (egN_), by their number less
    // one; a bit per number says the region names it.
    FlexSource flexLfo[kSfzFlexNumbers] = {};
    FlexSource flexEg[kSfzFlexNumbers] = {};
    uint8_t flexLfoSet = 0, flexEgSet = 0;
};

// The note a value names ("c4" 60, "c#3" 49, "a0" 21, "C-1" 0) or the number
// it starts with, before any clamping.
int sfzKeyValue(const std::string& value);

// Applies one opcode. Opcodes the model cannot play are counted in
// `ignored` under their name.
void applySfzOpcode(SfzRegion& region, const SfzOpcode& opcode, int keyOffset, std::map<std::string, int>& ignored);

// The region opcodes a region's sound follows, sorted; those that end in a
// number are written with "N" in its place (locc N: "loccN").
std::vector<std::string> sfzHonouredOpcodes();

// Applies the region's sections, farthest first.
void applySfzRegion(SfzRegion& region, const SfzDocument& document, const SfzRegionText& text,
                    std::map<std::string, int>& ignored);

} // namespace tv
