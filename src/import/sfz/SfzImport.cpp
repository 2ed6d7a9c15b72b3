/*
 * Turns an SFZ instrument file into the importer's tables: one preset, or one preset per program
 * when regions carry program ranges, each with its layers, zones and shared samples. Builder::run
 * reads the document and makes a first pass over every region, applying only the opcodes that
 * shape choke groups, key switches and programs. It then creates the presets and converts each
 * region in a second pass through addRegion. addRegion resolves and caches the sample file, cuts
 * the played stretch into a deduplicated ImportSample, and fills an ImportZone through the convert
 * functions. Opcodes that cannot be carried are counted by name and reported in the result's
 * notes.
 */
#include "import/sfz/SfzImport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/sfz/SfzRegion.h"
#include "import/sfz/SfzSamples.h"
#include "import/sfz/SfzText.h"
#include "util/Path.h"

namespace tv {

namespace {

// Group numbers handed to the engine's voice groups; 100 and up belong to
// the part's own overrides.
constexpr int kFirstVoiceGroup = 1;
// VoiceGroups::numberFor hands out 1 through 99 and returns -1 once these are used up;
// convertVoiceGroup counts that case as ignored.
constexpr int kLastVoiceGroup = 99;

// A choke with off_mode=fast: short enough to sound like a cut, long enough
// not to click.
constexpr int kFastOffMs = 6;

// Seconds to timecents, 1200 times the base-2 log: 1 s gives 0, 0.5 s gives -1200 and 2 s gives
// 1200. Zero or negative times are raised to 10 microseconds first so the log stays finite, which
// gives about -19932.
double timecents(double seconds)
{
    return 1200.0 * std::log2(std::max(seconds, 0.00001));
}

// Stores one generator value and marks it as set; the clamp to ±1e9 keeps huge inputs in a range a
// float holds.
void setGenerator(ImportZone& zone, int generator, double value)
{
    zone.amounts[generator] = float(std::clamp(value, -1e9, 1e9));
    zone.set[generator] = 1;
}

// The filters past the voice's own low-pass and the EQ bands, as the zone's
// stages. A first filter of another shape than the low-pass takes the
// region's cutoff and resonance from the voice's own filter.
void convertStages(const SfzRegion& r, ImportZone& z)
{
    // Built in a local copy and written to the zone only when `any` ends true, so a zone that
    // needs none of this keeps stagesSet at zero.
    ZoneStages stages{};
    bool any = false;
    for (int i = 0; i < kZoneFilters; ++i) {
        const SfzFilterOps& f = r.filters[i];
        // The first filter reads the region's own cutoff and resonance values, the later filters
        // their own fields; a filter with no cutoff set stays zeroed in the stages.
        const bool cutoffSet = i == 0 ? r.valueSet[kSfzCutoff] : f.cutoffSet;
        if (!cutoffSet)
            continue;
        ZoneFilter& out = stages.filters[i];
        // A negative type means the file gave none: the first filter falls back to the two-pole
        // low-pass, later ones to the chained low-pass.
        out.type = uint8_t(f.type >= 0 ? f.type : i == 0 ? kFilterLowPass2 : kFilterChainLowPass2);
        out.cutoff = float(std::clamp(double(i == 0 ? r.value[kSfzCutoff] : f.cutoff), 0.0, 100000.0));
        out.resonance = float(std::clamp(double(i == 0 ? r.value[kSfzResonance] : f.resonance), 0.0, 96.0));
        out.gain = f.gain;
        out.keyCenter = uint8_t(std::clamp(f.keycenter, 0, 127));
        out.keyTrack = int16_t(std::lround(f.keytrack));
        out.velTrack = int16_t(std::lround(f.veltrack));
        // A first filter that is a plain low-pass with no key or velocity tracking is fully
        // carried by the cutoff and resonance generators, so it alone does not turn the stages on.
        if (out.type != kFilterLowPass2 || out.keyTrack != 0 || out.velTrack != 0)
            any = true;
        // Generators 8 and 9 hold the cutoff and resonance that convertValues set. When the first
        // filter has another shape they are cleared, leaving those values only in the stage, so
        // convertValues must set them before calling here.
        if (i == 0 && out.type != kFilterLowPass2) {
            z.set[8] = z.set[9] = 0;
            z.amounts[8] = z.amounts[9] = 0;
        }
    }
    // The bands' defaults where a file sets no frequency.
    static const float kEqDefaults[kZoneEqBands] = {50.0f, 500.0f, 5000.0f};
    for (int b = 0; b < kZoneEqBands; ++b) {
        const SfzEqOps& q = r.eq[b];
        // A band with neither gain nor gain by velocity changes nothing, so it stays off and does
        // not turn the stages on by itself.
        if (!q.set || (q.gain == 0 && q.velToGain == 0))
            continue;
        ZoneEqBand& out = stages.eq[b];
        out.on = 1;
        out.type = uint8_t(q.type);
        // A negative frequency means the file gave none: the first band then sits at 50 Hz, the
        // second at 500 Hz and the third at 5000 Hz.
        out.frequency = q.frequency >= 0 ? q.frequency : kEqDefaults[b];
        out.bandwidth = q.bandwidth;
        out.gain = q.gain;
        out.velToFrequency = q.velToFrequency;
        out.velToGain = q.velToGain;
        any = true;
    }
    // A width or position a controller moves needs the stage too.
    for (const SfzCcRouting& x : r.routings)
        any = any || ((x.target == kTargetWidth || x.target == kTargetPosition) && x.depth != 0.0f);
    if (r.valueSet[kSfzWidth] || r.valueSet[kSfzPosition]) {
        // Width is stored as its distance from full width: 100 gives 0, 0 gives 100 and -100 gives
        // 200. A width of 100 or a position of 0 leaves `any` as it was.
        stages.widthDeparture = r.valueSet[kSfzWidth] ? 100.0f - std::clamp(r.value[kSfzWidth], -100.0f, 100.0f) : 0.0f;
        stages.position = r.valueSet[kSfzPosition] ? std::clamp(r.value[kSfzPosition], -100.0f, 100.0f) : 0.0f;
        any = any || stages.widthDeparture != 0.0f || stages.position != 0.0f;
    }
    if (any) {
        z.stages = stages;
        z.stagesSet = 1;
    }
}

// The SFZ values of a region in SoundFont generator units.
void convertValues(const SfzRegion& r, ImportZone& z)
{
    struct Map {
        SfzValue value;
        int generator;
        char kind; // t time, f LFO rate, x ten times, p pan, n as it is
    };
    static const Map maps[] = {
        {kSfzTune, 52, 'n'},          {kSfzTranspose, 51, 'n'},      {kSfzKeytrack, 56, 'n'},
        {kSfzPan, 17, 'p'},           {kSfzResonance, 9, 'x'},       {kSfzAmpDelay, 33, 't'},
        {kSfzAmpAttack, 34, 't'},     {kSfzAmpHold, 35, 't'},        {kSfzAmpDecay, 36, 't'},
        {kSfzAmpRelease, 38, 't'},    {kSfzModDelay, 25, 't'},       {kSfzModAttack, 26, 't'},
        {kSfzModHold, 27, 't'},       {kSfzModDecay, 28, 't'},       {kSfzModRelease, 30, 't'},
        {kSfzPitchEgDepth, 7, 'n'},   {kSfzFilEgDepth, 11, 'n'},     {kSfzVibDelay, 23, 't'},
        {kSfzVibFreq, 24, 'f'},       {kSfzVibDepth, 6, 'n'},        {kSfzModLfoDelay, 21, 't'},
        {kSfzModLfoFreq, 22, 'f'},    {kSfzFilLfoDepth, 10, 'n'},    {kSfzAmpLfoDepth, 13, 'x'},
        {kSfzReverb, 16, 'x'},        {kSfzChorus, 15, 'x'},
    };
    // Only values the file set are written, so an unset SFZ value leaves its generator unmarked.
    for (const Map& m : maps) {
        if (!r.valueSet[m.value])
            continue;
        const double v = r.value[m.value];
        switch (m.kind) {
        case 't': setGenerator(z, m.generator, timecents(v)); break;
        // An LFO rate in Hz becomes cents relative to about 8.18 Hz: 8.18 Hz gives about 0 and 1
        // Hz about -3638, and 0 Hz is raised to 0.00001 Hz first.
        case 'f': setGenerator(z, m.generator, 1200.0 * std::log2(std::max(v, 0.00001) * 0.1223091976516634)); break;
        // 'x' scales by ten, so a resonance of 3 becomes 30; 'p' clamps pan to ±100 and then
        // scales by five, so 50 becomes 250.
        case 'x': setGenerator(z, m.generator, v * 10.0); break;
        case 'p': setGenerator(z, m.generator, std::clamp(v, -100.0, 100.0) * 5.0); break;
        default: setGenerator(z, m.generator, v); break;
        }
    }
    // Cutoff in Hz becomes absolute cents after a clamp to 10 Hz..100 kHz: 1000 Hz gives 1200 ×
    // log2(1000) - 3638, about 8321.
    if (r.valueSet[kSfzCutoff])
        setGenerator(z, 8, 1200.0 * std::log2(std::clamp(double(r.value[kSfzCutoff]), 10.0, 100000.0)) - 3638.0);
    // Sustain percent becomes attenuation: 100% gives 0, 50% about 60.2 and 10% gives 200.
    // Anything at or below 1e-8 percent takes 1600 instead of an unbounded log.
    if (r.valueSet[kSfzAmpSustain]) {
        const double percent = std::clamp(double(r.value[kSfzAmpSustain]), 0.0, 100.0);
        setGenerator(z, 37, percent > 1e-8 ? -200.0 * std::log10(percent / 100.0) : 1600.0);
    }
    // The veltrack percent becomes a fraction clamped to ±1: 100 gives 1.0 and -50 gives -0.5.
    if (r.valueSet[kSfzAmpVeltrack])
        z.velocityTrack = float(std::clamp(double(r.value[kSfzAmpVeltrack]), -100.0, 100.0) / 100.0);
    if (r.valueSet[kSfzBendUp] || r.valueSet[kSfzBendDown]) {
        // Either one gives the region its own range; the other keeps the
        // SFZ default of a whole tone.
        z.ownBendRange = 1;
        // Both ends are clamped to ±9600 cents; with only bend up set to 1200, bend down stays at
        // -200.
        z.bendUpCents = int16_t(std::clamp(r.valueSet[kSfzBendUp] ? r.value[kSfzBendUp] : 200.0f, -9600.0f, 9600.0f));
        z.bendDownCents =
            int16_t(std::clamp(r.valueSet[kSfzBendDown] ? r.value[kSfzBendDown] : -200.0f, -9600.0f, 9600.0f));
    }
    // Must run after the cutoff and resonance generators are set, because convertStages clears
    // them when the first filter is not a low-pass.
    convertStages(r, z);
    const auto limited = [&r](SfzValue v, float low, float high) {
        return r.valueSet[v] ? std::clamp(r.value[v], low, high) : 0.0f;
    };
    // Sustain and start levels are divided by 100 into fractions, while the other velocity amounts
    // stay in percent; any amount the file did not set is 0.
    z.ampByVelocity = {limited(kSfzAmpVelAttack, -100.0f, 100.0f), limited(kSfzAmpVelHold, -100.0f, 100.0f),
                       limited(kSfzAmpVelDecay, -100.0f, 100.0f), limited(kSfzAmpVelSustain, -100.0f, 100.0f) / 100.0f,
                       limited(kSfzAmpVelRelease, -100.0f, 100.0f), limited(kSfzAmpStart, 0.0f, 100.0f) / 100.0f};
    // Mod envelope sustain percent becomes a drop in tenths of a percent: 100% gives 0, 75% gives
    // 250 and 0% gives 1000.
    if (r.valueSet[kSfzModSustain])
        setGenerator(z, 29, 1000.0 - 10.0 * std::clamp(double(r.value[kSfzModSustain]), 0.0, 100.0));
    // The four volume values in dB are summed, and the amplitude percents multiply into one gain
    // that is added as dB. Volume -3 with one amplitude of 50% gives -3 + 20 × log10(0.5), about
    // -9.02 dB, which becomes about 234 after the clamp and the factor -25.97. A zero gain counts
    // as -144 dB.
    if (r.volumeSet) {
        double db = r.volume[0] + r.volume[1] + r.volume[2] + r.volume[3];
        double gain = 1.0;
        for (double a : r.amplitude)
            gain *= a / 100.0;
        db += gain > 1e-8 ? 20.0 * std::log10(gain) : -144.0;
        setGenerator(z, 48, std::clamp(db, -144.0, 48.0) * -25.974025974025974);
    }
}

// The velocity curve's points, at most kMaxVelCurvePoints of them: more
// are thinned evenly, the ends kept.
void convertVelocityCurve(const SfzRegion& r, ZoneNoteExtras& x)
{
    // Collects, in rising order, the velocities whose curve entry is zero or above; negative
    // entries are skipped.
    int at[128], count = 0;
    for (int v = 0; v < 128; ++v)
        if (r.velCurve[v] >= 0.0f)
            at[count++] = v;
    const int kept = std::min(count, kMaxVelCurvePoints);
    for (int i = 0; i < kept; ++i) {
        // Thinning picks evenly spaced indexes into the collected list, and when more than one
        // point is kept the first and last are among them: 10 points with a limit of 4 keep
        // indexes 0, 3, 6 and 9.
        const int v = at[kept > 1 ? i * (count - 1) / (kept - 1) : 0];
        x.velCurveAt[i] = uint8_t(v);
        // Levels are clamped to 0..1 and stored as 16-bit fractions, so 0.5 becomes 32768.
        x.velCurveLevel[i] = uint16_t(std::lround(std::clamp(r.velCurve[v], 0.0f, 1.0f) * 65535.0f));
    }
    x.velCurvePoints = uint8_t(kept);
}

// What a region adds to a note's start.
void convertNoteExtras(const SfzRegion& r, int noteGroup, ImportZone& z)
{
    ZoneNoteExtras& x = z.extras;
    x.startDelay = r.delay;
    x.startDelayRandom = r.delayRandom;
    x.pitchRandom = r.pitchRandom;
    x.ampRandom = r.ampRandom;
    // The release-trigger decay is used only by release regions; elsewhere it is zeroed, so it
    // cannot set x.any.
    x.rtDecay = r.release ? r.rtDecay : 0.0f;
    x.offsetRandom = int32_t(std::clamp<int64_t>(r.offsetRandom, 0, 0x7fffffff));
    // A bend step below 2 is stored as 0, meaning no stepping; a step of 2.6 rounds to 3.
    x.bendStep = int16_t(r.bendStep >= 2.0f ? std::lround(r.bendStep) : 0);
    x.notePolyphony = int16_t(r.notePolyphony);
    x.noteGroup = int16_t(noteGroup);
    x.noteSelfMask = r.noteSelfMask ? 1 : 0;
    x.releaseAtKey = r.release && r.releaseKey ? 1 : 0;
    if (r.velCurveSet)
        convertVelocityCurve(r, x);
    // Either opcode gives the region its own pedal, and the one not set defaults to 64 for the
    // controller or for the low value.
    if (r.valueSet[kSfzSustainCc] || r.valueSet[kSfzSustainLo]) {
        x.ownPedal = 1;
        x.pedalController = uint8_t(r.valueSet[kSfzSustainCc] ? std::clamp(r.value[kSfzSustainCc], 0.0f, 127.0f) : 64);
        x.pedalLow = uint8_t(r.valueSet[kSfzSustainLo] ? std::clamp(r.value[kSfzSustainLo], 0.0f, 127.0f) : 64);
    }
    x.ampDynamic = r.valueSet[kSfzAmpDynamic] && r.value[kSfzAmpDynamic] != 0.0f ? 1 : 0;
    const struct {
        SfzValue value;
        uint8_t bit;
        float ZoneNoteExtras::*shape;
    } shapes[] = {{kSfzAmpAttackShape, kShapedAttack, &ZoneNoteExtras::attackShape},
                  {kSfzAmpDecayShape, kShapedDecay, &ZoneNoteExtras::decayShape},
                  {kSfzAmpReleaseShape, kShapedRelease, &ZoneNoteExtras::releaseShape}};
    // Each shape that is set turns on its bit in shapedStages and stores its value clamped to
    // ±100; unset shapes leave both untouched.
    for (const auto& s : shapes)
        if (r.valueSet[s.value]) {
            x.shapedStages |= s.bit;
            x.*s.shape = std::clamp(r.value[s.value], -100.0f, 100.0f);
        }
    x.any = x.startDelay > 0 || x.startDelayRandom > 0 || x.pitchRandom > 0 || x.ampRandom > 0 || x.rtDecay > 0 ||
            x.offsetRandom > 0 || x.bendStep > 0 || x.notePolyphony > 0 || x.releaseAtKey || x.velCurvePoints > 0;
}

// The free LFOs and envelopes of SFZ 2, and the SFZ 1 LFOs as free LFOs
// of their own (sine waves, as players run them): the SoundFont LFOs they
// would otherwise map to play for SoundFont zones only.
void convertFlexSources(const SfzRegion& r, ImportZone& z)
{
    // Sources past kMaxFlexSources are dropped without a note, so the call order below decides
    // which ones survive: SFZ 1 LFOs, then the pitch envelope, then the numbered LFOs, then the
    // numbered envelopes.
    const auto add = [&z](const FlexSource& f) {
        if (z.flexSources.size() < size_t(kMaxFlexSources))
            z.flexSources.push_back(f);
    };
    const auto value = [&r](SfzValue v, float low, float high) {
        return r.valueSet[v] ? std::clamp(r.value[v], low, high) : 0.0f;
    };
    // Makes one sine LFO from an SFZ 1 LFO whose depth is set and non-zero. The depth goes to the
    // given target within ±limit, and the delay, rate and fade are clamped to 0..100, with unset
    // ones at 0.
    const auto sfz1 = [&](SfzValue depth, int target, float limit, SfzValue delay, SfzValue freq, SfzValue fade) {
        if (!r.valueSet[depth] || r.value[depth] == 0.0f)
            return;
        FlexSource f{};
        f.kind = kFlexLfo;
        f.wave = kWaveSine;
        f.depth[target] = value(depth, -limit, limit);
        f.delay = value(delay, 0.0f, 100.0f);
        f.freq = value(freq, 0.0f, 100.0f);
        f.fade = value(fade, 0.0f, 100.0f);
        add(f);
    };
    // The depth limits differ by target: ±1200 for pitch and for cutoff, ±10 for volume.
    sfz1(kSfzVibDepth, kFlexPitch, 1200.0f, kSfzVibDelay, kSfzVibFreq, kSfzVibFade);
    sfz1(kSfzAmpLfoDepth, kFlexVolume, 10.0f, kSfzAmpLfoDelay, kSfzAmpLfoFreq, kSfzAmpLfoFade);
    sfz1(kSfzFilLfoDepth, kFlexCutoff, 1200.0f, kSfzModLfoDelay, kSfzModLfoFreq, kSfzModLfoFade);
    if ((r.valueSet[kSfzPitchEgDepth] && r.value[kSfzPitchEgDepth] != 0.0f) ||
        (r.valueSet[kSfzPitchEgVelDepth] && r.value[kSfzPitchEgVelDepth] != 0.0f)) {
        // Delay, attack, hold, decay to the sustain, and from the note-off
        // the release, as straight lines between points.
        FlexSource f{};
        f.kind = kFlexEnvelope;
        // The five points are delay, attack, hold, decay and release. Level 0 keeps its zero from
        // the value-initialised source so the envelope starts at rest, levels 1 and 2 are the
        // peak, level 3 is where the envelope holds until note-off, and level 4 returns to 0.
        f.points = 5;
        f.sustain = 3;
        f.time[0] = value(kSfzPitchEgDelay, 0.0f, 100.0f);
        f.time[1] = value(kSfzPitchEgAttack, 0.0f, 100.0f);
        f.time[2] = value(kSfzPitchEgHold, 0.0f, 100.0f);
        f.time[3] = value(kSfzPitchEgDecay, 0.0f, 100.0f);
        f.time[4] = value(kSfzPitchEgRelease, 0.0f, 100.0f);
        f.level[1] = f.level[2] = 1.0f;
        // Sustain percent becomes a fraction; when unset it is 0, so the pitch falls back to rest
        // after the decay.
        f.level[3] = r.valueSet[kSfzPitchEgSustain] ? value(kSfzPitchEgSustain, 0.0f, 100.0f) / 100.0f : 0.0f;
        f.depth[kFlexPitch] = value(kSfzPitchEgDepth, -12000.0f, 12000.0f);
        f.velocityDepth = value(kSfzPitchEgVelDepth, -12000.0f, 12000.0f);
        f.velocityTarget = kFlexPitch;
        add(f);
    }
    // flexLfoSet and flexEgSet are bitmasks of the numbered sources the region defined, with bit n
    // standing for entry n.
    for (int n = 0; n < kSfzFlexNumbers; ++n)
        if (r.flexLfoSet & (1u << n))
            add(r.flexLfo[n]);
    for (int n = 0; n < kSfzFlexNumbers; ++n)
        if (r.flexEgSet & (1u << n))
            add(r.flexEg[n]);
}

// Conditions past kMaxConditions are dropped without a note.
void addCondition(ImportZone& z, const ZoneCondition& c)
{
    if (z.conditionCount < kMaxConditions)
        z.conditions[z.conditionCount++] = c;
}

void convertConditions(const SfzRegion& r, ImportZone& z)
{
    // Adds one condition per controller that has a range or a fade. Controllers come first in
    // number order, then pressure, trigger, random, switches and sequence, and this order decides
    // what is lost once kMaxConditions is reached.
    for (int n = 0; n < 128; ++n) {
        if (!r.cc[n].set && !r.ccFadeSet[n])
            continue;
        ZoneCondition c{};
        c.code = uint8_t(n);
        c.low = r.cc[n].low;
        c.high = r.cc[n].high;
        if (r.ccFadeSet[n]) {
            // A fade in alone stays up to the top, a fade out alone starts
            // from the bottom.
            c.fadeInStart = r.ccFadeSet[n] & 1 ? r.ccFade[n][0] : 0;
            c.fadeInEnd = r.ccFadeSet[n] & 1 ? r.ccFade[n][1] : 0;
            // Bit 1 of ccFadeSet marks a fade in and bit 2 a fade out; with only a fade in from 20
            // to 40, both fade-out bounds become 127.
            c.fadeOutStart = r.ccFadeSet[n] & 2 ? r.ccFade[n][2] : 127;
            c.fadeOutEnd = r.ccFadeSet[n] & 2 ? r.ccFade[n][3] : 127;
        }
        addCondition(z, c);
    }
    if (r.channelPressure.set)
        addCondition(z, ZoneCondition{kCondChannelPressure, r.channelPressure.low, r.channelPressure.high, 0, 0, 0, 0, 0, 0, 0});
    if (r.polyPressure.set)
        addCondition(z, ZoneCondition{kCondPolyPressure, r.polyPressure.low, r.polyPressure.high, 0, 0, 0, 0, 0, 0, 0});
    // A release region gets only the trigger condition, and legato, taken when it is zero or
    // above, is looked at only for regions that are not release regions.
    if (r.release)
        addCondition(z, ZoneCondition{kCondTrigger, 64, 127, 1, 0, 0, 0, 0, 0, 0});
    else if (r.legato >= 0)
        addCondition(z, ZoneCondition{kCondLegato, uint8_t(r.legato), uint8_t(r.legato), 0, 0, 0, 0, 0, 0, 0});
    // Added only when the random range is narrower than 0..1. The range is mapped onto 128 steps
    // with the top step excluded: lorand 0.25 and hirand 0.5 give 32 to 63, and hirand 1 gives
    // 127.
    if (r.lorand > 0.0f || r.hirand < 1.0f) {
        const int low = std::clamp(int(std::lround(r.lorand * 128.0f)), 0, 127);
        const int high = std::clamp(int(std::lround(r.hirand * 128.0f)) - 1, 0, 127);
        addCondition(z, ZoneCondition{kCondRandom, uint8_t(low), uint8_t(high), 0, 0, 0, 0, 0, 0, 0});
    }
    if (r.swLast >= 0)
        addCondition(z, ZoneCondition{kCondKeySwitch, uint8_t(r.swLast), uint8_t(r.swLast), 0, 0, 0, 0, 0, 0, 0});
    if (r.onCc >= 0)
        addCondition(z, ZoneCondition{kCondControllerTrigger, r.onCcLow, r.onCcHigh, uint8_t(r.onCc),
                                      uint8_t(r.keyless ? 1 : 0), 0, 0, 0, 0, 0});
    // sw_down and sw_up share one condition kind and are told apart by 1 or 0 in the third field.
    if (r.swDown >= 0)
        addCondition(z, ZoneCondition{kCondKeyHeld, uint8_t(r.swDown), uint8_t(r.swDown), 1, 0, 0, 0, 0, 0, 0});
    if (r.swUp >= 0)
        addCondition(z, ZoneCondition{kCondKeyHeld, uint8_t(r.swUp), uint8_t(r.swUp), 0, 0, 0, 0, 0, 0, 0});
    if (r.swPrevious >= 0)
        addCondition(z, ZoneCondition{kCondPreviousKey, uint8_t(r.swPrevious), uint8_t(r.swPrevious), 0, 0, 0, 0, 0, 0, 0});
    // Round-robin positions count from 1 in SFZ and from 0 here: seq_position 3 gives 2, and an
    // unset or zero position is taken as 1. The sequence length is kept on the zone, not in the
    // condition.
    if (r.seqPosition > 0 || r.seqLength > 1) {
        const uint8_t position = uint8_t(std::max(r.seqPosition, 1) - 1);
        z.seqLength = int16_t(r.seqLength);
        addCondition(z, ZoneCondition{kCondRoundRobin, position, position, position, 0, 0, 0, 0, 0, 0});
    }
}

// The region's controller routings as modulators in the units of their
// targets: volume in centibels of attenuation, pan in tenths of a percent,
// resonance in centibels; cents, frames, seconds and percent as SFZ has them.
void convertRoutings(const SfzRegion& r, ImportZone& z, std::map<std::string, int>& ignored)
{
    for (const SfzCcRouting& x : r.routings) {
        // A routing with zero depth moves nothing and is skipped before it can take one of the
        // zone's modulator slots.
        if (x.depth == 0.0f)
            continue;
        const double d = x.depth;
        double amount;
        // Targets 48, 17, 9, 8 and 52 are the generators that convertValues gives volume, pan,
        // resonance, cutoff and tune. +6 dB of volume gives -60, a pan depth of 20 gives 100 and 3
        // dB of resonance gives 30.
        switch (x.target) {
        case 48: amount = -10.0 * std::clamp(d, -144.0, 144.0); break;
        case 17: amount = 5.0 * std::clamp(d, -1000.0, 1000.0); break;
        case 9: amount = 10.0 * std::clamp(d, -96.0, 96.0); break;
        case 8:
        case 52: amount = std::clamp(d, -12000.0, 12000.0); break;
        case kTargetOffset: amount = std::clamp(d, -1e9, 1e9); break;
        case kTargetAmpSustain:
        case kTargetFilSustain:
        case kTargetAmpVeltrack: amount = std::clamp(d, -100.0, 100.0); break;
        case kTargetAmplitude: amount = std::clamp(d, -10000.0, 10000.0); break;
        default: amount = std::clamp(d, -100.0, 100.0); break; // envelope seconds
        }
        // A curve past those a preset can hold reads as the straight one, as
        // a curve the file never defines does.
        const int curve = x.curve < kCurveNumbers ? x.curve : 0;
        if (x.curve >= kCurveNumbers)
            countIgnored(ignored, "curves beyond 47");
        // A curve out of range is counted even when the routing is kept; routings past
        // kMaxZoneModulators are dropped and counted.
        if (z.modulators.size() >= size_t(kMaxZoneModulators)) {
            countIgnored(ignored, "controller routings beyond 16 a region");
            continue;
        }
        z.modulators.push_back(ZoneModulator{tableSource(x.source, curve), x.target, 0, 0, float(amount)});
    }
    z.ccFadePower = r.ccFadeGain ? 0 : 1;
}

// The <curve> headers as the preset's curves, from kBuiltinCurves on: an
// index of their own or the next free one in the file's order (none once
// any header has named its index); points between those set fall on
// straight lines, 0 and 1 at the ends unless set.
std::vector<float> convertCurves(const SfzDocument& doc, std::map<std::string, int>& ignored)
{
    // Curves are stored back to back, kCurvePoints floats each, with index kBuiltinCurves at
    // offset 0; the vector grows only as far as the highest curve the file defines.
    std::vector<float> curves;
    bool explicitIndex = false;
    int next = kBuiltinCurves;
    for (const SfzCurveText& c : doc.curves) {
        int index = c.index;
        if (index < 0) {
            // Once one header has given an index, the unnumbered headers after it are counted and
            // skipped; unnumbered headers before it have already taken indexes from the counter.
            if (explicitIndex) {
                countIgnored(ignored, "<curve> without curve_index after one with");
                continue;
            }
            index = next++;
        } else {
            explicitIndex = true;
        }
        // Indexes that fall on a built-in curve or at or past kCurveNumbers are counted under
        // their value and skipped.
        if (index < kBuiltinCurves || index >= kCurveNumbers) {
            countIgnored(ignored, "<curve> curve_index " + std::to_string(index));
            continue;
        }
        const size_t at = size_t(index - kBuiltinCurves) * kCurvePoints;
        if (curves.size() < at + kCurvePoints) {
            // Curves the file skips read as the straight one.
            const size_t from = curves.size();
            curves.resize(at + kCurvePoints);
            // Each gap point gets (i mod kCurvePoints) / (kCurvePoints - 1), a straight ramp from
            // 0 to 1 within each skipped curve.
            for (size_t i = from; i < curves.size(); ++i)
                curves[i] = float(i % kCurvePoints) / float(kCurvePoints - 1);
        }
        float points[kCurvePoints];
        bool set[kCurvePoints] = {};
        // The ends start at 0 and 1 and count as set, and points from the file may overwrite them.
        points[0] = 0.0f;
        points[kCurvePoints - 1] = 1.0f;
        set[0] = set[kCurvePoints - 1] = true;
        for (const auto& [i, v] : c.points) {
            points[i] = v;
            set[i] = true;
        }
        // Fills straight lines between consecutive set points: with point 0 at 0 and point 10 at
        // 0.5, point 5 becomes 0.25.
        int left = 0;
        for (int i = 1; i < kCurvePoints; ++i) {
            if (!set[i])
                continue;
            for (int k = left + 1; k < i; ++k)
                points[k] = points[left] + (points[i] - points[left]) * float(k - left) / float(i - left);
            left = i;
        }
        std::copy(points, points + kCurvePoints, curves.begin() + std::ptrdiff_t(at));
    }
    return curves;
}

// Voice groups: SFZ's choke groups (group + off_by) and polyphony limits,
// both as the engine's per-group voice limits.
struct VoiceGroups {
    std::set<int64_t> chokeTargets;       // groups some off_by names
    std::map<int64_t, int> chokeFadeMs;   // per target, from the first region it chokes
    // Keys are (kind, id). Kind 0 is a choke group by SFZ group id, kind 1 a polyphony limit by
    // group and kind 2 a polyphony limit by layer, so an id used in two ways gets two numbers.
    std::map<std::pair<int, int64_t>, int> numbers;
    int next = kFirstVoiceGroup;

