#include "samples/DiskStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/Instrument.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"

namespace tv {

size_t streamPlaneBytes(int streamingSize, int blockSize)
{
    // Three buffers of the streaming size less its 64 header bytes, and the
    // 1 KB around them; at least room for four blocks of 8-byte frames at
    // twice the rate, so voices an octave up read no more often than others.
    const size_t setting = 3 * size_t(std::max(streamingSize - 64, 64)) + 1024;
    const size_t pitched = 3 * (size_t(std::max(blockSize, 8)) * 8 + 8) * 8 + 1024;
    return std::max(setting, pitched);
}

// ----------------------------------------------------------------- the pool

bool StreamPool::build(int count, size_t planeBytes)
{
    clear();
    if (count <= 0 || planeBytes == 0)
        return false;
    streams_.reset(new (std::nothrow) VoiceStream[size_t(count)]);
    if (!streams_)
        return false;
    // One mapping for every plane of every stream: its pages cost memory only
    // once a read has written into them, so the pool is as large as the
    // voice slots but holds what the sounding voices use. The readers touch
    // them first; the audio thread reads only what they wrote.
    const size_t plane = (planeBytes + 63) & ~size_t(63);
    const size_t bytes = plane * 2 * size_t(count);
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        streams_.reset();
        return false;
    }
    mapping_ = base;
    mappingBytes_ = bytes;
    for (int i = 0; i < count; ++i) {
        VoiceStream& s = streams_[size_t(i)];
        s.block = static_cast<uint8_t*>(base) + plane * 2 * size_t(i);
        s.blockRight = s.block + plane;
        s.nextFree = i + 1 < count ? &streams_[size_t(i + 1)] : nullptr;
    }
    free_ = &streams_[0];
    count_ = count;
    planeBytes_ = planeBytes;
    return true;
}

void StreamPool::clear()
{
    if (mapping_)
        ::munmap(mapping_, mappingBytes_);
    mapping_ = nullptr;
    mappingBytes_ = 0;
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
    std::swap(mapping_, other.mapping_);
    std::swap(mappingBytes_, other.mappingBytes_);
}

bool bufferFree(const StreamBuffer& b)
{
    return !std::atomic_ref<const int>(b.busy).load(std::memory_order_acquire) &&
           !std::atomic_ref<const int>(b.busyRight).load(std::memory_order_acquire);
}

bool readUnderWay(const VoiceStream& s)
{
    for (const StreamBuffer& b : s.buffers)
        if (!bufferFree(b))
            return true;
    return false;
}

VoiceStream* StreamPool::take()
{
    // A stream whose last reads are still running stays in the list until
    // they end: they write into its buffers.
    VoiceStream** link = &free_;
    while (*link && readUnderWay(**link))
        link = &(*link)->nextFree;
    VoiceStream* s = *link;
    if (s) {
        *link = s->nextFree;
        s->nextFree = nullptr;
    }
    return s;
}

void StreamPool::give(VoiceStream* stream)
{
    if (!stream)
        return;
    stream->generation.fetch_add(1, std::memory_order_release);
    underruns.fetch_add(stream->underruns, std::memory_order_relaxed);
    stream->underruns = 0;
    stream->file = -1;
    stream->nextFree = free_;
    free_ = stream;
}

bool beginStream(VoiceStream& stream, size_t planeBytes, int frameBytes, int residentFrames, int file)
{
    if (frameBytes <= 0 || planeBytes < 1024 + 3 * 8 * size_t(frameBytes))
        return false;
    const int64_t span = int64_t(planeBytes - 1024) / 3;
    // As many frames as a buffer holds, so a buffer lasts more than four
    // blocks up to the pitch the pool was made for; a voice faster still
    // reads more often, and may be late, but never waits.
    const int64_t frames = std::min<int64_t>((span / frameBytes) & ~int64_t(7), 1 << 24);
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
        stream.order[k] = k;
    }
    return true;
}

// -------------------------------------------------------------- the readers

StreamReaders::StreamReaders() = default;

StreamReaders::~StreamReaders()
{
    stop();
}

void StreamReaders::start()
{
    if (running())
        return;
    if (!queues_)
        queues_.reset(new Queue[kQueues]);
    stopping_ = false;
    for (int k = 0; k < kQueues; ++k) {
        Queue& q = queues_[size_t(k)];
        q.thread = std::thread([this, &q] { run(q); });
    }
    running_.store(true, std::memory_order_release);
}

void StreamReaders::stop()
{
    if (!queues_ || !running())
        return;
    stopping_ = true;
    for (int k = 0; k < kQueues; ++k)
        queues_[size_t(k)].wake.release();
    for (int k = 0; k < kQueues; ++k)
        if (queues_[size_t(k)].thread.joinable())
            queues_[size_t(k)].thread.join();
    // What was still queued is not read: its buffers are free again.
    for (int k = 0; k < kQueues; ++k) {
        Queue& q = queues_[size_t(k)];
        for (uint32_t i = q.read.load(); i != q.write.load(); ++i)
            if (int* busy = q.ring[i % kRing].busy)
                std::atomic_ref<int>(*busy).store(0, std::memory_order_release);
        q.read.store(q.write.load());
    }
    running_.store(false, std::memory_order_release);
}

