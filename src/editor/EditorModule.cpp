// Makes instances of this process create editors.
#include "core/PluginEditor.h"

namespace tv {

void registerEditor()
{
}

} // namespace tv
