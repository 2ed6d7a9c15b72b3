// The stand-alone window's panels, made of the editor's panel controls: the
// About box and the routing of the instrument's outputs to the playback
// ports. Shown in a window of their own by PanelWindow.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "editor/Dialog.h"
#include "standalone/DeviceSettings.h"

namespace tv {

// "About": the program, its version and build, and the notices.
Dialog aboutPanel(const std::vector<std::string>& lines);

// Twenty rows of drop-down lists: which playback port hears each instrument
// output. "Reset" puts every pair back on the first two ports; "OK" or
// closing keeps the lists. Both hand the table to `apply`.
class RoutingPanel {
public:
    using Routing = std::array<int, kRoutedChannels>;
    RoutingPanel(std::vector<std::string> labels, int outputs, std::vector<std::string> ports, const Routing& routing,
                 std::function<void(const Routing&)> apply);
    RoutingPanel(const RoutingPanel&) = delete;
    RoutingPanel& operator=(const RoutingPanel&) = delete;

    Dialog& dialog() { return dialog_; }

    // "Main L", "Main R", then "Out 2L", "Out 2R" ... or, with one pin label
    // per channel, "Out 3", "Out 4" ...
    static std::vector<std::string> outputLabels(bool perChannel);

    // Where things are in the panel's window, for a pointer (or a test) to
    // find them.
    static int panelWidth();
    static int panelHeight();
    static Rect listPlace(int output);
    static Rect okPlace();

private:
    // The list's control of each output.
    void showRouting();

    Dialog dialog_;
    int outputs_;
    int ports_;
    Routing routing_;
    std::function<void(const Routing&)> apply_;
    std::array<int, kRoutedChannels> lists_{};
};

} // namespace tv
