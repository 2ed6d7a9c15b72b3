// The chunk tree of a GigaStudio file (a DLS RIFF file with GigaStudio's own
// chunks), held in memory without the sample data: every later pass works
// on this tree, so a multi-gigabyte library is read once and only where it
// is not audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/ByteView.h"

namespace tv {

class BinaryFile;

struct GigChunk {
    char id[4] = {};
    char type[4] = {};           // of a "LIST" (or the "RIFF" form)
    int64_t headerPos = 0;       // of the 8-byte header
    int64_t contentPos = 0;      // after the header (and a list's type)
    uint32_t size = 0;           // of the content, cut to the file
    std::vector<uint8_t> body;   // of a plain chunk other than "data"
    std::vector<GigChunk> children;

    bool is(const char* fourcc) const;
    bool isList(const char* listType) const;

    // The body's bytes; its fields are little-endian, and read as 0 past its
    // end.
    ByteView view() const { return ByteView(body); }
};

// Reads the chunk tree of `file` below its 12-byte RIFF header into `root`
// (whose children are the top-level chunks). Lists nest at most a few
// levels in any real file; deeper ones are not entered. Returns false for a
// file too short to hold any chunk.
bool readGigChunks(const BinaryFile& file, GigChunk& root);

// Every chunk below `parent`, in file order (depth first), with `visit`
// called before a list's children.
template <typename Visit> void forEachGigChunk(const GigChunk& parent, Visit&& visit)
{
    // The tree's depth is bounded when it is read.
    for (const GigChunk& c : parent.children) {
        visit(c);
        forEachGigChunk(c, visit);
    }
}

} // namespace tv
