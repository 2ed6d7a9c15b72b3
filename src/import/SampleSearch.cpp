/*
 * Finds missing sample files by walking folders and matching file names without regard to case,
 * and records each folder where one turned up in a SearchFolderList. The list is a mutex-guarded
 * vector of (instrument, folder) pairs, with both paths turned to '/' and each folder ending in
 * '/', so equal paths written differently collapse into one pair. searchFolderForSamples fills the
 * `found` field of the MissingSample entries in place. searchRememberedFolders chains three passes
 * over that shared vector, and each pass skips its walk once nothing is left missing.
 */
#include "import/SampleSearch.h"

#include <algorithm>
#include <cctype>

#include "util/FolderWalk.h"
#include "util/Path.h"

namespace tv {

namespace {

// Enough for any library; a list that grew past it would only slow loads.
constexpr size_t kMaxPairs = 4096;

std::string lowered(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 valid arguments for std::tolower.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isSampleName(const std::string& lowerName)
{
    // Callers pass names already lowered, so only lower-case extensions are compared.
    const std::string e = extensionOf(lowerName).c_str();
    return e == ".wav" || e == ".aif" || e == ".aifc" || e == ".aiff";
}

size_t stillMissing(const std::vector<MissingSample>& missing)
{
    // An entry counts as missing while its `found` path is empty.
    return size_t(std::count_if(missing.begin(), missing.end(), [](const MissingSample& m) { return m.found.empty(); }));
}

} // namespace

std::string withForwardSlashes(std::string path)
{
    // Only backslashes change: "a\b/c" becomes "a/b/c".
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void SearchFolderList::add(const std::string& instrument, const std::string& folder)
{
    std::string f = withForwardSlashes(folder);
    if (f.empty())
        return;
    // With the trailing '/' added, "lib/samples" and "lib/samples/" make the same pair.
    if (f.back() != '/')
        f += '/';
    const std::string i = withForwardSlashes(instrument);
    const std::lock_guard lock(mutex_);
    // Once the cap is reached, new pairs are dropped and the existing pairs keep serving lookups.
    if (pairs_.size() >= kMaxPairs)
        return;
    if (std::find(pairs_.begin(), pairs_.end(), std::make_pair(i, f)) == pairs_.end())
        pairs_.emplace_back(i, std::move(f));
}

std::vector<std::string> SearchFolderList::foldersOf(const std::string& instrument) const
{
    // Normalised as in add, so "C:\x.nki" and "C:/x.nki" find the same folders.
    const std::string i = withForwardSlashes(instrument);
    std::vector<std::string> folders;
    const std::lock_guard lock(mutex_);
    for (const auto& [inst, folder] : pairs_)
        if (inst == i)
            folders.push_back(folder);
    return folders;
}

std::vector<std::string> SearchFolderList::allFolders() const
{
    std::vector<std::string> folders;
    const std::lock_guard lock(mutex_);
    for (const auto& pair : pairs_)
        if (std::find(folders.begin(), folders.end(), pair.second) == folders.end())
            folders.push_back(pair.second);
    return folders;
}

void SearchFolderList::clear()
{
    const std::lock_guard lock(mutex_);
    pairs_.clear();
}

SearchFolderList& halionSearchFolders()
{
    // A function-local static is built on the first call, and C++ makes that first construction
    // thread-safe.
    static SearchFolderList list;
    return list;
}

SearchFolderList& kontaktSearchFolders()
{
    static SearchFolderList list;
    return list;
}

int searchFolderForSamples(const std::string& folder, bool recursive, std::vector<MissingSample>& missing,
                           SearchFolderList& list, const std::string& instrument)
{
    std::vector<std::string> keys;
    for (const MissingSample& m : missing)
        keys.push_back(lowered(fileNameOf(withForwardSlashes(m.fileName)).c_str()));
    size_t left = stillMissing(missing);
    int found = 0;
    if (left == 0)
        return 0;
    FolderWalkOptions options;
    options.recursive = recursive;
    options.skipHidden = true;
    walkFolder(withForwardSlashes(folder), options,
               [&](const std::string& where, const std::string& name, const std::string& full) {
                   const std::string key = lowered(name);
                   // Returning true lets the walk go on past files that are not samples.
                   if (!isSampleName(key))
                       return true;
                   for (size_t i = 0; i < missing.size(); ++i)
                       if (missing[i].found.empty() && keys[i] == key) {
                           missing[i].found = full;
                           list.add(instrument, where);
                           ++found;
                           --left;
                       }
                   // Returning false once nothing is left ends the walk early.
                   return left > 0;
               });
    return found;
}

void searchRememberedFolders(std::vector<MissingSample>& missing, SearchFolderList& list, const std::string& instrument)
{
    // Remembered folders of this instrument are searched without subfolders; every remembered
    // folder is then searched with them. The check before each folder skips walks once all samples
    // are found.
    for (const std::string& folder : list.foldersOf(instrument))
        if (stillMissing(missing))
            searchFolderForSamples(folder, false, missing, list, instrument);
    for (const std::string& folder : list.allFolders())
        if (stillMissing(missing))
            searchFolderForSamples(folder, true, missing, list, instrument);
    // searchInstrumentFolder makes its own check, so it costs nothing when the earlier passes
    // found everything.
    searchInstrumentFolder(missing, list, instrument);
}

void searchInstrumentFolder(std::vector<MissingSample>& missing, SearchFolderList& list, const std::string& instrument)
{
    if (!stillMissing(missing))
        return;
    std::string folder = folderOf(withForwardSlashes(instrument)).c_str();
    // An instrument path with no folder part searches the current directory.
    searchFolderForSamples(folder.empty() ? "./" : folder, true, missing, list, instrument);
}

} // namespace tv
