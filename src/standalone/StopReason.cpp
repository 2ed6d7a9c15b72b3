/*
 * Sorts a device's error into a short reason and advice by searching the error text for known
 * phrases: by device kind first, then in a fixed order.
 */
#include "standalone/StopReason.h"

#include "standalone/DeviceControl.h"

namespace tv {

namespace {

bool mentions(const std::string& text, const char* what)
{
    return text.find(what) != std::string::npos;
}

} // namespace

StopReason stopReasonFor(DeviceKind kind, const std::string& error)
{
    constexpr const char* kRetry = ", then System > Run Audio";
    if (kind == DeviceKind::Jack) {
        if (mentions(error, "no server running") || mentions(error, "cannot connect to the JACK server"))
            return {"no JACK server", std::string("Start the JACK server (qjackctl or jackd)") + kRetry};
        return {"JACK refused", error + kRetry};
    }
    // ALSA says EBUSY as "Device or resource busy"; PulseAudio and RtAudio
    // say "busy" in their own words.
    if (mentions(error, "busy") || mentions(error, "Busy"))
        return {"device busy", std::string("Close the program that holds the device or choose another") + kRetry};
    // This is checked only after "busy", so an error that names both a busy device and a rate is
    // reported as a busy device.
    if (mentions(error, "cannot run at") || mentions(error, "sample rate"))
        return {"rate refused", error + "; choose a rate it runs at in System > Clock"};
    if (mentions(error, "no output device"))
        return {"no device", error + "; choose one in the System menu"};
    // Anything not recognised keeps the device's own words: "open failed" becomes the advice "open
    // failed, then System > Run Audio".
    return {"device failed", error + kRetry};
}

} // namespace tv
