#include "engine/SoundFontModulators.h"

#include <algorithm>
#include <cmath>

#include "engine/Controllers.h"
#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Instrument.h"

namespace tv {

namespace {

// Source bits: controller index, the MIDI-controller flag, direction,
// polarity and curve shape.
constexpr int kIndexMask = 0x7f;
constexpr int kMidiController = 0x80;
constexpr int kFallingDirection = 0x100;
constexpr int kBipolar = 0x200;
constexpr int kCurveShift = 10;
enum Curve : int { kLinear = 0, kConcave = 1, kConvex = 2, kSwitch = 3 };
// General controllers.
enum : int {
    kNoController = 0,
    kNoteOnVelocity = 2,
    kNoteOnKey = 3,
    kPolyPressure = 10,
    kChannelPressure = 13,
    kPitchWheel = 14,
    kPitchWheelSensitivity = 16,
};
constexpr int kAbsoluteValue = 2;

// The standard's concave curve over 0..1: a level falling in equal
// decibel steps, 0 at 0 and 1 at 1.
float concave(float x)
{
    if (x >= 1.0f)
        return 1.0f;
    if (x <= 0.0f)
        return 0.0f;
    return std::min(1.0f, float(-40.0 / 96.0 * std::log10(1.0 - double(x))));
}

float convex(float x)
{
    return 1.0f - concave(1.0f - x);
}

float shaped(int curve, float x)
{
    switch (curve) {
    case kConcave: return concave(x);
    case kConvex: return convex(x);
    case kSwitch: return x >= 0.5f ? 1.0f : 0.0f;
    default: return x;
    }
}

bool followsControllers(int source)
{
    if (source & kMidiController)
        return true;
    const int index = source & kIndexMask;
    return index == kPolyPressure || index == kChannelPressure || index == kPitchWheel ||
           index == kPitchWheelSensitivity;
}

// A source's value 0..1 before direction and curve; a source the engine
// does not know gives nothing (0 as a primary, 0 as an amount source).
bool sourceValue(int source, const Part& p, int key, int velocity, float& x)
{
    const int index = source & kIndexMask;
    if (source & kMidiController) {
        if (!valueController(index))
            return false;
        const int value = index == 7 ? p.volumeCC : index == 10 ? p.panCC : index == 11 ? p.expressionCC
                        : index == 1 ? p.modWheel : p.ccValue[index];
        x = float(std::clamp(value, 0, 127)) / 128.0f;
        return true;
    }
    switch (index) {
    case kNoteOnVelocity: x = float(std::clamp(velocity, 0, 127)) / 128.0f; return true;
    case kNoteOnKey: x = float(std::clamp(key, 0, 127)) / 128.0f; return true;
    case kPolyPressure: x = float(std::clamp(p.polyPressure[std::clamp(key, 0, 127)], 0, 127)) / 128.0f; return true;
    case kChannelPressure: x = float(std::clamp(p.channelPressure, 0, 127)) / 128.0f; return true;
    case kPitchWheel: x = float(std::clamp(p.pitchBend + 8192, 0, 16384)) / 16384.0f; return true;
    case kPitchWheelSensitivity: {
        const int cents = p.bendRangeCents || p.bendRangeSemitones ? p.bendRangeCents + p.bendRangeSemitones * 100
                                                                   : p.PitchBend * 100;
        x = float(std::clamp(cents, 0, 12700)) / 12800.0f;
        return true;
    }
    default: return false;
    }
}

// A source through its direction, polarity and curve.
float sourceOutput(int source, const Part& p, int key, int velocity, bool amountSource)
{
    if ((source & kIndexMask) == kNoController && !(source & kMidiController))
        return amountSource ? 1.0f : 0.0f;
    float x = 0;
    if (!sourceValue(source, p, key, velocity, x))
        return 0.0f;
    if (source & kFallingDirection)
        x = 1.0f - x;
    const int curve = (source >> kCurveShift) & 0x3f;
    if (curve > kSwitch)
        return 0.0f;
    if (!(source & kBipolar))
        return shaped(curve, x);
    // Bipolar: the curve on each half, mirrored about the middle.
    const float y = 2.0f * x - 1.0f;
    return y >= 0 ? shaped(curve, y) : -shaped(curve, -y);
}

// A controller's value 0..127 as a table source reads it; -1 for a source
// the engine does not know. The note's own velocity and key are sources too,
// as SFZ players offer them beside the controllers.
int tableSourceValue(int source, const Part& p, int key, int velocity)
{
    const int index = source & kIndexMask;
    if (source & kMidiController) {
        // An SFZ region names any controller by its number and reads its
        // last value, whatever else the number means in MIDI: libraries
        // route CC99 and its neighbours.
        return std::clamp(index == 7 ? p.volumeCC : index == 10 ? p.panCC : index == 11 ? p.expressionCC
                        : index == 1 ? p.modWheel : p.ccValue[index], 0, 127);
    }
    switch (index) {
    case kPolyPressure: return std::clamp(int(p.polyPressure[std::clamp(key, 0, 127)]), 0, 127);
    case kChannelPressure: return std::clamp(p.channelPressure, 0, 127);
    case kNoteOnVelocity: return std::clamp(velocity, 0, 127);
    case kNoteOnKey: return std::clamp(key, 0, 127);
    default: return -1;
    }
}

// Where a modulator of a zone that is not a SoundFont zone adds, or -1.
int modelTarget(int destination)
{
    switch (destination) {
    case 8: return kSfCutoff;
    case 9: return kSfResonance;
    case 17: return kSfPan;
    case 48: return kSfAttenuation;
    case 52: return kSfTune;
    case kTargetOffset: return kNoteOnOffset;
    case kTargetAmpAttack: return kNoteOnAmpAttack;
    case kTargetAmpHold: return kNoteOnAmpHold;
    case kTargetAmpDecay: return kNoteOnAmpDecay;
    case kTargetAmpRelease: return kNoteOnAmpRelease;
    case kTargetAmpSustain: return kNoteOnAmpSustain;
    case kTargetFilAttack: return kNoteOnFilAttack;
    case kTargetFilHold: return kNoteOnFilHold;
    case kTargetFilDecay: return kNoteOnFilDecay;
    case kTargetFilRelease: return kNoteOnFilRelease;
    case kTargetFilSustain: return kNoteOnFilSustain;
    case kTargetAmpVeltrack: return kNoteOnAmpVeltrack;
    case kTargetWidth: return kNoteOnWidth;
    case kTargetPosition: return kNoteOnPosition;
    default: return -1;
    }
}

// Modulators of one zone that is not a SoundFont zone; amplitudes multiply,
// counted as centibels of attenuation.
bool sumTableModulators(const Preset& preset, const Zone& zone, const Part& part, int key, int velocity, float* sums,
                        int targets)
{
    bool follows = false;
    for (const ZoneModulator& m : zoneModulators(preset, zone)) {
        const int curve = (m.source >> kCurveShift) - kCurveTableType;
        const int value = tableSourceValue(m.source, part, key, velocity);
        if (curve < 0 || value < 0)
            continue;
        const float x = curvePoint(preset, curve, value);
        if (m.destination == kTargetAmplitude) {
            const double gain = std::clamp(double(m.amount) * double(x) / 100.0, 1e-8, 1e8);
            sums[kSfAttenuation] += float(-200.0 * std::log10(gain));
            follows = true;
            continue;
        }
        // What only shapes the start does not make the voice follow.
        const int target = modelTarget(m.destination);
        if (target >= 0 && target < targets)
            sums[target] += m.amount * x;
        follows = follows || (target >= 0 && target < kSfTargets);
    }
    return follows;
}

} // namespace

float curvePoint(const Preset& preset, int curve, int value)
{
    value = std::clamp(value, 0, kCurvePoints - 1);
    const float x = float(value) / float(kCurvePoints - 1);
    switch (curve) {
    case 0: return x;
    case 1: return 2.0f * x - 1.0f;
    case 2: return 1.0f - x;
    case 3: return 1.0f - 2.0f * x;
    case 4: return x * x;
    case 5: return std::sqrt(x);
    case 6: return std::sqrt(1.0f - x);
    default: {
        // A curve the preset lacks reads as the straight one.
        const int own = curve - kBuiltinCurves;
        if (!preset.curves || own < 0 || own >= preset.curveCount)
            return x;
        return preset.curves[own * kCurvePoints + value];
    }
    }
}

float modulatorOutput(const ZoneModulator& m, const Part& p, int key, int velocity)
{
    // A modulator without a primary source contributes nothing, whatever
    // its amount source.
    if ((m.source & kIndexMask) == kNoController && !(m.source & kMidiController))
        return 0.0f;
    float out = m.amount * sourceOutput(m.source, p, key, velocity, false) *
                sourceOutput(m.amountSource, p, key, velocity, true);
    if (m.transform == kAbsoluteValue)
        out = std::fabs(out);
    else if (m.transform != 0)
        out = 0.0f;
    return out;
}

int soundFontTarget(int generator)
{
    switch (generator) {
    case 5: return kSfModLfoPitch;
    case 6: return kSfVibratoPitch;
    case 7: return kSfModEnvPitch;
    case 8: return kSfCutoff;
    case 9: return kSfResonance;
    case 10: return kSfModLfoCutoff;
    case 11: return kSfModEnvCutoff;
    case 13: return kSfModLfoVolume;
    case 17: return kSfPan;
    case 48: return kSfAttenuation;
    case 51: // coarse tune, in semitones: counted in cents below
    case 52:
    case 59: // the pitch, as some fonts and players aim the wheel's modulator
        return kSfTune;
    default:
        if (generator >= kSfNoteOnFirstGenerator && generator <= kSfNoteOnLastGenerator)
            return kSfNoteOnFirst + generator - kSfNoteOnFirstGenerator;
        return -1;
    }
}

float modulatorGain(const Zone& zone, float centibels)
{
    const float gain = float(std::pow(10.0, -double(std::clamp(centibels, -1440.0f, 1440.0f)) / 200.0));
    if (!zone.soundFont)
        return gain;
    // The zone's own attenuation and the modulators' stay at or above 0 dB,
    // as the standard bounds the sum.
    return zone.volume > 0.0f ? std::min(gain, std::max(1.0f, 1.0f / zone.volume)) : gain;
}

bool sumSoundFontModulators(const Preset& preset, const Zone& zone, const Part& part, int key, int velocity,
                            float* sums, int targets)
{
    std::fill(sums, sums + targets, 0.0f);
    if (!zone.soundFont)
        return sumTableModulators(preset, zone, part, key, velocity, sums, targets);
    bool follows = false;
    for (const ZoneModulator& m : zoneModulators(preset, zone)) {
        const int target = soundFontTarget(m.destination);
        if (target < 0 || target >= targets)
            continue;
        const float out = modulatorOutput(m, part, key, velocity);
        sums[target] += m.destination == 51 ? 100.0f * out : out;
        // What only shapes the start does not make the voice follow.
        if (target < kSfTargets)
            follows = follows || followsControllers(m.source) || followsControllers(m.amountSource);
    }
    return follows;
}

namespace {

// The standard's shortest stage, 1 ms: what a stage the zone leaves at
// zero starts from when a modulator lengthens it.
constexpr double kShortestStage = 0.001;

float timeMoved(float seconds, float timecents)
{
    if (timecents == 0.0f)
        return seconds;
    const double moved = std::max(double(seconds), kShortestStage) * std::exp2(double(timecents) / 1200.0);
    return float(std::clamp(moved, kShortestStage, 200.0));
}

float perKeyMoved(float perKey, float timecents)
{
    return std::clamp(perKey + timecents, -1200.0f, 1200.0f);
}

} // namespace

bool soundFontNoteOnShapes(const float* sums)
{
    return std::any_of(sums + kSfNoteOnFirst, sums + kSfNoteOnLast + 1, [](float s) { return s != 0.0f; });
}

void shapeSoundFontZone(Zone& z, const float* sums)
{
    const auto at = [sums](int generator) { return sums[kSfNoteOnFirst + generator - kSfNoteOnFirstGenerator]; };
    // Bounded to the standard's whole range of rates, so no sum overflows.
    const auto rate = [](float hz, float cents) {
        const double octaves = std::clamp(double(cents), -21000.0, 21000.0) / 1200.0;
        return cents == 0.0f ? hz : float(double(hz) * std::exp2(octaves));
    };
    z.modLfoDelay = timeMoved(z.modLfoDelay, at(21));
    z.modLfoFreq = rate(z.modLfoFreq, at(22));
    z.vibLfoDelay = timeMoved(z.vibLfoDelay, at(23));
    z.vibLfoFreq = rate(z.vibLfoFreq, at(24));

    z.filterDelay = timeMoved(z.filterDelay, at(25));
    z.filterAttack = timeMoved(z.filterAttack, at(26));
    z.filterHold = timeMoved(z.filterHold, at(27));
    // The zone's decays are timed to their sustains (the whole fall's time
    // times the share of it down to the sustain): a decay or a sustain
    // moved starts again from the whole fall.
    if (at(28) != 0.0f || at(29) != 0.0f) {
        const float share = 1.0f - std::clamp(z.filterSustain, 0.0f, 1.0f);
        const float whole = share > 0.0f ? z.filterDecay / share : z.filterDecay;
        z.filterSustain = std::clamp(z.filterSustain - at(29) / 1000.0f, 0.0f, 1.0f);
        const float moved = timeMoved(whole, at(28));
        z.filterDecay = z.filterSustain < 1.0f ? moved * (1.0f - z.filterSustain) : moved;
    }
    z.filterRelease = timeMoved(z.filterRelease, at(30));
    z.keyToFilterHold = perKeyMoved(z.keyToFilterHold, at(31));
    z.keyToFilterDecay = perKeyMoved(z.keyToFilterDecay, at(32));

    z.ampDelay = timeMoved(z.ampDelay, at(33));
    z.ampAttack = timeMoved(z.ampAttack, at(34));
    z.ampHold = timeMoved(z.ampHold, at(35));
    // The level envelope falls 100 dB over its whole decay.
    if (at(36) != 0.0f || at(37) != 0.0f) {
        const double decibels =
            z.ampSustain < 1.0f ? -20.0 * std::log10(std::max(double(z.ampSustain), 1e-12)) : 0.0;
        const double whole = decibels > 0.0 ? double(z.ampDecay) * 100.0 / decibels : double(z.ampDecay);
        const double moved = std::clamp(decibels + double(at(37)) / 10.0, 0.0, 144.0);
        z.ampSustain = float(std::pow(10.0, -moved / 20.0));
        const double decay = timeMoved(float(whole), at(36));
        z.ampDecay = float(moved > 0.0 ? decay * moved / 100.0 : decay);
    }
    z.ampRelease = timeMoved(z.ampRelease, at(38));
    z.keyToAmpHold = perKeyMoved(z.keyToAmpHold, at(39));
    z.keyToAmpDecay = perKeyMoved(z.keyToAmpDecay, at(40));
}

void soundFontModulatorsChanged(Engine& e, int partIndex)
{
    if (partIndex < 0 || partIndex >= kMidiParts)
        return;
    const Part& p = e.parts[partIndex];
    bool level = false, filter = false, pan = false;
    for (int i = 0; i < e.voiceHighWater; ++i) {
        Voice& v = e.voices[i];
        if (!v.active || v.part != partIndex || !v.sfModulationFollows || !v.zone || !v.preset)
            continue;
        float sums[kSfTargets];
        sumSoundFontModulators(*v.preset, *v.zone, p, std::clamp(v.key + p.MidiTransp, 0, 127), v.velocity, sums);
        float d[kSfTargets];
        bool any = false;
        for (int t = 0; t < kSfTargets; ++t) {
            d[t] = sums[t] - v.sfModulation[t];
            any = any || d[t] != 0.0f;
            v.sfModulation[t] = sums[t];
        }
        if (!any)
            continue;
        if (d[kSfTune] != 0.0f) {
            const float ratio = float(std::exp2(double(d[kSfTune]) / 1200.0));
            v.basePitchRatio = limitPitchRatio(v.basePitchRatio * ratio);
            v.pitchRatio = limitPitchRatio(v.pitchRatio * ratio);
            v.glideTarget = limitPitchRatio(v.glideTarget * ratio);
        }
        if (d[kSfVibratoPitch] != 0.0f) {
            v.vibZoneCents += d[kSfVibratoPitch];
            v.vibCents = soundFontVibratoCents(p, v);
        }
        v.modLfoPitchCents = std::clamp(v.modLfoPitchCents + d[kSfModLfoPitch], -12000.0f, 12000.0f);
        v.modEnvPitchCents = std::clamp(v.modEnvPitchCents + d[kSfModEnvPitch], -12000.0f, 12000.0f);
        v.sfPitchOn = v.sfPitchOn || v.vibCents != 0 || v.modLfoPitchCents != 0 || v.modEnvPitchCents != 0;
        v.modLfoCutoffCents = std::clamp(v.modLfoCutoffCents + d[kSfModLfoCutoff], -12000.0f, 12000.0f);
        v.modEnvCutoffCents = std::clamp(v.modEnvCutoffCents + d[kSfModEnvCutoff], -12000.0f, 12000.0f);
        v.sfCutoffOn = v.filterOn && (v.sfCutoffOn || v.modLfoCutoffCents != 0 || v.modEnvCutoffCents != 0);
        if (d[kSfModLfoVolume] != 0.0f) {
            // Centibels as table steps: 10 cB a dB, 6 dB an octave.
            v.modLfoVolumeSteps += d[kSfModLfoVolume] / 60.0f * 50000.0f;
            v.sfAmpOn = 1;
        }
        if (d[kSfAttenuation] != 0.0f) {
            v.velocityGain *= modulatorGain(*v.zone, sums[kSfAttenuation]) /
                              modulatorGain(*v.zone, sums[kSfAttenuation] - d[kSfAttenuation]);
            level = true;
        }
        if (d[kSfCutoff] != 0.0f || d[kSfResonance] != 0.0f) {
            // Other formats' cutoffs keep what lies past the filter's range
            // (filterControllersChanged bounds what is played).
            const float scaled = v.baseCutoff * float(std::exp2(double(d[kSfCutoff]) / 1200.0));
            v.baseCutoff = v.zone->soundFont ? std::clamp(scaled, 50.0f, 20000.0f) : std::clamp(scaled, 1.0f, 1e6f);
            v.baseResonance = std::clamp(v.baseResonance + d[kSfResonance] / 10.0f, 0.0f, 96.0f);
            v.cutoffSet = v.cutoffSet || d[kSfCutoff] != 0.0f;
            v.resonanceSet = v.resonanceSet || d[kSfResonance] != 0.0f;
            filter = true;
        }
        pan = pan || d[kSfPan] != 0.0f;
    }
    if (level)
        levelChanged(e, partIndex, 7);
    if (filter)
        filterControllersChanged(e, partIndex);
    if (pan)
        panChanged(e, partIndex);
}

} // namespace tv
