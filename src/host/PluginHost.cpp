#include "host/PluginHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace tv {

using namespace vst2;

namespace {

// The plug-in asks its first questions before the host has its effect
// record, so the host being created is found through this.
thread_local PluginHost* tCreating = nullptr;

std::string textCall(PluginHost& host, int32_t opcode, size_t capacity)
{
    std::vector<char> text(capacity + 64, 0);
    host.dispatch(opcode, 0, 0, text.data());
    text[capacity - 1] = 0;
    return text.data();
}

} // namespace

std::unique_ptr<PluginHost> PluginHost::load(const std::string& modulePath, const HostIdentity& identity,
                                             std::string& error)
{
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        error = "cannot load " + modulePath + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<PluginEntry>(dlsym(module, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<PluginEntry>(dlsym(module, "main"));
    if (!entry) {
        error = modulePath + " is not a VST 2 plug-in (no VSTPluginMain)";
        return nullptr;
    }
    auto host = create(entry, identity, error);
    if (!host)
        error = modulePath + ": " + error;
    return host;
}

std::unique_ptr<PluginHost> PluginHost::create(PluginEntry entry, const HostIdentity& identity, std::string& error)
{
    std::unique_ptr<PluginHost> host(new PluginHost(identity));
    tCreating = host.get();
    AEffect* effect = entry(&PluginHost::callback);
    tCreating = nullptr;
    if (!effect || effect->magic != kEffectMagic) {
        error = "the plug-in refused to start";
        return nullptr;
    }
    effect->user = host.get();
    host->effect_ = effect;
    host->dispatch(effOpen);
    return host;
}

PluginHost::~PluginHost()
{
    if (effect_)
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0);
}

intptr_t PluginHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string PluginHost::effectName()
{
    return textCall(*this, effGetEffectName, kMaxEffectNameLen);
}

std::string PluginHost::vendorString()
{
    return textCall(*this, effGetVendorString, kMaxVendorStrLen);
}

std::string PluginHost::productString()
{
    return textCall(*this, effGetProductString, kMaxProductStrLen);
}

int PluginHost::vendorVersion()
{
    return int(dispatch(effGetVendorVersion));
}

int PluginHost::canDo(const std::string& text)
{
    return int(dispatch(effCanDo, 0, 0, const_cast<char*>(text.c_str())));
}

bool PluginHost::outputProperties(int index, VstPinProperties& properties)
{
    std::memset(&properties, 0, sizeof properties);
    return dispatch(effGetOutputProperties, index, 0, &properties) != 0;
}

std::string PluginHost::uniqueIdText() const
{
    const uint32_t id = uint32_t(effect_->uniqueID);
    const char text[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
    return text;
}

intptr_t PluginHost::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt)
{
    return dispatch(effVendorSpecific, index, value, ptr, opt);
}

intptr_t PluginHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    PluginHost* host = effect && effect->user ? static_cast<PluginHost*>(effect->user) : tCreating;
    if (opcode == audioMasterVersion)
        return kVstVersion;
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t PluginHost::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    switch (opcode) {
    case audioMasterGetVendorString:
        std::snprintf(static_cast<char*>(ptr), kMaxVendorStrLen, "%s", identity_.vendor.c_str());
        return 1;
    case audioMasterGetProductString:
        std::snprintf(static_cast<char*>(ptr), kMaxProductStrLen, "%s", identity_.product.c_str());
        return 1;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterCanDo:
        return ptr && identity_.canDo.count(static_cast<const char*>(ptr)) ? 1 : 0;
    case audioMasterWantMidi:
        ++wantMidiCalls;
        return 1;
    case audioMasterIOChanged:
        ++ioChangedCalls;
        return 1;
    case audioMasterSizeWindow:
        ++sizeWindowCalls;
        sizeWindowWidth = index;
        sizeWindowHeight = int(value);
        return 1;
    default:
        return 0;
    }
}

} // namespace tv
