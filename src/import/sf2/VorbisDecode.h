// Ogg Vorbis streams (the samples of compressed SoundFonts) decoded into
// plain 16-bit frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv {

// Decodes one whole Ogg Vorbis stream held in memory into mono 16-bit
// frames (the first channel of a stream with several). Stops at `maxFrames`.
// False, with `frames` empty, when the bytes are not a stream libvorbisfile
// can open or nothing could be decoded; a stream damaged part-way keeps what
// was decoded before the damage.
bool decodeVorbis(const uint8_t* data, size_t bytes, size_t maxFrames, std::vector<int16_t>& frames);

} // namespace tv