    // A known (kind, id) always returns the number it got first. A new one takes the next number,
    // and once 99 are given out new ones get -1 while known ones still resolve.
    int numberFor(int kind, int64_t id)
    {
        const auto found = numbers.find({kind, id});
        if (found != numbers.end())
            return found->second;
        if (next > kLastVoiceGroup)
            return -1;
        numbers[{kind, id}] = next;
        return next++;
    }
};

// How long a choked voice fades, in ms. off_mode 1 uses the amp release (0.25 s gives 250, unset
// gives 1), off_mode 2 uses off_time clamped to 1..100000 ms, and any other mode takes the fast 6
// ms.
int offFadeMs(const SfzRegion& r)
{
    switch (r.offMode) {
    case 1:
        return r.valueSet[kSfzAmpRelease] ? int(std::clamp(r.value[kSfzAmpRelease] * 1000.0f, 1.0f, 100000.0f)) : 1;
    case 2:
        return int(std::clamp(r.offTime * 1000.0f, 1.0f, 100000.0f));
    default:
        return kFastOffMs;
    }
}

void convertVoiceGroup(const SfzRegion& r, int layer, VoiceGroups& groups, ImportZone& z,
                       std::map<std::string, int>& ignored)
{
    // The first match wins. A region with off_by joins the voice group of the group it names, a
    // region whose own group some off_by names joins that same group, and both get a limit of one
    // voice with the oldest removed. Otherwise a polyphony limit gets a group per SFZ group, or
    // per layer when the group is 0.
    int number = -1, limit = 0, fade = kFastOffMs;
    if (r.offBySet && r.offBy != 0) {
        number = groups.numberFor(0, r.offBy);
        limit = 1;
        fade = offFadeMs(r);
    } else if (r.group != 0 && groups.chokeTargets.count(r.group)) {
        number = groups.numberFor(0, r.group);
        limit = 1;
        // The fade comes from the first region whose off_by named this group, as recorded in the
        // first pass of run.
        fade = groups.chokeFadeMs[r.group];
    } else if (r.polyphony > 0) {
        number = r.group != 0 ? groups.numberFor(1, r.group) : groups.numberFor(2, layer);
        limit = r.polyphony;
    } else {
        return;
    }
    if (number < 0) {
        countIgnored(ignored, "voice groups beyond 99");
        return;
    }
    z.polyGroup = int16_t(number);
    z.polyLimit = int16_t(limit);
    z.killMode = 1; // the oldest goes
    z.fadeTimeMs = fade;
}

// What the first look at the regions needs: who chokes whom, how, the key
// switch to start from, the keys that only switch, and the programs.
bool shapesVoiceGroups(const std::string& name)
{
    // Asked of every opcode of every region: one look-up, not a row of
    // comparisons.
    static const std::unordered_set<std::string> names = {
        "off_by",   "offby",      "off_mode", "off_time", "ampeg_release", "amp_release",
        "sw_default", "sw_lokey", "sw_hikey", "loprog",   "hiprog",
    };
    return names.count(name) != 0;
}

// The programs a region belongs to; none set, or all 128: every one.
bool programRange(const SfzRegion& r, int& low, int& high)
{
    // Unset bounds default to 0 and 127. The result is false for the full range and for a reversed
    // one, and addRegion then puts such a region into every preset; loprog 5 with hiprog unset
    // gives 5..127 and true.
    low = r.loprog >= 0 ? r.loprog : 0;
    high = r.hiprog >= 0 ? r.hiprog : 127;
    return (low > 0 || high < 127) && low <= high;
}

// A program's name: the label of the section that gives the region its
// program range, else the nearest label the region has.
std::string programLabel(const SfzDocument& doc, const SfzRegionText& text)
{
    auto isLabel = [](const std::string& name) {
        return name == "region_label" || name == "group_label" || name == "master_label" || name == "global_label";
    };
    auto labelOf = [&](int section) -> const std::string* {
        for (const SfzOpcode& op : doc.sections[size_t(section)].opcodes)
            if (isLabel(op.name))
                return &op.value;
        return nullptr;
    };
    const std::string* nearest = nullptr;
    // Sections are searched from the region outwards, and `nearest` is the first label met on the
    // way. The first section that holds loprog or hiprog ends the search with its own label, or
    // with `nearest` when it has none.
    for (int section : {text.region, text.group, text.master, text.global}) {
        if (section < 0 || section >= int(doc.sections.size()))
            continue;
        const std::string* label = labelOf(section);
        if (!nearest)
            nearest = label;
        for (const SfzOpcode& op : doc.sections[size_t(section)].opcodes)
            if (op.name == "loprog" || op.name == "hiprog")
                return label ? *label : nearest ? *nearest : std::string();
    }
    return nearest ? *nearest : std::string();
}

// Identifies one stretch of one file together with its loop; regions that produce equal keys share
// one ImportSample, and operator< compares all five fields so the key can order a std::map.
struct SampleKey {
    std::string path;
    int64_t start, end, loopStart, loopEnd;
    bool operator<(const SampleKey& o) const
    {
        return std::tie(path, start, end, loopStart, loopEnd) < std::tie(o.path, o.start, o.end, o.loopStart, o.loopEnd);
    }
};

// Holds the state of one import: the document, caches of resolved paths, opened sample files and
// samples already made, the presets with their programs, and the layers made on demand. None of it
// is reset, so each Builder serves one call of run.
class Builder {
public:
    Builder(const std::string& path, ImportTables& tables, const std::string& cacheFolder, SfzImportResult& result)
        : path_(path), folder_(folderOf(path).c_str()), tables_(tables), cacheFolder_(cacheFolder), result_(result)
    {
    }

