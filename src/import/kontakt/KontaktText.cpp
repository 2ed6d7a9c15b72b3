/*
 * Turns the bytes of a Kontakt instrument into a KontaktDocument. kontaktVersion and
 * laterKontaktVersion read a signature at a fixed offset. kontaktText either takes plain XML as it
 * is or inflates the zlib stream after a version-dependent header, stopping at
 * kKontaktMaxInflatedBytes. readKontaktXml cuts that text into tags at each '<' and feeds them in
 * order to a Walk, which tracks the open program, group, zone and inner sections and appends flat
 * lists of programs, groups and zones that refer to each other by index. decodeKontaktEntities and
 * decodeKontaktPath turn attribute text into plain strings and sample paths.
 */
#include "import/kontakt/KontaktText.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tv {

namespace {

// Longest tag view handed to the walk; anything past it within one tag is ignored.
constexpr size_t kMaxTagBytes = 2000;
constexpr size_t kMaxNameBytes = 250;
// Longest value text kept from one attribute.
constexpr size_t kMaxValueBytes = 8000;
constexpr size_t kMaxTypeBytes = 128;
constexpr size_t kPlainHeaderBytes = 6; // "<?xml "
// Bytes skipped before the zlib stream, by version.
constexpr size_t kHeaderBytesK1 = 36;
constexpr size_t kHeaderBytesK2 = 170;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One tag's attributes: what `readKontaktAttributes` looks for.
struct Attributes {
    std::string name;
    int index = 0;
    int groupIdx = 0;
    bool valueNumber = false;
    int valueInt = 0;
    float valueFloat = 0;
    std::string value;
    std::string type;
};

// The quoted text after ` key=`, or nothing. The key must start a word so
// "filename=" is not taken for "name=".
bool findAttribute(std::string_view tag, std::string_view key, std::string_view& out)
{
    // Tries each occurrence of the key in turn. An occurrence at the tag's start or after a
    // non-space is skipped, as is one not followed by '=' and a quote, such as "value" inside
    // name="value".
    for (size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
        if (at == 0 || !isSpace(tag[at - 1]))
            continue;
        size_t p = at + key.size();
        while (p < tag.size() && isSpace(tag[p]))
            ++p;
        if (p >= tag.size() || tag[p] != '=')
            continue;
        ++p;
        while (p < tag.size() && isSpace(tag[p]))
            ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\''))
            continue;
        const char quote = tag[p++];
        // Single and double quotes both work. An unclosed quote takes the rest of the tag, and the
        // first occurrence that parses wins.
        const size_t end = tag.find(quote, p);
        out = tag.substr(p, (end == std::string_view::npos ? tag.size() : end) - p);
        return true;
    }
    return false;
}

// A number when the text starts with a digit, or a sign and a digit.
bool startsNumber(std::string_view t)
{
    // "12", "-3" and "+0.5" count as numbers; ".5", "-" and "yes" do not.
    return (!t.empty() && isDigit(t[0])) || (t.size() > 1 && (t[0] == '-' || t[0] == '+') && isDigit(t[1]));
}

// Reads name, index, groupIdx, value and type from one tag; absent or unparsable ones keep their
// defaults. The name is decoded from at most 256 bytes, while value and type are kept as written,
// cut to their limits.
Attributes readKontaktAttributes(std::string_view tag)
{
    Attributes a;
    std::string_view v;
    if (findAttribute(tag, "name", v))
        a.name = decodeKontaktEntities(v.substr(0, 256));
    // Takes the whole-number prefix of the text, held to the int range, so "2.75" gives 2 and
    // "1e3" gives 1.
    auto integer = [](std::string_view t, int& out) {
        if (!startsNumber(t))
            return false;
        const std::string copy(t.substr(0, 32));
        const long long n = std::strtoll(copy.c_str(), nullptr, 10);
        out = int(std::clamp<long long>(n, -0x7fffffffLL, 0x7fffffffLL));
        return true;
    };
    if (findAttribute(tag, "index", v))
        integer(v, a.index);
    if (findAttribute(tag, "groupIdx", v))
        integer(v, a.groupIdx);
    if (findAttribute(tag, "value", v)) {
        a.value = std::string(v.substr(0, kMaxValueBytes));
        // A value counts as a number only when it starts like one. Its float reading, taken from
        // the first 64 bytes, is then kept too, so "0.75" gives 0 and 0.75, and "1e3" gives 1 and
        // 1000. Non-finite floats become 0.
        if (integer(v, a.valueInt)) {
            a.valueNumber = true;
            const std::string copy(v.substr(0, 64));
            const double f = std::strtod(copy.c_str(), nullptr);
            a.valueFloat = std::isfinite(f) ? float(std::clamp(f, -1e30, 1e30)) : 0.0f;
        }
    }
    if (findAttribute(tag, "type", v))
        a.type = std::string(v.substr(0, kMaxTypeBytes));
    return a;
}

