/*
 * Keeps the editor's file browser as one text. Each entry is a line: a four-character tag, a
 * two-digit decimal depth, eight hex digits of number (a file's size or a preset's number), four
 * zero digits, then the name, ended by CR LF. Listing a folder groups its entries by kind and
 * sorts each group case-folded. Opening a folder or a multi-preset file inserts child lines right
 * after its own line at depth + 1; collapsing erases them, and the tag flips between its plain and
 * open forms. lineStarts_ indexes the lines and must be rebuilt by recount after every insert or
 * erase; selection and scroll are line indices kept in range by clampView. Per part, the root,
 * text and view can be saved and restored, and favourites live in one settings string.
 */
#include "editor/Browser.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "editor/PresetLists.h"
#include "import/Recognition.h"
#include "state/EditorSettings.h"
#include "util/Path.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

// Offsets inside a line: tag, depth, number, the always-zero field, name.
constexpr size_t kDepthAt = 4;
// The number's eight hex digits start here; the four zero digits after them bring the name to
// offset 18.
constexpr size_t kNumberAt = 6;
constexpr size_t kNameAt = 18;
// Two decimal digits hold the depth.
constexpr int kMaxDepth = 99;
// Part states exist for parts 0..15; any other part index is ignored by the per-part calls.
constexpr int kParts = 16;

// Indices into the settings' BrowserExtFilter switches. 9 and 10 gate folders and sample folders;
// the rest belong to the file kinds in the table below.
constexpr int kFilterBank = 0;
constexpr int kFilterFolders = 9;
constexpr int kFilterSampleFolders = 10;

// The groups in the order they are written; 0 holds the folders.
constexpr int kGroups = 11;

// One listable file kind: the lower-cased extension it matches, its filter switch, the tag its
// lines carry and the group that orders it within a listing.
struct FileKind {
    const char* extension;
    int filter;
    const char* tag;
    int group;
};

// fileKindOf returns the first match, so ".aif" and ".aiff" share one filter, tag and group. Group
// numbers follow the table, so after the folders come collections, then banks, and so on down to
// AIFF files.
constexpr FileKind kFileKinds[] = {
    {".col", 11, "COL ", 1}, {".bank", 0, "BANK", 2}, {".sf2", 1, "SF2 ", 3},  {".gig", 2, "GIG ", 4},
    {".sfz", 3, "SFZ ", 5},  {".exb", 4, "EXB ", 6},  {".fxp", 5, "HAL ", 7},  {".nki", 6, "NKI ", 8},
    {".wav", 7, "WAV ", 9},  {".aif", 8, "AIF ", 10}, {".aiff", 8, "AIF ", 10},
};

// Files that hold several presets and may be opened in place.
struct MultiKind {
    // The three tags one multi-preset kind uses: a closed file, the file opened with its presets
    // listed below it, and one of those preset lines.
    const char* plain;
    const char* expanded;
    const char* preset;
};

constexpr MultiKind kMultiKinds[] = {
    {"SF2 ", "SF2O", "SF2P"}, {"BANK", "BANO", "BANP"}, {"EXB ", "EXBO", "EXBP"},
    {"GIG ", "GIGO", "GIGP"}, {"COL ", "COLO", "COLP"},
};

// Null for any extension outside the table; such files are never listed.
const FileKind* fileKindOf(std::string_view name)
{
    const std::string extension = lowerExtension(name);
    for (const FileKind& kind : kFileKinds)
        if (extension == kind.extension)
            return &kind;
    return nullptr;
}

// Matches any of the three forms, so a tag can be mapped to its siblings, e.g. "GIGO" to the plain
// "GIG ".
const MultiKind* multiKindOf(std::string_view tag)
{
    for (const MultiKind& kind : kMultiKinds)
        if (tag == kind.plain || tag == kind.expanded || tag == kind.preset)
            return &kind;
    return nullptr;
}

