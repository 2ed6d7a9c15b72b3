/*
 * Builds Emulator X test files as byte strings. emulatorXBank nests each voice's chunks inside its
 * preset chunk, then lists presets and samples in a table of contents whose offsets it works out
 * while appending. emulatorXPoolFile fills a fixed 304-byte header around one sample's data.
 * Chunks come from chunk and list, and numbers go through u8, be16, be32, beFloat, le16 and
 * leFloatless.
 */
#include "support/EmulatorXWriter.h"

#include <cstring>

#include "support/SampleFileWriter.h"

namespace tv::test {

namespace {

// Keeps only the low eight bits, so u8(300) gives one byte holding 44.
std::string u8(int v)
{
    return std::string(1, char(uint8_t(v)));
}

// Copies the float's bit pattern unchanged through memcpy rather than a conversion, then writes it
// as be32 writes that integer.
std::string beFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}

std::string leFloatless(uint32_t v)
{
    return le32(v);
}

// IFF chunk without padding: the bank's walk steps by size + 8 exactly.
std::string chunk(const std::string& id, const std::string& body)
{
    // The size field counts only the body, so an 8-byte ETW body gives 16 bytes in all.
    return id + be32(uint32_t(body.size())) + body;
}

std::string list(const std::string& type, const std::string& body)
{
    // The four-character type sits inside the LIST body, so the LIST size counts it.
    return chunk("LIST", type + body);
}

std::string utf16(const std::string& text, size_t chars)
{
    // Each character's byte becomes one le16 unit. Longer text is cut at chars and shorter text is
    // padded with zero units, so the result is always 2 * chars bytes, e.g. 64 for a preset name.
    std::string out;
    for (size_t i = 0; i < chars; ++i)
        out += i < text.size() ? le16(uint8_t(text[i])) : le16(0);
    return out;
}

std::string window(const ExbWindow& w)
{
    // Four zero bytes, then the four window edges in order, making a 16-byte chunk.
    return chunk("ETW ", std::string(4, '\0') + u8(w.low) + u8(w.lowFade) + u8(w.highFade) + u8(w.high));
}

std::string voiceChunk(const ExbVoice& v)
{
    // The voice's chunks follow a fixed order, and each starts its body with four zero bytes. The
    // controller, cord and zone lists are written even when they are empty.
    std::string body = chunk("Vhdr", std::string(4, '\0'));
    body += list("TWL ", window(v.key) + window(v.vel));
    std::string ccw;
    for (const ExbControllerWindow& c : v.controllers)
        ccw += chunk("ECCw", std::string(4, '\0') + u8(c.low) + u8(c.lowFade) + u8(c.highFade) + u8(c.high) + u8(0) +
                                 u8(c.source));
    body += list("CCWL", ccw);
    body += chunk("E5Oc", std::string(4, '\0') + u8(v.link) + std::string(3, '\0') + be16(uint16_t(v.linked)) +
                              beFloat(v.startPercent) + u8(v.coarse) + u8(0) + beFloat(v.fine) + std::string(4, '\0') +
                              u8(v.noKeyTracking) + u8(v.mode));
    body += chunk("E5Am", std::string(4, '\0') + beFloat(v.ampVolume) + u8(v.ampPan));
    body += chunk("E5Fl", std::string(4, '\0') + u8(v.filterType) + beFloat(v.cutoff) + beFloat(v.resonance));
    if (!v.ampRates.empty()) {
        // Ten zero bytes, then six stages of rate, level and one zero byte, 64 bytes in all. Once
        // ampRates is not empty, both vectors must hold at least six values.
        std::string ev = std::string(10, '\0');
        for (int i = 0; i < 6; ++i) {
            ev += beFloat(v.ampRates[size_t(i)]) + beFloat(v.ampLevels[size_t(i)]);
            ev += u8(0);
        }
        body += list("EvL ", chunk("E5Ev", ev));
    }
    std::string cords;
    for (const ExbCord& c : v.cords)
        cords += chunk("E5Cd", std::string(4, '\0') + u8(c.source) + u8(c.destination) + beFloat(c.amount));
    body += list("CrdL", cords);
    std::string zones;
    for (const ExbZone& z : v.zones) {
        zones += chunk("Zhdr", std::string(4, '\0') + be16(uint16_t(z.sampleId)) + beFloat(z.fine) + u8(z.rootKey) +
                                   beFloat(z.volume) + u8(z.pan));
        zones += list("TWL ", window(z.key) + window(z.vel));
    }
    body += list("E5ZL", zones);
    return chunk("E5V1", body);
}

std::string presetChunk(const ExbPreset& p)
{
    // Four zero bytes and a 64-byte name, padded to 132. This body starts 18 bytes into E5P1 (its
    // 8-byte header, the 2-byte bank word, the Phdr header), so statedVoices lands at P + 150.
    std::string phdr = std::string(4, '\0') + utf16(p.name, 32);
    phdr.resize(132, '\0');
    phdr += be32(p.statedVoices) + u8(0) + u8(p.transpose) + beFloat(p.volume);
    std::string voices;
    for (const ExbVoice& v : p.voices)
        voices += voiceChunk(v);
    // The bank goes in the upper bits and the program in the low seven, so bank 1, program 5 gives
    // 133.
    std::string body = be16(uint16_t(p.bank << 7 | (p.program & 0x7F))) + chunk("Phdr", phdr) + list("E5VL", voices);
    // Any other count of initial controllers leaves the E5IC chunk out.
    if (p.initialControllers.size() == 16)
        body += chunk("E5IC", std::string(4, '\0') + std::string(p.initialControllers.begin(), p.initialControllers.end()));
    return chunk("E5P1", body);
}

} // namespace

