/*
 * A VST 2 instrument that is at once the host-facing plug-in base and the sampler, answering the
 * host's dispatcher calls by passing them on to the sampler. Construction works out the output
 * count, unique ID and name from the engine's configuration and the host's vendor string, then
 * asks the host what it can do. Blocks, MIDI events, bank chunks and editor calls go through to
 * the sampler and its editor. The engine reached through engine() is the state they share, and
 * output changes reach it through its handover so blocks see them whole. Parameters and most
 * program queries answer placeholders.
 */
#include "plugin/vst2/Instance.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace tv {

using namespace vst2;

namespace {

constexpr const char* kEffectName = "Tarvidonix";
constexpr const char* kVendor = "Quendrawl";

// Vendor-specific codes: the two 32-bit values read as little-endian bytes
// spell "OUTS" "MODE" (output mode), "ACts" "eehW" (the host's mouse wheel)
// and "size" "Wind" (re-apply the editor's size).
constexpr int kOutputsIndex = 0x5354554F, kOutputsValue = 0x45444F4D;
constexpr int kWheelIndex = 0x73744341, kWheelValue = 0x57686565;
constexpr int kSizeIndex = 0x657A6973, kSizeValue = 0x646E6957;

// Copies what fits, always terminated.
void copyText(char* target, size_t capacity, const char* text)
{
    // The capacity must be at least 1: one byte is always kept for the terminator, so capacity 8
    // and a 10-character text copy 7 characters.
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(target, text, n);
    target[n] = 0;
}

int32_t idFromChars(const char id[4])
{
    return fourCC(id[0], id[1], id[2], id[3]);
}

// The host's virtual keys and modifier bits (effEditKeyDown).
enum HostKey {
    // These values are the ones effEditKeyDown sends; keys not listed here reach the editor as
    // EditorKey::None, with the character still passed along.
    kHostBack = 1, kHostTab = 2, kHostReturn = 4, kHostEscape = 6, kHostNext = 8, kHostEnd = 9, kHostHome = 10,
    kHostLeft = 11, kHostUp = 12, kHostRight = 13, kHostDown = 14, kHostPageUp = 15, kHostPageDown = 16,
    kHostEnter = 19, kHostDelete = 22,
};
enum HostModifier { kHostShift = 1, kHostAlternate = 2, kHostCommand = 4, kHostControl = 8 };

EditorKey keyFromHost(int virtualKey)
{
    switch (virtualKey) {
    case kHostBack: return EditorKey::Backspace;
    case kHostTab: return EditorKey::Tab;
    case kHostReturn:
    case kHostEnter: return EditorKey::Enter;
    case kHostEscape: return EditorKey::Escape;
    // Both next and page down turn into PageDown, and return and enter (below) both turn into
    // Enter, so the editor sees one key for each pair.
    case kHostNext:
    case kHostPageDown: return EditorKey::PageDown;
    case kHostPageUp: return EditorKey::PageUp;
    case kHostEnd: return EditorKey::End;
    case kHostHome: return EditorKey::Home;
    case kHostLeft: return EditorKey::Left;
    case kHostUp: return EditorKey::Up;
    case kHostRight: return EditorKey::Right;
    case kHostDown: return EditorKey::Down;
    case kHostDelete: return EditorKey::Delete;
    default: return EditorKey::None;
    }
}

unsigned modifiersFromHost(int modifiers)
{
    unsigned m = 0;
    if (modifiers & kHostShift)
        m |= kModShift;
    if (modifiers & kHostAlternate)
        m |= kModAlt;
    // The editor has no separate command modifier: command and control both become kModControl.
    if (modifiers & (kHostCommand | kHostControl))
        m |= kModControl;
    return m;
}

} // namespace

Instance::Instance(HostCallback host, const std::string& modulePath)
    : PluginBase(host, kPrograms, 0), Sampler(setupFor(modulePath))
{
    // fixIdentity comes before the canHostDo questions, and the has-editor flag is set last, once
    // editor() can be asked.
    fixIdentity();
    Engine& e = *engine();
    e.hostSendsEvents = canHostDo("sendVstEvents");
    e.hostSendsMidiEvent = canHostDo("sendVstMidiEvent");
    hostCanSizeWindow_ = canHostDo("sizeWindow") != 0;
    setFlag(effFlagsHasEditor, editor() != nullptr);
}

