// The editor window on X11: a child of the host's window on a display
// connection of its own, served by its own event thread. The view draws into
// an off-screen image that is copied to the window; loads run on the
// loader's thread. The host's thread only posts to the event thread and
// never waits for a drawing.
#pragma once

#include <atomic>
#include <memory>

#include "core/PluginEditor.h"
#include "state/EditorSettings.h"

namespace tv {

class EditorHost;
class EditorLoader;
class Sampler;

class X11Editor final : public PluginEditor {
public:
    X11Editor(Sampler& instance, EditorHost& host);
    ~X11Editor() override;

    WindowSize size() override;
    bool open(void* parent) override;
    void close() override;
    bool isOpen() const override;
    void idle() override;
    bool keyDown(EditorKey key, char32_t character, unsigned modifiers) override;
    bool keyUp(EditorKey key, char32_t character, unsigned modifiers) override;
    void wheel(int step) override;
    void reapplySize() override;
    void refresh() override;
    EditorSettings* settings() override { return &settings_; }
    uintptr_t nativeWindow() const override { return window(); }

    // The X11 window while open (0 otherwise), for tests and the stand-alone.
    unsigned long window() const;
    // Draws completed since the window was opened.
    unsigned draws() const;
    // The loads started from this editor.
    const EditorLoader& loader() const { return *loader_; }

    struct Window; // one open window; its own source only

private:
    void flushSizeRequest();

    Sampler& instance_;
    EditorHost& host_;
    EditorSettings settings_;
    // Outlives the window: a load started from it finishes after a close.
    std::unique_ptr<EditorLoader> loader_;
    WindowSize answered_; // the size the host was last told
    std::unique_ptr<Window> window_;
    std::atomic<bool> open_{false};
};

// Editors open in this process (at most 256 are tracked), and a redraw of
// all of them (a skin change).
int openEditorCount();
void refreshAllEditors();

} // namespace tv
