// The stand-alone host's own settings file, "<program>_standalone.ini": the
// devices last chosen and where each instrument output is heard. The JACK
// server takes the place the ASIO driver has on Windows, so its choice is
// kept under the ASIO keys and read back by the same program elsewhere; an
// ALSA device or PulseAudio sink takes the wave-out device's place, under
// the MME key as "ALSA:<name>" or "PulseAudio:<name>".
#pragma once

#include <array>
#include <string>

namespace tv {

constexpr int kRoutedChannels = 40;
constexpr int kDefaultClock = 44100;
// What the JACK path writes as its driver name.
constexpr const char* kJackDriverName = "JACK";

struct DeviceSettings {
    std::string asioDriver; // the JACK server when it is "JACK"
    std::string mmeDriver;  // "ALSA:<device>" or "PulseAudio:<sink>"
    std::string midiDriver; // the MIDI source port to listen to (JACK or ALSA sequencer)
    int clock = kDefaultClock;
    // Entry i: the device output channel (0-based) that receives the
    // instrument's output channel i.
    std::array<int, kRoutedChannels> routing = defaultRouting();

    static std::array<int, kRoutedChannels> defaultRouting()
    {
        std::array<int, kRoutedChannels> r{};
        for (int i = 0; i < kRoutedChannels; ++i)
            r[size_t(i)] = i & 1; // every pair to the first two device channels
        return r;
    }
};

// Where the settings of the program at `programPath` are written: beside it
// when its folder is writable, else in $XDG_CONFIG_HOME/tarvidonix/.
std::string deviceSettingsPath(const std::string& programPath);

// Reads the file at `path`, or when it does not exist the same name with
// ".ini" for "_standalone.ini"; keys it does not have keep their defaults.
// False when neither file could be read.
bool readDeviceSettings(const std::string& path, DeviceSettings& settings);

// Parses the text of a settings file into `settings`.
void parseDeviceSettings(const std::string& text, DeviceSettings& settings);

// The file's text: the chosen devices, the clock when it is not the default,
// and every routing entry that differs from its default; CR LF line ends.
std::string deviceSettingsText(const DeviceSettings& settings);

// Replaces the file under a temporary name and rename.
bool writeDeviceSettings(const std::string& path, const DeviceSettings& settings, std::string& error);

} // namespace tv
