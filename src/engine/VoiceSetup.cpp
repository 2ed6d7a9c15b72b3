// Everything a voice needs for its whole life, resolved once when it starts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "engine/SoundFontModulators.h"
#include "samples/DiskStream.h"
#include "model/Sample.h"

namespace tv {

namespace {

// The shortest envelope stage a SoundFont may ask for: -12000 timecents,
// 1 ms, which is also what a stage it leaves unset lasts.
constexpr float kSoundFontShortest = 0.001f;

int framesOf(double seconds, float rate)
{
    return int(std::floor(seconds * rate)) & ~3;
}

int stageFrames(double seconds, float rate)
{
    return std::max(framesOf(seconds, rate), 4);
}

// A sound controller (CC 71..75) bends a time around its centre: below 64 it
// shortens toward zero, above it lengthens toward 50 s; not on a voice whose
// zone routes the controller itself.
float scaledTime(const Part& p, const Voice& voice, int controller, float seconds)
{
    const SoundController& c = p.soundCtl[controller - 71];
    if (!c.received || (voice.sfOwnDefaults & (kOwnSoundController71 << (controller - 71))))
        return seconds;
    const float v = float(c.value);
    if (v < 64)
        return seconds * (v / 64) * (v / 64);
    if (v > 64)
        return seconds + ((v - 64) / 64) * ((v - 64) / 64) * (50 - seconds);
    return seconds;
}

// Level share of a key or velocity fade at the edges of a zone's range.
float edgeFade(int t, int low, int high, int fadeIn, int fadeOut)
{
    float f = 1.0f;
    if (fadeIn > 0 && t - low >= 0 && t - low < fadeIn)
        f = float(t - low) / float(fadeIn);
    if (fadeOut > 0 && high - t >= 0 && high - t < fadeOut)
        f *= float(high - t) / float(fadeOut);
    return f;
}

// What a zone's modulators add to a quantity at note-on: nothing on voices
// without modulators to the engine's own targets.
float added(const float* noteOn, int target)
{
    return noteOn ? noteOn[target] : 0.0f;
}

// A zone's own velocity curve: straight lines between its points, from
// (0, 0) to (127, 1) where it names no ends.
float zoneVelocityCurve(const ZoneNoteExtras& x, int velocity)
{
    int lowAt = 0, highAt = 127;
    float low = 0.0f, high = 1.0f;
    for (int i = 0; i < x.velCurvePoints && i < kMaxVelCurvePoints; ++i) {
        const int at = x.velCurveAt[i];
        const float level = float(x.velCurveLevel[i]) / 65535.0f;
        if (at <= velocity && at >= lowAt) {
            lowAt = at;
            low = level;
        }
        if (at >= velocity && at <= highAt) {
            highAt = at;
            high = level;
        }
    }
    if (highAt <= lowAt)
        return velocity >= lowAt ? low : high;
    return low + (high - low) * float(velocity - lowAt) / float(highAt - lowAt);
}

void setUpLevel(const Engine& e, const Part& p, Voice& v, const Zone& z, int velocity, int triggerKind,
                float levelFactor, const float* noteOn)
{
    const float exponent = p.VelocityOverride ? p.Velocity : 2.0f;
    // A zone's own velocity-to-attenuation modulator is the whole velocity
    // curve, unless the part sets one.
    const bool zoneCurve = (v.sfOwnDefaults & kOwnVelocityToLevel) && !p.VelocityOverride;
    float curve = zoneCurve                                               ? 1.0f
                  : z.extras.velCurvePoints > 0 && !p.VelocityOverride ? zoneVelocityCurve(z.extras, velocity)
                                                                          : std::pow(float(velocity) / 127.0f, exponent);
    // Controllers add to the tracking as the note starts (amp_veltrack_onccN).
    const float departure = z.velocityTrackDeparture - added(noteOn, kNoteOnAmpVeltrack) / 100.0f;
    if (departure != 0.0f && !zoneCurve) {
        // Part of the curve: the level lies between full and the curve's,
        // or, tracked backwards, soft notes are the loud ones.
        const float track = std::clamp(1.0f - departure, -1.0f, 1.0f);
        const float away = std::fabs(track) * (1.0f - curve);
        curve = track < 0.0f ? away : 1.0f - away;
    }
    float gain = curve * z.volume;
    const int s = e.VelocitySensitivity;
    if (s == 0)
        gain = 1.0f;
    else if (s != 1000 && s < 16000)
        gain = std::pow(gain, float(s) / 1000.0f);

    if (z.keyFadeIn > 0 || z.keyFadeOut > 0) {
        const float f = edgeFade(v.key + p.MidiTransp, z.keyLow, z.keyHigh, z.keyFadeIn, z.keyFadeOut);
        gain *= z.keyFadeInvert ? 1 - f : f;
    }
    if (z.velFadeIn > 0 || z.velFadeOut > 0) {
        const float f = edgeFade(velocity, z.velLow, z.velHigh, z.velFadeIn, z.velFadeOut);
        gain *= z.velFadeInvert ? 1 - f : f;
    }
    if (triggerKind == kTriggerRelease)
        gain *= levelFactor;
    if (v.sfModulation[kSfAttenuation] != 0.0f)
        gain *= modulatorGain(z, v.sfModulation[kSfAttenuation]);
    v.velocityGain = gain;

    v.volume = partLevel(p, gain, v.sfOwnDefaults);

    bool applied = false;
    v.volume *= controllerCrossfade(z, p, &applied);
    v.ccCrossfade = applied ? 1 : 0;
}

// A SoundFont time scaled by the key: `perKey` timecents for every key
// below 60, shorter above it.
float keyScaled(float seconds, float perKey, int key)
{
    if (perKey == 0)
        return seconds;
    return float(seconds * std::exp2(double(perKey) * double(60 - key) / 1200.0));
}

int playedKey(const Part& p, const Voice& v)
{
    return std::clamp(v.key + p.MidiTransp, 0, 127);
}

// The release time of a voice of the zone in seconds, with what its
// modulators add (`noteOn`).
float releaseSeconds(const Part& p, const Voice& v, const Zone& z, const float* noteOn)
{
    // An SFZ zone's release lengthens or shortens with the velocity.
    const float byVelocity = z.ampByVelocity.release * float(std::clamp(v.velocity, 0, 127)) / 127.0f;
    const float release =
        p.ReleaseOverride ? p.Release : z.ampRelease + added(noteOn, kNoteOnAmpRelease) + byVelocity;
    return std::clamp(scaledTime(p, v, 72, release), 0.001f, 100.0f);
}

// `delayFrames`: how long the sample waits before it starts, the envelope
// with it.
void setUpEnvelope(const Engine& e, const Part& p, Voice& v, const Zone& z, int delayFrames, const float* noteOn)
{
    const float rate = e.sampleRate;
    v.envLevel = 1.0f;
    v.sampleHeldUntil = delayFrames;
    v.attackGain = v.decayGain = 1.0f;
    // An SFZ zone's stages lengthen or shorten with the velocity.
    const AmpEnvelopeByVelocity& byVelocity = z.ampByVelocity;
    const float velocityShare = float(std::clamp(v.velocity, 0, 127)) / 127.0f;
    const float release = releaseSeconds(p, v, z, noteOn);
    v.releaseTime = v.releaseTimeAsSet = release;
    const ZoneNoteExtras& x = z.extras;
    v.pedalController = x.ownPedal ? x.pedalController : 64;
    v.pedalLow = x.ownPedal ? x.pedalLow : 64;
    v.held = pedalDown(p, v) || p.hold2Pedal >= 64;
    v.ampDynamic = x.ampDynamic && z.modulatorCount > 0 && !p.ReleaseOverride;
    if (x.shapedStages) {
        v.shapedStages = x.shapedStages;
        v.attackShape = x.attackShape;
        v.decayShape = x.decayShape;
        v.releaseShape = x.releaseShape;
    }

    float attack = p.AttackOverride ? p.Attack
                 : z.soundFont  ? std::max(z.ampAttack, kSoundFontShortest)
                                : z.ampAttack + added(noteOn, kNoteOnAmpAttack);
    if (!p.AttackOverride)
        attack += byVelocity.attack * velocityShare;
    attack = std::clamp(scaledTime(p, v, 73, attack), 0.0f, 100.0f);
    if (attack >= 0.001f || delayFrames > 0) {
        const int frames = attack >= 0.001f ? stageFrames(attack, rate) : 4;
        v.attackOn = 1;
        v.attackGain = 0;
        v.attackStep = 1.0f / float(frames);
        // The attack line starts below zero by the delay: the stage holds
        // the gain at zero until the line crosses it.
        v.attackX = -float(delayFrames) * v.attackStep;
        v.attackEnd = delayFrames + frames;
        // Where the attack starts above silence, its line starts there.
        if (byVelocity.startLevel > 0.0f && delayFrames == 0) {
            const float start = std::min(byVelocity.startLevel, 1.0f);
            v.attackX = start;
            v.attackStep = (1.0f - start) / float(frames);
        }
    }

    const float sustain = std::clamp(
        p.SustainOverride ? p.Sustain
                          : z.ampSustain + added(noteOn, kNoteOnAmpSustain) / 100.0f + byVelocity.sustain * velocityShare,
        0.0f, 1.0f);
    v.sustainLevel = sustain;
    if (z.soundFont) {
        v.envDecibels = 1;
        v.sustainOctaves = float(std::log2(std::max(double(sustain), 1e-7)));
    }
    if (sustain < 1.0f) {
        float hold = p.HoldOverride ? p.Hold
                   : z.soundFont  ? std::max(z.ampHold, kSoundFontShortest)
                                  : z.ampHold + added(noteOn, kNoteOnAmpHold);
        float decay = p.DecayOverride ? p.Decay : z.ampDecay + added(noteOn, kNoteOnAmpDecay);
        if (!p.HoldOverride)
            hold += byVelocity.hold * velocityShare;
        if (!p.DecayOverride)
            decay += byVelocity.decay * velocityShare;
        if (z.soundFont) {
            hold = keyScaled(hold, z.keyToAmpHold, playedKey(p, v));
            decay = keyScaled(decay, z.keyToAmpDecay, playedKey(p, v));
        }
        hold = std::clamp(hold, 0.0f, 100.0f);
        decay = std::clamp(scaledTime(p, v, 75, decay), 0.001f, 100.0f);
        const double begin = double(hold) + (attack >= 0.001f ? attack : 0.0) + double(delayFrames) / rate;
        v.decayStart = framesOf(begin, rate);
        v.decayEnd = int(std::floor(begin * rate + double(decay) * rate)) & ~3;
        if (v.decayEnd <= v.decayStart)
            v.decayEnd = v.decayStart + 4;
        v.decayOn = 1;
        v.decayX = 1.0f;
        v.decayStep = -1.0f / float(v.decayEnd - v.decayStart);
    }
}

void setUpPitch(const Engine& e, const Part& p, Voice& v, const Zone& z, const Sample& s)
{
    float cents = float(p.Tune + p.Transp * 100);
    if (!p.DrumMode)
        cents += float(z.keyTrack) * float(v.key + p.MidiTransp - z.rootKey) + float(z.coarseTune) * 100.0f +
                 z.fineTune + s.tuneCents;
    cents += v.sfModulation[kSfTune];
    v.basePitchRatio = limitPitchRatio(float(double(s.sampleRate) / e.sampleRate * std::exp2(double(cents) / 1200.0)));
    v.pitchRatio = v.basePitchRatio;
    if (p.pitchBend != 0 && !(v.sfOwnDefaults & kOwnPitchWheel))
        v.pitchRatio = limitPitchRatio(v.pitchRatio * bendRatio(p, &z));
}

void setUpLfo(const Engine& e, const Part& p, Voice& v)
{
    const float rate = e.sampleRate;
    const double perQuarter = p.ModFreq > 0 ? rate / p.ModFreq / 4.0 : rate * 0.2 / 4.0;
    const int quarter = std::max(int(std::floor(perQuarter)) & ~3, 4);
    v.lfoPhase = 0;
    v.lfoPhaseStep = 1.0f / float(quarter);
    v.lfoQuarter = quarter;
    v.lfoStart = p.ModDelayOverride ? int(std::floor(double(p.ModDelay) * rate)) : 0;
    v.lfoNextTurn = v.lfoStart + quarter;
    v.lfoTurns = 0;
    if (p.ModAttack > 0 && p.ModAttackOverride) {
        const int length = stageFrames(p.ModAttack, rate);
        v.lfoAttackOn = 1;
        v.lfoAttackX = 0;
        v.lfoAttackEnd = v.lfoStart + length;
        v.lfoAttackStep = 1.0f / float(length);
    }
    v.lfoDepth = p.ModOff == 2 ? 1.0f : float(p.modWheel) / 127.0f;
    const float pitchCents = partLfoPitchCents(p, v);
    v.lfoPitchDepth = pitchCents / 1200.0f;
    v.lfoAmpDepth = float(p.ModVol) / 60.0f;
    if (pitchCents > 0)
        v.lfoPitchOn = v.lfoOn = 1;
    if (p.ModVol > 0)
        v.lfoAmpOn = v.lfoOn = 1;
    if ((p.ModOff == 0 && p.modWheel == 0) || p.ModOff == 1)
        v.lfoOn = 0;
}

// An LFO frequency of a SoundFont zone within the standard's range, as a
// phase step per frame.
float lfoStep(float hz, float rate)
{
    return std::clamp(hz, 0.0008f, 108.0f) / rate;
}

// A frequency ratio as whole cents within the standard's range.
float ratioCents(float ratio)
{
    if (!(ratio > 0.0f) || ratio == 1.0f)
        return 0.0f;
    return float(std::clamp(std::lround(1200.0 * std::log2(double(ratio))), -12000L, 12000L));
}

void setUpSoundFontModulation(const Engine& e, const Part& p, Voice& v, const Zone& z)
{
    if (!z.soundFont)
        return;
    const float rate = e.sampleRate;
    const float* sums = v.sfModulation;
    v.vibZoneCents = float(z.vibLfoToPitch) + sums[kSfVibratoPitch];
    v.vibCents = soundFontVibratoCents(p, v);
    v.vibStart = framesOf(std::clamp(z.vibLfoDelay, 0.0f, 20.0f), rate);
    v.vibStep = lfoStep(z.vibLfoFreq, rate);
    v.modLfoPitchCents = std::clamp(float(z.modLfoToPitch) + sums[kSfModLfoPitch], -12000.0f, 12000.0f);
    v.modLfoStart = framesOf(std::clamp(z.modLfoDelay, 0.0f, 20.0f), rate);
    v.modLfoStep = lfoStep(z.modLfoFreq, rate);

    // The modulation envelope, to pitch and to the cutoff. The zone keeps
    // the cutoff depths as frequency ratios.
    v.modEnvPitchCents = std::clamp(float(z.modEnvToPitch) + sums[kSfModEnvPitch], -12000.0f, 12000.0f);
    v.modEnvCutoffCents = std::clamp(ratioCents(z.filterEnvRatio) + sums[kSfModEnvCutoff], -12000.0f, 12000.0f);
    v.modLfoCutoffCents = std::clamp(ratioCents(z.lfoCutoffFactor) + sums[kSfModLfoCutoff], -12000.0f, 12000.0f);
    v.modEnvReleaseStart = kNoModEnvRelease;
    v.modEnvReleaseLevel = 1.0f;
    // A controller may give the envelope a depth later.
    if (v.modEnvPitchCents != 0 || v.modEnvCutoffCents != 0 || v.sfModulationFollows) {
        const int key = playedKey(p, v);
        const double delay = std::clamp(z.filterDelay, kSoundFontShortest, 20.0f);
        const double attack = std::clamp(z.filterAttack, kSoundFontShortest, 100.0f);
        const double hold = std::clamp(keyScaled(z.filterHold, z.keyToFilterHold, key), kSoundFontShortest, 100.0f);
        const double decay = std::clamp(keyScaled(z.filterDecay, z.keyToFilterDecay, key), kSoundFontShortest, 100.0f);
        v.modEnvStart = int(delay * rate);
        const int attackFrames = std::max(int(attack * rate), 1);
        v.modEnvAttackStep = 1.0f / float(attackFrames);
        v.modEnvDecayStart = v.modEnvStart + attackFrames + int(hold * rate);
        v.modEnvDecayStep = 1.0f / float(std::max(int(decay * rate), 1));
        v.modEnvSustain = std::clamp(z.filterSustain, 0.0f, 1.0f);
        v.modEnvReleaseStep = 1.0f / float(std::max(int(double(std::clamp(z.filterRelease, 0.0f, 100.0f)) * rate), 1));
    }

    // The modulation LFO on the level, its depth as table steps.
    const double volumeOctaves = std::log2(std::clamp(double(z.lfoVolumeFactor), 1e-5, 1e5));
    v.modLfoVolumeSteps = float((volumeOctaves + double(sums[kSfModLfoVolume]) / 60.0) * 50000.0);
    v.sfAmpOn = v.modLfoVolumeSteps != 0;
    v.sfPitchOn = v.vibCents != 0 || v.modLfoPitchCents != 0 || v.modEnvPitchCents != 0;
}

// The zone's free LFOs and envelopes. An envelope that takes the amplitude
// envelope's place leaves the zone's own one flat, and a release so long
// that the envelope's end, not the release, ends the voice.
void setUpFlex(const Engine& e, Voice& v, const Preset& preset, const Zone& z, int pan)
{
    const std::span<const FlexSource> sources = zoneFlexSources(preset, z);
    if (sources.empty())
        return;
    const float rate = e.sampleRate;
    int moves = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const FlexSource& s = sources[i];
        FlexState& st = v.flexState[i];
        st.releaseAt = kNoModEnvRelease;
        if (s.kind == kFlexLfo) {
            st.start = int(std::ceil(double(std::clamp(s.delay, 0.0f, 100.0f)) * rate));
            st.phase = std::clamp(s.phase, 0.0f, 1.0f);
            st.step = std::clamp(s.freq, 0.0f, 100.0f) / rate;
            st.fadeStep = s.fade > 0.0f ? float(1.0 / (double(s.fade) * rate)) : 0.0f;
        } else if (s.amplitudeEnvelope && !v.flexAmpEnvelope) {
            v.flexAmpEnvelope = int(i) + 1;
            moves |= kFlexMovesGain;
        }
        float depth[kFlexTargets];
        std::copy(std::begin(s.depth), std::end(s.depth), depth);
        if (s.velocityTarget < kFlexTargets && s.velocityDepth != 0.0f) {
            st.velocityDepth = s.velocityDepth * float(std::clamp(v.velocity, 0, 127)) / 127.0f;
            depth[s.velocityTarget] += st.velocityDepth;
        }
        if (depth[kFlexPitch] != 0.0f)
            moves |= kFlexMovesPitch;
        if (depth[kFlexVolume] != 0.0f || depth[kFlexAmplitude] != 0.0f || depth[kFlexPan] != 0.0f)
            moves |= kFlexMovesGain;
        if (depth[kFlexCutoff] != 0.0f || depth[kFlexResonance] != 0.0f)
            moves |= kFlexMovesFilter;
    }
    v.flexSources = sources.data();
    v.flexCount = int(sources.size());
    v.flexRate = rate;
    v.flexPanBase = pan;
    v.flexMoves = moves;
    if (v.flexAmpEnvelope) {
        v.attackOn = v.decayOn = 0;
        v.attackGain = v.decayGain = v.envLevel = 1.0f;
        v.sustainLevel = 1.0f;
        v.sampleHeldUntil = 0;
        v.releaseTime = v.releaseTimeAsSet = 100.0f;
    }
}

} // namespace

