// Looking for an instrument's sample files that are no longer where the
// instrument says, and remembering where they turned up so that later loads
// of the same library look there first.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tv {

// (instrument file, folder with a trailing '/') pairs in which samples of
// that instrument were found; each pair once, kept while the program runs.
// Loads run on the editor's loader thread and on the host's, so every use
// takes the lock.
class SearchFolderList {
public:
    void add(const std::string& instrument, const std::string& folder);
    // The folders recorded for this instrument file, in the order added.
    std::vector<std::string> foldersOf(const std::string& instrument) const;
    // Every folder, whatever its instrument, each once, in the order added.
    std::vector<std::string> allFolders() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Halion and Kontakt libraries are moved about separately, so each keeps
// its own list.
SearchFolderList& halionSearchFolders();
SearchFolderList& kontaktSearchFolders();

struct MissingSample {
    std::string fileName; // as recorded, the key of the search
    std::string found;    // the full path once found, else empty
};

// Looks under `folder` (and its subfolders when `recursive`) for WAV and
// AIFF files whose name, in lower case, is that of a sample not yet found;
// each one found is recorded and its folder added to `list` for
// `instrument`. Returns how many were found.
int searchFolderForSamples(const std::string& folder, bool recursive, std::vector<MissingSample>& missing,
                           SearchFolderList& list, const std::string& instrument);

// The searches a load makes once the instrument's own candidate paths have
// failed: the folders remembered for this instrument (only those folders),
// then every remembered folder and below, then the instrument's own folder
// and below, which is where a moved library's samples most often are.
void searchRememberedFolders(std::vector<MissingSample>& missing, SearchFolderList& list, const std::string& instrument);

// The instrument's own folder and below; a user who moved the library's
// samples into a folder of their own, or moved the instrument beside them,
// needs no more than this.
void searchInstrumentFolder(std::vector<MissingSample>& missing, SearchFolderList& list, const std::string& instrument);

// Stored paths may use '\'; the list and the file system use '/'.
std::string withForwardSlashes(std::string path);

} // namespace tv
