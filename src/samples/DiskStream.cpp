#include "samples/DiskStream.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/Voice.h"
#include "samples/Sample.h"

namespace tv {

bool startStream(Voice& v, const Sample& sample, const char* dataPath, int streamingSize, int blockSize)
{
    const int loopEnd = v.loopOn ? v.loopEnd : kNoLoopEnd;
    if (sample.residentFrames == sample.frames || sample.residentFrames >= loopEnd)
        return false;
    // Split stereo reads one plane per buffer: its frames are one channel wide.
    const int frameBytes = sample.splitStereo ? bytesPerSample(sample.format) : v.frameBytes;
    if (frameBytes <= 0)
        return false;

    // One buffer must hold more than four blocks of playback at this pitch.
    const int64_t needed = int64_t(4.0 * blockSize * double(v.basePitchRatio));
    int64_t bytes = std::max(streamingSize, 64 + 8 * frameBytes);
    int64_t frames = ((bytes - 64) / frameBytes) & ~int64_t(7);
    while (frames <= needed && frames < (1 << 24)) {
        bytes = std::max(bytes + 1, 64 + (needed + 8) * frameBytes);
        frames = ((bytes - 64) / frameBytes) & ~int64_t(7);
    }

    auto* stream = new (std::nothrow) VoiceStream;
    if (!stream)
        return false;
    stream->bufferFrames = int(frames);
    const size_t span = size_t(frames) * size_t(frameBytes);
    const size_t blockBytes = 3 * span + 1024;
    stream->block = static_cast<uint8_t*>(std::calloc(1, blockBytes));
    if (sample.splitStereo)
        stream->blockRight = static_cast<uint8_t*>(std::calloc(1, blockBytes));
    if (!stream->block || (sample.splitStereo && !stream->blockRight)) {
        std::free(stream->block);
        std::free(stream->blockRight);
        delete stream;
        return false;
    }
    for (int k = 0; k < kStreamBuffers; ++k) {
        const size_t at = 256 * size_t(k + 1) + size_t(k) * span;
        stream->buffers[k].data = stream->block + at;
        stream->buffers[k].dataRight = stream->blockRight ? stream->blockRight + at : nullptr;
    }
    stream->nextRequest = sample.residentFrames;
    // A file that cannot be opened leaves the handle closed; its reads give
    // silence.
    stream->file.open(dataPath ? dataPath : "");
    v.stream = stream;
    v.streamed = 1;
    return true;
}

void releaseStream(Voice& v)
{
    VoiceStream* stream = v.stream;
    if (!stream)
        return;
    std::free(stream->block);
    std::free(stream->blockRight);
    std::free(stream->privateData);
    std::free(stream->privateDataRight);
    delete stream;
    v.stream = nullptr;
    v.streamed = 0;
}

void scheduleReads(RenderContext&, Voice&)
{
    // The reader threads and their request queues are not built yet: no
    // buffer is ever filled, so a streamed voice that plays past its resident
    // frames finds nothing and ends.
}

} // namespace tv
