/*
 * Builds Halion preset bytes by hand. Each zone becomes an "HaSm" chunk: a version, the path and
 * name, then a parameter block at fixed offsets. Each program becomes an "HaPa" chunk with a
 * 2048-byte header, and the zones follow it. The file functions wrap the finished chunks in the
 * "CcnK" preset container. Every multi-byte number is big-endian, and any byte the writers skip
 * stays zero.
 */
#include "support/HalionWriter.h"

#include <cstring>

#include "support/SampleFileWriter.h"

namespace tv::test {

namespace {

// Writes the IEEE bits high word first, so 1.0 becomes 3F F0 00 00 00 00 00 00.
std::string beDouble(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return be32(uint32_t(bits >> 32)) + be32(uint32_t(bits));
}

std::string beFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}

// A four-character id, the body length as big-endian 32 bits, then the body, with no padding for
// odd lengths.
std::string chunk(const std::string& id, const std::string& body)
{
    return id + be32(uint32_t(body.size())) + body;
}

class Bytes {
public:
    std::string data;
    // Grows the buffer with zero bytes when a write reaches past its end, so fields may be written
    // in any order and later writes overwrite earlier ones.
    void put(size_t at, const std::string& bytes)
    {
        if (data.size() < at + bytes.size())
            data.resize(at + bytes.size(), '\0');
        std::memcpy(&data[at], bytes.data(), bytes.size());
    }
    void byte(size_t at, int v) { put(at, std::string(1, char(uint8_t(v)))); }
};

// Fields after the amp envelope move by 24 bytes per point. With two points w is 48, s is 388 for
// version 4112 (340 for 4111) and c is 706 (658).
std::string newBlock(const HalionZone& z, uint32_t version)
{
    Bytes b;
    const size_t count = z.amp.size();
    const size_t t = 0, v = count * 24, w = t + v;
    const size_t s = (w + (version >= 4112 ? 340 : 292)) & 0x3FFF;
    const size_t c = (s + 318) & 0x3FFF;
    b.put(0, beDouble(z.gain));
    b.put(w + 132, beFloat(1.0f));
    b.put(8, beDouble(z.pan));
    b.byte(39, z.root);
    b.byte(43, z.octaveByte);
    b.byte(47, z.transpose);
    b.put(48, beFloat(float(z.fine)));
    b.byte(55, z.noKeyTracking ? 1 : 0);
    b.byte(71, 0);
    b.byte(t + 95, 1); // filter envelope off
    b.byte(t + 99, z.filterOff ? 1 : 0);
    b.byte(t + 115, int(count));
    for (size_t i = 0; i < count; ++i) {
        b.put(t + 116 + 24 * i, beDouble(z.amp[i].time));
        b.put(t + 116 + 24 * i + 8, beDouble(z.amp[i].level));
    }
    // Falls 3 bytes past the end of the point slots: with two points, at 167.
    b.byte(t + 88 + count * 24 + 31, z.ampSustain);
    // 1 marks the envelope as switched off, which is how an empty point list reaches the reader.
    b.byte(w + 138, z.amp.empty() ? 1 : 0);
    b.byte(w + 171, 0);
    b.byte(w + 177, 0);
    b.byte(w + 179, 0);
    b.put(s, beFloat(z.cutoff));
    b.put(s + 4, beFloat(z.resonance));
    b.put(s + 26, beDouble(z.loopStart));
    b.put(s + 34, beDouble(z.loopEnd));
    b.byte(s + 73, z.loopMode);
    b.put(s + 218, beDouble(z.start));
    b.put(s + 226, beDouble(z.end));
    b.byte(s + 241, z.exclusiveGroup);
    b.byte(s + 257, z.keyLow);
    b.byte(s + 261, z.keyHigh);
    b.byte(s + 265, z.velLow);
    b.byte(s + 269, z.velHigh);
    // The four crossfade bytes lie 4 apart and end at s+317, just before the controller block at c
    // = s+318.
    for (int i = 0; i < 4; ++i)
        b.byte(s + 305 + 4 * size_t(i), z.crossfade[i]);
    // Three controller slots 12 bytes apart, each a low float, a high float and the controller
    // number at +11. The kinds and the zeroed bytes form separate 4-byte-strided rows from c+43
    // and c+55.
    for (size_t i = 0; i < 3; ++i) {
        b.put(c + 12 * i, beFloat(z.rangeLow[i]));
        b.put(c + 12 * i + 4, beFloat(z.rangeHigh[i]));
        b.byte(c + 11 + 12 * i, z.controller[i]);
        b.byte(c + 43 + 4 * i, z.kind[i]);
        b.byte(c + 55 + 4 * i, 0);
    }
    b.byte(c + 39, z.trigger);
    b.byte(c + 70, 0);
    return b.data;
}

// Fixed offsets that do not depend on the point count, in a block of 808 bytes. The count byte
// holds the full size, but points are written only for the first eight, 16 bytes each from 368.
std::string oldBlock(const HalionZone& z)
{
    Bytes b;
    b.put(0, beDouble(z.loopStart));
    b.put(8, beDouble(z.loopEnd));
    b.byte(47, z.loopMode);
    b.byte(199, 0);
    b.byte(359, int(z.amp.size()));
    for (size_t i = 0; i < z.amp.size() && i < 8; ++i) {
        b.put(368 + 16 * i, beDouble(z.amp[i].time));
        b.put(368 + 16 * i + 8, beDouble(z.amp[i].level));
    }
    b.byte(499, z.ampSustain);
    b.put(584, beDouble(z.gain));
    b.put(636, beFloat(1.0f));
    b.put(592, beDouble(z.pan));
    b.put(616, beFloat(float(z.fine)));
    b.put(624, beFloat(z.cutoff));
    b.put(628, beFloat(z.resonance));
    b.put(648, beDouble(z.start));
    b.put(656, beDouble(z.end));
    b.byte(667, z.exclusiveGroup);
    b.byte(687, z.keyLow);
    b.byte(691, z.keyHigh);
    b.byte(695, z.velLow);
    b.byte(699, z.velHigh);
    b.byte(703, z.octaveByte);
    b.byte(715, z.root);
    b.byte(767, z.noKeyTracking ? 1 : 0);
    b.byte(775, z.transpose);
    b.byte(799, 1);
    b.byte(803, z.amp.empty() ? 1 : 0);
    b.byte(807, z.filterOff ? 1 : 0);
    return b.data;
}

} // namespace

