/*
 * Translates the instrument lists of a .gig file into the import tables. Each "ins " list becomes
 * a preset, each dimension region of its regions becomes a zone with generator amounts, and each
 * distinct dimension combination becomes a layer that the preset lists. Builder sees an
 * instrument's chunks in file order, so a region's "rgn "/"rgn2", "wsmp" and "3lnk" chunks must
 * come before the "3ewa" chunks that read the state they set; each "3ewa" describes the region's
 * next dimension region. After all instruments, finish() turns crossfade data into velocity ranges
 * or controller conditions, merges left/right zones of one wave and writes each layer's zone list.
 */
#include "import/gig/GigInstruments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tv {

namespace {

// Enough for the largest libraries; a hostile file of tiny chunks stops here.
constexpr size_t kMaxGigZones = 1u << 18;
constexpr int kMaxDimensionRegions = 256;
// Marks a dimension region whose zone index in some dimension lies past that dimension's declared
// zone count; such a region builds no zone.
constexpr int kUnusedLayer = 999;
// A raw field holding this value counts as not set.
constexpr int32_t kNotSet = int32_t(0x80000000u);
constexpr double kTimeScale = 78643200.0;

// Generator numbers, used as indexes into a zone's or layer's amounts and set arrays.
enum Generator {
    kModLfoToPitch = 5, kVibLfoToPitch = 6, kModEnvToPitch = 7, kFilterFc = 8, kFilterQ = 9,
    kModLfoToFilterFc = 10, kModLfoToVolume = 13, kPan = 17, kFreqModLfo = 22, kFreqVibLfo = 24,
    kAttackModEnv = 26, kDecayModEnv = 28, kSustainModEnv = 29, kReleaseModEnv = 30, kAttackVolEnv = 34,
    kHoldVolEnv = 35, kDecayVolEnv = 36, kSustainVolEnv = 37, kReleaseVolEnv = 38, kInstrument = 41,
    kKeyRange = 43, kVelRange = 44, kAttenuation = 48, kCoarseTune = 51, kFineTune = 52, kSampleId = 53,
    kSampleModes = 54, kScaleTuning = 56, kExclusiveClass = 57, kRootKey = 58,
};

// Any type byte not listed here still counts as a layer-making dimension in dimensions().
enum DimensionType {
    kDimNone = 0, kDimSampleChannel = 0x80, kDimLayer = 0x81, kDimVelocity = 0x82, kDimReleaseTrigger = 0x84,
    kDimKeyboard = 0x85, kDimRoundRobin = 0x86,
};

struct Point {
    double x, y;
};

constexpr Point kCutoff[] = {{0, 20},     {1, 37},     {3, 100},    {5, 180},    {7, 250},    {10, 370},
                             {15, 550},   {20, 753},   {25, 940},   {30, 1130},  {35, 1327},  {40, 1503},
                             {45, 1700},  {50, 1926},  {55, 2106},  {60, 2318},  {65, 2500},  {70, 2690},
                             {75, 2900},  {80, 3128},  {85, 3360},  {90, 3558},  {95, 3760},  {100, 4016},
                             {105, 4250}, {110, 4450}, {115, 4730}, {120, 4970}, {127, 6000}};
constexpr Point kResonance[] = {{0, 0},    {30, 1},    {60, 3},    {80, 6},    {100, 9},   {105, 11},
                                {110, 12}, {115, 14}, {120, 17}, {125, 19}, {126, 20}, {127, 22}};

// Linear interpolation over a table ascending in x, clamped at both ends. For kCutoff, 12 lies
// between (10, 370) and (15, 550) and gives 370 + 180 × 2/5 = 442.
template <size_t N> double lookup(const Point (&table)[N], double x)
{
    if (x <= table[0].x)
        return table[0].y;
    for (size_t i = 1; i < N; ++i)
        if (x <= table[i].x)
            return table[i - 1].y +
                   (table[i].y - table[i - 1].y) * (x - table[i - 1].x) / (table[i].x - table[i - 1].x);
    return table[N - 1].y;
}

// GigaStudio's crossfade controller codes, odd values 1..47, as MIDI
// controllers (131: channel aftertouch).
constexpr uint8_t kCrossfadeControllers[24] = {64, 1,  2,  4,  67, 5,  12, 13, 16, 17, 18, 19,
                                               65, 66, 80, 81, 82, 83, 91, 92, 93, 94, 95, 131};

// bits says how many bits of the dimension region index, from bit `position` up, pick this
// dimension's zone; zones is the number of zones in use, at most 1 << bits.
struct Dimension {
    uint8_t type = 0, bits = 0, position = 0;
    int zones = 1;
};

struct Region {
    int lowKey = 0, highKey = 127, keyGroup = 0;
    int count = 1;          // dimension regions the region declares
    int next = 0;           // the dimension region the next "3ewa" describes
    Dimension dims[8];
    int dimCount = 0;
    // Wave per dimension region, -1 for none.
    int waveIndex[kMaxDimensionRegions];
    // Layer per dimension region, combining its zones in every dimension other than channel and
    // velocity as a mixed-radix number, or kUnusedLayer.
    int layerNumber[kMaxDimensionRegions];
    int layerMultiplier = 1;
    // The index bit that picks the right channel, 0 when there is no channel dimension.
    int channelMask = 0;
    int velocityDim = -1;
    // Set when some dimension other than the layer dimension splits zones into layers; layer names
    // then say "Dimension".
    bool nonLayerLayering = false;
    uint8_t velLow[kMaxDimensionRegions];
    uint8_t velHigh[kMaxDimensionRegions];
    uint8_t upper[kMaxDimensionRegions][8]; // each dimension's upper limit, per dimension region

