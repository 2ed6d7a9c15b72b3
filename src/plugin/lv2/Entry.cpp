// The one symbol the bundle's library exports: the descriptors of its two
// plug-ins, and the C calls a host makes turned into the instance's.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>

#include "plugin/lv2/Plugin.h"

using tv::lv2::Plugin;

namespace {

Plugin* self(LV2_Handle handle)
{
    return static_cast<Plugin*>(handle);
}

template <int Outputs>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath, const LV2_Feature* const* features)
{
    return Plugin::create(Outputs, rate, bundlePath, features);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    self(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle)
{
    self(handle)->activate();
}

void run(LV2_Handle handle, uint32_t frames)
{
    self(handle)->run(frames);
}

void deactivate(LV2_Handle handle)
{
    self(handle)->deactivate();
}

void cleanup(LV2_Handle handle)
{
    delete self(handle);
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const* features)
{
    return self(handle)->save(store, state, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const* features)
{
    return self(handle)->restore(retrieve, state, features);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle reply,
                       uint32_t size, const void* data)
{
    return self(handle)->work(respond, reply, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data)
{
    return self(handle)->workResponse(size, data);
}

const LV2_State_Interface gState = {save, restore};
const LV2_Worker_Interface gWorker = {work, workResponse, nullptr};

const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &gState;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0)
        return &gWorker;
    return nullptr;
}

const LV2_Descriptor gDescriptors[] = {
    {tv::lv2::kStereoUri, instantiate<tv::lv2::kStereoOutputs>, connectPort, activate, run, deactivate, cleanup,
     extensionData},
    {tv::lv2::kMultiUri, instantiate<tv::lv2::kMultiOutputs>, connectPort, activate, run, deactivate, cleanup,
     extensionData},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof gDescriptors / sizeof gDescriptors[0] ? &gDescriptors[index] : nullptr;
}
