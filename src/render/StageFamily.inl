// The table-reading stages (see StageVariants.h), written once over a lane
// policy `V` (simd::Lanes4 or simd::Lanes8) and compiled once per
// instruction set, in StagesSse2.cpp and StagesAvx2.cpp.
//
// Included inside an anonymous namespace of tv, after render/StageVariants.h,
// render/Tables.h and the lane policy's header, so that everything here has
// internal linkage: an AVX2 copy can never stand in for the SSE2 one at link
// time. For the same reason it calls no inline function of Tables.h or of
// the standard library.
//
// Every lane rounds as the one-frame forms do, operation for operation, so
// every width gives every frame the same float. Each stage's lanes are
// frames of one block: lane j of a group starting at frame i is frame i + j.

inline const float* expTableCentre()
{
    return detail::expTable + kExpTableHalf;
}

// Rounded to nearest through a positive offset, so that truncation rounds.
constexpr float kStepsOffset = 8388608.0f / 4;

template <typename V>
typename V::I tableSteps(typename V::F x)
{
    return V::truncate(x + V::splat(kStepsOffset + 0.5f)) - V::splat(int32_t(kStepsOffset));
}

// expWideAt for a vector of indexes, entry for entry the same floats. The
// split into octaves and the rest is exact in float: every number involved
// is an integer below 2^24. The first quotient is off by at most one either
// way, which one correction step puts right.
template <typename V>
typename V::F expWideAt(typename V::I k)
{
    using F = typename V::F;
    using I = typename V::I;
    constexpr int kOctaves = 200;
    k = V::min(V::max(k, V::splat(int32_t(-kOctaves * 50000))), V::splat(int32_t(120 * 50000)));
    // n = k + 200 octaves lies in [0, 16e6].
    const F n = V::toFloat(k + V::splat(int32_t(kOctaves * 50000)));
    const F steps = V::splat(50000.0f);
    F q = V::toFloat(V::truncate(n * V::splat(1.0f / 50000.0f)));
    F r = n - q * steps;
    const F negative = V::lessThan(r, V::zero());
    const F full = V::notLessThan(r, steps);
    const F one = V::splat(1.0f);
    q = (q - V::keepWhere(negative, one)) + V::keepWhere(full, one);
    r = (r + V::keepWhere(negative, steps)) + V::keepWhere(full, V::zero() - steps);
    const I whole = V::truncate(q) - V::splat(int32_t(kOctaves));
    const I exponent = V::max(whole, V::splat(int32_t(-126)));
    const F scale = V::bitsAsFloat(V::template shiftLeft<23>(exponent + V::splat(int32_t(127))));
    return scale * V::gather(expTableCentre(), V::truncate(r));
}

// The LFOs' triangle: 0 at phase 0, 1 at a quarter, 0 at a half, -1 at
// three quarters. Phases are never negative, so truncation takes their whole
// cycles off.
template <typename V>
typename V::F triangle(typename V::F phase)
{
    using F = typename V::F;
    F q = phase + V::splat(0.25f);
    q = q - V::toFloat(V::truncate(q));
    const F d = q - V::splat(0.5f);
    return V::splat(1.0f) - V::splat(4.0f) * V::max(d, V::negate(d));
}

// Whether one LFO's share reaches the group of frames from i.
template <typename V>
bool reaches(const LfoShareParams& lfo, int i, int count)
{
    return lfo.begin < count && i + V::lanes - 1 >= lfo.begin;
}

// The frames from i of one LFO's share; lanes before its begin are +0,
// which adds nothing.
template <typename V>
typename V::F shareAt(const LfoShareParams& lfo, int i)
{
    using F = typename V::F;
    const typename V::I since = V::framesFrom(i - lfo.begin);
    const F value = lfo.depth * triangle<V>(V::splat(lfo.phase) + V::toFloat(since) * V::splat(lfo.step));
    return V::keepWhere(V::greaterThan(since, V::splat(int32_t(-1))), value);
}

// convexRise (engine/Voice.h) in every lane, operation for operation.
template <typename V>
typename V::F convexRise(typename V::F x)
{
    using F = typename V::F;
    const typename V::I bits = V::floatBits(x);
    const F octaves = V::toFloat(V::template shiftRightLogical<23>(bits) - V::splat(int32_t(127)));
    const F m = V::bitsAsFloat(V::bitOr(V::bitAnd(bits, V::splat(int32_t(0x7fffff))), V::splat(int32_t(0x3f800000))));
    const F one = V::splat(1.0f);
    const F s = V::divide(m - one, m + one);
    const F s2 = s * s;
    const F series = s
        * (V::splat(2.88539008f)
           + s2
               * (V::splat(0.961796694f)
                  + s2 * (V::splat(0.577078016f) + s2 * (V::splat(0.412198583f) + s2 * V::splat(0.320598898f)))));
    const F y = one + V::splat(0.125429165f) * (octaves + series);
    return V::max(y, V::zero());
}