// Version 4111 and later take the new block. Within that block, 4111 and 4112 still differ in
// where s falls.
std::string halionZoneChunk(const HalionZone& zone, uint32_t version)
{
    std::string body = be32(version) + std::string(12, '\0');
    body += zone.path + '\0' + zone.name + '\0';
    body += version >= 4111 ? newBlock(zone, version) : oldBlock(zone);
    return chunk("HaSm", body);
}

// Sub-programs are nested inside this "HaPa" chunk after the 2048-byte header, together with their
// own zones. This program's zones follow the chunk, outside it.
std::string halionProgramChunk(const HalionProgram& program, uint32_t version)
{
    Bytes head;
    head.put(0, be32(version));
    for (size_t i = 0; i < 16; ++i)
        head.byte(307 + 4 * i, program.groupModes[i]);
    // Keeping at most 127 characters at 368 leaves the padding to supply a terminating zero.
    head.put(368, program.name.substr(0, 127));
    head.data.resize(2048, '\0');
    std::string nested;
    for (const HalionProgram& sub : program.subPrograms)
        nested += halionProgramChunk(sub, version);
    std::string out = chunk("HaPa", head.data + nested);
    for (const HalionZone& z : program.zones)
        out += halionZoneChunk(z, version);
    return out;
}

std::string halionProgramFile(const std::string& chunks, const std::string& basePath)
{
    // A base path is NUL-terminated. An empty one is written as a single 0xFF byte.
    std::string harp = std::string(8, '\0') + (basePath.empty() ? std::string(1, char(255)) : basePath + '\0');
    std::string body = "FPCh" + be32(1) + std::string("Hal1") + be32(1) + be32(1) + std::string(28, '\0');
    const std::string data = chunks + chunk("Harp", harp);
    // The program file records the data's length before the data. The bank file does not.
    body += be32(uint32_t(data.size())) + data;
    return "CcnK" + be32(uint32_t(body.size())) + body;
}

std::string halionBankFile(const std::string& chunks)
{
    std::string body = "FBCh" + be32(1) + std::string("Hali") + be32(1) + be32(1);
    // The mark sits at 16; the programs start 0x8400 bytes after it.
    body.resize(16 + 0x8400 - 8, '\0');
    const std::string data = chunks + chunk("Harp", std::string(8, '\0') + char(255));
    body += data;
    return "CcnK" + be32(uint32_t(body.size())) + body;
}

} // namespace tv::test
