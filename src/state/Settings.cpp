/*
 * Reads and writes the plain key=value settings text shared by three owners: the bank keeper,
 * which is always given, and an optional engine and editor. Loading applies file-name rules to the
 * engine first, then looks up each known key case-insensitively, clamping numbers into ranges and
 * leaving a setting untouched when its key is absent. Saving builds fresh lines for the given
 * owners, appends every line of the old file whose key it does not claim, and replaces the file. A
 * separate remap file fills the keeper's 128-entry remap table, starting from identity.
 */
#include "state/Settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/Engine.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"
#include "util/BinaryFile.h"
#include "util/ReplaceFile.h"

namespace tv {

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values. The length never changes, so an offset found in the copy also indexes the
// original text.
std::string lowerCopy(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Among patterns that are found in `name`, the longest decides (a later one of
// the same length wins), so "12stereo" is not taken for "2stereo".
struct NamePattern {
    char text[16];
    int number;
};

// Scans every pattern and keeps the longest whose text occurs anywhere in `name`; `>=` lets a
// later pattern of equal length replace an earlier one. Returns null when none occurs. Example:
// "synth05out" contains both "5out" (4 chars) and "05out" (5 chars), so "05out" with number 5
// wins.
template <size_t N>
const NamePattern* longestMatch(const std::string& name, const NamePattern (&patterns)[N])
{
    const NamePattern* best = nullptr;
    size_t bestLength = 0;
    for (const NamePattern& p : patterns) {
        const size_t length = std::strlen(p.text);
        if (name.find(p.text) != std::string::npos && length >= bestLength) {
            best = &p;
            bestLength = length;
        }
    }
    return best;
}

// Generated tables: `out` holds "0out".."9out" then zero-padded "00out".."19out", `stereo` holds
// "1stereo".."9stereo" then "01stereo".."20stereo", and `ids` holds "#1".."#8". Each pattern's
// number is the value printed into its text.
struct NamePatterns {
    NamePattern out[30];
    NamePattern stereo[29];
    NamePattern ids[8];

    NamePatterns()
    {
        int i = 0;
        for (int n = 0; n <= 9; ++n, ++i)
            out[i] = make("%iout", n, n);
        for (int n = 0; n <= 19; ++n, ++i)
            out[i] = make("%02iout", n, n);
        i = 0;
        for (int n = 1; n <= 9; ++n, ++i)
            stereo[i] = make("%istereo", n, n);
        for (int n = 1; n <= 20; ++n, ++i)
            stereo[i] = make("%02istereo", n, n);
        for (int n = 1; n <= 8; ++n)
            ids[n - 1] = make("#%i", n, n);
    }

    static NamePattern make(const char* format, int shown, int number)
    {
        NamePattern p{};
        // snprintf cuts to the 16-byte field and always NUL-ends it, which the strlen in
        // longestMatch relies on.
        std::snprintf(p.text, sizeof p.text, format, shown);
        p.number = number;
        return p;
    }
};

// The settings text and its lower-case twin, searched the way the file has
// always been read: the first "key=" anywhere counts.
class SettingsText {
public:
    // lower_ is built from text_, which is declared first and so already holds the moved string
    // when lower_ is initialised.
    explicit SettingsText(std::string text) : text_(std::move(text)), lower_(lowerCopy(text_)) {}

    // The raw value after "key=", up to the first control character.
    bool find(const char* key, std::string& value) const
    {
        // The needle includes '=', so "ShowKeyboard" does not match "ShowKeyboardZones=". The
        // search is a plain substring over the whole text, so the first occurrence wins even
        // inside a longer key name. The value's bytes come from text_, keeping their case, and
        // stop at CR, LF, tab or any byte below 32; the value may be empty.
        const std::string needle = lowerCopy(key) + "=";
        const size_t at = lower_.find(needle);
        if (at == std::string::npos)
            return false;
        size_t begin = at + needle.size();
        size_t end = begin;
        while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 32)
            ++end;
        value = text_.substr(begin, end - begin);
        return true;
    }

    // An absent key leaves `target` as it was, which callers use with a -1 sentinel to tell "not
    // set" from a read value. A present key always overwrites `target`, even with junk, which
    // parses as 0 and is then clamped: "MouseWheelSpeed=fast" gives 0.
    void readInt(const char* key, int& target, int lo, int hi, bool hex = false) const
    {
        std::string value;
        if (!find(key, value))
            return;
        target = parseInt(value, lo, hi, hex);
    }

    // Copies at most capacity-1 bytes and NUL-ends them, so capacity must be at least 1. Unlike
    // the std::string form, an empty or all-blank value empties the target. Only leading blanks
    // are removed.
    void readString(const char* key, char* target, size_t capacity) const
    {
        std::string value;
        if (!find(key, value))
            return;
        const size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first);
        const size_t n = std::min(value.size(), capacity - 1);
        std::memcpy(target, value.data(), n);
        target[n] = 0;
    }

    // A string of any length, leading blanks removed; kept only when not
    // empty, or always with `evenEmpty`. Longer values are cut to `limit`.
    void readString(const char* key, std::string& target, size_t limit, bool evenEmpty = false) const
    {
        std::string value;
        if (!find(key, value))
            return;
        const size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first);
        if (value.size() > limit)
            value.resize(limit);
        // An empty value leaves the old string in place unless `evenEmpty` is set;
        // LastInstrumentDir passes it, so "LastInstrumentDir=" clears it.
        if (!value.empty() || evenEmpty)
            target = std::move(value);
    }