    Region()
    {
        std::fill(std::begin(waveIndex), std::end(waveIndex), -1);
        std::fill(std::begin(layerNumber), std::end(layerNumber), 0);
        std::memset(velLow, 0, sizeof velLow);
        std::memset(velHigh, 127, sizeof velHigh);
        std::memset(upper, 127, sizeof upper);
    }
};

// Read from the region's "wsmp" chunk, reset at each region and applied to every zone the region
// builds.
struct SampleSettings {
    int unity = 60, fine = 0;
    float gain = 0;
    bool loop = false;
    int64_t loopStart = 0, loopLength = 0;
    uint8_t crossfade[4] = {};
};

// Raw times are base-2 logarithms of seconds scaled by kTimeScale: raw 0 gives 1 s.
double seconds(int32_t raw)
{
    return std::exp2(double(raw) / kTimeScale);
}

// Raw 0 gives 0 timecents. Times are floored at 10 µs, which is about -19932 timecents.
float timecents(int32_t raw)
{
    return float(1200.0 * std::log2(std::max(seconds(raw), 0.00001)));
}

// Gives cents above 8.176 Hz (1200 × log2 8.176 ≈ 3638). An unset field gives 8.176 Hz, about 0
// cents, and a non-positive or NaN rate becomes 0.01 Hz.
float lfoCents(int32_t raw)
{
    double hz = raw == kNotSet ? 8.176 : seconds(raw);
    if (!(hz > 0))
        hz = 0.01;
    return float(1200.0 * std::log2(hz) - 3638.0);
}

// Only controller codes 0, 3 and 4 let an LFO's settings be written.
bool lfoUsed(int controller)
{
    return controller == 0 || controller == 3 || controller == 4;
}

void setAmount(ImportZone& z, int g, double value)
{
    z.amounts[g] = float(value);
    z.set[g] = 1;
}

class Builder {
public:
    // v3_ selects the wider layouts: wave indexes from offset 68 instead of 44, 8 dimensions
    // instead of 5, up to 256 dimension regions instead of 32, and per-dimension limits in "3ewa".
    Builder(int versionMajor, ImportTables& tables) : v3_(versionMajor >= 3), tables_(tables) {}

    void instrument(const GigChunk& ins)
    {
        tables_.presets.emplace_back();
        ImportPreset& preset = tables_.presets.back();
        // Layer numbers of this instrument start after all layers made so far, so instruments
        // never share a layer.
        firstLayer_ = int(tables_.layers.size());
        instrumentLayers_.clear();
        for (const GigChunk& c : ins.children)
            if (c.isList("INFO"))
                for (const GigChunk& info : c.children)
                    if (info.is("INAM"))
                        std::snprintf(preset.name, sizeof preset.name, "%s", info.view().text(0, 256).c_str());
        // Clearing region_ sends chunks that come before the first region, such as an
        // instrument-level "3ewg", down the no-region branch.
        region_.reset();
        forEachGigChunk(ins, [&](const GigChunk& c) {
            if (c.is("insh")) {
                preset.bank = c.view().u16le(4);
                preset.program = c.view().u16le(8);
                // Before version 3, the top bit of the 32-bit field at offset 4 marks a drum
                // preset.
                if (!v3_ && (c.view().u32le(4) >> 31))
                    preset.drum = 1;
            } else if (c.isList("rgn ") || c.isList("rgn2")) {
                // Each region starts with fresh dimension data and fresh sample settings, so
                // nothing from the previous region carries over.
                region_ = std::make_unique<Region>();
                sample_ = SampleSettings{};
            } else if (!region_) {
                if (c.is("3ewg"))
                    keySwitches(c, preset);
            } else if (c.is("rgnh")) {
                region_->lowKey = std::min<int>(c.view().u16le(0), 127);
                region_->highKey = std::min<int>(c.view().u16le(2), 127);
                region_->keyGroup = c.view().u16le(10);
            } else if (c.is("wsmp")) {
                sampleSettings(c);
            } else if (c.is("3lnk")) {
                dimensions(c);
            } else if (c.is("3ewa")) {
                zone(c);
            } else if (c.is("3ewg")) {
                keySwitches(c, preset);
            }
        });
        // Layers are listed as 4-digit hex numbers, each followed by a space, which is the form
        // samplesPlayed parses.
        for (int layer : instrumentLayers_) {
            char text[16];
            std::snprintf(text, sizeof text, "%04x ", layer);
            preset.layerList += text;
        }
    }