float partLfoPitchCents(const Part& p, const Voice& v)
{
    const bool userSet = p.ModPitchOverride || (p.ModOffOverride && p.ModOff == 2);
    return v.zone && v.zone->soundFont && !userSet ? 0.0f : p.ModPitch;
}

float soundFontVibratoCents(const Part& p, const Voice& v)
{
    const int wheel = v.sfOwnDefaults & kOwnWheelToVibrato ? 0 : p.modWheel;
    const int pressure = v.sfOwnDefaults & kOwnPressureToVibrato ? 0 : std::clamp(p.channelPressure, 0, 127);
    const float controllers = 50.0f * float(wheel + pressure) / 128.0f;
    return std::clamp(v.vibZoneCents + controllers, -12000.0f, 12000.0f);
}

void brightnessAndResonance(const Part& p, float& cutoff, float& resonance, bool& on, unsigned ownDefaults)
{
    const SoundController& brightness = p.soundCtl[74 - 71];
    if (brightness.received && !(ownDefaults & (kOwnSoundController71 << 3))) {
        const float x = float(brightness.value);
        if (x < 64) {
            cutoff = (x / 64) * (x / 64) * (cutoff - 50) + 50;
            on = true;
        } else if (x > 64) {
            cutoff += ((x - 64) / 64) * ((x - 64) / 64) * (20000 - cutoff);
        }
    }
    const SoundController& timbre = p.soundCtl[71 - 71];
    if (timbre.received && !(ownDefaults & kOwnSoundController71)) {
        const float x = float(timbre.value);
        if (x < 64)
            resonance = x * resonance / 64;
        else if (x > 64)
            resonance += (x - 64) * (20 - resonance) / 64;
    }
}

