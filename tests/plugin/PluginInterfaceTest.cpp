// The instrument as hosts see it: loaded from a copy of the module, driven
// only through the dispatcher.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "support/ModuleCopy.h"

namespace tv::test {
namespace {

using namespace vst2;

// One row of the table below: the module's file name, the settings text (empty for none), and the
// output count, identifier text and name the host should then read.
struct NameCase {
    const char* fileName;
    const char* settings; // written beside the copy before it is loaded
    int outputs;
    const char* uniqueId;
    const char* name;
};

// gtest prints parameters with this; the suffix tells apart rows that share a file name, such as
// the two rows for the '#2' module.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.fileName << (c.settings[0] ? " with settings" : "");
}

class ModuleNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModuleNames, ConfigureOutputsIdAndName)
{
    const NameCase& c = GetParam();
    TempDir dir;
    std::string stem = c.fileName;
    // Cuts the extension so the settings file takes the module's stem, e.g. an '-8stereo.so' name
    // gives an '-8stereo.ini' file; every name in the table has a dot, since rfind would otherwise
    // give npos.
    stem.resize(stem.rfind('.'));
    if (c.settings[0])
        dir.write(stem + ".ini", c.settings);
    // The settings are written before the copy is loaded, so the module finds them when it starts.
    auto host = loadModuleCopy(dir, c.fileName);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->effect()->numOutputs, c.outputs);
    EXPECT_EQ(host->uniqueIdText(), c.uniqueId);
    EXPECT_EQ(host->effectName(), c.name);
    // In every row the product string is expected to equal the effect name.
    EXPECT_EQ(host->productString(), c.name);
}

// As the rows expect: an N-stereo name gives N pairs and a two-digit name; an N-out name, like
// StereoOutputs=N, gives N+1 pairs and keeps the plain identifier; counts stop at 20 pairs (40
// outputs); StereoOutputs is read without regard to case and applies only when the name sets no
// count; '#n' changes the identifier, which IgnoreVSTID=1 keeps plain.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleNames,
    ::testing::Values(
        NameCase{"Tarvidonix.so", "", 32, "KTZ1", "Tarvidonix"},
        NameCase{"Tarvidonix-8stereo.so", "", 16, "KTZh", "Tarvidonix 08stereo"},
        NameCase{"Tarvidonix-4stereo.so", "", 8, "KTZd", "Tarvidonix 04stereo"},
        NameCase{"Tarvidonix-12stereo.so", "", 24, "KTZl", "Tarvidonix 12stereo"},
        NameCase{"Tarvidonix-11stereo.so", "", 22, "KTZk", "Tarvidonix 11stereo"},
        NameCase{"Tarvidonix-20stereo.so", "", 40, "KTZt", "Tarvidonix 20stereo"},
        NameCase{"Tarvidonix-1stereo.so", "", 2, "KTZa", "Tarvidonix 01stereo"},
        NameCase{"Tarvidonix-01stereo.so", "", 2, "KTZa", "Tarvidonix 01stereo"},
        NameCase{"Tarvidonix-0out.so", "", 2, "KTZ1", "Tarvidonix 01stereo"},
        NameCase{"Tarvidonix-00out.so", "", 2, "KTZ1", "Tarvidonix 01stereo"},
        NameCase{"Tarvidonix-5out.so", "", 12, "KTZ1", "Tarvidonix 06stereo"},
        NameCase{"Tarvidonix-10out.so", "", 22, "KTZ1", "Tarvidonix 11stereo"},
        NameCase{"Tarvidonix-19OUT.so", "", 40, "KTZ1", "Tarvidonix 20stereo"},
        NameCase{"Tarvidonix#2.so", "", 32, "KTZB", "Tarvidonix #2"},
        NameCase{"Tarvidonix#2.so", "IgnoreVSTID=1\r\n", 32, "KTZ1", "Tarvidonix #2"},
        NameCase{"Tarvidonix#7.so", "", 32, "KTZG", "Tarvidonix"},
        NameCase{"Tarvidonix-8stereo#1.so", "", 16, "KTZA", "Tarvidonix #1"},
        NameCase{"Tarvidonix.so", "StereoOutputs=3\r\n", 8, "KTZ1", "Tarvidonix"},
        NameCase{"Tarvidonix.so", "stereooutputs=99\n", 40, "KTZ1", "Tarvidonix"},
        NameCase{"Tarvidonix-8stereo.so", "StereoOutputs=3\r\n", 16, "KTZh", "Tarvidonix 08stereo"}));

