/*
 * Gathers a preset's zones on the loading side in growing vectors, where each zone keeps offsets
 * into the shared modulator, stage and flex-source vectors. The preset then takes copies of them
 * as new[] arrays that it owns. addAll and add(from, zone) rebuild from an existing preset through
 * the lower-level add. setPresetZones first notes any SoundFont zones, so the renderer's table
 * builder runs at most once, under a mutex, before the preset takes its arrays. freePresetZones
 * deletes those arrays and zeroes their counts.
 */
#include "samples/PresetZones.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tv {

void PresetZones::add(const Zone& zone, const ZoneModulator* zoneModulators, int count,
                      const ZoneStages* zoneStages, std::span<const FlexSource> flex)
{
    // A null modulator pointer counts as none, a negative count gives none, and counts above
    // kMaxZoneModulators keep only the first ones.
    count = zoneModulators ? std::clamp(count, 0, kMaxZoneModulators) : 0;
    Zone& z = zones.emplace_back(zone);
    // The offset is taken before the insert, so it is where this zone's run begins. A zone without
    // modulators gets 0, so modulatorCount, not firstModulator, tells whether it has any.
    z.firstModulator = count ? int(modulators.size()) : 0;
    z.modulatorCount = int16_t(count);
    modulators.insert(modulators.end(), zoneModulators, zoneModulators + count);
    z.stagesIndex = 0;
    if (zoneStages) {
        stages.push_back(*zoneStages);
        // stagesIndex is one past the stage's position: 0 means no stages, and the first zone with
        // stages gets 1.
        z.stagesIndex = int(stages.size());
    }
    const size_t flexCount = std::min(flex.size(), size_t(kMaxFlexSources));
    z.firstFlex = flexCount ? int(flexSources.size()) : 0;
    z.flexCount = int16_t(flexCount);
    flexSources.insert(flexSources.end(), flex.begin(), flex.begin() + std::ptrdiff_t(flexCount));
}

void PresetZones::add(const Preset& from, const Zone& zone)
{
    // Only the first preset with curves gives them; while curves is non-empty, later presets'
    // curves are ignored.
    if (curves.empty() && from.curves && from.curveCount > 0)
        curves.assign(from.curves, from.curves + size_t(std::min(from.curveCount, kMaxCurves)) * kCurvePoints);
    const std::span<const ZoneModulator> own = zoneModulators(from, zone);
    add(zone, own.data(), int(own.size()), zoneStages(from, zone), zoneFlexSources(from, zone));
}

void PresetZones::addAll(const Preset& from)
{
    for (int i = 0; from.zones && i < from.zoneCount; ++i)
        add(from, from.zones[i]);
}

namespace {

// A vector's entries in a new[] array the preset owns; null when there are
// none.
template <typename T>
T* ownedCopy(const std::vector<T>& from, size_t count)
{
    if (count == 0)
        return nullptr;
    // The () value-initialises the array before the copy fills it.
    T* to = new T[count]();
    std::copy(from.begin(), from.begin() + std::ptrdiff_t(count), to);
    return to;
}

} // namespace

namespace {

std::mutex soundFontMutex;
void (*soundFontBuilder)() = nullptr;
bool soundFontZonesSeen = false;
std::atomic<bool> soundFontTablesBuilt{false};

} // namespace

void setSoundFontZoneBuilder(void (*build)())
{
    std::lock_guard lock(soundFontMutex);
    soundFontBuilder = build;
    // Zones noted before any builder was named get their tables built here, once the builder
    // arrives.
    if (build && soundFontZonesSeen && !soundFontTablesBuilt.load(std::memory_order_acquire)) {
        build();
        soundFontTablesBuilt.store(true, std::memory_order_release);
    }
}

void noteSoundFontZones(const Zone* zones, int count)
{
    // Returns without locking once the tables are built or when no zone is a SoundFont zone; a
    // negative count is read as zero.
    if (soundFontTablesBuilt.load(std::memory_order_acquire) || !zones
        || std::none_of(zones, zones + std::max(count, 0), [](const Zone& z) { return z.soundFont != 0; }))
        return;
    std::lock_guard lock(soundFontMutex);
    soundFontZonesSeen = true;
    // The flag is checked again under the lock, so two loaders noting zones at once run the
    // builder only once.
    if (soundFontBuilder && !soundFontTablesBuilt.load(std::memory_order_acquire)) {
        soundFontBuilder();
        soundFontTablesBuilt.store(true, std::memory_order_release);
    }
}

void setPresetZones(Preset& preset, const PresetZones& built)
{
    // Runs before the arrays are set, so the tables exist before the preset's SoundFont zones can
    // play.
    noteSoundFontZones(built.zones.data(), int(built.zones.size()));
    preset.zoneCount = int(built.zones.size());
    preset.zones = ownedCopy(built.zones, built.zones.size());
    preset.modulatorCount = int(built.modulators.size());
    preset.modulators = ownedCopy(built.modulators, built.modulators.size());
    // The division drops a trailing partial curve: points for 2.5 curves give curveCount 2 and
    // copy 2 * kCurvePoints floats.
    preset.curveCount = int(built.curves.size() / kCurvePoints);
    preset.curves = ownedCopy(built.curves, size_t(preset.curveCount) * kCurvePoints);
    preset.stageCount = int(built.stages.size());
    preset.stages = ownedCopy(built.stages, built.stages.size());
    preset.flexSourceCount = int(built.flexSources.size());
    preset.flexSources = ownedCopy(built.flexSources, built.flexSources.size());
}

void freePresetZones(Preset& preset)
{
    // Each pointer is nulled and each count zeroed, so a second call deletes only null pointers,
    // which does nothing.
    delete[] preset.zones;
    delete[] preset.modulators;
    delete[] preset.curves;
    preset.curves = nullptr;
    preset.curveCount = 0;
    delete[] preset.stages;
    preset.stages = nullptr;
    preset.stageCount = 0;
    delete[] preset.flexSources;
    preset.zones = nullptr;
    preset.zoneCount = 0;
    preset.modulators = nullptr;
    preset.modulatorCount = 0;
    preset.flexSources = nullptr;
    preset.flexSourceCount = 0;
}

} // namespace tv
