// SFZ texts made here, with tiny WAV files beside them, loaded into a part
// the way a user loads them, checked zone by zone and, where the point is
// what is heard, rendered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "import/sfz/SfzRegion.h"
#include "import/sfz/SfzText.h"
#include "model/Sample.h"
#include "support/ImportRig.h"

namespace tv::test {
namespace {

// Fixture for the SFZ loader tests: each test writes SFZ text and WAV files into its own temporary
// folder, loads them through the rig and checks the zones, the notes the loader leaves, or the
// rendered sound.
class Sfz : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because members are built in declaration order, and the rig is handed the
    // folder it reads from and writes to.
    ImportRig rig{dir};

    void SetUp() override
    {
        // Constant-level samples whose levels double from one to the next (a 2000, b 4000, c
        // 8000), so a rendered level ratio of 2 or 4 tells which region played.
        dir.write("a.wav", constantWav(4000, 2000));
        dir.write("b.wav", constantWav(4000, 4000));
        dir.write("c.wav", constantWav(4000, 8000));
        // The loop sample is 1000 frames with a loop over frames 100 to 899, which the offset test
        // reads back as loop start 100 and end 900.
        dir.write("loop.wav", constantWav(1000, 2000, 100, 899));
    }

    // Writes the text as "test.sfz" and loads it into part 1.
    const Preset& load(const std::string& text, const std::string& name = "test.sfz")
    {
        // Every load writes to the same name unless told otherwise, so a test can load text after
        // text, each replacing the one before.
        dir.write(name, text);
        return rig.loadPreset(dir.file(name));
    }

    bool hasNote(const std::string& text)
    {
        // The match is on the whole note, so the expected text, including counts such as "1 x",
        // must be spelled exactly as the loader writes it.
        for (const std::string& n : rig.notes())
            if (n == text)
                return true;
        return false;
    }

    static const ZoneCondition* condition(const Zone& z, int code)
    {
        // Returns the first condition with the code, or nullptr; controller conditions use the
        // controller number itself as the code, other sources the named kCond constants.
        for (int i = 0; i < z.conditionCount; ++i)
            if (z.conditions[i].code == code)
                return &z.conditions[i];
        return nullptr;
    }
};

TEST_F(Sfz, CommentsEndAtTheLineAndSlashesStayInValues)
{
    std::filesystem::create_directories(dir.path() / "kit");
    std::filesystem::create_directories(dir.path() / "My Samples");
    dir.write("kit/snare.wav", constantWav(500, 1000));
    dir.write("My Samples/Piano C4.wav", constantWav(600, 1000));
    // The block comment swallows its region, a // comment ends the value before it, and a value
    // holding spaces runs on until the next opcode or comment.
    const Preset& p = load("// a whole line\n"
                           "/* a block\n<region> sample=b.wav\n */\n"
                           "<region> sample=kit/snare.wav // its comment\n"
                           "<region> sample=kit\\snare.wav lokey=10 hikey=10\n"
                           "<region>sample=My Samples/Piano C4.wav lokey=60 hikey=61 /*x*/ pitch_keycenter=60\n");
    // Three zones: the region inside the block comment never loads, leaving the snare by slash,
    // the snare by backslash and "Piano C4".
    ASSERT_EQ(p.zoneCount, 3);
    // A sample's name is its file name without folder or extension.
    EXPECT_STREQ(rig.sampleOf(p.zones[0]).name.c_str(), "snare");
    EXPECT_EQ(rig.sampleOf(p.zones[0]).frames, 500);
    EXPECT_EQ(p.zones[1].sampleIndex, p.zones[0].sampleIndex); // either separator, one file
    EXPECT_EQ(p.zones[1].keyLow, 10);
    EXPECT_STREQ(rig.sampleOf(p.zones[2]).name.c_str(), "Piano C4");
    EXPECT_EQ(p.zones[2].keyLow, 60);
    EXPECT_EQ(p.zones[2].keyHigh, 61);
}

TEST_F(Sfz, KeysReadNoteNamesAndEveryMidiValueIsClamped)
{
    // Expected key range, root key and velocity range for each set of opcodes; note names read
    // with C4 as 60, so c#3 is 49 and a0 is 21, and out-of-range numbers are pulled to 0 or 127.
    const struct {
        const char* opcodes;
        int keyLow, keyHigh, root, velLow, velHigh;
    } cases[] = {
        {"lokey=c#3", 49, 127, 60, 0, 127},
        {"key=a0", 21, 21, 21, 0, 127},
        {"lokey=Db4 hikey=c-1", 61, 0, 60, 0, 127}, // an empty range: no zone
        {"hikey=200 lokey=-4", 0, 127, 60, 0, 127},
        {"pitch_keycenter=e5 lovel=-5 hivel=300", 0, 127, 76, 0, 127},
        {"lovel=20 hivel=h2", 0, 127, 60, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcodes);
        const Preset& p = load(std::string("<region> sample=a.wav ") + c.opcodes + "\n");
        // A low above its high means an empty range, and then the region must not become a zone at
        // all, so only the zone count is checked.
        if (c.keyLow > c.keyHigh || c.velLow > c.velHigh) {
            EXPECT_EQ(p.zoneCount, 0);
            continue;
        }
        ASSERT_EQ(p.zoneCount, 1);
        EXPECT_EQ(p.zones[0].keyLow, c.keyLow);
        EXPECT_EQ(p.zones[0].keyHigh, c.keyHigh);
        EXPECT_EQ(p.zones[0].rootKey, c.root);
        EXPECT_EQ(p.zones[0].velLow, c.velLow);
        EXPECT_EQ(p.zones[0].velHigh, c.velHigh);
    }
    // h is read as the note B, so h2 is 47; C-1 is the bottom note 0, and a plain number passes
    // through unchanged.
    EXPECT_EQ(sfzKeyValue("h2"), 47);
    EXPECT_EQ(sfzKeyValue("C-1"), 0);
    EXPECT_EQ(sfzKeyValue("64"), 64);
}

TEST_F(Sfz, NearerSectionsWinConditionsIncluded)
{
    // The nearest section wins opcode by opcode: region over group over master over global, with a
    // condition's low and high taken from the same section as the rest of its opcodes.
    const Preset& p = load("<global> lovel=10 hivel=90 locc1=0 hicc1=63 tune=5\n"
                           "<master> hivel=100 transpose=2\n"
                           "<group> lovel=64\n"
                           "<region> sample=a.wav lovel=100 locc1=64 hicc1=127\n"
                           "<region> sample=b.wav tune=-7\n"
                           "<master>\n"
                           "<region> sample=c.wav\n");
    ASSERT_EQ(p.zoneCount, 3);
    // The first region keeps its own lovel 100 under the master's hivel 100, its own CC1 range
    // over the global one, and takes tune 5 from the global and transpose 2 from the master.
    const Zone& own = p.zones[0];
    EXPECT_EQ(own.velLow, 100);
    EXPECT_EQ(own.velHigh, 100);
    ASSERT_NE(condition(own, 1), nullptr);
    EXPECT_EQ(condition(own, 1)->low, 64);
    EXPECT_EQ(condition(own, 1)->high, 127);
    EXPECT_FLOAT_EQ(own.fineTune, 5.0f);
    EXPECT_EQ(own.coarseTune, 2);
    // The second region has only a tune of its own, so lovel 64 comes from the group, hivel 100
    // from the master and the CC1 high of 63 from the global.
    const Zone& inherited = p.zones[1];
    EXPECT_EQ(inherited.velLow, 64);
    EXPECT_EQ(inherited.velHigh, 100);
    EXPECT_EQ(condition(inherited, 1)->high, 63);
    EXPECT_FLOAT_EQ(inherited.fineTune, -7.0f);
    // A new master drops the old one's values and its group.
    const Zone& fresh = p.zones[2];
    // Only the global's values reach the third region: lovel 10, hivel 90, and no transpose.
    EXPECT_EQ(fresh.velLow, 10);
    EXPECT_EQ(fresh.velHigh, 90);
    EXPECT_EQ(fresh.coarseTune, 0);
    // Each group is a layer of its own; the new master ends the old group, so the third region
    // lands on a different layer.
    EXPECT_NE(fresh.layer, own.layer);
}

TEST_F(Sfz, RegionsBeforeAnyGroupGetOneOfTheirOwn)
{
    // The default path is written with a trailing backslash and the file is named x.sfz; the
    // expected note below uses a forward-slash path, so the backslash is taken as a folder
    // separator.
    const Preset& p = load("<control> default_path=sub\\\n"
                           "<region> sample=a.wav key=60\n"
                           "<group> hivel=50\n<region> sample=a.wav key=61\n",
                           "x.sfz");
    // The default path names a folder that is not there: nothing loads,
    // and each missing file is named once.
    EXPECT_EQ(p.zoneCount, 0);
    EXPECT_TRUE(hasNote("sample file missing or unreadable: " + dir.file("sub/a.wav")));

    std::filesystem::create_directories(dir.path() / "sub");
    dir.write("sub/a.wav", constantWav(100, 1));
    // The first region comes before the control header and so ignores the default path; the first
    // two regions come before any group and share one layer, while the group's region gets
    // another; gone.wav is missing, which leaves three zones.
    const Preset& q = load("<region> sample=a.wav key=59\n"
                           "<control> default_path=sub\\\n"
                           "<region> sample=a.wav key=60\n"
                           "<group> hivel=50\n<region> sample=a.wav key=61\n<region> sample=gone.wav key=62\n");
    ASSERT_EQ(q.zoneCount, 3);
    EXPECT_EQ(q.zones[0].layer, q.zones[1].layer);
    EXPECT_NE(q.zones[1].layer, q.zones[2].layer);
    EXPECT_EQ(rig.sampleOf(q.zones[0]).frames, 4000); // before the default path
    EXPECT_EQ(rig.sampleOf(q.zones[1]).frames, 100);
    // Without a name of its own, the preset takes the SFZ file's name without its extension.
    EXPECT_STREQ(q.name, "test");
    EXPECT_TRUE(hasNote("sample file missing or unreadable: " + dir.file("sub/gone.wav")));
    // The diagnostic log names the file too.
    const std::string log = dir.read("logfile.txt");
    EXPECT_NE(log.find("sample file missing or unreadable: " + dir.file("sub/gone.wav")), std::string::npos) << log;
}

TEST_F(Sfz, DefinesAndIncludes)
{
    std::filesystem::create_directories(dir.path() / "parts" / "more");
    // The included header defines $HI itself and uses $WAV and $LO from the opened file, then
    // includes a file by a name relative to its own folder.
    dir.write("parts/keys.sfzh", "#define $HI 72\n<region> sample=$WAV lokey=$LO hikey=$HI\n#include \"more/deep.sfzh\"\n");
    dir.write("parts/more/deep.sfzh", "<region> sample=c.wav key=$HI\n");
    dir.write("loop1.sfzh", "<region> sample=a.wav key=1\n#include \"loop2.sfzh\"\n");
    dir.write("loop2.sfzh", "<region> sample=b.wav key=2\n#include \"loop1.sfzh\"\n");
    std::filesystem::create_directories(dir.path() / "folder.sfzh");
    // The trailing // comment is not part of $LO's value, so lokey reads 48.
    const Preset& p = load("#define $WAV b.wav\n#define $LO 48 // low\n"
                           "#include \"parts/keys.sfzh\"\n"
                           "#include \"folder.sfzh\"\n#include \"nothing.sfzh\"\n"
                           "#include \"loop1.sfzh\"\n");
    // Four zones: the region from keys.sfzh, the one from deep.sfzh, and one each from the two
    // files of the include cycle.
    ASSERT_EQ(p.zoneCount, 4);
    EXPECT_EQ(p.zones[0].keyLow, 48);
    EXPECT_EQ(p.zones[0].keyHigh, 72);
    EXPECT_STREQ(rig.sampleOf(p.zones[0]).name.c_str(), "b");
    EXPECT_EQ(p.zones[1].keyLow, 72); // the included file's folder, the define still in force
    EXPECT_STREQ(rig.sampleOf(p.zones[1]).name.c_str(), "c");
    // The cycle is read once round.
    EXPECT_EQ(p.zones[2].keyLow, 1);
    EXPECT_EQ(p.zones[3].keyLow, 2);
    int skipped = 0;
    for (const std::string& n : rig.notes())
        skipped += n.rfind("include not read: ", 0) == 0;
    EXPECT_EQ(skipped, 3); // the folder, the missing file, the cycle

    // However deep a chain of includes goes, the load ends.
    for (int i = 0; i < 40; ++i) {
        char text[96], name[32];
        // The buffers fit the line and the file name for any index the loop makes.
        std::snprintf(text, sizeof text, "<region> sample=a.wav\n#include \"d%i.sfzh\"\n", i + 1);
        std::snprintf(name, sizeof name, "d%i.sfzh", i);
        dir.write(name, text);
    }
    const Preset& deep = load("#include \"d0.sfzh\"\n");
    EXPECT_EQ(deep.zoneCount, kSfzIncludeDepth);
}

// Libraries laid out as SFZ players read them: every include named from
// the opened file's folder however deep, a define's value one word, and a
// value ending where a directive starts on the same line.
TEST_F(Sfz, IncludesDefinesAndValuesAsPlayersReadThem)
{
    std::filesystem::create_directories(dir.path() / "Programs");
    std::filesystem::create_directories(dir.path() / "Data");
    dir.write("Programs/piano.sfzh", "#include \"Data/region.txt\"\n");
    dir.write("Data/region.txt", "<region> sample=a.wav lokey=$KEY hikey=$KEY\n");
    dir.write("Data/tail.txt", "sample=a.wav pitch_keycenter=$KEY\n");
    // The define and the include sit in the middle of the region's line: lokey and hikey before
    // them still belong to the region, and the included tail adds the sample and a key centre that
    // uses the define.
    const Preset& p = load("#include \"Programs/piano.sfzh\"\n"
                           "<region> #define $KEY 21 lokey=21 hikey=22 #include \"Data/tail.txt\"\n");
    ASSERT_EQ(p.zoneCount, 2);
    EXPECT_EQ(p.zones[0].keyLow, 0) << "$KEY was not defined yet";
    // Together with the earlier test, an include name is found whether it is relative to the
    // including file's folder or to the opened file's.
    EXPECT_EQ(p.zones[1].keyLow, 21);
    EXPECT_EQ(p.zones[1].keyHigh, 22) << "the value ran on over the include";
    EXPECT_EQ(p.zones[1].rootKey, 21) << "the define's value ran on, or the include was not read";
    for (const std::string& n : rig.notes())
        EXPECT_EQ(n.rfind("include not read: ", 0), std::string::npos) << n;
}

TEST_F(Sfz, ConditionsBecomeZoneConditions)
{
    // Expected condition code and range per opcode set: random values are scaled to 0–127 (0.5
    // gives 64, 0.25 gives a high of 31), a release trigger is the range 64–127, first and legato
    // are 0 and 1, and round-robin positions are zero-based and clamped (position 2 gives 1, −3
    // gives 0).
    const struct {
        const char* opcodes;
        int code, low, high;
    } cases[] = {
        {"locc64=64", 64, 64, 127},
        {"hicc7=20", 7, 0, 20},
        {"lochanaft=10 hichanaft=20", kCondChannelPressure, 10, 20},
        {"lopolyaft=30", kCondPolyPressure, 30, 127},
        {"lorand=0.5 hirand=1", kCondRandom, 64, 127},
        {"lorand=0 hirand=0.25", kCondRandom, 0, 31},
        {"trigger=release", kCondTrigger, 64, 127},
        {"trigger=first", kCondLegato, 0, 0},
        {"trigger=legato", kCondLegato, 1, 1},
        {"sw_last=c2 sw_lokey=c1 sw_hikey=b1", kCondKeySwitch, 36, 36},
        {"sw_down=25", kCondKeyHeld, 25, 25},
        {"sw_up=26", kCondKeyHeld, 26, 26},
        {"sw_previous=30", kCondPreviousKey, 30, 30},
        {"seq_length=3 seq_position=2", kCondRoundRobin, 1, 1},
        {"seq_length=500 seq_position=-3", kCondRoundRobin, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcodes);
        const Preset& p = load(std::string("<region> sample=a.wav ") + c.opcodes + "\n");
        ASSERT_EQ(p.zoneCount, 1);
        const ZoneCondition* found = condition(p.zones[0], c.code);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->low, c.low);
        EXPECT_EQ(found->high, c.high);
    }
    // seq_length is clamped to 100, and the one-based seq_position 2 is stored as 1.
    const Preset& rr = load("<region> sample=a.wav seq_length=500 seq_position=2\n");
    EXPECT_EQ(rr.zones[0].seqLength, 100);
    EXPECT_EQ(rr.zones[0].seqPosition, 1);

