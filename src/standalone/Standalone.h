// The stand-alone program: the instrument played from MIDI input through an
// audio device, without a plug-in host.
#pragma once

#include <string>
#include <vector>

#include "host/HostShell.h"
#include "standalone/AudioOutput.h"

namespace tv {

struct StandaloneOptions {
    bool jack = false;
    // Set for --alsa and --pulse: the device, rate, period and format asked for.
    bool rtAudio = false;
    AudioRequest audio;
    bool window = true;
    std::string midiPort; // a MIDI output port to listen to (a name or, for ALSA, a number); empty: the one saved
    std::string bank;     // a saved bank restored before the parts load
    std::vector<PartFile> parts;
    std::string gm; // a General MIDI sound font for every part
    bool verbose = false; // the sound libraries' own messages on stderr
};

// Runs until SIGINT, SIGTERM or SIGHUP; the exit status of the program.
int runStandalone(const StandaloneOptions& options);

} // namespace tv
