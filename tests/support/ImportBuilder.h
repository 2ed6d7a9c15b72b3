// Import tables built by hand, the way a SoundFont importer fills them.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "samples/ImportTables.h"

namespace tv::test {

// Fills ImportTables step by step. Each adder returns the new entry's index. Presets find their
// layers, and layers their zones, through text lists of hex indices appended in the order of
// creation.
class ImportBuilder {
public:
    ImportTables tables;

    // A 16-bit mono sample header of `frames` frames.
    int sample(const char* name, uint32_t frames = 1000, uint32_t offset = 0)
    {
        ImportSample s;
        std::snprintf(s.name, sizeof s.name, "%s", name);
        std::snprintf(s.name2, sizeof s.name2, "%s (stereo)", name);
        s.dataOffset = offset;
        // Two bytes per 16-bit mono frame, so 1000 frames give 2000 bytes.
        s.dataBytes = frames * 2;
        s.bits = 16;
        s.formatTag = 1;
        s.channels = 1;
        s.sampleRate = 44100;
        s.rootKey = 60;
        tables.samples.push_back(s);
        return int(tables.samples.size()) - 1;
    }

    // Makes two samples the left and right halves of one pair.
    void link(int left, int right)
    {
        // Link indices are stored one-based. Linking samples 0 and 1 gives the left half linkIndex
        // 2 and the right half linkIndex 1.
        tables.samples[size_t(left)].linkType = 4;
        tables.samples[size_t(left)].linkIndex = uint16_t(right + 1);
        tables.samples[size_t(right)].linkType = 2;
        tables.samples[size_t(right)].linkIndex = uint16_t(left + 1);
    }

    int preset(const char* name, int bank = 0, int program = 0)
    {
        ImportPreset p;
        std::snprintf(p.name, sizeof p.name, "%s", name);
        p.bank = uint16_t(bank);
        p.program = uint16_t(program);
        tables.presets.push_back(p);
        return int(tables.presets.size()) - 1;
    }

    int layer(int preset)
    {
        tables.layers.emplace_back();
        const int index = int(tables.layers.size()) - 1;
        char entry[8];
        // Four hex digits and a space: layer 10 adds "000a ". Zones use eight digits, so zone 10
        // adds "0000000a ".
        std::snprintf(entry, sizeof entry, "%04x ", index);
        tables.presets[size_t(preset)].layerList += entry;
        return index;
    }

    int zone(int layer, int sample)
    {
        ImportZone z;
        z.sampleIndex = uint16_t(sample);
        tables.zones.push_back(z);
        const int index = int(tables.zones.size()) - 1;
        char entry[12];
        std::snprintf(entry, sizeof entry, "%08x ", index);
        tables.layers[size_t(layer)].zoneList += entry;
        return index;
    }

    ImportZone& z(int index) { return tables.zones[size_t(index)]; }

    // Writes the amount and flags it as set; layerGen does the same with a 16-bit integer amount.
    void gen(int zone, int generator, float value)
    {
        tables.zones[size_t(zone)].amounts[generator] = value;
        tables.zones[size_t(zone)].set[generator] = 1;
    }

    void layerGen(int layer, int generator, int16_t value)
    {
        tables.layers[size_t(layer)].amounts[generator] = value;
        tables.layers[size_t(layer)].set[generator] = 1;
    }

    // Packs the low value plus 256 times the high value: range(36, 60) gives 36 + 15360 = 15396.
    static float range(int low, int high) { return float(low + 256 * high); }
};

} // namespace tv::test
