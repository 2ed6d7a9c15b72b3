// The memory image of a SoundFont: every chunk but the sample data, laid out
// again so the table readers can walk it without caring how the file was
// padded or where it was cut off.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "import/sf2/SoundFont.h"
#include "import/sf2/SoundFontRecords.h"
#include "util/BinaryFile.h"

namespace tv {

namespace {

// A SoundFont has three top-level chunks; a file with more than this is
// junk past that point, and walking it header by header would only cost time.
constexpr int kMaxTopLevelChunks = 1024;
constexpr int kMaxSampleDataChunks = 64;

bool isChunkId(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

// RIFF pads an odd chunk body to even length, but some writers leave the pad
// byte out. The pad byte is zero, so the next chunk is wherever a chunk id is.
int64_t nextChunkInFile(const BinaryFile& file, int64_t at, uint32_t size, int64_t end)
{
    const int64_t next = at + 8 + int64_t(size);
    if ((size & 1) == 0 || next + 9 > end)
        return next;
    uint8_t ids[5];
    if (file.readAt(next, ids, sizeof ids) == sizeof ids && !isChunkId(ids) && isChunkId(ids + 1))
        return next + 1;
    return next;
}

size_t nextChunkInMemory(const uint8_t* bytes, size_t at, uint32_t size, size_t end)
{
    const size_t next = at + 8 + size;
    if ((size & 1) == 0 || next + 9 > end)
        return next;
    if (!isChunkId(bytes + next) && isChunkId(bytes + next + 1))
        return next + 1;
    return next;
}

void appendBytes(std::vector<uint8_t>& out, const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + count);
}

void appendLE32(std::vector<uint8_t>& out, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    appendBytes(out, b, 4);
}

void putLE32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// One chunk, its size raised to even and the pad byte written as zero.
void appendChunk(std::vector<uint8_t>& out, const uint8_t* id, const uint8_t* body, uint32_t size)
{
    appendBytes(out, id, 4);
    appendLE32(out, size + (size & 1));
    appendBytes(out, body, size);
    if (size & 1)
        out.push_back(0);
}

// The "smpl" chunk inside "LIST"/"sdta" (usually its first sub-chunk, 20
// bytes after the list). A 24-bit "sm24" beside it is not read: sample data
// is taken as 16-bit frames only.
void findSampleData(const BinaryFile& file, int64_t at, int64_t listEnd, SoundFontImage& image)
{
    for (int n = 0; n < kMaxSampleDataChunks && at + 8 <= listEnd; ++n) {
        uint8_t header[8];
        if (file.readAt(at, header, 8) < 8)
            return;
        const uint32_t size = uint32_t(std::min<int64_t>(readLE32(header + 4), listEnd - at - 8));
        if (std::memcmp(header, "smpl", 4) == 0) {
            // Sample records address the file with 32-bit offsets.
            const int64_t offset = at + 8;
            if (offset > 0xffffffffLL)
                return;
            image.sampleDataOffset = uint32_t(offset);
            image.sampleDataBytes = uint32_t(std::min<int64_t>(size, 0xffffffffLL - offset));
            return;
        }
        at = nextChunkInFile(file, at, size, listEnd);
    }
}

struct TopChunk {
    int64_t at;
    uint32_t size;
    bool list;
};

} // namespace

bool readSoundFontImage(BinaryFile& file, SoundFontImage& image)
{
    image = SoundFontImage{};
    const int64_t end = file.size();
    uint8_t head[12];
    if (!file.isOpen() || file.readAt(0, head, sizeof head) < sizeof head)
        return false;

    // First the chunk headers only, to size the image before reading it.
    std::vector<TopChunk> chunks;
    int64_t imageBytes = 12;
    bool sampleDataSeen = false;
    int64_t at = 12;
    for (int n = 0; n < kMaxTopLevelChunks && at + 8 <= end; ++n) {
        uint8_t header[12] = {};
        const size_t got = file.readAt(at, header, sizeof header);
        if (got < 8)
            break;
        const uint32_t size = uint32_t(std::min<int64_t>(readLE32(header + 4), end - at - 8));
        const bool list = std::memcmp(header, "LIST", 4) == 0 && size >= 4 && got == sizeof header;
        if (list && std::memcmp(header + 8, "sdta", 4) == 0) {
            if (!sampleDataSeen)
                findSampleData(file, at + 12, at + 8 + size, image);
            sampleDataSeen = true;
        } else {
            chunks.push_back({at, size, list});
            imageBytes += 8 + int64_t(size);
        }
        at = nextChunkInFile(file, at, size, end);
    }
    if (imageBytes > kSoundFontImageLimit) {
        image = SoundFontImage{};
        return false;
    }

    std::vector<uint8_t>& out = image.bytes;
    out.reserve(size_t(imageBytes) + chunks.size() + 64);
    appendBytes(out, head, sizeof head);
    std::vector<uint8_t> body;
    for (const TopChunk& chunk : chunks) {
        uint8_t id[4] = {};
        file.readAt(chunk.at, id, 4);
        body.resize(chunk.size);
        body.resize(file.readAt(chunk.at + 8, body.data(), body.size()));
        if (!chunk.list || body.size() < 4) {
            appendChunk(out, id, body.data(), uint32_t(body.size()));
            continue;
        }
        // Lists are copied sub-chunk by sub-chunk, so that a sub-chunk of odd
        // size, padded or not in the file, is padded here.
        const size_t listAt = out.size();
        appendBytes(out, id, 4);
        appendLE32(out, 0);
        appendBytes(out, body.data(), 4);
        size_t p = 4;
        while (p + 8 <= body.size()) {
            const uint32_t size = uint32_t(std::min<size_t>(readLE32(body.data() + p + 4), body.size() - p - 8));
            appendChunk(out, body.data() + p, body.data() + p + 8, size);
            p = nextChunkInMemory(body.data(), p, size, body.size());
        }
        putLE32(out, listAt + 4, uint32_t(out.size() - listAt - 8));
    }
    return true;
}

namespace sf2 {

Span findChunk(const SoundFontImage& image, const char* id)
{
    const std::vector<uint8_t>& b = image.bytes;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t size = uint32_t(std::min<size_t>(readLE32(b.data() + at + 4), b.size() - at - 8));
        if (std::memcmp(b.data() + at, "LIST", 4) == 0 && size >= 4) {
            at += 12;
            continue;
        }
        if (std::memcmp(b.data() + at, id, 4) == 0)
            return {b.data() + at + 8, size};
        at = (at + 8 + size) & ~size_t(1);
    }
    return {};
}

bool isTerminalRecord(const uint8_t* name, const char* terminalName)
{
    if (name[0] == 0)
        return true;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(name[i]) != terminalName[i])
            return false;
    return true;
}

