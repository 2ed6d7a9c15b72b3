// One MIDI part: its instrument, its own settings (named after their bank
// keys) and the live controller state the audio thread keeps.
#pragma once

#include "model/ImportOptions.h"
#include "model/Instrument.h"

namespace tv {

constexpr int kMidiParts = 16;
constexpr int kPartRecords = 20; // 16 is the neutral part of the load pipeline
constexpr int kNeutralPart = 16;

// loadStatus bits.
enum LoadStatus : int {
    kLoadFileNotFound = 1,
    kLoadPresetNotFound = 2,
    kLoadMemoryShort = 4,
    kLoadNothing = 8,
};

struct VoiceOptions {
    int PolyOverride, Poly;
    int KillModeOverride, KillMode;
    int FadeTimeOverride, FadeTime;
};

struct SoundController {
    int value;
    int received;
};

// What the player's MIDI has set on a part: the audio thread's own. Restores
// and reloads write the rest of the record and leave this as it is.
struct PartControllers {
    int volumeCC, expressionCC, panCC, modWheel;
    int pitchBend; // -8192..8192
    int lastProgram;
    int bankSelect; // MSB * 128 + LSB
    SoundController soundCtl[5]; // CC 71..75
    int sustainPedal, hold2Pedal;
    int ccValue[128];
    int lastNote;
    int channelPressure;
    int polyPressure[128];
    int bendRangeSemitones, bendRangeCents; // from RPN 0; both 0: PitchBend
    int sounding; // a voice of the part sounded in the last block
    uint64_t keysDown[2]; // the player's keys held now, pedals aside
};

// The configuration (file, preset, knob settings), which the loading side
// and the editor set, and the controllers, which only the audio thread does.
struct Part : PartControllers {
    Instrument* instrument; // not owned: linked parts share one
    int PresetNr;
    char PresetName[kPathBytes];
    int loadStatus;
    int PatchStreaming; // -1 follows the global setting
    char OrygFile[kPathBytes];
    char FilePath[kPathBytes];
    int BankMode;
    int NoteOffMode; // 0 Amplitude, 1 Env. Decay, 2 As Sample
    int OneShotMode; // 0 off, 1 multi, 2 single
    AdvImportOptions AdvImport;
    VoiceOptions voiceoptions;
    int LinkedPart; // 1..16 plays that part's instrument; 0 its own


    int Out; // output pair, 0 main
    int VolGain; // tenths of a dB
    int Panning; // tenths of a percent, -1000..1000
    int Transp;
    int Tune;
    int MidiTransp;
    int AttackOverride, HoldOverride, DecayOverride, SustainOverride, ReleaseOverride, VelocityOverride;
    float Attack, Hold, Decay, Release;
    float Sustain;
    float Velocity; // curve exponent
    int DrumMode;
    int XFade;
    int PitchBend; // default bend range, semitones
    int ModVol; // tenths of a dB
    float ModFreq;
    float ModDelay;
    float ModPitch;
    float ModAttack;
    int ModFreqOverride, ModDelayOverride, ModPitchOverride, ModVolOverride, ModAttackOverride;
    int Mute, Solo;
    int CutoffOverride, ResonanceOverride;
    float Cutoff;
    float Resonance;
    int FilterAttackOverride, FilterHoldOverride, FilterDecayOverride, FilterSustainOverride, FilterReleaseOverride;
    float FilterAttack, FilterHold, FilterDecay;
    float FilterSustain;
    float FilterRelease;
    int FilterDepthOverride, FilterVelOverride, FilterVelStartOverride;
    float FilterDepth, FilterVel, FilterVelStart;
    int NoFilter;
    int ModOff; // 0 mod wheel sets the depth, 1 LFO off, 2 full depth
    int ModOffOverride;

    // The selected preset, or null when the part has no valid one.
    const Preset* preset() const
    {
        if (!instrument || !instrument->presets || PresetNr < 0 || PresetNr >= instrument->presetCount)
            return nullptr;
        return &instrument->presets[PresetNr];
    }
};

// A part's configuration from `from`, its controllers left as they are.
inline void takeConfiguration(Part& part, const Part& from)
{
    const PartControllers live = part;
    part = from;
    static_cast<PartControllers&>(part) = live;
}

// Zero, then the defaults, then resetControllers.
void setPartDefaults(Part& part);
void resetControllers(Part& part);
void resetPartOverrides(Part& part);
void showPresetValues(Part& part);

} // namespace tv
