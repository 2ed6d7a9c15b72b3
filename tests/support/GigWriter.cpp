/*
 * Builds GigaStudio test files as byte strings. gigFiles writes each wave into the pool of the
 * file its extensionFile names, records that file and the wave's offset in the ptbl table, and
 * nests instruments, regions and dimension regions as LIST chunks in the main file. Any extension
 * files hold only a wave pool. The three compress functions produce the data bytes for a wave
 * whose compressed flag is set. Fixed-size bodies start as zeros and are then filled by offset.
 */
#include "support/GigWriter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "support/SampleFileWriter.h"

namespace tv::test {

namespace {

constexpr uint32_t kNotSet = 0x80000000u;

// These overwrite bytes in place, so the string must already reach at plus the value's width.
void put8(std::string& s, size_t at, uint8_t v)
{
    s[at] = char(v);
}
void put16(std::string& s, size_t at, uint16_t v)
{
    std::memcpy(&s[at], le16(v).data(), 2);
}
void put32(std::string& s, size_t at, uint32_t v)
{
    std::memcpy(&s[at], le32(v).data(), 4);
}

std::string list(const char* type, const std::string& chunks)
{
    // Takes exactly four bytes from type.
    return riffChunk("LIST", std::string(type, 4) + chunks);
}

std::string info(const std::string& name)
{
    // The name is stored with a trailing zero byte, in INAM inside LIST INFO.
    std::string text = name;
    text.push_back('\0');
    return list("INFO", riffChunk("INAM", text));
}

std::string waveList(const GigWave& w)
{
    const int bytesPerSample = (w.bits + 7) / 8;
    std::string fmt = wavFmt(1, uint16_t(w.channels), uint32_t(w.rate), uint16_t(w.bits));
    (void)bytesPerSample;
    // Chunk order in the wave list is fmt, INFO, data, smpl, then ewav for compressed waves.
    std::string chunks = riffChunk("fmt ", fmt) + info(w.name) + riffChunk("data", w.data);
    std::string smpl = w.smpl;
    if (smpl.empty()) {
        // When no smpl body is given, 60 zero bytes are used, with the unity note at offset 12.
        smpl.assign(60, '\0');
        put32(smpl, 12, uint32_t(w.unity));
    }
    chunks += riffChunk("smpl", smpl);
    if (w.compressed) {
        const bool v3 = w.bits == 24;
        // 24-bit waves get the longer version 3 body: 88 bytes for stereo or 68 for mono, with the
        // compression mode in the last four bytes (64 for mono). Other waves get 12 bytes. The
        // frame count goes at 8.
        std::string ewav(v3 ? (w.channels == 2 ? 88 : 68) : 12, '\0');
        put32(ewav, 0, v3 ? 3 : 1);
        put32(ewav, 8, w.frames);
        if (v3)
            put32(ewav, ewav.size() - 4, w.compressionMode);
        chunks += riffChunk("ewav", ewav);
    }
    return list("wave", chunks);
}

std::string wsmp(int unity, int fineTune, bool loop, uint32_t start, uint32_t length, const std::array<uint8_t, 4>& fade)
{
    // The body is 20 bytes, or 36 with one 16-byte loop record. Fine tune is stored as signed, so
    // -5 becomes 0xFFFB.
    std::string b(loop ? 36 : 20, '\0');
    put32(b, 0, 20);
    put16(b, 4, uint16_t(unity));
    put16(b, 6, uint16_t(int16_t(fineTune)));
    for (int i = 0; i < 4; ++i)
        put8(b, size_t(12 + i), fade[size_t(i)]);
    put32(b, 16, loop ? 1 : 0);
    if (loop) {
        put32(b, 20, 16);
        put32(b, 28, start);
        put32(b, 32, length);
    }
    return riffChunk("wsmp", b);
}

std::string ewa3(const GigDimensionRegion& d)
{
    std::string b(148, '\0');
    // Each of the ten listed offsets gets kNotSet; the rest of the 148 bytes stay zero unless set
    // below.
    for (size_t at : {4, 8, 28, 32, 40, 48, 52, 56, 64, 72})
        put32(b, at, kNotSet);
    put16(b, 38, d.sustain);
    put16(b, 62, 1000);
    put8(b, 108, d.noPitchTracking ? 1 : 0);
    put8(b, 109, d.pan);
    put8(b, 112, d.crossfadeInvert ? 0x80 : 0);
    put8(b, 113, d.crossfadeController);
    put8(b, 124, d.velocityUpperLimit);
    // The eight upper limits fill bytes 140 to 147.
    for (int j = 0; j < 8; ++j)
        put8(b, size_t(140 + j), d.upperLimits[size_t(j)]);
    return riffChunk("3ewa", b);
}

uint32_t waveFrames(const GigWave& w)
{
    // The size of compressed data does not give the frame count, so the stated count is used.
    if (w.compressed)
        return w.frames;
    // Bytes per frame is channels times whole bytes per sample, so 600 bytes of 24-bit stereo is
    // 100 frames.
    return uint32_t(w.data.size() / size_t(w.channels * ((w.bits + 7) / 8)));
}

std::string region(const GigFileLayout& layout, const GigRegion& r)
{
    const bool v3 = layout.version >= 3;
    std::string rgnh(12, '\0');
    put16(rgnh, 0, uint16_t(r.lowKey));
    put16(rgnh, 2, uint16_t(r.highKey));
    put16(rgnh, 6, 127);
    std::string chunks = riffChunk("rgnh", rgnh);
    // When declaredCount is not negative, it is written instead of the real count, so the header
    // can disagree with the 3prg list.
    const int count = r.declaredCount >= 0 ? r.declaredCount : int(r.dimensionRegions.size());
    // Version 3 has room for 8 dimensions and 256 wave indices (68 + 1024 bytes); earlier versions
    // have room for 5 and 32. Dimensions past those limits are dropped.
    std::string lnk(v3 ? 68 + 1024 : 44 + 128, '\0');
    put32(lnk, 0, uint32_t(count));
    int position = 0;
    for (size_t j = 0; j < r.dimensions.size() && j < (v3 ? 8u : 5u); ++j) {
        const GigDimension& d = r.dimensions[j];
        put8(lnk, 4 + 8 * j, d.type);
        put8(lnk, 5 + 8 * j, d.bits);
        // Each dimension starts at the bit after the previous one: bits 1 then 2 give positions 0
        // and 1, and zone counts 2 and 4 when zones is 0.
        put8(lnk, 6 + 8 * j, uint8_t(position));
        put8(lnk, 8 + 8 * j, d.zones ? d.zones : uint8_t(1 << d.bits));
        position += d.bits;
    }
    const size_t waves = v3 ? 68 : 44;
    // Slots past the last dimension region hold 0xffffffff.
    for (size_t i = 0; i < (v3 ? 256u : 32u); ++i)
        put32(lnk, waves + 4 * i, i < r.dimensionRegions.size() ? uint32_t(r.dimensionRegions[i].wave) : 0xffffffffu);
    chunks += riffChunk("3lnk", lnk);
    std::string prg;
    for (const GigDimensionRegion& d : r.dimensionRegions) {
        uint32_t length = d.loopLength;
        // A zero loop length loops to the wave's end, so 100 frames with start 20 gives 80. If the
        // wave index is out of range, the length stays 0.
        if (length == 0 && d.wave >= 0 && size_t(d.wave) < layout.waves.size())
            length = waveFrames(layout.waves[size_t(d.wave)]) - d.loopStart;
        prg += list("3ewl", wsmp(d.unity, d.fineTune, d.loop, d.loopStart, length, d.crossfade) + ewa3(d));
    }
    chunks += list("3prg", prg);
    return list("rgn ", chunks);
}

std::string instrument(const GigFileLayout& layout, const GigInstrument& ins)
{
    std::string insh(12, '\0');
    put32(insh, 0, uint32_t(ins.regions.size()));
    put32(insh, 4, uint32_t(ins.bank));
    put32(insh, 8, uint32_t(ins.program));
    std::string regions;
    for (const GigRegion& r : ins.regions)
        regions += region(layout, r);
    std::string ewg(16, '\0');
    put16(ewg, 6, uint16_t(int16_t(ins.fineTune)));
    // A negative keySwitchLow leaves both bytes zero; 36 stores 72 and 44.
    if (ins.keySwitchLow >= 0) {
        put8(ewg, 10, uint8_t(ins.keySwitchLow << 1));
        put8(ewg, 11, uint8_t(ins.keySwitchLow + 8));
    }
    return list("ins ", info(ins.name) + riffChunk("insh", insh) + list("lrgn", regions) +
                            list("lart", riffChunk("3ewg", ewg)));
}

std::string riffDls(const std::string& chunks)
{
    // The RIFF size counts the DLS form type as well as the chunks.
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "DLS " + chunks;
}

} // namespace

GigFiles gigFiles(const GigFileLayout& layout)
{
    GigFiles files;
    // The highest extensionFile decides how many pools there are, and pool 0 is the main file's. A
    // wave in file 2 makes three pools even if no wave uses file 1.
    size_t extensionCount = 0;
    for (const GigWave& w : layout.waves)
        extensionCount = std::max<size_t>(extensionCount, size_t(w.extensionFile));
    // Each file's pool, and every wave's place in it.
    std::vector<std::string> pools(extensionCount + 1);
    std::string table = le32(8) + le32(uint32_t(layout.waves.size()));
    for (const GigWave& w : layout.waves) {
        std::string& pool = pools[size_t(w.extensionFile)];
        // A wave's offset is its pool's size before the wave is appended, so two waves of 500 and
        // 300 bytes in one pool get 0 and 500.
        table += le32(uint32_t(w.extensionFile)) + le32(uint32_t(pool.size()));
        pool += waveList(w);
    }
    std::string vers = le16(0) + le16(uint16_t(layout.version)) + le32(0);
    std::string instruments;
    for (const GigInstrument& ins : layout.instruments)
        instruments += instrument(layout, ins);
    std::string chunks = riffChunk("vers", vers) + riffChunk("colh", le32(uint32_t(layout.instruments.size()))) +
                         list("lins", instruments) + riffChunk("ptbl", table);
    if (!layout.extensionNames.empty()) {
        std::string xfil = le32(uint32_t(layout.extensionNames.size()));
        for (const std::string& name : layout.extensionNames) {
            // Each name gets a 144-byte entry, cut at 127 bytes and zero-filled.
            std::string entry(144, '\0');
            std::memcpy(&entry[0], name.data(), std::min<size_t>(name.size(), 127));
            xfil += entry;
        }
        chunks += riffChunk("xfil", xfil);
    }
    // The main file's own pool comes last, after ptbl and any xfil. Each extension file is a RIFF
    // DLS holding only its pool.
    chunks += list("wvpl", pools[0]);
    files.main = riffDls(chunks);
    for (size_t i = 1; i < pools.size(); ++i)
        files.extensions.push_back(riffDls(list("wvpl", pools[i])));
    return files;
}

namespace {

// One channel of a block coded as GigaStudio's delta mode: the start value
// and bias are chosen so the deltas are the second differences.
struct DeltaCoded {
    int16_t start = 0, bias = 0;
    std::vector<int8_t> deltas;
};

// Trace for 10, 13, 15: step 3, start 7, bias -3. The differences plus bias are 0, 0, -1, and each
// delta is the change from the previous one, giving 0, 0, -1. A single value has step 0. count
// must be at least 1, and each delta must fit a signed byte.
DeltaCoded deltaCode(const std::vector<int16_t>& v, size_t from, size_t count)
{
    DeltaCoded c;
    const int first = v[from];
    const int step = count > 1 ? v[from + 1] - first : 0;
    c.start = int16_t(first - step);
    c.bias = int16_t(-step);
    int previous = c.start, sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const int s = (v[from + i] - previous) + c.bias;
        const int d = s - sum;
        assert(d >= -128 && d <= 127);
        c.deltas.push_back(int8_t(d));
        sum = s;
        previous = v[from + i];
    }
    return c;
}

} // namespace

