// The kernel family on AVX2's eight lanes. This unit alone is compiled with
// -mavx2 (and without fused multiply-adds, which would round differently);
// the selection in Kernels.cpp calls into it only on processors that have
// AVX2. Everything it defines but the one entry point has internal linkage
// or lives in tv::simd::avx2 (see SimdTarget.h).

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/Voice.h"
#include "model/Sample.h"
#include "render/KernelVariants.h"
#include "render/RenderContext.h"
#include "render/Simd8.h"
#include "samples/DiskStream.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "KernelsAvx2.cpp must be compiled with -mavx2 -mno-fma"
#endif

namespace tv {

namespace {

#include "render/KernelFamily.inl"

} // namespace

Kernel avx2::familyMember(int quality, bool streamed, bool fastPath, const Voice& voice)
{
    return fastPath ? tv::familyMember<simd::Lanes8, true>(quality, streamed, voice)
                    : tv::familyMember<simd::Lanes8, false>(quality, streamed, voice);
}

} // namespace tv
