// Loop crossfades: a part's XFade setting blends the last frames before each
// loop's end with the frames before its start, so that playback wrapping from
// the loop end back to the loop start carries on without a step.
//
// The work is split in two because the audio thread may be reading the
// sample data: computeLoopCrossfade reads and blends on the loading side
// without touching the instrument, and applyLoopPatches writes the results
// while the caller holds the engine's hand-over. Memory the patches replace
// is handed back rather than freed, so it can be freed once the hand-over is
// released.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tv {

struct Instrument;

// The longest crossfade, in frames; longer settings are held to it.
constexpr int kMaxLoopCrossfadeFrames = 2000;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// The frames before one loop end of one plane of one sample, as they are to
// be played.
struct LoopPatch {
    int sample = 0;      // index in instrument.samples
    int plane = 0;       // 0 left or interleaved, 1 the right plane of a split-stereo sample
    int firstFrame = 0;  // loopEnd - frames in the patch
    int blendFrames = 0; // how many of the last frames are blended; 0 restores the file's frames
    std::vector<uint8_t> bytes; // the frames up to loopEnd, in the memory encoding
    // Whether the sample is not wholly in memory: its voices play these
    // frames from a crossfade buffer instead of from the file.
    bool streamed = false;
    // For a streamed sample, the crossfade buffer its record takes over: the
    // frames, then room for the loop head, so that kernels reading a few
    // frames past the loop end read what playback continues with. It is made
    // here so that applying, with the audio thread held off, allocates nothing.
    std::unique_ptr<uint8_t, FreeDeleter> buffer;
};

// Reads the frames around the loop ends of every looped sample of the
// instrument from its data file (the sample's dataFile, else the
// instrument's path), never from memory, so that a crossfade is always made
// from the original frames whatever crossfade came before. `xfadeFrames` is
// the part's XFade setting, held to 0 .. kMaxLoopCrossfadeFrames; 0 makes
// patches that undo an earlier crossfade. A sample whose file cannot be read
// (or, streamed, whose buffer cannot be had) gets no patch and one text in
// `problems`, if given, naming the file.
std::vector<LoopPatch> computeLoopCrossfade(const Instrument& instrument, int xfadeFrames,
                                            std::vector<std::string>* problems);

// Writes the patches into the instrument; the caller holds the hand-over.
// Frames in memory are overwritten in place, with the loop guard after the
// loop end and the sample's loop head kept equal to the frames from the loop
// start; a streamed sample takes the patch's buffer as its crossfade buffer,
// and what of the patch lies in its resident start is written there.
// Patches that no longer fit their sample are left out. Returns the memory
// the instrument no longer uses, for the caller to free with std::free after
// releasing the hand-over.
std::vector<void*> applyLoopPatches(Instrument& instrument, std::vector<LoopPatch>& patches);
// The same without allocating, for the audio thread: `released` must have
// room for loopPatchReleases(patches) more entries.
void applyLoopPatches(Instrument& instrument, std::vector<LoopPatch>& patches, std::vector<void*>& released);
size_t loopPatchReleases(const std::vector<LoopPatch>& patches);

} // namespace tv