    // Controllers past 127 are noted, not written anywhere.
    const Preset& far = load("<region> sample=a.wav locc200=5 hicc128=9 xfin_locc300=1 trigger=sideways\n");
    ASSERT_EQ(far.zoneCount, 1);
    EXPECT_EQ(far.zones[0].conditionCount, 0);
    EXPECT_TRUE(hasNote("ignored: 1 x locc200"));
    EXPECT_TRUE(hasNote("ignored: 1 x xfin_locc300"));
    EXPECT_TRUE(hasNote("ignored: 1 x trigger=sideways"));
}

// amp_veltrack: how much of the velocity curve (the square of velocity /
// 127) the level follows, as sfizz plays it. Levels relative to velocity
// 127 with full tracking.
TEST_F(Sfz, VelocityTrackingScalesTheVelocityCurve)
{
    // The velocity curve at 64 is (64/127)² ≈ 0.254; half tracking gives 1 − 0.5 × 0.746 ≈ 0.627,
    // and −100 inverts the curve to 0.746 at 64 and 0 at 127.
    const double soft = (64.0 / 127.0) * (64.0 / 127.0);
    const struct {
        const char* track;
        int velocity;
        double share;
    } cases[] = {
        {"", 64, soft},
        {"amp_veltrack=100", 64, soft},
        {"amp_veltrack=0", 64, 1.0},
        {"amp_veltrack=0", 1, 1.0},
        {"amp_veltrack=50", 64, 1.0 - 0.5 * (1.0 - soft)},
        {"amp_veltrack=-100", 64, 1.0 - soft},
        {"amp_veltrack=-100", 127, 0.0},
    };
    load("<region> sample=a.wav\n");
    // The reference is taken once, with default tracking at velocity 127 (the fourth argument);
    // every row's level is divided by it.
    const double full = level(rig.note(60, 2048, 0, 127), 1024);
    ASSERT_GT(full, 0.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " velocity " + std::to_string(c.velocity));
        // Each row reloads the same sample with its own tracking, so only amp_veltrack changes
        // between the reference and the row.
        load(std::string("<region> sample=a.wav ") + c.track + "\n");
        EXPECT_NEAR(level(rig.note(60, 2048, 0, c.velocity), 1024) / full, c.share, 0.01);
    }
}

TEST_F(Sfz, CrossfadesByControllerKeyAndVelocity)
{
    // The third region's crossfade key range starts at c3 (48), so key 30 used below hears only
    // the first two regions.
    const Preset& p = load("<region> sample=a.wav xfin_locc1=0 xfin_hicc1=64\n"
                           "<region> sample=b.wav xfout_locc1=64 xfout_hicc1=127\n"
                           "<region> sample=c.wav xfin_lokey=c3 xfin_hikey=50 xfout_lovel=90 xfout_hivel=120\n");
    ASSERT_EQ(p.zoneCount, 3);
    EXPECT_EQ(p.crossfadeControllers[1], 1);
    // A fade-in-only condition keeps its fade-out at 127–127, which fades nothing.
    const ZoneCondition* in = condition(p.zones[0], 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->fadeInStart, 0);
    EXPECT_EQ(in->fadeInEnd, 64);
    EXPECT_EQ(in->fadeOutStart, 127);
    EXPECT_EQ(in->fadeOutEnd, 127);
    // Likewise a fade-out-only condition has a fade-in ending at 0, so it is at full level from
    // the bottom.
    const ZoneCondition* out = condition(p.zones[1], 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->fadeInEnd, 0);
    EXPECT_EQ(out->fadeOutStart, 64);
    EXPECT_EQ(out->fadeOutEnd, 127);
    // xfin_lokey c3 to 50 becomes the key range's low of 48 with a two-key fade-in, and
    // xfout_lovel 90 to 120 becomes the velocity high of 120 with a 30-step fade-out.
    const Zone& keys = p.zones[2];
    EXPECT_EQ(keys.keyLow, 48);
    EXPECT_EQ(keys.keyFadeIn, 2);
    EXPECT_EQ(keys.velHigh, 120);
    EXPECT_EQ(keys.velFadeOut, 30);

    // By ear: with the wheel down only the fading-in region is silent.
    rig.send(0xB0, 1, 0);
    const double down = level(rig.note(30, 2048), 1024);
    rig.send(0xB0, 1, 127);
    const double up = level(rig.note(30, 2048), 1024);
    EXPECT_NEAR(down / up, 2.0, 0.2); // b (4000) at the bottom, a (2000) at the top
}

TEST_F(Sfz, ChokeGroupsOnlyWhereOffByNamesThem)
{
    // Only groups named by an off_by choke: group 1 names nobody, so its regions are unlimited,
    // while group 5 is choked by group 6 and group 8 chokes itself; polyphony=2 limits a region
    // without any choke.
    const Preset& p = load("<group> group=1\n<region> sample=a.wav key=60\n<region> sample=b.wav key=62\n"
                           "<group> group=5 off_by=6 off_mode=normal ampeg_release=0.25\n"
                           "<region> sample=loop.wav key=70\n"
                           "<group> group=6\n<region> sample=*silence key=72\n"
                           "<group> group=8 off_by=8 off_mode=time off_time=0.05\n<region> sample=loop.wav key=80\n"
                           "<group> polyphony=2\n<region> sample=loop.wav key=90\n");
    ASSERT_EQ(p.zoneCount, 6);
    EXPECT_EQ(p.zones[0].polyLimit, 0);
    EXPECT_EQ(p.zones[0].exclusiveGroup, 0);
    // The choked region and the region that chokes it share a poly group, with a limit of one
    // voice; the fade takes ampeg_release's 0.25 s because off_mode is normal.
    EXPECT_EQ(p.zones[2].polyLimit, 1);
    EXPECT_EQ(p.zones[2].polyGroup, p.zones[3].polyGroup);
    EXPECT_EQ(p.zones[2].fadeTimeMs, 250);
    EXPECT_EQ(p.zones[3].fadeTimeMs, 250); // the choked region's off_mode
    // off_mode=time takes off_time instead, 0.05 s, and the self-choking group gets a poly group
    // of its own.
    EXPECT_EQ(p.zones[4].polyLimit, 1);
    EXPECT_EQ(p.zones[4].fadeTimeMs, 50);
    EXPECT_NE(p.zones[4].polyGroup, p.zones[2].polyGroup);
    EXPECT_EQ(p.zones[5].polyLimit, 2);
    EXPECT_STREQ(rig.sampleOf(p.zones[3]).name.c_str(), "silence");
}