    // A number that may have a fraction, rounded into an integer setting.
    void readNumber(const char* key, int& target, double lo, double hi) const
    {
        // Only a value starting with a digit, sign or '.' is parsed; anything else, as well as
        // infinity or NaN, counts as 0. The number is clamped before rounding, and lround rounds
        // halves away from zero: "color.Hue=12.5" gives 13, "color.Hue=300" gives 255.
        std::string value;
        if (!find(key, value))
            return;
        const size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first);
        double n = 0;
        if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-' ||
                               value[0] == '+' || value[0] == '.'))
            n = std::strtod(value.c_str(), nullptr);
        if (!std::isfinite(n))
            n = 0;
        target = int(std::lround(std::clamp(n, lo, hi)));
    }

    // Blanks are trimmed at both ends. With `hex`, "0x" followed by a hex digit is read in base 16
    // and converted to int without the lo..hi clamp. Otherwise a leading digit or sign is read in
    // base 10 up to the first non-digit ("42abc" gives 42), anything else is 0, and the result is
    // clamped: "-7" with lo 0 gives 0.
    static int parseInt(std::string value, int lo, int hi, bool hex)
    {
        const size_t first = value.find_first_not_of(' ');
        const size_t last = value.find_last_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        if (hex && value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(value[2])))
            return int(std::strtoul(value.c_str() + 2, nullptr, 16));
        long n = 0;
        if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-' || value[0] == '+'))
            n = std::strtol(value.c_str(), nullptr, 10);
        return int(std::clamp<long>(n, lo, hi));
    }

private:
    std::string text_;
    std::string lower_;
};

} // namespace

// Matches against the lower-cased name. An "Nout" match sets configuredOutputs to N, and N 0 also
// sets singleOutput. A "Nstereo" match runs afterwards and so overrides it, with N-1 outputs and
// ID letter 'a'+N-1; for example "4stereo" gives 3 outputs and 'd', and N 1 sets singleOutput.
// Every "#N" found then rewrites the ID letter as 'A'+N-1, so the highest N present wins.
void applyModuleNameRules(Engine& engine, std::string_view moduleFileName)
{
    static const NamePatterns patterns;
    const std::string name = lowerCopy(moduleFileName);

    if (const NamePattern* p = longestMatch(name, patterns.out)) {
        engine.configuredOutputs = p->number;
        if (p->number == 0)
            engine.singleOutput = 1;
    }
    if (const NamePattern* p = longestMatch(name, patterns.stereo)) {
        engine.configuredOutputs = p->number - 1;
        std::memcpy(engine.configuredId, "KTZ", 3);
        engine.configuredId[3] = char('a' + p->number - 1);
        if (p->number == 1)
            engine.singleOutput = 1;
    }
    for (const NamePattern& p : patterns.ids) {
        if (name.find(p.text) != std::string::npos) {
            std::memcpy(engine.configuredId, "KTZ", 3);
            engine.configuredId[3] = char('A' + p.number - 1);
        }
    }
}

