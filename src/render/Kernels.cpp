#include "render/Kernels.h"

#include <cpuid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/Voice.h"
#include "model/Sample.h"
#include "render/KernelVariants.h"
#include "render/RenderContext.h"
#include "render/Simd4.h"
#include "samples/DiskStream.h"

namespace tv {

namespace {

#include "render/KernelFamily.inl"

// What nothing plays (streamed 8-bit samples, split planes of other
// encodings, a voice with neither memory nor stream) is silent, and the voice
// is left as it is.
void silentKernel(RenderContext& context, Voice&, int count)
{
    for (int i = 0; i < count; ++i)
        context.outLeft[i] = 0.0f;
    for (int i = 0; i < count; ++i)
        context.outRight[i] = 0.0f;
}

// Asked of the processor itself rather than through the compiler runtime's
// feature table, which not every toolchain's runtime fills the same way: the
// AVX2 instructions, and the system saving the 256-bit registers.
bool detectAvx2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx))
        return false;
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    constexpr unsigned kSseAndAvxState = 0x6;
    if ((xcrLow & kSseAndAvxState) != kSseAndAvxState)
        return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    constexpr unsigned kAvx2 = 1u << 5;
    return (ebx & kAvx2) != 0;
}

// Decided before main: the audio thread only ever reads it.
const bool kHasAvx2 = detectAvx2();

} // namespace

bool avx2Available()
{
    return kHasAvx2;
}

bool readersRunning(const StreamReaders* readers)
{
    return readers->running();
}

Kernel selectKernelVariant(KernelVariant variant, bool fastPath, int quality, const Voice& voice)
{
    // The engine only knows three modes; anything else plays as Normal.
    const int q = (quality == kQualityHigh || quality == kQualityMedium) ? quality : kQualityNormal;
    const bool streamed = voice.streamed != 0 && voice.stream != nullptr;
    // A voice left without its sample's memory and without a stream has
    // nothing to read from.
    if (!streamed && (!voice.data || (voice.splitStereo && !voice.dataRight)))
        return &silentKernel;
    Kernel kernel = nullptr;
    if (variant == KernelVariant::avx2 && kHasAvx2)
        kernel = avx2::familyMember(q, streamed, fastPath, voice);
    else
        kernel = fastPath ? familyMember<simd::Lanes4, true>(q, streamed, voice)
                          : familyMember<simd::Lanes4, false>(q, streamed, voice);
    return kernel ? kernel : &silentKernel;
}

Kernel selectKernel(int quality, const Voice& voice)
{
    return selectKernelVariant(kHasAvx2 ? KernelVariant::avx2 : KernelVariant::sse2, true, quality, voice);
}

void advanceOnly(RenderContext& context, Voice& voice, int count)
{
    StreamCursor cursor(voice);
    for (int i = 0; i < count; ++i)
        cursor.absolute(context.positions[i]);
    cursor.finish(context.positions[count], context.fractions[count]);
}

} // namespace tv
