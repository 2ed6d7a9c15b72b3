/*
 * Wraps one VST 2 effect instance. The three ways of opening it (a module loaded with dlopen, a
 * bare entry function, or the instrument linked into the program) all go through start, which
 * creates the effect, checks it with refusal and sends effOpen. Calls into the plug-in pass
 * through dispatch. Calls out of it arrive at the static callback, which finds this host and hands
 * them to the virtual answer.
 */
#include "host/PluginHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "plugin/vst2/LinkedPlugin.h"
#include "util/Places.h"

namespace tv {

using namespace vst2;

namespace {

// The plug-in asks its first questions before the host has its effect
// record, so the host being created is found through this.
thread_local PluginHost* tCreating = nullptr;

// The buffer is 64 bytes longer than the limit, so a plug-in that writes a little past it stays
// inside the vector. The result is then cut to capacity - 1 characters. With no effect the buffer
// stays zero and the text is empty.
std::string textCall(PluginHost& host, int32_t opcode, size_t capacity)
{
    std::vector<char> text(capacity + 64, 0);
    host.dispatch(opcode, 0, 0, text.data());
    text[capacity - 1] = 0;
    return text.data();
}

} // namespace

// tCreating is set only while make runs, so questions asked from the entry point reach this host
// before effect->user exists. user is set before effOpen, so every later callback finds the host
// through the effect. On refusal, effect_ stays null.
template <class Make>
bool PluginHost::start(Make make, std::string& error)
{
    tCreating = this;
    const LinkedPlugin made = make(&PluginHost::callback);
    tCreating = nullptr;
    if (const char* why = refusal(made.effect)) {
        error = why;
        return false;
    }
    made.effect->user = this;
    effect_ = made.effect;
    sampler_ = made.sampler;
    dispatch(effOpen);
    return true;
}

bool PluginHost::openLinked(std::string& error)
{
    const std::string modulePath = linkedModulePath();
    return start([&modulePath](HostCallback host) { return createLinkedPlugin(host, modulePath); }, error);
}

bool PluginHost::open(PluginEntry entry, std::string& error)
{
    return start([entry](HostCallback host) { return LinkedPlugin{entry(host), nullptr}; }, error);
}

bool PluginHost::openModule(const std::string& modulePath, std::string& error)
{
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        error = "cannot load " + modulePath + ": " + (why ? why : "unknown error");
        return false;
    }
    // Tries the VSTPluginMain export first and falls back to the symbol main.
    auto entry = reinterpret_cast<PluginEntry>(dlsym(module, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<PluginEntry>(dlsym(module, "main"));
    if (!entry) {
        error = modulePath + " is not a VST 2 plug-in (no VSTPluginMain)";
        return false;
    }
    // The open error gets the path in front, so it reads like the load errors above.
    if (!open(entry, error)) {
        error = modulePath + ": " + error;
        return false;
    }
    return true;
}

std::unique_ptr<PluginHost> PluginHost::createLinked(const HostIdentity& identity, std::string& error)
{
    auto host = std::make_unique<PluginHost>(identity);
    // On failure the host is destroyed here; with no effect held, its close sends nothing.
    return host->openLinked(error) ? std::move(host) : nullptr;
}

std::unique_ptr<PluginHost> PluginHost::create(PluginEntry entry, const HostIdentity& identity, std::string& error)
{
    auto host = std::make_unique<PluginHost>(identity);
    return host->open(entry, error) ? std::move(host) : nullptr;
}

std::unique_ptr<PluginHost> PluginHost::load(const std::string& modulePath, const HostIdentity& identity,
                                             std::string& error)
{
    auto host = std::make_unique<PluginHost>(identity);
    return host->openModule(modulePath, error) ? std::move(host) : nullptr;
}

std::string PluginHost::linkedModulePath()
{
    return modulePathOf(reinterpret_cast<const void*>(&createLinkedPlugin));
}

PluginHost::~PluginHost()
{
    // By the time this runs the derived parts are gone, so a callback made during effClose reaches
    // PluginHost::answer.
    close();
}

// A second call finds effect_ null and sends nothing.
void PluginHost::close()
{
    if (effect_)
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0);
    effect_ = nullptr;
    sampler_ = nullptr;
}

const char* PluginHost::refusal(const AEffect* effect) const
{
    return !effect || effect->magic != kEffectMagic ? "the plug-in refused to start" : nullptr;
}

intptr_t PluginHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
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
    // Zeroed first, so fields the plug-in leaves unset read as 0; true when the plug-in returns
    // non-zero.
    std::memset(&properties, 0, sizeof properties);
    return dispatch(effGetOutputProperties, index, 0, &properties) != 0;
}

std::string PluginHost::uniqueIdText() const
{
    // Packs the bytes high byte first: an ID whose bytes from high to low are 'T','e','s','t'
    // gives "Test". A zero byte ends the text early.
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
    // During creation user is still unset, so the thread-local pointer stands in. With neither,
    // every question but the version gets 0.
    PluginHost* host = effect && effect->user ? static_cast<PluginHost*>(effect->user) : tCreating;
    if (opcode == audioMasterVersion)
        return host ? host->identity_.version : kVstVersion;
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t PluginHost::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    switch (opcode) {
    case audioMasterGetVendorString:
        if (ptr)
            std::snprintf(static_cast<char*>(ptr), kMaxVendorStrLen, "%s", identity_.vendor.c_str());
        return 1;
    case audioMasterGetProductString:
        if (ptr)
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
        // The width comes in index and the height in value.
        sizeWindowWidth = index;
        sizeWindowHeight = int(value);
        return 1;
    case audioMasterGetDirectory:
        // Returns a pointer into identity_, which lives as long as this host; an empty folder
        // answers 0.
        return identity_.folder.empty() ? 0 : reinterpret_cast<intptr_t>(identity_.folder.c_str());
    default:
        return 0;
    }
}

} // namespace tv
