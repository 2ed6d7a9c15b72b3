#include "samples/PresetZones.h"

#include <algorithm>

namespace tv {

void PresetZones::add(const Zone& zone, const ZoneModulator* zoneModulators, int count,
                      const ZoneStages* zoneStages, std::span<const FlexSource> flex)
{
    count = zoneModulators ? std::clamp(count, 0, kMaxZoneModulators) : 0;
    Zone& z = zones.emplace_back(zone);
    z.firstModulator = count ? int(modulators.size()) : 0;
    z.modulatorCount = int16_t(count);
    modulators.insert(modulators.end(), zoneModulators, zoneModulators + count);
    z.stagesIndex = 0;
    if (zoneStages) {
        stages.push_back(*zoneStages);
        z.stagesIndex = int(stages.size());
    }
    const size_t flexCount = std::min(flex.size(), size_t(kMaxFlexSources));
    z.firstFlex = flexCount ? int(flexSources.size()) : 0;
    z.flexCount = int16_t(flexCount);
    flexSources.insert(flexSources.end(), flex.begin(), flex.begin() + std::ptrdiff_t(flexCount));
}

void PresetZones::add(const Preset& from, const Zone& zone)
{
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

void setPresetZones(Preset& preset, const PresetZones& built)
{
    preset.zoneCount = int(built.zones.size());
    preset.zones = built.zones.empty() ? nullptr : new Zone[built.zones.size()]();
    std::copy(built.zones.begin(), built.zones.end(), preset.zones);
    preset.modulatorCount = int(built.modulators.size());
    preset.modulators = built.modulators.empty() ? nullptr : new ZoneModulator[built.modulators.size()]();
    std::copy(built.modulators.begin(), built.modulators.end(), preset.modulators);
    preset.curveCount = int(built.curves.size() / kCurvePoints);
    preset.curves = preset.curveCount ? new float[size_t(preset.curveCount) * kCurvePoints]() : nullptr;
    std::copy(built.curves.begin(), built.curves.begin() + preset.curveCount * kCurvePoints, preset.curves);
    preset.stageCount = int(built.stages.size());
    preset.stages = built.stages.empty() ? nullptr : new ZoneStages[built.stages.size()]();
    std::copy(built.stages.begin(), built.stages.end(), preset.stages);
    preset.flexSourceCount = int(built.flexSources.size());
    preset.flexSources = built.flexSources.empty() ? nullptr : new FlexSource[built.flexSources.size()]();
    std::copy(built.flexSources.begin(), built.flexSources.end(), preset.flexSources);
}

void freePresetZones(Preset& preset)
{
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