// modEnvLevelAt (engine/Voice.h) in every lane, operation for operation;
// the comparisons keep the scalar's choices, NaN included.
template <typename V>
typename V::F modEnvLevel(const ModEnvParams& e, typename V::I frame)
{
    using F = typename V::F;
    const F zero = V::zero(), one = V::splat(1.0f);
    const F attack = V::toFloat(frame - V::splat(int32_t(e.start))) * V::splat(e.attackStep);
    const F decay = V::toFloat(frame - V::splat(int32_t(e.decayStart))) * V::splat(e.decayStep);
    const F a = convexRise<V>(V::min(one, V::max(zero, attack)));
    const F d = V::min(one, V::max(zero, decay));
    const F level = a * (one - V::splat(1.0f - e.sustain) * d);
    const F release =
        V::splat(e.releaseLevel) - V::toFloat(frame - V::splat(int32_t(e.releaseStart))) * V::splat(e.releaseStep);
    return V::min(level, V::max(zero, release));
}

// The table's entries for frames [from, to) a group at a time, as far as
// whole groups go; returns where they end. `indexAt(i)` gives the indexes of
// the group from frame i, `use(i, entries)` takes their entries. Indexes
// first and lookups after, a chunk at a time: in one pass each group's
// lookups wait behind its long run of arithmetic, more than the processor
// overlaps.
template <typename V, typename IndexAt, typename Use>
int lookUpInChunks(int from, int to, IndexAt&& indexAt, Use&& use)
{
    constexpr int kChunk = 64;
    alignas(32) int32_t indexes[kChunk];
    int i = from;
    while (to - i >= V::lanes) {
        const int n = (to - i < kChunk ? to - i : kChunk) & ~(V::lanes - 1);
        for (int j = 0; j < n; j += V::lanes)
            V::storeAligned(indexes + j, indexAt(i + j));
        for (int j = 0; j < n; j += V::lanes)
            use(i + j, V::gather(expTableCentre(), indexes + j));
        i += n;
    }
    return i;
}

// Multiplies the group of frames from i of both channels by `gain`; right
// may be null.
template <typename V>
void scaleGroup(float* left, float* right, int i, typename V::F gain)
{
    V::store(left + i, V::load(left + i) * gain);
    if (right)
        V::store(right + i, V::load(right + i) * gain);
}

// Multiplies `n` frames from p (fewer than a group) by the lanes of
// `factor`, one frame at a time.
template <typename V>
void scaleTail(float* p, int n, typename V::F factor)
{
    alignas(32) float lanes[V::lanes];
    V::storeAligned(lanes, factor);
    for (int j = 0; j < n; ++j)
        p[j] *= lanes[j];
}

template <typename V>
void scaleTails(float* left, float* right, int i, int n, typename V::F gain)
{
    scaleTail<V>(left + i, n, gain);
    if (right)
        scaleTail<V>(right + i, n, gain);
}

// The table's entries at the first `n` lanes' indexes, read one by one: the
// lanes after them may point anywhere.
template <typename V>
typename V::F expAtFirst(typename V::I k, int n)
{
    alignas(32) int32_t indexes[V::lanes];
    alignas(32) float values[V::lanes] = {};
    V::storeAligned(indexes, k);
    for (int j = 0; j < n; ++j)
        values[j] = expTableCentre()[indexes[j]];
    return V::loadAligned(values);
}

// ---------------------------------------------------------------------------
// The stages.

template <typename V>
void pitchFrames(float* ratios, int steadyFrames, int count, const LfoShareParams& vib, const LfoShareParams& mod,
                 bool envOn, float envCents, const ModEnvParams* moving, float limit)
{
    using F = typename V::F;
    constexpr float kStepsPerCent = kTableSteps / 1200.0f;
    const F env = V::splat(envCents);
    const auto stepsAt = [&](int i) {
        F cents = V::zero();
        if (reaches<V>(vib, i, count))
            cents = cents + shareAt<V>(vib, i);
        if (reaches<V>(mod, i, count))
            cents = cents + shareAt<V>(mod, i);
        if (moving)
            cents = cents + envCents * modEnvLevel<V>(*moving, V::framesFrom(moving->elapsed + i));
        else if (envOn)
            cents = cents + env;
        return tableSteps<V>(V::max(V::splat(-limit), V::min(V::splat(limit), cents * kStepsPerCent)));
    };
    // Before the first LFO starts, a steady envelope moves every ratio alike.
    if (steadyFrames > 0) {
        const float ratio = expTableCentre()[V::firstInt(stepsAt(0))];
        if (ratio != 1.0f)
            for (int i = 0; i < steadyFrames; ++i)
                ratios[i] *= ratio;
    }
    const int i = lookUpInChunks<V>(steadyFrames, count, stepsAt,
                                    [&](int at, F factor) { V::store(ratios + at, V::load(ratios + at) * factor); });
    if (i < count)
        scaleTail<V>(ratios + i, count - i, expAtFirst<V>(stepsAt(i), count - i));
}

