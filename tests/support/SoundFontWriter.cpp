/*
 * Writes SoundFont 2 files as byte strings. Small helpers turn records into little-endian fields,
 * and soundFontFile assembles the RIFF tree from a SoundFontRecords. SoundFontWriter gathers
 * samples, instruments and presets, and its builder calls return indexes that later calls take.
 * records() flattens them into the record lists with their bag indexes, terminal records and
 * sample data, and file() passes the result to soundFontFile. modulate and modulateLayer act on
 * the last zone, so a zone must be added first.
 */
#include "support/SoundFontWriter.h"

#include "support/SampleFileWriter.h"

namespace tv::test {

namespace {

// A 20-byte name field; longer names are cut, as no terminator is needed.
std::string name20(const std::string& name)
{
    // Longer names are cut to 20 bytes, and shorter ones are padded with NULs to exactly 20.
    std::string out = name.substr(0, 20);
    out.resize(20, '\0');
    return out;
}

std::string bags(const std::vector<SoundFontRecords::Bag>& list)
{
    std::string out;
    for (const auto& b : list)
        out += le16(b.genIndex) + le16(b.modIndex);
    return out;
}

std::string gens(const std::vector<SfGen>& list)
{
    std::string out;
    for (const SfGen& g : list)
        out += le16(g.oper) + le16(g.amount);
    return out;
}

// With one terminal record of zeros after the list.
std::string mods(const std::vector<SfMod>& list)
{
    std::string out;
    for (const SfMod& m : list)
        out += le16(m.source) + le16(m.destination) + le16(uint16_t(m.amount)) + le16(m.amountSource) +
               le16(m.transform);
    // The terminal modulator record is always added here, so SoundFontRecords never holds it.
    return out + std::string(10, '\0');
}

std::string list(std::string_view type, std::string_view chunks)
{
    // A LIST body begins with its 4-character type, followed by its sub-chunks.
    return riffChunk("LIST", std::string(type) + std::string(chunks));
}

} // namespace

SfGen sfGen(int oper, int amount)
{
    // A negative amount is stored as two's complement: -100 becomes 0xFF9C.
    return {uint16_t(oper), uint16_t(int16_t(amount))};
}

SfGen sfRange(int oper, int low, int high)
{
    // Low goes in the low byte and high in the high byte: sfRange(43, 60, 72) gives 0x483C.
    return {uint16_t(oper), uint16_t((low & 0xff) | (high & 0xff) << 8)};
}

std::string soundFontFile(const SoundFontRecords& r, std::string_view magic)
{
    // ifil is version 2.1; both strings end in a NUL and have even lengths, so no pad byte follows
    // them.
    const std::string info = riffChunk("ifil", le16(2) + le16(1)) + riffChunk("isng", std::string("EMU8000\0", 8)) +
                             riffChunk("INAM", std::string("Test font\0", 10));

    std::string smpl;
    // Each frame is 2 bytes, so the smpl chunk is twice the frame count.
    for (int16_t v : r.smpl)
        smpl += le16(uint16_t(v));

    std::string phdr, inst, shdr;
    for (const auto& p : r.phdr)
        phdr += name20(p.name) + le16(p.program) + le16(p.bank) + le16(p.bagIndex) + le32(0) + le32(0) + le32(0);
    for (const auto& i : r.inst)
        inst += name20(i.name) + le16(i.bagIndex);
    for (const auto& s : r.shdr)
        shdr += name20(s.name) + le32(s.start) + le32(s.end) + le32(s.loopStart) + le32(s.loopEnd) + le32(s.rate) +
                char(s.pitch) + char(s.correction) + le16(s.link) + le16(s.type);
    const std::string pdta = riffChunk("phdr", phdr) + riffChunk("pbag", bags(r.pbag)) +
                             riffChunk("pmod", mods(r.pmod)) + riffChunk("pgen", gens(r.pgen)) +
                             riffChunk("inst", inst) + riffChunk("ibag", bags(r.ibag)) +
                             riffChunk("imod", mods(r.imod)) + riffChunk("igen", gens(r.igen)) +
                             riffChunk("shdr", shdr);

    const std::string body =
        "sfbk" + list("INFO", info) +
        list("sdta", riffChunk("smpl", smpl) + (r.sm24.empty() ? std::string() : riffChunk("sm24", r.sm24))) +
        list("pdta", pdta);
    // The magic is cut to four characters, or padded with spaces when shorter.
    std::string file(magic.substr(0, 4));
    file.resize(4, ' ');
    // The RIFF size counts everything after the size field, which is the body including "sfbk".
    return file + le32(uint32_t(body.size())) + body;
}

size_t chunkPosition(const std::string& file, std::string_view id)
{
    // This is a plain search of the bytes, so it can match inside a name or the sample data before
    // the chunk itself; it returns npos when absent.
    return file.find(id);
}

int SoundFontWriter::sample(const std::string& name, int frames, uint32_t loopStart, uint32_t loopEnd, int first)
{
    Sample s;
    s.name = name;
    for (int i = 0; i < frames; ++i)
        s.frames.push_back(int16_t(first + i));
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    samples.push_back(s);
    return int(samples.size()) - 1;
}

int SoundFontWriter::compressedSample(const std::string& name, const std::string& ogg, uint32_t loopStart,
                                      uint32_t loopEnd)
{
    Sample s;
    s.name = name;
    s.compressed = ogg;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.type = 0x11;
    samples.push_back(s);
    return int(samples.size()) - 1;
}

void SoundFontWriter::link(int left, int right)
{
    // Indexes are not checked, so both must come from sample() or compressedSample().
    samples[size_t(left)].type = 4;
    samples[size_t(left)].link = uint16_t(right);
    samples[size_t(right)].type = 2;
    samples[size_t(right)].link = uint16_t(left);
}

int SoundFontWriter::instrument(const std::string& name)
{
    instruments.push_back({name, {}});
    return int(instruments.size()) - 1;
}

void SoundFontWriter::zone(int instrument, int sample, std::initializer_list<SfGen> list)
{
    Zone z{list, {}};
    // sampleID goes after the given generators, so it is always the zone's last.
    z.gens.push_back(sfGen(53, sample));
    instruments[size_t(instrument)].zones.push_back(z);
}

void SoundFontWriter::globalZone(int instrument, std::initializer_list<SfGen> list)
{
    instruments[size_t(instrument)].zones.push_back(Zone{list, {}});
}

int SoundFontWriter::preset(const std::string& name, int bank, int program)
{
    Preset p;
    p.name = name;
    p.bank = bank;
    p.program = program;
    presets.push_back(p);
    return int(presets.size()) - 1;
}

void SoundFontWriter::layer(int preset, int instrument, std::initializer_list<SfGen> list)
{
    Zone z{list, {}};
    // The instrument generator goes last, after the given ones.
    z.gens.push_back(sfGen(41, instrument));
    presets[size_t(preset)].zones.push_back(z);
}

void SoundFontWriter::globalLayer(int preset, std::initializer_list<SfGen> list)
{
    presets[size_t(preset)].zones.push_back(Zone{list, {}});
}

void SoundFontWriter::modulate(int instrument, std::initializer_list<SfMod> list)
{
    // back() needs at least one zone on the instrument.
    auto& z = instruments[size_t(instrument)].zones.back().mods;
    z.insert(z.end(), list);
}

void SoundFontWriter::modulateLayer(int preset, std::initializer_list<SfMod> list)
{
    auto& z = presets[size_t(preset)].zones.back().mods;
    z.insert(z.end(), list);
}

SoundFontRecords SoundFontWriter::records() const
{
    SoundFontRecords r;
    for (const Preset& p : presets) {
        // A preset's bag index is its first bag; each of its zones then adds one bag.
        r.phdr.push_back({p.name, uint16_t(p.program), uint16_t(p.bank), uint16_t(r.pbag.size())});
        for (const Zone& z : p.zones) {
            r.pbag.push_back({uint16_t(r.pgen.size()), uint16_t(r.pmod.size())});
            r.pgen.insert(r.pgen.end(), z.gens.begin(), z.gens.end());
            r.pmod.insert(r.pmod.end(), z.mods.begin(), z.mods.end());
        }
    }
    // The terminal EOP header, bag and zero generator bound the last preset's bags and the last
    // zone's generators and modulators; pmod's terminal record is added when written.
    r.phdr.push_back({"EOP", 0, 0, uint16_t(r.pbag.size())});
    r.pbag.push_back({uint16_t(r.pgen.size()), uint16_t(r.pmod.size())});
    r.pgen.push_back({});

    for (const Instrument& i : instruments) {
        r.inst.push_back({i.name, uint16_t(r.ibag.size())});
        for (const Zone& z : i.zones) {
            r.ibag.push_back({uint16_t(r.igen.size()), uint16_t(r.imod.size())});
            r.igen.insert(r.igen.end(), z.gens.begin(), z.gens.end());
            r.imod.insert(r.imod.end(), z.mods.begin(), z.mods.end());
        }
    }
    // The same terminal records for the instruments.
    r.inst.push_back({"EOI", uint16_t(r.ibag.size())});
    r.ibag.push_back({uint16_t(r.igen.size()), uint16_t(r.imod.size())});
    r.igen.push_back({});

    for (const Sample& s : samples) {
        SoundFontRecords::Sample h;
        h.name = s.name;
        if (!s.compressed.empty()) {
            // Byte positions of the stream; the loop counts decoded frames.
            h.start = uint32_t(2 * r.smpl.size());
            h.end = h.start + uint32_t(s.compressed.size());
            for (size_t i = 0; i < s.compressed.size(); i += 2) {
                const auto low = uint8_t(s.compressed[i]);
                const auto high = i + 1 < s.compressed.size() ? uint8_t(s.compressed[i + 1]) : uint8_t(0);
                r.smpl.push_back(int16_t(uint16_t(low | high << 8)));
            }
            h.loopStart = s.loopStart;
            h.loopEnd = s.loopEnd;
        } else {
            // Plain samples use frame offsets: after two 10-frame samples with their padding, the
            // second one starts at 10 + 46 = 56.
            h.start = uint32_t(r.smpl.size());
            r.smpl.insert(r.smpl.end(), s.frames.begin(), s.frames.end());
            h.end = uint32_t(r.smpl.size());
            h.loopStart = h.start + s.loopStart;
            h.loopEnd = h.start + s.loopEnd;
        }
        h.rate = s.rate;
        h.pitch = s.pitch;
        h.correction = s.correction;
        h.link = s.link;
        h.type = s.type;
        r.shdr.push_back(h);
        // 46 zero frames follow every sample, compressed or not.
        r.smpl.resize(r.smpl.size() + 46, 0);
    }
    // The terminal EOS header keeps the default values for everything but its name.
    r.shdr.push_back({"EOS"});
    return r;
}

} // namespace tv::test
