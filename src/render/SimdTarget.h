// The namespace the lane types and everything written over them live in,
// named for the instruction set the translation unit is compiled for.
//
// The AVX2 units are compiled with -mavx2 and include the same headers as
// the rest: an inline function defined in both would have one name and two
// encodings, and the linker keeps either. Inside tv::simd::sse2 or
// tv::simd::avx2 (an inline namespace, so code names neither) the two are
// different functions, and a call from an SSE2 unit can never land on a
// copy with AVX encodings.
#pragma once

#if defined(__AVX2__)
#define TV_SIMD_TARGET avx2
#else
#define TV_SIMD_TARGET sse2
#endif
