#include "core/Instance.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "render/Stages.h"
#include "state/BankText.h"
#include "state/Collection.h"
#include "state/Settings.h"
#include "util/Log.h"
#include "util/Places.h"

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

std::atomic<int> gInstanceCount{0};

// Copies what fits, always terminated.
void copyText(char* target, size_t capacity, const char* text)
{
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(target, text, n);
    target[n] = 0;
}

int32_t idFromChars(const char id[4])
{
    return fourCC(id[0], id[1], id[2], id[3]);
}

} // namespace

int Instance::instanceCount()
{
    return gInstanceCount.load();
}

Instance::Instance(HostCallback host, const std::string& modulePath) : PluginBase(host, kPrograms, 0)
{
    char vendor[kMaxVendorStrLen + 1] = {};
    hostVendorString(vendor);
    for (char* c = vendor; *c; ++c)
        *c = char(std::tolower(static_cast<unsigned char>(*c)));
    copyText(hostVendor_, sizeof hostVendor_, vendor);

    keeper_.setModulePath(modulePath);
    log_.setPath(stateFolderFor(keeper_.moduleFolder) + "logfile.txt");
    log_.line(log_.path().c_str());
    log_.line("------------------- START ---------------------");

    if (std::strstr(hostVendor_, "vfx vst host"))
        keeper_.messageTextMode = 1;

    loadSettings(keeper_, nullptr);
    ++gInstanceCount;

    for (int k = 0; k < kRenderWorkers; ++k) {
        workers_[k].index = k;
        contexts_[k].streamQueue = k;
    }
    buildSharedTables();

    engine_ = std::make_unique<Engine>(hostVendor_);
    bankView_ = std::make_unique<EngineSettings>();
    partLoader_ = std::make_unique<PartLoader>(*engine_);
    partLoader_->showMessage = [this](const std::string& box, const std::string& line) {
        showMessage(keeper_.messageTextMode ? line.c_str() : box.c_str());
    };
    partLoader_->sampleLoader.showMessage = [this](const std::string& text) { showMessage(text.c_str()); };
    partLoader_->logLine = [this](const std::string& text) { log_.line(text.c_str()); };
    installCollectionLoader(*partLoader_);
    keeper_.log = &log_;

    if (EditorFactory makeEditor = editorFactory())
        editor_ = makeEditor(*this);

    engine_->configuredOutputs = 0;
    std::memset(engine_->configuredId, 0, sizeof engine_->configuredId);
    engine_->singleOutput = 0;
    engine_->hostKind = 0;
    loadSettings(keeper_, engine_.get(), editor_ ? editor_->settings() : nullptr);
    partLoader_->loader.cacheFolder = keeper_.GigaCacheFolder;
    workerCount_.store(keeper_.Multiprocessing, std::memory_order_relaxed);

    fixIdentity();
    for (RenderContext& context : contexts_)
        context.readers = &engine_->readers;
    prepareBlockBuffers(engine_->blockSize);

    engine_->hostSendsEvents = canHostDo("sendVstEvents");
    engine_->hostSendsMidiEvent = canHostDo("sendVstMidiEvent");
    hostCanSizeWindow_ = canHostDo("sizeWindow") != 0;
    setFlag(effFlagsHasEditor, editor_ != nullptr);
}

void Instance::fixIdentity()
{
    Engine& e = *engine_;
    if (e.configuredOutputs >= 1 && e.configuredOutputs <= 20)
        e.extraOutputs = e.extraOutputsShown = std::min(e.configuredOutputs, kMaxExtraOutputs);
    if (e.singleOutput)
        e.extraOutputs = e.extraOutputsShown = 0;

    detectHostKind();
    if (keeper_.messageTextMode)
        e.extraOutputs = e.extraOutputsShown = 0;
    setNumOutputs(2 * e.extraOutputs + 2);
    setNumInputs(0);

    const bool configuredId = e.configuredId[0] != 0;
    setUniqueId(!keeper_.IgnoreVSTID && configuredId ? idFromChars(e.configuredId) : kDefaultUniqueId);

    copyText(effectName_, sizeof effectName_, kEffectName);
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
    Engine& e = *engine_;
    const char* vendor = hostVendor_;
    if (std::strstr(vendor, "emagic")) {
        e.perChannelPinLabels = 1;
        e.extraOutputs = std::min(e.extraOutputs, 15);
        e.extraOutputsShown = std::min(e.extraOutputsShown, 15);
        e.configuredOutputs = std::min(e.configuredOutputs, 15);
        e.hostKind = kHostEmagic;
    }
    if (std::strstr(vendor, "image-line"))
        e.hostKind = kHostImageLine;
    if (std::strstr(vendor, "steinberg"))
        e.hostKind = kHostSteinberg;
    if (std::strstr(vendor, "twelve tone"))
        e.hostKind = kHostTwelveTone;
}

Instance::~Instance()
{
    engine_->handover.hold(); // a block still in progress ends first
    stopAllWorkers();
    --gInstanceCount;
    engine_->handover.release();
    // Its window and its loads go first: both read the engine.
    editor_.reset();
    partLoader_.reset();
    engine_.reset();
}

