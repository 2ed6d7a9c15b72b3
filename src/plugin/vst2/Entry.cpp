// The entry points a host looks up in the module, and the same instrument
// made for the program it is linked into.
#include "plugin/vst2/Instance.h"
#include "plugin/vst2/LinkedPlugin.h"
#include "util/Places.h"

using tv::vst2::AEffect;
using tv::vst2::HostCallback;

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host);

namespace tv {

LinkedPlugin createLinkedPlugin(HostCallback host, const std::string& modulePath)
{
    // A host that does not answer the version question is not a VST 2 host.
    if (!host || host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return {nullptr, nullptr};
    try {
        auto* instance = new Instance(host, modulePath);
        return {instance->effect(), instance};
    } catch (...) {
        return {nullptr, nullptr}; // out of memory: the host reports a plug-in that failed to load
    }
}

} // namespace tv

extern "C" AEffect* VSTPluginMain(HostCallback host)
{
    try {
        return tv::createLinkedPlugin(host, tv::modulePathOf(reinterpret_cast<const void*>(&VSTPluginMain))).effect;
    } catch (...) {
        return nullptr; // no memory left for the path either
    }
}