    void run()
    {
        // A file that cannot be read leaves result_.read false and the tables untouched.
        if (!readSfzDocument(path_, doc_))
            return;
        result_.read = true;
        // Starts from the counts the reader gathered, so the notes report them together with those
        // counted during conversion.
        ignored_ = doc_.ignored;
        for (const std::string& skipped : doc_.skippedIncludes)
            result_.notes.push_back("include not read: " + skipped);

        ImportPreset preset;
        std::copy(std::begin(doc_.initialControllers), std::end(doc_.initialControllers),
                  std::begin(preset.initialControllers));
        preset.curves = convertCurves(doc_, ignored_);
        std::string name = fileNameOf(path_).c_str();
        // The extension is cut at the last dot unless that dot is the first character: Piano.sfz
        // gives Piano, while .sfz stays whole.
        if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
            name.resize(dot);
        std::snprintf(preset.name, sizeof preset.name, "%s", name.c_str());

        const size_t regions = doc_.regions.size();

        // Choke groups first: a region is choked by the groups other
        // regions name.
        VoiceGroups groups;
        bool defaultSwitch = false;
        std::map<std::string, int> quiet;
        std::vector<std::string> programNames(128);
        bool programs[128] = {};
        // One region object is reused and reset for each region.
        auto r = std::make_unique<SfzRegion>();
        for (size_t i = 0; i < regions; ++i) {
            *r = SfzRegion{};
            const SfzRegionText& text = doc_.regions[i];
            // Only the opcodes shapesVoiceGroups names are applied, from global to region, so
            // inner sections override outer ones. Their ignored counts go to `quiet`, which is
            // thrown away, so that the full pass in addRegion counts each one once.
            for (int section : {text.global, text.master, text.group, text.region})
                if (section >= 0)
                    for (const SfzOpcode& op : doc_.sections[size_t(section)].opcodes)
                        if (shapesVoiceGroups(op.name))
                            applySfzOpcode(*r, op, text.keyOffset, quiet);
            // The fade for a choke target comes from the first region that names it; for repeats
            // insert returns false and the stored fade stays.
            if (r->offBySet && r->offBy != 0 && groups.chokeTargets.insert(r->offBy).second)
                groups.chokeFadeMs[r->offBy] = offFadeMs(*r);
            // The first region with sw_default decides the starting key switch, and later ones are
            // not read.
            if (r->swDefault >= 0 && !defaultSwitch) {
                preset.startKeySwitch = uint8_t(r->swDefault);
                defaultSwitch = true;
            }
            // Keys are marked in a bitset of 64-bit words, so key 70 sets bit 6 of word 1; both
            // bounds must be set.
            if (r->swLokey >= 0 && r->swHikey >= 0)
                for (int k = r->swLokey; k <= r->swHikey; ++k)
                    preset.switchOnlyKeys[k >> 6] |= uint64_t(1) << (k & 63);
            int low, high;
            // Each program is named from the first region whose range covers it.
            if (programRange(*r, low, high))
                for (int p = low; p <= high; ++p)
                    if (!programs[p]) {
                        programs[p] = true;
                        programNames[size_t(p)] = programLabel(doc_, text);
                    }
        }

        // A file with program ranges is one preset per program; regions
        // without a range belong to each.
        for (int p = 0; p < 128; ++p) {
            if (!programs[p])
                continue;
            // Each program preset copies the base preset, curves and controllers included. It is
            // named by its label cut to 200 characters, or by the file name and the program
            // counted from 1, as Piano 1 for program 0.
            ImportPreset program = preset;
            program.program = uint16_t(p);
            const std::string label = programNames[size_t(p)].substr(0, 200);
            if (label.empty())
                std::snprintf(program.name, sizeof program.name, "%s %i", name.c_str(), p + 1);
            else
                std::snprintf(program.name, sizeof program.name, "%s", label.c_str());
            programs_.push_back(p);
            presets_.push_back(program);
        }
        // Without any program range there is a single preset, marked -1 in programs_.
        if (presets_.empty()) {
            programs_.push_back(-1);
            presets_.push_back(preset);
        }
        // addRegion clamps each region's layer into 0..layersPerPreset_ - 1.
        layersPerPreset_ = std::max(doc_.layerCount, 1);

        // Presets are copied into the tables only after every region is added, because layerOf
        // appends to each preset's layerList as zones arrive.
        for (size_t i = 0; i < regions; ++i)
            addRegion(doc_.regions[i], groups);
        for (const ImportPreset& each : presets_)
            tables_.presets.push_back(each);

        // The most used first: what most changes how the file sounds.
        std::vector<std::pair<std::string, int>> ignored(ignored_.begin(), ignored_.end());
        // Sorted by count, largest first; the sort is stable, so equal counts keep the map's
        // alphabetical order.
        std::stable_sort(ignored.begin(), ignored.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [opcode, count] : ignored)
            result_.notes.push_back("ignored: " + std::to_string(count) + " x " + opcode);
    }

private:
    std::string path_, folder_;
    ImportTables& tables_;
    std::string cacheFolder_;
    SfzImportResult& result_;
    SfzDocument doc_;
    std::map<std::string, int> ignored_;
    std::map<std::string, SfzSampleFile> files_;
    std::map<SampleKey, int> samples_;
    std::map<std::string, std::string> resolved_; // named path -> file found, or empty
    std::unique_ptr<SfzRegion> region_ = std::make_unique<SfzRegion>();
    std::vector<ImportPreset> presets_;
    std::vector<int> programs_; // each preset's program; -1 for the one preset of a file without ranges
    int layersPerPreset_ = 1;
    // Each preset's layers in the tables, made as their first zone comes:
    // a bank of many programs has no empty ones.
    std::map<std::pair<size_t, int>, size_t> presetLayers_;
    std::map<int64_t, int> noteGroups_; // SFZ group -> the number voices of a key are counted by

