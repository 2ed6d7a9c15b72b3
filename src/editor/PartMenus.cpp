/*
 * Builds the part list's two menu models: sixteen MIDI channel entries with the current channel
 * ticked, and a fixed run of output-pair entries whose labels follow the host kind and the
 * pin-label mode, with pairs beyond the active count greyed.
 */
#include "editor/PartMenus.h"

#include <cstdio>

namespace tv {

MenuModel channelMenu(int channel)
{
    MenuModel m;
    // Channel c is shown one-based with id kChannelMenuFirstId + c, so channel 0 is the entry "1"
    // with id 161.
    for (int c = 0; c < 16; ++c)
        m.items.push_back(MenuItem::item(kChannelMenuFirstId + c, std::to_string(c + 1), c == channel));
    return m;
}

MenuModel outputMenu(int hostKind, bool perChannelPinLabels, int activeOutputs, int currentOut)
{
    MenuModel m;
    for (int k = 0; k < kOutputMenuEntries; ++k) {
        char text[32];
        if (k == 0) {
            std::snprintf(text, sizeof text, "Main");
        } else {
            // One host calls the further pairs auxiliaries, another counts
            // its inserts from the first further pair.
            const char* name = hostKind == 1 ? "Aux" : hostKind == 2 ? "Ins" : "Out";
            // With hostKind 2 the entry k = 1 reads "Ins 1"; any other host numbers it "Out 2" or
            // "Aux 2".
            const int number = hostKind == 2 ? k : k + 1;
            if (perChannelPinLabels)
                std::snprintf(text, sizeof text, "%s %i-%i", name, 2 * k + 1, 2 * k + 2);
            else
                std::snprintf(text, sizeof text, "%s %i", name, number);
        }
        // With activeOutputs 2, entries 0 to 2 stay enabled and 3 to 19 are greyed.
        m.items.push_back(MenuItem::item(kOutputMenuFirstId + k, text, k == currentOut, k > activeOutputs));
    }
    return m;
}

} // namespace tv
