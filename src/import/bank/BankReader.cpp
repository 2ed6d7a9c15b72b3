// Reading an exported bank: every preset or one, with only the samples its
// zones play, bounded by the bytes the bank and its data files really have.
#include "import/bank/ExportedBank.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "import/bank/BankLayout.h"
#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/PresetZones.h"
#include "util/BinaryFile.h"
#include "util/ByteView.h"
#include "util/Path.h"

namespace tv {

using namespace bankfile;

// Derives a data file path from the bank path by replacing its extension. Number 0 or below gives
// "x.smpl". For "lib/x.bank" and number 3, the result is "lib/x03.smpl", unless only "lib/x3.smpl"
// exists, in which case that one is used. From 10 up, both spellings are the same string.
std::string dataFileOf(const std::string& bankPath, int number)
{
    std::string base = bankPath;
    const std::string e = extensionOf(bankPath).c_str();
    base.resize(base.size() - e.size());
    if (number <= 0)
        return base + ".smpl";
    char twoDigits[16], plain[16];
    std::snprintf(twoDigits, sizeof twoDigits, "%02i", number);
    std::snprintf(plain, sizeof plain, "%i", number);
    const std::string written = base + twoDigits + ".smpl";
    const std::string older = base + plain + ".smpl";
    return fileExists(written) || !fileExists(older) ? written : older;
}

namespace {

// Where a "FILE" chunk leads, when that is inside the bank's folder.
std::string fileInsideFolder(const std::string& folder, std::string_view name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string native = toNativePath(name);
    // An empty name or one holding a NUL byte is refused, because a NUL would cut the path short
    // where it reaches C file calls.
    if (native.empty() || native.find('\0') != std::string::npos)
        return {};
    // weakly_canonical resolves "." and ".." (and symlinks along the existing part), so the
    // containment test below compares resolved paths rather than text. An empty folder means the
    // current directory.
    const fs::path base = fs::weakly_canonical(fs::path(folder.empty() ? "." : folder), ec);
    if (ec)
        return {};
    const fs::path given(native);
    // Relative names are taken from the bank's folder; absolute ones stand as given, but must
    // still pass the test below.
    const fs::path target = fs::weakly_canonical(given.is_absolute() ? given : base / given, ec);
    if (ec)
        return {};
    // Compares whole path components: base /a/b holds /a/b/x, but not /a/bc/x, which a plain
    // string prefix test would accept.
    const auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (mismatch.first != base.end())
        return {};
    return target.string();
}

// The whole bank file, when it is one of ours and of a size a bank can have.
bool readBankBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    BinaryFile file(path);
    // Size bounds are checked before the whole file is allocated: under 128 bytes cannot hold the
    // header, and over 1 GiB is refused.
    if (!file.isOpen() || file.size() < kHeaderBytes || file.size() > kMaxBankBytes)
        return false;
    bytes.resize(size_t(file.size()));
    if (file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
        return false;
    const ByteView w(bytes);
    return w.is(0, "RIFF") && w.is(8, "KORVBANK");
}

// Sets the zone field a stored parameter names; unknown ids are passed over,
// so banks of later writers still load.
void applyZoneParam(Zone& z, int32_t id, uint32_t v)
{
    // `v` is raw bits that each case reads as an integer or a float. A non-finite float reads as
    // 0, i16 saturates to the int16_t range, and fade takes 16 bits as signed and clamps them to
    // 0..127. For example, v = 0x0014000A gives a fade-in of 10 and a fade-out of 20, while 0xFFFF
    // reads as -1 and becomes 0.
    const int32_t iv = int32_t(v);
    const float fv = std::isfinite(bitsFloat(v)) ? bitsFloat(v) : 0.0f;
    const auto i16 = [iv]() { return int16_t(std::clamp(iv, -32768, 32767)); };
    const auto fade = [](uint32_t bits) { return int16_t(std::clamp<int>(int16_t(bits & 0xffff), 0, 127)); };
    switch (id) {
    case kStartOffset: z.startOffset = std::max(iv, 0); break;
    case kEnd: z.end = std::max(iv, 0); break;
    case kKeyFades: z.keyFadeIn = fade(v); z.keyFadeOut = fade(v >> 16); break;
    case kVelFades: z.velFadeIn = fade(v); z.velFadeOut = fade(v >> 16); break;
    case kModLfoToPitch: z.modLfoToPitch = iv; break;
    case kVibLfoToPitch: z.vibLfoToPitch = i16(); break;
    case kModEnvToPitch: z.modEnvToPitch = iv; break;
    case kCutoff: z.cutoff = std::clamp(fv, 20.0f, 20000.0f); break;
    case kResonance: z.resonance = fv; break;
    case kLfoCutoffFactor: z.lfoCutoffFactor = fv; break;
    case kLfoVolumeFactor: z.lfoVolumeFactor = fv; break;
    case kFilterEnvRatio: z.filterEnvRatio = fv; break;
    case kChorusSend: z.chorusSend = i16(); break;
    case kReverbSend: z.reverbSend = i16(); break;
    // Kept within ±500; readZone later rounds it into `pan`.
    case kPanExact: z.panExact = std::clamp(fv, -500.0f, 500.0f); break;
    case kModLfoDelay: z.modLfoDelay = fv; break;
    case kModLfoFreq: z.modLfoFreq = fv; break;
    case kVibLfoDelay: z.vibLfoDelay = fv; break;
    case kVibLfoFreq: z.vibLfoFreq = fv; break;
    case kFilterDelay: z.filterDelay = fv; break;
    case kFilterAttack: z.filterAttack = fv; break;
    case kFilterHold: z.filterHold = fv; break;
    case kFilterDecay: z.filterDecay = fv; break;
    case kFilterSustain: z.filterSustain = fv; break;
    case kFilterRelease: z.filterRelease = fv; break;
    case kAmpDelay: z.ampDelay = fv; break;
    case kAmpAttack: z.ampAttack = fv; break;
    case kAmpHold: z.ampHold = fv; break;
    case kAmpDecay: z.ampDecay = fv; break;
    case kAmpSustain: z.ampSustain = fv; break;
    case kAmpRelease: z.ampRelease = fv; break;
    case kVolume: z.volume = fv; break;
    case kCoarseTune: z.coarseTune = i16(); break;
    case kFineTune: z.fineTune = fv; break;
    case kKeyTrack: z.keyTrack = i16(); break;
    case kKeyFadeInvert: z.keyFadeInvert = i16(); break;
    case kVelFadeInvert: z.velFadeInvert = i16(); break;
    case kSeqLength: z.seqLength = int16_t(std::clamp(iv, 0, 32767)); break;
    case kPolyGroup: z.polyGroup = int16_t(std::clamp(iv, 0, 128)); break;
    case kPolyLimit: z.polyLimit = int16_t(std::clamp(iv, 0, 256)); break;
    case kKillMode: z.killMode = i16(); break;
    case kFadeTime: z.fadeTimeMs = std::clamp(iv, 0, 100000); break;
    case kSkipOnSilentRelease: z.skipOnSilentRelease = i16(); break;
    // Any nonzero value becomes 1.
    case kSoundFont: z.soundFont = iv ? 1 : 0; break;
    case kKeyToFilterHold: z.keyToFilterHold = std::clamp(fv, -1200.0f, 1200.0f); break;
    case kKeyToFilterDecay: z.keyToFilterDecay = std::clamp(fv, -1200.0f, 1200.0f); break;
    case kKeyToAmpHold: z.keyToAmpHold = std::clamp(fv, -1200.0f, 1200.0f); break;
    case kKeyToAmpDecay: z.keyToAmpDecay = std::clamp(fv, -1200.0f, 1200.0f); break;
    default: break;
    }
}

// The velocity and key options as a load applies them to a zone; false when
// nothing of the zone is left.
bool narrowZoneByOptions(Zone& z, const AdvImportOptions& options)
{
    bool keep = true;
    if (options.VelOverride) {
        // Velocity is cut to the option range, and an edge left at an option bound opens to the
        // full range. With VelL 40 and VelH 100, a zone of 0..127 becomes 0..127, one of 60..127
        // becomes 60..127, and one of 0..30 becomes 40..30, which drops it.
        z.velLow = int16_t(std::max<int>(z.velLow, options.VelL));
        z.velHigh = int16_t(std::min<int>(z.velHigh, options.VelH));
        keep = z.velHigh >= z.velLow;
        if (z.velLow == options.VelL)
            z.velLow = 0;
        if (z.velHigh == options.VelH)
            z.velHigh = 127;
    }
    // The key range is only intersected, never reopened, and it is only tried when velocity left
    // something.
    if (keep && options.KeyOverride) {
        z.keyLow = int16_t(std::max<int>(z.keyLow, options.KeyL));
        z.keyHigh = int16_t(std::min<int>(z.keyHigh, options.KeyH));
        keep = z.keyHigh >= z.keyLow;
    }
    return keep;
}

struct ReadSample {
    Sample record{};
    bool valid = false;
};

struct ReadPreset {
    Preset preset{};
    std::vector<Zone> zones;
};

// Walks the chunks of a bank in order. A chunk's meaning depends on the ones
// before it (a "NAME" names the preset, layer or sample last begun; a "DIMS"
// belongs to the zone just read), which this keeps.
class BankChunks {
public:
    // Keeps references to the path, the view and the options, so they must outlive the walker, as
    // they do in readExportedBank.
    BankChunks(const std::string& path, const ByteView& w, int wanted, const AdvImportOptions& options)
        : path_(path), folder_(folderOf(path).c_str()), w_(w), wanted_(wanted), options_(options)
    {
    }

