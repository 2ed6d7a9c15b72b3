/*
 * Writes the engine's global and per-part settings as a bank text of "*Key value" lines inside
 * "*GLOBAL {" and "*PARTn {" blocks, and reads such a text back, clamping each value into the
 * range the engine keeps. Reading runs through nextBankEntry, which splits the text into key and
 * value spans; parseBank lower-cases each key, looks it up, and sends it by section to setGlobal
 * or setPart after resetting what parsing may set. restoreBank holds the audio handover, resets
 * the engine, parses, resolves and loads each own part's file, then gives linked parts the
 * instrument at the end of their chain and builds loop crossfades. reloadPart reloads one part in
 * place and refreshes the parts linked to it. Numbers are read and written in the C locale.
 */
#include "state/BankText.h"

#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "import/Recognition.h"
#include "samples/SampleStore.h"
#include "state/BankKeeper.h"
#include "state/Collection.h"
#include "state/MissingFiles.h"

namespace tv {

namespace {

// The longest key parseBank will look up; its token buffer is sized from this, and longer keys are
// skipped.
constexpr int kMaxTokenChars = 119;

// ---------------------------------------------------------------- numbers

// Rounds half away from zero and saturates, so that hostile values (1e308,
// inf) stay inside an int instead of being undefined.
int roundToInt(double v)
{
    // NaN has no integer to round to, so it becomes 0 rather than reaching the int cast.
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    // The bounds are checked in double before the cast: 1e308 rounds to itself and saturates to
    // INT_MAX instead of overflowing int(r).
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

int clampInt(double v, int low, int high)
{
    // Rounding comes before clamping: 2.5 rounds to 3, which the range 0..2 then brings down to 2.
    return std::clamp(roundToInt(v), low, high);
}

// NaN never gets here: the reader turns it into 0.
float clampFloat(double v, double low, double high)
{
    return float(std::clamp(v, low, high));
}

// Numbers are read and written in the C locale whatever the host set, so a
// bank saved in one country loads in another.
locale_t cLocale()
{
    // Made once on first use and kept for the process; if newlocale fails it is null, and
    // readNumber falls back to plain strtod.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

double readNumber(const char* text)
{
    const locale_t c = cLocale();
    // Reads the longest numeric prefix, so "12.5 dB" gives 12.5 and the unit tails the writer
    // appends are ignored; text with no number gives 0.
    const double v = c ? strtod_l(text, nullptr, c) : strtod(text, nullptr);
    // Infinity passes through here; the clamps in setGlobal and setPart bound it.
    return std::isnan(v) ? 0.0 : v;
}

// ---------------------------------------------------------------- writing

class Writer {
public:
    explicit Writer(StringBuffer& out) : out_(out) {}

    void raw(std::string_view text) { out_.append(text.data(), text.size()); }

    // "\t*Key" and, when given, a blank and the value, then the tail.
    void line(const char* key, std::string_view value, const char* tail = "\r\n")
    {
        // For example, line("Out", "3") appends "\t*Out 3\r\n"; an empty value writes the key
        // alone, which is what flag relies on.
        raw("\t*");
        raw(key);
        if (!value.empty()) {
            raw(" ");
            raw(value);
        }
        raw(tail);
    }
    void flag(const char* key) { line(key, {}); }

    static std::string integer(long long v, bool plus = false)
    {
        // Thirty-two bytes hold any long long in decimal, sign included.
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::string s(buf, r.ptr);
        // The plus sign goes only on non-negative values: integer(5, true) gives "+5", integer(-5,
        // true) gives "-5", and integer(0, true) gives "+0".
        return plus && v >= 0 ? "+" + s : s;
    }

    // "%.Nf" (with "+" for "%+.Nf") without the locale's decimal mark.
    static std::string fixed(double v, int decimals, bool plus = false)
    {
        char buf[400]; // the widest double in fixed notation with 5 decimals
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        // If to_chars fails, "0" is written in place of the value.
        std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
        // A value that rounds to zero is written without its sign, so that
        // reading and writing it again gives the same text.
        if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
            s.erase(0, 1);
        // For example, fixed(-0.001, 2, true) formats as "-0.00"; the sign is stripped to "0.00",
        // and the plus then gives "+0.00".
        return plus && s[0] != '-' ? "+" + s : s;
    }

    // A name or path as far as it can be read back: up to its end or its
    // first control character, which would end the value when read.
    static std::string_view text(const char* field, size_t capacity)
    {
        size_t n = 0;
        // The terminating NUL is below 32 too, so this stops there; a field with no control byte
        // within capacity yields all capacity bytes.
        while (n < capacity && static_cast<unsigned char>(field[n]) >= 32)
            ++n;
        return {field, n};
    }

private:
    StringBuffer& out_;
};

template <size_t N>
std::string_view textOf(const char (&field)[N])
{
    // The capacity is the array's full size, so an unterminated field is never read past its end.
    return Writer::text(field, N);
}

// Which name a part's PresetName line carries.
std::string_view presetNameToWrite(const Part& p)
{
    // A found preset's live name is written; when the preset was not found, the name read from the
    // text is kept so that the next save carries it on.
    if (!(p.loadStatus & kLoadPresetNotFound))
        if (const Preset* preset = p.preset())
            return textOf(preset->name);
    return textOf(p.PresetName);
}

void writeGlobal(Writer& w, const EngineSettings& e)
{
    using W = Writer;
    // Every global line is written each time; the reader applies them in order over the defaults
    // set by resetParsedSettings.
    w.raw("*GLOBAL {\r\n");
    w.line("Version", W::integer(kBankVersion));
    w.line("MasterLevel", W::fixed(e.MasterLevel, 2, true));
    w.line("HQResampling", W::integer(e.HQResampling));
    w.line("GeneralMidiLoad", W::integer(e.GeneralMidiLoad));
    w.line("ReceiveProgramChanges", W::integer(e.ReceiveProgramChanges));
    w.line("PolyphonyLimiter", W::integer(e.PolyphonyLimiter));
    w.line("VelocitySensitivity", W::integer(e.VelocitySensitivity));
    w.line("SmoothVolumeController", W::integer(e.SmoothVolumeController));
    w.line("SmoothCrossfadeController", W::integer(e.SmoothCrossfadeController));
    w.line("StreamingSize", W::integer(e.StreamingSize));
    w.line("StreamingPreload", W::integer(e.StreamingPreload));
    w.line("StreamingPrecache", W::integer(e.StreamingPrecache));
    // Only filtered controllers get a line, such as "*MidiFilter[64] 1"; findKey accepts exactly
    // this form, 0..127 without leading zeros.
    for (int c = 0; c < 128; ++c)
        if (e.MidiFilter[c])
            w.line(("MidiFilter[" + W::integer(c) + "]").c_str(), "1");
    w.raw("}\r\n");
}

void writePart(Writer& w, const EngineSettings& e, int k)
{
    using W = Writer;
    const Part& p = e.parts[k];
    // A part with no link owns its file: the file lines (OrygFile, FilePath, WaveRoot, BankMode)
    // are written only for it, while a linked part gets its instrument through the link when
    // restored.
    const bool own = p.LinkedPart == 0;
    const Preset* current = p.preset();
    // These values end with a blank before the line break; the reader takes the number's prefix,
    // so the blank does not matter.
    const char* blankEnd = " \r\n";

    // Parts are numbered from 1 in the text: k = 0 writes "*PART1 {", which findKey maps back to
    // part 0.
    w.raw("*PART" + W::integer(k + 1) + " {\r\n");
    if (own && !textOf(p.OrygFile).empty())
        w.line("OrygFile", textOf(p.OrygFile));
    if (own && !textOf(p.FilePath).empty())
        w.line("FilePath", textOf(p.FilePath));
    // A WaveRoot of 0 is not written; loadRestoredPart treats 1 or more as a file placed on that
    // key.
    if (own && p.instrument && p.instrument->waveRoot >= 1)
        w.line("WaveRoot", W::integer(p.instrument->waveRoot), blankEnd);
    if (p.PresetNr != 0)
        w.line("PresetNr", W::integer(p.PresetNr));
    if (const std::string_view name = presetNameToWrite(p); !name.empty())
        w.line("PresetName", name);
    if (own && p.BankMode)
        w.flag("BankMode");
    // For a collection file, the chosen preset's MIDI bank and its program counted from 1 are kept
    // as well, e.g. program 0 is written as "1".
    if (current && lowerExtension(textOf(p.instrument->path)) == ".col") {
        w.line("CollectionMidiBank", W::integer(current->bank));
        w.line("CollectionMidiProgram", W::integer(current->program + 1LL));
    }
    // A value of -1 is left out; the reader clamps to -1..1000000, so -1 is also the lowest it
    // keeps.
    if (p.PatchStreaming >= 0)
        w.line("PatchStreaming", W::integer(p.PatchStreaming), blankEnd);
    if (p.NoteOffMode)
        w.line("NoteOffMode", W::integer(p.NoteOffMode), blankEnd);
    if (p.OneShotMode)
        w.line("OneShotMode", W::integer(p.OneShotMode), blankEnd);

    // Each import option is written only when its Override flag is set, and reading any of them
    // sets the flag again.
    const AdvImportOptions& a = p.AdvImport;
    if (a.MemAllocOverride)
        w.line("AdvImport.MemAlloc", W::integer(a.MemAlloc), " MB\r\n");
    if (a.DynamicOverride)
        w.line("AdvImport.Dynamic", W::integer(a.Dynamic));
    if (a.LengthOverride)
        w.line("AdvImport.Length", W::fixed(a.Length, 3));
    // Low and high are written as a pair under one flag, and reading either one sets VelOverride.
    if (a.VelOverride) {
        w.line("AdvImport.VelL", W::integer(a.VelL), blankEnd);
        w.line("AdvImport.VelH", W::integer(a.VelH), blankEnd);
    }
    if (a.KeyOverride) {
        w.line("AdvImport.KeyL", W::integer(a.KeyL), blankEnd);
        w.line("AdvImport.KeyH", W::integer(a.KeyH), blankEnd);
    }
    // Each flag is written only when non-zero; the reader sets the field to 1 whatever value
    // follows the key.
    const struct {
        const char* key;
        int value;
    } importFlags[] = {
        {"AdvImport.Filter", a.Filter},         {"AdvImport.Env", a.Env},
        {"AdvImport.Tune", a.Tune},             {"AdvImport.Mod", a.Mod},
        {"AdvImport.Vol", a.Vol},               {"AdvImport.Pan", a.Pan},
        {"AdvImport.ProgChange", a.ProgChange}, {"AdvImport.IgnoreLoop", a.IgnoreLoop},
        {"AdvImport.KeySwitch", a.KeySwitch},   {"AdvImport.CtrlSwitch", a.CtrlSwitch},
        {"AdvImport.NoteOffSwitch", a.NoteOffSwitch},
    };
    for (const auto& f : importFlags)
        if (f.value)
            w.line(f.key, W::integer(f.value), blankEnd);

    const VoiceOptions& v = p.voiceoptions;
    if (v.PolyOverride)
        w.line("voiceoptions.Poly", W::integer(v.Poly), blankEnd);
    if (v.KillModeOverride)
        w.line("voiceoptions.KillMode", W::integer(v.KillMode), blankEnd);
    if (v.FadeTimeOverride)
        w.line("voiceoptions.FadeTime", W::integer(v.FadeTime), blankEnd);

    if (p.LinkedPart)
        w.line("LinkedPart", W::integer(p.LinkedPart), blankEnd);
    if (p.Mute)
        w.flag("Mute");
    if (p.Out)
        w.line("Out", W::integer(p.Out));
    // The channel is written only when it differs from the part's own index, counted from 1: part
    // k = 2 on channel index 5 writes "6", which the reader turns back into clampInt(6, 1, 16) - 1
    // = 5.
    if (e.midiChannel[k] != k)
        w.line("MidiChannel", W::integer(e.midiChannel[k] + 1LL));
    // VolGain is kept in tenths of a decibel: 35 is written as "3.5 dB", and the reader multiplies
    // by 10 and rounds back to 35.
    if (p.VolGain)
        w.line("VolGain", W::fixed(p.VolGain / 10.0, 1), " dB\r\n");
    // Panning is kept in tenths of a percent, e.g. -250 is written as "-25.0 %".
    if (p.Panning)
        w.line("Panning", W::fixed(p.Panning / 10.0, 1), " %\r\n");
    // Transpositions and tuning carry an explicit sign, e.g. 3 is written as "+3".
    if (p.MidiTransp)
        w.line("MidiTransp", W::integer(p.MidiTransp, true));
    if (p.Transp)
        w.line("Transp", W::integer(p.Transp, true));
    if (p.Tune)
        w.line("Tune", W::integer(p.Tune, true));

    if (p.AttackOverride)
        w.line("Attack", W::fixed(p.Attack, 3), " sec.\r\n");
    if (p.HoldOverride)
        w.line("Hold", W::fixed(p.Hold, 3), " sec.\r\n");
    if (p.DecayOverride)
        w.line("Decay", W::fixed(p.Decay, 3), " sec.\r\n");
    // Sustain is a linear gain written as decibels, 6·log2(gain): 0.5 becomes "-6.0 dB", which the
    // reader turns back into exp2(-6/6) = 0.5. The 0.00001 floor keeps a gain of 0 finite, at
    // about "-99.7 dB".
    if (p.SustainOverride)
        w.line("Sustain", W::fixed(6.0 * std::log2(std::max<double>(p.Sustain, 0.00001)), 1), " dB\r\n");
    if (p.ReleaseOverride)
        w.line("Release", W::fixed(p.Release, 3), " sec\r\n");
    if (p.VelocityOverride)
        w.line("Velocity", W::fixed(p.Velocity, 3));
    if (p.DrumMode)
        w.line("DrumMode", W::integer(p.DrumMode));
    if (p.ModOffOverride)
        w.line("ModOff", W::integer(p.ModOff));
    if (p.XFade)
        w.line("XFade", W::integer(p.XFade), " samples\r\n");
    // A bend range of 2 is left out of the text.
    if (p.PitchBend != 2)
        w.line("PitchBend", W::integer(p.PitchBend));
    if (p.ModFreqOverride)
        w.line("ModFreq", W::fixed(p.ModFreq, 5), " Hz\r\n");
    if (p.ModDelayOverride)
        w.line("ModDelay", W::fixed(p.ModDelay, 3), " sec.\r\n");
    // ModPitch is truncated toward zero into whole cents: 12.9 is written as "12".
    if (p.ModPitchOverride)
        w.line("ModPitch", W::integer(roundToInt(std::trunc(p.ModPitch))), " cents\r\n");
    // ModVol is kept in tenths of a decibel and written with its sign, e.g. 15 becomes "+1.5 dB".
    if (p.ModVolOverride)
        w.line("ModVol", W::fixed(p.ModVol / 10.0, 1, true), " dB\r\n");
    if (p.ModAttackOverride)
        w.line("ModAttack", W::fixed(p.ModAttack, 3), " sec.\r\n");
    if (p.Solo)
        w.flag("Solo");
    // Cutoff is written rounded to a whole number of hertz.
    if (p.CutoffOverride)
        w.line("Cutoff", W::integer(roundToInt(p.Cutoff)), " Hz\r\n");
    if (p.ResonanceOverride)
        w.line("Resonance", W::fixed(p.Resonance, 2), " dB\r\n");
    if (p.FilterAttackOverride)
        w.line("FilterAttack", W::fixed(p.FilterAttack, 3), " sec.\r\n");
    if (p.FilterHoldOverride)
        w.line("FilterHold", W::fixed(p.FilterHold, 3), " sec.\r\n");
    if (p.FilterDecayOverride)
        w.line("FilterDecay", W::fixed(p.FilterDecay, 3), " sec.\r\n");
    if (p.FilterSustainOverride)
        w.line("FilterSustain", W::fixed(p.FilterSustain, 3));
    if (p.FilterReleaseOverride)
        w.line("FilterRelease", W::fixed(p.FilterRelease, 3), " sec\r\n");
    if (p.FilterDepthOverride)
        w.line("FilterDepth", W::fixed(p.FilterDepth, 3));
    if (p.FilterVelOverride)
        w.line("FilterVel", W::fixed(p.FilterVel, 3));
    if (p.FilterVelStartOverride)
        w.line("FilterVelStart", W::fixed(p.FilterVelStart, 3));
    if (p.NoFilter)
        w.line("NoFilter", W::integer(p.NoFilter));
    w.raw("}\r\n");
}

// ---------------------------------------------------------------- reading

enum class Key {
    // section keys
    Global,
    Part, // with a part number
    // global keys
    Version,
    MasterLevel,
    HQResampling,
    GeneralMidiLoad,
    ReceiveProgramChanges,
    PolyphonyLimiter,
    VelocitySensitivity,
    SmoothVolumeController,
    SmoothCrossfadeController,
    StreamingSize,
    StreamingPreload,
    StreamingPrecache,
    MidiFilter, // with a controller number
    GeneralMidiMode,
    // Every key from here on is treated by parseBank as a part key and every key before it as a
    // global key, so a new key must be placed on its own side of this marker.
    FirstPartKey,
    // part keys
    OrygFile = FirstPartKey,
    FilePath,
    WaveRoot,
    PresetNr,
    PresetName,
    BankMode,
    CollectionMidiBank,
    CollectionMidiProgram,
    PatchStreaming,
    NoteOffMode,
    OneShotMode,
    MemAlloc,
    Dynamic,
    Length,
    VelL,
    VelH,
    KeyL,
    KeyH,
    ImportFilter,
    ImportEnv,
    ImportTune,
    ImportMod,
    ImportVol,
    ImportPan,
    ImportProgChange,
    ImportIgnoreLoop,
    ImportKeySwitch,
    ImportCtrlSwitch,
    ImportNoteOffSwitch,
    Poly,
    KillMode,
    FadeTime,
    LinkedPart,
    Mute,
    Out,
    MidiChannel,
    VolGain,
    Panning,
    // PanGain is only read, never written, and it lands in Panning.
    PanGain,
    MidiTransp,
    Transp,
    Tune,
    Attack,
    Hold,
    Decay,
    Sustain,
    Release,
    Velocity,
    DrumMode,
    ModOff,
    XFade,
    PitchBend,
    ModFreq,
    ModDelay,
    ModPitch,
    ModVol,
    ModAttack,
    Solo,
    Cutoff,
    Resonance,
    FilterAttack,
    FilterHold,
    FilterDecay,
    FilterSustain,
    FilterRelease,
    FilterDepth,
    FilterVel,
    FilterVelStart,
    NoFilter,
};

struct KeyHit {
    Key key;
    int number; // the part (0..15) or controller (0..127) a key names
};

const std::unordered_map<std::string_view, Key>& keyTable()
{
    // Keys are lower-case with their '*', because parseBank lower-cases the token before the
    // lookup. Some keys have aliases (sf2presetnr, sf2presetname, midiin) that map to the same
    // Key. Part and MidiFilter carry numbers, so findKey matches them apart from this table.
    static const std::unordered_map<std::string_view, Key> table = {
        {"*global", Key::Global},
        {"*version", Key::Version},
        {"*masterlevel", Key::MasterLevel},
        {"*hqresampling", Key::HQResampling},
        {"*generalmidiload", Key::GeneralMidiLoad},
        {"*receiveprogramchanges", Key::ReceiveProgramChanges},
        {"*polyphonylimiter", Key::PolyphonyLimiter},
        {"*velocitysensitivity", Key::VelocitySensitivity},
        {"*smoothvolumecontroller", Key::SmoothVolumeController},
        {"*smoothcrossfadecontroller", Key::SmoothCrossfadeController},
        {"*streamingsize", Key::StreamingSize},
        {"*streamingpreload", Key::StreamingPreload},
        {"*streamingprecache", Key::StreamingPrecache},
        {"*generalmidimode", Key::GeneralMidiMode},
        {"*orygfile", Key::OrygFile},
        {"*filepath", Key::FilePath},
        {"*waveroot", Key::WaveRoot},
        {"*presetnr", Key::PresetNr},
        {"*sf2presetnr", Key::PresetNr},
        {"*presetname", Key::PresetName},
        {"*sf2presetname", Key::PresetName},
        {"*bankmode", Key::BankMode},
        {"*collectionmidibank", Key::CollectionMidiBank},
        {"*collectionmidiprogram", Key::CollectionMidiProgram},
        {"*patchstreaming", Key::PatchStreaming},
        {"*noteoffmode", Key::NoteOffMode},
        {"*oneshotmode", Key::OneShotMode},
        {"*advimport.memalloc", Key::MemAlloc},
        {"*advimport.dynamic", Key::Dynamic},
        {"*advimport.length", Key::Length},
        {"*advimport.vell", Key::VelL},
        {"*advimport.velh", Key::VelH},
        {"*advimport.keyl", Key::KeyL},
        {"*advimport.keyh", Key::KeyH},
        {"*advimport.filter", Key::ImportFilter},
        {"*advimport.env", Key::ImportEnv},
        {"*advimport.tune", Key::ImportTune},
        {"*advimport.mod", Key::ImportMod},
        {"*advimport.vol", Key::ImportVol},
        {"*advimport.pan", Key::ImportPan},
        {"*advimport.progchange", Key::ImportProgChange},
        {"*advimport.ignoreloop", Key::ImportIgnoreLoop},
        {"*advimport.keyswitch", Key::ImportKeySwitch},
        {"*advimport.ctrlswitch", Key::ImportCtrlSwitch},
        {"*advimport.noteoffswitch", Key::ImportNoteOffSwitch},
        {"*voiceoptions.poly", Key::Poly},
        {"*voiceoptions.killmode", Key::KillMode},
        {"*voiceoptions.fadetime", Key::FadeTime},
        {"*linkedpart", Key::LinkedPart},
        {"*mute", Key::Mute},
        {"*out", Key::Out},
        {"*midichannel", Key::MidiChannel},
        {"*midiin", Key::MidiChannel},
        {"*volgain", Key::VolGain},
        {"*panning", Key::Panning},
        {"*pangain", Key::PanGain},
        {"*miditransp", Key::MidiTransp},
        {"*transp", Key::Transp},
        {"*tune", Key::Tune},
        {"*attack", Key::Attack},
        {"*hold", Key::Hold},
        {"*decay", Key::Decay},
        {"*sustain", Key::Sustain},
        {"*release", Key::Release},
        {"*velocity", Key::Velocity},
        {"*drummode", Key::DrumMode},
        {"*modoff", Key::ModOff},
        {"*xfade", Key::XFade},
        {"*pitchbend", Key::PitchBend},
        {"*modfreq", Key::ModFreq},
        {"*moddelay", Key::ModDelay},
        {"*modpitch", Key::ModPitch},
        {"*modvol", Key::ModVol},
        {"*modattack", Key::ModAttack},
        {"*solo", Key::Solo},
        {"*cutoff", Key::Cutoff},
        {"*resonance", Key::Resonance},
        {"*filterattack", Key::FilterAttack},
        {"*filterhold", Key::FilterHold},
        {"*filterdecay", Key::FilterDecay},
        {"*filtersustain", Key::FilterSustain},
        {"*filterrelease", Key::FilterRelease},
        {"*filterdepth", Key::FilterDepth},
        {"*filtervel", Key::FilterVel},
        {"*filtervelstart", Key::FilterVelStart},
        {"*nofilter", Key::NoFilter},
    };
    return table;
}

// A number from 0 to `high` written the way the writer writes it: decimal
// without leading zeros or sign.
bool plainNumber(std::string_view digits, int high, int& value)
{
    // Empty text, more than three digits and leading zeros are all rejected, e.g. "07" fails while
    // "0" passes. Three digits keep v at 999 or less before the range check.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    int v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > high)
        return false;
    value = v;
    return true;
}

// The key a lower-cased token names, if any.
bool findKey(std::string_view token, KeyHit& hit)
{
    const auto& table = keyTable();
    if (const auto it = table.find(token); it != table.end()) {
        hit = {it->second, 0};
        return true;
    }
    int n = 0;
    // "*part1" names part 0; "*part0" fails the n >= 1 test, and numbers above kMidiParts fail
    // plainNumber.
    if (token.starts_with("*part") && plainNumber(token.substr(5), kMidiParts, n) && n >= 1) {
        hit = {Key::Part, n - 1};
        return true;
    }
    constexpr std::string_view filter = "*midifilter[";
    // At least one digit must sit between the brackets, so "*midifilter[]" fails, and
    // "*midifilter[128]" fails the range check.
    if (token.starts_with(filter) && token.ends_with("]") && token.size() > filter.size() + 1
        && plainNumber(token.substr(filter.size(), token.size() - filter.size() - 1), 127, n)) {
        hit = {Key::MidiFilter, n};
        return true;
    }
    return false;
}

bool isBlank(char c)
{
    // Blanks take in every byte up to and including the space: tab, CR and LF as well.
    return static_cast<unsigned char>(c) <= 32;
}

bool isControl(char c)
{
    // Any byte below 32 ends a value, a tab included.
    return static_cast<unsigned char>(c) < 32;
}

// One key's value: the text (cut to kBankMaxValueChars) and its number.
struct Value {
    std::string_view text;
    double number = 0;
    int integer = 0;
};

Value readValue(std::string_view raw)
{
    Value v;
    v.text = raw.substr(0, std::min<size_t>(raw.size(), kBankMaxValueChars));
    // A number is read only when the value starts with a digit or a sign: "abc" and ".5" both
    // leave number and integer at 0.
    if (!v.text.empty() && ((v.text[0] >= '0' && v.text[0] <= '9') || v.text[0] == '-' || v.text[0] == '+')) {
        // strtod needs a terminated string, and the value is a view into the bank text, so it is
        // copied first.
        char copy[kBankMaxValueChars + 1];
        std::memcpy(copy, v.text.data(), v.text.size());
        copy[v.text.size()] = 0;
        v.number = readNumber(copy);
        // Halves round away from zero: "2.5" gives 3 and "-2.5" gives -3.
        v.integer = roundToInt(v.number);
    }
    return v;
}

template <size_t N>
void storeText(char (&field)[N], std::string_view text, size_t maxChars, bool trim)
{
    // Only paths are trimmed; names keep their trailing blanks.
    if (trim)
        while (!text.empty() && isBlank(text.back()))
            text.remove_suffix(1);
    // The text is cut to the smallest of its length, maxChars and the field's room less the
    // terminator.
    const size_t n = std::min({text.size(), maxChars, N - 1});
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

void setGlobal(Engine& e, const KeyHit& hit, const Value& v)
{
    switch (hit.key) {
    case Key::MasterLevel:
        e.MasterLevel = clampFloat(v.number, -96.0, 96.0);
        // For example, -6 dB gives exp2(-1) = 0.5.
        e.masterGain = float(std::exp2(e.MasterLevel / 6.0));
        break;
    case Key::HQResampling: e.HQResampling = clampInt(v.number, 0, 2); break;
    case Key::GeneralMidiLoad: e.GeneralMidiLoad = v.integer; break;
    case Key::ReceiveProgramChanges: e.ReceiveProgramChanges = v.integer; break;
    case Key::PolyphonyLimiter: e.PolyphonyLimiter = v.integer; break;
    case Key::VelocitySensitivity: e.VelocitySensitivity = clampInt(v.number, 0, 6000); break;
    case Key::SmoothVolumeController: e.SmoothVolumeController = clampInt(v.number, 0, 1000); break;
    case Key::SmoothCrossfadeController: e.SmoothCrossfadeController = clampInt(v.number, 0, 1000); break;
    // The size is rounded toward zero to a multiple of 1024 and held to 0..1024·1024: 5000 becomes
    // 4·1024 = 4096, and -5000 becomes 0.
    case Key::StreamingSize: e.StreamingSize = std::clamp(v.integer / 1024, 0, 1024) * 1024; break;
    case Key::StreamingPreload: e.StreamingPreload = clampInt(v.number, 0, 1000000); break;
    case Key::StreamingPrecache: e.StreamingPrecache = clampInt(v.number, 0, 1); break;
    case Key::MidiFilter:
        // A filter is only ever switched on here; resetParsedSettings clears them all first, so
        // only lines with a non-zero value end up set.
        if (v.integer != 0)
            e.MidiFilter[hit.number] = 1;
        break;
    case Key::GeneralMidiMode:
        // Keys apply in text order, so a later GeneralMidiLoad or ReceiveProgramChanges line can
        // still change what this sets.
        e.GeneralMidiLoad = 1;
        e.ReceiveProgramChanges = 1;
        break;
    default: break; // Version, and part keys out of place
    }
}

void setPart(BankKeeper& keeper, Engine& e, int k, Key key, const Value& v)
{
    // Here k is already a valid part index from findKey. Flag keys set 1 whatever their value, and
    // each key that takes a value clamps it into the range given in its case.
    Part& p = e.parts[k];
    AdvImportOptions& a = p.AdvImport;
    VoiceOptions& o = p.voiceoptions;
    const double x = v.number;
    switch (key) {
    case Key::OrygFile: storeText(p.OrygFile, v.text, kBankMaxValueChars, true); break;
    case Key::FilePath: storeText(p.FilePath, v.text, kBankMaxValueChars, true); break;
    // The key waits in the keeper until loadRestoredPart loads the part's file.
    case Key::WaveRoot: keeper.waveRoot[k] = clampInt(x, 0, 127); break;
    case Key::PresetNr: p.PresetNr = std::max(v.integer, 0); break;
    case Key::PresetName: storeText(p.PresetName, v.text, kBankMaxNameChars, false); break;
    case Key::BankMode: p.BankMode = 1; break;
    // The bank and program are kept exactly as read.
    case Key::CollectionMidiBank: keeper.collectionBank[k] = v.integer; break;
    case Key::CollectionMidiProgram: keeper.collectionProgram[k] = v.integer; break;
    // The preload time feeds sample-count arithmetic; the global setting's
    // range keeps it from overflowing.
    case Key::PatchStreaming: p.PatchStreaming = clampInt(x, -1, 1000000); break;
    case Key::NoteOffMode: p.NoteOffMode = clampInt(x, 0, 2); break;
    case Key::OneShotMode: p.OneShotMode = clampInt(x, 0, 2); break;
    case Key::MemAlloc: a.MemAlloc = v.integer; a.MemAllocOverride = 1; break;
    case Key::Dynamic: a.Dynamic = v.integer; a.DynamicOverride = 1; break;
    // The pipeline multiplies it by the sample rate; a finite, bounded value
    // keeps that and the float conversion defined.
    case Key::Length: a.Length = clampFloat(x, 0.0, 1e6); a.LengthOverride = 1; break;
    // Velocities and keys beyond MIDI's range would overflow the layer
    // arithmetic of the Dynamic option.
    case Key::VelL: a.VelL = clampInt(x, 0, 127); a.VelOverride = 1; break;
    case Key::VelH: a.VelH = clampInt(x, 0, 127); a.VelOverride = 1; break;
    case Key::KeyL: a.KeyL = clampInt(x, 0, 127); a.KeyOverride = 1; break;
    case Key::KeyH: a.KeyH = clampInt(x, 0, 127); a.KeyOverride = 1; break;
    case Key::ImportFilter: a.Filter = 1; break;
    case Key::ImportEnv: a.Env = 1; break;
    case Key::ImportTune: a.Tune = 1; break;
    case Key::ImportMod: a.Mod = 1; break;
    case Key::ImportVol: a.Vol = 1; break;
    case Key::ImportPan: a.Pan = 1; break;
    case Key::ImportProgChange: a.ProgChange = 1; break;
    case Key::ImportIgnoreLoop: a.IgnoreLoop = 1; break;
    case Key::ImportKeySwitch: a.KeySwitch = 1; break;
    case Key::ImportCtrlSwitch: a.CtrlSwitch = 1; break;
    case Key::ImportNoteOffSwitch: a.NoteOffSwitch = 1; break;
    // Voices keep the limit and the fade time in 16 bits.
    case Key::Poly: o.Poly = clampInt(x, 0, 32767); o.PolyOverride = 1; break;
    case Key::KillMode: o.KillMode = v.integer; o.KillModeOverride = 1; break;
    case Key::FadeTime: o.FadeTime = clampInt(x, 0, 32767); o.FadeTimeOverride = 1; break;
    case Key::LinkedPart: p.LinkedPart = clampInt(x, 0, kMidiParts); break;
    case Key::Mute: p.Mute = 1; break;
    case Key::Out: p.Out = clampInt(x, 1, 16); break;
    // The text counts channels from 1 and the engine from 0.
    case Key::MidiChannel: e.midiChannel[k] = clampInt(x, 1, 16) - 1; break;
    // For example, "-3.5 dB" is stored as -35 tenths.
    case Key::VolGain: p.VolGain = roundToInt(std::clamp(x, -144.0, 48.0) * 10.0); break;
    case Key::Panning: p.Panning = roundToInt(std::clamp(x, -100.0, 100.0) * 10.0); break;
    // PanGain counts twice as much as Panning: "25" becomes 500, the same as a Panning of "50".
    case Key::PanGain: p.Panning = roundToInt(std::clamp(x, -50.0, 50.0) * 20.0); break;
    case Key::MidiTransp: p.MidiTransp = clampInt(x, -120, 120); break;
    case Key::Transp: p.Transp = clampInt(x, -24, 24); break;
    case Key::Tune: p.Tune = clampInt(x, -100, 100); break;
    case Key::Attack: p.Attack = clampFloat(x, 0, 60); p.AttackOverride = 1; break;
    case Key::Hold: p.Hold = clampFloat(x, 0, 60); p.HoldOverride = 1; break;
    case Key::Decay: p.Decay = clampFloat(x, 0, 60); p.DecayOverride = 1; break;
    case Key::Sustain:
        // exp2 of a huge dB value is inf or 0; the clamp takes both.
        p.Sustain = clampFloat(std::exp2(std::clamp(x, -1e6, 1e6) / 6.0), 0, 1);
        p.SustainOverride = 1;
        break;
    case Key::Release: p.Release = clampFloat(x, 0, 60); p.ReleaseOverride = 1; break;
    case Key::Velocity: p.Velocity = clampFloat(x, 0, 100); p.VelocityOverride = 1; break;
    case Key::DrumMode: p.DrumMode = v.integer; break;
    case Key::ModOff: p.ModOff = v.integer; p.ModOffOverride = 1; break;
    case Key::XFade: p.XFade = clampInt(x, 0, 100000); break;
    case Key::PitchBend: p.PitchBend = clampInt(x, 0, 24); break;
    case Key::ModFreq: p.ModFreq = clampFloat(x, 0.001, 50); p.ModFreqOverride = 1; break;
    case Key::ModDelay: p.ModDelay = clampFloat(x, 0, 60); p.ModDelayOverride = 1; break;
    case Key::ModPitch: p.ModPitch = clampFloat(x, 0, 1200); p.ModPitchOverride = 1; break;
    // For example, "1.5 dB" is stored as 15 tenths.
    case Key::ModVol: p.ModVol = roundToInt(std::clamp(x, 0.0, 12.0) * 10.0); p.ModVolOverride = 1; break;
    case Key::ModAttack: p.ModAttack = clampFloat(x, 0, 60); p.ModAttackOverride = 1; break;
    case Key::Solo: p.Solo = 1; break;
    case Key::Cutoff: p.Cutoff = clampFloat(x, 20, 20000); p.CutoffOverride = 1; break;
    case Key::Resonance: p.Resonance = clampFloat(x, 0, 96); p.ResonanceOverride = 1; break;
    case Key::FilterAttack: p.FilterAttack = clampFloat(x, 0, 60); p.FilterAttackOverride = 1; break;
    case Key::FilterHold: p.FilterHold = clampFloat(x, 0, 60); p.FilterHoldOverride = 1; break;
    case Key::FilterDecay: p.FilterDecay = clampFloat(x, 0, 60); p.FilterDecayOverride = 1; break;
    case Key::FilterSustain: p.FilterSustain = clampFloat(x, 0, 1); p.FilterSustainOverride = 1; break;
    case Key::FilterRelease: p.FilterRelease = clampFloat(x, 0, 60); p.FilterReleaseOverride = 1; break;
    case Key::FilterDepth: p.FilterDepth = clampFloat(x, -1, 1); p.FilterDepthOverride = 1; break;
    case Key::FilterVel: p.FilterVel = clampFloat(x, 0, 1); p.FilterVelOverride = 1; break;
    case Key::FilterVelStart: p.FilterVelStart = clampFloat(x, 0, 1); p.FilterVelStartOverride = 1; break;
    case Key::NoFilter: p.NoFilter = v.integer; break;
    default: break; // global keys out of place
    }
}

const Part& defaultPart()
{
    // Built once with setPartDefaults; it supplies the default values for the part fields that
    // resetParsedSettings restores.
    static const Part part = [] {
        Part p;
        setPartDefaults(p);
        return p;
    }();
    return part;
}

void resetParsedSettings(BankKeeper& keeper, Engine& e)
{
    // Resets the keeper's held values and three part groups before parsing, so a key missing from
    // the text does not keep its value from an earlier bank; other part fields are not touched
    // here.
    for (int k = 0; k < kMidiParts; ++k) {
        keeper.collectionBank[k] = keeper.collectionProgram[k] = 0;
        keeper.waveRoot[k] = 0;
        Part& p = e.parts[k];
        p.PatchStreaming = defaultPart().PatchStreaming;
        p.AdvImport = defaultPart().AdvImport;
        p.voiceoptions = defaultPart().voiceoptions;
    }
    // The level and the gain are set to agree: exp2(-6/6) = 0.5.
    e.MasterLevel = -6.0f;
    e.masterGain = 0.5f;
    e.HQResampling = 2;
    e.GeneralMidiLoad = 0;
    e.ReceiveProgramChanges = 1;
    e.PolyphonyLimiter = 0;
    e.VelocitySensitivity = 1000;
    e.SmoothVolumeController = 20;
    e.SmoothCrossfadeController = 50;
    // Every filter is cleared, since setGlobal can only switch filters on.
    std::fill(std::begin(e.MidiFilter), std::end(e.MidiFilter), 0);
}

// ---------------------------------------------------------------- restoring

bool isRegularFile(const char* path)
{
    struct stat info {};
    // An empty path is rejected before stat is called, and directories fail the S_ISREG test.
    return path[0] && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Loads the part's file the way its type asks, keeping every setting the
// text gave the part: the loaders reset some of them for a fresh load.
void loadRestoredPart(BankKeeper& keeper, Engine& e, PartLoader& loader, int k)
{
    Part& p = e.parts[k];
    // A missing file only sets the status bit; the part's instrument and settings are left as they
    // are.
    if (!isRegularFile(p.FilePath)) {
        p.loadStatus |= kLoadFileNotFound;
        return;
    }
    // Copied between two blocks: the audio thread writes the record's
    // controllers and presets while it plays.
    Part saved;
    e.handover.change([&] { saved = p; });
    const std::string path = p.FilePath;
    const int waveRoot = keeper.waveRoot[k];
    if (isSampleFile(path))
        // A file placed on a key comes back on that key.
        loader.loadSampleIntoPart(k, path, waveRoot, waveRoot >= 1);
    else
        // A collection comes back whole, its entry chosen by the running
        // index the search found.
        loader.loadFileIntoPart(k, path, saved.PresetNr, saved.BankMode != 0 || lowerExtension(path) == ".col");
    // shortfall is taken in MiB and rounded down: 3,000,000 bytes gives 2, which marks memory as
    // short, while anything under 1,048,576 bytes does not.
    const bool memoryShort = int(loader.shortfall / 1048576.0) > 0;

    Instrument* loaded = p.instrument;
    // The part loader counts a slot without presets as free, so a later part
    // would load into the one this part still pointed at.
    Instrument* empty = loaded && loaded->presetCount == 0 ? loaded : nullptr;
    if (empty)
        loaded = nullptr;
    // A single-preset load holds only the chosen preset; a whole file keeps
    // the text's choice among its presets.
    const int presetNr = loaded && loaded->presetCount == 1 ? 0 : saved.PresetNr;
    e.replacePartInstrument(k, loaded, presetNr, [&](Engine&, Part& part) {
        // The player's pedal, bend and controllers are as the audio thread
        // has them now, not as they were when the load began.
        takeConfiguration(part, saved);
        part.instrument = loaded;
        part.PresetNr = presetNr;
        // Of the earlier status bits only PresetNotFound carries over; the others are set afresh
        // from this load.
        part.loadStatus = saved.loadStatus & kLoadPresetNotFound;
        if (!loaded)
            part.loadStatus |= kLoadNothing;
        if (memoryShort)
            part.loadStatus |= kLoadMemoryShort;
        showPresetValues(part);
    });
    if (empty)
        e.unloadSlot(*empty);
}

// The instrument a linked part plays: that of the part at the end of its
// chain of links; none for a chain that loops.
Instrument* linkedInstrument(const Engine& e, int k)
{
    // At most kMidiParts + 1 steps are taken; a longer chain must revisit a part, so it loops. For
    // example, part 1 linked to 2 and 2 linked to 1 runs out of steps and gives nullptr. A link of
    // 0 or out of range ends the chain at that part.
    int at = k;
    for (int step = 0; step <= kMidiParts; ++step) {
        const int link = e.parts[at].LinkedPart;
        if (link < 1 || link > kMidiParts)
            return e.parts[at].instrument;
        at = link - 1;
    }
    return nullptr;
}

} // namespace

void writeBank(BankKeeper& keeper, const EngineSettings& engine)
{
    // The text is rebuilt from empty: the global block, then one block for each part, then a
    // closing line break.
    keeper.bankText.clear();
    Writer w(keeper.bankText);
    writeGlobal(w, engine);
    for (int k = 0; k < kMidiParts; ++k)
        writePart(w, engine, k);
    w.raw("\r\n");
}

bool nextBankEntry(std::string_view text, size_t& at, BankEntry& entry)
{
    const size_t n = text.size();
    // The key runs from the next '*' to the first blank; the value starts after the following
    // blanks and runs to the first control byte. For example, "\t*Out 3\r\n" gives the key "*Out"
    // and the value "3". The search resumes at the value's end, so a '*' inside a path is never
    // taken for a key.
    const size_t star = at < n ? text.find('*', at) : std::string_view::npos;
    if (star == std::string_view::npos)
        return false;
    size_t end = star;
    while (end < n && !isBlank(text[end]))
        ++end;
    size_t from = end;
    // Stopping at CR or LF leaves a flag such as "*Mute\r\n" with an empty value instead of taking
    // the next line as its value.
    while (from < n && isBlank(text[from]) && text[from] != '\r' && text[from] != '\n')
        ++from;
    size_t to = from;
    while (to < n && !isControl(text[to]))
        ++to;
    entry = {text.substr(star, end - star), from, to};
    at = to;
    return true;
}

void parseBank(BankKeeper& keeper, Engine& engine)
{
    resetParsedSettings(keeper, engine);
    const std::string_view text = keeper.bankText.view();
    // Keys found before the first section header are skipped.
    enum { kNone, kGlobal, kPart } section = kNone;
    int part = 0;
    char token[kMaxTokenChars + 1];

    size_t i = 0;
    BankEntry entry;
    while (nextBankEntry(text, i, entry)) {
        const size_t tokenLength = entry.key.size();
        const size_t from = entry.valueFrom, to = entry.valueTo;
        if (tokenLength > kMaxTokenChars)
            continue;
        for (size_t c = 0; c < tokenLength; ++c) {
            const char ch = entry.key[c];
            // Only ASCII letters are lower-cased; the token is not terminated, and its length goes
            // with it.
            token[c] = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
        }
        KeyHit hit{};
        if (!findKey(std::string_view(token, tokenLength), hit))
            continue;
        if (hit.key == Key::Global) {
            section = kGlobal;
            continue;
        }
        if (hit.key == Key::Part) {
            section = kPart;
            part = hit.number;
            continue;
        }
        const bool partKey = hit.key >= Key::FirstPartKey;
        // Global keys count only inside the GLOBAL block and part keys only inside a PART block;
        // any other key is skipped.
        if (section == kNone || partKey != (section == kPart))
            continue;
        const Value value = readValue(text.substr(from, to - from));
        if (partKey)
            setPart(keeper, engine, part, hit.key, value);
        else
            setGlobal(engine, hit, value);
    }
    // Worked out again once every key has been read, from whatever MasterLevel ended as.
    engine.masterGain = float(std::exp2(engine.MasterLevel / 6.0));
    // Mute and Solo may have changed, so the engine's mute state is rebuilt from them.
    engine.applyMuteSolo();
}

void resetForBank(Engine& engine)
{
    HandoverHold hold(engine.handover);
    // Parts let go of their instruments before the slots are unloaded, and voices are killed
    // before that, so nothing still plays or points at a freed slot.
    for (Part& p : engine.parts)
        p.instrument = nullptr;
    engine.killAllVoices();
    for (Instrument& slot : engine.instruments)
        engine.unloadSlot(slot);
    for (int k = 0; k < kMidiParts; ++k) {
        setPartDefaults(engine.parts[k]);
        // Each part goes back to the channel of its own index, which writePart leaves out of the
        // text.
        engine.midiChannel[k] = k;
    }
    engine.applyMuteSolo();
    engine.countSampleMemory();
}

bool reloadPart(BankKeeper& keeper, Engine& engine, PartLoader& loader, int part)
{
    if (part < 0 || part >= kMidiParts)
        return false;
    LoadingLock loading(engine.handover);
    const Part& p = engine.parts[part];
    // Linked parts, parts with no file and parts with no instrument are refused.
    if (p.LinkedPart != 0 || !p.FilePath[0] || !p.instrument)
        return false;
    // A key map built from files dropped on keys names only its last file.
    if (isSampleFile(p.FilePath) && p.instrument->sampleCount > 1)
        return false;
    // The key comes from the current instrument, so a sample file reloads onto the key it was on.
    keeper.waveRoot[part] = p.instrument->waveRoot;
    // The part's own settings stay; its voices play the old samples to
    // their end while the new ones take over, and the old are freed after.
    loadRestoredPart(keeper, engine, loader, part);
    // Only parts linked directly to this one (LinkedPart == part + 1) get the new instrument; the
    // callback sets their link back and refreshes their preset values.
    for (int k = 0; k < kMidiParts; ++k)
        if (k != part && engine.parts[k].LinkedPart == part + 1) {
            const int link = engine.parts[k].LinkedPart;
            engine.replacePartInstrument(k, engine.parts[part].instrument, engine.presetNumber(k),
                                         [link](Engine&, Part& linked) {
                                             linked.LinkedPart = link;
                                             showPresetValues(linked);
                                         });
        }
    // The crossfade is rebuilt only if the part's XFade, read through settled, is positive.
    if (engine.settled([&] { return engine.parts[part].XFade; }) > 0)
        engine.prepareLoopCrossfade(part);
    // True when the part ends up with an instrument.
    return engine.parts[part].instrument != nullptr;
}

void restoreBank(BankKeeper& keeper, Engine& engine, PartLoader& loader)
{
    // The whole state is rebuilt: no block runs until it is whole again.
    HandoverHold hold(engine.handover);
    // Both gates drop again however the restore ends.
    struct Gates {
        BankKeeper& keeper;
        Engine& engine;
        // The engine's busy flag goes back to whatever it was before, while the keeper's always
        // goes back to 0.
        const uint8_t wasBusy;
        Gates(BankKeeper& k, Engine& e) : keeper(k), engine(e), wasBusy(e.busy)
        {
            keeper.busy = 1;
            engine.busy = 1;
        }
        ~Gates()
        {
            engine.busy = wasBusy;
            keeper.busy = 0;
        }
    } gates(keeper, engine);

    // The order matters: the engine is emptied, the text is parsed over the defaults, and the
    // collection loader is installed before the parts are resolved and loaded.
    resetForBank(engine);
    parseBank(keeper, engine);
    installCollectionLoader(loader);
    resolveRestoredParts(keeper, engine, loader);
    for (int k = 0; k < kMidiParts; ++k) {
        const Part& p = engine.parts[k];
        // Only own parts with a file that resolving did not mark as missing are loaded.
        if (p.LinkedPart == 0 && p.FilePath[0] && !(p.loadStatus & kLoadFileNotFound))
            loadRestoredPart(keeper, engine, loader, k);
    }

    // The chain ends are all found before any linked part is changed.
    Instrument* shared[kMidiParts] = {};
    for (int k = 0; k < kMidiParts; ++k)
        if (engine.parts[k].LinkedPart != 0)
            shared[k] = linkedInstrument(engine, k);
    for (int k = 0; k < kMidiParts; ++k) {
        const int link = engine.parts[k].LinkedPart;
        if (link == 0)
            continue;
        // The callback sets LinkedPart back to the value read and refreshes the part's preset
        // values.
        engine.replacePartInstrument(k, shared[k], engine.parts[k].PresetNr, [link](Engine&, Part& part) {
            part.LinkedPart = link;
            showPresetValues(part);
        });
    }

    // Loops are smoothed once every part has its samples.
    std::vector<std::string> problems;
    for (int k = 0; k < kMidiParts; ++k)
        if (engine.parts[k].LinkedPart == 0 && engine.parts[k].XFade > 0)
            engine.prepareLoopCrossfade(k, &problems);
    // The problems are shown only when the loader has a message callback.
    if (loader.showMessage)
        for (const std::string& text : problems)
            loader.showMessage(text, "ERR A loop crossfade could not be made.");

    // The instruments are swept, sample memory is counted again, and mute and solo are reapplied
    // once every part has its instrument.
    engine.sweepInstruments();
    engine.countSampleMemory();
    engine.applyMuteSolo();
}

} // namespace tv
