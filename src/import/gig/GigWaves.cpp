/*
 * Reads the wave pool of a GigaStudio file into sample headers and lists its instruments.
 * scanGigPool gathers the version, the pool table and the extension file names from the top-level
 * chunks. readGigWaves consumes that pool: with no extension files it takes the waves of the
 * instrument file in order; otherwise it gives each pool entry a placeholder and matches waves by
 * file number and offset. applyWave fills one header from a wave's sub-chunks. applyGigSampleLoops
 * later clips zone loops to sample lengths and copies them onto the samples.
 */
#include "import/gig/GigWaves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

namespace {

// Both name fields get the same text; snprintf truncates to each field's size and always
// terminates it.
void setName(ImportSample& s, const std::string& name)
{
    std::snprintf(s.name, sizeof s.name, "%s", name.c_str());
    std::snprintf(s.name2, sizeof s.name2, "%s", name.c_str());
}

// Negative values become 0 and anything above 0x7fffffff is capped there, so an end of 0xffffffff
// + 1 stays positive.
int32_t toInt32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, 0, 0x7fffffff));
}

// Defaults hold only until a "fmt " chunk overrides them.
ImportSample freshSample(const char* name)
{
    ImportSample s;
    setName(s, name);
    s.bits = 16;
    s.frameBytes = 2;
    s.sampleRate = 44100;
    s.channels = 1;
    return s;
}

// The sub-chunks of one "LIST"/"wave" into its sample header. `dataFile` is
// the extension file holding it, or empty for the instrument file.
void applyWave(const GigChunk& wave, ImportSample& s, const std::string& dataFile)
{
    // Looping stays off unless an "smpl" or "wsmp" chunk sets it.
    s.loopOn = 0;
    forEachGigChunk(wave, [&](const GigChunk& c) {
        if (c.is("fmt ")) {
            s.formatTag = c.view().u16le(0);
            s.channels = c.view().u16le(2);
            s.stereo = s.channels == 2 ? 1 : 0;
            s.sampleRate = float(c.view().u32le(4));
            const int bits = c.view().u16le(14);
            // Bits are rounded up to whole bytes within 8..64: 12 gives (12+7)/8*8 = 16, and 0
            // gives 8.
            s.bits = uint16_t(std::clamp((bits + 7) / 8 * 8, 8, 64));
            s.bigEndian = 0;
            s.linkType = 0;
            s.linkIndex = 0;
        } else if (c.is("INAM")) {
            setName(s, c.view().text(0, 256));
        } else if (c.is("data")) {
            // Offsets are kept in 32 bits; a data chunk ending past 0xffffffff leaves the offset
            // and length as they were.
            if (c.contentPos + int64_t(c.size) <= int64_t(0xffffffff)) {
                s.dataOffset = uint32_t(c.contentPos);
                s.dataBytes = c.size;
            }
            if (!dataFile.empty()) {
                s.dataFile = dataFile;
                s.dataFileSet = 1;
            }
        } else if (c.is("smpl")) {
            // The unity note is masked to 0..127, and dividing the fraction by 42949672 (2^32/100
            // rounded down) gives whole cents, so 0x80000000 yields 50.
            s.rootKey = uint8_t(c.view().u32le(12) & 0x7f);
            // The pitch fraction is unsigned: 0x80000000 is half a semitone up.
            s.tuneCents = float(c.view().u32le(16) / 42949672u);
            s.loopOn = uint16_t(c.view().u32le(28) & 0x0f);
            s.loopStart = toInt32(c.view().u32le(44));
            const uint32_t end = c.view().u32le(48);
            // The "smpl" end is inclusive, so one is added to make it exclusive; an end of 0 means
            // no loop end.
            s.loopEnd = end ? toInt32(int64_t(end) + 1) : 0;
        } else if (c.is("wsmp")) {
            // "wsmp" gives a signed fine tune and the loop as start plus length, so an exclusive
            // end of start + length.
            s.rootKey = uint8_t(c.view().u16le(4) & 0x7f);
            s.tuneCents = float(c.view().s16le(6));
            s.loopOn = uint16_t(c.view().u32le(16) & 0x0f);
            const int64_t start = c.view().u32le(28), length = c.view().u32le(32);
            s.loopStart = toInt32(start);
            s.loopEnd = toInt32(start + length);
        } else if (c.is("ewav")) {
            // For a chunk whose first 32-bit word is 3, the last word is taken as the compression
            // mode, capped at 31.
            s.gigCompressed = c.view().u8(0);
            s.gigFrames = toInt32(c.view().u32le(8));
            if (c.view().u32le(0) == 3 && c.body.size() >= 8)
                s.gigCompressionMode = uint8_t(std::min<uint32_t>(c.view().u32le(c.body.size() - 4), 31));
        }
    });
    // A sample without a rate cannot be played at any pitch.
    if (!(s.sampleRate > 0)) {
        // The test is written as !(rate > 0) so a NaN rate is caught too; zero bytes keep the
        // sample silent.
        s.dataBytes = 0;
        s.sampleRate = 0;
    }
    // gigFrameBytes is at least 1, so this never divides by zero; a compressed sample's byte count
    // says nothing about frames, so its loop end is left alone.
    const int64_t frames = s.dataBytes / uint32_t(gigFrameBytes(s));
    if (!s.gigCompressed)
        s.loopEnd = int32_t(std::min<int64_t>(s.loopEnd, frames));
}

