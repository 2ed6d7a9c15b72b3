#include "render/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/Voice.h"
#include "render/RenderContext.h"
#include "render/Simd4.h"
#include "samples/DiskStream.h"
#include "model/Sample.h"

namespace tv {

namespace {

using simd::F4;

// A reader thread that never finishes must not hold the audio thread forever;
// after this long the buffer is read with whatever it holds.

// ---------------------------------------------------------------------------
// Encodings. `read` takes the first byte of one sample and gives its value as
// stored, integers widened to int32; the conversion to float happens four
// lanes at a time, rounding as a scalar conversion does.

template <typename T>
T loadAs(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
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
// order of the one-frame formulas. Evaluated over F4, which rounds lane for
// lane as float does, each lane is exactly the one-frame result.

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
// A group of four output frames: where each frame's points lie is decided one
// frame at a time, then the points are read into registers lane by lane and
// interpolated four frames at once.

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

template <typename Q, typename L>
class Group {
    using E = typename L::Encoding;

public:
    void read(int lane, const Source& src)
    {
        const std::ptrdiff_t first = (src.frame - Q::before) * L::step;
        left_[lane] = src.left + first;
        if constexpr (L::stereo)
            right_[lane] = L::split ? src.right + first : src.left + first + E::width;
        playing_ |= 1u << lane;
    }

    void silence(int lane)
    {
        left_[lane] = kSilentFrame;
        if constexpr (L::stereo)
            right_[lane] = kSilentFrame;
    }

    // Interpolates frames i .. i + n - 1 (n = 4 but for the last group of a
    // block), writes exactly those and starts the next group.
    void write(RenderContext& context, int i, int n)
    {
        float* outLeft = context.outLeft + i;
        float* outRight = context.outRight + i;
        if (n == 4) {
            interpolate(simd::load4(context.fractions + i), outLeft, outRight);
        } else {
            for (int lane = n; lane < 4; ++lane)
                silence(lane);
            alignas(16) float f[4] = {};
            alignas(16) float left[4], right[4];
            std::copy_n(context.fractions + i, n, f);
            interpolate(simd::load4(f), left, right);
            std::copy_n(left, n, outLeft);
            std::copy_n(right, n, outRight);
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

    static F4 whole(simd::I4 u)
    {
        if constexpr (std::is_same_v<E, Float32>)
            return simd::bitsAsFloat(u);
        else
            return simd::toFloat4(u);
    }

    // Points of four frames, one vector per point and channel.
    void gather(F4* left, F4* right) const
    {
        constexpr int P = Q::points;
        if constexpr (kHalves && kInterleaved) {
            simd::I4 u[P];
            simd::loadRows<P>(left_, u);
            for (int k = 0; k < P; ++k) {
                left[k] = simd::toFloat4(simd::lowHalves(u[k]));
                right[k] = simd::toFloat4(simd::highHalves(u[k]));
            }
        } else if constexpr (kHalves) {
            static_assert(P % 2 == 0);
            simd::I4 u[P / 2];
            simd::loadRows<P / 2>(left_, u);
            for (int j = 0; j < P / 2; ++j) {
                left[2 * j] = simd::toFloat4(simd::lowHalves(u[j]));
                left[2 * j + 1] = simd::toFloat4(simd::highHalves(u[j]));
            }
            if constexpr (L::split) {
                simd::loadRows<P / 2>(right_, u);
                for (int j = 0; j < P / 2; ++j) {
                    right[2 * j] = simd::toFloat4(simd::lowHalves(u[j]));
                    right[2 * j + 1] = simd::toFloat4(simd::highHalves(u[j]));
                }
            }
        } else if constexpr (kWhole && kInterleaved) {
            simd::I4 u[2 * P];
            simd::loadRows<2 * P>(left_, u);
            for (int k = 0; k < P; ++k) {
                left[k] = whole(u[2 * k]);
                right[k] = whole(u[2 * k + 1]);
            }
        } else if constexpr (kWhole && !L::stereo) {
            simd::I4 u[P];
            simd::loadRows<P>(left_, u);
            for (int k = 0; k < P; ++k)
                left[k] = whole(u[k]);
        } else {
            for (int k = 0; k < P; ++k) {
                const std::ptrdiff_t at = k * L::step;
                left[k] = simd::fromLanes(E::read(left_[0] + at), E::read(left_[1] + at), E::read(left_[2] + at),
                                          E::read(left_[3] + at));
                if constexpr (L::stereo)
                    right[k] = simd::fromLanes(E::read(right_[0] + at), E::read(right_[1] + at),
                                               E::read(right_[2] + at), E::read(right_[3] + at));
            }
        }
    }

    void interpolate(F4 f, float* outLeft, float* outRight)
    {
        F4 left[Q::points], right[Q::points];
        gather(left, right);
        const simd::I4 playing = simd::laneMask(playing_);
        const F4 yLeft = simd::keepWhere(playing, Q::apply(left, f));
        simd::store4(outLeft, yLeft);
        if constexpr (L::stereo)
            simd::store4(outRight, simd::keepWhere(playing, Q::apply(right, f)));
        else
            simd::store4(outRight, yLeft);
    }

    const uint8_t* left_[4];
    const uint8_t* right_[4];
    unsigned playing_ = 0;
};

// Runs the group loop over `count` frames; `locate(i, source)` says where
// frame i is read from, or returns false for a silent frame.
template <typename Q, typename L, typename Locate>
inline void renderFrames(RenderContext& context, int count, Locate&& locate)
{
    Group<Q, L> group;
    for (int i = 0; i < count; i += 4) {
        const int n = std::min(4, count - i);
        for (int lane = 0; lane < n; ++lane) {
            Source src;
            if (locate(i + lane, src))
                group.read(lane, src);
            else
                group.silence(lane);
        }
        group.write(context, i, n);
    }
}

// ---------------------------------------------------------------------------
// Resident voices: positions are absolute and already wrapped; all that is
// left is the upper bound, the margins around the data standing in for any
// test on the neighbouring points.

template <typename Q, typename L>
void residentKernel(RenderContext& context, Voice& voice, int count)
{
    const uint32_t limit = uint32_t(voice.loopOn ? voice.frames + 4 : voice.frames);
    const int32_t* positions = context.positions;
    const uint8_t* left = voice.data;
    const uint8_t* right = voice.dataRight;
    renderFrames<Q, L>(context, count, [&](int i, Source& src) {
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
    return std::atomic_ref<int>(flag).load(std::memory_order_acquire) != 0;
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
        if (context_.readers && context_.readers->running() && stream_.file >= 0) {
            ++stream_.underruns;
            return false;
        }
        voice_.active = 0;
        return false;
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

template <typename Q, typename L>
void streamedKernel(RenderContext& context, Voice& voice, int count)
{
    StreamCursor cursor(voice);
    BufferFinder<L::split> finder(context, voice);
    const int32_t* positions = context.positions;
    renderFrames<Q, L>(context, count, [&](int i, Source& src) {
        const int32_t idx = cursor.absolute(positions[i]);
        return cursor.playable(idx) && finder.locate(idx, src);
    });
    cursor.finish(positions[count], context.fractions[count]);
}

// What nothing plays (streamed 8-bit samples, split planes of other
// encodings, a voice with neither memory nor stream) is silent, and the voice
// is left as it is.
void silentKernel(RenderContext& context, Voice&, int count)
{
    std::fill_n(context.outLeft, count, 0.0f);
    std::fill_n(context.outRight, count, 0.0f);
}

// ---------------------------------------------------------------------------
// The family, indexed by quality code (Normal 0, High 1, Medium 2).

template <typename L>
constexpr Kernel residentMembers[3] = {
    &residentKernel<Linear, L>,
    &residentKernel<Lagrange6, L>,
    &residentKernel<CatmullRom, L>,
};

template <typename L>
constexpr Kernel streamedMembers[3] = {
    &streamedKernel<Linear, L>,
    &streamedKernel<Lagrange6, L>,
    &streamedKernel<CatmullRom, L>,
};

template <typename E>
Kernel member(int quality, bool streamed, bool mono)
{
    if (mono)
        return streamed ? streamedMembers<Layout<E, LayoutKind::mono>>[quality]
                        : residentMembers<Layout<E, LayoutKind::mono>>[quality];
    return streamed ? streamedMembers<Layout<E, LayoutKind::interleaved>>[quality]
                    : residentMembers<Layout<E, LayoutKind::interleaved>>[quality];
}

} // namespace

Kernel selectKernel(int quality, const Voice& voice)
{
    // The engine only knows three modes; anything else plays as Normal.
    const int q = (quality == kQualityHigh || quality == kQualityMedium) ? quality : kQualityNormal;
    const bool streamed = voice.streamed != 0 && voice.stream != nullptr;
    const bool mono = voice.channels == 1;
    // A voice left without its sample's memory and without a stream has
    // nothing to read from.
    if (!streamed && (!voice.data || (voice.splitStereo && !voice.dataRight)))
        return &silentKernel;

    if (voice.splitStereo) {
        using L = Layout<Signed16, LayoutKind::split>;
        if (voice.format != kFormatS16)
            return &silentKernel;
        return streamed ? streamedMembers<L>[q] : residentMembers<L>[q];
    }
    switch (voice.format) {
    case kFormatU8:
        return streamed ? &silentKernel
                        : (mono ? residentMembers<Layout<Unsigned8, LayoutKind::mono>>[q]
                                : residentMembers<Layout<Unsigned8, LayoutKind::interleaved>>[q]);
    case kFormatS16:
        return member<Signed16>(q, streamed, mono);
    case kFormatS24:
        return member<Signed24>(q, streamed, mono);
    case kFormatS32:
        return member<Signed32>(q, streamed, mono);
    case kFormatF32:
        return member<Float32>(q, streamed, mono);
    case kFormatF64:
        return member<Float64>(q, streamed, mono);
    default:
        return &silentKernel;
    }
}

void advanceOnly(RenderContext& context, Voice& voice, int count)
{
    StreamCursor cursor(voice);
    for (int i = 0; i < count; ++i)
        cursor.absolute(context.positions[i]);
    cursor.finish(context.positions[count], context.fractions[count]);
}

} // namespace tv
