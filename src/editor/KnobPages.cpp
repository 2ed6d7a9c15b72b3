/*
 * Builds what each knob page shows for the selected part: the label, the pointer position 0..1,
 * the value text and whether the part's own value overrides the instrument's. knobShownOwnPosition
 * places each pointer on that setting's own scale. knobShown then replaces the position with the
 * one knobPosition gives for the knob's control, so display and drag share one curve. The time and
 * cutoff curves are piecewise-linear tables: along walks them from position to value and back
 * walks them in reverse. pageButtonText gives the page switch's label and its lit state.
 */
#include "editor/KnobPages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/KnobControls.h"

namespace tv {

KnobShown knobShownOwnPosition(int page, int index, const Part& p);

namespace {

// One corner of a piecewise-linear curve: position p and the value v it stands for. Positions must
// rise from 0 to 1 along a table.
struct Point {
    double p, v;
};
// Example: position 0.5 gives 3 s, and 0.5625 lies halfway between 3 and 6, giving 4.5 s.
constexpr Point kTime[] = {{0, 0},     {0.125, 0.2}, {0.25, 1},   {0.375, 2},  {0.5, 3},
                           {0.625, 6}, {0.75, 9},    {0.875, 21}, {0.98, 41},  {1, 50}};
// The first two points are both 50 Hz, so every position up to 0.0125 reads 50 Hz, and back maps
// 50 Hz to position 0.
constexpr Point kCutoff[] = {{0, 50}, {0.0125, 50}, {0.25, 1000}, {0.5, 3500}, {0.75, 6000}, {1, 20000}};

// Interpolates inside the first segment whose end position is at or above p. For example, kCutoff
// at 0.375 lies in 0.25..0.5, giving 1000 + 2500 × 0.5 = 2250 Hz.
template <size_t N>
double along(const Point (&curve)[N], double p)
{
    // Written as !(p > 0) so that NaN gives the first value as well.
    if (!(p > 0))
        return curve[0].v;
    if (p >= 1)
        return curve[N - 1].v;
    for (size_t i = 1; i < N; ++i)
        if (p <= curve[i].p)
            return curve[i - 1].v + (curve[i].v - curve[i - 1].v) * (p - curve[i - 1].p) / (curve[i].p - curve[i - 1].p);
    return curve[N - 1].v;
}

// The inverse of along. It skips segments whose value does not rise, so the division never meets a
// zero span; 2250 Hz comes back as 0.375. NaN, or a value at or below the first point, gives 0.
template <size_t N>
double back(const Point (&curve)[N], double v)
{
    if (!(v > curve[0].v))
        return 0;
    if (v >= curve[N - 1].v)
        return 1;
    for (size_t i = 1; i < N; ++i)
        if (v <= curve[i].v && curve[i].v > curve[i - 1].v)
            return curve[i - 1].p + (curve[i].p - curve[i - 1].p) * (v - curve[i - 1].v) / (curve[i].v - curve[i - 1].v);
    return 1;
}

// Any non-finite input, +infinity included, gives 0 rather than 1.
double clamp01(double p)
{
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0;
}

// Longer text is cut to the 47 characters the buffer holds.
std::string format(const char* f, double v)
{
    char text[48];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

std::string signedInt(int v)
{
    // Zero is written without a sign, since "%+.0f" would print "+0".
    return v == 0 ? "0" : format("%+.0f", v);
}

// Times below a second in milliseconds, as envelope times are read.
std::string timeText(double seconds)
{
    // For example, 12 s reads "12.0 s", 2.5 s "2.50 s", 0.25 s "250 ms" and 0.0052 s "5.2 ms".
    if (seconds >= 1)
        return format(seconds >= 10 ? "%.1f s" : "%.2f s", seconds);
    const double ms = seconds * 1000;
    return format(ms < 10 ? "%.1f ms" : "%.0f ms", ms);
}

KnobShown timeKnob(const char* label, float seconds, int userSet)
{
    // The pointer follows the time curve; the override flag counts as user-set when it is nonzero.
    return {label, positionFromTime(seconds), timeText(seconds), userSet != 0};
}

std::string semitones(int v)
{
    return signedInt(v) + " st";
}

// Uses 6 dB per doubling across 96 dB: a level of 0.5 is −6 dB, giving 1 − 6/96 = 0.9375. Zero,
// negative or NaN levels give 0.
double sustainPosition(float level)
{
    if (!(level > 0))
        return 0;
    if (level >= 1)
        return 1;
    return clamp01(1 + 6 * std::log2(double(level)) / 96);
}

} // namespace

double timeFromPosition(double p)
{
    return along(kTime, p);
}

double positionFromTime(double seconds)
{
    return back(kTime, seconds);
}

double cutoffFromPosition(double p)
{
    return along(kCutoff, p);
}

double positionFromCutoff(double hz)
{
    return back(kCutoff, hz);
}

const char* knobPageName(int page)
{
    // Any page other than tuning and modulation reads as the filter page, out-of-range numbers
    // included.
    switch (page) {
    case kPageTuning: return "Amp / Tune";
    case kPageModulation: return "Modulation";
    default: return "Filter";
    }
}

// Each count matches the cases of that page in knobShownOwnPosition, where the last index falls to
// the default branch.
int knobCount(int page)
{
    switch (page) {
    case kPageTuning: return 9;
    case kPageModulation: return 7;
    default: return 10;
    }
}

// Each position follows that setting's stored range. Entries built without a fourth field keep
// KnobShown's default userSet of true, and any index past the page's count lands in its default
// case.
KnobShown knobShownOwnPosition(int page, int index, const Part& p)
{
    if (page == kPageTuning) {
        switch (index) {
        // −60..60 semitones: for example, +12 gives 72/120 = 0.6.
        case 0: return {"Transp", clamp01((p.MidiTransp + 60) / 120.0), semitones(p.MidiTransp)};
        case 1: return {"Coarse", clamp01((p.Transp + 12) / 24.0), semitones(p.Transp)};
        case 2: return {"Tune", clamp01((p.Tune + 50) / 100.0), signedInt(p.Tune) + " cents"};
        case 3: return timeKnob("Attack", p.Attack, p.AttackOverride);
        case 4: return timeKnob("Hold", p.Hold, p.HoldOverride);
        case 5: return timeKnob("Decay", p.Decay, p.DecayOverride);
        case 6: {
            // The knob's scale: 6 dB per doubling.
            const double shown = p.Sustain > 0 ? 6 * std::log2(double(p.Sustain)) : -96;
            return {"Sustain", sustainPosition(p.Sustain), format("%.1f dB", std::max(-96.0, shown)),
                    p.SustainOverride != 0};
        }
        case 7: return timeKnob("Release", p.Release, p.ReleaseOverride);
        default: {
            const double v = p.Velocity;
            // Two slopes meeting at the middle: 1 gives 0.25, 2 gives 0.5 and 6 gives 1.
            const double pos = v <= 2 ? v / 4 : 0.5 + (v - 2) / 8;
            return {"Vel.Curve", clamp01(pos), format("x%.2f", v), p.VelocityOverride != 0};
        }
        }
    }
    if (page == kPageModulation) {
        switch (index) {
        // The frequency is placed on the time curve as a number: for example, 3 Hz sits at 0.5.
        case 0: return {"Freq.", positionFromTime(p.ModFreq), format("%.3f Hz", p.ModFreq), p.ModFreqOverride != 0};
        case 1: return timeKnob("Delay", p.ModDelay, p.ModDelayOverride);
        case 2: return timeKnob("Attack", p.ModAttack, p.ModAttackOverride);
        case 3: return {"Pitch", clamp01(p.ModPitch / 1200.0), format("%.0f cents", std::trunc(p.ModPitch)), p.ModPitchOverride != 0};
        // Stored in tenths of a dB: 120 reads "+12.0 dB" at the top position.
        case 4: return {"Volume", clamp01(p.ModVol / 120.0), format("%+.1f dB", p.ModVol / 10.0), p.ModVolOverride != 0};
        case 5: return {"Pitch Bend", clamp01(p.PitchBend / 24.0), format("%.0f st", p.PitchBend)};
        default: return {"Loop X-Fade", clamp01(p.XFade / 2000.0), format("%.0f smp", p.XFade)};
        }
    }
    switch (index) {
    case 0: return {"Cutoff", positionFromCutoff(p.Cutoff), format("%.0f Hz", std::trunc(p.Cutoff)), p.CutoffOverride != 0};
    case 1: return {"Reso", clamp01(p.Resonance / 20.0), format("%.1f dB", p.Resonance), p.ResonanceOverride != 0};
    case 2: return timeKnob("Attack", p.FilterAttack, p.FilterAttackOverride);
    case 3: return timeKnob("Hold", p.FilterHold, p.FilterHoldOverride);
    case 4: return timeKnob("Decay", p.FilterDecay, p.FilterDecayOverride);
    case 5: return {"Sustain", clamp01(p.FilterSustain), format("%.0f %%", 100 * p.FilterSustain), p.FilterSustainOverride != 0};
    case 6: return timeKnob("Release", p.FilterRelease, p.FilterReleaseOverride);
    // Depth −1..1 maps to 0..1: −1 gives 0 and 0 gives the middle.
    case 7: return {"Depth", clamp01(p.FilterDepth / 2 + 0.5), format("%+.0f %%", 100 * p.FilterDepth), p.FilterDepthOverride != 0};
    case 8: return {"Velocity", clamp01(p.FilterVel), format("%.0f %%", 100 * p.FilterVel), p.FilterVelOverride != 0};
    default: return {"Vel.Start", clamp01(p.FilterVelStart), format("%.0f %%", 100 * p.FilterVelStart), p.FilterVelStartOverride != 0};
    }
}

KnobShown knobShown(int page, int index, const Part& p)
{
    // Placed by the same curve a drag moves along, so a knob never jumps
    // when the value it set comes back from the engine.
    KnobShown shown = knobShownOwnPosition(page, index, p);
    // Knobs without a control keep the position knobShownOwnPosition gave.
    if (const KnobControl* k = knobControl(page, index))
        shown.position = knobPosition(*k, partSettingValue(p, k->setting));
    return shown;
}

std::string pageButtonText(int page, const Part& p, bool& active)
{
    if (page == kPageTuning) {
        // active is set in every branch before the label returns.
        active = p.DrumMode != 0;
        return "Drum Mode";
    }
    if (page == kPageModulation) {
        active = p.ModOff != 0;
        // Only 1 and 2 have their own labels; any other value reads as the wheel, while active is
        // true for any nonzero value.
        return p.ModOff == 1 ? "LFO Off" : p.ModOff == 2 ? "LFO Full" : "LFO: Wheel";
    }
    // The label says the state: a lit switch alone left the user guessing
    // whether lit meant the font's filter or none.
    active = p.NoFilter != 0;
    return active ? "Filter: bypassed" : "Filter: font";
}

} // namespace tv
