/*
 * Builds part control messages on the sending side and applies them on the audio thread. A table
 * in PartSetting order gives each setting its integer or float field of Part, its override flag,
 * its range and the voice update it needs; clamping, reading and writing all go through it.
 * applyPartControl passes Global messages to applyGlobalControl, stores Quality, handles
 * MidiChannel, Out, Mute and Solo by hand, and otherwise writes value and flag, restores preset
 * values when a flag is handed back, then runs the update. The builders clamp the part to 0..15
 * and keys and velocities to 0..127.
 */
#include "engine/PartControl.h"
#include "engine/GlobalControl.h"

#include <algorithm>

#include "engine/Controllers.h"
#include "engine/Engine.h"
#include "engine/Voices.h"

namespace tv {

namespace {

// Which voice recompute applyPartControl runs after the write; None runs none.
enum class Update : uint8_t { None, Level, Pan, ModRate, ModWheel, ModVolume, Filter };

// Each entry has exactly one of whole or real except MidiChannel, which has neither because its
// value lives in an engine table; flag is null for settings without an override flag.
struct Field {
    int Part::*whole = nullptr;   // integer settings
    float Part::*real = nullptr;  // the others
    int Part::*flag = nullptr;
    double low, high;
    Update update;
};

// In PartSetting order.
const Field kFields[] = {
    {&Part::VolGain, nullptr, nullptr, -600, 120, Update::Level},
    {&Part::Panning, nullptr, nullptr, -1000, 1000, Update::Pan},
    {&Part::MidiTransp, nullptr, nullptr, -60, 60, Update::None},
    {&Part::Transp, nullptr, nullptr, -12, 12, Update::None},
    {&Part::Tune, nullptr, nullptr, -50, 50, Update::None},
    {nullptr, &Part::Attack, &Part::AttackOverride, 0, 60, Update::None},
    {nullptr, &Part::Hold, &Part::HoldOverride, 0, 60, Update::None},
    {nullptr, &Part::Decay, &Part::DecayOverride, 0, 60, Update::None},
    {nullptr, &Part::Sustain, &Part::SustainOverride, 0, 1, Update::None},
    {nullptr, &Part::Release, &Part::ReleaseOverride, 0, 60, Update::None},
    {nullptr, &Part::Velocity, &Part::VelocityOverride, 0, 100, Update::None},
    {nullptr, &Part::ModFreq, &Part::ModFreqOverride, 0.001, 50, Update::ModRate},
    {nullptr, &Part::ModDelay, &Part::ModDelayOverride, 0, 60, Update::None},
    {nullptr, &Part::ModAttack, &Part::ModAttackOverride, 0, 60, Update::None},
    {nullptr, &Part::ModPitch, &Part::ModPitchOverride, 0, 1200, Update::ModWheel},
    {&Part::ModVol, nullptr, &Part::ModVolOverride, 0, 120, Update::ModVolume},
    {&Part::PitchBend, nullptr, nullptr, 0, 24, Update::None},
    {nullptr, &Part::Cutoff, &Part::CutoffOverride, 20, 20000, Update::Filter},
    {nullptr, &Part::Resonance, &Part::ResonanceOverride, 0, 96, Update::Filter},
    {nullptr, &Part::FilterAttack, &Part::FilterAttackOverride, 0, 60, Update::None},
    {nullptr, &Part::FilterHold, &Part::FilterHoldOverride, 0, 60, Update::None},
    {nullptr, &Part::FilterDecay, &Part::FilterDecayOverride, 0, 60, Update::None},
    {nullptr, &Part::FilterSustain, &Part::FilterSustainOverride, 0, 1, Update::None},
    {nullptr, &Part::FilterRelease, &Part::FilterReleaseOverride, 0, 60, Update::None},
    {nullptr, &Part::FilterDepth, &Part::FilterDepthOverride, -1, 1, Update::None},
    {nullptr, &Part::FilterVel, &Part::FilterVelOverride, 0, 1, Update::None},
    {nullptr, &Part::FilterVelStart, &Part::FilterVelStartOverride, 0, 1, Update::None},
    {&Part::DrumMode, nullptr, nullptr, 0, 1, Update::None},
    {&Part::ModOff, nullptr, &Part::ModOffOverride, 0, 2, Update::None},
    {&Part::NoFilter, nullptr, nullptr, 0, 1, Update::None},
    {&Part::Out, nullptr, nullptr, 0, 19, Update::None},
    {nullptr, nullptr, nullptr, 0, 15, Update::None}, // MidiChannel: an engine table
    {&Part::Mute, nullptr, nullptr, 0, 1, Update::None},
    {&Part::Solo, nullptr, nullptr, 0, 1, Update::None},
    {&Part::XFade, nullptr, nullptr, 0, 2000, Update::None},
};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof kFields / sizeof kFields[0] == size_t(PartSetting::Count));

const Field& field(PartSetting s)
{
    // A setting past the table is read as the last entry, XFade, rather than past the array.
    return kFields[std::min(size_t(s), size_t(PartSetting::Count) - 1)];
}

int roundToInt(double v)
{
    // Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3, by adding or subtracting 0.5
    // before int() truncates.
    return int(v < 0 ? v - 0.5 : v + 0.5);
}

// Voices of the part fade out in 20 ms, as a voice cut for mute does.
void stopPartVoices(Engine& e, int part)
{
    // Only slots below voiceHighWater are scanned.
    for (int i = 0; i < e.voiceHighWater; ++i) {
        Voice& v = e.voices[i];
        if (v.active && v.part == part)
            cutVoice(e, v, 0.02f, 0);
    }
}

void muteSoloChanged(Engine& e)
{
    // As the engine's own recompute, without clearing idle slots: that may
    // give streams back, which is the loading side's work.
    e.applyMuteSolo();
    // The range check keeps the index into blocked within the 16 MIDI parts.
    for (int i = 0; i < e.voiceHighWater; ++i) {
        Voice& v = e.voices[i];
        if (v.active && v.part >= 0 && v.part < kMidiParts && e.blocked[v.part])
            cutVoice(e, v, 0.02f, 0);
    }
}

} // namespace

