/*
 * Turns MIDI control changes, program changes and pitch bend into part state, then retargets the
 * part's active voices. controlChange stores the clamped value and dispatches to the *Changed
 * functions, which walk the part's voices through forPartVoices. Most of them start ramps made of
 * a target, a per-frame step and an end frame counted from the voice's elapsed frames. Ramp
 * lengths come from millisecond settings, the sample rate or the block size, and are rounded down
 * to a multiple of 4 with a floor of 4.
 */
#include "engine/Controllers.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/SoundFontModulators.h"
#include "engine/Voices.h"

namespace tv {

namespace {

int rampFrames(double frames)
{
    // Floors, clears the low two bits and never goes below 4, so the step divisions never divide
    // by zero; e.g. 10 ms at 44100 Hz is 441 frames, which becomes 440.
    return std::max(int(std::floor(frames)) & ~3, 4);
}

int volumeRamp(const Engine& e)
{
    return rampFrames(double(e.SmoothVolumeController) * e.sampleRate / 1000.0);
}

int crossfadeRamp(const Engine& e)
{
    return rampFrames(double(e.SmoothCrossfadeController) * e.sampleRate / 1000.0);
}

// Pitch bend and filter changes: a block, or 50 ms when that is shorter.
int shortRamp(const Engine& e)
{
    // E.g. a block of 512 at 48000 Hz gives min(512, 2400), so 512 frames.
    return rampFrames(std::min<double>(e.blockSize, std::floor(0.05 * e.sampleRate)));
}

int modRamp(const Engine& e)
{
    // Half a block: 512 gives 256.
    return rampFrames(e.blockSize / 2);
}

bool valid(int part)
{
    return part >= 0 && part < kMidiParts;
}

template <typename F>
void forPartVoices(Engine& e, int part, F f)
{
    // Only slots below voiceHighWater are scanned, and inactive voices or those of other parts are
    // skipped.
    for (int i = 0; i < e.voiceHighWater; ++i) {
        Voice& v = e.voices[i];
        if (v.active && v.part == part)
            f(v);
    }
}

} // namespace

void controlChange(Engine& e, int partIndex, int controller, int value, int offset)
{
    // An out-of-range part or controller, or a controller switched off in MidiFilter, is ignored
    // before anything is stored.
    if (!valid(partIndex) || controller < 0 || controller > 127 || e.MidiFilter[controller])
        return;
    Part& p = e.parts[partIndex];
    value = std::clamp(value, 0, 127);
    // The old value is kept so that the triggers and the preset hooks below fire only on a real
    // change; a repeated value is still stored.
    const int before = p.ccValue[controller];
    p.ccValue[controller] = value;
    if (value != before)
        controllerTriggers(e, partIndex, controller, value, offset);
    bool level = false;
    switch (controller) {
    case 0:
        if (e.ReceiveProgramChanges)
            p.bankSelect = value * 128 + (p.bankSelect & 127);
        break;
    case 32:
        if (e.ReceiveProgramChanges)
            p.bankSelect = (p.bankSelect & 0xFF80) + value;
        break;
    case 1:
        if (p.modWheel != value) {
            p.modWheel = value;
            modWheelChanged(e, partIndex);
            vibratoControllersChanged(e, partIndex);
        }
        break;
    case 6:
        // Data entry sets the bend range only while CC 101 and CC 100 are both 0; coarse is capped
        // at 24 semitones and fine at 100 cents.
        if (p.ccValue[100] == 0 && p.ccValue[101] == 0)
            p.bendRangeSemitones = std::min(value, 24);
        break;
    case 38:
        if (p.ccValue[100] == 0 && p.ccValue[101] == 0)
            p.bendRangeCents = std::min(value, 100);
        break;
    case 7:
        if (p.volumeCC != value) {
            p.volumeCC = value;
            // Volume and expression only flag a level change here; it is applied once at the end,
            // together with any crossfade controller of the preset.
            level = true;
        }
        break;
    case 10:
        if (p.panCC != value) {
            p.panCC = value;
            panChanged(e, partIndex);
        }
        break;
    case 11:
        if (p.expressionCC != value) {
            p.expressionCC = value;
            level = true;
        }
        break;
    case 64:
        if (p.sustainPedal != value) {
            p.sustainPedal = value;
            sustainChanged(e, partIndex, offset);
        }
        break;
    case 69:
        if (p.hold2Pedal != value) {
            p.hold2Pedal = value;
            hold2Changed(e, partIndex);
        }
        break;
    case 71:
    case 72:
    case 73:
    case 74:
    case 75: {
        SoundController& c = p.soundCtl[controller - 71];
        // The first message for a sound controller is taken even when it equals the stored value,
        // which marks it received; only 71 and 74 retarget the filter, and only when the value
        // moved.
        if (c.value != value || !c.received) {
            const bool changed = c.value != value;
            c.value = value;
            c.received = 1;
            if (changed && (controller == 71 || controller == 74))
                filterControllersChanged(e, partIndex);
        }
        break;
    }
    case 120:
        allSoundOff(e, partIndex, offset);
        break;
    case 123:
        allNotesOff(e, partIndex, offset);
        break;
    case 121:
        // After the reset, pan, level, modulation, filter and bend are recomputed for every active
        // voice of the part.
        resetControllers(p);
        panChanged(e, partIndex);
        levelChanged(e, partIndex, 121);
        modWheelChanged(e, partIndex);
        filterControllersChanged(e, partIndex);
        bendChanged(e, partIndex);
        break;
    default:
        break;
    }
    const Preset* preset = p.preset();
    // Presets with pedals of their own hear every changed controller except 64, which goes through
    // sustainChanged above.
    if (preset && preset->hasOwnPedals && controller != 64 && value != before)
        pedalMoved(e, partIndex, controller, offset);
    if (preset && preset->hasDynamicEnvelopes && value != before)
        dynamicEnvelopesChanged(e, partIndex);
    if (level || (preset && preset->crossfadeControllers[controller]))
        levelChanged(e, partIndex, controller);
    // The modulation wheel's own change already summed them again.
    if (controller != 1)
        soundFontModulatorsChanged(e, partIndex);
}

void programChange(Engine& e, int partIndex, int program)
{
    // Program changes are ignored unless ReceiveProgramChanges is on; the program is clamped to
    // 0..127 before the preset is chosen.
    if (!valid(partIndex) || !e.ReceiveProgramChanges)
        return;
    e.parts[partIndex].lastProgram = std::clamp(program, 0, 127);
    selectPreset(e, partIndex);
}

int presetForProgram(const Instrument& in, int bank, int program, bool drums, bool* exact)
{
    const Preset* presets = in.presets;
    const int count = in.presetCount;
    int chosen = -1;
    // Drums take the bank-128 preset with the highest program not above the request, with ties
    // going to the earliest; e.g. drum programs 0, 8 and 16 with a request for 10 pick 8.
    if (drums) {
        for (int i = 0; i < count; ++i)
            if (presets[i].bank == 128 && presets[i].program <= program &&
                (chosen < 0 || program - presets[i].program < program - presets[chosen].program))
                chosen = i;
    } else {
        for (int i = 0; i < count && chosen < 0; ++i)
            if (presets[i].bank == bank && presets[i].program == program)
                chosen = i;
    }
    // Fallbacks in order: bank 0 with the program, then any bank with the program, then the preset
    // with the lowest bank·65536+program.
    for (int i = 0; i < count && chosen < 0; ++i)
        if (presets[i].bank == 0 && presets[i].program == program)
            chosen = i;
    for (int i = 0; i < count && chosen < 0; ++i)
        if (presets[i].program == program)
            chosen = i;
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < count; ++i)
            if (int64_t(presets[i].bank) * 65536 + presets[i].program <
                int64_t(presets[chosen].bank) * 65536 + presets[chosen].program)
                chosen = i;
    }
    // With no presets the result is 0 and exact is false; exact compares the pick with the
    // requested bank and program, so a drum pick below the program is not exact.
    if (exact)
        *exact = count > 0 && presets[chosen].bank == bank && presets[chosen].program == program;
    return chosen;
}

