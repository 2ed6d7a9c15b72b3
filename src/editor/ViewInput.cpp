// Mouse and keys turned into browser moves, loads and part selection.
#include <algorithm>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"

namespace tv {

void EditorView::Impl::mouseDown(int x, int y, int button, unsigned modifiers, bool doubleClick)
{
    if (settings.HideGUI) {
        if (button == 1) {
            settings.HideGUI = 0;
            dirty = true;
            if (owner.settingsChanged)
                owner.settingsChanged();
        }
        return;
    }
    if (dialog) {
        // A modal panel has the mouse; clicks beside it do nothing.
        if (button == 1)
            dialogInput([&](Dialog& d) { return d.mouseDown(x, y, doubleClick); });
        return;
    }
    if (!message.empty()) {
        // The first click only puts the message away.
        message.clear();
        dirty = true;
        return;
    }
    menuModifiers = modifiers;
    // The anchor is stored before menuMouseDown runs, so a sub-menu opened by this click can use
    // it; the modifiers saved just above are kept for the menu action in the same way.
    if (menu.isOpen()) {
        // A sub-menu opens beside the item that named it.
        menuAnchorX = menu.rect().right() - 24;
        menuAnchorY = y - 6;
        menuMouseDown(x, y);
        return;
    }
    const EditorLayout& l = layout;
    if (button == 3) {
        // The right button opens the menus of what is under it.
        if (l.browser.contains(x, y)) {
            openNamedMenu("Filter", x, y);
        } else if (l.parts.contains(x, y)) {
            // A right click on a part row first selects that part, so the Instrument menu acts on
            // the clicked part; a click elsewhere in the parts area keeps the current selection.
            for (int row = 0; row < kPartRows; ++row)
                if (l.partRow(row).contains(x, y))
                    selectPart(row);
            focus = ViewFocus::Parts;
            openNamedMenu("Instrument", x, y);
        }
        return;
    }
    if (button != 1)
        return;
    if (menuStripClick(x, y))
        return;
    if (l.browserTitle.contains(x, y)) {
        openNamedMenu("Directory", l.browserTitle.x, l.browserTitle.bottom());
        return;
    }
    // The handlers are tried in order and the chain stops at the first one that takes the click,
    // so the header comes before the keyboard and the keyboard before the knobs.
    if (headerClick(x, y, modifiers) || keyboardClick(x, y, modifiers) || knobClick(x, y, modifiers, doubleClick))
        return;
    if (l.ramText.contains(x, y)) {
        // Memory in bytes or in megabytes.
        settings.showRAMmode = !settings.showRAMmode;
        dirty = true;
        if (owner.settingsChanged)
            owner.settingsChanged();
        return;
    }
    if (l.browserList.contains(x, y)) {
        browserClick(x, y, doubleClick);
        return;
    }
    if (l.browser.contains(x, y)) {
        focus = ViewFocus::Browser;
        dirty = true;
        return;
    }
    for (int p = 0; p < kKnobPages; ++p) {
        if (l.pageTab[p].contains(x, y)) {
            page = p;
            dirty = true;
            return;
        }
    }
    // Any left click that no earlier area claimed is passed to the part list.
    partListClick(x, y, modifiers, doubleClick);
}

void EditorView::Impl::browserClick(int x, int y, bool doubleClick)
{
    focus = ViewFocus::Browser;
    dirty = true;
    // The row comes from the distance below the list top, divided by the row pitch. If the pitch
    // were 18, a click 45 pixels down gives row 2, and that is added to the first visible line.
    const int row = (y - layout.browserList.y) / kBrowserRowPitch;
    const int index = browser.firstVisible() + row;
    // A click below the last line gives an index past lineCount and does nothing beyond the focus
    // change.
    if (index < 0 || index >= browser.lineCount())
        return;
    const BrowserLine line = browser.line(index);
    // A hit on the expander only folds or unfolds the line, so a double click there never loads
    // anything.
    if (browserLineExpandable(line) && browserExpanderRect(layout, line, row).contains(x, y)) {
        browser.select(index);
        if (line.isExpanded())
            browser.collapseOrParent();
        else
            browser.expandSelected();
        return;
    }
    browser.select(index);
    if (doubleClick)
        loadFromBrowser();
}

void EditorView::Impl::loadFromBrowser()
{
    if (loads.loading() || exportBusy())
        return;
    bool linked = false;
    // LinkedPart is one-based, so this finds any part linked to the selected part.
    for (const PartSummary& p : snapshot.parts)
        linked = linked || p.LinkedPart == selectedPart + 1;
    if (!linked || !browser.line(browser.selection()).isPreset()) {
        browser.loadSelected(selectedPart, loads);
        return;
    }
    // The part and the line are captured when the question is asked. The line is selected again
    // because the selection may have moved before the answer, and the busy check is repeated
    // because a load or export may have started in the meantime.
    ask(kAskUnlinkForPreset, true, [this, part = selectedPart, line = browser.selection()] {
        browser.select(line);
        if (!loads.loading() && !exportBusy())
            browser.loadSelected(part, loads);
    });
}

bool EditorView::Impl::key(EditorKey k, unsigned modifiers, char32_t character)
{
    // commandKey goes first; when it claims the key, its `used` flag becomes the result.
    if (bool used = false; commandKey(k, modifiers, character, used))
        return used;
    if (menu.isOpen() && !settings.HideGUI)
        return menuKey(k);
    if (settings.HideGUI || settings.UseKeyCommandsOff)
        return false;
    if (focus == ViewFocus::Parts) {
        switch (k) {
        case EditorKey::Up:
            // The selection is clamped to the part range, so Up on the first part selects that
            // part again.
            selectPart(std::max(0, selectedPart - 1));
            return true;
        case EditorKey::Down:
            selectPart(std::min(kMidiParts - 1, selectedPart + 1));
            return true;
        case EditorKey::Tab:
            if (!settings.UseTabKeyMode)
                return false;
            focus = ViewFocus::Browser;
            dirty = true;
            return true;
        default:
            return false;
        }
    }
    // The page is at least one line, so PageUp and PageDown still move when no lines are visible.
    const int page = std::max(1, browser.visibleLines());
    bool used = true;
    switch (k) {
    case EditorKey::Up: browser.moveSelection(-1); break;
    case EditorKey::Down: browser.moveSelection(1); break;
    case EditorKey::PageUp: browser.moveSelection(-page); break;
    case EditorKey::PageDown: browser.moveSelection(page); break;
    // The move spans the whole list, so from any line it is long enough to reach the first or last
    // line.
    case EditorKey::Home: browser.moveSelection(-browser.lineCount()); break;
    case EditorKey::End: browser.moveSelection(browser.lineCount()); break;
    case EditorKey::Right: browser.expandSelected(); break;
    case EditorKey::Left: browser.collapseOrParent(); break;
    case EditorKey::Enter:
        // The Enter mode is copied just before the load, so the browser follows the current
        // setting.
        browser.enterExpandsFolders = settings.UseEnterMode != 0;
        loadFromBrowser();
        break;
    case EditorKey::Tab:
        // Returning false leaves Tab unused, so it is not consumed here.
        if (!settings.UseTabKeyMode)
            return false;
        focus = ViewFocus::Parts;
        break;
    default: used = false; break;
    }
    if (used)
        dirty = true;
    return used;
}

void EditorView::Impl::wheel(int notches)
{
    // An open dialog gets the wheel even when the GUI is hidden or the wheel is switched off.
    if (dialog) {
        dialog->wheel(notches);
        dirty = true;
        return;
    }
    if (settings.HideGUI || settings.UseMouseWheelOff || notches == 0)
        return;
    browser.wheel(notches, instance.keeper().MouseWheelSpeed);
    dirty = true;
}

} // namespace tv
