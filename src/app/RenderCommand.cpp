/*
 * Renders a MIDI song through the instrument linked into the program and writes it as a WAV or
 * RF64 file. renderCommand parses the arguments, checks every input and output path, then creates
 * the plug-in host, restores an optional bank, loads the parts and can save the result as a bank.
 * renderSong then runs blocks until the song and its tail end: EventScheduler turns the song's
 * timed events into per-block MIDI events, EventList hands them over in the VstEvents layout, and
 * OutputFile gathers the audio under a temporary name. StopOnSignals turns SIGINT, SIGTERM and
 * SIGHUP into a flag the render loop polls, so an interrupted render leaves no output file.
 */
#include "app/RenderCommand.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/TerminalProgress.h"
#include "core/Sampler.h"
#include "import/LoadIntoPart.h"
#include "engine/Engine.h"
#include "host/PluginHost.h"
#include "import/Recognition.h"
#include "samples/LoadPipeline.h"
#include "samples/SampleStore.h"
#include "state/Multi.h"
#include "util/BinaryFile.h"
#include "util/ReplaceFile.h"

namespace tv {

using namespace vst2;

namespace {

// Longer songs are taken for damaged files rather than rendered for days.
constexpr double kMaxSongSeconds = 24 * 3600.0;
// Also the upper bound parseRenderOptions gives --tail, matching the "seconds from 0 to 3600"
// message.
constexpr double kMaxTailSeconds = 3600.0;

// Set only by the signal handler; renderSong polls it once per block, and renderCommand reads it
// again to pick exit code 130 instead of 1.
volatile std::sig_atomic_t gStopRequested = 0;

void requestStop(int)
{
    gStopRequested = 1;
}

// Printed on stdout for --help and on stderr after any argument error.
const char* kUsage =
    "usage: tarvidonix render [options] SONG.mid -o OUT.wav\n"
    "  --part N=FILE[:PRESET]  load FILE into part N (1..16): the whole file, or the preset with that\n"
    "                          0-based position in the file (not the sorted order `tarvidonix presets`\n"
    "                          prints); may be repeated\n"
    "  --gm FILE               play a General MIDI song with one sound font: FILE whole in part 1,\n"
    "                          parts 2 to 16 sharing it, every channel starting on program 1\n"
    "  --rate HZ               sample rate (44100)\n"
    "  --block FRAMES          frames per audio block, a multiple of 8 (256)\n"
    "  --quality Q             resampling: normal, medium or high (medium)\n"
    "  --workers N             threads sharing each block, this one included: 0, 2, 4 or 8 (0)\n"
    "  --tail SECONDS          after the song, render until every voice has ended, at most this long (2)\n"
    "  --format F              s16, s24 or f32 (f32)\n"
    "  --all-outputs           write every output channel, not only the main pair\n"
    "  --stream                play samples from disk, holding only their start in memory (100 ms)\n"
    "  --preload MS            streaming, with this many milliseconds of every sample held in memory\n"
    "  --stats                 print one JSON line of measurements on stdout\n"
    "  --bank FILE             restore a saved bank (the instrument's whole state) first; --part options\n"
    "                          then load over it, and its resampling setting stands unless --quality is given;\n"
    "                          a multi (.spf) or bundle (.sbn) finds files that moved in its folder, and an\n"
    "                          exported bank (.bank) plays whole in part 1\n"
    "  --save-bank FILE        after loading, save the instrument's whole state as a bank\n";

// Options the other options' parser does not see.
struct BankFiles {
    // Paths of --bank and --save-bank; an empty string means the option was not given.
    std::string load, save;
    // Without --quality, a restored bank keeps its own resampling setting.
    bool qualityGiven = false;
};

bool optionTakesValue(const std::string& a)
{
    // Both takeBankFiles and parseRenderOptions use this to step over an option's value; an option
    // with a value that is missing here would have that value taken for the song name.
    return a == "--part" || a == "--gm" || a == "--rate" || a == "--block" || a == "--quality" || a == "--workers" || a == "--tail"
        || a == "--format" || a == "-o" || a == "--output" || a == "--preload";
}

bool allDigits(std::string_view text)
{
    // An empty string is refused, so "--part =x" fails here rather than reading as 0.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parseInt(std::string_view text, int low, int high, int& value)
{
    // At most 9 digits keeps atoi inside int: 999999999 is the largest text that passes, so no
    // overflow reaches the range check.
    if (!allDigits(text) || text.size() > 9)
        return false;
    const int v = std::atoi(std::string(text).c_str());
    if (v < low || v > high)
        return false;
    value = v;
    return true;
}

bool parseSeconds(const std::string& text, double high, double& value)
{
    // Only digits and dots pass, so signs, exponents, "inf" and "nan" are refused before strtod
    // sees them.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // A second dot leaves strtod stopping early, e.g. "1.2.3" ends after "1.2", and the end check
    // refuses it.
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v > high)
        return false;
    value = v;
    return true;
}

// Refuses what cannot be read before anything is loaded, so that a typing
// error costs no loading time. Opened without waiting, in case it is a pipe.
bool checkInputFile(const std::string& path, std::string& error)
{
    // Only the file type is checked here; nothing is read and the descriptor is closed at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Folders, devices and pipes fail here, even when they opened.
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        error = path + ": not a regular file";
        return false;
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    // "song.wav" gives ".", "/song.wav" gives "/", and "out/mix/song.wav" gives "out/mix".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

double cpuSeconds()
{
    timespec t{};
    // CPU time of the whole process, so time spent in worker threads counts too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A whole saved state goes in and out through the state chunk, as with any
// host. Loading one file into a part, the settings a user makes in the
// instrument's own window, and watching its voices and load results have no
// plug-in call, so for them the renderer reaches the linked instance itself.
Sampler& samplerBehind(PluginHost& host)
{
    // Every sampler access in this file goes through here, so a host without the linked instrument
    // stops the program rather than dereferencing null.
    if (!host.sampler())
        std::abort(); // the renderer's host always makes the linked instrument
    return *host.sampler();
}

int activeVoices(Sampler& instance, bool streamedOnly = false)
{
    const Engine& engine = *instance.engine();
    int count = 0;
    // Scans every one of the kVoiceSlots slots; with streamedOnly set, only active voices that
    // play from disk are counted.
    for (int i = 0; i < kVoiceSlots; ++i)
        count += engine.voices[i].active != 0 && (!streamedOnly || engine.voices[i].streamed);
    return count;
}

// The VstEvents layout with room for any number of event pointers.
class EventList {
public:
    const VstEvents* fill(const std::vector<VstMidiEvent>& events)
    {
        // The layout is an int32 count and a reserved word, then the pointer array; the count is
        // copied into the first word, which fill has zeroed along with the reserved one.
        static_assert(offsetof(VstEvents, events) == 2 * sizeof(intptr_t));
        words_.assign(2 + events.size(), 0);
        const int32_t count = int32_t(events.size());
        std::memcpy(words_.data(), &count, sizeof count);
        for (size_t i = 0; i < events.size(); ++i)
            words_[2 + i] = reinterpret_cast<intptr_t>(&events[i]);
        return reinterpret_cast<const VstEvents*>(words_.data());
    }

private:
    // Reused between calls so that blocks with events cost no new allocation once it has grown.
    std::vector<intptr_t> words_;
};

// The output under a temporary name beside the final one, renamed into
// place only when complete; removed if that never happens.
class OutputFile {
public:
    ~OutputFile()
    {
        // On any path that did not commit: the libsndfile handle first, then the descriptor, then
        // the half-written temporary file.
        if (sound_)
            sf_close(sound_);
        if (fd_ >= 0)
            ::close(fd_);
        // Empty when open never created the file or commit renamed it, so nothing that is not ours
        // gets unlinked.
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
    }

    // `maxFrames` decides between WAV and RF64, for files that may pass the
    // 4 GB a WAV file can hold.
    bool open(const std::string& path, const RenderOptions& options, int channels, int64_t maxFrames,
              std::string& error)
    {
        final_ = path;
        temporary_ = temporaryNameFor(path);
        // O_EXCL refuses an existing file of that name instead of writing into it; 0666 is still
        // reduced by the umask.
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error = path + ": cannot write in its folder: " + std::strerror(errno);
            // Cleared so the destructor does not unlink a file this object did not create.
            temporary_.clear();
            return false;
        }
        SF_INFO info{};
        info.samplerate = options.rate;
        info.channels = channels;
        const int bytesPerSample = options.format == OutputFormat::S16 ? 2 : options.format == OutputFormat::S24 ? 3 : 4;
        // For example two f32 channels take 8 bytes a frame, so past about 536.7 million frames,
        // some 3.1 hours at 48000 Hz, the file becomes RF64; the margin of 1 MB leaves room for
        // the headers.
        const bool large = maxFrames * channels * bytesPerSample > (int64_t(1) << 32) - (int64_t(1) << 20);
        // Readers expect the extensible header on more than two channels.
        info.format = (large ? SF_FORMAT_RF64 : channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV)
            | (options.format == OutputFormat::S16   ? SF_FORMAT_PCM_16
               : options.format == OutputFormat::S24 ? SF_FORMAT_PCM_24
                                                     : SF_FORMAT_FLOAT);
        // SF_FALSE leaves the descriptor open when libsndfile closes, so commit can still fsync
        // it.
        sound_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
        if (!sound_) {
            error = path + ": cannot write: " + sf_strerror(nullptr);
            return false;
        }
        // Samples beyond full scale are clipped when written as integers instead of wrapping
        // round.
        sf_command(sound_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The peak chunk libsndfile adds to float files holds the time it
        // was written: without it, the same render gives the same bytes.
        sf_command(sound_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return true;
    }

    bool write(const float* interleaved, int frames, std::string& error)
    {
        // A short count counts as failure; the caller then returns and the destructor removes the
        // temporary file.
        if (sf_writef_float(sound_, interleaved, frames) == frames)
            return true;
        error = final_ + ": cannot write: " + sf_strerror(sound_);
        return false;
    }

    bool commit(std::string& error)
    {
        // Closing writes the final header sizes, so it must come before fsync and the rename.
        const int closed = sf_close(sound_);
        sound_ = nullptr;
        // fsync before the rename, so the final name never points at data that has not reached the
        // disk.
        if (closed != 0 || fsync(fd_) != 0) {
            error = final_ + ": cannot write: " + (closed ? sf_error_number(closed) : std::strerror(errno));
            return false;
        }
        ::close(fd_);
        fd_ = -1;
        // The temporary file lies in the same folder, so the rename replaces any older output in
        // one step.
        if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
            error = final_ + ": cannot put the file in place: " + std::strerror(errno);
            return false;
        }
        temporary_.clear();
        return true;
    }

private:
    std::string final_, temporary_;
    int fd_ = -1;
    SNDFILE* sound_ = nullptr;
};

class StopOnSignals {
public:
    StopOnSignals()
    {
        // Cleared first, so a stop left over from an earlier render does not end this one at once.
        gStopRequested = 0;
        struct sigaction action {};
        action.sa_handler = &requestStop;
        sigemptyset(&action.sa_mask);
        // The handlers in place before are kept and put back by the destructor, whatever path
        // leaves the scope.
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &action, &saved_[i]);
    }
    ~StopOnSignals()
    {
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &saved_[i], nullptr);
    }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3] {};
};

bool loadParts(PluginHost& host, const RenderOptions& options, std::string& error)
{
    // Parts load in the order given; the first failure stops the rest and leaves the parts loaded
    // so far in place.
    PartLoader& loader = samplerBehind(host).partLoader();
    for (const PartChoice& choice : options.parts) {
        TerminalProgress bar("loading part " + std::to_string(choice.part + 1));
        bar.show(0);
        loader.loader.onProgress = [&bar](const InstrumentLoader& l) {
            // Shows the overall progress, or the progress within the current step while the
            // overall figure is still 0.
            bar.show(l.progress > 0 ? l.progress : l.subProgress);
        };
        // The part keeps the path it loaded, and a saved bank names it: a
        // full path still finds the file from another folder.
        std::error_code failed;
        std::string path = std::filesystem::absolute(choice.path, failed).lexically_normal().string();
        // When no absolute path can be formed, the path as typed is used.
        if (failed)
            path = choice.path;
        // Key 0: the file is not placed on a key, which a saved bank would
        // otherwise record and restore as a one-key instrument.
        const bool loaded = isSampleFile(path)
            ? loader.loadSampleIntoPart(choice.part, path, 0, false)
            : loader.loadFileIntoPart(choice.part, path, std::max(choice.preset, 0), choice.preset < 0);
        // Cleared before the bar goes out of scope, so the loader keeps no callback that refers to
        // it.
        loader.loader.onProgress = nullptr;
        bar.finish();
        if (!loaded) {
            // The preset number is named only when one was asked for, since a missing preset is
            // then one possible cause.
            error = choice.path + ": nothing could be loaded into part " + std::to_string(choice.part + 1)
                + (choice.preset >= 0 ? " (no preset " + std::to_string(choice.preset) + ", or " + whyNotRead(path) + ")"
                                      : " (" + whyNotRead(path) + ")");
            return false;
        }
    }
    return true;
}

// Takes --bank and --save-bank out of `args`, leaving the rest (values of
// other options pass untouched, even one that reads "--bank").
bool takeBankFiles(std::vector<std::string>& args, BankFiles& bank, std::string& error)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Each of the two may appear once and needs a non-empty value.
        if (a == "--bank" || a == "--save-bank") {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            std::string& target = a == "--bank" ? bank.load : bank.save;
            if (!target.empty()) {
                error = a + " is given twice";
                return false;
            }
            // The value is consumed here, so "--bank --save-bank" makes "--save-bank" the bank to
            // load.
            target = args[++i];
            if (target.empty()) {
                error = a + ": expected a file name";
                return false;
            }
            continue;
        }
        // Only an option in its own place counts; "-o --quality" is an output name and is skipped
        // over below.
        bank.qualityGiven = bank.qualityGiven || a == "--quality";
        rest.push_back(a);
        // A value-taking option at the end keeps no value here; parseRenderOptions reports it as
        // missing.
        if (optionTakesValue(a) && i + 1 < args.size())
            rest.push_back(args[++i]);
    }
    args = std::move(rest);
    return true;
}

