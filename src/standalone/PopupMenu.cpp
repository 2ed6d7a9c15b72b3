/*
 * Runs a modal popup menu with cascading submenus, drawn with cairo on override-redirect X
 * windows. `run` opens the top level, grabs the pointer and keyboard, and feeds every event to
 * `handle` until it returns an item's id or `kNoChoice`, or until the idle hook asks to stop.
 * `levels_` is a stack of open menus, each with its own window, surface, layout and hovered item.
 * Submenus are pushed onto it and `closeFrom` pops them. `MenuLayout` turns items into row tops,
 * and `itemAt` maps a y back to an index.
 */
#include "standalone/PopupMenu.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "standalone/Drawing.h"

namespace tv {

namespace {

// Results of `handle` other than an item's id: `kNoChoice` ends `run` with nothing chosen, and
// `kRunning` keeps its loop going.
constexpr int kNoChoice = -1;
constexpr int kRunning = -2;

// Separators and disabled items are skipped by the arrow keys and can never be chosen.
bool selectable(const MenuItem& item)
{
    return !item.separator && !item.disabled;
}

// Taken from the steady clock, so the idle pacing in `run` does not jump when the wall clock is
// changed.
int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Stacks rows from `kBorder` down. With [item, separator, item], the tops are `kBorder`,
// `kBorder+kItemHeight` and `kBorder+kItemHeight+kSeparatorHeight`, and the height adds one more
// row plus `kBorder`. The widest text is rounded up (80.2 gives 81), then the check column, the
// arrow column and both borders are added, with `kMinWidth` as the floor.
MenuLayout MenuLayout::of(const std::vector<MenuItem>& items, const std::vector<double>& textWidths)
{
    MenuLayout layout;
    int y = kBorder;
    double widest = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        layout.tops.push_back(y);
        y += items[i].separator ? kSeparatorHeight : kItemHeight;
        // Items without a measured width count as zero wide.
        if (i < textWidths.size())
            widest = std::max(widest, textWidths[i]);
    }
    layout.height = y + kBorder;
    layout.width = std::max(kMinWidth, int(widest + 0.999) + kCheckColumn + kArrowColumn + 2 * kBorder);
    return layout;
}

// `y` is relative to the menu's top, and `tops` must have been built from these same items. A
// separator, a border or a y outside every row gives -1.
int MenuLayout::itemAt(const std::vector<MenuItem>& items, int y) const
{
    for (size_t i = 0; i < items.size(); ++i) {
        const int bottom = tops[i] + (items[i].separator ? kSeparatorHeight : kItemHeight);
        if (y >= tops[i] && y < bottom)
            return items[i].separator ? -1 : int(i);
    }
    return -1;
}

void PopupMenu::open(const std::vector<MenuItem>& items, int rootX, int rootY)
{
    Level level;
    level.items = &items;

    // Text widths need a context; an image one measures the same as a window's.
    cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(measure);
    drawing::useFont(cr);
    std::vector<double> widths;
    for (const MenuItem& item : items)
        widths.push_back(item.separator ? 0.0 : drawing::textWidth(cr, drawing::withoutMnemonic(item.text)));
    cairo_destroy(cr);
    cairo_surface_destroy(measure);
    level.layout = MenuLayout::of(items, widths);

    // Kept on the screen: a menu that would run off the right or the bottom
    // opens to the left or upward of where it was asked for.
    const int screen = DefaultScreen(display_);
    const int screenW = DisplayWidth(display_, screen), screenH = DisplayHeight(display_, screen);
    // For example, on a 1920-pixel screen a 200-wide menu asked for at x=1800 lands at 1720. A
    // menu wider than the screen starts at 0.
    level.x = std::max(0, std::min(rootX, screenW - level.layout.width));
    level.y = std::max(0, std::min(rootY, screenH - level.layout.height));

    // override_redirect keeps the window manager from placing or decorating the menu. save_under
    // lets the server restore what the menu covered.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.save_under = True;
    attributes.background_pixel = drawing::kFace;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    level.window = XCreateWindow(display_, RootWindow(display_, screen), level.x, level.y, unsigned(level.layout.width),
                                 unsigned(level.layout.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWEventMask, &attributes);
    // Told apart from the owner's windows by desktops that look.
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    XChangeProperty(display_, level.window, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&popup), 1);
    level.surface = cairo_xlib_surface_create(display_, level.window, DefaultVisual(display_, screen),
                                              level.layout.width, level.layout.height);
    XMapRaised(display_, level.window);
    // `level.items` points into the caller's vector, which must outlive the open menu.
    levels_.push_back(level);
}

// Destroys every level at index `level` and above, the innermost first. With 0 it closes them all,
// and with the current size it closes nothing.
void PopupMenu::closeFrom(size_t level)
{
    while (levels_.size() > level) {
        Level& l = levels_.back();
        cairo_surface_destroy(l.surface);
        XDestroyWindow(display_, l.window);
        levels_.pop_back();
    }
    XFlush(display_);
}

void PopupMenu::openSubmenu(size_t level, int item)
{
    const Level& l = levels_[level];
    const MenuItem& parent = (*l.items)[size_t(item)];
    // Items without a submenu, and disabled ones, open nothing.
    if (parent.submenu.empty() || parent.disabled)
        return;
    // Keeps moves within the same parent item from closing and reopening its submenu.
    if (levels_.size() > level + 1 && levels_[level + 1].items == &parent.submenu)
        return; // already open
    closeFrom(level + 1);
    // Overlaps the parent's right edge by 3 pixels. The submenu's first row sits `kBorder` below
    // its top, so subtracting `kBorder` lines that row up with the parent item.
    open(parent.submenu, l.x + l.layout.width - 3, l.y + l.layout.tops[size_t(item)] - MenuLayout::kBorder);
}

void PopupMenu::draw(Level& level)
{
    using namespace drawing;
    cairo_t* cr = cairo_create(level.surface);
    // Drawn into a group and painted at once, so the window never shows a half-drawn menu. The
    // final flush hands the result to the X server.
    cairo_push_group(cr);
    const int w = level.layout.width, h = level.layout.height;
    rectangle(cr, 0, 0, w, h, kFace);
    outline(cr, 0, 0, w, h, kShadow);
    useFont(cr);
    const std::vector<MenuItem>& items = *level.items;
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        const double top = level.layout.tops[i];
        if (item.separator) {
            color(cr, kShadow);
            cairo_set_line_width(cr, 1.0);
            cairo_move_to(cr, 4, top + MenuLayout::kSeparatorHeight / 2 + 0.5);
            cairo_line_to(cr, w - 4, top + MenuLayout::kSeparatorHeight / 2 + 0.5);
            cairo_stroke(cr);
            continue;
        }
        // A disabled item under the pointer is hovered but is not highlighted.
        const bool hot = int(i) == level.hovered && !item.disabled;
        if (hot)
            rectangle(cr, 2, top, w - 4, MenuLayout::kItemHeight, kHighlight);
        const uint32_t ink = item.disabled ? kGreyText : hot ? kHighlightText : kText;
        const double middle = top + MenuLayout::kItemHeight / 2.0;
        color(cr, ink);
        text(cr, MenuLayout::kCheckColumn, middle, withoutMnemonic(item.text));
        if (item.checked) {
            cairo_set_line_width(cr, 2.0);
            cairo_move_to(cr, 7, middle);
            cairo_line_to(cr, 10.5, middle + 4);
            cairo_line_to(cr, 17, middle - 5);
            cairo_stroke(cr);
        }
        if (!item.submenu.empty()) {
            const double x = w - 14;
            cairo_move_to(cr, x, middle - 4);
            cairo_line_to(cr, x + 4, middle);
            cairo_line_to(cr, x, middle + 4);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(level.surface);
}

std::pair<int, int> PopupMenu::hit(int rootX, int rootY) const
{
    // Searches the innermost level first, because submenus overlap their parents. It returns the
    // level and item (item -1 over a separator or border), or {-1, -1} outside every menu.
    for (size_t k = levels_.size(); k-- > 0;) {
        const Level& l = levels_[k];
        if (rootX >= l.x && rootX < l.x + l.layout.width && rootY >= l.y && rootY < l.y + l.layout.height)
            return {int(k), l.layout.itemAt(*l.items, rootY - l.y)};
    }
    return {-1, -1};
}

void PopupMenu::hover(size_t level, int item)
{
    // Moving back into a menu closes the submenus opened from another of its items.
    if (levels_.size() > level + 1 && item >= 0 && levels_[level].hovered != item)
        closeFrom(level + 1);
    // Redraws only when the highlight actually moves, since motion events come many times per
    // item.
    if (levels_[level].hovered != item) {
        levels_[level].hovered = item;
        draw(levels_[level]);
    }
    if (item >= 0 && !(*levels_[level].items)[size_t(item)].submenu.empty())
        openSubmenu(level, item);
}

void PopupMenu::step(int direction)
{
    Level& l = levels_.back();
    const std::vector<MenuItem>& items = *l.items;
    const int n = int(items.size());
    int i = l.hovered;
    for (int tries = 0; tries < n; ++tries) {
        // Wraps at the ends. For example, with 4 items and item 3 hovered, Down gives (3+1+4)%4 =
        // 0. With nothing hovered, Down starts at the first item and Up at the last. If no item is
        // selectable, the highlight stays as it was after n tries.
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (selectable(items[size_t(i)])) {
            l.hovered = i;
            draw(l);
            return;
        }
    }
}

int PopupMenu::handle(XEvent& event, const ModalHooks& hooks)
{
    for (Level& l : levels_)
        if (event.xany.window == l.window && event.type == Expose) {
            // Redraws once, on the last Expose of a series.
            if (event.xexpose.count == 0)
                draw(l);
            return kRunning;
        }
    switch (event.type) {
    case MotionNotify: {
        const auto [level, item] = hit(event.xmotion.x_root, event.xmotion.y_root);
        if (level >= 0)
            hover(size_t(level), item);
        return kRunning;
    }
    case ButtonPress: {
        const auto [level, item] = hit(event.xbutton.x_root, event.xbutton.y_root);
        // A press outside every level ends the menu.
        if (level < 0)
            return kNoChoice; // a click elsewhere dismisses the menu
        if (item >= 0)
            hover(size_t(level), item);
        return kRunning;
    }
    case ButtonRelease: {
        // The release of the click that opened the menu lands outside it and
        // chooses nothing; a press dragged onto an item chooses that item.
        const auto [level, item] = hit(event.xbutton.x_root, event.xbutton.y_root);
        if (level < 0 || item < 0)
            return kRunning;
        const MenuItem& chosen = (*levels_[size_t(level)].items)[size_t(item)];
        return selectable(chosen) && chosen.submenu.empty() ? chosen.id : kRunning;
    }
    case KeyPress: {
        // Index 0 gives the unshifted keysym, so Shift does not change how arrows and Enter are
        // read.
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        Level& l = levels_.back();
        const MenuItem* hot = l.hovered >= 0 ? &(*l.items)[size_t(l.hovered)] : nullptr;
        if (key == XK_Escape || key == XK_Left) {
            // Escape on the top level dismisses the menu. Left there does nothing, while on a
            // submenu either key closes only that submenu.
            if (levels_.size() == 1)
                return key == XK_Escape ? kNoChoice : kRunning;
            closeFrom(levels_.size() - 1);
        } else if (key == XK_Down || key == XK_Up) {
            step(key == XK_Down ? 1 : -1);
        } else if ((key == XK_Right || key == XK_Return || key == XK_KP_Enter) && hot && !hot->submenu.empty()) {
            openSubmenu(levels_.size() - 1, l.hovered);
            // The new submenu is now the last level, so this highlights its first selectable item.
            step(1);
        } else if ((key == XK_Return || key == XK_KP_Enter) && hot && selectable(*hot)) {
            return hot->id;
        }
        return kRunning;
    }
    default:
        // Events for other windows, such as the owner's, go to the hook so they can be handled
        // while the menu is open.
        if (hooks.otherEvent)
            hooks.otherEvent(event);
        return kRunning;
    }
}

int PopupMenu::run(const std::vector<MenuItem>& items, int rootX, int rootY, const ModalHooks& hooks)
{
    // Clears any levels left from an earlier menu before opening this one.
    closeFrom(0);
    open(items, rootX, rootY);
    const Window grab = levels_.front().window;
    // owner_events True reports pointer events within the menu windows to those windows.
    // Everything else goes to the top level's window, which is how clicks outside are seen.
    XGrabPointer(display_, grab, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(display_, grab, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(display_);

    int result = kRunning;
    int64_t lastIdle = millisecondsNow();
    while (result == kRunning) {
        while (result == kRunning && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            result = handle(event, hooks);
        }
        if (result != kRunning)
            break;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // Waits up to 100 ms for X input, so the idle hook still runs about every 100 ms while no
        // events arrive.
        poll(&fd, 1, 100);
        if (const int64_t now = millisecondsNow(); now - lastIdle >= 100) {
            lastIdle = now;
            // An idle hook returning false dismisses the menu as if nothing were chosen.
            if (hooks.idle && !hooks.idle())
                result = kNoChoice;
        }
    }
    // The grabs are released before the windows are destroyed, and in either outcome.
    XUngrabKeyboard(display_, CurrentTime);
    XUngrabPointer(display_, CurrentTime);
    closeFrom(0);
    return result;
}

} // namespace tv
