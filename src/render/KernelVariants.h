// The instruction-set variants of the kernel family, for the selection in
// Kernels.cpp and for tests that pin one variant down. Every variant gives
// the same floats; they differ only in how many frames one instruction does.
#pragma once

#include "render/Kernels.h"

namespace tv {

class StreamReaders;

enum class KernelVariant {
    sse2, // four lanes, the baseline every x86-64 processor has
    avx2, // eight lanes
};

// Whether this processor runs the AVX2 variant; found out once.
bool avx2Available();

// The kernel of one variant; `fastPath` false makes resident kernels test
// every frame, as they do for blocks reaching past the data. Asking for AVX2
// where avx2Available() is false gives the SSE2 kernel.
Kernel selectKernelVariant(KernelVariant variant, bool fastPath, int quality, const Voice& voice);

namespace avx2 {
// The AVX2 member (null: nothing plays); quality is 0, 1 or 2 and the voice
// has something to read from. Only to be called where avx2Available().
Kernel familyMember(int quality, bool streamed, bool fastPath, const Voice& voice);
} // namespace avx2

// StreamReaders::running, out of line: the AVX2 translation unit calls no
// inline function it shares with the rest of the program.
bool readersRunning(const StreamReaders* readers);

} // namespace tv
