// The bank text: its exact layout, the reading rules with their clamps, the
// restore behind set-chunk (files loaded, settings kept), get-chunk and
// set-chunk as a host calls them, and the renderer's --bank / --save-bank.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/SmfBuilder.h"
#include "plugin/vst2/Instance.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "state/BankKeeper.h"
#include "state/BankText.h"
#include "support/HostAudio.h"
#include "support/ModuleCopy.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

// Passed to posix_spawn in runProgram, so the renderer inherits the test's environment.
extern char** environ;

namespace tv::test {
namespace {

using namespace vst2;

// ---------------------------------------------------------------- helpers

std::string lines(std::initializer_list<std::string> each)
{
    // Ends every line with CR LF, the line end the written bank uses. An empty list gives an empty
    // string.
    std::string out;
    for (const std::string& line : each)
        out += line + "\r\n";
    return out;
}

std::string globalBlock(int hq = 2, int size = 65536, int preload = 0, int precache = 1)
{
    // The GLOBAL block as a writer emits it. Every value is at its default except the four
    // arguments. The defaults hq = 2, size = 65536, preload = 0 and precache = 1 are what a fresh
    // Engine writes, as DefaultStateIsWrittenInFull checks.
    return lines({"*GLOBAL {", "\t*Version 777", "\t*MasterLevel -6.00", "\t*HQResampling " + std::to_string(hq),
                  "\t*GeneralMidiLoad 0", "\t*ReceiveProgramChanges 1", "\t*PolyphonyLimiter 0",
                  "\t*VelocitySensitivity 1000", "\t*SmoothVolumeController 20", "\t*SmoothCrossfadeController 50",
                  "\t*StreamingSize " + std::to_string(size), "\t*StreamingPreload " + std::to_string(preload),
                  "\t*StreamingPrecache " + std::to_string(precache), "}"});
}

// A whole text: the global block and the 16 part sections, `parts[k]` the
// lines of part k + 1 (each "\t*..." with its CR LF).
std::string bankText(const std::string& global, const std::vector<std::string>& parts)
{
    std::string out = global;
    for (int k = 0; k < 16; ++k)
        out += "*PART" + std::to_string(k + 1) + " {\r\n" + (size_t(k) < parts.size() ? parts[size_t(k)] : "") + "}\r\n";
    // The text ends with one extra CR LF after the last section's closing brace.
    return out + "\r\n";
}

// An engine with its keeper, reading texts the way a restore does, without
// loading files.
struct Parsed {
    BankKeeper keeper;
    // Held by pointer because a new Engine is made for each Parsed and is only reached through
    // *engine.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();

    void parse(std::string_view text)
    {
        // parseBank reads from keeper.bankText, so the text is copied in before the engine is
        // reset and parsed.
        keeper.bankText.assign(text.data(), text.size());
        resetForBank(*engine);
        parseBank(keeper, *engine);
    }
    std::string write()
    {
        // writeBank replaces keeper.bankText with the engine's state. The view is copied into a
        // string so a later write cannot change what was returned.
        writeBank(keeper, *engine);
        return std::string(keeper.bankText.view());
    }
};

// The lines of one part's section in a written text.
std::string section(const std::string& text, int part)
{
    // The " {" after the number keeps part 1 from matching the headers of parts 10 to 16.
    const std::string head = "*PART" + std::to_string(part) + " {\r\n";
    const size_t from = text.find(head);
    if (from == std::string::npos)
        return "<no section>";
    const size_t start = from + head.size();
    // The body runs up to the next "}\r\n". For "*PART1 {\r\n\t*Out 2\r\n}\r\n", section(text, 1)
    // gives "\t*Out 2\r\n".
    return text.substr(start, text.find("}\r\n", start) - start);
}

// A 16-bit mono WAV at 44100 Hz: a tone that never repeats exactly, so
// differences in playback position show.
std::string toneWav(int frames, double hz)
{
    std::string data;
    for (int i = 0; i < frames; ++i)
        data += le16(uint16_t(int16_t(std::lround(12000.0 * std::sin(2 * M_PI * hz * i / 44100.0)))));
    // PCM format 1, one channel, 44100 Hz, 16 bits.
    return wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data));
}

// Every part setting from PatchStreaming to NoFilter with a value other than
// its default, in written order; `mute`, `solo`, `out` and `channel` vary.
std::string everySetting(bool mute, bool solo, int out, int channel)
{
    // The trailing blanks on some of these lines belong to the written format.
    // EverySettingIsWrittenInItsFormatAndReadBack compares the written text byte for byte, so they
    // must come back exactly.
    std::string s = lines({"\t*PatchStreaming 0 ", "\t*NoteOffMode 2 ", "\t*OneShotMode 1 ", "\t*AdvImport.MemAlloc 64 MB",
                           "\t*AdvImport.Dynamic 3", "\t*AdvImport.Length 2.500", "\t*AdvImport.VelL 10 ",
                           "\t*AdvImport.VelH 100 ", "\t*AdvImport.KeyL 21 ", "\t*AdvImport.KeyH 108 ",
                           "\t*AdvImport.Filter 1 ", "\t*AdvImport.Env 1 ", "\t*AdvImport.Tune 1 ", "\t*AdvImport.Mod 1 ",
                           "\t*AdvImport.Vol 1 ", "\t*AdvImport.Pan 1 ", "\t*AdvImport.ProgChange 1 ",
                           "\t*AdvImport.IgnoreLoop 1 ", "\t*AdvImport.KeySwitch 1 ", "\t*AdvImport.CtrlSwitch 1 ",
                           "\t*AdvImport.NoteOffSwitch 1 ", "\t*voiceoptions.Poly 8 ", "\t*voiceoptions.KillMode 3 ",
                           "\t*voiceoptions.FadeTime 25 "});
    // Mute and Solo are flags written without a value, each at its fixed place in the written
    // order.
    if (mute)
        s += "\t*Mute\r\n";
    // MidiChannel is 1-based in the text, while the engine stores it from 0.
    s += lines({"\t*Out " + std::to_string(out), "\t*MidiChannel " + std::to_string(channel), "\t*VolGain -3.5 dB",
                "\t*Panning 25.5 %", "\t*MidiTransp -12", "\t*Transp +7", "\t*Tune -15", "\t*Attack 0.250 sec.",
                "\t*Hold 0.125 sec.", "\t*Decay 1.500 sec.", "\t*Sustain -6.0 dB", "\t*Release 0.750 sec",
                "\t*Velocity 1.500", "\t*DrumMode 1", "\t*ModOff 2", "\t*XFade 100 samples", "\t*PitchBend 12",
                "\t*ModFreq 4.25000 Hz", "\t*ModDelay 0.500 sec.", "\t*ModPitch 50 cents", "\t*ModVol +3.5 dB",
                "\t*ModAttack 0.300 sec."});
    if (solo)
        s += "\t*Solo\r\n";
    s += lines({"\t*Cutoff 1200 Hz", "\t*Resonance 6.50 dB", "\t*FilterAttack 0.010 sec.", "\t*FilterHold 0.020 sec.",
                "\t*FilterDecay 0.030 sec.", "\t*FilterSustain 0.500", "\t*FilterRelease 0.040 sec",
                "\t*FilterDepth -0.500", "\t*FilterVel 0.250", "\t*FilterVelStart 0.125", "\t*NoFilter 1"});
    return s;
}

