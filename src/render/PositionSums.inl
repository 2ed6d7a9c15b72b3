// The running sums of positions of several voices side by side, one voice
// per lane, written once over a lane policy `V` (simd::Lanes4 or
// simd::Lanes8) and compiled once per instruction set, in RenderVoice.cpp
// and PositionLanesAvx2.cpp.
//
// Included inside an anonymous namespace of tv after the lane policy's
// header, so that everything here has internal linkage: an AVX2 copy can
// never stand in for the SSE2 one at link time.

template <typename V>
struct LaneSums {
    using F = typename V::F;
    using I = typename V::I;
    static constexpr int W = V::lanes;

    // Each lane's rows.
    float* fractions[W];
    int32_t* positions[W];
    // Each lane's position before the next frame.
    F sum;
    // Added to the whole frames (a resident voice's position, or 0).
    I base[W];
    // Each lane's ratio, read instead of the rows when no lane's ratio moves
    // within the block.
    F steady;

    // Frames i .. i + W - 1: each lane's row of ratios becomes the running
    // sums before those frames, split into whole frames (plus base) and the
    // fractions that stay.
    template <bool Steady>
    [[gnu::always_inline]] void step(int i)
    {
        F ratio[W];
        for (int j = 0; j < W; ++j) {
            if constexpr (Steady)
                ratio[j] = steady;
            else
                ratio[j] = V::load(fractions[j] + i);
        }
        if constexpr (!Steady)
            V::transpose(ratio);
        // at[j]: every lane's sum before frame i + j.
        F at[W];
        for (int j = 0; j < W; ++j) {
            at[j] = sum;
            sum = sum + ratio[j];
        }
        V::transpose(at);
        for (int lane = 0; lane < W; ++lane) {
            const I whole = V::truncate(at[lane]); // toward zero
            V::store(positions[lane] + i, whole + base[lane]);
            V::store(fractions[lane] + i, at[lane] - V::toFloat(whole));
        }
    }
};