// Null when no top-level list has that type.
const GigChunk* findTopList(const GigChunk& root, const char* type)
{
    const GigChunk* found = nullptr;
    for (const GigChunk& c : root.children)
        if (c.isList(type))
            found = &c; // the last of repeated lists
    return found;
}

// The waves of one file's pool, with their header positions.
template <typename Visit> void forEachWave(const GigChunk& root, Visit&& visit)
{
    // A file without a "wvpl" list yields no waves.
    const GigChunk* pool = findTopList(root, "wvpl");
    if (!pool)
        return;
    for (const GigChunk& c : pool->children)
        if (c.isList("wave"))
            visit(c);
}

} // namespace

// Channels are clamped to 1..2 and bytes per sample to at least 1: stereo 24-bit gives 2 * 3 = 6.
int gigFrameBytes(const ImportSample& s)
{
    const int channels = std::clamp<int>(s.channels, 1, 2);
    return channels * std::max(1, s.bits / 8);
}

// A repeated "vers", "ptbl" or "xfil" chunk replaces what an earlier one gave.
GigWavePool scanGigPool(const GigChunk& root)
{
    GigWavePool pool;
    for (const GigChunk& c : root.children) {
        if (c.is("vers")) {
            pool.versionMinor = c.view().u16le(0);
            pool.versionMajor = c.view().u16le(2);
        } else if (c.is("ptbl")) {
            pool.pool.clear();
            // The first 8 bytes are skipped and each entry takes 8 more: a 24-byte body gives 2
            // entries, read at 8 and 16; a body under 8 bytes gives none.
            const size_t entries = c.body.size() >= 8 ? c.body.size() / 8 - 1 : 0;
            for (size_t i = 0; i < entries && i < kMaxGigWaves; ++i)
                pool.pool.push_back({c.view().u32le(8 + 8 * i), c.view().u32le(12 + 8 * i)});
        } else if (c.is("xfil")) {
            pool.extensionNames.clear();
            const uint32_t count = c.view().u32le(0);
            // After a 4-byte count, each name record is 144 bytes; the name is up to 128 bytes,
            // cut at its first zero byte, and records past the body end stop the loop.
            for (uint32_t i = 0; i < count && i < kMaxGigExtensionFiles && 4 + 144 * size_t(i) < c.body.size(); ++i) {
                const size_t at = 4 + 144 * size_t(i);
                const size_t n = std::min<size_t>(128, c.body.size() - at);
                const auto* p = c.body.data() + at;
                pool.extensionNames.emplace_back(reinterpret_cast<const char*>(p),
                                                 size_t(std::find(p, p + n, uint8_t(0)) - p));
            }
        }
    }
    return pool;
}

