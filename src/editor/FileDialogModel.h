// What the editor's own load dialog and folder chooser show and do, without
// drawing: one folder's listing (sub-folders first, then the files the chosen
// filter lets through), the path down to it, a selection of up to 256 files,
// and the load the dialog's OK starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct EditorSettings;
struct BrowserLoadTarget;

struct FileDialogFilter {
    const char* label;    // "SoundFont (*.sf2)"
    const char* patterns; // "*.sf2", several joined by ';'
};

// The load dialog's filters, in the order offered; the last is "All Files (*.*)".
const std::vector<FileDialogFilter>& loadDialogFilters();

// Whether a file name matches one of the ';'-joined "*.ext" patterns, the
// extension in any case; "*.*" and "*" match every name.
bool matchesPatterns(std::string_view patterns, std::string_view name);

struct FileDialogEntry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
};

// Where a panel opens when it has no folder of its own: the home folder when
// it shows something (hidden entries only with `showHidden`), else "/" — a
// home of dot-folders alone looks empty.
std::string startingFolder(bool showHidden);

// Tab in a path field: `typed` (an absolute path) completed as far as every
// matching name in its folder agrees, in any case; a single folder match gets
// its '/'. Unchanged when nothing matches.
std::string completePath(const std::string& typed, bool foldersOnly, bool showHidden);

class FileDialogModel {
public:
    enum class Kind { LoadInstrument, ChooseFolder };
    static constexpr int kMaxSelection = 256;

    // Starts in `start`, or, when that is no folder, in LastInstrumentDir
    // (load dialog) or the browser root (chooser), then startingFolder.
    FileDialogModel(EditorSettings& settings, Kind kind, const std::string& start = {});

    Kind kind() const { return kind_; }
    // "Load instrument..." for the load dialog; the chooser's title is the
    // caller's ("Select root folder:", "Add Folder...").
    std::string title() const;
    std::string chooserTitle = "Select root folder:";

    // The folder shown, ending in '/'.
    const std::string& folder() const { return folder_; }
    // False, and nothing changes, when the folder cannot be listed.
    bool openFolder(const std::string& folder);
    bool openParent();
    bool openEntry(int index); // a sub-folder of the listing
    void refresh();
    // The folders from "/" down to the shown one, each ending in '/': the
    // tree beside the listing.
    std::vector<std::string> folderChain() const;

    // Sub-folders first, then files (the load dialog only), each sorted by
    // name without regard to case; hidden entries only with ShowHiddenDirs.
    const std::vector<FileDialogEntry>& entries() const { return entries_; }

    // The filter of the load dialog; the chosen one is remembered for the
    // next dialog of this process.
    int filterIndex() const { return filter_; }
    void setFilterIndex(int index);

    // A plain click selects one entry, `toggle` (Control) adds or removes
    // it, `range` (Shift) selects from the last plain click to it. The load
    // dialog selects files, the chooser one folder.
    void click(int index, bool toggle = false, bool range = false);
    bool isSelected(int index) const;
    void clearSelection();
    // Full paths of the selected files in listing order, at most 256.
    std::vector<std::string> selectedPaths() const;

    // Chooser: the selected sub-folder, or the shown folder; ends in '/'.
    std::string chosenFolder() const;

    // OK of the load dialog: the first path's folder becomes
    // LastInstrumentDir and its extension decides between an instrument
    // load (whole file, first preset) and a sample load into `part`.
    // Returns whether the target took the load.
    bool dispatch(int part, BrowserLoadTarget& target);
    static bool dispatchPaths(const std::vector<std::string>& paths, int part, BrowserLoadTarget& target,
                              EditorSettings& settings);

private:
    EditorSettings& settings_;
    Kind kind_;
    std::string folder_;
    std::vector<FileDialogEntry> entries_;
    std::vector<bool> selected_;
    int anchor_ = -1;
    int filter_ = 0;

    bool list(const std::string& folder);
    bool selectable(int index) const;
};

} // namespace tv
