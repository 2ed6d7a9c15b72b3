// The editor's pop-up menus and panels in the stand-alone window, which has
// no toolkit: a menu (and each sub-menu) in a pop-up window of its own, a
// panel in a child window, both drawn with the editor's built-in skin. Each
// runs its own loop until an item is chosen or the panel closes, the menu
// with the pointer and keyboard grabbed as a menu of any desktop does; the
// owner's timers and the events of its other windows are handed back
// meanwhile.
#pragma once

// The editor's names first: Xlib's macros would otherwise rewrite them.
#include "editor/Dialog.h"
#include "editor/Fonts.h"
#include "editor/PopupMenu.h"
#include "editor/Skin.h"

#include <X11/Xlib.h>
#include <cairo/cairo.h>

#include <functional>
#include <memory>
#include <vector>

namespace tv {

// What the owner does while a menu or panel runs its own loop.
struct ModalHooks {
    std::function<bool()> idle;              // about every 100 ms; false ends the menu or panel
    std::function<void(XEvent&)> otherEvent; // events of the owner's windows
};

// The editor's look without an editor: the built-in skin and the default fonts.
class WidgetLook {
public:
    WidgetLook();
    const Skin& skin() const { return *skin_; }
    const Fonts& fonts() const { return fonts_; }

private:
    std::shared_ptr<const Skin> skin_;
    Fonts fonts_;
};

class MenuWindows {
public:
    MenuWindows(Display* display, const WidgetLook& look) : display_(display), look_(look) {}
    ~MenuWindows() { closeFrom(0); }
    MenuWindows(const MenuWindows&) = delete;
    MenuWindows& operator=(const MenuWindows&) = delete;

    // Shows `items` with its top left corner at (rootX, rootY) of the screen
    // and returns the id of the item chosen, or -1 when none was.
    int run(const std::vector<MenuItem>& items, int rootX, int rootY, const ModalHooks& hooks);

private:
    struct Level {
        const std::vector<MenuItem>* items = nullptr;
        PopupMenu menu; // at (0, 0) of its window
        Window window = 0;
        cairo_surface_t* surface = nullptr;
        int x = 0, y = 0; // on the screen
    };

    void open(const std::vector<MenuItem>& items, int rootX, int rootY);
    void openSubmenu(size_t level, int item);
    void closeFrom(size_t level);
    void draw(const Level& level);
    // The level and item under the root point; level -1 when outside all.
    std::pair<int, int> hit(int rootX, int rootY) const;
    void hover(size_t level, int item);
    void step(int direction);
    // Handles one event; returns the chosen id, -1 when dismissed, else -2.
    int handle(XEvent& event, const ModalHooks& hooks);

    Display* display_;
    const WidgetLook& look_;
    std::vector<std::unique_ptr<Level>> levels_;
};

// A panel in a child window centred in `parent` (`parentWidth` ×
// `parentHeight`), the window the panel's size. Its drop-down choices open
// as menus under them.
class PanelWindow {
public:
    PanelWindow(Display* display, Window parent, int parentWidth, int parentHeight, Dialog& dialog,
                const WidgetLook& look);
    ~PanelWindow();
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    // Until the panel closes, or the idle hook says to end (as OK would).
    void run(const ModalHooks& hooks);

private:
    void redraw();
    int dropDown(int control, const ModalHooks& hooks);

    Display* display_;
    Dialog& dialog_;
    const WidgetLook& look_;
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

} // namespace tv
