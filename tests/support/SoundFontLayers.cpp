/*
 * Reads a whole SoundFont file's bytes in place and copies chosen parts of it into a
 * SoundFontWriter. chunksOf walks RIFF chunks, readRecords finds the sub-chunks of every LIST that
 * hold the records and the sample data, and zoneOf decodes the generators and modulators of one
 * bag. addLayers follows a preset header to its zones, each zone to its instrument, that
 * instrument's zones to their sample headers, and filters by program, bank 0, key and velocity.
 * For every instrument zone that passes, it appends a copied sample, a one-zone instrument and a
 * one-layer preset whose index generators are rewritten to point at the new entries.
 */
#include "support/SoundFontLayers.h"

#include <cstdint>
#include <cstring>

namespace tv::test {

namespace {

uint16_t u16(const std::string& b, size_t at)
{
    // Little-endian: bytes 0x34 0x12 give 0x1234; the uint8_t casts keep a negative char from
    // sign-extending into the high bits.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t u32(const std::string& b, size_t at)
{
    // Two 16-bit halves, low half first.
    return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

// A Chunk left at its zero defaults stands for a record list that was not found, which readRecords
// then rejects by its size.
struct Chunk {
    size_t at = 0, size = 0; // the data's first byte and length
};

// The chunks within [from, to): ids and where their data lies; a chunk that
// runs past the end stops the walk.
std::vector<std::pair<std::string, Chunk>> chunksOf(const std::string& b, size_t from, size_t to)
{
    std::vector<std::pair<std::string, Chunk>> out;
    // Each chunk header takes 8 bytes: a 4-character id, then a 32-bit size.
    while (from + 8 <= to) {
        const size_t size = u32(b, from + 4);
        // Comparing against the room left, rather than adding size to from, keeps a huge size
        // field from wrapping around.
        if (size > to - from - 8)
            break;
        out.push_back({b.substr(from, 4), {from + 8, size}});
        // Odd-sized chunks are followed by one pad byte: a 5-byte chunk moves the walk 8 + 5 + 1 =
        // 14 bytes on.
        from += 8 + size + (size & 1);
    }
    return out;
}

// bytes points at the string given to readRecords, so a Records is only usable while that string
// lives.
struct Records {
    const std::string* bytes = nullptr;
    Chunk phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr, smpl;
};

bool readRecords(const std::string& b, Records& r)
{
    // The 12-byte file header is "RIFF", a size and "sfbk"; the outer size is not checked, and the
    // walk below uses the string's length instead.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "sfbk") != 0)
        return false;
    r.bytes = &b;
    for (const auto& [id, list] : chunksOf(b, 12, b.size())) {
        // A LIST needs at least its 4-byte type; the type is not checked, so these ids are looked
        // for in every LIST, and a later chunk with the same id replaces an earlier one.
        if (id != "LIST" || list.size < 4)
            continue;
        for (const auto& [sub, c] : chunksOf(b, list.at + 4, list.at + list.size)) {
            Chunk* into = sub == "phdr"   ? &r.phdr
                          : sub == "pbag" ? &r.pbag
                          : sub == "pmod" ? &r.pmod
                          : sub == "pgen" ? &r.pgen
                          : sub == "inst" ? &r.inst
                          : sub == "ibag" ? &r.ibag
                          : sub == "imod" ? &r.imod
                          : sub == "igen" ? &r.igen
                          : sub == "shdr" ? &r.shdr
                          : sub == "smpl" ? &r.smpl
                                          : nullptr;
            if (into)
                *into = c;
        }
    }
    // Preset headers are 38 bytes and instrument headers 22, so at least one record plus the
    // terminal one is required; one 46-byte sample header and some sample data are also needed.
    return r.phdr.size >= 2 * 38 && r.inst.size >= 2 * 22 && r.shdr.size >= 46 && r.smpl.size > 0;
}

size_t count(const Chunk& c, size_t record)
{
    // A partial record left at the end is not counted.
    return c.size / record;
}

// Zone `z` of a bag list: its generators and modulators, or false where the
// indexes point outside the records.
bool zoneOf(const Records& r, const Chunk& bags, const Chunk& gens, const Chunk& mods, size_t z,
            SoundFontWriter::Zone& out)
{
    const std::string& b = *r.bytes;
    // Zone z ends where bag z + 1 begins, so the last bag, the terminal one, never opens a zone.
    if (z + 1 >= count(bags, 4))
        return false;
    const size_t g0 = u16(b, bags.at + 4 * z), g1 = u16(b, bags.at + 4 * z + 4);
    const size_t m0 = u16(b, bags.at + 4 * z + 2), m1 = u16(b, bags.at + 4 * z + 6);
    // End indexes may equal the record count but not pass it; modulator records are 10 bytes,
    // generators and bags 4.
    if (g0 > g1 || g1 > count(gens, 4) || m0 > m1 || m1 > count(mods, 10))
        return false;
    out = {};
    for (size_t g = g0; g < g1; ++g)
        out.gens.push_back({u16(b, gens.at + 4 * g), u16(b, gens.at + 4 * g + 2)});
    for (size_t m = m0; m < m1; ++m) {
        const size_t at = mods.at + 10 * m;
        // The third field is the amount, read back as signed.
        out.mods.push_back({u16(b, at), u16(b, at + 2), int16_t(u16(b, at + 4)), u16(b, at + 6), u16(b, at + 8)});
    }
    return true;
}

const SfGen* findGen(const SoundFontWriter::Zone& z, int oper)
{
    for (const SfGen& g : z.gens)
        if (g.oper == oper)
            return &g;
    return nullptr;
}

// A zone without the range generator takes every value; otherwise the range is inclusive, low in
// the low byte: amount 0x7F3C means 60 to 127.
bool inRange(const SoundFontWriter::Zone& z, int oper, int value)
{
    const SfGen* g = findGen(z, oper);
    return !g || ((g->amount & 0xff) <= value && value <= (g->amount >> 8));
}

std::string nameAt(const std::string& b, size_t at)
{
    // Names take at most 20 bytes and are cut at the first NUL; a name with no NUL keeps all 20.
    const std::string raw = b.substr(at, 20);
    return raw.substr(0, raw.find('\0'));
}

// SoundFont 2 generator numbers for instrument, keyRange, velRange and sampleID.
constexpr int kInstrument = 41, kKeyRange = 43, kVelRange = 44, kSampleId = 53;

} // namespace

std::vector<std::string> addLayers(const std::string& font, int program, int key, int velocity, SoundFontWriter& out)
{
    Records r;
    std::vector<std::string> names;
    if (!readRecords(font, r))
        return names;
    const std::string& b = font;
    // The terminal record only bounds the last real one's bags, so it is not counted; readRecords
    // guarantees two or more, so this cannot go below zero.
    const size_t presets = count(r.phdr, 38) - 1, instruments = count(r.inst, 22) - 1;
    // The sample count keeps every header, the terminal one included; frames counts 16-bit values
    // in smpl.
    const size_t samples = count(r.shdr, 46), frames = r.smpl.size / 2;
    for (size_t p = 0; p < presets; ++p) {
        const size_t at = r.phdr.at + 38 * p;
        // After the 20-byte name come program at 20, bank at 22 and the bag index at 24.
        if (u16(b, at + 20) != program || u16(b, at + 22) != 0)
            continue;
        // The next header's bag index ends this preset's zones; p stays below the terminal record,
        // so that next header always exists.
        const size_t first = u16(b, at + 24), last = u16(b, at + 38 + 24);
        std::vector<SoundFontWriter::Zone> zones;
        for (size_t z = first; z < last; ++z) {
            SoundFontWriter::Zone zone;
            if (!zoneOf(r, r.pbag, r.pgen, r.pmod, z, zone))
                return {};
            zones.push_back(zone);
        }
        // A first zone without an instrument generator is the preset's global zone and is copied
        // into each new preset.
        const bool presetGlobal = !zones.empty() && !findGen(zones[0], kInstrument);
        for (const SoundFontWriter::Zone& layer : zones) {
            const SfGen* instrument = findGen(layer, kInstrument);
            // The amount check keeps out the terminal instrument record.
            if (!instrument || instrument->amount >= instruments || !inRange(layer, kKeyRange, key) ||
                !inRange(layer, kVelRange, velocity))
                continue;
            const size_t ia = r.inst.at + 22 * instrument->amount;
            // Each instrument's bag index sits at offset 20, and the next instrument's at 22 + 20.
            const size_t iFirst = u16(b, ia + 20), iLast = u16(b, ia + 22 + 20);
            std::vector<SoundFontWriter::Zone> izones;
            for (size_t z = iFirst; z < iLast; ++z) {
                SoundFontWriter::Zone zone;
                if (!zoneOf(r, r.ibag, r.igen, r.imod, z, zone))
                    return {};
                izones.push_back(zone);
            }
            // A first zone without sampleID is the instrument's global zone.
            const bool instrumentGlobal = !izones.empty() && !findGen(izones[0], kSampleId);
            for (const SoundFontWriter::Zone& izone : izones) {
                const SfGen* sample = findGen(izone, kSampleId);
                if (!sample || sample->amount >= samples || !inRange(izone, kKeyRange, key) ||
                    !inRange(izone, kVelRange, velocity))
                    continue;
                const size_t sa = r.shdr.at + 46 * sample->amount;
                // Sample header: start at 20, end at 24, loop start at 28, loop end at 32, rate at
                // 36, pitch at 40, correction at 41.
                const uint32_t start = u32(b, sa + 20), end = u32(b, sa + 24);
                const uint32_t loopStart = u32(b, sa + 28), loopEnd = u32(b, sa + 32);
                // These checks keep the copy below inside smpl and the loop inside the sample, so
                // the subtractions that follow cannot wrap.
                if (start >= end || end > frames || loopStart < start || loopEnd > end || loopStart > loopEnd)
                    continue;
                SoundFontWriter::Sample copy;
                copy.name = nameAt(b, sa);
                copy.frames.resize(end - start);
                // Two bytes per frame, taken from smpl's data at the sample's first frame.
                std::memcpy(copy.frames.data(), b.data() + r.smpl.at + 2 * size_t(start), 2 * size_t(end - start));
                // The loop becomes relative to the copy; records() adds the copy's new start back.
                copy.loopStart = loopStart - start;
                copy.loopEnd = loopEnd - start;
                // Type and link are not copied, so the copy keeps the default mono type.
                copy.rate = u32(b, sa + 36);
                copy.pitch = uint8_t(b[sa + 40]);
                copy.correction = int8_t(b[sa + 41]);
                out.samples.push_back(copy);

                SoundFontWriter::Instrument inst{nameAt(b, ia), {}};
                if (instrumentGlobal)
                    inst.zones.push_back(izones[0]);
                inst.zones.push_back(izone);
                // sampleID now names the copy's index in out: with three samples already there,
                // the copy is 3.
                for (SfGen& g : inst.zones.back().gens)
                    if (g.oper == kSampleId)
                        g.amount = uint16_t(out.samples.size() - 1);
                out.instruments.push_back(inst);

                // Named after the sample, in bank 0, with the next program number: with two
                // presets already in out, it gets program 2.
                SoundFontWriter::Preset preset{copy.name, 0, int(out.presets.size()), {}};
                if (presetGlobal)
                    preset.zones.push_back(zones[0]);
                preset.zones.push_back(layer);
                // The instrument generator now points at the instrument just appended.
                for (SfGen& g : preset.zones.back().gens)
                    if (g.oper == kInstrument)
                        g.amount = uint16_t(out.instruments.size() - 1);
                out.presets.push_back(preset);
                // For example "Piano / C4": the instrument's name, then the sample's.
                names.push_back(inst.name + " / " + copy.name);
            }
        }
    }
    return names;
}

} // namespace tv::test
