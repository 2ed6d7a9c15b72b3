// A SoundFont zone's own modulators (the preset and instrument lists) on a
// voice: summed at note-on from the key, the velocity and the part's
// controllers, and summed again when a controller moves.
#pragma once

#include "engine/Voice.h"

namespace tv {

struct Engine;
struct Part;
struct Preset;
struct Zone;
struct ZoneModulator;

// One modulator's output at the part's controllers for a key and velocity,
// before it is added to its destination.
float modulatorOutput(const ZoneModulator& modulator, const Part& part, int key, int velocity);

// The destination of a generator number, or -1 for one the voice lacks.
int soundFontTarget(int generator);

// The level factor of the modulators' attenuation in centibels on a zone;
// on a SoundFont zone never above 0 dB with the zone's own.
float modulatorGain(const Zone& zone, float centibels);

// Sums every modulator of the zone (held by its preset) into `sums`
// (`targets` entries, kSfTargets or kAllTargets); returns whether any of
// them follows a controller. A SoundFont zone's modulators read the
// standard's sources and aim at its generators only; other zones' read
// curve tables and may aim at the engine's own targets too.
bool sumSoundFontModulators(const Preset& preset, const Zone& zone, const Part& part, int key, int velocity,
                            float* sums, int targets = kSfTargets);

// A point of a curve a table source reads: one of the built-in shapes or
// one of the preset's own, at a controller value 0..127.
float curvePoint(const Preset& preset, int curve, int value);

// Whether note-on sums (kAllTargets entries) move a SoundFont zone's LFOs
// or envelopes.
bool soundFontNoteOnShapes(const float* sums);

// A SoundFont zone's LFO and envelope times, rates and sustains moved by
// note-on sums (kAllTargets entries), on a copy of the zone for one note.
void shapeSoundFontZone(Zone& zone, const float* sums);

// Sums the modulators of the part's SoundFont voices that follow
// controllers again and moves the voices to the new values. Bounded work:
// voices times kMaxZoneModulators; nothing allocates.
void soundFontModulatorsChanged(Engine& engine, int part);

} // namespace tv
