/*
 * Reads a Halion program or bank into the import tables. The whole file is loaded into memory,
 * then a Walk scans it chunk by chunk, starting at 0 or, for a bank, a fixed distance past the
 * first "Hali" mark. The walk collects programs, sample references, group modes, an alternation
 * table and a base path. References are merged by recorded path into one sample each, each path is
 * looked for on disk, and a header is read from each file found. One preset and its layers are
 * built, readHalionZones fills the zones, and each zone index is listed in the layer of its
 * program.
 */
#include "import/halion/Halion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "import/SampleSearch.h"
#include "import/halion/HalionData.h"
#include "import/sfz/SfzSamples.h"
#include "import/sfz/SfzText.h"
#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

namespace {

// Files above 256 MiB are rejected before the whole file is read into memory.
constexpr int64_t kMaxProgramBytes = int64_t(256) << 20;
// Programs nest a few levels in practice; a file claiming more is damaged.
constexpr int kMaxDepth = 32;
// Every zone costs at least a chunk header; this many is already absurd.
constexpr size_t kMaxZones = 32768;
// Upper bound on a path or name read from a variable-length sample chunk, and on the base path
// text.
constexpr size_t kMaxPathBytes = 2048;
// Where the programs start after the bank's "Hali" mark.
constexpr int64_t kBankChunkOffset = 0x8400;

// Reinterprets the bits as a double, or the low 32 bits as a float widened to double. Magnitudes
// below 1e-7 become 0 and the rest are clamped to ±1e17.
double fromBits(uint64_t bits, bool isDouble)
{
    double v;
    if (isDouble) {
        std::memcpy(&v, &bits, 8);
    } else {
        const uint32_t b = uint32_t(bits);
        float f;
        std::memcpy(&f, &b, 4);
        v = f;
    }
    if (std::fabs(v) < 0.0000001)
        return 0;
    return std::clamp(v, -1e17, 1e17);
}

// The top bit is kept and the other seven are held inside a range. For example 0x7F becomes 0x7C,
// 0xFF becomes 0xFC, 0x00 becomes 4 and 0x80 becomes 132.
uint8_t tameFirstByte(uint8_t b)
{
    return b < 128 ? std::clamp<uint8_t>(b, 4, 124) : std::clamp<uint8_t>(b, 132, 252);
}

// All fields are filled as side effects of run and are shared by its recursive calls, so ended
// stops every level at once.
class Walk {
public:
    Walk(const ByteView& img) : img_(img) {}

    void run(int64_t from, int64_t to, int depth, const std::string& parent);

    // Entry 0 records the file itself: the first HaPa's own name, or an empty name when a HaSm
    // comes first. Each HaPa follows in walk order, and zones counts the references attributed to
    // it.
    std::vector<HalionProgram> programs;
    std::vector<HalionSampleRef> refs;
    uint8_t groupModes[16] = {};
    std::string basePath;
    HalionAlternation alternation;
    // The first version met in a HaPa or HaSm. It stays 0 until then, and above 4113 it enables
    // alternation-table detection.
    uint32_t version = 0;
    bool ended = false;

private:
    void alternationTable(int64_t pos);