TEST_F(Sfz, ChokeByOffByIsHeardAndGroupAloneCutsNothing)
{
    // Every region plays the looped sample, so two held notes sound at twice one note's level and
    // a choked note falls silent rather than fading out.
    load("<group> group=1\n<region> sample=loop.wav key=60\n<region> sample=loop.wav key=62\n"
         "<group> group=2 off_by=3\n<region> sample=loop.wav key=70\n"
         "<group> group=3\n<region> sample=*silence key=72\n");
    // Two notes of a group without off_by both ring.
    rig.send(0x90, 60, 100);
    const double one = level(rig.render(2048), 1024);
    rig.send(0x90, 62, 100);
    const double two = level(rig.render(2048), 1024);
    EXPECT_NEAR(two / one, 2.0, 0.1);
    // Controller 120 silences everything; the 4096 frames after it let the voices end before the
    // choke is tried.
    rig.send(0xB0, 120, 0);
    rig.render(4096);

    rig.send(0x90, 70, 100);
    const double ringing = level(rig.render(2048), 1024);
    EXPECT_GT(ringing, 0.0);
    // Key 72 belongs to group 3, which group 2 names in off_by, so the ringing key 70 stops.
    rig.send(0x90, 72, 100); // the silent region of the group that chokes
    const double choked = level(rig.render(4096), 2048);
    EXPECT_LT(choked, ringing * 0.01);

    // The spelling without the underscore, which libraries also write.
    load("<group> group=2 offby=3\n<region> sample=loop.wav key=70\n<group> group=3\n<region> sample=*silence key=72\n");
    rig.send(0x90, 70, 100);
    EXPECT_GT(level(rig.render(2048), 1024), 0.0);
    rig.send(0x90, 72, 100);
    EXPECT_LT(level(rig.render(4096), 2048), ringing * 0.01);
}

TEST_F(Sfz, KeySwitchesSelectAndStartFromTheDefault)
{
    // The switch keys run from c1 to d1 (24 to 26) and the default is c#1, which the preset keeps
    // as its start switch, 25.
    const Preset& p = load("<group> sw_lokey=c1 sw_hikey=d1 sw_default=c#1 lokey=60 hikey=72\n"
                           "<region> sample=a.wav sw_last=c1\n"
                           "<region> sample=b.wav sw_last=c#1\n"
                           "<region> sample=c.wav sw_last=d1\n");
    ASSERT_EQ(p.zoneCount, 3);
    EXPECT_EQ(p.hasKeySwitches, 1);
    EXPECT_EQ(p.startKeySwitch, 25);
    // Before any switch key is played, the default c#1 selects b (4000).
    const double first = level(rig.note(64, 2048), 1024);
    // Key 24 selects a, and key 26 below selects c; switch keys are outside the playing range
    // 60–72.
    rig.note(24, 256);
    const double a = level(rig.note(64, 2048), 1024);
    rig.note(26, 256);
    const double c = level(rig.note(64, 2048), 1024);
    ASSERT_GT(a, 0.0);
    EXPECT_NEAR(first / a, 2.0, 0.1); // b at the start
    EXPECT_NEAR(c / a, 4.0, 0.2);
}

// How libraries organise what plays, heard: each row loads its text, plays
// its notes and measures one level (relative where the row says so).
TEST_F(Sfz, ProgramsSwitchesPolyphonyTriggersAndVelocityCurvesAsHeard)
{
    // Renders the frames and measures the second half only, leaving out the onset.
    auto held = [&](int frames = 2048) { return level(rig.render(frames), size_t(frames / 2)); };
    const struct {
        const char* name;
        const char* text;
        std::function<double()> play;
        double expected, tolerance;
    } rows[] = {
        {"programs: one preset each, chosen by program change, unranged regions in every one",
         "<master> loprog=0 hiprog=0 master_label=Soft\n<region> sample=a.wav key=60\n"
         "<master> loprog=5 hiprog=6\n<region> sample=b.wav key=60\n"
         "<master>\n<region> sample=c.wav key=62\n",
         [&] {
             // Three presets: program 0, and programs 5 and 6 from the one master's range, each
             // also holding the region that names no program.
             const Instrument* in = rig.instrument();
             EXPECT_EQ(in->presetCount, 3);
             const int programs[] = {0, 5, 6};
             for (int i = 0; i < std::min(in->presetCount, 3); ++i) {
                 EXPECT_EQ(in->presets[i].program, programs[i]);
                 EXPECT_EQ(in->presets[i].zoneCount, 2) << "the unranged region belongs to every program";
             }
             EXPECT_STREQ(in->presets[0].name, "Soft");
             // 0xC0 is a program change, with the program in the first data byte; program 5 plays
             // b (4000) and program 0 plays a (2000), hence 2.
             rig.send(0xC0, 5, 0);
             const double five = level(rig.note(60, 2048), 1024);
             EXPECT_GT(level(rig.note(62, 2048), 1024), 0.0);
             rig.send(0xC0, 0, 0);
             return five / level(rig.note(60, 2048), 1024);
         },
         2.0, 0.1},
        {"a key of the switch range switches and stays silent",
         "<group> sw_lokey=60 sw_hikey=62 sw_default=60 lokey=50 hikey=72\n"
         "<region> sample=a.wav sw_last=60\n<region> sample=b.wav sw_last=61\n",
         [&] {
             // The default switch is 60, so key 64 first plays a.
             const double before = level(rig.note(64, 2048), 1024);
             EXPECT_EQ(level(rig.note(61, 2048)), 0.0) << "the switch key sounded";
             EXPECT_EQ(level(rig.note(62, 2048)), 0.0) << "a switch key no region names sounded";
             // Key 62 switched to a switch that no region names, so nothing plays until 61 selects
             // b, twice a's level.
             EXPECT_EQ(level(rig.note(64, 2048)), 0.0) << "no region has the last switch";
             rig.note(61, 256);
             return level(rig.note(64, 2048), 1024) / before;
         },
         2.0, 0.1},
        {"sw_down plays while its key is down, sw_previous after its key",
         "<region> sample=a.wav key=60 sw_down=40\n<region> sample=b.wav key=61 sw_previous=62\n"
         "<region> sample=*silence key=62\n",
         [&] {
             // Region a needs key 40 held down, so it is silent until the note-on for 40 below.
             EXPECT_EQ(level(rig.note(60, 2048)), 0.0);
             rig.send(0x90, 40, 100);
             EXPECT_GT(level(rig.note(60, 2048)), 0.0);
             rig.send(0x80, 40, 0);
             rig.note(62, 256);
             EXPECT_GT(level(rig.note(61, 2048)), 0.0);
             // The result must be 0: region b needs 62 as the previous key, and the previous note
             // is now 61.
             return level(rig.note(61, 2048)); // the note before was 61 itself
         },
         0.0, 0.0},
        {"on_locc/on_hicc: a controller moving into the range starts the region, no note does",
         "<region> sample=b.wav key=60\n<region> sample=b.wav hikey=-1 on_locc64=100 on_hicc64=127\n",
         [&] {
             // The region with hikey=-1 takes no key, so only the controller can start it; the
             // plain region at velocity 127 is the reference level.
             const double note = level(rig.note(60, 2048, 0, 127), 1024);
             EXPECT_EQ(level(rig.note(0, 2048)), 0.0) << "a note started the controller's region";
             // CC64 moving from 0 to 101 enters the 100–127 range; the later move to 50 leaves it
             // and must start nothing.
             rig.send(0xB0, 64, 101);
             const double started = level(rig.render(2048), 1024);
             rig.render(256 * 20);
             rig.send(0xB0, 64, 50);
             EXPECT_EQ(level(rig.render(2048)), 0.0) << "a move out of the range started it";
             return started / note; // at full level, whatever the value
         },
         1.0, 0.05},
        {"note_polyphony=1: a repeated key cuts its earlier voice",
         "<region> sample=loop.wav key=60 note_polyphony=1\n",
         [&] {
             // The same key twice: with note_polyphony=1 the second note cuts the first, so the
             // level stays that of one voice.
             rig.send(0x90, 60, 100);
             const double one = held();
             rig.send(0x90, 60, 100);
             return held() / one;
         },
         1.0, 0.05},
        {"note_polyphony counts earlier notes only: a note's own layers all sound",
         "<region> sample=loop.wav key=62\n<region> sample=loop.wav key=60 note_polyphony=1\n"
         "<region> sample=loop.wav key=60 note_polyphony=1 amplitude=50\n",
         [&] {
             // Key 60 starts two layers, one at full level and one at amplitude 50, so 1 + 0.5 =
             // 1.5 times the single region on key 62.
             const double one = level(rig.note(62, 2048), 1024);
             rig.send(0x90, 60, 100);
             return held() / one;
         },
         1.5, 0.05},
        {"note_polyphony with self-masking: a softer repeat leaves the louder note",
         "<region> sample=loop.wav key=60 note_polyphony=1 amp_veltrack=0\n",
         [&] {
             // With tracking off both notes are equally loud; a softer repeat does not cut the
             // louder note, so both sound and the level doubles.
             rig.send(0x90, 60, 120);
             const double one = held();
             rig.send(0x90, 60, 40);
             return held() / one;
         },
         2.0, 0.1},
        {"note_selfmask=off: the softer repeat cuts it all the same",
         "<region> sample=loop.wav key=60 note_polyphony=1 note_selfmask=off amp_veltrack=0\n",
         [&] {
             // The same notes with self-masking off: the repeat cuts the first note, leaving one
             // voice.
             rig.send(0x90, 60, 120);
             const double one = held();
             rig.send(0x90, 60, 40);
             return held() / one;
         },
         1.0, 0.05},
        {"release_key fires at the key's release while the pedal holds the note",
         "<region> sample=loop.wav key=60\n<region> sample=c.wav key=60 trigger=release_key\n",
         [&] {
             // The pedal holds the loop (2000) after the key is let go, and release_key starts c
             // (8000) at once, so the sum is 5 times the loop.
             rig.send(0x90, 60, 100);
             const double one = held();
             rig.send(0xB0, 64, 127);
             rig.send(0x80, 60, 0);
             const double after = held();
             rig.send(0xB0, 64, 0);
             return after / one; // the held loop and c at its level
         },
         5.0, 0.3},
        {"trigger=release waits for the pedal",
         "<region> sample=loop.wav key=60\n<region> sample=c.wav key=60 trigger=release\n",
         [&] {
             // trigger=release waits for the pedal to go up, so while it is down only the held
             // loop sounds.
             rig.send(0x90, 60, 100);
             const double one = held();
             rig.send(0xB0, 64, 127);
             rig.send(0x80, 60, 0);
             const double after = held();
             rig.send(0xB0, 64, 0);
             return after / one;
         },
         1.0, 0.05},
        {"rt_decay: a release after a second held is 20 dB down",
         "<region> sample=loop.wav key=60\n<region> sample=c.wav key=60 trigger=release rt_decay=20\n",
         [&] {
             rig.send(0x90, 60, 100);
             const double one = held();
             // Brings the time of note-off to 44032 frames, about one second after note-on.
             rig.render(44100 / 256 * 256 - 2048);
             rig.send(0x80, 60, 0);
             // 0.4 is 800 over 2000: c's 8000 cut by 20 dB against the level of the held loop.
             return held() / one; // c at the loop's level, 20 dB down
         },
         0.4, 0.03},
        {"delay: nothing for the first 0.1 s",
         "<region> sample=loop.wav key=60 delay=0.1\n",
         [&] {
             // The first 4096 frames (about 0.09 s) fall within the 0.1 s delay, so the result
             // must be exactly 0.
             rig.send(0x90, 60, 100);
             const double early = level(rig.render(4096));
             EXPECT_GT(held(), 0.0);
             return early;
         },
         0.0, 0.0},
        {"amp_velcurve: the level at velocity 64 is the point's",
         "<region> sample=loop.wav key=60 amp_velcurve_64=0.5 amp_velcurve_127=1\n",
         [&] { return level(rig.note(60, 2048, 0, 64), 1024) / level(rig.note(60, 2048, 0, 127), 1024); }, 0.5,
         0.02},
        {"amp_velcurve: straight between the points, from 0 at velocity 0",
         "<region> sample=loop.wav key=60 amp_velcurve_64=0.5\n",
         [&] { return level(rig.note(60, 2048, 0, 32), 1024) / level(rig.note(60, 2048, 0, 127), 1024); }, 0.25,
         0.02},
        {"amp_velcurve with amp_veltrack=50: half of the way down",
         "<region> sample=loop.wav key=60 amp_velcurve_64=0.5 amp_veltrack=50\n",
         [&] { return level(rig.note(60, 2048, 0, 64), 1024) / level(rig.note(60, 2048, 0, 127), 1024); }, 0.75,
         0.02},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dir.write("rows.sfz", row.text);
        ASSERT_TRUE(rig.load(dir.file("rows.sfz"), 0, 0, true));
        EXPECT_NEAR(row.play(), row.expected, row.tolerance);
        // All sound off and a short render between rows keep one row's voices out of the next
        // row's measurement.
        rig.send(0xB0, 120, 0);
        rig.render(256 * 8);
    }
}

