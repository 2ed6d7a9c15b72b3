#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/Engine.h"
#include "state/BankKeeper.h"
#include "state/Settings.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

struct Loaded {
    BankKeeper keeper;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>("");
};

// Loads `settings` (and `midimap`, when given) as the settings of a module
// named `module` in a fresh folder.
std::unique_ptr<Loaded> load(const std::string& settings, const std::string& midimap = "",
                             const std::string& module = "Tarvidonix.so")
{
    TempDir dir;
    const std::string stem = module.substr(0, module.rfind('.'));
    if (!settings.empty())
        dir.write(stem + ".ini", settings);
    if (!midimap.empty())
        dir.write("midimap.txt", midimap);
    auto loaded = std::make_unique<Loaded>();
    loaded->keeper.setModulePath(dir.file(module));
    loadSettings(loaded->keeper, loaded->engine.get());
    return loaded;
}

TEST(Settings, StreamingSizeInKilobytes)
{
    const struct {
        const char* line;
        int bytes;
    } cases[] = {{"StreamingSize=0", 32768}, {"StreamingSize=600", 524288}, {"StreamingSize=100", 102400},
                 {"StreamingSize=-3", 32768}, {"StreamingSize=abc", 32768}, {"Other=1", 65536}};
    for (const auto& c : cases)
        EXPECT_EQ(load(c.line)->engine->StreamingSize, c.bytes) << c.line;
}

TEST(Settings, KeysAreFoundCaseBlindAndValuesClamped)
{
    auto l = load("MIDIFILTER[64]=1\r\nsmoothvolumecontroller=  900 \r\nMidiFilter[7]=0x10\n"
                  "SmoothCrossfadeController=12\rIgnoreVSTID=1\r\nMultiprocessing=4\r\n"
                  "DefaultDir=  /home/me/Banks/\r\nMouseWheelSpeed=+7");
    const Engine& e = *l->engine;
    EXPECT_EQ(e.MidiFilter[64], 1);
    EXPECT_EQ(e.defaultMidiFilter[64], 1);
    EXPECT_EQ(e.MidiFilter[7], 16);
    EXPECT_EQ(e.MidiFilter[1], 0);
    EXPECT_EQ(e.SmoothVolumeController, 500);
    EXPECT_EQ(e.SmoothCrossfadeController, 12);
    EXPECT_EQ(l->keeper.IgnoreVSTID, 1);
    EXPECT_EQ(l->keeper.Multiprocessing, 4);
    EXPECT_STREQ(l->keeper.DefaultDir, "/home/me/Banks/");
    EXPECT_EQ(l->keeper.MouseWheelSpeed, 7);
}

TEST(Settings, MissingFileKeepsDefaults)
{
    auto l = load("");
    EXPECT_EQ(l->engine->extraOutputs, 15);
    EXPECT_EQ(l->engine->StreamingSize, 65536);
    EXPECT_EQ(l->keeper.IgnoreVSTID, 0);
    for (int c = 0; c < 128; ++c)
        ASSERT_EQ(l->keeper.remap[c], c);
}

TEST(Settings, MidiMapRemapsControllers)
{
    auto l = load("", "#remap001->011\r\n#REMAP  7->  1\r\n#remap200  050\r\n#remap001->012\r\n#remap");
    EXPECT_EQ(l->keeper.remap[1], 12); // later lines win
    EXPECT_EQ(l->keeper.remap[7], 1);
    EXPECT_EQ(l->keeper.remap[127], 50); // an out-of-range source clamps to 127
    EXPECT_EQ(l->keeper.remap[11], 11);
}

