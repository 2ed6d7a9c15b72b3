#include "samples/LoopCrossfade.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

// Room after the frames of a streamed sample's crossfade buffer, as after a
// block's frames: kernels interpolating near the loop end read on past it.
constexpr int64_t kBufferTailBytes = 256;
static_assert(kLoopHeadBytes <= kBufferTailBytes);

// Bytes from one frame to the next within one plane, in memory and in the
// file alike: a split-stereo plane holds one channel.
int64_t planeStep(const Sample& s)
{
    return s.splitStereo ? bytesPerSample(s.format) : frameBytes(s);
}

// Whether every frame, and so the whole loop, is in the sample's blocks.
bool whollyResident(const Sample& s)
{
    return s.data && (!s.splitStereo || s.dataRight) && s.residentFrames >= s.frames;
}

uint8_t silenceByte(const Sample& s)
{
    return s.format == kFormatU8 ? 128 : 0;
}

// `frames` frames of one plane from `firstFrame` on, in the memory encoding.
// What a short file does not hold reads as silence, as it does when the
// sample is loaded.
std::vector<uint8_t> readFrames(const BinaryFile& file, const Sample& s, uint32_t fileOffset, int64_t firstFrame,
                                int64_t frames)
{
    const int64_t step = planeStep(s);
    const auto bytes = size_t(frames * step);
    std::vector<uint8_t> out(bytes, 0);
    const size_t got = file.readAt(int64_t(fileOffset) + firstFrame * step, out.data(), bytes);
    if (s.bigEndian) {
        // Missing bytes stay 0 here, which converts to silence.
        toLittleEndian(out.data(), int64_t(bytes), s.format);
    } else if (got < bytes) {
        std::memset(out.data() + got, silenceByte(s), bytes - got);
    }
    return out;
}

template <class T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

int32_t load24(const uint8_t* p)
{
    const int32_t raw = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
    return (raw ^ 0x800000) - 0x800000;
}

void store24(uint8_t* p, int32_t v)
{
    const auto u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
}

// c becomes (u × a + (n − u) × c) / n. Integers round toward zero: the wide
// ones through double, whose 53 bits hold every product exactly; floats stay
// in their own precision. 8-bit data is weighed about its centre.
void blendValue(uint8_t* c, const uint8_t* a, int format, int64_t u, int64_t n)
{
    const int64_t w = n - u;
    switch (format) {
    case kFormatU8:
        c[0] = uint8_t((u * (int64_t(a[0]) - 128) + w * (int64_t(c[0]) - 128)) / n + 128);
        break;
    case kFormatS16:
        store(c, int16_t((u * load<int16_t>(a) + w * load<int16_t>(c)) / n));
        break;
    case kFormatS24:
        store24(c, int32_t((double(u) * load24(a) + double(w) * load24(c)) / double(n)));
        break;
    case kFormatS32:
        store(c, int32_t((double(u) * load<int32_t>(a) + double(w) * load<int32_t>(c)) / double(n)));
        break;
    case kFormatF32:
        store(c, (float(u) * load<float>(a) + float(w) * load<float>(c)) / float(n));
        break;
    case kFormatF64:
        store(c, (double(u) * load<double>(a) + double(w) * load<double>(c)) / double(n));
        break;
    default:
        break;
    }
}

// Blends the last n frames of `c` toward those of `a`: the first of them is
// c's own, and each further one takes a step toward a, so that the frame
// after the last, where playback wraps to the loop start, is a's next one.
void blendTail(std::vector<uint8_t>& c, const std::vector<uint8_t>& a, const Sample& s, int64_t n)
{
    const int64_t step = planeStep(s);
    const int64_t width = bytesPerSample(s.format);
    const int64_t first = int64_t(c.size()) / step - n;
    for (int64_t u = 0; u < n; ++u) {
        const int64_t at = (first + u) * step;
        for (int64_t b = 0; b + width <= step; b += width)
            blendValue(c.data() + at + b, a.data() + at + b, s.format, u, n);
    }
}

// One text per sample, naming its file first like the loader's problems.
std::string problemText(const char* path, const Sample& s, const char* reason)
{
    std::string text = *path ? path : "(no file)";
    text += "\r\nThe loop crossfade of sample \"";
    text += s.name.c_str();
    text += "\" could not be made: ";
    text += reason;
    return text;
}

