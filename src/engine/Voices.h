// Starting, releasing and choosing voices: what a note-on and a note-off do.
#pragma once

namespace tv {

struct Engine;
struct Voice;
struct Preset;
struct Zone;
struct Sample;
struct Part;

// Fills a voice slot for one zone: level, pan, pitch, envelopes, LFO, filter
// and streaming, all resolved once. Without a slot (-1) the part's record is
// used and a slot is allocated; with one, the neutral part's. Returns null
// when nothing starts.
Voice* startVoice(Engine& engine, int part, int key, int velocity, const Preset& preset, Zone& zone,
                  const Sample& sample, int offset, int triggerKind, float levelFactor, int slot = -1);

// A voice whose sample is not wholly in memory takes a stream from the
// engine's pool; the stream goes back when the slot is reused or cleared.
void startVoiceStream(Engine& engine, Voice& voice, const Sample& sample);
void releaseVoiceStream(Engine& engine, Voice& voice);

// A loop-until-release voice leaves its loop and plays on to its end.
void leaveLoop(Voice& voice);

// Starts the amplitude release at the frame offset of the current block;
// nothing while a pedal holds the voice.
void releaseVoice(const Engine& engine, Voice& voice, int offset);

// Ends a voice early with a straight fade that no pedal holds back.
void cutVoice(const Engine& engine, Voice& voice, float fadeSeconds, int offset);

void releaseFilterEnvelope(Voice& voice);

// Whether the pedal that holds the voice (the part's sustain pedal, or the
// controller its zone names) is down.
bool pedalDown(const Part& part, const Voice& voice);
// The release time a voice starts its release with: as set at note-on, or
// for a zone whose volume envelope follows the controllers, as they stand.
float heldReleaseTime(const Engine& engine, const Voice& voice);
// Such voices' release times after a controller moved, a running release
// going on at the new pace from the block's start.
void dynamicEnvelopesChanged(Engine& engine, int part);

// The vibrato depth of a SoundFont voice, in cents: the zone's own plus what
// the modulation wheel and channel pressure add through the standard's
// default modulators (50 cents each at full).
float soundFontVibratoCents(const Part& part, const Voice& voice);

// The part LFO's pitch depth on a voice. A SoundFont zone brings its own
// vibrato and its own wheel-to-vibrato modulator: the part's LFO adds to it
// only where the user has set its depth (or full depth), or the wheel would
// play a second vibrato on top of the font's.
float partLfoPitchCents(const Part& part, const Voice& voice);

// The pitch wheel's factor: by the zone's own bend range where it has one
// (ownBendRange), else by the part's (RPN 0, else its PitchBend setting).
float bendRatio(const Part& part, const Zone* zone = nullptr);

// The pan index of a zone on the part: controller 10 (unless the zone's own
// pan modulator stands in for it, kOwnPan), the zone's pan and half the
// part's, limited to the pan tables.
int panIndex(const Part& part, int zonePan, unsigned ownDefaults = 0);

// The voice level before crossfades: volume and expression controllers,
// the level from velocity and the part's gain. A controller whose default
// modulator the zone replaces (kOwnVolume, kOwnExpression) acts through
// the zone's modulators instead.
float partLevel(const Part& part, float velocityGain, unsigned ownDefaults = 0);

// The level share a zone's controller crossfades give at the part's current
// controller values; `applied` tells whether the zone has any.
float controllerCrossfade(const Zone& zone, const Part& part, bool* applied);

// Brightness (CC 74) and resonance (CC 71) applied to a cutoff and a
// resonance, as a voice start does; may switch the filter on. Neither acts
// where the zone routes the controller itself (ownDefaults).
void brightnessAndResonance(const Part& part, float& cutoff, float& resonance, bool& on, unsigned ownDefaults = 0);

// Table positions of the filter coefficients.
float cutoffToIndex(const Engine& engine, float hz);
// A SoundFont zone's voice reads the SoundFont columns (0..96 dB), every
// other voice the first ones (0..20 dB).
float resonanceToIndex(float dB, bool soundFont = false);

// A voice's SFZ filter shapes, EQ bands and stereo spread from its zone
// (with what its modulators add at note-on, `noteOn` where it has any), into
// `stages` (the slot's own); leaves the voice without any where the zone has
// none.
void setUpStages(const Engine& engine, const Part& part, Voice& voice, const Preset& preset, const Zone& zone,
                 int velocity, const float* noteOn, VoiceStages& stages);

// Note handling on a part (0..15); offsets are frames into the current block.
void noteOn(Engine& engine, int part, int key, int velocity, int offset);
void noteOff(Engine& engine, int part, int key, int offset);
// Which release zones a key's release starts: every one, only those that
// fire at the key's release whatever the pedal (while it holds the note),
// or only the others (when it lets the note go).
enum ReleaseZones { kAllReleaseZones, kAtKeyReleaseZones, kAtPedalReleaseZones };
// `heldSeconds`: how long the key was down, which some zones fade by.
void fireReleaseZones(Engine& engine, int part, int key, int velocity, int offset, float level, bool silentNoteOff,
                      float heldSeconds = 0.0f, int which = kAllReleaseZones);
void releaseHeldNote(Engine& engine, int part, int key, int offset);
// Starts the zones a controller's move into their range starts.
void controllerTriggers(Engine& engine, int part, int controller, int value, int offset);
void sustainChanged(Engine& engine, int part, int offset);
// A controller that holds some zones' voices as their pedal moved.
void pedalMoved(Engine& engine, int part, int controller, int offset);
void hold2Changed(Engine& engine, int part);
void allNotesOff(Engine& engine, int part, int offset);
// Silences the part's voices at once: a fade of a few milliseconds, no
// release stage, pedals or not.
void allSoundOff(Engine& engine, int part, int offset);

// The slot for a new voice, fading the oldest beyond the global limit.
int allocateVoice(Engine& engine);

// Whether a zone's conditions let it sound for this note (note-on or note-off).
bool zoneAccepts(const Engine& engine, const Zone& zone, const Preset& preset, int part, int key, bool noteOff);

} // namespace tv
