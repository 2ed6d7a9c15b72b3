// Writing an exported bank: the data files first, then the bank, every one
// under a temporary name until all are whole.
#include "import/bank/ExportedBank.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "import/bank/BankLayout.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"
#include "util/Path.h"
#include "util/ReplaceFile.h"

namespace tv {

using namespace bankfile;

namespace {

// Appends v as four bytes, lowest first, so 0x12345678 becomes 78 56 34 12; sizes, counts and
// values in the files are written this way.
void put32(std::string& out, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

// Appends exactly four characters and no terminator, so every tag passed must be at least four
// characters long.
void putTag(std::string& out, const char* tag)
{
    out.append(tag, 4);
}

// Overwrites four bytes at `at` in put32's order, to fill in sizes and counts once what follows
// them is known; at + 3 must already lie inside out.
void set32(std::string& out, size_t at, uint32_t v)
{
    out[at] = char(v);
    out[at + 1] = char(v >> 8);
    out[at + 2] = char(v >> 16);
    out[at + 3] = char(v >> 24);
}

// Starts a file image: "RIFF" with a zero size, "KORV", the kind and kHeaderValue, then zeros up
// to kHeaderBytes. The zero size is filled in later, by finishDataFile for a data file and by
// set32 for the bank.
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
    // The name is cut to kMaxNameRead characters before padding.
    name = name.substr(0, std::min<size_t>(name.size(), kMaxNameRead));
    // Adding 4 before rounding down always leaves at least one zero after the name: 5 characters
    // take 8 bytes, 8 take 12, and anything under 60 is raised to 64.
    const size_t padded = std::max<size_t>(64, (name.size() + 4) / 4 * 4);
    putTag(out, "NAME");
    put32(out, uint32_t(padded));
    out.append(name);
    out.append(padded - name.size(), '\0');
}

std::string sampleNameOf(const Sample& s)
{
    // Taken through c_str, so the name ends at its first zero character.
    std::string name = s.name.c_str();
    // Only a two-channel sample loses a trailing "(L)" or "(R)", so "Piano(L)" is written as
    // "Piano"; a mono sample keeps its name whole.
    if (s.channels == 2 && name.size() >= 3) {
        const std::string_view tail = std::string_view(name).substr(name.size() - 3);
        if (tail == "(L)" || tail == "(R)")
            name.resize(name.size() - 3);
    }
    return name;
}

// A file being written under a temporary name beside where it will go.
struct PendingFile {
    // path is the name the file gets at the end; temporary is the one it is written under until
    // then.
    std::string path, temporary;
    int fd = -1;
    // Counts the bytes put out by write only; writeAt changes neither it nor the file offset.
    int64_t position = 0;