std::string gigExtensionPath(const std::string& path, const GigWavePool& pool, int number)
{
    std::string name;
    // Extension numbers are 1-based; 0 or one past the list falls through to the default name.
    if (number >= 1 && size_t(number) <= pool.extensionNames.size()) {
        // Only a plain name beside the instrument file: the list cannot send
        // a load anywhere else.
        name = pool.extensionNames[size_t(number - 1)];
        const size_t cut = name.find_last_of("/\\:");
        if (cut != std::string::npos)
            name.erase(0, cut + 1);
        if (name == "." || name == "..")
            name.clear();
    }
    // The default is the instrument file's base name with ".gxNN": "piano.gig" and number 2 give
    // "piano.gx02"; a name that starts with its only dot keeps it.
    if (name.empty()) {
        std::string base = fileNameOf(path).c_str();
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0)
            base.resize(dot);
        char tail[16];
        std::snprintf(tail, sizeof tail, ".gx%02i", number);
        name = base + tail;
    }
    return std::string(folderOf(path).c_str()) + name;
}

void readGigWaves(const GigChunk& root, const std::string& path, GigWavePool& pool, std::vector<ImportSample>& samples)
{
    samples.clear();
    uint32_t highestFile = 0;
    for (const GigPoolEntry& e : pool.pool)
        highestFile = std::max(highestFile, e.fileNumber);
    // Extension mode needs pool entries, extension names and at least one entry in a file above 0;
    // otherwise waves are taken in file order up to kMaxGigWaves.
    const bool extension = !pool.pool.empty() && !pool.extensionNames.empty() && highestFile > 0;

    if (!extension) {
        forEachWave(root, [&](const GigChunk& wave) {
            if (samples.size() >= kMaxGigWaves)
                return;
            samples.push_back(freshSample("!noname"));
            applyWave(wave, samples.back(), {});
        });
        // The pool table is consumed on both paths; callers cannot run this twice with the same
        // pool.
        pool.pool.clear();
        return;
    }

    // One placeholder per pool entry, so sample index equals pool index; the zero rate marks a
    // wave not yet found.
    samples.reserve(pool.pool.size());
    for (size_t i = 0; i < pool.pool.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "unknown #%03i", int(i));
        samples.push_back(freshSample(name));
        samples.back().channels = 1;
        samples.back().sampleRate = 0; // until the wave is found
    }
    // try_emplace keeps the first entry for a repeated place; later duplicates are never filled
    // and end silent.
    std::map<std::pair<uint32_t, uint32_t>, size_t> byPlace;
    for (size_t i = 0; i < pool.pool.size(); ++i)
        byPlace.try_emplace({pool.pool[i].fileNumber, pool.pool[i].offset}, i);

    // Only files that have both a referencing entry and a listed name are opened, up to
    // kMaxGigExtensionFiles.
    const int files = int(std::min<uint32_t>(
        {highestFile, uint32_t(pool.extensionNames.size()), uint32_t(kMaxGigExtensionFiles)}));
    auto readFile = [&](const GigChunk& fileRoot, uint32_t number, const std::string& dataFile) {
        // Pool offsets count from the header of the file's first wave, so that wave sits at offset
        // 0.
        int64_t first = -1;
        forEachWave(fileRoot, [&](const GigChunk& wave) {
            if (first < 0)
                first = wave.headerPos;
            const int64_t relative = wave.headerPos - first;
            const auto found = byPlace.find({number, uint32_t(relative)});
            // Waves beyond 32 bits of relative offset or not named by the pool are skipped.
            if (relative > int64_t(0xffffffff) || found == byPlace.end())
                return;
            applyWave(wave, samples[found->second], dataFile);
        });
    };
    // The instrument file is number 0 and its waves keep their data in it.
    readFile(root, 0, {});
    for (int number = 1; number <= files; ++number) {
        const std::string extensionPath = gigExtensionPath(path, pool, number);
        std::error_code ec;
        BinaryFile file;
        GigChunk fileRoot;
        // A missing or unreadable extension file only adds a problem message; its waves keep rate
        // 0 and are silenced below.
        if (!std::filesystem::is_regular_file(extensionPath, ec) || !file.open(extensionPath) ||
            !readGigChunks(file, fileRoot)) {
            char text[1200];
            std::snprintf(text, sizeof text, "ERROR: Can't open file [%s] !", extensionPath.c_str());
            pool.problems.push_back(text);
            continue;
        }
        readFile(fileRoot, uint32_t(number), extensionPath);
    }
    // Waves no file held stay silent.
    for (ImportSample& s : samples)
        if (!(s.sampleRate > 0))
            s.dataBytes = 0;
    pool.pool.clear();
}

