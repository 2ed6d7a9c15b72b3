// The entry points a host looks up in the module.
#include "plugin/vst2/Instance.h"
#include "util/Places.h"

using tv::vst2::AEffect;
using tv::vst2::HostCallback;

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host);

extern "C" AEffect* VSTPluginMain(HostCallback host)
{
    // A host that does not answer the version question is not a VST 2 host.
    if (!host || host(nullptr, tv::vst2::audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return nullptr;
    try {
        auto* instance = new tv::Instance(host, tv::modulePathOf(reinterpret_cast<const void*>(&VSTPluginMain)));
        return instance->effect();
    } catch (...) {
        return nullptr; // out of memory: the host reports a plug-in that failed to load
    }
}