namespace {

constexpr size_t kStringSettingChars = 2047;
constexpr size_t kFontNameChars = 32;

// Pairs a key prefix with the EditorFont member it fills, so loading and saving cover the three
// fonts with one loop. Keys are the prefix followed by Name, Size, Weight, Italic or Color.
struct FontKeys {
    const char* prefix; // "fontDir", "fontFile", "fontInstr"
    EditorFont EditorSettings::*font;
};
constexpr FontKeys kFontKeys[] = {
    {"fontDir", &EditorSettings::fontDir},
    {"fontFile", &EditorSettings::fontFile},
    {"fontInstr", &EditorSettings::fontInstr},
};

// Each field keeps its value when its key is absent, so the editor's current values act as
// defaults. Width and height are clamped between the editor minimums and 5000.
void applyEditorSettings(const SettingsText& s, EditorSettings& e)
{
    s.readString("BrowserRootDir", e.BrowserRootDir, kStringSettingChars);
    s.readString("Theme", e.Theme, kStringSettingChars);
    s.readString("Favourites", e.Favourites, std::string::npos);
    s.readInt("BrowserBig", e.BrowserBig, 0, 1);
    s.readString("LastInstrumentDir", e.LastInstrumentDir, kStringSettingChars, true);
    s.readNumber("color.Hue", e.colorHue, -255, 255);
    s.readNumber("color.Saturation", e.colorSaturation, -999, 999);
    s.readNumber("color.Luminance", e.colorLuminance, -999, 999);
    s.readInt("color.Lightness", e.colorLightness, -255, 255);
    s.readInt("showRAMmode", e.showRAMmode, 0, 1);
    s.readInt("ShowStatusBar", e.ShowStatusBar, 0, 1);
    s.readInt("keWidth", e.keWidth, kEditorMinWidth, 5000);
    s.readInt("keHeight", e.keHeight, kEditorMinHeight, 5000);
    s.readInt("ShowBrowserBackgroundLines", e.ShowBrowserBackgroundLines, 0, 1);
    s.readInt("ShowKeyboard", e.ShowKeyboard, 0, 1);
    s.readInt("ShowMeter", e.ShowMeter, 0, 1);
    s.readInt("ShowCPU", e.ShowCPU, 0, 1);
    s.readInt("ShowKeyboardZones", e.ShowKeyboardZones, 0, 1);
    s.readInt("ShowTransparentKnobs", e.ShowTransparentKnobs, 0, 1);
    s.readInt("ShowHiddenDirs", e.ShowHiddenDirs, 0, 1);
    s.readInt("ShowSystemDirs", e.ShowSystemDirs, 0, 1);
    s.readInt("RedMute", e.RedMute, 0, 1);
    s.readInt("UseKeyMouseMode", e.UseKeyMouseMode, 1, 3);
    s.readInt("UseKeyCommandsOff", e.UseKeyCommandsOff, 0, 1);
    s.readInt("UseMouseWheelOff", e.UseMouseWheelOff, 0, 1);
    s.readInt("UseEnterMode", e.UseEnterMode, 0, 1);
    s.readInt("UseTabKeyMode", e.UseTabKeyMode, 0, 1);
    s.readInt("MiddleC", e.MiddleC, 0, 2);
    s.readInt("HideGUI", e.HideGUI, 0, 1);
    for (const FontKeys& k : kFontKeys) {
        EditorFont& font = e.*k.font;
        const std::string prefix = k.prefix;
        std::string name;
        // The name goes into a local first, so an empty or missing name neither clears the current
        // name nor marks the font chosen. Only a non-empty name sets `chosen`, which settingsText
        // checks before writing the font's lines.
        s.readString((prefix + "Name").c_str(), name, kFontNameChars);
        if (!name.empty()) {
            font.name = name;
            font.chosen = true;
        }
        // Size, weight, italic and color accept decimal or "0x" hex over the full int range, so
        // the hex form hexLine writes for Color reads back.
        s.readInt((prefix + "Size").c_str(), font.size, INT_MIN, INT_MAX, true);
        s.readInt((prefix + "Weight").c_str(), font.weight, INT_MIN, INT_MAX, true);
        int italic = font.italic;
        s.readInt((prefix + "Italic").c_str(), italic, INT_MIN, INT_MAX, true);
        // Only the low byte of italic is kept: "0x1ff" stores 0xff.
        font.italic = italic & 0xff;
        // Color passes through an int because readInt takes an int reference; the parsed bits go
        // into the int and are converted back to unsigned.
        int color = int(font.color);
        s.readInt((prefix + "Color").c_str(), color, INT_MIN, INT_MAX, true);
        font.color = unsigned(color);
    }
    // Keys BrowserExtFilter[0] up to BrowserExtFilter[kBrowserFilterSlots-1], each clamped to 0 or
    // 1.
    for (int f = 0; f < kBrowserFilterSlots; ++f) {
        char key[32];
        std::snprintf(key, sizeof key, "BrowserExtFilter[%i]", f);
        s.readInt(key, e.BrowserExtFilter[f], 0, 1);
    }
}

} // namespace

