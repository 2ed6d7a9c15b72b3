#include "engine/GlobalControl.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"

namespace tv {

ControlMessage globalMessage(GlobalSetting setting, double value, int part, int extra)
{
    ControlMessage m;
    m.kind = ControlKind::Global;
    m.data1 = uint8_t(setting);
    m.data2 = uint8_t(std::clamp(extra, 0, 255));
    m.part = uint8_t(std::clamp(part, 0, 255));
    m.value = float(value);
    return m;
}

ControlMessage masterLevelMessage(int dB)
{
    dB = std::clamp(dB, -64, 64);
    return globalMessage(GlobalSetting::MasterLevel, std::exp2(dB / 6.0), 0, dB + 64);
}

void applyGlobalControl(Engine& e, const ControlMessage& m)
{
    if (m.kind != ControlKind::Global || m.data1 >= uint8_t(GlobalSetting::Count))
        return;
    const int v = int(m.value + (m.value < 0 ? -0.5f : 0.5f));
    const bool forPart = m.part < kMidiParts;
    Part* p = forPart ? &e.parts[m.part] : nullptr;
    switch (GlobalSetting(m.data1)) {
    case GlobalSetting::MasterLevel:
        e.MasterLevel = float(int(m.data2) - 64);
        e.masterGain = m.value;
        break;
    case GlobalSetting::VelocitySensitivity: e.VelocitySensitivity = std::clamp(v, 0, 6000); break;
    case GlobalSetting::PolyphonyLimiter: e.PolyphonyLimiter = std::clamp(v, 0, 256); break;
    case GlobalSetting::ReceiveProgramChanges: e.ReceiveProgramChanges = v ? 1 : 0; break;
    case GlobalSetting::SmoothVolumeController: e.SmoothVolumeController = std::clamp(v, 0, 100); break;
    case GlobalSetting::SmoothCrossfadeController: e.SmoothCrossfadeController = std::clamp(v, 0, 100); break;
    case GlobalSetting::MidiFilter:
        if (m.data2 < 128)
            e.MidiFilter[m.data2] = v ? 1 : 0;
        break;
    case GlobalSetting::NoteOffMode:
        if (p)
            p->NoteOffMode = std::clamp(v, 0, 2);
        break;
    case GlobalSetting::OneShotMode:
        if (p)
            p->OneShotMode = std::clamp(v, 0, 2);
        break;
    case GlobalSetting::VoicePoly:
        if (p) {
            p->voiceoptions.PolyOverride = m.data2 ? 1 : 0;
            p->voiceoptions.Poly = std::clamp(v, 0, 256);
        }
        break;
    case GlobalSetting::VoiceKillMode:
        if (p) {
            p->voiceoptions.KillModeOverride = m.data2 ? 1 : 0;
            p->voiceoptions.KillMode = std::clamp(v, 0, 4);
        }
        break;
    case GlobalSetting::VoiceFadeTime:
        if (p) {
            p->voiceoptions.FadeTimeOverride = m.data2 ? 1 : 0;
            p->voiceoptions.FadeTime = std::clamp(v, 0, 100000);
        }
        break;
    case GlobalSetting::ResetLoad:
        e.cpuMain = e.cpuWorkers = 0;
        e.cpuTicks = e.cpuFrames = 0;
        break;
    case GlobalSetting::Count: break;
    }
}

} // namespace tv