TEST_F(Sfz, RoundRobinTakesTurns)
{
    // Three regions take turns on key 60 in seq_position order, so the fourth note plays a again.
    load("<group> seq_length=3 key=60\n"
         "<region> sample=a.wav seq_position=1\n"
         "<region> sample=b.wav seq_position=2\n"
         "<region> sample=c.wav seq_position=3\n");
    std::vector<double> levels;
    for (int i = 0; i < 4; ++i)
        levels.push_back(level(rig.note(60, 2048), 1024));
    ASSERT_GT(levels[0], 0.0);
    EXPECT_NEAR(levels[1] / levels[0], 2.0, 0.1);
    EXPECT_NEAR(levels[2] / levels[0], 4.0, 0.2);
    EXPECT_NEAR(levels[3] / levels[0], 1.0, 0.05);
}

TEST_F(Sfz, ReleaseRegionsSoundAtNoteOff)
{
    // The looped region ends at note-off, and the release region c sounds then.
    load("<region> sample=loop.wav key=60\n<region> sample=c.wav key=60 trigger=release\n");
    rig.send(0x90, 60, 100);
    const double held = level(rig.render(2048), 1024);
    rig.send(0x80, 60, 0);
    const double released = level(rig.render(2048), 1024);
    ASSERT_GT(held, 0.0);
    EXPECT_NEAR(released / held, 4.0, 0.3); // c alone, at the level the loop had
}

// Layers that need a controller above 0 sound from the first note when the
// file says where the controller starts; a later move still counts.
TEST_F(Sfz, ControllersStartWhereTheFileSetsThem)
{
    // Both controls set CC20 above the region's low of 64: 100 directly, and 0.8 of full scale,
    // about 102.
    for (const char* control : {"set_cc20=100", "set_hdcc20=0.8"}) {
        SCOPED_TRACE(control);
        load(std::string("<control> ") + control + "\n<region> sample=a.wav key=60 locc20=64 hicc20=127\n");
        rig.send(0x90, 60, 100);
        EXPECT_GT(level(rig.render(2048), 1024), 0.0) << "the layer did not sound";
        rig.send(0x80, 60, 0);
        // Moving CC20 to 10 below the range must silence the layer on the next note, so the file's
        // value is only a starting point.
        rig.send(0xB0, 20, 10);
        rig.render(8192);
        rig.send(0x90, 60, 100);
        EXPECT_EQ(level(rig.render(2048), 1024), 0.0) << "the player's own controller move was not followed";
        rig.send(0x80, 60, 0);
        rig.render(8192);
    }
}

// A first layer sounds only on a note played with no other key down, a
// legato layer only on one played while another is held: together they
// never double a note.
TEST_F(Sfz, FirstAndLegatoLayersFollowTheKeysHeld)
{
    // The same keys carry a first layer playing a and a legato layer playing c.
    load("<region> sample=a.wav lokey=60 hikey=62 trigger=first\n"
         "<region> sample=c.wav lokey=60 hikey=62 trigger=legato\n");
    rig.send(0x90, 60, 100);
    const double first = level(rig.render(2048), 1024);
    rig.send(0x90, 62, 100);
    const double both = level(rig.render(2048), 1024);
    ASSERT_GT(first, 0.0);
    EXPECT_NEAR(both / first, 5.0, 0.3); // the held note's a, and c for the legato one
    rig.send(0x80, 60, 0);
    rig.send(0x80, 62, 0);
    rig.render(8192);
    // Every key is up again after the render, so key 61 is a first note and plays a alone.
    rig.send(0x90, 61, 100);
    EXPECT_NEAR(level(rig.render(2048), 1024) / first, 1.0, 0.05) << "a first note again once every key is up";
}

TEST_F(Sfz, OffsetsEndsAndLoopsStayInsideTheSample)
{
    // The region with end=-1 is dropped, which moves the key 4 and key 5 and key 6 regions to
    // zones 2, 3 and 4.
    const Preset& p = load("<region> sample=loop.wav key=1\n"
                           "<region> sample=loop.wav key=2 offset=50 end=599 loop_start=10 loop_end=5000\n"
                           "<region> sample=loop.wav key=3 offset=99999 end=-1\n"
                           "<region> sample=loop.wav key=4 offset=99999 loop_mode=no_loop\n"
                           "<region> sample=loop.wav key=5 loop_mode=one_shot\n"
                           "<region> sample=a.wav key=6 loop_start=100 loop_end=199 loop_mode=loop_sustain\n");
    ASSERT_EQ(p.zoneCount, 5); // end=-1: no zone
    // No loop opcodes: the file's own loop of 100 to 899 is kept, with the end stored one past the
    // last frame.
    const Sample& whole = rig.sampleOf(p.zones[0]);
    EXPECT_EQ(whole.frames, 1000);
    EXPECT_EQ(p.zones[0].loopMode, kLoopContinuous); // the file's loop
    EXPECT_EQ(whole.loopStart, 100);
    EXPECT_EQ(whole.loopEnd, 900);
    // Offset 50 through end 599 leaves 550 frames; the loop start of 10 lies before the offset and
    // becomes 0, and the loop end of 5000 becomes the cut sample's end, 550.
    const Sample& cut = rig.sampleOf(p.zones[1]);
    EXPECT_EQ(cut.frames, 550);
    EXPECT_EQ(cut.loopStart, 0);
    EXPECT_EQ(cut.loopEnd, 550);
    // An offset past the end leaves one frame, and no_loop turns off the file's loop.
    EXPECT_EQ(rig.sampleOf(p.zones[2]).frames, 1);
    EXPECT_EQ(p.zones[2].loopMode, kLoopNone);
    EXPECT_EQ(p.zones[3].loopMode, kLoopOneShot);
    // loop_sustain is stored as a loop until release, and loop_end 199 becomes 200, one past.
    EXPECT_EQ(p.zones[4].loopMode, kLoopUntilRelease);
    EXPECT_EQ(rig.sampleOf(p.zones[4]).loopStart, 100);
    EXPECT_EQ(rig.sampleOf(p.zones[4]).loopEnd, 200);
}

TEST_F(Sfz, GeneratorValuesInOurUnits)
{
    // −6 dB of volume is about 0.5 as a gain, and pan −50 is stored as −250, five times the SFZ
    // value.
    const Preset& p = load("<region> sample=a.wav volume=-6 pan=-50 tune=-12.5 transpose=-3 pitch_keytrack=50 "
                           "ampeg_attack=0.5 ampeg_hold=0.1 ampeg_release=0 ampeg_sustain=0 cutoff=1000 "
                           "trigger=release\n");
    ASSERT_EQ(p.zoneCount, 1);
    const Zone& z = p.zones[0];
    EXPECT_NEAR(z.volume, 0.5, 0.01);
    EXPECT_EQ(z.pan, -250);
    EXPECT_FLOAT_EQ(z.fineTune, -12.5f);
    EXPECT_EQ(z.coarseTune, -3);
    EXPECT_EQ(z.keyTrack, 50);
    EXPECT_NEAR(z.ampAttack, 0.5, 0.001);
    EXPECT_NEAR(z.ampHold, 0.1, 0.001);
    EXPECT_LT(z.ampRelease, 0.0001f);
    EXPECT_LT(z.ampSustain, 0.001f);
    EXPECT_NEAR(z.cutoff, 1000.0f, 1.0f);
    EXPECT_EQ(p.hasReleaseTriggers, 1);
}

// White noise, a quarter of full scale, as a looped mono WAV at 44.1 kHz.
std::string noiseWav(int frames)
{
    std::string data;
    // A fixed seed makes the noise the same on every run, so the filtered and plain renders share
    // one input.
    uint32_t state = 12345;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 16 bits of the state, 0 to 65535, divided by 4 and shifted down by 8192, lie in
        // −8192..8191, a quarter of full scale.
        data += le16(uint16_t(int16_t(int32_t(state >> 16) / 4 - 8192)));
    }
    // The smpl chunk loops the whole file, frame 0 through the last, so the noise runs on for as
    // long as a note is held.
    return wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data) +
                   riffChunk("smpl", wavSmpl(1, 0, uint32_t(frames - 1))));
}

// The power of `filtered` over that of `plain` within 4 % of `hz`, in dB:
// the same noise through both, so the ratio is the filter's response there.
double responseDb(const std::vector<double>& filtered, const std::vector<double>& plain, double hz)
{
    // Bin width is the sample rate over twice the bin count; with 2048 bins, for example, each bin
    // is about 10.8 Hz, and 1000 Hz sums bins 89 through 96.
    const double binHz = 44100.0 / double(2 * plain.size());
    double f = 0, p = 0;
    for (size_t k = size_t(hz / 1.04 / binHz); k <= size_t(hz * 1.04 / binHz) && k < plain.size(); ++k) {
        // The spectrum values are taken as natural logarithms of magnitude, so exp(2x) gives
        // power.
        f += std::exp(2 * filtered[k]);
        p += std::exp(2 * plain[k]);
    }
    return 10 * std::log10(f / p);
}

