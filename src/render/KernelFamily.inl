// The resampling kernel family, written once over a lane policy `V`
// (simd::Lanes4 or simd::Lanes8) and compiled once per instruction set.
//
// Included inside an anonymous namespace of tv by each translation unit that
// compiles the family, after <cstddef>, <cstdint>, <cstring>, <type_traits>,
// engine/Voice.h, model/Sample.h, render/KernelVariants.h,
// render/RenderContext.h and samples/DiskStream.h, and after the lane
// policy's header. Everything here therefore has internal linkage: a function
// compiled for AVX2 can never stand in for its SSE2 twin at link time. For
// the same reason the code calls no inline function of the standard library,
// whose out-of-line copies the linker would be free to share.

// ---------------------------------------------------------------------------
// Encodings. `read` takes the first byte of one sample and gives its value as
// stored, integers widened to int32; the conversion to float happens a vector
// at a time, rounding as a scalar conversion does.

template <typename T>
T loadAs(const uint8_t* p)
{
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline int smaller(int a, int b)
{
    return a < b ? a : b;
}

struct Unsigned8 {
    using Raw = int32_t;
    static constexpr int width = 1;
    static Raw read(const uint8_t* p) { return int32_t(*p) - 128; }
};

struct Signed16 {
    using Raw = int32_t;
    static constexpr int width = 2;
    static Raw read(const uint8_t* p) { return loadAs<int16_t>(p); }
};

struct Signed24 {
    using Raw = int32_t;
    static constexpr int width = 3;
    // One load with the byte before the sample in the low byte, and an
    // arithmetic shift that drops it and sign-extends bit 23. The byte before
    // is always readable: no point lies closer than two frames to the start of
    // a lead-in, resident or of a stream buffer.
    static Raw read(const uint8_t* p) { return loadAs<int32_t>(p - 1) >> 8; }
};

struct Signed32 {
    using Raw = int32_t;
    static constexpr int width = 4;
    static Raw read(const uint8_t* p) { return loadAs<int32_t>(p); }
};

struct Float32 {
    using Raw = float;
    static constexpr int width = 4;
    static Raw read(const uint8_t* p) { return loadAs<float>(p); }
};

struct Float64 {
    using Raw = double;
    static constexpr int width = 8;
    static Raw read(const uint8_t* p) { return loadAs<double>(p); }
};

// ---------------------------------------------------------------------------
// Layouts: where channel 0 and 1 of a frame lie relative to the plane(s) a
// frame is read from.

enum class LayoutKind { mono, interleaved, split };

template <typename E, LayoutKind K>
struct Layout {
    using Encoding = E;
    static constexpr bool stereo = K != LayoutKind::mono;
    static constexpr bool split = K == LayoutKind::split;
    // Bytes from one frame to the next within a plane.
    static constexpr std::ptrdiff_t step = E::width * (K == LayoutKind::interleaved ? 2 : 1);
};

// ---------------------------------------------------------------------------
// Interpolation, spelled as templates over the value type in the operation
// order of the one-frame formulas. Evaluated over a vector that rounds lane
// for lane as float does, each lane is exactly the one-frame result.

// Two points s0, s1.
struct Linear {
    static constexpr int before = 0;
    static constexpr int points = 2;

    template <typename T>
    [[gnu::always_inline]] static T apply(const T* s, T f)
    {
        return s[0] + (s[1] - s[0]) * f;
    }
};

// Catmull-Rom cubic Hermite over s-1 .. s2.
struct CatmullRom {
    static constexpr int before = 1;
    static constexpr int points = 4;

    template <typename T>
    [[gnu::always_inline]] static T apply(const T* s, T f)
    {
        const T sm1 = s[0], s0 = s[1], s1 = s[2], s2 = s[3];
        const T a = 0.5f * (s1 - sm1);
        const T b = sm1 - 2.5f * s0 + 2.0f * s1 - 0.5f * s2;
        const T c = 1.5f * (s0 - s1) + 0.5f * (s2 - sm1);
        return s0 + f * (a + f * (b + f * c));
    }
};

// The fifth-order Lagrange polynomial through s-2 .. s3, with the
// coefficients rounded to single precision one after another.
struct Lagrange6 {
    static constexpr int before = 2;
    static constexpr int points = 6;

    static constexpr float kOneOver24 = 0.041666668f;
    static constexpr float kMinusOneOver2160 = -0.00046296295f;
    static_assert(kOneOver24 == float(1.0 / 24.0));
    static_assert(kMinusOneOver2160 == float(-1.0 / 2160.0));

    template <typename T>
    [[gnu::always_inline]] static T apply(const T* s, T f)
    {
        const T sm2 = s[0], sm1 = s[1], s0 = s[2], s1 = s[3], s2 = s[4], s3 = s[5];
        const T c4 = (sm2 + s2 - 4.0f * sm1 - 4.0f * s1 + 6.0f * s0) * kOneOver24;
        const T c2 = (sm1 + s1 - 2.0f * s0 - 2.0f * c4) * 0.5f;
        const T c5 = (90.0f * sm1 - 72.0f * sm2 - 18.0f * s3 + 360.0f * c2 + 2520.0f * c4) * kMinusOneOver2160;
        const T c3 = (s3 + 3.0f * sm1 - 4.0f * s0 - 240.0f * c5 - 84.0f * c4 - 12.0f * c2) * kOneOver24;
        const T c1 = s1 - s0 - c5 - c4 - c3 - c2;
        return s0 + f * (c1 + f * (c2 + f * (c3 + f * (c4 + f * c5))));
    }
};

// ---------------------------------------------------------------------------
// A group of output frames, one per lane: where each frame's points lie is
// decided one frame at a time, then the points are read into registers lane
// by lane and interpolated a whole group at once.

// The plane(s) one frame is read from and the frame's index in them.
struct Source {
    const uint8_t* left;
    const uint8_t* right;
    std::ptrdiff_t frame;
};

// Readable memory for frames that are silent, so that reading their points
// needs no test; their results are masked to zero. Silent frames read around
// the middle, which leaves room for the widest points before and after.
alignas(64) constexpr uint8_t kSilentBytes[256] = {};
constexpr const uint8_t* kSilentFrame = kSilentBytes + 128;

// Whether silent lanes must be masked: not in blocks known to lie wholly
// inside the data.
enum class Lanes { masked, allPlaying };

template <typename V, typename Q, typename L>
class Group {
    using E = typename L::Encoding;
    using F = typename V::F;
    using I = typename V::I;
    static constexpr int W = V::lanes;

public:
    // A row pointer worked out in a general register. Left to itself the
    // compiler works out a group's pointers in one vector and stores it
    // whole, and the loads that then fetch each pointer wait for that store
    // to retire instead of taking its value straight from it.
    static const uint8_t* scalar(const uint8_t* p)
    {
        asm("" : "+r"(p));
        return p;
    }

    void read(int lane, const Source& src)
    {
        const std::ptrdiff_t first = (src.frame - Q::before) * L::step;
        left_[lane] = scalar(src.left + first);
        if constexpr (L::stereo)
            right_[lane] = scalar(L::split ? src.right + first : src.left + first + E::width);
        playing_ |= 1u << lane;
    }

    void silence(int lane)
    {
        left_[lane] = kSilentFrame;
        if constexpr (L::stereo)
            right_[lane] = kSilentFrame;
    }

    // Interpolates frames i .. i + n - 1 (n = W but for the last group of a
    // block), writes exactly those and starts the next group. A mono voice
    // has one channel and writes only outLeft.
    template <Lanes M>
    void write(RenderContext& context, int i, int n)
    {
        float* outLeft = context.outLeft + i;
        float* outRight = context.outRight + i;
        if (n == W) {
            interpolate<M>(V::load(context.fractions + i), outLeft, outRight);
        } else {
            for (int lane = n; lane < W; ++lane)
                silence(lane);
            alignas(32) float f[W] = {};
            alignas(32) float left[W], right[W];
            for (int k = 0; k < n; ++k)
                f[k] = context.fractions[i + k];
            interpolate<M>(V::load(f), left, right);
            for (int k = 0; k < n; ++k)
                outLeft[k] = left[k];
            if constexpr (L::stereo)
                for (int k = 0; k < n; ++k)
                    outRight[k] = right[k];
        }
        playing_ = 0;
    }

private:
    // How a frame's points map onto whole 32-bit units, when they do: 16-bit
    // samples two to a unit (one channel's neighbours, or a stereo frame's
    // two sides), 32-bit samples one to a unit.
    static constexpr bool kHalves = std::is_same_v<E, Signed16>;
    static constexpr bool kWhole = std::is_same_v<E, Float32> || std::is_same_v<E, Signed32>;
    static constexpr bool kInterleaved = L::stereo && !L::split;

    static F whole(I u)
    {
        if constexpr (std::is_same_v<E, Float32>)
            return V::bitsAsFloat(u);
        else
            return V::toFloat(u);
    }

    static F lanesOf(const uint8_t* const* rows, std::ptrdiff_t at)
    {
        typename E::Raw raw[W];
        for (int lane = 0; lane < W; ++lane)
            raw[lane] = E::read(rows[lane] + at);
        return V::fromRaw(raw);
    }

    // Points of a group's frames, one vector per point and channel.
    [[gnu::always_inline]] void gather(F* left, F* right) const
    {
        constexpr int P = Q::points;
        if constexpr (kHalves && kInterleaved) {
            I u[P];
            V::template loadRows<P>(left_, u);
            for (int k = 0; k < P; ++k) {
                left[k] = V::toFloat(V::lowHalves(u[k]));
                right[k] = V::toFloat(V::highHalves(u[k]));
            }
        } else if constexpr (kHalves) {
            static_assert(P % 2 == 0);
            I u[P / 2];
            V::template loadRows<P / 2>(left_, u);
            for (int j = 0; j < P / 2; ++j) {
                left[2 * j] = V::toFloat(V::lowHalves(u[j]));
                left[2 * j + 1] = V::toFloat(V::highHalves(u[j]));
            }
            if constexpr (L::split) {
                V::template loadRows<P / 2>(right_, u);
                for (int j = 0; j < P / 2; ++j) {
                    right[2 * j] = V::toFloat(V::lowHalves(u[j]));
                    right[2 * j + 1] = V::toFloat(V::highHalves(u[j]));
                }
            }
        } else if constexpr (kWhole && kInterleaved) {
            I u[2 * P];
            V::template loadRows<2 * P>(left_, u);
            for (int k = 0; k < P; ++k) {
                left[k] = whole(u[2 * k]);
                right[k] = whole(u[2 * k + 1]);
            }
        } else if constexpr (kWhole && !L::stereo) {
            I u[P];
            V::template loadRows<P>(left_, u);
            for (int k = 0; k < P; ++k)
                left[k] = whole(u[k]);
        } else {
            for (int k = 0; k < P; ++k) {
                const std::ptrdiff_t at = k * L::step;
                left[k] = lanesOf(left_, at);
                if constexpr (L::stereo)
                    right[k] = lanesOf(right_, at);
            }
        }
    }

    template <Lanes M>
    void interpolate(F f, float* outLeft, float* outRight)
    {
        F left[Q::points], right[Q::points];
        gather(left, right);
        if constexpr (M == Lanes::masked) {
            const I playing = V::laneMask(playing_);
            const F y = V::keepWhere(playing, Q::apply(left, f));
            V::store(outLeft, y);
            if constexpr (L::stereo)
                V::store(outRight, V::keepWhere(playing, Q::apply(right, f)));
        } else {
            const F y = Q::apply(left, f);
            V::store(outLeft, y);
            if constexpr (L::stereo)
                V::store(outRight, Q::apply(right, f));
        }
    }

    const uint8_t* left_[W];
    const uint8_t* right_[W];
    unsigned playing_ = 0;
};

// Runs the group loop over `count` frames; `locate(i, source)` says where
// frame i is read from, or returns false for a silent frame.
template <typename V, typename Q, typename L, typename Locate>
inline void renderFrames(RenderContext& context, int count, Locate&& locate)
{
    Group<V, Q, L> group;
    for (int i = 0; i < count; i += V::lanes) {
        const int n = smaller(V::lanes, count - i);
        for (int lane = 0; lane < n; ++lane) {
            Source src;
            if (locate(i + lane, src))
                group.read(lane, src);
            else
                group.silence(lane);
        }
        group.template write<Lanes::masked>(context, i, n);
    }
}

// ---------------------------------------------------------------------------
// Resident voices: positions are absolute and already wrapped; all that is
// left is the upper bound, the margins around the data standing in for any
// test on the neighbouring points.

// Whether every position of the block lies inside the data. Positions rise
// but drop back at a loop wrap, so the whole block is looked at, not its ends.
inline bool allInside(const int32_t* positions, int count, uint32_t limit)
{
    uint32_t highest = 0;
    for (int i = 0; i < count; ++i)
        highest = uint32_t(positions[i]) > highest ? uint32_t(positions[i]) : highest;
    return highest < limit;
}

template <typename V, typename Q, typename L, bool FastPath>
void residentKernel(RenderContext& context, Voice& voice, int count)
{
    const uint32_t limit = uint32_t(voice.loopOn ? voice.frames + 4 : voice.frames);
    const int32_t* positions = context.positions;
    const uint8_t* left = voice.data;
    const uint8_t* right = voice.dataRight;
    if (FastPath && allInside(positions, count, limit)) {
        // Most blocks: decided once here, no frame needs a test or a mask.
        Group<V, Q, L> group;
        for (int i = 0; i < count; i += V::lanes) {
            const int n = smaller(V::lanes, count - i);
            for (int lane = 0; lane < n; ++lane)
                group.read(lane, Source{left, right, positions[i + lane]});
            group.template write<Lanes::allPlaying>(context, i, n);
        }
        return;
    }
    renderFrames<V, Q, L>(context, count, [&](int i, Source& src) {
        const int32_t idx = positions[i];
        if (uint32_t(idx) >= limit)
            return false;
        src = {left, right, idx};
        return true;
    });
}

// ---------------------------------------------------------------------------
// Streamed voices: positions are relative to the voice's position; the kernel
// wraps them into the loop, advances the voice and finds each frame in the
// resident start or in one of the three stream buffers.

// Adds as 32-bit two's complement, so out-of-range positions stay defined.
inline int32_t add32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

class StreamCursor {
public:
    explicit StreamCursor(Voice& voice)
        : voice_(voice),
          stream_(voice.stream),
          base_(voice.position),
          loopLength_(voice.loopEnd - voice.loopStart),
          wrapAt_(voice.loopOn ? voice.loopEnd + 4 : voice.loopEnd),
          limit_(voice.loopOn ? voice.frames + 4 : voice.frames)
    {
    }

    // The absolute frame of a relative position, moving the base back by one
    // loop length when it has passed the wrap point. A read measured in the
    // loop moves back with it.
    int32_t absolute(int32_t relative)
    {
        int32_t idx = add32(base_, relative);
        if (idx >= wrapAt_) {
            wrapBase();
            idx = add32(base_, relative);
        }
        return idx;
    }

    bool playable(int32_t idx) const { return uint32_t(idx) < uint32_t(limit_); }

    int32_t base() const { return base_; }

    // The absolute frames absolute() gives as they are, without a wrap, and
    // that are playable: [0, end()).
    int32_t end() const { return wrapAt_ < limit_ ? wrapAt_ : limit_; }

    // Moves the voice to where the next block starts.
    void finish(int32_t relative, float fraction)
    {
        base_ = add32(base_, relative);
        if (base_ >= wrapAt_)
            wrapBase();
        voice_.position = base_;
        voice_.fraction = fraction;
        if (base_ >= limit_)
            voice_.active = 0;
    }

private:
    void wrapBase()
    {
        base_ = add32(base_, -loopLength_);
        if (stream_ && stream_->requestPending) {
            stream_->nextRequest -= loopLength_;
            stream_->requestPending = 0;
        }
    }

    Voice& voice_;
    VoiceStream* stream_;
    int32_t base_;
    int32_t loopLength_;
    int32_t wrapAt_;
    int32_t limit_;
};

// The reader thread clears `busy` before it signals the event; reading the
// flag with acquire order also makes the data it wrote visible.
inline bool readPending(int& flag)
{
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0;
}

template <bool Split>
class BufferFinder {
public:
    BufferFinder(RenderContext& context, Voice& voice)
        : context_(context),
          voice_(voice),
          stream_(*voice.stream),
          loopEnd_(voice.loopOn ? int64_t(voice.loopEnd) : -1)
    {
    }

    bool locate(int32_t idx, Source& src)
    {
        // The resident data runs up to and including frame residentFrames:
        // its tail holds the frames that follow, which serve the points after.
        // A sample whose block could not be allocated has no resident data.
        if (idx <= voice_.residentFrames && voice_.data && (!Split || voice_.dataRight)) {
            src = {voice_.data, voice_.dataRight, idx};
            return true;
        }
        switch (fromBuffers(idx, src)) {
        case Found::here:
            return true;
        case Found::reading:
            return false;
        case Found::nowhere:
            break;
        }
        stream_.nextRequest = idx;
        scheduleReads(context_.readers, context_.streamQueue, stream_, idx);
        ready_ = 0; // the schedule may have given buffers other frames
        switch (fromBuffers(idx, src)) {
        case Found::here:
            return true;
        case Found::reading:
            return false;
        case Found::nowhere:
            break;
        }
        // While readers serve the stream its frames are late, not gone.
        if (context_.readers && readersRunning(context_.readers) && stream_.file >= 0) {
            ++stream_.underruns;
            return false;
        }
        voice_.active = 0;
        return false;
    }

    // Where locate() found idx, and the absolute frames [lo, hi) around it
    // that locate() would find there too, without looking at anything again:
    // the resident data, or the buffer asked first.
    struct Stretch {
        const uint8_t* left;
        const uint8_t* right;
        int64_t lo, hi;
        int32_t origin; // the absolute frame of the planes' frame 0
    };

    // Only right after locate(idx) returned true.
    Stretch stretchOf(int32_t idx) const
    {
        const bool resident = voice_.data && (!Split || voice_.dataRight);
        const int64_t afterResident = int64_t(voice_.residentFrames) + 1;
        if (resident && idx <= voice_.residentFrames)
            return {voice_.data, voice_.dataRight, 0, afterResident, 0};
        const StreamBuffer& buffer = stream_.buffers[last_];
        const int64_t lo = resident && afterResident > buffer.startFrame ? afterResident : buffer.startFrame;
        return {buffer.data, buffer.dataRight, lo, readyEnd_, buffer.startFrame};
    }

private:
    enum class Found { here, reading, nowhere };

    // A frame whose read is still under way plays silent: the audio thread
    // never waits for the disk.
    Found fromBuffers(int32_t idx, Source& src)
    {
        // Frames run on through one buffer: the one found ready last is
        // asked first, without looking at its read again.
        if (ready_ & (1u << last_)) {
            const StreamBuffer& buffer = stream_.buffers[last_];
            if (idx >= buffer.startFrame && idx < readyEnd_) {
                src = {buffer.data, buffer.dataRight, std::ptrdiff_t(idx - buffer.startFrame)};
                return Found::here;
            }
        }
        for (int b = 0; b < kStreamBuffers; ++b) {
            StreamBuffer& buffer = stream_.buffers[b];
            const int64_t start = buffer.startFrame;
            int64_t end = start + stream_.bufferFrames;
            // A buffer reaching the loop end carries the loop head after it,
            // enough for the four frames a voice plays past loopEnd.
            if (loopEnd_ >= 0 && end >= loopEnd_)
                end += 4;
            if (idx < start || idx >= end)
                continue;
            if (readPending(buffer.busy) || (Split && readPending(buffer.busyRight))) {
                ++stream_.underruns;
                return Found::reading;
            }
            if ((buffer.xfadePending || buffer.xfadePendingRight) && voice_.sample)
                pasteCrossfade(stream_, buffer, *voice_.sample);
            ready_ |= 1u << b;
            last_ = b;
            readyEnd_ = end;
            src = {buffer.data, buffer.dataRight, std::ptrdiff_t(idx - start)};
            return Found::here;
        }
        return Found::nowhere;
    }

    RenderContext& context_;
    Voice& voice_;
    VoiceStream& stream_;
    int64_t loopEnd_; // -1 when the voice does not loop
    unsigned ready_ = 0; // buffers whose reads are done, seen in this block
    int last_ = 0;
    int64_t readyEnd_ = 0;
};

// The first frame from `from` on whose absolute frame leaves [lo, lo + span),
// or `count`. Every frame is looked at: positions need not rise.
inline int stretchEnd(const int32_t* positions, int from, int count, int32_t base, int32_t lo, uint32_t span)
{
    // Most often the whole rest of the block stays: one pass without a branch
    // per frame says so.
    unsigned outside = 0;
    for (int i = from; i < count; ++i)
        outside |= unsigned(uint32_t(add32(base, positions[i])) - uint32_t(lo) >= span);
    if (!outside)
        return count;
    int i = from;
    while (i < count && uint32_t(add32(base, positions[i])) - uint32_t(lo) < span)
        ++i;
    return i;
}

// Frames first .. end - 1 read from one run of frames, their point
// frames `offset` away from their positions: the resident group loop.
template <typename V, typename Q, typename L>
inline void renderStretch(RenderContext& context, int first, int end, const uint8_t* left, const uint8_t* right,
                          int32_t offset)
{
    const int32_t* positions = context.positions;
    Group<V, Q, L> group;
    for (int i = first; i < end; i += V::lanes) {
        const int n = smaller(V::lanes, end - i);
        for (int lane = 0; lane < n; ++lane)
            group.read(lane, Source{left, right, add32(positions[i + lane], offset)});
        group.template write<Lanes::allPlaying>(context, i, n);
    }
}

// A frame is looked for one at a time only where the run of frames it is read
// from changes: at a buffer's edge, a loop's wrap, a frame that plays silent.
// From there on, every frame that stays inside the same run is read as a
// resident voice reads its data.
template <typename V, typename Q, typename L>
void streamedKernel(RenderContext& context, Voice& voice, int count)
{
    StreamCursor cursor(voice);
    BufferFinder<L::split> finder(context, voice);
    const int32_t* positions = context.positions;
    int i = 0;
    while (i < count) {
        const int32_t idx = cursor.absolute(positions[i]);
        Source src;
        if (!cursor.playable(idx) || !finder.locate(idx, src)) {
            context.outLeft[i] = 0.0f;
            if constexpr (L::stereo)
                context.outRight[i] = 0.0f;
            ++i;
            continue;
        }
        const auto stretch = finder.stretchOf(idx);
        const int64_t lo = stretch.lo > 0 ? stretch.lo : 0;
        const int64_t hi = stretch.hi < cursor.end() ? stretch.hi : cursor.end();
        const int32_t base = cursor.base();
        // A frame still past the wrap after one wrap (a loop shorter than a
        // step) runs alone: the next one wraps again.
        const int end = idx < hi ? stretchEnd(positions, i + 1, count, base, int32_t(lo), uint32_t(hi - lo)) : i + 1;
        // A frame's place in the planes, idx - origin, is one addition to its
        // relative position; inside the run it never leaves the 32-bit range.
        const int32_t offset = int32_t(uint32_t(base) - uint32_t(stretch.origin));
        renderStretch<V, Q, L>(context, i, end, stretch.left, stretch.right, offset);
        i = end;
    }
    cursor.finish(positions[count], context.fractions[count]);
}

// ---------------------------------------------------------------------------
// The family, indexed by quality code (Normal 0, High 1, Medium 2).

template <typename V, typename L, bool FastPath>
constexpr Kernel residentMembers[3] = {
    &residentKernel<V, Linear, L, FastPath>,
    &residentKernel<V, Lagrange6, L, FastPath>,
    &residentKernel<V, CatmullRom, L, FastPath>,
};

template <typename V, typename L>
constexpr Kernel streamedMembers[3] = {
    &streamedKernel<V, Linear, L>,
    &streamedKernel<V, Lagrange6, L>,
    &streamedKernel<V, CatmullRom, L>,
};

template <typename V, typename L, bool FastPath>
Kernel layoutMember(int quality, bool streamed)
{
    return streamed ? streamedMembers<V, L>[quality] : residentMembers<V, L, FastPath>[quality];
}

template <typename V, typename E, bool FastPath>
Kernel encodingMember(int quality, bool streamed, bool mono)
{
    return mono ? layoutMember<V, Layout<E, LayoutKind::mono>, FastPath>(quality, streamed)
                : layoutMember<V, Layout<E, LayoutKind::interleaved>, FastPath>(quality, streamed);
}

// The member for a voice that has something to read from, at a quality of
// 0, 1 or 2; null for combinations nothing plays (streamed 8-bit, split
// planes of other encodings, unknown encodings).
template <typename V, bool FastPath>
Kernel familyMember(int quality, bool streamed, const Voice& voice)
{
    if (voice.splitStereo) {
        if (voice.format != kFormatS16)
            return nullptr;
        return layoutMember<V, Layout<Signed16, LayoutKind::split>, FastPath>(quality, streamed);
    }
    const bool mono = voice.channels == 1;
    switch (voice.format) {
    case kFormatU8:
        return streamed ? nullptr : encodingMember<V, Unsigned8, FastPath>(quality, false, mono);
    case kFormatS16:
        return encodingMember<V, Signed16, FastPath>(quality, streamed, mono);
    case kFormatS24:
        return encodingMember<V, Signed24, FastPath>(quality, streamed, mono);
    case kFormatS32:
        return encodingMember<V, Signed32, FastPath>(quality, streamed, mono);
    case kFormatF32:
        return encodingMember<V, Float32, FastPath>(quality, streamed, mono);
    case kFormatF64:
        return encodingMember<V, Float64, FastPath>(quality, streamed, mono);
    default:
        return nullptr;
    }
}
