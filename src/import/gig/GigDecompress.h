// GigaStudio's compressed waves: blocks of delta-coded 16-bit or
// predictor-coded 24-bit frames, expanded to plain little-endian frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv {

// GigaStudio codes a fixed number of frames per block whatever a header
// says: trusting a file's value would size buffers from it.
constexpr int kGig16FramesPerBlock = 2048;
constexpr int kGig24FramesPerBlock = 256;

// Expands `bytes` of compressed 16-bit data of 1 or 2 channels into `out`
// (interleaved signed 16-bit). A frame whose bytes lie past the end is not
// produced.
void decompressGig16(const uint8_t* data, size_t bytes, int channels, std::vector<uint8_t>& out);

// The same for 24-bit data; `shift` is the wave's compression mode (the
// bits its coder dropped), output is 3 bytes per value.
void decompressGig24(const uint8_t* data, size_t bytes, int channels, int shift, std::vector<uint8_t>& out);

} // namespace tv
