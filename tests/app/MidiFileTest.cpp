#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "app/MidiFile.h"
#include "app/SmfBuilder.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

struct Expected {
    double seconds;
    std::vector<int> data;
    int track = 0;
};

struct ReadCase {
    const char* name;
    std::string file;
    std::vector<Expected> events;
    double lengthSeconds;
    const char* warning = nullptr; // a part of the one warning expected, or none
};

std::span<const uint8_t> view(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string dataOf(const std::vector<int>& data)
{
    std::string text;
    for (int byte : data) {
        text += std::to_string(byte);
        text += ' ';
    }
    return text;
}

std::string dataOf(const MidiEvent& e)
{
    return dataOf(std::vector<int>(e.data, e.data + e.size));
}

// 480 ticks a quarter at the default 120 bpm: 960 ticks a second.
const std::string kFormat0 = header(0, 1, 480);

std::vector<ReadCase> readCases()
{
    std::vector<ReadCase> cases;
    cases.push_back({"format 0, one note",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 64}) + endOfTrack(480)),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 64}}},
                     1.0});
    cases.push_back({"every channel message with running status",
                     kFormat0
                         + track(at(0, {0x90, 60, 100}) + at(0, {62, 90}) + at(48, {0xA0, 60, 30})
                                 + at(0, {0xB0, 7, 100}) + at(0, {0xC0, 5}) + at(0, {6}) + at(0, {0xD0, 40})
                                 + at(0, {41}) + at(0, {0xE0, 0, 64}) + at(0, {0x80, 60, 0}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}},
                      {0.0, {0x90, 62, 90}},
                      {0.05, {0xA0, 60, 30}},
                      {0.05, {0xB0, 7, 100}},
                      {0.05, {0xC0, 5}},
                      {0.05, {0xC0, 6}},
                      {0.05, {0xD0, 40}},
                      {0.05, {0xD0, 41}},
                      {0.05, {0xE0, 0, 64}},
                      {0.05, {0x80, 60, 0}}},
                     0.05});
    cases.push_back({"a tempo change moves every later event",
                     kFormat0
                         + track(tempo(0, 500000) + at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 64})
                                 + tempo(480, 250000) + at(480, {0x90, 62, 100}) + at(960, {0x80, 62, 64})
                                 + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 64}}, {1.25, {0x90, 62, 100}}, {1.75, {0x80, 62, 64}}},
                     1.75});
    // 96 ticks a quarter. Track 1 holds the usual tempo map, track 3 one
    // more change; both rule the notes of track 2.
    cases.push_back({"format 1: one tempo map for all tracks; same time keeps track order",
                     header(1, 3, 96) + track(tempo(0, 1000000) + tempo(192, 500000) + endOfTrack())
                         + track(at(96, {0x91, 64, 80}) + at(192, {0x81, 64, 0}) + endOfTrack())
                         + track(tempo(288, 2000000) + at(0, {0x92, 67, 90}) + at(96, {0x82, 67, 0}) + endOfTrack()),
                     {{1.0, {0x91, 64, 80}, 1}, {2.5, {0x81, 64, 0}, 1}, {2.5, {0x92, 67, 90}, 2}, {4.5, {0x82, 67, 0}, 2}},
                     4.5});
    cases.push_back({"system exclusive and meta events are skipped by their lengths",
                     kFormat0
                         + track(at(0, {0xF0, 3, 0x7E, 0x09, 0xF7}) + at(0, {0xFF, 0x01, 5, 'h', 'e', 'l', 'l', 'o'})
                                 + at(0, {0xFF, 0x7F}) + vlq(130) + std::string(130, '\x90')
                                 + at(0, {0xF7, 2, 0x90, 0x00}) + at(0, {0xFF, 0x20, 1, 0})
                                 + at(240, {0x90, 60, 100}) + at(0, {0x80, 60, 0}) + endOfTrack()),
                     {{0.25, {0x90, 60, 100}}, {0.25, {0x80, 60, 0}}},
                     0.25});
    cases.push_back({"running status lasts across a meta event",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xFF, 0x01, 1, 'x'}) + at(480, {62, 100}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x90, 62, 100}}},
                     0.5});
    cases.push_back({"a note-on with velocity 0 is a note-off",
                     kFormat0 + track(at(0, {0x95, 60, 100}) + at(480, {60, 0}) + endOfTrack()),
                     {{0.0, {0x95, 60, 100}}, {0.5, {0x85, 60, 64}}},
                     0.5});
    cases.push_back({"a tempo of zero is ignored",
                     kFormat0 + track(tempo(0, 0) + at(480, {0x90, 60, 1}) + endOfTrack()),
                     {{0.5, {0x90, 60, 1}}},
                     0.5});
    // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo says.
    cases.push_back({"SMPTE time at 25 frames a second",
                     header(0, 1, 0xE728) + track(tempo(0, 1000000) + at(1500, {0x90, 60, 1}) + endOfTrack(500)),
                     {{1.5, {0x90, 60, 1}}},
                     2.0});
    cases.push_back({"SMPTE drop-frame time runs at 29.97 frames a second",
                     header(0, 1, 0xE364) + track(at(3000, {0x90, 60, 1}) + endOfTrack()),
                     {{1.001, {0x90, 60, 1}}},
                     1.001});
    cases.push_back({"other chunks, a longer header and trailing bytes are passed over",
                     "MThd" + be32(8) + be16(0) + be16(1) + be16(480) + "xx" + "XFIH" + be32(4) + "abcd"
                         + track(at(480, {0x90, 60, 1}) + endOfTrack()) + "\x01\x02\x03",
                     {{0.5, {0x90, 60, 1}}},
                     0.5});
    cases.push_back({"tracks beyond the announced count are not read",
                     kFormat0 + track(at(0, {0x90, 60, 1}) + endOfTrack()) + track(at(0, {0x90, 61, 1}) + endOfTrack()),
                     {{0.0, {0x90, 60, 1}}},
                     0.0});
    cases.push_back({"a track chunk longer than the file is read as far as it goes",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 0}), 400),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "cut short"});
    cases.push_back({"an event cut off at the end of the track is dropped",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60})),
                     {{0.0, {0x90, 60, 100}}},
                     0.5,
                     "cut off inside an event"});
    cases.push_back({"a meta event longer than its track ends the track",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xFF, 0x01, 0x7F, 'a'})),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "meta event"});
    cases.push_back({"a delta time of five bytes ends the track",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + bytes({0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 60, 0})),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "four bytes"});
    cases.push_back({"a data byte with no status to run on ends the track",
                     kFormat0 + track(at(0, {60, 100}) + at(0, {0x90, 60, 100}) + endOfTrack()),
                     {},
                     0.0,
                     "data byte"});
    cases.push_back({"a status byte inside a message ends the track",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0x90, 61, 0x90}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "status byte inside"});
    cases.push_back({"a real-time byte in a track ends it",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xF8}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "system message"});
    cases.push_back({"a track without its end marker ends at its last event",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 0})),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "no end-of-track"});
    cases.push_back({"fewer tracks than announced",
                     header(1, 3, 480) + track(at(480, {0x90, 60, 1}) + endOfTrack()),
                     {{0.5, {0x90, 60, 1}}},
                     0.5,
                     "announces 3 tracks, 1 found"});
    return cases;
}

