// Samples played partly from disk: per voice, three buffers the frames after
// the resident start are read into, ahead of playback, by reader threads.
//
// Everything a streamed voice needs is made on the loading side when an
// instrument that streams is handed to the engine: a pool of streams (their
// buffers) for every voice slot, one open descriptor per streamed sample, and
// the reader threads. A voice takes a stream from the pool when it starts and
// gives it back when its slot is reused; the audio thread only queues reads
// and never opens, reads, allocates or waits. A frame whose read is not done
// yet plays silent and counts as an underrun.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>

#include "model/Sample.h"

namespace tv {

struct Instrument;

// Whether streamed frames are read from disk. With the readers in place,
// loads keep only the preload of a streamed sample in memory.
constexpr bool kStreamReaders = true;

constexpr int kStreamEmpty = 0x40000000;
constexpr int kStreamBuffers = 3;
// Bytes read in front of a buffer's first frame, for the points before it.
constexpr int kStreamLeadBytes = 48;
// Every streamed sample keeps at least this many frames resident: the audio
// thread never reads, so the first blocks of a note must be in memory while
// the first read is on its way.
constexpr int kMinStreamLeadFrames = 8192;

struct StreamBuffer {
    uint8_t* data = nullptr; // first frame; kStreamLeadBytes of the frames before it are read in front
    uint8_t* dataRight = nullptr;
    int startFrame = kStreamEmpty;
    int xfadePending = 0, xfadePendingRight = 0;
    int busy = 0, busyRight = 0; // a read is queued or running (the reader clears it)
};

struct VoiceStream {
    int bufferFrames = 0;
    int nextRequest = 0;
    int requestPending = 0;
    int underruns = 0; // frames played silent because their read was not done
    StreamBuffer buffers[kStreamBuffers];
    int order[kStreamBuffers] = {0, 1, 2}; // the buffers as A, B, C of the schedule
    uint8_t* block = nullptr;
    uint8_t* blockRight = nullptr;
    VoiceStream* nextFree = nullptr;
    // Reads queued before the stream went back to the pool are skipped.
    std::atomic<uint32_t> generation{0};

    // What the reads need of the sample, copied at voice start.
    int file = -1; // the sample's descriptor, owned by the sample
    int64_t fileOffset = 0, fileOffsetRight = 0;
    int frameBytes = 0; // per plane
    int frames = 0;
    int loops = 0;
    int loopStart = 0, loopEnd = 0;
    // The frames from loopStart, in memory encoding, as the voice started:
    // reads lay them after a loop's end.
    uint8_t loopHead[2][kLoopHeadBytes] = {};
    int split = 0;
    int16_t format = 0;
    int16_t bigEndian = 0;
};

// Whether a read is queued or running into the buffer, or into any buffer of
// the stream; the reader clears the flags with release order, so a buffer
// found free also shows what was read into it.
bool bufferFree(const StreamBuffer& buffer);
bool readUnderWay(const VoiceStream& stream);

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

    // Audio thread, or the loading side with the hand-over held. A stream
    // with a read still under way is not handed out.
    VoiceStream* take();
    void give(VoiceStream* stream);

    // Frames played silent for want of a read, over every stream given back.
    std::atomic<int64_t> underruns{0};

private:
    std::unique_ptr<VoiceStream[]> streams_;
    VoiceStream* free_ = nullptr;
    int count_ = 0;
    size_t planeBytes_ = 0;
    void* mapping_ = nullptr;
    size_t mappingBytes_ = 0;
};

// One read: `bytes` from `offset` in `file` into `destination`. Bytes outside
// the sample's data (before `dataStart`, from `dataEnd` on) are zero; a tail
// (the loop head) is laid `tailAt` bytes into the destination afterwards.
struct ReadRequest {
    VoiceStream* stream = nullptr;
    uint32_t generation = 0;
    int* busy = nullptr;
    int file = -1;
    uint8_t* destination = nullptr;
    int64_t offset = 0;
    int64_t dataStart = 0, dataEnd = 0;
    int32_t bytes = 0;
    const uint8_t* tail = nullptr;
    int32_t tailAt = 0;
    int16_t format = 0;
    int16_t bigEndian = 0;
};

// The reader threads, one per render thread, each with its own queue.
class StreamReaders {
public:
    StreamReaders();
    ~StreamReaders();
    StreamReaders(const StreamReaders&) = delete;
    StreamReaders& operator=(const StreamReaders&) = delete;

    // Loading side: makes sure the readers run.
    void start();
    void stop();
    // Loading side: returns once every read queued so far is over, so the
    // files they read may be closed.
    void drain();
    bool running() const { return running_.load(std::memory_order_acquire); }

    // Render thread of queue `queue` only. Returns false when the queue is
    // full (the read is not made).
    bool queue(int queue, const ReadRequest& request);
    // Wakes the queue's reader once for everything queued since.
    void wake(int queue);

    // Figures for the statistics.
    std::atomic<int64_t> bytesRead{0};
    std::atomic<int64_t> reads{0};
    // Time spent reading since the load meter last took it.
    std::atomic<int64_t> readNanoseconds{0};
    // Tests slow the readers down with this: each read waits so long first.
    std::atomic<int> delayMicroseconds{0};

private:
    static constexpr int kQueues = 8;
    static constexpr uint32_t kRing = 4096;
    struct Queue {
        ReadRequest ring[kRing];
        std::atomic<uint32_t> write{0};
        std::atomic<uint32_t> read{0};
        std::counting_semaphore<(1 << 30)> wake{0};
        std::thread thread;
    };
    void run(Queue& queue);
    void carryOut(const ReadRequest& request);

    std::unique_ptr<Queue[]> queues_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
};

// The plane bytes a pool needs for one voice of every streamed sample.
size_t streamPlaneBytes(int streamingSize, int blockSize);

// Sets a stream up for a sample whose frames are `frameBytes` wide per plane:
// as many frames per buffer as the pool's planes hold, every buffer empty,
// the first read at `residentFrames`. Returns false when the planes are too
// small for the frames.
bool beginStream(VoiceStream& stream, size_t planeBytes, int frameBytes, int residentFrames, int file);

// Loading side: whether any sample of the instrument streams, and the
// descriptors its streamed samples are read through.
bool instrumentStreams(const Instrument& instrument);
void openStreamFiles(Instrument& instrument, bool precache);
void closeStreamFiles(Instrument& instrument);

// Every sample that streams keeps at least the frames the first blocks of a
// note play (kMinStreamLeadFrames).
void keepStreamLead(Instrument& instrument);

// Audio thread: lays a streamed loop's crossfaded frames over a buffer whose
// read is done and that still waits for them (its xfadePending flags).
void pasteCrossfade(VoiceStream& stream, StreamBuffer& buffer, const Sample& sample);

// Called by the render loop after a streamed voice's kernel (with the
// voice's position), and by a streamed kernel that cannot find a frame (with
// nextRequest and the position set to it): rotates the buffers and queues the
// reads that keep them ahead of playback on the render thread's queue.
void scheduleReads(StreamReaders* readers, int queue, VoiceStream& stream, int position);

} // namespace tv