namespace {

// The standard's SoundFont cutoff when a zone sets none: 13500 cents.
constexpr float kSoundFontOpenCutoff = 19912.0f;

void setUpFilter(const Engine& e, const Part& p, Voice& v, const Zone& z, int velocity, const float* noteOn)
{
    float m = z.cutoff;
    if (const ZoneStages* stages = v.preset ? zoneStages(*v.preset, z) : nullptr) {
        // SFZ's key and velocity tracking of the voice's own low-pass.
        const ZoneFilter& f = stages->filters[0];
        if (f.type == kFilterLowPass2 && m < 20000)
            m = float(m * std::exp2((double(f.keyTrack) * (playedKey(p, v) - f.keyCenter) +
                                     double(f.velTrack) * std::clamp(velocity, 0, 127) / 127.0) / 1200.0));
    }
    // A SoundFont zone's modulation envelope and LFO move the cutoff on
    // their own (soundFontCutoff) and need the filter even where it is open.
    const bool soundFontCutoff = z.soundFont && (v.modEnvCutoffCents != 0 || v.modLfoCutoffCents != 0);
    if (z.soundFont && !p.FilterVelOverride && !(v.sfOwnDefaults & kOwnVelocityToCutoff)) {
        // The default modulator from velocity to cutoff: down 2400 cents
        // times (1 - velocity / 128). The part's own velocity filtering,
        // when set, takes its place.
        const double cents = -2400.0 * (1.0 - double(std::clamp(velocity, 0, 127)) / 128.0);
        m = float(std::min(m, kSoundFontOpenCutoff) * std::exp2(cents / 1200.0));
    }
    float l = z.resonance;
    if (v.sfModulation[kSfCutoff] != 0.0f || v.sfModulation[kSfResonance] != 0.0f) {
        m = float((z.soundFont ? std::min(m, kSoundFontOpenCutoff) : m) *
                  std::exp2(double(v.sfModulation[kSfCutoff]) / 1200.0));
        // Kept beyond the filter's range: a controller moved later scales
        // it from where the modulators put it, not from the bound.
        if (!z.soundFont)
            v.baseCutoff = m;
        l = std::clamp(l + v.sfModulation[kSfResonance] / 10.0f, 0.0f, 96.0f);
        v.baseResonance = l;
    }
    // So do the free LFOs and envelopes.
    bool on = soundFontCutoff || (v.flexMoves & kFlexMovesFilter);
    if (m < 50) {
        m = 50;
        on = true;
    }
    if (m > 20000) {
        m = 20000;
    } else if (m < 20000) {
        on = true;
        v.cutoffSet = 1;
    }
    v.resonanceSet = l != 0;
    if (p.CutoffOverride) {
        m = p.Cutoff;
        on = true;
    }
    if (p.ResonanceOverride)
        l = p.Resonance;

    // Velocity opens the filter from a share of the cutoff.
    float h = 127, o = 1;
    if (p.FilterVelOverride) {
        h = 0;
        o = p.FilterVel;
    }
    if (p.FilterVelStartOverride)
        h = p.FilterVelStart * 127;
    if (o < 1 && h < 127) {
        const float t = float(velocity) >= h ? ((float(velocity) - h) / (127 - h)) * ((float(velocity) - h) / (127 - h)) : 0;
        v.filterVelocityShare = t;
        const float floor = std::max(o * o * m, 50.0f);
        m = floor + t * (m - floor);
        on = true;
    }

    brightnessAndResonance(p, m, l, on, v.sfOwnDefaults);

    if (p.NoFilter || !on)
        return;
    m = std::clamp(m, 50.0f, 20000.0f);
    float depth = 0;
    if (z.filterEnvRatio != 1.0f && !z.soundFont) {
        const float peak = std::clamp(m * z.filterEnvRatio, 50.0f, 20000.0f);
        if (m < peak) {
            depth = 1 - m / peak;
            m = peak;
        } else {
            depth = peak / m - 1;
        }
    }
    m = std::clamp(m, 50.0f, 20000.0f);
    v.baseCutoff = !z.soundFont && (m >= 20000.0f || m <= 50.0f) && v.sfModulation[kSfCutoff] != 0.0f ? v.baseCutoff : m;
    if (p.FilterDepthOverride)
        depth = p.FilterDepth;
    depth = std::clamp(depth, -1.0f, 1.0f);

    v.filterOn = 1;
    v.sfCutoffOn = soundFontCutoff;
    v.cutoffPos = cutoffToIndex(e, m);
    v.resonancePos = resonanceToIndex(l, z.soundFont);
    v.fenvFactor = v.fenvPeak = v.fenvSustain = 1.0f;
    v.fenvStart = 0;
    if (depth == 0)
        return;

    if (depth < 0) {
        v.fenvStart = 1.0f;
        v.fenvPeak = v.fenvSustain = cutoffToIndex(e, std::max(m * (1 + depth), 50.0f)) / v.cutoffPos;
    } else {
        v.fenvStart = cutoffToIndex(e, std::max(m * (1 - depth), 50.0f)) / v.cutoffPos;
        v.fenvPeak = 1.0f;
    }
    const float rate = e.sampleRate;
    const float attack = std::clamp(
        p.FilterAttackOverride ? p.FilterAttack : z.filterAttack + added(noteOn, kNoteOnFilAttack), 0.0f, 100.0f);
    float holdAsSet = p.FilterHoldOverride ? p.FilterHold : z.filterHold + added(noteOn, kNoteOnFilHold);
    float decayAsSet = p.FilterDecayOverride ? p.FilterDecay : z.filterDecay + added(noteOn, kNoteOnFilDecay);
    if (z.soundFont) {
        holdAsSet = keyScaled(holdAsSet, z.keyToFilterHold, playedKey(p, v));
        decayAsSet = keyScaled(decayAsSet, z.keyToFilterDecay, playedKey(p, v));
    }
    const float hold = std::clamp(attack + holdAsSet, 0.0f, 200.0f) - attack;
    const float decay = std::max(std::clamp(decayAsSet, 0.0f, 100.0f), 0.001f);
    const float sustain = std::clamp(p.FilterSustainOverride ? p.FilterSustain
                                                             : z.filterSustain + added(noteOn, kNoteOnFilSustain) / 100.0f,
                                     0.0f, 1.0f);
    const float release = std::max(
        std::clamp(p.FilterReleaseOverride ? p.FilterRelease : z.filterRelease + added(noteOn, kNoteOnFilRelease),
                   0.0f, 100.0f),
        0.001f);

    const int attackFrames = stageFrames(std::max(attack, 0.001f), rate);
    v.fenvOn = 1;
    v.fenvAttackOn = 1;
    v.fenvAttackEnd = attackFrames;
    v.fenvX = v.fenvStart;
    v.fenvFactor = 1.0f;
    v.fenvStep = (v.fenvPeak - v.fenvStart) / float(attackFrames);

    v.fenvDecayStart = framesOf(double(attack) + hold, rate);
    v.fenvDecayEnd = framesOf(double(attack) + hold + decay, rate);
    if (v.fenvDecayEnd <= v.fenvDecayStart)
        v.fenvDecayEnd = v.fenvDecayStart + 4;
    v.fenvDecayLength = v.fenvDecayEnd - v.fenvDecayStart;
    v.fenvDecayOn = 1;
    v.fenvSustain = v.fenvStart + (v.fenvPeak - v.fenvStart) * sustain;
    v.fenvDecayX = v.fenvPeak;
    v.fenvDecayStep = (v.fenvSustain - v.fenvPeak) / float(v.fenvDecayLength);

    v.fenvReleaseStart = 0;
    v.fenvReleaseEnd = v.fenvReleaseLength = stageFrames(release, rate);
}

} // namespace

