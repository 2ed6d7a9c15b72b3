// What the part's advanced import options do to a freshly built instrument,
// before any sample data is read, and how much of each sample stays in memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/Instrument.h"
#include "samples/LoadPipeline.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"

namespace tv {

namespace {

// Returns true as soon as one of the zone's first conditionCount conditions passes the test; a
// zone with no conditions always gives false.
bool hasCondition(const Zone& z, auto test)
{
    for (int c = 0; c < z.conditionCount; ++c)
        if (test(z.conditions[c]))
            return true;
    return false;
}

// Dynamic n: keep the layers that hold one of n evenly spread velocities,
// then widen them so no velocity of a key range is left without a layer.
void keepDynamicLayers(Preset& preset, int n, int velLow, int velHigh, std::vector<char>& keep)
{
    // The n target velocities lie above velLow and the last is exactly velHigh: n = 4 over 0..127
    // gives 31, 63, 95 and 127 with integer division, and n = 1 gives velHigh alone.
    std::vector<int> velocities;
    for (int k = 1; k <= n; ++k)
        velocities.push_back(velLow + (velHigh - velLow) * k / n);
    for (int i = 0; i < preset.zoneCount; ++i) {
        const Zone& z = preset.zones[i];
        // This overwrites keep for the whole preset: a zone stays only if its own velocity window
        // holds at least one target.
        keep[size_t(i)] = std::any_of(velocities.begin(), velocities.end(),
                                      [&](int v) { return z.velLow <= v && v <= z.velHigh; });
    }
    // Marks zones already handled as members of an earlier key range, so each range is widened
    // once.
    std::vector<char> done(size_t(preset.zoneCount), 0);
    for (int i = 0; i < preset.zoneCount; ++i) {
        if (!keep[size_t(i)] || done[size_t(i)])
            continue;
        // One key range at a time; the original limits decide membership.
        const int keyLow = preset.zones[i].keyLow, keyHigh = preset.zones[i].keyHigh;
        // Earlier zones with the same key range were already collected by an earlier i, so
        // scanning from i finds every unhandled member.
        std::vector<int> members;
        for (int j = i; j < preset.zoneCount; ++j)
            if (keep[size_t(j)] && !done[size_t(j)] && preset.zones[j].keyLow == keyLow && preset.zones[j].keyHigh == keyHigh)
                members.push_back(j);
        // The windows are copied first because the loop below lowers velLow, and membership must
        // still be tested against the windows as loaded.
        std::vector<std::pair<int, int>> original;
        for (int j : members)
            original.emplace_back(preset.zones[j].velLow, preset.zones[j].velHigh);
        // previousTop starts at -1 so the first layer taken is pulled down to velocity 0. Trace
        // for layers 0-40, 41-80, 81-127 with targets 63 and 127: 63 takes 41-80, which becomes
        // 0-80 with top 80; 127 takes 81-127, whose velLow stays at min(81, 81); 0-40 was dropped
        // by keep.
        int previousTop = -1;
        std::vector<int> lastTaken;
        for (int v : velocities) {
            std::vector<int> taken;
            int top = previousTop;
            for (size_t m = 0; m < members.size(); ++m) {
                if (original[m].first <= v && v <= original[m].second) {
                    taken.push_back(members[m]);
                    top = std::max(top, original[m].second);
                }
            }
            // A target no member covers, or one that picks the same layers as the last target,
            // changes nothing and leaves previousTop where it was.
            if (taken.empty() || taken == lastTaken)
                continue;
            for (int j : taken)
                preset.zones[j].velLow = int16_t(std::min<int>(preset.zones[j].velLow, previousTop + 1));
            previousTop = top;
            lastTaken = taken;
        }
        // The layers of the last effective target reach 127, even when the velocity range passed
        // in ends lower.
        for (int j : lastTaken)
            preset.zones[j].velHigh = 127;
        for (int j : members)
            done[size_t(j)] = 1;
    }
}

// Returns whether any zone was dropped.
bool removeZones(Preset& preset, const std::vector<char>& keep)
{
    // Compacts in place and keeps the order; keep needs one entry per zone, and slots past the new
    // count keep stale copies.
    const int before = preset.zoneCount;
    int out = 0;
    for (int i = 0; i < preset.zoneCount; ++i)
        if (keep[size_t(i)])
            preset.zones[out++] = preset.zones[i];
    preset.zoneCount = out;
    return out != before;
}

} // namespace

// newIndex is -1 for unused samples, is set to 0 for each sample any zone refers to, and is then
// renumbered in order: with four samples of which 1 and 3 are used it becomes -1, 0, -1, 1.
void removeUnusedSamples(Instrument& instrument)
{
    std::vector<int> newIndex(size_t(instrument.sampleCount), -1);
    for (int p = 0; p < instrument.presetCount; ++p)
        for (int i = 0; i < instrument.presets[p].zoneCount; ++i) {
            const int s = instrument.presets[p].zones[i].sampleIndex;
            if (s >= 0 && s < instrument.sampleCount)
                newIndex[size_t(s)] = 0;
        }
    int kept = 0;
    for (int s = 0; s < instrument.sampleCount; ++s)
        if (newIndex[size_t(s)] == 0)
            newIndex[size_t(s)] = kept++;
    // When every sample is used, the array and all indexes stay as they are.
    if (kept == instrument.sampleCount)
        return;
    // If no sample is used, the instrument ends with a null array and a count of zero.
    Sample* samples = kept ? new Sample[size_t(kept)]() : nullptr;
    for (int s = 0; s < instrument.sampleCount; ++s)
        if (newIndex[size_t(s)] >= 0)
            copySample(samples[newIndex[size_t(s)]], instrument.samples[s]);
    // Every in-range index points at a kept sample, so it always maps to a valid new index;
    // out-of-range indexes are left untouched.
    for (int p = 0; p < instrument.presetCount; ++p)
        for (int i = 0; i < instrument.presets[p].zoneCount; ++i) {
            Zone& z = instrument.presets[p].zones[i];
            if (z.sampleIndex >= 0 && z.sampleIndex < instrument.sampleCount)
                z.sampleIndex = newIndex[size_t(z.sampleIndex)];
        }
    releaseSampleData(instrument); // nothing is read yet; frees nothing but keeps the rule
    delete[] instrument.samples;
    instrument.samples = samples;
    instrument.sampleCount = kept;
}

// Sample-level edits come first, because the zone loop compares loops against the already
// shortened samples. Returns whether any preset lost a zone, so the caller can drop samples that
// are no longer played.
bool applyImportOptions(Instrument& instrument, const AdvImportOptions& o)
{
    // Length is multiplied by the sample rate, so it counts seconds: 2.5 at 44100 Hz gives 110250
    // frames. A non-finite or non-positive length disables the cut even when the override is set.
    const bool cut = o.LengthOverride && std::isfinite(o.Length) && o.Length > 0;
    for (int s = 0; s < instrument.sampleCount; ++s) {
        Sample& sample = instrument.samples[s];
        if (o.IgnoreLoop) {
            sample.loopOn = 0;
            sample.loopStart = sample.loopEnd = 0;
        }
        if (o.Tune)
            sample.tuneCents = 0;
        if (cut) {
            const double length = std::floor(double(o.Length) * sample.sampleRate);
            if (length < sample.frames)
                sample.frames = int32_t(length);
        }
    }

    bool dropped = false;
    for (int p = 0; p < instrument.presetCount; ++p) {
        Preset& preset = instrument.presets[p];
        std::vector<char> keep(size_t(preset.zoneCount), 1);
        for (int i = 0; i < preset.zoneCount; ++i) {
            Zone& z = preset.zones[i];
            if (o.Filter) {
                z.cutoff = 20000.0f;
                z.resonance = 0;
                z.filterEnvRatio = 1.0f;
                z.lfoCutoffFactor = 1.0f;
            }
            if (o.Env) {
                z.ampAttack = z.ampHold = z.ampDecay = 0;
                z.ampSustain = 1.0f;
                z.ampRelease = 0.1f;
                z.filterAttack = z.filterHold = z.filterDecay = 0;
                z.filterSustain = 1.0f;
                z.filterRelease = 0.1f;
                z.filterEnvRatio = 1.0f;
                z.modEnvToPitch = 0;
            }
            if (o.Tune) {
                z.fineTune = 0;
                z.keyTrack = 100;
                z.coarseTune = 0;
                z.modEnvToPitch = 0;
            }
            if (o.Mod) {
                z.modLfoDelay = z.vibLfoDelay = 0;
                z.modLfoFreq = z.vibLfoFreq = 5.0f;
                z.modLfoToPitch = 0;
                z.vibLfoToPitch = 0;
                z.lfoCutoffFactor = z.lfoVolumeFactor = 1.0f;
            }
            if (o.Vol)
                z.volume = 1.0f;
            if (o.Pan) {
                z.panExact = 0;
                z.pan = 0;
            }
            // Compares in frames, so a loop whose end reaches the cut (for example 110250 frames
            // at 2.5 s and 44100 Hz) loses its loop. This applies to the zone and to the shared
            // sample, so later zones of that sample see its loop off.
            if (cut && z.sampleIndex >= 0 && z.sampleIndex < instrument.sampleCount) {
                Sample& sample = instrument.samples[z.sampleIndex];
                if (double(z.loopEnd) >= double(o.Length) * sample.sampleRate ||
                    (sample.loopOn && double(sample.loopEnd) >= double(o.Length) * sample.sampleRate)) {
                    z.loopMode = kLoopNone;
                    z.loopStart = z.loopEnd = 0;
                    sample.loopOn = 0;
                    sample.loopStart = sample.loopEnd = 0;
                }
            }
        }
        // The bank and program come from the preset's position: preset 130 becomes bank 1, program
        // 2.
        if (o.ProgChange) {
            preset.bank = p / 128;
            preset.program = p % 128;
            preset.drumKit = 0;
        }
        // Only 1 to 128 layers are accepted, and the velocity range comes from VelL/VelH only when
        // the velocity override is also set.
        if (o.DynamicOverride && o.Dynamic >= 1 && o.Dynamic <= 128)
            keepDynamicLayers(preset, o.Dynamic, o.VelOverride ? o.VelL : 0, o.VelOverride ? o.VelH : 127, keep);
        // Every zone with a key-switch condition whose window misses the lowest switch key of the
        // preset is dropped; if the preset has no such condition, lowest stays 127 and nothing is
        // dropped.
        if (o.KeySwitch) {
            preset.hasKeySwitches = 0;
            int lowest = 127;
            for (int i = 0; i < preset.zoneCount; ++i)
                for (int c = 0; c < preset.zones[i].conditionCount; ++c)
                    if (preset.zones[i].conditions[c].code == kCondKeySwitch)
                        lowest = std::min<int>(lowest, preset.zones[i].conditions[c].low);
            for (int i = 0; i < preset.zoneCount; ++i) {
                const Zone& z = preset.zones[i];
                if (hasCondition(z, [](const ZoneCondition& c) { return c.code == kCondKeySwitch; }) &&
                    !(z.keySwitchLow <= lowest && lowest <= z.keySwitchHigh))
                    keep[size_t(i)] = 0;
            }
        }
        // Drops each zone that has a condition with a code below 128 and a low bound other than
        // zero.
        if (o.CtrlSwitch) {
            std::fill(std::begin(preset.crossfadeControllers), std::end(preset.crossfadeControllers), 0);
            for (int i = 0; i < preset.zoneCount; ++i)
                if (hasCondition(preset.zones[i], [](const ZoneCondition& c) { return c.code < 128 && c.low != 0; }))
                    keep[size_t(i)] = 0;
        }
        // Drops each zone that has a trigger condition whose low bound is 64 or more.
        if (o.NoteOffSwitch) {
            preset.hasReleaseTriggers = 0;
            for (int i = 0; i < preset.zoneCount; ++i)
                if (hasCondition(preset.zones[i], [](const ZoneCondition& c) { return c.code == kCondTrigger && c.low >= 64; }))
                    keep[size_t(i)] = 0;
        }
        // removeZones is written first so it runs for every preset even after an earlier preset
        // set dropped.
        dropped = removeZones(preset, keep) || dropped;
    }
    return dropped;
}

// Gives each round-robin cycle a length of its highest position plus one: zones at positions 0, 1
// and 2 with the same key window, velocity window and conditions get seqLength 3. Zones without
// conditions are never grouped.
void computeRoundRobinLengths(Preset& preset)
{
    // Zones that differ only in their round-robin position form one cycle.
    auto sameConditions = [](const Zone& a, const Zone& b) {
        if (a.conditionCount != b.conditionCount)
            return false;
        for (int c = 0; c < a.conditionCount; ++c) {
            const ZoneCondition& x = a.conditions[c];
            const ZoneCondition& y = b.conditions[c];
            if (x.code != y.code)
                return false;
            // A round-robin condition only has to match by code; every other condition must match
            // byte for byte.
            if (x.code != kCondRoundRobin && std::memcmp(&x, &y, sizeof x) != 0)
                return false;
        }
        return true;
    };
    std::vector<char> grouped(size_t(std::max(preset.zoneCount, 0)), 0);
    for (int i = 0; i < preset.zoneCount; ++i) {
        const Zone& first = preset.zones[i];
        if (grouped[size_t(i)] || first.conditionCount == 0)
            continue;
        std::vector<int> group;
        // A group is capped at 512 zones; further matching zones stay ungrouped and start a group
        // of their own later.
        for (int j = i; j < preset.zoneCount && group.size() < 512; ++j) {
            const Zone& z = preset.zones[j];
            if (!grouped[size_t(j)] && z.conditionCount > 0 && z.keyLow == first.keyLow && z.keyHigh == first.keyHigh &&
                z.velLow == first.velLow && z.velHigh == first.velHigh && sameConditions(first, z)) {
                group.push_back(j);
                grouped[size_t(j)] = 1;
            }
        }
        int lowest = first.seqPosition, highest = first.seqPosition;
        for (int j : group) {
            lowest = std::min<int>(lowest, preset.zones[j].seqPosition);
            highest = std::max<int>(highest, preset.zones[j].seqPosition);
        }
        // A group whose zones all sit at one position is not a cycle and is left alone.
        if (lowest == highest)
            continue;
        // A length already set on a zone is kept.
        for (int j : group)
            if (preset.zones[j].seqLength == 0)
                preset.zones[j].seqLength = int16_t(highest + 1);
    }
}

// Every sample starts fully resident. For format codes above 15, a preload keeps only its frames
// rounded down to a multiple of 8. For example, 250 ms at 48000 Hz keeps 12000 of a 20000-frame
// sample, but a 12020-frame sample stays whole because 12000 + 32 is not below 12020.
void setResidentFrames(Instrument& instrument, int preloadMs, const AdvImportOptions& o)
{
    double total = 0;
    for (int s = 0; s < instrument.sampleCount; ++s) {
        Sample& sample = instrument.samples[s];
        sample.residentFrames = std::max(sample.frames, 0);
        if (sample.format > 15 && preloadMs > 0) {
            const int64_t p = int64_t(std::floor(double(preloadMs) * sample.sampleRate / 1000.0)) & ~int64_t(7);
            if (p + 32 < sample.frames)
                sample.residentFrames = int32_t(p);
        }
        total += double(sample.residentFrames) * bytesPerSample(sample.format) * sample.channels;
    }
    // MemAlloc is in MiB. Without the override, or when everything fits, the preload result
    // stands.
    const double budget = double(o.MemAlloc) * 1048576.0;
    if (!o.MemAllocOverride || total <= budget)
        return;

    // The loudest layers nearest the middle of the keyboard stay resident;
    // the rest streams.
    struct Rank {
        // Priority is the highest velHigh of any zone that plays the sample. Distance is the
        // squared offset of that zone's key range centre from 64: keys 36-60 give (48 - 64)² =
        // 256. Samples no zone plays keep -1 and sort last.
        int sample;
        int priority = -1;
        int distance = 0;
    };
    std::vector<Rank> ranks;
    for (int s = 0; s < instrument.sampleCount; ++s)
        ranks.push_back({s});
    for (int p = 0; p < instrument.presetCount; ++p)
        for (int i = 0; i < instrument.presets[p].zoneCount; ++i) {
            const Zone& z = instrument.presets[p].zones[i];
            if (z.sampleIndex < 0 || z.sampleIndex >= instrument.sampleCount)
                continue;
            Rank& r = ranks[size_t(z.sampleIndex)];
            // Only a higher velHigh replaces the distance, so on a tie the first zone found
            // decides.
            if (z.velHigh > r.priority) {
                const int centre = (z.keyLow + z.keyHigh) / 2 - 64;
                r.priority = z.velHigh;
                r.distance = centre * centre;
            }
        }
    // Stable, so samples with equal rank keep their index order.
    std::stable_sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
        return a.priority != b.priority ? a.priority > b.priority : a.distance < b.distance;
    });
    double used = 0;
    bool full = false;
    // Samples claim the budget in rank order. The one whose bytes reach the budget keeps only the
    // whole frames that still fit: 1 MiB left with 4-byte frames keeps 262144 frames. Every later
    // sample keeps none and streams entirely.
    for (const Rank& r : ranks) {
        Sample& sample = instrument.samples[r.sample];
        const double frameSize = double(bytesPerSample(sample.format)) * sample.channels;
        const double bytes = sample.residentFrames * frameSize;
        if (full) {
            sample.residentFrames = 0;
        } else if (used + bytes >= budget) {
            const double fits = frameSize > 0 ? std::floor((budget - used) / frameSize) : 0;
            sample.residentFrames = int32_t(std::clamp(fits, 0.0, double(sample.residentFrames)));
            full = true;
        }
        used += bytes;
    }
}

} // namespace tv