Instance::~Instance()
{
    // The window goes while the host it asks is still whole.
    if (editor())
        editor()->close();
}

SamplerSetup Instance::setupFor(const std::string& modulePath)
{
    // One byte more than the vendor limit and zero-filled, so the text stays terminated even when
    // the host fills the whole limit.
    char vendor[kMaxVendorStrLen + 1] = {};
    hostVendorString(vendor);
    // Lowercased so the strstr tests here and in detectHostKind can match with lowercase patterns
    // whatever the host's case.
    for (char* c = vendor; *c; ++c)
        *c = char(std::tolower(static_cast<unsigned char>(*c)));
    SamplerSetup setup;
    setup.modulePath = modulePath;
    setup.hostName = vendor;
    setup.messageTextMode = std::strstr(vendor, "vfx vst host") != nullptr;
    // Logic shows all eight pairs from the start, its pins labelled one
    // channel at a time.
    if (std::strstr(vendor, "emagic"))
        setup.outputs = {7, true};
    setup.editorHost = this;
    return setup;
}

void Instance::fixIdentity()
{
    Engine& e = *engine();
    // A configured count of 1 to 20 becomes the extra stereo pairs, capped at kMaxExtraOutputs; a
    // single-output setting, and then message-text mode, force it back to 0, and these run in that
    // order.
    if (e.configuredOutputs >= 1 && e.configuredOutputs <= 20)
        e.extraOutputs = e.extraOutputsShown = std::min(e.configuredOutputs, kMaxExtraOutputs);
    if (e.singleOutput)
        e.extraOutputs = e.extraOutputsShown = 0;

    detectHostKind();
    if (messageTextMode())
        e.extraOutputs = e.extraOutputsShown = 0;
    // One main stereo pair plus two pins for each extra pair: 3 extra pairs give 8 outputs.
    setNumOutputs(2 * e.extraOutputs + 2);
    setNumInputs(0);

    const bool configuredId = e.configuredId[0] != 0;
    // The configured four-character ID is used only when one is set and the keeper does not ignore
    // it.
    setUniqueId(!keeper().IgnoreVSTID && configuredId ? idFromChars(e.configuredId) : kDefaultUniqueId);

    copyText(effectName_, sizeof effectName_, kEffectName);
    // With configuredOutputs 3 the name becomes "Tarvidonix 04stereo"; a configured ID of "KTZC"
    // then overrides it with "Tarvidonix #3".
    if (e.configuredOutputs != 0 || e.singleOutput)
        std::snprintf(effectName_, sizeof effectName_, "%s %02istereo", kEffectName, e.configuredOutputs + 1);
    if (configuredId && std::memcmp(e.configuredId, "KTZ", 3) == 0 && e.configuredId[3] >= 'A' && e.configuredId[3] <= 'D')
        std::snprintf(effectName_, sizeof effectName_, "%s #%i", kEffectName, e.configuredId[3] - 'A' + 1);

    setVersion(kVendorVersion);
    setFlag(effFlagsIsSynth, true);
    setFlag(effFlagsCanReplacing, true);
    setFlag(effFlagsProgramChunks, true);
    setFlag(effFlagsHasVu, false);
    setFlag(effFlagsHasClip, false);
    // The has-editor flag follows once the host has been asked what it can do.
}

void Instance::detectHostKind()
{
    Engine& e = *engine();
    const char* vendor = hostVendor();
    // Each match overwrites hostKind_, so a vendor string holding two patterns gets the later one;
    // only the first kind also caps the output counts at 15.
    if (std::strstr(vendor, "emagic")) {
        e.perChannelPinLabels = 1;
        e.extraOutputs = std::min(e.extraOutputs, 15);
        e.extraOutputsShown = std::min(e.extraOutputsShown, 15);
        e.configuredOutputs = std::min(e.configuredOutputs, 15);
        hostKind_ = kHostEmagic;
    }
    if (std::strstr(vendor, "image-line"))
        hostKind_ = kHostImageLine;
    if (std::strstr(vendor, "steinberg"))
        hostKind_ = kHostSteinberg;
    if (std::strstr(vendor, "twelve tone"))
        hostKind_ = kHostTwelveTone;
}