// Every filter shape, the EQ bands and the second filter, heard on white
// noise: the response at a few frequencies against the same noise
// unfiltered.
TEST_F(Sfz, FilterTypesAndEqBandsShapeTheSpectrum)
{
    // One second of noise, looped, so the 40960-frame render never reaches its end.
    dir.write("noise.wav", noiseWav(44100));
    struct Point {
        double hz, low, high; // dB
    };
    const struct {
        const char* opcodes;
        std::vector<Point> points;
    } cases[] = {
        {"fil_type=lpf_1p cutoff=1000", {{200, -1, 0.5}, {1000, -4, -2}, {8000, -20, -15}}},
        {"fil_type=hpf_1p cutoff=1000", {{8000, -1, 0.5}, {100, -22, -17}}},
        {"fil_type=lpf_2p cutoff=1000", {{200, -1, 0.5}, {8000, -60, -30}}},
        {"cutoff=1000", {{200, -1, 0.5}, {8000, -60, -30}}},
        {"fil_type=hpf_2p cutoff=1000", {{8000, -0.5, 1}, {200, -60, -25}}},
        {"fil_type=bpf_2p cutoff=1000", {{1000, -1, 0.5}, {100, -25, -15}, {10000, -25, -15}}},
        {"fil_type=brf_2p cutoff=1000", {{1000, -100, -15}, {100, -1, 0.5}, {10000, -1, 0.5}}},
        {"fil_type=lpf_4p cutoff=1000", {{200, -1, 1}, {4000, -100, -40}}},
        {"fil_type=hpf_4p cutoff=1000", {{5000, -1, 1}, {250, -100, -40}}},
        {"fil_type=lpf_6p cutoff=1000", {{200, -1.5, 1.5}, {4000, -140, -60}}},
        {"fil_type=hpf_6p cutoff=1000", {{5000, -1.5, 1.5}, {250, -140, -60}}},
        {"fil_type=bpf_1p cutoff=1000", {{1000, -7, -5}, {50, -40, -20}, {16000, -40, -20}}},
        {"fil_type=brf_1p cutoff=1000", {{1000, -100, -15}, {100, -1, 0.5}, {10000, -1, 0.5}}},
        {"fil_type=apf_1p cutoff=1000", {{200, -0.5, 0.5}, {1000, -0.5, 0.5}, {8000, -0.5, 0.5}}},
        {"fil_type=pkf_2p cutoff=1000 fil_gain=12", {{1000, 11, 12.5}, {100, -0.5, 1}, {10000, -0.5, 1}}},
        {"fil_type=pkf_2p cutoff=1000 fil_gain=-12", {{1000, -12.5, -11}, {100, -1, 0.5}}},
        {"fil_type=lsh cutoff=1000 fil_gain=12", {{100, 11, 12.5}, {10000, -0.5, 0.5}}},
        {"fil_type=hsh cutoff=1000 fil_gain=12", {{10000, 11, 12.5}, {100, -0.5, 0.5}}},
        // The cut-off follows the key: an octave up at two octaves above the centre.
        {"cutoff=500 fil_keytrack=50 fil_keycenter=36", {{200, -1, 0.5}, {8000, -42, -34}}},
        {"fil_type=lpf_6p cutoff=500 fil_keytrack=50 fil_keycenter=36", {{200, -0.5, 1.5}, {4000, -80, -62}}},
        // Velocity 127 takes it an octave down.
        {"fil_type=hpf_2p cutoff=1000 fil_veltrack=-1200", {{2000, -1, 1.5}, {200, -18, -12}}},
        {"eq1_freq=1000 eq1_bw=1 eq1_gain=12", {{1000, 11, 12.5}, {100, -0.5, 0.5}, {10000, -0.5, 0.5}}},
        {"eq2_type=lshelf eq2_freq=500 eq2_gain=-12", {{50, -12.5, -11}, {8000, -0.5, 0.5}}},
        {"eq3_type=hshelf eq3_freq=4000 eq3_gain=6 eq1_freq=200 eq1_gain=-6 eq1_vel2gain=-6",
         {{16000, 5, 6.5}, {200, -12.5, -11}, {1000, -1.5, 0.5}}},
        // The voice's own low-pass, then a second filter.
        {"cutoff=6000 fil2_type=hpf_2p cutoff2=500", {{1500, -1, 1}, {100, -60, -20}, {18000, -60, -15}}},
        {"fil2_type=lpf_4p cutoff2=2000", {{300, -1, 0.5}, {8000, -100, -40}}},
    };
    // Key 60 with its centre at 60 plays the noise at its own rate, at full velocity so
    // fil_veltrack and vel2gain take their full effect.
    auto play = [&](const std::string& opcodes) {
        load("<region> sample=noise.wav pitch_keycenter=60 loop_mode=loop_continuous " + opcodes + "\n");
        return spectrum(rig.note(60, 256 * 160, 0, 127), 4096);
    };
    // The unfiltered reference is rendered once and every row is compared with it at the same
    // frequencies.
    const std::vector<double> plain = play("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcodes);
        const std::vector<double> filtered = play(c.opcodes);
        for (const Point& p : c.points) {
            const double db = responseDb(filtered, plain, p.hz);
            EXPECT_GE(db, p.low) << p.hz << " Hz";
            EXPECT_LE(db, p.high) << p.hz << " Hz";
        }
    }
}

TEST_F(Sfz, BuiltInSineSoundsAtTheNotesPitch)
{
    // The built-in sine loads, while the built-in saw is not read and is noted instead, which
    // leaves one zone.
    const Preset& p = load("<region> sample=*sine\n<region> sample=*saw key=10\n");
    ASSERT_EQ(p.zoneCount, 1);
    EXPECT_TRUE(hasNote("ignored: 1 x sample=*saw"));
    const std::vector<float> out = rig.note(69, 256 * 160);
    const double hz = peakHz(spectrum(out, 4096), 100, 2000);
    EXPECT_NEAR(1200 * std::log2(hz / 440.0), 0.0, 3.0);
}

// A region's own bend range stands in for the part's: up and down each
// their own, bent before the note and while it sounds.
TEST_F(Sfz, RegionsBendByTheirOwnRangeAndSteps)
{
    // A wheel at 8192 + 4096 is half of the way up, so bend_up 1200 gives 600 cents, or 500 when
    // rounded to 500-cent steps; 8192 + 2000 is about 49 cents of the part's 200, which rounds to
    // 0 at 100-cent steps.
    const struct {
        const char* range;
        int wheel; // the 14-bit value, 8192 centre
        double cents;
    } cases[] = {
        {"", 16383, 200.0}, // the part's range: a whole tone
        {"bend_up=1200", 16383, 1200.0},
        {"bend_up=1200", 0, -200.0},
        {"bend_down=-100", 0, -100.0},
        {"bend_up=-700 bend_down=500", 16383, -700.0},
        {"bend_up=1200", 8192 + 4096, 600.0},
        {"bend_up=1200 bend_step=500", 8192 + 4096, 500.0}, // 600 to the nearest step
        {"bend_step=100", 8192 + 2000, 0.0},                 // 49 cents of the part's range
    };
    for (const auto& c : cases) {
        for (bool during : {false, true}) {
            SCOPED_TRACE(std::string(c.range) + " wheel " + std::to_string(c.wheel) + (during ? " while sounding" : ""));
            load(std::string("<region> sample=*sine ") + c.range + "\n");
            if (!during)
                rig.send(0xE0, c.wheel & 127, c.wheel >> 7);
            rig.send(0x90, 69, 100);
            if (during)
                rig.send(0xE0, c.wheel & 127, c.wheel >> 7);
            // The first eight blocks are left out of the measurement so that a bend sent during
            // the note has settled.
            rig.render(256 * 8);
            const std::vector<float> out = rig.render(256 * 160);
            rig.send(0x80, 69, 0);
            // Resets the wheel to its centre, 8192 (low 0, high 64), before the next case.
            rig.send(0xE0, 0, 64);
            rig.render(256 * 20);
            const double hz = peakHz(spectrum(out, 4096), 100, 4000);
            EXPECT_NEAR(1200 * std::log2(hz / 440.0), c.cents, 5.0);
        }
    }
}

// Controller routings (_onccN and their kin) as sfizz plays them, each
// rendered: level, balance, pitch, start, filter and envelope follow the
// controllers the row sends before the note (and, for the last rows, while
// it sounds). Levels are in dB against the same sample played plainly.
TEST_F(Sfz, ControllerRoutingsShapeWhatIsHeard)
{
    // A second-long looped sine at 441 Hz, the pitch the cents measure divides by.
    dir.write("sine.wav", sineWav(44100, 8000, 0, 43999));
    enum Measure { kLevelDb, kRightShare, kCents, kSoundingFrames, kTailSeconds, kMovedDb };
    struct Message {
        int status, d1, d2;
    };
    const struct Row {
        const char* name;
        const char* text; // after "<region> sample=sine.wav pitch_keycenter=69 "
        std::vector<Message> controllers;
        Measure measure;
        double low, high;
        // Rows default to key 69, the sample's centre; the filter rows play 105, three octaves up
        // at about 3528 Hz, where the cutoff's effect is easy to hear.
        int key = 69;
        const char* control = "";
        int moveTo = 127; // where kMovedDb moves CC20
    } rows[] = {
        {"volume at the top", "volume_oncc20=-12", {{0xB0, 20, 127}}, kLevelDb, -12.5, -11.5},
        {"volume at the bottom", "volume_oncc20=-12", {{0xB0, 20, 0}}, kLevelDb, -0.5, 0.5},
        {"gain, the other name", "gain_oncc20=6", {{0xB0, 20, 127}}, kLevelDb, 5.5, 6.5},
        {"amplitude multiplies", "amplitude_oncc20=50", {{0xB0, 20, 127}}, kLevelDb, -6.5, -5.5},
        {"amplitude at 64", "amplitude_oncc20=100", {{0xB0, 20, 64}}, kLevelDb, -6.4, -5.5},
        {"the note's velocity as a source", "amplitude_oncc131=100", {}, kLevelDb, -2.6, -1.6},
        {"the note's key as a source", "amplitude_oncc133=100", {}, kLevelDb, -5.8, -4.8},
        {"amplitude_cc through curve 4", "amplitude_cc20=100 amplitude_curvecc20=4", {{0xB0, 20, 64}}, kLevelDb,
         -12.4, -11.4},
        {"a curve of the file's own", "amplitude_oncc20=100 amplitude_curvecc20=9", {{0xB0, 20, 32}}, kLevelDb, -3.0,
         -2.0, 69, "<curve> curve_index=9 v000=1 v064=0.5 v127=0.5\n"},
        {"a curve of the file's own, numbered in turn", "amplitude_oncc20=100 amplitude_curvecc20=7", {{0xB0, 20, 127}},
         kLevelDb, -12.5, -11.5, 69, "<curve> v000=0 v127=0.25\n"},
        {"the region's own CC7 replaces the part's", "volume_oncc7=-12", {{0xB0, 7, 0}}, kLevelDb, -0.5, 0.5},
        {"crossfade on equal power", "xfin_locc20=0 xfin_hicc20=127", {{0xB0, 20, 32}}, kLevelDb, -6.6, -5.4},
        {"crossfade on gain", "xfin_locc20=0 xfin_hicc20=127 xf_cccurve=gain", {{0xB0, 20, 32}}, kLevelDb, -12.4,
         -11.4},
        {"pan from the left, centred by CC10 64", "pan=-100 pan_oncc10=200", {{0xB0, 10, 64}}, kRightShare, 0.48,
         0.52},
        {"pan from the left, CC10 at the top", "pan=-100 pan_oncc10=200", {{0xB0, 10, 127}}, kRightShare, 0.99, 1.0},
        {"the region's own CC10 replaces the part's", "pan_oncc10=100", {{0xB0, 10, 32}}, kRightShare, 0.55, 0.75},
        {"pan_oncc20 right", "pan_oncc20=100", {{0xB0, 20, 127}}, kRightShare, 0.99, 1.0},
        {"tune up a semitone", "tune_oncc20=100", {{0xB0, 20, 127}}, kCents, 97, 103},
        {"pitch down half an octave", "pitch_oncc20=-1200", {{0xB0, 20, 64}}, kCents, -610, -600},
        {"offset starts later", "loop_mode=no_loop offset_oncc20=10000", {{0xB0, 20, 127}}, kSoundingFrames, 34090,
         34110},
        {"no offset at the bottom", "loop_mode=no_loop offset_oncc20=10000", {{0xB0, 20, 0}}, kSoundingFrames, 44090,
         44110},
        {"cutoff closed", "cutoff=500 cutoff_oncc20=4800", {{0xB0, 20, 0}}, kLevelDb, -80, -20, 105},
        {"cutoff opened by CC20", "cutoff=500 cutoff_oncc20=4800", {{0xB0, 20, 127}}, kLevelDb, -3, 1, 105},
        {"cutoff_cc spelling", "cutoff=500 cutoff_cc20=4800", {{0xB0, 20, 127}}, kLevelDb, -3, 1, 105},
        {"cutoff opened by channel pressure", "cutoff=500 cutoff_chanaft=4800", {{0xD0, 127, 0}}, kLevelDb, -3, 1, 105},
        {"cutoff opened by the key's pressure", "cutoff=500 cutoff_polyaft=4800", {{0xA0, 105, 127}}, kLevelDb, -3, 1,
         105},
        {"the region's own CC74 replaces the part's brightness", "cutoff=200 cutoff_oncc74=2400", {{0xB0, 74, 127}},
         kLevelDb, -60, -15, 105},
        {"resonance raises the cutoff's tone", "cutoff=3500 resonance_oncc20=12", {{0xB0, 20, 127}}, kLevelDb, 3, 15,
         105},
        {"filter envelope held open", "cutoff=500 fileg_depth=4800 fileg_sustain=0 fileg_sustain_oncc20=100",
         {{0xB0, 20, 127}}, kLevelDb, -3, 1, 105},
        {"filter envelope closing", "cutoff=500 fileg_depth=4800 fileg_sustain=0 fileg_sustain_oncc20=100",
         {{0xB0, 20, 0}}, kLevelDb, -80, -20, 105},
        {"attack lengthened", "ampeg_attack_oncc20=2", {{0xB0, 20, 127}}, kLevelDb, -40, -10},
        {"sustain from set_cc103", "ampeg_sustain=0 ampeg_sustain_oncc103=100", {}, kLevelDb, -0.5, 0.5, 69,
         "<control> set_cc103=127\n"},
        {"no sustain with CC103 down", "ampeg_sustain=0 ampeg_sustain_oncc103=100", {{0xB0, 103, 0}}, kLevelDb, -200,
         -40},
        {"release from CC72", "ampeg_release=0.01 ampeg_release_oncc72=1", {{0xB0, 72, 127}}, kTailSeconds, 0.3, 1.1},
        {"short release with CC72 down", "ampeg_release=0.01 ampeg_release_oncc72=1", {{0xB0, 72, 0}}, kTailSeconds,
         0.0, 0.05},
        {"volume follows a move", "volume_oncc20=-20", {{0xB0, 20, 0}}, kMovedDb, -20.5, -19.5},
        {"cutoff follows a move", "cutoff=8000 cutoff_oncc20=-4800", {{0xB0, 20, 0}}, kMovedDb, -80, -20, 105},
        {"cutoff follows from past the top", "cutoff=200 cutoff_oncc20=9600", {{0xB0, 20, 127}}, kMovedDb, -9, -1, 105,
         "", 64},
    };

    // The floor of 1e-10 turns silence into −200 dB, not minus infinity.
    auto dB = [](double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-10)); };
    // Reset-all-controllers, no channel pressure and no key pressure on any key, so one row's
    // controllers never reach the next.
    auto reset = [&] {
        rig.send(0xB0, 121, 0);
        rig.send(0xD0, 0, 0);
        for (int k = 0; k < 128; ++k)
            rig.send(0xA0, k, 0);
        rig.render(256);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        load("<region> sample=sine.wav pitch_keycenter=69\n");
        // The plain level is measured on the row's own key, so filter rows are compared at the
        // same pitch.
        const double plain = level(rig.note(row.key, 16384), 4096);
        reset();
        load(std::string(row.control) + "<region> sample=sine.wav pitch_keycenter=69 " + row.text + "\n");
        // Checks only the row's first opcode, cut at its '=': it must be read, not noted as
        // ignored.
        EXPECT_FALSE(hasNote("ignored: 1 x " + std::string(row.text).substr(0, std::string(row.text).find('='))));
        for (const Message& m : row.controllers)
            rig.send(m.status, m.d1, m.d2);
        double got = 0;
        // Moves CC20 while the note holds and compares the level after the move with the level
        // before it.
        if (row.measure == kMovedDb) {
            rig.send(0x90, row.key, 100);
            const double before = level(rig.render(16384), 4096);
            rig.send(0xB0, 20, row.moveTo);
            rig.render(4096);
            got = dB(level(rig.render(16384), 4096) / before);
            rig.send(0x80, row.key, 0);
            rig.render(256 * 40);
        } else if (row.measure == kTailSeconds) {
            rig.send(0x90, row.key, 100);
            const double held = level(rig.render(16384), 4096);
            rig.send(0x80, row.key, 0);
            // The tail runs until it last rises above 1 % of the held level, 40 dB down.
            const std::vector<float> tail = rig.render(256 * 400);
            size_t last = 0;
            for (size_t i = 0; i < tail.size(); ++i)
                if (std::fabs(tail[i]) > held * 0.01)
                    last = i;
            got = double(last) / 44100.0;
        } else if (row.measure == kSoundingFrames) {
            rig.send(0x90, row.key, 100);
            // With no_loop the sample ends by itself; the last non-zero frame shows where it
            // ended, so a 10000-frame later start ends about 10000 frames sooner.
            const std::vector<float> out = rig.render(256 * 200);
            rig.send(0x80, row.key, 0);
            rig.render(256 * 40);
            size_t last = 0;
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i] != 0.0f)
                    last = i;
            got = double(last);
        } else {
            rig.send(0x90, row.key, 100);
            const std::vector<float> left = rig.render(256 * 160);
            const std::vector<float> right = rig.right();
            rig.send(0x80, row.key, 0);
            rig.render(256 * 40);
            // Only the first 16384 frames, matching the length of the plain take.
            if (row.measure == kLevelDb)
                got = dB(level(std::vector<float>(left.begin(), left.begin() + 16384), 4096) / plain);
            else if (row.measure == kRightShare)
                got = level(right, 4096) / (level(left, 4096) + level(right, 4096));
            else
                got = 1200.0 * std::log2(peakHz(spectrum(left, 4096), 100, 4000) / 441.0);
        }
        EXPECT_GE(got, row.low);
        EXPECT_LE(got, row.high);
    }
}