// Fixed facts a host reads right after loading: 256 programs, no parameters or inputs, synth,
// replacing and chunk flags set, and no VU or clip flags.
TEST(PluginInterface, IdentityFlagsAndCounts)
{
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    ASSERT_TRUE(host);
    const AEffect* e = host->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numPrograms, 256);
    EXPECT_EQ(e->numParams, 0);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_TRUE(e->flags & effFlagsIsSynth);
    EXPECT_TRUE(e->flags & effFlagsCanReplacing);
    EXPECT_TRUE(e->flags & effFlagsProgramChunks);
    EXPECT_FALSE(e->flags & (effFlagsHasVu | effFlagsHasClip));
    EXPECT_EQ(host->vendorString(), "Quendrawl");
    EXPECT_EQ(host->vendorVersion(), 1100);
    EXPECT_EQ(host->dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(host->dispatch(effGetVstVersion), kVstVersion);

    // Seeded with "x" so each check sees that the call wrote its own text rather than leaving the
    // buffer alone.
    char text[64] = "x";
    host->dispatch(effGetProgramName, 0, 0, text);
    EXPECT_STREQ(text, "---");
    host->dispatch(effGetProgramNameIndexed, 7, 0, text);
    EXPECT_STREQ(text, "---");
    // The parameter text queries answer "---" even with numParams 0; the buffer is reseeded before
    // each one, so one call's text cannot pass for the next.
    for (int32_t opcode : {effGetParamLabel, effGetParamDisplay, effGetParamName}) {
        std::strcpy(text, "x");
        host->dispatch(opcode, 0, 0, text);
        EXPECT_STREQ(text, "---");
    }
    // With no parameters, reading index 0 is expected to give 0.
    EXPECT_EQ(e->getParameter(host->effect(), 0), 0.0f);
}

TEST(PluginInterface, CanDoAnswersOnlyTheExactMidiTexts)
{
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->canDo("receiveVstEvents"), 1);
    EXPECT_EQ(host->canDo("receiveVstMidiEvent"), 1);
    // Only the two exact texts answer 1; a trailing space, a changed capital, another capability
    // and the empty text all answer -1.
    for (const char* no : {"receiveVstEvents ", "ReceiveVstEvents", "sendVstEvents", "receiveVstTimeInfo", ""})
        EXPECT_EQ(host->canDo(no), -1) << '"' << no << '"';
}

TEST(PluginInterface, OutputPinLabels)
{
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    ASSERT_TRUE(host);
    const struct {
        int pin;
        const char* label;
        const char* shortLabel;
    } pins[] = {{0, "Main", "Main"},     {1, "MainR", "MainR"},   {2, "Tarv 2", "Tarv 2"},
                {5, "Tarv 3R", "Tarv 3R"}, {30, "Tarv 16", "Tarv 16"}, {31, "Tarv 16R", "Tarv 16"}};
    for (const auto& p : pins) {
        VstPinProperties pin;
        ASSERT_TRUE(host->outputProperties(p.pin, pin)) << p.pin;
        EXPECT_STREQ(pin.label, p.label);
        EXPECT_STREQ(pin.shortLabel, p.shortLabel); // the short label has room for 7 characters
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    }
    VstPinProperties pin;
    // The default module has 32 outputs, so 0 to 31 are the only pins that answer.
    EXPECT_FALSE(host->outputProperties(32, pin));
    EXPECT_FALSE(host->outputProperties(-1, pin));
}

