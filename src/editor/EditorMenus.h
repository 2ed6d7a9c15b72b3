// The editor's menus as models built from the command table: the menu strip
// in the header (File, Instrument, Settings), the instrument menu of a part
// row, the browser's filter and folder menus, and their sub-menus. An item
// that opens a sub-menu carries a number from kSubmenuFirstId on.
#pragma once

#include <string>
#include <vector>

#include "editor/Layout.h"

namespace tv {

constexpr int kSubmenuFirstId = 90000;

// The menus by name: "File", "Instrument", "Settings", "Filter",
// "Directory", and sub-menus named "File/Master Level" and so on.
const std::vector<std::string>& editorMenuNames();
int editorMenuIndex(const std::string& name); // -1 unknown

struct MenuStripButton {
    std::string menu;  // the menu it opens
    std::string text;  // as drawn
    Rect rect;
};
// The buttons of the header's menu strip: right of the word mark, shortened
// when the meters leave little room.
std::vector<MenuStripButton> menuStrip(const EditorLayout& layout);

// Windows-style menu texts carry '&' before the mnemonic letter; shown
// without it ("&&" is a plain '&').
std::string menuDisplayText(const std::string& text);

} // namespace tv