    std::vector<ReadPreset> presets;
    std::vector<ReadSample> samples;

    void readAll(size_t end)
    {
        size_t offset = 20 + size_t(w_.u32le(16));
        while (offset + 8 <= end && offset >= 20) {
            const uint32_t size = w_.u32le(offset + 4);
            // The check subtracts instead of adding, so a huge size cannot wrap; the loop
            // condition already makes end - offset - 8 non-negative.
            if (size > end - offset - 8)
                break; // a chunk that runs past the end: the file is cut short
            if (!readChunk(offset, size))
                break;
            // The next chunk starts straight after this payload.
            offset += 8 + size_t(size);
        }
    }

private:
    // False when reading stops here.
    bool readChunk(size_t offset, uint32_t size)
    {
        const size_t payload = offset + 8;
        const auto is = [this, offset](const char* t) { return w_.is(int64_t(offset), t); };
        // A chunk of a known kind that is shorter than its minimum falls through every branch and
        // is passed over without changing the state.
        if (is("[PR]") && size >= 16) {
            beginPreset(payload);
        } else if (is("[LR]") && size >= 8) {
            // A layer's NAME is taken by nobody; kLayerName only keeps it from renaming the
            // preset.
            layer_ = w_.u8(payload + 4);
            nameFor_ = kLayerName;
        } else if (is("[ZN]") && size >= 24) {
            nameFor_ = kNoName;
            // Zones of presets not taken still clear lastZone_, so their "DIMS" land nowhere.
            lastZone_ = nullptr;
            if (taking_)
                readZone(payload, size);
        } else if (is("DIMS") && size >= 4) {
            readConditions(payload, size);
        } else if (is("[SL]") && size >= 40) {
            nameFor_ = kSampleName;
            lastZone_ = nullptr;
            // Hitting the sample cap stops the whole walk, so any presets after it are lost too.
            if (samples.size() >= 1000000)
                return false;
            readSampleHeader(payload);
        } else if (is("NAME")) {
            readName(payload, size);
        } else if (is("FILE")) {
            // A "FILE" applies only to the sample most recently begun, before any other chunk kind
            // comes in between.
            if (nameFor_ == kSampleName && !samples.empty())
                readSampleFile(payload, size);
        }
        return true;
    }