TEST(PluginInterface, EmagicHostGetsFewerOutputsAndPerChannelLabels)
{
    // Only the vendor field of the host identity is set; with it the plain module reports 16
    // outputs, 12stereo keeps 24, 19out gives 32 instead of 40, and labels go one per channel, so
    // pin 1 is Main 2 and pin 5 is Tarv 6.
    HostIdentity emagic;
    emagic.vendor = "Emagic";
    const struct {
        const char* fileName;
        int outputs;
    } cases[] = {{"Tarvidonix.so", 16}, {"Tarvidonix-12stereo.so", 24}, {"Tarvidonix-19out.so", 32}};
    for (const auto& c : cases) {
        TempDir dir;
        auto host = loadModuleCopy(dir, c.fileName, emagic);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->effect()->numOutputs, c.outputs) << c.fileName;
        VstPinProperties pin;
        ASSERT_TRUE(host->outputProperties(1, pin));
        EXPECT_STREQ(pin.label, "Main 2");
        ASSERT_TRUE(host->outputProperties(5, pin));
        EXPECT_STREQ(pin.label, "Tarv 6");
    }
}

TEST(PluginInterface, VfxHostGetsOneStereoPair)
{
    HostIdentity vfx;
    // With this vendor string even an 8-stereo module reports a single pair, and a Sounds folder
    // appears in the copy's directory.
    vfx.vendor = "VFX VST Host";
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix-8stereo.so", vfx);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->effect()->numOutputs, 2);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Sounds"));
}

TEST(PluginInterface, VendorSpecificOutputMode)
{
    // The two codes the vendor-specific call takes to set the output count; the count itself goes
    // through the pointer.
    constexpr int32_t outs = 0x5354554F, mode = 0x45444F4D;
    const struct {
        int n;
        int outputs;
        const char* id;
    } cases[] = {{3, 8, "KTZd"}, {0, 2, "KTZa"}, {19, 40, "KTZt"}, {25, 40, "KTZt"}, {-4, 2, "KTZa"}};
    for (const auto& c : cases) {
        // A fresh directory and module for each count, so no earlier call's outputs carry over.
        TempDir dir;
        auto host = loadModuleCopy(dir, "Tarvidonix.so");
        ASSERT_TRUE(host);
        int n = c.n;
        EXPECT_EQ(host->vendorSpecific(outs, mode, &n), 0);
        EXPECT_EQ(host->effect()->numOutputs, c.outputs) << c.n;
        EXPECT_EQ(host->uniqueIdText(), c.id) << c.n;
    }
    TempDir dir;
    // With IgnoreVSTID=1 the count still takes effect (5 gives 12 outputs) but the identifier
    // stays plain.
    dir.write("Tarvidonix.ini", "IgnoreVSTID=1\r\n");
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    int n = 5;
    host->vendorSpecific(outs, mode, &n);
    EXPECT_EQ(host->effect()->numOutputs, 12);
    EXPECT_EQ(host->uniqueIdText(), "KTZ1");
    // Other codes, and the output code without its value, change nothing.
    host->vendorSpecific(outs, 0, &n);
    host->vendorSpecific(0x73744341, 0x57686565, nullptr, -1);
    EXPECT_EQ(host->effect()->numOutputs, 12);
}

