/*
 * Reads SFZ text into an SfzDocument of sections, regions and curves. A Scanner keeps a stack of
 * Source texts, with the opened file at the bottom and each #include pushed on top. It steps
 * through the top text until every text is used up, so an included file's opcodes land exactly
 * where its #include stood. The headers in force, the layer and the <control> settings live in the
 * Scanner, and each region copies them when it starts. The free functions find files whatever
 * their case or separator, and they cap what is read at kSfzFileBytes.
 */
#include "import/sfz/SfzText.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/BinaryFile.h"
#include "util/Path.h"

namespace tv {

namespace {

// Space and every control byte count as blank, tab and line ends included. Bytes above 127 do not,
// since as uint8_t they are 128 and up.
bool isBlank(char c)
{
    return uint8_t(c) <= 32;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && isBlank(s[a]))
        ++a;
    while (b > a && isBlank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// The canonical name of a file, so that a file reached by two spellings is
// still seen as one when looking for include cycles.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// One text on the include stack: its bytes, its read position, its canonical path for the cycle
// check and its folder for relative includes.
struct Source {
    std::string text;
    size_t at = 0;
    std::string path; // canonical
    std::string folder;
};

class Scanner {
public:
    explicit Scanner(SfzDocument& document) : doc_(document) {}

    // Each step moves the top text's position forward by at least one byte, so every text runs
    // out. A used-up text is popped, and its includer resumes right after the #include. The root's
    // size starts the kSfzTotalBytes count.
    void run(Source root)
    {
        totalBytes_ = int64_t(root.text.size());
        stack_.push_back(std::move(root));
        while (!stack_.empty()) {
            if (stack_.back().at >= stack_.back().text.size()) {
                stack_.pop_back();
                continue;
            }
            step();
        }
    }

private:
    // Says where the opcodes after a header go. kNone drops them; it is in force before the first
    // header and after an unknown or over-limit one.
    enum Target { kNone, kGlobal, kMaster, kGroup, kRegion, kControl, kCurve };

    SfzDocument& doc_;
    std::vector<Source> stack_;
    // One map serves all files, so a $NAME defined in an included file still holds in the includer
    // after the #include.
    std::map<std::string, std::string> defines_;
    int64_t totalBytes_ = 0;
    int includedFiles_ = 0;
    int opcodes_ = 0;

    Target target_ = kNone;
    // Indexes into doc_.sections of the headers in force. section_ receives the opcodes and is -1
    // after a header that makes no section.
    int global_ = -1, master_ = -1, group_ = -1, section_ = -1;
    // Set by each global, master and group header. The first region after one of them takes a new
    // layer number, and the regions that follow share it.
    bool newLayer_ = true;
    int layer_ = -1;
    int defaultPath_ = -1;
    int noteOffset_ = 0, octaveOffset_ = 0;

    char peek(size_t ahead = 0) const
    {
        const Source& s = stack_.back();
        return s.at + ahead < s.text.size() ? s.text[s.at + ahead] : '\0';
    }

    void skipLine()
    {
        Source& s = stack_.back();
        while (s.at < s.text.size() && !isLineEnd(s.text[s.at]))
            ++s.at;
    }

    void step()
    {
        Source& s = stack_.back();
        const char c = s.text[s.at];
        if (isBlank(c)) {
            ++s.at;
        } else if (c == '/' && peek(1) == '/') {
            skipLine();
        } else if (c == '/' && peek(1) == '*') {
            const size_t end = s.text.find("*/", s.at + 2);
            // An unclosed block comment ends only this text; after an #include, the includer goes
            // on.
            s.at = end == std::string::npos ? s.text.size() : end + 2;
        } else if (c == '#') {
            directive();
        } else if (c == '<') {
            header();
        } else {
            opcode();
        }
    }

    // Replaces every $NAME that is defined, the longest name first, once.
    std::string substitute(const std::string& value) const
    {
        if (defines_.empty() || value.find('$') == std::string::npos)
            return value;
        std::string out;
        // Output is built only until it passes kSfzValueBytes, so many copies of a long define
        // cannot grow without bound; the excess is cut below.
        for (size_t i = 0; i < value.size() && out.size() <= kSfzValueBytes;) {
            if (value[i] == '$') {
                size_t end = i + 1;
                while (end < value.size() && isNameChar(value[end]) && value[end] != '$')
                    ++end;
                bool replaced = false;
                // The longest candidate is tried first, then shorter ones. With only $KEY defined,
                // "$KEYS" tries "$KEYS" and then "$KEY", which leaves "S" as text. A lone '$' is
                // never looked up, and replaced text is not searched again.
                for (size_t length = end - i; length > 1; --length) {
                    const auto found = defines_.find(value.substr(i, length));
                    if (found != defines_.end()) {
                        out += found->second;
                        i += length;
                        replaced = true;
                        break;
                    }
                }
                if (replaced)
                    continue;
            }
            out += value[i++];
        }
        if (out.size() > kSfzValueBytes)
            out.resize(kSfzValueBytes);
        return out;
    }

    void directive()
    {
        Source& s = stack_.back();
        size_t at = s.at + 1;
        std::string word;
        while (at < s.text.size() && word.size() < 16 && s.text[at] >= 'a' && s.text[at] <= 'z')
            word += s.text[at++];
        s.at = at;
        auto skipSpaces = [&] {
            while (s.at < s.text.size() && isBlank(s.text[s.at]) && !isLineEnd(s.text[s.at]))
                ++s.at;
        };
        if (word == "define") {
            skipSpaces();
            std::string name;
            // A name starts with '$' and takes at most 64 characters; a name that is '$' alone
            // fails the size check below.
            if (peek() == '$') {
                name += '$';
                ++s.at;
                while (s.at < s.text.size() && isNameChar(s.text[s.at]) && s.text[s.at] != '$' &&
                       name.size() <= kSfzNameBytes)
                    name += s.text[s.at++];
            }
            skipSpaces();
            // The value is one word, as SFZ players read it: what follows on
            // the line is text of its own ("#define $KEY 21 lokey=$KEY").
            const size_t start = s.at;
            while (s.at < s.text.size() && !isBlank(s.text[s.at]) &&
                   !(s.text[s.at] == '/' && (peek(1) == '/' || peek(1) == '*')))
                ++s.at;
            const std::string value = s.text.substr(start, s.at - start);
            if (name.size() > 1 && value.size() <= kSfzValueBytes)
                defines_[name] = substitute(value);
        } else if (word == "include") {
            skipSpaces();
            if (peek() != '"') {
                skipLine();
                return;
            }
            const size_t start = ++s.at;
            while (s.at < s.text.size() && s.text[s.at] != '"' && !isLineEnd(s.text[s.at]))
                ++s.at;
            const std::string name = substitute(s.text.substr(start, s.at - start));
            if (peek() == '"')
                ++s.at;
            include(name);
        } else {
            skipLine();
        }
    }

    void include(const std::string& name)
    {
        if (name.empty())
            return;
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // SFZ players look for every include beside the file that was
        // opened, however deep it is named; beside the including file
        // comes second.
        const std::string path =
            relative[0] == '/' ? relative : std::string(joinPath(stack_.front().folder, relative).view());
        auto skip = [&](const char* why) { doc_.skippedIncludes.push_back(path + ": " + why); };
        // The root counts toward the depth, so at most kSfzIncludeDepth plus one texts are ever
        // open. An include past that is recorded in skippedIncludes and passed over.
        if (int(stack_.size()) > kSfzIncludeDepth)
            return skip("included too deeply");
        // Counted before the file is looked for, so missing files use up the limit too.
        if (++includedFiles_ > kSfzIncludeFiles)
            return skip("too many included files");
        std::string found = findRegularFile(path);
        // The second place, beside the including file, is tried only for a relative include made
        // from inside an include.
        if (found.empty() && relative[0] != '/' && stack_.size() > 1)
            found = findRegularFile(std::string(joinPath(stack_.back().folder, relative).view()));
        if (found.empty())
            return skip("not a file");
        const std::string real = canonical(found);
        // Only files open on the stack are refused, which stops cycles; the same file included
        // twice in a row is read both times.
        for (const Source& open : stack_)
            if (open.path == real)
                return skip("includes itself");
        BinaryFile file(found);
        if (!file.isOpen())
            return skip("cannot be read");
        if (file.size() > kSfzFileBytes || totalBytes_ + file.size() > kSfzTotalBytes)
            return skip("too large");
        Source source;
        source.text.resize(size_t(file.size()));
        source.text.resize(file.readAt(0, source.text.data(), source.text.size()));
        totalBytes_ += int64_t(source.text.size());
        source.path = real;
        source.folder = std::string(folderOf(found).view());
        stack_.push_back(std::move(source));
    }

    int newSection()
    {
        doc_.sections.emplace_back();
        return int(doc_.sections.size()) - 1;
    }

    void header()
    {
        Source& s = stack_.back();
        const size_t close = s.text.find('>', s.at);
        // A '<' with no '>' within 32 bytes is no header; one byte is skipped and scanning goes on
        // after it.
        if (close == std::string::npos || close - s.at > 32) {
            ++s.at;
            return;
        }
        const std::string name = lower(s.text.substr(s.at + 1, close - s.at - 1));
        s.at = close + 1;
        // Every header ends the section before it, so the opcodes of an unknown or over-limit
        // header go nowhere.
        section_ = -1;
        target_ = kNone;
        // Over the limits, the header is counted as ignored, but the global, master and group in
        // force stay.
        if (int(doc_.sections.size()) >= kSfzMaxSections ||
            (name == "region" && int(doc_.regions.size()) >= kSfzMaxRegions)) {
            countIgnored(doc_.ignored, "<" + name + "> beyond the limit");
            return;
        }
        if (name == "global") {
            global_ = section_ = newSection();
            master_ = group_ = -1;
            newLayer_ = true;
            target_ = kGlobal;
        } else if (name == "master") {
            master_ = section_ = newSection();
            group_ = -1;
            newLayer_ = true;
            target_ = kMaster;
        } else if (name == "group") {
            group_ = section_ = newSection();
            newLayer_ = true;
            target_ = kGroup;
        } else if (name == "region") {
            section_ = newSection();
            target_ = kRegion;
            // For example, <group> <region> <region> <group> <region> gives the regions layers 0,
            // 0 and 1, and layerCount ends at 2.
            if (newLayer_) {
                layer_ = doc_.layerCount++;
                newLayer_ = false;
            }
            SfzRegionText r;
            r.global = global_;
            r.master = master_;
            r.group = group_;
            r.region = section_;
            r.layer = layer_;
            r.defaultPath = defaultPath_;
            // note_offset 2 with octave_offset -1 gives 2 - 12 = -10.
            r.keyOffset = noteOffset_ + 12 * octaveOffset_;
            doc_.regions.push_back(r);
        } else if (name == "control") {
            target_ = kControl;
        } else if (name == "curve" && doc_.curves.size() < size_t(kSfzMaxCurves)) {
            doc_.curves.emplace_back();
            target_ = kCurve;
        } else {
            countIgnored(doc_.ignored, "<" + name + ">");
        }
    }

    // Whether an opcode name followed by "=" starts at `at`.
    bool opcodeStartsAt(const std::string& text, size_t at) const
    {
        size_t end = at;
        while (end < text.size() && isNameChar(text[end]))
            ++end;
        return end > at && end < text.size() && text[end] == '=';
    }

    void opcode()
    {
        Source& s = stack_.back();
        const std::string& t = s.text;
        size_t at = s.at;
        while (at < t.size() && !isBlank(t[at]) && t[at] != '=' && t[at] != '<')
            ++at;
        // When '=' does not come right after the name, or there is no name at all, this is no
        // opcode. "lokey =60" skips "lokey", then the '=', then "60" in the same way.
        if (at >= t.size() || t[at] != '=' || at == s.at) {
            s.at = std::max(at, s.at + 1); // not an opcode: skipped
            return;
        }
        std::string name = lower(substitute(t.substr(s.at, at - s.at)));
        // A value runs to the end of the line, a comment, a header, a
        // directive, or the blank before the next opcode, so file names may
        // hold blanks and single slashes.
        const size_t start = ++at;
        size_t end = start;
        while (end < t.size() && !isLineEnd(t[end])) {
            const char c = t[end];
            if (c == '/' && end + 1 < t.size() && (t[end + 1] == '/' || t[end + 1] == '*'))
                break;
            if (c == '<' && end > start && isBlank(t[end - 1]))
                break;
            // A file name may hold " #1"; a directive word ends the value.
            if (c == '#' && end > start && isBlank(t[end - 1]) &&
                (t.compare(end, 7, "#define") == 0 || t.compare(end, 8, "#include") == 0))
                break;
            // A blank ends the value only when name= or a header comes next. So "sample=My Piano
            // C4.wav lokey=60" keeps "My Piano C4.wav" whole, and blanks before a line end are
            // trimmed below.
            if (isBlank(c)) {
                size_t next = end;
                while (next < t.size() && isBlank(t[next]) && !isLineEnd(t[next]))
                    ++next;
                if (next < t.size() && (opcodeStartsAt(t, next) || t[next] == '<'))
                    break;
                end = next;
                continue;
            }
            ++end;
        }
        s.at = end;
        // Over-long names or values are dropped after the position has already moved past them.
        if (name.size() > kSfzNameBytes || end - start > kSfzValueBytes)
            return;
        SfzOpcode op{std::move(name), substitute(trimmed(t.substr(start, end - start)))};
        switch (target_) {
        case kNone:
            break;
        case kControl:
            control(op);
            break;
        case kCurve:
            curve(op);
            break;
        default:
            // Past kSfzMaxOpcodes across all files, further section opcodes are dropped without
            // being counted.
            if (opcodes_ < kSfzMaxOpcodes) {
                ++opcodes_;
                doc_.sections[size_t(section_)].opcodes.push_back(std::move(op));
            }
            break;
        }
    }

    // N of "<prefix>N" for a controller 0..127, else -1.
    static int controllerOf(const std::string& name, const char* prefix)
    {
        const size_t n = std::strlen(prefix);
        // One to three digits must follow the prefix: "set_cc64" gives 64 and "v007" gives 7,
        // while "set_cc128" and "set_cc" give -1.
        if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 3)
            return -1;
        int cc = 0;
        for (size_t i = n; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9')
                return -1;
            cc = cc * 10 + (name[i] - '0');
        }
        return cc <= 127 ? cc : -1;
    }

    void curve(const SfzOpcode& op)
    {
        SfzCurveText& c = doc_.curves.back();
        if (op.name == "curve_index") {
            c.index = std::clamp(std::atoi(op.value.c_str()), -1, 1 << 20);
        } else if (int point = controllerOf(op.name, "v"); point >= 0 && c.points.size() < 128) {
            const double v = std::atof(op.value.c_str());
            c.points.emplace_back(point, float(std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : 0.0));
        } else {
            countIgnored(doc_.ignored, "<curve> " + op.name);
        }
    }

    void control(const SfzOpcode& op)
    {
        if (op.name == "default_path") {
            std::string path = op.value;
            std::replace(path.begin(), path.end(), '\\', '/');
            // Every default_path is kept. A region records the one in force when it starts, so a
            // later <control> changes only later regions.
            doc_.defaultPaths.push_back(path);
            defaultPath_ = int(doc_.defaultPaths.size()) - 1;
        } else if (op.name == "note_offset") {
            noteOffset_ = std::clamp(std::atoi(op.value.c_str()), -127, 127);
        } else if (op.name == "octave_offset") {
            octaveOffset_ = std::clamp(std::atoi(op.value.c_str()), -10, 10);
        } else if (int cc = controllerOf(op.name, "set_cc"); cc >= 0) {
            // Stored plus one so that 0 means unset: set_cc64=127 is stored as 128.
            doc_.initialControllers[cc] = uint8_t(std::clamp(std::atoi(op.value.c_str()), 0, 127) + 1);
        } else if (int hd = controllerOf(op.name, "set_hdcc"); hd >= 0) {
            // The high-resolution form runs 0..1.
            const double v = std::clamp(std::atof(op.value.c_str()), 0.0, 1.0);
            // set_hdcc7=0.5 gives int(63.5 + 0.5) = 64, stored as 65. A later set_cc of the same
            // number overwrites it, and the reverse holds too.
            doc_.initialControllers[hd] = uint8_t(int(v * 127.0 + 0.5) + 1);
        } else {
            countIgnored(doc_.ignored, op.name);
        }
    }
};

} // namespace

// A name already counted always keeps counting. A new name that arrives after 500 distinct ones
// are held is counted under "other opcodes".
void countIgnored(std::map<std::string, int>& ignored, const std::string& name)
{
    auto found = ignored.find(name);
    if (found != ignored.end())
        ++found->second;
    else if (ignored.size() < 500)
        ignored.emplace(name, 1);
    else
        ++ignored["other opcodes"];
}

bool isRegularFile(const std::string& path)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    struct stat info {};
    return stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Walks the path one name at a time. A name that exists as spelled is kept; otherwise the folder
// built so far is listed and the first entry equal to it without regard to case is taken. For
// example, "Samples/piano.WAV" with a folder "samples" holding "Piano.wav" becomes
// "samples/Piano.wav".
std::string findRegularFile(const std::string& path)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    if (isRegularFile(native))
        return native;
    std::string found = native.empty() || native[0] != '/' ? "" : "/";
    size_t at = 0;
    while (at < native.size()) {
        size_t end = native.find('/', at);
        if (end == std::string::npos)
            end = native.size();
        const std::string name = native.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        const std::string exact = found + name;
        struct stat info {};
        if (stat(exact.c_str(), &info) == 0) {
            found = end < native.size() ? exact + "/" : exact;
            continue;
        }
        DIR* dir = opendir(found.empty() ? "." : found.c_str());
        if (!dir)
            return {};
        std::string match;
        int looked = 0;
        // At most 100000 entries are read per folder. When names differ only in case, the first
        // one listed wins.
        for (dirent* entry; (entry = readdir(dir)) && looked < 100000; ++looked) {
            if (strcasecmp(entry->d_name, name.c_str()) == 0) {
                match = entry->d_name;
                break;
            }
        }
        closedir(dir);
        if (match.empty())
            return {};
        found += end < native.size() ? match + "/" : match;
    }
    return isRegularFile(found) ? found : std::string();
}

void parseSfzText(const std::string& text, const std::string& path, SfzDocument& document)
{
    Source root;
    root.text = text;
    // Text past kSfzFileBytes is cut. Includes are found from the folder of path as written, while
    // the cycle check uses its canonical form.
    if (root.text.size() > size_t(kSfzFileBytes))
        root.text.resize(size_t(kSfzFileBytes));
    root.path = canonical(path);
    root.folder = std::string(folderOf(path).view());
    Scanner(document).run(std::move(root));
}

bool readSfzDocument(const std::string& path, SfzDocument& document)
{
    if (!isRegularFile(path))
        return false;
    BinaryFile file(path);
    if (!file.isOpen())
        return false;
    // At most kSfzFileBytes are read, and a short read keeps what arrived. True is returned even
    // when the text holds nothing usable.
    std::string text(size_t(std::min(file.size(), kSfzFileBytes)), '\0');
    text.resize(file.readAt(0, text.data(), text.size()));
    parseSfzText(text, path, document);
    return true;
}

} // namespace tv
