/*
 * Lists one folder through std::filesystem and keeps the listing, the selection and the shown
 * folder consistent with one another. Every successful list() replaces entries_ and folder_
 * together and then resets selected_ to the new entry count, so a selection index always refers to
 * the current listing. A failed listing changes none of them. The chosen filter lives in a
 * file-level variable shared by every dialog of the process. dispatchPaths turns the first chosen
 * path into either an instrument load or a sample load by its lower-cased extension.
 */
#include "editor/FileDialogModel.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "editor/Browser.h"
#include "editor/RootChoices.h"
#include "import/Recognition.h"
#include "state/EditorSettings.h"
#include "util/Path.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

// The filter chosen last, for the next dialog of this process.
int rememberedFilter = 0;

// Compared with lowerExtension(), so these must stay lower-case; only these extensions start a
// whole-file instrument load.
constexpr std::string_view kInstrumentExtensions[] = {".sf2", ".sfz", ".gig", ".exb", ".fxp", ".nki", ".bank", ".col"};
constexpr std::string_view kSampleExtensions[] = {".wav", ".aif", ".aiff"};

// Folds ASCII letters only; every other byte, including those of multi-byte characters, is
// compared exactly.
char lowerChar(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i]))
            return false;
    return true;
}

// Orders by the folded bytes taken as unsigned, so bytes above 127 sort after ASCII. A shorter
// name sorts before a longer one it begins. Names equal once folded fall back to plain comparison,
// so "Bass" sorts before "bass" and the order is strict.
bool lessFolded(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = (unsigned char)lowerChar(a[i]), cb = (unsigned char)lowerChar(b[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// An empty path becomes "/".
std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

} // namespace

// Built once; filter_ and rememberedFilter index into this vector, so reordering it changes which
// filter a remembered index means.
const std::vector<FileDialogFilter>& loadDialogFilters()
{
    static const std::vector<FileDialogFilter> filters = {
        {"All Supported Formats (*.bank, *.col, *.sf2, *.gig, *.sfz, *.exb, *.fxp, *.nki, *.wav, *.aif)",
         "*.bank;*.col;*.sf2;*.gig;*.sfz;*.exb;*.fxp;*.nki;*.wav;*.aif;*.aiff"},
        {"Tarvidonix Collection (*.col)", "*.col"},
        {"Tarvidonix (*.bank)", "*.bank"},
        {"SoundFont (*.sf2)", "*.sf2"},
        {"Giga (*.gig)", "*.gig"},
        {"Sfz (*.sfz)", "*.sfz"},
        {"Emulatorx (*.exb)", "*.exb"},
        {"Halion 1/2/3 (*.fxp)", "*.fxp"},
        {"Kontakt 1/2 (*.nki)", "*.nki"},
        {"Wave (*.wav)", "*.wav"},
        {"Aiff (*.aif)", "*.aif;*.aiff"},
        {"All Files (*.*)", "*.*"},
    };
    return filters;
}

// Each ';'-separated pattern is tried in turn. For "*.sf2" the last four characters of the name
// are compared without case, so "Piano.SF2" matches. A pattern of one character other than "*"
// never matches. An empty patterns string yields one empty pattern and returns false.
bool matchesPatterns(std::string_view patterns, std::string_view name)
{
    while (true) {
        const size_t end = patterns.find(';');
        const std::string_view pattern = patterns.substr(0, end);
        if (pattern == "*.*" || pattern == "*")
            return true;
        if (pattern.size() > 1 && pattern[0] == '*' && name.size() >= pattern.size() - 1 &&
            equalFolded(name.substr(name.size() - (pattern.size() - 1)), pattern.substr(1)))
            return true;
        if (end == std::string_view::npos)
            return false;
        patterns.remove_prefix(end + 1);
    }
}

// Returns at the first visible entry, so only a home folder with no visible entries, or one that
// cannot be listed, gives "/". An empty home is replaced by "/nonexistent" for the listing
// attempt.
std::string startingFolder(bool showHidden)
{
    const std::string home = homeFolder();
    std::error_code ec;
    for (fs::directory_iterator it(toNativePath(home.empty() ? "/nonexistent" : home), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (showHidden || (!name.empty() && name[0] != '.'))
            return withSlash(home);
    }
    return "/";
}

// Splits at the last '/': "/home/us" gives folder "/home/" and start "us". Names that begin with
// '.' are skipped unless showHidden is set or the typed start itself begins with '.'. The shared
// prefix keeps the first match's case, so "/home/mu" with a single folder "Music" becomes
// "/home/Music/".
std::string completePath(const std::string& typed, bool foldersOnly, bool showHidden)
{
    if (typed.empty() || typed[0] != '/')
        return typed;
    const size_t slash = typed.rfind('/');
    const std::string folder = typed.substr(0, slash + 1), start = typed.substr(slash + 1);
    std::string common;
    bool any = false, onlyFolder = false;
    std::error_code ec;
    for (fs::directory_iterator it(toNativePath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < start.size() || !equalFolded(std::string_view(name).substr(0, start.size()), start))
            continue;
        if (!name.empty() && name[0] == '.' && !showHidden && (start.empty() || start[0] != '.'))
            continue;
        std::error_code entryError;
        const bool isFolder = it->is_directory(entryError);
        if (foldersOnly && !isFolder)
            continue;
        if (!any) {
            common = name;
            onlyFolder = isFolder;
            any = true;
            continue;
        }
        // Shrinks the common prefix to the part on which this name agrees, folding case; with a
        // second match the result can no longer be a single folder.
        size_t same = 0;
        while (same < common.size() && same < name.size() && lowerChar(common[same]) == lowerChar(name[same]))
            ++same;
        common.resize(same);
        onlyFolder = false;
    }
    if (!any || common.size() < start.size())
        return typed;
    // One folder is entered at once, as a shell completes it.
    return folder + common + (onlyFolder ? "/" : "");
}

// All three candidates are built before the loop, so the home folder is read every time. The first
// candidate that lists wins. If none does, folder_ and entries_ stay empty.
FileDialogModel::FileDialogModel(EditorSettings& settings, Kind kind, const std::string& start)
    : settings_(settings)
    , kind_(kind)
    , filter_(std::clamp(rememberedFilter, 0, int(loadDialogFilters().size()) - 1))
{
    const std::string remembered = kind == Kind::LoadInstrument ? settings.LastInstrumentDir : settings.BrowserRootDir;
    for (const std::string& candidate : {start, remembered, startingFolder(settings.ShowHiddenDirs != 0)})
        if (!candidate.empty() && openFolder(candidate))
            break;
}

std::string FileDialogModel::title() const
{
    return kind_ == Kind::LoadInstrument ? "Load instrument..." : chooserTitle;
}

bool FileDialogModel::openFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code ec;
    // "..", "." and links resolved, so the chain above it is the real one.
    fs::path resolved = fs::weakly_canonical(fs::path(toNativePath(folder)), ec);
    if (ec || !fs::is_directory(resolved, ec))
        return false;
    return list(withSlash(resolved.string()));
}

bool FileDialogModel::openParent()
{
    if (folder_ == "/")
        return false;
    // Searching from size()-2 skips the trailing slash: "/home/user/" gives "/home/", and "/home/"
    // gives "/".
    const std::string parent = folder_.substr(0, folder_.rfind('/', folder_.size() - 2) + 1);
    return openFolder(parent);
}

bool FileDialogModel::openEntry(int index)
{
    if (index < 0 || index >= int(entries_.size()) || !entries_[size_t(index)].folder)
        return false;
    // Only folder entries can be entered; files and out-of-range indices return false.
    return openFolder(folder_ + entries_[size_t(index)].name);
}

void FileDialogModel::refresh()
{
    // Lists the same folder again, which also clears the selection; if listing fails, the old
    // listing stays.
    list(folder_);
}

std::vector<std::string> FileDialogModel::folderChain() const
{
    std::vector<std::string> chain;
    // "/home/user/" yields "/", "/home/", "/home/user/".
    for (size_t at = folder_.find('/'); at != std::string::npos; at = folder_.find('/', at + 1))
        chain.push_back(folder_.substr(0, at + 1));
    return chain;
}

// Out-of-range indices are ignored. A valid one is remembered for later dialogs, and the folder is
// listed again under the new filter.
void FileDialogModel::setFilterIndex(int index)
{
    if (index < 0 || index >= int(loadDialogFilters().size()))
        return;
    filter_ = index;
    rememberedFilter = index;
    refresh();
}

// Fails only when the folder cannot be opened. An error partway through ends the loop, and what
// was gathered by then is kept. An entry whose type cannot be read counts as a file. The chooser
// lists folders only, and a file whose size cannot be read gets size 0.
bool FileDialogModel::list(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    std::vector<FileDialogEntry> folders, files;
    const char* patterns = loadDialogFilters()[size_t(filter_)].patterns;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        FileDialogEntry e;
        e.name = it->path().filename().string();
        if (!settings_.ShowHiddenDirs && !e.name.empty() && e.name[0] == '.')
            continue;
        std::error_code entryError;
        e.folder = it->is_directory(entryError);
        if (e.folder) {
            folders.push_back(std::move(e));
        } else if (kind_ == Kind::LoadInstrument && matchesPatterns(patterns, e.name)) {
            e.size = it->file_size(entryError);
            if (entryError)
                e.size = 0;
            files.push_back(std::move(e));
        }
    }
    const auto byName = [](const FileDialogEntry& a, const FileDialogEntry& b) { return lessFolded(a.name, b.name); };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Folders come first; files are appended after them.
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    // The new state is committed only here, after listing succeeded, with the selection reset to
    // the new entry count last.
    entries_ = std::move(folders);
    folder_ = folder;
    clearSelection();
    return true;
}

bool FileDialogModel::selectable(int index) const
{
    if (index < 0 || index >= int(entries_.size()))
        return false;
    // The load dialog selects only files and the chooser only folders.
    return entries_[size_t(index)].folder == (kind_ == Kind::ChooseFolder);
}

void FileDialogModel::click(int index, bool toggle, bool range)
{
    if (!selectable(index))
        return;
    if (kind_ == Kind::ChooseFolder) {
        // The chooser ignores Control and Shift, so at most one folder is ever selected.
        toggle = range = false;
    }
    const auto count = [&] { return int(std::count(selected_.begin(), selected_.end(), true)); };
    // A range runs from anchor_ to the clicked index and leaves the anchor where it was. With
    // toggle held it adds to the existing selection, and it stops at kMaxSelection counting
    // entries already selected. Example: anchor 2, Shift-click 5 selects the selectable entries 2
    // to 5.
    if (range && anchor_ >= 0) {
        if (!toggle)
            std::fill(selected_.begin(), selected_.end(), false);
        const int low = std::min(anchor_, index), high = std::max(anchor_, index);
        for (int i = low; i <= high && count() < kMaxSelection; ++i)
            if (selectable(i))
                selected_[size_t(i)] = true;
        return;
    }
    if (toggle) {
        // Deselecting is always allowed; selecting stops once 256 entries are selected.
        if (selected_[size_t(index)] || count() < kMaxSelection)
            selected_[size_t(index)] = !selected_[size_t(index)];
    } else {
        std::fill(selected_.begin(), selected_.end(), false);
        selected_[size_t(index)] = true;
    }
    anchor_ = index;
}

bool FileDialogModel::isSelected(int index) const
{
    return index >= 0 && index < int(selected_.size()) && selected_[size_t(index)];
}

void FileDialogModel::clearSelection()
{
    selected_.assign(entries_.size(), false);
    anchor_ = -1;
}

std::vector<std::string> FileDialogModel::selectedPaths() const
{
    std::vector<std::string> paths;
    // Files only, in listing order; folders selected in the load dialog are skipped.
    for (size_t i = 0; i < entries_.size() && int(paths.size()) < kMaxSelection; ++i)
        if (selected_[i] && !entries_[i].folder)
            paths.push_back(folder_ + entries_[i].name);
    return paths;
}

std::string FileDialogModel::chosenFolder() const
{
    // The first selected folder in listing order; with none selected, the shown folder.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (selected_[i] && entries_[i].folder)
            return folder_ + entries_[i].name + "/";
    return folder_;
}

bool FileDialogModel::dispatch(int part, BrowserLoadTarget& target)
{
    return dispatchPaths(selectedPaths(), part, target, settings_);
}

bool FileDialogModel::dispatchPaths(const std::vector<std::string>& paths, int part, BrowserLoadTarget& target,
                                    EditorSettings& settings)
{
    if (paths.empty())
        return false;
    const std::string& first = paths.front();
    // LastInstrumentDir is set before the checks below, so it changes even when the load is
    // refused.
    settings.LastInstrumentDir = std::string(folderOf(first).view());
    // Only parts 0..15 are accepted, and nothing starts while the target is already loading; only
    // the first path is loaded.
    if (part < 0 || part > 15 || target.loading())
        return false;
    const std::string extension = lowerExtension(first);
    const auto is = [&](const auto& list) { return std::find(std::begin(list), std::end(list), extension) != std::end(list); };
    if (is(kInstrumentExtensions))
        return target.loadFile(part, first, 0, true);
    if (is(kSampleExtensions))
        return target.loadSample(part, first);
    // Any other extension starts nothing.
    return false;
}

} // namespace tv