void releaseCrossfadeBuffers(Sample& s, std::vector<void*>& released)
{
    for (uint8_t** buffer : {&s.xfadeData, &s.xfadeDataRight}) {
        if (*buffer)
            released.push_back(*buffer);
        *buffer = nullptr;
    }
    s.xfadeOn = 0;
}

// The patch covers bytes [first, end) of the plane, the loop head repeats
// bytes [L, L + kLoopHeadBytes). Where a loop is short enough for the two to
// meet, the head, and the guard laid from it after the loop end, must carry
// the patched frames, or kernels reading past the loop end would meet the
// frames as they were before.
void followPatchInHead(const LoopPatch& patch, int64_t loopStart, int64_t step, uint8_t* head, uint8_t* guard)
{
    const int64_t first = int64_t(patch.firstFrame) * step;
    const int64_t end = first + int64_t(patch.bytes.size());
    const int64_t headStart = loopStart * step;
    const int64_t from = std::max(first, headStart);
    const int64_t to = std::min(end, headStart + kLoopHeadBytes);
    if (from >= to)
        return;
    std::memcpy(head + (from - headStart), patch.bytes.data() + (from - first), size_t(to - from));
    if (guard)
        std::memcpy(guard + (from - headStart), patch.bytes.data() + (from - first), size_t(to - from));
}

// Whether the patch was made for this sample as it now stands.
bool fits(const Sample& s, const LoopPatch& patch)
{
    if (patch.plane != 0 && !(patch.plane == 1 && s.splitStereo))
        return false;
    if (!s.loopOn || !knownFormat(s.format) || s.loopEnd > s.frames || patch.firstFrame < 0)
        return false;
    const int64_t step = planeStep(s);
    if (step <= 0 || int64_t(patch.bytes.size()) % step != 0)
        return false;
    const int64_t frames = int64_t(patch.bytes.size()) / step;
    if (patch.firstFrame + frames != s.loopEnd || patch.blendFrames < 0 || patch.blendFrames > frames)
        return false;
    if (patch.streamed == whollyResident(s))
        return false;
    return !patch.streamed || patch.blendFrames == 0 || patch.buffer;
}

} // namespace

std::vector<LoopPatch> computeLoopCrossfade(const Instrument& instrument, int xfadeFrames,
                                            std::vector<std::string>* problems)
{
    std::vector<LoopPatch> patches;
    const int64_t xfade = std::clamp(xfadeFrames, 0, kMaxLoopCrossfadeFrames);

    // The samples of an instrument mostly share one file; it stays open from
    // one to the next.
    BinaryFile file;
    std::string openPath;
    bool opened = false;
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        const Sample& s = instrument.samples[i];
        // Compressed frames in the file are not the frames played.
        if (!s.loopOn || s.gigCompressed || !knownFormat(s.format) || s.channels < 1 || s.channels > 2)
            continue;
        const int64_t loopStart = s.loopStart;
        const int64_t loopEnd = s.loopEnd;
        // A loop from frame 0 has nothing before it to blend with.
        if (loopStart <= 0 || loopEnd <= loopStart || loopEnd > s.frames)
            continue;
        // The patch always spans as many frames as may ever be blended, so
        // that a shorter crossfade after a longer one restores the rest.
        const int64_t g = std::min<int64_t>(loopStart, kMaxLoopCrossfadeFrames);
        // Never more than the loop: a longer blend would reach frames before
        // loopStart - (loopEnd - loopStart), which the loop never plays.
        const int64_t n = std::min({xfade, loopStart, loopEnd - loopStart});

        const char* path = s.dataFile.empty() ? instrument.path : s.dataFile.c_str();
        if (!opened || openPath != path) {
            openPath = path;
            opened = true;
            file.open(path);
        }
        if (!file.isOpen()) {
            if (problems)
                problems->push_back(problemText(path, s, "its file cannot be read."));
            continue;
        }

        const bool streamed = !whollyResident(s);
        const int planes = s.splitStereo ? 2 : 1;
        std::vector<LoopPatch> made;
        for (int p = 0; p < planes; ++p) {
            const uint32_t offset = p ? s.fileOffsetRight : s.fileOffset;
            const std::vector<uint8_t> beforeStart = readFrames(file, s, offset, loopStart - g, g);
            std::vector<uint8_t> beforeEnd = readFrames(file, s, offset, loopEnd - g, g);
            blendTail(beforeEnd, beforeStart, s, n);

            LoopPatch& patch = made.emplace_back();
            patch.sample = i;
            patch.plane = p;
            patch.firstFrame = int(loopEnd - g);
            patch.blendFrames = int(n);
            patch.streamed = streamed;
            patch.bytes = std::move(beforeEnd);
            if (streamed && n > 0) {
                const size_t frameBytes = patch.bytes.size();
                patch.buffer.reset(static_cast<uint8_t*>(std::malloc(frameBytes + kBufferTailBytes)));
                if (!patch.buffer)
                    break;
                std::memcpy(patch.buffer.get(), patch.bytes.data(), frameBytes);
                std::memset(patch.buffer.get() + frameBytes, silenceByte(s), kBufferTailBytes);
            }
        }
        if (streamed && n > 0 && !made.back().buffer) {
            if (problems)
                problems->push_back(problemText(path, s, "not enough memory."));
            continue;
        }
        for (LoopPatch& patch : made) {
            // The patch and the loop guard after it are written with the
            // audio thread held off: pages mapped from the file are made
            // writable here, so that writing them then faults nothing.
            const int64_t step = planeStep(s);
            makeSampleWritable(s, patch.plane, int64_t(patch.firstFrame) * step, loopEnd * step + kLoopHeadBytes);
            patches.push_back(std::move(patch));
        }
    }
    return patches;
}

