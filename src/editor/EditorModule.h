// Makes instances of this process create editors: the plug-in module and
// the program call it before they create an instance.
#pragma once

namespace tv {

void registerEditor();

} // namespace tv
