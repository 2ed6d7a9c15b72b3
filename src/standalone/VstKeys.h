// Keys of the X keyboard as the plug-in interface's key messages carry them:
// the character, the interface's own virtual-key code for keys that have no
// character, and its modifier bits.
#pragma once

#include <X11/X.h>

namespace tv {

// The interface's modifier bits.
enum VstModifier : int {
    kVstShift = 1 << 0,
    kVstAlternate = 1 << 1,
    kVstCommand = 1 << 2, // the Mac's command key; never sent here
    kVstControl = 1 << 3,
};

struct VstKey {
    int character = 0;  // the ASCII character, or 0
    int virtualKey = 0; // the interface's code for a key without one, or 0
};

// False for keys the interface has no way to say.
bool vstKeyFor(KeySym sym, VstKey& key);
int vstModifiers(unsigned int state);

} // namespace tv
