// The advanced import options a part hands to every load: which zones and
// samples are kept, how much stays in memory, which imported settings are
// replaced by neutral ones. Named after their bank keys.
#pragma once

namespace tv {

struct AdvImportOptions {
    int MemAllocOverride, MemAlloc;
    int DynamicOverride, Dynamic;
    float Length;
    int LengthOverride;
    int VelOverride, VelL, VelH;
    int KeyOverride, KeyL, KeyH;
    int Filter, Env, Tune, Mod, Vol, Pan, ProgChange, IgnoreLoop, KeySwitch, CtrlSwitch, NoteOffSwitch;
};

} // namespace tv
