/*
 * Tests how settings are read from the module's .ini file and midimap.txt, written back, and
 * reset, and how a module's file name sets its outputs and id. The load helper writes the given
 * texts into a fresh folder, points a BankKeeper at a module path there and runs loadSettings.
 * Tests then inspect only the resulting keeper and engine fields. Save tests read the file back
 * with a second keeper and engine and compare the settingsText of both, so a round trip must
 * reproduce every value. Editor settings travel through the same calls when an EditorSettings is
 * passed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/Engine.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"
#include "state/Settings.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// Keeps the keeper and engine filled by one loadSettings call together; the engine is
// heap-allocated and owned here.
struct Loaded {
    BankKeeper keeper;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

// Loads `settings` (and `midimap`, when given) as the settings of a module
// named `module` in a fresh folder.
std::unique_ptr<Loaded> load(const std::string& settings, const std::string& midimap = "",
                             const std::string& module = "Tarvidonix.so")
{
    TempDir dir;
    // The settings file is named after the module's stem, so "Tarvidonix.so" gives Tarvidonix.ini.
    // A name without a dot is used whole, since rfind then returns npos.
    const std::string stem = module.substr(0, module.rfind('.'));
    // An empty text writes no file at all, which is how MissingFileKeepsDefaults gets its missing
    // file.
    if (!settings.empty())
        dir.write(stem + ".ini", settings);
    if (!midimap.empty())
        dir.write("midimap.txt", midimap);
    auto loaded = std::make_unique<Loaded>();
    // The module path must be set before loadSettings, because it decides which .ini is read.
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
    // Keys match without regard to case. Lines may end in CRLF, LF or a lone CR, and values may
    // have blanks around them, a leading '+' or the hex form "0x".
    auto l = load("MIDIFILTER[64]=1\r\nsmoothvolumecontroller=  900 \r\nMidiFilter[7]=0x10\n"
                  "SmoothCrossfadeController=12\rIgnoreVSTID=1\r\nMultiprocessing=4\r\n"
                  "DefaultDir=  /home/me/Banks/\r\nMouseWheelSpeed=+7");
    const Engine& e = *l->engine;
    EXPECT_EQ(e.MidiFilter[64], 1);
    EXPECT_EQ(e.defaultMidiFilter[64], 1);
    // 0x10 reads as 16, and filters not named stay 0. A MidiFilter line also sets the matching
    // defaultMidiFilter entry.
    EXPECT_EQ(e.MidiFilter[7], 16);
    EXPECT_EQ(e.MidiFilter[1], 0);
    // 900 is clamped down to 500.
    EXPECT_EQ(e.SmoothVolumeController, 500);
    EXPECT_EQ(e.SmoothCrossfadeController, 12);
    EXPECT_EQ(l->keeper.IgnoreVSTID, 1);
    EXPECT_EQ(l->keeper.Multiprocessing, 4);
    // Blanks in front of the value are dropped.
    EXPECT_STREQ(l->keeper.DefaultDir, "/home/me/Banks/");
    EXPECT_EQ(l->keeper.MouseWheelSpeed, 7);
}

TEST(Settings, MissingFileKeepsDefaults)
{
    auto l = load("");
    EXPECT_EQ(l->engine->extraOutputs, 15);
    EXPECT_EQ(l->engine->StreamingSize, 65536);
    EXPECT_EQ(l->keeper.IgnoreVSTID, 0);
    // With no midimap, every controller maps to itself.
    for (int c = 0; c < 128; ++c)
        ASSERT_EQ(l->keeper.remap[c], c);
}

TEST(Settings, MidiMapRemapsControllers)
{
    // "#remap" matches without regard to case, the arrow and blanks are optional, and a line with
    // no numbers changes nothing.
    auto l = load("", "#remap001->011\r\n#REMAP  7->  1\r\n#remap200  050\r\n#remap001->012\r\n#remap");
    EXPECT_EQ(l->keeper.remap[1], 12); // later lines win
    EXPECT_EQ(l->keeper.remap[7], 1);
    EXPECT_EQ(l->keeper.remap[127], 50); // an out-of-range source clamps to 127
    EXPECT_EQ(l->keeper.remap[11], 11);
}

TEST(ModuleNameRules, LongestPatternDecides)
{
    // "-Nout" sets configuredOutputs to N, and 0 or 00 selects single output. "-Nstereo" sets N -
    // 1 outputs plus an id, while 21stereo falls back to single output with the same id as
    // 1stereo. "#3" sets only an id. With both forms, as in "-3out-5stereo", the stereo count sets
    // the outputs (4).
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
        Engine e;
        applyModuleNameRules(e, c.name);
        EXPECT_EQ(e.configuredOutputs, c.outputs) << c.name;
        // configuredId holds up to four characters with no guaranteed terminator, so strnlen
        // bounds the read to 4.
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
    // The file starts with a key this code does not read and a StreamingSize line, so the save
    // must keep the first and replace the second.
    dir.write("Tarvidonix.ini", "ShowStatusBar=0\r\nSomeFutureKey=abc def\r\nStreamingSize=8\r\n");
    BankKeeper keeper;
    keeper.setModulePath(dir.file("Tarvidonix.so"));
    auto engine = std::make_unique<Engine>();
    loadSettings(keeper, engine.get());
    // 8 kilobytes read as 8192.
    EXPECT_EQ(engine->StreamingSize, 8192);

    // Both the configured and the shown output counts are set.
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
    // The new value replaces the old StreamingSize line in place, and the later check shows no
    // .tmp file remains after saving.
    EXPECT_EQ(text.find("StreamingSize=8\r\n"), std::string::npos); // replaced, not kept twice
    EXPECT_NE(text.find("ClearBeforePatchLoad=0\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tarvidonix.ini.tmp")));

    BankKeeper again;
    again.setModulePath(dir.file("Tarvidonix.so"));
    auto fresh = std::make_unique<Engine>();
    loadSettings(again, fresh.get());
    EXPECT_EQ(fresh->extraOutputs, 6);
    EXPECT_EQ(fresh->StreamingSize, 128 * 1024);
    EXPECT_EQ(fresh->StreamingPreload, 250);
    EXPECT_EQ(fresh->SmoothVolumeController, 35);
    EXPECT_EQ(fresh->ClearBeforePatchLoad, 0);
    EXPECT_EQ(fresh->MidiFilter[64], 1);
    EXPECT_EQ(again.Multiprocessing, 4);
    EXPECT_STREQ(again.DefaultDir, "/home/me/Banks/");
    // The settingsText of both pairs must match, so every saved value comes back unchanged.
    EXPECT_EQ(settingsText(again, fresh.get()), settingsText(keeper, engine.get()));
}

TEST(Settings, AFileCutOffMidLineIsReadAsFarAsItGoes)
{
    // The last line has no line end and is still read.
    auto l = load("SmoothVolumeController=33\r\nMultiprocessing=2\r\nStreamingPreloadTime=12");
    EXPECT_EQ(l->engine->SmoothVolumeController, 33);
    EXPECT_EQ(l->keeper.Multiprocessing, 2);
    EXPECT_EQ(l->engine->StreamingPreload, 12);
}

TEST(Settings, UnwritableModuleFolderUsesTheXdgFolders)
{
    TempDir config;
    // XDG_CONFIG_HOME is saved first and restored at the end. EXPECT is used rather than ASSERT so
    // a failed check still reaches the restore.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    BankKeeper keeper;
    // The module folder does not exist, so the settings path moves under
    // XDG_CONFIG_HOME/tarvidonix/ and keeps the module's stem.
    keeper.setModulePath("/nonexistent-folder/Tarvidonix-8stereo.so");
    EXPECT_EQ(keeper.settingsPath, (config.path() / "tarvidonix" / "Tarvidonix-8stereo.ini").string());
    auto engine = std::make_unique<Engine>();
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
    // setupReset puts keeper and engine values back to their defaults, discarding what was loaded
    // from the file.
    setupReset(l->keeper, l->engine.get());
    EXPECT_EQ(l->keeper.Multiprocessing, 0);
    EXPECT_EQ(l->keeper.IgnoreVSTID, 0);
    EXPECT_EQ(l->keeper.MouseWheelSpeed, 1);
    EXPECT_STREQ(l->keeper.DefaultDir, "");
    EXPECT_EQ(l->engine->StreamingSize, 65536);
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

TEST(EditorSettingsFile, EveryEditorKeyRoundTripsAndOnlyChosenFontsAndOffFiltersAreWritten)
{
    TempDir dir;
    BankKeeper keeper;
    keeper.setModulePath(dir.file("Tarvidonix.so"));
    auto engine = std::make_unique<Engine>();
    EditorSettings e;
    e.BrowserRootDir = "/home/me/Sounds/";
    e.Theme = "ThemeSteel.bmp";
    e.Favourites = "FAV1:/a/FAV2:FAV1:/b c/FAV2:";
    e.BrowserBig = 0;
    e.LastInstrumentDir = "/home/me/Loads/";
    e.colorHue = -169;
    e.colorSaturation = -204;
    e.colorLuminance = 28;
    e.colorLightness = -8;
    e.showRAMmode = 1;
    e.ShowStatusBar = 0;
    e.keWidth = 1236;
    e.keHeight = 942;
    e.ShowBrowserBackgroundLines = e.ShowKeyboard = e.ShowMeter = e.ShowCPU = 0;
    e.ShowKeyboardZones = e.ShowTransparentKnobs = 0;
    e.ShowHiddenDirs = e.ShowSystemDirs = 1;
    e.RedMute = 0;
    e.UseKeyMouseMode = 3;
    e.UseKeyCommandsOff = e.UseMouseWheelOff = 1;
    e.UseEnterMode = e.UseTabKeyMode = 0;
    e.MiddleC = 2;
    e.HideGUI = 1;
    // The fontFile fields are, in order, face name, size, weight, italic, color and whether
    // chosen, as the expected lines below show.
    e.fontFile = {"Courier New", 13, 700, 1, 0x00336699, true};
    // Only filters turned off (0) are written; filters left on produce no line.
    e.BrowserExtFilter[3] = 0;
    e.BrowserExtFilter[11] = 0;
    ASSERT_TRUE(saveSettings(keeper, engine.get(), &e));

    const std::string text = dir.read("Tarvidonix.ini");
    for (const char* line : {"fontFileName=Courier New\r\n", "fontFileSize=13\r\n", "fontFileWeight=700\r\n",
                             "fontFileItalic=1\r\n", "fontFileColor=0x00336699\r\n", "BrowserExtFilter[3]=0\r\n",
                             "BrowserExtFilter[11]=0\r\n", "color.Hue=-169\r\n", "Theme=ThemeSteel.bmp\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // fontDir and fontInstr were never chosen, so none of their keys are written.
    EXPECT_EQ(text.find("fontDir"), std::string::npos);   // never chosen
    EXPECT_EQ(text.find("fontInstr"), std::string::npos);
    EXPECT_EQ(text.find("BrowserExtFilter[0]"), std::string::npos); // on
    // In the file's order: the browser's keys first, the filters after the fonts.
    EXPECT_LT(text.find("BrowserRootDir="), text.find("DefaultDir="));
    EXPECT_LT(text.find("DefaultDir="), text.find("LastInstrumentDir="));
    EXPECT_LT(text.find("fontFileColor="), text.find("BrowserExtFilter[3]="));

    EditorSettings back;
    BankKeeper again;
    again.setModulePath(dir.file("Tarvidonix.so"));
    auto fresh = std::make_unique<Engine>();
    // Passing an EditorSettings to loadSettings brings the editor's values back too.
    loadSettings(again, fresh.get(), &back);
    EXPECT_EQ(settingsText(again, fresh.get(), &back), settingsText(keeper, engine.get(), &e));
    EXPECT_EQ(back.Favourites, e.Favourites);
    EXPECT_EQ(back.keWidth, 1236);
    EXPECT_TRUE(back.fontFile.chosen);
    EXPECT_FALSE(back.fontDir.chosen);
    EXPECT_EQ(back.BrowserExtFilter[3], 0);
    EXPECT_EQ(back.BrowserExtFilter[4], 1);

    // Saved without the editor, its lines stay as they were.
    ASSERT_TRUE(saveSettings(keeper, engine.get()));
    EXPECT_NE(dir.read("Tarvidonix.ini").find("fontFileName=Courier New\r\n"), std::string::npos);
}

TEST(EditorSettingsFile, ValuesAreClampedAndFontsTakeHexadecimal)
{
    EditorSettings e;
    BankKeeper keeper;
    // Passing nullptr as the engine applies only the keeper and editor keys.
    applySettingsText(keeper, nullptr,
                      "keWidth=100\r\nkeHeight=99999\r\ncolor.Hue=300.4\r\ncolor.Saturation=-12.6\r\n"
                      "UseKeyMouseMode=0\r\nMiddleC=7\r\nTheme=\r\nBrowserRootDir=   /x/\r\n"
                      "fontDirName=A very long face name that goes on and on\r\nfontDirColor=0x00ff00ff\r\n"
                      "fontDirItalic=0x101\r\nfontDirSize=15\r\nBROWSEREXTFILTER[31]=0\r\n",
                      &e);
    // keWidth 100 is raised to kEditorMinWidth and keHeight 99999 is cut to 5000. Hue 300.4
    // becomes 255 and Saturation -12.6 rounds to -13. UseKeyMouseMode 0 is raised to 1 and MiddleC
    // 7 is cut to 2.
    EXPECT_EQ(e.keWidth, kEditorMinWidth);
    EXPECT_EQ(e.keHeight, 5000);
    EXPECT_EQ(e.colorHue, 255);
    EXPECT_EQ(e.colorSaturation, -13);
    EXPECT_EQ(e.UseKeyMouseMode, 1);
    EXPECT_EQ(e.MiddleC, 2);
    EXPECT_EQ(e.Theme, "ThemeGoldenrod.bmp"); // empty values are not applied
    EXPECT_EQ(e.BrowserRootDir, "/x/");
    // Face names keep only their first 32 characters, and giving a name marks the font as chosen.
    EXPECT_EQ(e.fontDir.name, "A very long face name that goes ");
    EXPECT_TRUE(e.fontDir.chosen);
    EXPECT_EQ(e.fontDir.color, 0x00ff00ffu);
    // 0x101 is read as hex and stored as italic 1.
    EXPECT_EQ(e.fontDir.italic, 1);
    EXPECT_EQ(e.fontDir.size, 15);
    // The key in capitals still matches.
    EXPECT_EQ(e.BrowserExtFilter[31], 0);
}

TEST(EditorSettingsFile, SetupResetPutsTheEditorBackToItsDefaults)
{
    auto l = load("");
    EditorSettings e;
    applySettingsText(l->keeper, l->engine.get(), "BrowserBig=0\r\nRedMute=0\r\nBrowserExtFilter[2]=0\r\n"
                                                  "fontDirName=Arial\r\nkeWidth=1200\r\nShowMeter=0\r\n"
                                                  "Theme=ThemeX.bmp\r\nLastInstrumentDir=/l/\r\n", &e);
    // With an editor passed, setupReset also restores BrowserBig, RedMute, keWidth 900 and
    // LastInstrumentDir. It turns every filter back on and unchooses the fonts.
    setupReset(l->keeper, l->engine.get(), &e);
    const std::string text = settingsText(l->keeper, l->engine.get(), &e);
    EXPECT_NE(text.find("BrowserBig=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("RedMute=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("Multiprocessing=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("keWidth=900\r\n"), std::string::npos);
    EXPECT_NE(text.find("LastInstrumentDir=\r\n"), std::string::npos);
    EXPECT_EQ(text.find("BrowserExtFilter"), std::string::npos);
    EXPECT_EQ(text.find("fontDir"), std::string::npos);
    // What the reset does not name stays.
    EXPECT_NE(text.find("ShowMeter=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("Theme=ThemeX.bmp\r\n"), std::string::npos);
}

} // namespace
} // namespace tv::test