// Every global setting away from its default.
const std::string kEveryGlobal = lines(
    {"*GLOBAL {", "\t*Version 777", "\t*MasterLevel -3.50", "\t*HQResampling 1", "\t*GeneralMidiLoad 1",
     "\t*ReceiveProgramChanges 0", "\t*PolyphonyLimiter 64", "\t*VelocitySensitivity 1500",
     "\t*SmoothVolumeController 30", "\t*SmoothCrossfadeController 70", "\t*StreamingSize 131072",
     "\t*StreamingPreload 0", "\t*StreamingPrecache 0", "\t*MidiFilter[7] 1", "\t*MidiFilter[127] 1", "}"});

// ---------------------------------------------------------------- layout

TEST(BankText, DefaultStateIsWrittenInFull)
{
    Parsed b;
    // Nothing has been read yet, so the text comes only from the engine's defaults.
    EXPECT_EQ(b.write(), bankText(globalBlock(), {}));
    // A fresh engine writes the same as one restored from nothing.
    b.parse("");
    // Parsing an empty text must leave the engine in the same state a new one has.
    EXPECT_EQ(b.write(), bankText(globalBlock(), {}));
}

TEST(BankText, EverySettingIsWrittenInItsFormatAndReadBack)
{
    // Part 1 has a file, an original path, a preset and bank mode, then every setting. It is both
    // muted and soloed, on output 3 and channel 10.
    const std::string part1 = lines({"\t*OrygFile /orig/Piano.sf2", "\t*FilePath /banks/Grand Piano.sf2",
                                     "\t*PresetNr 4", "\t*PresetName Grand Piano", "\t*BankMode"})
        + everySetting(true, true, 3, 10);
    // Part 2 is linked to part 1 and therefore names no file of its own.
    const std::string part2 = lines({"\t*PresetNr 2", "\t*LinkedPart 1 ", "\t*Tune +3"});
    const std::string text = bankText(kEveryGlobal, {part1, part2});

    Parsed a;
    a.parse(text);
    // A byte-for-byte round trip pins down the order, the number formats and the trailing blanks
    // of every key.
    EXPECT_EQ(a.write(), text);

    // The units behind the text.
    const Engine& e = *a.engine;
    const Part& p = e.parts[0];
    // MasterLevel -3.50 becomes a linear gain of 2^(-3.5/6), about 0.667. 6 dB counts as a factor
    // of 2.
    EXPECT_FLOAT_EQ(e.masterGain, std::exp2(-3.5f / 6));
    // Channel 10 in the text is stored from 0, as 9.
    EXPECT_EQ(e.midiChannel[0], 9);
    // Decibels and percentages are stored in tenths: VolGain -3.5 dB is -35, Panning 25.5 % is 255
    // and ModVol +3.5 dB is 35.
    EXPECT_EQ(p.VolGain, -35);
    EXPECT_EQ(p.Panning, 255);
    EXPECT_EQ(p.ModVol, 35);
    // Sustain -6.0 dB is kept as the linear level 0.5.
    EXPECT_FLOAT_EQ(p.Sustain, 0.5f);
    EXPECT_STREQ(p.FilePath, "/banks/Grand Piano.sf2");
    // Reading a value for a setting also sets its Override flag. These flags are what make the
    // writer emit the setting.
    EXPECT_TRUE(p.AttackOverride && p.FilterVelStartOverride && p.ModOffOverride && p.AdvImport.VelOverride
                && p.AdvImport.KeyOverride && p.voiceoptions.FadeTimeOverride);
    // blocked follows mute and solo together. Part 1 is blocked because it is muted even though it
    // is soloed. Part 2 is blocked because another part is soloed.
    EXPECT_EQ(e.blocked[0], 1); // soloed and muted
    EXPECT_EQ(e.blocked[1], 1); // not soloed while another part is
    EXPECT_EQ(e.parts[1].LinkedPart, 1);

    // Reading the written text again gives back every setting, not only
    // the same text.
    Parsed b;
    // memcmp compares every byte of each Part, so any field that the text fails to carry shows up
    // here.
    b.parse(a.write());
    for (int k = 0; k < kMidiParts; ++k)
        EXPECT_EQ(std::memcmp(&a.engine->parts[k], &b.engine->parts[k], sizeof(Part)), 0) << "part " << k + 1;
    EXPECT_EQ(std::memcmp(a.engine->midiChannel, b.engine->midiChannel, sizeof e.midiChannel), 0);
    EXPECT_EQ(std::memcmp(a.engine->MidiFilter, b.engine->MidiFilter, sizeof e.MidiFilter), 0);

    // A linked part writes no file of its own, whatever its record holds.
    a.engine->parts[1].BankMode = 1;
    std::strcpy(a.engine->parts[1].FilePath, "/x.sf2");
    EXPECT_EQ(section(a.write(), 2), part2);
}

// Parts holding instruments: the preset name, WaveRoot and the collection
// lines come from what is loaded.
TEST(BankText, LoadedInstrumentDecidesNameWaveRootAndCollectionLines)
{
    // Each case puts instrument slot 3, with two presets, on part 3. The presets are Cellos and
    // Violins, and Violins has bank 5 and program 7. The loaded preset's name replaces the stored
    // one unless the load reported kLoadPresetNotFound or PresetNr is past presetCount. Collection
    // lines need a .col path in either case and a preset number in range, and the program is
    // written one higher, 7 as 8. WaveRoot is written for a non-zero root, except on a linked
    // part.
    struct Case {
        const char* name;
        const char* path;
        int presetNr, loadStatus, waveRoot, linked;
        std::string expected;
    } cases[] = {
        {"collection preset", "/c/Strings.COL", 1, 0, 0, 0,
         lines({"\t*PresetNr 1", "\t*PresetName Violins", "\t*CollectionMidiBank 5", "\t*CollectionMidiProgram 8"})},
        {"preset not found by name", "/c/Strings.col", 1, kLoadPresetNotFound, 0, 0,
         lines({"\t*PresetNr 1", "\t*PresetName Stored", "\t*CollectionMidiBank 5", "\t*CollectionMidiProgram 8"})},
        {"preset number past the presets", "/c/Strings.col", 7, 0, 0, 0,
         lines({"\t*PresetNr 7", "\t*PresetName Stored"})},
        {"not a collection", "/c/Strings.sf2", 0, 0, 0, 0, lines({"\t*PresetName Cellos"})},
        {"sample placed on a key", "/c/Strings.sf2", 0, 0, 64, 0, lines({"\t*WaveRoot 64 ", "\t*PresetName Cellos"})},
        {"linked", "/c/Strings.sf2", 0, 0, 64, 1, lines({"\t*PresetName Cellos", "\t*LinkedPart 1 "})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed b;
        Engine& e = *b.engine;
        Instrument& in = e.instruments[3];
        std::strcpy(in.path, c.path);
        in.presetCount = 2;
        // Value-initialised, so every Preset field not set below is zero.
        in.presets = new Preset[2]();
        std::strcpy(in.presets[0].name, "Cellos");
        std::strcpy(in.presets[1].name, "Violins");
        in.presets[1].bank = 5;
        in.presets[1].program = 7;
        in.waveRoot = c.waveRoot;
        Part& p = e.parts[2];
        p.instrument = &in;
        p.PresetNr = c.presetNr;
        p.loadStatus = c.loadStatus;
        p.LinkedPart = c.linked;
        std::strcpy(p.PresetName, "Stored");
        std::strcpy(p.FilePath, c.path);
        // A linked part has no FilePath line, so its expected body starts without one.
        const std::string file = c.linked ? "" : "\t*FilePath " + std::string(c.path) + "\r\n";
        EXPECT_EQ(section(b.write(), 3), file + c.expected);
    }
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const Engine&, const BankKeeper&)> check;
    // Checked as a substring of the whole written text. An empty string skips the check.
    std::string written = "";    // appears in the text written afterwards
    std::string notWritten = ""; // does not
};

