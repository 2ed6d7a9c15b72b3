// The plug-in side of the VST 2 interface: owns the effect record, turns the
// host's dispatcher calls into virtual operations and wraps the host callback.
// Nothing outside this folder sees an opcode.
#pragma once

#include <cstdint>

#include "plugin/vst2/Vst2.h"

namespace tv {

class PluginBase {
public:
    PluginBase(vst2::HostCallback host, int programs, int parameters);
    virtual ~PluginBase() = default;
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    vst2::AEffect* effect() { return &effect_; }
    vst2::HostCallback hostCallback() const { return host_; }

    // Operations the host reaches through the dispatcher.
    virtual void open() {}
    virtual void processReplacing(float** inputs, float** outputs, int frames) = 0;
    virtual int processEvents(const vst2::VstEvents* events) = 0;
    virtual void setSampleRate(float rate) { sampleRate_ = rate; }
    virtual void setBlockSize(int frames) { blockSize_ = frames; }
    virtual void suspend() {}
    virtual void resume() {}
    virtual int getChunk(void** data, bool isPreset) = 0;
    virtual int setChunk(const void* data, int bytes, bool isPreset) = 0;
    virtual void getProgramName(char* text) = 0;
    virtual bool getProgramNameIndexed(int category, int index, char* text) = 0;
    virtual void getParameterLabel(int index, char* text) = 0;
    virtual void getParameterDisplay(int index, char* text) = 0;
    virtual void getParameterName(int index, char* text) = 0;
    virtual float getParameter(int index) = 0;
    virtual void setParameter(int, float) {}
    virtual bool getOutputProperties(int index, vst2::VstPinProperties* properties) = 0;
    virtual bool getEffectName(char* text) = 0;
    virtual bool getProductString(char* text) = 0;
    virtual bool getVendorString(char* text) = 0;
    virtual int getVendorVersion() = 0;
    virtual int canDo(const char* text) = 0;
    virtual intptr_t vendorSpecific(int index, intptr_t value, void* ptr, float opt) = 0;

    // The editor window. `parent` is the host's window (an X11 window id);
    // keys come as the host's character, virtual key and modifier bits.
    virtual vst2::ERect* editorRect() { return nullptr; }
    virtual bool editorOpen(void*) { return false; }
    virtual void editorClose() {}
    virtual void editorIdle() {}
    virtual bool editorKey(bool, int, int, int) { return false; }

    // A call from the host failed with an exception, which went no further:
    // the call was refused (`opcode` is negative for the process and
    // parameter calls).
    virtual void callFailed(int32_t, const char*) noexcept {}

protected:
    // Identity, set by the derived instance while it is built.
    void setUniqueId(int32_t id) { effect_.uniqueID = id; }
    void setNumInputs(int n) { effect_.numInputs = n; }
    void setNumOutputs(int n) { effect_.numOutputs = n; }
    void setVersion(int32_t version) { effect_.version = version; }
    void setFlag(int32_t flag, bool on);

    // Questions and notices to the host; all answer 0 without a host.
    bool hostVendorString(char* text); // at least kMaxVendorStrLen bytes
    int canHostDo(const char* text);
    void wantEvents();
    void ioChanged();
    // Asks the host to give the editor window this size.
    bool sizeWindow(int width, int height);

    float sampleRate_ = 44100.0f;
    int blockSize_ = 1024;

private:
    static intptr_t dispatchProc(vst2::AEffect*, int32_t, int32_t, intptr_t, void*, float);
    static void processProc(vst2::AEffect*, float**, float**, int32_t);
    static void setParameterProc(vst2::AEffect*, int32_t, float);
    static float getParameterProc(vst2::AEffect*, int32_t);
    intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    vst2::AEffect effect_{};
    vst2::HostCallback host_;
};

} // namespace tv
