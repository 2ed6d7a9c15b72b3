#include "samples/DiskStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "model/Instrument.h"
#include "model/Sample.h"

namespace tv {

size_t streamPlaneBytes(int streamingSize)
{
    // Three buffers of the streaming size less its 64 header bytes, and the
    // 1 KB around them.
    return 3 * size_t(std::max(streamingSize - 64, 64)) + 1024;
}

bool StreamPool::build(int count, size_t planeBytes)
{
    clear();
    if (count <= 0 || planeBytes == 0)
        return false;
    streams_.reset(new (std::nothrow) VoiceStream[size_t(count)]);
    if (!streams_)
        return false;
    for (int i = 0; i < count; ++i) {
        VoiceStream& s = streams_[size_t(i)];
        s.block = static_cast<uint8_t*>(std::calloc(1, planeBytes));
        s.blockRight = static_cast<uint8_t*>(std::calloc(1, planeBytes));
        if (!s.block || !s.blockRight) {
            count_ = i + 1;
            clear();
            return false;
        }
        s.nextFree = i + 1 < count ? &streams_[size_t(i + 1)] : nullptr;
    }
    free_ = &streams_[0];
    count_ = count;
    planeBytes_ = planeBytes;
    return true;
}

void StreamPool::clear()
{
    for (int i = 0; streams_ && i < count_; ++i) {
        std::free(streams_[size_t(i)].block);
        std::free(streams_[size_t(i)].blockRight);
    }
    streams_.reset();
    free_ = nullptr;
    count_ = 0;
    planeBytes_ = 0;
}

void StreamPool::swap(StreamPool& other)
{
    std::swap(streams_, other.streams_);
    std::swap(free_, other.free_);
    std::swap(count_, other.count_);
    std::swap(planeBytes_, other.planeBytes_);
}

VoiceStream* StreamPool::take()
{
    VoiceStream* s = free_;
    if (s) {
        free_ = s->nextFree;
        s->nextFree = nullptr;
    }
    return s;
}

void StreamPool::give(VoiceStream* stream)
{
    if (!stream)
        return;
    stream->file = -1;
    stream->nextFree = free_;
    free_ = stream;
}

bool beginStream(VoiceStream& stream, size_t planeBytes, int frameBytes, int residentFrames, float pitchRatio,
                 int blockSize, int file)
{
    if (frameBytes <= 0 || planeBytes < 1024 + 3 * 8 * size_t(frameBytes))
        return false;
    const int64_t span = int64_t(planeBytes - 1024) / 3;
    const int64_t frames = (span / frameBytes) & ~int64_t(7);
    // One buffer must hold more than four blocks of playback at this pitch.
    if (double(frames) <= 4.0 * blockSize * double(pitchRatio) || frames >= (1 << 24))
        return false;
    stream.bufferFrames = int(frames);
    stream.nextRequest = residentFrames;
    stream.requestPending = 0;
    stream.underruns = 0;
    stream.file = file;
    const size_t bytes = size_t(frames) * size_t(frameBytes);
    for (int k = 0; k < kStreamBuffers; ++k) {
        StreamBuffer& b = stream.buffers[k];
        const size_t at = 256 * size_t(k + 1) + size_t(k) * bytes;
        b.data = stream.block + at;
        b.dataRight = stream.blockRight + at;
        b.startFrame = kStreamEmpty;
        b.xfadePending = b.xfadePendingRight = 0;
        b.busy = b.busyRight = 0;
    }
    return true;
}

bool instrumentStreams(const Instrument& instrument)
{
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i)
        if (instrument.samples[i].residentFrames < instrument.samples[i].frames)
            return true;
    return false;
}

void openStreamFiles(Instrument& instrument)
{
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        Sample& s = instrument.samples[i];
        if (s.residentFrames >= s.frames || s.streamFile > 0)
            continue;
        const char* path = s.dataFile.empty() ? instrument.path : s.dataFile.c_str();
        // A file that cannot be opened gives silence where it would be read.
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            s.streamFile = fd + 1;
        }
    }
}

void closeStreamFiles(Instrument& instrument)
{
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        Sample& s = instrument.samples[i];
        if (s.streamFile > 0)
            ::close(s.streamFile - 1);
        s.streamFile = 0;
    }
}

void scheduleReads(RenderContext&, VoiceStream&)
{
    // The reader threads and their request queues are not built yet: no
    // buffer is ever filled, so a streamed voice that plays past its resident
    // frames finds nothing and ends.
}

} // namespace tv
