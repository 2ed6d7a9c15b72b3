/*
 * Carves every scratch array of a render thread out of one zeroed, 32-byte-aligned allocation and
 * keeps ownership in that single slab. resize builds the slab, release frees it and nulls every
 * pointer into it, and the destructor calls release. swapArrays trades all array pointers together
 * with the slab and capacity, so each context later frees the slab it then holds. useRows points
 * the per-voice array pointers at one batch row.
 */
#include "render/RenderContext.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace tv {

RenderContext::~RenderContext()
{
    release();
}

// Nulling every pointer along with the slab leaves no array pointing into freed memory; capacity 0
// marks the context as holding no arrays.
void RenderContext::release()
{
    std::free(slab_);
    slab_ = nullptr;
    for (float*& b : outputBuffers)
        b = nullptr;
    for (VoiceRows& r : rows)
        r = VoiceRows{};
    own_ = VoiceRows{};
    positions = nullptr;
    fractions = outLeft = outRight = gainLeft = gainRight = lfoValues = filterScratch = filterScratch2 = nullptr;
    lfoIndex = cutoffIndex = resonanceIndex = nullptr;
    capacity_ = 0;
}

// The slab and capacity move with the pointers, so each destructor frees only what its context now
// owns; flags and gains such as steadyGains stay with their context.
void RenderContext::swapArrays(RenderContext& other)
{
    std::swap(positions, other.positions);
    std::swap(fractions, other.fractions);
    std::swap(outLeft, other.outLeft);
    std::swap(outRight, other.outRight);
    std::swap(gainLeft, other.gainLeft);
    std::swap(gainRight, other.gainRight);
    std::swap(lfoValues, other.lfoValues);
    std::swap(lfoIndex, other.lfoIndex);
    std::swap(filterScratch, other.filterScratch);
    std::swap(filterScratch2, other.filterScratch2);
    std::swap(cutoffIndex, other.cutoffIndex);
    std::swap(resonanceIndex, other.resonanceIndex);
    std::swap(outputBuffers, other.outputBuffers);
    std::swap(rows, other.rows);
    std::swap(own_, other.own_);
    std::swap(slab_, other.slab_);
    std::swap(capacity_, other.capacity_);
}

bool RenderContext::resize(int blockSize)
{
    // The same size keeps the existing arrays and their contents.
    if (blockSize == capacity_)
        return true;
    // The old slab goes before the new one is asked for, so a failed allocation leaves the context
    // empty with capacity 0.
    release();
    const size_t n = size_t(blockSize) + 32;
    // The filter holds its coefficients for eight frames: one index each.
    const size_t groups = size_t(blockSize) / 8 + 8;
    // Each array starts on a 32-byte boundary.
    const size_t frameBytes = (n * 4 + 31) & ~size_t(31);
    const size_t groupBytes = (groups * 4 + 31) & ~size_t(31);
    // For a 256-frame block, n is 288, frameBytes is 1152, groups is 40 and groupBytes is 160, so
    // bytes is 85 × 1152 + 16 × 160 = 100480. That is a multiple of 32, as aligned_alloc needs.
    constexpr size_t kFrameArrays = 5 + kRenderOutputs + 5 * kBatchVoices;
    const size_t bytes = kFrameArrays * frameBytes + 2 * kBatchVoices * groupBytes;
    slab_ = std::aligned_alloc(32, bytes);
    if (!slab_)
        return false;
    std::memset(slab_, 0, bytes);
    char* next = static_cast<char*>(slab_);
    const auto take = [&next](size_t size) {
        void* p = next;
        next += size;
        return p;
    };
    // These takes must come to exactly kFrameArrays frame arrays plus two group arrays per row.
    // Every size is a multiple of 32, so each array keeps the alignment.
    gainLeft = static_cast<float*>(take(frameBytes));
    gainRight = static_cast<float*>(take(frameBytes));
    lfoIndex = static_cast<int32_t*>(take(frameBytes));
    filterScratch = static_cast<float*>(take(frameBytes));
    filterScratch2 = static_cast<float*>(take(frameBytes));
    for (float*& b : outputBuffers)
        b = static_cast<float*>(take(frameBytes));
    for (VoiceRows& r : rows) {
        r.positions = static_cast<int32_t*>(take(frameBytes));
        r.fractions = static_cast<float*>(take(frameBytes));
        r.lfoValues = static_cast<float*>(take(frameBytes));
        r.outLeft = static_cast<float*>(take(frameBytes));
        r.outRight = static_cast<float*>(take(frameBytes));
        r.cutoffIndex = static_cast<int32_t*>(take(groupBytes));
        r.resonanceIndex = static_cast<int32_t*>(take(groupBytes));
    }
    // A voice rendered on its own uses the first row: a batch and a single
    // voice never render at once on one context.
    own_ = rows[0];
    useRows(own_);
    capacity_ = blockSize;
    return true;
}

// Only the per-voice arrays move; the gain, LFO index and filter scratch arrays stay shared by
// every row.
void RenderContext::useRows(const VoiceRows& r)
{
    positions = r.positions;
    fractions = r.fractions;
    lfoValues = r.lfoValues;
    outLeft = r.outLeft;
    outRight = r.outRight;
    cutoffIndex = r.cutoffIndex;
    resonanceIndex = r.resonanceIndex;
}

} // namespace tv
