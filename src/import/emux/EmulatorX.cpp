/*
 * Reads a bank into memory whole, walks its table of contents for preset and sample entries, and
 * turns them into import tables: samples first, described from pool files beside the bank, then
 * presets, with layers grouping voices and zones carrying generator amounts. BankReader holds the
 * state the two steps share: readSamples must run first, because every zone finds its import
 * sample through the sample ids it records. readPresets parses all presets before converting any,
 * and resolves link voices in a second pass once every preset's own voices are in place.
 * listEmulatorXPresets uses only the table of contents and the preset headers.
 */
#include "import/emux/EmulatorX.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "import/sfz/SfzText.h"
#include "util/BinaryFile.h"
#include "util/ByteView.h"
#include "util/Path.h"

namespace tv {

namespace {

// Banks are a few megabytes; anything larger is not one.
constexpr int64_t kMaxBankBytes = int64_t(256) << 20;
// Links multiply zones (every link plays the whole linked preset); a small
// file must not grow into millions of them.
constexpr size_t kMaxZones = 100000;
// Zones name their samples by a 16-bit index, and a stereo pool sample
// takes two.
constexpr size_t kMaxSampleEntries = 32000;
// The pool file header that holds the sample description.
constexpr int kPoolHeaderBytes = 304;

// Bank fields are read through a ByteView whose reads past the end give
// zeros, so no field read from a chunk can reach outside the file.

// A control's float; values far beyond any control's range are damage, not
// settings.
float controlFloat(const ByteView& img, int64_t p)
{
    // Non-finite values become 0; the rest are held within ±1e7.
    const float f = img.f32be(p);
    return std::isfinite(f) ? std::clamp(f, -1e7f, 1e7f) : 0.0f;
}

// Up to 31 UTF-16 characters, little-endian, as UTF-8 with trailing blanks
// removed.
std::string utf16Name(const ByteView& img, int64_t p)
{
    std::string out;
    // Each 16-bit unit is encoded on its own as one, two or three UTF-8 bytes, so 0xE9 becomes C3
    // A9; a zero unit ends the name before 31.
    for (int i = 0; i < 31; ++i) {
        const unsigned c = img.u16le(p + 2 * i);
        if (c == 0)
            break;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool readImage(const std::string& path, std::vector<uint8_t>& bytes)
{
    // Only a regular file of 12 bytes up to kMaxBankBytes is accepted, and it must be read whole;
    // a short read fails.
    if (!isRegularFile(path))
        return false;
    BinaryFile f(path);
    if (!f.isOpen() || f.size() < 12 || f.size() > kMaxBankBytes)
        return false;
    bytes.resize(size_t(f.size()));
    return f.readAt(0, bytes.data(), bytes.size()) == bytes.size();
}

struct PresetEntry {
    // Where a preset's data starts, and the end its chunk walk must stop at.
    int64_t position = 0, end = 0;
};
struct SampleEntry {
    // position is where the sample's entry lies in the bank, sampleId is what zones name it by,
    // and poolNumber picks its pool file.
    int64_t position = 0;
    uint16_t sampleId = 0;
    uint32_t poolNumber = 0;
};
struct Toc {
    std::vector<PresetEntry> presets;
    std::vector<SampleEntry> samples;
};

// The table of contents; entries pointing outside the file are dropped.
Toc readToc(const ByteView& img)
{
    Toc toc;
    int64_t pos = 0, end = int64_t(img.size());
    // Each step moves at least 8 bytes, since sizes are unsigned, so the walk always ends.
    while (pos + 8 <= end) {
        const int64_t size = img.u32be(pos + 4);
        // FORM is entered: its tag, size and form type are skipped and its children walked.
        if (img.is(pos, "FORM")) {
            pos += 12;
        } else if (img.is(pos, "TOC2")) {
            // Narrows the walk to the TOC2 chunk, so nothing after it is read as an entry.
            end = std::min(end, pos + 8 + size);
            pos += 8;
        } else if (img.is(pos, "E5P1")) {
            // Entries are stepped over at a fixed 70 bytes whatever their size says; the preset
            // offset sits at entry + 8, and its end is that offset plus the size plus 2, cut at
            // the file end.
            const int64_t p = img.u32be(pos + 8);
            if (p + 8 <= int64_t(img.size()))
                toc.presets.push_back({p, std::min(int64_t(img.size()), p + size + 2)});
            pos += 70;
        } else if (img.is(pos, "E5SL") || img.is(pos, "EXSL")) {
            const int64_t s = img.u32be(pos + 8);
            // Entries beyond kMaxSampleEntries are dropped; the pool number is read at the
            // sample's position + 10.
            if (s < int64_t(img.size()) && toc.samples.size() < kMaxSampleEntries)
                toc.samples.push_back({s, img.u16be(pos + 12), img.u32be(s + 10)});
            pos += 70;
        } else {
            pos += 8 + size;
        }
    }
    return toc;
}

struct Voice {
    int64_t position = 0, end = 0;
    std::vector<int64_t> zones; // "Zhdr" positions
    // Filled from the voice's E5Oc chunk: whether the voice links, and the index of the preset it
    // plays.
    bool link = false;
    int linked = 0;
};

struct Preset {
    std::string name;
    int bank = 0, program = 0;
    int transpose = 0;
    float volume = 0;
    // Sixteen initial controller values; 255 means the preset gives none.
    uint8_t initial[16];
    std::vector<Voice> voices;
};

Preset readPreset(const ByteView& img, const PresetEntry& entry)
{
    Preset pr;
    const int64_t p = entry.position;
    const uint16_t bankProgram = img.u16be(p + 8);
    // One 16-bit word holds both: 0x0185 gives bank 3, program 5.
    pr.bank = bankProgram >> 7;
    pr.program = bankProgram & 0x7F;
    pr.name = utf16Name(img, p + 22);
    std::memset(pr.initial, 255, sizeof pr.initial);
    // The stated voice count is not trusted: voices are the chunks found.
    int64_t pos = p + 10;
    // A flat walk: lists and E5V1 chunks are entered rather than skipped, so each later chunk is
    // met in order and goes to the latest voice.
    while (pos + 8 <= entry.end) {
        const int64_t size = img.u32be(pos + 4), c = pos + 8, next = c + size;
        Voice* voice = pr.voices.empty() ? nullptr : &pr.voices.back();
        if (img.is(pos, "Phdr")) {
            pr.transpose = img.s8(c + 137);
            pr.volume = controlFloat(img, c + 138);
        } else if (img.is(pos, "LIST") && (img.is(c, "E5VL") || img.is(c, "E5ZL"))) {
            pos += 12;
            continue;
        } else if (img.is(pos, "E5V1")) {
            // The voice spans its chunk, cut to the preset's end; pos then moves inside it so its
            // subchunks are walked by this same loop.
            pr.voices.push_back({pos, std::min(next, entry.end), {}, false, 0});
            pos = c;
            continue;
        } else if (img.is(pos, "Vhdr")) {
            // A Vhdr drops the zones gathered for this voice so far.
            if (voice)
                voice->zones.clear();
        } else if (img.is(pos, "Zhdr")) {
            // Zone headers and link data met before any voice are ignored.
            if (voice)
                voice->zones.push_back(pos);
        } else if (img.is(pos, "E5Oc")) {
            if (voice) {
                voice->link = img.u8(c + 4) != 0;
                voice->linked = img.u16be(c + 8);
            }
        } else if (img.is(pos, "E5IC")) {
            // Sixteen bytes from c + 4 replace the 255 defaults.
            for (int i = 0; i < 16; ++i)
                pr.initial[i] = img.u8(c + 4 + i);
        }
        pos = next;
    }
    return pr;
}

// A key or velocity window: low, the end of its fade in, the start of its
// fade out, high.
struct Window {
    int low = 0, lowEdge = 0, highEdge = 127, high = 127;

    // Fade widths are stored beside the ends: low 36 with a fade of 12 gives lowEdge 48, high 96
    // with a fade of 10 gives highEdge 86.
    void read(const ByteView& img, int64_t c)
    {
        low = img.u8(c + 4);
        high = img.u8(c + 7);
        lowEdge = low + img.u8(c + 5);
        highEdge = high - img.u8(c + 6);
    }
    void intersect(const Window& w)
    {
        // Every point moves inward, so the result is never wider than either window.
        low = std::max(low, w.low);
        high = std::min(high, w.high);
        lowEdge = std::max(lowEdge, w.lowEdge);
        highEdge = std::min(highEdge, w.highEdge);
    }
};

// What a linking voice adds to every zone of the preset it plays: windows, tuning, key tracking,
// mode, pan and level.
struct LinkModifiers {
    Window key, vel;
    bool noKeyTracking = false;
    int mode = 0;
    int pan = 0, coarse = 0;
    double fine = 0, volume = 0;
};

struct ControllerWindow {
    int low, lowFade, highFade, high, source;
};
struct Cord {
    int source, destination;
    float amount;
};

// The condition code a controller window's source becomes; 0 for sources
// with none.
int conditionCode(int source)
{
    // Only 25 pairs are listed; the other six entries are value-initialised to {0, 0} and skipped
    // by the code != 0 test, so source 0 never yields a code.
    static const std::array<std::pair<int, int>, 31> table{{
        {17, 1},  {18, 131}, {19, 4},  {20, 21}, {21, 22}, {22, 12}, {23, 13}, {24, 64}, {25, 65}, {32, 23}, {33, 24},
        {34, 25}, {35, 26},  {36, 27}, {37, 28}, {38, 66}, {39, 67}, {40, 70}, {41, 71}, {42, 72}, {43, 73}, {44, 91},
        {45, 93}, {46, 82},  {47, 83},
    }};
    for (const auto& [s, code] : table)
        if (s == source && code != 0)
            return code;
    return 0;
}

// The place among the sixteen initial controller values of a cord source
// that is evaluated at load, or -1.
int initialSlot(int source)
{
    // The position found indexes Preset::initial.
    static const int sources[16] = {20, 21, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47};
    for (int i = 0; i < 16; ++i)
        if (sources[i] == source)
            return i;
    return -1;
}

double timecents(double seconds)
{
    // Seconds as timecents: 1 s gives 0, 0.5 s gives -1200, 2 s gives 1200; callers pass only
    // times of at least 0.000001.
    return 1200.0 * std::log2(seconds);
}

void setAmount(ImportZone& z, int g, double value)
{
    // A non-finite value is stored as 0, others are held within ±1e9, and the generator is marked
    // as set.
    z.amounts[g] = float(std::isfinite(value) ? std::clamp(value, -1e9, 1e9) : 0.0);
    z.set[g] = 1;
}

class BankReader {
public:
    BankReader(const ByteView& img, ImportTables& tables, std::vector<std::string>* notes)
        : img_(img), tables_(tables), notes_(notes)
    {
    }

    void readSamples(const Toc& toc, const std::string& path);
    void readPresets(const Toc& toc);

private:
    int newLayer(int presetIndex, const Preset& pr, const std::string& name);
    void readVoice(const Voice& voice, const Preset& pr, int layer, const LinkModifiers* link);
    LinkModifiers readLink(const Voice& voice);
    void note(const std::string& text)
    {
        if (notes_)
            notes_->push_back(text);
    }

    const ByteView img_;
    ImportTables& tables_;
    std::vector<std::string>* notes_;
    // sampleIndexOf's result indexes tables_.samples directly, so the two line up when the tables
    // held no samples before readSamples; a right half's entry is -1, which no 16-bit id equals.
    std::vector<int> sampleIds_; // per import sample
    std::vector<Preset> presets_;
    // Set when the zone cap is first hit, so the note is made once.
    bool zonesCapped_ = false;
};

void BankReader::readSamples(const Toc& toc, const std::string& path)
{
    const std::string folder = folderOf(path).c_str();
    std::string stem = fileNameOf(path).c_str();
    // The stem is the bank's file name without its last extension.
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos)
        stem.resize(dot);
    for (const SampleEntry& entry : toc.samples) {
        char name[64];
        // Pool numbers up to 998 take three digits: pool 7 gives "SL007.ebl", pool 1234
        // "SL1234.ebl"; the file is looked for as SamplePool/ plus the stem plus that name, beside
        // the bank.
        std::snprintf(name, sizeof name, entry.poolNumber <= 998 ? "SL%03u.ebl" : "SL%u.ebl", entry.poolNumber);
        const std::string file = folder + "SamplePool/" + stem + name;

        ImportSample s;
        // Defaults for a pool file that is missing or says little: one 16-bit channel at 44100 Hz,
        // root key 60, named after its pool file with a leading '#'.
        s.formatTag = 1;
        s.bits = 16;
        s.frameBytes = 2;
        s.channels = 1;
        s.sampleRate = 44100;
        s.rootKey = 60;
        s.dataFile = file;
        s.dataFileSet = 1;
        std::snprintf(s.name, sizeof s.name, "#%s%s", stem.c_str(), name);
        std::snprintf(s.name2, sizeof s.name2, "%s", s.name);

        BinaryFile f;
        uint8_t h[kPoolHeaderBytes] = {};
        // A missing pool file still yields a sample and its id, so the zones that name it are
        // kept.
        if (!isRegularFile(file) || !f.open(file)) {
            note("missing sample pool file: " + file);
            tables_.samples.push_back(s);
            sampleIds_.push_back(entry.sampleId);
            continue;
        }
        // h starts zeroed, so whatever a short file does not supply reads as zero.
        f.readAt(0, h, sizeof h);
        const ByteView header(h, sizeof h);
        // The offset of the sample description inside the header, read big-endian; the fields
        // below are read relative to it.
        const int64_t x = header.u32be(16);
        const std::string poolName = utf16Name(header, 34);
        std::snprintf(s.name, sizeof s.name, "%s", poolName.c_str());
        std::snprintf(s.name2, sizeof s.name2, "%s", poolName.c_str());

        // The description must lie inside the header; otherwise the sample
        // is kept (its zones stay in place) but holds nothing.
        const int bytes = x + 146 <= kPoolHeaderBytes ? header.u8(x + 145) : 0;
        // A 3 at x + 144 marks a two-channel pool sample.
        const bool stereo = x + 146 <= kPoolHeaderBytes && header.u8(x + 144) == 3;
        uint32_t pos[8] = {};
        if (x + 146 <= kPoolHeaderBytes) {
            // Eight little-endian offsets: start, end, loop start and loop end, each for the left
            // channel, then the right.
            for (int i = 0; i < 8; ++i)
                pos[i] = header.u32le(x + 102 + 4 * i);
            // A stored rate of 0 keeps 44100.
            if (const uint16_t rate = header.u16le(x + 134))
                s.sampleRate = rate;
            s.loopOn = header.u8(x + 140) ? 1 : 0;
        }
        // Width 2 keeps the 16-bit default, 3 and 4 change width and format, and any other width
        // leaves the sample without data.
        if (bytes == 3)
            s.formatTag = 1, s.bits = 24, s.frameBytes = 3;
        else if (bytes == 4)
            s.formatTag = 3, s.bits = 32, s.frameBytes = 4;
        if (bytes != 2 && bytes != 3 && bytes != 4)
            note("sample pool file with no usable data: " + file);

        // One channel plane: its data lies at its start plus the header's
        // description offset, and ends inside the file.
        auto place = [&](ImportSample& half, int channel) {
            // end and loopEnd name the last sample's byte, so a length adds one width: start 0,
            // end 19998, width 2 give 20000 bytes, 10000 frames, read from start + x + 30 in the
            // pool file.
            const int64_t start = pos[channel], end = pos[2 + channel];
            const int64_t loopStart = pos[4 + channel], loopEnd = pos[6 + channel];
            half.dataOffset = 0;
            half.dataBytes = 0;
            if ((bytes != 2 && bytes != 3 && bytes != 4) || end < start) {
                half.loopOn = 0;
                return;
            }
            const int64_t offset = start + x + 30;
            // The length is cut to what the file holds past the offset, then down to whole
            // samples.
            int64_t length = std::min(end - start + bytes, std::max<int64_t>(f.size() - offset, 0));
            length -= length % bytes;
            half.dataOffset = uint32_t(std::min<int64_t>(offset, UINT32_MAX));
            half.dataBytes = uint32_t(std::clamp<int64_t>(length, 0, UINT32_MAX - 4));
            const int64_t frames = length / bytes;
            // Loop points become frames from the start, the end again inclusive: loop start 2000
            // and end 19998 give frames 1000 to 10000. The loop stays on only when the header
            // enabled it and 0 <= start < end <= frames.
            const int64_t ls = (loopStart - start) / bytes;
            const int64_t le = std::min(loopEnd - start + bytes, length) / bytes;
            if (half.loopOn && 0 <= ls && ls < le && le <= frames) {
                half.loopStart = int32_t(ls);
                half.loopEnd = int32_t(le);
            } else {
                half.loopOn = 0;
                half.loopStart = half.loopEnd = 0;
            }
        };
        place(s, 0);
        // The position the left half gets, taken before it is pushed.
        const int index = int(tables_.samples.size());
        if (stereo) {
            // Copied after the left half is placed, so a loop the left half rejected is off for
            // the right as well.
            ImportSample right = s;
            place(right, 1);
            s.channels = right.channels = 2;
            std::snprintf(s.name2, sizeof s.name2, "%s-L", poolName.c_str());
            std::snprintf(right.name2, sizeof right.name2, "%s-R", poolName.c_str());
            // Each half's linkIndex is its partner's position plus 1: with the left half at 4, the
            // left stores 6 and the right, at 5, stores 5.
            s.linkType = 4;
            s.linkIndex = uint16_t(index + 2);
            right.linkType = 2;
            right.linkIndex = uint16_t(index + 1);
            tables_.samples.push_back(s);
            tables_.samples.push_back(right);
            sampleIds_.push_back(entry.sampleId);
            sampleIds_.push_back(-1); // found through its left half only
        } else {
            tables_.samples.push_back(s);
            sampleIds_.push_back(entry.sampleId);
        }
    }
}

int BankReader::newLayer(int presetIndex, const Preset& pr, const std::string& name)
{
    ImportPreset& ip = tables_.presets[size_t(presetIndex)];
    const int index = int(tables_.layers.size());
    ImportLayer layer;
    std::snprintf(layer.name, sizeof layer.name, "%s", name.c_str());
    // amounts[41] holds the layer's own index, held to 32767; key and velocity ranges start full,
    // 0 to 127 packed as low + 256 * high.
    layer.amounts[41] = int16_t(std::min(index, 32767));
    layer.set[41] = 1;
    layer.amounts[43] = layer.amounts[44] = 127 * 256;
    layer.set[43] = layer.set[44] = 1;
    if (pr.transpose != 0) {
        layer.amounts[51] = int16_t(pr.transpose);
        layer.set[51] = 1;
    }
    if (pr.volume != 0) {
        // A volume of -6 gives 155.84, stored as 156.
        layer.amounts[48] = int16_t(std::clamp(std::round(pr.volume * -25.974025974025974), -32768.0, 32767.0));
        layer.set[48] = 1;
    }
    tables_.layers.push_back(layer);
    char entry[16];
    // Four hex digits and a space: layer 26 adds "001a ".
    std::snprintf(entry, sizeof entry, "%04x ", unsigned(index));
    ip.layerList += entry;
    return index;
}

LinkModifiers BankReader::readLink(const Voice& voice)
{
    LinkModifiers m;
    int windows = 0;
    // Stops at the voice's first Zhdr, so only chunks before its zones count.
    for (int64_t pos = voice.position + 8; pos + 8 <= voice.end;) {
        const int64_t size = img_.u32be(pos + 4), c = pos + 8;
        if (img_.is(pos, "LIST")) {
            pos += 12;
            continue;
        }
        // The first window is the key window, the second the velocity window; later ones are
        // ignored.
        if (img_.is(pos, "ETW ") && windows < 2)
            (windows++ == 0 ? m.key : m.vel).read(img_, c);
        else if (img_.is(pos, "E5Oc")) {
            m.coarse = img_.s8(c + 14);
            m.fine = controlFloat(img_, c + 16);
            m.noKeyTracking = img_.u8(c + 24) != 0;
            m.mode = img_.u8(c + 25);
        } else if (img_.is(pos, "E5Am")) {
            m.volume = controlFloat(img_, c + 4);
            // A pan byte of 63 is read as 64.
            m.pan = img_.s8(c + 8) == 63 ? 64 : img_.s8(c + 8);
        } else if (img_.is(pos, "Zhdr")) {
            break;
        }
        pos = c + size;
    }
    return m;
}

// What a voice's chunks hold for every zone it has: its key and velocity
// windows (the ones before its first zone header; those after belong to the
// zone), the controller windows and cords, and its oscillator, amplifier,
// filter, envelope and LFO controls.
struct VoiceControls {
    Window key, vel;
    std::vector<ControllerWindow> controllers;
    std::vector<Cord> cords;
    float startPercent = 0, fine = 0, ampVolume = 0, cutoffNorm = 0, resonanceNorm = 0;
    int coarse = 0, coarse2 = 0, mode = 0, ampPan = 0, filterType = 127;
    bool noKeyTracking = false;
    float rates[2][6] = {}, levels[2][6] = {};
    float lfoDelay[2] = {}, lfoRate[2] = {};
    int lfos = 0;
};

VoiceControls readVoiceControls(const ByteView& img, const Voice& voice)
{
    VoiceControls v;
    int windows = 0, envelopes = 0, controllerEntries = 0;
    bool seenZone = false;
    for (int64_t pos = voice.position + 8; pos + 8 <= voice.end;) {
        const int64_t size = img.u32be(pos + 4), c = pos + 8;
        if (img.is(pos, "LIST")) {
            // A TWL list before the first zone restarts the window count, so the last such list
            // before the zones supplies the voice's windows.
            if (img.is(c, "TWL ") && !seenZone)
                windows = 0;
            pos += 12;
            continue;
        }
        if (img.is(pos, "Zhdr")) {
            // The windows after a zone header are the zone's own.
            seenZone = true;
        } else if (img.is(pos, "ETW ") && !seenZone && windows < 2) {
            (windows++ == 0 ? v.key : v.vel).read(img, c);
        } else if (img.is(pos, "ECCw") && controllerEntries < 5) {
            // Up to five ECCw chunks are read, counting those with source 0, which are then
            // dropped.
            ++controllerEntries;
            ControllerWindow w{img.u8(c + 4), img.u8(c + 5), img.u8(c + 6), img.u8(c + 7), img.u8(c + 9)};
            if (w.source != 0)
                v.controllers.push_back(w);
        } else if (img.is(pos, "E5Oc")) {
            // E5Oc, E5Am and E5Fl are read wherever they lie in the voice, before or after its
            // zones, a later one replacing an earlier.
            v.startPercent = controlFloat(img, c + 10);
            v.coarse = img.s8(c + 14);
            v.coarse2 = img.s8(c + 15);
            v.fine = controlFloat(img, c + 16);
            v.noKeyTracking = img.u8(c + 24) != 0;
            v.mode = img.u8(c + 25);
        } else if (img.is(pos, "E5Am")) {
            v.ampVolume = controlFloat(img, c + 4);
            v.ampPan = img.s8(c + 8) == 63 ? 64 : img.s8(c + 8);
        } else if (img.is(pos, "E5Fl")) {
            v.filterType = img.u8(c + 4);
            v.cutoffNorm = controlFloat(img, c + 5);
            v.resonanceNorm = controlFloat(img, c + 9);
        } else if (img.is(pos, "E5Ev") && envelopes < 2) {
            // The first E5Ev is the amplifier envelope, the second the filter's: six rate and
            // level pairs, 9 bytes apart.
            for (int i = 0; i < 6; ++i) {
                v.rates[envelopes][i] = controlFloat(img, c + 10 + 9 * i);
                v.levels[envelopes][i] = controlFloat(img, c + 14 + 9 * i);
            }
            ++envelopes;
        } else if (img.is(pos, "E5Cd") && v.cords.size() < 36) {
            // At most 36 cords are kept: source, destination and a float amount.
            v.cords.push_back({img.u8(c + 4), img.u8(c + 5), controlFloat(img, c + 6)});
        } else if (img.is(pos, "E5LF") && v.lfos < 2) {
            // The first E5LF chunk is LFO 1, the second LFO 2.
            v.lfoDelay[v.lfos] = controlFloat(img, c + 4);
            v.lfoRate[v.lfos] = controlFloat(img, c + 8);
            ++v.lfos;
        }
        pos = c + size;
    }
    return v;
}

// A voice's filter and envelopes in seconds and hertz, with the cords the
// preset's initial controller values move once at load.
struct VoiceSound {
    double cutoff = 20000, resonance = 0;
    bool filterSet = true;
    EmulatorXEnvelope amp, mod;
};

VoiceSound voiceSound(const VoiceControls& v, const Preset& pr)
{
    VoiceSound s;
    switch (v.filterType) {
    case 0: case 1: case 2: case 8: case 9: case 16: case 17:
        // Cutoff grows exponentially with the stored value, held first within -1 to 2: 0 gives 57
        // Hz, 1 gives 20000 Hz, 0.5 about 1068 Hz.
        s.cutoff = 57.0 * std::pow(20000.0 / 57.0, std::clamp(double(v.cutoffNorm), -1.0, 2.0));
        s.resonance = v.resonanceNorm * 24.0;
        break;
    // Type 127 means no filter; types not listed keep the open defaults with filterSet true.
    case 127: s.filterSet = false; break;
    default: break;
    }
    s.amp = convertEmulatorXEnvelope(v.rates[0], v.levels[0]);
    s.mod = convertEmulatorXEnvelope(v.rates[1], v.levels[1]);

    for (const Cord& cord : v.cords) {
        const int slot = initialSlot(cord.source);
        // Only cords from a source with an initial slot whose value the preset gives are applied.
        if (slot < 0 || pr.initial[slot] == 255)
            continue;
        // The value as a share, with 127 counting as a full 1; 64 gives 0.5.
        const double x = (pr.initial[slot] == 127 ? 128 : pr.initial[slot]) / 128.0;
        const double a = cord.amount;
        if (cord.destination == 56) {
            // A negative amount lowers the cutoff by that percent of itself, a positive one raises
            // it that percent of the way to 20000: cutoff 1000, x = 1, amount 50 gives 10500,
            // amount -50 gives 500.
            s.cutoff += a < 0 ? x * s.cutoff * a * 0.01 : (20000 - s.cutoff) * x * a * 0.01;
        } else if (cord.destination >= 73 && cord.destination <= 75) {
            double& t = cord.destination == 73 ? s.amp.attack : cord.destination == 74 ? s.amp.decay : s.amp.release;
            // Positive amounts shorten the time by that percent, negative ones lengthen it toward
            // 100: t = 2, x = 1, amount 50 gives 1, amount -50 gives 51.
            t -= a < 0 ? (100 - t) * x * a * 0.01 : t * x * a * 0.01;
        }
    }
    // Every time is held within 0 to 163.6 seconds after the cords; sustain levels are left as
    // they are.
    for (EmulatorXEnvelope* e : {&s.amp, &s.mod})
        for (double* t : {&e->delay, &e->attack, &e->hold, &e->decay, &e->release})
            *t = std::clamp(*t, 0.0, 163.6);
    return s;
}

// A zone header's own fields and the key and velocity windows that follow
// it, up to the next zone header.
struct ZoneHeader {
    int sampleId = 0, rootKey = 0, pan = 0;
    float fine = 0, volume = 0;
    Window key, vel;
};

ZoneHeader readZoneHeader(const ByteView& img, int64_t zh, int64_t voiceEnd)
{
    ZoneHeader h;
    const int64_t zc = zh + 8;
    // The Zhdr body: sample id, fine tune, root key in the low 7 bits, level and pan.
    h.sampleId = img.u16be(zc + 4);
    h.fine = controlFloat(img, zc + 6);
    h.rootKey = img.u8(zc + 10) & 0x7F;
    h.volume = controlFloat(img, zc + 11);
    h.pan = img.s8(zc + 15) == 63 ? 64 : img.s8(zc + 15);
    int windows = 0;
    // The search starts after the Zhdr body and stops at the next Zhdr, the voice's end, or after
    // two windows.
    for (int64_t pos = zc + img.u32be(zh + 4); pos + 8 <= voiceEnd && windows < 2;) {
        const int64_t size = img.u32be(pos + 4), c = pos + 8;
        if (img.is(pos, "Zhdr"))
            break;
        if (img.is(pos, "LIST") && img.is(c, "TWL ")) {
            pos += 12;
            continue;
        }
        if (img.is(pos, "ETW "))
            (windows++ == 0 ? h.key : h.vel).read(img, c);
        pos = c + size;
    }
    return h;
}

// Narrows the zone's windows to its voice's and its link's; false when
// nothing of them is left.
bool narrowWindows(ZoneHeader& h, const VoiceControls& v, const LinkModifiers* link)
{
    h.key.intersect(v.key);
    h.vel.intersect(v.vel);
    if (link) {
        h.key.intersect(link->key);
        h.vel.intersect(link->vel);
    }
    // Lows below 0 are raised to 0; a zone is dropped when low passes high, as keys 60 to 72
    // narrowed by a link window of 80 to 100 leave 80 to 72.
    h.key.low = std::max(h.key.low, 0);
    h.vel.low = std::max(h.vel.low, 0);
    return h.key.low <= h.key.high && h.vel.low <= h.vel.high;
}

// The import sample a zone's sample number names, or -1.
int sampleIndexOf(const std::vector<int>& sampleIds, int sampleId)
{
    // Linear search; the first match wins.
    for (size_t i = 0; i < sampleIds.size(); ++i)
        if (sampleIds[i] == sampleId)
            return int(i);
    return -1;
}

// Key and velocity ranges with their fades, root key, sample and loop.
void placeZone(ImportZone& z, const ZoneHeader& h, int sampleIndex, const ImportSample& sample)
{
    z.sampleIndex = uint16_t(sampleIndex);
    // Ranges are packed as low + 256 * high: keys 36 to 96 give 24612.
    setAmount(z, 43, h.key.low + 256 * h.key.high);
    setAmount(z, 44, h.vel.low + 256 * h.vel.high);
    setAmount(z, 58, h.rootKey);
    setAmount(z, 53, sampleIndex);
    if (sample.loopOn)
        setAmount(z, 54, 1);
    z.loopStart = sample.loopStart;
    z.loopEnd = sample.loopEnd;
    // A pair of fade points is written only when that fade has width: low 36 with lowEdge 48 gives
    // points 36 and 48; other points stay as ImportZone has them.
    auto fade = [](uint8_t (&points)[4], const Window& w) {
        if (w.lowEdge > w.low) {
            points[0] = uint8_t(w.low);
            points[1] = uint8_t(std::min(w.lowEdge, 127));
        }
        if (w.highEdge < w.high) {
            points[2] = uint8_t(std::max(w.highEdge, 0));
            points[3] = uint8_t(w.high);
        }
    };
    fade(z.keyCrossfade, h.key);
    fade(z.velCrossfade, h.vel);
}

// Tuning, key tracking, the exclusive mode, pan and level: the zone's, its
// voice's and its link's added.
void tuneZone(ImportZone& z, const ZoneHeader& h, const VoiceControls& v, const LinkModifiers* link)
{
    const int linkCoarse = link ? link->coarse : 0;
    // The voice's two coarse tunings and the link's are summed.
    if (v.coarse != 0 || v.coarse2 != 0 || linkCoarse != 0)
        setAmount(z, 51, v.coarse + v.coarse2 + linkCoarse);
    // Fine tunings are summed and truncated toward zero: 12.7 gives 12, -3.9 gives -3.
    const double fineSum = std::trunc(double(h.fine) + v.fine + (link ? link->fine : 0.0));
    if (fineSum != 0)
        setAmount(z, 52, fineSum);
    if (v.noKeyTracking || (link && link->noKeyTracking))
        setAmount(z, 56, 0);
    if (v.mode == 1 || (link && link->mode == 1))
        setAmount(z, 57, 1);
    // Pans are summed and scaled by 7.8125: 64 gives 500, -64 gives -500.
    const double pan = (v.ampPan + (link ? link->pan : 0) + h.pan) * 7.8125;
    if (pan != 0)
        setAmount(z, 17, pan);
    // Levels are summed and scaled as in newLayer.
    const double attenuation = (double(h.volume) + v.ampVolume + (link ? link->volume : 0.0)) * -25.974025974025974;
    if (attenuation != 0)
        setAmount(z, 48, attenuation);
}

// The release trigger of the release modes and the voice's controller
// windows as zone conditions.
void addConditions(ImportZone& z, const VoiceControls& v)
{
    // Modes 9 and 10 add a trigger condition ahead of the controller windows.
    if (v.mode == 9 || v.mode == 10)
        z.conditions[z.conditionCount++] = ZoneCondition{kCondTrigger, 64, 127, 1, 0, 0, 0, 0, 0, 0};
    for (const ControllerWindow& w : v.controllers) {
        // A source the table does not know is no condition at all; as
        // controller 0 it would silence the zone.
        const int code = conditionCode(w.source);
        if (code == 0 || z.conditionCount >= kMaxConditions)
            continue;
        ZoneCondition& cond = z.conditions[z.conditionCount++];
        cond.code = uint8_t(code);
        cond.low = uint8_t(w.low);
        cond.high = uint8_t(w.high);
        cond.fadeInStart = uint8_t(w.low);
        // Fade points come from the window's widths, held within 0 to 255: low 0, fade 20, high
        // 127, fade 27 give 0, 20, 100 and 127.
        cond.fadeInEnd = uint8_t(std::min(w.low + w.lowFade, 255));
        cond.fadeOutStart = uint8_t(std::max(w.high - w.highFade, 0));
        cond.fadeOutEnd = uint8_t(w.high);
    }
}

// One envelope into the generators from `first` (delay, attack, hold,
// decay, sustain, release): the amplifier's into the volume envelope, the
// filter's into the modulation envelope.
void setEnvelope(ImportZone& z, const EmulatorXEnvelope& e, int first, bool volume)
{
    // Delay, attack, hold and release go to first + 0, 1, 2 and 5; a time under 1 microsecond
    // leaves its generator unset.
    const double times[4] = {e.delay, e.attack, e.hold, e.release};
    const int gens[4] = {first, first + 1, first + 2, first + 5};
    for (int i = 0; i < 4; ++i)
        if (times[i] >= 0.000001)
            setAmount(z, gens[i], timecents(times[i]));
    // A decay or a sustain below 100 sets both decay (first + 3) and sustain (first + 4). The
    // volume sustain is an attenuation: 50 gives about 60.2, 0 gives 1000; the filter's is 1000
    // less ten times the level, so 25 gives 750.
    if (e.decay >= 0.000001 || e.sustain != 100) {
        if (volume)
            setAmount(z, first + 4, e.sustain < 0.000000001 ? 1000.0 : -200.0 * std::log10(e.sustain * 0.01));
        else
            setAmount(z, first + 4, 1000.0 - e.sustain * 0.01 * 1000.0);
        setAmount(z, first + 3, timecents(std::max(e.decay, 0.000001)));
    } else if (!z.set[first + 4]) {
        setAmount(z, first + 4, 0);
    }
}

void setFilterAndLfos(ImportZone& z, const VoiceSound& s, const VoiceControls& v)
{
    if (s.filterSet) {
        // Cutoff as 1200 * log2(f) - 3638, f held within 57 to 20000 Hz, so 20000 Hz gives about
        // 13507; resonance is scaled by 10.
        setAmount(z, 8, 1200.0 * std::log2(std::clamp(s.cutoff, 57.0, 20000.0)) - 3638.0);
        setAmount(z, 9, s.resonance * 10.0);
    } else if (!z.set[8]) {
        // With no filter, the cutoff is set fully open unless already set.
        setAmount(z, 8, 1200.0 * std::log2(20000.0) - 3638.0);
    }
    for (int i = 0; i < v.lfos; ++i) {
        // LFO 1 uses generators 21 and 22, LFO 2 uses 23 and 24; the rate is floored at 0.001
        // before the logarithm.
        const int delayGen = i == 0 ? 21 : 23;
        if (v.lfoDelay[i] > 0.00001)
            setAmount(z, delayGen, timecents(v.lfoDelay[i]));
        setAmount(z, delayGen + 1, 1200.0 * std::log2(std::max(double(v.lfoRate[i]), 0.001) * 0.1223091976516634));
    }
}

// The sample start, given as a share of the sample's frames.
void setStartOffset(ImportZone& z, const ImportSample& sample, float startPercent)
{
    if (startPercent > 0 && sample.bits >= 8) {
        // Frames from the data length and width, halved again for either half of a linked pair:
        // 40000 bytes at 16 bits give 20000 frames, 10000 for a half, of which 25% is 2500. An
        // offset under one frame is not set.
        int64_t frames = sample.dataBytes / (sample.bits / 8);
        if (sample.linkType == 4 || sample.linkType == 2)
            frames /= 2;
        const int64_t n = std::min<int64_t>(std::llround(double(frames) * startPercent * 0.01), frames);
        if (n >= 1) {
            z.startOffset = int32_t(n);
            z.startOffsetSet = 1;
        }
    }
}

void addZone(ImportTables& tables, const ImportZone& zone, int layerIndex)
{
    char entry[16];
    // The zone's index as eight hex digits and a space goes on the layer's list, taken before the
    // push so it names the zone's own position.
    std::snprintf(entry, sizeof entry, "%08x ", unsigned(tables.zones.size()));
    tables.layers[size_t(layerIndex)].zoneList += entry;
    tables.zones.push_back(zone);
}

// A zone of a stereo pool sample becomes two, each half panned to its side
// of the zone's pan; any other zone is stored as it is.
void storeZone(ImportTables& tables, ImportZone z, int sampleIndex, int layerIndex)
{
    const ImportSample& sample = tables.samples[size_t(sampleIndex)];
    // Only a left half with an entry after it is split.
    if (sample.linkType == 4 && size_t(sampleIndex) + 1 < tables.samples.size()) {
        // The zone's pan, 0 if unset, moves 500 each way within -500 to 500: pan 200 gives -300
        // for the left and 500 for the right.
        const double centre = z.set[17] ? z.amounts[17] : 0.0;
        ImportZone right = z;
        setAmount(z, 17, std::max(centre - 500, -500.0));
        right.sampleIndex = uint16_t(sampleIndex + 1);
        setAmount(right, 53, sampleIndex + 1);
        setAmount(right, 17, std::min(centre + 500, 500.0));
        const ImportSample& r = tables.samples[size_t(sampleIndex) + 1];
        right.loopStart = r.loopStart;
        right.loopEnd = r.loopEnd;
        addZone(tables, z, layerIndex);
        addZone(tables, right, layerIndex);
    } else {
        addZone(tables, z, layerIndex);
    }
}

void BankReader::readVoice(const Voice& voice, const Preset& pr, int layerIndex, const LinkModifiers* link)
{
    const VoiceControls controls = readVoiceControls(img_, voice);
    const VoiceSound sound = voiceSound(controls, pr);

    ImportLayer& layer = tables_.layers[size_t(layerIndex)];
    // A voice of two or more zones sets its layer's ranges to its own windows; a layer shared by
    // single-zone voices keeps the full range.
    if (voice.zones.size() >= 2) {
        layer.amounts[43] = int16_t(std::clamp(controls.key.low, 0, 127) + 256 * std::clamp(controls.key.high, 0, 127));
        layer.amounts[44] = int16_t(std::clamp(controls.vel.low, 0, 127) + 256 * std::clamp(controls.vel.high, 0, 127));
    }

    for (int64_t zh : voice.zones) {
        // Reaching kMaxZones ends this voice, and every later one, without adding zones.
        if (tables_.zones.size() >= kMaxZones) {
            if (!zonesCapped_)
                note("zones beyond " + std::to_string(kMaxZones) + " left out");
            zonesCapped_ = true;
            return;
        }
        ZoneHeader header = readZoneHeader(img_, zh, voice.end);
        // Zones with nothing left of their windows, or naming an unknown sample, are skipped.
        if (!narrowWindows(header, controls, link))
            continue;
        const int sampleIndex = sampleIndexOf(sampleIds_, header.sampleId);
        if (sampleIndex < 0)
            continue;
        const ImportSample& sample = tables_.samples[size_t(sampleIndex)];

        ImportZone z;
        placeZone(z, header, sampleIndex, sample);
        tuneZone(z, header, controls, link);
        addConditions(z, controls);
        setEnvelope(z, sound.amp, 33, true);
        setEnvelope(z, sound.mod, 25, false);
        setFilterAndLfos(z, sound, controls);
        setStartOffset(z, sample, controls.startPercent);
        storeZone(tables_, z, sampleIndex, layerIndex);
    }
}

void BankReader::readPresets(const Toc& toc)
{
    // Every preset is parsed first, so a link can name one that comes later in the file.
    for (const PresetEntry& entry : toc.presets)
        presets_.push_back(readPreset(img_, entry));
    // Entry 0 stays empty; the bank's preset i goes to entry i + 1.
    tables_.presets.resize(presets_.size() + 1);
    for (size_t i = 0; i < presets_.size(); ++i) {
        const Preset& pr = presets_[i];
        ImportPreset& ip = tables_.presets[i + 1];
        std::snprintf(ip.name, sizeof ip.name, "%s", pr.name.c_str());
        ip.bank = uint16_t(pr.bank);
        ip.program = uint16_t(pr.program);
        int layersInPreset = 0;
        int shared = -1;
        // Layers are named after the preset, counted per preset: "Name 1", "Name 2".
        auto layerName = [&] { return pr.name + " " + std::to_string(++layersInPreset); };
        for (const Voice& v : pr.voices) {
            // Consecutive single-zone voices share one layer; a voice of zero or several zones
            // gets its own and ends the sharing. Link voices take part in this grouping but add no
            // zones here.
            if (v.zones.size() == 1) {
                if (shared < 0)
                    shared = newLayer(int(i) + 1, pr, layerName());
                if (!v.link)
                    readVoice(v, pr, shared, nullptr);
            } else {
                shared = -1;
                const int layer = newLayer(int(i) + 1, pr, layerName());
                if (!v.link)
                    readVoice(v, pr, layer, nullptr);
            }
        }
    }
    // A second pass gives each link voice a layer of its own, after all the presets' first-pass
    // layers.
    for (size_t i = 0; i < presets_.size(); ++i) {
        const Preset& pr = presets_[i];
        for (const Voice& v : pr.voices) {
            if (!v.link)
                continue;
            // linked is read as an unsigned 16-bit value, so only the upper bound can fail.
            const bool valid = v.linked >= 0 && size_t(v.linked) < presets_.size();
            char name[300];
            if (valid)
                std::snprintf(name, sizeof name, "Linked %s", presets_[size_t(v.linked)].name.c_str());
            else
                std::snprintf(name, sizeof name, "Linked preset #%i", v.linked);
            // The layer is made even for a link to no preset, which then stays empty.
            const int layer = newLayer(int(i) + 1, pr, name);
            if (!valid)
                continue;
            const LinkModifiers m = readLink(v);
            // A linked preset's own links are not followed: one level only.
            for (const Voice& target : presets_[size_t(v.linked)].voices)
                if (!target.link)
                    readVoice(target, presets_[size_t(v.linked)], layer, &m);
        }
    }
}

} // namespace

bool readEmulatorXBank(const std::string& path, ImportTables& tables, std::vector<std::string>* notes)
{
    std::vector<uint8_t> bytes;
    // False only when the file cannot be read as a bank image; a file without entries still
    // returns true with nothing added.
    if (!readImage(path, bytes))
        return false;
    const ByteView img(bytes);
    const Toc toc = readToc(img);
    BankReader reader(img, tables, notes);
    reader.readSamples(toc, path);
    reader.readPresets(toc);
    return true;
}

std::vector<EmulatorXPresetEntry> listEmulatorXPresets(const std::string& path, bool display)
{
    std::vector<EmulatorXPresetEntry> out;
    std::vector<uint8_t> bytes;
    if (!readImage(path, bytes))
        return out;
    const ByteView img(bytes);
    const Toc toc = readToc(img);
    for (size_t i = 0; i < toc.presets.size(); ++i) {
        const int64_t p = toc.presets[i].position;
        EmulatorXPresetEntry e;
        e.bank = img.u16be(p + 8) >> 7;
        e.program = img.u16be(p + 8) & 0x7F;
        // index is the table position, carried through sorting, so it still picks the same preset.
        e.index = int(i);
        e.text = utf16Name(img, p + 22);
        out.push_back(e);
    }
    if (display) {
        // Sorted by bank, then program, keeping file order among equals.
        std::stable_sort(out.begin(), out.end(), [](const EmulatorXPresetEntry& a, const EmulatorXPresetEntry& b) {
            return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
        });
        for (EmulatorXPresetEntry& e : out) {
            char text[160];
            // Bank and one-based program, three digits each: bank 1, program 0, "Pad" becomes
            // "001:001  Pad".
            std::snprintf(text, sizeof text, "%03i:%03i  %s", e.bank, e.program + 1, e.text.c_str());
            e.text = text;
        }
    }
    return out;
}

} // namespace tv
