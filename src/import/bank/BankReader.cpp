#include "import/bank/ExportedBank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "model/Sample.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"
#include "util/BinaryFile.h"
#include "util/ByteView.h"
#include "util/Path.h"
#include "util/ReplaceFile.h"

namespace tv {

namespace {

constexpr int kHeaderBytes = 128;
constexpr int kHeaderValue = 108; // chunks start at 20 + this
constexpr int kMaxNameRead = 2048;
constexpr int kMaxPresetName = 256;
// A bank holds headers only; anything larger is not one of ours.
constexpr int64_t kMaxBankBytes = int64_t(1) << 30;

// Zone parameters: identifiers follow the SoundFont 2 generator numbers where
// there is one.
enum ParamId : int32_t {
    kStartOffset = 0,
    kEnd = 1,
    kKeyFades = 2,
    kVelFades = 3,
    kModLfoToPitch = 5,
    kVibLfoToPitch = 6,
    kModEnvToPitch = 7,
    kCutoff = 8,
    kResonance = 9,
    kLfoCutoffFactor = 10,
    kFilterEnvRatio = 11,
    kLfoVolumeFactor = 13,
    kChorusSend = 15,
    kReverbSend = 16,
    kPanExact = 17,
    kModLfoDelay = 21,
    kModLfoFreq = 22,
    kVibLfoDelay = 23,
    kVibLfoFreq = 24,
    kFilterDelay = 25,
    kFilterAttack = 26,
    kFilterHold = 27,
    kFilterDecay = 28,
    kFilterSustain = 29,
    kFilterRelease = 30,
    kKeyToFilterHold = 31,
    kKeyToFilterDecay = 32,
    kAmpDelay = 33,
    kAmpAttack = 34,
    kAmpHold = 35,
    kAmpDecay = 36,
    kAmpSustain = 37,
    kAmpRelease = 38,
    kKeyToAmpHold = 39,
    kKeyToAmpDecay = 40,
    kVolume = 48,
    kCoarseTune = 51,
    kFineTune = 52,
    kKeyTrack = 56,
    kKeyFadeInvert = 100,
    kVelFadeInvert = 101,
    kSeqLength = 102,
    kPolyGroup = 110,
    kPolyLimit = 111,
    kKillMode = 112,
    kFadeTime = 113,
    kSkipOnSilentRelease = 114, // ours: GIG zones that stay quiet after a silent note-off
    kSoundFont = 115,           // ours: a zone that plays as the SoundFont standard has it
};

// ------------------------------------------------------------ byte helpers

void put32(std::string& out, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

void putTag(std::string& out, const char* tag)
{
    out.append(tag, 4);
}

void set32(std::string& out, size_t at, uint32_t v)
{
    out[at] = char(v);
    out[at + 1] = char(v >> 8);
    out[at + 2] = char(v >> 16);
    out[at + 3] = char(v >> 24);
}

uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

std::string header(const char* kind)
{
    std::string h;
    putTag(h, "RIFF");
    put32(h, 0);
    putTag(h, "KORV");
    putTag(h, kind);
    put32(h, kHeaderValue);
    h.resize(kHeaderBytes, '\0');
    return h;
}

// A name padded with zeros to a multiple of 4 and to at least 64 bytes.
void putName(std::string& out, std::string_view name)
{
    name = name.substr(0, std::min<size_t>(name.size(), kMaxNameRead));
    const size_t padded = std::max<size_t>(64, (name.size() + 4) / 4 * 4);
    putTag(out, "NAME");
    put32(out, uint32_t(padded));
    out.append(name);
    out.append(padded - name.size(), '\0');
}

std::string sampleNameOf(const Sample& s)
{
    std::string name = s.name.c_str();
    if (s.channels == 2 && name.size() >= 3) {
        const std::string_view tail = std::string_view(name).substr(name.size() - 3);
        if (tail == "(L)" || tail == "(R)")
            name.resize(name.size() - 3);
    }
    return name;
}

// A file being written under a temporary name beside where it will go.
struct PendingFile {
    std::string path, temporary;
    int fd = -1;
    int64_t position = 0;

    bool open(const std::string& target, std::string& error)
    {
        path = target;
        temporary = temporaryNameFor(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            error = target + ": cannot write in its folder: " + std::strerror(errno);
        return fd >= 0;
    }
    bool write(const void* data, size_t bytes, std::string& error)
    {
        const auto* at = static_cast<const char*>(data);
        while (bytes > 0) {
            const ssize_t n = ::write(fd, at, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = path + ": cannot write: " + std::strerror(n < 0 ? errno : EIO);
                return false;
            }
            at += n;
            bytes -= size_t(n);
            position += n;
        }
        return true;
    }
    bool writeAt(int64_t offset, const void* data, size_t bytes, std::string& error)
    {
        if (::pwrite(fd, data, bytes, offset) != ssize_t(bytes)) {
            error = path + ": cannot write: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool close(std::string& error)
    {
        const int result = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        if (result != 0)
            error = path + ": cannot write: " + std::strerror(errno);
        return result == 0;
    }
    void discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!temporary.empty())
            ::unlink(temporary.c_str());
    }
};

struct DataPlacement {
    int file = 0;
    uint32_t offset = 0, bytes = 0;
};

bool finishDataFile(PendingFile& f, std::string& error)
{
    uint8_t size[4];
    const uint32_t v = uint32_t(f.position - 8);
    std::memcpy(size, &v, 4);
    return f.writeAt(4, size, 4, error) && f.close(error);
}

// The frames of one sample as the bank stores them: little-endian, 8-bit
// unsigned, split planes interleaved. Reads the source through the sample
// store without preparing anything, so nothing the loader lays in for
// playing (guards, fades) is exported.
bool exportedFrames(const Instrument& from, const Sample& source, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    if (source.frames <= 0)
        return true;
    Sample copy{};
    copySample(copy, source);
    copy.block = copy.blockRight = copy.data = copy.dataRight = nullptr;
    copy.xfadeData = copy.xfadeDataRight = nullptr;
    copy.streamFile = 0;
    copy.residentFrames = copy.frames;
    Instrument holder{};
    holder.samples = &copy;
    holder.sampleCount = 1;
    const bool loaded = loadSampleData(from.path, copy);
    if (!loaded || copy.residentFrames != copy.frames) {
        releaseSampleData(holder);
        error = std::string(source.dataFile.empty() ? from.path : source.dataFile.c_str())
            + ": cannot read the frames of sample \"" + source.name.c_str() + "\"";
        return false;
    }
    const int width = bytesPerSample(copy.format);
    const int64_t planeBytes = int64_t(copy.frames) * (copy.splitStereo ? width : frameBytes(copy));
    if (copy.bigEndian) {
        toLittleEndian(copy.data, planeBytes, copy.format);
        if (copy.splitStereo)
            toLittleEndian(copy.dataRight, planeBytes, copy.format);
    }
    if (copy.splitStereo) {
        out.resize(size_t(planeBytes) * 2);
        for (int64_t i = 0; i < copy.frames; ++i) {
            std::memcpy(&out[size_t(i * 2 * width)], copy.data + i * width, size_t(width));
            std::memcpy(&out[size_t(i * 2 * width + width)], copy.dataRight + i * width, size_t(width));
        }
    } else {
        out.assign(copy.data, copy.data + planeBytes);
    }
    releaseSampleData(holder);
    return true;
}

void putParam(std::string& out, int& count, int32_t id, uint32_t value)
{
    put32(out, uint32_t(id));
    put32(out, value);
    ++count;
}

void writeZone(std::string& out, const Zone& z, int sampleNumber)
{
    std::string params;
    int n = 0;
    const auto i32 = [&](int32_t id, int32_t v, int32_t def) {
        if (v != def)
            putParam(params, n, id, uint32_t(v));
    };
    const auto f32 = [&](int32_t id, float v, float def) {
        if (floatBits(v) != floatBits(def))
            putParam(params, n, id, floatBits(v));
    };
    const auto pack = [](int16_t low, int16_t high) { return uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16; };
    i32(kStartOffset, z.startOffset, 0);
    i32(kEnd, z.end, 0);
    if (z.keyFadeIn || z.keyFadeOut)
        putParam(params, n, kKeyFades, pack(z.keyFadeIn, z.keyFadeOut));
    if (z.velFadeIn || z.velFadeOut)
        putParam(params, n, kVelFades, pack(z.velFadeIn, z.velFadeOut));
    i32(kModLfoToPitch, z.modLfoToPitch, 0);
    i32(kVibLfoToPitch, z.vibLfoToPitch, 0);
    i32(kModEnvToPitch, z.modEnvToPitch, 0);
    f32(kCutoff, z.cutoff, 20000.0f);
    f32(kResonance, z.resonance, 0.0f);
    f32(kLfoCutoffFactor, z.lfoCutoffFactor, 1.0f);
    f32(kLfoVolumeFactor, z.lfoVolumeFactor, 1.0f);
    f32(kFilterEnvRatio, z.filterEnvRatio, 1.0f);
    i32(kChorusSend, z.chorusSend, 0);
    i32(kReverbSend, z.reverbSend, 0);
    f32(kPanExact, z.panExact, 0.0f);
    f32(kModLfoDelay, z.modLfoDelay, 0.0f);
    f32(kModLfoFreq, z.modLfoFreq, 0.0f);
    f32(kVibLfoDelay, z.vibLfoDelay, 0.0f);
    f32(kVibLfoFreq, z.vibLfoFreq, 5.0f);
    f32(kFilterDelay, z.filterDelay, 0.0f);
    f32(kFilterAttack, z.filterAttack, 0.0f);
    f32(kFilterHold, z.filterHold, 0.0f);
    f32(kFilterDecay, z.filterDecay, 0.0f);
    f32(kFilterSustain, z.filterSustain, 1.0f);
    f32(kFilterRelease, z.filterRelease, 0.0f);
    f32(kAmpDelay, z.ampDelay, 0.0f);
    f32(kAmpAttack, z.ampAttack, 0.0f);
    f32(kAmpHold, z.ampHold, 0.0f);
    f32(kAmpDecay, z.ampDecay, 0.0f);
    f32(kAmpSustain, z.ampSustain, 1.0f);
    f32(kAmpRelease, z.ampRelease, 0.0f);
    i32(kSoundFont, z.soundFont, 0);
    f32(kKeyToFilterHold, z.keyToFilterHold, 0.0f);
    f32(kKeyToFilterDecay, z.keyToFilterDecay, 0.0f);
    f32(kKeyToAmpHold, z.keyToAmpHold, 0.0f);
    f32(kKeyToAmpDecay, z.keyToAmpDecay, 0.0f);
    // Stored linear, 1.0 is the neutral level.
    f32(kVolume, z.volume, 1.0f);
    i32(kCoarseTune, z.coarseTune, 0);
    f32(kFineTune, z.fineTune, 0.0f);
    i32(kKeyTrack, z.keyTrack, 100);
    i32(kKeyFadeInvert, z.keyFadeInvert, 0);
    i32(kVelFadeInvert, z.velFadeInvert, 0);
    i32(kSeqLength, z.seqLength, 0);
    i32(kPolyGroup, z.polyGroup, 0);
    i32(kPolyLimit, z.polyLimit, 0);
    i32(kKillMode, z.killMode, 0);
    i32(kFadeTime, z.fadeTimeMs, 0);
    i32(kSkipOnSilentRelease, z.skipOnSilentRelease, 0);

    putTag(out, "[ZN]");
    put32(out, uint32_t(24 + 8 * n));
    put32(out, uint32_t(n));
    put32(out, uint32_t(sampleNumber));
    const char fixed[8] = {char(z.keyLow), char(z.keyHigh), char(z.velLow), char(z.velHigh),
                           char(z.rootKey), char(z.loopMode), char(z.exclusiveGroup), 0};
    out.append(fixed, 8);
    put32(out, uint32_t(z.loopStart));
    put32(out, uint32_t(z.loopEnd));
    out += params;

    if (z.conditionCount > 0) {
        const int count = std::min(z.conditionCount, kMaxConditions);
        const uint32_t size = uint32_t((10 * count + 7) / 4 * 4);
        putTag(out, "DIMS");
        put32(out, size);
        put32(out, 10);
        out.append(reinterpret_cast<const char*>(z.conditions), size_t(10 * count));
        out.append(size - 4 - size_t(10 * count), '\0');
    }
}

} // namespace

// ------------------------------------------------------------------ plan

void BankExportPlan::addInstrument(const Instrument& instrument, bool renumber)
{
    for (int i = 0; i < instrument.presetCount; ++i) {
        const Preset& p = instrument.presets[i];
        const int position = int(presets.size());
        presets.push_back({&instrument, &p, renumber ? position / 128 : p.bank, renumber ? position % 128 : p.program,
                           renumber ? 0 : p.drumKit});
    }
    for (int i = 0; i < instrument.sampleCount; ++i)
        samples.push_back({&instrument, i});
}

void BankExportPlan::addPreset(const Instrument& instrument, int preset)
{
    if (preset < 0 || preset >= instrument.presetCount)
        return;
    const Preset& p = instrument.presets[preset];
    presets.push_back({&instrument, &p, p.bank, p.program, p.drumKit});
    std::vector<char> used(size_t(std::max(instrument.sampleCount, 0)), 0);
    for (int z = 0; z < p.zoneCount; ++z)
        if (p.zones[z].sampleIndex >= 0 && p.zones[z].sampleIndex < instrument.sampleCount)
            used[size_t(p.zones[z].sampleIndex)] = 1;
    for (int i = 0; i < instrument.sampleCount; ++i)
        if (used[size_t(i)])
            samples.push_back({&instrument, i});
}

int BankExportPlan::numberOf(const Instrument* from, int index) const
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].from == from && samples[i].index == index)
            return int(i);
    return -1;
}