TEST(ModuleNameRules, LongestPatternDecides)
{
    const struct {
        const char* name;
        int outputs;
        const char* id;
        int single;
    } cases[] = {
        {"tarvidonix.so", 0, "", 0},        {"tarvidonix-0out.so", 0, "", 1},
        {"tarvidonix-00out.so", 0, "", 1},  {"tarvidonix-10out.so", 10, "", 0},
        {"tarvidonix-19out.so", 19, "", 0}, {"tarvidonix-1stereo.so", 0, "KTZa", 1},
        {"tarvidonix-10stereo.so", 9, "KTZj", 0}, {"tarvidonix-11stereo.so", 10, "KTZk", 0},
        {"tarvidonix-21stereo.so", 0, "KTZa", 1}, {"TARVIDONIX#3.SO", 0, "KTZC", 0},
        {"tarvidonix-3out-5stereo.so", 4, "KTZe", 0},
    };
    for (const auto& c : cases) {
        Engine e("");
        applyModuleNameRules(e, c.name);
        EXPECT_EQ(e.configuredOutputs, c.outputs) << c.name;
        EXPECT_EQ(std::string(e.configuredId, strnlen(e.configuredId, 4)), c.id) << c.name;
        EXPECT_EQ(e.singleOutput, c.single) << c.name;
    }
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

TEST(Settings, SaveThenLoadGivesTheSameSettingsAndKeepsOtherLines)
{
    TempDir dir;
    dir.write("Tarvidonix.ini", "ShowStatusBar=0\r\nSomeFutureKey=abc def\r\nStreamingSize=8\r\n");
    BankKeeper keeper;
    keeper.setModulePath(dir.file("Tarvidonix.so"));
    auto engine = std::make_unique<Engine>("");
    loadSettings(keeper, engine.get());
    EXPECT_EQ(engine->StreamingSize, 8192);

    engine->extraOutputs = engine->extraOutputsShown = 6;
    engine->StreamingSize = 128 * 1024;
    engine->StreamingPreload = 250;
    engine->SmoothVolumeController = 35;
    engine->ClearBeforePatchLoad = 0;
    engine->defaultMidiFilter[64] = 1;
    keeper.Multiprocessing = 4;
    std::snprintf(keeper.DefaultDir, sizeof keeper.DefaultDir, "/home/me/Banks/");
    ASSERT_TRUE(saveSettings(keeper, engine.get()));
    const std::string text = dir.read("Tarvidonix.ini");
    EXPECT_NE(text.find("ShowStatusBar=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("SomeFutureKey=abc def\r\n"), std::string::npos);
    EXPECT_EQ(text.find("StreamingSize=8\r\n"), std::string::npos); // replaced, not kept twice
    EXPECT_NE(text.find("ClearBeforePatchLoad=0\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tarvidonix.ini.tmp")));

    BankKeeper again;
    again.setModulePath(dir.file("Tarvidonix.so"));
    auto fresh = std::make_unique<Engine>("");
    loadSettings(again, fresh.get());
    EXPECT_EQ(fresh->extraOutputs, 6);
    EXPECT_EQ(fresh->StreamingSize, 128 * 1024);
    EXPECT_EQ(fresh->StreamingPreload, 250);
    EXPECT_EQ(fresh->SmoothVolumeController, 35);
    EXPECT_EQ(fresh->ClearBeforePatchLoad, 0);
    EXPECT_EQ(fresh->MidiFilter[64], 1);
    EXPECT_EQ(again.Multiprocessing, 4);
    EXPECT_STREQ(again.DefaultDir, "/home/me/Banks/");
    EXPECT_EQ(settingsText(again, fresh.get()), settingsText(keeper, engine.get()));
}

TEST(Settings, AFileCutOffMidLineIsReadAsFarAsItGoes)
{
    auto l = load("SmoothVolumeController=33\r\nMultiprocessing=2\r\nStreamingPreloadTime=12");
    EXPECT_EQ(l->engine->SmoothVolumeController, 33);
    EXPECT_EQ(l->keeper.Multiprocessing, 2);
    EXPECT_EQ(l->engine->StreamingPreload, 12);
}

TEST(Settings, UnwritableModuleFolderUsesTheXdgFolders)
{
    TempDir config;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    BankKeeper keeper;
    keeper.setModulePath("/nonexistent-folder/Tarvidonix-8stereo.so");
    EXPECT_EQ(keeper.settingsPath, (config.path() / "tarvidonix" / "Tarvidonix-8stereo.ini").string());
    auto engine = std::make_unique<Engine>("");
    EXPECT_TRUE(saveSettings(keeper, engine.get()));
    EXPECT_TRUE(std::filesystem::exists(keeper.settingsPath));
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(Settings, SetupResetRestoresTheDefaults)
{
    auto l = load("Multiprocessing=8\r\nIgnoreVSTID=1\r\nStreamingSize=16\r\nMouseWheelSpeed=50\r\nDefaultDir=/x/\r\n");
    setupReset(l->keeper, l->engine.get());
    EXPECT_EQ(l->keeper.Multiprocessing, 0);
    EXPECT_EQ(l->keeper.IgnoreVSTID, 0);
    EXPECT_EQ(l->keeper.MouseWheelSpeed, 1);
    EXPECT_STREQ(l->keeper.DefaultDir, "");
    EXPECT_EQ(l->engine->StreamingSize, 65536);
}

} // namespace
} // namespace tv::test