template <typename V>
void levelFrames(float* left, float* right, int from, int to, const LfoShareParams& lfo, bool inTable)
{
    using F = typename V::F;
    const auto stepsAt = [&](int i) { return tableSteps<V>(V::zero() + shareAt<V>(lfo, i)); };
    if (!inTable) {
        int i = from;
        for (; i + V::lanes <= to; i += V::lanes)
            scaleGroup<V>(left, right, i, expWideAt<V>(stepsAt(i)));
        if (i < to)
            scaleTails<V>(left, right, i, to - i, expWideAt<V>(stepsAt(i)));
        return;
    }
    const int i = lookUpInChunks<V>(from, to, stepsAt, [&](int at, F gain) { scaleGroup<V>(left, right, at, gain); });
    if (i < to)
        scaleTails<V>(left, right, i, to - i, expAtFirst<V>(stepsAt(i), to - i));
}

template <typename V>
void cutoffPoints(int32_t* cutoffIndex, int points, int stride, const CutoffModulation& m, bool steady)
{
    using F = typename V::F;
    using I = typename V::I;
    // A table index stands for the square root of the cutoff frequency:
    // cents count half.
    constexpr float kStepsPerCent = kTableSteps / 2400.0f;
    const int lfoBegin = m.lfoStart > 0 ? m.lfoStart : 0;
    const I strides = V::strides(stride);
    const auto factorAt = [&](I frame) {
        F cents = V::splat(m.envCents) * modEnvLevel<V>(m.env, frame + V::splat(int32_t(m.env.elapsed)));
        const F lfo = V::splat(m.lfoCents)
            * triangle<V>(V::splat(m.phase) + V::toFloat(frame - V::splat(int32_t(lfoBegin))) * V::splat(m.step));
        cents = cents + V::keepWhere(V::greaterThan(frame, V::splat(int32_t(m.lfoStart - 1))), lfo);
        return expWideAt<V>(tableSteps<V>(cents * kStepsPerCent));
    };
    const auto rowsOf = [&](const int32_t* base, F factor) {
        const F index = V::toFloat(V::load(base)) * factor;
        return V::truncate(V::max(V::zero(), V::min(V::splat(float(kCutoffRows - 1)), index)));
    };
    // Where the modulation holds still every point takes one factor,
    // worked out once.
    const F steadyFactor = steady ? factorAt(V::splat(int32_t(0))) : V::zero();
    const auto factorFrom = [&](int j) {
        return steady ? steadyFactor : factorAt(V::splat(int32_t(j * stride)) + strides);
    };
    int j = 0;
    for (; j + V::lanes <= points; j += V::lanes)
        V::store(cutoffIndex + j, rowsOf(cutoffIndex + j, factorFrom(j)));
    if (j < points) {
        alignas(32) int32_t lanes[V::lanes] = {};
        for (int lane = 0; lane < points - j; ++lane)
            lanes[lane] = cutoffIndex[j + lane];
        V::storeAligned(lanes, rowsOf(lanes, factorFrom(j)));
        for (int lane = 0; lane < points - j; ++lane)
            cutoffIndex[j + lane] = lanes[lane];
    }
}

template <typename V>
void expWideRow(const int32_t* indexes, float* out, int count)
{
    for (int i = 0; i + V::lanes <= count; i += V::lanes)
        V::store(out + i, expWideAt<V>(V::load(indexes + i)));
}

template <typename V>
void decibelFrames(float* left, float* right, int from, int to, const DecibelRun& run)
{
    using F = typename V::F;
    const auto indexAt = [&](int i) {
        const F x = V::splat(run.x0) + V::toFloat(V::framesFrom(i - run.origin)) * V::splat(run.step);
        return V::truncate((V::splat(1.0f) - x) * V::splat(run.steps));
    };
    if (!run.oneOctave) {
        const auto gainAt = [&](int i) {
            const F gain = expWideAt<V>(indexAt(i));
            return run.leveled ? V::splat(run.level) * gain : gain;
        };
        int i = from;
        for (; i + V::lanes <= to; i += V::lanes)
            scaleGroup<V>(left, right, i, gainAt(i));
        if (i < to)
            scaleTails<V>(left, right, i, to - i, gainAt(i));
        return;
    }
    const auto restAt = [&](int i) { return indexAt(i) - V::splat(run.base); };
    const auto gainOf = [&](F entries) {
        const F gain = V::splat(run.scale) * entries;
        return run.leveled ? V::splat(run.level) * gain : gain;
    };
    // The arithmetic is short here: looking up as the indexes come does.
    int i = from;
    for (; i + V::lanes <= to; i += V::lanes)
        scaleGroup<V>(left, right, i, gainOf(V::gather(expTableCentre(), restAt(i))));
    if (i < to)
        scaleTails<V>(left, right, i, to - i, gainOf(expAtFirst<V>(restAt(i), to - i)));
}