void Instance::setSampleRate(float rate)
{
    // A rate of zero or below is not given to the plug-in base, but the sampler is still told of
    // it.
    if (rate > 0)
        PluginBase::setSampleRate(rate);
    Sampler::setSampleRate(rate);
}

void Instance::setBlockSize(int frames)
{
    // The base learns the block size only when the sampler accepts it, and then takes the engine's
    // value rather than the host's figure.
    if (Sampler::setBlockSize(frames))
        PluginBase::setBlockSize(engine()->blockSize);
}

void Instance::suspend()
{
    Sampler::suspend();
}

void Instance::resume()
{
    Sampler::resume();
    // Asked after the sampler has resumed, so events sent in response find it running.
    wantEvents();
}

void Instance::processReplacing(float**, float** outputs, int frames)
{
    // Never more outputs than the renderer fills, even if the host's pin count is larger.
    process(outputs, frames, std::min(effect()->numOutputs, kRenderOutputs));
}

int Instance::processEvents(const VstEvents* events)
{
    if (!events)
        return 1;
    // The host's list is longer than the two entries the record declares.
    VstEvent* const* list = events->events;
    // Each non-MIDI or null entry is refused through the callback returning false; data bytes are
    // masked to 0-127 and a negative frame offset becomes 0, while the status byte passes
    // unchanged.
    receiveMidi(events->numEvents, [list](int i, BlockMidi& midi) {
        const VstEvent* event = list[i];
        if (!event || event->type != kVstMidiType)
            return false;
        const auto* m = reinterpret_cast<const VstMidiEvent*>(event);
        midi = {uint8_t(m->midiData[0]), uint8_t(m->midiData[1] & 127), uint8_t(m->midiData[2] & 127),
                std::max(m->deltaFrames, 0)};
        return true;
    });
    return 1;
}

void Instance::callFailed(int32_t opcode, const char* what) noexcept
{
    // The call is noexcept: a formatting failure is swallowed so the host's call path never sees
    // an exception.
    try {
        log().format("Host call %i refused: %s", int(opcode), what ? what : "");
    } catch (...) {
    }
}

int Instance::getChunk(void** data, bool)
{
    if (!data)
        return 0;
    StringBuffer& text = bankText();
    *data = const_cast<char*>(text.text());
    return int(text.length());
}

int Instance::setChunk(const void* data, int bytes, bool)
{
    // A negative size is treated as no bytes, and the reported count is then 0.
    restoreBankText(static_cast<const char*>(data), bytes > 0 ? size_t(bytes) : 0);
    return std::max(bytes, 0);
}

void Instance::getProgramName(char* text)
{
    copyText(text, kMaxProgNameLen, "---");
}

bool Instance::getProgramNameIndexed(int, int index, char* text)
{
    // The hardware host reads the message text back through program names,
    // 18 characters further for each index.
    const StringBuffer& messageText = Sampler::messageText();
    if (messageTextMode() && messageText.length() > 0) {
        const size_t length = std::min<size_t>(messageText.length(), 4096);
        // Each index starts 18 characters further on and copies up to 20: with a 50-character
        // text, index 2 starts at 36 and copies 14; a negative index starts at the end and copies
        // nothing. Texts are cut at 4096 characters.
        const size_t start = index < 0 ? length : std::min(length, size_t(index) * 18);
        const size_t count = std::min<size_t>(20, length - start);
        std::memcpy(text, messageText.c_str() + start, count);
        text[count] = 0;
        return true;
    }
    copyText(text, kMaxProgNameLen, "---");
    return true;
}

void Instance::getParameterLabel(int, char* text)
{
    copyText(text, kMaxParamStrLen, "---");
}

void Instance::getParameterDisplay(int, char* text)
{
    copyText(text, kMaxParamStrLen, "---");
}

void Instance::getParameterName(int, char* text)
{
    copyText(text, kMaxParamStrLen, "---");
}

float Instance::getParameter(int)
{
    return 0.0f;
}

