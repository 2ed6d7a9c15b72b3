/*
 * Hosts one VST2 effect inside the stand-alone program. create calls the plug-in's entry with the
 * static callback, checks the record it returns and brings the effect up to running. After that,
 * dispatch forwards every call to the effect, and the callback reaches the single live shell
 * through gShell, which the constructor sets and the destructor clears. When the effect is this
 * program's own Instance, banks, part files and General MIDI setups are loaded through it
 * directly. Window size requests from the plug-in are packed into one atomic value, which the
 * window's loop collects with takeSizeRequest.
 */
#include "standalone/HostShell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin/vst2/Instance.h"
#include "engine/Engine.h"
#include "engine/Handover.h"
#include "import/Recognition.h"
#include "util/Places.h"

namespace tv {

using namespace vst2;

namespace {

// The process has one stand-alone host, and the instance asks its first
// questions before it has an effect record to carry the host's pointer.
HostShell* gShell = nullptr;

// A bank is text of a few kilobytes; anything this large is not one.
constexpr std::streamoff kMaxBankBytes = 64 << 20;

const char* const kCanDo[] = {"sendVstEvents",      "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
                              "sizeWindow",         "openFileSelector", "closeFileSelector"};
const char* const kAskedOfInstance[3] = {"receiveVstEvents", "receiveVstMidiEvent", "midiProgramNames"};

} // namespace

HostShell::HostShell(const std::string& programPath)
{
    const size_t slash = programPath.find_last_of('/');
    // directory_ keeps its trailing slash, or is "./" when the path has none;
    // audioMasterGetDirectory hands out its characters.
    directory_ = slash == std::string::npos ? std::string("./") : programPath.substr(0, slash + 1);
    log_.setPath(stateFolderFor(directory_) + "logfile.txt");
    gShell = this;
}

HostShell::~HostShell()
{
    // The effect is switched off and closed while gShell still points here, so callbacks made
    // during effClose are still answered.
    if (effect_) {
        setMains(false);
        dispatch(effClose);
    }
    gShell = nullptr;
}

bool HostShell::create(PluginEntry entry, float rate, int block)
{
    AEffect* effect = entry(&HostShell::callback);
    if (!effect) {
        showMessage("Plugin initialize error.");
        return false;
    }
    // A record without processReplacing is refused just as one with the wrong magic number is.
    if (effect->magic != kEffectMagic || !effect->processReplacing) {
        showMessage("Not vst plugin!");
        return false;
    }
    effect->user = this;
    effect_ = effect;
    dispatch(effOpen);
    dispatch(effGetPlugCategory);
    // Rate and block size are set before the mains go on, so the effect starts with them.
    setRateAndBlock(rate, block);
    setMains(true);
    dispatch(effGetVstVersion);
    // canDo_[i] holds the effect's answer to kAskedOfInstance[i].
    for (int i = 0; i < 3; ++i)
        canDo_[i] = dispatch(effCanDo, 0, 0, const_cast<char*>(kAskedOfInstance[i]));
    isSynth_ = (effect_->flags & effFlagsIsSynth) != 0;
    outputLabels_.clear();
    for (int i = 0; i < effect_->numOutputs; ++i) {
        VstPinProperties pin{};
        std::string label;
        if (dispatch(effGetOutputProperties, i, 0, &pin)) {
            // The last byte is forced to zero, so a label that fills the whole field still ends.
            pin.label[sizeof pin.label - 1] = 0;
            label = pin.label;
        }
        // Every output needs a name of its own, pin or no pin.
        if (label.empty())
            label = "Out " + std::to_string(i + 1);
        outputLabels_.push_back(label);
    }
    return true;
}

intptr_t HostShell::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // With no effect, before create or after it failed, every call returns 0 and does nothing.
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

void HostShell::setMains(bool on)
{
    dispatch(effMainsChanged, 0, on ? 1 : 0);
    // mainsOn_ follows the request whatever the effect returns.
    mainsOn_ = on;
}

void HostShell::setMainOutputOnly(bool on)
{
    if (Instance* ours = ourInstance())
        ours->setMainOutputOnly(on);
}

void HostShell::setRateAndBlock(float rate, int block)
{
    time_.sampleRate = rate;
    blockSize_ = block;
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, block);
}

Instance* HostShell::ourInstance() const
{
    // The record's object is untyped: it is read as a PluginBase and cast down, so the result is
    // null when the effect is not an Instance.
    return effect_ && effect_->object ? dynamic_cast<Instance*>(static_cast<PluginBase*>(effect_->object)) : nullptr;
}

Handover* HostShell::handover()
{
    Instance* ours = ourInstance();
    return ours ? &ours->engine()->handover : nullptr;
}

bool HostShell::perChannelPinLabels()
{
    Instance* ours = ourInstance();
    return ours && ours->engine()->perChannelPinLabels != 0;
}

bool HostShell::hasEditor() const
{
    return effect_ && (effect_->flags & effFlagsHasEditor);
}

bool HostShell::takeSizeRequest(int& width, int& height)
{
    // exchange takes the request and clears it in one step, so each request is seen once. Width is
    // in the high 16 bits and height in the low 16: 800 by 600 arrives as 0x03200258.
    const uint32_t request = sizeRequest_.exchange(0);
    if (!request)
        return false;
    width = int(request >> 16);
    height = int(request & 0xFFFF);
    return true;
}

void HostShell::showMessage(const std::string& text) const
{
    log_.line(text.c_str());
    std::fprintf(stderr, "Tarvidonix: %s\n", text.c_str());
}