int panIndex(const Part& p, int zonePan, unsigned ownDefaults)
{
    const int ccPan = ownDefaults & kOwnPan ? 0 : p.panCC < 127 ? (p.panCC - 64) * 500 / 64 : 500;
    return std::clamp(ccPan + zonePan + p.Panning / 2, -kPanRange, kPanRange);
}

float bendRatio(const Part& p, const Zone* z)
{
    double cents;
    if (z && z->ownBendRange) {
        // Up and down have their own ranges; bend_down is written negative.
        const double b = double(p.pitchBend) / 8192.0;
        cents = b >= 0 ? b * z->bendUpCents : -b * z->bendDownCents;
    } else {
        const int range = p.bendRangeCents || p.bendRangeSemitones ? p.bendRangeCents + p.bendRangeSemitones * 100
                                                                   : p.PitchBend * 100;
        cents = double(p.pitchBend) / 8192.0 * range;
    }
    // A zone may bend in steps (SFZ's bend_step), as a fretted or keyed
    // instrument does.
    if (z && z->extras.bendStep > 1)
        cents = std::round(cents / z->extras.bendStep) * z->extras.bendStep;
    return float(std::exp2(cents / 1200.0));
}

float partLevel(const Part& p, float velocityGain, unsigned ownDefaults)
{
    const int volume = ownDefaults & kOwnVolume ? 127 : p.volumeCC;
    const int expression = ownDefaults & kOwnExpression ? 127 : p.expressionCC;
    const float cc = float(volume) / 127.0f * float(expression) / 127.0f;
    float level = cc * cc * velocityGain;
    if (p.VolGain != 0)
        level *= std::exp2(float(p.VolGain) / 60.0f);
    return level;
}

