// Kontakt instruments written here in each of their forms, with tiny WAV
// files beside them, loaded into a part the way a user loads them, checked
// zone by zone and rendered; then files built to hurt the reader.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/PresetLists.h"
#include "import/SampleSearch.h"
#include "support/ImportRig.h"
#include "import/kontakt/KontaktText.h"
#include "import/Recognition.h"
#include "model/Sample.h"
#include "support/KontaktWriter.h"

namespace tv::test {
namespace {

// A 16-bit WAV at 44.1 kHz: a sine of `period` frames, the same in every
// channel.
std::string sineWav(int frames, int channels, int period)
{
    // Each value from sineFrames is written once per channel as a little-endian 16-bit word, so
    // the frames come out interleaved. At 44.1 kHz a period of 100 frames gives 441 Hz and a
    // period of 50 gives 882 Hz.
    std::string data;
    for (int16_t v : sineFrames(frames, period, 12000))
        for (int c = 0; c < channels; ++c)
            data += le16(uint16_t(v));
    // The fmt chunk holds format tag 1 (integer PCM in the WAV standard), the channel count, 44100
    // Hz and 16 bits. It is followed by the data chunk, and wavFile wraps both chunks.
    return wavFile(riffChunk("fmt ", wavFmt(1, uint16_t(channels), 44100, 16)) + riffChunk("data", data));
}

// The six base values always come first and the `more` values are appended after them. Nothing is
// removed, so a value appended under a name the base already uses sits in the list twice.
KontaktValues zoneValues(int keyLow, int keyHigh, int velLow, int velHigh, int root, const std::string& file,
                         KontaktValues more = {})
{
    KontaktValues v = {{"lowKey", std::to_string(keyLow)},   {"highKey", std::to_string(keyHigh)},
                       {"lowVelocity", std::to_string(velLow)}, {"highVelocity", std::to_string(velHigh)},
                       {"rootKey", std::to_string(root)},     {"file", file}};
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// The instrument every form carries: a soft zone on a looped mono sine of
// 441 Hz at key 60, a loud zone on an unlooped stereo sine of 882 Hz at
// key 72.
KontaktProgramLayout twoZoneProgram()
{
    KontaktProgramLayout p;
    p.name = "Two Zones";
    p.groups = {{"Main", 0, {{"volume", "1.0"}}, ""}};
    // Loop length is added to loop start, so this zone's loop runs from frame 1000 to 3000, inside
    // the 4000 frames of mono.wav.
    p.zones = {{0, zoneValues(0, 127, 0, 63, 60, "mono.wav", {{"loopStart", "1000"}, {"loopLength", "2000"}})},
               {0, zoneValues(0, 127, 64, 127, 72, "stereo.wav")}};
    return p;
}

// Every test gets a fresh temporary folder. SetUp writes the two samples named by twoZoneProgram
// into it, so any program built from that layout finds its files there.
class Kontakt : public ::testing::Test {
protected:
    TempDir dir;
    // Members are built in declaration order, so dir exists before rig is handed a reference to
    // it.
    ImportRig rig{dir};

    void SetUp() override
    {
        dir.write("mono.wav", sineWav(4000, 1, 100));
        dir.write("stereo.wav", sineWav(44100, 2, 50));
    }

    // The file name is part of what is tested: when a file holds a single program, the preset is
    // named after the file.
    const Preset& load(const std::string& bytes, const std::string& name = "test.nki", int preset = 0)
    {
        dir.write(name, bytes);
        return rig.loadPreset(dir.file(name), preset);
    }

    // Version 1 files are written as plain XML and later versions compressed, because the third
    // argument is `version != 1`.
    const Preset& loadPrograms(const std::vector<KontaktProgramLayout>& programs, int version = 2, int preset = 0)
    {
        return load(kontaktFile(kontaktXml(programs, version), version, version != 1), "test.nki", preset);
    }

    // Searching backwards from position 0 can only match at the start, so this is a prefix test on
    // each note.
    bool hasNoteStarting(const std::string& text)
    {
        for (const std::string& n : rig.notes())
            if (n.rfind(text, 0) == 0)
                return true;
        return false;
    }

    // Renders 44032 frames of the note and returns the strongest frequency between 100 and 4000 Hz
    // in a 2048-point spectrum.
    double pitchOf(int key, int velocity)
    {
        const std::vector<float> out = rig.note(key, 44032, 0, velocity);
        return peakHz(spectrum(out, 2048), 100, 4000);
    }
};

struct Form {
    const char* label;
    int version;
    bool compressed;
    bool reversed;
};

// Runs the same test once for each Form listed in INSTANTIATE_TEST_SUITE_P below.
class KontaktForms : public Kontakt, public ::testing::WithParamInterface<Form> {};

TEST_P(KontaktForms, TwoZonesLoadZoneByZoneAndPlayAtTheirPitch)
{
    const Form f = GetParam();
    const std::string bytes = kontaktFile(kontaktXml({twoZoneProgram()}, f.version), f.version, f.compressed, f.reversed);
    // Only an uncompressed file begins with an XML declaration, so the opening bytes must agree
    // with the compressed flag.
    EXPECT_EQ(bytes.substr(0, 6) == "<?xml ", !f.compressed);
    // Named Piano.nki, so the preset is expected to be called "Piano" without the extension.
    const Preset& p = load(bytes, "Piano.nki");
    ASSERT_EQ(p.zoneCount, 2);
    // A single program takes the file's name.
    EXPECT_STREQ(p.name, "Piano");

    // The test does not rely on zone order. The zone whose velocity range starts at 0 is taken as
    // the soft one.
    const Zone& soft = p.zones[0].velLow == 0 ? p.zones[0] : p.zones[1];
    const Zone& loud = p.zones[0].velLow == 0 ? p.zones[1] : p.zones[0];
    EXPECT_EQ(soft.keyLow, 0);
    EXPECT_EQ(soft.keyHigh, 127);
    EXPECT_EQ(soft.velHigh, 63);
    EXPECT_EQ(soft.rootKey, 60);
    EXPECT_EQ(rig.sampleOf(soft).channels, 1);
    EXPECT_EQ(rig.sampleOf(soft).frames, 4000);
    EXPECT_EQ(soft.loopMode, kLoopContinuous);
    EXPECT_EQ(soft.loopStart, 1000);
    // 3000 is loopStart 1000 plus loopLength 2000.
    EXPECT_EQ(soft.loopEnd, 3000);

    EXPECT_EQ(loud.velLow, 64);
    EXPECT_EQ(loud.velHigh, 127);
    EXPECT_EQ(loud.rootKey, 72);
    EXPECT_EQ(rig.sampleOf(loud).channels, 2);
    EXPECT_EQ(rig.sampleOf(loud).frames, 44100);
    // The stereo zone carries no loop values, so its sample must stay unlooped.
    EXPECT_EQ(rig.sampleOf(loud).loopOn, 0);

    // Soft: 441 Hz at key 60, played a fifth up; loud: 882 Hz at key 72,
    // played an octave down. The loop keeps the short sample sounding.
    EXPECT_NEAR(pitchOf(67, 40), 441.0 * std::exp2(7.0 / 12.0), 2.0);
    // The loud zone plays 882 Hz at root key 72. Key 60 is an octave below, which gives 882 / 2 =
    // 441 Hz.
    EXPECT_NEAR(pitchOf(60, 100), 441.0, 2.0);
}

// The label becomes the test name's suffix, so a failure shows which form broke.
INSTANTIATE_TEST_SUITE_P(Forms, KontaktForms,
                         ::testing::Values(Form{"Kontakt1Plain", 1, false, false},
                                           Form{"Kontakt1Compressed", 1, true, false},
                                           Form{"Kontakt2", 2, true, false}, Form{"Kontakt3", 3, true, false},
                                           Form{"Kontakt2Reversed", 2, true, true}),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.label); });

TEST(KontaktText, VersionAndHeaderDecideWhereTheStreamStarts)
{
    const std::string xml = kontaktXml({twoZoneProgram()}, 2);
    const std::string k2 = kontaktFile(xml, 2, true);
    EXPECT_EQ(kontaktVersion(k2), 2);
    // The reversed flag leaves the version reading unchanged: this file still reads as 3.
    EXPECT_EQ(kontaktVersion(kontaktFile(xml, 3, true, true)), 3);
    EXPECT_EQ(kontaktVersion(kontaktFile(xml, 1, true)), 1);
    std::string text;
    int code = 0;
    // On success the whole inflated stream comes back in text and matches the XML that was
    // written, byte for byte.
    ASSERT_EQ(kontaktText(k2, text, code), KontaktTextResult::Ok);
    EXPECT_EQ(text, xml);
    // The Kontakt 1 header is shorter: the same stream behind 36 bytes.
    ASSERT_EQ(kontaktText(kontaktFile(xml, 1, true), text, code), KontaktTextResult::Ok);
    EXPECT_EQ(text, xml);
    // A Kontakt 2 stream read from offset 36 is no stream at all.
    std::string wrong = kontaktFile(xml, 2, true);
    // Bytes 20 to 23 hold the version tag; the writer's 170-byte Kontakt 2 header is built the
    // same way further down. Spoiling the tag leaves no layout under which the stream inflates.
    // The non-zero code then reports the failure.
    wrong.replace(20, 4, "xxxx");
    EXPECT_EQ(kontaktText(wrong, text, code), KontaktTextResult::Unknown);
    EXPECT_NE(code, 0);
}

TEST(KontaktText, EncodedPathsDecodeTokenByToken)
{
    // The first argument of kontaktEncodedPath becomes one parent step, and the decoded path
    // always uses back slashes.
    EXPECT_EQ(decodeKontaktPath(kontaktEncodedPath(1, {"Samples"}, "a.wav")), "..\\Samples\\a.wav");
    // A d token gives its length in three digits and then that many characters, adding a separator
    // after them: d003Lib gives "Lib\". A v token with length 002 takes "C:" the same way.
    EXPECT_EQ(decodeKontaktPath("@v002C:d003Lib" + std::string("F00000005000") + "b.wav"), "C:Lib\\b.wav");
    // "0" is a folder token whose digits start at the token itself.
    EXPECT_EQ(decodeKontaktPath("@003abcf000500x.wav"), "abc\\x.wav");
    // Unknown tokens end the path.
    EXPECT_EQ(decodeKontaktPath("@d003abc?f0001000x"), "abc\\");
}

TEST(KontaktText, EntitiesDecodeOnceAndLeaveUnknownOnesAlone)
{
    // Both decimal and hexadecimal numeric entities are read: &#65; gives A and &#x42; gives B.
    EXPECT_EQ(decodeKontaktEntities("&gt;&lt;&amp;&quot;&apos;&#65;&#x42;"), "><&\"'AB");
    // Decoded in one pass: an escaped ampersand does not start a second entity.
    EXPECT_EQ(decodeKontaktEntities("&amp;lt;"), "&lt;");
    // Each of these is left byte for byte: an unknown name, an empty number, code zero, an
    // out-of-range number and a lone ampersand.
    EXPECT_EQ(decodeKontaktEntities("&bogus; &#; &#0; &#99999999; &"), "&bogus; &#; &#0; &#99999999; &");
    // A code above 127 comes out as UTF-8, so 233 becomes two bytes.
    EXPECT_EQ(decodeKontaktEntities("&#233;"), "\xc3\xa9");
}

TEST_F(Kontakt, GroupAndZoneSettingsBecomeZoneSettings)
{
    KontaktProgramLayout p;
    p.name = "Settings";
    // The group below selects this VoiceGroup through voiceGroup "0". The expected results give
    // worked numbers: maxnumvoices 3 becomes polyLimit 3, msfadetime 25 becomes fadeTimeMs 25,
    // kill_newest becomes killMode 2, and exclusiongroup 4 becomes exclusiveGroup 5, one higher.
    p.inner = "<Polyphony>\n<VoiceGroup index=\"0\">\n<V name=\"mode\" value=\"kill_newest\"/>\n"
              "<V name=\"maxnumvoices\" value=\"3\"/>\n<V name=\"msfadetime\" value=\"25\"/>\n"
              "<V name=\"exclusiongroup\" value=\"4\"/>\n</VoiceGroup>\n</Polyphony>\n";
    // Group volume 0.5 is taken as it stands. Pan 0.2 becomes 200 tenths of a percent. The
    // filter's cutoff and resonance of 0.5 become about 1200 and 12. Envelope times of 100 and 500
    // are read as milliseconds, giving 0.1 s attack and 0.5 s release.
    p.groups = {{"Shaped", 0, {{"volume", "0.5"}, {"pan", "0.2"}, {"keyTracking", "no"}, {"voiceGroup", "0"}},
                 "<Filter type=\"\">\n<V name=\"type\" value=\"lp4pole\"/>\n<V name=\"cutoff\" value=\"0.5\"/>\n"
                 "<V name=\"resonance\" value=\"0.5\"/>\n</Filter>\n"
                 "<K2_IntMod>\n<Envelope type=\"ahdsr\">\n<V name=\"attack\" value=\"100\"/>\n"
                 "<V name=\"release\" value=\"500\"/>\n<V name=\"sustain\" value=\"0.5\"/>\n</Envelope>\n"
                 "<V name=\"target\" value=\"volume\"/>\n<V name=\"intensity\" value=\"1\"/>\n</K2_IntMod>\n"}};
    // zoneTune 2.0 is a frequency ratio of two, one octave: coarseTune 12 semitones with no fine
    // tune left. sampleStart 100 becomes startOffset 100.
    p.zones = {{0, zoneValues(10, 20, 0, 127, 60, "mono.wav", {{"zoneTune", "2.0"}, {"sampleStart", "100"}})}};
    // With two programs in the file, preset 0 keeps its own program name instead of the file's
    // name.
    const Preset& preset = loadPrograms({p, twoZoneProgram()});
    ASSERT_EQ(preset.zoneCount, 1);
    const Zone& z = preset.zones[0];
    EXPECT_STREQ(preset.name, "Settings");
    EXPECT_EQ(z.keyLow, 10);
    EXPECT_EQ(z.keyHigh, 20);
    EXPECT_EQ(z.coarseTune, 12);
    EXPECT_NEAR(z.fineTune, 0.0f, 0.01f);
    EXPECT_NEAR(z.volume, 0.5f, 0.01f);
    EXPECT_EQ(z.pan, 200);
    EXPECT_EQ(z.keyTrack, 0);
    EXPECT_NEAR(z.resonance, 12.0f, 0.01f);
    EXPECT_NEAR(z.cutoff, 1200.0f, 5.0f);
    EXPECT_NEAR(z.ampAttack, 0.1f, 0.005f);
    EXPECT_NEAR(z.ampRelease, 0.5f, 0.02f);
    EXPECT_EQ(z.startOffset, 100);
    EXPECT_EQ(z.polyLimit, 3);
    EXPECT_EQ(z.fadeTimeMs, 25);
    EXPECT_EQ(z.killMode, 2);
    EXPECT_EQ(z.exclusiveGroup, 5);
}

TEST_F(Kontakt, StartCriteriaBecomeConditions)
{
    auto criterion = [](const std::string& mode, const std::string& extra) {
        return "<StartCriteria>\n<V name=\"mode\" value=\"" + mode + "\"/>\n" + extra + "</StartCriteria>\n";
    };
    KontaktProgramLayout p;
    p.name = "Criteria";
    // Groups are given indices 0 to 5. The key-switch group's key_min is set above its key_max on
    // purpose: the result must still be the range 24 to 26.
    p.groups = {{"rr", 0, {}, criterion("cycle_round_robin", "<V name=\"cycleClass\" value=\"2\"/>\n")},
                {"r1", 1, {}, criterion("cycle_random", "")},
                {"r2", 2, {}, criterion("cycle_random", "")},
                {"r3", 3, {}, criterion("cycle_random", "")},
                {"release", 4, {{"releaseTrigger", "yes"}}, ""},
                {"ks", 5, {}, criterion("on_key", "<V name=\"key_min\" value=\"26\"/>\n<V name=\"key_max\" value=\"24\"/>\n")}};
    // Group g gets one zone at key 30 + g, so zoneAt can find a group's zone by its key.
    for (int g = 0; g < 6; ++g)
        p.zones.push_back({g, zoneValues(30 + g, 30 + g, 0, 127, 60, "mono.wav")});
    const Preset& preset = loadPrograms({p, twoZoneProgram()});
    ASSERT_EQ(preset.zoneCount, 6);
    // After recording a failure, zoneAt returns zone 0, so the test goes on without a dangling
    // reference.
    auto zoneAt = [&](int key) -> const Zone& {
        for (int i = 0; i < preset.zoneCount; ++i)
            if (preset.zones[i].keyLow == key)
                return preset.zones[i];
        ADD_FAILURE() << "no zone at key " << key;
        return preset.zones[0];
    };
    const Zone& rr = zoneAt(30);
    ASSERT_EQ(rr.conditionCount, 1);
    EXPECT_EQ(rr.conditions[0].code, kCondRoundRobin);
    // cycleClass 2 becomes a round-robin condition fixed at position 2, low and high both 2.
    EXPECT_EQ(rr.conditions[0].low, 2);
    EXPECT_EQ(rr.conditions[0].high, 2);
    // Three random groups split 0 to 127 into 42, 43 and 43 values.
    const int ranges[3][2] = {{0, 41}, {42, 84}, {85, 127}};
    for (int k = 0; k < 3; ++k) {
        const Zone& r = zoneAt(31 + k);
        ASSERT_EQ(r.conditionCount, 1);
        EXPECT_EQ(r.conditions[0].code, kCondRandom);
        EXPECT_EQ(r.conditions[0].low, ranges[k][0]);
        EXPECT_EQ(r.conditions[0].high, ranges[k][1]);
    }
    const Zone& release = zoneAt(34);
    ASSERT_EQ(release.conditionCount, 1);
    EXPECT_EQ(release.conditions[0].code, kCondTrigger);
    // A release trigger becomes a trigger condition whose low value is 64.
    EXPECT_EQ(release.conditions[0].low, 64);
    const Zone& ks = zoneAt(35);
    ASSERT_EQ(ks.conditionCount, 1);
    EXPECT_EQ(ks.conditions[0].code, kCondKeySwitch);
    EXPECT_EQ(ks.conditions[0].low, 24);
    EXPECT_EQ(ks.conditions[0].high, 26);
}

TEST_F(Kontakt, SamplePathsResolveBesideTheInstrumentWithEitherSeparator)
{
    // The instrument is written in Lib/Instruments, so a single parent step reaches Lib/Samples.
    std::filesystem::create_directories(dir.path() / "Lib" / "Samples");
    dir.write("Lib/Samples/deep.wav", sineWav(4000, 1, 100));
    dir.write("Lib/Samples/a&b.wav", sineWav(4000, 1, 100));
    std::filesystem::create_directories(dir.path() / "Lib" / "Instruments");
    KontaktProgramLayout p;
    p.name = "Paths";
    p.groups = {{"g", 0, {}, ""}};
    // The file_ex2 zone gives no lowVelocity at all and must still load.
    p.zones = {
        // Back slashes and a parent step from the instrument's folder.
        {0, zoneValues(1, 1, 0, 127, 60, "..\\Samples\\deep.wav")},
        // An encoded path; its entities decoded first.
        {0, {{"lowKey", "2"}, {"highKey", "2"}, {"highVelocity", "127"}, {"rootKey", "60"},
             {"file_ex2", kontaktEscape(kontaktEncodedPath(1, {"Samples"}, "a&b.wav"))}}},
        // Forward slashes; a folder one level too many is dropped.
        {0, zoneValues(3, 3, 0, 127, 60, "../../Samples/deep.wav")},
        // Only the name matches something here: found beside the instrument.
        {0, zoneValues(4, 4, 0, 127, 60, "C:\\Elsewhere\\mono.wav")},
    };
    // This copy of mono.wav, beside the instrument, is the only place zone 4's Windows path can
    // resolve by name.
    dir.write("Lib/Instruments/mono.wav", sineWav(4000, 1, 100));
    dir.write("Lib/Instruments/paths.nki", kontaktFile(kontaktXml({p, twoZoneProgram()}, 2), 2, true));
    ASSERT_TRUE(rig.load(dir.file("Lib/Instruments/paths.nki")));
    const Preset* preset = rig.preset();
    ASSERT_NE(preset, nullptr);
    // All four zones must load: each path form reaches a file.
    EXPECT_EQ(preset->zoneCount, 4);
    const Instrument* in = rig.instrument();
    std::vector<std::string> files;
    // Only file names are compared, and searched for without regard to order, because the sample
    // order is not fixed.
    for (int s = 0; s < in->sampleCount; ++s)
        files.push_back(std::filesystem::path(in->samples[s].dataFile.c_str()).filename().string());
    EXPECT_NE(std::find(files.begin(), files.end(), "deep.wav"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "a&b.wav"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "mono.wav"), files.end());
}

// Samples moved out of reach of the recorded paths: found below the
// instrument's folder (through a link loop), and that folder then serves a
// second instrument of the library kept elsewhere.
TEST_F(Kontakt, MovedSamplesAreSearchedForAndTheirFolderRemembered)
{
    namespace fs = std::filesystem;
    // The remembered search folders are global, so they are cleared before and after the test and
    // no other test inherits them.
    kontaktSearchFolders().clear();
    fs::create_directories(dir.path() / "Lib" / "Instruments");
    fs::create_directories(dir.path() / "Lib" / "Moved" / "Deep");
    fs::create_directories(dir.path() / "Other");
    // Lib/Moved/loop points back at Lib, so a search below Lib meets a cycle and must still end.
    fs::create_directory_symlink(dir.path() / "Lib", dir.path() / "Lib" / "Moved" / "loop");
    // On disk the file is "Tone.wav", while the zone asks for "tone.wav". The load is expected to
    // match it to this file all the same.
    dir.write("Lib/Moved/Deep/Tone.wav", sineWav(4000, 1, 100));
    KontaktProgramLayout p;
    p.name = "Moved";
    p.groups = {{"g", 0, {}, ""}};
    // gone.wav exists nowhere, so only the first zone can load, and its absence is noted.
    p.zones = {{0, zoneValues(0, 127, 0, 63, 60, "..\\Samples\\tone.wav")},
               {0, zoneValues(0, 127, 64, 127, 60, "../Samples/gone.wav")}};
    const std::string bytes = kontaktFile(kontaktXml({p}, 2), 2, true);
    dir.write("Lib/a.nki", bytes);
    // b.nki lies outside Lib, so searching below its own folder cannot reach Tone.wav. It finds
    // the file only through the folder remembered while a.nki was loaded.
    dir.write("Other/b.nki", bytes);

    // True only when one zone loaded and its sample is the moved file.
    const auto loaded = [&](const std::string& file) {
        EXPECT_TRUE(rig.load(dir.file(file)));
        const Preset* preset = rig.preset();
        return preset && preset->zoneCount == 1 &&
               rig.sampleOf(preset->zones[0]).dataFile.c_str() == dir.file("Lib/Moved/Deep/Tone.wav");
    };
    EXPECT_TRUE(loaded("Lib/a.nki"));
    EXPECT_TRUE(hasNoteStarting("sample file missing or unreadable: ../Samples/gone.wav"));
    EXPECT_GT(pitchOf(60, 40), 0.0);
    // The folder is stored under the instrument path that found it, with a trailing separator.
    EXPECT_EQ(kontaktSearchFolders().foldersOf(dir.file("Lib/a.nki")),
              std::vector<std::string>{dir.file("Lib/Moved/Deep/")});
    EXPECT_TRUE(loaded("Other/b.nki"));
    kontaktSearchFolders().clear();
    // Once the memory is cleared, b.nki can no longer find the sample.
    EXPECT_FALSE(loaded("Other/b.nki"));
}

TEST_F(Kontakt, ProgramsListAndLoadByNumberThroughTheProgram)
{
    KontaktProgramLayout second = twoZoneProgram();
    // The writer turns these into entities; '@' becomes a numeric one.
    second.name = "Second & >Last< \"x\" 'y' @";
    second.zones.pop_back();
    std::string xml = kontaktXml({twoZoneProgram(), second}, 3);
    // The '@' the writer left becomes &#90;, and the listings below expect Z in its place.
    xml.replace(xml.find('@'), 1, "&#90;");
    ASSERT_NE(xml.find("&gt;Last&lt;"), std::string::npos);
    dir.write("multi.nki", kontaktFile(xml, 3, true));
    const std::string out = dir.file("out.txt");
    // The program is run through the shell with its output and errors sent to out.txt, which is
    // printed if the exit status is not zero.
    std::string command = std::string(TARVIDONIX_PROGRAM) + " presets '" + dir.file("multi.nki") + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("out.txt");
    std::string text = dir.read("out.txt");
    EXPECT_NE(text.find("Two Zones"), std::string::npos) << text;
    EXPECT_NE(text.find("Second & >Last< \"x\" 'y' Z"), std::string::npos) << text;

    // --preset 1 counts from zero, so this loads the second program.
    command = std::string(TARVIDONIX_PROGRAM) + " info --load '" + dir.file("multi.nki") + "' --preset 1 > '" + out +
              "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("out.txt");
    text = dir.read("out.txt");
    EXPECT_NE(text.find("Second & >Last< \"x\" 'y' Z"), std::string::npos) << text;

    // Loading preset 1 directly gives the second program, which has only its soft zone left.
    const Preset& p = load(dir.read("multi.nki"), "multi2.nki", 1);
    EXPECT_EQ(p.zoneCount, 1);
}

TEST_F(Kontakt, TheBrowserListsProgramsInFileOrder)
{
    KontaktProgramLayout second = twoZoneProgram();
    second.name = "B & C";
    dir.write("two.nki", kontaktFile(kontaktXml({twoZoneProgram(), second}, 2), 2, true));
    // The browser's reader is the one registered for the ".nki" extension.
    PresetListFunction read = nullptr;
    for (const PresetListType& t : presetListTypes())
        if (std::string(t.extension) == ".nki")
            read = t.read;
    ASSERT_NE(read, nullptr);
    std::vector<BrowserPreset> list;
    ASSERT_TRUE(read(dir.file("two.nki"), list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].number, 0u);
    // Numbers are stored from zero, but the shown name carries a three-digit number counted from
    // one, then two spaces.
    EXPECT_EQ(list[0].name, "001  Two Zones");
    EXPECT_EQ(list[1].number, 1u);
    EXPECT_EQ(list[1].name, "002  B & C");
    // A file that holds no program lists nothing.
    dir.write("empty.nki", kontaktFile("<?xml version=\"1.0\"?><K2_Container/>", 2, true));
    EXPECT_FALSE(read(dir.file("empty.nki"), list));
}

TEST_F(Kontakt, RenderLoadsAProgramByItsPosition)
{
    KontaktProgramLayout loudOnly = twoZoneProgram();
    loudOnly.name = "Loud only";
    // The only zone uses the 882 Hz stereo sample rooted at 60, so key 60 plays 882 Hz.
    loudOnly.zones = {{0, zoneValues(0, 127, 0, 127, 60, "stereo.wav")}};
    dir.write("multi.nki", kontaktFile(kontaktXml({twoZoneProgram(), loudOnly}, 2), 2, true));
    // One note, key 60 at velocity 100, held for a second.
    const std::string song = std::string("MThd") + be32(6) + be16(0) + be16(1) + be16(480) + "MTrk" + be32(9) +
                             std::string("\x00\x90\x3c\x64\x87\x40\xff\x2f\x00", 9);
    dir.write("song.mid", song);
    // The ":1" after the file picks program 1 (counted from zero), the loud-only one, for part 1.
    const std::string command = std::string(TARVIDONIX_PROGRAM) + " render --part '1=" + dir.file("multi.nki") +
                                ":1' --tail 0 '" + dir.file("song.mid") + "' -o '" + dir.file("out.wav") + "' > '" +
                                dir.file("log.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("log.txt");
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.file("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // libsndfile returns frames interleaved, so every channels-th value from the start is the left
    // channel.
    std::vector<float> frames(size_t(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<float> left;
    for (size_t i = 0; i < frames.size(); i += size_t(info.channels))
        left.push_back(frames[i]);
    ASSERT_GE(left.size(), 36000u);
    // The second program's 882 Hz sample at its root key; the first would
    // have played 441 Hz.
    EXPECT_NEAR(peakHz(spectrum(left, 2048), 100, 4000), 882.0, 3.0);
}

// The hostile files: each would once have crashed, hung or played wrongly.

TEST_F(Kontakt, AStreamThatInflatesWithoutEndIsCapped)
{
    // About 80 MiB of spaces after a valid program, in a few hundred
    // kilobytes of stream.
    std::string xml = kontaktXml({twoZoneProgram()}, 2);
    // zlib at compression level 9 builds a stream that inflates far beyond the reader's cap.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::string packed;
    std::string block(1 << 20, ' ');
    std::vector<unsigned char> out(1 << 16);
    // The input is deflated with the given flush. Output is drained in 64 KiB pieces for as long
    // as a piece fills the buffer completely, since a full buffer may mean more output is waiting.
    auto feed = [&](const std::string& data, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = uInt(data.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(xml, Z_NO_FLUSH);
    // 80 blocks of 1 MiB of spaces. Only the last block finishes the stream.
    for (int i = 0; i < 80; ++i)
        feed(block, i == 79 ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    // Under 1 MiB on disk, although the stream inflates to over 80 MiB.
    ASSERT_LT(packed.size(), size_t(1) << 20);
    // A 170-byte zeroed header with "Kon2" at bytes 20 to 23, which is enough for the reader to
    // take a Kontakt 2 stream.
    std::string header(170, '\0');
    header.replace(20, 4, "Kon2");
    const std::string file = header + packed;

    std::string text;
    int code = 0;
    EXPECT_EQ(kontaktText(file, text, code), KontaktTextResult::Incomplete);
    // The reader stops at exactly kKontaktMaxInflatedBytes and returns what it has.
    EXPECT_EQ(text.size(), kKontaktMaxInflatedBytes);

    // What fitted still loads, and the user hears why the rest did not.
    const Preset& p = load(file);
    // The program's XML lies at the start of the capped text, so both zones still load.
    EXPECT_EQ(p.zoneCount, 2);
    bool told = false;
    for (const std::string& problem : rig.problems())
        told |= problem.find("Incomplete Kontakt File: ERROR -5") != std::string::npos;
    EXPECT_TRUE(told);
}

TEST_F(Kontakt, DamagedStreamsAreRefusedOrLoadedAsFarAsTheyGo)
{
    const std::string good = kontaktFile(kontaktXml({twoZoneProgram()}, 2), 2, true);
    std::string text;
    int code = 0;
    // Cut short: what was inflated is kept.
    EXPECT_EQ(kontaktText(good.substr(0, good.size() - 40), text, code), KontaktTextResult::Incomplete);
    EXPECT_EQ(code, Z_BUF_ERROR);
    EXPECT_FALSE(text.empty());
    // Garbage after the header.
    std::string garbage = good;
    // Every byte after the 170-byte header is overwritten with a running pattern, so no valid
    // deflate stream is left.
    for (size_t i = 170; i < garbage.size(); ++i)
        garbage[i] = char(i * 7);
    EXPECT_EQ(kontaktText(garbage, text, code), KontaktTextResult::Unknown);
    // Nothing after the header.
    EXPECT_EQ(kontaktText(good.substr(0, 170), text, code), KontaktTextResult::Unknown);
}

// Each form's own centre: Kontakt 1 writes a centred zone as 0.5, the later
// forms as 0. A kit of centred zones must play centred in every form.
TEST_F(Kontakt, ZonePanIsReadAgainstItsFormsCentre)
{
    // pan is the expected zone pan in tenths of a percent, with 0 as centre.
    struct Case {
        int version;
        const char* zonePan;
        int pan; // tenths of a percent, 0 centre
    };
    // Kontakt 1 values are read as (v - 0.5) * 1000: 0.5 gives 0, 1.0 gives 500 and 0.0 gives
    // -500. Kontakt 2 and 3 values are read as v * 1000: 0.5 gives 500.
    for (const Case& c : {Case{1, "0.5", 0}, Case{1, "1.0", 500}, Case{1, "0.0", -500}, Case{2, "0", 0},
                          Case{3, "0.5", 500}}) {
        KontaktProgramLayout p = twoZoneProgram();
        // The group carries no values, so only the zone's pan reaches the result.
        p.groups = {{"Main", 0, {}, ""}};
        p.zones = {{0, zoneValues(0, 127, 0, 127, 60, "mono.wav", {{"zonePan", c.zonePan}})}};
        const Preset& preset = loadPrograms({p}, c.version);
        ASSERT_EQ(preset.zoneCount, 1);
        EXPECT_EQ(preset.zones[0].pan, c.pan) << "Kontakt " << c.version << " zonePan " << c.zonePan;
    }
}

// A later Kontakt says which it is, where it was refused and where the
// program reports that nothing loaded.
TEST_F(Kontakt, LaterVersionsAreRefusedByName)
{
    std::string k4 = kontaktFile(kontaktXml({twoZoneProgram()}, 2), 2, true);
    // Only the version tag is changed. The stream is still a valid Kontakt 2 stream, so the
    // refusal comes from the tag alone.
    k4.replace(20, 4, "Kon4");
    std::string container(64, '\0');
    // 64 zero bytes with "hsin" at bytes 12 to 15 are enough to be taken for the later container.
    container.replace(12, 4, "hsin");
    for (const auto& [bytes, said] : {std::pair{k4, std::string("a Kontakt 4 instrument")},
                                      std::pair{container, std::string("version 4.2 or later")}}) {
        dir.write("later.nki", bytes);
        EXPECT_FALSE(rig.load(dir.file("later.nki"), 0, 0));
        bool told = false;
        for (const std::string& problem : rig.problems())
            told |= problem.find(said) != std::string::npos;
        EXPECT_TRUE(told) << said;
        // whyNotRead gives the same explanation for the file without loading it.
        EXPECT_NE(whyNotRead(dir.file("later.nki")).find(said), std::string::npos);
    }
    // A file that is no instrument at all gets a general sentence.
    EXPECT_EQ(whyNotRead(dir.file("mono.wav")), "not an instrument file this version reads");
}

TEST(KontaktText, EncodedPathsAreBoundedByTheValueAndThePathRecord)
{
    // Lengths that run past the value: nothing is read beyond it.
    for (const std::string& hostile : {std::string("@d999abc"), std::string("@f0999"), std::string("@F00000999000x"),
                                       std::string("@v999C:"), std::string("@d00"), std::string("@0"),
                                       std::string("@f"), std::string("@")}) {
        const std::string decoded = decodeKontaktPath(hostile);
        // Whatever a token claims, the decoded path is never longer than the value it came from.
        EXPECT_LE(decoded.size(), hostile.size()) << hostile;
    }
    // Thousands of parent steps and folders stop at the path record's size.
    std::string many = "@" + std::string(5000, 'b');
    for (int i = 0; i < 500; ++i)
        many += "d010abcdefghij";
    EXPECT_EQ(decodeKontaktPath(many).size(), kKontaktMaxPathBytes);
}

TEST_F(Kontakt, AZoneInSeveralGroupsJoinsEachOfThem)
{
    KontaktProgramLayout p;
    p.name = "Twice";
    // Groups a, b and c share index 0 and only a sets a volume. The zone naming group 7 matches no
    // group and is dropped.
    p.groups = {{"a", 0, {{"volume", "0.5"}}, ""}, {"b", 0, {}, ""}, {"c", 0, {}, ""}, {"other", 1, {}, ""}};
    p.zones = {{0, zoneValues(60, 60, 0, 127, 60, "mono.wav")}, {7, zoneValues(61, 61, 0, 127, 60, "mono.wav")}};
    const Preset& preset = loadPrograms({p, twoZoneProgram()});
    // Three groups share index 0; the zone naming group 7 has none.
    ASSERT_EQ(preset.zoneCount, 3);
    int quiet = 0;
    for (int i = 0; i < preset.zoneCount; ++i) {
        EXPECT_EQ(preset.zones[i].keyLow, 60);
        // The comparison adds 0 or 1, counting zones below 0.75: only the copy from group a.
        quiet += preset.zones[i].volume < 0.75f;
    }
    EXPECT_EQ(quiet, 1);
}

TEST_F(Kontakt, ZonesMultipliedByGroupsAreCapped)
{
    // 300 groups sharing one index, 300 zones naming it: 90000 zones asked for.
    KontaktProgramLayout p;
    p.name = "Many";
    // 300 groups times 300 zones would be 90000 zones. The count stops at 65536 and a note reports
    // it.
    for (int g = 0; g < 300; ++g)
        p.groups.push_back({"g", 0, {}, ""});
    for (int z = 0; z < 300; ++z)
        p.zones.push_back({0, zoneValues(0, 127, 0, 127, 60, "mono.wav")});
    const Preset& preset = loadPrograms({p, twoZoneProgram()});
    EXPECT_EQ(preset.zoneCount, 65536);
    EXPECT_TRUE(hasNoteStarting("zones beyond 65536 left out"));
}

TEST_F(Kontakt, EndAndLoopPointsAreClampedToTheSample)
{
    struct Case {
        const char* label;
        KontaktValues values;
        // An end equal to the sample length counts as not set; see the check below.
        int end;       // expected zone end, 0 when not set
        int start;     // expected start offset
        bool loop;
        int loopStart, loopEnd;
    };
    // mono.wav has 4000 frames. A loop is cut at the sample's end or at a shortened end, whichever
    // comes first. A loop starting past the sample, a negative loop or a start past the sample
    // turns it off. An end before the start becomes start + 1, which is 501.
    const Case cases[] = {
        {"end past the sample", {{"sampleEnd", "999999"}}, 0, 0, false, 0, 0},
        {"loop past the sample", {{"loopStart", "3000"}, {"loopLength", "999999"}}, 0, 0, true, 3000, 4000},
        {"loop starting past the sample", {{"loopStart", "9000"}, {"loopLength", "10"}}, 0, 0, false, 0, 0},
        {"negative loop", {{"loopStart", "-50"}, {"loopLength", "-10"}}, 0, 0, false, 0, 0},
        {"start past the sample", {{"sampleStart", "50000"}}, 0, 0, false, 0, 0},
        {"loop past a shortened end", {{"sampleEnd", "2000"}, {"loopStart", "1000"}, {"loopLength", "5000"}}, 2000, 0,
         true, 1000, 2000},
        {"end before start", {{"sampleStart", "500"}, {"sampleEnd", "-7"}}, 501, 500, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KontaktProgramLayout p;
        p.name = "Clamp";
        p.groups = {{"g", 0, {}, ""}};
        p.zones = {{0, zoneValues(0, 127, 0, 127, 60, "mono.wav", c.values)}};
        const Preset& preset = loadPrograms({p, twoZoneProgram()});
        ASSERT_EQ(preset.zoneCount, 1);
        const Zone& z = preset.zones[0];
        const Sample& s = rig.sampleOf(z);
        // An end of 0 and an end equal to the sample length both mean "not set" and both compare
        // as 0.
        EXPECT_EQ(z.end == 0 || z.end == s.frames ? 0 : z.end, c.end);
        EXPECT_EQ(z.startOffset, c.start);
        EXPECT_EQ(z.loopMode == kLoopContinuous, c.loop);
        if (c.loop) {
            EXPECT_EQ(z.loopStart, c.loopStart);
            EXPECT_EQ(z.loopEnd, c.loopEnd);
            // The sample's own loop points must also stay inside its frames.
            EXPECT_LE(s.loopEnd, s.frames);
            EXPECT_LT(s.loopStart, s.loopEnd);
        }
        // And it plays without reading past the data.
        rig.note(60, 2048);
    }
}

TEST_F(Kontakt, SampleFilesThatAreNoUsableWavesAreLeftOut)
{
    // A folder named like a WAV file must be refused as a sample.
    std::filesystem::create_directories(dir.path() / "folder.wav");
    std::string silentData(400, '\0');
    dir.write("nochannels.wav", wavFile(riffChunk("fmt ", wavFmt(1, 0, 44100, 16)) + riffChunk("data", silentData)));
    // The fmt chunk arguments give format tag, channels, rate and bits. These files have zero
    // channels, 4 bits, and format tag 2, which is ADPCM in the WAV standard.
    dir.write("fourbits.wav", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 4)) + riffChunk("data", silentData)));
    dir.write("adpcm.wav", wavFile(riffChunk("fmt ", wavFmt(2, 1, 44100, 16)) + riffChunk("data", silentData)));
    dir.write("extensible-adpcm.wav",
              wavFile(riffChunk("fmt ", wavFmtExtensible(2, 1, 44100, 16)) + riffChunk("data", silentData)));
    // A data chunk claiming far more than the file holds plays what is there.
    dir.write("long.wav", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", silentData, 1u << 30)));
    KontaktProgramLayout p;
    p.name = "Bad samples";
    p.groups = {{"g", 0, {}, ""}};
    int key = 0;
    for (const char* file : {"folder.wav", "nochannels.wav", "fourbits.wav", "adpcm.wav", "extensible-adpcm.wav",
                             "missing.wav", "long.wav"})
        p.zones.push_back({0, zoneValues(key, key, 0, 127, 60, file)}), ++key;
    const Preset& preset = loadPrograms({p, twoZoneProgram()});
    ASSERT_EQ(preset.zoneCount, 1);
    EXPECT_EQ(preset.zones[0].keyLow, 6);
    // 400 data bytes in 16-bit mono are 200 frames: only what the file holds is kept.
    EXPECT_EQ(rig.sampleOf(preset.zones[0]).frames, 200);
    EXPECT_TRUE(hasNoteStarting("sample file missing or unreadable: folder.wav"));
    EXPECT_TRUE(hasNoteStarting("sample file missing or unreadable: missing.wav"));
}

TEST_F(Kontakt, TagsAndValuesLongerThanTheirBoundsAreCut)
{
    KontaktProgramLayout p;
    // A 5000-character program name and long group names and values must all load without
    // overrunning the reader's fixed bounds.
    p.name = std::string(5000, 'n');
    p.groups = {{std::string(3000, 'g'), 0, {{"tune", std::string(9000, '1')}}, ""}};
    // A file_ex value of '@' followed by 1990 parent steps.
    p.zones = {{0, zoneValues(0, 127, 0, 127, 60, "mono.wav", {{"file_ex", "@" + std::string(1990, 'b')}})}};
    const Preset& preset = loadPrograms({p, twoZoneProgram()});
    EXPECT_LE(std::string(preset.name).size(), 256u);
    // The cut file_ex still replaced "file": thousands of parent steps that
    // lead nowhere, given up on without a long search.
    EXPECT_EQ(preset.zoneCount, 0);
}

} // namespace
} // namespace tv::test