    // After every instrument: crossfades, key tracking, stereo pairs, and
    // the layers' zone lists.
    void finish()
    {
        // Crossfades run before stereo merging, so both zones of a pair get their conditions.
        for (size_t i = 0; i < tables_.zones.size(); ++i)
            crossfade(tables_.zones[i]);
        std::vector<char> removed(tables_.zones.size(), 0);
        // Consecutive zones with roles 1 and 2 on the same valid sample form a stereo pair. The
        // right zone is left out of the layer lists, and both pans are summed into the left zone.
        // ++i skips the right zone so it cannot pair again.
        for (size_t i = 0; i + 1 < tables_.zones.size(); ++i) {
            ImportZone& left = tables_.zones[i];
            ImportZone& right = tables_.zones[i + 1];
            if (left.channelRole != 1 || right.channelRole != 2 || left.sampleIndex != right.sampleIndex ||
                left.sampleIndex >= tables_.samples.size())
                continue;
            // One stereo wave: the right channel's zone plays in the left's.
            removed[i + 1] = 1;
            const float pan = (left.set[kPan] ? left.amounts[kPan] : 0.0f) + (right.set[kPan] ? right.amounts[kPan] : 0.0f);
            left.amounts[kPan] = pan;
            left.set[kPan] = pan != 0.0f;
            right.amounts[kPan] = 0;
            right.set[kPan] = 0;
            ++i;
        }
        for (size_t l = 0; l < layerZones_.size() && l < tables_.layers.size(); ++l) {
            std::string& list = tables_.layers[l].zoneList;
            for (int z : layerZones_[l]) {
                // Zones are listed as 8-digit hex; merged right-channel zones stay in
                // tables_.zones but are not listed.
                if (removed[size_t(z)])
                    continue;
                char text[16];
                std::snprintf(text, sizeof text, "%08x ", z);
                list += text;
            }
        }
    }

private:
    void sampleSettings(const GigChunk& c)
    {
        // The unity note keeps 7 bits, and a gain field at or above 0x8000 is read as -60.
        sample_.unity = c.view().u16le(4) & 0x7f;
        sample_.fine = c.view().s16le(6);
        const uint16_t gain = c.view().u16le(10);
        sample_.gain = gain >= 0x8000 ? -60.0f : float(gain);
        // Any loop count loops; the first loop is the one played.
        sample_.loop = c.view().u32le(16) != 0;
        sample_.loopStart = c.view().u32le(28);
        sample_.loopLength = c.view().u32le(32);
        for (int i = 0; i < 4; ++i)
            sample_.crossfade[i] = c.view().u8(size_t(12 + i));
    }

