// The filters of several mono voices at once, one voice per vector lane.
//
// A mono voice's recursion is one chain of dependent operations; run side by
// side in the lanes of a register, four or eight chains cost little more
// than one. Each voice gets exactly the floats its own filter gives it.
#pragma once

#include <cstdint>

#include "render/KernelVariants.h"

namespace tv {

class RenderContext;
struct Voice;
struct VoiceRows;

// Added with alternating sign to every output of the filter so that a
// decaying recursion settles on a tiny square wave instead of sinking into
// denormal numbers.
constexpr float kFilterDenormalGuard = 4.5e-13f;

// One voice's part of a lane-parallel run, at the start of a group of eight
// frames.
struct WideFilterVoice {
    float* io;                // its frames, filtered in place
    float* state;             // x[n-1], x[n-2], y[n-1], y[n-2], carried on
    const int32_t* cutoff;    // table indexes, one per group
    const int32_t* resonance; //
    bool held;                // the same indexes in every group
};

// `groups` groups of eight frames of `count` voices; at most four voices on
// SSE2 and eight on AVX2 (only where avx2Available()).
namespace sse2 {
void filterGroups(const WideFilterVoice* voices, int count, int groups);
}
namespace avx2 {
void filterGroups(const WideFilterVoice* voices, int count, int groups);
}

// Up to kBatchVoices mono filtered voices, each on the outLeft of its rows
// for its own number of frames, with the indexes left in those rows, on the
// lanes of the given variant whatever their number (tests pin the variant
// down; the renderer calls filterMonoVoices in Stages.h). AVX2 where
// avx2Available() is false runs on SSE2's lanes.
void filterMonoVoicesOn(KernelVariant variant, RenderContext& context, Voice* const* voices,
                        const VoiceRows* const* rows, const int* counts, int count);

} // namespace tv
