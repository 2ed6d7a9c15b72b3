// A minimal VST 2 host: loads a plug-in (from a module file or from an entry
// point linked into the program), answers its questions and wraps the calls
// a host makes. Used by the program and by the tests; the stand-alone's host
// builds on it (host/HostShell.h).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/vst2/Vst2.h"

namespace tv {

class Sampler;

using PluginEntry = vst2::AEffect* (*)(vst2::HostCallback);

struct HostIdentity {
    std::string vendor = "Tarvidonix host";
    std::string product = "tarvidonix";
    int32_t version = vst2::kVstVersion; // the answer to audioMasterVersion
    std::set<std::string> canDo = {"sendVstEvents", "sendVstMidiEvent"};
    std::string folder; // the answer to audioMasterGetDirectory; empty: no answer
};

class PluginHost {
public:
    // Loads the module and creates one instance; null with `error` set when
    // that fails.
    static std::unique_ptr<PluginHost> load(const std::string& modulePath, const HostIdentity& identity,
                                            std::string& error);
    static std::unique_ptr<PluginHost> create(PluginEntry entry, const HostIdentity& identity, std::string& error);
    // The instrument linked into the program, kept typed (sampler()).
    static std::unique_ptr<PluginHost> createLinked(const HostIdentity& identity, std::string& error);

    explicit PluginHost(HostIdentity identity) : identity_(std::move(identity)) {}
    virtual ~PluginHost(); // closes the instance; the module stays loaded
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // The same for a host made first; false when there is no instance.
    bool openModule(const std::string& modulePath, std::string& error);
    bool open(PluginEntry entry, std::string& error);
    bool openLinked(std::string& error);

    // The file the linked instrument lives in: the program.
    static std::string linkedModulePath();

    vst2::AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

    const HostIdentity& identity() const { return identity_; }
    // The linked instrument, for what has no plug-in call; null for any other.
    Sampler* sampler() const { return sampler_; }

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
    // For a host whose answers must outlive the close.
    void close();
    // A host with more to say answers first and leaves the rest to this.
    virtual intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    // Why this host does not play the effect an entry returned; null: it does.
    virtual const char* refusal(const vst2::AEffect* effect) const;

private:
    static intptr_t callback(vst2::AEffect*, int32_t, int32_t, intptr_t, void*, float);
    template <class Make>
    bool start(Make make, std::string& error);

    HostIdentity identity_;
    vst2::AEffect* effect_ = nullptr;
    Sampler* sampler_ = nullptr;
};

} // namespace tv