    void beginPreset(size_t payload)
    {
        // Every "[PR]" counts in file order from 0, taken or not, so `wanted` is the same running
        // index that listExportedPresets gives out.
        ++presetIndex_;
        taking_ = wanted_ < 0 || presetIndex_ == wanted_;
        layer_ = 1;
        lastZone_ = nullptr;
        nameFor_ = taking_ ? kPresetName : kNoName;
        if (taking_) {
            presets.emplace_back();
            Preset& p = presets.back().preset;
            p.bank = w_.u16le(payload + 12);
            p.program = w_.u8(payload + 14) & 127;
            p.drumKit = w_.u8(payload + 15);
        }
    }

    void readZone(size_t payload, uint32_t size)
    {
        Zone z;
        setZoneDefaults(z);
        // The default is set before the parameters are applied, so a stored kVibLfoFreq replaces
        // it.
        z.vibLfoFreq = 5.0f;
        z.layer = layer_;
        // The stored count is limited to the pairs that fit: a chunk of 40 bytes reads at most (40
        // - 24) / 8 = 2 pairs, whatever the count says.
        const uint32_t n = std::min<uint32_t>(w_.u32le(payload), (size - 24) / 8);
        // Capped to fit an int; fillInstrument and keptSampleIndexes check it against the samples
        // that were read.
        z.sampleIndex = int(std::min<uint32_t>(w_.u32le(payload + 4), 0x7fffffff));
        z.keyLow = w_.u8(payload + 8) & 127;
        z.keyHigh = w_.u8(payload + 9) & 127;
        z.velLow = w_.u8(payload + 10) & 127;
        z.velHigh = w_.u8(payload + 11) & 127;
        z.rootKey = w_.u8(payload + 12) & 127;
        // A loop mode above kLoopKind6 becomes 0.
        z.loopMode = w_.u8(payload + 13) <= kLoopKind6 ? w_.u8(payload + 13) : 0;
        z.exclusiveGroup = w_.u8(payload + 14);
        z.loopStart = int32_t(w_.u32le(payload + 16));
        z.loopEnd = int32_t(w_.u32le(payload + 20));
        for (uint32_t k = 0; k < n; ++k)
            applyZoneParam(z, int32_t(w_.u32le(payload + 24 + 8 * k)), w_.u32le(payload + 28 + 8 * k));
        z.pan = int16_t(std::lround(z.panExact));
        // presets.back() exists because taking_ is only true after beginPreset added a preset.
        // lastZone_ points into the vector, and it is used only by a "DIMS" that comes straight
        // after, before any later push_back can move the zones.
        if (narrowZoneByOptions(z, options_) && presets.back().zones.size() < 1000000) {
            presets.back().zones.push_back(z);
            lastZone_ = &presets.back().zones.back();
        }
    }

