/*
 * Describes the knobs of the tuning, modulation and filter pages and of the part list, and
 * converts between a knob's position, always kept within 0..1, and the setting value it stands
 * for, through the knob's curve. A drag moves the position from where it started, and the
 * resulting value becomes a control message for the part. Each curve has a value-to-position
 * inverse in knobPosition, so a value read back places the knob.
 */
#include "editor/KnobControls.h"

#include <algorithm>
#include <cmath>

#include "editor/KnobPages.h"

namespace tv {

namespace {

using S = PartSetting;
using C = KnobCurve;
using R = KnobReset;

// For non-integer knobs these are position units per unit of rise: 200 units cross the whole
// range, and 10000 when fine.
constexpr double kCurveStep = 0.005, kCurveFine = 0.0001;
constexpr double kSustainStep = 1.0 / 192, kSustainFine = 1.0 / 960;

// In the order the pages show them.
const KnobControl kTuning[] = {
    {S::MidiTransp, C::Linear, -60, 60, true, 0.2, 0.2, R::Value, 0},
    {S::Transp, C::Linear, -12, 12, true, 0.1, 0.1, R::Value, 0},
    {S::Tune, C::Tune, -50, 50, true, 0.5, 0.5, R::Value, 0},
    {S::Attack, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::Hold, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::Decay, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::Sustain, C::Sustain, 0, 1, false, kSustainStep, kSustainFine, R::ToggleFlag, 0},
    {S::Release, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::Velocity, C::VelCurve, 0, 6, false, kCurveStep, kCurveFine, R::ClearValue, 2.0},
};
const KnobControl kModulation[] = {
    {S::ModFreq, C::ModFreq, 0.001, 50, false, kCurveStep, kCurveFine, R::ClearValue, 5.0},
    {S::ModDelay, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ClearValue, 0},
    {S::ModAttack, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ClearValue, 0},
    {S::ModPitch, C::Linear, 0, 1200, true, 10, 0.5, R::ClearValue, 100},
    {S::ModVol, C::Linear, 0, 120, true, 1, 1, R::ClearValue, 0},
    {S::PitchBend, C::Linear, 0, 24, true, 0.1, 0.1, R::Value, 2},
    {S::XFade, C::Linear, 0, 2000, true, 10, 1, R::XFade, 0},
};
const KnobControl kFilter[] = {
    {S::Cutoff, C::Cutoff, 50, 20000, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::Resonance, C::Linear, 0, 20, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterAttack, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterHold, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterDecay, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterSustain, C::Linear, 0, 1, false, kSustainStep, kSustainFine, R::ToggleFlag, 0},
    {S::FilterRelease, C::Time, 0, 50, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterDepth, C::Linear, -1, 1, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterVel, C::Linear, 0, 1, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
    {S::FilterVelStart, C::Linear, 0, 1, false, kCurveStep, kCurveFine, R::ToggleFlag, 0},
};
// The part list's volume and pan knobs; knobControl never returns these.
const KnobControl kListVolume{S::VolGain, C::Linear, -600, 120, true, 1, 1, R::Value, 0};
const KnobControl kListPan{S::Panning, C::Linear, -1000, 1000, true, 10, 1, R::Value, 0};

double clamp01(double p)
{
    // NaN and infinities become 0.
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

// Positions of integer knobs are whole steps apart; a hair's rounding must
// not lose one.
double whole(double v)
{
    // Example: a product meant to be 1 but computed just below it still truncates to 1.
    return std::trunc(v + (v < 0 ? -1e-9 : 1e-9));
}

} // namespace

const KnobControl* knobControl(int page, int index)
{
    // Unknown pages and indices past a page's table give nullptr.
    if (index < 0)
        return nullptr;
    switch (page) {
    case kPageTuning: return index < int(std::size(kTuning)) ? &kTuning[index] : nullptr;
    case kPageModulation: return index < int(std::size(kModulation)) ? &kModulation[index] : nullptr;
    case kPageFilter: return index < int(std::size(kFilter)) ? &kFilter[index] : nullptr;
    default: return nullptr;
    }
}

const KnobControl& listVolumeKnob()
{
    return kListVolume;
}

const KnobControl& listPanKnob()
{
    return kListPan;
}

double knobValue(const KnobControl& k, double position)
{
    const double p = clamp01(position);
    switch (k.curve) {
    case C::Tune: {
        // A ±5 dead band around the centre reads as 0, and values beyond it are shifted toward
        // zero. Example: p = 0.8 gives raw 30 and value 25, and p = 0.53 gives 0.
        const double raw = std::round(-50 + p * 100);
        if (std::fabs(raw) <= 5)
            return 0;
        return raw > 0 ? raw - 5 : raw + 5;
    }
    case C::Time: return timeFromPosition(p);
    case C::ModFreq: return std::clamp(timeFromPosition(p), 0.001, 50.0);
    case C::Sustain:
        // The bottom is silence, not 96 dB down.
        if (p <= 0)
            return 0;
        // Example: p = 0.5 gives exp2(-8) = 1/256.
        return p >= 1 ? 1.0 : std::exp2((p - 1) * 96 / 6);
    // Two straight segments: p = 0.25 gives 1, p = 0.5 gives 2, and p = 1 gives 6.
    case C::VelCurve: return p <= 0.5 ? 4 * p : 2 + 8 * (p - 0.5);
    case C::Cutoff: return cutoffFromPosition(p);
    case C::Linear: break;
    }
    // Example: Resonance at p = 0.25 gives 5; integer knobs round, so MidiTransp at 0.5 gives 0.
    const double v = k.low + p * (k.high - k.low);
    return k.integer ? std::round(v) : v;
}

double knobPosition(const KnobControl& k, double value)
{
    if (!std::isfinite(value))
        return 0;
    switch (k.curve) {
    case C::Tune: {
        // A stored 0 sits in the middle of its dead band.
        const double raw = value > 0 ? value + 5 : value < 0 ? value - 5 : 0;
        return clamp01((raw + 50) / 100);
    }
    case C::Time:
    case C::ModFreq: return positionFromTime(value);
    case C::Sustain:
        if (!(value > 0))
            return 0;
        // Inverse of the sustain curve: 1/256 gives 1 + 6·(-8)/96 = 0.5.
        return value >= 1 ? 1.0 : clamp01(1 + 6 * std::log2(value) / 96);
    // Example: 4 gives 0.5 + 2/8 = 0.75.
    case C::VelCurve: return clamp01(value <= 2 ? value / 4 : 0.5 + (value - 2) / 8);
    case C::Cutoff: return positionFromCutoff(value);
    case C::Linear: break;
    }
    // Every table's high differs from its low, so this never divides by zero.
    return clamp01((value - k.low) / (k.high - k.low));
}

// The result is measured from `start`, so callers pass the position at the drag's start and the
// total rise so far.
double dragPosition(const KnobControl& k, double start, int rise, bool fine)
{
    const double step = fine ? k.fineStep : k.step;
    if (!k.integer)
        return clamp01(start + rise * step);
    // Whole values only: the value moves when the drag has covered a whole
    // step, in either direction.
    const double range = k.high - k.low;
    // Example: Transp, step 0.1 and range 24. A rise of 15 gives 1.5, which truncates to one whole
    // step and moves the position by 1/24; -15 moves it back by 1/24.
    return clamp01(start + whole(rise * step) / range);
}

ControlMessage knobMessage(int part, const KnobControl& k, double value)
{
    // ModDelay and ModAttack at 0 clear their flag; otherwise a setting with a flag has it set.
    FlagChange flag = settingHasFlag(k.setting) ? FlagChange::Set : FlagChange::Keep;
    if ((k.setting == S::ModDelay || k.setting == S::ModAttack) && value == 0)
        flag = FlagChange::Clear;
    return settingMessage(part, k.setting, value, flag);
}

bool resetMessage(int part, const KnobControl& k, ControlMessage& out)
{
    switch (k.reset) {
    case R::Value: out = settingMessage(part, k.setting, k.resetValue); return true;
    case R::ClearValue: out = settingMessage(part, k.setting, k.resetValue, FlagChange::Clear); return true;
    case R::ToggleFlag: out = flagMessage(part, k.setting, FlagChange::Toggle); return true;
    // Returns false and leaves `out` untouched.
    case R::XFade: return false;
    }
    return false;
}

} // namespace tv
