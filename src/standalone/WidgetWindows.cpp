/*
 * Runs modal X11 loops for pop-up menus and for dialog panels drawn with the editor's skin and
 * fonts. Both loops first handle the events Xlib has queued, then wait on the connection for up to
 * 100 ms, and call the owner's idle hook about that often; a false from it ends the loop.
 * MenuWindows keeps a stack of menu windows, the top menu first and each open submenu after its
 * parent, and handle turns each event into a chosen id, a dismissal or running on. PanelWindow
 * shows a dialog as a child of the owner's window and opens its drop-down lists through
 * MenuWindows.
 */
#include "standalone/WidgetWindows.h"

#include "editor/X11Keys.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>
#include <poll.h>

// Xlib's "None" is a macro; the editor has a key of that name.
#undef None

#include <algorithm>
#include <chrono>

#include "state/EditorSettings.h"

namespace tv {

namespace {

// Results of handle other than an item's id; the ids that end a menu are never negative, so they
// cannot collide with these.
constexpr int kNoChoice = -1;
constexpr int kRunning = -2;
// How often the idle hook runs while a loop waits, in milliseconds.
constexpr int kIdleMilliseconds = 100;

// Steady time, so changes to the wall clock neither skip nor repeat idle ticks.
int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A window's picture drawn off-screen first, so it never flickers.
template <class Paint>
void paintInto(cairo_surface_t* surface, Paint paint)
{
    cairo_t* cr = cairo_create(surface);
    cairo_push_group(cr);
    paint(cr);
    // The finished group is painted onto the window in one step, and the flush hands it to X
    // before the function returns.
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

// Waits for the display's next event or the next idle tick; false once the
// idle hook says to end.
bool waitForEvents(Display* display, int64_t& lastIdle, const ModalHooks& hooks)
{
    // poll sees only bytes on the socket, not events Xlib has already read, which is why callers
    // drain XPending first; its result is not needed, because the idle check below goes by elapsed
    // time.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, kIdleMilliseconds);
    // Example: when events come every 30 ms, poll returns early each time, yet the hook still runs
    // once 100 ms have passed since lastIdle.
    if (const int64_t now = millisecondsNow(); now - lastIdle >= kIdleMilliseconds) {
        lastIdle = now;
        if (hooks.idle && !hooks.idle())
            return false;
    }
    return true;
}

} // namespace

WidgetLook::WidgetLook() : skin_(Skin::shared(SkinOptions{}))
{
    // Fonts are sized from default editor settings, not the user's own.
    fonts_.update(EditorSettings{});
}

// ------------------------------------------------------------------ menus

void MenuWindows::open(const std::vector<MenuItem>& items, int rootX, int rootY)
{
    // Each level lives behind its own pointer, so references to it stay valid while deeper levels
    // are pushed and popped.
    auto level = std::make_unique<Level>();
    level->items = &items;
    const int screen = DefaultScreen(display_);
    const int screenW = DisplayWidth(display_, screen), screenH = DisplayHeight(display_, screen);
    // Laid out against the whole screen only to learn its size; where it goes is decided below.
    level->menu.open(MenuModel{items}, 0, 0, {0, 0, screenW, screenH});
    const Rect size = level->menu.rect();

    // Kept on the screen: a menu that would run off the right or the bottom
    // opens to the left or upward of where it was asked for.
    level->x = std::max(0, std::min(rootX, screenW - size.w));
    // Example: on a screen 1920 pixels wide, a 200-pixel menu asked for at x 1800 opens at 1720; a
    // menu wider than the screen opens at 0.
    level->y = std::max(0, std::min(rootY, screenH - size.h));

    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from framing or moving the menu; save-under asks
    // the server to keep what the menu covers.
    attributes.override_redirect = True;
    attributes.save_under = True;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    level->window = XCreateWindow(display_, RootWindow(display_, screen), level->x, level->y, unsigned(size.w),
                                  unsigned(size.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWSaveUnder | CWEventMask, &attributes);
    // Told apart from the owner's windows by desktops that look.
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    XChangeProperty(display_, level->window, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&popup), 1);
    level->surface =
        cairo_xlib_surface_create(display_, level->window, DefaultVisual(display_, screen), size.w, size.h);
    // Pushed last, so the deepest menu is always at the back of levels_.
    XMapRaised(display_, level->window);
    levels_.push_back(std::move(level));
}

void MenuWindows::closeFrom(size_t level)
{
    // Works from the deepest level up; closeFrom(0) closes every menu, and a level past the end
    // closes none but still flushes.
    while (levels_.size() > level) {
        Level& l = *levels_.back();
        cairo_surface_destroy(l.surface);
        XDestroyWindow(display_, l.window);
        levels_.pop_back();
    }
    XFlush(display_);
}

void MenuWindows::openSubmenu(size_t level, int item)
{
    const Level& l = *levels_[level];
    const MenuItem& parent = (*l.items)[size_t(item)];
    if (parent.submenu.empty() || parent.disabled)
        return;
    // Motion over the same item calls this again and again; the submenu already shown is kept
    // rather than rebuilt.
    if (levels_.size() > level + 1 && levels_[level + 1]->items == &parent.submenu)
        return; // already open
    closeFrom(level + 1);
    const Rect row = l.menu.itemRect(item);
    // The submenu overlaps its parent's right edge by 3 pixels, with its first row level with the
    // parent item; open then clamps it onto the screen.
    open(parent.submenu, l.x + l.menu.rect().w - 3, l.y + row.y - PopupMenu::kPadding);
}

void MenuWindows::draw(const Level& level)
{
    paintInto(level.surface, [&](cairo_t* cr) { level.menu.draw(cr, look_.skin(), look_.fonts()); });
}

std::pair<int, int> MenuWindows::hit(int rootX, int rootY) const
{
    // Searched from the deepest level up, because a submenu lies on top of the part of its parent
    // it overlaps.
    for (size_t k = levels_.size(); k-- > 0;) {
        const Level& l = *levels_[k];
        const Rect& r = l.menu.rect();
        if (rootX >= l.x && rootX < l.x + r.w && rootY >= l.y && rootY < l.y + r.h)
            return {int(k), l.menu.itemAt(rootX - l.x, rootY - l.y)};
    }
    return {-1, -1};
}

void MenuWindows::hover(size_t level, int item)
{
    // `l` stays valid through the closeFrom below, which removes only deeper levels.
    Level& l = *levels_[level];
    // Moving back into a menu closes the submenus opened from another of its items.
    if (levels_.size() > level + 1 && item >= 0 && l.menu.highlighted() != item)
        closeFrom(level + 1);
    if (l.menu.highlighted() != item) {
        l.menu.highlight(item);
        draw(l);
    }
    // A submenu opens as soon as its item is hovered, with no delay.
    if (item >= 0 && !(*l.items)[size_t(item)].submenu.empty())
        openSubmenu(level, item);
}

void MenuWindows::step(int direction)
{
    // Only the deepest menu moves its highlight, and it is redrawn only when the highlight
    // changed.
    Level& l = *levels_.back();
    const int before = l.menu.highlighted();
    l.menu.moveHighlight(direction);
    if (l.menu.highlighted() != before)
        draw(l);
}

int MenuWindows::handle(XEvent& event, const ModalHooks& hooks)
{
    // Expose for a menu window is taken before the switch, because otherwise it would fall through
    // to the owner; a count of 0 marks the last event of a series, so each series draws once.
    for (const auto& l : levels_)
        if (event.xany.window == l->window && event.type == Expose) {
            if (event.xexpose.count == 0)
                draw(*l);
            return kRunning;
        }
    switch (event.type) {
    case MotionNotify: {
        // Root coordinates are used, so it does not matter which window the grab reports the event
        // to; motion outside every menu leaves the highlight as it was.
        const auto [level, item] = hit(event.xmotion.x_root, event.xmotion.y_root);
        if (level >= 0)
            hover(size_t(level), item);
        return kRunning;
    }
    case ButtonPress: {
        const auto [level, item] = hit(event.xbutton.x_root, event.xbutton.y_root);
        if (level < 0)
            return kNoChoice; // a click elsewhere dismisses the menu
        // A press only highlights; the item is chosen on release.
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
        // Items that cannot be chosen give a negative id and keep the menu open.
        const int id = levels_[size_t(level)]->menu.idOf(item);
        return id >= 0 ? id : kRunning;
    }
    case KeyPress: {
        // Index 0 gives the unshifted keysym.
        const EditorKey key = keyFromX(XLookupKeysym(&event.xkey, 0));
        Level& l = *levels_.back();
        const int hot = l.menu.highlighted();
        const bool opensSubmenu = hot >= 0 && !(*l.items)[size_t(hot)].submenu.empty();
        if (key == EditorKey::Escape || key == EditorKey::Left) {
            // On the top menu, Escape dismisses it and Left does nothing; in a submenu, both close
            // only the deepest menu.
            if (levels_.size() == 1)
                return key == EditorKey::Escape ? kNoChoice : kRunning;
            closeFrom(levels_.size() - 1);
        } else if (key == EditorKey::Down || key == EditorKey::Up) {
            step(key == EditorKey::Down ? 1 : -1);
        } else if ((key == EditorKey::Right || key == EditorKey::Enter) && opensSubmenu) {
            openSubmenu(levels_.size() - 1, hot);
            // After the open, the deepest menu is the submenu, so this highlights in the submenu
            // rather than in its parent.
            step(1);
        } else if (key == EditorKey::Enter && l.menu.idOf(hot) >= 0) {
            return l.menu.idOf(hot);
        }
        return kRunning;
    }
    default:
        // Anything not handled above, including events of the owner's windows, goes to the owner.
        if (hooks.otherEvent)
            hooks.otherEvent(event);
        return kRunning;
    }
}

int MenuWindows::run(const std::vector<MenuItem>& items, int rootX, int rootY, const ModalHooks& hooks)
{
    // Menus left over from an earlier run are closed first.
    closeFrom(0);
    open(items, rootX, rootY);
    const Window grab = levels_.front()->window;
    // With owner_events set to True, events over this program's windows are reported to those
    // windows and the rest to the top menu; handle goes by root coordinates either way.
    XGrabPointer(display_, grab, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, 0L, 0L, CurrentTime);
    XGrabKeyboard(display_, grab, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(display_);

    int result = kRunning;
    int64_t lastIdle = millisecondsNow();
    while (result == kRunning) {
        // Everything queued is handled before waiting, because poll would not wake for events Xlib
        // has already read.
        while (result == kRunning && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            result = handle(event, hooks);
        }
        // A false idle hook dismisses the menu with -1.
        if (result == kRunning && !waitForEvents(display_, lastIdle, hooks))
            result = kNoChoice;
    }
    XUngrabKeyboard(display_, CurrentTime);
    // The grabs are released before the windows are destroyed.
    XUngrabPointer(display_, CurrentTime);
    closeFrom(0);
    return result;
}

// ------------------------------------------------------------------ panels

PanelWindow::PanelWindow(Display* display, Window parent, int parentWidth, int parentHeight, Dialog& dialog,
                         const WidgetLook& look)
    : display_(display), dialog_(dialog), look_(look)
{
    dialog_.place(dialog_.rect().w, dialog_.rect().h); // at the window's corner
    const int w = dialog_.rect().w, h = dialog_.rect().h;
    // Centred in the parent: a 300 by 200 panel in an 800 by 600 window sits at (250, 200); a
    // panel larger than its parent is pinned to 0.
    const int x = std::max(0, (parentWidth - w) / 2), y = std::max(0, (parentHeight - h) / 2);
    XSetWindowAttributes attributes{};
    // Motion is reported only while button 1 is held, which is all that dragging needs.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask;
    window_ = XCreateWindow(display_, parent, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask, &attributes);
    surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)), w, h);
    // Above the editor's frame, which is the parent's other child.
    XMapRaised(display_, window_);
    // Keys go to the panel; RevertToParent hands the focus back to the parent window once the
    // panel is destroyed.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
}