// What a piano library sets on every region: a pedal of its own, a
// controller that turns velocity tracking down, a release lengthened by
// CC64 that follows the controller while the note sounds, and the
// release's curvature. A constant looped sample shows the envelope as it is.
TEST_F(Sfz, WidthAndPositionSpreadAStereoSample)
{
    // A stereo sample with all its sound on the left.
    std::string data;
    // Interleaved 16-bit frames: 4000 on the left, 0 on the right.
    for (int i = 0; i < 1000; ++i)
        data += le16(4000) + le16(0);
    dir.write("left.wav", wavFile(riffChunk("fmt ", wavFmt(1, 2, 44100, 16)) + riffChunk("data", data)));
    const struct Row {
        const char* text;
        double left, right; // dB against the sample as it is; below -60: silent
        // −1 means CC20 is not sent for this row.
        int cc20 = -1;
    } rows[] = {
        {"width=0", -3.0, -3.0},
        {"width=-100", -100, 0.0},
        {"width=50", -0.7, -8.3},
        {"position=-100", 3.0, -100},
        {"width=0 position=100", -100, 0.0},
        {"width_oncc20=-100", -3.0, -3.0, 127},
        {"width_oncc20=-100", 0.0, -100, 0},
        {"width=0 position_oncc20=100", -100, 0.0, 127},
    };
    auto sides = [&](const std::string& text, int cc20 = -1) {
        load("<region> sample=left.wav loop_mode=loop_continuous loop_start=100 loop_end=899 " + text + "\n");
        if (cc20 >= 0)
            rig.send(0xB0, 20, cc20);
        rig.send(0x90, 60, 100);
        const std::vector<float> left = rig.render(8192);
        const std::vector<float> right = rig.right();
        rig.send(0x80, 60, 0);
        rig.render(256 * 20);
        return std::pair{level(left, 4096), level(right, 4096)};
    };
    // Every level is in dB against the left side of the sample played plainly; width=0 sums it to
    // the middle, −3 dB on each side.
    const double plain = sides("").first;
    auto dB = [&](double v) { return 20.0 * std::log10(std::max(v / plain, 1e-10)); };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " CC20 " + std::to_string(row.cc20));
        // Each side is checked on its own: below −60 dB it only has to be silent, otherwise within
        // 0.3 dB.
        const auto [left, right] = sides(row.text, row.cc20);
        for (const auto& [got, want] : {std::pair{dB(left), row.left}, std::pair{dB(right), row.right}}) {
            if (want < -60)
                EXPECT_LT(got, -60.0);
            else
                EXPECT_NEAR(got, want, 0.3);
        }
    }
}

