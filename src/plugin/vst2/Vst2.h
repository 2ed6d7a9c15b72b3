// The VST 2.4 binary interface as Linux hosts expect it: the effect record,
// the host callback, event lists and pin properties, with the opcodes and
// flags we use. Written for this project; only the layout and the numbers
// are fixed by the hosts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::vst2 {

// Declares, with a fixed binary layout, the records and numbers that a host and plug-in exchange.
// The effect record carries the plug-in's entry points and counts; the host reaches the plug-in
// through its dispatcher with EffectOpcode values, and the plug-in reaches the host through
// HostCallback with HostOpcode values. Event lists, pin properties, time info and the editor
// rectangle travel as pointers in those calls. Static asserts at the end check the sizes and
// offsets the hosts rely on.
struct AEffect;

using HostCallback = intptr_t (*)(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using DispatcherProc = intptr_t (*)(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect*, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect*, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(AEffect*, int32_t index, float value);
using GetParameterProc = float (*)(AEffect*, int32_t index);

// Packs four bytes with the first one highest, so fourCC('\x01', '\x02', '\x03', '\x04') is
// 0x01020304; the uint8_t casts keep chars above 127 from sign-extending.
constexpr int32_t fourCC(char a, char b, char c, char d)
{
    return (int32_t(uint8_t(a)) << 24) | (int32_t(uint8_t(b)) << 16) | (int32_t(uint8_t(c)) << 8) | int32_t(uint8_t(d));
}

// PluginBase's constructor stores this in the record's magic field.
constexpr int32_t kEffectMagic = fourCC('V', 's', 't', 'P');
// The answer PluginBase::dispatch gives to effGetVstVersion.
constexpr int32_t kVstVersion = 2400;

// Field order and sizes must not change: hosts read this record directly, and the asserts below
// check the offsets.
struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process; // the old accumulating call
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    // Bits from EffectFlags, set by PluginBase::setFlag; dispatch reads effFlagsIsSynth from it to
    // answer effGetPlugCategory.
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; // the plug-in's own instance
    void* user;   // the host's
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Bit positions are fixed, which is why the gaps (bits 6, 7, 10 and 11) must stay.
enum EffectFlags : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host to plug-in.
enum EffectOpcode : int32_t {
    // The values are fixed numbers sent on the wire, not a sequence, so the gaps stay and new
    // opcodes must take their exact value.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effStartProcess = 71,
    effStopProcess = 72,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Plug-in to host.
enum HostOpcode : int32_t {
    // The opcodes PluginBase's helpers send through callHost, with the same fixed numbering as the
    // effect opcodes.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

enum PlugCategory : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// String sizes the hosts allocate, terminator included.
constexpr size_t kMaxProgNameLen = 24;
// Eight bytes with the terminator leave seven visible characters for a parameter label or display.
constexpr size_t kMaxParamStrLen = 8;
constexpr size_t kMaxEffectNameLen = 32;
// hostVendorString writes its terminator at index kMaxVendorStrLen - 1, so its buffer must be at
// least this long.
constexpr size_t kMaxVendorStrLen = 64;
constexpr size_t kMaxProductStrLen = 64;

enum EventType : int32_t {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// A generic header; the type field tells whether the event can be read as a VstMidiEvent.
struct VstEvent {
    int32_t type;
    // For a MIDI event this is 24: its 32 bytes less the first two fields.
    int32_t byteSize; // bytes after this field and deltaFrames
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;
    int32_t byteSize; // 24
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Only the header's layout is fixed; a host allocates it with numEvents pointers, so a reader must
// take the count from numEvents and not from the array's size.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2]; // really numEvents entries
};

enum PinFlags : int32_t {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// The time record a host hands out for audioMasterGetTime.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

enum VstTimeInfoFlags : int32_t {
    // When set, the nanoSeconds field of VstTimeInfo holds a valid value.
    kVstNanosValid = 1 << 8,
};

// Filled in by getOutputProperties for each output the host asks about.
struct VstPinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

struct ERect {
    // Sixteen-bit edges; a window's width is right - left and its height bottom - top.
    int16_t top, left, bottom, right;
};

// 24 bytes of header and MIDI fields plus 8 trailing bytes make 32, the same as a generic event
// with its 16-byte data block.
static_assert(sizeof(VstMidiEvent) == 32 && sizeof(VstEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(sizeof(VstTimeInfo) == 88);
// These offsets and the 192-byte size hold only with 8-byte pointers and alignment, so the asserts
// fail the build on any other target.
static_assert(offsetof(AEffect, object) == 96 && offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120 && sizeof(AEffect) == 192);

} // namespace tv::vst2