TEST(MidiFile, ReadsEventsWithTheirTimes)
{
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        MidiSong song;
        std::string error;
        ASSERT_TRUE(parseMidiFile(view(c.file), song, error)) << error;
        ASSERT_EQ(song.events.size(), c.events.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_NEAR(song.events[i].seconds, c.events[i].seconds, 1e-9);
            EXPECT_EQ(dataOf(song.events[i]), dataOf(c.events[i].data));
            EXPECT_EQ(song.events[i].track, c.events[i].track);
        }
        EXPECT_NEAR(song.lengthSeconds, c.lengthSeconds, 1e-9);
        if (c.warning) {
            ASSERT_EQ(song.warnings.size(), 1u);
            EXPECT_NE(song.warnings[0].find(c.warning), std::string::npos) << song.warnings[0];
        } else {
            EXPECT_TRUE(song.warnings.empty()) << song.warnings[0];
        }
    }
}

TEST(MidiFile, RefusesWhatItCannotPlay)
{
    const std::string note = track(at(0, {0x90, 60, 100}) + at(0, {0x80, 60, 0}) + endOfTrack());
    const struct {
        const char* name;
        std::string file;
        const char* error;
        size_t maxEvents = kMaxMidiEvents;
    } cases[] = {
        {"empty", "", "not a Standard MIDI File"},
        {"another format", "RIFF" + be32(4) + "RMID", "not a Standard MIDI File"},
        {"header cut short", "MThd" + be32(6) + be16(0) + be16(1), "cut short"},
        {"header length below 6", "MThd" + be32(5) + be16(0) + be16(1) + be16(480) + note, "cut short"},
        {"format 2", header(2, 1, 480) + note, "format 2"},
        {"unknown format", header(7, 1, 480) + note, "unknown MIDI file format 7"},
        {"no tracks announced", header(0, 0, 480) + note, "no track"},
        {"no track chunk", header(0, 1, 480) + "XFIH" + be32(0), "no track"},
        {"zero ticks a quarter", header(0, 1, 0) + note, "0 ticks a quarter"},
        {"SMPTE rate not in use", header(0, 1, 0xE928) + note, "23 frames"},
        {"SMPTE zero ticks a frame", header(0, 1, 0xE700) + note, "0 ticks a frame"},
        {"more events than allowed", header(0, 1, 480) + note, "more than 1 events", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MidiSong song;
        std::string error;
        EXPECT_FALSE(parseMidiFile(view(c.file), song, error, c.maxEvents));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Every cut of a good file either fails cleanly or gives events of the
// whole file at the same times, in order.
TEST(MidiFile, EveryTruncationReadsAPrefixOrFails)
{
    const std::string file = header(1, 2, 96) + track(tempo(0, 600000) + tempo(96, 300000) + endOfTrack())
        + track(at(0, {0x90, 60, 100}) + at(0, {0xF0, 2, 1, 0xF7}) + at(48, {62, 100}) + at(48, {0xC1, 3})
                + at(0, {0xFF, 0x01, 3, 'a', 'b', 'c'}) + at(96, {0x80, 60, 0}) + at(0, {0xE0, 1, 2}) + endOfTrack());
    MidiSong whole;
    std::string error;
    ASSERT_TRUE(parseMidiFile(view(file), whole, error)) << error;
    ASSERT_EQ(whole.events.size(), 5u);
    for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        MidiSong song;
        if (!parseMidiFile(view(file.substr(0, cut)), song, error))
            continue;
        ASSERT_LE(song.events.size(), whole.events.size());
        for (size_t i = 0; i < song.events.size(); ++i) {
            EXPECT_EQ(dataOf(song.events[i]), dataOf(whole.events[i]));
            EXPECT_DOUBLE_EQ(song.events[i].seconds, whole.events[i].seconds);
        }
        EXPECT_FALSE(song.warnings.empty());
    }
}

TEST(MidiFile, ReadsFilesAndNamesWhatStopsIt)
{
    TempDir dir;
    const std::string file = header(0, 1, 480) + track(at(480, {0x90, 60, 1}) + endOfTrack());
    dir.write("song.mid", file);
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(dir.file("song.mid"), song, error)) << error;
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_DOUBLE_EQ(song.events[0].seconds, 0.5);

    EXPECT_FALSE(readMidiFile(dir.file("missing.mid"), song, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(readMidiFile(dir.path().string(), song, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

} // namespace
} // namespace tv::test