    void dimensions(const GigChunk& c)
    {
        Region& r = *region_;
        // A fresh Region supplies the defaults reset here, and waveIndex is rewritten below.
        const Region fresh;
        std::copy(std::begin(fresh.layerNumber), std::end(fresh.layerNumber), r.layerNumber);
        std::memcpy(r.velLow, fresh.velLow, sizeof r.velLow);
        std::memcpy(r.velHigh, fresh.velHigh, sizeof r.velHigh);
        // The declared dimension region count is clamped to 1..256 for version 3 and to 1..32
        // before it.
        r.count = std::clamp<int>(c.view().u16le(0), 1, v3_ ? kMaxDimensionRegions : 32);
        r.dimCount = v3_ ? 8 : 5;
        r.layerMultiplier = 1;
        r.channelMask = 0;
        r.velocityDim = -1;
        r.nonLayerLayering = false;
        // Wave indexes lie 4 bytes apart. Entries past the declared count or past the body read as
        // 0xffff, which means no wave.
        const size_t waves = v3_ ? 68 : 44;
        for (int d = 0; d < kMaxDimensionRegions; ++d) {
            const size_t at = waves + 4 * size_t(d);
            const int index = d < r.count && at + 2 <= c.body.size() ? c.view().u16le(at) : 0xffff;
            r.waveIndex[d] = index == 0xffff ? -1 : index;
        }
        int position = 0;
        for (int j = 0; j < r.dimCount; ++j) {
            Dimension& dim = r.dims[j];
            const size_t at = 4 + 8 * size_t(j);
            dim = Dimension{};
            dim.type = c.view().u8(at);
            // Eight bits address the 256 dimension regions; bits past them
            // select nothing.
            const int bits = std::min<int>(c.view().u8(at + 1), 8 - position);
            if (bits <= 0 || dim.type == kDimNone) {
                dim.type = kDimNone;
                continue;
            }
            dim.bits = uint8_t(bits);
            dim.position = uint8_t(position);
            const int declared = v3_ ? c.view().u8(at + 4) : 0;
            // Version 3 can declare fewer zones than the bits allow, and 0 or too many means all 1
            // << bits. Example: 2 bits with 3 declared zones use zones 0..2, and index 3 is
            // unused.
            dim.zones = declared == 0 || declared > (1 << bits) ? 1 << bits : declared;
            if (dim.type == kDimSampleChannel) {
                r.channelMask = 1 << position;
            } else if (dim.type == kDimVelocity) {
                r.velocityDim = j;
            } else {
                // Mixed radix: take a 2-zone dimension at bit 0, then a 3-zone dimension at bits 1
                // and 2. Dimension region 5 (binary 101) gets k = 1 and then k = 2, so its layer
                // is 1 + 2 × 2 = 5. A k past the declared zones marks the dimension region unused.
                for (int d = 0; d < kMaxDimensionRegions; ++d) {
                    const int k = (d >> position) & ((1 << bits) - 1);
                    if (r.layerNumber[d] == kUnusedLayer)
                        continue;
                    r.layerNumber[d] = k >= dim.zones ? kUnusedLayer : r.layerNumber[d] + k * r.layerMultiplier;
                }
                r.layerMultiplier *= dim.zones;
                if (dim.type != kDimLayer)
                    r.nonLayerLayering = true;
            }
            position += bits;
        }
        // Before version 3 the multiplier is fixed at 32, so zone() accepts layer numbers up to
        // 31.
        if (!v3_)
            r.layerMultiplier = 32;
    }

    // The range of zone `zone` (of `zones`) of an even split, or of the upper
    // limits where the file gives usable ones; ranges of neighbouring zones
    // never overlap.
    void limitRange(int d, int j, int zone, int zones, int limit, int& low, int& high) const
    {
        const Region& r = *region_;
        const Dimension& dim = r.dims[j];
        // The low end is one above the limit stored for the same index with this dimension's zone
        // one lower. That index is smaller, so zone() has already reached it, because dimension
        // regions arrive in index order.
        low = zone == 0 ? 0 : r.upper[d - (1 << dim.position)][j] + 1;
        // Even split: with 4 zones, zone 1 ends at (128 + 128)/4 - 1 = 63.
        const int even = (zone * 128 + 128) / zones - 1;
        // A limit of 127 below the last zone would leave the zones above it
        // nothing; writers put it there when they mean an even split.
        const bool usable = limit > 0 && limit >= low && limit < 127;
        high = zone >= zones - 1 ? 127 : usable ? limit : std::max(even, low);
    }