void StreamReaders::drain()
{
    if (!running())
        return;
    for (int k = 0; k < kQueues; ++k) {
        Queue& q = queues_[size_t(k)];
        const uint32_t target = q.write.load(std::memory_order_acquire);
        while (int32_t(target - q.read.load(std::memory_order_acquire)) > 0 && running())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool StreamReaders::queue(int k, const ReadRequest& request)
{
    if (!running() || k < 0 || k >= kQueues)
        return false;
    Queue& q = queues_[size_t(k)];
    const uint32_t write = q.write.load(std::memory_order_relaxed);
    if (write - q.read.load(std::memory_order_acquire) >= kRing)
        return false;
    q.ring[write % kRing] = request;
    q.write.store(write + 1, std::memory_order_release);
    return true;
}

void StreamReaders::wake(int k)
{
    if (running() && k >= 0 && k < kQueues)
        queues_[size_t(k)].wake.release();
}

void StreamReaders::run(Queue& q)
{
    for (;;) {
        q.wake.acquire();
        if (stopping_.load(std::memory_order_acquire))
            return;
        for (uint32_t read = q.read.load(std::memory_order_relaxed); read != q.write.load(std::memory_order_acquire);
             ++read) {
            if (stopping_.load(std::memory_order_acquire))
                return;
            const ReadRequest request = q.ring[read % kRing];
            carryOut(request);
            std::atomic_ref<int>(*request.busy).store(0, std::memory_order_release);
            q.read.store(read + 1, std::memory_order_release);
        }
    }
}

void StreamReaders::carryOut(const ReadRequest& r)
{
    // A voice that ended since the read was queued does not need it.
    if (!r.stream || r.stream->generation.load(std::memory_order_acquire) != r.generation)
        return;
    if (const int delay = delayMicroseconds.load(std::memory_order_relaxed); delay > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    std::memset(r.destination, 0, size_t(r.bytes));
    const int64_t from = std::max(r.offset, r.dataStart);
    const int64_t to = std::min(r.offset + r.bytes, r.dataEnd);
    int64_t got = 0;
    if (r.file >= 0 && to > from) {
        const auto began = std::chrono::steady_clock::now();
        while (got < to - from) {
            const ssize_t n = ::pread(r.file, r.destination + (from - r.offset) + got, size_t(to - from - got),
                                      off_t(from + got));
            if (n <= 0)
                break;
            got += n;
        }
        if (r.bigEndian)
            toLittleEndian(r.destination + (from - r.offset), got, r.format);
        bytesRead.fetch_add(got, std::memory_order_relaxed);
        reads.fetch_add(1, std::memory_order_relaxed);
        readNanoseconds.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count(),
            std::memory_order_relaxed);
    }
    if (r.tail)
        std::memcpy(r.destination + r.tailAt, r.tail, kLoopHeadBytes);
}

// ------------------------------------------------------------ the schedule

namespace {

// Queues the frames [first, last) of both planes into `buffer`, which then
// holds them from its first frame on; with `loopHead`, the loop head follows
// them so reading on past the loop end continues into the loop.
void queueFrames(StreamReaders* readers, int queue, VoiceStream& s, StreamBuffer& buffer, int first, int last, bool loopHead)
{
    buffer.startFrame = first;
    buffer.xfadePending = buffer.xfadePendingRight = 1;
    const int64_t step = s.frameBytes;
    const int64_t frames = std::max(last - first, 0);
    const int planes = s.split ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        const int64_t start = p ? s.fileOffsetRight : s.fileOffset;
        ReadRequest r;
        r.stream = &s;
        r.generation = s.generation.load(std::memory_order_relaxed);
        r.busy = p ? &buffer.busyRight : &buffer.busy;
        r.file = s.file;
        r.destination = (p ? buffer.dataRight : buffer.data) - kStreamLeadBytes;
        r.offset = start + int64_t(first) * step - kStreamLeadBytes;
        r.dataStart = start;
        r.dataEnd = start + int64_t(s.frames) * step;
        // The frames, the lead in front and as much again behind: what the
        // points after the last frame read, or silence past the sample's end.
        r.bytes = int32_t(kStreamLeadBytes + frames * step + kLoopHeadBytes);
        r.format = s.format;
        r.bigEndian = s.bigEndian;
        if (loopHead) {
            r.tail = s.loopHead[p];
            r.tailAt = int32_t(kStreamLeadBytes + frames * step);
        }
        std::atomic_ref<int>(*r.busy).store(1, std::memory_order_relaxed);
        if (!readers || !readers->queue(queue, r)) {
            // No reader takes it: the buffer holds nothing.
            std::atomic_ref<int>(*r.busy).store(0, std::memory_order_relaxed);
            buffer.startFrame = kStreamEmpty;
        }
    }
}

} // namespace

void pasteCrossfade(VoiceStream& s, StreamBuffer& b, const Sample& sample)
{
    const int step = s.frameBytes;
    const int start = b.startFrame;
    if (!s.split)
        b.xfadePendingRight = 0;
    for (int p = 0; p < (s.split ? 2 : 1); ++p) {
        int& pending = p ? b.xfadePendingRight : b.xfadePending;
        if (!pending)
            continue;
        pending = 0;
        const uint8_t* frames = p ? sample.xfadeDataRight : sample.xfadeData;
        if (!sample.xfadeOn || !frames || start == kStreamEmpty || step <= 0)
            continue;
        // The buffer holds the lead before its first frame, its frames and a
        // tail of a few more: the crossfade goes wherever it falls in them.
        const int from = std::max(sample.xfadeStart, start - kStreamLeadBytes / step);
        const int to = std::min(sample.xfadeEnd, start + s.bufferFrames + 4);
        if (from >= to)
            continue;
        uint8_t* data = p ? b.dataRight : b.data;
        std::memcpy(data + std::ptrdiff_t(from - start) * step, frames + std::ptrdiff_t(from - sample.xfadeStart) * step,
                    size_t(to - from) * size_t(step));
    }
}


void scheduleReads(StreamReaders* readers, int queue, VoiceStream& s, int position)
{
    const int L = s.bufferFrames;
    if (!readers || s.nextRequest == kStreamEmpty || L <= 0)
        return;
    // The buffer being played and the next one are in place.
    if (position < s.nextRequest - L)
        return;
    const int loopEnd = s.loops ? s.loopEnd : kStreamEmpty;
    const int E = s.nextRequest + L;
    int& a = s.order[0];
    int& b = s.order[1];
    int& c = s.order[2];
    auto rotate = [&] {
        const int oldA = a;
        a = b;
        b = c;
        c = oldA;
    };
    // A buffer a read still writes into cannot take another: try again in
    // the next block.
    const auto loopRead = [&](StreamBuffer& buffer) {
        const int last = std::min({s.loopStart + L, s.loopEnd, s.frames});
        queueFrames(readers, queue, s, buffer, s.loopStart, last, last >= s.loopEnd);
        s.nextRequest = s.loopEnd + L;
        s.requestPending = 1;
        // A loop that fits one buffer is played from it without the disk.
        if (last - s.loopStart >= s.loopEnd - s.loopStart) {
            s.requestPending = 0;
            s.nextRequest = kStreamEmpty;
        }
    };

    if (E < loopEnd) {
        if (!bufferFree(s.buffers[a]))
            return;
        rotate();
        const int first = s.nextRequest;
        queueFrames(readers, queue, s, s.buffers[c], first, std::min(E, s.frames), false);
        s.nextRequest = E >= s.frames ? kStreamEmpty : E;
    } else if (s.nextRequest < loopEnd) {
        if (!bufferFree(s.buffers[a]) || !bufferFree(s.buffers[b]))
            return;
        std::swap(a, c);
        queueFrames(readers, queue, s, s.buffers[b], s.nextRequest, std::min(loopEnd, s.frames), true);
        loopRead(s.buffers[c]);
    } else {
        if (!bufferFree(s.buffers[a]))
            return;
        rotate();
        loopRead(s.buffers[c]);
    }
    readers->wake(queue);
}

// ---------------------------------------------------------------- the files

void keepStreamLead(Instrument& instrument)
{
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        Sample& s = instrument.samples[i];
        if (s.residentFrames < s.frames)
            s.residentFrames = std::min(s.frames, std::max(s.residentFrames, kMinStreamLeadFrames));
    }
}

