// MIDI files come from anywhere. Whatever the bytes, the reader must end,
// stay inside them, and hand the renderer only well-formed channel messages
// in time order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/MidiFile.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tv::MidiSong song;
    std::string error;
    // A small event limit on some inputs, so the refusal path runs too.
    const size_t limit = size > 0 && data[size - 1] == 0x5A ? 8 : tv::kMaxMidiEvents;
    if (!tv::parseMidiFile(std::span<const uint8_t>(data, size), song, error, limit)) {
        check(!error.empty() && song.events.size() <= limit);
        return 0;
    }
    check(song.format >= 0 && song.format <= 2);
    check(song.trackCount > 0 && song.events.size() <= limit);
    // However damaged, a track says so in a few lines: its cut, a few
    // skipped places and their count, how it ended; and the file once.
    check(song.warnings.size() <= size_t(song.trackCount) * 11 + 1);
    check(std::isfinite(song.lengthSeconds) && song.lengthSeconds >= 0);
    double previous = 0;
    for (const tv::MidiEvent& e : song.events) {
        check(std::isfinite(e.seconds) && e.seconds >= previous);
        check(e.seconds <= song.lengthSeconds);
        check(e.track < song.trackCount);
        const uint8_t kind = e.data[0] & 0xF0;
        check(kind >= 0x80 && kind <= 0xE0);
        check(e.size == (kind == 0xC0 || kind == 0xD0 ? 2 : 3));
        check(e.data[1] < 0x80 && e.data[2] < 0x80);
        check(kind != 0x90 || e.data[2] > 0);
        previous = e.seconds;
    }
    return 0;
}
