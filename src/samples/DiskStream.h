// Samples played partly from disk: per voice, three buffers the frames after
// the resident start are read into, ahead of playback.
//
// Everything a streamed voice needs is made on the loading side when an
// instrument that streams is handed to the engine: a pool of streams (their
// buffers and events) sized for the voice limit, and one open descriptor per
// streamed sample. A voice takes a stream from the pool when it starts and
// gives it back when it ends; nothing is allocated or opened on the audio
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/Event.h"

namespace tv {

struct Instrument;
class RenderContext;

// Whether streamed frames are read from disk at all. Until the reader
// threads exist, loads keep every sample wholly in memory whatever the
// streaming settings say, so no voice ever runs out of frames.
constexpr bool kStreamReaders = false;

constexpr int kStreamEmpty = 0x40000000;
constexpr int kStreamBuffers = 3;

struct StreamBuffer {
    uint8_t* data = nullptr; // first frame; the frames before it are read in front
    uint8_t* dataRight = nullptr;
    int startFrame = kStreamEmpty;
    int xfadePending = 0, xfadePendingRight = 0;
    int busy = 0, busyRight = 0;
    Event readyEvent{true};
    Event readyEventRight{true};
};

struct VoiceStream {
    int bufferFrames = 0;
    int nextRequest = 0;
    int requestPending = 0;
    int underruns = 0; // frames played silent because their read was not done
    int file = -1;     // the sample's descriptor, owned by the sample
    StreamBuffer buffers[kStreamBuffers];
    uint8_t* block = nullptr;
    uint8_t* blockRight = nullptr;
    VoiceStream* nextFree = nullptr;
};

class StreamPool {
public:
    StreamPool() = default;
    ~StreamPool() { clear(); }
    StreamPool(const StreamPool&) = delete;
    StreamPool& operator=(const StreamPool&) = delete;

    // Loading side: `count` streams whose two planes hold `planeBytes` each.
    bool build(int count, size_t planeBytes);
    void clear();
    bool built() const { return count_ > 0; }
    size_t planeBytes() const { return planeBytes_; }
    void swap(StreamPool& other);

    // Audio thread, or the loading side with the hand-over held.
    VoiceStream* take();
    void give(VoiceStream* stream);

private:
    std::unique_ptr<VoiceStream[]> streams_;
    VoiceStream* free_ = nullptr;
    int count_ = 0;
    size_t planeBytes_ = 0;
};

// The plane bytes a pool needs for one voice of every streamed sample.
size_t streamPlaneBytes(int streamingSize);

// Sets a stream up for a sample whose frames are `frameBytes` wide per plane:
// as many frames per buffer as the pool's planes hold (more than four blocks
// at `pitchRatio`), every buffer empty, the first read at `residentFrames`.
// Returns false when the planes are too small for this pitch.
bool beginStream(VoiceStream& stream, size_t planeBytes, int frameBytes, int residentFrames, float pitchRatio,
                 int blockSize, int file);

// Loading side: whether any sample of the instrument streams, and the
// descriptors its streamed samples are read through.
bool instrumentStreams(const Instrument& instrument);
void openStreamFiles(Instrument& instrument);
void closeStreamFiles(Instrument& instrument);

// Called by the render loop after a streamed voice's kernel, and by a
// streamed kernel that cannot find a frame (with nextRequest set to it):
// rotates the buffers and queues the reads that keep them ahead of playback.
void scheduleReads(RenderContext& context, VoiceStream& stream);

} // namespace tv