    // The default path the region refers to, when it has one, is prefixed as text. Backslashes
    // then become slashes, a path starting with a slash is kept as it is, and any other path is
    // joined to the SFZ file's folder.
    std::string samplePath(const SfzRegionText& text, const std::string& sample) const
    {
        std::string relative = sample;
        if (text.defaultPath >= 0 && text.defaultPath < int(doc_.defaultPaths.size()))
            relative = doc_.defaultPaths[size_t(text.defaultPath)] + relative;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (!relative.empty() && relative[0] == '/')
            return relative;
        return joinPath(folder_, relative).c_str();
    }

    // Opens each sample file once per key and caches failures too, so a missing file gives one
    // note however many regions use it. Names starting with '*' are built-in samples and are
    // counted as ignored when unavailable.
    const SfzSampleFile& file(const std::string& key, const std::string& sample, const std::string& path)
    {
        auto found = files_.find(key);
        if (found != files_.end())
            return found->second;
        SfzSampleFile f;
        // sample is never empty here, because addRegion returns earlier for an empty one.
        if (sample[0] == '*')
            f = builtinSfzSample(sample, path_, cacheFolder_);
        else if (!key.empty())
            f = readSfzSampleFile(key, cacheFolder_);
        if (!f.ok) {
            if (sample[0] == '*')
                countIgnored(ignored_, "sample=" + sample.substr(0, 32));
            else
                result_.notes.push_back("sample file missing or unreadable: " + path);
        }
        return files_.emplace(key, std::move(f)).first->second;
    }