void Instance::showMessage(const char* text)
{
    if (keeper_.messageTextMode) {
        messageText_.append(text);
        return;
    }
    log_.line(text);
    std::fprintf(stderr, "Tarvidonix: %s\n", text);
}

void Instance::setSampleRate(float rate)
{
    if (!(rate > 0))
        return;
    engine_->handover.change([&] {
        PluginBase::setSampleRate(rate);
        engine_->sampleRate = rate;
    });
}

void Instance::callFailed(int32_t opcode, const char* what) noexcept
{
    try {
        log_.format("Host call %i refused: %s", int(opcode), what ? what : "");
    } catch (...) {
    }
}

int Instance::getChunk(void** data, bool)
{
    if (!engine_ || !data)
        return 0;
    // The audio thread changes presets and settings while it plays: the
    // text is written from a copy it makes between two blocks, and goes to
    // the host in a buffer of its own that nothing else writes.
    LoadingLock loading(engine_->handover);
    engine_->copySettings(*bankView_);
    writeBank(keeper_, *bankView_);
    chunkText_.assign(keeper_.bankText.text(), keeper_.bankText.length());
    reportBlockNotes();
    *data = const_cast<char*>(chunkText_.text());
    return int(chunkText_.length());
}

int Instance::setChunk(const void* data, int bytes, bool)
{
    if (!engine_)
        return 0;
    Engine& e = *engine_;
    // Raised first, then the hand-over: from its return to the end of the
    // restore no block runs, and none sees a half-rebuilt state.
    struct Busy {
        Engine& e;
        explicit Busy(Engine& engine) : e(engine) { e.busy = 1; }
        ~Busy() { e.busy = 0; }
    } busy(e);
    HandoverHold hold(e.handover);
    // Nothing usable still restores: the host asked for a state, and an
    // empty text is the default one.
    try {
        if (data && bytes > 0)
            keeper_.bankText.assign(static_cast<const char*>(data), size_t(bytes));
        else
            keeper_.bankText.clear();
        restoreBank(keeper_, e, *partLoader_);
        // A host's state belongs to no multi file.
        keeper_.projectPath.clear();
    } catch (...) {
        // A restore cut short (memory ran out) leaves the default instrument,
        // not half of the state; the host is told the call failed.
        resetForBank(e);
        if (editor_ && editor_->isOpen())
            editor_->refresh();
        throw;
    }
    reportBlockNotes();
    if (editor_ && editor_->isOpen())
        editor_->refresh();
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
    if (keeper_.messageTextMode && messageText_.length() > 0) {
        const size_t length = std::min<size_t>(messageText_.length(), 4096);
        const size_t start = index < 0 ? length : std::min(length, size_t(index) * 18);
        const size_t count = std::min<size_t>(20, length - start);
        std::memcpy(text, messageText_.text() + start, count);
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
    if (engine_->perChannelPinLabels)
        std::snprintf(label, sizeof label, index < 2 ? "Main %i" : "Tarv %i", index + 1);
    else if (index < 2)
        copyText(label, sizeof label, index == 0 ? "Main" : "MainR");
    else
        std::snprintf(label, sizeof label, index % 2 == 0 ? "Tarv %i" : "Tarv %iR", index / 2 + 1);
    copyText(properties->label, sizeof properties->label, label);
    copyText(properties->shortLabel, sizeof properties->shortLabel, label);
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
    return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
}

intptr_t Instance::vendorSpecific(int index, intptr_t value, void* ptr, float opt)
{
    if (index == kWheelIndex && value == kWheelValue) {
        if (editor_)
            editor_->wheel(opt != -1.0f ? 120 : -120);
        return 0;
    }
    if (index == kSizeIndex && value == kSizeValue) {
        if (editor_ && editor_->isOpen())
            editor_->reapplySize();
        return 0;
    }
    if (index == kOutputsIndex && value == kOutputsValue && ptr && engine_) {
        Engine& e = *engine_;
        const int n = std::clamp(*static_cast<const int*>(ptr), 0, kMaxExtraOutputs);
        // Blocks read the output count.
        e.handover.change([&] {
            e.configuredOutputs = n;
            if (!keeper_.IgnoreVSTID)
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
    return editor_ ? editor_->rect() : nullptr;
}

bool Instance::editorOpen(void* parent)
{
    return editor_ && parent && editor_->open(parent);
}

void Instance::editorClose()
{
    if (editor_)
        editor_->close();
}

void Instance::editorIdle()
{
    // The host's idle call is where what the blocks noted reaches the log.
    reportBlockNotes();
    if (editor_)
        editor_->idle();
}

bool Instance::editorKey(bool down, int character, int virtualKey, int modifiers)
{
    if (!editor_ || !editor_->isOpen())
        return false;
    return down ? editor_->keyDown(character, virtualKey, modifiers) : editor_->keyUp(character, virtualKey, modifiers);
}

bool Instance::askHostForEditorSize(int width, int height)
{
    return hostCanSizeWindow_ && sizeWindow(width, height);
}

bool Instance::saveAllSettings()
{
    return saveSettings(keeper_, engine_.get(), editor_ ? editor_->settings() : nullptr);
}

} // namespace tv
