// The editor as an LV2 X11 user interface: embedded in the host's window, it
// reaches the plug-in instance through instance-access, as the VST 2 editor
// reaches its own instance, and answers the editor's questions to the host
// with what an LV2 host offers (the kind "other", sizes through ui:resize).
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/ui/ui.h>

#include <memory>

#include "core/EditorHost.h"
#include "core/PluginEditor.h"
#include "plugin/lv2/Plugin.h"

namespace tv::lv2 {

// The user interface's URI, as the bundle describes it.
constexpr const char* kUiUri = TV_LV2_URI "#ui";

class Ui final : public EditorHost {
public:
    // Opens the editor inside the host's window (ui:parent) and sets
    // `widget` to its X11 window. Null, with a line in the host's log (or on
    // the terminal), when the host gives no instance access or no parent,
    // the URI is not one of ours, or the window cannot be made.
    static Ui* create(const char* pluginUri, const LV2_Feature* const* features, LV2UI_Widget* widget);
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // The host's idle call: what the blocks noted reaches the log, pending
    // size requests reach the host. 0 while the window stays open.
    int idle();

    // EditorHost.
    HostKind hostKind() const override { return kHostOther; }
    bool hostCanSizeWindow() const override { return resize_ != nullptr; }
    bool askHostForEditorSize(int width, int height) override;

private:
    Ui(Plugin& plugin, const LV2UI_Resize* resize);

    Plugin& plugin_;
    const LV2UI_Resize* resize_;
    unsigned restoresShown_ = 0;
    std::unique_ptr<PluginEditor> editor_;
};

} // namespace tv::lv2
