/*
 * Bridges the host's C calls to a C++ plug-in object. The constructor fills the effect record with
 * four static entry points and stores `this` in its object slot. Each entry point gets the
 * instance back from that slot, catches anything thrown and reports it through callFailed. The
 * dispatcher entry hands every opcode except effClose to dispatch, which checks the host's
 * pointers and turns each opcode into a virtual operation. The callHost helpers carry calls the
 * other way, to the host.
 */
#include "plugin/vst2/PluginBase.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

namespace tv {

using namespace vst2;

namespace {

// Every static entry point starts here, so a null record or one with a null object slot turns the
// call into a no-op.
PluginBase* pluginOf(AEffect* effect)
{
    return effect ? static_cast<PluginBase*>(effect->object) : nullptr;
}

} // namespace

PluginBase::PluginBase(HostCallback host, int programs, int parameters) : host_(host)
{
    // Flags and unique ID stay zero from the value-initialised record until the derived instance
    // calls setFlag and setUniqueId; the input and output counts and version below are defaults it
    // may override.
    effect_.magic = kEffectMagic;
    effect_.dispatcher = &PluginBase::dispatchProc;
    // Both process slots lead to processProc, which calls processReplacing.
    effect_.process = &PluginBase::processProc;
    effect_.processReplacing = &PluginBase::processProc;
    effect_.setParameter = &PluginBase::setParameterProc;
    effect_.getParameter = &PluginBase::getParameterProc;
    effect_.numPrograms = programs;
    effect_.numParams = parameters;
    effect_.numInputs = 0;
    effect_.numOutputs = 2;
    effect_.ioRatio = 1.0f;
    // Without this, pluginOf could not find the instance from the record the host passes back.
    effect_.object = this;
    effect_.version = 1;
}

void PluginBase::setFlag(int32_t flag, bool on)
{
    if (on)
        effect_.flags |= flag;
    else
        effect_.flags &= ~flag;
}

intptr_t PluginBase::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // The host is always given this instance's own record.
    return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

bool PluginBase::hostVendorString(char* text)
{
    // Clearing the first byte leaves an empty string when the host writes nothing.
    text[0] = 0;
    const bool answered = callHost(audioMasterGetVendorString, 0, 0, text, 0) != 0;
    // The terminator is forced at the last byte even if the host wrote a longer text without one,
    // so `text` must hold kMaxVendorStrLen bytes.
    text[kMaxVendorStrLen - 1] = 0;
    return answered;
}

int PluginBase::canHostDo(const char* text)
{
    return callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text), 0) != 0;
}

void PluginBase::wantEvents()
{
    callHost(audioMasterWantMidi, 0, 1, nullptr, 0);
}

void PluginBase::ioChanged()
{
    callHost(audioMasterIOChanged, 0, 0, nullptr, 0);
}

bool PluginBase::sizeWindow(int width, int height)
{
    return callHost(audioMasterSizeWindow, width, height, nullptr, 0) != 0;
}

intptr_t PluginBase::dispatchProc(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    PluginBase* plugin = pluginOf(effect);
    if (!plugin)
        return 0;
    // Nothing thrown inside may reach the host: a failed call is refused
    // and noted, and the host goes on.
    try {
        // effClose is handled here and not in dispatch because the object is deleted; nothing may
        // touch `plugin` afterwards, so the call returns at once.
        if (opcode == effClose) {
            delete plugin;
            return 1;
        }
        return plugin->dispatch(opcode, index, value, ptr, opt);
    } catch (const std::exception& e) {
        plugin->callFailed(opcode, e.what());
    } catch (...) {
        plugin->callFailed(opcode, "unknown failure");
    }
    return 0;
}

void PluginBase::processProc(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    PluginBase* plugin = pluginOf(effect);
    // A zero or negative frame count is ignored, so processReplacing always sees at least one
    // frame.
    if (!plugin || frames <= 0)
        return;
    try {
        plugin->processReplacing(inputs, outputs, frames);
    } catch (...) {
        // The negative opcodes -1, -2 and -3 tell callFailed which of the three non-dispatcher
        // calls failed.
        plugin->callFailed(-1, "processing failed");
    }
}

void PluginBase::setParameterProc(AEffect* effect, int32_t index, float value)
{
    PluginBase* plugin = pluginOf(effect);
    if (!plugin)
        return;
    try {
        plugin->setParameter(index, value);
    } catch (...) {
        plugin->callFailed(-2, "setting a parameter failed");
    }
}

float PluginBase::getParameterProc(AEffect* effect, int32_t index)
{
    PluginBase* plugin = pluginOf(effect);
    if (!plugin)
        return 0.0f;
    try {
        return plugin->getParameter(index);
    } catch (...) {
        plugin->callFailed(-3, "reading a parameter failed");
    }
    return 0.0f;
}

intptr_t PluginBase::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    // Only program 0 is ever reported as current.
    case effGetProgram:
        return 0;
    case effGetProgramName:
        if (text)
            getProgramName(text);
        return 0;
    case effGetParamLabel:
        if (text)
            getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        if (text)
            getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        if (text)
            getParameterName(index, text);
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(int(value));
        return 0;
    case effMainsChanged:
        // A nonzero value switches processing on (resume); zero switches it off (suspend).
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        // The host passes the address of its own ERect pointer; the plug-in writes its rectangle's
        // address there and answers 1 only when it has one.
        if (!ptr)
            return 0;
        *static_cast<ERect**>(ptr) = editorRect();
        return *static_cast<ERect**>(ptr) ? 1 : 0;
    case effEditOpen:
        return editorOpen(ptr) ? 1 : 0;
    case effEditClose:
        editorClose();
        return 1;
    case effEditIdle:
        editorIdle();
        return 1;
    case effEditKeyDown:
    case effEditKeyUp:
        // The host's character comes in index, the virtual key in value and the modifier bits in
        // opt, cast to int.
        return editorKey(opcode == effEditKeyDown, index, int(value), int(opt)) ? 1 : 0;
    case effIdentify:
        return fourCC('N', 'v', 'E', 'f');
    case effGetChunk:
        // A nonzero index asks for a single preset rather than the whole bank.
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // An empty chunk is a state too: the instrument with default parts.
        return setChunk(value > 0 ? ptr : nullptr, value > 0 && ptr ? int(std::min<intptr_t>(value, INT32_MAX)) : 0,
                        index != 0);
    case effProcessEvents:
        return ptr ? processEvents(static_cast<const VstEvents*>(ptr)) : 0;
    case effGetProgramNameIndexed:
        // The host sends the category in value and the program index in index, so the two change
        // places here.
        return text ? getProgramNameIndexed(int(value), index, text) : 0;
    case effGetOutputProperties:
        return ptr ? getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) : 0;
    case effGetPlugCategory:
        // The category comes from the synth flag alone: kPlugCategSynth when effFlagsIsSynth is
        // set, otherwise kPlugCategUnknown.
        return (effect_.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
    case effGetEffectName:
        return text ? getEffectName(text) : 0;
    case effGetVendorString:
        return text ? getVendorString(text) : 0;
    case effGetProductString:
        return text ? getProductString(text) : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return text ? canDo(text) : 0;
    case effGetVstVersion:
        return kVstVersion;
    default:
        // Any opcode without a case, including effSetProgram and effIdle, is answered with 0.
        return 0;
    }
}

} // namespace tv