// Folding to upper case decides where punctuation falls: '_' (0x5F) sorts after every letter,
// since 'Z' is 0x5A, whereas folding to lower case would put it before them.
char foldUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Only the shorter name's length is compared, so a name that is the start of
// another is equal to it and keeps its place.
int foldedCompare(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char ca = foldUpper(a[i]);
        const char cb = foldUpper(b[i]);
        // Compared as unsigned so bytes of 128 and up, as in UTF-8 names, sort after ASCII.
        if (ca != cb)
            return (unsigned char)ca < (unsigned char)cb ? -1 : 1;
    }
    return 0;
}

// number is a file's size clamped to 32 bits, or 0 for a folder.
struct Entry {
    std::string name;
    unsigned number = 0;
};

// That comparison is no strict weak order ("ab" equals "abc" and "abd",
// which differ), which the standard sorts do not allow; a merge that takes
// from the right only when it is strictly smaller is stable whatever it gets.
void sortFolded(std::vector<Entry>& entries)
{
    // A bottom-up merge sort: runs of width 1, 2, 4, ... are merged from entries into scratch,
    // then the two vectors swap. Five entries take three passes (widths 1, 2, 4).
    std::vector<Entry> scratch(entries.size());
    for (size_t width = 1; width < entries.size(); width *= 2) {
        for (size_t low = 0; low < entries.size(); low += 2 * width) {
            const size_t mid = std::min(low + width, entries.size());
            const size_t high = std::min(low + 2 * width, entries.size());
            size_t i = low, j = mid, k = low;
            // On a tie the left entry goes first, which keeps the order the byte sort set up
            // before this.
            while (i < mid && j < high)
                scratch[k++] = std::move(foldedCompare(entries[j].name, entries[i].name) < 0 ? entries[j++]
                                                                                             : entries[i++]);
            while (i < mid)
                scratch[k++] = std::move(entries[i++]);
            while (j < high)
                scratch[k++] = std::move(entries[j++]);
        }
        // Every pass writes each position of scratch, because its runs cover the whole vector, so
        // the buffer swapped in never holds stale entries.
        entries.swap(scratch);
    }
}

// Lower-cases ASCII letters only; other bytes pass through.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool isSampleFolderName(std::string_view name)
{
    const std::string l = lower(name);
    // Folders with these names are hidden while the sample-folder filter is off.
    return l == "samples" || l == "waves" || l == "samplepool";
}

// Names with line breaks cannot be told apart from the next line.
bool fitsInLine(std::string_view name)
{
    return name.find_first_of("\r\n") == std::string_view::npos;
}

bool filterOn(const EditorSettings& settings, int filter)
{
    // Any non-zero value turns the filter on.
    return settings.BrowserExtFilter[filter] != 0;
}

// Linux has no system attribute; folders this user may not open take its
// place (lost+found, other users' homes), hidden unless asked for.
bool isSystemFolder(const std::string& path)
{
    return access(path.c_str(), R_OK | X_OK) != 0;
}

// The rules run in order: folders switch, hidden dot-names, sample-folder names, the GIG cache,
// then system folders. The access check, the only one that touches the disk, runs only when the
// others pass.
bool folderListable(const EditorSettings& settings, const std::string& parent, const std::string& name)
{
    if (!filterOn(settings, kFilterFolders))
        return false;
    if (!settings.ShowHiddenDirs && !name.empty() && name[0] == '.')
        return false;
    if (!filterOn(settings, kFilterSampleFolders) && isSampleFolderName(name))
        return false;
    // The wave cache of GIG files is ours, not the user's.
    if (lower(name) == "giga_cache")
        return false;
    if (!settings.ShowSystemDirs && isSystemFolder(parent + name))
        return false;
    return true;
}

// Dot-files count as hidden too: other systems leave "._name.wav" companions
// on shared drives that no reader can load.
const FileKind* fileListable(const EditorSettings& settings, std::string_view name)
{
    if (!settings.ShowHiddenDirs && !name.empty() && name[0] == '.')
        return nullptr;
    const FileKind* kind = fileKindOf(name);
    // A known kind still needs its own filter switch on.
    return kind && filterOn(settings, kind->filter) ? kind : nullptr;
}