void applySettingsText(BankKeeper& keeper, Engine* engine, std::string_view text, EditorSettings* editor)
{
    // One SettingsText serves every read, so the text is lower-cased once. Editor keys are read
    // only with an editor and engine keys only with an engine; keeper keys are always read.
    const SettingsText s{std::string(text)};
    if (editor)
        applyEditorSettings(s, *editor);
    // Cut to the buffer's size; in message-text mode loadSettings overwrites it afterwards.
    s.readString("DefaultDir", keeper.DefaultDir, sizeof keeper.DefaultDir);
    s.readInt("IgnoreVSTID", keeper.IgnoreVSTID, 0, 1);
    s.readInt("MouseWheelSpeed", keeper.MouseWheelSpeed, 0, 999);
    s.readString("GigaCacheFolder", keeper.GigaCacheFolder, sizeof keeper.GigaCacheFolder);
    s.readString("InstallPath", keeper.InstallPath, sizeof keeper.InstallPath);
    s.readInt("Multiprocessing", keeper.Multiprocessing, 0, 8);

    if (engine) {
        Engine& e = *engine;
        // StereoOutputs counts only when applyModuleNameRules fixed neither an output count nor a
        // single output, which is why loadSettings applies those rules before this. The -1
        // sentinel marks an absent key; a present junk value reads as 0.
        if (e.configuredOutputs == 0 && !e.singleOutput) {
            int outputs = -1;
            s.readInt("StereoOutputs", outputs, 0, kMaxExtraOutputs);
            if (outputs >= 0)
                e.extraOutputs = e.extraOutputsShown = outputs;
        }
        // Stored in KB, 0..512; 0 selects 32768 bytes, any other value is KB times 1024: "64"
        // gives 65536. settingsText writes bytes/1024, so 32768 is saved as 32 and reloads as the
        // same size.
        int streamingKb = -1;
        s.readInt("StreamingSize", streamingKb, 0, 512);
        if (streamingKb >= 0)
            e.StreamingSize = streamingKb == 0 ? 32768 : (streamingKb * 1024) & ~1023;
        s.readInt("StreamingPreloadTime", e.StreamingPreload, 0, 1000000);
        s.readInt("StreamingPrecache", e.StreamingPrecache, 0, 1);
        s.readInt("ShowOutputsAsMonoPair", e.perChannelPinLabels, 0, 1);
        s.readInt("ClearBeforePatchLoad", e.ClearBeforePatchLoad, 0, 1);
        s.readInt("ClearBeforeSampleLoad", e.ClearBeforeSampleLoad, 0, 1);
        s.readInt("SmoothVolumeController", e.SmoothVolumeController, 0, 500);
        s.readInt("SmoothCrossfadeController", e.SmoothCrossfadeController, 0, 500);
        // Keys MidiFilter[0]..MidiFilter[127], decimal or hex. A present, non-negative value sets
        // both the live and the default filter, and settingsText saves the default one.
        for (int c = 0; c < 128; ++c) {
            char key[32];
            std::snprintf(key, sizeof key, "MidiFilter[%i]", c);
            int value = -1;
            s.readInt(key, value, 0, 0x7fffffff, true);
            if (value >= 0)
                e.MidiFilter[c] = e.defaultMidiFilter[c] = value;
        }
    }
}