float controllerCrossfade(const Zone& z, const Part& p, bool* applied)
{
    float gain = 1.0f;
    bool any = false;
    for (int i = 0; i < z.conditionCount && i < kMaxConditions; ++i) {
        const ZoneCondition& c = z.conditions[i];
        if (c.code >= 128)
            continue;
        int a = c.fadeInStart, b = c.fadeInEnd, cs = c.fadeOutStart, d = c.fadeOutEnd;
        if (b > cs) {
            std::swap(a, cs);
            std::swap(b, d);
        }
        // A condition without fade points of its own is a gate, already
        // passed; as a fade it would silence the zone for any value above 0.
        if (!(a || b || cs || d))
            continue;
        any = true;
        const int value = p.ccValue[c.code];
        float f;
        if (value < a || value > d)
            f = 0;
        else if (value < b)
            f = float(value - a) / float(b - a);
        else if (value <= cs)
            f = 1;
        else
            f = 1 - float(value - cs) / float(d - cs);
        f = std::clamp(f, 0.0f, 1.0f);
        if (z.ccFadePower)
            f = std::sqrt(f);
        gain *= c.invert ? 1 - f : f;
    }
    if (applied)
        *applied = any;
    return gain;
}

float cutoffToIndex(const Engine& engine, float hz)
{
    return std::sqrt(2.0f * hz / engine.sampleRate) * 5000.0f;
}