std::string emulatorXBank(const std::vector<ExbPreset>& presets, const std::vector<ExbSampleEntry>& samples)
{
    std::vector<std::string> presetChunks;
    for (const ExbPreset& p : presets)
        presetChunks.push_back(presetChunk(p));
    const size_t entries = presets.size() + samples.size();
    // FORM header (12), TOC2 header (8), then 70 bytes per entry.
    size_t at = 12 + 8 + 70 * entries;
    std::string toc, rest;
    // With one preset and one sample, entries is 2 and the first chunk starts at 160. Each later
    // chunk starts where the previous one ended.
    for (const std::string& c : presetChunks) {
        // The entry's size makes P + size + 2 the end of the preset chunk.
        std::string entry = "E5P1" + be32(uint32_t(c.size() - 2)) + be32(uint32_t(at));
        entry.resize(70, '\0');
        toc += entry;
        rest += c;
        at += c.size();
    }
    for (const ExbSampleEntry& s : samples) {
        std::string entry = "E5SL" + be32(62) + be32(uint32_t(at)) + be16(uint16_t(s.sampleId));
        entry.resize(70, '\0');
        toc += entry;
        // A sample's chunk is 22 bytes: an 8-byte header and a 14-byte body carrying the pool
        // number.
        const std::string c = chunk("E5S1", be16(0) + be32(s.poolNumber) + std::string(8, '\0'));
        rest += c;
        at += c.size();
    }
    // The offsets above hold only because E5B0 and the TOC2 chunk come first, ahead of every
    // preset and sample chunk.
    const std::string body = "E5B0" + chunk("TOC2", toc) + rest;
    return "FORM" + be32(uint32_t(body.size())) + body;
}

std::string emulatorXPoolFile(const EblSample& s)
{
    std::string h(304, '\0');
    // Loud bytes where a reader that ignores the description offset would
    // start.
    for (size_t i = 292; i < 304; ++i)
        h[i] = char(0x7F);
    const std::string x = be32(s.descriptionOffset);
    std::memcpy(&h[16], x.data(), 4);
    const std::string name = utf16(s.name, 31);
    std::memcpy(&h[34], name.data(), name.size());
    const int64_t bps = s.bytesPerSample;
    // A position's file offset is position + descriptionOffset + 30. With offset 100, base is 174,
    // and 174 + 130 is 304, where the left data starts.
    const int64_t base = 304 - int64_t(s.descriptionOffset) - 30; // data position 0 lies here
    const int64_t frames = bps ? int64_t(s.left.size()) / bps : 0;
    const int64_t leftStart = base, rightStart = base + int64_t(s.left.size());
    // An end position is the last frame's first byte. For 100 two-byte frames from 174, the left
    // end is 372 and the right channel starts at 374.
    const int64_t leftEnd = s.leftEnd >= 0 ? s.leftEnd : leftStart + (frames - 1) * bps;
    const int64_t rightEnd = rightStart + (frames - 1) * bps;
    // Loop ends are exclusive, so the stored loop end is the frame before loopEnd.
    const int64_t positions[8] = {leftStart,
                                  rightStart,
                                  leftEnd,
                                  rightEnd,
                                  leftStart + s.loopStart * bps,
                                  rightStart + s.loopStart * bps,
                                  leftStart + (s.loopEnd - 1) * bps,
                                  rightStart + (s.loopEnd - 1) * bps};
    // Bytes that would fall outside the 304-byte header are dropped. With offset 100 the fields
    // reach only byte 245, so the 0x7F bytes from 292 stay.
    auto put = [&](int64_t at, const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (at + int64_t(i) >= 0 && at + int64_t(i) < 304)
                h[size_t(at) + i] = bytes[i];
    };
    const int64_t d = s.descriptionOffset;
    // Eight four-byte positions from d + 102, which is bytes 202 to 233 with the default offset.
    for (int i = 0; i < 8; ++i)
        put(d + 102 + 4 * i, leFloatless(uint32_t(positions[i])));
    put(d + 134, le16(s.rate));
    put(d + 140, u8(s.loop));
    // 3 is written for stereo and 1 for mono; the right data is appended only for stereo.
    put(d + 144, u8(s.stereo ? 3 : 1));
    put(d + 145, u8(s.bytesPerSample));
    return h + s.left + (s.stereo ? s.right : std::string());
}

} // namespace tv::test