double clampSettingValue(PartSetting setting, double value)
{
    const Field& f = field(setting);
    // NaN is the only value unequal to itself; it becomes the low bound before the clamp.
    if (!(value == value))
        value = f.low;
    value = std::clamp(value, f.low, f.high);
    // Integer settings are rounded after the clamp: Tune 12.5 stores 13, VolGain 200 stores 120,
    // Out 19.6 clamps to 19.
    return f.real ? value : double(roundToInt(value));
}

bool settingHasFlag(PartSetting setting)
{
    return field(setting).flag != nullptr;
}

double partSettingValue(const Part& p, PartSetting setting)
{
    const Field& f = field(setting);
    return f.whole ? double(p.*f.whole) : f.real ? double(p.*f.real) : 0.0;
}

void writePartSetting(Part& p, PartSetting setting, double value)
{
    // Stored whole: the editor reads part records while blocks run.
    const Field& f = field(setting);
    // Clamped here too, so copies of part records get the same values the engine would store.
    value = clampSettingValue(setting, value);
    if (f.whole) {
        // The GCC atomic builtins write the int or float in one relaxed store, so a reader on
        // another thread sees the old or the new value, not a mix.
        __atomic_store_n(&(p.*f.whole), int(value), __ATOMIC_RELAXED);
    } else if (f.real) {
        float v = float(value);
        __atomic_store(&(p.*f.real), &v, __ATOMIC_RELAXED);
    }
}

bool writePartSetting(Part& p, const ControlMessage& m)
{
    // Other kinds and settings past the table write nothing and report no flag change.
    if (m.kind != ControlKind::Setting || m.setting >= PartSetting::Count)
        return false;
    const Field& f = field(m.setting);
    // A flagMessage clears writeValue, so only the flag below changes.
    if (m.writeValue)
        writePartSetting(p, m.setting, m.value);
    if (!f.flag)
        return false;
    int& flag = p.*f.flag;
    const int was = flag;
    int now = was;
    // Any nonzero flag counts as set; the result is true only when a set flag ends at 0, as Clear
    // or Toggle on a set flag do.
    switch (m.flag) {
    case FlagChange::Set: now = 1; break;
    case FlagChange::Clear: now = 0; break;
    case FlagChange::Toggle: now = was ? 0 : 1; break;
    case FlagChange::Keep: break;
    }
    __atomic_store_n(&flag, now, __ATOMIC_RELAXED);
    return was && !now;
}