float resonanceToIndex(float dB, bool soundFont)
{
    if (soundFont) { // to the nearest column
        dB = std::clamp(dB, 0.0f, kSoundFontTopResonance);
        const float steps = dB <= kSoundFontFineResonance ? 2.0f * dB : dB + kSoundFontFineResonance;
        return float(kSoundFontResonanceColumn) + steps + 0.5f;
    }
    return std::clamp(5.0f * dB, 0.0f, 100.0f);
}

void startVoiceStream(Engine& e, Voice& v, const Sample& sample)
{
    if (sample.residentFrames >= sample.frames)
        return;
    // Split stereo reads one plane per buffer: its frames are one channel wide.
    const int frameBytes = sample.splitStereo ? bytesPerSample(sample.format) : v.frameBytes;
    VoiceStream* stream = e.streams.take();
    if (stream && beginStream(*stream, e.streams.planeBytes(), frameBytes, sample.residentFrames,
                              sample.streamFile - 1)) {
        stream->fileOffset = sample.fileOffset;
        stream->fileOffsetRight = sample.fileOffsetRight;
        stream->frameBytes = frameBytes;
        stream->frames = sample.frames;
        stream->loops = v.loopOn;
        stream->loopStart = v.loopStart;
        stream->loopEnd = v.loopEnd;
        std::memcpy(stream->loopHead[0], sample.loopHead, kLoopHeadBytes);
        std::memcpy(stream->loopHead[1], sample.loopHeadRight, kLoopHeadBytes);
        stream->split = sample.splitStereo;
        stream->format = sample.format;
        stream->bigEndian = sample.bigEndian;
        // A loop inside the resident frames needs no disk until the voice
        // leaves it (leaveLoop).
        if (v.loopOn && v.loopEnd <= sample.residentFrames)
            stream->nextRequest = kStreamEmpty;
        v.stream = stream;
        v.streamed = 1;
        return;
    }
    e.streams.give(stream);
    // No stream to be had: the voice plays what is in memory and no further.
    v.frames = sample.residentFrames;
    if (v.loopOn && v.loopEnd > v.frames) {
        v.loopOn = 0;
        v.loopStart = 0;
        v.loopEnd = kNoLoopEnd;
    }
}

void leaveLoop(Voice& v)
{
    v.loopEnd = kNoLoopEnd;
    if (VoiceStream* s = v.stream; s && s->loops) {
        s->loops = 0;
        // Plays on to the end of the sample: from the disk once past what is
        // in memory, or past what the buffers hold.
        if (s->nextRequest == kStreamEmpty || s->requestPending) {
            s->nextRequest = std::max(v.residentFrames, v.position);
            s->requestPending = 0;
        }
    }
}

void releaseVoiceStream(Engine& e, Voice& v)
{
    e.streams.give(v.stream);
    v.stream = nullptr;
    v.streamed = 0;
}

namespace {

// A random share of 0..1 from the engine's generator.
float randomShare(Engine& e)
{
    return float(e.nextRandom() & 0xffffff) / float(0x1000000);
}

// What SFZ adds to a note's start: a random start within the sample, a
// random level and pitch above the zone's, and a delay. Returns the delay
// in frames.
int startExtras(Engine& e, Voice& v, const ZoneNoteExtras& x, const Sample& sample, float& gain, float& cents)
{
    if (x.offsetRandom > 0 && sample.frames > 0) {
        // Within what is in memory: a streamed voice reads on from there.
        const int last = std::max(std::min(sample.frames, sample.residentFrames) - 1, 0);
        const int64_t shift = int64_t(e.nextRandom() % (uint32_t(x.offsetRandom) + 1u));
        v.position = int(std::min<int64_t>(int64_t(v.position) + shift, last));
    }
    if (x.ampRandom > 0.0f)
        gain = std::pow(10.0f, randomShare(e) * x.ampRandom / 20.0f);
    if (x.pitchRandom > 0.0f)
        cents = randomShare(e) * x.pitchRandom;
    if (x.startDelay <= 0.0f && x.startDelayRandom <= 0.0f)
        return 0;
    const double seconds = std::clamp(double(x.startDelay) + double(randomShare(e)) * x.startDelayRandom, 0.0, 100.0);
    return framesOf(seconds, e.sampleRate);
}

} // namespace

