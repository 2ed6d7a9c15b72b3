#include "plugin/lv2/Ui.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>

#include "plugin/lv2/Plugin.h"
#include "render/Stages.h"
#include "state/BankKeeper.h"
#include "state/Settings.h"
#include "util/BinaryFile.h"

namespace tv::lv2 {

namespace {

const void* feature(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if (std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// Why the editor cannot open goes to the host's log where it has one: the
// user sees an empty space, the log says why.
void refuse(const LV2_Feature* const* features, const char* why)
{
    LV2_Log_Logger logger{};
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(feature(features, LV2_LOG__log)));
    lv2_log_logger_init(&logger, map, log);
    // lv2_log_error falls back to the terminal when the host gives no log.
    lv2_log_error(&logger, "Tarvidonix: the editor cannot open: %s\n", why);
}

// The editor's keys of the settings file (size, fonts, browser, view), as
// the sampler reads them for an editor of its own. The rest of the file is
// the sampler's and was read when it started: it goes to a keeper nobody uses.
void readEditorSettings(Sampler& sampler, EditorSettings& settings)
{
    std::string text;
    if (!readWholeFile(sampler.keeper().settingsPath, text))
        return;
    BankKeeper unused;
    applySettingsText(unused, nullptr, text, &settings);
}

} // namespace

Ui* Ui::create(const char* pluginUri, const LV2_Feature* const* features, LV2UI_Widget* widget)
{
    if (!pluginUri || (std::strcmp(pluginUri, kStereoUri) != 0 && std::strcmp(pluginUri, kMultiUri) != 0)) {
        refuse(features, "it belongs to another plug-in");
        return nullptr;
    }
    // Only the instance itself shows what the editor shows (parts, keys,
    // meters, the browser's loads): a host that passes messages only gets no
    // editor rather than one that shows nothing.
    auto* plugin = static_cast<Plugin*>(const_cast<void*>(feature(features, LV2_INSTANCE_ACCESS_URI)));
    if (!plugin) {
        refuse(features, "the host gives no instance access");
        return nullptr;
    }
    void* parent = const_cast<void*>(feature(features, LV2_UI__parent));
    if (!parent) {
        refuse(features, "the host gives no parent window");
        return nullptr;
    }
    EditorFactory makeEditor = editorFactory();
    if (!makeEditor) {
        refuse(features, "no editor in this build");
        return nullptr;
    }
    const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
    try {
        std::unique_ptr<Ui> ui(new Ui(*plugin, resize));
        ui->editor_ = makeEditor(plugin->sampler(), *ui);
        if (ui->editor_ && ui->editor_->settings())
            readEditorSettings(plugin->sampler(), *ui->editor_->settings());
        ui->restoresShown_ = plugin->restores();
        if (!ui->editor_ || !ui->editor_->open(parent) || !ui->editor_->nativeWindow()) {
            refuse(features, "its window could not be made (no display?)");
            return nullptr;
        }
        *widget = reinterpret_cast<LV2UI_Widget>(ui->editor_->nativeWindow());
        // The host sizes its window from this: the editor's window as made.
        const WindowSize size = ui->editor_->size();
        ui->askHostForEditorSize(size.width, size.height);
        return ui.release();
    } catch (...) {
        refuse(features, "out of memory");
        return nullptr;
    }
}

Ui::Ui(Plugin& plugin, const LV2UI_Resize* resize)
    : plugin_(plugin), resize_(resize && resize->ui_resize ? resize : nullptr)
{
}

Ui::~Ui()
{
    // The window goes before the host's window does: LV2 hosts destroy the
    // parent after cleanup.
    if (editor_)
        editor_->close();
}

int Ui::idle()
{
    plugin_.reportNotes();
    // The sampler redraws an editor of its own after a restore; this one it
    // does not know of.
    if (const unsigned restores = plugin_.restores(); restores != restoresShown_) {
        restoresShown_ = restores;
        editor_->refresh();
    }
    editor_->idle();
    return editor_->isOpen() ? 0 : 1;
}

bool Ui::askHostForEditorSize(int width, int height)
{
    return resize_ && resize_->ui_resize(resize_->handle, width, height) == 0;
}

} // namespace tv::lv2
