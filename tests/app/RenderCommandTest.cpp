/*
 * Tests the render command, from its option parsing and event timing up to whole runs of the built
 * program. The option tests call parseRenderOptions and parsePartChoice directly. The
 * EventScheduler tests feed MidiEvents at 1000 Hz and read back the VST MIDI events of each block.
 * The program tests spawn the program with posix_spawnp, send its stdout and stderr to files in a
 * TempDir, wait for it, and read the written audio with libsndfile to check its length, layout,
 * onsets and levels. The tones come from sox, which must be on the PATH; the General MIDI tests
 * skip when their font is absent.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/RenderCommand.h"
#include "support/SmfBuilder.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

// The process environment, passed on so the spawned programs see the same PATH and settings.
extern char** environ;

namespace tv::test {
namespace {

// ---------------------------------------------------------------- options

TEST(RenderOptions, PartChoices)
{
    // Each text is N=path with an optional :preset. N runs from 1 to 16 and becomes 0-based. Only
    // a final colon followed by digits alone is taken as a preset, so "take:7x" and "odd:name.sf2"
    // stay whole paths; -1 marks no preset.
    const struct {
        const char* text;
        int part;
        const char* path;
        int preset;
    } good[] = {
        {"1=piano.sf2", 0, "piano.sf2", -1},
        {"16=banks/strings.sf2:3", 15, "banks/strings.sf2", 3},
        {"2=odd:name.sf2", 1, "odd:name.sf2", -1},
        {"3=a:1:b.sf2:12", 2, "a:1:b.sf2", 12},
        {"4=take:7x", 3, "take:7x", -1},
        {"5=Keys_C3.wav", 4, "Keys_C3.wav", -1},
        {"06=x.gig:0", 5, "x.gig", 0},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        PartChoice choice;
        std::string error;
        ASSERT_TRUE(parsePartChoice(c.text, choice, error)) << error;
        EXPECT_EQ(choice.part, c.part);
        EXPECT_EQ(choice.path, c.path);
        EXPECT_EQ(choice.preset, c.preset);
    }
    // These are refused: no N=, parts 0 and 17, a part that is not a number, an empty path, a path
    // that is only ":4", a preset on a WAV, and an eleven-digit preset. The error must quote the
    // text given.
    for (const char* bad : {"piano.sf2", "0=piano.sf2", "17=piano.sf2", "x=piano.sf2", "=piano.sf2", "1=", "1=:4",
                            "1=Keys_C3.wav:2", "1=a.sf2:99999999999"}) {
        SCOPED_TRACE(bad);
        PartChoice choice;
        std::string error;
        EXPECT_FALSE(parsePartChoice(bad, choice, error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

TEST(RenderOptions, DefaultsAndEveryOption)
{
    // Only the song and -o are given, so every other field shows its default.
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parseRenderOptions({"song.mid", "-o", "out.wav"}, o, error)) << error;
    EXPECT_EQ(o.song, "song.mid");
    EXPECT_EQ(o.output, "out.wav");
    EXPECT_TRUE(o.parts.empty());
    EXPECT_EQ(o.rate, 44100);
    EXPECT_EQ(o.block, 256);
    EXPECT_EQ(o.quality, 2); // medium, as the instrument plays
    EXPECT_EQ(o.workers, 0);
    EXPECT_DOUBLE_EQ(o.tailSeconds, 2.0);
    EXPECT_EQ(o.format, OutputFormat::F32);
    EXPECT_FALSE(o.allOutputs);
    EXPECT_FALSE(o.stats);

    // Options may come in any order, with the song last. --part repeats and its entries keep the
    // order given, so parts[0] is 2=b.sf2:1, which is part 1 once made 0-based.
    ASSERT_TRUE(parseRenderOptions({"--part", "2=b.sf2:1", "--rate", "48000", "--block", "96", "--quality", "medium",
                                    "--workers", "4", "--tail", "0.5", "--format", "s24", "--all-outputs", "--stats",
                                    "-o", "x.wav", "--part", "1=a.wav", "s.mid"},
                                   o, error))
        << error;
    ASSERT_EQ(o.parts.size(), 2u);
    EXPECT_EQ(o.parts[0].part, 1);
    EXPECT_EQ(o.parts[0].preset, 1);
    EXPECT_EQ(o.parts[1].path, "a.wav");
    EXPECT_EQ(o.rate, 48000);
    EXPECT_EQ(o.block, 96);
    EXPECT_EQ(o.quality, 2);
    EXPECT_EQ(o.workers, 4);
    EXPECT_DOUBLE_EQ(o.tailSeconds, 0.5);
    EXPECT_EQ(o.format, OutputFormat::S24);
    EXPECT_TRUE(o.allOutputs);
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.song, "s.mid");
    EXPECT_EQ(o.output, "x.wav");

    // The instrument's own numbers for the qualities: 0 normal, 1 high, 2 medium.
    for (auto [name, value] : std::initializer_list<std::pair<const char*, int>>{{"normal", 0}, {"high", 1}, {"medium", 2}}) {
        ASSERT_TRUE(parseRenderOptions({"s.mid", "-o", "x.wav", "--quality", name}, o, error));
        EXPECT_EQ(o.quality, value) << name;
    }
}

TEST(RenderOptions, RefusesBadOptions)
{
    // Each argument list must fail with an error holding the given text. The cases are a missing
    // or second song, a missing value, an unknown option, and values of the wrong form or out of
    // range. --block must be nonzero and a multiple of 8, so 100 is refused while 96 and 40 pass
    // elsewhere.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"-o", "x.wav"}, "no song"},
        {{"s.mid"}, "no output"},
        {{"s.mid", "t.mid", "-o", "x.wav"}, "more than one song"},
        {{"s.mid", "-o"}, "-o needs a value"},
        {{"s.mid", "-o", "x.wav", "--speed", "2"}, "unknown option --speed"},
        {{"s.mid", "-o", "x.wav", "--rate", "44.1k"}, "--rate 44.1k"},
        {{"s.mid", "-o", "x.wav", "--rate", "100"}, "--rate 100"},
        {{"s.mid", "-o", "x.wav", "--block", "0"}, "--block 0"},
        {{"s.mid", "-o", "x.wav", "--block", "100"}, "--block 100: expected a multiple of 8"},
        {{"s.mid", "-o", "x.wav", "--quality", "best"}, "--quality best"},
        {{"s.mid", "-o", "x.wav", "--workers", "3"}, "--workers 3"},
        {{"s.mid", "-o", "x.wav", "--tail", "-1"}, "--tail -1"},
        {{"s.mid", "-o", "x.wav", "--tail", "nan"}, "--tail nan"},
        {{"s.mid", "-o", "x.wav", "--format", "s32"}, "--format s32"},
        {{"s.mid", "-o", "x.wav", "--preload", "0"}, "--preload 0: expected milliseconds"},
        {{"s.mid", "-o", "x.wav", "--part", "1=a.sf2", "--part", "1=b.sf2"}, "--part 1 is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        RenderOptions o;
        std::string error;
        EXPECT_FALSE(parseRenderOptions(c.args, o, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------- timing

TEST(EventScheduler, PutsEachEventInTheBlockOfItsFrame)
{
    // At 1000 Hz a frame is a millisecond; times round to the nearest frame.
    std::vector<MidiEvent> events;
    // At 1000 Hz, 0.0094 rounds to frame 9, 0.0096 and 0.010 to frame 10, 0.0234 to 23, and 0.0999
    // to 100. data[1] holds each event's index so the checks can tell the events apart.
    for (double seconds : {0.0, 0.0094, 0.0096, 0.010, 0.010, 0.0234, 0.0999}) {
        MidiEvent e;
        e.seconds = seconds;
        e.size = 3;
        e.data[0] = 0x90;
        e.data[1] = uint8_t(events.size());
        e.data[2] = 100;
        events.push_back(e);
    }
    // block() is called with consecutive starts, 0, 10, 20, 23 and 33, the way a renderer steps
    // through a song.
    EventScheduler scheduler(events, 1000.0);
    // Each block lists the events that fall in [start, start + frames), with their offset from
    // start. Frame 9 in the first block is delta 9, and frame 100 in the block at 33 is delta 67.
    // The three-frame block at 20 covers frames 20 to 22 and gets nothing.
    const struct {
        int64_t start;
        int frames;
        std::vector<std::pair<int, int>> expected; // deltaFrames, event number
    } blocks[] = {
        {0, 10, {{0, 0}, {9, 1}}},
        {10, 10, {{0, 2}, {0, 3}, {0, 4}}},
        {20, 3, {}},
        {23, 10, {{0, 5}}},
        {33, 100, {{67, 6}}},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE("block at " + std::to_string(b.start));
        // got refers to storage in the scheduler, so it is read before the next block() call.
        const auto& got = scheduler.block(b.start, b.frames);
        ASSERT_EQ(got.size(), b.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].deltaFrames, b.expected[i].first);
            EXPECT_EQ(got[i].midiData[1], char(b.expected[i].second));
            EXPECT_EQ(uint8_t(got[i].midiData[0]), 0x90);
            EXPECT_EQ(got[i].type, vst2::kVstMidiType);
            EXPECT_EQ(got[i].byteSize, 24);
        }
    }
    // After the last block, every event has been handed out.
    EXPECT_FALSE(scheduler.pending());
}

TEST(EventScheduler, EventsBehindTheFirstBlockComeAtItsStart)
{
    // Frames 2 and 7 at 1000 Hz; the first block starts at 5, already past frame 2.
    std::vector<MidiEvent> events(2);
    events[0].seconds = 0.002;
    events[1].seconds = 0.007;
    EventScheduler scheduler(events, 1000.0);
    // The event at frame 2 lies before the block's start. It is delivered at delta 0 rather than
    // dropped or given a negative offset. Frame 7 is outside [5, 7), so it stays pending.
    const auto& got = scheduler.block(5, 2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].deltaFrames, 0);
    EXPECT_TRUE(scheduler.pending());
    EXPECT_EQ(scheduler.block(7, 4).at(0).deltaFrames, 0);
    EXPECT_FALSE(scheduler.pending());
    // frameAt rounds seconds times rate. 0.5 × 44100 = 22050, and one third of 48000 comes out as
    // 16000 even though a third is not exact in binary.
    EXPECT_EQ(frameAt(0.5, 44100), 22050);
    EXPECT_EQ(frameAt(1.0 / 3.0, 48000), 16000);
}

// ---------------------------------------------------------------- program

struct Result {
    int status = -1; // exit code, or 128 + the signal
    std::string out, err;
};

// Spawns args[0], found on the PATH, with stdout and stderr going to stdout.txt and stderr.txt in
// dir, both truncated each time. It returns the pid, or -1 when the spawn fails. argv must end
// with a null pointer, and its strings belong to args.
pid_t start(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits for pid and reads the two output files. A pid of -1 skips the wait and leaves status at
// -1, so a failed spawn shows up as a failed status.
Result finish(const TempDir& dir, pid_t pid)
{
    Result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = dir.read("stdout.txt");
    r.err = dir.read("stderr.txt");
    return r;
}

Result run(const TempDir& dir, const std::vector<std::string>& args)
{
    return finish(dir, start(dir, args));
}

// Runs the program's render command. TARVIDONIX_PROGRAM is the macro that names the program to
// run.
Result render(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {TARVIDONIX_PROGRAM, "render"});
    return run(dir, args);
}

// A WAV file named for its root key 60, made by sox.
std::string makeTone(const TempDir& dir, const std::string& name, const std::string& seconds)
{
    // sox writes a 44100 Hz, stereo, 16-bit sine at 261.63 Hz, middle C, at half amplitude. A
    // nonzero exit fails the test, but the path is returned anyway.
    const Result r = run(dir, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file(name), "synth", seconds,
                               "sine", "261.63", "vol", "0.5"});
    EXPECT_EQ(r.status, 0) << "sox: " << r.err;
    return dir.file(name);
}

// A sound file read back. opened is false when libsndfile could not open the path, and info and
// samples then stay empty.
struct Sound {
    bool opened = false;
    SF_INFO info{};
    std::vector<float> samples; // interleaved
};

Sound readSound(const std::string& path)
{
    Sound s;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
    if (!f)
        return s;
    s.opened = true;
    // frames × channels floats hold the interleaved samples; 2.5 s of stereo at 44100 Hz is 220500
    // floats.
    s.samples.resize(size_t(s.info.frames) * size_t(s.info.channels));
    sf_readf_float(f, s.samples.data(), s.info.frames);
    sf_close(f);
    return s;
}

// The loudest sample of the main pair in frames [from, to).
float peak(const Sound& s, int64_t from, int64_t to)
{
    float m = 0;
    // The range is clamped to the file, and only channels 0 and 1, the main pair, are read,
    // whatever the channel count.
    for (int64_t f = std::max<int64_t>(from, 0); f < std::min<int64_t>(to, s.info.frames); ++f)
        for (int c = 0; c < 2; ++c)
            m = std::max(m, std::fabs(s.samples[size_t(f) * size_t(s.info.channels) + size_t(c)]));
    return m;
}

// Returns the first frame at or after from whose main pair exceeds 1e-4 in magnitude, or -1 if
// none does. It scans one frame at a time through peak.
int64_t firstSound(const Sound& s, int64_t from = 0)
{
    for (int64_t f = from; f < s.info.frames; ++f)
        if (peak(s, f, f + 1) > 1e-4f)
            return f;
    return -1;
}

// Files in the folder besides the ones named: a temporary left behind.
std::vector<std::string> strayFiles(const TempDir& dir, std::initializer_list<std::string> expected)
{
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // stdout.txt and stderr.txt are written by start() itself, so they never count as stray.
        if (name != "stdout.txt" && name != "stderr.txt" && std::find(expected.begin(), expected.end(), name) == expected.end())
            stray.push_back(name);
    }
    return stray;
}

// A note held from the start; the song ends at 0.5 s with the note still on.
std::string heldNoteSong()
{
    // At 480 ticks a quarter and the default tempo, endOfTrack(480) puts the end at 0.5 s, and
    // there is no note-off.
    return header(0, 1, 480) + track(at(0, {0x90, 60, 100}) + endOfTrack(480));
}

// Asks the program's info command for its output count: the number after "outputs:" in stdout, or
// -1 when that text is absent.
int programOutputs(const TempDir& dir)
{
    const Result r = run(dir, {TARVIDONIX_PROGRAM, "info"});
    const size_t at = r.out.find("outputs:");
    // atoi skips the spaces after the colon and stops at the first non-digit.
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 8);
}

TEST(Render, WritesSongAndTailInTheChosenLayout)
{
    TempDir dir;
    const std::string tone = makeTone(dir, "Tone_C3.wav", "4");
    dir.write("song.mid", heldNoteSong());
    // The all-outputs case expects this many channels, so the count must be known first and must
    // cover at least the main pair.
    const int outputs = programOutputs(dir);
    ASSERT_GE(outputs, 2);

    // Each case's length is the song's 0.5 s plus its tail, in frames at its rate; 0.8 s at 48000
    // Hz is 38400 frames. With a block of 40, 0.51 × 44100 = 22491 frames is not a whole number of
    // blocks, so the last block must be cut to length.
    const struct {
        const char* name;
        std::vector<std::string> options;
        int rate;
        double seconds; // the song's 0.5 and the tail
        int channels;
        int subtype;
    } cases[] = {
        {"defaults: f32, main pair, 2 s tail", {}, 44100, 2.5, 2, SF_FORMAT_FLOAT},
        {"s16", {"--format", "s16", "--tail", "0.25"}, 44100, 0.75, 2, SF_FORMAT_PCM_16},
        {"s24 at 48 kHz", {"--format", "s24", "--rate", "48000", "--tail", "0.3"}, 48000, 0.8, 2, SF_FORMAT_PCM_24},
        {"every output", {"--all-outputs", "--tail", "0.1"}, 44100, 0.6, outputs, SF_FORMAT_FLOAT},
        {"no tail", {"--tail", "0"}, 44100, 0.5, 2, SF_FORMAT_FLOAT},
        {"high quality, workers, a block size that no song length is made of",
         {"--quality", "high", "--workers", "2", "--block", "40", "--tail", "0.01"},
         44100,
         0.51,
         2,
         SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes over the same out.wav, and part 1 plays the tone.
        std::vector<std::string> args = {"--part", "1=" + tone, dir.file("song.mid"), "-o", dir.file("out.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = render(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound s = readSound(dir.file("out.wav"));
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.info.frames, std::llround(c.seconds * c.rate));
        EXPECT_EQ(s.info.samplerate, c.rate);
        EXPECT_EQ(s.info.channels, c.channels);
        // SF_FORMAT_SUBMASK keeps the sample encoding and drops the container type.
        EXPECT_EQ(s.info.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_GT(peak(s, 0, s.info.frames), 0.05f); // the held note sounds
        // After a successful render only the inputs and the output remain, so no temporary file is
        // left beside the output.
        EXPECT_TRUE(strayFiles(dir, {"Tone_C3.wav", "song.mid", "out.wav"}).empty());
    }
}

TEST(Render, TheTailEndsWhenEveryVoiceHasEnded)
{
    TempDir dir;
    const std::string blip = makeTone(dir, "Blip_C3.wav", "0.05");
    // The note lasts 96 ticks, 0.1 s, and the song ends at 192 ticks, 0.2 s. With a 0.05 s blip,
    // every voice ends long before the 5 s tail would.
    dir.write("song.mid", header(0, 1, 480) + track(at(0, {0x90, 60, 100}) + at(96, {0x80, 60, 0}) + endOfTrack(96)));
    const Result r = render(dir, {"--part", "1=" + blip, dir.file("song.mid"), "-o", dir.file("out.wav"), "--tail", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound s = readSound(dir.file("out.wav"));
    ASSERT_TRUE(s.opened);
    // The file has at least the song's 8820 frames and is under a second long, so the render
    // stopped once no voice sounded instead of writing the whole 5 s tail.
    EXPECT_GE(s.info.frames, 8820); // the song's 0.2 s
    EXPECT_LT(s.info.frames, 44100);
}

TEST(Render, NotesSoundFromTheirFrameWhateverTheBlockSize)
{
    TempDir dir;
    const std::string tone = makeTone(dir, "Tone_C3.wav", "2");
    // On at 0.2 s (frame 8820), off at 0.6 s, the song ends at 1.0 s.
    dir.write("song.mid",
              header(0, 1, 480) + track(at(192, {0x90, 60, 100}) + at(384, {0x80, 60, 0}) + endOfTrack(384)));
    // The onset found with the first block size becomes the reference for the other sizes.
    int64_t firstOnset = -1;
    // Blocks of 8, 96, 256 and 8192 frames. None of them divides 8820, so the note-on always falls
    // inside a block, not at its start.
    for (const char* block : {"8", "96", "256", "8192"}) {
        SCOPED_TRACE(std::string("block ") + block);
        const Result r = render(dir, {"--part", "1=" + tone, dir.file("song.mid"), "-o", dir.file("out.wav"), "--tail",
                                      "0", "--block", block});
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound s = readSound(dir.file("out.wav"));
        // With --tail 0 the file is exactly the 1.0 s song: 44100 frames.
        ASSERT_EQ(s.info.frames, 44100);
        // The sine starts at zero and the resampler eases in over a few
        // frames; the frame where it shows must not depend on the blocks.
        const int64_t onset = firstSound(s);
        if (firstOnset < 0)
            firstOnset = onset;
        EXPECT_EQ(onset, firstOnset);
        EXPECT_GE(onset, 8820);
        EXPECT_LE(onset, 8828);
        EXPECT_GT(peak(s, 11025, 24255), 0.1f); // 0.25 s to 0.55 s
        EXPECT_LT(peak(s, 39690, 44100), 1e-4f); // 0.9 s on: released
    }
}

TEST(Render, StatsLine)
{
    TempDir dir;
    const std::string tone = makeTone(dir, "Tone_C3.wav", "2");
    // Three notes sound at once by running status and are released after 480 ticks, which gives
    // 0.5 s of audio and three voices at the peak.
    dir.write("chord.mid", header(0, 1, 480)
                               + track(at(0, {0x90, 60, 100}) + at(0, {64, 100}) + at(0, {67, 100})
                                       + at(480, {0x80, 60, 0}) + at(0, {64, 0}) + at(0, {67, 0}) + endOfTrack()));
    const Result r = render(dir, {"--stats", "--part", "1=" + tone, dir.file("chord.mid"), "-o", dir.file("out.wav"),
                                  "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // --stats prints exactly one line to stdout, a JSON object.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // Reads the number after "key": in the stats line with strtod. A missing key fails the test
    // and returns -1, which also fails the checks that follow.
    auto number = [&](const char* key) {
        const std::string quoted = std::string("\"") + key + "\":";
        const size_t at = r.out.find(quoted);
        EXPECT_NE(at, std::string::npos) << key << " in " << r.out;
        return at == std::string::npos ? -1.0 : std::strtod(r.out.c_str() + at + quoted.size(), nullptr);
    };
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
    EXPECT_DOUBLE_EQ(number("audio_seconds"), 0.5);
    EXPECT_GE(number("render_cpu_seconds"), 0.0);
    EXPECT_GE(number("load_seconds"), 0.0);
    EXPECT_EQ(number("peak_voices"), 3.0);
    // 2 s × 44100 frames × 2 channels × 2 bytes comes to 352800 bytes.
    EXPECT_GE(number("sample_memory_bytes"), 2 * 44100 * 2 * 2.0); // the 2 s stereo tone, 16-bit
}

TEST(Render, StreamedFromDiskTheSongComesOutTheSame)
{
    TempDir dir;
    const std::string tone = makeTone(dir, "Tone_C3.wav", "6");
    // A note of 4800 ticks, 5 s, on a 6 s tone, so a streamed voice must go on reading from disk
    // well past what was preloaded.
    dir.write("song.mid", header(0, 1, 480) + track(at(0, {0x90, 60, 100}) + at(4800, {0x80, 60, 0}) + endOfTrack()));
    std::vector<float> played[2];
    std::string stats[2];
    // The first pass loads the tone into memory; the second streams it with 250 ms preloaded. The
    // two outputs must match sample for sample.
    for (int streamed = 0; streamed < 2; ++streamed) {
        std::vector<std::string> args = {"--stats", "--part", "1=" + tone, dir.file("song.mid"), "-o", dir.file("out.wav")};
        if (streamed)
            args.insert(args.end(), {"--stream", "--preload", "250"});
        const Result r = render(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        stats[streamed] = r.out;
        const Sound s = readSound(dir.file("out.wav"));
        ASSERT_TRUE(s.opened);
        played[streamed] = s.samples;
    }
    EXPECT_EQ(played[0], played[1]); // the renderer waits for the disk: nothing is late
    // Each key is matched together with the comma or brace after it, so ":0," cannot match the
    // start of a larger number.
    EXPECT_NE(stats[0].find("\"peak_streamed_voices\":0,"), std::string::npos) << stats[0];
    EXPECT_NE(stats[1].find("\"peak_streamed_voices\":1,"), std::string::npos) << stats[1];
    EXPECT_NE(stats[1].find("\"underruns\":0}"), std::string::npos) << stats[1];
    // This find must fail: the streamed render has read from disk, so bytes_read_from_disk is not
    // 0.
    EXPECT_EQ(stats[1].find("\"bytes_read_from_disk\":0,"), std::string::npos) << stats[1];
}

TEST(Render, SoundFontSampleOffsetsPlayTheSameStreamed)
{
    // A 2 s sweep whose zones start 0.05 s in (within what streaming keeps
    // in memory), 0.3 s in (beyond it) and end 0.5 s early, or loop a
    // stretch that the loop offsets move.
    TempDir dir;
    // SoundFontWriter builds an SF2 file in memory, and sample() returns the new sample's index.
    SoundFontWriter w;
    const int s = w.sample("Sweep", 0, 1000, 80000);
    std::vector<int16_t>& frames = w.samples[size_t(s)].frames;
    frames.resize(88200);
    double phase = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Each frame the phase grows by (200 + 0.01 × i) / 44100 cycles, a rising sweep, so any
        // shift of a start or loop point changes the output.
        phase += (200.0 + 0.01 * double(i)) / 44100.0;
        frames[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * phase)));
    }
    // The zone with loop offsets has a sample of its own: a zone that loops
    // a shared sample differently gets a copy of it.
    const std::vector<int16_t> sweep = frames; // adding a sample may move the first
    // own gets the same frames as the first sample and is used only by the looping zone.
    const int own = w.sample("Sweep 2", 0, 1000, 80000);
    w.samples[size_t(own)].frames = sweep;
    const int inst = w.instrument("Inst");
    // SF2 generator 43 is the key range, here 0 to 59, and generator 0 moves the sample start 2205
    // frames in, 0.05 s.
    w.zone(inst, s, {sfRange(43, 0, 59), sfGen(0, 2205)});
    // Keys 60 to 71. Generator 4 adds one coarse step of 32768 frames to the fine start of 13230 -
    // 32768, so the start is 13230 frames, 0.3 s. Generator 1 moves the end 22050 frames, 0.5 s,
    // earlier.
    w.zone(inst, s, {sfRange(43, 60, 71), sfGen(0, 13230 - 32768), sfGen(4, 1), sfGen(1, -22050)});
    // Keys 72 to 127, on the own sample. The start is 20000 frames in, the loop start moves 30000
    // frames later and the loop end 30000 earlier, and generator 54 set to 1 makes the zone loop.
    w.zone(inst, own, {sfRange(43, 72, 127), sfGen(0, 20000), sfGen(2, 30000), sfGen(3, -30000), sfGen(54, 1)});
    w.layer(w.preset("Preset"), inst);
    dir.write("font.sf2", w.file());
    // Keys 48, 60 and 72, one in each zone, held for 1920 ticks, 2 s.
    dir.write("song.mid", header(0, 1, 480) + track(at(0, {0x90, 48, 100}) + at(0, {60, 100}) + at(0, {72, 100}) +
                                                    at(1920, {0x80, 48, 0}) + at(0, {60, 0}) + at(0, {72, 0}) +
                                                    endOfTrack()));
    std::vector<float> played[2];
    for (int streamed = 0; streamed < 2; ++streamed) {
        std::vector<std::string> args = {"--part", "1=" + dir.file("font.sf2"), dir.file("song.mid"), "-o",
                                         dir.file("out.wav")};
        if (streamed)
            args.push_back("--stream");
        const Result r = render(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound sound = readSound(dir.file("out.wav"));
        ASSERT_TRUE(sound.opened);
        played[streamed] = sound.samples;
    }
    ASSERT_EQ(played[0].size(), played[1].size());
    // More than a second of stereo, so the comparison covers far more than the first blocks.
    ASSERT_GT(played[0].size(), 2u * 44100);
    // The voice that starts beyond memory waits for its first read: its
    // first block (256 frames) may come silent, and its filter settles
    // within the next; from there on every frame agrees.
    const size_t from = 2 * 2 * 256;
    // from counts floats: 2 channels × 2 blocks of 256 frames, so every frame from 512 on must
    // match exactly.
    size_t differing = 0;
    for (size_t i = from; i < played[0].size(); ++i)
        differing += played[0][i] != played[1][i];
    EXPECT_EQ(differing, 0u);
    float level = 0;
    for (size_t i = from; i < played[0].size(); ++i)
        level = std::max(level, std::fabs(played[0][i]));
    EXPECT_GT(level, 0.05f);
}

TEST(Render, RefusesWithTheFileNamed)
{
    TempDir dir;
    // A real tone, so that in the option cases the part number or the preset is what gets refused.
    const std::string tone = makeTone(dir, "Tone_C3.wav", "0.1");
    dir.write("song.mid", heldNoteSong());
    dir.write("notes.mid", "these are not notes");
    dir.write("junk.sf2", std::string(64, 'j'));
    dir.write("empty.mid", "");
    const std::string song = dir.file("song.mid"), out = dir.file("out.wav");
    // Exit status 1 marks a file that cannot be read, loaded or written, and 2 an option the
    // parser refuses. stderr must name the file or the option. Each case is checked for files left
    // behind.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"missing song", {dir.file("missing.mid"), "-o", out}, 1, {"missing.mid", "cannot open"}},
        {"not a MIDI file", {dir.file("notes.mid"), "-o", out}, 1, {"notes.mid", "not a Standard MIDI File"}},
        {"empty song", {dir.file("empty.mid"), "-o", out}, 1, {"empty.mid", "not a Standard MIDI File"}},
        {"missing instrument", {"--part", "1=" + dir.file("gone.sf2"), song, "-o", out}, 1, {"gone.sf2", "cannot open"}},
        {"instrument that loads nothing",
         {"--part", "3=" + dir.file("junk.sf2"), song, "-o", out},
         1,
         {"junk.sf2", "nothing could be loaded into part 3"}},
        {"bad --part", {"--part", "17=" + tone, song, "-o", out}, 2, {"--part 17="}},
        {"preset of a sample file", {"--part", "1=" + tone + ":1", song, "-o", out}, 2, {"Tone_C3.wav:1", "no presets"}},
        {"bad --format", {song, "-o", out, "--format", "mp3"}, 2, {"--format mp3"}},
        {"no output", {song}, 2, {"-o OUT.wav"}},
        {"output folder missing", {song, "-o", dir.file("none/out.wav")}, 1, {"none/out.wav"}},
        {"output is a folder", {song, "-o", dir.path().string()}, 1, {"is a folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = render(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& text : c.said)
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_TRUE(strayFiles(dir, {"Tone_C3.wav", "song.mid", "notes.mid", "junk.sf2", "empty.mid"}).empty());
    }
}

// Small damaged songs: what is left of them plays, each note at its time,
// with warnings that name the track and the place of the damage; a song
// with nothing left to play is refused and writes nothing.
TEST(Render, DamagedSongsPlayWhatIsLeft)
{
    TempDir dir;
    const std::string tone = makeTone(dir, "Tone_C3.wav", "4");
    // 480 ticks a quarter at 120 bpm: 960 ticks a second. The songs that
    // play have a note at 0 s and one at 1 s, 0.2 s long unless the damage
    // took the end of one, and the damage between them.
    const std::string format0 = header(0, 1, 480), format1 = header(1, 2, 480);
    // The first note: on at 0, off 192 ticks later, at 0.2 s.
    const std::string first = at(0, {0x90, 60, 100}) + at(192, {0x80, 60, 0});
    // endOfTrack(768) brings the track to 960 ticks, 1.0 s, so in format 2 the next sequence
    // starts at 1.0 s.
    const std::string firstTrack = track(first + endOfTrack(768));
    // Where a track chunk's bytes start in the file.
    const size_t afterHeader = format0.size() + 8, afterFirstTrack = format1.size() + firstTrack.size() + 8;

    // 192 ticks for the first note, then 384 to 0xF4 and 384 more to the second note-on: 192 + 384
    // + 384 = 960 ticks, 1.0 s.
    const std::string undefined = first + at(384, {0xF4}) + at(384, {0x90, 64, 100}) + at(192, {0x80, 64, 0});
    // 500 + 460 = 960 ticks, so the note after the stray 0x3C still sounds at 1.0 s.
    const std::string stray = at(500, {0x3C}) + at(460, {0x90, 62, 100}) + at(192, {0x80, 62, 0});
    // The second note starts at 192 + 768 = 960 ticks, 1.0 s.
    const std::string bothNotes = first + at(768, {0x90, 62, 100}) + at(192, {0x80, 62, 0});
    // Each case gives when its notes must sound, the texts stderr must hold after the song's path
    // and ": ", and the exit status. A case with no texts expects stderr to be empty.
    const struct {
        const char* name;
        std::string song;
        std::vector<double> notes; // when each sounds, in seconds
        std::vector<std::string> said;
        int status;
    } cases[] = {
        {"an undefined status byte mid-track",
         format0 + track(undefined + endOfTrack()),
         {0.0, 1.0},
         {"track 1, offset " + std::to_string(afterHeader + first.size() + vlq(384).size()) + ": status byte 0xF4"},
         0},
        {"a stray data byte where the second track's first event should start",
         format1 + firstTrack + track(stray + endOfTrack()),
         {0.0, 1.0},
         {"track 2, offset " + std::to_string(afterFirstTrack + vlq(500).size()) + ": data byte 0x3C"},
         0},
        {"a track cut off inside its last event",
         format1 + firstTrack + track(at(960, {0x90, 62, 100}) + at(192, {0x80, 62})),
         {0.0, 1.0},
         {"track 2: cut off inside an event"},
         0},
        {"a track length past the end of the file",
         format0 + track(bothNotes, 400),
         {0.0, 1.0},
         {"track 1: cut short: 400 bytes announced"},
         0},
        {"format 2: the second sequence starts where the first ends",
         header(2, 2, 480) + firstTrack + track(at(0, {0x90, 62, 100}) + at(192, {0x80, 62, 0}) + endOfTrack()),
         {0.0, 1.0},
         {},
         0},
        {"damage that leaves no note",
         format0 + track(at(0, {0xF3, 1, 2})),
         {},
         {"track 1, offset " + std::to_string(afterHeader + 1) + ": status byte 0xF3", "no note to play"},
         1},
        {"a song with no note", format0 + track(at(0, {0xB0, 7, 100}) + endOfTrack(960)), {}, {"no note to play"}, 1},
        {"no track", format0 + "XFIH" + be32(0), {}, {"the MIDI file has no track"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failing case must write no out.wav, so the file left by an earlier case is removed
        // first.
        std::filesystem::remove(dir.file("out.wav"));
        dir.write("song.mid", c.song);
        const Result r =
            render(dir, {"--part", "1=" + tone, dir.file("song.mid"), "-o", dir.file("out.wav"), "--tail", "0.3"});
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& text : c.said)
            EXPECT_NE(r.err.find(dir.file("song.mid") + ": " + text), std::string::npos) << text << " in " << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
        }
        const Sound s = readSound(dir.file("out.wav"));
        // The output exists exactly when the render succeeded.
        EXPECT_EQ(s.opened, c.status == 0);
        EXPECT_TRUE(strayFiles(dir, {"Tone_C3.wav", "song.mid", "out.wav"}).empty());
        for (double seconds : c.notes) {
            SCOPED_TRACE("the note at " + std::to_string(seconds) + " s");
            const int64_t frame = frameAt(seconds, 44100);
            // Silent from 0.1 s before: the note before has died away, and
            // this one starts on its frame.
            const int64_t onset = firstSound(s, std::max<int64_t>(frame - 4410, 0));
            // The first sound may come at the note's frame or up to 8 frames later. It must be
            // loud from 0.02 s to 0.18 s after that frame, frames 882 to 7938.
            EXPECT_GE(onset, frame);
            EXPECT_LE(onset, frame + 8);
            EXPECT_GT(peak(s, frame + 882, frame + 7938), 0.1f);
        }
    }
}

// The render is interrupted while its temporary file is being written: the
// file already under the output name stays as it was, and nothing is left.
TEST(Render, TheOutputNameAppearsOnlyWhenComplete)
{
    TempDir dir;
    dir.write("out.wav", "an older file");
    // Two hours, with no instrument to sound, in the smallest blocks:
    // seconds of work, long enough to be caught in the act.
    dir.write("long.mid", header(0, 1, 1) + track(at(0, {0x90, 60, 100}) + endOfTrack(14400)));
    const pid_t pid = start(dir, {TARVIDONIX_PROGRAM, "render", dir.file("long.mid"), "-o", dir.file("out.wav"), "--block",
                                  "8", "--rate", "8000", "--format", "s16", "--tail", "0"});
    ASSERT_GT(pid, 0);
    bool seen = false;
    // Polls every millisecond, for up to 60000 tries, until a file other than out.wav and long.mid
    // appears: the render's temporary.
    for (int i = 0; i < 60000 && !seen; ++i) {
        seen = !strayFiles(dir, {"out.wav", "long.mid"}).empty();
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(dir.read("out.wav"), "an older file");
    // A SIGINT mid-render must stop the program with status 130 and the word "interrupted". The
    // older out.wav must stay as it was, and the temporary must be gone.
    kill(pid, SIGINT);
    const Result r = finish(dir, pid);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("out.wav"), "an older file");
    EXPECT_TRUE(strayFiles(dir, {"out.wav", "long.mid"}).empty());

    // A 48-tick song, 0.05 s, gives 2205 frames at the default 44100 Hz and now replaces the older
    // file.
    dir.write("short.mid", header(0, 1, 480) + track(at(0, {0x90, 60, 100}) + endOfTrack(48)));
    const Result done = render(dir, {dir.file("short.mid"), "-o", dir.file("out.wav"), "--tail", "0"});
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readSound(dir.file("out.wav")).info.frames, 2205);
    EXPECT_TRUE(strayFiles(dir, {"out.wav", "long.mid", "short.mid"}).empty());
}

} // namespace
} // namespace tv::test

namespace tv::test {
namespace {

TEST(Render, GeneralMidiSongsPlayEveryChannelFromOneSoundFont)
{
    // A fixed system path; the test is skipped when no file is there.
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempDir dir;
    // A piano note on channel 1 for 0.25 s, then at 0.5 s a snare on channel
    // 10 (drums).
    const std::string song = header(0, 1, 480) +
                             track(at(0, {0x90, 60, 100}) + at(240, {0x80, 60, 0}) + at(240, {0x99, 38, 120}) +
                                   at(240, {0x89, 38, 0}) + endOfTrack(480));
    dir.write("song.mid", song);
    // With --gm and this one font, both the piano on channel 1 and the snare on channel 10, status
    // 0x99, must sound.
    const Result r = render(dir, {"--gm", font, dir.file("song.mid"), "-o", dir.file("out.wav"), "--tail", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound s = readSound(dir.file("out.wav"));
    ASSERT_TRUE(s.opened);
    // Frames 0 to 11025 cover the piano's 0.25 s. The snare starts at 480 ticks, 0.5 s, which is
    // frame 22050.
    EXPECT_GT(peak(s, 0, 11025), 0.01f);     // the piano
    EXPECT_GT(peak(s, 22050, 26000), 0.05f); // the snare

    // A font path that does not exist must fail, with its name in stderr.
    const Result missing = render(dir, {"--gm", dir.file("none.sf2"), dir.file("song.mid"), "-o", dir.file("x.wav")});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("none.sf2"), std::string::npos) << missing.err;
}

// The program's own files: an exported font and a bundle of parts render
// exactly as their sources; presets lists banks and collections.
TEST(Render, ExportedBanksAndBundlesPlayAsTheirSources)
{
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempDir dir;
    const std::string tone = makeTone(dir, "tone.wav", "0.5");
    dir.write("song.mid", header(0, 1, 480) +
                              track(at(0, {0x90, 60, 100}) + at(0, {0x91, 64, 90}) + at(240, {0x80, 60, 0}) +
                                    at(0, {0x81, 64, 0}) + endOfTrack(240)));
    // export writes the font as gm.bank, and presets must list the bank exactly as it lists the
    // source font.
    Result r = run(dir, {TARVIDONIX_PROGRAM, "export", font, "-o", dir.file("gm.bank")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(dir, {TARVIDONIX_PROGRAM, "presets", dir.file("gm.bank")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run(dir, {TARVIDONIX_PROGRAM, "presets", font}).out);

    // The reference render: part 1 from the source font, part 2 from the tone.
    ASSERT_EQ(render(dir, {"--part", std::string("1=") + font, "--part", "2=" + tone, dir.file("song.mid"), "-o",
                           dir.file("source.wav")})
                  .status,
              0);
    std::filesystem::create_directory(dir.file("set"));
    // bundle writes Set.sbn with a bank per part beside it; part 2's is Set-CHN02.bank.
    r = run(dir, {TARVIDONIX_PROGRAM, "bundle", "--part", std::string("1=") + font, "--part", "2=" + tone, "-o",
                  dir.file("set/Set.sbn")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("set/Set-CHN02.bank")));
    // The bundle travels: moved, and without the tone it was made from.
    std::filesystem::rename(dir.file("set"), dir.file("moved"));
    std::filesystem::remove(tone);
    // Rendering from the moved bundle must find every part, with no "not found" message, and give
    // the same samples as the source render.
    r = render(dir, {"--bank", dir.file("moved/Set.sbn"), dir.file("song.mid"), "-o", dir.file("bundle.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
    const Sound bundled = readSound(dir.file("bundle.wav")), source = readSound(dir.file("source.wav"));
    ASSERT_TRUE(bundled.opened && source.opened);
    EXPECT_GT(peak(source, 0, 11025), 0.01f);
    EXPECT_TRUE(bundled.samples == source.samples);
    // A quality given on the command line stands over the bundle's own.
    for (const auto& [quality, same] : {std::pair{"medium", true}, std::pair{"normal", false}}) {
        ASSERT_EQ(render(dir, {"--bank", dir.file("moved/Set.sbn"), "--quality", quality, dir.file("song.mid"), "-o",
                               dir.file("given.wav")})
                      .status,
                  0);
        EXPECT_EQ(readSound(dir.file("given.wav")).samples == bundled.samples, same) << quality;
    }

    // A collection file lists gm.bank by name, with a CRLF line end; presets must read it and list
    // the bank's first preset.
    dir.write("c.col", "gm.bank\r\n");
    r = run(dir, {TARVIDONIX_PROGRAM, "presets", dir.file("c.col")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 16), "000:001  Piano 1");
}

} // namespace
} // namespace tv::test
