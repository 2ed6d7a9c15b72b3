// The one symbol the user interface's binary exports: its descriptor. It is
// this binary's composition root: the editor it makes is the X11 one.
#include <lv2/ui/ui.h>

#include <cstring>

#include "editor/EditorModule.h"
#include "plugin/lv2/Ui.h"

using tv::lv2::Ui;

namespace {

[[maybe_unused]] const bool gEditorRegistered = (tv::registerEditor(), true);

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function,
                         LV2UI_Controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    return Ui::create(pluginUri, features, widget);
}

void cleanup(LV2UI_Handle handle)
{
    delete static_cast<Ui*>(handle);
}

// Nothing comes through the ports the editor does not read from the instance.
void portEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int idle(LV2UI_Handle handle)
{
    return static_cast<Ui*>(handle)->idle();
}

const LV2UI_Idle_Interface gIdle = {idle};

const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &gIdle;
    return nullptr;
}

const LV2UI_Descriptor gDescriptor = {tv::lv2::kUiUri, instantiate, cleanup, portEvent, extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &gDescriptor : nullptr;
}
