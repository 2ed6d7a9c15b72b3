// Old hosts look for the entry under the name "main"; only the plug-in module
// exports it. The module's instances have editors: the factory is set when
// the host loads the module, before it can create an instance.
#include "plugin/vst2/Vst2.h"
#include "editor/EditorModule.h"

extern "C" tv::vst2::AEffect* VSTPluginMain(tv::vst2::HostCallback host);

extern "C" __attribute__((visibility("default"))) tv::vst2::AEffect* legacyMain(tv::vst2::HostCallback host) asm("main");

extern "C" tv::vst2::AEffect* legacyMain(tv::vst2::HostCallback host)
{
    return VSTPluginMain(host);
}

namespace {

[[maybe_unused]] const bool gEditorRegistered = (tv::registerEditor(), true);

} // namespace