std::vector<void*> applyLoopPatches(Instrument& instrument, std::vector<LoopPatch>& patches)
{
    std::vector<void*> released;
    released.reserve(loopPatchReleases(patches));
    applyLoopPatches(instrument, patches, released);
    return released;
}

size_t loopPatchReleases(const std::vector<LoopPatch>& patches)
{
    // Each patch gives back at most both planes' crossfade buffers.
    return 2 * patches.size();
}

void applyLoopPatches(Instrument& instrument, std::vector<LoopPatch>& patches, std::vector<void*>& released)
{
    for (LoopPatch& patch : patches) {
        if (!instrument.samples || patch.sample < 0 || patch.sample >= instrument.sampleCount)
            continue;
        Sample& s = instrument.samples[patch.sample];
        if (!fits(s, patch))
            continue;
        const int64_t step = planeStep(s);
        uint8_t* head = patch.plane ? s.loopHeadRight : s.loopHead;

        if (!patch.streamed) {
            uint8_t* data = patch.plane ? s.dataRight : s.data;
            std::memcpy(data + int64_t(patch.firstFrame) * step, patch.bytes.data(), patch.bytes.size());
            followPatchInHead(patch, s.loopStart, step, head, data + int64_t(s.loopEnd) * step);
            // The frames in memory carry the crossfade now; a buffer left
            // from an earlier streamed life of the record is not played.
            releaseCrossfadeBuffers(s, released);
            continue;
        }

        // The start of a streamed sample plays from memory: the part of the
        // patch that lies there, or in the frames kept after it, goes there.
        if (uint8_t* data = patch.plane ? s.dataRight : s.data) {
            const int64_t held = int64_t(s.residentFrames) * step + kLoopHeadBytes;
            const int64_t from = int64_t(patch.firstFrame) * step;
            const int64_t to = std::min<int64_t>(from + int64_t(patch.bytes.size()), held);
            if (to > from)
                std::memcpy(data + from, patch.bytes.data(), size_t(to - from));
        }
        // Streamed frames after the loop end come from the loop head; it
        // follows the patch as the resident guard does.
        followPatchInHead(patch, s.loopStart, step, head, nullptr);
        if (patch.blendFrames == 0) {
            // Nothing blended: the file's own frames are what plays.
            releaseCrossfadeBuffers(s, released);
            continue;
        }
        uint8_t* buffer = patch.buffer.release();
        std::memcpy(buffer + patch.bytes.size(), head, kLoopHeadBytes);
        uint8_t*& slot = patch.plane ? s.xfadeDataRight : s.xfadeData;
        if (slot)
            released.push_back(slot);
        slot = buffer;
        s.xfadeStart = patch.firstFrame;
        s.xfadeEnd = s.loopEnd;
        s.xfadeOn = 1;
    }
}

} // namespace tv