PanelWindow::~PanelWindow()
{
    // The cairo surface goes before the window it draws on.
    cairo_surface_destroy(surface_);
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

void PanelWindow::redraw()
{
    paintInto(surface_, [&](cairo_t* cr) { dialog_.draw(cr, look_.skin(), look_.fonts()); });
    XFlush(display_);
}

int PanelWindow::dropDown(int control, const ModalHooks& hooks)
{
    // The choices as a menu under the field, the current one ticked.
    const DialogControl& c = dialog_.control(control);
    std::vector<MenuItem> items;
    // Each choice's id is its index, so the result is the newly chosen index, or -1.
    for (size_t i = 0; i < c.items.size(); ++i)
        items.push_back(MenuItem::item(int(i), c.items[i], int(i) == int(c.value)));
    // An empty list still shows one disabled line, which cannot be chosen.
    if (items.empty())
        items.push_back(MenuItem::item(-1, "---", false, true));
    const Rect field = dialog_.controlRect(control);
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The field's lower left corner in root coordinates, so the list opens just under the field.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), field.x, field.bottom(), &rootX, &rootY,
                          &child);
    // The panel's own window is redrawn while the list is open.
    const ModalHooks listHooks{hooks.idle, [this, &hooks](XEvent& event) {
                                   // The panel's own loop is not running while the menu's is, so
                                   // the panel's exposures are redrawn here; its other events are
                                   // dropped.
                                   if (event.xany.window == window_) {
                                       if (event.type == Expose && event.xexpose.count == 0)
                                           redraw();
                                   } else if (hooks.otherEvent) {
                                       hooks.otherEvent(event);
                                   }
                               }};
    // A menu object of its own, whose run closes its windows before returning.
    MenuWindows menu(display_, look_);
    return menu.run(items, rootX, rootY, listHooks);
}

