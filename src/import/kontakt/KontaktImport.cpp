/*
 * Loads a Kontakt instrument into the import tables. A Builder first gets the document text
 * (readWhole, the later-version check, kontaktText, then readKontaktXml). Next, findSamples gives
 * each distinct stored path one index, locates that file on disk and appends its header to the
 * sample table. run then adds one layer per group and one preset per program, whose layerList
 * names its groups as four hex digits each. mapZones turns each zone into one table zone per group
 * sharing its group index and appends that zone's number to the layer's zoneList, which
 * spreadRandomGroups later parses back; findSamples must run before mapZones.
 */
#include "import/kontakt/KontaktImport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "import/SampleSearch.h"
#include "import/kontakt/KontaktText.h"
#include "import/sfz/SfzSamples.h"
#include "import/sfz/SfzText.h"
#include "import/wav_aiff/SampleFileInfo.h"
#include "model/Instrument.h"
#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

namespace {

// Generators in SoundFont numbering.
enum : int {
    kModEnvToPitch = 7,
    kFilterFc = 8,
    kFilterQ = 9,
    kModEnvToFilterFc = 11,
    kPan = 17,
    kAttackModEnv = 26,
    kHoldModEnv = 27,
    kDecayModEnv = 28,
    kSustainModEnv = 29,
    kReleaseModEnv = 30,
    kAttackVolEnv = 34,
    kHoldVolEnv = 35,
    kDecayVolEnv = 36,
    kSustainVolEnv = 37,
    kReleaseVolEnv = 38,
    kKeyRange = 43,
    kVelRange = 44,
    kInitialAttenuation = 48,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kExclusiveClass = 57,
    kOverridingRootKey = 58,
};

// Non-finite values become 0 and others are clamped to ±1e9 before narrowing to float, then the
// generator is marked set. Ranges arrive packed as low + 256 × high, so keys 36 to 60 give 15396.
void setGenerator(ImportZone& zone, int generator, double value)
{
    zone.amounts[generator] = float(std::isfinite(value) ? std::clamp(value, -1e9, 1e9) : 0.0);
    zone.set[generator] = 1;
}

// ok stays false only when the path is not a regular file or cannot be opened. A short read still
// counts as success.
std::string readWhole(const std::string& path, bool& ok)
{
    ok = false;
    if (!isRegularFile(path))
        return {};
    BinaryFile f(path);
    if (!f.isOpen())
        return {};
    // A file bigger than the largest text we inflate is read as far as that.
    const size_t size = size_t(std::clamp<int64_t>(f.size(), 0, int64_t(kKontaktMaxInflatedBytes)));
    std::string bytes(size, '\0');
    // Resizing to what readAt returned drops any tail a short read left unfilled.
    bytes.resize(f.readAt(0, bytes.data(), size));
    ok = true;
    return bytes;
}

// Cuts at the last dot unless the dot is the first character, so "Piano.nki" gives "Piano",
// "a.b.nki" gives "a.b" and ".nki" is kept whole.
std::string withoutExtension(std::string name)
{
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// Hz for a normalised cutoff.
double cutoffHz(double cutoff)
{
    // Pairs of normalised cutoff and Hz in rising order, joined by straight lines: 0.52 lies 0.4
    // of the way from 0.5 to 0.55, giving 1200 + 0.4 × 400 = 1360 Hz.
    static const double table[][2] = {
        {0, 43.6},     {0.05, 63.8},  {0.1, 91.2},   {0.15, 128.5},  {0.2, 179.3},  {0.25, 248.3}, {0.3, 342.2},
        {0.35, 469.7}, {0.4, 642.9},  {0.45, 877.8}, {0.5, 1200},    {0.55, 1600},  {0.6, 2200},   {0.65, 3000},
        {0.7, 4000},   {0.75, 5400},  {0.77, 6000},  {0.8, 7200},    {0.82, 8100},  {0.85, 9600},  {0.87, 10700},
        {0.9, 12500},  {0.92, 14100}, {0.95, 16700}, {0.97, 18600},  {0.99, 20700}, {1, 21800},
    };
    constexpr int n = int(sizeof table / sizeof table[0]);
    // The negated comparison sends zero, negatives and NaN to the first entry; values above 1 fall
    // through the loop to the last.
    if (!(cutoff > table[0][0]))
        return table[0][1];
    for (int i = 1; i < n; ++i)
        if (cutoff <= table[i][0]) {
            const double t = (cutoff - table[i - 1][0]) / (table[i][0] - table[i - 1][0]);
            return table[i - 1][1] + t * (table[i][1] - table[i - 1][1]);
        }
    return table[n - 1][1];
}

// Milliseconds to SoundFont timecents, 1200 × log2(seconds), with the time held between 1 ms and
// 100 s. 500 ms gives -1200, and anything at or below 1 ms gives about -11959.
double envelopeTime(double ms)
{
    return 1200.0 * std::log2(std::clamp(ms * 0.001, 0.001, 100.0));
}

// Like envelopeTime but with no upper limit and a floor of 0.01 ms, so 2000 ms gives 1200 and the
// shortest decays reach about -19932.
double decayTime(double ms)
{
    return 1200.0 * std::log2(std::max(ms * 0.001, 0.00001));
}

// Conditions past kMaxConditions, or any when the count is negative, are dropped without notice.
void addCondition(ImportZone& z, const ZoneCondition& c)
{
    if (z.conditionCount >= 0 && z.conditionCount < kMaxConditions)
        z.conditions[z.conditionCount++] = c;
}

// Clamps to 0..127 before narrowing, so -5 gives 0 and 300 gives 127.
uint8_t midi(int value)
{
    return uint8_t(std::clamp(value, 0, 127));
}

// Most leading "../" steps resolve will accept or strip from a stored path.
constexpr int kMaxParentSteps = 16;
// Upper bound on the zones mapZones adds to the table.
constexpr size_t kMaxZones = size_t(1) << 16;

// Whether a WAV or AIFF file stores at least 8 bits a sample. The header
// readers round 4-bit data up to 8 and would play it as bytes.
bool wholeBytes(const std::string& path)
{
    BinaryFile f(path);
    char head[12] = {};
    if (f.readAt(0, head, sizeof head) < sizeof head)
        return false;
    const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0;
    // Files that are neither WAV nor AIFF are let through and left to the sample reader; a file
    // shorter than the 12-byte header already failed above.
    if (!wav && !aiff)
        return true;
    // Chunks are walked from just after the 12-byte header. The first format chunk decides, and a
    // WAV or AIFF without one is rejected by the final false.
    wavaiff::ChunkWalk walk(f, 12, aiff, wav);
    for (wavaiff::Chunk chunk; walk.next(chunk);) {
        if (wav && chunk.is("fmt ")) {
            wavaiff::WavFormat format;
            return wavaiff::readWavFormat(f, chunk, format) && format.bitsPerSample >= 8;
        }
        if (aiff && chunk.is("COMM")) {
            wavaiff::AiffCommon common;
            return wavaiff::readAiffCommon(f, chunk, common) && common.sampleSize >= 8;
        }
    }
    return false;
}

// A sample file the zones name, once found and read.
struct FoundSample {
    bool ok = false;
    // Whole frames in the sample data: data bytes divided by the bytes of one frame.
    int64_t frames = 0;
};

// Holds one import's state. Each public function makes a fresh Builder and calls either run or
// programNames, and each of those reads the document into doc_ once.
class Builder {
public:
    Builder(const std::string& path, ImportTables& tables, const std::string& cacheFolder, KontaktImportResult& result)
        : path_(path), folder_(folderOf(path).c_str()), tables_(tables), cacheFolder_(cacheFolder), result_(result)
    {
    }

    // Reads and parses the file into doc_, returning false when nothing usable was read. The
    // newer-version check runs on the raw bytes before any inflating. An Unknown text stops with a
    // problem message, while an Incomplete one adds a message and still parses what was inflated.
    bool readDocument()
    {
        bool ok = false;
        const std::string bytes = readWhole(path_, ok);
        if (!ok)
            return false;
        std::string text;
        int code = 0;
        char message[1200];
        if (const std::string later = laterKontaktVersion(bytes); !later.empty()) {
            std::snprintf(message, sizeof message, "%s\r\nNot read: %s.", path_.c_str(), later.c_str());
            result_.problems.push_back(message);
            return false;
        }
        const KontaktTextResult r = kontaktText(bytes, text, code);
        if (r == KontaktTextResult::Unknown) {
            std::snprintf(message, sizeof message, "%s\r\nUnknown Kontakt File: ERROR %i", path_.c_str(), code);
            result_.problems.push_back(message);
            return false;
        }
        if (r == KontaktTextResult::Incomplete) {
            std::snprintf(message, sizeof message, "%s\r\nIncomplete Kontakt File: ERROR %i", path_.c_str(), code);
            result_.problems.push_back(message);
        }
        readKontaktXml(text, kontaktVersion(bytes), doc_);
        if (doc_.truncated)
            result_.notes.push_back("programs, groups or zones beyond what one instrument holds left out");
        // With a single program, its stored name gives way to the instrument's file name without
        // extension, so "Strings.nki" gives "Strings".
        if (doc_.programs.size() == 1)
            doc_.programs[0].name = withoutExtension(fileNameOf(path_).c_str());
        return true;
    }

    // read is set once the document parses, even if no sample is found afterwards. Groups are
    // bucketed by program before any table row is written, since presets and zone mapping both
    // look them up.
    void run()
    {
        if (!readDocument())
            return;
        result_.read = true;
        findSamples();
        // groupsOf_ has one slot per program ordinal. A group whose program is out of range joins
        // neither map and so gets no zones.
        groupsOf_.assign(doc_.programs.size(), {});
        for (size_t g = 0; g < doc_.groups.size(); ++g) {
            const int program = doc_.groups[g].program;
            if (program >= 0 && size_t(program) < groupsOf_.size()) {
                groupsOf_[size_t(program)].push_back(g);
                // Several groups of one program may share an index, so the key maps to a list, and
                // mapZones gives a zone one copy per group in it.
                groupsByIndex_[{program, doc_.groups[g].index}].push_back(g);
            }
        }

        // Layers are appended in the order of doc_.groups, one per group. Names longer than the
        // fixed field are cut by snprintf.
        for (const KontaktGroup& g : doc_.groups) {
            ImportLayer layer;
            std::snprintf(layer.name, sizeof layer.name, "%s", g.name.c_str());
            tables_.layers.push_back(layer);
        }
        for (const KontaktProgram& p : doc_.programs) {
            ImportPreset preset;
            std::snprintf(preset.name, sizeof preset.name, "%s", p.name.c_str());
            char index[16];
            // p.ordinal is the program's position in doc_.programs. Each group becomes four
            // lowercase hex digits and a space, so groups 0 and 10 give "0000 000a "; indices
            // above 0xffff wrap.
            for (size_t g : groupsOf_[size_t(p.ordinal)]) {
                std::snprintf(index, sizeof index, "%04x ", unsigned(g) & 0xffff);
                preset.layerList += index;
            }
            tables_.presets.push_back(preset);
        }
        mapZones();
        // Random ranges are only split when there are at least two zones.
        if (doc_.zones.size() >= 2)
            for (const KontaktProgram& p : doc_.programs)
                spreadRandomGroups(p.ordinal);
    }

    // Parses the document but reads no samples. An unreadable file gives an empty list, and any
    // problem messages go into the caller's throwaway result.
    std::vector<std::string> programNames()
    {
        std::vector<std::string> names;
        if (readDocument())
            for (const KontaktProgram& p : doc_.programs)
                names.push_back(p.name);
        return names;
    }

private:
    std::string path_, folder_;
    ImportTables& tables_;
    std::string cacheFolder_;
    KontaktImportResult& result_;
    KontaktDocument doc_;
    // Distinct stored paths in first-seen order; each KontaktZone's sample field indexes this, as
    // do found_ and tableIndex_.
    std::vector<std::string> samplePaths_;
    std::vector<FoundSample> found_;
    std::vector<int> tableIndex_; // distinct sample -> import sample, -1 when not found
    std::vector<std::vector<size_t>> groupsOf_; // per program, its groups in file order
    std::map<std::pair<int, int>, std::vector<size_t>> groupsByIndex_; // (program, index) -> groups
    // Set when the zone cap is first hit, so its note is added a single time.
    bool zonesCut_ = false;

    // The file a zone's path names: beside the instrument as written, by its
    // name alone beside the instrument, as written, and again without each
    // leading parent-folder step. Regular files only; the spelling of case
    // need not match.
    std::string resolve(const std::string& stored) const
    {
        // Backslashes become slashes, and name keeps only what follows the last '/' or ':'.
        std::string p = stored;
        std::replace(p.begin(), p.end(), '\\', '/');
        std::string name = p;
        if (const size_t cutAt = name.find_last_of("/:"); cutAt != std::string::npos)
            name.erase(0, cutAt + 1);
        int strips = 0;
        size_t steps = 0;
        // Counts leading "../" steps. Each match consumes three characters, so the next compare
        // never starts past the end.
        while (p.compare(steps * 3, 3, "../") == 0)
            ++steps;
        // A path with more than kMaxParentSteps leading steps is not looked for at all.
        if (steps > size_t(kMaxParentSteps))
            return {};
        // Each pass tries the path joined to the instrument's folder, then the bare file name
        // there, then an absolute path as written, and then drops one leading "../". So
        // "../../S/a.wav" is tried as written, as "../S/a.wav" and as "S/a.wav", with "a.wav"
        // beside the instrument tried each time.
        while (true) {
            if (!p.empty() && p[0] != '/') {
                if (std::string f = findRegularFile(joinPath(folder_, p).c_str()); !f.empty())
                    return f;
            }
            if (!name.empty())
                if (std::string f = findRegularFile(joinPath(folder_, name).c_str()); !f.empty())
                    return f;
            if (!p.empty() && p[0] == '/')
                if (std::string f = findRegularFile(p); !f.empty())
                    return f;
            // Libraries moved up or down a level or two are common; a path of
            // thousands of parent steps is not.
            if (p.compare(0, 3, "../") != 0 || ++strips > kMaxParentSteps)
                return {};
            p.erase(0, 3);
        }
    }

    // Samples not beside the instrument: in the folders where this library's
    // samples turned up before, then anywhere below any remembered folder,
    // then below the instrument's own folder.
    void searchElsewhere(std::vector<MissingSample>& located) const
    {
        // Re-scans every entry each time it is asked, so each later search stage is skipped as
        // soon as nothing is missing.
        const auto missing = [&located]() {
            return std::any_of(located.begin(), located.end(), [](const MissingSample& m) { return m.found.empty(); });
        };
        // Nothing to do with no samples, or with all of them already found.
        if (located.empty() || !missing())
            return;
        SearchFolderList& list = kontaktSearchFolders();
        const std::vector<std::string> own = list.foldersOf(path_), all = list.allFolders();
        // First a direct look in each remembered folder, this library's own list before the full
        // list: the bare file name, then the stored relative path. The first hit ends the search
        // for that sample.
        for (MissingSample& m : located) {
            if (!m.found.empty() || m.fileName.empty())
                continue;
            const std::string name = fileNameOf(m.fileName).c_str();
            for (const std::vector<std::string>* folders : {&own, &all}) {
                for (const std::string& e : *folders) {
                    m.found = findRegularFile(e + name);
                    if (m.found.empty() && m.fileName[0] != '/')
                        m.found = findRegularFile(e + m.fileName);
                    if (!m.found.empty())
                        break;
                }
                if (!m.found.empty())
                    break;
            }
        }
        // The wider folder searches each run only while some sample is still missing; the
        // instrument-folder search runs last without that check.
        for (const std::string& e : all)
            if (missing())
                searchFolderForSamples(e, true, located, list, path_);
        for (const std::string& e : list.foldersOf(path_))
            if (missing())
                searchFolderForSamples(e, false, located, list, path_);
        searchInstrumentFolder(located, list, path_);
    }

    // Zones with the same stored path share one distinct sample index, so a file is located and
    // read once however many zones name it.
    void findSamples()
    {
        std::unordered_map<std::string, int> seen;
        for (KontaktZone& z : doc_.zones) {
            const auto [at, added] = seen.emplace(z.file, int(samplePaths_.size()));
            z.sample = at->second;
            if (added)
                samplePaths_.push_back(z.file);
        }
        // -1 and a default FoundSample mark every distinct sample as not found until it is read
        // below.
        tableIndex_.assign(samplePaths_.size(), -1);
        found_.assign(samplePaths_.size(), FoundSample{});
        // Zones address at most 65536 samples; the rest are not looked for.
        const size_t wanted = std::min<size_t>(samplePaths_.size(), 0x10000);
        std::vector<MissingSample> located(wanted);
        for (size_t i = 0; i < wanted; ++i) {
            located[i].fileName = withForwardSlashes(samplePaths_[i]);
            // An empty stored path is never resolved; it stays unfound and is reported below.
            located[i].found = samplePaths_[i].empty() ? std::string() : resolve(samplePaths_[i]);
        }
        searchElsewhere(located);
        // Samples past the cap get one note and the loop stops. Their tableIndex_ stays -1, so
        // their zones are skipped.
        for (size_t i = 0; i < samplePaths_.size(); ++i) {
            const std::string& stored = samplePaths_[i];
            if (i >= wanted) {
                result_.notes.push_back("samples beyond 65536 left out");
                break;
            }
            const std::string& file = located[i].found;
            SfzSampleFile f;
            // A file failing wholeBytes is not read, so f keeps its defaults and is reported as
            // unreadable.
            if (!file.empty() && wholeBytes(file))
                f = readSfzSampleFile(file, cacheFolder_);
            // Bytes per frame from the header: 16-bit stereo gives 2 × 2 = 4, so 400000 data bytes
            // make 100000 frames. Zero bytes, or a channel count other than 1 or 2, rejects the
            // file.
            const int64_t frameBytes = int64_t(f.header.bits / 8) * f.header.channels;
            if (!f.ok || f.header.channels < 1 || f.header.channels > 2 || frameBytes <= 0) {
                result_.notes.push_back("sample file missing or unreadable: " + stored);
                continue;
            }
            // Loop points from the file are cleared; fillZone sets them from the zones that use
            // this sample.
            f.header.loopOn = 0;
            f.header.loopStart = f.header.loopEnd = 0;
            found_[i].ok = true;
            found_[i].frames = f.header.dataBytes / frameBytes;
            // tableIndex_ maps the distinct sample to its row in tables_.samples.
            tableIndex_[i] = int(tables_.samples.size());
            tables_.samples.push_back(std::move(f.header));
        }
    }

    void mapZones()
    {
        for (const KontaktZone& kz : doc_.zones) {
            // Zones whose sample was not found or read produce nothing.
            if (kz.sample < 0 || size_t(kz.sample) >= found_.size() || !found_[size_t(kz.sample)].ok)
                continue;
            // A zone joins every group of its program with its index; each
            // gets a zone of its own.
            const auto groups = groupsByIndex_.find({kz.program, kz.group});
            // A zone whose group index matches no group of its program is dropped.
            if (groups == groupsByIndex_.end())
                continue;
            for (size_t g : groups->second) {
                const KontaktGroup& group = doc_.groups[g];
                // Thousands of groups sharing one index, each joined by
                // thousands of zones, would multiply past any memory.
                if (tables_.zones.size() >= kMaxZones) {
                    if (!zonesCut_)
                        result_.notes.push_back("zones beyond " + std::to_string(kMaxZones) + " left out");
                    zonesCut_ = true;
                    return;
                }
                ImportZone z;
                fillZone(kz, group, doc_.programs[size_t(kz.program)], z);
                // The zone's table index goes into the layer's zoneList as eight hex digits and a
                // space, so zone 26 adds "0000001a ". spreadRandomGroups parses this back.
                const int index = int(tables_.zones.size());
                tables_.zones.push_back(z);
                char text[16];
                std::snprintf(text, sizeof text, "%08x ", unsigned(index));
                // Indexing tables_.layers by g relies on run having pushed one layer per group
                // before this runs.
                tables_.layers[g].zoneList += text;
            }
        }
    }

    // Builds one table zone from a Kontakt zone, its group and its program. It is only reached for
    // zones whose sample was read, so tableIndex_ gives a valid row.
    void fillZone(const KontaktZone& kz, const KontaktGroup& g, const KontaktProgram& p, ImportZone& z)
    {
        const int sampleIndex = tableIndex_[size_t(kz.sample)];
        ImportSample& sample = tables_.samples[size_t(sampleIndex)];
        const int64_t frames = found_[size_t(kz.sample)].frames;

        setGenerator(z, kKeyRange, kz.keyLow + 256 * kz.keyHigh);
        setGenerator(z, kVelRange, kz.velLow + 256 * kz.velHigh);
        z.sampleIndex = uint16_t(sampleIndex);
        setGenerator(z, kSampleId, sampleIndex);
        setGenerator(z, kOverridingRootKey, kz.rootKey);
        // The root key and any loop are also written to the shared sample, so when several zones
        // use one file the last one mapped sets them.
        sample.rootKey = uint8_t(kz.rootKey);

        // Start and end, then the loop inside them: points past the sample
        // would play memory that is not there.
        if (kz.sampleStart != 0) {
            // A start before 0, or at or past the last frame, falls back to 0.
            z.startOffset = int32_t(kz.sampleStart < 0 || kz.sampleStart >= frames ? 0 : kz.sampleStart);
            z.startOffsetSet = 1;
        }
        // end defaults to the whole sample, capped at the int32 range. It stays unset unless a
        // different end is stored.
        z.end = int32_t(std::min<int64_t>(frames, 0x7fffffff));
        z.endSet = 0;
        if (kz.sampleEnd != 0 && kz.sampleEnd != frames) {
            // The stored end is held between start + 1 and the sample length: with 1000 frames and
            // start 200, 5000 gives 1000 and 100 gives 201.
            z.end = int32_t(std::clamp<int64_t>(kz.sampleEnd, int64_t(z.startOffset) + 1, frames));
            z.endSet = 1;
        }
        // "oneshot" ignores any loop; "until_release" gives sample mode 3, and any other looped
        // zone gets mode 1.
        if (kz.mode == "oneshot") {
            setGenerator(z, kSampleModes, 0);
            z.loopMode = kLoopOneShot;
        } else if (kz.loop) {
            // Both loop ends are held inside 0..end, and a negative length counts as 0. loopStart
            // 500, length 300 and end 700 give a loop of 500 to 700, while an empty result leaves
            // the zone unlooped.
            const int64_t start = std::clamp<int64_t>(kz.loopStart, 0, z.end);
            const int64_t end = std::clamp<int64_t>(kz.loopStart + std::max<int64_t>(kz.loopLength, 0), 0, z.end);
            if (start < end) {
                const bool untilRelease = kz.mode == "until_release";
                setGenerator(z, kSampleModes, untilRelease ? 3 : 1);
                if (untilRelease)
                    z.loopMode = kLoopUntilRelease;
                z.loopStart = int32_t(start);
                z.loopEnd = int32_t(end);
                sample.loopOn = 1;
                sample.loopStart = z.loopStart;
                sample.loopEnd = z.loopEnd;
            }
        }

        // Program, group and zone tunings multiply as frequency ratios. A product that is not
        // positive or not finite counts as 1.
        double r = double(p.tune) * g.tune * kz.tune;
        if (!(r > 0) || !std::isfinite(r))
            r = 1;
        // Converts the ratio to semitones, split into whole semitones and cents: 1.5 gives 7.02,
        // so coarse 7 and fine 1.96; 0.9 gives -1.82, so coarse -1 and fine -82.4. Nothing is
        // written when it rounds to 0 cents.
        const double semitones = 12.0 * std::log2(r);
        if (std::lround(semitones * 100) != 0) {
            setGenerator(z, kCoarseTune, std::trunc(semitones));
            setGenerator(z, kFineTune, (semitones - std::trunc(semitones)) * 100.0);
        }
        // Group and zone pans arrive centred at 0.5, so the sum less 1.5 is the offset. Program
        // 0.5, group 0.5 and zone 0.75 give 250, and results are held within ±500.
        const double pan = (double(p.pan) + g.pan + kz.pan - 1.5) * 1000.0;
        if (std::isfinite(pan) && std::lround(pan) != 0)
            setGenerator(z, kPan, std::clamp(pan, -500.0, 500.0));
        // Volumes multiply. A non-finite product counts as 1, and the floor keeps log2 defined.
        double gain = double(p.volume) * g.volume * kz.volume;
        if (!std::isfinite(gain))
            gain = 1;
        gain = std::max(gain, 0.000001);
        // Gain becomes 6 × log2 decibels, capped at +24, times -25.974026: 0.5 gives -6 and then
        // 155.84, while 2 gives 6 and then -155.84. Unity gain writes nothing.
        if (gain != 1.0)
            setGenerator(z, kInitialAttenuation, std::min(6.0 * std::log2(gain), 24.0) * -25.974026);
        // Only the exact text "no" turns key tracking off.
        if (g.keyTracking == "no")
            setGenerator(z, kScaleTuning, 0);

        voiceGroup(g, p, z);
        envelopes(g, z);
        filter(g, z);

        // Fills the fade-in pair or fade-out pair only when that fade is non-zero: low 20 with
        // fade 30 gives 20 and 50, and high 100 with fade 20 gives 80 and 100.
        auto fades = [](uint8_t (&out)[4], int low, int high, int fadeLow, int fadeHigh) {
            if (fadeLow != 0) {
                out[0] = midi(low);
                out[1] = midi(low + fadeLow);
            }
            if (fadeHigh != 0) {
                out[2] = midi(high - fadeHigh);
                out[3] = midi(high);
            }
        };
        fades(z.velCrossfade, kz.velLow, kz.velHigh, kz.fadeLowVelo, kz.fadeHighVelo);
        fades(z.keyCrossfade, kz.keyLow, kz.keyHigh, kz.fadeLowKey, kz.fadeHighKey);

        // A release-trigger group gets one trigger condition ahead of its start criteria.
        if (g.releaseTrigger)
            addCondition(z, ZoneCondition{kCondTrigger, 64, 127, 1, 0, 0, 0, 0, 0, 0});
        // Modes come from criterionValue: 1 on_key, 2 on_controller, 3 cycle_round_robin, 4
        // cycle_random; slice_trigger and unknown modes add nothing. A reversed minimum and
        // maximum are swapped, and for mode 2 the controller number itself is the condition code.
        for (int i = 0; i < std::clamp(g.criterionCount, 0, kKontaktMaxCriteria); ++i) {
            const KontaktCriterion& c = g.criteria[i];
            const uint8_t low = midi(std::min(c.minimum, c.maximum));
            const uint8_t high = midi(std::max(c.minimum, c.maximum));
            const uint8_t next = uint8_t(std::clamp(c.nextCriteria, 0, 2));
            switch (c.mode) {
            case 1: addCondition(z, ZoneCondition{kCondKeySwitch, low, high, 0, next, 0, 0, 0, 0, 0}); break;
            case 2:
                addCondition(z, ZoneCondition{midi(c.controller), low, high, 0, next, 0, 0, 0, 0, 0});
                break;
            case 3: addCondition(z, ZoneCondition{kCondRoundRobin, low, low, low, next, 0, 0, 0, 0, 0}); break;
            // Random ranges are left at 0 here and filled by spreadRandomGroups once every zone
            // exists.
            case 4: addCondition(z, ZoneCondition{kCondRandom, 0, 0, 0, next, 0, 0, 0, 0, 0}); break;
            default: break;
            }
        }
    }

    // The group's voice-group number must name an entry in its program's list and stay below
    // kKontaktMaxVoiceGroups. Exclusion group n becomes exclusive class n + 1, capped at 255, so
    // group 0 gives class 1; a negative exclusion group sets none.
    static void voiceGroup(const KontaktGroup& g, const KontaktProgram& p, ImportZone& z)
    {
        const int v = g.voiceGroup;
        if (v < 0 || v >= int(p.voiceGroups.size()) || v >= kKontaktMaxVoiceGroups)
            return;
        const KontaktVoiceGroup& vg = p.voiceGroups[size_t(v)];
        if (vg.exclusionGroup >= 0)
            setGenerator(z, kExclusiveClass, std::min(vg.exclusionGroup + 1, 255));
        z.polyGroup = int16_t(v);
        z.polyLimit = int16_t(std::clamp(vg.maxVoices, 0, 256));
        z.fadeTimeMs = std::clamp(vg.fadeMs, 0, 100000);
        // A mode name not in this list leaves killMode as it was; a match sets its position,
        // starting at 0 for "kill_any".
        static const char* const modes[] = {"kill_any", "kill_oldest", "kill_newest", "kill_highest", "kill_lowest"};
        for (int i = 0; i < 5; ++i)
            if (vg.mode == modes[i])
                z.killMode = int16_t(i);
    }

    // Only envelopes the walk marked on are used, and stage times of 0 are left unset. Sustain is
    // always written: for volume it is -200 × log10 of the level, so 0.5 gives 60.2, and a
    // near-zero level gives 1000.
    static void envelopes(const KontaktGroup& g, ImportZone& z)
    {
        if (g.amp.on) {
            const KontaktEnvelope& e = g.amp;
            if (e.attack != 0) setGenerator(z, kAttackVolEnv, envelopeTime(e.attack));
            if (e.hold != 0) setGenerator(z, kHoldVolEnv, envelopeTime(e.hold));
            if (e.release != 0) setGenerator(z, kReleaseVolEnv, envelopeTime(e.release));
            if (e.decay != 0) setGenerator(z, kDecayVolEnv, decayTime(e.decay));
            setGenerator(z, kSustainVolEnv, e.sustain < 0.0000001f ? 1000.0 : -200.0 * std::log10(double(e.sustain)));
            // Bypass clears only the set flags, so the amounts stay but the zone does not use
            // them.
            if (e.bypass)
                for (int gen : {kAttackVolEnv, kHoldVolEnv, kDecayVolEnv, kSustainVolEnv, kReleaseVolEnv})
                    z.set[gen] = 0;
        }
        // A zone gets at most one modulation envelope: the filter envelope is taken over the pitch
        // envelope when both are on.
        const KontaktEnvelope* mod = g.filterEnv.on ? &g.filterEnv : g.pitchEnv.on ? &g.pitchEnv : nullptr;
        if (mod) {
            const KontaktEnvelope& e = *mod;
            if (e.attack != 0) setGenerator(z, kAttackModEnv, envelopeTime(e.attack));
            if (e.hold != 0) setGenerator(z, kHoldModEnv, envelopeTime(e.hold));
            if (e.release != 0) setGenerator(z, kReleaseModEnv, envelopeTime(e.release));
            if (e.decay != 0) setGenerator(z, kDecayModEnv, decayTime(e.decay));
            // Modulation sustain is 1000 less 1000 × level, so 0.25 gives 750.
            setGenerator(z, kSustainModEnv, e.sustain < 0.0000001f ? 1000.0 : 1000.0 - double(e.sustain) * 1000.0);
            if (e.bypass)
                for (int gen : {kAttackModEnv, kHoldModEnv, kDecayModEnv, kSustainModEnv, kReleaseModEnv})
                    z.set[gen] = 0;
            // Intensity × 1200 goes to filter cutoff or pitch depth, depending on which envelope
            // was taken: 0.5 gives 600.
            if (e.intensity != 0)
                setGenerator(z, mod == &g.filterEnv ? kModEnvToFilterFc : kModEnvToPitch, double(e.intensity) * 1200.0);
        }
    }

    // Only filters the walk saw open, with a type in this table, are written. Resonance scales by
    // the type's dB figure, is held within 0..96 dB, then is multiplied by 10: lp4pole at 0.5
    // gives 12 dB and 120. Cutoff 0.5 is 1200 Hz, giving 1200 × log2(1200) - 3638 ≈ 8637.
    static void filter(const KontaktGroup& g, ImportZone& z)
    {
        if (!g.filterOn)
            return;
        static const struct {
            const char* type;
            double resonanceDb;
        } types[] = {{"lp1pole", 6}, {"hp1pole", 6}, {"lp2pole", 12}, {"hp2pole", 12},
                     {"lp4pole", 24}, {"hp4pole", 24}, {"lp6pole", 36}};
        for (const auto& t : types) {
            if (g.filterType != t.type)
                continue;
            const double db = std::clamp(double(g.resonance) * t.resonanceDb, 0.0, 96.0);
            setGenerator(z, kFilterFc, 1200.0 * std::log2(cutoffHz(g.cutoff)) - 3638.0);
            setGenerator(z, kFilterQ, db * 10.0);
            // Bypass unsets the cutoff only; the resonance stays set.
            if (g.filterBypass)
                z.set[kFilterFc] = 0;
        }
    }

    // The layers of one program that hold random zones share the random
    // range evenly, in layer order.
    void spreadRandomGroups(int program)
    {
        // Parses a layer's zoneList back into zone indices, one nine-character entry at a time.
        auto zonesOf = [&](size_t layer) {
            std::vector<int> zones;
            const std::string& list = tables_.layers[layer].zoneList;
            for (size_t at = 0; at + 8 <= list.size(); at += 9)
                zones.push_back(int(std::strtoul(list.substr(at, 8).c_str(), nullptr, 16)));
            return zones;
        };
        auto hasRandom = [&](const ImportZone& z) {
            for (int c = 0; c < z.conditionCount; ++c)
                if (z.conditions[c].code == kCondRandom)
                    return true;
            return false;
        };
        // The program's layers holding at least one zone with a random condition, in file order.
        std::vector<size_t> layers;
        for (size_t g : groupsOf_[size_t(program)]) {
            for (int zi : zonesOf(g))
                if (hasRandom(tables_.zones[size_t(zi)])) {
                    layers.push_back(g);
                    break;
                }
        }
        // Layer k of c layers gets about 128 / c values: with three layers, 0..41, 42..84 and
        // 85..127. Every random condition in that layer's zones takes the range, with k as its
        // dimension zone.
        const int c = int(layers.size());
        for (int k = 0; k < c; ++k)
            for (int zi : zonesOf(layers[size_t(k)])) {
                ImportZone& z = tables_.zones[size_t(zi)];
                for (int i = 0; i < z.conditionCount; ++i)
                    if (z.conditions[i].code == kCondRandom) {
                        z.conditions[i].low = midi(k * 128 / c);
                        z.conditions[i].high = midi((k * 128 + 128) / c - 1);
                        z.conditions[i].dimensionZone = uint8_t(std::min(k, 255));
                    }
            }
    }
};

} // namespace

// Fills tables in place and returns the messages along with whether the document was read.
KontaktImportResult readKontaktFile(const std::string& path, ImportTables& tables, const std::string& cacheFolder)
{
    KontaktImportResult result;
    Builder(path, tables, cacheFolder, result).run();
    return result;
}

// Uses throwaway tables and no cache folder; only the program names are kept.
std::vector<std::string> listKontaktPrograms(const std::string& path)
{
    ImportTables tables;
    KontaktImportResult result;
    return Builder(path, tables, {}, result).programNames();
}

} // namespace tv