    void readConditions(size_t payload, uint32_t size)
    {
        if (lastZone_) {
            Zone& z = *lastZone_;
            Preset& preset = presets.back().preset;
            // Conditions are 10 bytes each after a 4-byte prefix, capped at kMaxConditions: a size
            // of 34 gives 3.
            z.conditionCount = int(std::min<uint32_t>((size - 4) / 10, kMaxConditions));
            w_.copy(int64_t(payload) + 4, z.conditions, size_t(z.conditionCount) * 10);
            // The preset learns what its zones react to, as a freshly
            // imported one does.
            applyZoneConditions(preset, z);
        }
        // Cleared, so a second "DIMS" in a row is ignored.
        lastZone_ = nullptr;
    }

    void readSampleHeader(size_t payload)
    {
        samples.emplace_back();
        ReadSample& r = samples.back();
        Sample& s = r.record;
        // A stored 0 means 1 channel and format 16.
        const int channels = w_.u8(payload + 4) ? w_.u8(payload + 4) : 1;
        const int format = w_.u8(payload + 5) ? w_.u8(payload + 5) : 16;
        const uint32_t fileNumber = w_.u32le(payload + 8);
        s.channels = int16_t(channels);
        s.format = int16_t(format);
        s.bigEndian = w_.u8(payload + 6) ? 1 : 0;
        s.loopOn = w_.u8(payload + 7) ? 1 : 0;
        s.fileOffset = w_.u32le(payload + 12);
        const uint32_t dataBytes = w_.u32le(payload + 16);
        const float rate = bitsFloat(w_.u32le(payload + 20));
        // A rate that is not finite or is below 10 becomes 10, and rates above 1e7 are capped.
        s.sampleRate = std::isfinite(rate) && rate >= 10.0f ? std::min(rate, 1e7f) : 10.0f;
        const float tune = bitsFloat(w_.u32le(payload + 24));
        s.tuneCents = std::isfinite(tune) ? tune : 0.0f;
        s.loopStart = int32_t(w_.u32le(payload + 28));
        s.loopEnd = int32_t(w_.u32le(payload + 32));
        s.linkedSample = int32_t(w_.u32le(payload + 36));
        s.exportIndex = -1;
        s.importPartner = -1;
        s.ownFile = 1;
        s.dataFile = fileNumber <= 9999 ? dataFileOf(path_, int(fileNumber)).c_str() : "";
        // A file number above 9999 leaves the data file empty and refuses the sample, as does an
        // unknown format or more than 2 channels.
        r.valid = knownFormat(format) && channels <= 2 && fileNumber <= 9999;
        if (r.valid) {
            // Frames come from the byte count and are then capped by the bytes really after
            // fileOffset. Where bytesPerSample gives 2 for a stereo sample, 4000 data bytes give
            // 1000 frames, but a 2000-byte file at offset 1000 gives only 250.
            int64_t frames = int64_t(dataBytes) / bytesPerSample(format) / channels;
            // The frames are where the data file really has them.
            const int64_t size = dataFileSize(s.dataFile.c_str());
            // A data file that cannot be found (-1) leaves the count from the header.
            if (size >= 0)
                frames = std::min<int64_t>(
                    frames, std::max<int64_t>(size - int64_t(s.fileOffset), 0) / bytesPerSample(format) / channels);
            s.frames = s.sourceFrames = s.residentFrames = int32_t(std::min<int64_t>(frames, 0x7fffffff));
        }
    }