    void addRegion(const SfzRegionText& text, VoiceGroups& groups)
    {
        SfzRegion& r = *region_;
        r = SfzRegion{};
        // Converts all of the region's opcodes, counting anything unsupported into ignored_.
        applySfzRegion(r, doc_, text, ignored_);
        // A region no note plays sounds when a controller starts it.
        if ((r.keyless && r.onCc < 0) || (r.ccTriggered && r.onCc < 0) || r.sample.empty() || (r.endSet && r.end < 0))
            return;
        // Built-in names are used as they stand. File names are resolved once and the result kept,
        // a failed lookup as an empty string, for which the named path serves as the file key.
        const std::string named = r.sample[0] == '*' ? r.sample : samplePath(text, r.sample);
        // Spellings of one file share its sample.
        auto resolved = resolved_.find(named);
        if (resolved == resolved_.end())
            resolved = resolved_.emplace(named, r.sample[0] == '*' ? named : findRegularFile(named)).first;
        const std::string& path = resolved->second;
        const SfzSampleFile& f = file(path.empty() ? named : path, r.sample, named);
        if (!f.ok)
            return;
        const ImportSample& h = f.header;
        // Bytes per frame come from the bit depth and the channel count, with at least one
        // channel, so 16-bit stereo gives 4. A zero frame size or an empty file gives no frames
        // and no zone.
        const int64_t frameBytes = int64_t(h.bits / 8) * std::max<int>(h.channels, 1);
        const int64_t frames = frameBytes > 0 ? h.dataBytes / frameBytes : 0;
        if (frames <= 0)
            return;

        // The stretch of the file the region plays; its loop is counted
        // from the stretch's start. An SFZ end and loop end name the last
        // frame played; ours are one past it.
        const int64_t start = r.offsetSet ? std::clamp<int64_t>(r.offset, 0, frames - 1) : 0;
        // offset 100 with end 1099 gives start 100, end 1100 and 1000 frames; the end always stays
        // at least one frame past the start and within the file.
        const int64_t end = r.endSet ? std::clamp<int64_t>(r.end + 1, start + 1, frames) : frames;
        const int64_t length = end - start;
        int mode = r.loopMode;
        // A loop mode below 1 means the file gave none, and the sample's own loop then chooses 3,
        // or 1 when it has none.
        if (mode < 1)
            mode = h.loopOn ? 3 : 1;
        int64_t loopStart = 0, loopEnd = 0;
        bool loopOn = false;
        if (mode == 3 || mode == 4) {
            // Loop points are moved to count from the stretch's start and clamped into it, so a
            // loop end of 599 with start 100 gives 500. An empty or reversed loop turns the loop
            // off with both points at 0.
            loopStart = std::clamp<int64_t>((r.loopStartSet ? r.loopStart : h.loopStart) - start, 0, length);
            loopEnd = std::clamp<int64_t>((r.loopEndSet ? r.loopEnd + 1 : h.loopEnd) - start, 0, length);
            loopOn = loopStart < loopEnd;
            if (!loopOn)
                loopStart = loopEnd = 0;
        }

        const SampleKey key{path, start, end, loopStart, loopEnd};
        int sampleIndex;
        if (const auto found = samples_.find(key); found != samples_.end()) {
            sampleIndex = found->second;
        } else {
            ImportSample s = h;
            // The new sample points into the same file data, moved by start frames: start 100 with
            // 4-byte frames adds 400 bytes.
            s.dataOffset = uint32_t(h.dataOffset + start * frameBytes);
            s.dataBytes = uint32_t(length * frameBytes);
            s.loopOn = loopOn ? 1 : 0;
            s.loopStart = int32_t(loopStart);
            s.loopEnd = int32_t(loopEnd);
            sampleIndex = int(tables_.samples.size());
            // The zone stores the sample index in 16 bits, so a sample that would take index 65536
            // or above is not added and the region is dropped.
            if (sampleIndex > 0xffff) {
                countIgnored(ignored_, "samples beyond 65536");
                return;
            }
            tables_.samples.push_back(std::move(s));
            samples_[key] = sampleIndex;
        }

        ImportZone z;
        z.sampleIndex = uint16_t(sampleIndex);
        convertValues(r, z);
        convertFlexSources(r, z);

        int keyLow = r.lokey, keyHigh = r.hikey, velLow = r.lovel, velHigh = r.hivel;
        // A fade's outer bound narrows the range: a key fade-in starting at 40 with lokey 0 starts
        // the range at 40. A range left empty drops the region.
        if (r.keyFade[0] >= 1)
            keyLow = std::max(keyLow, r.keyFade[0]);
        if (r.keyFade[3] >= 1)
            keyHigh = std::min(keyHigh, r.keyFade[3]);
        if (r.velFade[0] >= 1)
            velLow = std::max(velLow, r.velFade[0]);
        if (r.velFade[3] >= 1)
            velHigh = std::min(velHigh, r.velFade[3]);
        if (keyLow > keyHigh || velLow > velHigh)
            return;
        // Ranges are packed as low + 256 × high, so keys 36 to 60 give 15396.
        setGenerator(z, 43, keyLow + 256 * keyHigh);
        setGenerator(z, 44, velLow + 256 * velHigh);
        for (int k = 0; k < 4; ++k) {
            z.keyCrossfade[k] = uint8_t(std::max(r.keyFade[k], 0));
            z.velCrossfade[k] = uint8_t(std::max(r.velFade[k], 0));
        }
        setGenerator(z, 58, r.keycenter >= 0 ? r.keycenter : 60);
        tables_.samples[size_t(sampleIndex)].rootKey = uint8_t(r.keycenter >= 0 ? r.keycenter : 60);

        z.loopMode = int16_t(mode);
        // Modes 3 and 4 loop and are stored as generator values 1 and 3; other modes leave
        // generator 54 unset.
        if (mode == 3)
            setGenerator(z, 54, 1);
        else if (mode == 4)
            setGenerator(z, 54, 3);
        z.loopStart = int32_t(loopStart);
        z.loopEnd = int32_t(loopEnd);
        z.end = int32_t(length);
        z.endSet = r.endSet ? 1 : 0;

        convertConditions(r, z);
        convertRoutings(r, z, ignored_);
        convertVoiceGroup(r, text.layer, groups, z, ignored_);
        // Every region has its group's number: a key's voices are counted
        // within the group, whichever of its regions set the limit.
        const auto noteGroup = noteGroups_.try_emplace(r.group, int(noteGroups_.size()) + 1).first;
        convertNoteExtras(r, std::min(noteGroup->second, 32767), z);

        const int zoneIndex = int(tables_.zones.size());
        tables_.zones.push_back(z);
        char index[16];
        // Zones are listed on layers as 8-digit hex indexes, each followed by a space: zone 26
        // gives 0000001a.
        std::snprintf(index, sizeof index, "%08x ", zoneIndex);
        const int layer = std::clamp(text.layer, 0, layersPerPreset_ - 1);
        int low = 0, high = 127;
        // A region with a program range is listed only on the presets whose program lies in it; a
        // region without one is listed on every preset.
        const bool ranged = programRange(r, low, high);
        for (size_t p = 0; p < presets_.size(); ++p)
            if (!ranged || (programs_[p] >= low && programs_[p] <= high))
                tables_.layers[layerOf(p, layer)].zoneList += index;
    }

    size_t layerOf(size_t preset, int layer)
    {
        // A layer is made for a (preset, layer) pair the first time a zone needs it, named Group
        // plus the layer number counted from 1. Its index is appended to the preset's layerList as
        // 4-digit hex followed by a space.
        const auto [found, added] = presetLayers_.try_emplace({preset, layer}, tables_.layers.size());
        if (added) {
            ImportLayer l;
            std::snprintf(l.name, sizeof l.name, "Group %i", layer + 1);
            tables_.layers.push_back(l);
            char index[16];
            std::snprintf(index, sizeof index, "%04x ", int(found->second));
            presets_[preset].layerList += index;
        }
        return found->second;
    }
};

} // namespace

SfzImportResult importSfz(const std::string& path, ImportTables& tables, const std::string& cacheFolder)
{
    SfzImportResult result;
    // The builder lives only for this call; everything it makes ends up in tables and result.
    Builder(path, tables, cacheFolder, result).run();
    return result;
}

} // namespace tv
