/*
 * Builds the About dialog and the routing panel from Dialog controls. The routing panel lays out
 * forty label-and-list rows in two columns, even outputs on the left and odd ones on the right,
 * and keeps its own copy of the routing table. Choices in the lists update that copy through
 * onChange, and Reset or any other button hands it to the apply callback. The static place
 * functions give the same rectangles in window coordinates, one title bar lower than the dialog's
 * client coordinates.
 */
#include "standalone/Dialogs.h"

#include <algorithm>
#include <cstdio>

namespace tv {

namespace {

constexpr int kMargin = 12;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kLineHeight = 20;
constexpr int kResetButton = 3;

} // namespace

// ------------------------------------------------------------------ About

Dialog aboutPanel(const std::vector<std::string>& lines)
{
    constexpr int kWidth = 420;
    // Height grows with the text: three lines give 12 + 60 + 12 + 24 + 12 = 120 pixels, with OK in
    // the bottom-right corner.
    const int height = kMargin + int(lines.size()) * kLineHeight + kMargin + kButtonHeight + kMargin;
    Dialog about("About", kWidth, height);
    for (size_t i = 0; i < lines.size(); ++i)
        about.label(lines[i], {kMargin, kMargin + int(i) * kLineHeight, kWidth - 2 * kMargin, kLineHeight});
    about.button("OK", {kWidth - kMargin - kButtonWidth, height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight},
                 kDialogOk);
    return about;
}

// ------------------------------------------------------------------ routing

namespace {

constexpr int kRows = kRoutedChannels / 2;
constexpr int kRowHeight = 22;
constexpr int kLabelWidth = 64;
constexpr int kListWidth = 170;
constexpr int kColumnWidth = kLabelWidth + kListWidth + kMargin;
constexpr int kListTop = kMargin + 20;
constexpr int kClientHeight = kListTop + kRows * kRowHeight + kMargin + kButtonHeight + kMargin;

// In the panel's client area, below its title.
Rect listRect(int output)
{
    // Output 5 sits in column 1, row 2: x = 12 + 246 + 64 = 322 and y = 32 + 44 + 1 = 77. The
    // one-pixel inset at top and bottom leaves a 20-pixel list in a 22-pixel row.
    return {kMargin + (output % 2) * kColumnWidth + kLabelWidth, kListTop + (output / 2) * kRowHeight + 1, kListWidth,
            kRowHeight - 2};
}

Rect okRect()
{
    const int width = RoutingPanel::panelWidth();
    return {width - kMargin - kButtonWidth, kClientHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight};
}

Rect inWindow(Rect r)
{
    r.y += Dialog::kTitleHeight;
    return r;
}

} // namespace

// Pairs after the mains are numbered from 2: without per-channel labels channel 2 is "Out 2L" and
// channel 3 is "Out 2R"; with them channel 2 is "Out 3".
std::vector<std::string> RoutingPanel::outputLabels(bool perChannel)
{
    std::vector<std::string> labels{"Main L", "Main R"};
    char text[16];
    for (int i = 2; i < kRoutedChannels; ++i) {
        if (perChannel)
            std::snprintf(text, sizeof text, "Out %i", i + 1);
        else
            std::snprintf(text, sizeof text, "Out %i%c", i / 2 + 1, i % 2 ? 'R' : 'L');
        labels.push_back(text);
    }
    return labels;
}

int RoutingPanel::panelWidth()
{
    // Two 246-pixel columns plus the right margin: 504 pixels.
    return 2 * kColumnWidth + kMargin;
}

int RoutingPanel::panelHeight()
{
    return Dialog::kTitleHeight + kClientHeight;
}

Rect RoutingPanel::okPlace()
{
    return inWindow(okRect());
}

Rect RoutingPanel::listPlace(int output)
{
    return inWindow(listRect(output));
}

RoutingPanel::RoutingPanel(std::vector<std::string> labels, int outputs, std::vector<std::string> ports,
                           const Routing& routing, std::function<void(const Routing&)> apply)
    : dialog_("Routing", panelWidth(), kClientHeight), outputs_(outputs), ports_(int(ports.size())), routing_(routing),
      apply_(std::move(apply))
{
    dialog_.label("Instrument outputs and the playback ports that hear them:",
                  {kMargin, kMargin - 4, panelWidth() - 2 * kMargin, 16});
    for (int i = 0; i < kRoutedChannels; ++i) {
        const Rect list = listRect(i);
        // Rows past the instrument's output count are still created, only disabled, so lists_
        // holds one control per routed channel and the lookup in onChange finds any of them.
        const bool exists = i < outputs_;
        const int label = dialog_.label(i < int(labels.size()) ? labels[size_t(i)] : "",
                                        {list.x - kLabelWidth, list.y, kLabelWidth, list.h});
        dialog_.control(label).disabled = !exists;
        lists_[size_t(i)] = dialog_.choice(list, ports, routing_[size_t(i)]);
        dialog_.control(lists_[size_t(i)]).disabled = !exists;
    }
    const Rect ok = okRect();
    dialog_.button("Reset", {ok.x - kMargin - kButtonWidth, ok.y, kButtonWidth, kButtonHeight}, kResetButton);
    dialog_.button("OK", ok, kDialogOk);

    // A port chosen in a list is the output's at once; a port the table
    // names that is not there (now) stays in the table until one is chosen.
    dialog_.onChange = [this](Dialog& d, int control) {
        // The control's position in lists_ is the index of the output it routes.
        const auto list = std::find(lists_.begin(), lists_.end(), control);
        if (list != lists_.end())
            routing_[size_t(list - lists_.begin())] = int(d.value(control));
    };
    dialog_.onButton = [this](Dialog&, int button) {
        // Reset applies the default table at once and returns false, while every other button
        // applies the current table and returns true.
        if (button == kResetButton) {
            routing_ = DeviceSettings::defaultRouting();
            showRouting();
            apply_(routing_);
            return false;
        }
        // OK, Escape and the program's end alike keep the lists.
        apply_(routing_);
        return true;
    };
}

void RoutingPanel::showRouting()
{
    for (int i = 0; i < kRoutedChannels; ++i) {
        const int port = routing_[size_t(i)];
        // An entry naming a port beyond the list shows no selection (-1) but keeps its number in
        // routing_.
        dialog_.setValue(lists_[size_t(i)], port >= 0 && port < ports_ ? port : -1);
    }
}

} // namespace tv