    void readName(size_t payload, uint32_t size)
    {
        // A name is read up to kMaxNameRead bytes; snprintf then cuts a preset name to
        // kMaxPresetName characters plus the terminator.
        const std::string name = w_.text(int64_t(payload), std::min<size_t>(size, kMaxNameRead));
        if (nameFor_ == kPresetName) {
            std::snprintf(presets.back().preset.name, kMaxPresetName + 1, "%s", name.c_str());
        } else if (nameFor_ == kSampleName) {
            samples.back().record.name = name.c_str();
        }
    }

    // A sample's data file named outright; one that leads outside the bank's
    // folder refuses the sample.
    void readSampleFile(size_t payload, uint32_t size)
    {
        const std::string name = w_.text(int64_t(payload), std::min<size_t>(size, kMaxNameRead));
        const std::string inside = fileInsideFolder(folder_, name);
        if (inside.empty()) {
            samples.back().valid = false;
            return;
        }
        // The named file replaces the derived one, even for a sample that is already refused.
        samples.back().record.dataFile = inside.c_str();
        const int64_t fileBytes = dataFileSize(inside);
        Sample& s = samples.back().record;
        // The frames are recounted from this file and never rise above the header's count; a
        // refused sample's frames stay as they were.
        if (fileBytes >= 0 && samples.back().valid) {
            const int64_t frames =
                std::max<int64_t>(fileBytes - int64_t(s.fileOffset), 0) / bytesPerSample(s.format) / s.channels;
            s.frames = s.sourceFrames = s.residentFrames = int32_t(std::min<int64_t>({frames, int64_t(s.frames)}));
        }
    }

    // Bytes of a data file, -1 when there is none; asked once per file.
    int64_t dataFileSize(const std::string& p)
    {
        // Many samples share one data file, so each path is stat'ed only once per bank.
        const auto found = dataFileSizes_.find(p);
        if (found != dataFileSizes_.end())
            return found->second;
        struct stat info {};
        // Anything that is not a regular file, such as a folder, counts as absent.
        const int64_t size = ::stat(p.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : -1;
        dataFileSizes_[p] = size;
        return size;
    }

    const std::string& path_;
    const std::string folder_;
    const ByteView& w_;
    const int wanted_;
    const AdvImportOptions& options_;
    // Which record a following "NAME" fills; each chunk kind resets it.
    enum { kNoName, kPresetName, kLayerName, kSampleName } nameFor_ = kNoName;
    // Starts at -1, so the first "[PR]" is index 0.
    int presetIndex_ = -1;
    bool taking_ = false;
    // The layer zones get until a "[LR]" sets another one; each preset resets it to 1.
    int layer_ = 1;
    Zone* lastZone_ = nullptr; // of a taken preset, for its "DIMS"
    std::unordered_map<std::string, int64_t> dataFileSizes_;
};

// The new index of every read sample, -1 for those that go: refused ones,
// and, when one preset is read, those its zones do not play.
std::vector<int> keptSampleIndexes(const std::vector<ReadPreset>& presets, const std::vector<ReadSample>& samples,
                                   bool allPresets, int& kept)
{
    std::vector<int> newIndex(samples.size(), -1);
    std::vector<char> played(samples.size(), 0);
    // Marks the samples played by the zones of the presets that were read, if those samples are
    // valid.
    for (const ReadPreset& p : presets)
        for (const Zone& z : p.zones)
            if (z.sampleIndex >= 0 && size_t(z.sampleIndex) < samples.size() && samples[size_t(z.sampleIndex)].valid)
                played[size_t(z.sampleIndex)] = 1;
    kept = 0;
    // Keeps file order while compacting: with validity [yes, no, yes] and all presets read, the
    // result is [0, -1, 1] and kept is 2.
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].valid && (allPresets || played[i]))
            newIndex[i] = kept++;
    return newIndex;
}

// Builds the instrument's arrays from what was read: zones follow their
// samples' new indexes (those of dropped samples go), and stereo links are
// renumbered or cut.
void fillInstrument(Instrument& out, std::vector<ReadPreset>& presets, const std::vector<ReadSample>& samples,
                    const std::vector<int>& newIndex, int kept)
{
    out.presetCount = int(presets.size());
    // Arrays are value-initialised with new[], so fields the read did not set start at zero.
    out.presets = out.presetCount ? new Preset[size_t(out.presetCount)]() : nullptr;
    for (size_t i = 0; i < presets.size(); ++i) {
        Preset& p = out.presets[i];
        p = presets[i].preset;
        std::vector<Zone> zones;
        for (Zone& z : presets[i].zones) {
            // Zones whose sample is out of range or dropped are removed from the preset.
            if (z.sampleIndex < 0 || size_t(z.sampleIndex) >= samples.size() || newIndex[size_t(z.sampleIndex)] < 0)
                continue;
            z.sampleIndex = newIndex[size_t(z.sampleIndex)];
            zones.push_back(z);
        }
        p.zoneCount = int(zones.size());
        p.zones = p.zoneCount ? new Zone[zones.size()]() : nullptr;
        std::copy(zones.begin(), zones.end(), p.zones);
        // Runs on the final, renumbered zones.
        noteSoundFontZones(p.zones, p.zoneCount);
    }
    out.sampleCount = kept;
    out.samples = kept ? new Sample[size_t(kept)]() : nullptr;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (newIndex[i] < 0)
            continue;
        Sample& s = out.samples[newIndex[i]];
        s = samples[i].record;
        // Links are stored 1-based, with 0 meaning none. The subtraction is done in int64_t, so
        // even INT32_MIN cannot overflow. A stored 3 means old sample 2; if that sample is now 1,
        // the stored value becomes 2, and a link to a dropped sample becomes 0.
        const int64_t link = int64_t(s.linkedSample) - 1; // any stored value, the lowest too
        s.linkedSample = link >= 0 && uint64_t(link) < samples.size() && newIndex[size_t(link)] >= 0
            ? newIndex[size_t(link)] + 1
            : 0;
    }
}

} // namespace

