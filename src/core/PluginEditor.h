// The instance's view of its editor window. The editor library provides the
// implementation and registers a factory; an instance without one (tests that
// link only the core) reports no editor to the host.
//
// Every call here comes from the host's user-interface thread (or the
// stand-alone's window thread). The audio thread never calls the editor: what
// the editor shows of playing (key indicators, meters, load) it reads from
// atomics the block path writes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/vst2/Vst2.h"

namespace tv {

class Instance;

class PluginEditor {
public:
    virtual ~PluginEditor() = default;

    // effEditGetRect: the editor's current size, valid until the next call.
    virtual vst2::ERect* rect() = 0;
    // effEditOpen: `parent` is the host's X11 window id. Returns false when no
    // display could be opened or the window could not be made.
    virtual bool open(void* parent) = 0;
    // effEditClose; harmless when not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // effEditIdle: the editor keeps its own event thread, so this only gives
    // it a chance to hand pending size requests to the host.
    virtual void idle() = 0;
    // effEditKeyDown / effEditKeyUp (VST virtual key codes, modifiers as the
    // host gives them). Return whether the key was used.
    virtual bool keyDown(int character, int virtualKey, int modifiers) = 0;
    virtual bool keyUp(int character, int virtualKey, int modifiers) = 0;
    // Mouse wheel from the host: +120 or -120.
    virtual void wheel(int step) = 0;
    // Re-applies the stored size (the host's "size Wind" vendor call).
    virtual void reapplySize() = 0;
    // Everything may have changed (state restored, suspended): redraw.
    virtual void refresh() = 0;
    // Reads and writes its part of the settings file (see EditorSettings).
    virtual struct EditorSettings* settings() = 0;
};

using EditorFactory = std::unique_ptr<PluginEditor> (*)(Instance& instance);

// Set once by the editor library (the plug-in module and the program do it
// before creating instances); null leaves instances without an editor.
void setEditorFactory(EditorFactory factory);
EditorFactory editorFactory();

} // namespace tv