void PanelWindow::run(const ModalHooks& hooks)
{
    // The lambda holds `this` and a reference to `hooks`, so it is cleared at the end of run,
    // before `hooks` can go out of scope.
    dialog_.onDropDown = [this, &hooks](Dialog&, int control) { return dropDown(control, hooks); };
    redraw();
    int64_t lastIdle = millisecondsNow();
    bool closed = dialog_.closed();
    while (!closed) {
        while (!closed && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.xany.window != window_) {
                // Clicks and keys elsewhere in the window wait for the panel
                // to close; everything else keeps the window alive.
                if (event.type != ButtonPress && event.type != ButtonRelease && event.type != KeyPress
                    && event.type != KeyRelease && hooks.otherEvent)
                    hooks.otherEvent(event);
                continue;
            }
            switch (event.type) {
            case Expose:
                if (event.xexpose.count == 0)
                    redraw();
                continue;
            case ButtonPress:
                // Only the left button can close the panel; wheel up and wheel down reach the
                // dialog as 1 and -1.
                if (event.xbutton.button == Button1)
                    closed = dialog_.mouseDown(event.xbutton.x, event.xbutton.y, false);
                else if (event.xbutton.button == Button4 || event.xbutton.button == Button5)
                    dialog_.wheel(event.xbutton.button == Button4 ? 1 : -1);
                break;
            case MotionNotify: dialog_.mouseMove(event.xmotion.x, event.xmotion.y); break;
            case ButtonRelease:
                if (event.xbutton.button == Button1)
                    dialog_.mouseUp();
                break;
            case KeyPress: {
                char typed[8] = {};
                KeySym sym = 0;
                // XLookupString applies Shift to the keysym; the typed text itself is not used.
                XLookupString(&event.xkey, typed, sizeof typed - 1, &sym, nullptr);
                const EditorKey key = keyFromX(sym);
                // A character is sent only for keys that have no editor meaning.
                const char32_t character = key == EditorKey::None ? characterFromX(sym) : 0;
                closed = dialog_.key(key, modifiersFromX(event.xkey.state), character);
                break;
            }
            // Events that change nothing in the dialog skip the redraw.
            default: continue;
            }
            // The dialog can also close itself on other input, so closed() is asked after every
            // event.
            closed = closed || dialog_.closed();
            if (!closed)
                redraw();
        }
        if (!closed && !waitForEvents(display_, lastIdle, hooks)) {
            // The program ends: the panel closes as OK would close it.
            dialog_.press(kDialogOk);
            closed = true;
        }
    }
    // Cleared so the dialog keeps no callback to this panel or to `hooks` after run returns.
    dialog_.onDropDown = nullptr;
}

} // namespace tv
