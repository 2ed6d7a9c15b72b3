// The mono filter over a lane policy `L` (four SSE2 lanes or eight AVX2
// lanes), one voice per lane, compiled once per instruction set.
//
// Included inside an anonymous namespace of tv, after render/Tables.h,
// render/WideFilter.h and the lane policy's definition, so that everything
// here has internal linkage and an AVX2 copy can never stand in for the SSE2
// one at link time. The policy (simd::Lanes4 or simd::Lanes8) gives
// `lanes`, the vector type `F` with + - *, `splat`, `negate`, `loadAligned`
// and `storeAligned`, and `loadFour`/`storeFour`, which turn four frames of
// each lane's row into four vectors of one frame each and back.
//
// For every voice this computes the floats of the four-frame form of the
// one-voice filter (see QuadCoefficients and quad in Filter.cpp), operation
// for operation, but for one thing. That form runs the feed-forward part b
// through the impulse response within a four with its register shifted
// across, so that the first frames add products of h1..h3 with zero:
//     B[0] = (b0 + h1 0) + (h2 0 + h3 0)
//     B[1] = (b1 + h1 b0) + (h2 0 + h3 0)
//     B[2] = (b2 + h1 b1) + (h2 b0 + h3 0)
// Here those zeros are left out, which changes no float. A sum is -0 only
// when both its terms are, and x + 0 of either sign is x for every x but
// -0. Every b ends with the denormal guard, a nonzero term, so no b is -0,
// and neither is any sum whose first term is b0, b1 or b2; the zeros added
// to those sums therefore leave them alone. In B[2], h2 b0 + h3 0 and
// h2 b0 differ at most in the sign of a zero, which b2 + h1 b1, not -0,
// then absorbs. (h1..h3 are finite, so their products with zero are zeros.)

// Every lane's factors of the four-frame form, derived from its table entry
// (c0, c2, c3; c1 is 2 c0) with the operations QuadCoefficients spells, so that every
// lane rounds alike: the impulse response h1..h3 is g1..g3, the factors of
// the previous two outputs are p = g1..g4 and q.
template <typename L>
struct WideCoefficients {
    using F = typename L::F;
    F c0, c1, g1, g2, g3, g4, q0, q1, q2, q3;

    explicit WideCoefficients(const float* const* entries)
    {
        // Four floats from each entry: its three and what follows, unused.
        F k[4];
        L::loadFour(entries, 0, k);
        c0 = k[0];
        c1 = c0 + c0;
        const F c2 = k[1], c3 = k[2];
        const F minusC2 = L::negate(c2), minusC3 = L::negate(c3);
        g1 = minusC2;
        g2 = minusC2 * g1 - c3;
        g3 = minusC2 * g2 - c3 * g1;
        g4 = minusC2 * g3 - c3 * g2;
        q0 = minusC3;
        q1 = minusC3 * g1;
        q2 = minusC3 * g2;
        q3 = minusC3 * g3;
    }
};

// The entry filterEntryAt gives, read here rather than through that
// inline function, which this unit's instruction set must not share.
inline const float* tableEntry(int row, int column)
{
    row = row < kFirstComputedRow ? kFirstComputedRow : row > kLastComputedRow ? kLastComputedRow : row;
    return detail::filterTable.entries[column][row - kFirstComputedRow];
}

template <typename L>
void wideFilterGroups(const WideFilterVoice* given, int count, int groups)
{
    using F = typename L::F;
    constexpr int W = L::lanes;

    // Lanes without a voice of their own run a copy of the first voice: the
    // same floats from the same inputs, stored to the same places, so the
    // loop needs no test per lane and no spare rows.
    WideFilterVoice voices[W];
    float* rows[W];
    const float* entries[W];
    alignas(32) float state[4][W];
    unsigned moving = 0;
    for (int l = 0; l < W; ++l) {
        voices[l] = given[l < count ? l : 0];
        rows[l] = voices[l].io;
        entries[l] = tableEntry(voices[l].cutoff[0], voices[l].resonance[0]);
        for (int s = 0; s < 4; ++s)
            state[s][l] = voices[l].state[s];
        if (!voices[l].held)
            moving |= 1u << l;
    }
    F xm1 = L::loadAligned(state[0]), xm2 = L::loadAligned(state[1]);
    F ym1 = L::loadAligned(state[2]), ym2 = L::loadAligned(state[3]);
    const F plus = L::splat(kFilterDenormalGuard), minus = L::splat(-kFilterDenormalGuard);
    WideCoefficients<L> k(entries);

    for (int g = 0; g < groups; ++g) {
        // Deriving every lane's factors anew, when any lane's entry changed,
        // costs less than patching the lanes that did.
        if (moving && g > 0) {
            bool changed = false;
            for (int l = 0; moving >> l; ++l) {
                if (!((moving >> l) & 1))
                    continue;
                const float* entry = tableEntry(voices[l].cutoff[g], voices[l].resonance[g]);
                changed = changed || entry != entries[l];
                entries[l] = entry;
            }
            if (changed)
                k = WideCoefficients<L>(entries);
        }
        const F c0 = k.c0, c1 = k.c1, h1 = k.g1, h2 = k.g2, h3 = k.g3;
        const F p0 = k.g1, p1 = k.g2, p2 = k.g3, p3 = k.g4;
        const F q0 = k.q0, q1 = k.q1, q2 = k.q2, q3 = k.q3;

        for (int at = 8 * g; at < 8 * g + 8; at += 4) {
            F x[4];
            L::loadFour(rows, at, x);
            // The feed-forward part: c0 (x[n] + x[n-2]) + c1 x[n-1] + guard.
            const F f0 = (c0 * (x[0] + xm2) + c1 * xm1) + plus;
            const F f1 = (c0 * (x[1] + xm1) + c1 * x[0]) + minus;
            const F f2 = (c0 * (x[2] + x[0]) + c1 * x[1]) + plus;
            const F f3 = (c0 * (x[3] + x[1]) + c1 * x[2]) + minus;
            // Run through the impulse response within the four.
            const F r1 = f1 + h1 * f0;
            const F r2 = (f2 + h1 * f1) + h2 * f0;
            const F r3 = (f3 + h1 * f2) + (h2 * f1 + h3 * f0);
            F y[4];
            y[0] = f0 + (p0 * ym1 + q0 * ym2);
            y[1] = r1 + (p1 * ym1 + q1 * ym2);
            y[2] = r2 + (p2 * ym1 + q2 * ym2);
            y[3] = r3 + (p3 * ym1 + q3 * ym2);
            L::storeFour(rows, at, y);
            xm1 = x[3];
            xm2 = x[2];
            ym1 = y[3];
            ym2 = y[2];
        }
    }

    L::storeAligned(state[0], xm1);
    L::storeAligned(state[1], xm2);
    L::storeAligned(state[2], ym1);
    L::storeAligned(state[3], ym2);
    for (int l = 0; l < count; ++l)
        for (int s = 0; s < 4; ++s)
            voices[l].state[s] = state[s][l];
}