bool Instance::getOutputProperties(int index, VstPinProperties* properties)
{
    if (index < 0 || index >= effect()->numOutputs)
        return false;
    char label[64];
    // With per-channel labels index 3 reads "Tarv 4"; otherwise pins pair up, so index 3 reads
    // "Tarv 2R" and index 2 "Tarv 2".
    if (engine()->perChannelPinLabels)
        std::snprintf(label, sizeof label, index < 2 ? "Main %i" : "Tarv %i", index + 1);
    else if (index < 2)
        copyText(label, sizeof label, index == 0 ? "Main" : "MainR");
    else
        std::snprintf(label, sizeof label, index % 2 == 0 ? "Tarv %i" : "Tarv %iR", index / 2 + 1);
    copyText(properties->label, sizeof properties->label, label);
    copyText(properties->shortLabel, sizeof properties->shortLabel, label);
    // Every pin is reported active and stereo, whichever label it gets.
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool Instance::getEffectName(char* text)
{
    copyText(text, kMaxEffectNameLen, effectName_);
    return true;
}

bool Instance::getProductString(char* text)
{
    copyText(text, kMaxEffectNameLen, effectName_);
    return true;
}

bool Instance::getVendorString(char* text)
{
    copyText(text, kMaxVendorStrLen, kVendor);
    return true;
}

int Instance::getVendorVersion()
{
    return kVendorVersion;
}

int Instance::canDo(const char* text)
{
    // Only the two event-receiving questions get yes (1); everything else is no (-1), never "don't
    // know" (0).
    return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
}

intptr_t Instance::vendorSpecific(int index, intptr_t value, void* ptr, float opt)
{
    PluginEditor* editor = this->editor();
    if (index == kWheelIndex && value == kWheelValue) {
        if (editor)
            editor->wheel(opt != -1.0f ? 120 : -120);
        return 0;
    }
    if (index == kSizeIndex && value == kSizeValue) {
        if (editor && editor->isOpen())
            editor->reapplySize();
        return 0;
    }
    if (index == kOutputsIndex && value == kOutputsValue && ptr && engine()) {
        Engine& e = *engine();
        // The host's count is clamped to 0..kMaxExtraOutputs; with n = 2 the instance reports 6
        // outputs and a unique ID ending in 'a' + 2.
        const int n = std::clamp(*static_cast<const int*>(ptr), 0, kMaxExtraOutputs);
        // Blocks read the output count.
        e.handover.change([&] {
            e.configuredOutputs = n;
            if (!keeper().IgnoreVSTID)
                setUniqueId(fourCC('K', 'T', 'Z', char('a' + n)));
            e.extraOutputs = e.extraOutputsShown = n;
            setNumOutputs(2 * n + 2);
            if (n == 0)
                e.singleOutput = 1;
        });
    }
    return 0;
}

ERect* Instance::editorRect()
{
    PluginEditor* editor = this->editor();
    if (!editor)
        return nullptr;
    const WindowSize size = editor->size();
    // ERect is top, left, bottom, right: bottom takes the height and right the width, each cut to
    // 16 bits.
    editorRect_ = {0, 0, int16_t(size.height), int16_t(size.width)};
    return &editorRect_;
}

bool Instance::editorOpen(void* parent)
{
    return editor() && parent && editor()->open(parent);
}

void Instance::editorClose()
{
    if (editor())
        editor()->close();
}

void Instance::editorIdle()
{
    // The host's idle call is where what the blocks noted reaches the log.
    reportBlockNotes();
    if (editor())
        editor()->idle();
}

bool Instance::editorKey(bool down, int character, int virtualKey, int modifiers)
{
    PluginEditor* editor = this->editor();
    if (!editor || !editor->isOpen())
        return false;
    const EditorKey key = keyFromHost(virtualKey);
    // A negative character from the host is passed to the editor as 0.
    const char32_t c = character >= 0 ? char32_t(character) : 0;
    const unsigned mods = modifiersFromHost(modifiers);
    return down ? editor->keyDown(key, c, mods) : editor->keyUp(key, c, mods);
}

bool Instance::askHostForEditorSize(int width, int height)
{
    // Asked only when the host said at construction that it can size windows.
    return hostCanSizeWindow_ && sizeWindow(width, height);
}

} // namespace tv
