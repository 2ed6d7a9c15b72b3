// A pop-up menu drawn by the editor itself inside its own window: a list of
// items with check marks, greyed items, separators and items that open a
// sub-menu, opened at a point, answering the mouse and a few keys. No window
// system here: the editor's view draws it last, and the stand-alone window
// shows it in a pop-up window of its own.
#pragma once

#include <cairo/cairo.h>
#include <string>
#include <vector>

#include "editor/Layout.h"

namespace tv {

class Skin;
class Fonts;

struct MenuItem {
    int id = 0;
    std::string text;
    bool checked = false;
    bool disabled = false;
    bool separator = false;
    std::vector<MenuItem> submenu; // opened beside the item, which has no command of its own

    static MenuItem item(int id, std::string text, bool checked = false, bool disabled = false)
    {
        MenuItem m;
        m.id = id;
        m.text = std::move(text);
        m.checked = checked;
        m.disabled = disabled;
        return m;
    }
    static MenuItem line()
    {
        MenuItem m;
        m.separator = true;
        return m;
    }
    static MenuItem sub(std::string text, std::vector<MenuItem> items, bool checked = false)
    {
        MenuItem m;
        m.text = std::move(text);
        m.submenu = std::move(items);
        m.checked = checked;
        return m;
    }
};

struct MenuModel {
    std::vector<MenuItem> items;
};

class PopupMenu {
public:
    static constexpr int kItemHeight = 18;
    static constexpr int kSeparatorHeight = 7;
    static constexpr int kPadding = 2; // above the first item and below the last

    // Opens at (x, y), moved to stay inside `bounds`.
    void open(const MenuModel& model, int x, int y, const Rect& bounds, int width = 0);
    void close();
    bool isOpen() const { return open_; }
    const MenuModel& model() const { return model_; }
    const Rect& rect() const { return rect_; }

    // The item under a point, -1 for none (outside, separator).
    int itemAt(int x, int y) const;
    Rect itemRect(int index) const;
    int highlighted() const { return highlight_; }
    void highlight(int index);
    // Up (-1) or down (+1), over separators and greyed items.
    void moveHighlight(int direction);
    // The id of an enabled item without a sub-menu, or -1.
    int idOf(int index) const;

    void draw(cairo_t* cr, const Skin& skin, const Fonts& fonts) const;

private:
    MenuModel model_;
    Rect rect_;
    bool open_ = false;
    int highlight_ = -1;
};

} // namespace tv
