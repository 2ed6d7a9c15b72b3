// The file browser's model: the whole listing as one text buffer of fixed-form
// lines ("TAG" + 2-digit decimal depth + 8 hex digits + "0000" + name + CRLF),
// expanded and collapsed in place. No drawing here; the view draws lines()
// and turns clicks and keys into the calls below.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct EditorSettings;

// One parsed line of the listing.
struct BrowserLine {
    std::string_view tag;  // 4 characters: "DIR ", "SF2P", ...
    int depth = 0;
    unsigned number = 0;   // file size in bytes, or the preset's number in its file
    std::string_view name;
    bool isFolder() const;
    bool isExpanded() const;  // "DIRO", "DIRF", "SF2O", "BANO", ...
    bool isPreset() const;    // "SF2P", "BANP", ...
};

// Where the browser sends a load. The editor's loader runs it on its own
// thread; tests record the calls.
struct BrowserLoadTarget {
    virtual ~BrowserLoadTarget() = default;
    virtual bool loadFile(int part, const std::string& path, int presetIndex, bool wholeFile) = 0;
    virtual bool loadSample(int part, const std::string& path) = 0;
    virtual bool loading() const = 0;
};

// Preset list of a multi-preset file, in the file's order: number and name.
struct BrowserPreset {
    unsigned number = 0;
    std::string name;
};
using PresetListReader = std::function<bool(const std::string& path, std::vector<BrowserPreset>& out)>;

class Browser {
public:
    // Lists the root of the settings at once; the default preset-list readers
    // are installed.
    explicit Browser(EditorSettings& settings);

    // Re-lists the root (root, filters or show options changed); nothing while
    // a load runs.
    void relist(bool loadRunning = false);
    // Stores the folder (backslashes become '/', a '/' is added) as the root
    // in the settings and re-lists.
    void setRoot(const std::string& folder);
    const std::string& root() const;  // ends in '/' unless empty

    const std::string& text() const;  // the listing buffer
    int lineCount() const;
    BrowserLine line(int index) const; // empty line outside 0..lineCount()-1

    int selection() const;            // -1: none
    void select(int index);           // clamped; scrolls to keep it in view
    int firstVisible() const;
    void setVisibleLines(int count);
    int visibleLines() const;
    void scrollBy(int lines);         // clamps, keeps nothing else in view
    // Scrolls the list; positive notches towards the top (away from the
    // user, as the view's wheel). 1..20 lines, 100 a page, 101 half a page.
    void wheel(int notches, int wheelSpeed);

    // Right / Enter on a folder; Left. Return whether anything changed.
    bool expandSelected();
    bool collapseOrParent();
    void moveSelection(int delta);    // without a selection, selects the first line

    // Root + the names of the line's ancestors + its own name; folders end
    // in '/'. A preset line gives the path of its file.
    std::string fullPath(int index) const;
    std::string infoLine() const;     // "FILE  %s", "DIR  %s", "PRESET  %s/%s"; empty without selection

    // Enter / double click: loads the selected line into `part` (refused
    // outside 0..15). Folders expand instead when `enterExpandsFolders`.
    // Returns whether the target took a load.
    bool loadSelected(int part, BrowserLoadTarget& target);
    bool enterExpandsFolders = true;

    // Per-part position, saved after a load and restored when a part is selected.
    void savePartState(int part);
    void restorePartState(int part);  // nothing when none was saved
    void copyPartState(int from, int to); // a linked part shows its source's position
    void clearPartStates();               // a multi was opened

    // Favourites ("FAV1:" path "FAV2:" in the settings).
    std::vector<std::string> favourites() const;
    void addFavourite(const std::string& folder); // an existing one is not added twice
    void removeFavourite(int index);

    // Readers of multi-preset files by lower-case extension (".sf2", ...).
    void setPresetListReader(const std::string& extension, PresetListReader reader);

private:
    struct PartState {
        bool saved = false;
        std::string root;
        std::string text;
        int selection = -1;
        int first = 0;
    };

    EditorSettings& settings_;
    std::string root_;
    std::string text_;
    std::vector<size_t> lineStarts_; // offsets of every line in text_
    int selection_ = -1;
    int first_ = 0;
    int visible_ = 1;
    PartState parts_[16];
    std::map<std::string, PresetListReader> readers_;

    void recount();
    void clampView(bool keepSelectionVisible);
    size_t lineEnd(int index) const; // offset after the line's CR LF
    void setTag(int index, const char* tag);
    std::string listFolder(const std::string& folder, int depth, int& count) const;
    bool expandFile(int index);
    int parentOf(int index) const;
};

// Lines of the listing, as written: depth is decimal in every line kind.
std::string browserLineText(const char* tag, int depth, unsigned number, std::string_view name);

} // namespace tv