// Whether the tag is element `name` ("<K2_Zone"), ended by a space, '>',
// '/' or the tag's end.
bool isElement(std::string_view tag, std::string_view name)
{
    // "<V" matches "<V name=" and a bare "<V" but not "<VoiceGroup", because the next character
    // must end the name.
    if (tag.substr(0, name.size()) != name)
        return false;
    if (tag.size() == name.size())
        return true;
    const char c = tag[name.size()];
    return isSpace(c) || c == '>' || c == '/';
}

bool selfClosing(std::string_view tag)
{
    // Tags reach the walk cut before '>', so "<Filter/>" arrives as "<Filter/" and ends in '/'.
    return !tag.empty() && tag.back() == '/';
}

void appendUtf8(std::string& out, uint32_t code)
{
    // Standard UTF-8 in one to four bytes: 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC. The caller
    // passes only values from 1 to 0x10FFFF.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

std::string cut(std::string text, size_t bytes)
{
    if (text.size() > bytes)
        text.resize(bytes);
    return text;
}

// Three decimal digits at `at`, or -1.
int threeDigits(std::string_view t, size_t at)
{
    // "012" at the position gives 12. Fewer than three characters left, or any non-digit, gives
    // -1.
    if (at + 3 > t.size() || !isDigit(t[at]) || !isDigit(t[at + 1]) || !isDigit(t[at + 2]))
        return -1;
    return (t[at] - '0') * 100 + (t[at + 1] - '0') * 10 + (t[at + 2] - '0');
}

// Opening and closing tag names for one file version, each with its '<' or '</', since tag views
// start there.
struct Names {
    const char* program;
    const char* programEnd;
    const char* group;
    const char* groupEnd;
    const char* zone;
    const char* zoneEnd;
    const char* mod;
    const char* modEnd;
};

const Names kNamesK1 = {"<NiSS_Program", "</NiSS_Program", "<NiSS_Group", "</NiSS_Group",
                        "<NiSS_Zone",    "</NiSS_Zone",    "<NiSS_IntMod", "</NiSS_IntMod"};
const Names kNamesK2 = {"<K2_Program", "</K2_Program", "<K2_Group",  "</K2_Group",
                        "<K2_Zone",    "</K2_Zone",    "<K2_IntMod", "</K2_IntMod"};

// A modulator while it is read; stored in its group when it closes.
struct Modulator {
    std::string target, bypass, retrigger, envelopeType;
    // Intensity stays 1 when the modulator gives none.
    float intensity = 1;
    KontaktEnvelope envelope;
};

// Receives tags in file order and keeps the open program, group and zone as indices into doc_,
// with -1 meaning none. Opening or closing a program, group or zone resets the group, zone and
// section state, so each value is read in the context of the nearest open tag.
class Walk {
public:
    // Version 1 uses the NiSS element names; every other version uses the K2 names.
    Walk(int version, KontaktDocument& doc) : names_(version == 1 ? kNamesK1 : kNamesK2), k1_(version == 1), doc_(doc)
    {
    }

    void tag(std::string_view t)
    {
        // A program past kKontaktMaxPrograms sets program_ to -1, so everything up to the next
        // program is ignored.
        if (isElement(t, names_.program)) {
            closeGroupAndZone();
            if (doc_.programs.size() >= kKontaktMaxPrograms) {
                doc_.truncated = true;
                program_ = -1;
                return;
            }
            KontaktProgram p;
            p.ordinal = int(doc_.programs.size());
            // Programs without a name attribute are called "Empty 1", "Empty 2" and so on, by
            // position.
            p.name = "Empty " + std::to_string(p.ordinal + 1);
            const Attributes a = readKontaktAttributes(t);
            if (!a.name.empty())
                p.name = cut(a.name, kMaxNameBytes);
            doc_.programs.push_back(std::move(p));
            program_ = int(doc_.programs.size()) - 1;
            closeGroupAndZone();
            return;
        }
        // Closing a program or its container leaves no program open, so tags are ignored until the
        // next program opens.
        if (isElement(t, names_.programEnd) || isElement(t, "</Programs") || isElement(t, "</K2_Container")) {
            program_ = -1;
            closeGroupAndZone();
            return;
        }
        if (program_ < 0)
            return;
        if (isElement(t, names_.group)) {
            closeGroupAndZone();
            // Past the group limit nothing is added; the reset above already left no group open.
            if (doc_.groups.size() >= kKontaktMaxGroups) {
                doc_.truncated = true;
                return;
            }
            KontaktGroup g;
            g.program = program_;
            const Attributes a = readKontaktAttributes(t);
            g.index = a.index;
            // Unnamed groups take "Group N" from their position among all groups, counting from 1.
            g.name = a.name.empty() ? "Group " + std::to_string(doc_.groups.size() + 1) : cut(a.name, kMaxNameBytes);
            doc_.groups.push_back(std::move(g));
            group_ = int(doc_.groups.size()) - 1;
            criterion_ = -1;
            return;
        }
        // Opening a zone also closes any open group. Zones are stored flat, tied to a group only
        // by their groupIdx and the program open at the time.
        if (isElement(t, names_.zone)) {
            closeGroupAndZone();
            if (doc_.zones.size() >= kKontaktMaxZones) {
                doc_.truncated = true;
                return;
            }
            KontaktZone z;
            z.program = program_;
            z.group = readKontaktAttributes(t).groupIdx;
            doc_.zones.push_back(std::move(z));
            zone_ = int(doc_.zones.size()) - 1;
            return;
        }
        if (isElement(t, names_.groupEnd) || isElement(t, names_.zoneEnd)) {
            closeGroupAndZone();
            return;
        }
        // Inside a zone only <V value tags are read.
        if (zone_ >= 0) {
            if (isElement(t, "<V"))
                zoneValue(doc_.zones[size_t(zone_)], readKontaktAttributes(t));
            return;
        }
        if (group_ >= 0) {
            groupTag(t, doc_.groups[size_t(group_)]);
            return;
        }
        // Tags in an open program but outside any group or zone.
        programTag(t, doc_.programs[size_t(program_)]);
    }

private:
    const Names& names_;
    bool k1_;
    KontaktDocument& doc_;
    // Indices of the open program, group and zone in doc_'s lists, or -1 when none is open.
    int program_ = -1, group_ = -1, zone_ = -1;
    bool filter_ = false, modulator_ = false, envelope_ = false, criterionOpen_ = false;
    // Slot of the latest StartCriteria in the open group, -1 before the first one.
    int criterion_ = -1;
    bool polyphony_ = false;
    int voiceGroup_ = -1; // index into the program's list while one is open
    Modulator mod_;

    // Leaves program_, mod_ and criterion_ alone; criterion_ is reset when a group opens.
    void closeGroupAndZone()
    {
        group_ = zone_ = -1;
        filter_ = modulator_ = envelope_ = criterionOpen_ = false;
        polyphony_ = false;
        voiceGroup_ = -1;
    }

    // Inside an open Polyphony section, VoiceGroup entries are collected and their <V values
    // stored. Voice groups past kKontaktMaxVoiceGroups leave voiceGroup_ at -1, so their values
    // are skipped.
    void programTag(std::string_view t, KontaktProgram& p)
    {
        if (polyphony_) {
            if (isElement(t, "</Polyphony")) {
                polyphony_ = false;
                voiceGroup_ = -1;
            } else if (isElement(t, "<VoiceGroup")) {
                voiceGroup_ = -1;
                if (int(p.voiceGroups.size()) < kKontaktMaxVoiceGroups) {
                    KontaktVoiceGroup v;
                    v.index = readKontaktAttributes(t).index;
                    p.voiceGroups.push_back(std::move(v));
                    voiceGroup_ = int(p.voiceGroups.size()) - 1;
                }
            } else if (isElement(t, "</VoiceGroup")) {
                voiceGroup_ = -1;
            } else if (voiceGroup_ >= 0 && isElement(t, "<V")) {
                KontaktVoiceGroup& v = p.voiceGroups[size_t(voiceGroup_)];
                const Attributes a = readKontaktAttributes(t);
                if (a.name == "name")
                    v.name = cut(decodeKontaktEntities(a.value), kMaxNameBytes);
                else if (a.name == "mode")
                    v.mode = a.value;
                else if (a.name == "preferreleased")
                    v.preferReleased = a.value == "yes";
                else if (a.name == "maxnumvoices")
                    v.maxVoices = a.valueInt;
                else if (a.name == "msfadetime")
                    v.fadeMs = a.valueInt;
                else if (a.name == "exclusiongroup")
                    v.exclusionGroup = a.valueNumber ? a.valueInt : -1;
            }
            return;
        }
        // A self-closing Polyphony holds nothing, so the section is not opened.
        if (isElement(t, "<Polyphony")) {
            polyphony_ = !selfClosing(t);
            return;
        }
        // Only Kontakt 1 programs take a tune here, from masterTune.
        if (k1_ && isElement(t, "<V")) {
            const Attributes a = readKontaktAttributes(t);
            if (a.name == "masterTune" && a.valueNumber)
                p.tune = a.valueFloat;
        }
    }

    // Section tags decide where the group's following <V values go: an open criterion first, then
    // filter, envelope and modulator, and otherwise the group itself.
    void groupTag(std::string_view t, KontaktGroup& g)
    {
        if (isElement(t, "<Filter")) {
            // Only a Filter with content marks the group's filter on.
            filter_ = !selfClosing(t);
            if (filter_)
                g.filterOn = true;
            return;
        }
        if (isElement(t, "</Filter")) {
            filter_ = false;
            return;
        }
        // Each modulator starts from a blank Modulator, and Envelope tags only count inside one.
        if (isElement(t, names_.mod)) {
            modulator_ = !selfClosing(t);
            envelope_ = false;
            mod_ = Modulator{};
            return;
        }
        if (isElement(t, "<Envelope") && modulator_) {
            mod_.envelopeType = readKontaktAttributes(t).type;
            envelope_ = !selfClosing(t);
            return;
        }
        if (isElement(t, "</Envelope")) {
            envelope_ = false;
            return;
        }
        // On close, a modulator that was open is stored into the group.
        if (isElement(t, names_.modEnd)) {
            if (modulator_)
                storeModulator(g);
            modulator_ = envelope_ = false;
            return;
        }
        if (isElement(t, "<StartCriteria")) {
            // Criteria fill slots from 0 upward. Past kKontaktMaxCriteria the slot wraps to 0 and
            // overwrites the earlier entry, while the count stays at the highest slot used plus 1.
            criterion_ = (criterion_ + 1) % kKontaktMaxCriteria;
            g.criteria[criterion_] = KontaktCriterion{};
            g.criterionCount = std::max(g.criterionCount, criterion_ + 1);
            criterionOpen_ = !selfClosing(t);
            return;
        }
        if (isElement(t, "</StartCriteria")) {
            criterionOpen_ = false;
            return;
        }
        if (!isElement(t, "<V"))
            return;
        const Attributes a = readKontaktAttributes(t);
        if (criterionOpen_ && criterion_ >= 0)
            criterionValue(g.criteria[criterion_], a);
        else if (filter_)
            filterValue(g, a);
        else if (envelope_)
            envelopeValue(mod_.envelope, a);
        else if (modulator_)
            modulatorValue(a);
        else
            groupValue(g, a);
    }

    void storeModulator(KontaktGroup& g)
    {
        // Only AHDSR envelopes are kept. A volume target scales sustain by intensity, so sustain
        // 0.8 at intensity 0.5 gives 0.4. A later modulator with the same target replaces an
        // earlier one, and other targets are dropped.
        if (mod_.envelopeType != "ahdsr")
            return;
        KontaktEnvelope e = mod_.envelope;
        e.on = true;
        e.bypass = mod_.bypass == "yes";
        e.intensity = mod_.intensity;
        if (mod_.target == "volume") {
            e.sustain *= mod_.intensity;
            g.amp = e;
        } else if (mod_.target == "filterCutoff") {
            g.filterEnv = e;
        } else if (mod_.target == "pitch") {
            g.pitchEnv = e;
        }
    }

    // Group pans are stored centred at 0, so 0.5 is added to match zone pans. A flag is on only
    // for the exact text "yes".
    static void groupValue(KontaktGroup& g, const Attributes& a)
    {
        if (a.name == "volume" && a.valueNumber)
            g.volume = a.valueFloat;
        else if (a.name == "pan" && a.valueNumber)
            g.pan = a.valueFloat + 0.5f;
        else if (a.name == "tune" && a.valueNumber)
            g.tune = a.valueFloat;
        else if (a.name == "keyTracking")
            g.keyTracking = a.value;
        else if (a.name == "voiceGroup" && a.valueNumber)
            g.voiceGroup = a.valueInt;
        else if (a.name == "releaseTrigger")
            g.releaseTrigger = a.value == "yes";
    }

    void modulatorValue(const Attributes& a)
    {
        if (a.name == "target")
            mod_.target = a.value;
        else if (a.name == "intensity" && a.valueNumber)
            mod_.intensity = a.valueFloat;
        else if (a.name == "bypass")
            mod_.bypass = a.value;
        else if (a.name == "retrigger")
            mod_.retrigger = a.value;
    }

    static void envelopeValue(KontaktEnvelope& e, const Attributes& a)
    {
        // Non-numeric values leave the envelope unchanged.
        if (!a.valueNumber)
            return;
        if (a.name == "attack")
            e.attack = a.valueFloat;
        else if (a.name == "decay")
            e.decay = a.valueFloat;
        else if (a.name == "hold")
            e.hold = a.valueFloat;
        else if (a.name == "release")
            e.release = a.valueFloat;
        else if (a.name == "sustain")
            e.sustain = a.valueFloat;
    }

    static void filterValue(KontaktGroup& g, const Attributes& a)
    {
        if (a.name == "type")
            g.filterType = a.value;
        else if (a.name == "bypass")
            g.filterBypass = a.value == "yes";
        else if (a.name == "cutoff" && a.valueNumber)
            g.cutoff = a.valueFloat;
        else if (a.name == "resonance" && a.valueNumber)
            g.resonance = a.valueFloat;
    }

    static void criterionValue(KontaktCriterion& c, const Attributes& a)
    {
        // Mode names map to 1..5 in list order; an unknown name gives 0.
        if (a.name == "mode") {
            static const char* const modes[] = {"on_key", "on_controller", "cycle_round_robin", "cycle_random",
                                                "slice_trigger"};
            c.mode = 0;
            for (int i = 0; i < 5; ++i)
                if (a.value == modes[i])
                    c.mode = i + 1;
        } else if (a.name == "nextCriteria") {
            // "or" gives 1, "and_not" gives 2, and anything else gives 0.
            c.nextCriteria = a.value == "or" ? 1 : a.value == "and_not" ? 2 : 0;
        } else if (!a.valueNumber) {
            return;
        } else if (a.name == "controller") {
            c.controller = a.valueInt;
        } else if (a.name == "cc_min" || a.name == "key_min") {
            c.minimum = a.valueInt;
        } else if (a.name == "cc_max" || a.name == "key_max") {
            c.maximum = a.valueInt;
        } else if (a.name == "cycleClass") {
            // A round-robin class is one number, stored as both ends of the range.
            c.minimum = c.maximum = a.valueInt;
        }
    }

    void zoneValue(KontaktZone& z, const Attributes& a)
    {
        const std::string& n = a.name;
        // A plain file path only has its entities decoded; file_ex, and file_ex2 outside Kontakt
        // 1, go through the encoded-path reader. Whichever of these comes last in the zone wins.
        if (n == "file") {
            z.file = cut(decodeKontaktEntities(a.value), kKontaktMaxPathBytes);
            return;
        }
        if (n == "file_ex" || (n == "file_ex2" && !k1_)) {
            z.file = decodeKontaktPath(a.value);
            return;
        }
        if (n == "mode") {
            z.mode = a.value;
            return;
        }
        if (!a.valueNumber)
            return;
        const int i = a.valueInt;
        const float f = a.valueFloat;
        // Keys and velocities keep only their low seven bits, so 130 becomes 2 and -1 becomes 127.
        if (n == "lowVelocity") z.velLow = i & 0x7F;
        else if (n == "highVelocity") z.velHigh = i & 0x7F;
        else if (n == "lowKey") z.keyLow = i & 0x7F;
        else if (n == "highKey") z.keyHigh = i & 0x7F;
        else if (n == "rootKey") z.rootKey = i & 0x7F;
        else if (n == "zoneVolume") z.volume = f;
        // Kontakt 1 stores a zone's pan centred at 0.5 already; the later
        // forms centre it at 0.
        else if (n == "zonePan") z.pan = k1_ ? f : f + 0.5f;
        else if (n == "zoneTune") z.tune = f;
        else if (n == "loopStart") { z.loopStart = i; z.loop = true; }
        else if (n == "loopLength") z.loopLength = i;
        else if (n == "loopCount") z.loopCount = i;
        else if (n == "xfadeLength") z.xfadeLength = i;
        else if (n == "sampleStart") z.sampleStart = i;
        else if (n == "sampleEnd") z.sampleEnd = i;
        else if (n == "fadeLowVelo") z.fadeLowVelo = i;
        else if (n == "fadeHighVelo") z.fadeHighVelo = i;
        else if (n == "fadeLowKey") z.fadeLowKey = i;
        else if (n == "fadeHighKey") z.fadeHighKey = i;
    }
};

// The digit of the "KonN" signature at offset 20 (written backwards in some
// files), or 0 where there is none.
char signatureDigit(std::string_view file)
{
    // Files shorter than 24 bytes have no signature.
    if (file.size() < 24)
        return 0;
    const std::string_view s = file.substr(20, 4);
    return s.substr(0, 3) == "Kon" ? s[3] : s.substr(1, 3) == "noK" ? s[0] : 0;
}

} // namespace

