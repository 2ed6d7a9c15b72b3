// The scratch arrays of one render thread and, for worker threads, the
// private output pairs they mix into. Every array holds at least the block
// size plus 32 entries and starts on a 32-byte boundary: stages work in
// groups of four and touch up to four entries past the frame count. The
// filter's index arrays are the exception: one entry per eight frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv {

struct Voice;
class StreamReaders;

constexpr int kRenderOutputs = 40;
// Voices rendered side by side: their running sums of positions share the
// lanes of two four-wide registers.
constexpr int kBatchVoices = 8;

// The arrays one voice of a batch keeps from its pitch stage to its mix.
struct VoiceRows {
    int32_t* positions = nullptr;
    float* fractions = nullptr;
    float* lfoValues = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    int32_t* cutoffIndex = nullptr;
    int32_t* resonanceIndex = nullptr;
};

class RenderContext {
public:
    RenderContext() = default;
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // Sizes every array for blocks of up to `blockSize` frames, anew when the
    // size differs: an instance is made for the default block and then told
    // the host's, usually far smaller. Returns false when memory ran out.
    bool resize(int blockSize);
    int capacity() const { return capacity_; }

    // Exchanges the arrays of two contexts: buffers are made aside on the
    // loading side and put in place while no block runs.
    void swapArrays(RenderContext& other);

    int32_t* positions = nullptr;
    float* fractions = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    float* gainLeft = nullptr;
    float* gainRight = nullptr;
    float* lfoValues = nullptr;
    int32_t* lfoIndex = nullptr;
    float* filterScratch = nullptr;
    float* filterScratch2 = nullptr;
    int32_t* cutoffIndex = nullptr;
    int32_t* resonanceIndex = nullptr;
    float* outputBuffers[kRenderOutputs] = {};
    VoiceRows rows[kBatchVoices];

    // Points the per-voice arrays above at one voice's rows, or back at the
    // context's own (the first row's): the stages then work on that voice as
    // they always do.
    void useRows(const VoiceRows& voiceRows);
    const VoiceRows& ownRows() const { return own_; }

    // Left by fillGains: when neither volume nor pan moves within the block,
    // the arrays gainLeft/gainRight are not filled and each side has this one
    // gain for every frame.
    bool steadyGains = false;
    float steadyGainLeft = 1.0f;
    float steadyGainRight = 1.0f;

    // Set before a voice's envelope stages when no stage after the decay
    // scales the channels: a block the decay stage finds wholly at the
    // sustain level then leaves that level in heldGain, and the mix scales
    // each channel value by it first, as the decay stage would have, in the
    // pass it makes anyway. heldGain is 1 (which changes no float) otherwise.
    bool holdSustain = false;
    float heldGain = 1.0f;

    // Whether batches sum their positions (more than four voices) and mix
    // shared outputs on eight lanes where the processor has them; off, on
    // four (the same floats).
    bool eightLanes = true;

    // Set by block processing for every block.
    int quality = 0;
    float masterGain = 1.0f;

    Voice* voice = nullptr;
    // The reader threads and the queue of this render thread.
    StreamReaders* readers = nullptr;
    int streamQueue = 0;
    int synchronousReads = 0;

private:
    void release();
    // Every array above lives in this one block: a block too large for the
    // heap's arenas goes back to the system when it is freed, so the default
    // size an instance starts with costs nothing once the host's is set.
    void* slab_ = nullptr;
    int capacity_ = 0;
    VoiceRows own_;
};

} // namespace tv