TEST(BankText, ReadingRules)
{
    const ReadCase cases[] = {
        {"empty text: defaults, streaming kept", "",
         [](const Engine& e, const BankKeeper&) {
             // The streaming values set before parsing (8192, 250 and 0) survive even an empty
             // text, while MasterLevel, HQResampling and the MIDI filter go back to their
             // defaults.
             EXPECT_EQ(e.StreamingSize, 8192);
             EXPECT_EQ(e.StreamingPreload, 250);
             EXPECT_EQ(e.StreamingPrecache, 0);
             EXPECT_EQ(e.MasterLevel, -6.0f);
             EXPECT_EQ(e.HQResampling, 2);
             for (int c = 0; c < 128; ++c)
                 ASSERT_EQ(e.MidiFilter[c], 0);
         },
         bankText(globalBlock(2, 8192, 250, 0), {})},
        {"output clamped", "*PART3\r\n\t*Out 20\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[2].Out, 16); }, "*PART3 {\r\n\t*Out 16\r\n}"},
        {"output 0 reads as 1", "*PART3\r\n\t*Out 0\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[2].Out, 1); }},
        {"channel in capitals, 0", "*PART4\r\n\t*MIDICHANNEL 0\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.midiChannel[3], 0); }, "*PART4 {\r\n\t*MidiChannel 1\r\n}"},
        {"old channel key", "*PART1\r\n\t*midiin 5\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.midiChannel[0], 4); }, "\t*MidiChannel 5\r\n"},
        {"channel of its own number is not written", "*PART5\r\n\t*MidiChannel 5\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.midiChannel[4], 4); }, "", "MidiChannel"},
        {"gain clamped", "*PART1\r\n\t*VolGain -200 dB\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].VolGain, -1440); }, "\t*VolGain -144.0 dB\r\n"},
        {"pan", "*PART1\r\n\t*Panning -25.0 %\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].Panning, -250); }, "\t*Panning -25.0 %\r\n"},
        {"old pan key", "*PART1\r\n\t*pangain -12.5\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].Panning, -250); }, "\t*Panning -25.0 %\r\n"},
        {"sustain in dB", "*PART1\r\n\t*Sustain -6.0 dB\r\n",
         [](const Engine& e, const BankKeeper&) {
             // -6.0 dB is read as the linear level 0.5. Reading any Sustain value also marks
             // Sustain as overridden.
             EXPECT_FLOAT_EQ(e.parts[0].Sustain, 0.5f);
             EXPECT_EQ(e.parts[0].SustainOverride, 1);
         },
         "\t*Sustain -6.0 dB\r\n"},
        {"sustain level 0", "*PART1\r\n\t*Sustain -2000 dB\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].Sustain, 0.0f); }, "\t*Sustain -99.7 dB\r\n"},
        {"sustain above full", "*PART1\r\n\t*Sustain 12\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].Sustain, 1.0f); }, "\t*Sustain 0.0 dB\r\n"},
        {"streaming size rounded down", "*GLOBAL\r\n\t*StreamingSize 100000\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.StreamingSize, 99328); }},
        {"streaming size at most 1 MB", "*GLOBAL\r\n\t*StreamingSize 5000000\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.StreamingSize, 1048576); }},
        {"streaming size negative", "*GLOBAL\r\n\t*StreamingSize -5000\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.StreamingSize, 0); }},
        {"MIDI filter", "*GLOBAL\r\n\t*MidiFilter[64] 0\r\n\t*MidiFilter[65] 1\r\n\t*MIDIFILTER[1] 7\r\n"
                        "\t*MidiFilter[128] 1\r\n\t*MidiFilter[064] 1\r\n\t*MidiFilter[-1] 1\r\n",
         [](const Engine& e, const BankKeeper&) {
             // Only 1 and 65 end up set. [64] 0 clears, and [1] 7 counts as set and is written
             // back as 1. [128], [064] and [-1] are ignored, being out of range or not in plain
             // decimal. Keys are matched in any case.
             for (int c = 0; c < 128; ++c)
                 EXPECT_EQ(e.MidiFilter[c], c == 1 || c == 65) << c;
         },
         "\t*MidiFilter[1] 1\r\n\t*MidiFilter[65] 1\r\n}"},
        {"part line before any section", "\t*Out 5\r\n\t*MasterLevel 3\r\n*PART2\r\n",
         [](const Engine& e, const BankKeeper&) {
             // Keys before any section header are dropped. A part key needs a *PART section, and a
             // global key needs *GLOBAL.
             for (int k = 0; k < 16; ++k)
                 EXPECT_EQ(e.parts[k].Out, 0);
             EXPECT_EQ(e.MasterLevel, -6.0f);
         }},
        {"global after a part", "*PART1\r\n\t*Out 3\r\n*GLOBAL\r\n\t*MasterLevel 0\r\n\t*Out 4\r\n",
         [](const Engine& e, const BankKeeper&) {
             // *GLOBAL may follow a part. Under it, Out is a part key and is ignored, so part 1
             // keeps 3. masterGain follows MasterLevel 0 as a gain of 1.
             EXPECT_EQ(e.MasterLevel, 0.0f);
             EXPECT_EQ(e.masterGain, 1.0f);
             EXPECT_EQ(e.parts[0].Out, 3);
         },
         "\t*MasterLevel +0.00\r\n"},
        {"keys of the other section are ignored", "*GLOBAL\r\n\t*Attack 1\r\n*PART1\r\n\t*HQResampling 0\r\n",
         [](const Engine& e, const BankKeeper&) {
             // A key valid only in the other kind of section is skipped rather than applied.
             EXPECT_EQ(e.HQResampling, 2);
             EXPECT_EQ(e.parts[0].AttackOverride, 0);
         }},
        {"a longer token is no key", "*PART2\r\n\t*Out 2\r\n*part1x\r\n\t*Out 3\r\n*PART17\r\n\t*Tune 9\r\n",
         [](const Engine& e, const BankKeeper&) {
             // *part1x and *PART17 are not headers, so the lines after them still belong to part
             // 2. Out 3 replaces Out 2 there, and Tune 9 is read.
             EXPECT_EQ(e.parts[1].Out, 3);
             EXPECT_EQ(e.parts[1].Tune, 9);
         }},
        {"pitch bend 2 is not written", "*PART1\r\n\t*PitchBend 2\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].PitchBend, 2); }, "", "PitchBend"},
        {"pitch bend 0 is", "*PART1\r\n\t*PitchBend 0\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].PitchBend, 0); }, "\t*PitchBend 0\r\n"},
        {"file path trimmed", "*PART1\r\n\t*FilePath    /a b/c.sf2   \r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_STREQ(e.parts[0].FilePath, "/a b/c.sf2"); },
         "\t*FilePath /a b/c.sf2\r\n"},
        {"file path cut at a TAB", "*PART1\r\n\t*FilePath /a/b.sf2\tjunk\r\n\t*OrygFile \t /o.gig\r\n",
         [](const Engine& e, const BankKeeper&) {
             // A TAB ends a path value. Blanks and TABs before the value are skipped, so
             // "\t*OrygFile \t /o.gig" reads as /o.gig.
             EXPECT_STREQ(e.parts[0].FilePath, "/a/b.sf2");
             EXPECT_STREQ(e.parts[0].OrygFile, "/o.gig");
         }},
        {"general MIDI mode", "*GLOBAL\r\n\t*ReceiveProgramChanges 0\r\n\t*generalmidimode 0\r\n",
         [](const Engine& e, const BankKeeper&) {
             // The old key generalmidimode, read after ReceiveProgramChanges 0, leaves both
             // GeneralMidiLoad and ReceiveProgramChanges at 1.
             EXPECT_EQ(e.GeneralMidiLoad, 1);
             EXPECT_EQ(e.ReceiveProgramChanges, 1);
         }},
        {"old preset keys", "*PART2\r\n\t*sf2presetnr 3\r\n\t*SF2PRESETNAME  Warm Pad \r\n",
         [](const Engine& e, const BankKeeper&) {
             // The old sf2 preset keys are read in any case. The name loses the blanks in front of
             // it but keeps its trailing one.
             EXPECT_EQ(e.parts[1].PresetNr, 3);
             EXPECT_STREQ(e.parts[1].PresetName, "Warm Pad ");
         }},
        {"negative preset number", "*PART2\r\n\t*PresetNr -4\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[1].PresetNr, 0); }},
        {"flags ignore their value", "*PART1\r\n\t*Mute 0\r\n\t*BankMode 0\r\n\t*AdvImport.Pan 0 \r\n",
         [](const Engine& e, const BankKeeper&) {
             // A flag is set by its key alone, whatever value follows. AdvImport.Pan is written
             // back as 1.
             EXPECT_EQ(e.parts[0].Mute, 1);
             EXPECT_EQ(e.parts[0].BankMode, 1);
             EXPECT_EQ(e.parts[0].AdvImport.Pan, 1);
         },
         "\t*BankMode\r\n\t*AdvImport.Pan 1 \r\n\t*Mute\r\n"},
        {"numbers: leading part, rounding, no leading dot",
         "*PART1\r\n\t*Attack .5 sec.\r\n\t*Transp 2.5\r\n\t*Tune -2.5\r\n\t*MidiTransp +3.4e1\r\n\t*Decay 1.25sec\r\n",
         [](const Engine& e, const BankKeeper&) {
             // Only the leading part of a number is read. ".5" has no digit before its dot and
             // reads as 0, yet still sets the override. 2.5 and -2.5 round away from zero to 3 and
             // -3 for whole-number keys. +3.4e1 gives 34, and "1.25sec" gives 1.25.
             const Part& p = e.parts[0];
             EXPECT_EQ(p.Attack, 0.0f);
             EXPECT_EQ(p.AttackOverride, 1);
             EXPECT_EQ(p.Transp, 3);
             EXPECT_EQ(p.Tune, -3);
             EXPECT_EQ(p.MidiTransp, 34);
             EXPECT_EQ(p.Decay, 1.25f);
         }},
        {"later line wins", "*PART1\r\n\t*Out 2\r\n*PART2\r\n*PART1\r\n\t*Out 5\r\n",
         [](const Engine& e, const BankKeeper&) { EXPECT_EQ(e.parts[0].Out, 5); }},
        {"collection pair and wave root kept by the keeper",
         "*PART6\r\n\t*CollectionMidiBank 129\r\n\t*CollectionMidiProgram 4\r\n\t*WaveRoot 300 \r\n",
         [](const Engine&, const BankKeeper& k) {
             // These three values are kept in the keeper rather than the engine. WaveRoot 300 is
             // clamped to 127.
             EXPECT_EQ(k.collectionBank[5], 129);
             EXPECT_EQ(k.collectionProgram[5], 4);
             EXPECT_EQ(k.waveRoot[5], 127);
         }},
        {"line ends of LF alone", "*PART1\n\t*Mute\n\t*Out 2\n\t*Solo\n",
         [](const Engine& e, const BankKeeper&) {
             // A line may end with LF alone. Flags and values are still split at it.
             EXPECT_EQ(e.parts[0].Mute, 1);
             EXPECT_EQ(e.parts[0].Out, 2);
             EXPECT_EQ(e.parts[0].Solo, 1);
         }},
        {"clamps", "*GLOBAL\r\n\t*MasterLevel 100\r\n\t*HQResampling 3\r\n\t*VelocitySensitivity 9000\r\n"
                   "\t*SmoothVolumeController -1\r\n\t*StreamingPrecache 2\r\n*PART1\r\n\t*ModPitch 1234.9 cents\r\n"
                   "\t*ModVol -3 dB\r\n\t*Cutoff 5 Hz\r\n\t*FilterDepth -2\r\n\t*LinkedPart 17 \r\n"
                   "\t*XFade 200000 samples\r\n\t*AdvImport.VelH 300 \r\n",
         [](const Engine& e, const BankKeeper&) {
             // Every value is held to its range: MasterLevel 100 to 96, HQResampling 3 to 2,
             // VelocitySensitivity 9000 to 6000, SmoothVolumeController -1 to 0, StreamingPrecache
             // 2 to 1, ModPitch 1234.9 to 1200, ModVol -3 to 0, Cutoff 5 to 20, FilterDepth -2 to
             // -1, LinkedPart 17 to 16, XFade 200000 to 100000 and VelH 300 to 127.
             EXPECT_EQ(e.MasterLevel, 96.0f);
             EXPECT_EQ(e.HQResampling, 2);
             EXPECT_EQ(e.VelocitySensitivity, 6000);
             EXPECT_EQ(e.SmoothVolumeController, 0);
             EXPECT_EQ(e.StreamingPrecache, 1);
             const Part& p = e.parts[0];
             EXPECT_EQ(p.ModPitch, 1200.0f);
             EXPECT_EQ(p.ModVol, 0);
             EXPECT_EQ(p.Cutoff, 20.0f);
             EXPECT_EQ(p.FilterDepth, -1.0f);
             EXPECT_EQ(p.LinkedPart, 16);
             EXPECT_EQ(p.XFade, 100000);
             EXPECT_EQ(p.AdvImport.VelH, 127);
         },
         "\t*ModPitch 1200 cents\r\n"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed b;
        // These streaming values are not the defaults, so the first case can show that a parse
        // keeps them. Each case starts from a new Parsed.
        b.engine->StreamingSize = 8192;
        b.engine->StreamingPreload = 250;
        b.engine->StreamingPrecache = 0;
        b.parse(c.text);
        c.check(*b.engine, b.keeper);
        const std::string written = b.write();
        if (!c.written.empty()) {
            EXPECT_NE(written.find(c.written), std::string::npos) << written;
        }
        if (!c.notWritten.empty()) {
            EXPECT_EQ(written.find(c.notWritten), std::string::npos) << written;
        }
    }
}

TEST(BankText, NumbersIgnoreTheLocale)
{
    // A host may switch the process to a locale with a decimal comma. One is
    // built for the test when the system has none installed.
    TempDir dir;
    // The name is copied at once, because a later setlocale call may overwrite the string this one
    // returns.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // localedef builds the locale into the temporary folder. LOCPATH points setlocale there for
    // that one call only.
    if (!comma && std::system(("localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1").c_str()) == 0) {
        setenv("LOCPATH", dir.path().c_str(), 1);
        comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        unsetenv("LOCPATH");
    }
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    // Makes sure a comma really is the decimal point, so the checks below test something.
    ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
    Parsed b;
    b.parse("*PART1\r\n\t*Attack 1.5\r\n*GLOBAL\r\n\t*MasterLevel -2.25\r\n");
    const std::string written = b.write();
    // The saved locale is put back right after writing and before any check, so the later tests do
    // not run with a decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // 1.5 must be read with its dot, and written back with dots, while the comma locale is in
    // effect.
    EXPECT_EQ(b.engine->parts[0].Attack, 1.5f);
    EXPECT_NE(written.find("\t*Attack 1.500 sec.\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\t*MasterLevel -2.25\r\n"), std::string::npos) << written;
}

// ---------------------------------------------------------------- restore

class Restore : public ::testing::Test {
protected:
    TempDir dir;
    BankKeeper keeper;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    // Built on *engine, so it must be declared after engine, since members are constructed in
    // declaration order.
    std::unique_ptr<PartLoader> loader = std::make_unique<PartLoader>(*engine);

    void restore(const std::string& text)
    {
        keeper.bankText.assign(text.data(), text.size());
        // Unlike Parsed::parse, this goes through restoreBank with a PartLoader, which also loads
        // the named files.
        restoreBank(keeper, *engine, *loader);
    }
    std::string write()
    {
        writeBank(keeper, *engine);
        return std::string(keeper.bankText.view());
    }
};

TEST_F(Restore, LoadsFilesKeepsSettingsAndLinksParts)
{
    // 4000 and 3000 frames of 16-bit mono, that is 8000 and 6000 bytes of samples.
    dir.write("a.wav", toneWav(4000, 440));
    dir.write("b.wav", toneWav(3000, 330));
    dir.write("nothing.txt", "this is no instrument file of any kind");
    // Both loaders would reset the overrides of a fresh load.
    engine->ClearBeforePatchLoad = 1;
    engine->ClearBeforeSampleLoad = 1;
    // Part 1 loads a.wav and part 2 names a missing file. Part 3 links to part 2, and part 4 to
    // part 1. Part 5 is b.wav on key 64, and part 6 a file that is no instrument. Parts 7 and 8
    // link to each other, and part 9 links to part 10, which links to part 1.
    const std::string text = bankText(
        globalBlock(),
        {lines({"\t*FilePath " + dir.file("a.wav"), "\t*PresetName a.wav", "\t*Attack 0.500 sec.", "\t*XFade 10 samples"}),
         lines({"\t*FilePath " + dir.file("gone.wav"), "\t*PresetName Lost", "\t*Out 4", "\t*Attack 0.250 sec."}),
         lines({"\t*LinkedPart 2 "}),
         lines({"\t*PresetName a.wav", "\t*LinkedPart 1 ", "\t*Cutoff 900 Hz"}),
         lines({"\t*FilePath " + dir.file("b.wav"), "\t*WaveRoot 64 ", "\t*PresetName b.wav"}),
         lines({"\t*FilePath " + dir.file("nothing.txt"), "\t*PresetNr 3", "\t*PresetName Kept", "\t*BankMode",
                "\t*Cutoff 500 Hz"}),
         lines({"\t*LinkedPart 8 "}), lines({"\t*LinkedPart 7 "}), lines({"\t*PresetName a.wav", "\t*LinkedPart 10 "}),
         lines({"\t*PresetName a.wav", "\t*LinkedPart 1 "})});
    restore(text);

    const Part* p = engine->parts;
    ASSERT_NE(p[0].instrument, nullptr);
    EXPECT_EQ(p[0].loadStatus, 0);
    EXPECT_EQ(p[0].AttackOverride, 1);
    EXPECT_EQ(p[0].Attack, 0.5f);
    EXPECT_EQ(p[0].XFade, 10);

    // A missing file leaves the part without an instrument but with all of its settings and its
    // path.
    EXPECT_EQ(p[1].instrument, nullptr); // missing: settings kept, status "not found"
    EXPECT_EQ(p[1].loadStatus, kLoadFileNotFound);
    EXPECT_EQ(p[1].Out, 4);
    EXPECT_EQ(p[1].Attack, 0.25f);
    EXPECT_STREQ(p[1].FilePath, dir.file("gone.wav").c_str());

    // A link to a part without an instrument gives no instrument, but the LinkedPart value stays
    // so it writes back.
    EXPECT_EQ(p[2].instrument, nullptr); // linked to the missing part; the link stays
    EXPECT_EQ(p[2].LinkedPart, 2);
    EXPECT_EQ(p[3].instrument, p[0].instrument);
    EXPECT_EQ(p[3].Cutoff, 900.0f);

    ASSERT_NE(p[4].instrument, nullptr); // placed on its key again
    EXPECT_EQ(p[4].instrument->waveRoot, 64);
    // Putting the one-sample instrument back on WaveRoot 64 narrows its first zone to that key,
    // with 64 as the root.
    const Zone& z = p[4].instrument->presets[0].zones[0];
    EXPECT_EQ(z.rootKey, 64);
    EXPECT_EQ(z.keyLow, 64);
    EXPECT_EQ(z.keyHigh, 64);

    EXPECT_EQ(p[5].instrument, nullptr); // an instrument file with nothing in it
    EXPECT_EQ(p[5].loadStatus, kLoadNothing);
    EXPECT_EQ(p[5].PresetNr, 3);
    EXPECT_EQ(p[5].BankMode, 1);
    EXPECT_EQ(p[5].CutoffOverride, 1);

    // The loop of parts 7 and 8 resolves to no instrument. The chain from part 9 through part 10
    // ends at part 1's instrument.
    EXPECT_EQ(p[6].instrument, nullptr); // a loop of links
    EXPECT_EQ(p[7].instrument, nullptr);
    EXPECT_EQ(p[8].instrument, p[0].instrument); // a chain of links
    EXPECT_EQ(p[9].instrument, p[0].instrument);
    // 2 * (4000 + 3000) = 14000 bytes. Linked parts share part 1's instrument and add nothing.
    EXPECT_EQ(engine->sampleMemoryBytes, 2 * (4000 + 3000));
    // Both busy flags must be back at 0 once restoreBank returns.
    EXPECT_EQ(keeper.busy, 0);
    EXPECT_EQ(engine->busy, 0);

    // What was restored writes back as it came.
    EXPECT_EQ(write(), text);

    // A second restore starts over: nothing of the first stays loaded.
    restore("");
    // An empty restore frees every instrument slot and brings sample memory back to 0.
    for (const Instrument& slot : engine->instruments)
        ASSERT_FALSE(slot.inUse());
    EXPECT_EQ(engine->sampleMemoryBytes, 0);
    EXPECT_EQ(write(), bankText(globalBlock(), {}));
}

// Ranges every restored value must be in, whatever the text said.
void expectSane(const Engine& e)
{
    // These bounds must hold after any input.
    EXPECT_TRUE(e.MasterLevel >= -96 && e.MasterLevel <= 96);
    EXPECT_TRUE(std::isfinite(e.masterGain) && e.masterGain > 0);
    EXPECT_TRUE(e.HQResampling >= 0 && e.HQResampling <= 2);
    EXPECT_TRUE(e.VelocitySensitivity >= 0 && e.VelocitySensitivity <= 6000);
    // StreamingSize must also be a multiple of 1024, matching the rounding down in ReadingRules
    // (100000 to 99328, which is 97 * 1024).
    EXPECT_TRUE(e.StreamingSize >= 0 && e.StreamingSize <= 1048576 && e.StreamingSize % 1024 == 0);
    EXPECT_TRUE(e.StreamingPreload >= 0 && e.StreamingPreload <= 1000000);
    for (int k = 0; k < kMidiParts; ++k) {
        SCOPED_TRACE(k);
        const Part& p = e.parts[k];
        EXPECT_TRUE(e.midiChannel[k] >= 0 && e.midiChannel[k] <= 15);
        EXPECT_TRUE(p.Out >= 0 && p.Out <= 16);
        EXPECT_TRUE(p.VolGain >= -1440 && p.VolGain <= 480);
        EXPECT_TRUE(p.Panning >= -1000 && p.Panning <= 1000);
        EXPECT_TRUE(p.LinkedPart >= 0 && p.LinkedPart <= 16);
        EXPECT_GE(p.PresetNr, 0);
        // FilePath holds at most 2047 characters and PresetName at most 255. EndsSaneAndPlayable
        // checks these limits with 5 MB values.
        EXPECT_LE(std::strlen(p.FilePath), 2047u);
        EXPECT_LE(std::strlen(p.PresetName), 255u);
        // -1 is allowed as the lower bound of PatchStreaming.
        EXPECT_TRUE(p.PatchStreaming >= -1 && p.PatchStreaming <= 1000000);
        EXPECT_TRUE(p.AdvImport.VelL >= 0 && p.AdvImport.VelH <= 127 && p.AdvImport.KeyL >= 0 && p.AdvImport.KeyH <= 127);
        EXPECT_TRUE(std::isfinite(p.AdvImport.Length));
        for (float v : {p.Attack, p.Hold, p.Decay, p.Release, p.ModDelay, p.ModAttack, p.FilterAttack, p.FilterHold,
                        p.FilterDecay, p.FilterRelease})
            EXPECT_TRUE(v >= 0 && v <= 60) << v;
        EXPECT_TRUE(p.Sustain >= 0 && p.Sustain <= 1);
        EXPECT_TRUE(p.Velocity >= 0 && p.Velocity <= 100);
        EXPECT_TRUE(p.ModFreq >= 0.001f && p.ModFreq <= 50);
        EXPECT_TRUE(p.ModPitch >= 0 && p.ModPitch <= 1200);
        EXPECT_TRUE(p.Cutoff >= 20 && p.Cutoff <= 20000);
        EXPECT_TRUE(p.Resonance >= 0 && p.Resonance <= 96);
        EXPECT_TRUE(p.FilterDepth >= -1 && p.FilterDepth <= 1);
        EXPECT_TRUE(p.FilterSustain >= 0 && p.FilterSustain <= 1);
    }
}

// An instance in this process, for what the plug-in interface does not show.
struct Rig {
    TempDir dir;
    std::unique_ptr<Instance> instance;
    // 32 output buffers of 256 frames each. outputs holds pointers into them, so they must not be
    // resized after the constructor.
    std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(32, std::vector<float>(256));
    std::vector<float*> outputs;

    Rig()
    {
        instance = std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so"));
        // Rate and block size are set before resume, so processing starts at 44100 Hz with
        // 256-frame blocks.
        instance->setSampleRate(44100);
        instance->setBlockSize(256);
        instance->resume();
        for (auto& b : buffers)
            outputs.push_back(b.data());
    }

    // Plays a note on every channel for a few blocks; the loudest sample.
    float playNotes()
    {
        EventList notes;
        // Note 60 at velocity 100 goes out on all 16 channels, so any part that can sound on any
        // channel is heard.
        for (int c = 0; c < 16; ++c)
            notes.add(midiEvent(0, 0x90 | c, 60, 100));
        instance->processEvents(notes.list());
        float loudest = 0;
        // Eight blocks of 256 frames. Every sample of every buffer must be finite, and the largest
        // absolute value is returned.
        for (int block = 0; block < 8; ++block) {
            instance->processReplacing(nullptr, outputs.data(), 256);
            for (const auto& b : buffers)
                for (float s : b) {
                    EXPECT_TRUE(std::isfinite(s));
                    loudest = std::max(loudest, std::fabs(s));
                }
        }
        return loudest;
    }
};

TEST(RestoreHostileText, EndsSaneAndPlayable)
{
    // A fixed seed, so the junk is the same on every run.
    std::mt19937 random(7);
    std::string junk(200000, '\0');
    for (char& c : junk)
        c = char(random());
    std::string starsAndKeys = "*PART1\r\n";
    for (int i = 0; i < 100000; ++i)
        starsAndKeys += i % 2 ? std::string("*Attack 1e308 *") : std::string("*\r\n*Out 99\r\n\0*", 15);
    std::string sections;
    for (int i = 0; i < 10000; ++i)
        sections += "*PART" + std::to_string(i % 16 + 1) + " {\r\n\t*Out " + std::to_string(i) + "\r\n\t*PresetNr "
            + std::to_string(i) + "\r\n}\r\n*GLOBAL\r\n\t*StreamingSize " + std::to_string(i * 1000) + "\r\n";
    // 5 MiB of 'a', far over both the FilePath and the PresetName limits.
    const std::string huge(5 << 20, 'a');
    // Infinities, NaN, 1e308 of either sign, a hex float and a subnormal, spread over global and
    // part keys.
    const std::string numbers =
        "*GLOBAL\r\n\t*MasterLevel 1e308\r\n\t*VelocitySensitivity -1e308\r\n\t*PolyphonyLimiter 1e308\r\n"
        "\t*StreamingSize +inf\r\n\t*MidiFilter[3] nan\r\n*PART1\r\n\t*Attack nan\r\n\t*Sustain +inf\r\n\t*VolGain -inf\r\n"
        "\t*Cutoff 1e308\r\n\t*AdvImport.Length 1e308\r\n\t*PatchStreaming 1e308\r\n\t*ModPitch -nan\r\n"
        "\t*AdvImport.VelL -1e308 \r\n\t*PresetNr 1e308\r\n\t*MidiChannel -1e308\r\n\t*ModFreq 0x1p-80\r\n"
        "\t*voiceoptions.FadeTime 1e308 \r\n\t*Panning 1e-320 %\r\n";

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"binary junk", junk},
        {"junk with keys", junk + "*PART2\r\n\t*Out 3\r\n" + junk},
        {"endless tokens and stars", starsAndKeys},
        {"a token of a million characters", "*PART1 *" + std::string(1 << 20, 'x') + "\r\n\t*Out 2\r\n"},
        {"10000 sections", sections},
        {"values of 5 MB", "*PART1\r\n\t*FilePath " + huge + "\r\n\t*PresetName " + huge + "\r\n\t*Out 2\r\n"},
        {"extreme numbers", numbers},
        {"no sections", "Out 3\r\nMasterLevel 5\r\n{ } { }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // setChunk reports every byte as taken, whatever the bytes hold.
        EXPECT_EQ(rig.instance->setChunk(c.text.data(), int(c.text.size()), false), int(c.text.size()));
        const Engine& e = *rig.instance->engine();
        expectSane(e);
        EXPECT_EQ(e.busy, 0);
        // Playing must give finite samples. The level itself may be 0.
        EXPECT_GE(rig.playNotes(), 0.0f);

        // What is written reads back to the same text.
        void* data = nullptr;
        // After one round trip the written text is a fixed point: restoring it and writing again
        // gives it back unchanged.
        const int bytes = rig.instance->getChunk(&data, false);
        const std::string first(static_cast<const char*>(data), size_t(bytes));
        rig.instance->setChunk(first.data(), int(first.size()), false);
        const int again = rig.instance->getChunk(&data, false);
        EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(again)), first);
    }

    Rig rig;
    const std::string text = "*PART1\r\n\t*FilePath " + huge + "\r\n\t*PresetName " + huge + "\r\n\t*Out 2\r\n";
    rig.instance->setChunk(text.data(), int(text.size()), false);
    const Part& p = rig.instance->engine()->parts[0];
    // The 5 MB values are cut to the field limits.
    EXPECT_EQ(std::string(p.FilePath), std::string(2047, 'a'));
    EXPECT_EQ(std::string(p.PresetName), std::string(255, 'a'));
    // The cut path names no file, so the load reports it as not found.
    EXPECT_EQ(p.loadStatus, kLoadFileNotFound);
    EXPECT_EQ(p.Out, 2); // reading goes on after the long values
}

TEST(RestoreHostileText, NothingOrGarbageLeavesDefaultParts)
{
    const std::string garbage = "\x01\xff garbage \x7f*\x80*";
    // A null pointer with 0 bytes, an empty text, a negative count and unreadable bytes: four ways
    // a host can hand over nothing usable.
    for (const auto& [data, bytes] : std::vector<std::pair<const char*, int>>{
             {nullptr, 0}, {"", 0}, {"*PART1", -5}, {garbage.data(), int(garbage.size())}}) {
        SCOPED_TRACE(bytes);
        Rig rig;
        rig.dir.write("a.wav", toneWav(20000, 440));
        // Part 1 gets a sample and output 3, so the instance plays audibly before the restore.
        ASSERT_TRUE(rig.instance->partLoader().loadSampleIntoPart(0, rig.dir.file("a.wav"), 0, false));
        rig.instance->engine()->parts[0].Out = 3;
        ASSERT_GT(rig.playNotes(), 0.01f);

        // After any of these inputs, every part must be back to no instrument and output 0, and
        // playing must be silent.
        rig.instance->setChunk(data, bytes, false);
        const Engine& e = *rig.instance->engine();
        for (int k = 0; k < kMidiParts; ++k) {
            EXPECT_EQ(e.parts[k].instrument, nullptr);
            EXPECT_EQ(e.parts[k].Out, 0);
        }
        EXPECT_EQ(e.busy, 0);
        EXPECT_EQ(rig.playNotes(), 0.0f);
    }
}

// ---------------------------------------------------------------- through the dispatcher

std::string getChunk(PluginHost& host)
{
    void* data = nullptr;
    // effGetChunk returns the byte count and points data at the plug-in's buffer. The bytes are
    // copied out at once, and a non-positive count or null pointer gives an empty string.
    const intptr_t bytes = host.dispatch(effGetChunk, 0, 0, &data);
    return bytes > 0 && data ? std::string(static_cast<const char*>(data), size_t(bytes)) : std::string();
}

intptr_t setChunk(PluginHost& host, const std::string& text)
{
    // Index 0 marks a bank chunk rather than a single program. The size goes in value and the
    // bytes in ptr.
    return host.dispatch(effSetChunk, 0, intptr_t(text.size()), const_cast<char*>(text.data()));
}

void start(PluginHost& host)
{
    // Sample rate and block size are set before effMainsChanged with 1, which switches processing
    // on.
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.dispatch(effSetBlockSize, 0, 256);
    host.dispatch(effMainsChanged, 0, 1);
}

// Every output channel of `blocks` blocks of 256 frames, with notes on
// channels 2 and 3 at the start and released halfway.
std::vector<float> play(PluginHost& host, int blocks)
{
    AEffect* effect = host.effect();
    // The channel count comes from numOutputs, so every output is captured. The result holds the
    // blocks one after another, each block with its channels in order.
    const int channels = effect->numOutputs;
    std::vector<std::vector<float>> buffers(size_t(channels), std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    auto send = [&](std::initializer_list<VstMidiEvent> events) {
        EventList list;
        for (const auto& e : events)
            list.add(e);
        host.dispatch(effProcessEvents, 0, 0, const_cast<VstEvents*>(list.list()));
    };
    std::vector<float> out;
    for (int block = 0; block < blocks; ++block) {
        if (block == 0)
            send({midiEvent(0, 0x92, 60, 100), midiEvent(16, 0x92, 64, 90), midiEvent(40, 0x91, 67, 110)});
        if (block == blocks / 2)
            send({midiEvent(8, 0x82, 60, 0), midiEvent(8, 0x82, 64, 0), midiEvent(100, 0x81, 67, 0)});
        // Input pointers are passed as null.
        effect->processReplacing(effect, nullptr, outputs.data(), 256);
        for (const auto& b : buffers)
            out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(BankChunk, RoundTripThroughTheDispatcherGivesTheSameTextAndSound)
{
    TempDir dir;
    dir.write("a.wav", toneWav(30000, 440));
    dir.write("b.wav", toneWav(30000, 523.25));
    dir.write("nothing.txt", "this is no instrument file of any kind");
    // Part 1 holds a.wav with every setting and solo. Part 2 is linked to part 1 and soloed. Part
    // 3 is b.wav on key 64 and soloed. Part 4 names a file that is no instrument, and part 5 a
    // missing file, muted.
    const std::string text = bankText(
        kEveryGlobal,
        {lines({"\t*OrygFile /elsewhere/a.wav", "\t*FilePath " + dir.file("a.wav"), "\t*PresetName a.wav"})
             + everySetting(false, true, 2, 3),
         lines({"\t*PresetName a.wav", "\t*LinkedPart 1 ", "\t*VolGain -6.0 dB", "\t*Transp -5", "\t*Solo"}),
         lines({"\t*FilePath " + dir.file("b.wav"), "\t*WaveRoot 64 ", "\t*PresetName b.wav", "\t*Panning -40.0 %",
                "\t*Solo"}),
         lines({"\t*FilePath " + dir.file("nothing.txt"), "\t*PresetNr 3", "\t*PresetName My Preset", "\t*BankMode"}),
         lines({"\t*FilePath " + dir.file("gone.wav"), "\t*PresetName Lost Preset", "\t*Mute", "\t*Tune +20"})});

    // Two instances loaded from separate copies of the module, so whatever the second one plays
    // comes from the text it was given.
    auto first = loadModuleCopy(dir, "First.so");
    auto second = loadModuleCopy(dir, "Second.so");
    ASSERT_TRUE(first && second);
    start(*first);
    start(*second);

    // setChunk reports the whole text as taken, and getChunk gives it back unchanged on both
    // instances.
    EXPECT_EQ(setChunk(*first, text), intptr_t(text.size()));
    const std::string saved = getChunk(*first);
    EXPECT_EQ(saved, text);
    EXPECT_EQ(setChunk(*second, saved), intptr_t(saved.size()));
    EXPECT_EQ(getChunk(*second), saved);

    // Identical texts must give sample-for-sample identical audio. The peak check makes sure two
    // silences are not being compared.
    const std::vector<float> a = play(*first, 40);
    const std::vector<float> b = play(*second, 40);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.01f);
    EXPECT_TRUE(a == b);

    // A third instance that never had a state written the default text.
    auto third = loadModuleCopy(dir, "Third.so");
    ASSERT_TRUE(third);
    start(*third);
    const std::string defaults = getChunk(*third);
    EXPECT_EQ(defaults, bankText(globalBlock(), {}));
    // Garbage restores default parts and keeps the instrument working.
    const std::string garbage = "\x01\x02 *PART99 *Out 3 garbage";
    EXPECT_EQ(setChunk(*first, garbage), intptr_t(garbage.size()));
    std::string afterGarbage = getChunk(*first);
    // An empty part 1 section means part 1 is back at its defaults.
    EXPECT_EQ(section(afterGarbage, 1), "");
    const std::vector<float> silent = play(*first, 8);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float s) { return s == 0.0f; }));
    // A host that hands over no bytes gets default parts (the streaming
    // settings are the installation's and stay).
    setChunk(*second, "");
    const std::string emptied = getChunk(*second);
    for (int part = 1; part <= 16; ++part)
        EXPECT_EQ(section(emptied, part), "") << part;
    // effMainsChanged with 0 switches processing off before the hosts are destroyed.
    first->dispatch(effMainsChanged, 0, 0);
    second->dispatch(effMainsChanged, 0, 0);
}

// ---------------------------------------------------------------- the renderer

struct Ran {
    // Stays -1 when the program could not be spawned or waited for.
    int status = -1;
    std::string err;
};

Ran runProgram(const TempDir& dir, std::vector<std::string> args)
{
    // The program path and the render command go in front of the arguments.
    args.insert(args.begin(), {TARVIDONIX_PROGRAM, "render"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output on stdout is discarded. stderr goes to a file in the test folder, which is read back
    // and then removed.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Ran r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.err = dir.read("stderr.txt");
    std::filesystem::remove(dir.file("stderr.txt"));
    return r;
}

// The audio of a rendered WAV file: everything from its data chunk on.
std::string audioOf(const TempDir& dir, const std::string& name)
{
    const std::string file = dir.read(name);
    // The first "data" bytes are taken as the chunk's start. If there are none, the result is
    // empty.
    const size_t at = file.find("data");
    return at == std::string::npos ? std::string() : file.substr(at);
}

TEST(RenderBank, SavedBankRendersTheSame)
{
    TempDir dir;
    dir.write("tone.wav", toneWav(22050, 440));
    // A format 0 file with one track at 480 ticks per quarter. Notes 60 and 67 start together, and
    // both end 480 ticks later.
    dir.write("song.mid", header(0, 1, 480)
                              + track(at(0, {0x90, 60, 100}) + at(0, {0x90, 67, 80}) + at(480, {0x80, 60, 0})
                                      + at(0, {0x80, 67, 0}) + endOfTrack()));
    // Started in the test's folder with a relative path, the bank still
    // names the file in full.
    const std::string cwd = std::filesystem::current_path().string();
    // Run from the test folder with relative paths. The working folder is put back before any
    // ASSERT can return early.
    std::filesystem::current_path(dir.path());
    Ran r = runProgram(dir, {"song.mid", "-o", "direct.wav", "--part", "1=tone.wav", "--save-bank", "saved.bank",
                             "--format", "s16"});
    std::filesystem::current_path(cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bank = dir.read("saved.bank");
    // The bank names tone.wav by its full path even though the command line gave it relative to
    // the folder.
    EXPECT_EQ(section(bank, 1), lines({"\t*FilePath " + dir.file("tone.wav"), "\t*PresetName tone.wav"}));
    EXPECT_NE(bank.find("\t*HQResampling 2\r\n"), std::string::npos); // the renderer's own default, medium
    // No file whose name starts with a dot may be left in the folder after the bank is saved.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();

    r = runProgram(dir, {dir.file("song.mid"), "-o", dir.file("from-bank.wav"), "--bank", dir.file("saved.bank"),
                         "--format", "s16"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string direct = audioOf(dir, "direct.wav");
    ASSERT_GT(direct.size(), 1000u);
    // Offset 8 skips "data" and the 4-byte chunk size, so the check looks only at samples.
    EXPECT_NE(direct.find_first_not_of('\0', 8), std::string::npos); // not silence
    EXPECT_TRUE(audioOf(dir, "from-bank.wav") == direct);

    // The bank's resampling setting stands unless --quality is given; --part
    // loads over the bank.
    std::string high = bank;
    // 14 is the length of "HQResampling 2".
    high.replace(high.find("HQResampling 2"), 14, "HQResampling 1");
    dir.write("high.bank", high);
    // With no extra option, the bank's 1 is kept. --quality normal writes 0. --part 2 loads a file
    // on top of the bank and adds a FilePath to part 2.
    const struct {
        std::vector<std::string> extra;
        const char* expected;
    } cases[] = {
        {{}, "\t*HQResampling 1\r\n"},
        {{"--quality", "normal"}, "\t*HQResampling 0\r\n"},
        {{"--part", "2=" + dir.file("tone.wav")}, "*PART2 {\r\n\t*FilePath "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {dir.file("song.mid"), "-o", dir.file("x.wav"), "--bank", dir.file("high.bank"),
                                         "--save-bank", dir.file("again.bank")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        r = runProgram(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(dir.read("again.bank").find(c.expected), std::string::npos) << c.expected;
    }

    // A part whose file is gone is named, and the rest renders.
    dir.write("gone.bank", "*PART1\r\n\t*FilePath " + dir.file("gone.wav") + "\r\n");
    r = runProgram(dir, {dir.file("song.mid"), "-o", dir.file("y.wav"), "--bank", dir.file("gone.bank")});
    // The missing file is named with its part on stderr, and the render still ends with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("part 1: " + dir.file("gone.wav") + ": file not found"), std::string::npos) << r.err;

    // Refused before anything is loaded.
    r = runProgram(dir, {dir.file("song.mid"), "-o", dir.file("z.wav"), "--bank", dir.file("none.bank")});
    // An unopenable bank gives status 1, a missing option value status 2, and a folder as the save
    // target status 1. In none of these cases is z.wav created.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.bank: cannot open"), std::string::npos) << r.err;
    r = runProgram(dir, {dir.file("song.mid"), "-o", dir.file("z.wav"), "--save-bank"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--save-bank needs a value"), std::string::npos) << r.err;
    r = runProgram(dir, {dir.file("song.mid"), "-o", dir.file("z.wav"), "--save-bank", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.wav")));
}

} // namespace
} // namespace tv::test
