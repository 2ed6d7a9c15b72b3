// The record layout of the exported bank, shared by its reader and writer.
//
// A ".bank" file is a RIFF form "KORV" of kind "BANK": a 128-byte header
// whose value at 16 says where the chunks start (20 + the value), then
// little-endian chunks "[PR]" (a preset: bank at 12, program at 14, drum kit
// at 15), "[LR]" (a layer), "[ZN]" (a zone: sample, limits, loop and a list
// of parameter id/value pairs), "DIMS" (the zone's conditions), "[SL]" (a
// sample header), each followed by its "NAME" and, for a sample, a "FILE".
#pragma once

#include <cstdint>
#include <cstring>

namespace tv::bankfile {

constexpr int kHeaderBytes = 128;
constexpr int kHeaderValue = 108; // chunks start at 20 + this
constexpr int kMaxNameRead = 2048;
constexpr int kMaxPresetName = 256;
// A bank holds headers only; anything larger is not one of ours.
constexpr int64_t kMaxBankBytes = int64_t(1) << 30;

// Zone parameters: identifiers follow the SoundFont 2 generator numbers where
// there is one.
enum ParamId : int32_t {
    kStartOffset = 0,
    kEnd = 1,
    kKeyFades = 2,
    kVelFades = 3,
    kModLfoToPitch = 5,
    kVibLfoToPitch = 6,
    kModEnvToPitch = 7,
    kCutoff = 8,
    kResonance = 9,
    kLfoCutoffFactor = 10,
    kFilterEnvRatio = 11,
    kLfoVolumeFactor = 13,
    kChorusSend = 15,
    kReverbSend = 16,
    kPanExact = 17,
    kModLfoDelay = 21,
    kModLfoFreq = 22,
    kVibLfoDelay = 23,
    kVibLfoFreq = 24,
    kFilterDelay = 25,
    kFilterAttack = 26,
    kFilterHold = 27,
    kFilterDecay = 28,
    kFilterSustain = 29,
    kFilterRelease = 30,
    kKeyToFilterHold = 31,
    kKeyToFilterDecay = 32,
    kAmpDelay = 33,
    kAmpAttack = 34,
    kAmpHold = 35,
    kAmpDecay = 36,
    kAmpSustain = 37,
    kAmpRelease = 38,
    kKeyToAmpHold = 39,
    kKeyToAmpDecay = 40,
    kVolume = 48,
    kCoarseTune = 51,
    kFineTune = 52,
    kKeyTrack = 56,
    kKeyFadeInvert = 100,
    kVelFadeInvert = 101,
    kSeqLength = 102,
    kPolyGroup = 110,
    kPolyLimit = 111,
    kKillMode = 112,
    kFadeTime = 113,
    kSkipOnSilentRelease = 114, // ours: GIG zones that stay quiet after a silent note-off
    kSoundFont = 115,           // ours: a zone that plays as the SoundFont standard has it
};

inline uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float bitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace tv::bankfile
