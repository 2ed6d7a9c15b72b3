// The sampler's view of its editor window. The editor library provides the
// implementation and registers a factory; a sampler without one (tests that
// link only the core) has no editor. A plug-in format's adapter turns the
// host's editor calls into these.
//
// Every call here comes from the host's user-interface thread (or the
// stand-alone's window thread). The audio thread never calls the editor: what
// the editor shows of playing (key indicators, meters, load) it reads from
// atomics the block path writes.
#pragma once

#include <cstdint>
#include <memory>

namespace tv {

class EditorHost;
class Sampler;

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

struct WindowSize {
    int width = 0;
    int height = 0;
};

class PluginEditor {
public:
    virtual ~PluginEditor() = default;

    // The editor's current size in pixels: the window's while open, the
    // stored one fitted to the last known screen otherwise.
    virtual WindowSize size() = 0;
    // `parent` is the host's X11 window id. Returns false when no display
    // could be opened or the window could not be made.
    virtual bool open(void* parent) = 0;
    // Harmless when not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The host's idle call: the editor keeps its own event thread, so this
    // only gives it a chance to hand pending size requests to the host.
    virtual void idle() = 0;
    // Keys the host's window took: `key` is None for a character key.
    // Return whether the key was used.
    virtual bool keyDown(EditorKey key, char32_t character, unsigned modifiers) = 0;
    virtual bool keyUp(EditorKey key, char32_t character, unsigned modifiers) = 0;
    // Mouse wheel from the host: +120 or -120.
    virtual void wheel(int step) = 0;
    // Re-applies the stored size (the host asks after it resized itself).
    virtual void reapplySize() = 0;
    // Everything may have changed (state restored, suspended): redraw.
    virtual void refresh() = 0;
    // Reads and writes its part of the settings file (see EditorSettings).
    virtual struct EditorSettings* settings() = 0;
    // The window while open, as the windowing system names it (an X11
    // window id); 0 when closed. For hosts that embed it by that name.
    virtual uintptr_t nativeWindow() const { return 0; }
};

using EditorFactory = std::unique_ptr<PluginEditor> (*)(Sampler& sampler, EditorHost& host);

// Set once by the composition root (the plug-in module and the program do it
// before creating samplers); null leaves samplers without an editor.
void setEditorFactory(EditorFactory factory);
EditorFactory editorFactory();

} // namespace tv
