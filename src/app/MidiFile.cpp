#include "app/MidiFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/ByteView.h"

namespace tv {

namespace {

constexpr uint32_t kDefaultTempo = 500000; // microseconds per quarter note: 120 bpm

struct TempoChange {
    int64_t tick;
    uint32_t microsPerQuarter;
};

// Variable-length quantities are at most four bytes (28 bits); a longer one
// is damage, not a large number.
bool readQuantity(const uint8_t*& p, const uint8_t* end, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        const uint8_t b = *p++;
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// System common and real-time messages travel on a MIDI cable; a file has
// no encoding for them, so one in a track is damage (or a recording of the
// cable written out byte for byte).
bool isSystemByte(uint8_t b)
{
    return b > 0xF0 && b != 0xF7 && b != 0xFF;
}

std::string hexByte(uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

int channelDataBytes(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// The system messages that carry data bytes end the running status, as on
// a cable, so that their data bytes are not read as a message; the others
// leave it as it was.
uint8_t runningAfter(uint8_t systemByte, uint8_t running)
{
    return systemByte <= 0xF3 ? 0 : running;
}

// The end of the whole event that starts at `p`, or null: a meta or system
// exclusive event that fits in the track, or a channel message with all its
// data bytes (a data byte starts one only under a running status, which
// becomes the message's).
const uint8_t* wholeEvent(const uint8_t* p, const uint8_t* end, uint8_t& running)
{
    if (p >= end)
        return nullptr;
    uint32_t length = 0;
    if (*p == 0xFF) {
        if (end - p < 2 || (p[1] & 0x80))
            return nullptr;
        p += 2;
        return readQuantity(p, end, length) && length <= uint32_t(end - p) ? p + length : nullptr;
    }
    if (*p == 0xF0 || *p == 0xF7) {
        ++p;
        return readQuantity(p, end, length) && length <= uint32_t(end - p) ? p + length : nullptr;
    }
    if (*p >= 0xF0)
        return nullptr;
    const uint8_t status = *p & 0x80 ? *p++ : running;
    if (!status)
        return nullptr;
    const int dataBytes = channelDataBytes(status);
    if (end - p < dataBytes)
        return nullptr;
    for (int i = 0; i < dataBytes; ++i)
        if (p[i] & 0x80)
            return nullptr;
    running = status;
    return p + dataBytes;
}

// Whether reading can go on from an event at `p`: it is whole, and the
// track ends with it or goes on with a delta time and another event. One
// event alone is too easily made of chance bytes.
bool solidGround(const uint8_t* p, const uint8_t* end, uint8_t running)
{
    const uint8_t* next = wholeEvent(p, end, running);
    if (!next)
        return false;
    if (next == end || (p[0] == 0xFF && p[1] == 0x2F))
        return true;
    uint32_t delta = 0;
    if (!readQuantity(next, end, delta) || next >= end)
        return false;
    return isSystemByte(*next) || wholeEvent(next, end, running);
}

// Where reading goes on after damage that starts before `from`: the first
// place where an event stands on solid ground, either right there, when the
// damage took the event's delta time with it, or after a delta time. That
// delta time is honoured, so the rest of the track keeps its place against
// the other tracks; the bytes passed over are lost, and whatever time they
// held with them. A system byte met on the way is the same damage again:
// writers that record a cable give each one its own delta time, so a delta
// time followed by one is honoured as an event of no length. An event right
// at the damage must start with a status byte: there, under a running
// status, every data byte would pass for one. Returns `end` when the track
// holds no more events.
const uint8_t* resynchronise(const uint8_t* from, const uint8_t* end, int64_t& tick, uint8_t& running)
{
    for (const uint8_t* s = from; s < end; ++s) {
        if (isSystemByte(*s)) {
            running = runningAfter(*s, running);
            continue;
        }
        if ((*s & 0x80) && solidGround(s, end, running))
            return s;
        const uint8_t* event = s;
        uint32_t delta = 0;
        if (!readQuantity(event, end, delta) || event >= end)
            continue;
        if (solidGround(event, end, running)) {
            tick += delta;
            return event;
        }
        if (isSystemByte(*event)) {
            tick += delta;
            running = runningAfter(*event, running);
            s = event;
        }
    }
    return end;
}

// A file damaged all through would otherwise make a warning of every few
// bytes.
constexpr int kMaxSkipWarningsPerTrack = 8;

struct Reader {
    MidiSong& song;
    std::string& error;
    size_t maxEvents;
    const uint8_t* file; // for offsets in warnings
    std::vector<TempoChange> tempos;
    std::vector<int64_t> trackEnds;
    size_t stored = 0; // events and tempo changes: both cost memory

    void warn(int track, const std::string& what)
    {
        song.warnings.push_back("track " + std::to_string(track + 1) + ": " + what);
    }

    bool count()
    {
        if (++stored <= maxEvents)
            return true;
        error = "more than " + std::to_string(maxEvents) + " events; this is not a song that can be rendered";
        return false;
    }

    std::string offsetOf(const uint8_t* p) const { return "offset " + std::to_string(p - file); }

    // One track chunk's bytes, its time starting at `startTick`. A byte that
    // cannot start or continue an event is skipped up to the next whole
    // event (see resynchronise), with a warning; damage that leaves no way
    // on ends the track where it starts, with a warning. Only the event
    // limit fails the whole file. A chunk that was `cut` by the end of the
    // file has had its warning already: its last event and end marker are
    // expected to be missing.
    bool readTrack(const uint8_t* p, const uint8_t* end, int track, bool cut, int64_t startTick)
    {
        int64_t tick = startTick;
        uint8_t running = 0;
        bool ended = false;
        bool lostRest = false;
        bool resumed = false; // at an event whose delta time has been read
        int skips = 0;
        const char* damage = nullptr;
        while (p < end) {
            if (!resumed) {
                uint32_t delta = 0;
                if (!readQuantity(p, end, delta)) {
                    damage = p >= end ? "cut off inside an event" : "a delta time longer than four bytes";
                    break;
                }
                tick += delta;
                if (p >= end) {
                    damage = "cut off inside an event";
                    break;
                }
            }
            resumed = false;
            const uint8_t first = *p;
            if (first == 0xFF) {
                if (end - p < 2) {
                    damage = "cut off inside a meta event";
                    break;
                }
                const uint8_t type = p[1];
                p += 2;
                uint32_t length = 0;
                if (!readQuantity(p, end, length) || length > uint32_t(end - p)) {
                    damage = "cut off inside a meta event";
                    break;
                }
                const uint8_t* body = p;
                p += length;
                if (type == 0x2F) {
                    ended = true;
                    break;
                }
                if (type == 0x51 && length == 3) {
                    const uint32_t tempo = uint32_t(body[0]) << 16 | uint32_t(body[1]) << 8 | body[2];
                    // A tempo of zero would stop time; such a change is ignored.
                    if (tempo > 0) {
                        if (!count())
                            return false;
                        tempos.push_back({tick, tempo});
                    }
                }
                continue;
            }
            if (first == 0xF0 || first == 0xF7) {
                ++p;
                uint32_t length = 0;
                if (!readQuantity(p, end, length) || length > uint32_t(end - p)) {
                    damage = "cut off inside a system exclusive message";
                    break;
                }
                p += length;
                continue;
            }
            // Anything else is a channel message or damage: then what was
            // met, and where the search for the next event begins.
            const uint8_t* at = p;
            const uint8_t* from = p + 1;
            std::string skipped;
            uint8_t status = running;
            if (isSystemByte(first)) {
                skipped = "status byte " + hexByte(first) + ", which has no place in a file";
                running = runningAfter(first, running);
            } else if (!(first & 0x80) && !status) {
                skipped = "data byte " + hexByte(first) + " where an event should start";
            } else {
                if (first & 0x80) {
                    status = first;
                    ++p;
                }
                // Running status is kept across meta and system exclusive
                // events: files written by some sequencers rely on it, and no
                // valid file is read differently for it.
                running = status;
                const int dataBytes = channelDataBytes(status);
                if (end - p < dataBytes) {
                    damage = "cut off inside an event";
                    break;
                }
                const int inside = (p[0] & 0x80) ? 0 : dataBytes == 2 && (p[1] & 0x80) ? 1 : -1;
                if (inside < 0) {
                    if (!count())
                        return false;
                    MidiEvent e;
                    e.tick = tick;
                    e.track = uint16_t(track);
                    e.size = uint8_t(1 + dataBytes);
                    e.data[0] = status;
                    e.data[1] = p[0];
                    e.data[2] = dataBytes == 2 ? p[1] : 0;
                    if ((status & 0xF0) == 0x90 && e.data[2] == 0) {
                        e.data[0] = uint8_t(0x80 | (status & 0x0F));
                        e.data[2] = 64;
                    }
                    song.events.push_back(e);
                    p += dataBytes;
                    continue;
                }
                // The status byte that cut the message short may be the next
                // event's, its delta time lost with the message's last byte.
                skipped = "a channel message cut short by status byte " + hexByte(p[inside]);
                from = p + inside;
                running = 0;
            }
            const uint8_t* next = resynchronise(from, end, tick, running);
            if (++skips <= kMaxSkipWarningsPerTrack)
                song.warnings.push_back("track " + std::to_string(track + 1) + ", " + offsetOf(at) + ": " + skipped
                                        + (next < end ? "; reading goes on at " + offsetOf(next)
                                                      : "; the rest of the track (" + std::to_string(end - at)
                                                            + " bytes) is skipped"));
            if (next >= end) {
                lostRest = true;
                break;
            }
            p = next;
            resumed = true;
        }
        if (skips > kMaxSkipWarningsPerTrack)
            warn(track, std::to_string(skips - kMaxSkipWarningsPerTrack) + " more damaged places skipped");
        if (damage && !cut)
            warn(track, damage);
        else if (!ended && !cut && !lostRest)
            warn(track, "no end-of-track marker");
        trackEnds.push_back(tick);
        return true;
    }
};

// Seconds from ticks, asked in rising order: with a tempo map for files in
// ticks per quarter note, a fixed rate for SMPTE files.
class Clock {
public:
    Clock(int division, const std::vector<TempoChange>& tempos) : tempos_(tempos)
    {
        if (division & 0x8000) {
            const int framesPerSecond = -int(int8_t(division >> 8));
            // 29 stands for 30-frame drop-frame time code, 29.97 frames a second.
            const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : double(framesPerSecond);
            smpteTicksPerSecond_ = rate * (division & 0xFF);
        } else {
            ticksPerQuarter_ = division;
        }
    }

    double at(int64_t tick)
    {
        if (smpteTicksPerSecond_ > 0)
            return double(tick) / smpteTicksPerSecond_;
        while (next_ < tempos_.size() && tempos_[next_].tick <= tick) {
            base_ += since(tempos_[next_].tick);
            baseTick_ = tempos_[next_].tick;
            tempo_ = tempos_[next_].microsPerQuarter;
            ++next_;
        }
        return base_ + since(tick);
    }

private:
    double since(int64_t tick) const { return double(tick - baseTick_) * tempo_ / (1e6 * ticksPerQuarter_); }

    const std::vector<TempoChange>& tempos_;
    size_t next_ = 0;
    double smpteTicksPerSecond_ = 0;
    int ticksPerQuarter_ = 1;
    double base_ = 0;
    int64_t baseTick_ = 0;
    uint32_t tempo_ = kDefaultTempo;
};

bool checkDivision(int division, std::string& error)
{
    if (division & 0x8000) {
        const int framesPerSecond = -int(int8_t(division >> 8));
        if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) {
            error = "SMPTE time division with " + std::to_string(framesPerSecond)
                + " frames a second (24, 25, 29 or 30 expected)";
            return false;
        }
        if ((division & 0xFF) == 0) {
            error = "SMPTE time division with 0 ticks a frame";
            return false;
        }
        return true;
    }
    if (division == 0) {
        error = "time division of 0 ticks a quarter note";
        return false;
    }
    return true;
}

} // namespace

bool parseMidiFile(std::span<const uint8_t> bytes, MidiSong& song, std::string& error, size_t maxEvents)
{
    song = MidiSong{};
    error.clear();
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    const ByteView file(data, size);
    if (size < 8 || std::memcmp(data, "MThd", 4) != 0) {
        error = "not a Standard MIDI File (it does not start with MThd)";
        return false;
    }
    const uint32_t headerLength = file.u32be(4);
    if (headerLength < 6 || headerLength > size - 8) {
        error = "the MIDI file header is cut short";
        return false;
    }
    song.format = file.u16be(8);
    const int declaredTracks = file.u16be(10);
    song.division = file.u16be(12);
    if (song.format > 2) {
        error = "unknown MIDI file format " + std::to_string(song.format);
        return false;
    }
    if (declaredTracks == 0) {
        error = "the MIDI file header announces no tracks";
        return false;
    }
    if (!checkDivision(song.division, error))
        return false;

    Reader reader{song, error, maxEvents, data, {}, {}};
    size_t pos = 8 + size_t(headerLength);
    // Chunks of other types are skipped, as the file format asks of readers;
    // tracks beyond the announced count are not read.
    while (song.trackCount < declaredTracks && size - pos >= 8) {
        const uint8_t* chunk = data + pos;
        const uint32_t length = file.u32be(int64_t(pos) + 4);
        const size_t available = size - pos - 8;
        if (std::memcmp(chunk, "MTrk", 4) == 0) {
            const int track = song.trackCount++;
            const size_t usable = std::min<size_t>(length, available);
            if (length > available)
                reader.warn(track, "cut short: " + std::to_string(length) + " bytes announced, "
                                       + std::to_string(available) + " there");
            // The sequences of a format 2 file play one after another, each
            // from the end of the one before and at the default tempo until
            // it sets its own; the other formats' tracks play together.
            int64_t startTick = 0;
            if (song.format == 2 && track > 0) {
                startTick = reader.trackEnds.back();
                if (!reader.count())
                    return false;
                reader.tempos.push_back({startTick, kDefaultTempo});
            }
            if (!reader.readTrack(chunk + 8, chunk + 8 + usable, track, length > available, startTick))
                return false;
        }
        if (length > available)
            break;
        pos += 8 + size_t(length);
    }
    if (song.trackCount == 0) {
        error = "the MIDI file has no track";
        return false;
    }
    if (song.trackCount < declaredTracks)
        song.warnings.push_back("the header announces " + std::to_string(declaredTracks) + " tracks, "
                                + std::to_string(song.trackCount) + " found");

    auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort(song.events.begin(), song.events.end(), byTick);
    std::stable_sort(reader.tempos.begin(), reader.tempos.end(), byTick);
    Clock clock(song.division, reader.tempos);
    for (MidiEvent& e : song.events)
        e.seconds = clock.at(e.tick);
    const int64_t endTick = *std::max_element(reader.trackEnds.begin(), reader.trackEnds.end());
    song.lengthSeconds = Clock(song.division, reader.tempos).at(endTick);
    return true;
}

bool readMidiFile(const std::string& path, MidiSong& song, std::string& error)
{
    song = MidiSong{};
    // Checked before opening: opening a pipe would wait for a writer.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (info.st_size > kMaxMidiFileBytes) {
        error = "too large for a MIDI file (" + std::to_string(info.st_size / 1048576) + " MB)";
        return false;
    }
    std::vector<uint8_t> bytes(size_t(info.st_size));
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    bytes.resize(got);
    return parseMidiFile(bytes, song, error);
}

} // namespace tv
