// What the block path tells the editor about the block it just rendered,
// as atomics: the editor's thread reads these and never the voice slots or
// the part records the audio thread is writing.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/Part.h"
#include "render/RenderContext.h"

namespace tv {

struct BlockSummary {
    std::atomic<int> voices{0};              // active voice slots
    std::atomic<uint32_t> partsSounding{0};  // bit k: part k has an active voice
    std::atomic<uint32_t> partsKeyDown{0};   // bit k: part k's last note event was a note-on
    std::atomic<uint64_t> keys[kMidiParts][2] = {}; // keys each part sounds, 128 bits
    std::atomic<float> load{0};              // processing load, share of real time
    // Peak magnitude per output channel since the editor last took it (the
    // editor takes it with exchange(0)); kept only while a level meter shows.
    std::atomic<float> peaks[kRenderOutputs] = {};

    bool partSounds(int part) const
    {
        return part >= 0 && part < kMidiParts && (partsSounding.load(std::memory_order_relaxed) >> part) & 1;
    }
    bool keySounds(int part, int key) const
    {
        if (part < 0 || part >= kMidiParts || key < 0 || key > 127)
            return false;
        return (keys[part][key >> 6].load(std::memory_order_relaxed) >> (key & 63)) & 1;
    }
};

} // namespace tv