    bool open(const std::string& target, std::string& error)
    {
        path = target;
        temporary = temporaryNameFor(target);
        // O_EXCL makes the open fail when a file of the temporary name already exists, rather than
        // writing into it.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            error = target + ": cannot write in its folder: " + std::strerror(errno);
        return fd >= 0;
    }
    bool write(const void* data, size_t bytes, std::string& error)
    {
        const auto* at = static_cast<const char*>(data);
        // Loops until every byte is out: an interrupted call is retried, a short write goes on
        // from where it stopped, and a call that writes nothing is an error reported as EIO.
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
        // One positioned write; anything short of all the bytes is a failure.
        if (::pwrite(fd, data, bytes, offset) != ssize_t(bytes)) {
            error = path + ": cannot write: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool close(std::string& error)
    {
        // fd is reset even when close fails, so a later discard does not close it again; with no
        // open descriptor this succeeds.
        const int result = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        if (result != 0)
            error = path + ": cannot write: " + std::strerror(errno);
        return result == 0;
    }
    void discard()
    {
        // Closes an open descriptor and removes the temporary; once a file is renamed into place
        // its temporary name is cleared, so discard leaves it alone.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!temporary.empty())
            ::unlink(temporary.c_str());
    }
};

// Where a sample's frames went: the data file's number, the byte offset of the frames in it and
// their length, as the bank's [SL] chunk records them.
struct DataPlacement {
    int file = 0;
    uint32_t offset = 0, bytes = 0;
};

bool finishDataFile(PendingFile& f, std::string& error)
{
    uint8_t size[4];
    // The RIFF size is the file length less the 8 bytes of tag and size, so a data file of 4096
    // bytes gets 4088; it is patched through writeAt before the file is closed.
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
    // Cleared first, so a sample without frames gives an empty result and success.
    out.clear();
    if (source.frames <= 0)
        return true;
    // The copy's buffer pointers are nulled so the loader fills new buffers and leaves the
    // source's own untouched; residentFrames is set to the whole length and must still be that
    // after loading, so a partial load counts as a failure.
    Sample copy{};
    copySample(copy, source);
    copy.block = copy.blockRight = copy.data = copy.dataRight = nullptr;
    copy.xfadeData = copy.xfadeDataRight = nullptr;
    copy.streamFile = 0;
    copy.residentFrames = copy.frames;
    // A one-sample instrument around the copy, so releaseSampleData frees exactly the buffers
    // loaded here, on failure as on success.
    Instrument holder{};
    holder.samples = &copy;
    holder.sampleCount = 1;
    const bool loaded = loadSampleData(from.path, copy);
    if (!loaded || copy.residentFrames != copy.frames) {
        releaseSampleData(holder);
        // The message names the sample's own data file when it has one, else the instrument's
        // path.
        error = std::string(source.dataFile.empty() ? from.path : source.dataFile.c_str())
            + ": cannot read the frames of sample \"" + source.name.c_str() + "\"";
        return false;
    }
    const int width = bytesPerSample(copy.format);
    // The bytes of one plane: one sample width per frame for split stereo, else the full frame.
    // 1000 frames of 16-bit split stereo give 2000 bytes a plane and 4000 in out.
    const int64_t planeBytes = int64_t(copy.frames) * (copy.splitStereo ? width : frameBytes(copy));
    if (copy.bigEndian) {
        // Big-endian frames are turned in place in the copy, both planes when split.
        toLittleEndian(copy.data, planeBytes, copy.format);
        if (copy.splitStereo)
            toLittleEndian(copy.dataRight, planeBytes, copy.format);
    }
    if (copy.splitStereo) {
        out.resize(size_t(planeBytes) * 2);
        // Frame i's left sample goes to byte 2 * i * width and its right sample right after it, so
        // with width 2 frame 3 fills bytes 12 to 15.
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
    // Appends one id and value pair and counts it, so the zone chunk can state how many follow.
    put32(out, uint32_t(id));
    put32(out, value);
    ++count;
}

void writeZone(std::string& out, const Zone& z, int sampleNumber)
{
    // The parameters are built apart, because the chunk's size and count must be written before
    // them.
    std::string params;
    int n = 0;
    // A parameter equal to its default is left out; integers compare by value, floats by their
    // bits, so -0.0 differs from 0.0 and is written.
    const auto i32 = [&](int32_t id, int32_t v, int32_t def) {
        if (v != def)
            putParam(params, n, id, uint32_t(v));
    };
    const auto f32 = [&](int32_t id, float v, float def) {
        if (floatBits(v) != floatBits(def))
            putParam(params, n, id, floatBits(v));
    };
    // Low goes in the lower 16 bits, high in the upper: low -1 and high 2 give 0x0002FFFF.
    const auto pack = [](int16_t low, int16_t high) { return uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16; };
    i32(kStartOffset, z.startOffset, 0);
    i32(kEnd, z.end, 0);
    // Both fades of a range go as one packed pair when either is nonzero.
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
    // 24 bytes of fixed fields (count, sample number, eight bytes, loop start and end) plus 8 per
    // parameter; the DIMS chunk after it is a chunk of its own and not counted here.
    put32(out, uint32_t(24 + 8 * n));
    put32(out, uint32_t(n));
    put32(out, uint32_t(sampleNumber));
    // Each of these is cut to one byte; the eighth byte is zero.
    const char fixed[8] = {char(z.keyLow), char(z.keyHigh), char(z.velLow), char(z.velHigh),
                           char(z.rootKey), char(z.loopMode), char(z.exclusiveGroup), 0};
    out.append(fixed, 8);
    put32(out, uint32_t(z.loopStart));
    put32(out, uint32_t(z.loopEnd));
    out += params;

    if (z.conditionCount > 0) {
        const int count = std::min(z.conditionCount, kMaxConditions);
        // The size covers the 4-byte entry width, ten bytes a condition and zeros to a multiple of
        // 4: one condition gives 16 with two zero bytes, two give 24, three give 36.
        const uint32_t size = uint32_t((10 * count + 7) / 4 * 4);
        putTag(out, "DIMS");
        put32(out, size);
        put32(out, 10);
        // The conditions' memory is copied as it lies, ten bytes each.
        out.append(reinterpret_cast<const char*>(z.conditions), size_t(10 * count));
        out.append(size - 4 - size_t(10 * count), '\0');
    }
}

} // namespace

// ------------------------------------------------------------------ plan

void BankExportPlan::addInstrument(const Instrument& instrument, bool renumber)
{
    // position counts every preset already in the plan, so renumbering goes on across instruments:
    // the preset at position 129 gets bank 1, program 1.
    for (int i = 0; i < instrument.presetCount; ++i) {
        const Preset& p = instrument.presets[i];
        const int position = int(presets.size());
        presets.push_back({&instrument, &p, renumber ? position / 128 : p.bank, renumber ? position % 128 : p.program,
                           renumber ? 0 : p.drumKit});
    }
    // Every sample is appended, whether or not a zone plays it.
    for (int i = 0; i < instrument.sampleCount; ++i)
        samples.push_back({&instrument, i});
}

void BankExportPlan::addPreset(const Instrument& instrument, int preset)
{
    // A preset number out of range adds nothing.
    if (preset < 0 || preset >= instrument.presetCount)
        return;
    const Preset& p = instrument.presets[preset];
    presets.push_back({&instrument, &p, p.bank, p.program, p.drumKit});
    // One flag per sample of the instrument; a zone whose sample index is out of range marks
    // nothing, and marked samples go in the instrument's sample order, not the zones' order.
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
    // Linear search; the first matching entry wins.
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].from == from && samples[i].index == index)
            return int(i);
    return -1;
}

std::string safeFileName(std::string name)
{
    // Bytes of 128 and above, as in UTF-8 sequences, are kept; a zero byte is caught by the < 32
    // test before strchr, which would also match its terminator.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || std::strchr("\"*/:<>?\\|", c))
            c = '#';
    return name;
}

// ----------------------------------------------------------------- writer

bool writeExportedBank(const BankExportPlan& plan, const std::string& bankPath, std::string& error,
                       int64_t dataFileLimit, void (*progress)(int, void*), void* progressContext)
{
    error.clear();
    // Sample numbers by instrument and index, built once so each zone's lookup is a map search;
    // when one pair occurs twice, the later position is kept.
    std::map<std::pair<const Instrument*, int>, int> numbers;
    for (size_t i = 0; i < plan.samples.size(); ++i)
        numbers[{plan.samples[i].from, plan.samples[i].index}] = int(i);
    const auto numberOf = [&](const Instrument* from, int index) {
        const auto found = numbers.find({from, index});
        return found == numbers.end() ? -1 : found->second;
    };

    // Every file begun, data files then the bank; abandon closes them, removes their temporaries
    // and returns false, so each failure can end with return abandon().
    std::vector<PendingFile> files;
    const auto abandon = [&files]() {
        for (PendingFile& f : files)
            f.discard();
        return false;
    };
    // The data file names are made from the bank's; a folder name is taken
    // as it is, the file name made safe.
    const std::string folder = folderOf(bankPath).c_str();
    // The data files go beside the bank; only the bank's file name is passed through safeFileName.
    const std::string safeBank = folder + safeFileName(fileNameOf(bankPath).c_str());
    const auto startDataFile = [&]() {
        files.emplace_back();
        PendingFile& f = files.back();
        // The file's number in the bank, counted from 0.
        const int number = int(files.size()) - 1;
        std::string name = safeBank;
        const std::string e = extensionOf(safeBank).c_str();
        // The bank's name less what extensionOf gives; file 0 adds no number, later ones "%02i",
        // so 1 adds "01" and 100 adds "100", then ".smpl".
        name.resize(name.size() - e.size());
        if (number > 0) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%02i", number);
            name += digits;
        }
        name += ".smpl";
        const std::string h = header("SMPL");
        // Each data file gets its header as soon as it opens, so position starts at kHeaderBytes.
        return f.open(name, error) && f.write(h.data(), h.size(), error);
    };
    if (!startDataFile())
        return abandon();

