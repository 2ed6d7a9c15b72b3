// Why audio is not playing, in the status bar's words: a short reason and
// what the user can do about it. Made from the error a device gave.
#pragma once

#include <string>

namespace tv {

enum class DeviceKind;

struct StopReason {
    std::string reason; // "no JACK server", "device busy", "rate refused", ...
    std::string advice; // what to do, ending in how to try again
};

StopReason stopReasonFor(DeviceKind kind, const std::string& error);

} // namespace tv
