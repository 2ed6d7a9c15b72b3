// The shared mix (see SharedMix.h) over one register width, for inclusion in
// an anonymous namespace. `Lanes` (simd::Lanes4 or simd::Lanes8) gives the
// width's F (with + and *), `lanes`, load, store, splat, keepMagnitude (the
// absolute value the meters use) and peakInto, which moves a four-lane peak
// on by the first frame of every group of four in a register, in frame order.

// Adds one source's frames i .. i + V lanes - 1 to the outputs' registers
// and moves its peak on.
template <typename Lanes, int V, int Kind>
[[gnu::always_inline]] inline void addSource(const MixSource& s, int i, typename Lanes::F* outLeft,
                                             typename Lanes::F* outRight, __m128& peak)
{
    using F = typename Lanes::F;
    constexpr bool left = Kind & kMixLeft, right = Kind & kMixRight;
    const F held = Lanes::splat(s.held), scale = Lanes::splat(s.scale);
    const F gainLeft = Lanes::splat(s.gainLeft), gainRight = Lanes::splat(s.gainRight);
    for (int g = 0; g < V; ++g) {
        const int at = i + Lanes::lanes * g;
        F l = Lanes::splat(0.0f), r = Lanes::splat(0.0f);
        if constexpr (left) {
            F x = Lanes::load(s.inLeft + at);
            if constexpr ((Kind & kMixHeld) != 0)
                x = x * held;
            l = x * gainLeft * scale;
            outLeft[g] = outLeft[g] + l;
        }
        if constexpr (right && (Kind & kMixSame) != 0) {
            r = l;
            outRight[g] = outRight[g] + r;
        } else if constexpr (right) {
            F x = Lanes::load(s.inRight + at);
            if constexpr ((Kind & kMixHeld) != 0)
                x = x * held;
            r = x * gainRight * scale;
            outRight[g] = outRight[g] + r;
        }
        peak = Lanes::peakInto(peak, Lanes::keepMagnitude(l), Lanes::keepMagnitude(r));
    }
}

// Outputs' frames [i, i + V lanes) through every source in order.
template <typename Lanes, int V>
[[gnu::always_inline]] inline void mixSpan(const MixSource* sources, int count, int i, float* left, float* right,
                                           __m128* peaks)
{
    using F = typename Lanes::F;
    F outLeft[V], outRight[V];
    for (int g = 0; g < V; ++g) {
        outLeft[g] = Lanes::load(left + i + Lanes::lanes * g);
        outRight[g] = Lanes::load(right + i + Lanes::lanes * g);
    }
    for (int k = 0; k < count; ++k) {
        const MixSource& s = sources[k];
        switch (s.kind) {
        case kMixLeft:
            addSource<Lanes, V, kMixLeft>(s, i, outLeft, outRight, peaks[k]);
            break;
        case kMixRight:
            addSource<Lanes, V, kMixRight>(s, i, outLeft, outRight, peaks[k]);
            break;
        case kMixLeft | kMixRight:
            addSource<Lanes, V, kMixLeft | kMixRight>(s, i, outLeft, outRight, peaks[k]);
            break;
        case kMixLeft | kMixRight | kMixSame:
            addSource<Lanes, V, kMixLeft | kMixRight | kMixSame>(s, i, outLeft, outRight, peaks[k]);
            break;
        case kMixHeld | kMixLeft:
            addSource<Lanes, V, kMixHeld | kMixLeft>(s, i, outLeft, outRight, peaks[k]);
            break;
        case kMixHeld | kMixRight:
            addSource<Lanes, V, kMixHeld | kMixRight>(s, i, outLeft, outRight, peaks[k]);
            break;
        case kMixHeld | kMixLeft | kMixRight:
            addSource<Lanes, V, kMixHeld | kMixLeft | kMixRight>(s, i, outLeft, outRight, peaks[k]);
            break;
        default:
            addSource<Lanes, V, kMixHeld | kMixLeft | kMixRight | kMixSame>(s, i, outLeft, outRight, peaks[k]);
            break;
        }
    }
    for (int g = 0; g < V; ++g) {
        Lanes::store(left + i + Lanes::lanes * g, outLeft[g]);
        Lanes::store(right + i + Lanes::lanes * g, outRight[g]);
    }
}

// From frame `from` on as far as whole registers go; returns the frame it
// stopped at. Spans of four registers keep the outputs' sums in registers
// while every source passes.
template <typename Lanes>
int mixSourcesFrom(const MixSource* sources, int count, int from, int frames, float* left, float* right,
                   __m128* peaks)
{
    constexpr int span = 4 * Lanes::lanes;
    int i = from;
    for (; i + span <= frames; i += span)
        mixSpan<Lanes, 4>(sources, count, i, left, right, peaks);
    for (; i + Lanes::lanes <= frames; i += Lanes::lanes)
        mixSpan<Lanes, 1>(sources, count, i, left, right, peaks);
    return i;
}
