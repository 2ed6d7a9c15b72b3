// From SoundFont 2 generators to the engine's zone fields: merging a zone
// with its layer, converting units and keeping every value in range.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "samples/LoadPipeline.h"

namespace tv {

namespace {

bool isTimecents(int g)
{
    switch (g) {
    case 21: case 23: case 25: case 26: case 27: case 28: case 30:
    case 33: case 34: case 35: case 36: case 38:
        return true;
    default:
        return false;
    }
}

bool layerAdds(int g)
{
    switch (g) {
    case 5: case 6: case 7: case 9: case 10: case 11: case 13: case 15: case 16: case 17:
    case 29: case 31: case 32: case 37: case 39: case 40: case 48: case 51: case 52: case 56:
        return true;
    default:
        return false;
    }
}

bool layerScales(int g)
{
    return g == 8 || (g >= 21 && g <= 28) || g == 30 || (g >= 33 && g <= 36) || g == 38;
}

// Finite or zero: importer values never reach the engine as NaN or infinity.
float finite(double v)
{
    return std::isfinite(v) ? float(std::clamp(v, -1e30, 1e30)) : 0.0f;
}

float seconds(float v)
{
    if (!(v >= 0.00001f))
        return 0.0f;
    return std::min(v, 200.0f);
}

float clampf(float v, float lo, float hi)
{
    return std::isfinite(v) ? std::clamp(v, lo, hi) : lo;
}

int roundClamp(float v, int lo, int hi)
{
    if (!std::isfinite(v))
        return lo;
    return int(std::lround(std::clamp(v, float(lo), float(hi))));
}

// Pan rounded to the nearest index, halves away from zero.
int16_t roundPan(float v)
{
    return int16_t(std::lround(v));
}

} // namespace

namespace {

// The instrument zone's modulators, then the layer's: a preset modulator
// adds to an identical instrument one, and others join the list. Returns
// how many there are.
int combineModulators(ZoneModulator (&out)[kMaxZoneModulators], const ImportZone& iz, const ImportLayer& layer)
{
    int count = 0;
    auto add = [&out, &count](const ZoneModulator& m, bool sum) {
        for (int i = 0; i < count; ++i)
            if (sameModulator(out[i], m)) {
                if (sum)
                    out[i].amount += m.amount;
                else
                    out[i] = m;
                return;
            }
        if (count >= kMaxZoneModulators)
            return;
        out[count] = m;
        // A preset's copy of a default the instrument left alone adds to
        // the default's amount: the sum then stands in the default's place.
        if (sum)
            for (const ZoneModulator& d : kReplaceableDefaults)
                if (sameModulator(d, m))
                    out[count].amount += d.amount;
        ++count;
    };
    for (const ZoneModulator& m : iz.modulators)
        add(m, false);
    for (const ZoneModulator& m : layer.modulators)
        add(m, true);
    return count;
}

// Other formats' modulators, as the importer made them.
int copyModulators(ZoneModulator (&out)[kMaxZoneModulators], const ImportZone& iz)
{
    const int count = int(std::min(iz.modulators.size(), size_t(kMaxZoneModulators)));
    std::copy(iz.modulators.begin(), iz.modulators.begin() + count, out);
    return count;
}

} // namespace

MergedGenerators mergeGenerators(const ImportZone& zone, const ImportLayer* layer, int format)
{
    MergedGenerators m;
    for (int g = 0; g < 64; ++g) {
        double v;
        if (zone.set[g]) {
            const double raw = zone.amounts[g];
            if (g == 8)
                v = std::exp2((raw + 3638.0) / 1200.0);
            else if (isTimecents(g))
                v = std::exp2(raw / 1200.0);
            else if (g == 22 || g == 24)
                v = 8.176 * std::exp2(raw / 1200.0);
            else
                v = raw;
            m.set[g] = 1;
        } else {
            v = g == 8 ? 20000.0 : g == 22 || g == 24 ? 8.176 : g == 56 ? 100.0 : 0.0;
        }
        if (layer && g < 57 && layer->set[g]) {
            const double amount = layer->amounts[g];
            if (layerAdds(g))
                v += amount;
            else if (layerScales(g))
                v *= std::exp2(amount / 1200.0);
            m.set[g] = 1;
        }
        m.value[g] = finite(v);
    }
    float* v = m.value;
    v[29] = (1000.0f - v[29]) * 0.1f;
    v[37] = (1000.0f - v[37]) * 0.1f;
    for (int g : {9, 13, 15, 16, 17})
        v[g] *= 0.1f;
    if (format == kFormatSoundFont || format == kFormatSfpack) {
        // The attenuation of a preset zone adds to its instrument zone's, and
        // the sum stays within what a SoundFont may attenuate: a preset zone
        // cannot turn a tone above full level.
        v[48] = std::clamp(v[48], 0.0f, 1440.0f);
    }
    v[48] *= -0.0385f;
    if (format == kFormatSoundFont || format == kFormatSfpack || format == kFormatSfz) {
        // A decay toward a sustain level is timed to that level, not to silence.
        if (v[37] < 100.0f)
            v[36] *= (100.0f - v[37]) / 100.0f;
        if (v[29] < 100.0f)
            v[28] *= (100.0f - v[29]) / 100.0f;
    }
    v[37] = float(std::pow(10.0, (std::clamp(double(v[37]), -144.0, 144.0) - 100.0) * 0.05));
    v[29] *= 0.01f;
    return m;
}

void applyZoneConditions(Preset& preset, Zone& zone)
{
    for (int c = 0; c < zone.conditionCount; ++c) {
        const ZoneCondition& cond = zone.conditions[c];
        if (cond.code == kCondKeySwitch) {
            zone.keySwitchLow = cond.low;
            zone.keySwitchHigh = cond.high;
            preset.hasKeySwitches = 1;
        } else if (cond.code == kCondTrigger) {
            preset.hasReleaseTriggers = 1;
        } else if (cond.code == kCondControllerTrigger) {
            preset.hasControllerTriggers = 1;
        } else if (cond.code == kCondRoundRobin) {
            zone.seqPosition = cond.low;
        } else if (cond.code < 128) {
            if (cond.fadeInStart || cond.fadeInEnd || cond.fadeOutStart || cond.fadeOutEnd)
                preset.crossfadeControllers[cond.code] = 1;
            if (cond.code == 1)
                preset.lfoOffByDefault = 1;
        }
    }
}

namespace {

bool strictSoundFont(int format)
{
    return format == kFormatSoundFont || format == kFormatSfpack;
}

// The preset's own fields, its starting controllers and its curves.
void startPreset(Preset& preset, PresetZones& zones, const ImportPreset& ip)
{
    std::memset(&preset, 0, sizeof preset);
    std::memcpy(preset.name, ip.name, std::min(sizeof preset.name, sizeof ip.name));
    preset.name[256] = 0;
    preset.bank = ip.drum ? 128 : ip.bank;
    preset.program = ip.program & 127;
    preset.drumKit = ip.drum ? 1 : 0;
    preset.startKeySwitch = ip.startKeySwitch & 127;
    preset.switchOnlyKeys[0] = ip.switchOnlyKeys[0];
    preset.switchOnlyKeys[1] = ip.switchOnlyKeys[1];
    for (int c = 0; c < 128; ++c)
        preset.initialControllers[c] = uint8_t(std::min(ip.initialControllers[c], uint8_t(128)));
    zones.curves.assign(ip.curves.begin(),
                        ip.curves.begin() + std::min<size_t>(ip.curves.size() / kCurvePoints, kMaxCurves) * kCurvePoints);
}

// A zone at the defaults, playing the built sample over the entry's ranges.
void startZone(Zone& z, const ZoneListEntry& e, int built)
{
    setZoneDefaults(z);
    z.sampleIndex = built;
    z.keyLow = int16_t(e.keyLow);
    z.keyHigh = int16_t(e.keyHigh);
    z.velLow = int16_t(e.velLow);
    z.velHigh = int16_t(e.velHigh);
    z.layer = e.layerNumber;
}

// The filter and the two envelopes, and how far the modulation envelope
// moves the cutoff.
void setFilterAndEnvelopes(Zone& z, const MergedGenerators& m, bool fromSoundFont)
{
    const float* v = m.value;
    const uint8_t* set = m.set;
    if (set[8])
        z.cutoff = clampf(v[8], 20.0f, 20000.0f);
    if (set[9])
        z.resonance = clampf(v[9], 0.0f, 96.0f);
    if (set[33]) z.ampDelay = seconds(v[33]);
    if (set[34]) z.ampAttack = seconds(v[34]);
    if (set[35]) z.ampHold = seconds(v[35]);
    if (set[36]) z.ampDecay = seconds(v[36]);
    if (set[38]) z.ampRelease = seconds(v[38]);
    if (set[37])
        z.ampSustain = clampf(v[37], 0.0f, 1.0f);
    if (set[25]) z.filterDelay = seconds(v[25]);
    if (set[26]) z.filterAttack = seconds(v[26]);
    if (set[27]) z.filterHold = seconds(v[27]);
    if (set[28]) z.filterDecay = seconds(v[28]);
    if (set[30]) z.filterRelease = seconds(v[30]);
    if (set[29])
        z.filterSustain = clampf(v[29], 0.0f, 1.0f);
    if (set[11]) {
        if (fromSoundFont) {
            z.filterEnvRatio = float(std::exp2(std::clamp(v[11] / 1200.0, -16.0, 16.0)));
        } else {
            // Other formats give the envelope depth as a share of the way
            // from the cutoff to the top (or bottom) of the range.
            const double y = std::clamp(v[11] / 1200.0, -1.0, 1.0);
            const double c = z.cutoff;
            z.filterEnvRatio = float(y > 0 ? (c + y * (20000.0 - c)) / c : (c + y * (20.0 - c)) / c);
        }
    }
}

// Level, tuning, key tracking, root key and exclusive group. A zone that
// does not follow the keys takes the middle of its key range as its root
// key.
void setLevelAndTuning(Zone& z, const MergedGenerators& m, const ImportZone& iz)
{
    const float* v = m.value;
    const uint8_t* set = m.set;
    if (set[48])
        z.volume = float(std::exp2(std::clamp(double(v[48]), -144.0, 144.0) / 6.0));
    if (set[51])
        z.coarseTune = int16_t(roundClamp(v[51], -200, 200));
    if (set[52])
        z.fineTune = clampf(v[52], -2400.0f, 2400.0f);
    if (set[56])
        z.keyTrack = int16_t(roundClamp(v[56], -1200, 1200));
    if (iz.set[58])
        z.rootKey = int16_t(roundClamp(iz.amounts[58], 0, 127));
    if (iz.set[57])
        z.exclusiveGroup = uint16_t(roundClamp(iz.amounts[57], 0, 255));
    if (z.keyTrack == 0)
        z.rootKey = int16_t((z.keyLow + z.keyHigh) / 2);
}

// Pan and the effect sends. A joined pair passes `right`, the right half's
// generators.
void setPanAndSends(Zone& z, const MergedGenerators& m, const MergedGenerators* right)
{
    const float* v = m.value;
    const uint8_t* set = m.set;
    if (right) {
        // Hard-left and hard-right halves make a centred stereo sample.
        const float rightPan = right->set[17] ? right->value[17] * 10.0f : 500.0f;
        const float leftPan = set[17] ? v[17] * 10.0f : -500.0f;
        z.panExact = clampf(rightPan + leftPan, -500.0f, 500.0f);
        z.pan = roundPan(z.panExact);
    } else if (set[17]) {
        z.panExact = clampf(v[17] * 10.0f, -500.0f, 500.0f);
        z.pan = roundPan(z.panExact);
    }
    if (set[15])
        z.chorusSend = int16_t(roundClamp(v[15] * 10.0f, 0, 1000));
    if (set[16])
        z.reverbSend = int16_t(roundClamp(v[16] * 10.0f, 0, 1000));
}

// The LFOs and the modulation envelope's pitch depth, and what SoundFont
// zones play beyond the engine's own model.
void setLfos(Zone& z, const MergedGenerators& m, int format)
{
    const float* v = m.value;
    const uint8_t* set = m.set;
    if (set[5]) z.modLfoToPitch = roundClamp(v[5], -100000, 100000);
    if (set[6]) z.vibLfoToPitch = int16_t(roundClamp(v[6], -32768, 32767));
    if (set[7]) z.modEnvToPitch = roundClamp(v[7], -100000, 100000);
    if (set[10]) z.lfoCutoffFactor = float(std::exp2(std::clamp(v[10] / 1200.0, -16.0, 16.0)));
    if (set[13]) z.lfoVolumeFactor = float(std::exp2(std::clamp(v[13] / 6.0, -16.0, 16.0)));
    if (strictSoundFont(format)) {
        z.soundFont = 1;
        z.keyToFilterHold = clampf(v[31], -1200.0f, 1200.0f);
        z.keyToFilterDecay = clampf(v[32], -1200.0f, 1200.0f);
        z.keyToAmpHold = clampf(v[39], -1200.0f, 1200.0f);
        z.keyToAmpDecay = clampf(v[40], -1200.0f, 1200.0f);
        // The LFOs run at the standard's default rate when not set.
        z.modLfoFreq = v[22];
        z.vibLfoFreq = v[24];
    }
    if (set[21]) z.modLfoDelay = v[21];
    if (set[22]) z.modLfoFreq = v[22];
    if (set[23]) z.vibLfoDelay = v[23];
    if (set[24]) z.vibLfoFreq = v[24];
}

// The loop, start and end, and the limits on the zone's voices.
void setPlayback(Zone& z, const ImportZone& iz)
{
    z.loopStart = iz.loopStart;
    z.loopEnd = iz.loopEnd;
    static const int16_t fromSampleModes[4] = {kLoopNone, kLoopContinuous, kLoopNone, kLoopUntilRelease};
    const int modes = iz.set[54] && std::isfinite(iz.amounts[54]) ? int(iz.amounts[54]) & 3 : 0;
    z.loopMode = fromSampleModes[modes];
    if (iz.loopMode >= 1 && iz.loopMode <= 6)
        z.loopMode = iz.loopMode;
    if (z.loopMode == kLoopNone || z.loopMode == kLoopOneShot)
        z.loopStart = z.loopEnd = 0;

    z.end = iz.endSet ? iz.end : 0;
    z.startOffset = iz.startOffsetSet ? iz.startOffset : 0;
    z.seqLength = std::max<int16_t>(iz.seqLength, 0);
    z.polyGroup = int16_t(std::clamp<int>(iz.polyGroup, 0, 128));
    z.polyLimit = int16_t(std::clamp<int>(iz.polyLimit, 0, 256));
    z.fadeTimeMs = std::clamp(iz.fadeTimeMs, 0, 100000);
    z.killMode = iz.killMode;
}

// The conditions, and what they tell the preset.
void setConditions(Preset& preset, Zone& z, const ImportZone& iz)
{
    z.conditionCount = std::clamp(iz.conditionCount, 0, kMaxConditions);
    for (int c = 0; c < z.conditionCount; ++c)
        z.conditions[c] = iz.conditions[c];
    applyZoneConditions(preset, z);
}

// How velocity, the pitch wheel and the pedals act on the zone's notes.
void setNoteResponse(Preset& preset, Zone& z, const ImportZone& iz)
{
    z.velocityTrackDeparture = 1.0f - std::clamp(iz.velocityTrack, -1.0f, 1.0f);
    z.ownBendRange = iz.ownBendRange;
    z.ampByVelocity = iz.ampByVelocity;
    z.bendUpCents = iz.bendUpCents;
    z.bendDownCents = iz.bendDownCents;
    z.extras = iz.extras;
    z.extras.velCurvePoints = uint8_t(std::min<int>(z.extras.velCurvePoints, kMaxVelCurvePoints));
    z.extras.pedalController &= 127;
    z.extras.pedalLow &= 127;
    preset.hasOwnPedals |= z.extras.ownPedal;
    preset.hasDynamicEnvelopes |= z.extras.ampDynamic;
}

// Key and velocity crossfades, as widths from the zone's range ends.
void setCrossfades(Zone& z, const ImportZone& iz)
{
    if (iz.keyCrossfade[0] < iz.keyCrossfade[1]) {
        z.keyFadeIn = int16_t(std::clamp(iz.keyCrossfade[1] - z.keyLow, 0, 127));
        z.keyFadeInvert = iz.keyCrossfadeInvert ? 1 : 0;
    }
    if (iz.keyCrossfade[2] < iz.keyCrossfade[3]) {
        z.keyFadeOut = int16_t(std::clamp(z.keyHigh - iz.keyCrossfade[2], 0, 127));
        z.keyFadeInvert = iz.keyCrossfadeInvert ? 1 : 0;
    }
    if (iz.velCrossfade[0] < iz.velCrossfade[1]) {
        z.velFadeIn = int16_t(std::clamp(iz.velCrossfade[1] - z.velLow, 0, 127));
        z.velFadeInvert = iz.velCrossfadeInvert ? 1 : 0;
    }
    if (iz.velCrossfade[2] < iz.velCrossfade[3]) {
        z.velFadeOut = int16_t(std::clamp(z.velHigh - iz.velCrossfade[2], 0, 127));
        z.velFadeInvert = iz.velCrossfadeInvert ? 1 : 0;
    }
}

// The import options' velocity and key limits; false when nothing of the
// zone's ranges is left inside them.
bool limitRanges(Zone& z, const AdvImportOptions& o)
{
    if (o.VelOverride) {
        z.velLow = int16_t(std::max<int>(z.velLow, o.VelL));
        z.velHigh = int16_t(std::min<int>(z.velHigh, o.VelH));
        if (z.velHigh < z.velLow)
            return false;
        if (z.velLow == o.VelL)
            z.velLow = 0;
        if (z.velHigh == o.VelH)
            z.velHigh = 127;
    }
    if (o.KeyOverride) {
        z.keyLow = int16_t(std::max<int>(z.keyLow, o.KeyL));
        z.keyHigh = int16_t(std::min<int>(z.keyHigh, o.KeyH));
        if (z.keyHigh < z.keyLow)
            return false;
    }
    return true;
}

} // namespace

void InstrumentLoader::buildPreset(int importPreset, Preset& preset, PresetZones& zones)
{
    startPreset(preset, zones, tables.presets[size_t(importPreset)]);

    int done = 0;
    int entries = 0;
    for (const ZoneListEntry& e : zoneList)
        entries += e.used && e.preset == importPreset;
    // Sized once: zones grown by doubling would raise the load's peak by up
    // to half again.
    zones.zones.reserve(zones.zones.size() + size_t(entries));

    for (const ZoneListEntry& e : zoneList) {
        if (!e.used || e.preset != importPreset)
            continue;
        setProgress(progress, entries ? ++done * 1000 / entries : 0);
        const int built = builtIndex_[size_t(e.sample)];
        if (built < 0)
            continue;
        const ImportZone& iz = tables.zones[size_t(e.zone)];
        const ImportLayer& layer = tables.layers[size_t(e.layer)];

        Zone z;
        startZone(z, e, built);
        const MergedGenerators m = mergeGenerators(iz, &layer, format);
        setFilterAndEnvelopes(z, m, soundFontUnits(format));
        setLevelAndTuning(z, m, iz);
        MergedGenerators right;
        if (e.paired)
            right = mergeGenerators(tables.zones[size_t(e.zone2)], &tables.layers[size_t(e.layer2)], format);
        setPanAndSends(z, m, e.paired ? &right : nullptr);
        setLfos(z, m, format);
        z.ccFadePower = iz.ccFadePower;
        setPlayback(z, iz);
        setConditions(preset, z, iz);
        setNoteResponse(preset, z, iz);
        setCrossfades(z, iz);
        if (!limitRanges(z, options)) {
            droppedZones_ = true;
            continue;
        }

        ZoneModulator modulators[kMaxZoneModulators];
        const int modulatorCount =
            strictSoundFont(format) ? combineModulators(modulators, iz, layer) : copyModulators(modulators, iz);
        zones.add(z, modulators, modulatorCount, iz.stagesSet ? &iz.stages : nullptr, iz.flexSources);
    }
}

} // namespace tv