    const ByteView img_;
};

// The walk ends here even when the table fails its check at bytes 66 and 67. Each entry has a text
// length at +3 and its 16-bit key after that text. With length 5, the key is read at entry+9 and
// the next entry starts at entry+11. At most 128 keys are read.
void Walk::alternationTable(int64_t pos)
{
    ended = true;
    if (img_.u8(pos + 66) != 0 || img_.u8(pos + 67) != 1)
        return;
    alternation.on = img_.u16be(pos + 76) != 0;
    alternation.mode = img_.u16be(pos + 82);
    const int count = std::min<int>(img_.u16be(pos + 94), 128);
    int64_t entry = pos + 96;
    for (int i = 0; i < count && entry < int64_t(img_.size()); ++i) {
        const int length = img_.u8(entry + 3);
        alternation.keys.push_back(img_.u16be(entry + 4 + length));
        entry += 4 + length + 2;
    }
}

// Unknown bytes move the scan one byte on, so it finds the next tag by sliding. HaPa and HaSm jump
// past their data to c + size. A size of 0 still advances 8 bytes, so the loop always ends.
void Walk::run(int64_t from, int64_t to, int depth, const std::string& parent)
{
    to = std::min(to, int64_t(img_.size()));
    for (int64_t pos = from; pos + 4 <= to && !ended;) {
        const int64_t size = img_.u32be(pos + 4), c = pos + 8;
        // Once the version is above 4113, any position starting with two zero bytes is taken for
        // the alternation table.
        if (version > 4113 && img_.u8(pos) == 0 && img_.u8(pos + 1) == 0) {
            alternationTable(pos);
        } else if (img_.is(pos, "CcnK") || img_.is(pos, "FPCh")) {
            // Only the 8-byte header is skipped, so the walk goes on inside the container.
            pos += 8;
        } else if (img_.is(pos, "VsSr")) {
            pos += 44;
        } else if (img_.is(pos, "HaPa")) {
            if (version == 0)
                version = img_.u32be(c);
            const std::string own = img_.text(c + 368, 128);
            HalionProgram program;
            // Sub-program names carry their parent's name, for example "Strings, Violins" at depth
            // 1.
            program.fullName = depth > 0 && !parent.empty() ? parent + ", " + own : own;
            program.version = img_.u32be(c);
            program.depth = depth;
            // The first HaPa adds two entries, the file record and itself, so programs[1] is the
            // first real program. Group modes come from 16 slots 4 bytes apart, read only here.
            if (programs.empty()) {
                programs.push_back({own, program.version, 0, 0}); // the file itself
                for (int i = 0; i < 16; ++i)
                    groupModes[i] = img_.u8(c + 307 + 4 * i);
            }
            programs.push_back(program);
            // Sub-programs lie inside their parent and no deeper than a
            // real program nests.
            if (size > 2048 && depth + 1 < kMaxDepth)
                run(c + 2048, std::min(c + size, to), depth + 1, program.fullName);
            // Resumes after the whole chunk, past any sub-programs already walked.
            pos = c + size;
        } else if (img_.is(pos, "HaSm")) {
            if (version == 0)
                version = img_.u32be(c);
            // References past kMaxZones are dropped, but the walk still steps over their chunks.
            if (refs.size() < kMaxZones) {
                HalionSampleRef ref;
                ref.version = img_.u32be(c);
                // Version 4105 keeps path and name in fixed 1024-byte fields. Others store
                // NUL-terminated texts back to back: a path "a.wav" at first puts the name at
                // first+6.
                const bool fixed = ref.version == 4105;
                const int64_t first = img_.u8(c + 16) == 255 ? c + 86 : c + 16;
                ref.path = img_.text(first, fixed ? 1024 : kMaxPathBytes);
                const int64_t second = first + (fixed ? 1024 : int64_t(ref.path.size()) + 1);
                ref.name = img_.text(second, fixed ? 1024 : kMaxPathBytes);
                ref.block = second + (fixed ? 1024 : int64_t(ref.name.size()) + 1);
                // A sample met before any program gets a nameless file record to belong to.
                if (programs.empty())
                    programs.push_back({"", ref.version, 0, 0});
                // Attributed to the program pushed last in walk order.
                ref.program = int(programs.size()) - 1;
                ++programs.back().zones;
                refs.push_back(ref);
            }
            pos = c + size;
        } else if (img_.is(pos, "Harp")) {
            // The base path is taken unless its first byte is 255. The walk ends either way.
            if (img_.u8(c + 8) != 255)
                basePath = img_.text(c + 8, kMaxPathBytes);
            ended = true;
        } else {
            ++pos;
        }
    }
}

// The part after the last backslash or colon.
std::string afterSeparator(const std::string& path)
{
    // For example "C:\a\b.wav" gives "b.wav"; a path with no separator is returned whole.
    const size_t at = path.find_last_of("\\:");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Up to and including the last backslash or colon, with a backslash added
// when missing.
std::string folderPart(const std::string& path)
{
    // For example "C:\a\b.wav" gives "C:\a\", "C:" gives "C:\", and a bare name gives "\".
    const size_t at = path.find_last_of("\\:");
    std::string folder = at == std::string::npos ? "" : path.substr(0, at + 1);
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

std::string withBackslashes(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Turns backslashes into forward slashes for the file checks and the stored data path.
std::string native(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Where a sample named in the program may be now: as recorded, beside the
// program, rebased from the program's recorded folder, or under its last
// folder beside or above the program.
std::string findSample(const std::string& recorded, const std::string& programPath, const std::string& basePath)
{
    // Candidates are tried in order and the first regular file wins. An empty file name finds
    // nothing.
    std::string p = recorded;
    std::replace(p.begin(), p.end(), '/', '\\');
    std::string programFolder = programPath;
    std::replace(programFolder.begin(), programFolder.end(), '/', '\\');
    const std::string f = folderPart(programFolder);
    const std::string n = afterSeparator(p);
    std::vector<std::string> candidates{p, f + n};
    if (!basePath.empty()) {
        std::string base = basePath;
        std::replace(base.begin(), base.end(), '/', '\\');
        const std::string d = folderPart(p), b = folderPart(base);
        // Without checking the prefix, this drops as many leading characters of the sample folder
        // as the base folder has. Recorded "D:\Lib\Sets\Pno\c4.wav" with base "D:\Lib\" and the
        // program in "\home\x\" tries "\home\x\Sets\Pno\c4.wav".
        if (d.size() > b.size())
            candidates.push_back(f + d.substr(b.size()) + n);
        else if (b.size() > d.size() && f.size() >= b.size() - d.size())
            candidates.push_back(f.substr(0, f.size() - (b.size() - d.size())) + n);
    }
    // With "D:\Lib\Pno\c4.wav", t is "Pno\c4.wav", tried under the program folder and the folder
    // above it. A separator at position 0 does not count.
    const size_t last = p.rfind('\\');
    const size_t second = last == std::string::npos || last == 0 ? std::string::npos : p.rfind('\\', last - 1);
    if (second != std::string::npos && second != 0) {
        const std::string t = p.substr(second + 1);
        candidates.push_back(f + t);
        candidates.push_back(f + "..\\" + t);
    }
    for (const std::string& c : candidates) {
        const std::string path = native(c);
        if (!n.empty() && isRegularFile(path))
            return path;
    }
    return {};
}

// Strips one ending case-insensitively, so "Kick.WAV" becomes "Kick", then keeps at most 256
// characters.
std::string withoutSampleEnding(std::string name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    for (const char* ending : {".wav", ".aiff", ".aif"}) {
        const size_t len = std::strlen(ending);
        if (lower.size() >= len && lower.compare(lower.size() - len, len, ending) == 0) {
            name.resize(name.size() - len);
            break;
        }
    }
    return name.substr(0, 256);
}

// The header of a WAV or AIFF sample file; the loop is the zones' to say.
bool readSampleHeader(const std::string& path, ImportSample& sample)
{
    // The 12-byte magic is checked first, on a file closed before readSfzSampleFile opens it
    // again. `sample` is replaced only on success, and it keeps its names.
    char head[12] = {};
    {
        BinaryFile f(path);
        if (!f.isOpen() || f.readAt(0, head, sizeof head) < 12)
            return false;
    }
    const bool wave = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!wave && !aiff)
        return false;
    SfzSampleFile file = readSfzSampleFile(path, std::string());
    if (!file.ok)
        return false;
    ImportSample& h = file.header;
    h.loopOn = 0;
    h.loopStart = h.loopEnd = 0;
    std::memcpy(h.name, sample.name, sizeof h.name);
    std::memcpy(h.name2, sample.name2, sizeof h.name2);
    sample = h;
    return true;
}

} // namespace

// Reads 32 bits big-endian and tames the top byte before reinterpreting.
double halionFloat(const ByteView& img, int64_t p)
{
    const uint32_t bits = img.u32be(p);
    return fromBits((bits & 0x00ffffffu) | uint32_t(tameFirstByte(uint8_t(bits >> 24))) << 24, false);
}

double halionDouble(const ByteView& img, int64_t p)
{
    const uint64_t bits = img.u64be(p);
    return fromBits((bits & 0x00ffffffffffffffu) | uint64_t(tameFirstByte(uint8_t(bits >> 56))) << 56, true);
}

bool readHalionFile(const std::string& path, ImportTables& tables, std::vector<std::string>* notes)
{
    std::vector<uint8_t> bytes;
    {
        // The file is read whole and closed at the end of this block. A short read rejects it.
        if (!isRegularFile(path))
            return false;
        BinaryFile f(path);
        if (!f.isOpen() || f.size() < 12 || f.size() > kMaxProgramBytes)
            return false;
        bytes.resize(size_t(f.size()));
        if (f.readAt(0, bytes.data(), bytes.size()) != bytes.size())
            return false;
    }
    const ByteView img(bytes);
    // A tag at byte 8 other than FPCh or FBCh means no container this reader knows.
    if (!img.is(8, "FPCh") && !img.is(8, "FBCh"))
        return false;

    int64_t start = 0;
    std::string ext = extensionOf(path).lower().c_str();
    // Only banks get an offset. Without a "Hali" mark the walk starts at kBankChunkOffset itself.
    if (ext == ".fxb") {
        static const char mark[] = "Hali";
        const auto found = std::search(bytes.begin(), bytes.end(), mark, mark + 4);
        start = (found == bytes.end() ? 0 : found - bytes.begin()) + kBankChunkOffset;
    }
    Walk walk(img);
    walk.run(start, int64_t(img.size()), 0, std::string());

    // One sample per distinct recorded path.
    std::vector<HalionSampleRef> refs = walk.refs;
    std::map<std::string, int> fileOf;
    std::vector<const HalionSampleRef*> files;
    for (HalionSampleRef& r : refs) {
        // Duplicate paths reuse the first index: paths A, B, A give files 0, 1, 0. The pointers
        // stay valid because refs is not resized afterwards.
        const auto [it, added] = fileOf.emplace(r.path, int(files.size()));
        if (added)
            files.push_back(&r);
        r.file = it->second;
    }
    std::vector<MissingSample> located(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        located[i].found = findSample(files[i]->path, path, walk.basePath);
        located[i].fileName = afterSeparator(withBackslashes(files[i]->path));
    }
    // The remembered folders are searched only when at least one sample is still missing.
    if (std::any_of(located.begin(), located.end(), [](const MissingSample& m) { return m.found.empty(); }))
        searchRememberedFolders(located, halionSearchFolders(), path);
    tables.samples.assign(files.size(), ImportSample{});
    for (size_t i = 0; i < files.size(); ++i) {
        ImportSample& s = tables.samples[i];
        // These defaults stay for samples that are missing. A readable file replaces them through
        // readSampleHeader.
        s.channels = 1;
        s.sampleRate = 44100;
        s.bits = 16;
        s.frameBytes = 2;
        s.formatTag = 1;
        std::snprintf(s.name, sizeof s.name, "wave #%i", int(i) + 1);
        std::snprintf(s.name2, sizeof s.name2, "wave #%i", int(i) + 1);
        const std::string& found = located[i].found;
        const std::string name = withoutSampleEnding(files[i]->name);
        if (!found.empty()) {
            std::snprintf(s.name, sizeof s.name, "%s", name.c_str());
            std::snprintf(s.name2, sizeof s.name2, "%s", name.c_str());
        }
        // A missing or unreadable sample keeps the recorded path as its data file with 0 data
        // bytes. Its zones therefore get 0 frames and no loop.
        if (found.empty() || !readSampleHeader(found, s)) {
            if (notes)
                notes->push_back((found.empty() ? "sample file not found: " : "sample file not readable: ") +
                                 (found.empty() ? files[i]->path : found));
            std::snprintf(s.name, sizeof s.name, "NOT FOUND [%.250s]", files[i]->path.c_str());
            std::snprintf(s.name2, sizeof s.name2, "%s", s.name);
            s.dataFile = native(files[i]->path);
            s.dataFileSet = 1;
            s.dataBytes = 0;
            continue;
        }
        s.dataFile = found;
        s.dataFileSet = 1;
    }

    // One preset; one layer "root", or one per program below the file.
    ImportPreset& preset = tables.presets.emplace_back();
    const size_t programCount = walk.programs.size();
    // The preset is named after the first real program. With only the file record, the name is
    // left as it is.
    if (programCount >= 2)
        std::snprintf(preset.name, sizeof preset.name, "%s", walk.programs[1].fullName.c_str());
    // Programs [file, A, A.sub1, A.sub2] give three layers. Two or fewer entries give one layer
    // named "root".
    const size_t layers = programCount <= 2 ? 1 : programCount - 1;
    tables.layers.assign(layers, ImportLayer{});
    for (size_t i = 0; i < layers; ++i) {
        ImportLayer& layer = tables.layers[i];
        if (programCount <= 2)
            std::snprintf(layer.name, sizeof layer.name, "root");
        else
            std::snprintf(layer.name, sizeof layer.name, "%.63s", walk.programs[i + 1].fullName.c_str());
        // Generator 41 holds the layer index, capped at 32767. Generators 43 and 44 get 127·256,
        // which is low 0 and high 127 in the low + 256·high packing the zones use.
        layer.amounts[41] = int16_t(std::min<size_t>(i, 32767));
        layer.set[41] = 1;
        layer.amounts[43] = layer.amounts[44] = 127 * 256;
        layer.set[43] = layer.set[44] = 1;
    }
    // Needs tables.samples filled first, because the zones read their sizes and formats.
    readHalionZones(img, refs, walk.groupModes, walk.alternation, tables);
    for (size_t i = 0; i < refs.size(); ++i) {
        // Skips the file record: program 1 goes to layer 0, and program 0 is clamped to layer 0 as
        // well.
        const size_t layer = std::clamp<size_t>(size_t(std::max(refs[i].program - 1, 0)), 0, layers - 1);
        char entry[16];
        // For example zone 10 adds "0000000a " to the list.
        std::snprintf(entry, sizeof entry, "%08x ", unsigned(i));
        tables.layers[layer].zoneList += entry;
    }
    // Layers without zones are left out of the preset.
    for (size_t i = 0; i < layers; ++i) {
        if (tables.layers[i].zoneList.empty())
            continue;
        char entry[16];
        // For example layer 2 adds "0002 " to the list.
        std::snprintf(entry, sizeof entry, "%04x ", unsigned(i));
        preset.layerList += entry;
    }
    return true;
}

} // namespace tv