    void zone(const GigChunk& a)
    {
        Region& r = *region_;
        const int d = r.next++;
        if (d >= r.count || d >= kMaxDimensionRegions)
            return; // beyond what the region declares

        // Velocity and dimension limits, kept for the neighbours above even
        // where this dimension region builds no zone.
        for (int j = 0; j < r.dimCount; ++j) {
            const Dimension& dim = r.dims[j];
            if (dim.type == kDimNone)
                continue;
            const int zoneOf = (d >> dim.position) & ((1 << dim.bits) - 1);
            const ByteView fields = a.view();
            // The limit comes from byte 124 for a velocity dimension before version 3 and from
            // byte 140 + j in version 3; other dimensions before version 3 take the even split
            // below.
            const int limit = j == r.velocityDim && !v3_ ? fields.u8(124) & 0x7f : v3_ ? fields.u8(140 + j) & 0x7f : 0;
            int low = 0, high = 127;
            // A zone index past the declared zones stores 128. For the velocity dimension this
            // makes velLow 128, which keeps the zone out of its layer list further down.
            if (zoneOf >= dim.zones) {
                low = high = 128;
            } else if (j == r.velocityDim || v3_) {
                limitRange(d, j, zoneOf, dim.zones, limit, low, high);
            } else {
                low = zoneOf * 128 / dim.zones;
                high = (zoneOf * 128 + 128) / dim.zones - 1;
            }
            r.upper[d][j] = uint8_t(std::min(high, 127));
            if (j == r.velocityDim) {
                r.velLow[d] = uint8_t(std::min(low, 128));
                r.velHigh[d] = uint8_t(std::min(high, 127));
            }
        }

        const int layerNumber = r.layerNumber[d];
        // Dimension regions in no layer, or with a layer number at or above the multiplier, build
        // no zone; past kMaxGigZones zones nothing more is built.
        if (layerNumber >= r.layerMultiplier || layerNumber == kUnusedLayer || tables_.zones.size() >= kMaxGigZones)
            return;
        const int zoneIndex = int(tables_.zones.size());
        tables_.zones.emplace_back();
        ImportZone& z = tables_.zones.back();
        // 0xffff marks a zone with no valid sample.
        z.sampleIndex = 0xffff;
        const int wave = r.waveIndex[d];
        const bool waveValid = wave >= 0 && size_t(wave) < tables_.samples.size();
        const ImportSample* sample = waveValid ? &tables_.samples[size_t(wave)] : nullptr;
        if (waveValid)
            z.sampleIndex = uint16_t(wave);
        // Role 2 is the right channel (its channel bit is set), and role 1 is the left or only
        // channel; finish() pairs them.
        z.channelRole = r.channelMask && (d & r.channelMask) ? 2 : 1;
        // Ranges pack the low end in the low byte plus 256 times the high end: keys 36..60 give 36
        // + 256 × 60 = 15396.
        setAmount(z, kKeyRange, r.lowKey + 256 * r.highKey);
        if (r.keyGroup)
            setAmount(z, kExclusiveClass, r.keyGroup);
        if (wave >= 0)
            setAmount(z, kSampleId, wave);
        if (sample_.loop)
            setAmount(z, kSampleModes, 1);
        z.loopStart = int32_t(std::min<int64_t>(sample_.loopStart, 0x7fffffff));
        // The loop end is start plus length, capped at the int32 maximum.
        z.loopEnd = int32_t(std::min<int64_t>(sample_.loopStart + sample_.loopLength, 0x7fffffff));

        articulation(a, z, sample);
        conditions(a, z, d);

        if (r.velocityDim >= 0)
            setAmount(z, kVelRange, r.velLow[d] + 256 * r.velHigh[d]);

        // gigCrossfade holds the four points from "wsmp", then the controller code from byte 113
        // and an invert flag from the top bit of byte 112.
        std::memcpy(z.gigCrossfade, sample_.crossfade, 4);
        z.gigCrossfade[4] = a.view().u8(113);
        z.gigCrossfade[5] = a.view().u8(112) >> 7;
        // A controller code whose four points are all zero gets the points 0, 127, 127, 127, or 0,
        // 0, 0, 127 in place of the invert flag, which is then cleared.
        if (z.gigCrossfade[4] && !z.gigCrossfade[0] && !z.gigCrossfade[1] && !z.gigCrossfade[2] && !z.gigCrossfade[3]) {
            const uint8_t inverted[4] = {0, 0, 0, 127}, plain[4] = {0, 127, 127, 127};
            std::memcpy(z.gigCrossfade, z.gigCrossfade[5] ? inverted : plain, 4);
            z.gigCrossfade[5] = 0;
        }

        // The layer, named when the instrument first uses it.
        const int layer = firstLayer_ + layerNumber;
        // Layers grow on demand, and layerZones_ grows with them so that finish() and keySwitches
        // can index it by layer.
        if (tables_.layers.size() <= size_t(layer)) {
            tables_.layers.resize(size_t(layer) + 1);
            layerZones_.resize(size_t(layer) + 1);
        }
        ImportLayer& l = tables_.layers[size_t(layer)];
        if (std::find(instrumentLayers_.begin(), instrumentLayers_.end(), layer) == instrumentLayers_.end()) {
            instrumentLayers_.push_back(layer);
            // Layer amounts are int16. The instrument amount is the layer's own index, capped at
            // 32767, and both ranges are set to 127 << 8.
            l.amounts[kInstrument] = int16_t(std::min(layer, 32767));
            l.set[kInstrument] = 1;
            l.amounts[kKeyRange] = l.amounts[kVelRange] = int16_t(127 << 8);
            if (r.nonLayerLayering)
                std::snprintf(l.name, sizeof l.name, "Dimension %i", layerNumber + 1);
            else if (layerNumber == 0)
                std::snprintf(l.name, sizeof l.name, "Layer");
            else
                std::snprintf(l.name, sizeof l.name, "Layer %i", layerNumber + 1);
        }
        // A zone with no playable velocity, or with no sample whose rate is positive, stays in
        // tables_.zones but is not listed in its layer.
        if (r.velLow[d] < 128 && sample && sample->sampleRate > 0)
            layerZones_[size_t(layer)].push_back(zoneIndex);
    }

