// The instance's inner protocol: workers, message text, host questions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "plugin/vst2/Instance.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

// A host whose vendor text and answers each test chooses.
struct FakeHost {
    // These answers are static, so every Instance built in this process sees the same host.
    // makeInstance sets them before each construction, and a test that changes one must set it
    // back itself.
    static inline std::string vendor;
    static inline bool answersCanDo = false;
    static inline bool throwsOnWantMidi = false;

    // Only these four opcodes get a real answer, and every other opcode returns 0. The vendor text
    // is cut to kMaxVendorStrLen by snprintf. A single canDo flag answers every capability
    // question alike. A throw here lets a test check that the instance catches errors from inside
    // the host.
    static intptr_t callback(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
    {
        switch (opcode) {
        case audioMasterWantMidi:
            if (throwsOnWantMidi)
                throw std::runtime_error("the host gave up");
            return 0;
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetVendorString:
            std::snprintf(static_cast<char*>(ptr), kMaxVendorStrLen, "%s", vendor.c_str());
            return 1;
        case audioMasterCanDo:
            return answersCanDo;
        default:
            return 0;
        }
    }
};

// The fake host's answers are set before construction, so anything the constructor asks the host
// already sees this test's vendor and canDo. The plug-in path sits in the test's own folder, and
// the instance's log file ends up beside it.
std::unique_ptr<Instance> makeInstance(const TempDir& dir, const std::string& vendor, bool canDo = false)
{
    FakeHost::vendor = vendor;
    FakeHost::answersCanDo = canDo;
    return std::make_unique<Instance>(&FakeHost::callback, dir.file("Tarvidonix.so"));
}

// instanceCount is a process-wide tally, so the test compares against the count taken at the start
// rather than zero. That keeps it independent of instances other tests may still hold.
TEST(Instance, WorkersStartOffTheAudioThreadAndStopAtShutdown)
{
    TempDir dir;
    const int before = Instance::instanceCount();
    {
        auto instance = makeInstance(dir, "some host");
        EXPECT_EQ(Instance::instanceCount(), before + 1);
        instance->startWorkers(2);
        EXPECT_EQ(instance->workersRunning(), 2);
        instance->runWorkers(8); // a block uses only threads that run
        instance->startWorkers(8); // six more threads, the first kept
        EXPECT_EQ(instance->workersRunning(), 8);
        instance->runWorkers(8);
    } // the destructor must wake and join all seven, not hang
    EXPECT_EQ(Instance::instanceCount(), before);
    {
        auto idle = makeInstance(dir, "some host"); // no worker ever started
    }
    EXPECT_EQ(Instance::instanceCount(), before);
}

// The vendor "vfx vst host 2.0" is what turns message text mode on here. In this mode the
// program-name query returns slices of the last message instead of names.
TEST(Instance, MessageTextModeReadsMessagesBackThroughProgramNames)
{
    TempDir dir;
    auto instance = makeInstance(dir, "vfx vst host 2.0");
    ASSERT_TRUE(instance->messageTextMode());
    char text[32];
    instance->getProgramNameIndexed(0, 0, text);
    EXPECT_STREQ(text, "---"); // no message yet

    instance->showMessage("ERR Not enough memory (-12 MB).");
    instance->getProgramNameIndexed(0, 0, text);
    EXPECT_STREQ(text, "ERR Not enough memor");
    instance->getProgramNameIndexed(0, 1, text);
    EXPECT_STREQ(text, "ory (-12 MB)."); // 18 characters on, 20 at most
    // Slice 5 would start at 5 × 18 = 90, past the end of the 31-character message, so it comes
    // back empty rather than failing.
    instance->getProgramNameIndexed(0, 5, text);
    EXPECT_STREQ(text, "");
}

// Each row maps a vendor text to the host kind the instance must derive from it. In this table
// only the emagic vendor gives kind 1.
TEST(Instance, RemembersTheHostsAnswersAndKind)
{
    const struct {
        const char* vendor;
        bool canDo;
        int hostKind;
    } cases[] = {{"Image-Line Software", true, 2}, {"Steinberg Media", false, 3},
                 {"Twelve Tone Systems", false, 4}, {"emagic Soft- und Hardware", false, 1},
                 {"Someone Else", true, 0}};
    for (const auto& c : cases) {
        TempDir dir;
        auto instance = makeInstance(dir, c.vendor, c.canDo);
        EXPECT_EQ(instance->hostKind(), c.hostKind) << c.vendor;
        // The one canDo answer drives three separate results: both engine event flags and the
        // window-sizing flag.
        EXPECT_EQ(instance->engine()->hostSendsEvents, c.canDo ? 1 : 0);
        EXPECT_EQ(instance->engine()->hostSendsMidiEvent, c.canDo ? 1 : 0);
        EXPECT_EQ(instance->hostCanSizeWindow(), c.canDo);
        // Logic starts with seven extra pairs, labelled channel by channel.
        const bool logic = c.hostKind == kHostEmagic;
        EXPECT_EQ(instance->engine()->extraOutputsShown, logic ? 7 : 15) << c.vendor;
        EXPECT_EQ(instance->engine()->perChannelPinLabels, logic ? 1 : 0) << c.vendor;
    }
}

// Each instance gets its own TempDir, so each must write to its own log. The vendor comes back
// lowercased whatever its case in the host's answer.
TEST(Instance, TwoInstancesKeepTheirOwnLogAndHost)
{
    TempDir first, second;
    auto a = makeInstance(first, "Image-Line Software");
    auto b = makeInstance(second, "Steinberg Media");
    EXPECT_STREQ(a->hostVendor(), "image-line software");
    EXPECT_STREQ(b->hostVendor(), "steinberg media");
    EXPECT_EQ(a->log().path(), first.file("logfile.txt"));
    EXPECT_EQ(b->log().path(), second.file("logfile.txt"));

    a->showMessage("said by the first");
    // Reads the whole file into one string, so a search covers every line of the log.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_NE(read(first.file("logfile.txt")).find("said by the first"), std::string::npos);
    EXPECT_EQ(read(second.file("logfile.txt")).find("said by the first"), std::string::npos);
}

// The host callback throws while the instance handles effMainsChanged. The dispatcher must return
// 0, write the exception text to the log and keep working.
TEST(Instance, NothingThrownInsideReachesTheHost)
{
    TempDir dir;
    auto instance = makeInstance(dir, "some host");
    FakeHost::throwsOnWantMidi = true;
    intptr_t answer = -1;
    EXPECT_NO_THROW(answer = instance->effect()->dispatcher(instance->effect(), effMainsChanged, 0, 1, nullptr, 0));
    // The flag is cleared at once, because this static would otherwise make every later instance
    // in the process throw.
    FakeHost::throwsOnWantMidi = false;
    EXPECT_EQ(answer, 0);
    std::ifstream log(dir.file("logfile.txt"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("the host gave up"), std::string::npos);
    // Still a working instance.
    char name[64] = {};
    // A plain query after the caught throw shows that the instance is still usable.
    instance->effect()->dispatcher(instance->effect(), effGetEffectName, 0, 0, name, 0);
    EXPECT_STREQ(name, "Tarvidonix");
}

TEST(Instance, SuspendSilencesAndResumeReopens)
{
    TempDir dir;
    auto instance = makeInstance(dir, "some host");
    Engine& e = *instance->engine();
    // Voice 3 is marked active with a high-water mark of 4, so suspend has something to clear.
    e.voices[3].active = 1;
    e.voiceHighWater = 4;
    instance->suspend();
    EXPECT_TRUE(e.suspended);
    EXPECT_FALSE(e.busy);
    EXPECT_EQ(e.voiceHighWater, 0);
    EXPECT_EQ(e.voices[3].active, 0);
    instance->resume();
    EXPECT_FALSE(e.suspended);

    instance->setBlockSize(100);
    // A request of 100 is stored as 104, so the test pins down the value the engine derives, not
    // the value asked for.
    EXPECT_EQ(e.blockSize, 104);
    instance->setBlockSize(0); // ignored
    EXPECT_EQ(e.blockSize, 104);
    instance->setSampleRate(96000.0f);
    EXPECT_EQ(e.sampleRate, 96000.0f);
}

} // namespace
} // namespace tv::test
