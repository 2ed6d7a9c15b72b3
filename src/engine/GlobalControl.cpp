/*
 * Packs global and per-part settings into ControlMessages and applies them to an engine.
 * globalMessage clamps the part and extra values to a byte each. applyGlobalControl rounds the
 * float value to an int, clamps it per setting and writes each field with a relaxed atomic store.
 * Part settings apply only when the part byte is below kMidiParts; other part numbers are ignored
 * for them.
 */
#include "engine/GlobalControl.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"

namespace tv {

namespace {

// Stored whole: the editor glances at these while blocks run.
template <typename T, typename V>
void store(T& field, V value)
{
    T v = T(value);
    // A relaxed atomic store writes the whole value in one go, so a reader sees either the old
    // value or the new one, but it gives no ordering with other fields.
    __atomic_store(&field, &v, __ATOMIC_RELAXED);
}

} // namespace

ControlMessage globalMessage(GlobalSetting setting, double value, int part, int extra)
{
    ControlMessage m;
    m.kind = ControlKind::Global;
    m.data1 = uint8_t(setting);
    // The part and extra values are clamped to 0..255 to fit their bytes, so a part of -1 becomes
    // 0.
    m.data2 = uint8_t(std::clamp(extra, 0, 255));
    m.part = uint8_t(std::clamp(part, 0, 255));
    m.value = float(value);
    return m;
}

ControlMessage masterLevelMessage(int dB)
{
    dB = std::clamp(dB, -64, 64);
    // The dB value travels offset by 64 in data2, and the gain in value. For -6 dB, the gain is
    // 2^-1 = 0.5 and data2 is 58. Applying it restores MasterLevel to 58 - 64 = -6.
    return globalMessage(GlobalSetting::MasterLevel, std::exp2(dB / 6.0), 0, dB + 64);
}

void applyGlobalControl(Engine& e, const ControlMessage& m)
{
    if (m.kind != ControlKind::Global || m.data1 >= uint8_t(GlobalSetting::Count))
        return;
    // Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
    const int v = int(m.value + (m.value < 0 ? -0.5f : 0.5f));
    const bool forPart = m.part < kMidiParts;
    Part* p = forPart ? &e.parts[m.part] : nullptr;
    switch (GlobalSetting(m.data1)) {
    case GlobalSetting::MasterLevel:
        store(e.MasterLevel, float(int(m.data2) - 64));
        store(e.masterGain, m.value);
        break;
    case GlobalSetting::VelocitySensitivity: store(e.VelocitySensitivity, std::clamp(v, 0, 6000)); break;
    case GlobalSetting::PolyphonyLimiter: store(e.PolyphonyLimiter, std::clamp(v, 0, 256)); break;
    case GlobalSetting::ReceiveProgramChanges: store(e.ReceiveProgramChanges, v ? 1 : 0); break;
    case GlobalSetting::SmoothVolumeController: store(e.SmoothVolumeController, std::clamp(v, 0, 100)); break;
    case GlobalSetting::SmoothCrossfadeController: store(e.SmoothCrossfadeController, std::clamp(v, 0, 100)); break;
    case GlobalSetting::MidiFilter:
        if (m.data2 < 128)
            store(e.MidiFilter[m.data2], v ? 1 : 0);
        break;
    case GlobalSetting::NoteOffMode:
        if (p)
            store(p->NoteOffMode, std::clamp(v, 0, 2));
        break;
    case GlobalSetting::OneShotMode:
        if (p)
            store(p->OneShotMode, std::clamp(v, 0, 2));
        break;
    case GlobalSetting::VoicePoly:
        if (p) {
            // Here data2 carries the override flag, while the value carries the setting itself.
            store(p->voiceoptions.PolyOverride, m.data2 ? 1 : 0);
            store(p->voiceoptions.Poly, std::clamp(v, 0, 256));
        }
        break;
    case GlobalSetting::VoiceKillMode:
        if (p) {
            store(p->voiceoptions.KillModeOverride, m.data2 ? 1 : 0);
            store(p->voiceoptions.KillMode, std::clamp(v, 0, 4));
        }
        break;
    case GlobalSetting::VoiceFadeTime:
        if (p) {
            store(p->voiceoptions.FadeTimeOverride, m.data2 ? 1 : 0);
            store(p->voiceoptions.FadeTime, std::clamp(v, 0, 100000));
        }
        break;
    case GlobalSetting::ResetLoad:
        // Clears the load counters.
        store(e.cpuMain, 0);
        store(e.cpuWorkers, 0);
        store(e.cpuTicks, 0);
        store(e.cpuFrames, 0);
        break;
    case GlobalSetting::Count: break;
    }
}

} // namespace tv
