// The zone parameter blocks of a Halion program: key and velocity ranges,
// loop, tuning, level, envelopes, filter, conditions and the crossfades
// between overlapping zones.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "import/halion/HalionData.h"

namespace tv {

namespace {

// Beyond this many zones the pairwise crossfade pass is left out: it grows
// with the square of the count.
constexpr size_t kMaxCrossfadeZones = 2048;
// Sizes the Envelope arrays. readBlock masks point counts to 15 or 63, so they fit.
constexpr int kMaxEnvelopePoints = 63;

struct CutoffPoint {
    double normalised, hz;
};
// Must stay sorted by normalised value for the upper_bound in cutoffHz.
constexpr CutoffPoint kCutoffTable[] = {
    {0, 20},         {0.1149, 50},    {0.2469, 100},   {0.3736, 200},   {0.524, 500},    {0.6436, 1000},
    {0.7632, 2000},  {0.832, 3000},   {0.8828, 4000},  {0.8905, 5000},  {0.8983, 6000},  {0.9061, 7000},
    {0.9139, 8000},  {0.9216, 9000},  {0.9294, 10000}, {0.9372, 11000}, {0.945, 12000},  {0.9528, 13000},
    {0.9605, 14000}, {0.9684, 15000}, {0.9761, 16000}, {1, 17000},
};

// NaN and values up to 0 give 20 Hz, and 1 or above gives 17000 Hz. In between it interpolates
// linearly: 0.3 lies between 0.2469 and 0.3736, giving about 141.9 Hz.
double cutoffHz(double n)
{
    if (!(n > 0))
        return kCutoffTable[0].hz;
    if (n >= 1)
        return std::end(kCutoffTable)[-1].hz;
    const CutoffPoint* hi = std::upper_bound(std::begin(kCutoffTable), std::end(kCutoffTable), n,
                                             [](double v, const CutoffPoint& p) { return v < p.normalised; });
    const CutoffPoint* lo = hi - 1;
    return lo->hz + (hi->hz - lo->hz) * (n - lo->normalised) / (hi->normalised - lo->normalised);
}

void setAmount(ImportZone& z, int g, double value)
{
    // Non-finite values are stored as 0 and the rest are clamped to ±1e9. Every call marks the
    // generator as set.
    z.amounts[g] = float(std::isfinite(value) ? std::clamp(value, -1e9, 1e9) : 0.0);
    z.set[g] = 1;
}

struct Envelope {
    int count = 0, sustain = 0;
    double time[kMaxEnvelopePoints] = {}, level[kMaxEnvelopePoints] = {};
};

// Point i lies stride·i bytes on: its time is a double, and its level is another double 8 bytes
// later.
Envelope readEnvelope(const ByteView& img, int count, int64_t points, int stride, int sustain)
{
    Envelope e;
    e.count = std::min(count, kMaxEnvelopePoints);
    e.sustain = sustain;
    for (int i = 0; i < e.count; ++i) {
        e.time[i] = halionDouble(img, points + int64_t(stride) * i);
        e.level[i] = halionDouble(img, points + int64_t(stride) * i + 8);
    }
    return e;
}

// Points into delay, attack, hold, decay, sustain and release amounts from
// generator `first` on (the volume or the modulation envelope).
void convertEnvelope(Envelope e, ImportZone& z, int first, bool volume)
{
    // An envelope needs a start and an end; a sustain point past the last
    // point is the last point.
    if (e.count < 2)
        return;
    e.sustain = std::clamp(e.sustain, 0, e.count - 1);
    double t[kMaxEnvelopePoints];
    t[0] = 0;
    // Times accumulate: each point starts at the previous start plus 10 times the previous time
    // field, clamped to 0..1e6. Time fields 0.1 and 0.2 give starts 0, 1 and 3.
    for (int i = 1; i < e.count; ++i)
        t[i] = t[i - 1] + 10.0 * std::clamp(e.time[i - 1], 0.0, 1e6);
    const double* L = e.level;
    int base = 0, n = e.count, s = e.sustain;
    // When the first two levels are both at most 0, the first segment is a delay, capped at 100
    // and stored as 1200·log2 (0.5 gives -1200). The rest is then read from point 1, with sustain
    // moved back one.
    if (L[0] <= 0 && L[1] <= 0) {
        const double delay = std::min(t[1] - t[0], 100.0);
        if (delay > 0)
            setAmount(z, first, 1200.0 * std::log2(delay));
        base = 1;
        n -= 1;
        s = std::max(s - 1, 0);
    }
    const double* T = t + base;
    L += base;
    // highest is the top level up to the sustain point. u is the first point reaching it, ending
    // the attack, and v is the last point up to sustain at or above L[u], ending the hold. Levels
    // 0, 1, 1, 0.5 with sustain 3 give u=1 and v=2.
    double highest = L[0];
    for (int i = 0; i < s; ++i)
        highest = std::max(highest, L[i]);
    int u = 0;
    while (u < s && L[u] < highest)
        ++u;
    int v = u;
    for (int i = u + 1; i <= s; ++i)
        if (L[i] >= L[u])
            v = i;
    // At a full sustain level, a hold running two or more points up to sustain is cut to one
    // segment and the rest counts as decay.
    if (L[s] == 1.0 && v - u >= 2 && v == s)
        v = u + 1;
    double attack = T[u] - T[0], hold = T[v] - T[u], decay = T[s] - T[v], release = T[n - 1] - T[s];
    const double sustain = L[s];
    // A full sustain with no decay turns the hold into decay instead.
    if (sustain >= 0.999999 && decay <= 0.000001) {
        decay = hold;
        hold = 0;
    }
    // Times below 1e-6 are left unset. The rest are stored as 1200·log2, so 2 gives 1200.
    if (attack >= 0.000001)
        setAmount(z, first + 1, 1200.0 * std::log2(attack));
    if (hold >= 0.000001)
        setAmount(z, first + 2, 1200.0 * std::log2(hold));
    if (release >= 0.000001)
        setAmount(z, first + 5, 1200.0 * std::log2(release));
    // Decay is held at 1e-6 or more to keep the log finite. Volume sustain is -200·log10(level),
    // so 0.5 gives about 60.2, and levels under 1e-10 give 1000. The other envelope stores 1000 −
    // 1000·level, so 0.25 gives 750.
    if (decay >= 0.000001 || sustain != 1) {
        setAmount(z, first + 3, 1200.0 * std::log2(std::max(decay, 0.000001)));
        if (volume)
            setAmount(z, first + 4, sustain < 0.0000000001 ? 1000.0 : -200.0 * std::log10(sustain));
        else
            setAmount(z, first + 4, 1000.0 - sustain * 1000.0);
    } else if (!z.set[first + 4]) {
        setAmount(z, first + 4, 0);
    }
}

// Everything one block holds, in either layout.
struct Block {
    // Gain 1 and pan and fine at 0.5 are the values readHalionZones treats as unchanged. The old
    // layout leaves the crossfade and condition fields at zero.
    double gain = 1, pan = 0.5, fine = 0.5, cutoff = 1, resonance = 0;
    double loopStart = 0, loopEnd = 0, start = 0, end = 0;
    int loopMode = 0, exclusive = 0, keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    int root = 60, octave = 5, transpose = 0;
    bool noKeyTracking = false, filterOff = false, filterEnvOff = false, ampEnvOff = false;
    Envelope amp, filter;
    bool newLayout = false;
    int crossfade[4] = {};
    double rangeLow[3] = {}, rangeHigh[3] = {};
    int controller[3] = {}, trigger = 0, kind[3] = {}, combination[3] = {};
};

Block readBlock(const ByteView& img, const HalionSampleRef& ref)
{
    Block b;
    const int64_t p = ref.block;
    // Versions below 4111 keep every parameter at a fixed offset from the block.
    if (ref.version < 4111) {
        b.loopStart = halionDouble(img, p);
        b.loopEnd = halionDouble(img, p + 8);
        b.loopMode = img.u8(p + 47);
        b.filter = readEnvelope(img, img.u8(p + 199) & 15, p + 208, 16, img.u8(p + 339));
        b.amp = readEnvelope(img, img.u8(p + 359) & 15, p + 368, 16, img.u8(p + 499));
        b.gain = halionDouble(img, p + 584) * halionFloat(img, p + 636);
        b.pan = halionDouble(img, p + 592);
        b.fine = halionFloat(img, p + 616);
        b.cutoff = halionFloat(img, p + 624);
        b.resonance = halionFloat(img, p + 628);
        b.start = halionDouble(img, p + 648);
        b.end = halionDouble(img, p + 656);
        b.exclusive = img.u8(p + 667);
        b.keyLow = img.u8(p + 687) & 0x7F;
        b.keyHigh = img.u8(p + 691) & 0x7F;
        b.velLow = img.u8(p + 695) & 0x7F;
        b.velHigh = img.u8(p + 699) & 0x7F;
        b.octave = img.u8(p + 703);
        b.root = img.u8(p + 715) & 0x7F;
        b.noKeyTracking = img.u8(p + 767) == 1;
        b.transpose = img.s8(p + 775);
        b.filterEnvOff = img.u8(p + 799) != 0;
        b.ampEnvOff = img.u8(p + 803) != 0;
        b.filterOff = img.u8(p + 807) != 0;
        return b;
    }
    b.newLayout = true;
    // Later fields move with five variable lists: filter and amp points of 24 bytes each, then
    // lists of 8, 12 and 12 bytes. Filter 4 and amp 3 with the other counts 0 give t=96, w=168
    // and, for 4112 and later, s=508 and c=826.
    const int filterCount = img.u8(p + 71) & 0x3F;
    const int64_t t = int64_t(filterCount) * 24;
    const int ampCount = img.u8(p + t + 115) & 0x3F;
    const int64_t v = int64_t(ampCount) * 24, w = t + v;
    const int64_t m = int64_t(img.u8(p + w + 171)) * 8;
    const int64_t n = int64_t(img.u8(p + w + m + 177)) * 12;
    const int64_t o = int64_t(img.u8(p + w + m + n + 179)) * 12;
    const int64_t e = w + m + n + o;
    // Both section offsets are masked to 14 bits.
    const int64_t s = (e + (ref.version >= 4112 ? 340 : 292)) & 0x3FFF;
    const int64_t S = p + s, c = p + ((s + 318) & 0x3FFF);
    b.gain = halionDouble(img, p) * halionFloat(img, p + w + 132);
    b.pan = halionDouble(img, p + 8);
    b.root = img.u8(p + 39) & 0x7F;
    b.octave = img.u8(p + 43);
    b.transpose = img.s8(p + 47);
    b.fine = halionFloat(img, p + 48);
    b.noKeyTracking = img.u8(p + 55) == 1;
    b.filter = readEnvelope(img, filterCount, p + 72, 24, img.u8(p + filterCount * 24 + 75));
    b.filterOff = img.u8(p + t + 99) != 0;
    b.filterEnvOff = img.u8(p + t + 95) != 0;
    b.amp = readEnvelope(img, ampCount, p + t + 116, 24, img.u8(p + t + 88 + ampCount * 24 + 31));
    b.ampEnvOff = img.u8(p + w + 138) != 0;
    b.cutoff = halionFloat(img, S);
    b.resonance = halionFloat(img, S + 4);
    b.loopStart = halionDouble(img, S + 26);
    b.loopEnd = halionDouble(img, S + 34);
    b.loopMode = img.u8(S + 73);
    b.start = halionDouble(img, S + 218);
    b.end = halionDouble(img, S + 226);
    b.exclusive = img.u8(S + 241);
    b.keyLow = img.u8(S + 257) & 0x7F;
    b.keyHigh = img.u8(S + 261) & 0x7F;
    b.velLow = img.u8(S + 265) & 0x7F;
    b.velHigh = img.u8(S + 269) & 0x7F;
    // Four crossfade values, 4 bytes apart, each masked to 0..127.
    for (int i = 0; i < 4; ++i)
        b.crossfade[i] = img.u8(S + 305 + 4 * i) & 0x7F;
    // Three ranges 12 bytes apart, with their kind and combination bytes in 4-byte slots further
    // on.
    for (int i = 0; i < 3; ++i) {
        b.rangeLow[i] = halionFloat(img, c + 12 * i);
        b.rangeHigh[i] = halionFloat(img, c + 12 * i + 4);
        b.controller[i] = img.u8(c + 11 + 12 * i);
        b.kind[i] = img.u8(c + 43 + 4 * i);
        b.combination[i] = img.u8(c + 55 + 4 * i);
    }
    b.trigger = img.u8(c + 39);
    return b;
}

uint8_t controllerValue(double normalised)
{
    // Scales 0..1 to 0..127 with rounding, so 0.5 gives 64. The first clamp keeps the product
    // small before lround.
    return uint8_t(std::clamp(std::lround(std::clamp(normalised, -2.0, 2.0) * 127.0), 0L, 127L));
}

void addCondition(ImportZone& z, int code, int low, int high, int dimensionZone, int next = 0)
{
    // Conditions past kMaxConditions are dropped silently. A used slot is reset before it is
    // filled.
    if (z.conditionCount >= kMaxConditions)
        return;
    ZoneCondition& c = z.conditions[z.conditionCount++];
    c = ZoneCondition{};
    c.code = uint8_t(code);
    c.low = uint8_t(low);
    c.high = uint8_t(high);
    c.dimensionZone = uint8_t(dimensionZone);
    c.nextCriteria = uint8_t(next);
}

// Each zone first gets its block's four values as two pairs. Then every ordered pair of zones
// whose key and velocity ranges both overlap has its points replaced by the overlap bounds.
void crossfades(std::vector<ImportZone>& zones, const std::vector<Block>& blocks)
{
    const size_t count = zones.size();
    for (size_t i = 0; i < count; ++i) {
        const int* x = blocks[i].crossfade;
        ImportZone& z = zones[i];
        z.keyCrossfade[0] = z.keyCrossfade[1] = uint8_t(x[0]);
        z.keyCrossfade[2] = z.keyCrossfade[3] = uint8_t(x[1]);
        z.velCrossfade[0] = z.velCrossfade[1] = uint8_t(x[2]);
        z.velCrossfade[2] = z.velCrossfade[3] = uint8_t(x[3]);
    }
    // Above 2048 zones only the copied values remain.
    if (count > kMaxCrossfadeZones)
        return;
    auto setPoints = [](uint8_t* points, int a, int b) {
        points[0] = uint8_t(a);
        points[1] = uint8_t(b);
    };
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < count; ++j) {
            if (i == j)
                continue;
            const Block& bi = blocks[i];
            const Block& bj = blocks[j];
            const int Li = bi.keyLow, Hi = bi.keyHigh, Lj = bj.keyLow, Hj = bj.keyHigh;
            const int li = bi.velLow, hi = bi.velHigh, lj = bj.velLow, hj = bj.velHigh;
            if (Lj > Hi || Li > Hj || lj > hi || li > hj)
                continue;
            ImportZone& zi = zones[i];
            ImportZone& zj = zones[j];
            // Key points are skipped only when both blocks have the first value at or above the
            // second.
            const bool keyOff = bi.crossfade[0] >= bi.crossfade[1] && bj.crossfade[0] >= bj.crossfade[1];
            if (!keyOff) {
                if (Lj >= Li && Hj <= Hi) {
                    setPoints(zi.keyCrossfade + 2, Lj, Hj);
                    setPoints(zj.keyCrossfade, Lj, Hj);
                } else if (Lj <= Li && Hi <= Hj) {
                    setPoints(zi.keyCrossfade + 2, Li, Hi);
                    setPoints(zj.keyCrossfade, Li, Hi);
                } else if (Lj > Li && Hi >= Lj) {
                    setPoints(zi.keyCrossfade + 2, Lj, Hi);
                    setPoints(zj.keyCrossfade, Lj, std::min(Hi, Hj));
                } else if (Lj < Li && Hj >= Li) {
                    setPoints(zj.keyCrossfade + 2, Li, Hj);
                    setPoints(zi.keyCrossfade, Li, std::min(Hj, Hi));
                }
            }
            const bool velOff = bi.crossfade[2] >= bi.crossfade[3] && bj.crossfade[2] >= bj.crossfade[3];
            if (!velOff) {
                if (lj >= li && hi >= lj) {
                    setPoints(zi.velCrossfade + 2, lj, hi);
                    setPoints(zj.velCrossfade, lj, std::min(hj, hi));
                } else if (lj <= li && hj >= li) {
                    setPoints(zj.velCrossfade + 2, li, hj);
                    setPoints(zi.velCrossfade, li, std::min(hj, hi));
                }
            }
        }
    }
}

} // namespace

