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
#include "import/SfzTestRig.h"

namespace tv::test {
namespace {

class Sfz : public ::testing::Test {
protected:
    TempDir dir;
    SfzRig rig{dir};

    void SetUp() override
    {
        dir.write("a.wav", constantWav(4000, 2000));
        dir.write("b.wav", constantWav(4000, 4000));
        dir.write("c.wav", constantWav(4000, 8000));
        dir.write("loop.wav", constantWav(1000, 2000, 100, 899));
    }

    // Writes the text as "test.sfz" and loads it into part 1.
    const Preset& load(const std::string& text, const std::string& name = "test.sfz")
    {
        dir.write(name, text);
        EXPECT_TRUE(rig.load(dir.file(name)));
        static const Preset none{};
        const Preset* p = rig.preset();
        EXPECT_NE(p, nullptr);
        return p ? *p : none;
    }

    const Sample& sampleOf(const Zone& z) { return rig.instrument()->samples[z.sampleIndex]; }

    bool hasNote(const std::string& text)
    {
        for (const std::string& n : rig.notes())
            if (n == text)
                return true;
        return false;
    }

    static const ZoneCondition* condition(const Zone& z, int code)
    {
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
    const Preset& p = load("// a whole line\n"
                           "/* a block\n<region> sample=b.wav\n */\n"
                           "<region> sample=kit/snare.wav // its comment\n"
                           "<region> sample=kit\\snare.wav lokey=10 hikey=10\n"
                           "<region>sample=My Samples/Piano C4.wav lokey=60 hikey=61 /*x*/ pitch_keycenter=60\n");
    ASSERT_EQ(p.zoneCount, 3);
    EXPECT_STREQ(sampleOf(p.zones[0]).name.c_str(), "snare");
    EXPECT_EQ(sampleOf(p.zones[0]).frames, 500);
    EXPECT_EQ(p.zones[1].sampleIndex, p.zones[0].sampleIndex); // either separator, one file
    EXPECT_EQ(p.zones[1].keyLow, 10);
    EXPECT_STREQ(sampleOf(p.zones[2]).name.c_str(), "Piano C4");
    EXPECT_EQ(p.zones[2].keyLow, 60);
    EXPECT_EQ(p.zones[2].keyHigh, 61);
}

TEST_F(Sfz, KeysReadNoteNamesAndEveryMidiValueIsClamped)
{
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
    EXPECT_EQ(sfzKeyValue("h2"), 47);
    EXPECT_EQ(sfzKeyValue("C-1"), 0);
    EXPECT_EQ(sfzKeyValue("64"), 64);
}

TEST_F(Sfz, NearerSectionsWinConditionsIncluded)
{
    const Preset& p = load("<global> lovel=10 hivel=90 locc1=0 hicc1=63 tune=5\n"
                           "<master> hivel=100 transpose=2\n"
                           "<group> lovel=64\n"
                           "<region> sample=a.wav lovel=100 locc1=64 hicc1=127\n"
                           "<region> sample=b.wav tune=-7\n"
                           "<master>\n"
                           "<region> sample=c.wav\n");
    ASSERT_EQ(p.zoneCount, 3);
    const Zone& own = p.zones[0];
    EXPECT_EQ(own.velLow, 100);
    EXPECT_EQ(own.velHigh, 100);
    ASSERT_NE(condition(own, 1), nullptr);
    EXPECT_EQ(condition(own, 1)->low, 64);
    EXPECT_EQ(condition(own, 1)->high, 127);
    EXPECT_FLOAT_EQ(own.fineTune, 5.0f);
    EXPECT_EQ(own.coarseTune, 2);
    const Zone& inherited = p.zones[1];
    EXPECT_EQ(inherited.velLow, 64);
    EXPECT_EQ(inherited.velHigh, 100);
    EXPECT_EQ(condition(inherited, 1)->high, 63);
    EXPECT_FLOAT_EQ(inherited.fineTune, -7.0f);
    // A new master drops the old one's values and its group.
    const Zone& fresh = p.zones[2];
    EXPECT_EQ(fresh.velLow, 10);
    EXPECT_EQ(fresh.velHigh, 90);
    EXPECT_EQ(fresh.coarseTune, 0);
    EXPECT_NE(fresh.layer, own.layer);
}

TEST_F(Sfz, RegionsBeforeAnyGroupGetOneOfTheirOwn)
{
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
    const Preset& q = load("<region> sample=a.wav key=59\n"
                           "<control> default_path=sub\\\n"
                           "<region> sample=a.wav key=60\n"
                           "<group> hivel=50\n<region> sample=a.wav key=61\n<region> sample=gone.wav key=62\n");
    ASSERT_EQ(q.zoneCount, 3);
    EXPECT_EQ(q.zones[0].layer, q.zones[1].layer);
    EXPECT_NE(q.zones[1].layer, q.zones[2].layer);
    EXPECT_EQ(sampleOf(q.zones[0]).frames, 4000); // before the default path
    EXPECT_EQ(sampleOf(q.zones[1]).frames, 100);
    EXPECT_STREQ(q.name, "test");
    EXPECT_TRUE(hasNote("sample file missing or unreadable: " + dir.file("sub/gone.wav")));
    // The diagnostic log names the file too.
    const std::string log = dir.read("logfile.txt");
    EXPECT_NE(log.find("sample file missing or unreadable: " + dir.file("sub/gone.wav")), std::string::npos) << log;
}

TEST_F(Sfz, DefinesAndIncludes)
{
    std::filesystem::create_directories(dir.path() / "parts" / "more");
    dir.write("parts/keys.sfzh", "#define $HI 72\n<region> sample=$WAV lokey=$LO hikey=$HI\n#include \"more/deep.sfzh\"\n");
    dir.write("parts/more/deep.sfzh", "<region> sample=c.wav key=$HI\n");
    dir.write("loop1.sfzh", "<region> sample=a.wav key=1\n#include \"loop2.sfzh\"\n");
    dir.write("loop2.sfzh", "<region> sample=b.wav key=2\n#include \"loop1.sfzh\"\n");
    std::filesystem::create_directories(dir.path() / "folder.sfzh");
    const Preset& p = load("#define $WAV b.wav\n#define $LO 48 // low\n"
                           "#include \"parts/keys.sfzh\"\n"
                           "#include \"folder.sfzh\"\n#include \"nothing.sfzh\"\n"
                           "#include \"loop1.sfzh\"\n");
    ASSERT_EQ(p.zoneCount, 4);
    EXPECT_EQ(p.zones[0].keyLow, 48);
    EXPECT_EQ(p.zones[0].keyHigh, 72);
    EXPECT_STREQ(sampleOf(p.zones[0]).name.c_str(), "b");
    EXPECT_EQ(p.zones[1].keyLow, 72); // the included file's folder, the define still in force
    EXPECT_STREQ(sampleOf(p.zones[1]).name.c_str(), "c");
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
    const Preset& p = load("#include \"Programs/piano.sfzh\"\n"
                           "<region> #define $KEY 21 lokey=21 hikey=22 #include \"Data/tail.txt\"\n");
    ASSERT_EQ(p.zoneCount, 2);
    EXPECT_EQ(p.zones[0].keyLow, 0) << "$KEY was not defined yet";
    EXPECT_EQ(p.zones[1].keyLow, 21);
    EXPECT_EQ(p.zones[1].keyHigh, 22) << "the value ran on over the include";
    EXPECT_EQ(p.zones[1].rootKey, 21) << "the define's value ran on, or the include was not read";
    for (const std::string& n : rig.notes())
        EXPECT_EQ(n.rfind("include not read: ", 0), std::string::npos) << n;
}

TEST_F(Sfz, ConditionsBecomeZoneConditions)
{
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
        {"sw_down=25", kCondKeySwitch, 25, 25},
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
    const double full = level(rig.note(60, 2048, 0, 127), 1024);
    ASSERT_GT(full, 0.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " velocity " + std::to_string(c.velocity));
        load(std::string("<region> sample=a.wav ") + c.track + "\n");
        EXPECT_NEAR(level(rig.note(60, 2048, 0, c.velocity), 1024) / full, c.share, 0.01);
    }
}

TEST_F(Sfz, CrossfadesByControllerKeyAndVelocity)
{
    const Preset& p = load("<region> sample=a.wav xfin_locc1=0 xfin_hicc1=64\n"
                           "<region> sample=b.wav xfout_locc1=64 xfout_hicc1=127\n"
                           "<region> sample=c.wav xfin_lokey=c3 xfin_hikey=50 xfout_lovel=90 xfout_hivel=120\n");
    ASSERT_EQ(p.zoneCount, 3);
    EXPECT_EQ(p.crossfadeControllers[1], 1);
    const ZoneCondition* in = condition(p.zones[0], 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->fadeInStart, 0);
    EXPECT_EQ(in->fadeInEnd, 64);
    EXPECT_EQ(in->fadeOutStart, 127);
    EXPECT_EQ(in->fadeOutEnd, 127);
    const ZoneCondition* out = condition(p.zones[1], 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->fadeInEnd, 0);
    EXPECT_EQ(out->fadeOutStart, 64);
    EXPECT_EQ(out->fadeOutEnd, 127);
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
    const Preset& p = load("<group> group=1\n<region> sample=a.wav key=60\n<region> sample=b.wav key=62\n"
                           "<group> group=5 off_by=6 off_mode=normal ampeg_release=0.25\n"
                           "<region> sample=loop.wav key=70\n"
                           "<group> group=6\n<region> sample=*silence key=72\n"
                           "<group> group=8 off_by=8 off_mode=time off_time=0.05\n<region> sample=loop.wav key=80\n"
                           "<group> polyphony=2\n<region> sample=loop.wav key=90\n");
    ASSERT_EQ(p.zoneCount, 6);
    EXPECT_EQ(p.zones[0].polyLimit, 0);
    EXPECT_EQ(p.zones[0].exclusiveGroup, 0);
    EXPECT_EQ(p.zones[2].polyLimit, 1);
    EXPECT_EQ(p.zones[2].polyGroup, p.zones[3].polyGroup);
    EXPECT_EQ(p.zones[2].fadeTimeMs, 250);
    EXPECT_EQ(p.zones[3].fadeTimeMs, 250); // the choked region's off_mode
    EXPECT_EQ(p.zones[4].polyLimit, 1);
    EXPECT_EQ(p.zones[4].fadeTimeMs, 50);
    EXPECT_NE(p.zones[4].polyGroup, p.zones[2].polyGroup);
    EXPECT_EQ(p.zones[5].polyLimit, 2);
    EXPECT_STREQ(sampleOf(p.zones[3]).name.c_str(), "silence");
}

TEST_F(Sfz, ChokeByOffByIsHeardAndGroupAloneCutsNothing)
{
    load("<group> group=1\n<region> sample=loop.wav key=60\n<region> sample=loop.wav key=62\n"
         "<group> group=2 off_by=3\n<region> sample=loop.wav key=70\n"
         "<group> group=3\n<region> sample=*silence key=72\n");
    // Two notes of a group without off_by both ring.
    rig.send(0x90, 60, 100);
    const double one = level(rig.render(2048), 1024);
    rig.send(0x90, 62, 100);
    const double two = level(rig.render(2048), 1024);
    EXPECT_NEAR(two / one, 2.0, 0.1);
    rig.send(0xB0, 120, 0);
    rig.render(4096);

    rig.send(0x90, 70, 100);
    const double ringing = level(rig.render(2048), 1024);
    EXPECT_GT(ringing, 0.0);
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
    const Preset& p = load("<group> sw_lokey=c1 sw_hikey=d1 sw_default=c#1 lokey=60 hikey=72\n"
                           "<region> sample=a.wav sw_last=c1\n"
                           "<region> sample=b.wav sw_last=c#1\n"
                           "<region> sample=c.wav sw_last=d1\n");
    ASSERT_EQ(p.zoneCount, 3);
    EXPECT_EQ(p.hasKeySwitches, 1);
    EXPECT_EQ(p.startKeySwitch, 25);
    const double first = level(rig.note(64, 2048), 1024);
    rig.note(24, 256);
    const double a = level(rig.note(64, 2048), 1024);
    rig.note(26, 256);
    const double c = level(rig.note(64, 2048), 1024);
    ASSERT_GT(a, 0.0);
    EXPECT_NEAR(first / a, 2.0, 0.1); // b at the start
    EXPECT_NEAR(c / a, 4.0, 0.2);
}

TEST_F(Sfz, RoundRobinTakesTurns)
{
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
    for (const char* control : {"set_cc20=100", "set_hdcc20=0.8"}) {
        SCOPED_TRACE(control);
        load(std::string("<control> ") + control + "\n<region> sample=a.wav key=60 locc20=64 hicc20=127\n");
        rig.send(0x90, 60, 100);
        EXPECT_GT(level(rig.render(2048), 1024), 0.0) << "the layer did not sound";
        rig.send(0x80, 60, 0);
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
    rig.send(0x90, 61, 100);
    EXPECT_NEAR(level(rig.render(2048), 1024) / first, 1.0, 0.05) << "a first note again once every key is up";
}

TEST_F(Sfz, OffsetsEndsAndLoopsStayInsideTheSample)
{
    const Preset& p = load("<region> sample=loop.wav key=1\n"
                           "<region> sample=loop.wav key=2 offset=50 end=599 loop_start=10 loop_end=5000\n"
                           "<region> sample=loop.wav key=3 offset=99999 end=-1\n"
                           "<region> sample=loop.wav key=4 offset=99999 loop_mode=no_loop\n"
                           "<region> sample=loop.wav key=5 loop_mode=one_shot\n"
                           "<region> sample=a.wav key=6 loop_start=100 loop_end=199 loop_mode=loop_sustain\n");
    ASSERT_EQ(p.zoneCount, 5); // end=-1: no zone
    const Sample& whole = sampleOf(p.zones[0]);
    EXPECT_EQ(whole.frames, 1000);
    EXPECT_EQ(p.zones[0].loopMode, kLoopContinuous); // the file's loop
    EXPECT_EQ(whole.loopStart, 100);
    EXPECT_EQ(whole.loopEnd, 900);
    const Sample& cut = sampleOf(p.zones[1]);
    EXPECT_EQ(cut.frames, 550);
    EXPECT_EQ(cut.loopStart, 0);
    EXPECT_EQ(cut.loopEnd, 550);
    EXPECT_EQ(sampleOf(p.zones[2]).frames, 1);
    EXPECT_EQ(p.zones[2].loopMode, kLoopNone);
    EXPECT_EQ(p.zones[3].loopMode, kLoopOneShot);
    EXPECT_EQ(p.zones[4].loopMode, kLoopUntilRelease);
    EXPECT_EQ(sampleOf(p.zones[4]).loopStart, 100);
    EXPECT_EQ(sampleOf(p.zones[4]).loopEnd, 200);
}

TEST_F(Sfz, GeneratorValuesInOurUnits)
{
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

TEST_F(Sfz, BuiltInSineSoundsAtTheNotesPitch)
{
    const Preset& p = load("<region> sample=*sine\n<region> sample=*saw key=10\n");
    ASSERT_EQ(p.zoneCount, 1);
    EXPECT_TRUE(hasNote("ignored: 1 x sample=*saw"));
    const std::vector<float> out = rig.note(69, 256 * 160);
    const double hz = peakHz(spectrum(out, 4096), 100, 2000);
    EXPECT_NEAR(1200 * std::log2(hz / 440.0), 0.0, 3.0);
}

// A region's own bend range stands in for the part's: up and down each
// their own, bent before the note and while it sounds.
TEST_F(Sfz, RegionsBendByTheirOwnRange)
{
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
            rig.render(256 * 8);
            const std::vector<float> out = rig.render(256 * 160);
            rig.send(0x80, 69, 0);
            rig.send(0xE0, 0, 64);
            rig.render(256 * 20);
            const double hz = peakHz(spectrum(out, 4096), 100, 4000);
            EXPECT_NEAR(1200 * std::log2(hz / 440.0), c.cents, 5.0);
        }
    }
}

TEST_F(Sfz, FlacAndOggSamplesAreDecodedIntoTheCache)
{
    const std::string raw = dir.file("tone.raw");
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
    EXPECT_EQ(sampleOf(p.zones[0]).frames, 3000);
    EXPECT_NEAR(sampleOf(p.zones[1]).frames, 3000, 100);
    EXPECT_TRUE(std::filesystem::exists(sampleOf(p.zones[0]).dataFile.c_str()));
    EXPECT_GT(level(rig.note(60, 2048), 0), 0.01);
}

TEST_F(Sfz, OnlyRegularFilesAreOpened)
{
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
    dir.write("Kit/extra.sfzh", "<region> sample=KIT\\snares\\snare_1.WAV key=2\n");
    const Preset& p = load("<region> sample=kit/snares/SNARE_1.wav key=1\n#include \"kit/EXTRA.sfzh\"\n"
                           "<region> sample=kit/snares/snare_2.wav key=3\n");
    ASSERT_EQ(p.zoneCount, 2);
    EXPECT_EQ(sampleOf(p.zones[0]).frames, 300);
    EXPECT_EQ(p.zones[1].sampleIndex, p.zones[0].sampleIndex); // one file, two spellings
    EXPECT_EQ(findRegularFile(dir.file("kit/snares/snare_1.wav")), dir.file("Kit/Snares/Snare_1.wav"));
    EXPECT_EQ(findRegularFile(dir.file("kit")), "");
}

TEST_F(Sfz, EmptyAndHeaderOnlyTexts)
{
    // Texts too short to hold a region with a sample are not taken for SFZ.
    for (const char* text : {"", "<region>"}) {
        dir.write("short.sfz", text);
        EXPECT_FALSE(rig.load(dir.file("short.sfz")) && rig.preset() && rig.preset()->zoneCount > 0);
    }
    for (const char* text : {"<group>\n<group>\n", "sample=a.wav key=60", "<control>\n<curve>\n"}) {
        SCOPED_TRACE(text);
        const Preset& p = load(text);
        EXPECT_EQ(p.zoneCount, 0);
    }
}

TEST_F(Sfz, InfoListsWhatWasIgnored)
{
    dir.write("veltrack.sfz", "<control> label_cc1=Mod\n<effect> bus=fx1\n<group> amp_veltrack_oncc1=50\n"
                              "<region> sample=a.wav key=60\n<region> sample=a.wav key=61\n");
    const std::string out = dir.file("info.txt");
    const std::string command =
        std::string(TARVIDONIX_PROGRAM) + " info --load '" + dir.file("veltrack.sfz") + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = dir.read("info.txt");
    EXPECT_NE(text.find("ignored: 2 x amp_veltrack_oncc1"), std::string::npos) << text;
    EXPECT_NE(text.find("ignored: 1 x label_cc1"), std::string::npos) << text;
    EXPECT_NE(text.find("ignored: 1 x <effect>"), std::string::npos) << text;
}

// The level in decibels and the frequency (from the first to the last
// rising zero crossing, between samples by a straight line) of a window.
double windowDb(const std::vector<float>& v, size_t from, size_t length)
{
    return 20.0 * std::log10(level(std::vector<float>(v.begin() + std::ptrdiff_t(from),
                                                      v.begin() + std::ptrdiff_t(from + length))) + 1e-9);
}

double windowHz(const std::vector<float>& v, size_t from, size_t length)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < from + length; ++i)
        if (v[i - 1] < 0 && v[i] >= 0) {
            const double at = double(i - 1) + double(v[i - 1]) / double(v[i - 1] - v[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? 44100.0 * (crossings - 1) / (last - first) : 0.0;
}

// 1024-frame windows of a take: level in dB, pitch in cents above 441 Hz
// (the sample's own), and the left-minus-right balance in dB.
struct Take {
    std::vector<double> db, cents, balance;
    std::vector<double> releaseDb; // from the note-off on
    size_t windowAt(double seconds) const { return size_t(seconds * 44100.0 / 1024.0); }
    static double swing(const std::vector<double>& v, size_t from, size_t to)
    {
        const auto [low, high] = std::minmax_element(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to));
        return *high - *low;
    }
};

TEST_F(Sfz, FreeLfoAndEnvelopeNamesWithinTheirBounds)
{
    const Preset& p = load("<region> sample=a.wav lfo01_freq=3 lfo1_wave1=1 lfo004_pitch=10 lfo05_freq=1 "
                           "eg01_time7=1 eg01_level7=-2 eg01_shape7=1 eg01_sustain=7 eg1_cutoff1=100 eg01_time8=1 "
                           "eg01_sustain1=1 eg01_resonance2=1 lfo01_cutoff0=1 eg00_time1=1\n");
    ASSERT_EQ(p.zoneCount, 1);
    const std::span<const FlexSource> flex = zoneFlexSources(p, p.zones[0]);
    ASSERT_EQ(flex.size(), 3u);
    EXPECT_EQ(flex[0].kind, kFlexLfo);
    EXPECT_EQ(flex[0].freq, 3.0f);
    EXPECT_EQ(flex[0].wave, kWaveSine);
    EXPECT_EQ(flex[1].depth[kFlexPitch], 10.0f); // lfo4
    EXPECT_EQ(flex[2].kind, kFlexEnvelope);
    EXPECT_EQ(flex[2].points, 8);
    EXPECT_EQ(flex[2].level[7], -1.0f);
    EXPECT_EQ(flex[2].sustain, 7);
    EXPECT_EQ(flex[2].depth[kFlexCutoff], 100.0f);
    for (const char* name : {"lfo05_freq", "eg01_time8", "eg01_sustain1", "eg01_resonance2", "lfo01_cutoff0", "eg00_time1"})
        EXPECT_TRUE(hasNote(std::string("ignored: 1 x ") + name)) << name;
}

TEST_F(Sfz, LfosAndEnvelopesMoveTheirTargets)
{
    dir.write("sine.wav", sineWav(4400, 16000, 0, 4399));
    const struct {
        const char* opcodes;
        std::function<void(const Take&)> check;
    } cases[] = {
        {"lfo01_freq=1 lfo01_pitch=600",
         [](const Take& t) {
             // A triangle of +-600 cents, at its top a quarter of a second in.
             EXPECT_NEAR(Take::swing(t.cents, 0, t.windowAt(2)), 1200, 80);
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
             EXPECT_NEAR(t.cents[0], 0, 60);
             EXPECT_NEAR(t.cents[t.windowAt(0.25)], 600, 60);
             EXPECT_NEAR(t.cents[t.windowAt(1)], 1200, 10);
         }},
        {"eg01_time1=0.2 eg01_level1=1 eg01_time2=0.3 eg01_level2=0.25 eg01_sustain=2 eg01_amplitude=100",
         [](const Take& t) {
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
             EXPECT_NEAR(t.db[0] - t.db[t.windowAt(1.5)], -6, 0.3);
             EXPECT_NEAR(t.db[t.windowAt(0.5)] - t.db[t.windowAt(1.5)], -2.5, 0.3);
         }},
        {"pitchlfo_freq=1 pitchlfo_depth=300 pitchlfo_fade=1",
         [](const Take& t) {
             EXPECT_LT(Take::swing(t.cents, 0, t.windowAt(0.3)), 200);
             EXPECT_NEAR(Take::swing(t.cents, t.windowAt(1), t.windowAt(2)), 600, 60);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcodes);
        load(std::string("<region> sample=sine.wav loop_mode=loop_continuous ") + c.opcodes + "\n");
        rig.send(0x90, 60, 127);
        const std::vector<float> left = rig.render(44100 * 2 + 256 - 44100 * 2 % 256);
        const std::vector<float> right = rig.right();
        rig.send(0x80, 60, 0);
        const std::vector<float> release = rig.render(256 * 48);
        // Every voice has ended by now: the amplitude envelope's short
        // release, or the free one in its place, is over.
        int sounding = 0;
        for (int v = 0; v < kVoiceSlots; ++v)
            sounding += rig.engine().voices[v].active != 0;
        EXPECT_EQ(sounding, 0);
        Take t;
        for (size_t from = 0; from + 1024 <= release.size(); from += 1024)
            t.releaseDb.push_back(windowDb(release, from, 1024));
        for (size_t from = 0; from + 1024 <= left.size(); from += 1024) {
            const double l = windowDb(left, from, 1024), r = windowDb(right, from, 1024);
            t.db.push_back(std::max(l, r));
            t.cents.push_back(1200.0 * std::log2(std::max(windowHz(l >= r ? left : right, from, 1024), 1.0) / 441.0));
            t.balance.push_back(l - r);
        }
        c.check(t);
    }
}

} // namespace
} // namespace tv::test
