// The pop-up menu and the panel controls on their own, as both the editor
// and the stand-alone window use them: no view, no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/Dialog.h"
#include "editor/PopupMenu.h"

namespace tv::test {
namespace {

MenuModel menuWithASubmenu()
{
    return {{MenuItem::sub("Devices", {MenuItem::item(10, "First"), MenuItem::item(11, "Second")}, true),
             MenuItem::line(), MenuItem::item(1, "Greyed", false, true), MenuItem::item(2, "Go")}};
}

TEST(PopupMenuItems, AnItemWithASubmenuIsPointedAtAndHighlightedButRunsNothing)
{
    PopupMenu menu;
    menu.open(menuWithASubmenu(), 10, 10, {0, 0, 400, 400});
    const Rect row = menu.itemRect(0);
    EXPECT_EQ(row.y, 10 + PopupMenu::kPadding);
    EXPECT_EQ(menu.itemAt(row.x + 5, row.y + row.h / 2), 0);
    EXPECT_EQ(menu.idOf(0), -1);
    EXPECT_EQ(menu.idOf(2), -1) << "greyed";
    EXPECT_EQ(menu.idOf(3), 2);

    // The keys walk over the separator and the greyed item, the sub-menu's
    // item included.
    menu.moveHighlight(1);
    EXPECT_EQ(menu.highlighted(), 0);
    menu.moveHighlight(1);
    EXPECT_EQ(menu.highlighted(), 3);
    menu.moveHighlight(1);
    EXPECT_EQ(menu.highlighted(), 0);

    // Wider than the same items without a sub-menu: room for the arrow.
    MenuModel flat = menuWithASubmenu();
    flat.items[0].submenu.clear();
    PopupMenu plain;
    plain.open(flat, 10, 10, {0, 0, 400, 400});
    EXPECT_GT(menu.rect().w, plain.rect().w);
}

struct ChoiceCase {
    const char* name;
    int offered;  // what the drop-down returns
    int expected; // the value after it
    int changes;
};

TEST(DialogChoice, ADropDownClickedTakesTheItemItsOwnerChose)
{
    const ChoiceCase cases[] = {
        {"an item", 2, 2, 1},
        {"none (dismissed)", -1, 0, 0},
        {"one past the items", 3, 0, 0},
    };
    for (const ChoiceCase& c : cases) {
        Dialog d("Panel", 300, 100);
        const int choice = d.choice({10, 10, 150, 20}, {"a", "b", "c"}, 0);
        int asked = -1, changes = 0;
        d.onDropDown = [&](Dialog&, int control) {
            asked = control;
            return c.offered;
        };
        d.onChange = [&](Dialog&, int) { ++changes; };
        const Rect r = d.controlRect(choice);
        EXPECT_FALSE(d.mouseDown(r.x + 5, r.y + 5, false)) << c.name;
        EXPECT_EQ(asked, choice) << c.name;
        EXPECT_EQ(int(d.value(choice)), c.expected) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
    }
}

TEST(DialogChoice, KeysStepThroughTheItemsAndSpaceOpensTheList)
{
    Dialog d("Panel", 300, 100);
    const int choice = d.choice({10, 10, 150, 20}, {"a", "b", "c"}, 7);
    EXPECT_EQ(int(d.value(choice)), -1) << "a selection past the items is none";
    ASSERT_EQ(d.focus(), choice);
    d.key(EditorKey::Down, 0, 0);
    EXPECT_EQ(int(d.value(choice)), 0);
    d.key(EditorKey::Down, 0, 0);
    d.key(EditorKey::Down, 0, 0);
    d.key(EditorKey::Down, 0, 0);
    EXPECT_EQ(int(d.value(choice)), 2) << "held at the last item";
    d.key(EditorKey::Up, 0, 0);
    EXPECT_EQ(int(d.value(choice)), 1);

    int opened = 0;
    d.onDropDown = [&](Dialog&, int) {
        ++opened;
        return 0;
    };
    d.key(EditorKey::None, 0, U' ');
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(int(d.value(choice)), 0);
}

} // namespace
} // namespace tv::test