// Returns false only when the file is refused. A bank that yields no chunks still gives true, with
// an empty instrument.
bool readExportedBank(const std::string& path, Instrument& out, int wanted, const AdvImportOptions& options)
{
    std::vector<uint8_t> bytes;
    if (!readBankBytes(path, bytes))
        return false;
    const ByteView w(bytes);
    BankChunks chunks(path, w, wanted, options);
    chunks.readAll(bytes.size());
    int kept = 0;
    // When every preset is read, valid samples are kept even if no zone plays them.
    const std::vector<int> newIndex = keptSampleIndexes(chunks.presets, chunks.samples, wanted < 0, kept);
    fillInstrument(out, chunks.presets, chunks.samples, newIndex, kept);
    return true;
}

// Walks the same chunk layout on its own, looking only at each "[PR]" and a "NAME" that comes
// straight after it.
std::vector<ExportedPresetEntry> listExportedPresets(const std::string& path)
{
    std::vector<ExportedPresetEntry> list;
    std::vector<uint8_t> bytes;
    if (!readBankBytes(path, bytes))
        return list;
    const ByteView w(bytes);
    // `named` is false only right after a "[PR]": with "[PR][LR][NAME]", the preset keeps an empty
    // name.
    bool named = true;
    size_t offset = 20 + size_t(w.u32le(16));
    while (offset + 8 <= bytes.size() && offset >= 20) {
        const uint32_t size = w.u32le(offset + 4);
        if (size > bytes.size() - offset - 8)
            break;
        const size_t payload = offset + 8;
        if (w.is(int64_t(offset), "[PR]") && size >= 16) {
            // The index is taken in file order before sorting, so it matches the `wanted` of
            // readExportedBank.
            list.push_back({"", int(list.size()), w.u16le(payload + 12),
                            w.u8(payload + 14) & 127});
            named = false;
        } else if (w.is(int64_t(offset), "NAME") && !named && !list.empty()) {
            list.back().name = w.text(int64_t(payload), std::min<size_t>(size, kMaxPresetName));
            named = true;
        } else if (!w.is(int64_t(offset), "NAME")) {
            named = true;
        }
        offset = payload + size;
    }
    // A stable sort by bank and then program, so presets with the same pair keep their file order.
    std::stable_sort(list.begin(), list.end(), [](const ExportedPresetEntry& a, const ExportedPresetEntry& b) {
        return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
    });
    return list;
}

} // namespace tv
