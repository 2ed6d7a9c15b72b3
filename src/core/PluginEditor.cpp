/*
 * Keeps the one process-wide editor factory in an atomic, so setting and reading it need no lock.
 */
#include "core/PluginEditor.h"

#include <atomic>

namespace tv {

namespace {
std::atomic<EditorFactory> factory{nullptr};
}

void setEditorFactory(EditorFactory f)
{
    factory.store(f);
}

EditorFactory editorFactory()
{
    return factory.load();
}

} // namespace tv