bool isFolder(const fs::directory_entry& entry)
{
    // An error reads as "not a folder", so such an entry falls to the file rules.
    std::error_code ec;
    return entry.is_directory(ec);
}

// Whether a folder holds anything the browser would list; three hits are
// more than enough to know.
bool holdsListable(const EditorSettings& settings, const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    int hits = 0;
    // The loop ends on a read error or after three hits. An unreadable folder gives no hits, so
    // the caller tags it as empty.
    for (; !ec && it != fs::directory_iterator() && hits < 3; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!fitsInLine(name))
            continue;
        if (isFolder(*it) ? folderListable(settings, folder, name) : fileListable(settings, name) != nullptr)
            ++hits;
    }
    return hits > 0;
}

uint64_t fileSize(const std::string& path)
{
    struct stat st{};
    // Returns 0 when stat fails or the path is not a regular file, so missing files count as 0
    // bytes.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

bool regularFileExists(const std::string& path, uint64_t& size)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = uint64_t(st.st_size);
    return true;
}

// An exported bank's samples live beside it in "name.smpl", "name1.smpl",
// "name2.smpl", ...; the first gap ends the set.
uint64_t bankSize(const std::string& folder, const std::string& name)
{
    // The stem is cut at the last dot; with no dot, rfind gives npos and the whole name is kept.
    // Example: "Piano.bank" adds "Piano.smpl", "Piano1.smpl", and so on.
    const std::string stem = name.substr(0, name.rfind('.'));
    uint64_t total = fileSize(folder + name);
    // At most 1000 sample files are counted.
    for (int i = 0; i < 1000; ++i) {
        const std::string cache = i == 0 ? folder + stem + ".smpl" : folder + stem + std::to_string(i) + ".smpl";
        uint64_t size = 0;
        if (!regularFileExists(cache, size))
            break;
        total += size;
    }
    return total;
}

std::string normalFolder(const std::string& folder)
{
    // An empty folder stays empty, so listableRoot rejects it.
    if (folder.empty())
        return {};
    std::string path = toNativePath(folder);
    // Every folder ends in '/', so listFolder and fullPath can append names directly.
    if (path.back() != '/')
        path += '/';
    return path;
}

// "/" is a whole file system on Linux; otherwise the shortest sensible
// folder is longer than the drive roots this rule was made for.
bool listableRoot(const std::string& root)
{
    // For example, "/" and "/a/" pass, while "" and "a/" do not.
    return root == "/" || root.size() >= 3;
}

int digit(char c)
{
    // Returns -1 for a non-digit; line() then reads the depth as 0.
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Returns -1 for a non-hex character; line() adds such a digit as 0.
    return -1;
}

} // namespace

bool BrowserLine::isFolder() const
{
    // All four folder tags, "DIR ", "DIRE", "DIRO" and "DIRF", start with "DIR".
    return tag.size() == 4 && tag.substr(0, 3) == "DIR";
}

bool BrowserLine::isExpanded() const
{
    // "DIRO" and "DIRF" are open folders; "DIRF" is one that was listed as "DIRE".
    if (tag == "DIRO" || tag == "DIRF")
        return true;
    const MultiKind* kind = multiKindOf(tag);
    return kind && tag == kind->expanded;
}

bool BrowserLine::isPreset() const
{
    const MultiKind* kind = multiKindOf(tag);
    return kind && tag == kind->preset;
}

std::string browserLineText(const char* tag, int depth, unsigned number, std::string_view name)
{
    // Depth is decimal in every line kind, presets included.
    char head[32];
    // The depth is clamped to 0..99 to fit two digits, and %.4s takes at most four tag characters.
    // Example: "DIR ", depth 1, number 0 and name "Keys" give "DIR 01000000000000Keys\r\n".
    std::snprintf(head, sizeof head, "%.4s%02i%08x%04x", tag, std::clamp(depth, 0, kMaxDepth), number, 0u);
    std::string line = head;
    line.append(name);
    line += "\r\n";
    return line;
}