    void articulation(const GigChunk& a, ImportZone& z, const ImportSample* sample)
    {
        const struct {
            size_t at;
            int generator;
        } times[] = {{28, kAttackVolEnv}, {32, kDecayVolEnv}, {40, kReleaseVolEnv},
                     {52, kAttackModEnv}, {56, kDecayModEnv}, {64, kReleaseModEnv}};
        // The raw log times at 28..64 become timecents, and unset ones are left out.
        for (const auto& t : times) {
            const int32_t raw = a.view().s32le(t.at);
            if (raw != kNotSet)
                setAmount(z, t.generator, timecents(raw));
        }
        const int32_t attackRaw = a.view().s32le(28);
        // Attack length in ms, used by the hold below; raw 0 gives 1000 ms.
        const int64_t attackMs = attackRaw == kNotSet ? 0 : int64_t(std::max(seconds(attackRaw), 0.00001) * 1000.0);

        const int sustain1 = a.view().u16le(38);
        // Raw 1000 gives 0. Any other raw value r gives 400 - 200 log10(r/10), so raw 500 gives
        // about 60.2 and raw 0 gives 1000.
        if (sustain1 == 1000) {
            setAmount(z, kSustainVolEnv, 0);
        } else {
            const double p = sustain1 * 0.1;
            setAmount(z, kSustainVolEnv, p <= 0 ? 1000.0 : 400.0 - 200.0 * std::log10(p));
        }
        const int sustain2 = a.view().u16le(62);
        // Inverted from 1000: raw 300 gives 700, and raw 1000 gives 0.
        setAmount(z, kSustainModEnv, sustain2 == 1000 ? 0 : 1000 - sustain2);

        const uint8_t filter = a.view().u8(132);
        // With the top bit of byte 132 set, its low 7 bits select a cutoff through kCutoff, with
        // 127 meaning 20000 Hz, stored as cents above 8.176 Hz. A byte of exactly 127 also gives
        // 20000 Hz.
        if (filter & 0x80) {
            const int cutoff = filter & 0x7f;
            const double hz = cutoff == 127 ? 20000.0 : gigCutoffHz(cutoff);
            setAmount(z, kFilterFc, 1200.0 * std::log2(hz) - 3638.0);
        } else if (filter == 127) {
            setAmount(z, kFilterFc, 1200.0 * std::log2(20000.0) - 3638.0);
        }
        // Bytes above 128 go through kResonance and are stored times 10: byte 188 (60) gives 3,
        // stored as 30.
        if (a.view().u8(136) > 128)
            setAmount(z, kFilterQ, 10 * int(gigResonanceDb(a.view().u8(136) - 128)));

        // Nonzero gain is scaled by a fixed factor into attenuation, so the -60 from
        // sampleSettings becomes about -156.
        if (int(sample_.gain) != 0)
            setAmount(z, kAttenuation, sample_.gain * 2.5974025974025974);

        // With the top bit of byte 131 set, the hold defaults to -12000. If the sample loops, the
        // hold runs from the end of the attack to the loop start: a loop start of 44100 at 44100
        // Hz after a 200 ms attack gives 800 ms, about -386 timecents.
        if (a.view().u8(131) & 0x80) {
            setAmount(z, kHoldVolEnv, -12000);
            // Held until the loop begins.
            const long rate = sample ? std::lround(sample->sampleRate) : 0;
            if (sample && sample->loopOn && rate > 0) {
                const int64_t ms = int64_t(sample->loopStart) * 1000 / rate - attackMs;
                if (ms > 0)
                    setAmount(z, kHoldVolEnv, 1200.0 * std::log2(double(ms) * 0.001));
            }
        }

        // A nonzero depth at offset 116 drives pitch from the modulation envelope with its sign
        // flipped, and the raw time at offset 8 then replaces the modulation attack set above,
        // without the 10 µs floor.
        const int depth3 = a.view().s16le(116);
        if (depth3 != 0) {
            setAmount(z, kModEnvToPitch, -depth3);
            if (a.view().s32le(8) != kNotSet)
                setAmount(z, kAttackModEnv, 1200.0 * double(a.view().s32le(8)) / kTimeScale);
        }

        const int32_t lfo1 = a.view().s32le(48), lfo2 = a.view().s32le(72), lfo3 = a.view().s32le(4);
        // The first LFO's rate and its volume depth are written only when its controller nibble
        // passes lfoUsed; the depth is divided by 10 in integer arithmetic.
        if (lfo1 != kNotSet && lfoUsed(a.view().u8(115) & 0x0f)) {
            setAmount(z, kFreqModLfo, lfoCents(lfo1));
            if (a.view().s16le(14) != 0)
                setAmount(z, kModLfoToVolume, a.view().s16le(14) / 10);
        }
        if (lfo2 == kNotSet) {
            setAmount(z, kFreqModLfo, lfoCents(lfo2));
        } else if (lfoUsed(a.view().u8(114) & 0x0f)) {
            setAmount(z, kFreqModLfo, lfoCents(lfo2));
            if (a.view().s16le(78) != 0)
                setAmount(z, kModLfoToFilterFc, a.view().s16le(78));
        }
        // The third LFO's rate is always written; an unset one gives about 0 cents.
        setAmount(z, kFreqVibLfo, lfoCents(lfo3));
        if (lfoUsed(a.view().u8(112) & 0x0f) && a.view().s16le(18) != 0)
            setAmount(z, kVibLfoToPitch, a.view().s16le(18));

        if (a.view().u8(108) & 1)
            setAmount(z, kScaleTuning, 0);

        // Fine tune beyond ±50 cents is split into semitones plus cents in -50..50: 175 gives 1
        // and 75, which becomes 2 and -25.
        const int t = sample_.fine;
        if (t != 0) {
            if (t >= -50 && t <= 50) {
                setAmount(z, kFineTune, t);
            } else {
                int s = t / 100, c = t % 100;
                if (c < -50) {
                    s -= 1;
                    c += 100;
                } else if (c >= 51) {
                    s += 1;
                    c -= 100;
                }
                if (s)
                    setAmount(z, kCoarseTune, s);
                if (c)
                    setAmount(z, kFineTune, c);
            }
        }

        const int32_t start = a.view().s32le(104);
        // Only a positive start offset is applied.
        if (start > 0) {
            z.startOffset = start;
            z.startOffsetSet = 1;
        }
        setAmount(z, kRootKey, sample_.unity);

        // 7-bit pan with bit 6 as the sign. Values 0..63 give 0..63, with 63 taken as 64, and
        // values with bit 6 set give 63 - v. Each step is 7.8125, so 64 reaches 500 and -64
        // reaches -500.
        const uint8_t panByte = a.view().u8(109);
        const int v = panByte & 0x7f;
        const int signedPan = panByte & 0x40 ? 63 - v : v == 63 ? 64 : v;
        double pan = signedPan * 7.8125;
        // With a channel dimension, each zone is moved 500 towards its own side and clamped there,
        // so a centred pair ends up fully left and fully right.
        if (region_->channelMask)
            pan = z.channelRole == 2 ? std::min(pan + 500, 500.0) : std::max(pan - 500, -500.0);
        if (pan != 0)
            setAmount(z, kPan, pan);
    }