Voice* startVoice(Engine& e, int partIndex, int key, int velocity, const Preset& preset, Zone& zone,
                  const Sample& sample, int offset, int triggerKind, float levelFactor, int slot)
{
    if (slot < 0) {
        if (partIndex < 0 || partIndex >= kMidiParts || e.blocked[partIndex])
            return nullptr;
        if (e.parts[partIndex].Out > e.extraOutputs)
            e.parts[partIndex].Out = 0;
        slot = allocateVoice(e);
    } else {
        partIndex = kNeutralPart;
    }
    if (slot < 0 || slot >= kVoiceSlots)
        return nullptr;
    const Part& p = e.parts[partIndex];
    Voice& v = e.voices[slot];
    releaseVoiceStream(e, v);
    v = Voice{};

    // Identity and sample.
    v.startStamp = ++e.startCounter;
    v.triggerKind = triggerKind;
    v.part = partIndex;
    v.key = key;
    v.velocity = velocity;
    v.instrument = p.instrument;
    v.preset = &preset;
    v.zone = &zone;
    v.sample = &sample;
    v.outputChannel = 2 * p.Out;
    v.startOffset = std::max(offset, 0) & ~3;
    v.channels = sample.channels;
    v.format = sample.format;
    v.bigEndian = sample.bigEndian;
    v.splitStereo = sample.splitStereo;
    v.frameBytes = sample.splitStereo ? bytesPerSample(sample.format) * 2 : frameBytes(sample);
    v.data = sample.data;
    v.dataRight = sample.dataRight;
    v.residentFrames = sample.residentFrames;
    v.frames = sample.frames;
    v.loopEnd = kNoLoopEnd;
    v.baseCutoff = zone.cutoff;
    v.baseResonance = zone.resonance;
    v.chokeGroup = zone.exclusiveGroup;

    // Play mode and voice group, after the part's overrides.
    if (zone.loopMode == kLoopOneShot || p.OneShotMode == 1 || p.OneShotMode == 2)
        v.playMode = kPlayOneShot;
    v.groupId = zone.polyGroup;
    v.groupLimit = zone.polyLimit;
    v.groupFadeMs = int16_t(zone.fadeTimeMs);
    v.groupKillMode = zone.killMode;
    if (p.OneShotMode == 2) {
        v.groupId = 100;
        v.groupLimit = 1;
        v.groupFadeMs = 10;
        v.groupKillMode = 0;
    }
    if (p.voiceoptions.PolyOverride) {
        v.groupLimit = int16_t(p.voiceoptions.Poly);
        v.groupId = 100;
    }
    if (p.voiceoptions.KillModeOverride)
        v.groupKillMode = int16_t(p.voiceoptions.KillMode);
    if (p.voiceoptions.FadeTimeOverride)
        v.groupFadeMs = int16_t(p.voiceoptions.FadeTime);

    // Loop. Release-trigger voices never loop.
    const int mode = zone.loopMode;
    if (triggerKind == kTriggerNoteOn && v.playMode != kPlayOneShot && (mode == 3 || mode == 4 || mode == 5) &&
        sample.loopStart < sample.loopEnd) {
        v.playMode = mode;
        v.loopOn = 1;
        v.loopStart = std::max(sample.loopStart, 0);
        v.loopEnd = std::min(sample.loopEnd, sample.frames);
        if (v.loopEnd <= 0 || sample.loopStart > sample.frames) {
            v.loopOn = 0;
            v.loopStart = 0;
            v.loopEnd = kNoLoopEnd;
        }
    }

    // A SoundFont zone's own start and end within its sample. A streamed
    // voice that starts past the frames held in memory has its stream read
    // from there on: its first frames come as late as that first read.
    if (zone.soundFont && sample.frames > 0) {
        v.position = std::clamp(zone.startOffset, 0, sample.frames - 1);
        if (zone.end > 0 && zone.end < sample.frames && (!v.loopOn || zone.end >= v.loopEnd))
            v.frames = std::max(zone.end, v.position + 1);
    }

    // The zone's own modulators, summed once for the note; the setups
    // below add them. What only shapes the start (offset, envelope stages)
    // the voice does not keep.
    float sums[kAllTargets];
    const float* noteOn = nullptr;
    // A SoundFont zone whose modulators move its LFOs or envelopes plays
    // a copy of it with them moved; the voice still points at the zone.
    std::optional<Zone> shaped;
    if (zone.modulatorCount > 0) {
        v.sfModulationFollows = sumSoundFontModulators(preset, zone, p, playedKey(p, v), velocity, sums, kAllTargets);
        std::copy(sums, sums + kSfTargets, v.sfModulation);
        if (zone.soundFont && soundFontNoteOnShapes(sums)) {
            shaped.emplace(zone);
            shapeSoundFontZone(*shaped, sums);
        }
        const std::span<const ZoneModulator> own = zoneModulators(preset, zone);
        v.sfOwnDefaults = zone.soundFont ? replacedDefaults(own) : tableOwnedDefaults(own);
        if (!zone.soundFont) {
            noteOn = sums;
            // An offset moves the start within the sample, and never past a
            // loop the voice plays.
            const int offset = int(std::clamp(sums[kNoteOnOffset], 0.0f, float(kVoiceClockLimit)));
            if (offset > 0 && sample.frames > 0)
                v.position = std::min({v.position + offset, sample.frames - 1,
                                       v.loopOn ? std::max(v.loopEnd - 1, 0) : sample.frames - 1});
        }
    }

    // Pan.
    const int pan = panIndex(p, zone.pan + int(v.sfModulation[kSfPan]), v.sfOwnDefaults);
    v.panLeft = e.panLeftAt(pan);
    v.panRight = e.panRightAt(pan);

    // Only a SoundFont zone waits before its attack by its envelope delay:
    // other formats keep that delay for exported banks. SFZ's own start
    // delay holds the sample too.
    const float ampDelay = shaped ? shaped->ampDelay : zone.ampDelay;
    int delayFrames = zone.soundFont ? framesOf(std::clamp(ampDelay, kSoundFontShortest, 20.0f), e.sampleRate) : 0;
    float randomGain = 1.0f, randomCents = 0.0f;
    if (zone.extras.any)
        delayFrames += startExtras(e, v, zone.extras, sample, randomGain, randomCents);

    setUpLevel(e, p, v, zone, velocity, triggerKind, levelFactor, noteOn);
    if (randomGain != 1.0f) {
        v.velocityGain *= randomGain;
        v.volume *= randomGain;
    }
    setUpEnvelope(e, p, v, shaped ? *shaped : zone, delayFrames, noteOn);
    setUpPitch(e, p, v, zone, sample);
    if (randomCents != 0.0f) {
        const float ratio = std::exp2(randomCents / 1200.0f);
        v.basePitchRatio = limitPitchRatio(v.basePitchRatio * ratio);
        v.pitchRatio = limitPitchRatio(v.pitchRatio * ratio);
    }
    setUpLfo(e, p, v);
    setUpSoundFontModulation(e, p, v, shaped ? *shaped : zone);
    setUpFlex(e, v, preset, zone, pan);

    startVoiceStream(e, v, sample);

    setUpFilter(e, p, v, zone, velocity, noteOn);
    setUpStages(e, p, v, preset, zone, velocity, noteOn, e.voiceStages[slot]);
    v.active = 1;
    return &v;
}

