// The per-voice state of a sample played partly from disk: three buffers the
// frames after the resident start are read into, ahead of playback.
#pragma once

#include <cstdint>

#include "util/BinaryFile.h"
#include "util/Event.h"

namespace tv {

struct Voice;
struct Sample;
class RenderContext;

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
    StreamBuffer buffers[kStreamBuffers];
    BinaryFile file;
    uint8_t* block = nullptr;
    uint8_t* blockRight = nullptr;
    uint8_t* privateData = nullptr;
    uint8_t* privateDataRight = nullptr;
};

// Decides whether the voice streams and, if so, gives it its buffers and its
// own handle on the data file. `dataPath` is the file holding the sample.
// Frame counts, loop and pitch of the voice must be set.
bool startStream(Voice& voice, const Sample& sample, const char* dataPath, int streamingSize, int blockSize);

// Closes the voice's file and frees its buffers.
void releaseStream(Voice& voice);

// Called by the render loop after a streamed voice's kernel, and by a
// streamed kernel that cannot find a frame (with the voice's nextRequest set
// to it): rotates the buffers and queues the reads that keep them ahead of
// playback.
void scheduleReads(RenderContext& context, Voice& voice);

} // namespace tv