    std::vector<DataPlacement> placed(plan.samples.size());
    std::vector<uint8_t> frames;
    // Padding is always under 256 bytes, so one buffer of zeros covers it.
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
        // Padding makes the chunk end on a 256-byte offset in the file: at position 1000 with 300
        // bytes it would end at 1300, so it runs to 1536 and takes 536.
        const int64_t padded = (f.position + total + 255) / 256 * 256 - f.position;
        std::string chunk;
        putTag(chunk, "SMPD");
        // The size field counts everything after itself, padding included.
        put32(chunk, uint32_t(padded - 8));
        put32(chunk, uint32_t(head));
        put32(chunk, uint32_t(bytes));
        chunk += name;
        chunk.resize(size_t(head), '\0');
        // Recorded before the writes, while position is still the chunk's start, so the offset is
        // where the frames begin, right after the head.
        placed[i] = {int(files.size()) - 1, uint32_t(f.position + head), uint32_t(bytes)};
        if (!f.write(chunk.data(), chunk.size(), error) || !f.write(frames.data(), frames.size(), error))
            return abandon();
        for (int64_t left = padded - total; left > 0; left -= 256)
            if (!f.write(zeros, size_t(std::min<int64_t>(left, 256)), error))
                return abandon();
        // Scaled to 0..1000 by samples done: 3 of 8 gives 375 and the last sample gives 1000; with
        // no samples nothing is reported.
        if (progress)
            progress(int(int64_t(i + 1) * 1000 / int64_t(plan.samples.size())), progressContext);
    }
    // With no samples, one data file holding only its header is still written.
    if (!finishDataFile(files.back(), error))
        return abandon();

