/*
 * Builds and resets part records. setPartDefaults zeroes the whole record, sets the nonzero
 * defaults and ends with resetControllers, so the MIDI state starts as on a fresh channel.
 * resetPartOverrides clears the user flags of the envelope, filter and LFO settings and puts their
 * values back to the same neutral numbers. showPresetValues then fills each amp and filter
 * envelope value the user does not override with the midpoint of the selected preset's zones, and
 * the LFO switch from the preset's default.
 */
#include "engine/Part.h"

#include <algorithm>
#include <cstring>

namespace tv {

void setPartDefaults(Part& p)
{
    // The zero covers every field not set below, including a null instrument, so preset() returns
    // null until an instrument is attached.
    std::memset(&p, 0, sizeof p);
    p.PatchStreaming = -1;
    p.AdvImport.MemAlloc = 1;
    p.AdvImport.Dynamic = 1;
    p.AdvImport.Length = 1.0f;
    p.AdvImport.VelH = 127;
    p.AdvImport.KeyH = 127;
    p.voiceoptions.Poly = 256;
    p.voiceoptions.KillMode = 1;
    p.voiceoptions.FadeTime = 10;
    p.Sustain = 1.0f;
    p.Velocity = 2.0f;
    p.PitchBend = 2;
    p.ModFreq = 5.0f;
    p.ModPitch = 100.0f;
    p.Cutoff = 20000.0f;
    p.FilterSustain = 1.0f;
    // Last, so the controller fields zeroed by the memset get their rest values.
    resetControllers(p);
}

void resetControllers(Part& p)
{
    // Every controller is zeroed, then the ones whose rest value is not zero are set: 7 and 11 to
    // 127, 8 and 10 to the centre 64.
    std::fill(std::begin(p.ccValue), std::end(p.ccValue), 0);
    // Each summary field and its ccValue slot get the same value, so either reads the same.
    p.volumeCC = p.ccValue[7] = 127;
    p.expressionCC = p.ccValue[11] = 127;
    p.panCC = p.ccValue[10] = 64;
    p.ccValue[8] = 64;
    p.modWheel = p.ccValue[1] = 0;
    // The five sound controllers, CC 71 to 75, start centred at 64 and not yet received.
    for (int i = 0; i < 5; ++i) {
        p.soundCtl[i] = {64, 0};
        p.ccValue[71 + i] = 64;
    }
    p.pitchBend = 0;
    p.sustainPedal = 0;
    p.hold2Pedal = 0;
    p.bendRangeSemitones = 0;
    p.bendRangeCents = 0;
}

void resetPartOverrides(Part& p)
{
    // Velocity and its flag, volume, pan, tuning and the voice options are left as they are.
    p.XFade = 0;
    p.AttackOverride = p.HoldOverride = p.DecayOverride = p.SustainOverride = p.ReleaseOverride = 0;
    p.CutoffOverride = p.ResonanceOverride = 0;
    p.FilterAttackOverride = p.FilterHoldOverride = p.FilterDecayOverride = 0;
    p.FilterSustainOverride = p.FilterReleaseOverride = 0;
    p.FilterDepthOverride = p.FilterVelOverride = p.FilterVelStartOverride = 0;
    p.ModFreqOverride = p.ModDelayOverride = p.ModPitchOverride = p.ModVolOverride = p.ModAttackOverride = 0;
    p.ModOffOverride = 0;
    p.NoFilter = 0;

    // The same numbers setPartDefaults leaves, so these fields match a fresh part.
    p.Attack = p.Hold = p.Decay = p.Release = 0;
    p.Sustain = 1.0f;
    p.Cutoff = 20000.0f;
    p.Resonance = 0;
    p.FilterAttack = p.FilterHold = p.FilterDecay = 0;
    p.FilterSustain = 1.0f;
    p.FilterRelease = 0;
    p.FilterDepth = p.FilterVel = p.FilterVelStart = 0;
    p.ModFreq = 5.0f;
    p.ModDelay = 0;
    p.ModPitch = 100.0f;
    p.ModAttack = 0;
    p.ModVol = 0;
    p.ModOff = 0;
}

namespace {

// Sets the part's value to the middle of the zones' range unless the part
// overrides it.
template <typename Get>
void showMiddle(const Preset& preset, int overridden, float& value, Get get)
{
    // An overridden value is the user's own and stays.
    if (overridden)
        return;
    // Starts from zone 0, so the caller must ensure at least one zone. Example: attacks 0.1, 0.5
    // and 0.3 give lo 0.1, hi 0.5 and a shown value of 0.3.
    float lo = get(preset.zones[0]);
    float hi = lo;
    for (int i = 1; i < preset.zoneCount; ++i) {
        const float v = get(preset.zones[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    value = (lo + hi) / 2;
}

} // namespace

void showPresetValues(Part& p)
{
    const Preset* preset = p.preset();
    // No instrument, no preset table or a PresetNr out of range: nothing changes.
    if (!preset)
        return;
    // A preset without zones leaves the envelope values as they are but still sets ModOff below.
    if (preset->zoneCount > 0 && preset->zones) {
        const Preset& s = *preset;
        showMiddle(s, p.AttackOverride, p.Attack, [](const Zone& z) { return z.ampAttack; });
        showMiddle(s, p.HoldOverride, p.Hold, [](const Zone& z) { return z.ampHold; });
        showMiddle(s, p.DecayOverride, p.Decay, [](const Zone& z) { return z.ampDecay; });
        showMiddle(s, p.SustainOverride, p.Sustain, [](const Zone& z) { return z.ampSustain; });
        showMiddle(s, p.ReleaseOverride, p.Release, [](const Zone& z) { return z.ampRelease; });
        showMiddle(s, p.CutoffOverride, p.Cutoff, [](const Zone& z) { return z.cutoff; });
        showMiddle(s, p.ResonanceOverride, p.Resonance, [](const Zone& z) { return z.resonance; });
        showMiddle(s, p.FilterAttackOverride, p.FilterAttack, [](const Zone& z) { return z.filterAttack; });
        showMiddle(s, p.FilterHoldOverride, p.FilterHold, [](const Zone& z) { return z.filterHold; });
        showMiddle(s, p.FilterDecayOverride, p.FilterDecay, [](const Zone& z) { return z.filterDecay; });
        showMiddle(s, p.FilterSustainOverride, p.FilterSustain, [](const Zone& z) { return z.filterSustain; });
        showMiddle(s, p.FilterReleaseOverride, p.FilterRelease, [](const Zone& z) { return z.filterRelease; });
    }
    // The preset's LFO default maps to 1 (LFO off) or 0 (mod wheel sets the depth), unless the
    // user overrides it.
    if (!p.ModOffOverride)
        p.ModOff = preset->lfoOffByDefault ? 1 : 0;
}

} // namespace tv