Browser::Browser(EditorSettings& settings)
    : settings_(settings)
    , root_(normalFolder(settings.BrowserRootDir))
{
    installDefaultPresetListReaders(*this);
    // Lists the root at once, so the text and line index are valid before any other call.
    relist();
}

void Browser::relist(bool loadRunning)
{
    // While a load runs, the text, selection and view stay exactly as they are.
    if (loadRunning)
        return;
    text_.clear();
    selection_ = -1;
    first_ = 0;
    // A root that listableRoot rejects leaves an empty list with no selection.
    if (listableRoot(root_)) {
        int count = 0;
        text_ = listFolder(root_, 0, count);
    }
    recount();
}

void Browser::setRoot(const std::string& folder)
{
    root_ = normalFolder(folder);
    // The setting stores the normalised form, trailing '/' included.
    settings_.BrowserRootDir = root_;
    relist();
}

const std::string& Browser::root() const
{
    return root_;
}

const std::string& Browser::text() const
{
    return text_;
}

int Browser::lineCount() const
{
    return int(lineStarts_.size());
}

BrowserLine Browser::line(int index) const
{
    BrowserLine out;
    // An index out of range, or a line shorter than the 18-character head, gives a BrowserLine
    // with an empty tag, which callers treat as no line.
    if (index < 0 || index >= lineCount())
        return out;
    const size_t start = lineStarts_[size_t(index)];
    size_t end = lineEnd(index);
    // Both CR and LF are stripped, so the name ends where the visible text ends.
    while (end > start && (text_[end - 1] == '\n' || text_[end - 1] == '\r'))
        --end;
    const std::string_view text(text_.data() + start, end - start);
    if (text.size() < kNameAt)
        return out;
    out.tag = text.substr(0, 4);
    // Depth is decimal in every line kind.
    const int tens = digit(text[kDepthAt]), ones = digit(text[kDepthAt + 1]);
    out.depth = tens < 0 || ones < 0 ? 0 : tens * 10 + ones;
    // Eight hex digits make the 32-bit number; e.g. "0000a000" gives 40960.
    for (size_t i = kNumberAt; i < kNumberAt + 8; ++i)
        out.number = out.number * 16 + unsigned(std::max(0, hexDigit(text[i])));
    out.name = text.substr(kNameAt);
    return out;
}

int Browser::selection() const
{
    return selection_;
}

void Browser::select(int index)
{
    // An index past the end selects the last line; a negative index, or an empty list, clears the
    // selection.
    selection_ = index < 0 || lineCount() == 0 ? -1 : std::min(index, lineCount() - 1);
    clampView(true);
}

int Browser::firstVisible() const
{
    return first_;
}

void Browser::setVisibleLines(int count)
{
    // At least one line is kept visible, so clampView always works with a page of one or more
    // lines.
    visible_ = std::max(1, count);
    clampView(true);
}

int Browser::visibleLines() const
{
    return visible_;
}

void Browser::scrollBy(int lines)
{
    first_ += lines;
    clampView(false);
}

void Browser::wheel(int notches, int wheelSpeed)
{
    // Other speeds are lines per notch, clamped to 1..20; 100 scrolls a page and 101 half a page.
    // Positive notches move the view up: two notches at speed 3 lower first_ by 6.
    int lines = std::clamp(wheelSpeed, 1, 20);
    if (wheelSpeed == 100)
        lines = visible_;
    else if (wheelSpeed == 101)
        lines = std::max(1, visible_ / 2);
    scrollBy(-notches * lines);
}

bool Browser::expandSelected()
{
    const int index = selection_;
    const BrowserLine l = line(index);
    // Depth 99 is the most two digits hold, so a line at that depth gets no children.
    if (l.tag.empty() || l.isExpanded() || l.isPreset() || l.depth >= kMaxDepth)
        return false;
    if (!l.isFolder())
        return expandFile(index);
    // An opened "DIRE" becomes "DIRF", so collapsing it restores "DIRE" rather than "DIR ".
    const bool wasEmpty = l.tag == "DIRE";
    int count = 0;
    const std::string lines = listFolder(fullPath(index), l.depth + 1, count);
    // When nothing is listable, the line keeps its tag and no lines are added.
    if (count == 0)
        return false;
    // lineEnd is the start of the next line, so the children land right after their parent and
    // before its next sibling.
    text_.insert(lineEnd(index), lines);
    setTag(index, wasEmpty ? "DIRF" : "DIRO");
    // The line index must be rebuilt here, since every later line start has moved.
    recount();
    clampView(true);
    return true;
}

