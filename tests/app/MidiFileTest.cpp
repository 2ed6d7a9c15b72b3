/*
 * Checks the Standard MIDI File reader against files built in memory. Each table case is one file,
 * the events it must yield with their times in seconds and their tracks, the song length, and the
 * one warning it may raise. parseMidiFile fills a MidiSong whose events, lengthSeconds and
 * warnings the tests compare, and readMidiFile does the same from a path. The good files cover
 * tempo maps, formats 0 to 2, running status and SMPTE timing. The damaged ones check that reading
 * picks up again at the next status byte, keeps every delta time and names the offset of the
 * damage; other tests cut a file at every length and cap the warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/MidiFile.h"
#include "support/SmfBuilder.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// One event the reader must produce: its time in seconds, its bytes as ints so that 0x90 60 100
// reads as written, and its zero-based track index, which stays 0 for format 0 files.
struct Expected {
    double seconds;
    std::vector<int> data;
    int track = 0;
};

// A whole file and what reading it must give. warning is matched as a substring of the single
// warning, and a null one requires no warnings at all.
struct ReadCase {
    const char* name;
    std::string file;
    std::vector<Expected> events;
    double lengthSeconds;
    const char* warning = nullptr; // a part of the one warning expected, or none
};

// Hands a std::string to the parser as bytes without copying. The span is only good while s lives;
// each call passes a case's file or a temporary that lasts until the end of the call's full
// expression.
std::span<const uint8_t> view(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Spells the bytes as decimal numbers, each followed by a space, so that a mismatch in EXPECT_EQ
// prints a readable list; {0x90, 60, 100} gives "144 60 100 ".
std::string dataOf(const std::vector<int>& data)
{
    std::string text;
    for (int byte : data) {
        text += std::to_string(byte);
        text += ' ';
    }
    return text;
}

// The same text for a parsed event, taken from its first size bytes, so the two forms compare
// equal exactly when the lengths and the bytes match.
std::string dataOf(const MidiEvent& e)
{
    return dataOf(std::vector<int>(e.data, e.data + e.size));
}

// Formats a byte the way the warnings do, with two upper-case hex digits, so 0xF4 gives "0xF4";
// eight chars hold those four and the terminator.
std::string hexByte(int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// 480 ticks a quarter at the default 120 bpm: 960 ticks a second.
const std::string kFormat0 = header(0, 1, 480);

// Builds the table of good and damaged files. at() takes a delta time from the previous event in
// the same track, not an absolute tick, so the ticks add up along a track; at 960 ticks a second a
// delta of 480 is 0.5 s.
std::vector<ReadCase> readCases()
{
    std::vector<ReadCase> cases;
    // The note-off at 480 ticks lands at 0.5 s, while endOfTrack(480) adds another 480 ticks, so
    // the song is 1.0 s long although its last event is at 0.5 s.
    cases.push_back({"format 0, one note",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 64}) + endOfTrack(480)),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 64}}},
                     1.0});
    // Each data-only group reuses the last status: {62, 90} becomes 0x90 62 90, {6} a second
    // program change on 0xC0, and {41} a second channel pressure. The delta of 48 ticks is 0.05 s,
    // and it is also the length, since the end marker has no delta.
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
    // The deltas add up. The 250000 µs tempo sits at tick 960, which is 1.0 s. The next note-on is
    // one quarter later, 0.25 s at the new tempo, so it lands at 1.25 s. The note-off 960 ticks
    // after that adds 0.5 s, giving 1.75 s.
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
    // The sysex event and the 0xF7 escape carry a length after their status; the meta events carry
    // a type, then a length. The 0x7F meta holds 130 bytes of 0x90 behind a two-byte length, and
    // the escape holds 0x90 0x00; all of these must be skipped by length, not read as notes. Only
    // the two channel events remain, 240 ticks in, at 0.25 s.
    cases.push_back({"system exclusive and meta events are skipped by their lengths",
                     kFormat0
                         + track(at(0, {0xF0, 3, 0x7E, 0x09, 0xF7}) + at(0, {0xFF, 0x01, 5, 'h', 'e', 'l', 'l', 'o'})
                                 + at(0, {0xFF, 0x7F}) + vlq(130) + std::string(130, '\x90')
                                 + at(0, {0xF7, 2, 0x90, 0x00}) + at(0, {0xFF, 0x20, 1, 0})
                                 + at(240, {0x90, 60, 100}) + at(0, {0x80, 60, 0}) + endOfTrack()),
                     {{0.25, {0x90, 60, 100}}, {0.25, {0x80, 60, 0}}},
                     0.25});
    // The text meta between the note-on and the data bytes {62, 100} must not clear the running
    // status, so those bytes still become a note-on, at 0.5 s.
    cases.push_back({"running status lasts across a meta event",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xFF, 0x01, 1, 'x'}) + at(480, {62, 100}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x90, 62, 100}}},
                     0.5});
    // The note-on with status 0x95 and velocity 0 comes back rewritten as 0x85 with velocity 64,
    // so later code sees a plain note-off.
    cases.push_back({"a note-on with velocity 0 is a note-off",
                     kFormat0 + track(at(0, {0x95, 60, 100}) + at(480, {60, 0}) + endOfTrack()),
                     {{0.0, {0x95, 60, 100}}, {0.5, {0x85, 60, 64}}},
                     0.5});
    // A zero tempo is passed over and the default 500000 µs a quarter stays, so tick 480 remains
    // at 0.5 s.
    cases.push_back({"a tempo of zero is ignored",
                     kFormat0 + track(tempo(0, 0) + at(480, {0x90, 60, 1}) + endOfTrack()),
                     {{0.5, {0x90, 60, 1}}},
                     0.5});
    // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo says.
    cases.push_back({"SMPTE time at 25 frames a second",
                     header(0, 1, 0xE728) + track(tempo(0, 1000000) + at(1500, {0x90, 60, 1}) + endOfTrack(500)),
                     {{1.5, {0x90, 60, 1}}},
                     2.0});
    // The high byte 0xE3 is -29, the drop-frame rate, and the low byte gives 100 ticks a frame.
    // Tick 3000 lands within 1e-9 of 1.001 s only if the rate is taken as 30000/1001 frames a
    // second: 3000 × 1001 / 3000000 = 1.001.
    cases.push_back({"SMPTE drop-frame time runs at 29.97 frames a second",
                     header(0, 1, 0xE364) + track(at(3000, {0x90, 60, 1}) + endOfTrack()),
                     {{1.001, {0x90, 60, 1}}},
                     1.001});
    // The header announces 8 bytes, two more than the usual 6, so "xx" must be skipped by that
    // length. The unknown XFIH chunk is skipped by its own length. The three bytes after the track
    // are too short for a chunk, and they end the read with no warning.
    cases.push_back({"other chunks, a longer header and trailing bytes are passed over",
                     "MThd" + be32(8) + be16(0) + be16(1) + be16(480) + "xx" + "XFIH" + be32(4) + "abcd"
                         + track(at(480, {0x90, 60, 1}) + endOfTrack()) + "\x01\x02\x03",
                     {{0.5, {0x90, 60, 1}}},
                     0.5});
    // kFormat0 announces one track, so the second MTrk chunk, with note 61, is never read and no
    // warning is raised.
    cases.push_back({"tracks beyond the announced count are not read",
                     kFormat0 + track(at(0, {0x90, 60, 1}) + endOfTrack()) + track(at(0, {0x90, 61, 1}) + endOfTrack()),
                     {{0.0, {0x90, 60, 1}}},
                     0.0});
    // track()'s second argument announces 400 bytes, far past the end of the file. The events that
    // are present still count, and a single warning reports the short chunk.
    cases.push_back({"a track chunk longer than the file is read as far as it goes",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 0}), 400),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "cut short"});
    // The last event lacks its velocity byte and is dropped, but its delta of 480 still sets the
    // length to 0.5 s.
    cases.push_back({"an event cut off at the end of the track is dropped",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60})),
                     {{0.0, {0x90, 60, 100}}},
                     0.5,
                     "cut off inside an event"});
    // The text meta claims 127 bytes when only one is left. The track ends there rather than
    // skipping past the chunk, and the length stays 0.0 because no delta came after the note.
    cases.push_back({"a meta event longer than its track ends the track",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xFF, 0x01, 0x7F, 'a'})),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "meta event"});
    // Each of the first four bytes has its top bit set, so the delta time would need a fifth byte,
    // beyond the four the format allows. The track ends there, and the note-off behind it is lost.
    cases.push_back({"a delta time of five bytes ends the track",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + bytes({0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 60, 0})),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "four bytes"});
    // The track's bytes start at offset 22, after the header chunk and the
    // track chunk's own 8 bytes.
    cases.push_back({"a data byte with no status to run on is skipped",
                     kFormat0 + track(at(0, {60, 100}) + at(0, {0x90, 60, 100}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}},
                     0.0,
                     "track 1, offset 23: data byte 0x3C where an event should start; reading goes on at offset 26"});
    // Offsets count from the start of the file. The track's bytes begin at 22, the note-on takes
    // 22 to 25, vlq(240) fills 26 and 27, so 0xF4 is at 28. Both deltas survive: 240 + 720 = 960
    // ticks, which puts the note-off at 1.0 s.
    cases.push_back({"an undefined status byte is skipped; the delta times on both sides of it hold",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(240, {0xF4}) + at(720, {0x80, 60, 0}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {1.0, {0x80, 60, 0}}},
                     1.0,
                     "track 1, offset 28: status byte 0xF4"});
    // 0xF8 sits at 27, after the one-byte delta at 26. It is passed over, and {62, 100} still runs
    // on 0x90.
    cases.push_back({"a real-time byte is skipped and the running status goes on",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xF8}) + at(480, {62, 100}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x90, 62, 100}}},
                     0.5,
                     "offset 27: status byte 0xF8"});
    // The three deltas, 100 + 200 + 180 = 480 ticks, all count, so the note-off lands at 0.5 s.
    // The whole run raises one warning, at the first byte.
    cases.push_back({"a run of real-time bytes is one damaged place and keeps every delta time",
                     kFormat0
                         + track(at(0, {0x90, 60, 100}) + at(100, {0xF8}) + at(200, {0xF8}) + at(180, {0x80, 60, 0})
                                 + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "offset 27: status byte 0xF8"});
    // The two data bytes after 0xF2 are skipped along with it, so neither is read as a delta time
    // or as running-status data.
    cases.push_back({"a system common message is skipped with its data bytes",
                     kFormat0
                         + track(at(0, {0x90, 60, 100}) + at(0, {0xF2, 0x10, 0x20}) + at(480, {0x90, 62, 100})
                                 + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x90, 62, 100}}},
                     0.5,
                     "offset 27: status byte 0xF2"});
    // 0xF4 and 0xF5 side by side give a single warning, which names the first one's offset.
    cases.push_back({"two bad bytes in a row are one damaged place",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0xF4, 0xF5}) + at(480, {0x80, 60, 0}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "offset 27: status byte 0xF4"});
    // The note-off bytes follow 0xF9 with no delta of their own, so they take the 480 ticks read
    // before the damage and land at 0.5 s. The next note-on keeps its own 480 and lands at 1.0 s.
    cases.push_back({"an event whose delta time went with the damage comes at once",
                     kFormat0
                         + track(at(0, {0x90, 60, 100}) + at(480, {0xF9}) + bytes({0x80, 60, 0}) + at(480, {0x90, 62, 1})
                                 + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}, {1.0, {0x90, 62, 1}}},
                     1.0,
                     "offset 28: status byte 0xF9"});
    // The message {0x90, 61} starts at 27 and is cut off by 0x83, the first byte of vlq(480) for
    // the next event. The half message is dropped, and the note-off still lands at 0.5 s.
    cases.push_back({"a channel message cut short by a status byte is dropped",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(0, {0x90, 61}) + at(480, {0x80, 60, 0}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "offset 27: a channel message cut short by status byte 0x83"});
    // 0xF3 at 28 is followed only by its two bytes, and all 3 are skipped. The note-on is kept,
    // and the delta of 480 before the damage still makes the length 0.5 s.
    cases.push_back({"damage with no event after it loses the rest of the track",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0xF3, 1, 2})),
                     {{0.0, {0x90, 60, 100}}},
                     0.5,
                     "offset 28: status byte 0xF3, which has no place in a file; the rest of the track (3 bytes) is "
                     "skipped"});
    // The first sequence sets 240 bpm; the second starts again from 120.
    cases.push_back({"format 2: the sequences play one after another",
                     header(2, 2, 480)
                         + track(tempo(0, 250000) + at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 0}) + endOfTrack(480))
                         + track(at(480, {0x91, 62, 100}) + at(480, {0x81, 62, 0}) + endOfTrack()),
                     {{0.0, {0x90, 60, 100}}, {0.25, {0x80, 60, 0}}, {1.0, {0x91, 62, 100}, 1}, {1.5, {0x81, 62, 0}, 1}},
                     1.5});
    // Without 0xFF 0x2F the track ends at its last byte. The length comes from the last event, 0.5
    // s, and one warning is raised.
    cases.push_back({"a track without its end marker ends at its last event",
                     kFormat0 + track(at(0, {0x90, 60, 100}) + at(480, {0x80, 60, 0})),
                     {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}},
                     0.5,
                     "no end-of-track"});
    // The header promises 3 tracks and only 1 is found; the read still succeeds with what it has.
    cases.push_back({"fewer tracks than announced",
                     header(1, 3, 480) + track(at(480, {0x90, 60, 1}) + endOfTrack()),
                     {{0.5, {0x90, 60, 1}}},
                     0.5,
                     "announces 3 tracks, 1 found"});
    return cases;
}

// Every case must parse. Events are compared in order, so the order in which the reader merges
// tracks is checked too, and times must match within 1e-9 s.
TEST(MidiFile, ReadsEventsWithTheirTimes)
{
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        MidiSong song;
        std::string error;
        // An ASSERT inside the loop returns from the whole test, so one failing case hides the
        // ones after it; SCOPED_TRACE names which case failed.
        ASSERT_TRUE(parseMidiFile(view(c.file), song, error)) << error;
        ASSERT_EQ(song.events.size(), c.events.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_NEAR(song.events[i].seconds, c.events[i].seconds, 1e-9);
            EXPECT_EQ(dataOf(song.events[i]), dataOf(c.events[i].data));
            EXPECT_EQ(song.events[i].track, c.events[i].track);
        }
        EXPECT_NEAR(song.lengthSeconds, c.lengthSeconds, 1e-9);
        // A case with a warning needs exactly one warning, and it must contain the given text; a
        // case without one must produce none.
        if (c.warning) {
            ASSERT_EQ(song.warnings.size(), 1u);
            EXPECT_NE(song.warnings[0].find(c.warning), std::string::npos) << song.warnings[0];
        } else {
            EXPECT_TRUE(song.warnings.empty()) << song.warnings[0];
        }
    }
}

// Each file must make parseMidiFile return false with an error that contains the given text.
// maxEvents defaults to kMaxMidiEvents; the last case lowers it to 1, so the two events of note go
// over it.
TEST(MidiFile, RefusesWhatItCannotPlay)
{
    // A valid two-event track appended after headers that are wrong, so each failure comes from
    // the header or the chunks alone.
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
    // Five channel events survive: the note-on, {62, 100} by running status, the program change,
    // the note-off and the pitch bend. The sysex and the text meta are skipped. The two tempos in
    // track 1 make the times uneven.
    const std::string file = header(1, 2, 96) + track(tempo(0, 600000) + tempo(96, 300000) + endOfTrack())
        + track(at(0, {0x90, 60, 100}) + at(0, {0xF0, 2, 1, 0xF7}) + at(48, {62, 100}) + at(48, {0xC1, 3})
                + at(0, {0xFF, 0x01, 3, 'a', 'b', 'c'}) + at(96, {0x80, 60, 0}) + at(0, {0xE0, 1, 2}) + endOfTrack());
    MidiSong whole;
    std::string error;
    ASSERT_TRUE(parseMidiFile(view(file), whole, error)) << error;
    ASSERT_EQ(whole.events.size(), 5u);
    // Every length from 0 to size - 1 is tried. Short cuts fail in the header; longer ones parse a
    // prefix of the events, which must match the whole file's first events byte for byte and in
    // time.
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
        // Any cut shorter than the file leaves the last track chunk shorter than its announced
        // length, so a successful read must have warned.
        EXPECT_FALSE(song.warnings.empty());
    }
}

// A cable recorded into a track: a system byte before any event, with a
// delta time of its own or having taken the event's. Every event keeps its
// time, and the one warning names the byte's place in the file.
TEST(MidiFile, ASystemByteBetweenEventsLosesNothing)
{
    // One event as written to the track: its delta time and its bytes, with the status first
    // unless running status carries it.
    struct Event {
        uint32_t delta;
        std::vector<int> bytes;
    };
    // Track 2's events, ending with the end-of-track meta so that damage placed before the marker
    // is tried too.
    const std::vector<Event> events = {{0, {0x90, 60, 100}},
                                       {0, {0xF0, 2, 1, 0xF7}},
                                       {300, {62, 100}},
                                       {200, {0xC1, 3}},
                                       {0, {0xFF, 0x01, 3, 'a', 'b', 'c'}},
                                       {1000, {0x80, 60, 0}},
                                       {20, {0xE0, 1, 2}},
                                       {130, {0xFF, 0x2F, 0}}};
    // Track 1 is only a tempo map. Track 2's bytes start at start.size() + 8, past its own chunk
    // header, and the expected offsets are counted from there.
    const std::string start = header(1, 2, 96) + track(tempo(0, 600000) + tempo(96, 300000) + endOfTrack());
    auto eventBytes = [](const Event& e) {
        std::string out;
        for (int b : e.bytes)
            out += char(uint8_t(b));
        return out;
    };
    std::string body;
    for (const Event& e : events)
        body += vlq(e.delta) + eventBytes(e);
    MidiSong whole;
    std::string error;
    // The clean file gives the reference: its five channel events and its length.
    ASSERT_TRUE(parseMidiFile(view(start + track(body)), whole, error)) << error;
    ASSERT_EQ(whole.events.size(), 5u);

    // Each bad byte is tried before each event. 0xF4 and 0xF5 are undefined, 0xF6 is a system
    // common status with no data, and 0xF8 and 0xFE are real-time bytes.
    for (int bad : {0xF4, 0xF5, 0xF6, 0xF8, 0xFE})
        for (size_t before = 0; before < events.size(); ++before)
            for (bool ownDelta : {true, false}) {
                // Without a delta time of its own, the event after the byte
                // must carry its status byte to be found again.
                if (!ownDelta && !(events[before].bytes[0] & 0x80))
                    continue;
                SCOPED_TRACE(hexByte(bad) + " before event " + std::to_string(before)
                             + (ownDelta ? ", with a delta time" : ", without"));
                std::string damaged;
                size_t offset = 0;
                for (size_t k = 0; k < events.size(); ++k) {
                    const Event& e = events[k];
                    if (k != before) {
                        damaged += vlq(e.delta) + eventBytes(e);
                        continue;
                    }
                    // With its own delta, the bad byte splits the event's delta; 300 becomes 150
                    // before the byte and 150 after. Without one, the whole delta comes before the
                    // byte and the event's bytes follow it directly. Either way the ticks add up
                    // to the same total.
                    const uint32_t first = ownDelta ? e.delta / 2 : e.delta;
                    damaged += vlq(first);
                    // The file offset of the bad byte: where the track starts plus the bytes
                    // written so far, including the delta just added.
                    offset = start.size() + 8 + damaged.size();
                    damaged += char(uint8_t(bad));
                    damaged += (ownDelta ? vlq(e.delta - first) : "") + eventBytes(e);
                }
                MidiSong song;
                // The damaged file must give the same events, times and length as the clean one,
                // with one warning naming track 2 and the byte's offset.
                ASSERT_TRUE(parseMidiFile(view(start + track(damaged)), song, error)) << error;
                ASSERT_EQ(song.events.size(), whole.events.size());
                for (size_t i = 0; i < song.events.size(); ++i) {
                    EXPECT_EQ(dataOf(song.events[i]), dataOf(whole.events[i]));
                    EXPECT_DOUBLE_EQ(song.events[i].seconds, whole.events[i].seconds);
                }
                EXPECT_DOUBLE_EQ(song.lengthSeconds, whole.lengthSeconds);
                ASSERT_EQ(song.warnings.size(), 1u);
                // Warnings number tracks from 1, while MidiEvent::track counts from 0.
                const std::string named = "track 2, offset " + std::to_string(offset) + ": status byte " + hexByte(bad);
                EXPECT_NE(song.warnings[0].find(named), std::string::npos) << song.warnings[0];
            }
}

// One warning a damaged place, up to a few a track, then their count.
TEST(MidiFile, DamageWarningsStayFew)
{
    // Twelve damaged places, each an 0xF4 with a delta of 10 followed by a note-on 10 ticks later.
    // All the deltas count, so the last note sits at 12 × 20 = 240 ticks.
    std::string body;
    for (int i = 0; i < 12; ++i)
        body += at(10, {0xF4}) + at(10, {0x90, 60 + i, 100});
    MidiSong song;
    std::string error;
    ASSERT_TRUE(parseMidiFile(view(header(0, 1, 480) + track(body + endOfTrack())), song, error)) << error;
    ASSERT_EQ(song.events.size(), 12u);
    EXPECT_EQ(song.events[11].tick, 240);
    // Eight warnings name places one by one and the ninth counts the other 4, so 12 places give 9
    // lines. The first is at offset 23, after the delta byte at 22.
    ASSERT_EQ(song.warnings.size(), 9u);
    EXPECT_NE(song.warnings[0].find("track 1, offset 23: status byte 0xF4"), std::string::npos) << song.warnings[0];
    EXPECT_EQ(song.warnings[8], "track 1: 4 more damaged places skipped");
}

// readMidiFile opens a path and then parses it like parseMidiFile. A path that does not exist and
// a folder each give their own error text.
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
    // The TempDir's own folder opens as a directory and is refused as not a regular file.
    EXPECT_FALSE(readMidiFile(dir.path().string(), song, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

} // namespace
} // namespace tv::test