// Order matters: the name rules come first so applySettingsText sees configuredOutputs, then the
// file, skipped entirely when unreadable so every setting keeps its value, then the message-text
// override of DefaultDir, and the remap table last. Only the part of modulePath after its last '/'
// is matched.
void loadSettings(BankKeeper& keeper, Engine* engine, EditorSettings* editor)
{
    if (engine) {
        const auto slash = keeper.modulePath.find_last_of('/');
        applyModuleNameRules(*engine, slash == std::string::npos ? keeper.modulePath : keeper.modulePath.substr(slash + 1));
    }

    std::string raw;
    if (readWholeFile(keeper.settingsPath, raw))
        applySettingsText(keeper, engine, raw, editor);

    if (keeper.messageTextMode) {
        // The hardware host keeps its sounds in a folder beside the module.
        std::string folder = keeper.moduleFolder;
        std::error_code ec;
        // moduleFolder is joined directly to "Sounds/", so it is expected to end with a separator.
        // Errors land in `ec` instead of throwing; if the folder still is not a directory
        // afterwards, the module folder itself is used.
        const std::string sounds = folder + "Sounds/";
        if (!std::filesystem::is_directory(sounds, ec))
            std::filesystem::create_directory(sounds, ec);
        if (std::filesystem::is_directory(sounds, ec))
            folder = sounds;
        // snprintf with "%s" copies and truncates to DefaultDir's size, replacing whatever the
        // settings file held.
        std::snprintf(keeper.DefaultDir, sizeof keeper.DefaultDir, "%s", folder.c_str());
        keeper.fileDialogFilter = 2;
    }

    loadMidiMap(keeper);
}

namespace {

// Every line ends in CR LF; saveSettings splits old text on either character and gives lines it
// carries over the same ending.
void line(std::string& out, const char* key, const std::string& value)
{
    out += key;
    out += '=';
    out += value;
    out += "\r\n";
}

void line(std::string& out, const char* key, long value)
{
    line(out, key, std::to_string(value));
}

// Eight zero-padded lower-case hex digits after "0x", so 255 is written "0x000000ff", the form
// readInt's hex mode reads back.
void hexLine(std::string& out, const char* key, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    line(out, key, text);
}

// Keys of the editor, lower-cased: written only with an editor.
bool editorKey(const std::string& lowerKey)
{
    // Compared with an already lower-cased key, so case in the old file does not matter. Besides
    // these names, the fifteen font keys and every key starting with "browserextfilter[" count.
    static const char* const keys[] = {
        "browserrootdir", "theme", "favourites", "browserbig", "lastinstrumentdir", "color.hue", "color.saturation",
        "color.luminance", "color.lightness", "showrammode", "showstatusbar", "kewidth", "keheight",
        "showbrowserbackgroundlines", "showkeyboard", "showmeter", "showcpu", "showkeyboardzones",
        "showtransparentknobs", "showhiddendirs", "showsystemdirs", "redmute", "usekeymousemode",
        "usekeycommandsoff", "usemousewheeloff", "useentermode", "usetabkeymode", "middlec", "hidegui"};
    for (const char* k : keys)
        if (lowerKey == k)
            return true;
    for (const char* prefix : {"fontdir", "fontfile", "fontinstr"})
        for (const char* field : {"name", "size", "weight", "italic", "color"})
            if (lowerKey == std::string(prefix) + field)
                return true;
    return lowerKey.rfind("browserextfilter[", 0) == 0;
}

// Keys written by settingsText, lower-cased, to know which lines of an
// existing file belong to someone else.
bool ownKey(const std::string& lowerKey, bool withEditor)
{
    // Editor keys are claimed only when an editor is given; without one, saveSettings carries
    // those lines over from the old file unchanged.
    if (editorKey(lowerKey))
        return withEditor;
    // Keys here and any key starting with "midifilter[" are always dropped from the old text, so
    // only what settingsText produced survives for them.
    static const char* const keys[] = {
        "defaultdir", "stereooutputs", "streamingsize", "streamingpreloadtime", "streamingprecache",
        "showoutputsasmonopair", "multiprocessing", "ignorevstid", "mousewheelspeed", "masterleveldb",
        "hqresamplingmode", "receiveprogramchanges", "velocitysensitivity", "polyphonylimiter",
        "clearbeforepatchload", "clearbeforesampleload", "smoothvolumecontroller", "smoothcrossfadecontroller",
        "gigacachefolder", "installpath"};
    for (const char* k : keys)
        if (lowerKey == k)
            return true;
    return lowerKey.rfind("midifilter[", 0) == 0;
}

} // namespace