TEST_F(Sfz, PedalsVelocityTrackingAndReleasesOfAPianoLibrary)
{
    // kHeldDb and kLetGoDb test a pedal, kSoftDb velocity tracking, the two tail measures a
    // release length set by CC64, and the halfway measures the shape of an envelope stage at 0.5
    // s.
    enum Measure { kHeldDb, kLetGoDb, kSoftDb, kTailMovedBefore, kTailMovedDuring, kHalfwayDb, kOnsetHalfwayDb };
    const struct Row {
        const char* name;
        const char* text; // after "<region> sample=loop.wav loop_mode=loop_continuous "
        Measure measure;
        int cc, value;
        double low, high;
    } rows[] = {
        {"CC64 holds a plain region", "", kHeldDb, 64, 127, -0.5, 0.5},
        {"CC64 no longer holds a region on CC90", "sustain_cc=90", kHeldDb, 64, 127, -200, -60},
        {"CC90 holds it", "sustain_cc=90", kHeldDb, 90, 127, -0.5, 0.5},
        {"letting CC90 go ends it", "sustain_cc=90", kLetGoDb, 90, 127, -200, -60},
        {"below sustain_lo the pedal is up", "sustain_cc=90 sustain_lo=100", kHeldDb, 90, 90, -200, -60},
        {"from sustain_lo on it is down", "sustain_cc=90 sustain_lo=100", kHeldDb, 90, 100, -0.5, 0.5},
        {"velocity tracked whole with CC99 down", "amp_veltrack_oncc99=-100", kSoftDb, 99, 0, -20.6, -19.6},
        {"no velocity tracking with CC99 up", "amp_veltrack_oncc99=-100", kSoftDb, 99, 127, -0.3, 0.3},
        {"half the tracking at CC99 64", "amp_veltrack_oncc99=-100", kSoftDb, 99, 64, -5.6, -4.7},
        {"through the inverted curve", "amp_veltrack_oncc99=-100 amp_veltrack_curvecc99=2", kSoftDb, 99, 0, -0.3, 0.3},
        // The file's own starting value for the knob, before the player moves it.
        {"set_hdcc99 starts the knob up", "amp_veltrack_oncc99=-100\n<control> set_hdcc99=1", kSoftDb, -1, 0, -0.3, 0.3},
        {"set_hdcc99=0.5 starts it half-way", "amp_veltrack_oncc99=-100\n<control> set_hdcc99=0.5", kSoftDb, -1, 0, -5.6, -4.7},
        {"a dynamic release takes CC64 as the release starts",
         "sustain_cc=90 ampeg_release=0.05 ampeg_releasecc64=1 ampeg_dynamic=1", kTailMovedBefore, 64, 127, 0.35, 0.6},
        {"a release as at note-on without ampeg_dynamic", "sustain_cc=90 ampeg_release=0.05 ampeg_releasecc64=1",
         kTailMovedBefore, 64, 127, 0.0, 0.05},
        {"letting CC64 go shortens a dynamic release under way",
         "sustain_cc=90 ampeg_release=0.05 ampeg_releasecc64=1 ampeg_dynamic=1", kTailMovedDuring, 64, 0, 0.1, 0.14},
        {"a release under way keeps its length without ampeg_dynamic",
         "sustain_cc=90 ampeg_release=0.05 ampeg_releasecc64=1", kTailMovedDuring, 64, 0, 0.35, 0.6},
        {"the usual release curve half-way", "ampeg_release=1", kHalfwayDb, 0, 0, -50, -46},
        {"a straight release half-way", "ampeg_release=1 ampeg_release_shape=0", kHalfwayDb, 0, 0, -6.3, -5.7},
        {"a release that drops early", "ampeg_release=1 ampeg_release_shape=-6", kHalfwayDb, 0, 0, -43, -41},
        {"a release that drops late", "ampeg_release=1 ampeg_release_shape=2", kHalfwayDb, 0, 0, -1.4, -0.9},
        {"a straight attack half-way", "ampeg_attack=1", kOnsetHalfwayDb, 0, 0, -6.3, -5.7},
        {"an attack that rises late", "ampeg_attack=1 ampeg_attack_shape=2", kOnsetHalfwayDb, 0, 0, -18.5, -17.7},
        {"an attack that rises early", "ampeg_attack=1 ampeg_attack_shape=-2", kOnsetHalfwayDb, 0, 0, -1.4, -0.9},
        // Along the decay's own timeline (x = 0.69 half-way through a decay to
        // silence), where the straight line is at -3.25 dB: x^4 as usual,
        // x^7 dropping early.
        {"a straight decay", "ampeg_decay=1 ampeg_sustain=0 ampeg_decay_shape=0", kOnsetHalfwayDb, 0, 0, -3.6, -2.9},
        {"the usual decay curve", "ampeg_decay=1 ampeg_sustain=0", kOnsetHalfwayDb, 0, 0, -13.6, -12.4},
        {"a decay that drops early", "ampeg_decay=1 ampeg_sustain=0 ampeg_decay_shape=-6", kOnsetHalfwayDb, 0, 0,
         -23.5, -22},
    };
    auto dB = [](double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-10)); };
    // Seconds until the tail last rises above 1 % of the held level.
    auto tailSeconds = [&](const std::vector<float>& tail, double held) {
        size_t last = 0;
        for (size_t i = 0; i < tail.size(); ++i)
            if (std::fabs(tail[i]) > held * 0.01)
                last = i;
        return double(last) / 44100.0;
    };
    load("<region> sample=loop.wav loop_mode=loop_continuous\n");
    // The plain looped note's level is the reference for the onset rows.
    const double full = level(rig.note(60, 8192), 4096);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets all controllers, since rows leave pedals and CC99 where they set them.
        rig.send(0xB0, 121, 0);
        rig.render(256);
        load(std::string("<region> sample=loop.wav loop_mode=loop_continuous ") + row.text + "\n");
        // These opcodes must all be read, never noted as ignored.
        for (const char* name : {"sustain_cc", "sustain_lo", "ampeg_dynamic", "ampeg_attack_shape", "ampeg_decay_shape",
                                 "ampeg_release_shape"})
            EXPECT_FALSE(hasNote("ignored: 1 x " + std::string(name)));
        double got = 0;
        // The pedal goes down before the note and the key is released at once; the level of the
        // last 12288 frames against the held level shows whether the pedal kept the note.
        if (row.measure == kHeldDb || row.measure == kLetGoDb) {
            rig.send(0xB0, row.cc, row.value);
            rig.send(0x90, 60, 100);
            const double held = level(rig.render(8192), 4096);
            rig.send(0x80, 60, 0);
            // For kLetGoDb the pedal is released after 8192 frames, and the measured part must
            // then be silent.
            if (row.measure == kLetGoDb) {
                rig.render(8192);
                rig.send(0xB0, row.cc, 0);
            }
            got = dB(level(rig.render(16384), 12288) / held);
            rig.send(0xB0, row.cc, 0);
        } else if (row.measure == kSoftDb) {
            if (row.cc >= 0)
                rig.send(0xB0, row.cc, row.value);
            // Full tracking at CC99 0 gives (40/127)² ≈ 0.099, about −20.1 dB; at CC99 64 tracking
            // is about half, 1 − 0.504 × 0.901 ≈ 0.546, about −5.3 dB.
            const double loud = level(rig.note(60, 8192, 0, 127), 4096);
            const double soft = level(rig.note(60, 8192, 0, 40), 4096);
            got = dB(soft / loud);
        } else if (row.measure == kTailMovedBefore || row.measure == kTailMovedDuring) {
            const bool before = row.measure == kTailMovedBefore;
            // The controller starts at the opposite of its row value; in kTailMovedBefore it
            // reaches the value before note-off, in kTailMovedDuring 4352 frames (about 0.1 s)
            // into the release.
            rig.send(0xB0, row.cc, 127 - row.value);
            rig.send(0x90, 60, 100);
            const double held = level(rig.render(8192), 4096);
            if (before)
                rig.send(0xB0, row.cc, row.value);
            rig.send(0x80, 60, 0);
            // 4352 frames is 17 blocks of 256.
            std::vector<float> tail = rig.render(4352);
            if (!before)
                rig.send(0xB0, row.cc, row.value);
            const std::vector<float> rest = rig.render(256 * 200);
            tail.insert(tail.end(), rest.begin(), rest.end());
            got = tailSeconds(tail, held);
            rig.send(0xB0, row.cc, 0);
        } else if (row.measure == kOnsetHalfwayDb) {
            rig.send(0x90, 60, 100);
            // 22272 frames is 87 blocks, so frame 22050, half a second in, is inside the render.
            got = dB(std::fabs(rig.render(22272)[22050]) / full);
            rig.send(0x80, 60, 0);
            rig.render(256 * 20);
        } else {
            rig.send(0x90, 60, 100);
            const std::vector<float> held = rig.render(8192);
            rig.send(0x80, 60, 0);
            // Frame 22050 of the tail is halfway through the one-second release, compared with the
            // last held frame.
            const std::vector<float> tail = rig.render(44288);
            const double halfway = std::fabs(tail[22050]);
            got = dB(halfway / std::fabs(held.back()));
        }
        EXPECT_GE(got, row.low);
        EXPECT_LE(got, row.high);
    }
}

