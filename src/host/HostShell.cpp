/*
 * Runs the stand-alone host's side of the plug-in interface on top of PluginHost. Either `create`
 * opens an instance (the linked one or a given entry), then `started` sends the start-up calls and
 * records the instance's synth flag, capability answers and output labels. Loading banks, files
 * and a General MIDI font goes through the state chunk or straight through the linked Sampler, and
 * part problems are reported through `showMessage` to the log and stderr. `answer` serves the
 * instance's callbacks. Editor size requests cross from the editor's thread to the window's
 * through one atomic word.
 */
#include "host/HostShell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/Sampler.h"
#include "import/LoadIntoPart.h"
#include "engine/Engine.h"
#include "engine/Handover.h"
#include "import/Recognition.h"
#include "util/Places.h"

namespace tv {

using namespace vst2;

namespace {

// A bank is text of a few kilobytes; anything this large is not one.
constexpr std::streamoff kMaxBankBytes = 64 << 20;

// The capabilities asked of the instance at start-up; `started` stores each answer in `canDo_` at
// the same index, so `canDoAnswer(i)` refers to this array's order.
const char* const kAskedOfInstance[3] = {"receiveVstEvents", "receiveVstMidiEvent", "midiProgramNames"};

// Keeps the trailing slash, e.g. "/opt/tv/run" gives "/opt/tv/"; a path with no '/' gives "./".
std::string folderOf(const std::string& programPath)
{
    const size_t slash = programPath.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : programPath.substr(0, slash + 1);
}

// The identity the instance is told about: vendor, product, version, the capabilities this host
// claims, and the program's folder.
HostIdentity standaloneIdentity(const std::string& programPath)
{
    HostIdentity identity;
    identity.vendor = kHostVendor;
    identity.product = kHostProduct;
    identity.version = kHostVstVersion;
    identity.canDo = {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
                      "sizeWindow",    "openFileSelector", "closeFileSelector"};
    identity.folder = folderOf(programPath);
    return identity;
}

} // namespace

HostShell::HostShell(const std::string& programPath) : PluginHost(standaloneIdentity(programPath))
{
    // The log lives in the state folder derived from the host's folder, not beside the executable.
    log_.setPath(stateFolderFor(identity().folder) + "logfile.txt");
}

HostShell::~HostShell()
{
    // Mains go off before the instance is closed; with no instance there is nothing to close.
    if (effect()) {
        setMains(false);
        close();
    }
}

bool HostShell::create(float rate, int block)
{
    std::string error;
    const bool opened = openLinked(error);
    return started(opened, error, rate, block);
}

bool HostShell::create(PluginEntry entry, float rate, int block)
{
    std::string error;
    const bool opened = open(entry, error);
    return started(opened, error, rate, block);
}

// Null means the entry point gave no instance; a wrong magic number or no processReplacing is
// refused too. A null return accepts the instance.
const char* HostShell::refusal(const AEffect* effect) const
{
    if (!effect)
        return "Plugin initialize error.";
    if (effect->magic != kEffectMagic || !effect->processReplacing)
        return "Not vst plugin!";
    return nullptr;
}

// A failed open shows the open's error and sends nothing. Otherwise the calls go in this order:
// category, rate and block, mains on, version, then the capability queries.
bool HostShell::started(bool opened, const std::string& error, float rate, int block)
{
    if (!opened) {
        showMessage(error);
        return false;
    }
    dispatch(effGetPlugCategory);
    setRateAndBlock(rate, block);
    setMains(true);
    dispatch(effGetVstVersion);
    for (int i = 0; i < 3; ++i)
        canDo_[i] = dispatch(effCanDo, 0, 0, const_cast<char*>(kAskedOfInstance[i]));
    isSynth_ = (effect()->flags & effFlagsIsSynth) != 0;
    outputLabels_.clear();
    for (int i = 0; i < effect()->numOutputs; ++i) {
        VstPinProperties pin;
        std::string label;
        if (outputProperties(i, pin)) {
            // Forces a terminator in case the instance filled the whole label buffer.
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

void HostShell::setMains(bool on)
{
    dispatch(effMainsChanged, 0, on ? 1 : 0);
    // Records the state the instance was last told, whatever the dispatch returned.
    mainsOn_ = on;
}

void HostShell::setMainOutputOnly(bool on)
{
    if (Sampler* ours = sampler())
        ours->setMainOutputOnly(on);
}

void HostShell::setRateAndBlock(float rate, int block)
{
    // Kept in the time record as well, so audioMasterGetTime reports the same rate the instance
    // was given.
    time_.sampleRate = rate;
    blockSize_ = block;
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, block);
}

Handover* HostShell::handover()
{
    Sampler* ours = sampler();
    return ours ? &ours->engine()->handover : nullptr;
}

bool HostShell::perChannelPinLabels()
{
    Sampler* ours = sampler();
    return ours && ours->engine()->perChannelPinLabels != 0;
}

bool HostShell::hasEditor() const
{
    return effect() && (effect()->flags & effFlagsHasEditor);
}

bool HostShell::takeSizeRequest(int& width, int& height)
{
    // Taking and clearing in one step means each request is applied once. For example, 800 by 600
    // arrives as 800 << 16 | 600 and unpacks back to width 800 and height 600.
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

Sampler& HostShell::linkedSampler()
{
    // Loading a single file into a part has no plug-in call, so it is
    // reached through the instance itself, as the instrument's own window
    // reaches it. Only the linked instrument loads files.
    Sampler* ours = sampler();
    if (!ours)
        std::abort();
    return *ours;
}

bool HostShell::restoreBank(const std::string& path, std::string& error)
{
    // Opening at the end lets tellg give the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    // tellg returns -1 when it fails, which is caught here with the oversize case.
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
    // The instance parses the chunk. Each part's load status is then read back, and one message is
    // shown per troubled part, with "file not found" taking precedence over "nothing could be
    // loaded", then memory. Part problems do not make the restore fail.
    dispatch(effSetChunk, 0, intptr_t(text.size()), text.data());
    const Engine& engine = *linkedSampler().engine();
    for (int k = 0; k < kMidiParts; ++k) {
        const Part& part = engine.parts[k];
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
    PartLoader& loader = linkedSampler().partLoader();
    // The part keeps the full path, so a bank saved later finds the file
    // from any folder.
    std::error_code failed;
    // If the absolute path cannot be formed, the path as given is used.
    std::string path = std::filesystem::absolute(file.path, failed).lexically_normal().string();
    if (failed)
        path = file.path;
    // Sample files load directly. Other files load the given preset, or, with preset -1, index 0
    // with the last argument true, the whole-file case.
    const bool loaded = isSampleFile(path) ? loader.loadSampleIntoPart(file.part, path, 0, false)
                                           : loader.loadFileIntoPart(file.part, path, file.preset < 0 ? 0 : file.preset,
                                                                     file.preset < 0);
    if (!loaded)
        error = file.path + ": nothing could be loaded into part " + std::to_string(file.part + 1);
    return loaded;
}

bool HostShell::loadGeneralMidi(const std::string& font, std::string& error)
{
    if (!loadPart(PartFile{0, font, -1}, error))
        return false;
    Engine& engine = *linkedSampler().engine();
    // Parts 1 to 15 are linked to part 0 so all of them play the one font.
    for (int part = 1; part < kMidiParts; ++part)
        engine.linkPart(part, 0);
    return true;
}

void HostShell::sendGeneralMidiPrograms()
{
    // Sixteen program-change events, one per channel. The zeroed array leaves the program byte at
    // 0, which is program 1. The local struct lays out a 16-event VstEvents list inline.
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

intptr_t HostShell::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterIdle:
        // The window's loop is not entered again from inside a call it made:
        // its events wait for that call to return.
        return 1;
    case audioMasterGetTime:
        // Hands out the host's own record, which the audio thread fills before each block.
        return reinterpret_cast<intptr_t>(&time_);
    case audioMasterNeedIdle:
    case audioMasterVendorSpecific:
    case audioMasterGetLanguage:
        return 1;
    case audioMasterGetBlockSize:
        return blockSize_;
    case audioMasterSizeWindow:
        // The window takes it in its own loop; the latest request wins.
        if (index > 0 && value > 0 && index < 0x8000 && value < 0x8000)
            sizeRequest_.store(uint32_t(index) << 16 | uint32_t(value));
        return 1;
    case audioMasterIOChanged:
        // The output labels are asked once, at start-up: this host does not
        // take up changed outputs.
        return 0;
    default:
        // Who it is, what it can do, its folder, MIDI wanted; 0 for the rest,
        // the file selector among them: this host has no file dialog yet.
        return PluginHost::answer(opcode, index, value, ptr, opt);
    }
}

} // namespace tv