bool Browser::expandFile(int index)
{
    const BrowserLine l = line(index);
    const MultiKind* kind = multiKindOf(l.tag);
    if (!kind)
        return false;
    // Readers are keyed by the lower-cased extension that setPresetListReader stored; a missing or
    // empty reader leaves the file closed.
    const auto reader = readers_.find(lowerExtension(l.name));
    if (reader == readers_.end() || !reader->second)
        return false;
    std::vector<BrowserPreset> presets;
    // A file with fewer than two presets is not opened.
    if (!reader->second(fullPath(index), presets) || presets.size() < 2)
        return false;
    std::string lines;
    for (BrowserPreset& p : presets) {
        // Control characters become spaces, so a preset name cannot end its line early.
        for (char& c : p.name)
            if ((unsigned char)c < 32)
                c = ' ';
        lines += browserLineText(kind->preset, l.depth + 1, p.number, p.name);
    }
    text_.insert(lineEnd(index), lines);
    setTag(index, kind->expanded);
    recount();
    clampView(true);
    return true;
}

bool Browser::collapseOrParent()
{
    const int index = selection_;
    const BrowserLine l = line(index);
    if (l.tag.empty())
        return false;
    if (!l.isExpanded()) {
        // On a line that is not open, the call moves the selection to its parent; a top-level line
        // has no parent, and then nothing happens.
        const int parent = parentOf(index);
        if (parent < 0)
            return false;
        select(parent);
        return true;
    }
    int next = index + 1;
    // The open line's children are all following lines deeper than it; the first line at its depth
    // or shallower ends them.
    while (next < lineCount() && line(next).depth > l.depth)
        ++next;
    const size_t from = lineEnd(index);
    const size_t to = next < lineCount() ? lineStarts_[size_t(next)] : text_.size();
    // "DIRO" matches no multi kind, so it keeps the plain "DIR ".
    const char* plain = "DIR ";
    if (l.tag == "DIRF")
        plain = "DIRE";
    else if (const MultiKind* kind = multiKindOf(l.tag))
        plain = kind->plain;
    // The tag lies before the erased range, so its offset is unchanged and setTag can follow the
    // erase.
    text_.erase(from, to - from);
    setTag(index, plain);
    recount();
    clampView(true);
    return true;
}

void Browser::moveSelection(int delta)
{
    if (lineCount() == 0)
        return;
    select(selection_ < 0 ? 0 : std::max(0, selection_ + delta));
}

std::string Browser::fullPath(int index) const
{
    BrowserLine l = line(index);
    if (l.tag.empty())
        return {};
    if (l.isPreset()) {
        // A preset line has no file of its own: the path is that of its file, which is its parent
        // line.
        index = parentOf(index);
        l = line(index);
        if (l.tag.empty())
            return {};
    }
    const bool folder = l.isFolder();
    std::vector<std::string_view> names;
    // Names are gathered from the line up to its depth-0 ancestor, then joined root first.
    // Example: root "/s/", "Keys" at depth 0 and "a.sf2" under it give "/s/Keys/a.sf2".
    for (int at = index; at >= 0; at = parentOf(at)) {
        names.push_back(line(at).name);
        if (line(at).depth == 0)
            break;
    }
    std::string path = root_;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path.append(*it);
        if (it + 1 != names.rend())
            path += '/';
    }
    // Folders get a trailing '/', as normalFolder gives them.
    if (folder)
        path += '/';
    return path;
}

