// Keys before the view's own browser and part-list moves: an open panel has
// them all; the capture method can hand every key to the host; Delete and
// its Control and Shift forms ask and then run the part commands; the
// numeric-pad plus and minus step presets or browser lines.
#include <algorithm>

#include "core/Sampler.h"
#include "editor/EditorMenus.h"
#include "editor/EditorViewImpl.h"
#include "state/EditorSettings.h"

namespace tv {

using View = EditorView::Impl;

namespace {

// Runs commands whose own question was answered by the key's.
void runConfirmed(View& v, std::initializer_list<int> ids)
{
    v.confirmed = true;
    for (int id : ids)
        v.runCommand(id, 0);
    v.confirmed = false;
}

void stepPreset(View& v, int direction)
{
    Engine* engine = v.instance.engine();
    if (!engine || (v.hooks.exportRunning && v.hooks.exportRunning()))
        return;
    const int part = v.selectedPart;
    auto work = [engine, part, direction] {
        LoadingLock lock(engine->handover);
        Part& p = engine->parts[part];
        Instrument* instrument = p.instrument;
        if (!instrument || instrument->presetCount <= 0)
            return;
        const int current = engine->presetNumber(part);
        const int next = std::clamp(current + direction, 0, instrument->presetCount - 1);
        if (next != current)
            engine->replacePartInstrument(part, instrument, next);
    };
    if (v.hooks.runLoading)
        v.hooks.runLoading(work);
    else
        work();
    v.snapshotSoon = true;
    v.dirty = true;
}

} // namespace

bool View::commandKey(EditorKey k, unsigned modifiers, char32_t ch, bool& used)
{
    if (dialog && !settings.HideGUI) {
        dialogInput([&](Dialog& d) { return d.key(k, modifiers, ch); });
        used = true;
        return true;
    }
    if (menu.isOpen()) {
        // A sub-menu chosen with Enter opens beside its item.
        const Rect r = menu.itemRect(menu.highlighted());
        menuAnchorX = r.right() - 40;
        menuAnchorY = r.y;
        menuModifiers = modifiers;
        return false;
    }
    if (settings.HideGUI)
        return false;
    if (settings.UseKeyCommandsOff) {
        used = false; // the host has them
        return true;
    }
    if (k == EditorKey::Enter && !settings.UseEnterMode) {
        used = false; // the host's Enter while the editor does not use it
        return true;
    }
    if ((modifiers & kModAlt) && !(modifiers & kModControl)) {
        // Alt and the menu's first letter open the header's menus, as a
        // menu bar's mnemonics do.
        const char32_t lower = ch >= U'A' && ch <= U'Z' ? ch - U'A' + U'a' : ch;
        const char* menuName = lower == U'f' ? "File" : lower == U'i' ? "Instrument" : lower == U's' ? "Settings" : nullptr;
        if (menuName) {
            for (const MenuStripButton& b : menuStrip(layout))
                if (b.menu == menuName)
                    openNamedMenu(b.menu, b.rect.x, b.rect.bottom());
            used = true;
            return true;
        }
    }
    const bool plus = ch == U'+', minus = ch == U'-';
    if (focus == ViewFocus::Parts) {
        if (k == EditorKey::Delete) {
            if (hooks.exportRunning && hooks.exportRunning()) {
                used = true;
                return true;
            }
            if ((modifiers & kModShift) && !(modifiers & kModControl))
                ask(kAskDeleteAndReset, false, [this] { runConfirmed(*this, {kCmdClearPart, kCmdRemoveInstrument}); });
            else if (modifiers & kModControl)
                ask(kAskInstrumentReset, false, [this] { runConfirmed(*this, {kCmdClearPart}); });
            else
                ask(kAskDelete, false, [this] { runConfirmed(*this, {kCmdRemoveInstrument}); });
            used = true;
            return true;
        }
        if (plus || minus) {
            stepPreset(*this, plus ? 1 : -1);
            used = true;
            return true;
        }
        return false;
    }
    if (plus || minus) {
        browser.moveSelection(plus ? 1 : -1);
        dirty = true;
        used = true;
        return true;
    }
    return false;
}

} // namespace tv
