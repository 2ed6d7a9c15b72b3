// What the editor shows and how it answers the mouse and keys, without any
// window: the X11 window (or a snapshot) gives it a cairo context to draw into
// and hands it input in editor coordinates. Layout, drawing and input are
// separate files behind this class.
#pragma once

#include <cairo/cairo.h>
#include <functional>
#include <string>

#include "core/PluginEditor.h"

namespace tv {

class Browser;
class Dialog;
class PopupMenu;
struct CommandHooks;
struct MenuItem;
class Sampler;
struct EditorSettings;
struct BrowserLoadTarget;
class EditorHost;

class EditorView {
public:
    // `loads` runs loads off the window's thread; the view asks it whether one
    // is running and how far it is. `host` answers what the view asks of the
    // host (its kind); without one the view takes no host's kind.
    EditorView(Sampler& instance, EditorSettings& settings, BrowserLoadTarget& loads,
               const EditorHost* host = nullptr);
    ~EditorView();

    // The window's size in pixels. Past the default size the whole editor is
    // drawn larger (editorScale); its layout, drawing and input work in the
    // unscaled units, and the calls here take and give window pixels.
    void setSize(int width, int height);
    int width() const;
    int height() const;
    double scale() const;
    // The screen the window lives on, for the size limits.
    void setScreenSize(int width, int height);

    // Draws the whole editor.
    void draw(cairo_t* cr);
    // Something changed since the last draw (input, a finished load, meters).
    bool needsRedraw() const;

    void mouseDown(int x, int y, int button, unsigned modifiers, bool doubleClick);
    void mouseMove(int x, int y, unsigned modifiers);
    void mouseUp(int x, int y, int button, unsigned modifiers);
    bool key(EditorKey key, unsigned modifiers, char32_t character);
    void wheel(int notches); // + away from the user

    // Every 50 ms from the window's thread: meters, progress, repeating buttons.
    void tick();

    // Asked when the editor wants another size (size commands); the window
    // resizes itself and tells the host.
    std::function<void(int width, int height)> requestSize;

    // Where the running load stands, 0..1; unset shows a load without
    // knowing how far it is.
    std::function<double()> progress;
    // A setting of the editor changed (HideGUI cleared, size chosen): the
    // owner writes the settings file.
    std::function<void()> settingsChanged;
    // A menu command the view itself does not carry out (the load dialog,
    // 237, from a double click on a part's instrument): the owner's
    // command table runs it.
    std::function<void(int command)> command;

    // A size command (1101..1111): fitted to the screen, stored in the
    // settings and handed to requestSize. False for other commands.
    bool sizeCommand(int command);

    // The browser the view draws and drives (menus reach it here).
    Browser& browser();
    int selectedPart() const;
    void selectPart(int part);
    // The knob page: 0 tuning and amplitude, 1 modulation, 2 filter.
    int page() const;
    void showPage(int page);
    // A message shown until the next click in the editor.
    void setMessage(const std::string& text);
    // Theme, colours or fonts changed in the settings: take them up.
    void refreshLook();
    // The pop-up menu the editor shows, null when none is open.
    const PopupMenu* openMenu() const;

    // Menu commands by number, as choosing the menu item does; false when
    // the command is unknown or greyed. Greyed state, check mark and text
    // as the menu would show them now.
    bool runCommand(int id, unsigned modifiers = 0);
    MenuItem commandItem(int id) const;
    // Opens a menu by name ("File", "Instrument", "Settings", "Filter",
    // "Directory", "Settings/View", ...) at a point; false for an unknown name.
    bool openMenu(const std::string& name, int x, int y);
    // Opens a panel by name ("polyphony", "automation", "voice", "import",
    // "streaming", "filter", "colorize", "load", "save", "open", "reset",
    // "message", ...); false when nothing opened.
    bool openDialog(const std::string& name);
    // Every name openDialog knows, comma-separated.
    static std::string dialogNames();
    // The modal panel up, null when none.
    const Dialog* dialog() const;
    // The file operations behind the file commands (multis, exports).
    CommandHooks& commandHooks();

    // The view's state; named here so the command table's helpers in the
    // editor's own files can take it.
    struct Impl;

private:
    Impl* impl_;
};

} // namespace tv