void applyGigSampleLoops(ImportTables& tables)
{
    // Zones pointing past the sample table are skipped.
    for (ImportZone& z : tables.zones) {
        if (z.sampleIndex >= tables.samples.size())
            continue;
        ImportSample& s = tables.samples[z.sampleIndex];
        const int64_t frames = s.dataBytes / uint32_t(gigFrameBytes(s));
        z.loopEnd = int32_t(std::min<int64_t>(z.loopEnd, frames));
        // Amount 54 holds the loop mode; 1 and 3 turn looping on. When several zones share a
        // sample, the last one processed decides its loop.
        const int modes = z.set[54] ? int(std::lround(z.amounts[54])) : 0;
        if (modes == 1 || modes == 3) {
            s.loopOn = 1;
            // The start is capped at the end, so the loop never has negative length.
            s.loopStart = std::min(z.loopStart, z.loopEnd);
            s.loopEnd = z.loopEnd;
        } else {
            s.loopOn = 0;
            s.loopStart = s.loopEnd = 0;
        }
    }
}

std::vector<GigInstrumentEntry> listGigInstruments(const std::string& path, bool display)
{
    std::vector<GigInstrumentEntry> list;
    BinaryFile file;
    GigChunk root;
    std::error_code ec;
    // A missing or unparsable file gives an empty list.
    if (!std::filesystem::is_regular_file(path, ec) || !file.open(path) || !readGigChunks(file, root))
        return list;
    for (const GigChunk& lins : root.children) {
        if (!lins.isList("lins"))
            continue;
        for (const GigChunk& ins : lins.children) {
            if (!ins.isList("ins "))
                continue;
            GigInstrumentEntry e;
            // The index is the file order, kept across the display sort.
            e.index = int(list.size());
            for (const GigChunk& c : ins.children) {
                if (c.is("insh")) {
                    // The program is masked to 7 bits and the bank to 14.
                    e.program = c.view().u8(8) & 0x7f;
                    e.bank = c.view().u16le(4) & 0x3fff;
                } else if (c.isList("INFO")) {
                    for (const GigChunk& info : c.children)
                        if (info.is("INAM"))
                            e.text = info.view().text(0, 256);
                }
            }
            list.push_back(std::move(e));
        }
    }
    if (display) {
        for (GigInstrumentEntry& e : list) {
            char text[kImportNameBytes + 16];
            // Programs are shown 1-based: bank 3, program 0, "Piano" gives "003:001  Piano".
            std::snprintf(text, sizeof text, "%03i:%03i  %s", e.bank, e.program + 1, e.text.c_str());
            e.text = text;
        }
        // A stable sort keeps file order among entries with equal bank and program.
        std::stable_sort(list.begin(), list.end(), [](const GigInstrumentEntry& a, const GigInstrumentEntry& b) {
            return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
        });
    }
    return list;
}

} // namespace tv
