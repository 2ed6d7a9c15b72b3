// The VST 2 plug-in instance: a sampler with its answers to a VST 2 host.
// The dispatcher's calls become the sampler's, the host's event lists its
// MIDI; the host's vendor text decides the host kind the editor reads.
#pragma once

#include <cstdint>
#include <string>

#include "core/EditorHost.h"
#include "core/Sampler.h"
#include "import/LoadIntoPart.h"
#include "plugin/vst2/PluginBase.h"
#include "state/BankKeeper.h"

namespace tv {

constexpr int kVendorVersion = 1100;
constexpr int kPrograms = 256;
constexpr int32_t kDefaultUniqueId = vst2::fourCC('K', 'T', 'Z', '1');

class Instance final : public PluginBase, public EditorHost, public Sampler {
public:
    // `modulePath` is the plug-in module (or the program) the instance lives
    // in; its file name configures the outputs and the unique ID.
    Instance(vst2::HostCallback host, const std::string& modulePath);
    ~Instance() override;

    // The host's vendor text, lower-cased, as this instance was told it.
    const char* hostVendor() const { return hostName(); }

    // EditorHost.
    HostKind hostKind() const override { return hostKind_; }
    bool hostCanSizeWindow() const override { return hostCanSizeWindow_; }
    bool askHostForEditorSize(int width, int height) override;

    // PluginBase.
    void processReplacing(float** inputs, float** outputs, int frames) override;
    int processEvents(const vst2::VstEvents* events) override;
    void setSampleRate(float rate) override;
    void setBlockSize(int frames) override;
    void suspend() override;
    void resume() override;
    int getChunk(void** data, bool isPreset) override;
    int setChunk(const void* data, int bytes, bool isPreset) override;
    void getProgramName(char* text) override;
    bool getProgramNameIndexed(int category, int index, char* text) override;
    void getParameterLabel(int index, char* text) override;
    void getParameterDisplay(int index, char* text) override;
    void getParameterName(int index, char* text) override;
    float getParameter(int index) override;
    bool getOutputProperties(int index, vst2::VstPinProperties* properties) override;
    bool getEffectName(char* text) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    int getVendorVersion() override;
    int canDo(const char* text) override;
    intptr_t vendorSpecific(int index, intptr_t value, void* ptr, float opt) override;
    void callFailed(int32_t opcode, const char* what) noexcept override;
    vst2::ERect* editorRect() override;
    bool editorOpen(void* parent) override;
    void editorClose() override;
    void editorIdle() override;
    bool editorKey(bool down, int character, int virtualKey, int modifiers) override;

private:
    // What the sampler is made from: the module, and the host's vendor text
    // and kind of messages.
    SamplerSetup setupFor(const std::string& modulePath);
    void detectHostKind();
    void fixIdentity();

    HostKind hostKind_ = kHostOther;
    bool hostCanSizeWindow_ = false;
    vst2::ERect editorRect_{};
    char effectName_[vst2::kMaxEffectNameLen] = {};
};

} // namespace tv