void selectPreset(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    Part& part = e.parts[partIndex];
    const Instrument* in = part.instrument;
    // Without at least two presets there is nothing to choose, and the part keeps its current one.
    if (!in || !in->presets || in->presetCount < 2)
        return;
    const int bank = part.bankSelect;
    // Part index 9 counts as drums only while program changes are received; bank 128 always does.
    const bool drums = (e.ReceiveProgramChanges && partIndex == 9) || bank == 128;
    const int chosen = presetForProgram(*in, bank, part.lastProgram, drums);
    // Overrides are cleared only when the preset really changes.
    if (chosen != part.PresetNr) {
        part.PresetNr = chosen;
        resetPartOverrides(part);
        showPresetValues(part);
    }
}

void pitchBendChange(Engine& e, int partIndex, int low7, int high7)
{
    if (!valid(partIndex))
        return;
    // The two 7-bit bytes form a value centred on 64/0: high 64 low 0 is 0, high 0 low 0 is -8192,
    // and 8191 (127/127) is raised to 8192 so full up matches full down.
    int v = ((high7 & 127) - 64) * 128 + (low7 & 127);
    if (v <= -8192)
        v = -8192;
    if (v >= 8191)
        v = 8192;
    if (v != e.parts[partIndex].pitchBend) {
        e.parts[partIndex].pitchBend = v;
        bendChanged(e, partIndex);
        soundFontModulatorsChanged(e, partIndex);
    }
}

void panChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    const int length = volumeRamp(e);
    forPartVoices(e, partIndex, [&](Voice& v) {
        // The index sums the zone's pan and the SoundFont pan modulation; both channels then ramp
        // from their current gains over the volume ramp.
        const int i = panIndex(p, (v.zone ? v.zone->pan : 0) + int(v.sfModulation[kSfPan]), v.sfOwnDefaults);
        v.panTargetLeft = e.panLeftAt(i);
        v.panTargetRight = e.panRightAt(i);
        v.panRampOn = 1;
        v.panRampEnd = v.elapsed + length;
        v.panStepLeft = (v.panTargetLeft - v.panLeft) / float(length);
        v.panStepRight = (v.panTargetRight - v.panRight) / float(length);
    });
}

void levelChanged(Engine& e, int partIndex, int controller)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    // These controllers always use the volume ramp; the crossfade ramp is used only when a
    // crossfade was applied because of some other controller.
    const bool plain = controller == 7 || controller == 10 || controller == 11 || controller == 121;
    forPartVoices(e, partIndex, [&](Voice& v) {
        float g = partLevel(p, v.velocityGain, v.sfOwnDefaults);
        bool applied = false;
        if (v.ccCrossfade && v.zone)
            g *= controllerCrossfade(*v.zone, p, &applied);
        const int length = applied && !plain ? crossfadeRamp(e) : volumeRamp(e);
        // An unchanged gain leaves any running ramp alone.
        if (g != v.volume) {
            v.volumeRampOn = 1;
            v.volumeRampEnd = v.elapsed + length;
            v.volumeStep = (g - v.volume) / float(length);
            v.volumeTarget = g;
        }
    });
}

void bendChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    const float m = bendRatio(p);
    const int length = shortRamp(e);
    forPartVoices(e, partIndex, [&](Voice& v) {
        // Every voice of the part restarts its glide, even when the target is unchanged, in which
        // case the step is 0.
        v.glideOn = 1;
        v.glideEnd = v.elapsed + length;
        // A zone's own wheel modulator bends through its sum instead.
        const float own = v.zone && (v.zone->ownBendRange || v.zone->extras.bendStep > 1) ? bendRatio(p, v.zone) : m;
        v.glideTarget = limitPitchRatio((v.sfOwnDefaults & kOwnPitchWheel ? 1.0f : own) * v.basePitchRatio);
        v.glideStep = (v.glideTarget - v.pitchRatio) / float(length);
    });
}

void vibratoControllersChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    forPartVoices(e, partIndex, [&](Voice& v) {
        // Only voices of SoundFont zones get vibrato cents.
        if (!v.zone || !v.zone->soundFont)
            return;
        v.vibCents = soundFontVibratoCents(p, v);
        // A vibrato the controllers bring in starts from zero where it is.
        v.sfPitchOn = 1;
    });
    soundFontModulatorsChanged(e, partIndex);
}

void modWheelChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    // ModOff 1 or 2 leaves the LFO untouched.
    if (p.ModOff == 1 || p.ModOff == 2)
        return;
    const int length = modRamp(e);
    const float d = float(p.modWheel) / 127.0f;
    forPartVoices(e, partIndex, [&](Voice& v) {
        const float pitchCents = partLfoPitchCents(p, v);
        v.lfoPitchDepth = pitchCents / 1200.0f;
        // A running LFO fades its depth to the wheel's share over half a block, e.g. wheel 64
        // gives about 0.504; a stopped one restarts at phase 0 with the depth set at once.
        if (v.lfoOn) {
            v.lfoFadeOn = 1;
            v.lfoFadeEnd = v.elapsed + length;
            v.lfoDepthTarget = d;
            v.lfoDepthStep = (d - v.lfoDepth) / float(length);
        } else {
            v.lfoDepth = d;
            v.lfoStart = v.elapsed;
            v.lfoNextTurn = v.elapsed + v.lfoQuarter;
            v.lfoTurns = 0;
            v.lfoPhase = 0;
            v.lfoFadeOn = 0;
            v.lfoOn = 1;
        }
        v.lfoPitchOn = pitchCents != 0;
        // The LFO is switched off when neither pitch nor amplitude uses it.
        if (!v.lfoPitchOn && !v.lfoAmpOn)
            v.lfoOn = 0;
    });
}

void filterControllersChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    if (p.NoFilter)
        return;
    const int length = shortRamp(e);
    forPartVoices(e, partIndex, [&](Voice& v) {
        bool on = v.cutoffSet != 0;
        // A voice without its own cutoff starts at 20000 Hz and stays off unless an override or
        // the velocity setting turns it on.
        float cutoff = on ? v.baseCutoff : 20000.0f;
        float resonance = v.resonanceSet ? v.baseResonance : 0.0f;
        if (p.CutoffOverride) {
            cutoff = p.Cutoff;
            on = true;
        }
        if (p.ResonanceOverride)
            resonance = p.Resonance;
        if (p.FilterVelOverride && p.FilterVel < 1) {
            // With FilterVel below 1, the floor is cutoff·FilterVel² (at least 50 Hz), and the
            // voice's share blends from there up to the cutoff; e.g. 8000 Hz with FilterVel 0.5
            // gives a floor of 2000, and a share of 0.5 gives 5000.
            const float h = std::max(cutoff * p.FilterVel * p.FilterVel, 50.0f);
            cutoff = h + (cutoff - h) * v.filterVelocityShare;
            on = true;
        }
        brightnessAndResonance(p, cutoff, resonance, on, v.sfOwnDefaults);
        cutoff = std::clamp(cutoff, 50.0f, 20000.0f);

        const float open = cutoffToIndex(e, 20000.0f);
        // The bounds are reset to the full range on each call; a glide then replaces the bound on
        // the side it moves toward with its target.
        v.cutoffLow = cutoffToIndex(e, 50.0f);
        v.cutoffHigh = open;
        const bool soundFont = v.zone && v.zone->soundFont;
        v.resonanceLow = resonanceToIndex(0.0f, soundFont);
        v.resonanceHigh = resonanceToIndex(soundFont ? kSoundFontTopResonance : 20.0f, soundFont);
        float c = cutoffToIndex(e, cutoff);
        float q = resonanceToIndex(resonance, soundFont);
        if (!v.filterOn) {
            // Switched on fully open, with no envelope, and glides from there.
            v.filterOn = 1;
            v.cutoffPos = open;
            v.resonancePos = resonanceToIndex(0.0f, soundFont);
            v.fenvFactor = v.fenvPeak = v.fenvSustain = 1.0f;
            v.fenvStart = 0;
            v.fenvOn = 0;
            v.sfCutoffOn = v.zone && v.zone->soundFont && (v.modEnvCutoffCents != 0 || v.modLfoCutoffCents != 0);
        }
        // A filter that is off glides to fully open with no resonance.
        if (!on) {
            c = open;
            q = resonanceToIndex(0.0f, soundFont);
        }
        if (c != v.cutoffPos) {
            v.cutoffGlideOn = 1;
            v.cutoffStep = (c - v.cutoffPos) / float(length);
            if (c > v.cutoffPos)
                v.cutoffHigh = c;
            else
                v.cutoffLow = c;
        }
        if (q != v.resonancePos) {
            v.resonanceGlideOn = 1;
            v.resonanceStep = (q - v.resonancePos) / float(length);
            if (q > v.resonancePos)
                v.resonanceHigh = q;
            else
                v.resonanceLow = q;
        }
    });
}

void modRateChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    // A cycle is sampleRate/ModFreq frames, or 0.2 s of frames when there is no rate; the quarter
    // is rounded down to a multiple of 4, at least 4. E.g. 5 Hz at 48000 Hz is 9600 frames, so a
    // quarter is 2400.
    const double inner = p.ModFreq > 0 ? std::floor(e.sampleRate / p.ModFreq) : std::floor(0.2 * e.sampleRate);
    const int q = std::max(int(std::floor(inner * 0.25)) & ~3, 4);
    forPartVoices(e, partIndex, [&](Voice& v) {
        if (v.lfoOn) {
            v.lfoRateChanged = 1;
            v.lfoNewQuarter = q;
            v.lfoNewStep = 1.0f / float(q);
            // An even turn count rises toward +1 and an odd one falls toward -1; the frames to the
            // next turn are rescaled to the new quarter from the current phase. E.g. rising at
            // phase 0.5 with q = 2400 leaves 1200 frames, and with 0 frames only the new quarter
            // is noted.
            const bool rising = v.lfoTurns % 2 == 0;
            const int frames = int(std::floor(rising ? q - q * v.lfoPhase : q * (v.lfoPhase + 1))) & ~3;
            if (frames > 0) {
                v.lfoPhaseStep = rising ? (1 - v.lfoPhase) / float(frames) : (v.lfoPhase + 1) / float(frames);
                v.lfoNextTurn = v.elapsed + frames;
            }
        } else {
            v.lfoOn = 1;
            v.lfoStart = v.elapsed;
            v.lfoTurns = 0;
            v.lfoPhase = 0;
            v.lfoQuarter = q;
            v.lfoPhaseStep = 1.0f / float(q);
            v.lfoNextTurn = v.elapsed + q;
            v.lfoRateChanged = 0;
        }
        if (!v.lfoPitchOn && !v.lfoAmpOn)
            v.lfoOn = 0;
    });
}

void modVolumeChanged(Engine& e, int partIndex)
{
    if (!valid(partIndex))
        return;
    const Part& p = e.parts[partIndex];
    forPartVoices(e, partIndex, [&](Voice& v) {
        // Depth is ModVol/60, so 30 gives 0.5.
        v.lfoAmpDepth = float(p.ModVol) / 60.0f;
        if (!v.lfoOn) {
            v.lfoOn = 1;
            v.lfoFadeOn = 0;
            v.lfoStart = v.elapsed;
            v.lfoNextTurn = v.elapsed + v.lfoQuarter;
            // An LFO started here takes the wheel's depth at once, without a fade.
            v.lfoDepth = float(p.modWheel) / 127.0f;
            v.lfoTurns = 0;
            v.lfoPhase = 0;
        }
        v.lfoAmpOn = p.ModVol != 0;
        if (!v.lfoPitchOn && !v.lfoAmpOn)
            v.lfoOn = 0;
    });
}

} // namespace tv
