// The file browser's model: the whole listing as one text buffer of fixed-form
// lines ("TAG" + 2-digit decimal depth + 8 hex digits + "0000" + name + CRLF),
// expanded and collapsed in place. No drawing here; the view draws lines()
// and turns clicks and keys into the calls below.
#pragma once

#include <functional>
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
    explicit Browser(EditorSettings& settings);

    // Re-lists the root (root, filters or show options changed); nothing while
    // a load runs.
    void relist(bool loadRunning = false);
    void setRoot(const std::string& folder);
    const std::string& root() const;

    const std::string& text() const;  // the listing buffer
    int lineCount() const;
    BrowserLine line(int index) const;

    int selection() const;            // -1: none
    void select(int index);
    int firstVisible() const;
    void setVisibleLines(int count);
    int visibleLines() const;
    void scrollBy(int lines);         // clamps, keeps nothing else in view
    void wheel(int notches, int wheelSpeed); // 1..20 lines, 100 a page, 101 half a page

    // Right / Enter on a folder; Left. Return whether anything changed.
    bool expandSelected();
    bool collapseOrParent();
    void moveSelection(int delta);

    std::string fullPath(int index) const;
    std::string infoLine() const;     // "FILE  %s", "DIR  %s", "PRESET  %s/%s"

    // Enter / double click: loads the selected line into `part` (refused
    // outside 0..15). Folders expand instead when `enterExpandsFolders`.
    bool loadSelected(int part, BrowserLoadTarget& target);

    // Per-part position, saved after a load and restored when a part is selected.
    void savePartState(int part);
    void restorePartState(int part);

    // Favourites ("FAV1:" path "FAV2:" in the settings).
    std::vector<std::string> favourites() const;
    void addFavourite(const std::string& folder);
    void removeFavourite(int index);

    // Readers of multi-preset files by lower-case extension (".sf2", ...).
    void setPresetListReader(const std::string& extension, PresetListReader reader);

private:
    struct State;
    EditorSettings& settings_;
    // Implementation detail left to the browser's own source.
};

} // namespace tv