void releaseVoice(const Engine& e, Voice& v, int offset)
{
    if (v.held)
        return;
    const int begin = v.elapsed + (std::max(offset, 0) & ~3);
    const int length = stageFrames(v.releaseTime, e.sampleRate);

    if (v.releaseOn) {
        // A release arriving later in this block waits for its frame; one at
        // the block start restarts from where the release has got to.
        if (offset >= 4) {
            v.restartPending = 1;
            v.restartAt = begin;
            v.restartEnd = begin + length;
            return;
        }
        v.envLevel = v.releaseGain;
    } else {
        if (v.attackOn && v.attackEnd > begin)
            v.attackEnd = begin;
        if (v.decayOn) {
            if (v.decayStart >= begin)
                v.decayOn = 0;
            else if (v.decayEnd > begin)
                v.decayEnd = begin;
        }
    }
    v.releaseOn = 1;
    v.releaseStart = begin;
    v.releaseEnd = begin + length;
    v.releaseX = 1.0f;
    v.releaseStep = -1.0f / float(length);
    for (int i = 0; i < v.flexCount; ++i)
        v.flexState[i].releaseAt = std::min(v.flexState[i].releaseAt, begin);
    if (v.modEnvAttackStep > 0.0f && v.modEnvReleaseStart > begin) {
        v.modEnvReleaseLevel = modEnvLevelAt(v, begin);
        v.modEnvReleaseStart = begin;
    }
}

bool pedalDown(const Part& p, const Voice& v)
{
    const int c = v.pedalController & 127;
    return (c == 64 ? p.sustainPedal : p.ccValue[c]) >= v.pedalLow;
}

float heldReleaseTime(const Engine& e, const Voice& v)
{
    if (!v.ampDynamic || !v.zone || !v.preset || v.restartLinear)
        return v.releaseTimeAsSet;
    const Part& p = e.parts[v.part];
    float sums[kAllTargets];
    sumSoundFontModulators(*v.preset, *v.zone, p, playedKey(p, v), v.velocity, sums, kAllTargets);
    return releaseSeconds(p, v, *v.zone, sums);
}

void dynamicEnvelopesChanged(Engine& e, int part)
{
    for (int s = 0; s < e.voiceHighWater; ++s) {
        Voice& v = e.voices[s];
        if (!v.active || v.part != part || !v.ampDynamic || v.restartLinear)
            continue;
        const float seconds = heldReleaseTime(e, v);
        if (seconds == v.releaseTime)
            continue;
        v.releaseTime = seconds;
        if (!v.releaseOn || v.restartPending)
            continue;
        // The rest of a running release goes on at the pace of the new
        // time from where it has got to, from the block's start: a release
        // stage that began in an earlier block scales every frame of this
        // one. One still to begin takes the new time whole.
        const int length = stageFrames(seconds, e.sampleRate);
        if (v.releaseStart >= v.elapsed) {
            v.releaseEnd = v.releaseStart + length;
            v.releaseStep = -1.0f / float(length);
            continue;
        }
        const float x = v.releaseX;
        if (!(x > 0.0f))
            continue;
        const int rest = std::max(int(x * float(length)) & ~3, 4);
        v.releaseStart = v.elapsed;
        v.releaseEnd = v.elapsed + rest;
        v.releaseStep = -x / float(rest);
    }
}

void cutVoice(const Engine& e, Voice& v, float fadeSeconds, int offset)
{
    v.held = 0;
    v.restartLinear = 1;
    v.releaseTime = fadeSeconds;
    releaseVoice(e, v, offset);
}

void releaseFilterEnvelope(Voice& v)
{
    if (!v.filterOn || v.fenvReleaseLength == 0)
        return;
    const int begin = v.elapsed;
    if (v.fenvAttackOn && v.fenvAttackEnd > begin)
        v.fenvAttackEnd = begin;
    if (v.fenvDecayOn) {
        if (v.fenvDecayStart >= begin) {
            v.fenvDecayOn = 0;
            v.fenvSustain = v.fenvPeak;
        } else if (v.fenvDecayEnd > begin) {
            v.fenvDecayEnd = begin;
        }
    }
    v.fenvReleaseStart = begin;
    v.fenvReleaseOn = 1;
    v.fenvOn = 1;
    v.fenvReleaseEnd = begin + v.fenvReleaseLength;
    v.fenvReleaseX = v.fenvSustain;
    v.fenvFactor = 1.0f;
    v.fenvReleaseStep = (v.fenvStart - v.fenvSustain) / float(v.fenvReleaseLength);
}

} // namespace tv
