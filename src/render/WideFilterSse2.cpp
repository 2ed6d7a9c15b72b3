// The lane-parallel mono filter on SSE2's four lanes, the baseline every
// x86-64 processor has.

#include <cstdint>

#include "render/Simd4.h"
#include "render/Tables.h"
#include "render/WideFilter.h"

namespace tv {

namespace {

#include "render/WideFilter.inl"

} // namespace

void sse2::filterGroups(const WideFilterVoice* voices, int count, int groups)
{
    wideFilterGroups<simd::Lanes4>(voices, count, groups);
}

} // namespace tv