// Keeper lines are always written, engine and editor lines only for the owners given, in a fixed
// interleaved order. Some keys are written in one state only: ClearBeforePatchLoad,
// ClearBeforeSampleLoad and BrowserExtFilter entries when 0, MidiFilter entries when nonzero,
// InstallPath when set, fonts when chosen. Since a read leaves a field alone when its key is
// absent, an unwritten key keeps the value the field already had on the next load.
std::string settingsText(const BankKeeper& keeper, const Engine* engine, const EditorSettings* editor)
{
    std::string out;
    const EditorSettings* ed = editor;
    if (ed) {
        line(out, "BrowserRootDir", ed->BrowserRootDir);
        line(out, "Theme", ed->Theme);
        line(out, "Favourites", ed->Favourites);
        line(out, "BrowserBig", ed->BrowserBig);
    }
    line(out, "DefaultDir", keeper.DefaultDir);
    if (ed)
        line(out, "LastInstrumentDir", ed->LastInstrumentDir);
    if (engine) {
        const Engine& e = *engine;
        // Mirrors the read: outputs fixed by the module name are not saved. The value saved is
        // extraOutputsShown, which a read sets together with extraOutputs.
        if (e.configuredOutputs == 0 && !e.singleOutput)
            line(out, "StereoOutputs", e.extraOutputsShown);
        line(out, "StreamingSize", e.StreamingSize / 1024);
        line(out, "StreamingPreloadTime", e.StreamingPreload);
        line(out, "StreamingPrecache", e.StreamingPrecache);
    }
    if (ed) {
        line(out, "color.Hue", ed->colorHue);
        line(out, "color.Saturation", ed->colorSaturation);
        line(out, "color.Luminance", ed->colorLuminance);
        line(out, "color.Lightness", ed->colorLightness);
        line(out, "showRAMmode", ed->showRAMmode);
    }
    if (engine)
        line(out, "ShowOutputsAsMonoPair", engine->perChannelPinLabels);
    line(out, "Multiprocessing", keeper.Multiprocessing);
    line(out, "IgnoreVSTID", keeper.IgnoreVSTID);
    if (ed) {
        line(out, "ShowStatusBar", ed->ShowStatusBar);
        line(out, "keWidth", ed->keWidth);
        line(out, "keHeight", ed->keHeight);
        line(out, "ShowBrowserBackgroundLines", ed->ShowBrowserBackgroundLines);
        line(out, "ShowKeyboard", ed->ShowKeyboard);
        line(out, "ShowMeter", ed->ShowMeter);
        line(out, "ShowCPU", ed->ShowCPU);
        line(out, "ShowKeyboardZones", ed->ShowKeyboardZones);
        line(out, "ShowTransparentKnobs", ed->ShowTransparentKnobs);
    }
    line(out, "MouseWheelSpeed", keeper.MouseWheelSpeed);
    if (ed) {
        line(out, "ShowHiddenDirs", ed->ShowHiddenDirs);
        line(out, "ShowSystemDirs", ed->ShowSystemDirs);
        line(out, "RedMute", ed->RedMute);
        line(out, "UseKeyMouseMode", ed->UseKeyMouseMode);
        line(out, "UseKeyCommandsOff", ed->UseKeyCommandsOff);
        line(out, "UseMouseWheelOff", ed->UseMouseWheelOff);
        line(out, "UseEnterMode", ed->UseEnterMode);
        line(out, "UseTabKeyMode", ed->UseTabKeyMode);
        line(out, "MiddleC", ed->MiddleC);
        line(out, "HideGUI", ed->HideGUI);
    }
    if (engine) {
        const Engine& e = *engine;
        // MasterLevel is saved times 100, rounded: 1.25 is written as 125.
        line(out, "MasterLeveldB", std::lround(double(e.MasterLevel) * 100));
        line(out, "HQResamplingMode", e.HQResampling);
        line(out, "ReceiveProgramChanges", e.ReceiveProgramChanges);
        line(out, "VelocitySensitivity", e.VelocitySensitivity);
        line(out, "PolyphonyLimiter", e.PolyphonyLimiter);
        if (!e.ClearBeforePatchLoad)
            line(out, "ClearBeforePatchLoad", 0L);
        if (!e.ClearBeforeSampleLoad)
            line(out, "ClearBeforeSampleLoad", 0L);
        line(out, "SmoothVolumeController", e.SmoothVolumeController);
        line(out, "SmoothCrossfadeController", e.SmoothCrossfadeController);
    }
    if (ed) {
        for (const FontKeys& k : kFontKeys) {
            const EditorFont& font = ed->*k.font;
            if (!font.chosen)
                continue;
            const std::string prefix = k.prefix;
            line(out, (prefix + "Name").c_str(), font.name);
            line(out, (prefix + "Size").c_str(), font.size);
            line(out, (prefix + "Weight").c_str(), font.weight);
            line(out, (prefix + "Italic").c_str(), font.italic);
            hexLine(out, (prefix + "Color").c_str(), font.color);
        }
        for (int f = 0; f < kBrowserFilterSlots; ++f) {
            if (!ed->BrowserExtFilter[f]) {
                char key[32];
                std::snprintf(key, sizeof key, "BrowserExtFilter[%i]", f);
                line(out, key, 0L);
            }
        }
    }
    if (engine) {
        const Engine& e = *engine;
        for (int c = 0; c < 128; ++c) {
            // Only nonzero default filters are written; a zero one is left out.
            if (e.defaultMidiFilter[c]) {
                char key[32];
                std::snprintf(key, sizeof key, "MidiFilter[%i]", c);
                line(out, key, e.defaultMidiFilter[c]);
            }
        }
    }
    line(out, "GigaCacheFolder", keeper.GigaCacheFolder);
    if (keeper.InstallPath[0])
        line(out, "InstallPath", keeper.InstallPath);
    return out;
}

