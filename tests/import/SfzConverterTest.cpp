// SFZ files as a converter writes them: Polyphone turns the General MIDI
// SoundFont into one SFZ file per preset (backslash paths, offsets, ends and
// loops on every region, choke groups in the drum kits), and each preset
// must play at the pitch the same preset has when loaded from the SoundFont.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ImportRig.h"
#include "import/sf2/SoundFont.h"

namespace tv::test {
namespace {

constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool haveConverter()
{
    return std::system("command -v polyphone > /dev/null 2>&1") == 0;
}

TEST(SfzConverter, PolyphoneExportPlaysAtTheSoundFontsPitch)
{
    if (!std::filesystem::exists(kFont))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    if (!haveConverter())
        GTEST_SKIP() << "polyphone is not installed (scripts/setup installs it)";
    TempDir dir;
    const std::string command = "cd '" + dir.path().string() +
                                "' && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" + dir.path().string() +
                                "' polyphone -3 -i '" + kFont + "' -d '" + dir.path().string() +
                                "' -o gm > polyphone.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("polyphone.log");

    const std::vector<SoundFontPresetEntry> presets = listSoundFontPresets(kFont, false);
    ASSERT_FALSE(presets.empty());
    int compared = 0;
    for (const char* name : {"Piano 1", "Trombone", "Ocarina", "Square Wave", "Acoustic Bass", "Steel Guitar"}) {
        SCOPED_TRACE(name);
        const std::string sfz = dir.file(std::string("gm/") + name + ".sfz");
        int index = -1;
        for (const SoundFontPresetEntry& e : presets)
            if (std::string(e.text) == name && e.bank == 0)
                index = e.index;
        if (index < 0 || !std::filesystem::exists(sfz))
            continue;

        ImportRig rig(dir);
        ASSERT_TRUE(rig.load(sfz, 0));
        ASSERT_TRUE(rig.load(kFont, 1, index));
        ASSERT_GT(rig.preset(0)->zoneCount, 0);
        EXPECT_EQ(rig.preset(0)->zoneCount, rig.preset(1)->zoneCount);
        for (const std::string& note : rig.notes())
            EXPECT_EQ(note.find("missing"), std::string::npos) << note;
        // The SoundFont's vibrato and pitch envelope play from the font
        // only; what is compared is where the pitch rests.
        {
            Part& fontPart = rig.engine().parts[1];
            Preset& fromFont = fontPart.instrument->presets[fontPart.PresetNr];
            for (int z = 0; z < fromFont.zoneCount; ++z) {
                fromFont.zones[z].vibLfoToPitch = 0;
                fromFont.zones[z].modLfoToPitch = 0;
                fromFont.zones[z].modEnvToPitch = 0;
            }
        }

        for (int key : {48, 67}) {
            SCOPED_TRACE(key);
            const std::vector<double> fromSfz = spectrum(rig.note(key, 256 * 160, 0), 4096);
            const std::vector<double> fromFont = spectrum(rig.note(key, 256 * 160, 1), 4096);
            const double reference = peakHz(fromFont, 40, 5000);
            ASSERT_GT(reference, 0);
            // Ours near the reference's strongest partial, within a third of
            // a semitone either way.
            const double ours = peakHz(fromSfz, reference * 0.98, reference * 1.02);
            EXPECT_NEAR(1200 * std::log2(ours / reference), 0.0, 3.0) << reference << " Hz";
        }
        ++compared;
    }
    EXPECT_GE(compared, 4);

    // A drum kit: every region loads, and its choke groups come with it.
    ImportRig kit(dir);
    ASSERT_TRUE(kit.load(dir.file("gm/Standard.sfz")));
    const Preset* standard = kit.preset();
    ASSERT_NE(standard, nullptr);
    int choked = 0;
    for (int i = 0; i < standard->zoneCount; ++i)
        choked += standard->zones[i].polyLimit == 1;
    EXPECT_GT(standard->zoneCount, 40);
    EXPECT_GT(choked, 0);
}

} // namespace
} // namespace tv::test
