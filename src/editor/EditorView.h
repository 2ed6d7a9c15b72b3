// What the editor shows and how it answers the mouse and keys, without any
// window: the X11 window (or a snapshot) gives it a cairo context to draw into
// and hands it input in editor coordinates. Layout, drawing and input are
// separate files behind this class.
#pragma once

#include <cairo/cairo.h>
#include <functional>
#include <string>

namespace tv {

class Browser;
class Instance;
struct EditorSettings;
struct BrowserLoadTarget;

// Modifier bits of input calls.
enum EditorModifier : unsigned {
    kModShift = 1,
    kModControl = 2,
    kModAlt = 4,
};

// Keys the editor acts on (everything else arrives as a character).
enum class EditorKey {
    None, Up, Down, Left, Right, PageUp, PageDown, Home, End, Enter, Tab, Escape, Delete, Backspace
};

class EditorView {
public:
    // `loads` runs loads off the window's thread; the view asks it whether one
    // is running and how far it is.
    EditorView(Instance& instance, EditorSettings& settings, BrowserLoadTarget& loads);
    ~EditorView();

    void setSize(int width, int height);
    int width() const;
    int height() const;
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

private:
    struct Impl;
    Impl* impl_;
};

} // namespace tv