// Fails when there is no settings path. New lines come first; each old line is then copied in
// order when it has a key before '=' that ownKey does not claim. Lines without '=', or starting
// with it, are dropped, and blank lines vanish because runs of CR and LF are skipped together. The
// result goes to replaceFile, whose outcome is returned.
bool saveSettings(const BankKeeper& keeper, const Engine* engine, const EditorSettings* editor)
{
    if (keeper.settingsPath.empty())
        return false;
    std::string text = settingsText(keeper, engine, editor);

    // Whatever else the file holds (the editor's keys, a newer version's)
    // stays.
    std::string old;
    if (readWholeFile(keeper.settingsPath, old)) {
        size_t at = 0;
        while (at < old.size()) {
            size_t end = old.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = old.size();
            const std::string row = old.substr(at, end - at);
            const size_t equals = row.find('=');
            // The key is lower-cased before the lookup, so "THEME=x" counts as Theme and is
            // replaced; blanks are not trimmed, so a line such as "Theme =x" is kept.
            if (equals != std::string::npos && equals > 0 && !ownKey(lowerCopy(row.substr(0, equals)), editor != nullptr))
                text += row + "\r\n";
            at = old.find_first_not_of("\r\n", end);
            if (at == std::string::npos)
                break;
        }
    }

    return replaceFile(keeper.settingsPath, {{text.data(), text.size()}}, true);
}