TEST_F(Sfz, FlacAndOggSamplesAreDecodedIntoTheCache)
{
    const std::string raw = dir.file("tone.raw");
    // A 3000-frame sine as raw signed 16-bit mono, which sox then encodes as FLAC and Ogg.
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += le16(uint16_t(int16_t(8000 * std::sin(i * 0.05))));
    dir.write("tone.raw", bytes);
    for (const char* name : {"tone.flac", "tone.ogg"}) {
        const std::string command = "sox -t raw -r 44100 -e signed -b 16 -c 1 '" + raw + "' '" + dir.file(name) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const Preset& p = load("<region> sample=tone.flac key=60\n<region> sample=tone.ogg key=61\n");
    ASSERT_EQ(p.zoneCount, 2);
    EXPECT_EQ(rig.sampleOf(p.zones[0]).frames, 3000);
    // The Ogg length may differ a little from the input's, so its frame count is checked within
    // 100.
    EXPECT_NEAR(rig.sampleOf(p.zones[1]).frames, 3000, 100);
    // The decoded audio is written to a data file, which must exist.
    EXPECT_TRUE(std::filesystem::exists(rig.sampleOf(p.zones[0]).dataFile.c_str()));
    EXPECT_GT(level(rig.note(60, 2048), 0), 0.01);
}

TEST_F(Sfz, OnlyRegularFilesAreOpened)
{
    // Opening a FIFO for reading blocks until a writer appears, so the load must pass over both
    // the header and the sample without opening them.
    mkfifo(dir.file("pipe.wav").c_str(), 0600);
    mkfifo(dir.file("pipe.sfzh").c_str(), 0600);
    const Preset& p = load("#include \"pipe.sfzh\"\n<region> sample=pipe.wav key=1\n<region> sample=a.wav key=2\n");
    ASSERT_EQ(p.zoneCount, 1);
    EXPECT_EQ(p.zones[0].keyLow, 2);
}

TEST_F(Sfz, FileNamesMatchWithoutRegardToCase)
{
    std::filesystem::create_directories(dir.path() / "Kit" / "Snares");
    dir.write("Kit/Snares/Snare_1.wav", constantWav(300, 1000));
    // The header writes the folders and file in a third spelling, with backslashes.
    dir.write("Kit/extra.sfzh", "<region> sample=KIT\\snares\\snare_1.WAV key=2\n");
    const Preset& p = load("<region> sample=kit/snares/SNARE_1.wav key=1\n#include \"kit/EXTRA.sfzh\"\n"
                           "<region> sample=kit/snares/snare_2.wav key=3\n");
    ASSERT_EQ(p.zoneCount, 2);
    EXPECT_EQ(rig.sampleOf(p.zones[0]).frames, 300);
    EXPECT_EQ(p.zones[1].sampleIndex, p.zones[0].sampleIndex); // one file, two spellings
    // The lookup returns the spelling on disk.
    EXPECT_EQ(findRegularFile(dir.file("kit/snares/snare_1.wav")), dir.file("Kit/Snares/Snare_1.wav"));
    // A folder is not a regular file, so it gives an empty result.
    EXPECT_EQ(findRegularFile(dir.file("kit")), "");
}

TEST_F(Sfz, EmptyAndHeaderOnlyTexts)
{
    // Texts too short to hold a region with a sample are not taken for SFZ.
    for (const char* text : {"", "<region>"}) {
        dir.write("short.sfz", text);
        // Either the load fails or it yields no zones; both count as not taken for SFZ.
        EXPECT_FALSE(rig.load(dir.file("short.sfz")) && rig.preset() && rig.preset()->zoneCount > 0);
    }
    // Only headers, opcodes outside any region, and control and curve headers alone: none of them
    // makes a zone.
    for (const char* text : {"<group>\n<group>\n", "sample=a.wav key=60", "<control>\n<curve>\n"}) {
        SCOPED_TRACE(text);
        const Preset& p = load(text);
        EXPECT_EQ(p.zoneCount, 0);
    }
}

TEST_F(Sfz, InfoListsWhatWasIgnored)
{
    dir.write("veltrack.sfz", "<control> label_cc1=Mod\n<effect> bus=fx1\n<group> pitch_veltrack_oncc1=50 ampeg_delay=2\n"
                              "<region> sample=a.wav key=60\n<region> sample=a.wav key=61\n");
    const std::string out = dir.file("info.txt");
    // The program is run as a separate process with the info command, its output and errors going
    // to one file.
    const std::string command =
        std::string(TARVIDONIX_PROGRAM) + " info --load '" + dir.file("veltrack.sfz") + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = dir.read("info.txt");
    EXPECT_NE(text.find("ignored: 2 x pitch_veltrack_oncc1"), std::string::npos) << text;
    EXPECT_NE(text.find("ignored: 1 x label_cc1"), std::string::npos) << text;
    // The group's opcodes are counted once per region, so two regions give "2 x".
    EXPECT_NE(text.find("ignored: 2 x ampeg_delay"), std::string::npos) << "kept, not played: " << text;
    EXPECT_NE(text.find("ignored: 1 x <effect>"), std::string::npos) << text;
    // The most used first, whatever the names.
    EXPECT_LT(text.find("ignored: 2 x pitch_veltrack_oncc1"), text.find("ignored: 1 x <effect>")) << text;

    // What is followed, as the program itself lists it.
    const std::string listed = dir.file("opcodes.txt");
    ASSERT_EQ(std::system((std::string(TARVIDONIX_PROGRAM) + " info --sfz-opcodes > '" + listed + "'").c_str()), 0);
    std::string opcodes = dir.read("opcodes.txt");
    // A leading newline lets the first name match "\nname\n" like the rest, so each search finds
    // whole lines only.
    opcodes.insert(opcodes.begin(), '\n');
    for (const char* name : {"\nloprog\n", "\nnote_polyphony\n", "\namp_velcurve_N\n", "\non_loccN\n", "\nloccN\n",
                             "\nsustain_cc\n", "\nampeg_dynamic\n", "\namp_veltrack_onccN\n"})
        EXPECT_NE(opcodes.find(name), std::string::npos) << name;
    EXPECT_EQ(opcodes.find("\nlabel_cc"), std::string::npos);
    EXPECT_EQ(opcodes.find("\nampeg_delay\n"), std::string::npos);
}

// The level in decibels and the frequency (from the first to the last
// rising zero crossing, between samples by a straight line) of a window.
double windowDb(const std::vector<float>& v, size_t from, size_t length)
{
    // Adding 1e-9 keeps silence finite, at about −180 dB.
    return 20.0 * std::log10(level(std::vector<float>(v.begin() + std::ptrdiff_t(from),
                                                      v.begin() + std::ptrdiff_t(from + length))) + 1e-9);
}

double windowHz(const std::vector<float>& v, size_t from, size_t length)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < from + length; ++i)
        if (v[i - 1] < 0 && v[i] >= 0) {
            // The crossing is placed between the two samples in proportion: from −0.25 to 0.75, it
            // lies a quarter of the way.
            const double at = double(i - 1) + double(v[i - 1]) / double(v[i - 1] - v[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    // The span from the first crossing to the last holds crossings − 1 periods; with fewer than
    // two crossings there is no period and the result is 0.
    return crossings > 1 ? 44100.0 * (crossings - 1) / (last - first) : 0.0;
}

// 1024-frame windows of a take: level in dB, pitch in cents above 441 Hz
// (the sample's own), and the left-minus-right balance in dB.
struct Take {
    // One value per 1024-frame window; db and cents are taken from the louder side.
    std::vector<double> db, cents, balance;
    std::vector<double> releaseDb; // from the note-off on
    // 1 s is window 43, since 44100 / 1024 ≈ 43.07.
    size_t windowAt(double seconds) const { return size_t(seconds * 44100.0 / 1024.0); }
    static double swing(const std::vector<double>& v, size_t from, size_t to)
    {
        // Peak-to-peak over windows from through to − 1.
        const auto [low, high] = std::minmax_element(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to));
        return *high - *low;
    }
};

TEST_F(Sfz, FreeLfoAndEnvelopeNamesWithinTheirBounds)
{
    const Preset& p = load("<region> sample=a.wav lfo01_freq=3 lfo1_wave1=1 lfo004_pitch=10 lfo09_freq=1 "
                           "eg01_time7=1 eg01_level7=-2 eg01_shape7=1 eg01_sustain=7 eg1_cutoff1=100 eg01_time8=1 "
                           "eg01_sustain1=1 eg01_resonance2=1 lfo01_cutoff0=1 eg00_time1=1\n");
    ASSERT_EQ(p.zoneCount, 1);
    // Three sources: lfo1, written both as lfo01 and lfo1, then lfo4 from lfo004, then eg1.
    const std::span<const FlexSource> flex = zoneFlexSources(p, p.zones[0]);
    ASSERT_EQ(flex.size(), 3u);
    EXPECT_EQ(flex[0].kind, kFlexLfo);
    EXPECT_EQ(flex[0].freq, 3.0f);
    EXPECT_EQ(flex[0].wave, kWaveSine);
    EXPECT_EQ(flex[1].depth[kFlexPitch], 10.0f); // lfo4
    EXPECT_EQ(flex[2].kind, kFlexEnvelope);
    EXPECT_EQ(flex[2].points, 8);
    // eg01_time7 gives eight points, indexes 0 to 7, and level7's −2 is pulled to −1.
    EXPECT_EQ(flex[2].level[7], -1.0f);
    EXPECT_EQ(flex[2].sustain, 7);
    EXPECT_EQ(flex[2].depth[kFlexCutoff], 100.0f);
    // Each of these names has an index out of range or a target that is not read, so each is noted
    // once.
    for (const char* name : {"lfo09_freq", "eg01_time8", "eg01_sustain1", "eg01_resonance2", "lfo01_cutoff0", "eg00_time1"})
        EXPECT_TRUE(hasNote(std::string("ignored: 1 x ") + name)) << name;
}

TEST_F(Sfz, LfosAndEnvelopesMoveTheirTargets)
{
    // A 4400-frame looped sine; measured pitches are in cents above 441 Hz.
    dir.write("sine.wav", sineWav(4400, 16000, 0, 4399));
    const struct {
        const char* opcodes;
        std::function<void(const Take&)> check;
    } cases[] = {
        {"lfo01_freq=1 lfo01_pitch=600",
         [](const Take& t) {
             // A triangle of +-600 cents, at its top a quarter of a second in.
             EXPECT_NEAR(Take::swing(t.cents, 0, t.windowAt(2)), 1200, 80);
             // The triangle's top, searched in the first 0.75 s, must sit within two windows of
             // 0.25 s.
             const auto top = std::max_element(t.cents.begin(), t.cents.begin() + std::ptrdiff_t(t.windowAt(0.75)));
             EXPECT_NEAR(double(top - t.cents.begin()), double(t.windowAt(0.25)), 2);
         }},
        {"lfo01_freq=2 lfo01_volume=6 lfo01_wave=1",
         [](const Take& t) { EXPECT_NEAR(Take::swing(t.db, 2, t.windowAt(2)), 12, 1.0); }},
        {"lfo01_freq=2 lfo01_wave=3 lfo01_amplitude=100",
         [](const Take& t) {
             // A square wave between full and nothing: half the windows are
             // silent, the others as loud as the voice.
             int silent = 0;
             // Counts the windows below −60 dB in the first two seconds.
             for (size_t w = 0; w < t.windowAt(2); ++w)
                 silent += t.db[w] < -60;
             EXPECT_NEAR(double(silent) / double(t.windowAt(2)), 0.5, 0.06);
         }},
        {"cutoff=500 lfo01_freq=2 lfo01_cutoff=2400",
         [](const Take& t) { EXPECT_GT(Take::swing(t.db, 2, t.windowAt(2)), 15); }},
        {"lfo01_freq=2 lfo01_pan=100",
         [](const Take& t) {
             // Hard to either side and back.
             EXPECT_GT(*std::max_element(t.balance.begin(), t.balance.end()), 30);
             EXPECT_LT(*std::min_element(t.balance.begin(), t.balance.end()), -30);
         }},
        {"eg01_time1=0.5 eg01_level1=1 eg01_sustain=1 eg01_pitch=1200",
         [](const Take& t) {
             // The envelope rises 1200 cents in 0.5 s, so it is 0 at the start, 600 at 0.25 s, and
             // 1200 once it holds.
             EXPECT_NEAR(t.cents[0], 0, 60);
             EXPECT_NEAR(t.cents[t.windowAt(0.25)], 600, 60);
             EXPECT_NEAR(t.cents[t.windowAt(1)], 1200, 10);
         }},
        {"eg01_time1=0.2 eg01_level1=1 eg01_time2=0.3 eg01_level2=0.25 eg01_sustain=2 eg01_amplitude=100",
         [](const Take& t) {
             // A straight rise to 1 at 0.2 s is 0.5 at 0.1 s, −6 dB; the sustain point holds 0.25,
             // −12 dB.
             const double top = t.db[t.windowAt(0.2)];
             EXPECT_NEAR(t.db[t.windowAt(0.1)] - top, -6, 1);
             EXPECT_NEAR(t.db[t.windowAt(1)] - top, -12, 0.5);
         }},
        {"ampeg_attack=1 ampeg_release=5 eg01_ampeg=1 eg01_time1=0.1 eg01_level1=1 eg01_time2=0.2 eg01_level2=0.5 "
         "eg01_sustain=2 eg01_time3=0.2 eg01_level3=0",
         [](const Take& t) {
             // In the amplitude envelope's place: its slow attack and
             // release are gone, and the voice ends with the envelope.
             EXPECT_NEAR(t.db[t.windowAt(1)] - t.db[t.windowAt(0.1)], -6, 0.5);
             // The release falls from the sustain's 0.5 to 0 over 0.2 s, so it is 6 dB down at 0.1
             // s and silent by 0.25 s.
             EXPECT_NEAR(t.releaseDb[t.windowAt(0.1)] - t.db[t.windowAt(1)], -6, 0.7);
             EXPECT_LT(t.releaseDb[t.windowAt(0.25)], -120);
         }},
        {"pitcheg_attack=0.5 pitcheg_sustain=100 pitcheg_depth=600 pitcheg_vel2depth=600",
         [](const Take& t) {
             // Played at full velocity: 1200 cents.
             EXPECT_NEAR(t.cents[t.windowAt(0.25)], 600, 60);
             EXPECT_NEAR(t.cents[t.windowAt(1)], 1200, 10);
         }},
        {"cutoff=200 eg01_time1=0.5 eg01_level1=1 eg01_sustain=1 eg01_cutoff=3600",
         [](const Take& t) {
             // 441 Hz a little over an octave above the cutoff, then three
             // octaves below it.
             EXPECT_LT(t.db[1] - t.db[t.windowAt(1)], -9);
             EXPECT_NEAR(t.db[t.windowAt(1)], t.db[t.windowAt(1.5)], 0.3);
         }},
        {"lfo01_freq=2 lfo01_volume=6 lfo01_delay=0.5 lfo01_fade=0.5",
         [](const Take& t) {
             // No swing before the 0.5 s delay, the full ±6 dB after the 0.5 s fade, and less than
             // that in between.
             EXPECT_LT(Take::swing(t.db, 0, t.windowAt(0.48)), 0.5);
             EXPECT_NEAR(Take::swing(t.db, t.windowAt(1.05), t.windowAt(2)), 12, 1);
             EXPECT_LT(Take::swing(t.db, t.windowAt(0.5), t.windowAt(0.7)), 6);
         }},
        {"ampeg_attack=1 ampeg_vel2attack=-0.9",
         [](const Take& t) {
             // At full velocity a tenth of a second: the window around
             // 0.058 s is at 58 %.
             EXPECT_NEAR(t.db[t.windowAt(0.05)] - t.db[t.windowAt(1)], -4.7, 0.5);
             EXPECT_NEAR(t.db[t.windowAt(0.15)], t.db[t.windowAt(1)], 0.2);
         }},
        {"ampeg_attack=1 ampeg_start=50",
         [](const Take& t) {
             // The attack starts at half level, −6 dB; halfway through the second it is at 0.75,
             // about −2.5 dB.
             EXPECT_NEAR(t.db[0] - t.db[t.windowAt(1.5)], -6, 0.3);
             EXPECT_NEAR(t.db[t.windowAt(0.5)] - t.db[t.windowAt(1.5)], -2.5, 0.3);
         }},
        {"pitchlfo_freq=1 pitchlfo_depth=300 pitchlfo_fade=1",
         [](const Take& t) {
             // Fading in over a second: little swing in the first 0.3 s, the full ±300 cents from
             // 1 s on.
             EXPECT_LT(Take::swing(t.cents, 0, t.windowAt(0.3)), 200);
             EXPECT_NEAR(Take::swing(t.cents, t.windowAt(1), t.windowAt(2)), 600, 60);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcodes);
        load(std::string("<region> sample=sine.wav loop_mode=loop_continuous ") + c.opcodes + "\n");
        rig.send(0x90, 60, 127);
        // Two seconds rounded up to whole 256-frame blocks: 88200 + 256 − 136 = 88320.
        const std::vector<float> left = rig.render(44100 * 2 + 256 - 44100 * 2 % 256);
        const std::vector<float> right = rig.right();
        rig.send(0x80, 60, 0);
        // 48 blocks, about 0.28 s.
        const std::vector<float> release = rig.render(256 * 48);
        // Every voice has ended by now: the amplitude envelope's short
        // release, or the free one in its place, is over.
        int sounding = 0;
        // Counts the engine's voice slots that are still active.
        for (int v = 0; v < kVoiceSlots; ++v)
            sounding += rig.engine().voices[v].active != 0;
        EXPECT_EQ(sounding, 0);
        Take t;
        // The release windows are measured on the left channel only.
        for (size_t from = 0; from + 1024 <= release.size(); from += 1024)
            t.releaseDb.push_back(windowDb(release, from, 1024));
        for (size_t from = 0; from + 1024 <= left.size(); from += 1024) {
            const double l = windowDb(left, from, 1024), r = windowDb(right, from, 1024);
            // The louder side gives level and pitch, so a hard pan does not read as silence or
            // lose the pitch.
            t.db.push_back(std::max(l, r));
            t.cents.push_back(1200.0 * std::log2(std::max(windowHz(l >= r ? left : right, from, 1024), 1.0) / 441.0));
            t.balance.push_back(l - r);
        }
        c.check(t);
    }
}

} // namespace
} // namespace tv::test
