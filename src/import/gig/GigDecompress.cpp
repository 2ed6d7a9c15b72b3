/*
 * Expands compressed sample blocks into plain little-endian PCM. Input bounds every read, and
 * Output16 caps the 16-bit output. A 16-bit block starts with a mode byte, or a 16-bit mode word
 * for stereo, that chooses between raw samples and delta coding with a start value and a bias. A
 * 24-bit block has a mode byte per channel and, for modes 3 to 5, four 24-bit predictor values;
 * decodeChannel24 runs the predictor in 32 bits, shifts each value left by the compression shift
 * plus 8 and keeps its upper three bytes. Output stops wherever the input runs short.
 */
#include "import/gig/GigDecompress.h"

#include <algorithm>

namespace tv {

namespace {

// Reads little-endian fields and knows how much is left.
struct Input {
    const uint8_t* p;
    size_t left;

    // Callers check has() before each u8, s16 or s24 call; the readers themselves do not check.
    bool has(size_t n) const { return left >= n; }
    uint8_t u8()
    {
        const uint8_t v = p[0];
        ++p;
        --left;
        return v;
    }
    int16_t s16()
    {
        const int16_t v = int16_t(uint16_t(p[0] | (p[1] << 8)));
        p += 2;
        left -= 2;
        return v;
    }
    int32_t s24()
    {
        uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        // Bit 23 set means negative: bytes ff ff ff sign-extend to -1.
        if (v & 0x800000)
            v |= 0xff000000u;
        p += 3;
        left -= 3;
        return int32_t(v);
    }
};

struct Output16 {
    std::vector<uint8_t>& out;
    size_t limit;
    bool put(int16_t v)
    {
        // Refuses any value that would take the output past `limit` bytes, and the callers then
        // stop decoding.
        if (out.size() + 2 > limit)
            return false;
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(uint16_t(v) >> 8));
        return true;
    }
};

// One channel of delta coding: y += S - b, with S the running sum of the deltas.
struct Delta16 {
    int16_t y = 0, bias = 0, sum = 0;
    // Example: y = 100, bias = 2 and deltas 3 then -1 give sum 3 and y = 101, then sum 2 and y =
    // 101.
    int16_t next(int8_t d)
    {
        sum = int16_t(sum + d);
        y = int16_t(y + sum - bias);
        return y;
    }
};

// The upper 24 bits of a 32-bit value, as 3 bytes.
void put24(std::vector<uint8_t>& out, uint32_t v)
{
    // The bytes are written little-endian and the low byte is dropped.
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

// Bytes one channel spends on two frames in each 24-bit mode (0: none).
int pairBytes24(int mode)
{
    // A zero marks a mode that the stereo path rejects and that gives the mono path no frames.
    switch (mode) {
    case 2: return 6;
    case 3: return 4;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
    }
}

// One channel of a 24-bit block: `frames` values into `values`
// (every `stride`-th slot). Predictor arithmetic wraps at 32 bits.
void decodeChannel24(int mode, const uint32_t header[4], Input& in, int frames, int shift, uint32_t* values,
                     int stride)
{
    uint32_t p0 = header[0], p1 = header[1], p2 = header[2], p3 = header[3];
    const int total = shift + 8;
    int produced = 0;
    // Shifting by shift + 8 puts the value's top bit at bit 31, and put24 then keeps bits 8 to 31.
    auto emit = [&](uint32_t v) { values[size_t(produced++) * size_t(stride)] = v << total; };
    switch (mode) {
    case 2:
        // Raw signed 24-bit values, three bytes each.
        for (; produced < frames && in.has(3);)
            values[size_t(produced++) * size_t(stride)] = (uint32_t(in.s24()) << 8) << shift;
        break;
    case 3:
        // Each signed 16-bit delta runs through three cascaded differences. The swap makes p0 and
        // p1 take turns as the register emitted, so consecutive outputs come from alternate
        // registers.
        while (produced < frames && in.has(2)) {
            const uint32_t d = uint32_t(int32_t(in.s16()));
            p3 -= d;
            p2 -= p3;
            p1 -= p2;
            emit(p1);
            std::swap(p1, p0);
        }
        break;
    case 5:
        // Same predictor as mode 3, fed one signed byte per value.
        while (produced < frames && in.has(1)) {
            const uint32_t d = uint32_t(int32_t(int8_t(in.u8())));
            p2 = p2 + d - p3;
            p1 -= p2;
            emit(p1);
            p3 -= d;
            std::swap(p1, p0);
        }
        break;
    case 4:
        // Three bytes carry two signed 12-bit deltas: v1 from the low nibble of c1 and all of c0,
        // v2 from c2 and the high nibble of c1. Bytes ff 0f 00 give v1 = -1 and v2 = 0. Each group
        // emits up to two values, and the second is skipped once `frames` is reached.
        while (produced < frames && in.has(3)) {
            const uint32_t c0 = in.u8(), c1 = in.u8(), c2 = in.u8();
            auto extend = [](uint32_t v) { return (v & 0x800) ? v | 0xfffff000u : v; };
            const uint32_t v1 = extend(((c1 & 0x0f) << 8) | c0);
            const uint32_t v2 = extend((c2 << 4) | (c1 >> 4));
            const uint32_t u = p3 - v1;
            p1 = p1 + u - p2;
            emit(p1);
            p3 = u - v2;
            p2 = p2 - (u + p3);
            p0 = p0 - p2;
            if (produced < frames)
                emit(p0);
        }
        break;
    default:
        break;
    }
}

// Bytes a channel of `frames` values takes in each mode. Mode 4 packs two values into three bytes
// and rounds up to whole groups: 256 frames take 384 bytes and 3 frames take 6.
size_t channelBytes24(int mode, int frames)
{
    switch (mode) {
    case 2: return size_t(frames) * 3;
    case 3: return size_t(frames) * 2;
    case 4: return size_t(((frames * 3 / 2) - 1) / 3 + 1) * 3;
    case 5: return size_t(frames);
    default: return 0;
    }
}

} // namespace

void decompressGig16(const uint8_t* data, size_t bytes, int channels, std::vector<uint8_t>& out)
{
    out.clear();
    // Delta coding makes at most two output bytes from each input byte, so twice the input plus a
    // margin bounds the output; anything beyond is dropped.
    Output16 o{out, 2 * bytes + 2048};
    Input in{data, bytes};
    const int frames = kGig16FramesPerBlock;
    // Every channel count other than 2 is decoded as a single channel.
    if (channels != 2) {
        while (in.has(1)) {
            const uint8_t mode = in.u8();
            // Mode 1 reads a start value and a bias, then one signed delta per sample. Any other
            // mode byte means raw 16-bit samples. Either way a block holds at most
            // kGig16FramesPerBlock samples.
            if (mode == 1) {
                if (!in.has(4))
                    return;
                Delta16 c;
                c.y = in.s16();
                c.bias = in.s16();
                for (int i = 0; i < frames && in.has(1); ++i)
                    if (!o.put(c.next(int8_t(in.u8()))))
                        return;
            } else {
                for (int i = 0; i < frames && in.has(2); ++i)
                    if (!o.put(in.s16()))
                        return;
            }
        }
        return;
    }
    while (in.has(2)) {
        // Only the words 0x0001, 0x0100 and 0x0101 turn on delta coding (left, right, both); any
        // other word means two raw channels.
        const uint16_t mode = uint16_t(in.u8() | (in.u8() << 8));
        Delta16 left, right;
        const bool leftCoded = mode == 0x0001 || mode == 0x0101;
        const bool rightCoded = mode == 0x0100 || mode == 0x0101;
        const size_t header = (leftCoded ? 4 : 0) + (rightCoded ? 4 : 0);
        if (!in.has(header))
            return;
        if (leftCoded) {
            left.y = in.s16();
            left.bias = in.s16();
        }
        if (rightCoded) {
            right.y = in.s16();
            right.bias = in.s16();
        }
        const size_t frameBytes = (leftCoded ? 1 : 2) + (rightCoded ? 1 : 2);
        // Frames come out interleaved left then right. A frame whose bytes are not all present
        // ends the block, and the outer loop then finds too little input.
        for (int i = 0; i < frames && in.has(frameBytes); ++i) {
            const int16_t l = leftCoded ? left.next(int8_t(in.u8())) : in.s16();
            const int16_t r = rightCoded ? right.next(int8_t(in.u8())) : in.s16();
            if (!o.put(l) || !o.put(r))
                return;
        }
    }
}

void decompressGig24(const uint8_t* data, size_t bytes, int channels, int shift, std::vector<uint8_t>& out)
{
    out.clear();
    // Clamping keeps shift + 8 below 32, so the shift in emit stays defined.
    shift = std::clamp(shift, 0, 23);
    // No mode codes more than two values per byte; the allowance covers a
    // short last block.
    const size_t limitValues = 2 * bytes + 1024;
    Input in{data, bytes};
    // Room for one full stereo block of interleaved values; mono uses only the first half.
    std::vector<uint32_t> values(size_t(kGig24FramesPerBlock) * 2);
    size_t produced = 0;
    auto flush = [&](size_t count) {
        // Writing stops at limitValues values, which also ends the outer loop.
        for (size_t i = 0; i < count && produced < limitValues; ++i, ++produced)
            put24(out, values[i]);
    };
    auto readHeader = [&](int mode, uint32_t header[4]) {
        // Only modes 3 to 5 carry the four 24-bit predictor start values (12 bytes); other modes
        // read none.
        if (mode < 3 || mode > 5)
            return true;
        if (!in.has(12))
            return false;
        for (int i = 0; i < 4; ++i)
            header[i] = uint32_t(in.s24());
        return true;
    };
    while (produced < limitValues) {
        if (channels != 2) {
            if (!in.has(1))
                return;
            const int mode = in.u8();
            uint32_t header[4] = {};
            if (mode < 2 || mode > 5) {
                // Not a mode GigaStudio writes: its two header bytes are passed over.
                if (!in.has(2))
                    return;
                in.p += 2;
                in.left -= 2;
                continue;
            }
            if (!readHeader(mode, header))
                return;
            // Count what this block can really hold before decoding it.
            const int64_t room = pairBytes24(mode) ? int64_t(in.left) * 2 / pairBytes24(mode) : 0;
            const int frames = int(std::min<int64_t>(kGig24FramesPerBlock, room));
            if (frames <= 0)
                return;
            std::fill(values.begin(), values.end(), 0u);
            // The block's own Input stops the decoder at one full block's bytes, and the outer
            // input then moves past that many whether or not all were used.
            Input block{in.p, std::min(in.left, channelBytes24(mode, kGig24FramesPerBlock))};
            decodeChannel24(mode, header, block, frames, shift, values.data(), 1);
            const size_t used = std::min(in.left, channelBytes24(mode, kGig24FramesPerBlock));
            in.p += used;
            in.left -= used;
            flush(size_t(frames));
        } else {
            if (!in.has(2))
                return;
            const int modeL = in.u8(), modeR = in.u8();
            if (!pairBytes24(modeL) || !pairBytes24(modeR))
                return; // GigaStudio writes no other stereo modes
            uint32_t headerL[4] = {}, headerR[4] = {};
            if (!readHeader(modeL, headerL) || !readHeader(modeR, headerR))
                return;
            int frames = kGig24FramesPerBlock;
            const size_t need = channelBytes24(modeL, frames) + channelBytes24(modeR, frames);
            if (need > in.left)
                frames = int(int64_t(in.left) * 2 / (pairBytes24(modeL) + pairBytes24(modeR)));
            if (frames <= 0)
                return;
            std::fill(values.begin(), values.end(), 0u);
            const size_t bytesL = std::min(in.left, channelBytes24(modeL, frames));
            Input left{in.p, bytesL};
            // Left values go to even slots and right values to odd ones, so flush writes them
            // interleaved.
            decodeChannel24(modeL, headerL, left, frames, shift, values.data(), 2);
            in.p += bytesL;
            in.left -= bytesL;
            const size_t bytesR = std::min(in.left, channelBytes24(modeR, frames));
            Input right{in.p, bytesR};
            decodeChannel24(modeR, headerR, right, frames, shift, values.data() + 1, 2);
            in.p += bytesR;
            in.left -= bytesR;
            flush(size_t(frames) * 2);
        }
    }
}

} // namespace tv