bool instrumentStreams(const Instrument& instrument)
{
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i)
        if (instrument.samples[i].residentFrames < instrument.samples[i].frames)
            return true;
    return false;
}

void openStreamFiles(Instrument& instrument, bool precache)
{
    for (int i = 0; instrument.samples && i < instrument.sampleCount; ++i) {
        Sample& s = instrument.samples[i];
        if (s.residentFrames >= s.frames || s.streamFile > 0)
            continue;
        const char* path = s.dataFile.empty() ? instrument.path : s.dataFile.c_str();
        // A file that cannot be opened gives silence where it would be read.
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        s.streamFile = fd + 1;
        const int64_t step = s.splitStereo ? bytesPerSample(s.format) : frameBytes(s);
        const int64_t from = int64_t(s.residentFrames) * step;
        const int64_t length = (int64_t(s.frames) - s.residentFrames) * step;
        for (const int64_t start : {int64_t(s.fileOffset), s.splitStereo ? int64_t(s.fileOffsetRight) : int64_t(-1)}) {
            if (start < 0)
                continue;
            ::posix_fadvise(fd, start + from, length, POSIX_FADV_SEQUENTIAL);
            // Precaching brings the streamed part into the system's cache
            // ahead of the first notes.
            if (precache)
                ::posix_fadvise(fd, start + from, length, POSIX_FADV_WILLNEED);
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

} // namespace tv
