// A drawn pop-up menu for X11 windows that have no toolkit: items with text,
// a check mark, greyed when disabled, separators and submenus. It runs its
// own loop until an item is chosen or the menu is dismissed, with the
// pointer and keyboard grabbed, as a menu of any desktop does; the owner's
// timers and the events of its other windows are handed back meanwhile.
#pragma once

#include <X11/Xlib.h>
#include <cairo/cairo.h>

#include <functional>
#include <string>
#include <vector>

namespace tv {
// The editor has a pop-up menu of its own by the same names; this one lives
// in a namespace of its own so the program that links both keeps them apart.
inline namespace host_menu {

struct MenuItem {
    int id = 0; // what choosing it returns
    std::string text; // "&" marks the key letter
    bool checked = false;
    bool disabled = false;
    bool separator = false;
    std::vector<MenuItem> submenu;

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

// What the owner does while a menu or dialog runs its own loop.
struct ModalHooks {
    std::function<bool()> idle;                 // about every 100 ms; false ends the menu
    std::function<void(XEvent&)> otherEvent;    // events of the owner's windows
};

// Where the items of a menu of `widths` text widths lie, from the menu's top.
struct MenuLayout {
    static constexpr int kItemHeight = 22;
    static constexpr int kSeparatorHeight = 9;
    static constexpr int kBorder = 1;
    static constexpr int kCheckColumn = 24;
    static constexpr int kArrowColumn = 28;
    static constexpr int kMinWidth = 120;

    std::vector<int> tops; // of each item
    int width = 0, height = 0;

    static MenuLayout of(const std::vector<MenuItem>& items, const std::vector<double>& textWidths);
    // The item at `y` from the menu's top, or -1 (also for separators).
    int itemAt(const std::vector<MenuItem>& items, int y) const;
};

class PopupMenu {
public:
    explicit PopupMenu(Display* display) : display_(display) {}
    ~PopupMenu() { closeFrom(0); }
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // Shows `items` with its top left corner at (rootX, rootY) of the screen
    // and returns the id of the item chosen, or -1 when none was.
    int run(const std::vector<MenuItem>& items, int rootX, int rootY, const ModalHooks& hooks);

private:
    struct Level {
        const std::vector<MenuItem>* items = nullptr;
        Window window = 0;
        cairo_surface_t* surface = nullptr;
        MenuLayout layout;
        int x = 0, y = 0;
        int hovered = -1;
    };

    void open(const std::vector<MenuItem>& items, int rootX, int rootY);
    void openSubmenu(size_t level, int item);
    void closeFrom(size_t level);
    void draw(Level& level);
    // The level and item under the root point; level -1 when outside all.
    std::pair<int, int> hit(int rootX, int rootY) const;
    void hover(size_t level, int item);
    void step(int direction);
    // Handles one event; returns the chosen id, -1 when dismissed, else -2.
    int handle(XEvent& event, const ModalHooks& hooks);

    Display* display_;
    std::vector<Level> levels_;
};

} // namespace host_menu
} // namespace tv