Instance& HostShell::instance()
{
    // The entry linked into the program always makes an Instance; loading a
    // single file into a part has no plug-in call, so it is reached behind
    // the effect record, as the instrument's own window reaches it.
    auto* instance = dynamic_cast<Instance*>(static_cast<PluginBase*>(effect_->object));
    // Ends the process when the object is not an Instance; effect_ is read without a check, so
    // create must have succeeded first.
    if (!instance)
        std::abort();
    return *instance;
}

bool HostShell::restoreBank(const std::string& path, std::string& error)
{
    // Opened at the end so tellg gives the file's size; the read seeks back to 0 before it starts.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxBankBytes) {
        error = path + ": too large to be a bank";
        return false;
    }
    std::vector<char> text(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(text.data(), size)) {
        error = path + ": cannot read";
        return false;
    }
    // The whole file is handed over as one chunk, with its byte count in the value argument.
    dispatch(effSetChunk, 0, intptr_t(text.size()), text.data());
    const Engine& engine = *instance().engine();
    for (int k = 0; k < kMidiParts; ++k) {
        const Part& part = engine.parts[k];
        // Only the first matching status is reported for each part, in the order not found,
        // nothing loaded, memory short. Such problems are shown, but the bank still counts as
        // restored.
        const char* problem = part.loadStatus & kLoadFileNotFound ? "file not found"
            : part.loadStatus & kLoadNothing                      ? "nothing could be loaded"
            : part.loadStatus & kLoadMemoryShort                  ? "not all samples fit in memory"
                                                                  : nullptr;
        if (problem)
            showMessage(path + ": part " + std::to_string(k + 1) + ": " + part.FilePath + ": " + problem);
    }
    return true;
}

bool HostShell::loadPart(const PartFile& file, std::string& error)
{
    PartLoader& loader = instance().partLoader();
    // The part keeps the full path, so a bank saved later finds the file
    // from any folder.
    std::error_code failed;
    // The path is made absolute and normalised, and the path as given is used when that fails.
    std::string path = std::filesystem::absolute(file.path, failed).lexically_normal().string();
    if (failed)
        path = file.path;
    // A negative preset means none was chosen: preset 0 is passed with the last argument true.
    const bool loaded = isSampleFile(path) ? loader.loadSampleIntoPart(file.part, path, 0, false)
                                           : loader.loadFileIntoPart(file.part, path, file.preset < 0 ? 0 : file.preset,
                                                                     file.preset < 0);
    // The message numbers parts from 1.
    if (!loaded)
        error = file.path + ": nothing could be loaded into part " + std::to_string(file.part + 1);
    return loaded;
}

bool HostShell::loadGeneralMidi(const std::string& font, std::string& error)
{
    if (!loadPart(PartFile{0, font, -1}, error))
        return false;
    Engine& engine = *instance().engine();
    // Parts 1 up to kMidiParts - 1 are linked to part 0, which holds the loaded font.
    for (int part = 1; part < kMidiParts; ++part)
        engine.linkPart(part, 0);
    return true;
}

void HostShell::sendGeneralMidiPrograms()
{
    // Sixteen program changes, one per channel: status 0xC0 with the channel in the low nibble,
    // and a program byte of zero from the zero-initialised array. The list struct lays out a
    // count, a reserved field and sixteen event pointers, so all sixteen go in one call.
    VstMidiEvent programs[16] = {};
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[16];
    } list{16, 0, {}};
    for (int channel = 0; channel < 16; ++channel) {
        programs[channel].type = kVstMidiType;
        programs[channel].byteSize = 24;
        programs[channel].midiData[0] = char(0xC0 | channel);
        list.events[channel] = reinterpret_cast<VstEvent*>(&programs[channel]);
    }
    dispatch(effProcessEvents, 0, 0, &list);
}

intptr_t HostShell::callback(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // The version is answered even when no shell exists; every other question goes to the live
    // shell, or gets 0.
    if (opcode == audioMasterVersion)
        return kHostVstVersion;
    return gShell ? gShell->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t HostShell::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    switch (opcode) {
    case audioMasterIdle:
        // The window's loop is not entered again from inside a call it made:
        // its events wait for that call to return.
        return 1;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetTime:
        return reinterpret_cast<intptr_t>(&time_);
    case audioMasterNeedIdle:
    case audioMasterGetVendorVersion:
    case audioMasterVendorSpecific:
    case audioMasterGetLanguage:
        return 1;
    case audioMasterGetBlockSize:
        return blockSize_;
    // Each side must be 1 to 0x7FFF, so it fits in its 16 bits and the packed value is never 0,
    // which takeSizeRequest reads as no request.
    case audioMasterSizeWindow:
        // The window takes it in its own loop; the latest request wins.
        if (index > 0 && value > 0 && index < 0x8000 && value < 0x8000)
            sizeRequest_.store(uint32_t(index) << 16 | uint32_t(value));
        return 1;
    case audioMasterGetVendorString:
        if (ptr)
            std::snprintf(static_cast<char*>(ptr), kMaxVendorStrLen, "%s", kHostVendor);
        return 1;
    case audioMasterGetProductString:
        if (ptr)
            std::snprintf(static_cast<char*>(ptr), kMaxProductStrLen, "%s", kHostProduct);
        return 1;
    case audioMasterCanDo:
        // Returns 1 only for an exact match with one of the kCanDo names.
        if (ptr)
            for (const char* text : kCanDo)
                if (!std::strcmp(static_cast<const char*>(ptr), text))
                    return 1;
        return 0;
    case audioMasterGetDirectory:
        return reinterpret_cast<intptr_t>(directory_.c_str());
    default:
        return 0; // open file selector among them: this host has no file dialog yet
    }
}

} // namespace tv