    void conditions(const GigChunk& a, ImportZone& z, int d)
    {
        (void)a;
        const Region& r = *region_;
        // Every dimension other than channel and velocity becomes one condition, up to
        // kMaxConditions, recording its type and this dimension region's zone index.
        for (int j = 0; j < r.dimCount && z.conditionCount < kMaxConditions; ++j) {
            const Dimension& dim = r.dims[j];
            if (dim.type == kDimNone || dim.type == kDimSampleChannel || dim.type == kDimVelocity)
                continue;
            const int zoneOf = (d >> dim.position) & ((1 << dim.bits) - 1);
            ZoneCondition& c = z.conditions[z.conditionCount++];
            c = ZoneCondition{};
            c.code = dim.type;
            c.dimensionZone = uint8_t(zoneOf);
            if (dim.type == kDimRoundRobin || dim.type == kDimKeyboard) {
                // Round robin and keyboard conditions match the zone index itself; keySwitches
                // later moves keyboard ones onto notes.
                c.low = c.high = uint8_t(zoneOf);
            } else if (!v3_) {
                // GigaStudio 2 controller zones share their boundary value.
                c.low = uint8_t(zoneOf * 128 / dim.zones);
                c.high = uint8_t((zoneOf * 128 + 128) / dim.zones);
            } else if (dim.type == kDimLayer) {
                // Version 3 layer zones split 0..127 evenly without sharing bounds, while other
                // version 3 dimensions use the stored upper limits, starting one above the zone
                // below.
                c.low = uint8_t(zoneOf * 128 / dim.zones);
                c.high = uint8_t((zoneOf * 128 + 128) / dim.zones - 1);
            } else {
                c.low = uint8_t(zoneOf == 0 ? 0 : std::min(r.upper[d - (1 << dim.position)][j] + 1, 127));
                c.high = r.upper[d][j];
            }
        }
    }

