// Makes instances of this process create editors.
#include "editor/EditorModule.h"

#include "core/PluginEditor.h"
#include "editor/X11Editor.h"

namespace tv {

namespace {

std::unique_ptr<PluginEditor> makeX11Editor(Sampler& sampler, EditorHost& host)
{
    return std::make_unique<X11Editor>(sampler, host);
}

} // namespace

void registerEditor()
{
    setEditorFactory(&makeX11Editor);
}

} // namespace tv
