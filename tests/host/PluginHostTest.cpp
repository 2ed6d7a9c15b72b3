// The host side of the plug-in interface, seen from a plug-in: a stand-in
// effect asks both hosts (the program's commands' and the stand-alone's) what
// a plug-in asks, and records the calls they make to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "host/HostShell.h"
#include "host/PluginHost.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

namespace standin {

// Selects what entry returns: Plays gives a complete effect record, NoRecord gives null,
// WrongMagic gives a record whose magic is 0, and NoProcess gives one whose processReplacing is
// null.
enum class Kind { Plays, NoRecord, WrongMagic, NoProcess };

// Read by entry on each call and shared by every test in the process, so each test sets it before
// creating a host, and the refusal test puts it back to Plays at its end.
Kind kind = Kind::Plays;
// Holds the callback of whichever host ran entry last, and ask sends every later question through
// it, so questions reach only the most recently created host.
HostCallback host = nullptr;
// The one record entry hands out, rebuilt on each call that returns one, so a host's effect() can
// be compared with its address.
AEffect effect{};
// What the host answered before the effect record existed.
intptr_t versionAnswer = 0;
std::string vendorAnswer;
// Opcodes sent to dispatch, in order. entry clears it, and tests clear it again before a host is
// destroyed so that only the shutdown calls remain.
std::vector<int32_t> calls;

// Records each opcode and answers 0 to all of them, so the hosts' call sequences are seen without
// the effect steering them.
intptr_t dispatch(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    calls.push_back(opcode);
    return 0;
}

// Only its address matters here: NoProcess replaces it with null to show which host refuses a
// record without it.
void process(AEffect*, float**, float**, int32_t) {}

// It asks version and vendor with a null effect before any record exists, then builds the record
// that kind selects.
AEffect* entry(HostCallback callback)
{
    host = callback;
    calls.clear();
    versionAnswer = callback(nullptr, audioMasterVersion, 0, 0, nullptr, 0);
    // Zeroed first, so the string stays terminated whatever the host writes, as long as it writes
    // fewer than kMaxVendorStrLen bytes.
    char vendor[kMaxVendorStrLen] = {};
    callback(nullptr, audioMasterGetVendorString, 0, 0, vendor, 0);
    vendorAnswer = vendor;
    if (kind == Kind::NoRecord)
        return nullptr;
    // Reset so that no field set for an earlier test's record survives into this one.
    effect = AEffect{};
    effect.magic = kind == Kind::WrongMagic ? 0 : kEffectMagic;
    effect.dispatcher = &dispatch;
    effect.processReplacing = kind == Kind::NoProcess ? nullptr : &process;
    // Two outputs, so the shell's start-up asks effGetOutputProperties twice and names two pins.
    effect.numOutputs = 2;
    return &effect;
}

// Calls the host the way the record's own callback would, with the last float argument at 0.
intptr_t ask(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr)
{
    return host(&effect, opcode, index, value, ptr, 0);
}

// The host writes into a zeroed buffer, so an empty result means it wrote nothing.
std::string askText(int32_t opcode)
{
    char text[kMaxVendorStrLen] = {};
    ask(opcode, 0, 0, text);
    return text;
}

} // namespace standin

