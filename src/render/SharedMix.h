// The mix of the voices of a batch that add into one output pair with
// steady gains, made in one pass over the outputs: each output frame is
// loaded and stored once and takes the voices' values in the jobs' order, so
// every sum is the one the voices' own mixes make one after another.
#pragma once

namespace tv {

struct Voice;

// The shapes a steady mix takes, one loop each: which sides get the voice,
// whether the sustain level is still to be applied, and whether both sides
// get the very same floats (a mono voice with equal gains: one product
// serves both).
enum MixKind { kMixLeft = 1, kMixRight = 2, kMixHeld = 4, kMixSame = 8 };

// One voice's part: each side's frame is in x held x gain x scale, as the
// voice's own mix multiplies them.
struct MixSource {
    Voice* voice;
    const float* inLeft;
    const float* inRight; // a mono voice's is its inLeft
    float gainLeft, gainRight, held, scale;
    int kind;
};

namespace avx2 {
// Frames 0 .. frames - 1 (a multiple of four) of every source added into the
// outputs, which must not overlap; peaks[k] gets source k's peak as the
// meters take it. Only to be called where avx2Available().
void mixSources(const MixSource* sources, int count, int frames, float* left, float* right, float* peaks);
} // namespace avx2

} // namespace tv