std::string Browser::infoLine() const
{
    const BrowserLine l = line(selection_);
    if (l.tag.empty())
        return {};
    // For a preset, the preset's own name follows its file's path after a '/'.
    if (l.isPreset())
        return "PRESET  " + fullPath(selection_) + "/" + std::string(l.name);
    return (l.isFolder() ? "DIR  " : "FILE  ") + fullPath(selection_);
}

bool Browser::loadSelected(int part, BrowserLoadTarget& target)
{
    if (part < 0 || part >= kParts)
        return false;
    const BrowserLine l = line(selection_);
    if (l.tag.empty())
        return false;
    // Folders are never loaded. Enter may open them instead, and the call still returns false.
    if (l.isFolder()) {
        if (enterExpandsFolders)
            expandSelected();
        return false;
    }
    // Nothing new starts while the target is loading.
    if (target.loading())
        return false;
    const std::string path = fullPath(selection_);
    bool taken = false;
    if (l.isPreset()) {
        taken = target.loadFile(part, path, int(l.number), false);
    } else if (const FileKind* kind = fileKindOf(l.name)) {
        // Filters 7 and 8 are WAV and AIFF, each loaded as a single sample. Other files load with
        // preset 0 and the flag set, and a preset line loads by its number with the flag cleared.
        if (kind->filter == 7 || kind->filter == 8)
            taken = target.loadSample(part, path);
        else
            taken = target.loadFile(part, path, 0, true);
    }
    // The browser's view for the part is saved only when the target took the load.
    if (taken)
        savePartState(part);
    return taken;
}

void Browser::savePartState(int part)
{
    if (part < 0 || part >= kParts)
        return;
    // The whole text is copied, so the part's open folders come back as they were even if the disk
    // has changed since.
    parts_[part] = PartState{true, root_, text_, selection_, first_};
}

void Browser::restorePartState(int part)
{
    if (part < 0 || part >= kParts || !parts_[part].saved)
        return;
    const PartState& state = parts_[part];
    // The setting is updated with the root; no relist runs, so the saved listing is shown exactly
    // as saved.
    if (root_ != state.root) {
        root_ = state.root;
        settings_.BrowserRootDir = root_;
    }
    text_ = state.text;
    // The copied text needs its line index rebuilt before select clamps into it.
    recount();
    selection_ = state.selection;
    first_ = state.first;
    // select clamps a selection past the end of the text and scrolls it into view.
    select(selection_);
}

void Browser::copyPartState(int from, int to)
{
    if (from < 0 || from >= kParts || to < 0 || to >= kParts)
        return;
    parts_[to] = parts_[from];
}

void Browser::clearPartStates()
{
    for (PartState& state : parts_)
        state = PartState{};
}

std::vector<std::string> Browser::favourites() const
{
    std::vector<std::string> out;
    const std::string& text = settings_.Favourites;
    size_t at = 0;
    while (true) {
        // The string is a run of "FAV1:" folder "FAV2:" pairs; e.g. "FAV1:/a/FAV2:FAV1:/b/FAV2:"
        // gives "/a/" and "/b/". Text before a "FAV1:", and an unclosed last pair, are skipped.
        const size_t open = text.find("FAV1:", at);
        if (open == std::string::npos)
            break;
        const size_t close = text.find("FAV2:", open + 5);
        if (close == std::string::npos)
            break;
        out.push_back(text.substr(open + 5, close - open - 5));
        at = close + 5;
    }
    return out;
}

void Browser::addFavourite(const std::string& folder)
{
    if (folder.empty())
        return;
    const std::vector<std::string> list = favourites();
    // An exact duplicate is not added again.
    if (std::find(list.begin(), list.end(), folder) != list.end())
        return;
    settings_.Favourites += "FAV1:" + folder + "FAV2:";
}

void Browser::removeFavourite(int index)
{
    const std::vector<std::string> list = favourites();
    if (index < 0 || index >= int(list.size()))
        return;
    // The string is rebuilt from the parsed list, which drops anything outside well-formed pairs.
    std::string text;
    for (int i = 0; i < int(list.size()); ++i)
        if (i != index)
            text += "FAV1:" + list[size_t(i)] + "FAV2:";
    settings_.Favourites = text;
}

