// The stand-alone program: the instrument played from MIDI input through an
// audio device, without a plug-in host.
#pragma once

#include <string>
#include <vector>

#include "standalone/HostShell.h"

namespace tv {

struct StandaloneOptions {
    bool jack = false;
    bool window = true;
    std::string midiPort; // a MIDI output port to listen to; empty: the one saved
    std::string bank;     // a saved bank restored before the parts load
    std::vector<PartFile> parts;
    std::string gm; // a General MIDI sound font for every part
};

// Runs until SIGINT, SIGTERM or SIGHUP; the exit status of the program.
int runStandalone(PluginEntry entry, const StandaloneOptions& options);

} // namespace tv
