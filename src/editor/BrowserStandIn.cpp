// An empty browser for builds without the browser's own source: the view
// draws an empty listing and every move is refused.
#include "editor/Browser.h"

namespace tv {

namespace {
// Shared empty string, so root() and text() can return a reference that stays valid for the whole
// run.
const std::string kEmpty;
}

bool BrowserLine::isFolder() const { return tag.substr(0, 3) == "DIR"; }
// "DIRF" counts as expanded although its last letter is not 'O'; an empty tag, as line() returns
// here, is neither folder, expanded nor preset.
bool BrowserLine::isExpanded() const { return tag == "DIRO" || tag == "DIRF" || (tag.size() == 4 && tag[3] == 'O'); }
bool BrowserLine::isPreset() const { return tag.size() == 4 && tag[3] == 'P'; }

// Only keeps the settings reference; nothing is ever listed, so lineCount() stays 0 and
// selection() stays -1.
Browser::Browser(EditorSettings& settings) : settings_(settings) {}
void Browser::relist(bool) {}
void Browser::setRoot(const std::string&) {}
const std::string& Browser::root() const { return kEmpty; }
const std::string& Browser::text() const { return kEmpty; }
int Browser::lineCount() const { return 0; }
BrowserLine Browser::line(int) const { return {}; }
int Browser::selection() const { return -1; }
void Browser::select(int) {}
int Browser::firstVisible() const { return 0; }
void Browser::setVisibleLines(int) {}
// Matches visible_'s initial value of 1.
int Browser::visibleLines() const { return 1; }
void Browser::scrollBy(int) {}
void Browser::wheel(int, int) {}
bool Browser::expandSelected() { return false; }
bool Browser::collapseOrParent() { return false; }
void Browser::moveSelection(int) {}
std::string Browser::fullPath(int) const { return {}; }
std::string Browser::infoLine() const { return {}; }
// Refuses every load without calling the target, so the caller sees that nothing was taken.
bool Browser::loadSelected(int, BrowserLoadTarget&) { return false; }
void Browser::savePartState(int) {}
void Browser::restorePartState(int) {}
std::vector<std::string> Browser::favourites() const { return {}; }
void Browser::addFavourite(const std::string&) {}
void Browser::removeFavourite(int) {}
void Browser::setPresetListReader(const std::string&, PresetListReader) {}

} // namespace tv