// A bank is text of a few kilobytes; anything this large is not one.
constexpr off_t kMaxBankBytes = 64 << 20;

// Hands the file to the instrument as a host hands it a saved state, then
// names the parts whose files did not load.
bool restoreBankFile(PluginHost& host, const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Also refuses a path that names a pipe or device that cannot be examined.
    if (fd < 0 || fstat(fd, &info) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The size is checked before the buffer is made, so a huge file costs no memory.
    if (info.st_size > kMaxBankBytes) {
        ::close(fd);
        error = path + ": too large to be a bank";
        return false;
    }
    std::vector<char> text(size_t(info.st_size));
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // A read cut short by a signal is retried; end of file or an error stops the loop and is
        // caught by the size check below.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != text.size()) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }

    TerminalProgress bar("loading bank");
    bar.show(0);
    PartLoader& loader = samplerBehind(host).partLoader();
    loader.loader.onProgress = [&bar](const InstrumentLoader& l) { bar.show(l.progress > 0 ? l.progress : l.subProgress); };
    // The extension decides between multi and bundle; any other file is told apart by its content.
    const std::string type = lowerExtension(path);
    if (type == ".spf" || type == ".sbn") {
        // A multi or bundle: its folder is where files that moved are looked
        // for, as when it is opened in the editor.
        Sampler& instance = samplerBehind(host);
        std::error_code failed;
        const std::string full = std::filesystem::absolute(path, failed).lexically_normal().string();
        // The absolute path lets the multi's folder be found even when the bank was named relative
        // to the current folder.
        openMulti(instance.keeper(), *instance.engine(), loader, failed ? path : full);
    } else if (BinaryFile file(path); recognizeFormat(file, path) == kFormatExportedBank) {
        // An exported bank is an instrument: it plays in part 1, whole.
        std::error_code failed;
        const std::string full = std::filesystem::absolute(path, failed).lexically_normal().string();
        // Preset 0 with the whole-file flag set loads every preset of the file.
        loader.loadFileIntoPart(0, failed ? path : full, 0, true);
    } else {
        // Anything else goes to the instrument as a saved state chunk, just as a host would hand
        // it over.
        host.dispatch(effSetChunk, 0, intptr_t(text.size()), text.data());
    }
    loader.loader.onProgress = nullptr;
    bar.finish();

    const Engine& engine = *samplerBehind(host).engine();
    for (int k = 0; k < kMidiParts; ++k) {
        const Part& part = engine.parts[k];
        const int status = part.loadStatus;
        // Only the first problem of each part is shown, in this order of precedence.
        const char* problem = status & kLoadFileNotFound ? "file not found"
            : status & kLoadNothing                      ? "nothing could be loaded"
            : status & kLoadMemoryShort                  ? "not all samples fit in memory"
                                                         : nullptr;
        if (problem)
            std::fprintf(stderr, "tarvidonix: %s: part %i: %s: %s\n", path.c_str(), k + 1, part.FilePath, problem);
    }
    // Parts that failed to load are reported but do not stop the render.
    return true;
}

// The instrument's state as the host would store it, written under a
// temporary name and renamed into place once complete.
bool saveBankFile(PluginHost& host, const std::string& path, std::string& error)
{
    void* data = nullptr;
    // The instrument returns the size and sets `data` to its own buffer; nothing here frees it.
    const intptr_t bytes = host.dispatch(effGetChunk, 0, 0, &data);
    // A zero-byte state is allowed and saved as an empty file.
    if (bytes < 0 || (bytes > 0 && !data)) {
        error = path + ": the instrument gave no state to save";
        return false;
    }
    return replaceFile(path, {{data, size_t(bytes)}}, true, &error);
}

struct RenderResult {
    int64_t frames = 0;
    int peakVoices = 0;
    int peakStreamed = 0;
    // Process CPU time spent in the render loop only, loading excluded.
    double cpuSeconds = 0;
};

bool renderSong(PluginHost& host, const MidiSong& song, const RenderOptions& options, OutputFile& out,
                int channels, RenderResult& result, std::string& error)
{
    AEffect* effect = host.effect();
    Sampler& instance = samplerBehind(host);
    // Buffers are made for every output the plug-in declares, at least two, even when fewer
    // channels are written.
    const int outputs = std::max(effect->numOutputs, 2);
    std::vector<std::vector<float>> buffers(size_t(outputs), std::vector<float>(size_t(options.block)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    // Blocks are gathered into writes of some 64 KB: libsndfile hands every
    // call on to the system, and a write per block costs more than the song's
    // copying.
    const int gatherFrames = std::max(options.block, 16384 / channels / options.block * options.block);
    std::vector<float> interleaved(size_t(gatherFrames) * size_t(channels));
    int gathered = 0;

    EventScheduler scheduler(song.events, options.rate);
    EventList list;
    const int64_t songFrames = frameAt(song.lengthSeconds, options.rate);
    // The tail only extends the render; the loop below ends sooner once every voice is silent.
    const int64_t limit = songFrames + frameAt(options.tailSeconds, options.rate);
    TerminalProgress bar("rendering");
    bar.show(0);
    const double cpuStart = cpuSeconds();

    int64_t position = 0;
    while (position < limit) {
        // Ends early only after the song's length, with no event left and no voice sounding, so a
        // song ending in silence still renders its full length.
        if (position >= songFrames && !scheduler.pending() && activeVoices(instance) == 0)
            break;
        // Checked before each block, so a stop lands within one block; OutputFile's destructor
        // then removes the temporary file.
        if (gStopRequested) {
            error = "interrupted; " + options.output + " was not written";
            return false;
        }
        // Only the last block is cut short: the instrument takes any other
        // length through its internal buffer, a block late.
        const int frames = int(std::min<int64_t>(options.block, limit - position));
        // The events stay in the scheduler until its next call, which keeps the pointers EventList
        // gives out valid through effProcessEvents.
        const auto& events = scheduler.block(position, frames);
        if (!events.empty())
            host.dispatch(effProcessEvents, 0, 0, const_cast<VstEvents*>(list.fill(events)));
        // No input buffers are given; the plug-in writes every output buffer.
        effect->processReplacing(effect, nullptr, pointers.data(), frames);
        // Offline there is all the time in the world: the next block waits
        // for the disk instead of playing silence where a read is late.
        while (instance.engine()->streamReadsPending())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (options.stats)
        {
            // Counted after each block, so peaks shorter than a block can be missed.
            result.peakVoices = std::max(result.peakVoices, activeVoices(instance));
            result.peakStreamed = std::max(result.peakStreamed, activeVoices(instance, true));
        }

        // Only the first `channels` buffers are copied: the main pair unless --all-outputs was
        // given.
        float* to = interleaved.data() + size_t(gathered) * size_t(channels);
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                to[size_t(f) * size_t(channels) + size_t(c)] = buffers[size_t(c)][size_t(f)];
        gathered += frames;
        // Flushes while the next full block could still fit: with 8192 gather frames and 256-frame
        // blocks, after 32 blocks 8192 + 256 exceeds 8192, so a write happens and the buffer never
        // overflows.
        if (gathered + options.block > gatherFrames) {
            if (!out.write(interleaved.data(), gathered, error))
                return false;
            gathered = 0;
        }
        position += frames;
        // Progress in thousandths of the most the render can take, song plus tail.
        bar.show(int(position * 1000 / limit));
    }
    // The part-filled gather buffer at the end is written before the file can be committed.
    if (gathered > 0 && !out.write(interleaved.data(), gathered, error))
        return false;
    bar.finish();
    result.cpuSeconds = cpuSeconds() - cpuStart;
    // Frames actually rendered, which can be fewer than the limit when voices end early.
    result.frames = position;
    return true;
}

int fail(const std::string& error, int code = 1)
{
    std::fprintf(stderr, "tarvidonix: %s\n", error.c_str());
    return code;
}

} // namespace

bool parsePartChoice(std::string_view text, PartChoice& choice, std::string& error)
{
    const std::string shown = "--part " + std::string(text);
    // For example "3=kit.sf2:12" gives part index 2, file "kit.sf2" and preset 12.
    const size_t equals = text.find('=');
    int part = 0;
    if (equals == std::string_view::npos || !parseInt(text.substr(0, equals), 1, 16, part)) {
        error = shown + ": expected N=FILE[:PRESET] with N from 1 to 16";
        return false;
    }
    std::string_view file = text.substr(equals + 1);
    // -1 means no preset was named: the whole file loads.
    int preset = -1;
    // The last colon decides, and only an all-digit suffix is a preset: "1=a:b.sf2" keeps the
    // whole name, while "1=x:1:5" gives file "x:1" and preset 5.
    const size_t colon = file.rfind(':');
    if (colon != std::string_view::npos && allDigits(file.substr(colon + 1))) {
        if (!parseInt(file.substr(colon + 1), 0, 999999, preset)) {
            error = shown + ": preset index out of range";
            return false;
        }
        file = file.substr(0, colon);
    }
    if (file.empty()) {
        error = shown + ": no file named";
        return false;
    }
    if (preset >= 0 && isSampleFile(file)) {
        error = shown + ": a WAV or AIFF file has no presets to choose from";
        return false;
    }
    // Parts are 1-based on the command line and 0-based from here on.
    choice = PartChoice{part - 1, std::string(file), preset};
    return true;
}

bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error)
{
    // Starts from the defaults; an option given twice keeps its last value, except --part, which
    // refuses a repeated part.
    options = RenderOptions{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = optionTakesValue(a);
        if (takesValue && i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        // The value is consumed even for -h, so every option in the list keeps its value out of
        // the song name.
        const std::string value = takesValue ? args[++i] : std::string();
        bool ok = true;
        if (a == "-h" || a == "--help") {
            options.help = true;
        } else if (a == "--part") {
            PartChoice choice;
            if (!parsePartChoice(value, choice, error))
                return false;
            for (const PartChoice& other : options.parts)
                if (other.part == choice.part) {
                    error = "--part " + std::to_string(choice.part + 1) + " is given twice";
                    return false;
                }
            options.parts.push_back(choice);
        } else if (a == "--gm") {
            options.gm = value;
        } else if (a == "--rate") {
            ok = parseInt(value, 8000, 384000, options.rate);
        } else if (a == "--block") {
            // The instrument renders in multiples of 8 frames; a host block of
            // another size goes through its internal buffer, which delays
            // every event by up to a block.
            ok = parseInt(value, 8, 8192, options.block) && options.block % 8 == 0;
        } else if (a == "--quality") {
            ok = value == "normal" || value == "medium" || value == "high";
            // Resampling setting numbers: normal is 0, high is 1 and medium is 2.
            options.quality = value == "high" ? 1 : value == "medium" ? 2 : 0;
        } else if (a == "--workers") {
            ok = value == "0" || value == "2" || value == "4" || value == "8";
            // Any other text leaves workers at 0 and fails through `ok`.
            options.workers = ok ? std::atoi(value.c_str()) : 0;
        } else if (a == "--tail") {
            ok = parseSeconds(value, kMaxTailSeconds, options.tailSeconds);
        } else if (a == "--format") {
            ok = value == "s16" || value == "s24" || value == "f32";
            options.format = value == "s16" ? OutputFormat::S16 : value == "s24" ? OutputFormat::S24 : OutputFormat::F32;
        } else if (a == "-o" || a == "--output") {
            ok = !value.empty();
            options.output = value;
        } else if (a == "--all-outputs") {
            options.allOutputs = true;
        } else if (a == "--stats") {
            options.stats = true;
        } else if (a == "--stream") {
            options.stream = true;
        } else if (a == "--preload") {
            ok = parseInt(value, 1, 60000, options.preloadMs);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (options.song.empty()) {
            options.song = a;
        } else {
            error = "more than one song given (" + options.song + ", " + a + ")";
            return false;
        }
        if (!ok) {
            static const char* const kExpected[][2] = {
                {"--rate", "a whole number of Hz from 8000 to 384000"},
                {"--block", "a multiple of 8 frames from 8 to 8192"},
                {"--quality", "normal, medium or high"},
                {"--workers", "0, 2, 4 or 8"},
                {"--tail", "seconds from 0 to 3600"},
                {"--format", "s16, s24 or f32"},
                {"--preload", "milliseconds from 1 to 60000"},
                {"-o", "a file name"},
                {"--output", "a file name"},
            };
            // The message is set only for options in the table; the others have already returned
            // with their own message.
            for (const auto& e : kExpected)
                if (a == e[0])
                    error = a + " " + value + ": expected " + e[1];
            return false;
        }
    }
    // Help needs no song or output, so it skips those checks.
    if (options.help)
        return true;
    if (options.song.empty()) {
        error = "no song given";
        return false;
    }
    if (options.output.empty()) {
        error = "no output file given (-o OUT.wav)";
        return false;
    }
    return true;
}

int64_t frameAt(double seconds, double rate)
{
    // Rounds to the nearest frame: 1.5 s at 44100 Hz is frame 66150.
    return std::llround(seconds * rate);
}

EventScheduler::EventScheduler(const std::vector<MidiEvent>& events, double rate) : events_(events), rate_(rate) {}

const std::vector<VstMidiEvent>& EventScheduler::block(int64_t start, int frames)
{
    block_.clear();
    const int64_t end = start + frames;
    // The events are taken to be in time order: next_ only moves forward, and the first event at
    // or past the block's end stops the scan.
    for (; next_ < events_.size(); ++next_) {
        const MidiEvent& e = events_[next_];
        const int64_t frame = frameAt(e.seconds, rate_);
        if (frame >= end)
            break;
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = 24; // what hosts send: the record without its type and size fields
        // An event whose frame is already behind the block, e.g. after rounding, plays at its
        // first frame instead of being dropped.
        m.deltaFrames = int32_t(std::max<int64_t>(frame - start, 0));
        // At most three bytes fit the record, so longer messages are cut to their first three
        // bytes.
        for (int i = 0; i < e.size && i < 3; ++i)
            m.midiData[i] = char(e.data[i]);
        block_.push_back(m);
    }
    return block_;
}

int renderCommand(int argc, char** argv)
{
    RenderOptions options;
    BankFiles bank;
    std::string error;
    // argv[0] and argv[1] are the program and the command word; the rest are the options.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (!takeBankFiles(args, bank, error) || !parseRenderOptions(args, options, error)) {
        std::fprintf(stderr, "tarvidonix: %s\n%s", error.c_str(), kUsage);
        // Exit code 2 for argument errors, 1 for failures later on.
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    MidiSong song;
    if (!readMidiFile(options.song, song, error))
        return fail(options.song + ": " + error);
    // At most five warnings are printed, then a count of the rest.
    const size_t shownWarnings = std::min<size_t>(song.warnings.size(), 5);
    for (size_t i = 0; i < shownWarnings; ++i)
        std::fprintf(stderr, "tarvidonix: %s: %s\n", options.song.c_str(), song.warnings[i].c_str());
    if (song.warnings.size() > shownWarnings)
        std::fprintf(stderr, "tarvidonix: %s: %zu more warnings\n", options.song.c_str(),
                     song.warnings.size() - shownWarnings);
    // Silence would pass for a rendered song; most often it is damage that
    // left nothing to play, reported just above.
    const auto isNote = [](const MidiEvent& e) { return (e.data[0] & 0xF0) == 0x90 && e.data[2] > 0; };
    // A note-on with velocity above 0 on any channel counts; a file with none writes no output.
    if (std::none_of(song.events.begin(), song.events.end(), isNote))
        return fail(options.song + ": no note to play; " + options.output + " was not written");
    if (song.lengthSeconds > kMaxSongSeconds)
        return fail(options.song + ": the song lasts " + std::to_string(int64_t(song.lengthSeconds / 3600))
                    + " hours; songs longer than 24 hours are not rendered");
    // Every input and output path is checked before the host exists, so a bad path costs no
    // loading.
    for (const PartChoice& choice : options.parts)
        if (!checkInputFile(choice.path, error))
            return fail(error);
    if (!bank.load.empty() && !checkInputFile(bank.load, error))
        return fail(error);
    for (const std::string* written : {&options.output, &bank.save}) {
        if (written->empty())
            continue;
        struct stat info {};
        // A folder under the output name is refused here, before any rendering.
        if (stat(written->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return fail(*written + ": is a folder");
        if (access(folderOf(*written).c_str(), W_OK) != 0)
            return fail(*written + ": cannot write in its folder: " + std::strerror(errno));
    }

    tv::HostIdentity identity;
    auto host = PluginHost::createLinked(identity, error);
    if (!host)
        return fail(error);
    // Rate and block size go to the instrument before anything loads.
    host->dispatch(effSetSampleRate, 0, 0, nullptr, float(options.rate));
    host->dispatch(effSetBlockSize, 0, options.block);
    Sampler& instance = samplerBehind(*host);
    instance.setWorkerCount(options.workers);

    const auto loadStart = std::chrono::steady_clock::now();
    if (!bank.load.empty() && !restoreBankFile(*host, bank.load, error))
        return fail(error);
    // The quality applies without a bank, or when --quality was given with one.
    if (bank.load.empty() || bank.qualityGiven)
        instance.engine()->HQResampling = options.quality;
    // The files given here stream when asked to; a bank's parts keep its own
    // setting.
    if (options.stream || options.preloadMs > 0)
        instance.engine()->StreamingPreload = options.preloadMs > 0 ? options.preloadMs : 100;
    if (!options.gm.empty()) {
        RenderOptions gm;
        // Part index 0 with preset -1: the whole sound font in part 1.
        gm.parts.push_back({0, options.gm, -1});
        if (!loadParts(*host, gm, error))
            return fail(error);
        Engine& engine = *instance.engine();
        // Parts 2 to 16 are linked to part 1, sharing its file instead of loading it again; --part
        // options below can still load over them.
        for (int part = 1; part < kMidiParts; ++part)
            engine.linkPart(part, 0);
    }
    if (!loadParts(*host, options, error))
        return fail(error);
    // Saved after every load, so the bank holds --gm and --part choices as well.
    if (!bank.save.empty() && !saveBankFile(*host, bank.save, error))
        return fail(error);
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    // Switched on after loading and before any event is sent.
    host->dispatch(effMainsChanged, 0, 1);
    if (!options.gm.empty()) {
        // Program 1 on every channel before the song, so each part picks its
        // preset by the usual rules (channel 10 the drum kit) until the song
        // chooses others.
        VstMidiEvent programs[16] = {};
        VstEvent* list[16];
        for (int channel = 0; channel < 16; ++channel) {
            programs[channel].type = kVstMidiType;
            programs[channel].byteSize = 24;
            // A program change with data byte 0, program 1 in the usual 1-based count, on channel
            // `channel`.
            programs[channel].midiData[0] = char(0xC0 | channel);
            list[channel] = reinterpret_cast<VstEvent*>(&programs[channel]);
        }
        // Laid out like VstEvents with room for exactly 16 pointers.
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[16];
        } events{16, 0, {}};
        std::copy(std::begin(list), std::end(list), events.events);
        host->dispatch(effProcessEvents, 0, 0, &events);
    }

    // Without --all-outputs the file holds only the main stereo pair.
    const int channels = options.allOutputs ? std::max(host->effect()->numOutputs, 2) : 2;
    OutputFile out;
    RenderResult result;
    {
        // The handlers cover opening, rendering and committing; the earlier ones return when this
        // scope ends.
        StopOnSignals stopper;
        // The most frames the render can take, used only to choose between WAV and RF64.
        const int64_t maxFrames = frameAt(song.lengthSeconds, options.rate) + frameAt(options.tailSeconds, options.rate);
        if (!out.open(options.output, options, channels, maxFrames, error)
            || !renderSong(*host, song, options, out, channels, result, error))
            return fail(error, gStopRequested ? 130 : 1);
        if (!out.commit(error))
            return fail(error);
    }
    // Reached only when the file was written.
    host->dispatch(effMainsChanged, 0, 0);

    // The summary goes only to a terminal, so scripts that read stderr see only errors.
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "tarvidonix: wrote %s (%.1f s, %i channels)\n", options.output.c_str(),
                     double(result.frames) / options.rate, channels);
    if (options.stats) {
        // Of the sample memory, the bytes mapped from the files: pages shared
        // with the system's file cache.
        double mapped = 0;
        // Only instruments in use with at least one preset are counted.
        for (const Instrument& in : instance.engine()->instruments)
            if (in.inUse() && in.presetCount > 0)
                mapped += mappedSampleBytes(in);
        // Written on stdout as one line, separate from the messages on stderr.
        std::printf("{\"audio_seconds\":%.6f,\"render_cpu_seconds\":%.6f,\"load_seconds\":%.6f,"
                    "\"peak_voices\":%i,\"sample_memory_bytes\":%lld,\"sample_mapped_bytes\":%lld,"
                    "\"peak_streamed_voices\":%i,\"bytes_read_from_disk\":%lld,\"underruns\":%lld}\n",
                    double(result.frames) / options.rate, result.cpuSeconds, loadSeconds, result.peakVoices,
                    static_cast<long long>(instance.engine()->sampleMemoryBytes), static_cast<long long>(mapped),
                    result.peakStreamed, static_cast<long long>(instance.engine()->readers.bytesRead.load()),
                    static_cast<long long>(instance.engine()->streams.underruns.load()));
    }
    return 0;
}

} // namespace tv