std::string safeFileName(std::string name)
{
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || std::strchr("\"*/:<>?\\|", c))
            c = '#';
    return name;
}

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

// ----------------------------------------------------------------- writer

bool writeExportedBank(const BankExportPlan& plan, const std::string& bankPath, std::string& error,
                       int64_t dataFileLimit, void (*progress)(int, void*), void* progressContext)
{
    error.clear();
    std::map<std::pair<const Instrument*, int>, int> numbers;
    for (size_t i = 0; i < plan.samples.size(); ++i)
        numbers[{plan.samples[i].from, plan.samples[i].index}] = int(i);
    const auto numberOf = [&](const Instrument* from, int index) {
        const auto found = numbers.find({from, index});
        return found == numbers.end() ? -1 : found->second;
    };

    std::vector<PendingFile> files;
    const auto abandon = [&files]() {
        for (PendingFile& f : files)
            f.discard();
        return false;
    };
    // The data file names are made from the bank's; a folder name is taken
    // as it is, the file name made safe.
    const std::string folder = folderOf(bankPath).c_str();
    const std::string safeBank = folder + safeFileName(fileNameOf(bankPath).c_str());
    const auto startDataFile = [&]() {
        files.emplace_back();
        PendingFile& f = files.back();
        const int number = int(files.size()) - 1;
        std::string name = safeBank;
        const std::string e = extensionOf(safeBank).c_str();
        name.resize(name.size() - e.size());
        if (number > 0) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%02i", number);
            name += digits;
        }
        name += ".smpl";
        const std::string h = header("SMPL");
        return f.open(name, error) && f.write(h.data(), h.size(), error);
    };
    if (!startDataFile())
        return abandon();

    std::vector<DataPlacement> placed(plan.samples.size());
    std::vector<uint8_t> frames;
    static const char zeros[256] = {};
    for (size_t i = 0; i < plan.samples.size(); ++i) {
        const Instrument& from = *plan.samples[i].from;
        const Sample& s = from.samples[plan.samples[i].index];
        if (!exportedFrames(from, s, frames, error))
            return abandon();
        const std::string name = sampleNameOf(s);
        // Room for the 16-byte head, the name and its terminating zero.
        const int64_t head = (16 + int64_t(name.size()) + 1 + 127) / 128 * 128;
        const int64_t bytes = int64_t(frames.size());
        // A sample never spans two files; one larger than a file may be is
        // written alone in a file of its own.
        if (files.back().position > kHeaderBytes && files.back().position + head + bytes > dataFileLimit) {
            if (!finishDataFile(files.back(), error) || !startDataFile())
                return abandon();
        }
        PendingFile& f = files.back();
        const int64_t total = head + bytes;
        const int64_t padded = (f.position + total + 255) / 256 * 256 - f.position;
        std::string chunk;
        putTag(chunk, "SMPD");
        put32(chunk, uint32_t(padded - 8));
        put32(chunk, uint32_t(head));
        put32(chunk, uint32_t(bytes));
        chunk += name;
        chunk.resize(size_t(head), '\0');
        placed[i] = {int(files.size()) - 1, uint32_t(f.position + head), uint32_t(bytes)};
        if (!f.write(chunk.data(), chunk.size(), error) || !f.write(frames.data(), frames.size(), error))
            return abandon();
        for (int64_t left = padded - total; left > 0; left -= 256)
            if (!f.write(zeros, size_t(std::min<int64_t>(left, 256)), error))
                return abandon();
        if (progress)
            progress(int(int64_t(i + 1) * 1000 / int64_t(plan.samples.size())), progressContext);
    }
    if (!finishDataFile(files.back(), error))
        return abandon();

    // The bank: presets with their layers and zones, then the samples.
    std::string bank = header("BANK");
    int layerChunks = 0, zoneChunks = 0;
    for (const BankExportPlan::PresetEntry& entry : plan.presets) {
        const Preset& p = *entry.preset;
        int layers = p.zoneCount > 0 ? 1 : 0;
        for (int z = 1; z < p.zoneCount; ++z)
            layers += p.zones[z].layer != p.zones[z - 1].layer;
        if (p.zoneCount > 0 && p.zones[0].layer != 1)
            ++layers;
        putTag(bank, "[PR]");
        put32(bank, 16);
        put32(bank, 0);
        put32(bank, uint32_t(layers));
        put32(bank, uint32_t(p.zoneCount));
        const char fixed[4] = {char(entry.bank & 0xff), char((entry.bank >> 8) & 0xff), char(entry.program),
                               char(entry.drumKit)};
        bank.append(fixed, 4);
        putName(bank, p.name);
        // The first layer's zones follow the preset's name; every change of
        // layer starts an "[LR]" carrying the layer's number.
        int layer = 1;
        for (int z = 0; z < p.zoneCount; ++z) {
            const Zone& zone = p.zones[z];
            if (zone.layer != layer) {
                layer = zone.layer;
                putTag(bank, "[LR]");
                put32(bank, 8);
                put32(bank, 0);
                const char b[4] = {char(layer), 0, 0, 0};
                bank.append(b, 4);
                char name[32];
                std::snprintf(name, sizeof name, "Layer %i", layer);
                putName(bank, name);
                ++layerChunks;
            }
            writeZone(bank, zone, numberOf(entry.from, zone.sampleIndex));
            ++zoneChunks;
        }
    }
    for (size_t i = 0; i < plan.samples.size(); ++i) {
        const Instrument& from = *plan.samples[i].from;
        const Sample& s = from.samples[plan.samples[i].index];
        const int linked = s.linkedSample > 0 ? numberOf(&from, s.linkedSample - 1) + 1 : 0;
        putTag(bank, "[SL]");
        put32(bank, 40);
        put32(bank, 0);
        const char fixed[4] = {char(s.channels), char(s.format), 0, char(s.loopOn ? 1 : 0)};
        bank.append(fixed, 4);
        put32(bank, uint32_t(placed[i].file));
        put32(bank, placed[i].offset);
        put32(bank, placed[i].bytes);
        put32(bank, floatBits(s.sampleRate));
        put32(bank, floatBits(s.tuneCents));
        put32(bank, uint32_t(s.loopStart));
        put32(bank, uint32_t(s.loopEnd));
        put32(bank, uint32_t(linked));
        putName(bank, sampleNameOf(s));
    }
    set32(bank, 4, uint32_t(bank.size() - 8));
    set32(bank, 32, uint32_t(plan.presets.size()));
    set32(bank, 36, uint32_t(layerChunks));
    set32(bank, 40, uint32_t(zoneChunks));
    set32(bank, 44, uint32_t(plan.samples.size()));

    files.emplace_back();
    PendingFile& bankFile = files.back();
    if (!bankFile.open(bankPath, error) || !bankFile.write(bank.data(), bank.size(), error) || !bankFile.close(error))
        return abandon();

    // Everything is whole: into place, data first, the bank last.
    for (PendingFile& f : files) {
        if (std::rename(f.temporary.c_str(), f.path.c_str()) != 0) {
            error = f.path + ": cannot put the file in place: " + std::strerror(errno);
            return abandon();
        }
        f.temporary.clear();
    }
    return true;
}

