#include "import/sf2/VorbisDecode.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tv {

namespace {

// The stream is read from memory through libvorbisfile's callbacks.
struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t at;
};

size_t readStream(void* buffer, size_t size, size_t count, void* source)
{
    auto* s = static_cast<MemoryStream*>(source);
    const size_t wanted = size * count;
    const size_t n = std::min(wanted, s->size - s->at);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return size ? n / size : 0;
}

int seekStream(void* source, ogg_int64_t offset, int whence)
{
    auto* s = static_cast<MemoryStream*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = ogg_int64_t(s->at);
    else if (whence == SEEK_END)
        base = ogg_int64_t(s->size);
    else if (whence != SEEK_SET)
        return -1;
    const ogg_int64_t target = base + offset;
    if (target < 0 || target > ogg_int64_t(s->size))
        return -1;
    s->at = size_t(target);
    return 0;
}

long tellStream(void* source)
{
    return long(static_cast<MemoryStream*>(source)->at);
}

// A stream with more gaps than this is taken as broken where it is.
constexpr int kMaxHoles = 64;

} // namespace

bool decodeVorbis(const uint8_t* data, size_t bytes, size_t maxFrames, std::vector<int16_t>& frames)
{
    frames.clear();
    if (!data || bytes == 0 || maxFrames == 0)
        return false;
    MemoryStream stream{data, bytes, 0};
    const ov_callbacks callbacks{readStream, seekStream, nullptr, tellStream};
    OggVorbis_File file;
    if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0)
        return false;

    // The length the stream declares, when it is sane, sizes the buffer once.
    const ogg_int64_t declared = ov_pcm_total(&file, -1);
    if (declared > 0)
        frames.reserve(size_t(std::min<ogg_int64_t>(declared, ogg_int64_t(maxFrames))));

    int holes = 0;
    while (frames.size() < maxFrames) {
        float** channels = nullptr;
        int section = 0;
        const long got = ov_read_float(&file, &channels, 1024, &section);
        if (got == OV_HOLE && ++holes < kMaxHoles)
            continue; // a gap in the pages: decoding goes on after it
        if (got <= 0)
            break;    // end of stream, or damage it cannot read past
        const size_t n = std::min(size_t(got), maxFrames - frames.size());
        const float* first = channels[0];
        for (size_t i = 0; i < n; ++i) {
            // Rounded and clipped as a 16-bit decoder does.
            const float v = first[i] * 32768.0f;
            const float clipped = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v == v ? v : 0.0f;
            frames.push_back(int16_t(clipped >= 0 ? clipped + 0.5f : clipped - 0.5f));
        }
    }
    ov_clear(&file);
    if (frames.empty())
        return false;
    frames.shrink_to_fit();
    return true;
}

} // namespace tv