size_t recordCount(const Span& chunk, size_t recordBytes, const char* terminalName, size_t limit)
{
    size_t count = chunk.size / recordBytes;
    if (count > 0 && isTerminalRecord(chunk.data + (count - 1) * recordBytes, terminalName))
        --count;
    return std::min(count, limit);
}

void copyName(char* target, size_t targetBytes, const uint8_t* name, const char* prefix)
{
    size_t length = 0;
    while (length < 20 && name[length])
        ++length;
    const size_t prefixLength = std::strlen(prefix);
    if (prefixLength + length + 1 > targetBytes)
        return;
    std::memcpy(target, prefix, prefixLength);
    std::memcpy(target + prefixLength, name, length);
    target[prefixLength + length] = 0;
}

} // namespace sf2

std::vector<SoundFontPresetEntry> listSoundFontPresets(const std::string& path, bool display)
{
    std::vector<SoundFontPresetEntry> list;
    BinaryFile file(path);
    SoundFontImage image;
    if (!file.isOpen() || !readSoundFontImage(file, image))
        return list;
    const sf2::Span phdr = sf2::findChunk(image, "phdr");
    const size_t count = sf2::recordCount(phdr, sf2::kPhdrBytes, "EOP", sf2::kMaxPresets);
    list.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = phdr.data + i * sf2::kPhdrBytes;
        SoundFontPresetEntry& e = list[i];
        e.index = int32_t(i);
        e.program = readLE16(r + 20);
        e.bank = readLE16(r + 22);
        char name[24] = {};
        sf2::copyName(name, sizeof name, r, "");
        // Banks and programs above 999 do not fit: the text is cut at 31.
        char text[64] = {};
        if (display)
            std::snprintf(text, sizeof text, "%03i:%03i  %s", int(e.bank), int(e.program) + 1, name);
        else
            std::snprintf(text, sizeof text, "%s", name);
        std::memcpy(e.text, text, sizeof e.text - 1);
    }
    if (display)
        std::stable_sort(list.begin(), list.end(), [](const SoundFontPresetEntry& a, const SoundFontPresetEntry& b) {
            return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
        });
    return list;
}

} // namespace tv
