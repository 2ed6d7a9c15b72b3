// Standard MIDI Files, formats 0, 1 and 2, read into one time-ordered list
// of channel messages with their times in seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tv {

// Files come from anywhere: a hostile one must not make us hold more than
// this many events, nor read a file larger than this into memory.
constexpr size_t kMaxMidiEvents = 10'000'000;
constexpr int64_t kMaxMidiFileBytes = int64_t(512) << 20;

struct MidiEvent {
    double seconds = 0; // from the start of the song
    int64_t tick = 0;   // in the file's time units (SMPTE files: sub-frames)
    uint8_t data[3] = {};
    uint8_t size = 0;   // 2 or 3
    uint16_t track = 0; // 0-based, in the order the track chunks appear
};

struct MidiSong {
    int format = 0;
    int trackCount = 0; // track chunks read
    int division = 0;   // the header's field as stored
    // Channel messages only, sorted by time; events at the same time keep
    // their track order, then their order in the track. A note-on with
    // velocity 0 is stored as the note-off it means (velocity 64).
    std::vector<MidiEvent> events;
    // The end of the longest track (format 2: of the last, its tracks
    // playing one after another): its end-of-track marker, and never before
    // its last event.
    double lengthSeconds = 0;
    // Damage the reader worked around (a truncated track, bytes skipped,
    // naming the track and their offset in the file), one line each.
    std::vector<std::string> warnings;
};

// Reads a file image. False, with `error` saying why, when it is not a
// Standard MIDI File this reader plays (a bad header, no track, more than
// `maxEvents` events).
bool parseMidiFile(std::span<const uint8_t> bytes, MidiSong& song, std::string& error,
                   size_t maxEvents = kMaxMidiEvents);

// The same from a file; `error` does not name the file, the caller does.
bool readMidiFile(const std::string& path, MidiSong& song, std::string& error);

} // namespace tv