// Sets only the fields named here to fixed values; Theme, BrowserRootDir, Favourites, ShowMeter,
// ShowCPU, the Use* modes, MiddleC and HideGUI keep theirs. Nothing is written to disk here.
void setupReset(BankKeeper& keeper, Engine* engine, EditorSettings* editor)
{
    if (editor) {
        // Only what the reset names; the other editor settings stay.
        EditorSettings& e = *editor;
        // A default-constructed EditorSettings supplies the three fonts, so their reset follows
        // whatever that type's defaults are.
        const EditorSettings defaults;
        e.BrowserBig = 1;
        e.LastInstrumentDir.clear();
        e.colorHue = e.colorSaturation = e.colorLuminance = e.colorLightness = 0;
        e.showRAMmode = 0;
        e.keWidth = kEditorDefaultWidth;
        e.keHeight = kEditorDefaultHeight;
        e.ShowStatusBar = e.ShowBrowserBackgroundLines = e.ShowKeyboard = 1;
        e.ShowKeyboardZones = e.ShowTransparentKnobs = 1;
        e.ShowHiddenDirs = e.ShowSystemDirs = 0;
        e.RedMute = 1;
        for (int& f : e.BrowserExtFilter)
            f = 1;
        e.fontDir = defaults.fontDir;
        e.fontFile = defaults.fontFile;
        e.fontInstr = defaults.fontInstr;
    }
    keeper.DefaultDir[0] = 0;
    keeper.MouseWheelSpeed = 1;
    keeper.Multiprocessing = 0;
    keeper.IgnoreVSTID = 0;
    if (engine) {
        // 65536 bytes, which settingsText saves as StreamingSize=64.
        engine->StreamingSize = 65536;
        engine->StreamingPreload = 0;
        engine->StreamingPrecache = 1;
        engine->perChannelPinLabels = 0;
    }
}

void loadMidiMap(BankKeeper& keeper)
{
    std::string raw;
    readWholeFile(keeper.midiMapPath, raw); // a missing file leaves the identity
    // applyMidiMapText resets the table to identity first, so an empty `raw` leaves the identity.
    applyMidiMapText(keeper, raw);
}

// Resets all 128 entries to identity, then, for each "#remap" in any case and anywhere in the
// text, reads a source from the 3 characters right after the tag and a target from the 3 starting
// 5 after it, each parsed as decimal and clamped to 0..127. Example: "#remap 12  34" gives source
// " 12" as 12 and target "34", so remap[12] = 34. A later tag for the same source wins, and
// unreadable fields read as 0.
void applyMidiMapText(BankKeeper& keeper, std::string_view raw)
{
    for (int i = 0; i < 128; ++i)
        keeper.remap[i] = i;
    const std::string text = lowerCopy(raw);
    const std::string tag = "#remap";
    auto field = [&](size_t at) {
        // Three characters, leading blanks allowed.
        std::string digits = at < text.size() ? text.substr(at, 3) : std::string();
        return SettingsText::parseInt(digits, 0, 127, false);
    };
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + tag.size())) {
        const size_t after = at + tag.size();
        const int source = field(after);
        const int target = field(after + 5);
        // The clamp in parseInt keeps `source` within 0..127, so the index stays inside the table.
        keeper.remap[source] = target;
    }
}

} // namespace tv
