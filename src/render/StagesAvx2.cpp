// The table-reading stages on AVX2's eight lanes. Like KernelsAvx2.cpp this
// unit alone is compiled with -mavx2 and without fused multiply-adds, so that
// every lane rounds as the four-lane stages do, frame for frame; all but its
// entry points have internal linkage. The table reads are gathers: eight
// indexes go to memory as one instruction.

#include <immintrin.h>

#include <cstdint>

#include "render/Simd8.h"
#include "render/StageVariants.h"
#include "render/Tables.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "StagesAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/StageFamily.inl"

using Lanes = simd::Lanes8;

} // namespace

void avx2::soundFontPitchFrames(float* ratios, int steadyFrames, int count, const LfoShareParams& vib,
                                const LfoShareParams& mod, bool envOn, float envCents, const ModEnvParams* moving,
                                float limit)
{
    pitchFrames<Lanes>(ratios, steadyFrames, count, vib, mod, envOn, envCents, moving, limit);
}

void avx2::soundFontLevelFrames(float* left, float* right, int from, int to, const LfoShareParams& lfo, bool inTable)
{
    levelFrames<Lanes>(left, right, from, to, lfo, inTable);
}

void avx2::soundFontCutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m, bool steady)
{
    cutoffPoints<Lanes>(cutoffIndex, points, stride, m, steady);
}

void avx2::expWideRow(const int32_t* indexes, float* out, int count)
{
    tv::expWideRow<Lanes>(indexes, out, count);
}

void avx2::decibelFrames(float* left, float* right, int from, int to, const DecibelRun& run)
{
    tv::decibelFrames<Lanes>(left, right, from, to, run);
}

} // namespace tv
