// A VST 2 host: it makes one plug-in instance (the instrument linked into the
// program, a plug-in module file, or any other entry point), answers its
// questions as the host it says it is, and wraps the calls a host makes.
// The program's commands and the tests use it as it is; the stand-alone's
// host builds on it (host/HostShell.h).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/vst2/Vst2.h"

namespace tv {

class Instance;

using PluginEntry = vst2::AEffect* (*)(vst2::HostCallback);

// Who the host says it is.
struct HostIdentity {
    std::string vendor = "Tarvidonix host";
    std::string product = "tarvidonix";
    int32_t version = vst2::kVstVersion; // the answer to audioMasterVersion
    std::set<std::string> canDo = {"sendVstEvents", "sendVstMidiEvent"};
    std::string folder; // the answer to audioMasterGetDirectory; empty: no answer
};

class PluginHost {
public:
    explicit PluginHost(HostIdentity identity) : identity_(std::move(identity)) {}
    virtual ~PluginHost(); // closes the instance; a module stays loaded

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Makes the instance and opens it. False, with `error` saying why, when
    // there is none. openLinked makes the instrument linked into the program
    // and keeps it typed (instance()); open takes any entry point (a
    // module's, or a stand-in's); openModule loads a module file.
    bool openLinked(std::string& error);
    bool open(PluginEntry entry, std::string& error);
    bool openModule(const std::string& modulePath, std::string& error);

    // The same, each with a host of its own; null with `error` set on failure.
    static std::unique_ptr<PluginHost> createLinked(const HostIdentity& identity, std::string& error);
    static std::unique_ptr<PluginHost> create(PluginEntry entry, const HostIdentity& identity, std::string& error);
    static std::unique_ptr<PluginHost> load(const std::string& modulePath, const HostIdentity& identity,
                                            std::string& error);

    // The file the linked instrument lives in: the program.
    static std::string linkedModulePath();

    const HostIdentity& identity() const { return identity_; }
    vst2::AEffect* effect() const { return effect_; }
    // The instrument behind the effect record when openLinked made it; null
    // for any other entry's instance. What has no plug-in call (loading one
    // file into a part, the engine's records) is reached through it.
    Instance* instance() const { return instance_; }

    // 0 while there is no instance.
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

protected:
    // Closes the instance now rather than in the destructor, for a host
    // whose answers must outlive the close.
    void close();
    // The answer to one call from the plug-in (audioMasterVersion aside,
    // which the identity answers). A host with more to say answers first and
    // leaves the rest to this.
    virtual intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    // Why the record an entry point returned is not one this host plays, or
    // null when it is.
    virtual const char* refusal(const vst2::AEffect* effect) const;

private:
    template <class Make>
    bool start(Make make, std::string& error);
    static intptr_t callback(vst2::AEffect*, int32_t, int32_t, intptr_t, void*, float);

    HostIdentity identity_;
    vst2::AEffect* effect_ = nullptr;
    Instance* instance_ = nullptr;
};

} // namespace tv