TEST(PluginHost, TheProgramsHostAndTheStandaloneHostAnswerAsEachHasAlwaysAnswered)
{
    standin::kind = standin::Kind::Plays;
    TempDir dir;
    std::string error;
    auto program = PluginHost::create(&standin::entry, {}, error);
    ASSERT_TRUE(program) << error;
    EXPECT_EQ(standin::versionAnswer, kVstVersion);
    EXPECT_EQ(standin::vendorAnswer, "Tarvidonix host");
    EXPECT_EQ(standin::askText(audioMasterGetProductString), "tarvidonix");

    // Rows are asked of both hosts in turn. A standalone value of -1 marks an answer that is an
    // address; those rows are skipped in the second loop and their answers are checked separately.
    const struct {
        const char* what;
        int32_t opcode;
        const char* canDo;
        intptr_t program, standalone; // -1: an address, checked below
    } cases[] = {
        {"version", audioMasterVersion, nullptr, kVstVersion, 2300},
        {"vendor version", audioMasterGetVendorVersion, nullptr, 1, 1},
        {"MIDI wanted", audioMasterWantMidi, nullptr, 1, 1},
        {"outputs changed", audioMasterIOChanged, nullptr, 1, 0},
        {"idle", audioMasterIdle, nullptr, 0, 1},
        {"idle wanted", audioMasterNeedIdle, nullptr, 0, 1},
        {"language", audioMasterGetLanguage, nullptr, 0, 1},
        {"vendor specific", audioMasterVendorSpecific, nullptr, 0, 1},
        {"block size", audioMasterGetBlockSize, nullptr, 0, 256},
        {"directory", audioMasterGetDirectory, nullptr, 0, -1},
        {"time", audioMasterGetTime, nullptr, 0, -1},
        {"automate", audioMasterAutomate, nullptr, 0, 0},
        {"sample rate", audioMasterGetSampleRate, nullptr, 0, 0},
        {"can do sendVstEvents", audioMasterCanDo, "sendVstEvents", 1, 1},
        {"can do sendVstMidiEvent", audioMasterCanDo, "sendVstMidiEvent", 1, 1},
        {"can do receiveVstEvents", audioMasterCanDo, "receiveVstEvents", 0, 1},
        {"can do receiveVstMidiEvent", audioMasterCanDo, "receiveVstMidiEvent", 0, 1},
        {"can do sizeWindow", audioMasterCanDo, "sizeWindow", 0, 1},
        {"can do openFileSelector", audioMasterCanDo, "openFileSelector", 0, 1},
        {"can do closeFileSelector", audioMasterCanDo, "closeFileSelector", 0, 1},
        {"can do offline", audioMasterCanDo, "offline", 0, 0},
        {"can do nothing named", audioMasterCanDo, nullptr, 0, 0},
    };
    // canDo goes in as the pointer argument, and the last row asks audioMasterCanDo with a null
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(standin::ask(c.opcode, 0, 0, const_cast<char*>(c.canDo)), c.program) << c.what;
    // Each counter is 1 because the table asked each of those opcodes exactly once.
    EXPECT_EQ(program->wantMidiCalls, 1);
    EXPECT_EQ(program->ioChangedCalls, 1);
    // Width goes in index and height in value.
    EXPECT_EQ(standin::ask(audioMasterSizeWindow, 640, 480), 1);
    EXPECT_EQ(program->sizeWindowCalls, 1);
    EXPECT_EQ(program->sizeWindowWidth, 640);
    EXPECT_EQ(program->sizeWindowHeight, 480);
    // The program's host is destroyed before the shell calls entry, because entry rebuilds the
    // single shared effect record.
    program.reset();

    HostShell shell(dir.file("tarvidonix"));
    ASSERT_TRUE(shell.create(&standin::entry, 44100.0f, 256));
    EXPECT_EQ(standin::versionAnswer, 2300);
    EXPECT_EQ(standin::vendorAnswer, "TarvidonixHost");
    EXPECT_EQ(standin::askText(audioMasterGetVendorString), "TarvidonixHost");
    EXPECT_EQ(standin::askText(audioMasterGetProductString), "Tarvidonix");
    for (const auto& c : cases) {
        if (c.standalone >= 0) {
            EXPECT_EQ(standin::ask(c.opcode, 0, 0, const_cast<char*>(c.canDo)), c.standalone) << c.what;
        }
    }
    // The directory answer is the shell file's folder with a trailing separator.
    const auto* folder = reinterpret_cast<const char*>(standin::ask(audioMasterGetDirectory));
    ASSERT_TRUE(folder);
    EXPECT_EQ(std::string(folder), dir.path().string() + "/");
    const auto* time = reinterpret_cast<const VstTimeInfo*>(standin::ask(audioMasterGetTime));
    // The address of the shell's own time info is returned, so the rate given to create is read
    // through it.
    EXPECT_EQ(time, &shell.timeInfo());
    ASSERT_TRUE(time);
    EXPECT_EQ(time->sampleRate, 44100.0);

    // Editor size requests wait for the window, the latest one winning; a
    // size no screen has is not taken.
    int width = 0, height = 0;
    // Nothing is pending before any request has been made.
    EXPECT_FALSE(shell.takeSizeRequest(width, height));
    EXPECT_EQ(standin::ask(audioMasterSizeWindow, 640, 480), 1);
    EXPECT_EQ(standin::ask(audioMasterSizeWindow, 500, 200), 1);
    // 0x8000 wide is answered with 1, yet it does not replace the pending 500 by 200.
    EXPECT_EQ(standin::ask(audioMasterSizeWindow, 0x8000, 200), 1);
    ASSERT_TRUE(shell.takeSizeRequest(width, height));
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 200);
    // Taking a request clears it, so a second take finds nothing.
    EXPECT_FALSE(shell.takeSizeRequest(width, height));
}

