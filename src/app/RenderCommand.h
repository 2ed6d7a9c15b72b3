// tarvidonix render: plays a MIDI file through the instrument, as a host
// would, into a WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/MidiFile.h"
#include "plugin/vst2/Vst2.h"

namespace tv {

struct PartChoice {
    int part = 0; // 0..15
    std::string path;
    int preset = -1; // an index into the file's presets; -1 loads the whole file
};

// "N=FILE[:PRESET]". A path may hold ':'; only digits after the last one
// make a preset index.
bool parsePartChoice(std::string_view text, PartChoice& choice, std::string& error);

enum class OutputFormat { S16, S24, F32 };

struct RenderOptions {
    std::string song;
    std::string output;
    std::vector<PartChoice> parts;
    std::string gm; // a General MIDI sound font for every part
    int rate = 44100;
    int block = 256;
    int quality = 2; // the instrument's resampling setting: 0 normal, 1 high, 2 medium (its own default)
    int workers = 0;
    double tailSeconds = 2.0;
    OutputFormat format = OutputFormat::F32;
    bool allOutputs = false;
    bool stats = false;
    bool stream = false;
    int preloadMs = 0; // with --stream: what stays in memory; 0 the default
    bool help = false;
};

// The arguments after "render".
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

// The sample frame an event at `seconds` falls on.
int64_t frameAt(double seconds, double rate);

// Hands the song's events to the audio blocks: each event goes to the block
// holding its frame, with deltaFrames its offset inside that block.
class EventScheduler {
public:
    EventScheduler(const std::vector<MidiEvent>& events, double rate);

    // The events of the block [start, start + frames), in song order. Blocks
    // are asked for in order and without gaps; an event behind `start` comes
    // at offset 0.
    const std::vector<vst2::VstMidiEvent>& block(int64_t start, int frames);

    bool pending() const { return next_ < events_.size(); }

private:
    const std::vector<MidiEvent>& events_;
    double rate_;
    size_t next_ = 0;
    std::vector<vst2::VstMidiEvent> block_;
};

// tarvidonix render [options] SONG.mid -o OUT.wav
int renderCommand(int argc, char** argv);

} // namespace tv
