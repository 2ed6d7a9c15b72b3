/*
 * Reads and writes the stand-alone host's key=value settings text. readDeviceSettings loads the
 * file, or on a first run its plain ".ini" neighbour, and hands the text to parseDeviceSettings,
 * which fills only the keys it recognises and leaves every other field as it was.
 * deviceSettingsText builds the text the other way round, skipping values equal to their defaults,
 * and writeDeviceSettings passes that text to replaceFile. Keys are matched after lower-casing, so
 * the mixed-case names written here read back under their lower-case forms.
 */
#include "standalone/DeviceSettings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "util/BinaryFile.h"
#include "util/Places.h"
#include "util/ReplaceFile.h"

namespace tv {

namespace {

// Both the name deviceSettingsPath builds and the ending readDeviceSettings strips to find the
// fallback file.
constexpr const char* kSuffix = "_standalone.ini";

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A number of decimal digits only, within [low, high].
bool numberIn(const std::string& text, int low, int high, int& value)
{
    // More than nine digits could overflow atoi's int, so such text is refused before it is
    // converted; a sign or a space is refused too, so "-1" or " 5" never parse.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int v = std::atoi(text.c_str());
    if (v < low || v > high)
        return false;
    value = v;
    return true;
}

} // namespace

// Keeps the folder with its trailing slash and drops the last extension from the name:
// "/opt/tv/tv.bin" gives folder "/opt/tv/" and file "tv_standalone.ini". A dot at position 0 is
// not taken as an extension, so ".tv" keeps its whole name.
std::string deviceSettingsPath(const std::string& programPath)
{
    const size_t slash = programPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : programPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return settingsFolderFor(folder) + name + kSuffix;
}

bool readDeviceSettings(const std::string& path, DeviceSettings& settings)
{
    std::string text;
    bool read = readWholeFile(path, text);
    // For "a/tv_standalone.ini" the fallback is "a/tv.ini"; a path shorter than the suffix, or one
    // not ending in it, has no fallback.
    const size_t suffix = path.size() >= std::char_traits<char>::length(kSuffix)
        ? path.size() - std::char_traits<char>::length(kSuffix)
        : std::string::npos;
    // A first run finds only the instrument's own settings file beside the
    // program, which may carry the device keys as well.
    if (!read && suffix != std::string::npos && path.compare(suffix, std::string::npos, kSuffix) == 0)
        read = readWholeFile(path.substr(0, suffix) + ".ini", text);
    if (read)
        parseDeviceSettings(text, settings);
    return read;
}

void parseDeviceSettings(const std::string& text, DeviceSettings& settings)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // Only one character is stepped over, so a CR LF end leaves an empty line between CR and
        // LF; it has no '=' and is skipped.
        at = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = lower(line.substr(0, equals));
        std::string value = line.substr(equals + 1);
        // A value ends at its first control character.
        for (size_t i = 0; i < value.size(); ++i)
            if (static_cast<unsigned char>(value[i]) < 0x20) {
                value.resize(i);
                break;
            }
        if (key == "multimedia.asio_driver") {
            settings.asioDriver = value;
        } else if (key == "multimedia.mme_driver") {
            settings.mmeDriver = value;
        } else if (key == "multimedia.midi_driver") {
            settings.midiDriver = value;
        } else if (key == "multimedia.asio_clock") {
            numberIn(value, 11025, 384000, settings.clock);
        } else if (key.size() == 22 && key.compare(0, 19, "multimedia.routing[") == 0 && key[21] == ']') {
            int entry = 0;
            if (numberIn(key.substr(19, 2), 0, kRoutedChannels - 1, entry))
                numberIn(value, 0, 255, settings.routing[size_t(entry)]);
        }
    }
}

std::string deviceSettingsText(const DeviceSettings& settings)
{
    std::string text;
    const auto line = [&text](const std::string& key, const std::string& value) { text += key + "=" + value + "\r\n"; };
    if (!settings.asioDriver.empty())
        line("multimedia.ASIO_driver", settings.asioDriver);
    if (!settings.mmeDriver.empty())
        line("multimedia.MME_driver", settings.mmeDriver);
    if (!settings.midiDriver.empty())
        line("multimedia.MIDI_driver", settings.midiDriver);
    if (settings.clock != kDefaultClock)
        line("multimedia.ASIO_clock", std::to_string(settings.clock));
    const auto defaults = DeviceSettings::defaultRouting();
    for (int i = 0; i < kRoutedChannels; ++i)
        if (settings.routing[size_t(i)] != defaults[size_t(i)]) {
            char key[32];
            std::snprintf(key, sizeof key, "multimedia.routing[%02i]", i);
            line(key, std::to_string(settings.routing[size_t(i)]));
        }
    return text;
}

bool writeDeviceSettings(const std::string& path, const DeviceSettings& settings, std::string& error)
{
    const std::string text = deviceSettingsText(settings);
    return replaceFile(path, {{text.data(), text.size()}}, true, &error);
}

} // namespace tv