// Gives 2 or 3 from the signature; any other digit, or none, reads as 1, so later-version files
// must be turned away first by laterKontaktVersion.
int kontaktVersion(std::string_view file)
{
    const char digit = signatureDigit(file);
    return digit == '2' || digit == '3' ? digit - '0' : 1;
}

// Returns a reason when the file is a newer kind that is not read, and an empty string otherwise;
// the caller treats any non-empty result as a refusal.
std::string laterKontaktVersion(std::string_view file)
{
    if (const char digit = signatureDigit(file); digit >= '4' && digit <= '9')
        return std::string("a Kontakt ") + digit + " instrument; Kontakt 1, 2 and 3 instruments are read";
    // The containers Kontakt has written since (a "hsin" chunk after a
    // 12-byte size and version) hold their program in a form of their own.
    if (file.size() >= 16 && file.substr(12, 4) == "hsin")
        return "a Kontakt instrument of version 4.2 or later; Kontakt 1, 2 and 3 instruments are read";
    return {};
}

// Produces the XML text and reports how complete it is. Text starting "<?xml " is taken as it is,
// up to kKontaktMaxInflatedBytes; otherwise the header for the version is skipped and the rest is
// inflated. Ok needs a stream that ended with some text. Incomplete means the text was cut at the
// cap or the input ran out mid-stream. Unknown covers every other failure, with zlibCode holding
// the zlib code.
KontaktTextResult kontaktText(std::string_view file, std::string& text, int& zlibCode)
{
    text.clear();
    zlibCode = Z_OK;
    if (file.substr(0, kPlainHeaderBytes) == "<?xml ") {
        text.assign(file.substr(0, kKontaktMaxInflatedBytes));
        return KontaktTextResult::Ok;
    }
    const size_t header = kontaktVersion(file) == 1 ? kHeaderBytesK1 : kHeaderBytesK2;
    // A file no longer than its header has no stream to inflate.
    if (file.size() <= header) {
        zlibCode = Z_DATA_ERROR;
        return KontaktTextResult::Unknown;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        zlibCode = Z_MEM_ERROR;
        return KontaktTextResult::Unknown;
    }
    // zlib takes a 32-bit count; the input is bounded well below that by
    // the caller, but feed it in pieces all the same.
    const unsigned char* in = reinterpret_cast<const unsigned char*>(file.data()) + header;
    size_t inLeft = file.size() - header;
    // Output is taken 32 KiB at a time and appended to text.
    unsigned char out[32768];
    int code = Z_OK;
    bool capped = false;
    while (true) {
        // Input is handed to zlib in pieces of at most 1 GiB, each new piece only once the last is
        // used up.
        if (z.avail_in == 0 && inLeft > 0) {
            const size_t piece = std::min<size_t>(inLeft, 1u << 30);
            z.next_in = const_cast<unsigned char*>(in);
            z.avail_in = uInt(piece);
            in += piece;
            inLeft -= piece;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        code = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof out - z.avail_out;
        // room can reach 0, and text never grows past the cap; output beyond it ends the loop as
        // Incomplete.
        const size_t room = kKontaktMaxInflatedBytes - text.size();
        text.append(reinterpret_cast<const char*>(out), std::min(got, room));
        if (got > room) {
            capped = true;
            break;
        }
        if (code == Z_STREAM_END)
            break;
        // The loop ends at stream end, at a buffer error once all input is used, at any other
        // error, or at a buffer error with no output, where zlib cannot move on.
        if (code == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0)
            break;
        if (code != Z_OK && code != Z_BUF_ERROR)
            break;
        if (code == Z_BUF_ERROR && got == 0)
            break; // no progress possible
    }
    inflateEnd(&z);
    if (capped) {
        zlibCode = Z_BUF_ERROR;
        return KontaktTextResult::Incomplete;
    }
    // A stream that ends but yields no text falls through to Unknown.
    if (code == Z_STREAM_END && !text.empty())
        return KontaktTextResult::Ok;
    if (code == Z_OK)
        code = Z_BUF_ERROR; // the input ended inside the stream
    zlibCode = code;
    if (code == Z_BUF_ERROR && !text.empty())
        return KontaktTextResult::Incomplete;
    return KontaktTextResult::Unknown;
}

// Each tag is the text from one '<' up to the next, cut at the first '>' and at kMaxTagBytes; text
// between tags is never looked at. For <V name="x" value="1"/> the walk gets <V name="x"
// value="1"/ without the closing bracket.
void readKontaktXml(const std::string& text, int version, KontaktDocument& document)
{
    document.version = version;
    Walk walk(version, document);
    const std::string_view all(text);
    size_t at = all.find('<');
    while (at != std::string_view::npos) {
        const size_t next = all.find('<', at + 1);
        std::string_view t = all.substr(at, std::min(next == std::string_view::npos ? all.size() - at : next - at,
                                                      kMaxTagBytes));
        if (const size_t close = t.find('>'); close != std::string_view::npos)
            t = t.substr(0, close);
        walk.tag(t);
        at = next;
    }
}

// Replaces the five named XML entities and numeric references, decimal or hexadecimal, with their
// characters, so "&#233;" and "&#xE9;" both become the two UTF-8 bytes of U+00E9. Any other '&' is
// copied as it is.
std::string decodeKontaktEntities(std::string_view text)
{
    static const struct {
        const char* entity;
        char c;
    } named[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(std::min(text.size(), kMaxValueBytes));
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool done = false;
        for (const auto& e : named) {
            const size_t len = std::strlen(e.entity);
            if (text.substr(i, len) == e.entity) {
                out += e.c;
                i += len;
                done = true;
                break;
            }
        }
        if (!done && text.substr(i, 2) == "&#") {
            // Decimal, or hexadecimal after "&#x"; code points outside
            // Unicode (or 0) are left as they are written.
            const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
            size_t p = i + (hex ? 3 : 2);
            uint32_t code = 0;
            size_t digits = 0;
            // At most eight digits are read, which keeps a hexadecimal value within 32 bits, and
            // the reference must end in ';'.
            for (; p < text.size() && digits < 8; ++p, ++digits) {
                const char c = text[p];
                int d = -1;
                if (isDigit(c))
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    break;
                code = code * (hex ? 16 : 10) + uint32_t(d);
            }
            if (digits > 0 && p < text.size() && text[p] == ';' && code > 0 && code <= 0x10FFFF) {
                appendUtf8(out, code);
                i = p + 1;
                done = true;
            }
        }
        if (!done)
            out += text[i++];
    }
    return out;
}

// Paths not starting with '@' only have their entities decoded and are cut to
// kKontaktMaxPathBytes. After '@', one-letter codes build a backslash-separated path: 'b' adds
// "..\", 'd' with a three-digit length adds that many characters and a '\', and 'f' or 'F' adds a
// file name whose length sits at a fixed offset. So "@bd005Drums" gives "..\Drums\".
std::string decodeKontaktPath(std::string_view text)
{
    const std::string t = decodeKontaktEntities(text);
    if (t.empty() || t[0] != '@')
        return cut(t, kKontaktMaxPathBytes);
    std::string out;
    // Every length is checked against the text that is really there, and
    // the result against the longest path a zone may hold.
    auto append = [&](std::string_view piece) {
        const size_t room = kKontaktMaxPathBytes - out.size();
        out.append(piece.substr(0, room));
    };
    const std::string_view s(t);
    size_t pos = 1;
    // Decoding stops once the path reaches kKontaktMaxPathBytes; append also cuts each piece to
    // the room left.
    while (pos < s.size() && out.size() < kKontaktMaxPathBytes) {
        const char c = s[pos];
        // 'v' with a three-digit length replaces everything built so far with the text that
        // follows.
        if (c == 'v' || c == 'V') {
            const int n = threeDigits(s, pos + 1);
            if (n < 0 || pos + 4 + size_t(n) > s.size())
                break;
            out.assign(s.substr(pos + 4, size_t(n)));
            pos += 4 + size_t(n);
        } else if (c == 'b' || c == 'B') {
            append("..\\");
            pos += 1;
        } else if (c == 'd' || c == 'D' || c == '0') {
            const size_t digits = c == '0' ? pos : pos + 1;
            const int n = threeDigits(s, digits);
            if (n < 0 || digits + 3 + size_t(n) > s.size())
                break;
            append(s.substr(digits + 3, size_t(n)));
            append("\\");
            pos = digits + 3 + size_t(n);
        } else if (c == 'f' || c == 'F') {
            // The lowercase form has its length two characters in and its name at seven; the
            // uppercase form has them at six and twelve.
            const size_t digitsAt = c == 'f' ? 2 : 6;
            const size_t nameAt = c == 'f' ? 7 : 12;
            const int n = threeDigits(s, pos + digitsAt);
            if (n < 0 || pos + nameAt + size_t(n) > s.size())
                break;
            append(s.substr(pos + nameAt, size_t(n)));
            pos += nameAt + size_t(n);
        } else {
            // Any other character, or a length running past the text, ends decoding and keeps what
            // was built.
            break;
        }
    }
    return out;
}

} // namespace tv