TEST(PluginHost, OpensClosesAndSendsTheStandalonesStartUpCallsInItsOrder)
{
    standin::kind = standin::Kind::Plays;
    std::string error;
    {
        auto program = PluginHost::create(&standin::entry, {}, error);
        ASSERT_TRUE(program) << error;
        EXPECT_EQ(program->effect(), &standin::effect);
        EXPECT_EQ(program->sampler(), nullptr) << "a stand-in is not the linked instrument";
        // The program's host sends only effOpen when it is created, and effClose when it leaves
        // scope.
        EXPECT_EQ(standin::calls, std::vector<int32_t>{effOpen});
    }
    EXPECT_EQ(standin::calls, (std::vector<int32_t>{effOpen, effClose}));

    TempDir dir;
    {
        HostShell shell(dir.file("tarvidonix"));
        ASSERT_TRUE(shell.create(&standin::entry, 48000.0f, 512));
        // The shell's exact start-up order; any reordering fails here.
        EXPECT_EQ(standin::calls,
                  (std::vector<int32_t>{effOpen, effGetPlugCategory, effSetSampleRate, effSetBlockSize, effMainsChanged,
                                        effGetVstVersion, effCanDo, effCanDo, effCanDo, effGetOutputProperties,
                                        effGetOutputProperties}));
        EXPECT_EQ(shell.blockSize(), 512);
        EXPECT_EQ(shell.sampler(), nullptr);
        // The stand-in names no pins: every output still gets a name.
        EXPECT_EQ(shell.outputLabels(), (std::vector<std::string>{"Out 1", "Out 2"}));
        // Cleared so that the destructor's calls are all that remain: effMainsChanged, then
        // effClose.
        standin::calls.clear();
    }
    EXPECT_EQ(standin::calls, (std::vector<int32_t>{effMainsChanged, effClose}));
}

TEST(PluginHost, EachHostRefusesWhatItCannotPlayWithItsOwnMessage)
{
    // A null program message means the program's host accepts that kind. The shell refuses all
    // three kinds, each with its own log text.
    const struct {
        standin::Kind kind;
        const char* program; // null: the program's host plays it
        const char* standalone;
    } cases[] = {
        {standin::Kind::NoRecord, "the plug-in refused to start", "Plugin initialize error."},
        {standin::Kind::WrongMagic, "the plug-in refused to start", "Not vst plugin!"},
        {standin::Kind::NoProcess, nullptr, "Not vst plugin!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standalone);
        standin::kind = c.kind;
        std::string error;
        auto program = PluginHost::create(&standin::entry, {}, error);
        EXPECT_EQ(program != nullptr, c.program == nullptr);
        EXPECT_EQ(error, c.program ? c.program : "");
        program.reset();

        TempDir dir;
        standin::calls.clear();
        {
            HostShell shell(dir.file("tarvidonix"));
            // A refused effect leaves effect() null and receives no dispatch calls at all.
            EXPECT_FALSE(shell.create(&standin::entry, 44100.0f, 256));
            EXPECT_EQ(shell.effect(), nullptr);
        }
        EXPECT_TRUE(standin::calls.empty()) << "a refused effect is neither opened nor closed";
        // The shell writes logfile.txt in its own folder. The reason is expected after a tab and
        // followed by CR LF.
        const std::string log = dir.read("logfile.txt");
        EXPECT_NE(log.find(std::string("\t") + c.standalone + "\r\n"), std::string::npos) << log;
    }
    // Restored because kind is shared by every later test.
    standin::kind = standin::Kind::Plays;
}

TEST(PluginHost, KeepsTheLinkedInstrumentTyped)
{
    HostIdentity identity;
    identity.vendor = "Linked Test Host";
    std::string error;
    // The linked host builds the program's own instrument, so sampler() is set, unlike for an
    // effect returned by entry.
    auto host = PluginHost::createLinked(identity, error);
    ASSERT_TRUE(host) << error;
    ASSERT_NE(host->sampler(), nullptr);
    // The sampler handed back is the one behind the effect record.
    auto* behind = static_cast<Instance*>(static_cast<PluginBase*>(host->effect()->object));
    EXPECT_EQ(static_cast<Sampler*>(behind), host->sampler());
    // Asked while it was being made, before the host had its effect record.
    EXPECT_STREQ(host->sampler()->hostName(), "linked test host");
}

} // namespace
} // namespace tv::test