ControlMessage settingMessage(int part, PartSetting setting, double value, FlagChange flag)
{
    ControlMessage m;
    m.kind = ControlKind::Setting;
    // An out-of-range part becomes the nearest part, 0 or 15, rather than being dropped.
    m.part = uint8_t(std::clamp(part, 0, kMidiParts - 1));
    m.setting = setting;
    m.flag = flag;
    // Narrowed to float, the message's only value field.
    m.value = float(value);
    return m;
}

ControlMessage flagMessage(int part, PartSetting setting, FlagChange flag)
{
    // The value 0 is never written: writeValue goes false below.
    ControlMessage m = settingMessage(part, setting, 0, flag);
    m.writeValue = false;
    return m;
}

ControlMessage partNoteMessage(int part, int key, int velocity)
{
    ControlMessage m;
    m.kind = ControlKind::PartNote;
    m.part = uint8_t(std::clamp(part, 0, kMidiParts - 1));
    // Velocity 0 survives the clamp, so a note off stays a note off.
    m.data1 = uint8_t(std::clamp(key, 0, 127));
    m.data2 = uint8_t(std::clamp(velocity, 0, 127));
    return m;
}

ControlMessage midiMessage(int status, int data1, int data2)
{
    ControlMessage m;
    m.kind = ControlKind::Midi;
    m.status = uint8_t(status);
    // Data bytes are masked to 7 bits, so 200 arrives as 72; the status byte is kept whole.
    m.data1 = uint8_t(data1 & 127);
    m.data2 = uint8_t(data2 & 127);
    return m;
}

void applyPartControl(Engine& e, const ControlMessage& m)
{
    if (m.kind == ControlKind::Global) {
        applyGlobalControl(e, m);
        return;
    }
    if (m.kind == ControlKind::Quality) {
        // The value is rounded and clamped to 0..2: 1.6 stores 2, 5 stores 2.
        __atomic_store_n(&e.HQResampling, std::clamp(roundToInt(m.value), 0, 2), __ATOMIC_RELAXED);
        return;
    }
    // PartNote and Midi messages also end here, as do parts past 15 and XFade.
    if (m.kind != ControlKind::Setting || m.part >= kMidiParts || m.setting >= PartSetting::Count ||
        m.setting == PartSetting::XFade)
        return;
    const int part = m.part;
    Part& p = e.parts[part];
    // Clamped once for the cases below, so MidiChannel stores 0..15 and Out 0..19 as whole
    // numbers.
    const double value = clampSettingValue(m.setting, m.value);
    switch (m.setting) {
    case PartSetting::MidiChannel:
        __atomic_store_n(&e.midiChannel[part], int(value), __ATOMIC_RELAXED);
        return;
    case PartSetting::Out:
        // Outputs beyond the active count are not there to route to.
        if (int(value) <= e.extraOutputs)
            writePartSetting(p, m.setting, value);
        return;
    case PartSetting::Mute:
        // The part's active voices are faded for either Mute value, then mute and solo are
        // recomputed for every part.
        writePartSetting(p, m.setting, value);
        stopPartVoices(e, part);
        muteSoloChanged(e);
        return;
    case PartSetting::Solo:
        writePartSetting(p, m.setting, value);
        // Voices of parts that a solo now blocks are cut inside muteSoloChanged.
        muteSoloChanged(e);
        return;
    default:
        break;
    }
    // Writes the value, clamped again inside, and the flag, reporting whether the flag went off.
    const bool flagWentOff = writePartSetting(p, m);
    const Field& f = field(m.setting);
    // A setting handed back to the preset shows the preset's value again.
    if (flagWentOff || (!m.writeValue && m.flag != FlagChange::Keep))
        showPresetValues(p);
    // Runs for flag-only messages too, so voices follow a value restored from the preset.
    switch (f.update) {
    case Update::Level: levelChanged(e, part, 7); break;
    case Update::Pan: panChanged(e, part); break;
    case Update::ModRate: modRateChanged(e, part); break;
    case Update::ModWheel: modWheelChanged(e, part); break;
    case Update::ModVolume: modVolumeChanged(e, part); break;
    case Update::Filter: filterControllersChanged(e, part); break;
    case Update::None: break;
    }
}

} // namespace tv
