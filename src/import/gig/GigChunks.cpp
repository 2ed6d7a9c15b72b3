/*
 * Reads a RIFF file's chunk tree into GigChunk nodes. LIST and RIFF chunks are entered
 * recursively, and plain chunks other than "data" get a copy of their body, while "data" keeps
 * only its position and size. Sizes are cut to the enclosing list, bodies to a per-chunk limit,
 * depth to kMaxDepth and the node count to kMaxChunks, so a damaged or huge file yields a partial
 * tree instead of large allocations.
 */
#include "import/gig/GigChunks.h"

#include <algorithm>
#include <cstring>

#include "util/BinaryFile.h"

namespace tv {

namespace {

constexpr int kMaxDepth = 12;
// Plain chunks GigaStudio writes are small (the largest, "3ewg", is 16 KiB);
// the pool table grows with the waves. Longer bodies are kept only in part.
constexpr uint32_t kBodyLimit = 1u << 16;
constexpr uint32_t kPoolTableLimit = 1u << 24;
// Hostile files of empty chunks would otherwise cost far more memory than
// their own size.
constexpr size_t kMaxChunks = 1u << 21;

struct Reader {
    const BinaryFile& file;
    size_t chunks = 0;

    void walk(GigChunk& parent, int64_t from, int64_t end, int depth)
    {
        int64_t at = from;
        // Chunks are read for as long as a full 8-byte header fits before `end` and the shared
        // node budget lasts.
        while (at + 8 <= end && chunks < kMaxChunks) {
            uint8_t header[12] = {};
            if (file.readAt(at, header, 8) < 8)
                return;
            GigChunk c;
            std::memcpy(c.id, header, 4);
            const int64_t declared = ByteView(header, 8).u32le(4);
            c.headerPos = at;
            c.contentPos = at + 8;
            const int64_t room = end - c.contentPos;
            // A declared size past the enclosing end is cut to what remains. The step at the
            // bottom still uses the declared size, so the loop then leaves the list.
            const int64_t size = std::min(declared, room);
            const bool list = c.is("LIST") || c.is("RIFF");
            // A list too short to hold its 4-byte type is kept with no type, children or body.
            if (list && size >= 4 && file.readAt(c.contentPos, c.type, 4) == 4) {
                c.contentPos += 4;
                c.size = uint32_t(size - 4);
                if (depth < kMaxDepth)
                    walk(c, c.contentPos, c.contentPos + c.size, depth + 1);
            } else {
                c.size = uint32_t(std::max<int64_t>(size, 0));
                if (!list && !c.is("data")) {
                    const uint32_t keep = std::min(c.size, c.is("ptbl") ? kPoolTableLimit : kBodyLimit);
                    c.body.resize(keep);
                    // The second resize trims the body to the bytes really read when the file ends
                    // early.
                    c.body.resize(file.readAt(c.contentPos, c.body.data(), keep));
                }
            }
            ++chunks;
            parent.children.push_back(std::move(c));
            // Odd-sized chunks are followed by one pad byte, which the step skips.
            at += 8 + declared + (declared & 1);
        }
    }
};

} // namespace

bool GigChunk::is(const char* fourcc) const
{
    return std::memcmp(id, fourcc, 4) == 0;
}

bool GigChunk::isList(const char* listType) const
{
    return is("LIST") && std::memcmp(type, listType, 4) == 0;
}

bool readGigChunks(const BinaryFile& file, GigChunk& root)
{
    root = GigChunk{};
    if (file.size() <= 12)
        return false;
    uint8_t riff[12] = {};
    if (file.readAt(0, riff, 12) < 12)
        return false;
    std::memcpy(root.id, riff, 4);
    std::memcpy(root.type, riff + 8, 4);
    root.contentPos = 12;
    // The root spans everything after the 12-byte header, capped at 32 bits.
    root.size = uint32_t(std::min<int64_t>(file.size() - 12, 0xffffffff));
    Reader reader{file};
    reader.walk(root, 12, file.size(), 0);
    // False also when the header reads but no full chunk follows it.
    return !root.children.empty();
}

} // namespace tv
