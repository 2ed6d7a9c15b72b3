#include "render/RenderContext.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace tv {

namespace {

template <typename T>
T* alignedArray(size_t count)
{
    const size_t bytes = (count * sizeof(T) + 31) & ~size_t(31);
    void* p = std::aligned_alloc(32, bytes);
    if (p)
        std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

} // namespace

RenderContext::~RenderContext()
{
    release();
}

void RenderContext::release()
{
    // The per-voice arrays are the first batch row's (see resize).
    for (void* p : {static_cast<void*>(gainLeft), static_cast<void*>(gainRight), static_cast<void*>(lfoIndex),
                    static_cast<void*>(filterScratch), static_cast<void*>(filterScratch2)})
        std::free(p);
    for (float*& b : outputBuffers) {
        std::free(b);
        b = nullptr;
    }
    for (VoiceRows& r : rows) {
        for (void* p : {static_cast<void*>(r.positions), static_cast<void*>(r.fractions),
                        static_cast<void*>(r.lfoValues), static_cast<void*>(r.outLeft), static_cast<void*>(r.outRight),
                        static_cast<void*>(r.cutoffIndex), static_cast<void*>(r.resonanceIndex)})
            std::free(p);
        r = VoiceRows{};
    }
    own_ = VoiceRows{};
    positions = nullptr;
    fractions = outLeft = outRight = gainLeft = gainRight = lfoValues = filterScratch = filterScratch2 = nullptr;
    lfoIndex = cutoffIndex = resonanceIndex = nullptr;
    capacity_ = 0;
}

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
    std::swap(capacity_, other.capacity_);
}

bool RenderContext::resize(int blockSize)
{
    if (blockSize == capacity_)
        return true;
    release();
    const size_t n = size_t(blockSize) + 32;
    // The filter holds its coefficients for eight frames: one index each.
    const size_t groups = size_t(blockSize) / 8 + 8;
    gainLeft = alignedArray<float>(n);
    gainRight = alignedArray<float>(n);
    lfoIndex = alignedArray<int32_t>(n);
    filterScratch = alignedArray<float>(n);
    filterScratch2 = alignedArray<float>(n);
    bool ok = gainLeft && gainRight && lfoIndex && filterScratch && filterScratch2;
    for (float*& b : outputBuffers) {
        b = alignedArray<float>(n);
        ok = ok && b;
    }
    for (VoiceRows& r : rows) {
        r.positions = alignedArray<int32_t>(n);
        r.fractions = alignedArray<float>(n);
        r.lfoValues = alignedArray<float>(n);
        r.outLeft = alignedArray<float>(n);
        r.outRight = alignedArray<float>(n);
        r.cutoffIndex = alignedArray<int32_t>(groups);
        r.resonanceIndex = alignedArray<int32_t>(groups);
        ok = ok && r.positions && r.fractions && r.lfoValues && r.outLeft && r.outRight && r.cutoffIndex &&
             r.resonanceIndex;
    }
    // A voice rendered on its own uses the first row: a batch and a single
    // voice never render at once on one context.
    own_ = rows[0];
    useRows(own_);
    if (!ok) {
        release();
        return false;
    }
    capacity_ = blockSize;
    return true;
}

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
