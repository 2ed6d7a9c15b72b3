// A minimal VST 2 host: loads a plug-in (from a module file or from an entry
// point linked into the program), answers its questions and wraps the calls
// a host makes. Used by the program and by the tests.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/vst2/Vst2.h"

namespace tv {

using PluginEntry = vst2::AEffect* (*)(vst2::HostCallback);

struct HostIdentity {
    std::string vendor = "Tarvidonix host";
    std::string product = "tarvidonix";
    std::set<std::string> canDo = {"sendVstEvents", "sendVstMidiEvent"};
};

class PluginHost {
public:
    // Loads the module and creates one instance; null with `error` set when
    // that fails.
    static std::unique_ptr<PluginHost> load(const std::string& modulePath, const HostIdentity& identity,
                                            std::string& error);
    static std::unique_ptr<PluginHost> create(PluginEntry entry, const HostIdentity& identity, std::string& error);
    ~PluginHost(); // closes the instance; the module stays loaded

    vst2::AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

    std::string effectName();
    std::string vendorString();
    std::string productString();
    int vendorVersion();
    int canDo(const std::string& text);
    bool outputProperties(int index, vst2::VstPinProperties& properties);
    std::string uniqueIdText() const; // the four characters
    intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt = 0);

    // What the plug-in asked of the host.
    int wantMidiCalls = 0;
    int ioChangedCalls = 0;
    // Editor window size requests: how many, and the last size asked for.
    int sizeWindowCalls = 0;
    int sizeWindowWidth = 0, sizeWindowHeight = 0;

private:
    explicit PluginHost(HostIdentity identity) : identity_(std::move(identity)) {}
    static intptr_t callback(vst2::AEffect*, int32_t, int32_t, intptr_t, void*, float);
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    HostIdentity identity_;
    vst2::AEffect* effect_ = nullptr;
};

} // namespace tv
