/*
 * Tests the stand-alone program in two layers. The first checks its pure helpers: which MIDI bytes
 * become plugin events, how device errors turn into a reason and advice, how the fixed-size MIDI
 * queue keeps order and handles overflow across threads, where an arrival time lands inside a
 * block, how 16-bit samples are made, and how the settings file is read, written and located. The
 * second runs copies of the program against a private JACK server, and against ALSA and PulseAudio
 * through `PulseServer`. There it checks the recorded audio, the port connections, the exit
 * status, the stderr text and the settings file each run leaves behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "standalone/AudioOutput.h"
#include "standalone/DeviceControl.h"
#include "standalone/DeviceSettings.h"
#include "standalone/JackTestRig.h"
#include "standalone/MidiIntake.h"
#include "standalone/MidiQueue.h"
#include "standalone/PulseTestRig.h"
#include "standalone/StopReason.h"
#include "support/ModuleCopy.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// ---------------------------------------------------------------- MIDI intake

TEST(MidiIntake, OnlyChannelMessagesReachTheInstrument)
{
    // Status bytes 0x80 to 0xEF are channel messages and pass. System bytes from 0xF0 up are
    // refused, as are a lone data byte (0x3C) and empty input.
    const struct {
        std::vector<uint8_t> bytes;
        bool passed;
    } cases[] = {
        {{0x90, 60, 100}, true},  {{0x8F, 60, 0}, true},   {{0xB3, 7, 90}, true}, {{0xC9, 5}, true},
        {{0xE0, 0, 64}, true},    {{0xF8}, false},         {{0xFE}, false},       {{0xFA}, false},
        {{0xFF}, false},          {{0xF0, 0x7E, 0xF7}, false}, {{0xF2, 1, 2}, false}, {{0x3C, 100}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // The trace names each case by its status byte, or -1 for the empty case, so a failure
        // shows which message it was.
        SCOPED_TRACE(c.bytes.empty() ? -1 : int(c.bytes[0]));
        vst2::VstMidiEvent event{};
        // The 17 passed in is the offset that must reappear as `deltaFrames`.
        ASSERT_EQ(midiEventFor(c.bytes.data(), c.bytes.size(), 17, event), c.passed);
        if (!c.passed)
            continue;
        EXPECT_EQ(event.type, vst2::kVstMidiType);
        EXPECT_EQ(event.byteSize, 24);
        EXPECT_EQ(event.deltaFrames, 17);
        // Shorter messages are padded with zeros: {0xC9, 5} must give midiData {0xC9, 5, 0}.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(uint8_t(event.midiData[i]), i < c.bytes.size() ? c.bytes[i] : 0);
    }
}

// ---------------------------------------------------------------- MIDI queue

QueuedMidi message(int64_t arrival, uint8_t status)
{
    // `arrival` doubles as a sequence number, which the queue tests use to check order.
    QueuedMidi m;
    m.arrival = arrival;
    m.bytes[0] = status;
    m.size = 1;
    return m;
}

TEST(StopReason, NamesWhyAudioStoppedAndWhatToDo)
{
    // The errors as the devices give them.
    const struct {
        DeviceKind kind;
        const char* error;
        const char* reason;
        const char* advice;
    } cases[] = {
        {DeviceKind::Jack, "cannot connect to the JACK server (no server running)", "no JACK server",
         "Start the JACK server (qjackctl or jackd), then System > Run Audio"},
        {DeviceKind::Jack, "the JACK server would not start the client", "JACK refused",
         "the JACK server would not start the client, then System > Run Audio"},
        {DeviceKind::Alsa, "ALSA: RtApiAlsa::probeDeviceOpen: pcm device (hw:0,0) won't open for output: Device or "
                           "resource busy.",
         "device busy", "Close the program that holds the device or choose another, then System > Run Audio"},
        {DeviceKind::Alsa, "ALSA: \"hw:0,0\" cannot run at 44100 Hz (it runs at 48000 Hz)", "rate refused",
         "ALSA: \"hw:0,0\" cannot run at 44100 Hz (it runs at 48000 Hz); choose a rate it runs at in System > Clock"},
        {DeviceKind::Pulse, "PulseAudio: no output device \"x\" (none is listed)", "no device",
         "PulseAudio: no output device \"x\" (none is listed); choose one in the System menu"},
    };
    for (const auto& c : cases) {
        // Where the advice repeats the device's own words (JACK refusing the client, the ALSA
        // rate, the missing PulseAudio device), the expected text is that error followed by what
        // to do.
        const StopReason r = stopReasonFor(c.kind, c.error);
        EXPECT_EQ(r.reason, c.reason) << c.error;
        EXPECT_EQ(r.advice, c.advice) << c.error;
    }
}

TEST(MidiQueue, KeepsOrderDropsWhenFullAndWraps)
{
    // Four slots, so the round that fills it to four shows that a fifth push is refused.
    MidiQueue<4> queue;
    QueuedMidi out;
    EXPECT_FALSE(queue.pop(out));
    // Many times round the ring, at every fill level.
    int64_t pushed = 0, popped = 0;
    // Round r pushes r % 5 messages and then drains the queue. Over ten rounds that is 2 ×
    // (0+1+2+3+4) = 20 messages through four slots, so both positions wrap several times at every
    // fill level.
    for (int round = 0; round < 10; ++round) {
        const int fill = round % 5;
        for (int i = 0; i < fill; ++i)
            ASSERT_TRUE(queue.push(message(pushed++, 0x90)));
        if (fill == 4) {
            // The refused message carries arrival -1. Had it overwritten a queued one, the order
            // check while draining would fail.
            EXPECT_FALSE(queue.push(message(-1, 0x80))) << "full: dropped, not overwritten";
        }
        while (queue.pop(out))
            ASSERT_EQ(out.arrival, popped++);
        // Draining must leave nothing behind: after each round, popped has caught up with pushed.
        ASSERT_EQ(popped, pushed);
    }
}

TEST(MidiQueue, OneWriterOneReaderLoseNothing)
{
    // One writer thread pushes 200000 messages through 64 slots and yields while the queue is
    // full. The reader on the test thread yields while it is empty.
    MidiQueue<64> queue;
    constexpr int64_t kCount = 200000;
    std::thread writer([&queue] {
        for (int64_t i = 0; i < kCount; ++i)
            while (!queue.push(message(i, uint8_t(0x80 | (i & 0x7F)))))
                std::this_thread::yield();
    });
    QueuedMidi out;
    for (int64_t expected = 0; expected < kCount;) {
        if (!queue.pop(out)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(out.arrival, expected);
        // The status byte changes with the index (0x80 | (i & 0x7F)), so a stale or torn slot
        // shows up as well as a wrong order.
        ASSERT_EQ(out.bytes[0], uint8_t(0x80 | (expected & 0x7F)));
        ++expected;
    }
    writer.join();
    // After the writer joins and every message has been read, nothing must remain.
    EXPECT_FALSE(queue.pop(out));
}

TEST(MidiQueue, ArrivalTimesBecomeFramesInsideTheBlock)
{
    constexpr int64_t ms = 1000000; // nanoseconds
    const struct {
        int64_t arrival, periodStart;
        double rate;
        int32_t frames;
        int32_t frame;
    } cases[] = {
        {1000 * ms, 1000 * ms, 44100, 2048, 0},       // at the start of the period
        {1010 * ms, 1000 * ms, 44100, 2048, 441},     // 10 ms in
        {1010 * ms, 1000 * ms, 48000, 2048, 480},     // the rate the device runs at counts
        {1046 * ms, 1000 * ms, 44100, 2048, 2028},    // near the end
        {1047 * ms, 1000 * ms, 44100, 2048, 2047},    // after the period: the last frame
        {5000 * ms, 1000 * ms, 44100, 2048, 2047},    // long after
        {999 * ms, 1000 * ms, 44100, 2048, 0},        // before the period: the first frame
        {-5000 * ms, 1000 * ms, 44100, 2048, 0},
        {1001 * ms, 1000 * ms, 44100, 1, 0},          // a one-frame block has one place
        {1001 * ms, 1000 * ms, 44100, 0, 0},          // and an empty one none to go wrong in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.arrival - c.periodStart) / ms << " ms at " << c.rate << " in " << c.frames);
        // The frame is the time since the period start multiplied by the device's rate, kept
        // inside 0 to frames−1. For example, 10 ms at 44100 gives 441, and 46 ms gives 2028.6,
        // which the expected 2028 shows is rounded down. 47 ms gives 2072.7, which is held to
        // 2047, and times before the start give 0. A block of 0 frames also gives 0.
        EXPECT_EQ(frameInBlock(c.arrival, c.periodStart, c.rate, c.frames), c.frame);
    }
}

TEST(AudioOutput, SixteenBitSamplesAreScaledShiftedCutAndKeptInRange)
{
    const struct {
        float x;
        int16_t sample;
    } cases[] = {
        {0.0f, 0},       {1.0f, 32767},      {-1.0f, -32768},   {0.5f, 16383},  {-0.5f, -16384},
        {4.0f, 32767},   {-4.0f, -32768},    {1e-6f, 0},        {-1e-4f, -3},   {0.0001f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        // The expected values pin the mapping: ±1 reach 32767 and −32768, ±4 are cut to the same
        // limits, and the tiny inputs (0.0001 → 2, −0.0001 → −3) fix its offset and rounding.
        EXPECT_EQ(toS16(c.x), c.sample);
    }
}

// ---------------------------------------------------------------- settings file

TEST(DeviceSettings, ReadsKeysInAnyCaseAndWritesOnlyWhatDiffers)
{
    DeviceSettings s;
    // Keys match in any case, and lines may end in \r\n, \n or a lone \r. A value stops at a
    // control byte ("3\x01junk" reads as 3). A routing value of 256, or an index such as 40 that
    // has no entry, leaves the default in place.
    parseDeviceSettings("Multimedia.ASIO_driver=JACK\r\n"
                        "multimedia.midi_driver=a2j:Keys [20] (capture): Keys MIDI 1\r\n"
                        "MULTIMEDIA.ASIO_CLOCK=48000\n"
                        "multimedia.routing[02]=2\r"
                        "multimedia.routing[03]=3\x01junk\r\n"
                        "multimedia.routing[04]=256\r\n" // out of range: the default stays
                        "multimedia.routing[40]=5\r\n"   // no such entry
                        "multimedia.routing[7]=5\r\n"
                        "unrelated=1\r\n",
                        s);
    EXPECT_EQ(s.asioDriver, "JACK");
    EXPECT_EQ(s.midiDriver, "a2j:Keys [20] (capture): Keys MIDI 1");
    EXPECT_EQ(s.clock, 48000);
    auto routing = DeviceSettings::defaultRouting();
    routing[2] = 2;
    routing[3] = 3;
    EXPECT_EQ(s.routing, routing);

    // Writing uses one fixed spelling per key, always ends lines in \r\n and emits only values
    // that differ from the defaults, so default settings produce empty text.
    EXPECT_EQ(deviceSettingsText(s), "multimedia.ASIO_driver=JACK\r\n"
                                     "multimedia.MIDI_driver=a2j:Keys [20] (capture): Keys MIDI 1\r\n"
                                     "multimedia.ASIO_clock=48000\r\n"
                                     "multimedia.routing[02]=2\r\n"
                                     "multimedia.routing[03]=3\r\n");
    EXPECT_EQ(deviceSettingsText(DeviceSettings{}), "");
}

TEST(DeviceSettings, BesideTheProgramWithTheInstrumentsFileAsFallback)
{
    TempDir dir;
    const std::string program = dir.file("tarvidonix4stereo");
    const std::string path = deviceSettingsPath(program);
    // The settings path is the program's path with "_standalone.ini" appended.
    EXPECT_EQ(path, dir.file("tarvidonix4stereo_standalone.ini"));

    DeviceSettings s;
    // Neither the program's own file nor the instrument's file exists yet, so reading fails.
    EXPECT_FALSE(readDeviceSettings(path, s));
    // The instrument's own .ini, named after the program without the suffix, is read when the
    // stand-alone file is missing.
    dir.write("tarvidonix4stereo.ini", "multimedia.routing[00]=6\r\n");
    ASSERT_TRUE(readDeviceSettings(path, s));
    EXPECT_EQ(s.routing[0], 6);

    s.routing[0] = 4;
    std::string error;
    ASSERT_TRUE(writeDeviceSettings(path, s, error)) << error;
    DeviceSettings again;
    ASSERT_TRUE(readDeviceSettings(path, again));
    EXPECT_EQ(again.routing[0], 4); // its own file now wins
    // Exactly two files remain (the fallback and the written file), so no temporary file from the
    // write is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2); // nothing left half-written
}

// ---------------------------------------------------------------- through JACK

std::string uniqueServerName()
{
    static int count = 0;
    // The process id plus a counter keeps server names apart between tests in one process and
    // between test processes running at once.
    return "tvtest" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

constexpr int kRate = 44100;

int64_t frames(double seconds)
{
    // Seconds are turned into frames at 44100 and rounded, e.g. 0.3 s → 13230 frames.
    return int64_t(std::llround(seconds * kRate));
}

// Frequency by rising zero crossings between the first and the last.
// The median period between rising zero crossings: a period the dummy
// server skipped or repeated under load moves a few periods, not the median.
double pitchOf(const float* x, int64_t n)
{
    std::vector<double> periods;
    double previous = -1;
    for (int64_t i = 1; i < n; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Where the line between the two frames crosses zero.
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (previous >= 0)
                periods.push_back(at - previous);
            previous = at;
        }
    // Fewer than three periods give 0, which the checks treat as no pitch at all.
    if (periods.size() < 3)
        return 0.0;
    // `nth_element` only puts the median in place. With an even count it picks the upper of the
    // two middle periods.
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    // A median period of 100.23 frames gives 44100 / 100.23 ≈ 440 Hz.
    return kRate / periods[periods.size() / 2];
}

float peakOf(const float* x, int64_t n)
{
    // An empty or silent stretch gives exactly 0, which the silence checks compare against.
    float peak = 0;
    for (int64_t i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

TEST(StandaloneJack, PlaysEachNoteAtItsPitchAndNothingElse)
{
    TempDir dir;
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 " + dir.file("tone_A3_sine.wav") + " synth 3 sine 440").c_str()), 0);
    const std::string program = copyProgram(dir, "tarvidonix");
    JackServer server(dir, uniqueServerName(), 2);
    ASSERT_TRUE(server.start()) << dir.read("jackd.log");

    // Notes of part 1 (channel 1) at the sample's key, a fifth up and an
    // octave down, then one on channel 2, whose part has nothing loaded.
    // Clock and active-sensing bytes run through it all.
    struct Note {
        double on, off;
        uint8_t channel, key;
        double hz;
    };
    // Key 69 is the sample's own key, so it plays at 440 Hz. Key 76 is seven semitones up,
    // 440·2^(7/12) ≈ 659.3 Hz, and key 57 an octave down at 220 Hz. The note on channel 2 has hz
    // 0, which means silence is expected.
    const Note notes[] = {
        {0.3, 0.8, 0, 69, 440.0}, {1.3, 1.8, 0, 76, 440.0 * std::pow(2.0, 7 / 12.0)}, {2.3, 2.8, 0, 57, 220.0},
        {3.3, 3.8, 1, 69, 0.0}};
    std::vector<TimedMidi> sequence;
    for (const Note& n : notes) {
        // Each note becomes a three-byte note-on (0x90 | channel, velocity 100) and a note-off
        // (0x80 | channel, velocity 0).
        sequence.push_back({frames(n.on), {uint8_t(0x90 | n.channel), n.key, 100}, 3});
        sequence.push_back({frames(n.off), {uint8_t(0x80 | n.channel), n.key, 0}, 3});
    }
    // A one-byte clock (0xF8) every 100 ms and active sensing (0xFE) 20 ms after it, all of which
    // must be dropped.
    for (double t = 0.05; t < 4.3; t += 0.1) {
        sequence.push_back({frames(t), {0xF8, 0, 0}, 1});
        sequence.push_back({frames(t + 0.02), {0xFE, 0, 0}, 1});
    }
    // A stable sort keeps events that share a frame in the order they were added.
    std::stable_sort(sequence.begin(), sequence.end(), [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });

    MidiSender sender(server.name(), sequence);
    ASSERT_NE(sender.client(), nullptr);
    ProgramRun run(dir, server.name(),
                   {program, "play", "--jack", "--no-window", "--midi", sender.portName(), "--part",
                    "1=" + dir.file("tone_A3_sine.wav")});
    ASSERT_TRUE(run.waitForStderr("samples")) << run.stderrText();

    // Eight seconds of room, more than the 4.3 s sequence plus the wait before it starts.
    Recorder recorder(server.name(), frames(8));
    ASSERT_TRUE(recorder.connect("Tarvidonix:Main", "Tarvidonix:MainR"));
    // The program connected the sender's port to its MIDI input by itself, from `--midi`.
    EXPECT_EQ(recorder.connections(sender.portName()), std::vector<std::string>{"Tarvidonix:MIDI In"});
    // Recording must already run before the sender starts, so the recording covers the whole
    // sequence.
    ASSERT_TRUE(waitUntil([&] { return recorder.firstFrame() >= 0; }));
    sender.go();
    const double length = 4.3;
    ASSERT_TRUE(waitUntil([&] {
        return sender.started() && recorder.firstFrame() + recorder.recordedFrames() > sender.startFrame() + frames(length);
    }));

    // Positions in the recording of a time in the sequence.
    const int64_t zero = sender.startFrame() - recorder.firstFrame();
    ASSERT_GE(zero, 0);
    const auto at = [&](double seconds) { return zero + frames(seconds); };
    // A voice may start a few frames ahead of its event (starts fall on
    // groups of four frames): quiet stretches end a little early.
    const double early = 0.01;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c ? "right" : "left");
        const float* x = recorder.channel(c).data();
        EXPECT_EQ(peakOf(x + at(0), at(notes[0].on - early) - at(0)), 0.0f) << "before the first note";
        for (size_t i = 0; i < std::size(notes); ++i) {
            const Note& n = notes[i];
            SCOPED_TRACE(i);
            // Inside the note, away from its start and end.
            const int64_t from = at(n.on + 0.05), to = at(n.off - 0.02);
            if (n.hz > 0) {
                // The note starts at its event's frame inside the period, not
                // at the period's start.
                size_t index = 0;
                // Finds this note's note-on in the sorted sequence, so that `sentAt` can tell the
                // frame at which it was actually sent.
                while (index < sequence.size() && !(sequence[index].frame == frames(n.on) && sequence[index].bytes[0] == 0x90))
                    ++index;
                const int64_t sent = sender.sentAt(index) - recorder.firstFrame();
                int64_t onset = at(n.on - early);
                // The onset is the first non-zero frame from just before the note, and it must lie
                // within four frames of the sent frame.
                while (onset < at(n.off) && x[onset] == 0)
                    ++onset;
                EXPECT_NEAR(double(onset - sent), 0.0, 4.0);
                EXPECT_GT(peakOf(x + from, to - from), 0.05f);
                // A tolerance of 0.5%: 440 ± 2.2 Hz for the first note.
                EXPECT_NEAR(pitchOf(x + from, to - from), n.hz, n.hz * 0.005);
            } else {
                EXPECT_EQ(peakOf(x + from, to - from), 0.0f);
            }
            // After the release, up to the next note.
            const double next = i + 1 < std::size(notes) ? notes[i + 1].on : length;
            EXPECT_EQ(peakOf(x + at(n.off + 0.3), at(next - early) - at(n.off + 0.3)), 0.0f) << "after the note";
        }
    }

    // Ending by signal must exit with 0 and save the JACK driver and the MIDI port it was given.
    EXPECT_EQ(run.terminate(), 0) << run.stderrText();
    const std::string settings = dir.read("tarvidonix_standalone.ini");
    EXPECT_NE(settings.find("multimedia.ASIO_driver=JACK\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("multimedia.MIDI_driver=" + sender.portName() + "\r\n"), std::string::npos) << settings;
}

TEST(StandaloneJack, FourStereoCopyIsRoutedByItsTableAndOutlivesTheServer)
{
    TempDir dir;
    const std::string program = copyProgram(dir, "tarvidonix4stereo");
    // Output 3/4 to the third and fourth playback ports; the rest stay on
    // the first two.
    dir.write("tarvidonix4stereo_standalone.ini", "multimedia.routing[02]=2\r\nmultimedia.routing[03]=3\r\n");
    JackServer server(dir, uniqueServerName(), 4);
    ASSERT_TRUE(server.start()) << dir.read("jackd.log");
    ProgramRun run(dir, server.name(), {program, "play", "--jack", "--no-window"});
    ASSERT_TRUE(run.waitForStderr("samples")) << run.stderrText();

    const auto checkRouting = [&] {
        TestClient look(server.name(), "tvtest_look");
        ASSERT_NE(look.client(), nullptr);
        const auto outputs = look.ports("Tarvidonix", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        // Eight outputs, four stereo pairs.
        ASSERT_EQ(outputs.size(), 8u);
        for (size_t i = 0; i < outputs.size(); ++i) {
            SCOPED_TRACE(outputs[i]);
            // Outputs 2 and 3 follow the saved table to playback 3 and 4. Every other output
            // alternates between 1 and 2, e.g. output 5 → playback 2 and output 6 → playback 1.
            const int channel = i == 2 ? 3 : i == 3 ? 4 : int(i % 2) + 1;
            EXPECT_EQ(look.connections(outputs[i]), std::vector<std::string>{"system:playback_" + std::to_string(channel)});
        }
        EXPECT_EQ(look.ports("Tarvidonix", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput).size(), 1u);
    };
    checkRouting();

    // With the server gone, the program must report it and keep running. The second "samples" line
    // after the restart shows it came back, and the routing check runs again.
    server.stop();
    ASSERT_TRUE(run.waitForStderr("gone away")) << run.stderrText();
    EXPECT_TRUE(run.running());
    ASSERT_TRUE(server.start()) << dir.read("jackd.log");
    ASSERT_TRUE(run.waitForStderr("samples", 2)) << run.stderrText();
    checkRouting();

    EXPECT_EQ(run.terminate(), 0) << run.stderrText();
    const std::string settings = dir.read("tarvidonix4stereo_standalone.ini");
    // The saved file holds only the driver and the two routes that differ from the defaults.
    EXPECT_EQ(settings, "multimedia.ASIO_driver=JACK\r\nmultimedia.routing[02]=2\r\nmultimedia.routing[03]=3\r\n");
}

TEST(StandaloneJack, RefusesWhatItCannotDo)
{
    TempDir dir;
    const std::string program = copyProgram(dir, "tarvidonix");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        // No server by this name runs: none is started on the program's behalf.
        {{"--jack", "--no-window"}, 1, "cannot connect to the JACK server"},
        // Nothing saved to fall back on, and no window to choose in.
        {{"--no-window"}, 2, "no device chosen or saved: give --jack, --alsa or --pulse"},
        {{"--jack", "--alsa", "--no-window"}, 2, "plays through one device"},
        {{"--jack", "--no-window", "--part", "17=x.wav"}, 2, "--part 17=x.wav"},
        {{"--jack", "--no-window", "--part", "1=a.wav", "--part", "1=b.wav"}, 2, "given twice"},
        {{"--jack", "--no-window", "--midi"}, 2, "--midi needs a value"},
        {{"--jack", "--no-window", "--loud"}, 2, "unknown option --loud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{program, "play"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The previous case's program.err is removed before each run, so a case sees only its own
        // stderr.
        std::filesystem::remove(dir.file("program.err"));
        // A fresh name is one no server runs under, which the first case relies on.
        ProgramRun run(dir, uniqueServerName(), argv);
        EXPECT_EQ(run.waitForExit(), c.status);
        EXPECT_NE(run.stderrText().find(c.says), std::string::npos) << run.stderrText();
    }
    // None of the refused runs may leave a settings file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("tarvidonix_standalone.ini")));
}

// ---------------------------------------------------------------- through ALSA and PulseAudio

// A number of the line the program ends with, "<api>: N blocks rendered,
// M MIDI events taken, peak P", by the pattern that captures it.
double reported(const std::string& text, const std::string& what)
{
    std::smatch m;
    const std::regex pattern(what);
    // The pattern's first group is parsed as the number. A missing line gives -1, which fails both
    // the "> 0" checks and the "== 0" checks.
    return std::regex_search(text, m, pattern) ? std::stod(m[1]) : -1;
}

TEST(StandaloneRtAudio, PlaysThroughAlsaAndPulseAudioWithoutHardwareAndEndsOnSigterm)
{
    const struct {
        std::vector<std::string> args;
        const char* api;
        const char* opened;
        const char* saved;
    } cases[] = {
        // ALSA's default device is its null plugin here (PulseServer's ALSA
        // configuration): it plays nowhere, at the pace of a sound card.
        {{"--alsa", "--rate", "48000", "--period", "512", "--format", "f32"}, "ALSA", "\"default\", 48000 Hz : 512 samples",
         "multimedia.MME_driver=ALSA:default\r\n"},
        {{"--pulse"}, "PulseAudio", "44100 Hz : 2048 samples", "multimedia.MME_driver=PulseAudio:"},
    };
    // One PulseAudio server serves both cases, which also routes ALSA's default device through its
    // configuration. Each case gets a folder of its own.
    TempDir serverDir;
    PulseServer pulse(serverDir);
    ASSERT_TRUE(pulse.start()) << pulse.logText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        TempDir dir;
        const std::string program = copyProgram(dir, "tarvidonix");
        // Saved by an earlier run through JACK: the new device replaces it.
        dir.write("tarvidonix_standalone.ini", "multimedia.ASIO_driver=JACK\r\nmultimedia.ASIO_clock=48000\r\n");
        std::vector<std::string> argv{program, "play", "--no-window"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramRun run(dir, argv, pulse.environment());
        ASSERT_TRUE(run.waitForStderr(std::string(c.api) + ": playing")) << run.stderrText();
        EXPECT_NE(run.stderrText().find(c.opened), std::string::npos) << run.stderrText();
        EXPECT_EQ(run.terminate(), 0) << run.stderrText();
        const std::string err = run.stderrText();
        EXPECT_GT(reported(err, "([0-9]+) blocks rendered"), 0) << err;
        // No MIDI was sent, so none may have been taken.
        EXPECT_EQ(reported(err, "([0-9]+) MIDI events taken"), 0) << err;
        const std::string settings = dir.read("tarvidonix_standalone.ini");
        EXPECT_EQ(settings.find("ASIO"), std::string::npos) << settings;
        // `rfind` from position 0 matches only at the start, so this checks that the file begins
        // with the saved line.
        EXPECT_EQ(settings.rfind(c.saved, 0), 0u) << settings;
    }
}

TEST(StandaloneRtAudio, RefusesDevicesAndRatesItCannotHave)
{
    TempDir dir;
    PulseServer pulse(dir);
    ASSERT_TRUE(pulse.start()) << pulse.logText();
    const std::string program = copyProgram(dir, "tarvidonix");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--alsa", "--rate", "12345"}, 1, "\"default\" cannot run at 12345 Hz (it runs at "},
        {{"--pulse", "--rate", "12345"}, 1, "cannot run at 12345 Hz (it runs at "},
        {{"--alsa", "hw:9,0"}, 1, "ALSA: no output device \"hw:9,0\" (there are 0 \"default\")"},
        {{"--pulse", "7"}, 1, "PulseAudio: no output device \"7\""},
        {{"--alsa", "--pulse"}, 2, "through one device"},
        {{"--jack", "--period", "512"}, 2, "JACK plays at its server's"},
        {{"--alsa", "--period", "8"}, 2, "--period 8: give a number of frames from 16 to 16384"},
        {{"--alsa", "--rate", "44.1k"}, 2, "--rate 44.1k"},
        {{"--alsa", "--format", "s24"}, 2, "--format s24: give s16 or f32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{program, "play", "--no-window"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::filesystem::remove(dir.file("program.err"));
        ProgramRun run(dir, argv, pulse.environment());
        EXPECT_EQ(run.waitForExit(), c.status);
        EXPECT_NE(run.stderrText().find(c.says), std::string::npos) << run.stderrText();
    }
    // Refused runs save nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("tarvidonix_standalone.ini")));
}

TEST(StandaloneRtAudio, TakesMidiFromAnAlsaSequencerPort)
{
    // Needs the kernel's ALSA sequencer, which some build machines lack.
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq)";
    TempDir dir;
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 " + dir.file("tone.wav") + " synth 3 sine 440").c_str()), 0);
    PulseServer pulse(dir);
    ASSERT_TRUE(pulse.start()) << pulse.logText();
    const std::string program = copyProgram(dir, "tarvidonix");

    // A virtual ALSA output port that the program is told to listen to by its name.
    auto keys = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "tvtest");
    keys->openVirtualPort("tvtest keys");
    ProgramRun run(dir, {program, "play", "--alsa", "--no-window", "--midi", "tvtest keys", "--part", "1=" + dir.file("tone.wav")},
                   pulse.environment());
    ASSERT_TRUE(run.waitForStderr("ALSA: playing")) << run.stderrText();
    const std::string err = run.stderrText();
    const size_t named = err.find("MIDI Input: ");
    ASSERT_NE(named, std::string::npos) << err;
    // "MIDI Input: " is 12 characters long, and the port name runs from there to the end of that
    // line.
    const std::string port = err.substr(named + 12, err.find('\n', named) - named - 12);
    EXPECT_NE(port.find("tvtest keys"), std::string::npos) << err;

    // A note with clock and active sensing around it: only the note is played.
    for (const std::vector<unsigned char>& m : std::vector<std::vector<unsigned char>>{
             {0xF8}, {0x90, 69, 100}, {0xFE}, {0xF8}})
        keys->sendMessage(&m);
    // The program logs the bytes in hex: key 69 is 45 and velocity 100 is 64. The clock and
    // active-sensing bytes around the note do not appear.
    ASSERT_TRUE(run.waitForStderr("MIDI Input: 90 45 64")) << run.stderrText();
    const std::vector<unsigned char> off{0x80, 69, 0};
    keys->sendMessage(&off);
    ASSERT_TRUE(run.waitForStderr("MIDI Input: 80 45 00")) << run.stderrText();

    EXPECT_EQ(run.terminate(), 0) << run.stderrText();
    // Exactly two events, the note-on and note-off, were taken. The peak above 0.05 shows the note
    // was heard.
    EXPECT_EQ(reported(run.stderrText(), "([0-9]+) MIDI events taken"), 2) << run.stderrText();
    EXPECT_GT(reported(run.stderrText(), "peak ([0-9.]+)"), 0.05) << run.stderrText();
    // The full port name the program reported is what gets saved as the MIDI driver.
    EXPECT_NE(dir.read("tarvidonix_standalone.ini").find("multimedia.MIDI_driver=" + port + "\r\n"), std::string::npos);
}

} // namespace
} // namespace tv::test
