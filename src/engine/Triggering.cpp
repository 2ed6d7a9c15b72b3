// Which zones sound when a note starts or stops, and which slot each new
// voice takes.
#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Sample.h"

namespace tv {

namespace {

// The preset the part plays, or null when it has none to play.
Preset* playablePreset(Engine& e, int part)
{
    Part& p = e.parts[part];
    // A null instrument, a missing preset array, or a PresetNr outside 0..presetCount-1 all mean
    // there is nothing to play.
    if (!p.instrument || !p.instrument->presets || p.PresetNr < 0 || p.PresetNr >= p.instrument->presetCount)
        return nullptr;
    return &p.instrument->presets[p.PresetNr];
}

const Sample* sampleOf(const Part& p, const Zone& z)
{
    // A zone whose sampleIndex lies outside the instrument's sample table has no sample, and every
    // caller skips such a zone.
    if (!p.instrument || z.sampleIndex < 0 || z.sampleIndex >= p.instrument->sampleCount || !p.instrument->samples)
        return nullptr;
    return &p.instrument->samples[z.sampleIndex];
}

// The level a release-trigger zone fires with, by the part's note-off mode.
float releaseLevel(const Part& p, const Voice& v)
{
    // The voice's current envelope stage picks the gain: release first, then decay once elapsed
    // reaches decayStart, then attack; a voice in none of these counts as 1.
    float envelope = 1.0f;
    if (v.releaseOn)
        envelope = v.releaseGain;
    else if (v.decayOn && v.elapsed >= v.decayStart)
        envelope = v.decayGain;
    else if (v.attackOn)
        envelope = v.attackGain;
    // Mode 0 scales by the block peak over the attack peak, falling back to the envelope gain when
    // the attack peak is near zero; mode 1 uses the envelope alone; any other mode fires at full
    // level.
    switch (p.NoteOffMode) {
    case 0:
        return v.attackPeak > 1e-8f ? v.blockPeak / v.attackPeak : envelope;
    case 1:
        return envelope;
    default:
        return 1.0f;
    }
}

// A zone's limit of voices per key (SFZ's note_polyphony), counted among the
// voices of its group on the part that earlier notes started (`noteStamp`:
// the start count before this note; its own layers do not cut each other):
// the new voice makes room by cutting the softest no louder than itself, or
// with self-masking off the oldest.
void limitNoteVoices(Engine& e, int part, const Preset& preset, const Zone& z, const Voice& started, int64_t noteStamp,
                     int offset)
{
    const ZoneNoteExtras& x = z.extras;
    auto sameNote = [&](const Voice& v) {
        // A voice already cut (restartLinear) no longer counts.
        return v.active && v.startStamp <= noteStamp && v.part == part && v.preset == &preset &&
               v.key == started.key && v.zone && v.zone->extras.noteGroup == x.noteGroup && !v.restartLinear;
    };
    // The count starts at 1 for the voice just started; the startStamp test in sameNote leaves out
    // the voices of this note.
    int count = 1;
    for (int s = 0; s < e.voiceHighWater; ++s)
        count += sameNote(e.voices[s]) ? 1 : 0;
    // Each pass cuts one voice with a 6 ms fade. With notePolyphony 2 and three earlier voices on
    // this key and group, count is 4, and two passes cut two of them.
    while (count > x.notePolyphony) {
        int chosen = -1;
        for (int s = 0; s < e.voiceHighWater; ++s) {
            const Voice& v = e.voices[s];
            // With self-masking on, a voice louder than the new one is never chosen; if every
            // candidate is louder, the break below ends the loop with the count still above the
            // limit.
            if (!sameNote(v) || (x.noteSelfMask && v.velocity > started.velocity))
                continue;
            if (chosen < 0) {
                chosen = s;
                continue;
            }
            const Voice& c = e.voices[chosen];
            // Self-masking prefers the softest voice, with ties going to the earlier start stamp;
            // otherwise the earliest start stamp wins.
            const bool better = x.noteSelfMask ? v.velocity < c.velocity ||
                                                     (v.velocity == c.velocity && v.startStamp < c.startStamp)
                                               : v.startStamp < c.startStamp;
            if (better)
                chosen = s;
        }
        if (chosen < 0)
            break;
        cutVoice(e, e.voices[chosen], 0.006f, offset);
        --count;
    }
}

float heldSeconds(const Engine& e, const Voice& v)
{
    // This gives the seconds since the voice started, or 0 while the sample rate is not set.
    return e.sampleRate > 0 ? float(v.elapsed) / e.sampleRate : 0.0f;
}

void clearReleaseMarks(Engine& e, const Part& p, const Preset& preset)
{
    // Zeroing the preset's marks lets each of its release zones fire again during this note-off;
    // without a mark array nothing happens.
    if (uint8_t* fired = e.releaseMarks(p.instrument, preset); fired && preset.zones)
        std::fill(fired, fired + preset.zoneCount, uint8_t(0));
}

} // namespace

bool zoneAccepts(const Engine& e, const Zone& z, const Preset& preset, int part, int key, bool noteOff)
{
    const Part& p = e.parts[part];
    // Reached through the part: the zone's preset is the one the part plays.
    const PresetPlayState& play = e.presetPlay(p.instrument, preset);
    // The round-robin step is the preset's note-on count modulo the zone's sequence length:
    // counter 7 with seqLength 3 gives step 1.
    const int step = z.seqLength > 0 ? play.roundRobinCounter % z.seqLength : 0;
    bool accepted = true;
    bool trigger = false;
    // At most kMaxConditions entries are read, whatever conditionCount says, and any single
    // failing condition rejects the zone.
    for (int i = 0; i < z.conditionCount && i < kMaxConditions; ++i) {
        const ZoneCondition& c = z.conditions[i];
        if (c.code < 128) {
            // Codes below 128 are controller ranges; a controller the preset crossfades on never
            // rejects the zone here.
            if (!preset.crossfadeControllers[c.code] && !(c.low <= p.ccValue[c.code] && p.ccValue[c.code] <= c.high))
                accepted = false;
            continue;
        }
        switch (c.code) {
        case kCondChannelPressure:
            if (!(c.low <= p.channelPressure && p.channelPressure <= c.high))
                accepted = false;
            break;
        case kCondTrigger:
            trigger = true;
            // A low value of 64 or more marks a release trigger, which passes only at note-off; a
            // lower value passes only at note-on.
            if (noteOff ? c.low < 64 : c.low > 63)
                accepted = false;
            break;
        case kCondKeySwitch:
            if (!(c.low <= play.lastKeySwitch && play.lastKeySwitch <= c.high))
                accepted = false;
            break;
        case kCondRoundRobin:
            // The zone passes only when the step equals its seqPosition.
            if (step != z.seqPosition)
                accepted = false;
            break;
        case kCondRandom:
            // noteRandom is drawn once per note, note-off or controller trigger, so every zone
            // tested for that event reads the same value.
            if (!(c.low <= e.noteRandom && e.noteRandom <= c.high))
                accepted = false;
            break;
        case kCondLegato: {
            // Another key than this one is down.
            const uint64_t own = key >= 0 && key < 128 ? uint64_t(1) << (key & 63) : 0;
            const bool legato = (p.keysDown[0] & ~(key < 64 ? own : 0)) || (p.keysDown[1] & ~(key >= 64 ? own : 0));
            if (legato != (c.low != 0))
                accepted = false;
            break;
        }
        case kCondKeyHeld: {
            // The key comes from the low value masked to 0..127, and a nonzero dimensionZone
            // requires it down while zero requires it up.
            const int k = c.low & 127;
            const bool down = (p.keysDown[k >> 6] >> (k & 63)) & 1;
            if (down != (c.dimensionZone != 0))
                accepted = false;
            break;
        }
        case kCondControllerTrigger:
            // Notes (key 0 and up) play it too unless it has no keys.
            if (key >= 0 && c.nextCriteria)
                accepted = false;
            break;
        case kCondPreviousKey:
            // previousKey is -1 until the preset's first note, so a condition with low value -1
            // passes only then.
            if (play.previousKey != c.low)
                accepted = false;
            break;
        case kCondPolyPressure: {
            // Masking with 127 keeps a controller trigger's key of -1 inside the table, so it
            // reads key 127.
            const int pressure = p.polyPressure[key & 127];
            if (!(c.low <= pressure && pressure <= c.high))
                accepted = false;
            break;
        }
        default:
            break;
        }
    }
    // At note-off only zones that carry a trigger condition may sound, whatever else they accept.
    if (noteOff && !trigger)
        return false;
    return accepted;
}

int allocateVoice(Engine& e)
{
    // When the high-water mark is above the voice limit, the victim is the earliest-started active
    // voice with a release longer than 20 ms, or slot 0 if there is none. Otherwise the first free
    // slot below the limit is returned at once, or, if none is free, the earliest-started of those
    // slots becomes the victim.
    const int limit = e.voiceLimit();
    e.trimVoiceHighWater();
    int candidate = 0;
    int searchFrom = 0;
    if (limit < e.voiceHighWater) {
        int oldest = -1;
        for (int i = 0; i < e.voiceHighWater; ++i) {
            const Voice& v = e.voices[i];
            if (v.active && v.releaseTime > 0.02f && (oldest < 0 || v.startStamp < e.voices[oldest].startStamp))
                oldest = i;
        }
        candidate = oldest < 0 ? 0 : oldest;
    } else {
        for (int i = 0; i < limit; ++i) {
            if (!e.voices[i].active) {
                e.voiceHighWater = std::max(e.voiceHighWater, i + 1);
                return i;
            }
            if (e.voices[i].startStamp < e.voices[candidate].startStamp)
                candidate = i;
        }
        searchFrom = limit;
    }
    // When a free slot exists at or past the search start, the victim is cut with a 20 ms fade in
    // its own slot and the new voice takes the free one, raising the high-water mark as needed.
    for (int i = searchFrom; i < kVoiceSlots; ++i) {
        if (e.voices[i].active)
            continue;
        if (e.voices[candidate].active)
            cutVoice(e, e.voices[candidate], 0.02f, 0);
        e.voiceHighWater = std::max(e.voiceHighWater, i + 1);
        return i;
    }
    // Every slot sounds: the oldest gives its slot up at once.
    return candidate;
}

void noteOn(Engine& e, int part, int key, int velocity, int offset)
{
    if (part < 0 || part >= kMidiParts)
        return;
    // Down once this note has chosen its zones: first and legato layers
    // look at the other keys.
    struct KeyDown {
        Part& p;
        int key;
        ~KeyDown()
        {
            if (key >= 0 && key < 128)
                p.keysDown[key >> 6] |= uint64_t(1) << (key & 63);
        }
    } down{e.parts[part], key};
    // Every return from here on still marks the key down, because the destructor of down runs on
    // each exit.
    if (e.blocked[part])
        return;
    Preset* preset = playablePreset(e, part);
    if (!preset || preset->zoneCount <= 0 || !preset->zones)
        return;
    Part& p = e.parts[part];
    PresetPlayState& play = e.presetPlay(p.instrument, *preset);

    if (key >= 0 && key < 128 && ((preset->switchOnlyKeys[key >> 6] >> (key & 63)) & 1)) {
        // A key of the switch range only switches.
        play.lastKeySwitch = key;
        play.previousKey = key;
        return;
    }
    // The first zone whose key-switch range holds the key records it as the last key switch, and
    // the note then goes on to play.
    if (preset->hasKeySwitches) {
        for (int i = 0; i < preset->zoneCount; ++i) {
            const Zone& z = preset->zones[i];
            if (z.keySwitchLow <= key && key <= z.keySwitchHigh) {
                play.lastKeySwitch = key;
                break;
            }
        }
    }
    e.noteRandom = int(e.nextRandom() % 128);

    // Voices per group of this preset, on every part that plays it, before
    // any zone of this note starts.
    int groupCount[129] = {};
    // Taken once before this note's zones start, so this note's own voices do not count toward a
    // group limit; it counts voices on every part, while the cut below chooses only among this
    // part's voices.
    for (int i = 0; i < e.voiceHighWater; ++i) {
        const Voice& v = e.voices[i];
        if (v.active && v.preset == preset && v.groupId >= 0 && v.groupId <= 128)
            ++groupCount[v.groupId];
    }

    bool choke[256] = {};
    const auto noteStamp = e.startCounter;
    // Zone key ranges are matched against the transposed key t, while conditions and the voice
    // itself get the untransposed key.
    const int t = key + p.MidiTransp;
    for (int i = 0; i < preset->zoneCount; ++i) {
        Zone& z = preset->zones[i];
        // Only the low 16 bits of fadeTimeMs are used, as milliseconds.
        int group = z.polyGroup, limit = z.polyLimit, kill = z.killMode, fade = z.fadeTimeMs & 0xffff;
        // Part voice options override the zone's limit, kill mode and fade; a poly override also
        // puts every zone in group 100.
        if (p.voiceoptions.PolyOverride) {
            limit = p.voiceoptions.Poly;
            group = 100;
        }
        if (p.voiceoptions.KillModeOverride)
            kill = p.voiceoptions.KillMode;
        if (p.voiceoptions.FadeTimeOverride)
            fade = p.voiceoptions.FadeTime;
        // OneShotMode 2 makes every zone monophonic in group 100, with kill mode 0 and a 10 ms
        // fade.
        if (p.OneShotMode == 2) {
            group = 100;
            limit = 1;
            kill = 0;
            fade = 10;
        }
        if (!(z.keyLow <= t && t <= z.keyHigh && z.velLow <= velocity && velocity <= z.velHigh))
            continue;
        if (z.conditionCount > 0 && !zoneAccepts(e, z, *preset, part, key, false))
            continue;
        const Sample* sample = sampleOf(p, z);
        if (!sample)
            continue;
        Voice* started = startVoice(e, part, key, velocity, *preset, z, *sample, offset, kTriggerNoteOn, 1.0f);
        // The exclusive group is marked even when no voice started, and the choke pass after the
        // loop acts on it.
        if (z.exclusiveGroup)
            choke[z.exclusiveGroup & 255] = true;
        if (started && z.extras.notePolyphony > 0)
            limitNoteVoices(e, part, *preset, z, *started, noteStamp, offset);
        // A group limit applies only with a positive limit, a started voice, a group in 0..128,
        // and a pre-note count at or above the limit.
        if (limit <= 0 || !started || group < 0 || group > 128 || groupCount[group] < limit)
            continue;
        // The group is full: one of its other voices on this part makes room.
        int chosen = -1;
        for (int s = 0; s < e.voiceHighWater; ++s) {
            const Voice& v = e.voices[s];
            if (!v.active || &v == started || v.preset != preset || v.part != part || v.groupId != group)
                continue;
            if (chosen < 0) {
                // A voice is chosen only for kill modes 0 to 4: mode 0 keeps the first one found,
                // 1 the earliest started, 2 the latest, 3 the highest key and 4 the lowest. Any
                // other mode cuts nothing.
                if (kill >= 0 && kill <= 4)
                    chosen = s;
                continue;
            }
            const Voice& c = e.voices[chosen];
            if ((kill == 1 && v.startStamp < c.startStamp) || (kill == 2 && v.startStamp > c.startStamp) ||
                (kill == 3 && v.key > c.key) || (kill == 4 && v.key < c.key))
                chosen = s;
        }
        if (chosen >= 0)
            cutVoice(e, e.voices[chosen], float(fade) * 0.001f, offset);
    }

    // Choke groups are cut with 20 ms fades only after every zone of this note has started; voices
    // on the same key are spared, this note's own layers among them.
    for (int s = 0; s < e.voiceHighWater; ++s) {
        Voice& v = e.voices[s];
        if (v.active && v.part == part && v.chokeGroup > 0 && choke[v.chokeGroup & 255] && v.key != key)
            cutVoice(e, v, 0.02f, offset);
    }
    // The count advances even when no zone sounded, so round robin moves on with every note-on
    // that reaches here.
    ++play.roundRobinCounter;
    play.previousKey = key;
}

void fireReleaseZones(Engine& e, int part, int key, int velocity, int offset, float level, bool silentNoteOff,
                      float heldSeconds, int which)
{
    if (part < 0 || part >= kMidiParts || e.blocked[part])
        return;
    Preset* preset = playablePreset(e, part);
    if (!preset || !preset->zones)
        return;
    const Part& p = e.parts[part];
    // There is one mark per zone of this preset, or null when the slot has no state.
    uint8_t* fired = e.releaseMarks(p.instrument, *preset);
    const int t = key + p.MidiTransp;
    for (int i = 0; i < preset->zoneCount; ++i) {
        Zone& z = preset->zones[i];
        // A zone already fired since the marks were cleared is skipped, so several voices on one
        // key releasing together start each release zone only once. A zone without conditions is
        // skipped too, as it has no trigger condition.
        if ((fired && fired[i]) || z.conditionCount <= 0 || !(z.keyLow <= t && t <= z.keyHigh) ||
            !(z.velLow <= velocity && velocity <= z.velHigh))
            continue;
        // which chooses the set: every zone, only zones marked releaseAtKey for
        // kAtKeyReleaseZones, or for any other value only zones not so marked.
        if (which != kAllReleaseZones && (which == kAtKeyReleaseZones) != (z.extras.releaseAtKey != 0))
            continue;
        if (!zoneAccepts(e, z, *preset, part, key, true) || (silentNoteOff && z.skipOnSilentRelease))
            continue;
        const Sample* sample = sampleOf(p, z);
        if (!sample)
            continue;
        if (fired)
            fired[i] = 1;
        // The level is capped at 1 and falls by rtDecay dB for each second the note was held:
        // rtDecay 3 after 2 s gives 10^(-6/20), about 0.5.
        float zoneLevel = std::min(level, 1.0f);
        if (z.extras.rtDecay > 0.0f)
            zoneLevel *= std::pow(10.0f, -z.extras.rtDecay * heldSeconds / 20.0f);
        startVoice(e, part, key, velocity, *preset, z, *sample, offset, kTriggerRelease, zoneLevel);
    }
}

void controllerTriggers(Engine& e, int part, int controller, int value, int offset)
{
    if (part < 0 || part >= kMidiParts || e.blocked[part])
        return;
    Preset* preset = playablePreset(e, part);
    if (!preset || !preset->hasControllerTriggers || !preset->zones)
        return;
    const Part& p = e.parts[part];
    e.noteRandom = int(e.nextRandom() % 128);
    for (int i = 0; i < preset->zoneCount; ++i) {
        Zone& z = preset->zones[i];
        const ZoneCondition* trigger = nullptr;
        // When several controller-trigger conditions name this controller, the last one wins.
        for (int c = 0; c < z.conditionCount && c < kMaxConditions; ++c)
            if (z.conditions[c].code == kCondControllerTrigger && z.conditions[c].dimensionZone == controller)
                trigger = &z.conditions[c];
        if (!trigger || value < trigger->low || value > trigger->high)
            continue;
        // Key -1 lets the controller-trigger condition pass and leaves the legato test seeing only
        // other keys.
        if (!zoneAccepts(e, z, *preset, part, -1, false))
            continue;
        const Sample* sample = sampleOf(p, z);
        if (!sample)
            continue;
        // At the zone's own pitch and full level, as SFZ players start it
        // (a pedal's release noise starts at value 0); no note-off ends it,
        // as none ends a release trigger's voice.
        startVoice(e, part, z.rootKey, 127, *preset, z, *sample, offset, kTriggerRelease, 1.0f);
    }
}

void noteOff(Engine& e, int part, int key, int offset)
{
    if (part < 0 || part >= kMidiParts)
        return;
    e.trimVoiceHighWater();
    e.noteRandom = int(e.nextRandom() % 128);
    Part& p = e.parts[part];
    // The key bit is cleared before release zones are tested, so their legato and key-held
    // conditions see the key already up.
    if (key >= 0 && key < 128)
        p.keysDown[key >> 6] &= ~(uint64_t(1) << (key & 63));
    Preset* preset = playablePreset(e, part);
    const bool releaseTriggers = preset && !e.blocked[part] && preset->hasReleaseTriggers;
    // The marks are cleared once per note-off, before the voice loop, so the voices of this key
    // share one firing of each release zone.
    if (releaseTriggers)
        clearReleaseMarks(e, p, *preset);

    int sounding = 0;
    for (int s = 0; s < e.voiceHighWater; ++s) {
        Voice& v = e.voices[s];
        if (!v.active || v.triggerKind != kTriggerNoteOn || v.part != part || v.key != key)
            continue;
        ++sounding;
        v.noteOffSeen = 1;
        // A one-shot ignores note-off, but it has already counted as sounding.
        if (v.playMode == kPlayOneShot)
            continue;
        if (releaseTriggers)
            fireReleaseZones(e, part, key, v.velocity, offset, releaseLevel(p, v), false, heldSeconds(e, v),
                             p.sustainPedal < 64 ? kAllReleaseZones : kAtKeyReleaseZones);
        if (v.playMode == kLoopUntilRelease) {
            leaveLoop(v); // plays on to its end, no envelope release
        } else if (!v.releaseOn) {
            // A voice with dynamic amplitude recomputes its release time from how it has been
            // held.
            if (v.ampDynamic)
                v.releaseTime = heldReleaseTime(e, v);
            releaseVoice(e, v, offset);
            // Only an unheld voice's filter envelope releases here; pedalMoved releases a held
            // one's.
            if (!v.held)
                releaseFilterEnvelope(v);
        }
    }
    // Under NoteOffMode 2, a note-off with no note-on voice on the key still fires release zones,
    // at velocity 127 and full level as a silent note-off that skips zones marked
    // skipOnSilentRelease.
    if (p.NoteOffMode == 2 && releaseTriggers && sounding == 0)
        fireReleaseZones(e, part, key, 127, offset, 1.0f, true);
}

void releaseHeldNote(Engine& e, int part, int key, int offset)
{
    Preset* preset = playablePreset(e, part);
    const Part& p = e.parts[part];
    if (preset && preset->hasReleaseTriggers)
        clearReleaseMarks(e, p, *preset);
    for (int s = 0; s < e.voiceHighWater; ++s) {
        Voice& v = e.voices[s];
        if (!v.active || v.triggerKind != kTriggerNoteOn || v.part != part || v.key != key || v.playMode == kPlayOneShot)
            continue;
        // Only release zones not marked releaseAtKey fire here, since those marked fired at the
        // key's own note-off.
        if (preset && preset->hasReleaseTriggers)
            fireReleaseZones(e, part, key, v.velocity, offset, releaseLevel(p, v), false, heldSeconds(e, v),
                             kAtPedalReleaseZones);
        if (v.playMode == kLoopUntilRelease)
            leaveLoop(v);
    }
}

void sustainChanged(Engine& e, int part, int offset)
{
    pedalMoved(e, part, 64, offset);
}

void pedalMoved(Engine& e, int part, int controller, int offset)
{
    if (part < 0 || part >= kMidiParts)
        return;
    const Part& p = e.parts[part];
    bool released[128] = {};
    bool any = false;
    for (int s = 0; s < e.voiceHighWater; ++s) {
        Voice& v = e.voices[s];
        if (!v.active || v.part != part || v.pedalController != controller)
            continue;
        // A voice whose pedal is down becomes held; only a voice that was held and is now released
        // goes on past this point.
        if (pedalDown(p, v)) {
            v.held = 1;
            continue;
        }
        if (!v.held)
            continue;
        v.held = 0;
        released[v.key & 127] = any = true;
        // A voice already past its note-off starts releasing now with the held release time; one
        // whose key is still down keeps sounding.
        if (v.noteOffSeen) {
            v.releaseTime = heldReleaseTime(e, v);
            releaseVoice(e, v, offset);
            releaseFilterEnvelope(v);
        }
    }
    // Release zones are handled once per released key, after the voice loop has finished.
    for (int key = 0; any && key < 128; ++key)
        if (released[key])
            releaseHeldNote(e, part, key, offset);
}

void hold2Changed(Engine& e, int part)
{
    // Only a hold2 value of 64 or more does anything: every active voice of the part becomes held,
    // and lowering the pedal does nothing here.
    if (part < 0 || part >= kMidiParts || e.parts[part].hold2Pedal < 64)
        return;
    for (int s = 0; s < e.voiceHighWater; ++s)
        if (e.voices[s].active && e.voices[s].part == part)
            e.voices[s].held = 1;
}

namespace {

void cutPartVoices(Engine& e, int part, float fadeSeconds, int offset)
{
    // Clearing both key words makes later legato and key-held conditions see no key down on this
    // part.
    e.parts[part].keysDown[0] = e.parts[part].keysDown[1] = 0;
    for (int s = 0; s < e.voiceHighWater; ++s) {
        Voice& v = e.voices[s];
        if (v.active && v.part == part)
            cutVoice(e, v, fadeSeconds, offset);
    }
}

} // namespace

void allNotesOff(Engine& e, int part, int offset)
{
    // A 20 ms fade cuts every voice of the part and forgets its held keys.
    cutPartVoices(e, part, 0.02f, offset);
}

void allSoundOff(Engine& e, int part, int offset)
{
    // Only long enough that the cut does not click.
    cutPartVoices(e, part, 0.003f, offset);
}

} // namespace tv