void Browser::setPresetListReader(const std::string& extension, PresetListReader reader)
{
    // Stored lower-cased, so expandFile's lookup by lowerExtension finds it.
    readers_[lower(extension)] = std::move(reader);
}

void Browser::recount()
{
    lineStarts_.clear();
    size_t start = 0;
    // lineStarts_ holds each line's first offset. A last line without a newline still counts, and
    // empty text gives no lines.
    while (start < text_.size()) {
        const size_t end = text_.find('\n', start);
        lineStarts_.push_back(start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void Browser::clampView(bool keepSelectionVisible)
{
    const int count = lineCount();
    if (selection_ >= count)
        selection_ = count - 1;
    if (keepSelectionVisible && selection_ >= 0) {
        if (selection_ < first_)
            first_ = selection_;
        // first_ moves just far enough that the selection sits at the top or bottom edge of the
        // page.
        if (selection_ >= first_ + visible_)
            first_ = selection_ - visible_ + 1;
    }
    // Example: with 10 lines and 4 visible, first_ stays in 0..6; with fewer lines than a page, it
    // is 0.
    first_ = std::clamp(first_, 0, std::max(0, count - visible_));
}

size_t Browser::lineEnd(int index) const
{
    const size_t start = lineStarts_[size_t(index)];
    const size_t newline = text_.find('\n', start);
    // Returns the offset just past the line's '\n', which is the next line's start, or the text's
    // end for a last line without one.
    return newline == std::string::npos ? text_.size() : newline + 1;
}

void Browser::setTag(int index, const char* tag)
{
    // Tags are always four characters, so the text length and every line start stay the same and
    // no recount is needed.
    text_.replace(lineStarts_[size_t(index)], 4, tag, 4);
}

std::string Browser::listFolder(const std::string& folder, int depth, int& count) const
{
    count = 0;
    if (!listableRoot(folder))
        return {};
    // Group 0 collects folders and the others collect file kinds by group number, so the output is
    // folders first, then kinds in table order.
    std::vector<Entry> groups[kGroups];
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!fitsInLine(name))
            continue;
        if (isFolder(*it)) {
            if (folderListable(settings_, folder, name))
                groups[0].push_back({std::move(name), 0});
            continue;
        }
        const FileKind* kind = fileListable(settings_, name);
        if (!kind)
            continue;
        // A bank's size includes its .smpl files; any size above 32 bits is clamped to 0xffffffff.
        const uint64_t size = kind->filter == kFilterBank ? bankSize(folder, name) : fileSize(folder + name);
        groups[kind->group].push_back({std::move(name), unsigned(std::min<uint64_t>(size, 0xffffffffu))});
    }
    std::string lines;
    for (int g = 0; g < kGroups; ++g) {
        std::vector<Entry>& entries = groups[g];
        // Directories come in no particular order here; a byte order first
        // makes the equal-looking names land the same way every time.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // The folded merge keeps the byte order among names it finds equal, e.g. "Piano" ('P' is
        // 0x50) before "piano" ('p' is 0x70).
        sortFolded(entries);
        for (const Entry& e : entries) {
            // A folder is tagged "DIRE" when a look inside finds nothing listable; each such look
            // reads that folder from disk.
            const char* tag = g != 0 ? fileKindOf(e.name)->tag
                                     : holdsListable(settings_, folder + e.name + "/") ? "DIR " : "DIRE";
            lines += browserLineText(tag, depth, e.number, e.name);
            ++count;
        }
    }
    return lines;
}

int Browser::parentOf(int index) const
{
    const int depth = line(index).depth;
    if (depth == 0)
        return -1;
    // Scans back to the nearest line one level up. Meeting a shallower line first means there is
    // no parent, and -1 comes back.
    for (int at = index - 1; at >= 0; --at) {
        const int d = line(at).depth;
        if (d == depth - 1)
            return at;
        if (d < depth - 1)
            return -1;
    }
    return -1;
}

} // namespace tv