    void keySwitches(const GigChunk& c, ImportPreset& preset)
    {
        // Byte 10 shifted right by one is the lowest key-switch note, so 72 gives 36, and keyboard
        // zone 2 then matches note 38. Only zones already built are touched, so a "3ewg" before
        // any region changes no conditions. The fine tune at offset 6 goes onto every layer of the
        // instrument.
        const int low = c.view().u8(10) >> 1;
        const int fineTune = c.view().s16le(6);
        bool any = false;
        for (int layer : instrumentLayers_) {
            ImportLayer& l = tables_.layers[size_t(layer)];
            if (fineTune != 0) {
                l.amounts[kFineTune] = int16_t(fineTune);
                l.set[kFineTune] = 1;
            }
            for (int zi : layerZones_[size_t(layer)]) {
                ImportZone& z = tables_.zones[size_t(zi)];
                for (int k = 0; k < z.conditionCount && k < kMaxConditions; ++k) {
                    ZoneCondition& cond = z.conditions[k];
                    if (cond.code == kDimKeyboard) {
                        cond.low = cond.high = uint8_t(std::min(low + cond.dimensionZone, 127));
                        any = true;
                    }
                }
            }
        }
        // The preset's start key switch is set only when some keyboard condition was found.
        if (any)
            preset.startKeySwitch = uint8_t(low);
    }

    void crossfade(ImportZone& z)
    {
        // A scale tuning below 10 with a key range set becomes scale tuning 0, with the root key
        // taken from the range's low key.
        if (z.set[kScaleTuning] && z.amounts[kScaleTuning] < 10 && z.set[kKeyRange]) {
            setAmount(z, kScaleTuning, 0);
            setAmount(z, kRootKey, int(z.amounts[kKeyRange]) & 0x7f);
        }
        const uint8_t code = z.gigCrossfade[4];
        const uint8_t* points = z.gigCrossfade;
        // Code 255 fades on velocity. The velocity range narrows to the outer points, so 0..127
        // with points 20..100 becomes 20..100, and the points are kept for the fade.
        if (code == 255) {
            int low = 0, high = 127;
            if (z.set[kVelRange]) {
                const int v = int(z.amounts[kVelRange]);
                low = v & 0xff;
                high = v / 256;
            }
            std::memcpy(z.velCrossfade, points, 4);
            setAmount(z, kVelRange, std::max<int>(low, points[0]) + 256 * std::min<int>(high, points[3]));
            z.velCrossfadeInvert = z.gigCrossfade[5];
        } else if (code >= 1 && code <= 47 && (code & 1) && z.conditionCount < kMaxConditions) {
            ZoneCondition& c = z.conditions[z.conditionCount++];
            c = ZoneCondition{};
            c.code = kCrossfadeControllers[code / 2];
            c.low = points[0];
            c.high = points[3];
            c.fadeInStart = points[0];
            c.fadeInEnd = points[1];
            c.fadeOutStart = points[2];
            c.fadeOutEnd = points[3];
            c.invert = z.gigCrossfade[5] ? 1 : 0;
        }
    }

    bool v3_;
    ImportTables& tables_;
    std::unique_ptr<Region> region_;
    SampleSettings sample_;
    int firstLayer_ = 0;
    std::vector<int> instrumentLayers_;
    // Zone indexes per layer index across all instruments; finish() writes them into the layers'
    // zone lists.
    std::vector<std::vector<int>> layerZones_;
};

} // namespace

double gigCutoffHz(int value)
{
    return lookup(kCutoff, value);
}

double gigResonanceDb(int value)
{
    return lookup(kResonance, value);
}

bool readGigInstruments(const GigChunk& root, int versionMajor, ImportTables& tables)
{
    bool gig = false;
    // Returns false without touching the tables unless some "3ewa" or "3lnk" chunk exists.
    forEachGigChunk(root, [&](const GigChunk& c) { gig = gig || c.is("3ewa") || c.is("3lnk"); });
    if (!gig)
        return false;
    Builder builder(versionMajor, tables);
    // Only "ins " lists inside top-level "lins" lists are built, in file order, and finish() then
    // runs once for all of them.
    for (const GigChunk& lins : root.children)
        if (lins.isList("lins"))
            for (const GigChunk& ins : lins.children)
                if (ins.isList("ins "))
                    builder.instrument(ins);
    builder.finish();
    return true;
}

} // namespace tv