    // The bank: presets with their layers and zones, then the samples.
    std::string bank = header("BANK");
    int layerChunks = 0, zoneChunks = 0;
    for (const BankExportPlan::PresetEntry& entry : plan.presets) {
        const Preset& p = *entry.preset;
        // One more than the [LR] chunks written below: each change of layer between zones adds
        // one, and a first zone not on layer 1 adds one for the empty layer 1 before it. Layers
        // 1,1,2,2 give 2; 2,3 give 3; no zones give 0.
        int layers = p.zoneCount > 0 ? 1 : 0;
        for (int z = 1; z < p.zoneCount; ++z)
            layers += p.zones[z].layer != p.zones[z - 1].layer;
        if (p.zoneCount > 0 && p.zones[0].layer != 1)
            ++layers;
        putTag(bank, "[PR]");
        // 16 bytes: a zero, the layer and zone counts, and four bytes of bank, program and drum
        // kit; the name follows as a chunk of its own.
        put32(bank, 16);
        put32(bank, 0);
        put32(bank, uint32_t(layers));
        put32(bank, uint32_t(p.zoneCount));
        // The bank takes two bytes, low first; program and drum kit are cut to one byte.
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
            // A zone whose sample is not in the plan gets -1, stored as 0xFFFFFFFF.
            writeZone(bank, zone, numberOf(entry.from, zone.sampleIndex));
            ++zoneChunks;
        }
    }
    for (size_t i = 0; i < plan.samples.size(); ++i) {
        const Instrument& from = *plan.samples[i].from;
        const Sample& s = from.samples[plan.samples[i].index];
        // linkedSample counts from 1, with 0 for none, and keeps that form: linked sample 5 is
        // instrument sample 4, and if that got export number 2 the bank stores 3. A partner not
        // exported gives -1 + 1, so 0.
        const int linked = s.linkedSample > 0 ? numberOf(&from, s.linkedSample - 1) + 1 : 0;
        putTag(bank, "[SL]");
        // 40 bytes: a zero, four bytes of channels, format and loop flag, and eight 4-byte fields.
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
    // The RIFF size and the counts at offsets 32 to 44 are known only now.
    set32(bank, 4, uint32_t(bank.size() - 8));
    set32(bank, 32, uint32_t(plan.presets.size()));
    set32(bank, 36, uint32_t(layerChunks));
    set32(bank, 40, uint32_t(zoneChunks));
    set32(bank, 44, uint32_t(plan.samples.size()));

    // The bank also goes under a temporary name and into files, so a failure removes it along with
    // the data files.
    files.emplace_back();
    PendingFile& bankFile = files.back();
    if (!bankFile.open(bankPath, error) || !bankFile.write(bank.data(), bank.size(), error) || !bankFile.close(error))
        return abandon();

    // Everything is whole: into place, data first, the bank last.
    for (PendingFile& f : files) {
        // Files are renamed in the order they were begun, which puts the bank last; each renamed
        // file has its temporary cleared so abandon no longer removes it.
        if (std::rename(f.temporary.c_str(), f.path.c_str()) != 0) {
            error = f.path + ": cannot put the file in place: " + std::strerror(errno);
            return abandon();
        }
        f.temporary.clear();
    }
    return true;
}

} // namespace tv
