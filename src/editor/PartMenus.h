// The part list's menus as plain models: the MIDI channel of a part and
// the output pair it plays into, named the way the host labels its pins.
#pragma once

#include "editor/PopupMenu.h"

namespace tv {

constexpr int kChannelMenuFirstId = 161; // "1".."16"
constexpr int kOutputMenuFirstId = 200;  // "Main", then the further pairs
constexpr int kOutputMenuEntries = 20;

MenuModel channelMenu(int channel);
// Entries above `activeOutputs` (the further pairs in use) are greyed.
MenuModel outputMenu(int hostKind, bool perChannelPinLabels, int activeOutputs, int currentOut);

} // namespace tv
