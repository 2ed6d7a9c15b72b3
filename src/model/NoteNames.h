// Key names as the user reads them everywhere: the keyboard, the information
// line, the zone lists and the info command. The settings file's MiddleC
// (0..2) says whether key 60 (261.6 Hz) is called C3, C4 or C5.
#pragma once

#include <algorithm>
#include <string>

namespace tv {

constexpr int kDefaultMiddleC = 1; // key 60 is C4, as in scientific pitch notation

// The octave number of key 0 for a MiddleC setting: -2, -1 or 0.
inline int lowestOctave(int middleC)
{
    return std::clamp(middleC, 0, 2) - 2;
}

inline std::string noteName(int key, int middleC = kDefaultMiddleC)
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    key = std::clamp(key, 0, 127);
    return names[key % 12] + std::to_string(key / 12 + lowestOctave(middleC));
}

} // namespace tv
