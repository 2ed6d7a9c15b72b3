// The stand-alone window's routing panel without a window: lists chosen
// from, reset, and the table handed on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standalone/Dialogs.h"

namespace tv::test {
namespace {

struct RoutingRun {
    std::vector<RoutingPanel::Routing> applied;
    RoutingPanel panel;

    RoutingRun(int outputs, const RoutingPanel::Routing& routing)
        : panel(RoutingPanel::outputLabels(false), outputs, {"system:playback_1", "system:playback_2", "x:in"}, routing,
                [this](const RoutingPanel::Routing& table) { applied.push_back(table); })
    {
    }

    // A click in the middle of a place of the panel's window.
    bool click(const Rect& r) { return panel.dialog().mouseDown(r.x + r.w / 2, r.y + r.h / 2, false); }
};

TEST(RoutingPanel, AListChosenFromNamesThePortAndOkHandsOnTheWholeTable)
{
    RoutingPanel::Routing start = DeviceSettings::defaultRouting();
    start[3] = 9; // a port that is not there now
    RoutingRun run(4, start);
    Dialog& d = run.panel.dialog();
    EXPECT_EQ(d.rect().w, RoutingPanel::panelWidth());
    EXPECT_EQ(d.rect().h, RoutingPanel::panelHeight());

    d.onDropDown = [](Dialog&, int) { return 2; };
    EXPECT_FALSE(run.click(RoutingPanel::listPlace(1)));
    // Outputs the instrument does not have are greyed and keep their port.
    EXPECT_FALSE(run.click(RoutingPanel::listPlace(5)));
    EXPECT_TRUE(run.applied.empty()) << "nothing handed on before OK";
    EXPECT_TRUE(run.click(RoutingPanel::okPlace()));
    ASSERT_EQ(run.applied.size(), 1u);
    RoutingPanel::Routing expected = start;
    expected[1] = 2;
    EXPECT_EQ(run.applied.back(), expected);
}

TEST(RoutingPanel, ResetPutsEveryPairBackAndStaysOpenAndEscapeKeepsTheLists)
{
    RoutingPanel::Routing start{};
    start.fill(1);
    RoutingRun run(20, start);
    Dialog& d = run.panel.dialog();
    const Rect ok = RoutingPanel::okPlace();
    // Reset sits left of OK.
    EXPECT_FALSE(run.click({ok.x - 12 - ok.w, ok.y, ok.w, ok.h}));
    ASSERT_EQ(run.applied.size(), 1u);
    EXPECT_EQ(run.applied.back(), DeviceSettings::defaultRouting());
    EXPECT_FALSE(d.closed());

    d.onDropDown = [](Dialog&, int) { return 1; };
    EXPECT_FALSE(run.click(RoutingPanel::listPlace(0)));
    EXPECT_TRUE(d.key(EditorKey::Escape, 0, 0));
    ASSERT_EQ(run.applied.size(), 2u);
    RoutingPanel::Routing expected = DeviceSettings::defaultRouting();
    expected[0] = 1;
    EXPECT_EQ(run.applied.back(), expected);
}

} // namespace
} // namespace tv::test
