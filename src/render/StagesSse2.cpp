// The table-reading stages on SSE2's four lanes, the baseline every x86-64
// processor has.

#include <cstdint>

#include "render/Simd4.h"
#include "render/StageVariants.h"
#include "render/Tables.h"

namespace tv {

namespace {

#include "render/StageFamily.inl"

using Lanes = simd::Lanes4;

} // namespace

// Each SSE2 entry point passes its arguments unchanged to the template from StageFamily.inl,
// instantiated here on four lanes; the AVX2 unit instantiates the same templates on eight, so the
// two sets differ only in lane count.
void sse2::soundFontPitchFrames(float* ratios, int steadyFrames, int count, const LfoShareParams& vib,
                                const LfoShareParams& mod, bool envOn, float envCents, const ModEnvParams* moving,
                                float limit)
{
    pitchFrames<Lanes>(ratios, steadyFrames, count, vib, mod, envOn, envCents, moving, limit);
}

void sse2::soundFontLevelFrames(float* left, float* right, int from, int to, const LfoShareParams& lfo, bool inTable)
{
    levelFrames<Lanes>(left, right, from, to, lfo, inTable);
}

void sse2::soundFontCutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m, bool steady)
{
    cutoffPoints<Lanes>(cutoffIndex, points, stride, m, steady);
}

void sse2::expWideRow(const int32_t* indexes, float* out, int count)
{
    // Qualified with tv:: because unqualified lookup inside sse2::expWideRow would find this
    // non-template function itself, not the template of that name.
    tv::expWideRow<Lanes>(indexes, out, count);
}

void sse2::decibelFrames(float* left, float* right, int from, int to, const DecibelRun& run)
{
    // The same qualification reaches the decibelFrames template rather than this function.
    tv::decibelFrames<Lanes>(left, right, from, to, run);
}

} // namespace tv