TEST(PluginInterface, ChunkRoundTripAndLifecycle)
{
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    ASSERT_TRUE(host);
    // The usual start-up order: sample rate, then block size, then switching on.
    host->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host->dispatch(effSetBlockSize, 0, 512);
    host->dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(host->wantMidiCalls, 1);

    void* data = nullptr;
    // The chunk comes back through the pointer as text that opens with the GLOBAL block, and its
    // size is the return value.
    const intptr_t bytes = host->dispatch(effGetChunk, 0, 0, &data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 12), "*GLOBAL {\r\n\t");
    EXPECT_GT(bytes, 12);
    const char chunk[] = "[Tarvidonix]\r\n";
    // Setting a chunk returns the number of bytes it was handed, here 14 for the bare header line.
    EXPECT_EQ(host->dispatch(effSetChunk, 0, sizeof chunk - 1, const_cast<char*>(chunk)), intptr_t(sizeof chunk - 1));

    // A silent block while nothing is loaded; outputs are cleared, not mixed into.
    std::vector<std::vector<float>> buffers(32, std::vector<float>(512, 1.0f));
    // One buffer per output, all 32, prefilled with 1.0 so any sample left unwritten shows up;
    // inputs are null since the module has none.
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    host->effect()->processReplacing(host->effect(), nullptr, outputs.data(), 512);
    for (auto& b : buffers)
        for (float s : b)
            ASSERT_EQ(s, 0.0f);
    // Switched off again before the host goes out of scope.
    host->dispatch(effMainsChanged, 0, 0);
}

TEST(PluginInterface, WritesItsLogBesideTheModule)
{
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    ASSERT_TRUE(host);
    // The log is expected as logfile.txt in the copy's directory, naming its own full path and a
    // START banner, each line ending in CR LF.
    const std::string log = dir.read("logfile.txt");
    EXPECT_NE(log.find(dir.file("logfile.txt") + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t------------------- START ---------------------\r\n"), std::string::npos) << log;
}

TEST(PluginInterface, RefusesAHostThatGivesNoVersion)
{
    TempDir dir;
    // Loaded by hand rather than through loadModuleCopy, so the entry point can be called with any
    // host callback.
    void* module = dlopen(copyModule(dir, "Tarvidonix.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module);
    auto entry = reinterpret_cast<PluginEntry>(dlsym(module, "VSTPluginMain"));
    auto legacy = reinterpret_cast<PluginEntry>(dlsym(module, "main"));
    ASSERT_TRUE(entry);
    // The legacy entry is exported as well, though only VSTPluginMain is called below.
    EXPECT_EQ(legacy != nullptr, true);
    // Answers 0 to every opcode, the version query included; with it, as with a null callback, the
    // entry is expected to return no effect.
    auto silentHost = [](AEffect*, int32_t, int32_t, intptr_t, void*, float) -> intptr_t { return 0; };
    EXPECT_EQ(entry(silentHost), nullptr);
    EXPECT_EQ(entry(nullptr), nullptr);
    EXPECT_EQ(dlsym(module, "_ZN2tv6EngineC1EPKc"), nullptr); // nothing of ours but the entries is exported
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

TEST(PluginInterface, AnEmptyChunkRestoresDefaultParts)
{
    TempDir dir;
    auto host = loadModuleCopy(dir, "Tarvidonix.so");
    ASSERT_TRUE(host);
    // Sets a master level and a part 1 gain away from their defaults, so the reset below has
    // something to undo.
    const char text[] = "*GLOBAL {\r\n\t*MasterLevel +3.00\r\n}\r\n*PART1 {\r\n\t*VolGain -6.0 dB\r\n}\r\n";
    host->dispatch(vst2::effSetChunk, 0, sizeof text - 1, const_cast<char*>(text));
    void* data = nullptr;
    intptr_t bytes = host->dispatch(vst2::effGetChunk, 0, 0, &data);
    const std::string before(static_cast<const char*>(data), size_t(bytes));
    EXPECT_NE(before.find("VolGain -6.0 dB"), std::string::npos);

    // A zero size with a null pointer returns 0 and puts the parts back: the VolGain line is gone
    // and the master level reads -6.00, not the +3.00 just set.
    EXPECT_EQ(host->dispatch(vst2::effSetChunk, 0, 0, nullptr), 0);
    bytes = host->dispatch(vst2::effGetChunk, 0, 0, &data);
    const std::string after(static_cast<const char*>(data), size_t(bytes));
    EXPECT_EQ(after.find("VolGain"), std::string::npos);
    EXPECT_NE(after.find("*MasterLevel -6.00"), std::string::npos);
}

} // namespace
} // namespace tv::test