void readHalionZones(const ByteView& img, const std::vector<HalionSampleRef>& refs, const uint8_t groupModes[16],
                     const HalionAlternation& alternation, ImportTables& tables)
{
    // Zone i comes from reference i. The blocks are kept for the crossfade pass at the end.
    tables.zones.assign(refs.size(), ImportZone{});
    std::vector<Block> blocks;
    blocks.reserve(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        const HalionSampleRef& ref = refs[i];
        const Block b = readBlock(img, ref);
        blocks.push_back(b);
        ImportZone& z = tables.zones[i];
        ImportSample& sample = tables.samples[size_t(ref.file)];
        z.sampleIndex = uint16_t(ref.file);
        setAmount(z, 53, ref.file);
        // Packed as low + 256·high: keys 36..48 give 12324.
        setAmount(z, 43, b.keyLow + 256 * b.keyHigh);
        setAmount(z, 44, b.velLow + 256 * b.velHigh);
        setAmount(z, 58, b.root);
        // Every zone using a sample overwrites its root key, so the last zone decides.
        sample.rootKey = uint8_t(b.root);

        // Loop points must lie inside the sample, start before end; a loop
        // that does not is no loop.
        const int64_t frames = sample.bits >= 8 && sample.channels > 0
                                   ? int64_t(sample.dataBytes) / (sample.bits / 8) / sample.channels
                                   : 0;
        // Modes 1 and 2 need non-zero points with start before end within the frames, or the zone
        // gets no loop. Modes 3 and 4 set only the zone's loop mode.
        const int64_t loopStart = std::llround(b.loopStart), loopEnd = std::llround(b.loopEnd);
        if ((b.loopMode == 1 || b.loopMode == 2) && (loopStart != 0 || loopEnd != 0)) {
            if (loopStart >= 0 && loopStart < loopEnd && loopEnd <= frames) {
                setAmount(z, 54, 1);
                z.loopStart = sample.loopStart = int32_t(loopStart);
                z.loopEnd = sample.loopEnd = int32_t(loopEnd);
                sample.loopOn = 1;
                z.loopMode = b.loopMode == 1 ? 0 : 5;
            }
        } else if (b.loopMode == 3 || b.loopMode == 4) {
            z.loopMode = b.loopMode == 3 ? 2 : 6;
        }
        // The start offset is clamped to the last frame. With 1000 frames, an end of 989 is kept
        // and 990 is not.
        if (b.start > 0) {
            z.startOffset = int32_t(std::clamp<int64_t>(std::llround(b.start), 0, std::max<int64_t>(frames - 1, 0)));
            z.startOffsetSet = 1;
        }
        if (b.end > 0 && std::llround(b.end) < frames - 10) {
            z.end = int32_t(std::llround(b.end));
            z.endSet = 1;
        }
        // Octave 4 with transpose 2 gives -10.
        const int coarse = b.transpose + 12 * (b.octave - 5);
        if (coarse != 0)
            setAmount(z, 51, coarse);
        // Fine and pan are centred at 0.5: fine 0.75 gives 50, and pan 0.75 gives 250.
        if (b.fine != 0.5)
            setAmount(z, 52, (b.fine - 0.5) * 200.0);
        if (b.pan != 0.5)
            setAmount(z, 17, (b.pan - 0.5) * 1000.0);
        if (b.noKeyTracking)
            setAmount(z, 56, 0);
        const double g = std::fabs(b.gain);
        // Gain 0.5 gives level -6 and amount about 155.8. A near-zero gain gives -144.
        const double level = g < 0.0000001 ? -144.0 : 6.0 * std::log2(g);
        if (level != 0)
            setAmount(z, 48, level * -25.974026);
        // Groups past the sixteen the program has modes for take the last.
        const int group = b.exclusive + 1;
        // Exclusive 20 makes group 21, which takes the mode of slot 16. The group is written only
        // when that mode is below 2.
        if (groupModes[std::min(group, 16) - 1] < 2)
            setAmount(z, 57, group);

        if (!b.ampEnvOff)
            convertEnvelope(b.amp, z, 33, true);
        if (!b.filterEnvOff)
            convertEnvelope(b.filter, z, 25, false);
        if (!b.filterOff) {
            // A cutoff of exactly 1 means 20000 Hz rather than the table's 17000. A value is
            // written only when the cutoff is below 1 or there is resonance: 1000 Hz gives about
            // 8321, and resonance 0.5 gives 60.
            double hz = b.cutoff == 1 ? 20000.0 : cutoffHz(b.cutoff);
            const double resonance = b.resonance * 12.0;
            if (b.cutoff < 1 || resonance > 0) {
                hz = std::clamp(hz, 20.0, 48000.0);
                setAmount(z, 8, 1200.0 * std::log2(hz) - 3638.0);
                setAmount(z, 9, resonance * 10.0);
            }
        }
        // Zones left without a cutoff get the 20000 Hz value, about 13507.
        if (!z.set[8])
            setAmount(z, 8, 1200.0 * std::log2(20000.0) - 3638.0);

        // Only the newer layout has trigger and controller conditions.
        if (!b.newLayout)
            continue;
        if (b.trigger == 2)
            addCondition(z, kCondTrigger, 64, 127, 1);
        else if (b.trigger == 3)
            addCondition(z, 64, 1, 127, 1);
        int keySwitch = -1;
        // Kinds 5 to 7 select range 0 to 2. Controllers below 121 make a condition on that number,
        // 122 makes a key switch that is kept for alternation, and any other number adds nothing.
        for (int k = 0; k < 3; ++k) {
            const int next = b.combination[k];
            switch (b.kind[k]) {
            case 2: addCondition(z, kCondTrigger, 64, 127, 1, next); break;
            case 3: addCondition(z, 64, 1, 127, 1, next); break;
            case 4: addCondition(z, 64, 0, 0, 0, next); break;
            case 5: case 6: case 7: {
                const int r = b.kind[k] - 5;
                const int low = controllerValue(b.rangeLow[r]), high = controllerValue(b.rangeHigh[r]);
                if (b.controller[r] < 121) {
                    addCondition(z, b.controller[r], low, high, 0, next);
                } else if (b.controller[r] == 122) {
                    keySwitch = z.conditionCount;
                    addCondition(z, kCondKeySwitch, low, high, 0, next);
                }
                break;
            }
            default: break;
            }
        }
        const int entries = int(alternation.keys.size());
        // The key switch becomes a slot for the first alternation key inside its range. In mode 1
        // slots count from the top: 4 keys with k=0 give 96..127 in zone 3. Otherwise k=1 of 4
        // gives 32..63 in zone 1.
        if (alternation.on && entries >= 2 && keySwitch >= 0 && keySwitch < z.conditionCount) {
            ZoneCondition& c = z.conditions[keySwitch];
            for (int k = 0; k < entries; ++k) {
                if (alternation.keys[size_t(k)] < c.low || alternation.keys[size_t(k)] > c.high)
                    continue;
                const int N = entries;
                if (alternation.mode == 1) {
                    c.code = kCondRoundRobin;
                    c.low = uint8_t((N * 128 - k * 128 - 128) / N);
                    c.high = uint8_t((N * 128 - k * 128) / N - 1);
                    c.dimensionZone = uint8_t(N - k - 1);
                } else {
                    c.code = alternation.mode == 2 ? kCondRandom : kCondRoundRobin;
                    c.low = uint8_t(k * 128 / N);
                    c.high = uint8_t((k * 128 + 128) / N - 1);
                    c.dimensionZone = uint8_t(k);
                }
                break;
            }
        }
    }
    // Runs after every zone has its block, since it compares all pairs.
    crossfades(tables.zones, blocks);
}

} // namespace tv