std::string compressGig16Mono(const std::vector<int16_t>& values)
{
    std::string out;
    // Each block holds at most 2048 values and is written as a 1 byte, then start, bias and one
    // byte per value. 5000 values give blocks of 2048, 2048 and 904.
    for (size_t from = 0; from < values.size(); from += 2048) {
        const size_t count = std::min<size_t>(2048, values.size() - from);
        const DeltaCoded c = deltaCode(values, from, count);
        out += char(1);
        out += le16(uint16_t(c.start)) + le16(uint16_t(c.bias));
        for (int8_t d : c.deltas)
            out += char(d);
    }
    return out;
}

std::string compressGig16StereoLeftCoded(const std::vector<int16_t>& interleaved)
{
    std::vector<int16_t> left, right;
    // Values are split into left and right pairs; an odd last value is dropped.
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        left.push_back(interleaved[i]);
        right.push_back(interleaved[i + 1]);
    }
    std::string out;
    for (size_t from = 0; from < left.size(); from += 2048) {
        const size_t count = std::min<size_t>(2048, left.size() - from);
        const DeltaCoded c = deltaCode(left, from, count);
        out += le16(0x0001);
        // Each block opens with a 16-bit 1, start and bias. Every frame then follows as the left
        // delta byte and the right value unchanged in 16 bits.
        out += le16(uint16_t(c.start)) + le16(uint16_t(c.bias));
        for (size_t i = 0; i < count; ++i)
            out += char(c.deltas[i]) + le16(uint16_t(right[from + i]));
    }
    return out;
}

std::string compressGig24MonoRaw(const std::vector<int32_t>& values, int shift)
{
    std::string out;
    // Blocks hold up to 256 values, each block after a 2 byte. Each value is shifted right by
    // shift and its low three bytes are written lowest first, so 0x123456 with shift 0 gives 56 34
    // 12.
    for (size_t from = 0; from < values.size(); from += 256) {
        out += char(2);
        for (size_t i = from; i < std::min(values.size(), from + 256); ++i) {
            const uint32_t v = uint32_t(values[i] >> shift);
            out += char(v & 0xff);
            out += char((v >> 8) & 0xff);
            out += char((v >> 16) & 0xff);
        }
    }
    return out;
}

} // namespace tv::test