// ----------------------------------------------------------------- reader

namespace {

// Where a "FILE" chunk leads, when that is inside the bank's folder.
std::string fileInsideFolder(const std::string& folder, std::string_view name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string native = toNativePath(name);
    if (native.empty() || native.find('\0') != std::string::npos)
        return {};
    const fs::path base = fs::weakly_canonical(fs::path(folder.empty() ? "." : folder), ec);
    if (ec)
        return {};
    const fs::path given(native);
    const fs::path target = fs::weakly_canonical(given.is_absolute() ? given : base / given, ec);
    if (ec)
        return {};
    const auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (mismatch.first != base.end())
        return {};
    return target.string();
}

struct ReadSample {
    Sample record{};
    bool valid = false;
};

} // namespace

bool readExportedBank(const std::string& path, Instrument& out, int wanted, const AdvImportOptions& options)
{
    BinaryFile file(path);
    if (!file.isOpen() || file.size() < kHeaderBytes || file.size() > kMaxBankBytes)
        return false;
    std::vector<uint8_t> bytes(size_t(file.size()));
    if (file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
        return false;
    const ByteView w(bytes);
    if (!w.is(0, "RIFF") || !w.is(8, "KORVBANK"))
        return false;
    const std::string folder = folderOf(path).c_str();

    struct ReadPreset {
        Preset preset{};
        std::vector<Zone> zones;
    };
    std::vector<ReadPreset> presets;
    std::vector<ReadSample> samples;
    enum { kNoName, kPresetName, kLayerName, kSampleName } nameFor = kNoName;
    int presetIndex = -1;
    bool taking = false;
    int layer = 1;
    Zone* lastZone = nullptr; // of a taken preset, for its "DIMS"
    std::unordered_map<std::string, int64_t> dataFileSizes;
    const auto dataFileSize = [&dataFileSizes](const std::string& p) {
        const auto found = dataFileSizes.find(p);
        if (found != dataFileSizes.end())
            return found->second;
        struct stat info {};
        const int64_t size = ::stat(p.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : -1;
        dataFileSizes[p] = size;
        return size;
    };

    size_t offset = 20 + size_t(w.u32le(16));
    while (offset + 8 <= bytes.size() && offset >= 20) {
        const uint32_t size = w.u32le(offset + 4);
        if (size > bytes.size() - offset - 8)
            break; // a chunk that runs past the end: the file is cut short
        const size_t payload = offset + 8;
        const size_t next = payload + size;
        const auto is = [&w, offset](const char* t) { return w.is(int64_t(offset), t); };

        if (is("[PR]") && size >= 16) {
            ++presetIndex;
            taking = wanted < 0 || presetIndex == wanted;
            layer = 1;
            lastZone = nullptr;
            nameFor = taking ? kPresetName : kNoName;
            if (taking) {
                presets.emplace_back();
                Preset& p = presets.back().preset;
                p.bank = w.u16le(payload + 12);
                p.program = w.u8(payload + 14) & 127;
                p.drumKit = w.u8(payload + 15);
            }
        } else if (is("[LR]") && size >= 8) {
            layer = w.u8(payload + 4);
            nameFor = kLayerName;
        } else if (is("[ZN]") && size >= 24) {
            nameFor = kNoName;
            lastZone = nullptr;
            if (taking) {
                Zone z;
                setZoneDefaults(z);
                z.vibLfoFreq = 5.0f;
                z.layer = layer;
                const uint32_t n = std::min<uint32_t>(w.u32le(payload), (size - 24) / 8);
                z.sampleIndex = int(std::min<uint32_t>(w.u32le(payload + 4), 0x7fffffff));
                z.keyLow = w.u8(payload + 8) & 127;
                z.keyHigh = w.u8(payload + 9) & 127;
                z.velLow = w.u8(payload + 10) & 127;
                z.velHigh = w.u8(payload + 11) & 127;
                z.rootKey = w.u8(payload + 12) & 127;
                z.loopMode = w.u8(payload + 13) <= kLoopKind6 ? w.u8(payload + 13) : 0;
                z.exclusiveGroup = w.u8(payload + 14);
                z.loopStart = int32_t(w.u32le(payload + 16));
                z.loopEnd = int32_t(w.u32le(payload + 20));
                for (uint32_t k = 0; k < n; ++k) {
                    const int32_t id = int32_t(w.u32le(payload + 24 + 8 * k));
                    const uint32_t v = w.u32le(payload + 28 + 8 * k);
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
                    case kSoundFont: z.soundFont = iv ? 1 : 0; break;
                    case kKeyToFilterHold: z.keyToFilterHold = std::clamp(fv, -1200.0f, 1200.0f); break;
                    case kKeyToFilterDecay: z.keyToFilterDecay = std::clamp(fv, -1200.0f, 1200.0f); break;
                    case kKeyToAmpHold: z.keyToAmpHold = std::clamp(fv, -1200.0f, 1200.0f); break;
                    case kKeyToAmpDecay: z.keyToAmpDecay = std::clamp(fv, -1200.0f, 1200.0f); break;
                    default: break;
                    }
                }
                z.pan = int16_t(std::lround(z.panExact));
                bool keep = true;
                if (options.VelOverride) {
                    z.velLow = int16_t(std::max<int>(z.velLow, options.VelL));
                    z.velHigh = int16_t(std::min<int>(z.velHigh, options.VelH));
                    keep = z.velHigh >= z.velLow;
                    if (z.velLow == options.VelL)
                        z.velLow = 0;
                    if (z.velHigh == options.VelH)
                        z.velHigh = 127;
                }
                if (keep && options.KeyOverride) {
                    z.keyLow = int16_t(std::max<int>(z.keyLow, options.KeyL));
                    z.keyHigh = int16_t(std::min<int>(z.keyHigh, options.KeyH));
                    keep = z.keyHigh >= z.keyLow;
                }
                if (keep && presets.back().zones.size() < 1000000) {
                    presets.back().zones.push_back(z);
                    lastZone = &presets.back().zones.back();
                }
            }
        } else if (is("DIMS") && size >= 4) {
            if (lastZone) {
                Zone& z = *lastZone;
                Preset& preset = presets.back().preset;
                z.conditionCount = int(std::min<uint32_t>((size - 4) / 10, kMaxConditions));
                w.copy(int64_t(payload) + 4, z.conditions, size_t(z.conditionCount) * 10);
                // The preset learns what its zones react to, as a freshly
                // imported one does.
                applyZoneConditions(preset, z);
            }
            lastZone = nullptr;
        } else if (is("[SL]") && size >= 40) {
            nameFor = kSampleName;
            lastZone = nullptr;
            if (samples.size() >= 1000000)
                break;
            samples.emplace_back();
            ReadSample& r = samples.back();
            Sample& s = r.record;
            const int channels = w.u8(payload + 4) ? w.u8(payload + 4) : 1;
            const int format = w.u8(payload + 5) ? w.u8(payload + 5) : 16;
            const uint32_t fileNumber = w.u32le(payload + 8);
            s.channels = int16_t(channels);
            s.format = int16_t(format);
            s.bigEndian = w.u8(payload + 6) ? 1 : 0;
            s.loopOn = w.u8(payload + 7) ? 1 : 0;
            s.fileOffset = w.u32le(payload + 12);
            const uint32_t dataBytes = w.u32le(payload + 16);
            const float rate = bitsFloat(w.u32le(payload + 20));
            s.sampleRate = std::isfinite(rate) && rate >= 10.0f ? std::min(rate, 1e7f) : 10.0f;
            const float tune = bitsFloat(w.u32le(payload + 24));
            s.tuneCents = std::isfinite(tune) ? tune : 0.0f;
            s.loopStart = int32_t(w.u32le(payload + 28));
            s.loopEnd = int32_t(w.u32le(payload + 32));
            s.linkedSample = int32_t(w.u32le(payload + 36));
            s.exportIndex = -1;
            s.importPartner = -1;
            s.ownFile = 1;
            s.dataFile = fileNumber <= 9999 ? dataFileOf(path, int(fileNumber)).c_str() : "";
            r.valid = knownFormat(format) && channels <= 2 && fileNumber <= 9999;
            if (r.valid) {
                int64_t frames = int64_t(dataBytes) / bytesPerSample(format) / channels;
                // The frames are where the data file really has them.
                const int64_t size = dataFileSize(s.dataFile.c_str());
                if (size >= 0)
                    frames = std::min<int64_t>(frames, std::max<int64_t>(size - int64_t(s.fileOffset), 0)
                                                           / bytesPerSample(format) / channels);
                s.frames = s.sourceFrames = s.residentFrames = int32_t(std::min<int64_t>(frames, 0x7fffffff));
            }
        } else if (is("NAME")) {
            const std::string name = w.text(int64_t(payload), std::min<size_t>(size, kMaxNameRead));
            if (nameFor == kPresetName) {
                std::snprintf(presets.back().preset.name, kMaxPresetName + 1, "%s", name.c_str());
            } else if (nameFor == kSampleName) {
                samples.back().record.name = name.c_str();
            }
        } else if (is("FILE")) {
            if (nameFor == kSampleName && !samples.empty()) {
                const std::string name = w.text(int64_t(payload), std::min<size_t>(size, kMaxNameRead));
                const std::string inside = fileInsideFolder(folder, name);
                if (inside.empty()) {
                    samples.back().valid = false;
                } else {
                    samples.back().record.dataFile = inside.c_str();
                    const int64_t fileBytes = dataFileSize(inside);
                    Sample& s = samples.back().record;
                    if (fileBytes >= 0 && samples.back().valid) {
                        const int64_t frames = std::max<int64_t>(fileBytes - int64_t(s.fileOffset), 0)
                            / bytesPerSample(s.format) / s.channels;
                        s.frames = s.sourceFrames = s.residentFrames =
                            int32_t(std::min<int64_t>({frames, int64_t(s.frames)}));
                    }
                }
            }
        }
        offset = next;
    }

    // Samples that are refused or never played go; zones follow the
    // remaining ones.
    std::vector<int> newIndex(samples.size(), -1);
    std::vector<char> played(samples.size(), 0);
    for (const ReadPreset& p : presets)
        for (const Zone& z : p.zones)
            if (z.sampleIndex >= 0 && size_t(z.sampleIndex) < samples.size() && samples[size_t(z.sampleIndex)].valid)
                played[size_t(z.sampleIndex)] = 1;
    int kept = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].valid && (wanted < 0 || played[i]))
            newIndex[i] = kept++;

    out.presetCount = int(presets.size());
    out.presets = out.presetCount ? new Preset[size_t(out.presetCount)]() : nullptr;
    for (size_t i = 0; i < presets.size(); ++i) {
        Preset& p = out.presets[i];
        p = presets[i].preset;
        std::vector<Zone> zones;
        for (Zone& z : presets[i].zones) {
            if (z.sampleIndex < 0 || size_t(z.sampleIndex) >= samples.size() || newIndex[size_t(z.sampleIndex)] < 0)
                continue;
            z.sampleIndex = newIndex[size_t(z.sampleIndex)];
            zones.push_back(z);
        }
        p.zoneCount = int(zones.size());
        p.zones = p.zoneCount ? new Zone[zones.size()]() : nullptr;
        std::copy(zones.begin(), zones.end(), p.zones);
    }
    out.sampleCount = kept;
    out.samples = kept ? new Sample[size_t(kept)]() : nullptr;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (newIndex[i] < 0)
            continue;
        Sample& s = out.samples[newIndex[i]];
        s = samples[i].record;
        const int64_t link = int64_t(s.linkedSample) - 1; // any stored value, the lowest too
        s.linkedSample = link >= 0 && uint64_t(link) < samples.size() && newIndex[size_t(link)] >= 0
            ? newIndex[size_t(link)] + 1
            : 0;
    }
    return true;
}

std::vector<ExportedPresetEntry> listExportedPresets(const std::string& path)
{
    std::vector<ExportedPresetEntry> list;
    BinaryFile file(path);
    if (!file.isOpen() || file.size() < kHeaderBytes || file.size() > kMaxBankBytes)
        return list;
    std::vector<uint8_t> bytes(size_t(file.size()));
    if (file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
        return list;
    const ByteView w(bytes);
    if (!w.is(0, "RIFF") || !w.is(8, "KORVBANK"))
        return list;
    bool named = true;
    size_t offset = 20 + size_t(w.u32le(16));
    while (offset + 8 <= bytes.size() && offset >= 20) {
        const uint32_t size = w.u32le(offset + 4);
        if (size > bytes.size() - offset - 8)
            break;
        const size_t payload = offset + 8;
        if (w.is(int64_t(offset), "[PR]") && size >= 16) {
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
    std::stable_sort(list.begin(), list.end(), [](const ExportedPresetEntry& a, const ExportedPresetEntry& b) {
        return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
    });
    return list;
}

} // namespace tv
