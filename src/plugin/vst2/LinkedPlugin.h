// The instrument made inside the program it is linked into, as its entry
// point makes it for a host, with its sampler handed back beside the effect
// record: the program's own host side then reaches what has no plug-in call
// (loading a file into a part, the engine's records) through the sampler's
// own interface.
#pragma once

#include <string>

#include "plugin/vst2/Vst2.h"

namespace tv {

class Sampler;

struct LinkedPlugin {
    vst2::AEffect* effect;
    Sampler* sampler;
};

// Both null when `host` does not answer the version question or the instance
// cannot be made. `modulePath` is the file the instance lives in (the plug-in
// module or the program); its name configures the outputs and the unique ID.
// The effect record owns the instrument: effClose deletes it.
LinkedPlugin createLinkedPlugin(vst2::HostCallback host, const std::string& modulePath);

} // namespace tv
