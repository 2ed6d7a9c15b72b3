// The part panel answering the mouse: the part list's columns and menus,
// the knobs and page switches, the keyboard, the header's fields and the
// test-note generator. Every change goes to the engine as a message through
// the control queue; the engine's copy shows it once a block has taken it.
#include <algorithm>
#include <cmath>

#include "core/EditorHost.h"
#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "editor/PartMenus.h"
#include "state/EditorSettings.h"

namespace tv {

namespace {

constexpr int kWantedTicks = 20;   // how long a set value is shown before the engine's copy wins
constexpr int kUndrainedTicks = 4; // no block took the queue for this long: apply it held
// controlsTick hands this many milliseconds to the test-note generator on each call.
constexpr double kTickMs = 50;
// At one note per 20 ms, a 50 ms tick plays two or three notes; the rest carries over in dueMs.
constexpr double kTestNoteMs = 20;
// Once this many test notes are held, a randomly chosen one is released before each new one.
constexpr size_t kTestNotesHeld = 64;
constexpr int kLoadDialogCommand = 237;

bool sameValue(double a, double b)
{
    // The tolerance is relative to b and becomes absolute when |b| ≤ 1: for b = 5000 it is 0.5,
    // for b = 0.3 it is 0.0001.
    return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b));
}

} // namespace

void EditorView::Impl::send(const ControlMessage& m)
{
    // Every message also asks for a fresh snapshot and a redraw.
    sender.send(m);
    snapshotSoon = true;
    dirty = true;
}

void EditorView::Impl::openMenu(const MenuModel& model, int x, int y, std::function<void(int)> chosen)
{
    // The menu is kept inside the whole view; the new callback replaces any earlier one.
    menu.open(model, x, y, {0, 0, width, height});
    menuChosen = std::move(chosen);
    dirty = true;
}

bool EditorView::Impl::menuMouseDown(int x, int y)
{
    const int id = menu.idOf(menu.itemAt(x, y));
    // A click on a greyed item keeps the menu; anything else closes it.
    if (id < 0 && menu.rect().contains(x, y))
        return true;
    // The callback is moved out and the menu copied to parentMenu before closing. A callback can
    // then open a submenu, and parentMenu survives only if it did. Every click is taken while a
    // menu is open.
    auto chosen = std::move(menuChosen);
    parentMenu = menu;
    menu.close();
    menuChosen = nullptr;
    dirty = true;
    if (id >= 0 && chosen)
        chosen(id);
    if (!menu.isOpen())
        parentMenu.close();
    return true;
}

bool EditorView::Impl::menuKey(EditorKey k)
{
    switch (k) {
    // Escape closes both menu levels and drops the callback; Enter then acts like a click on the
    // highlighted item.
    case EditorKey::Escape:
        menu.close();
        parentMenu.close();
        menuChosen = nullptr;
        break;
    case EditorKey::Up: menu.moveHighlight(-1); break;
    case EditorKey::Down: menu.moveHighlight(1); break;
    case EditorKey::Enter: {
        const int id = menu.idOf(menu.highlighted());
        auto chosen = std::move(menuChosen);
        parentMenu = menu;
        menu.close();
        menuChosen = nullptr;
        if (id >= 0 && chosen)
            chosen(id);
        if (!menu.isOpen())
            parentMenu.close();
        break;
    }
    default: break;
    }
    dirty = true;
    return true;
}

// Writes the pending value into the snapshot so the view shows it before the engine has taken it.
// Volume and pan go into the part list's summary as clamped integers, and every setting goes into
// the selected part's copy. Messages for a part at or past kMidiParts are left out.
void EditorView::Impl::showWanted()
{
    if (!wanted.on)
        return;
    const ControlMessage& m = wanted.message;
    if (m.part >= kMidiParts)
        return;
    if (m.setting == PartSetting::VolGain)
        snapshot.parts[m.part].VolGain = int(clampSettingValue(m.setting, m.value));
    else if (m.setting == PartSetting::Panning)
        snapshot.parts[m.part].Panning = int(clampSettingValue(m.setting, m.value));
    if (m.part == snapshot.selectedPart)
        writePartSetting(snapshot.selected, m);
}

void EditorView::Impl::settleWanted()
{
    // A value stays pending throughout a knob drag; mouseUp restarts its countdown.
    if (!wanted.on || drag.kind == MouseDrag::Knob)
        return;
    const ControlMessage& m = wanted.message;
    double now = 0;
    if (m.setting == PartSetting::VolGain)
        now = fresh.parts[m.part].VolGain;
    else if (m.setting == PartSetting::Panning)
        now = fresh.parts[m.part].Panning;
    else if (m.part == fresh.selectedPart)
        now = partSettingValue(fresh.selected, m.setting);
    else
        wanted.on = false;
    // Short-circuiting means the countdown runs only while the engine's value still differs. After
    // kWantedTicks calls, the engine's copy wins regardless.
    if (wanted.on && (sameValue(now, clampSettingValue(m.setting, m.value)) || --wanted.ticksLeft <= 0))
        wanted.on = false;
}

void EditorView::Impl::setKnobValue(int part, const KnobControl& knob, double value, bool fromDrag)
{
    const ControlMessage m = knobMessage(part, knob, value);
    // A repeat of the pending part, setting, value and flag is not sent again, but its countdown
    // still restarts.
    const bool same = wanted.on && wanted.message.part == m.part && wanted.message.setting == m.setting &&
                      sameValue(wanted.message.value, m.value) && wanted.message.flag == m.flag;
    wanted = {true, m, kWantedTicks};
    showWanted();
    dirty = true;
    // The crossfade is never sent as a message: controlsTick applies it under the loading lock.
    // During a drag only the view shows it; the final value is recorded here on a click or a
    // reset, and by mouseUp after a drag.
    if (knob.setting == PartSetting::XFade) {
        // Prepared from the sample files: only once the mouse lets go.
        if (!fromDrag) {
            xfadePart = part;
            xfadeFrames = int(clampSettingValue(PartSetting::XFade, value));
        }
        return;
    }
    if (!same)
        send(m);
}

int EditorView::Impl::knobAt(int x, int y) const
{
    if (layout.knobs.empty() || !layout.knobs.contains(x, y))
        return -1;
    // Cells grow row by row, so the first one reaching past the panel's bottom ends the search;
    // knobs that do not fit cannot be hit.
    for (int k = 0; k < knobCount(page); ++k) {
        const Rect cell = layout.knobCell(k);
        if (cell.bottom() > layout.knobs.bottom())
            break;
        if (cell.contains(x, y))
            return k;
    }
    return -1;
}

bool EditorView::Impl::knobClick(int x, int y, unsigned modifiers, bool /*doubleClick*/)
{
    const int part = selectedPart;
    if (layout.pageButton.contains(x, y)) {
        const Part& p = snapshot.selected;
        // The modulation switch cycles 0, 1, 2, 0 and sets the flag; the other two switch between
        // 0 and 1.
        if (page == kPageTuning)
            send(settingMessage(part, PartSetting::DrumMode, p.DrumMode ? 0 : 1));
        else if (page == kPageModulation)
            send(settingMessage(part, PartSetting::ModOff, (p.ModOff + 1) % 3, FlagChange::Set));
        else
            send(settingMessage(part, PartSetting::NoFilter, p.NoFilter ? 0 : 1));
        return true;
    }
    const int k = knobAt(x, y);
    const KnobControl* knob = knobControl(page, k);
    if (!knob)
        return false; // the page tabs and the panel's empty room
    // A Control click drops any pending value. resetMessage returning false means the loop
    // crossfade, whose reset value is prepared through xfadePart.
    if (modifiers & kModControl) {
        wanted.on = false;
        ControlMessage m;
        if (resetMessage(part, *knob, m)) {
            send(m);
        } else {
            xfadePart = part;
            xfadeFrames = int(knob->resetValue);
        }
        return true;
    }
    // The drag starts from the pointer of the value the view now shows, which can be a pending
    // one.
    const double at = knobPosition(*knob, partSettingValue(snapshot.selected, knob->setting));
    drag = {MouseDrag::Knob, part, knob, at, at, y};
    return true;
}

void EditorView::Impl::toggleMute(int part)
{
    const int mute = snapshot.parts[part].Mute ? 0 : 1;
    // Held keys are released first, so their note-offs reach the engine before the mute. The
    // snapshot is set at once so the row shows the change.
    clearHeldKeys(part);
    send(settingMessage(part, PartSetting::Mute, mute));
    snapshot.parts[part].Mute = mute;
}

bool EditorView::Impl::partListClick(int x, int y, unsigned /*modifiers*/, bool doubleClick)
{
    const EditorLayout& l = layout;
    // Every click inside the panel is taken, even one on the column titles or past the rows.
    if (!l.parts.contains(x, y))
        return false;
    for (int row = 0; row < kPartRows; ++row) {
        if (!l.partRow(row).contains(x, y))
            continue;
        const PartSummary& p = snapshot.parts[row];
        auto in = [&](PartColumn c) { return l.partCell(row, c).contains(x, y); };
        if (in(PartColumn::Mute)) {
            toggleMute(row);
        } else if (in(PartColumn::Solo)) {
            const int solo = p.Solo ? 0 : 1;
            send(settingMessage(row, PartSetting::Solo, solo));
            snapshot.parts[row].Solo = solo;
        } else if (in(PartColumn::Channel)) {
            const Rect c = l.partCell(row, PartColumn::Channel);
            openMenu(channelMenu(p.channel), c.x, c.bottom(), [this, row](int id) {
                // Menu ids are offset, so the channel is id − kChannelMenuFirstId; the output menu
                // works the same way.
                send(settingMessage(row, PartSetting::MidiChannel, id - kChannelMenuFirstId));
            });
        } else if (in(PartColumn::Output)) {
            const Rect c = l.partCell(row, PartColumn::Output);
            Engine* engine = instance.engine();
            // The host's kind and pin labels are fixed when the instance is made.
            const int kind = host ? host->hostKind() : kHostOther;
            const bool pins = engine && engine->perChannelPinLabels;
            openMenu(outputMenu(kind, pins, snapshot.extraOutputs, p.Out), c.x, c.bottom(), [this, row](int id) {
                send(settingMessage(row, PartSetting::Out, id - kOutputMenuFirstId));
            });
        } else if (in(PartColumn::Volume) || in(PartColumn::Pan)) {
            const KnobControl& knob = in(PartColumn::Volume) ? listVolumeKnob() : listPanKnob();
            if (doubleClick) {
                // Back to 0 dB or the centre; a muted part stays muted.
                setKnobValue(row, knob, 0, false);
            } else {
                // The drag starts from the part list's summary, not from the selected part's full
                // settings.
                const double at = knobPosition(knob, knob.setting == PartSetting::VolGain ? p.VolGain : p.Panning);
                drag = {MouseDrag::Knob, row, &knob, at, at, y};
            }
        } else {
            // A click anywhere else in the row selects the part; a double-click also passes
            // kLoadDialogCommand to the owner.
            focus = ViewFocus::Parts;
            selectPart(row);
            if (doubleClick && owner.command)
                owner.command(kLoadDialogCommand);
        }
        dirty = true;
        return true;
    }
    return true;
}

void EditorView::Impl::playKey(int part, int key, int velocity)
{
    send(partNoteMessage(part, key, velocity));
    // heldKeys records which notes are on for each part; releaseKey also clears the Shift latch.
    heldKeys[part][key] = true;
}

void EditorView::Impl::releaseKey(int part, int key)
{
    send(partNoteMessage(part, key, 0));
    heldKeys[part][key] = false;
    latchedKeys[part][key] = false;
}

void EditorView::Impl::clearHeldKeys(int part)
{
    // Sends a note-off for every key the view holds for the part and forgets the mouse key if it
    // belonged to that part.
    for (int k = 0; k < 128; ++k)
        if (heldKeys[part][k])
            releaseKey(part, k);
    if (mouseKeyPart == part)
        mouseKey = -1;
}

bool EditorView::Impl::keyboardClick(int x, int y, unsigned modifiers)
{
    const int key = keyAt(layout, x, y);
    // A click on the zone strip is taken without playing a note.
    if (key < 0)
        return layout.keyboard.contains(x, y);
    const int part = selectedPart;
    if (heldKeys[part][key]) {
        // A held key is let go by a click rather than played again.
        releaseKey(part, key);
        dirty = true;
        return true;
    }
    // Deeper on the key is louder: 140 over the length of the key.
    const Rect r = keyRect(layout, key);
    const int length = std::max(1, isBlackKey(key) ? r.h : layout.keys.h);
    // Example: keys 60 pixels tall, white key clicked at y 30 gives 30 × 140 / 60 = 70; near the
    // bottom the value exceeds 127 and is clamped, and at the top it rises to 1.
    const int velocity = std::clamp((y - layout.keys.y) * 140 / length, 1, 127);
    playKey(part, key, velocity);
    // With Shift the key stays down after the button comes up.
    latchedKeys[part][key] = (modifiers & kModShift) != 0;
    mouseKey = key;
    mouseKeyPart = part;
    // Clearing the drag drops any knob fields left over from an earlier drag.
    drag = {};
    drag.kind = MouseDrag::Keyboard;
    drag.part = part;
    dirty = true;
    return true;
}

bool EditorView::Impl::headerClick(int x, int y, unsigned modifiers)
{
    const EditorLayout& l = layout;
    const bool meter = l.levelMeter.contains(x, y) || l.cpuMeter.contains(x, y);
    // Control+Shift on either meter starts the test-note generator, or stops it with note-offs for
    // what it holds.
    if (meter && (modifiers & kModControl) && (modifiers & kModShift)) {
        if (testNotes.running)
            stopTestNotes();
        else
            testNotes.running = true;
        dirty = true;
        return true;
    }
    if (l.qualityText.contains(x, y)) {
        // Normal, Medium, High, and round again.
        const int q = qualityWanted >= 0 ? qualityWanted : snapshot.quality;
        // The next click cycles from qualityWanted, the value just chosen, rather than from a
        // snapshot that may not yet show it.
        const int next = q == 0 ? 2 : q == 2 ? 1 : 0;
        ControlMessage m;
        m.kind = ControlKind::Quality;
        m.value = float(next);
        send(m);
        qualityWanted = next;
        snapshot.quality = next;
        return true;
    }
    return false;
}

// Input goes to the first that applies: an open dialog, an open menu, a knob drag, a keyboard
// drag.
void EditorView::Impl::mouseMove(int x, int y, unsigned modifiers)
{
    if (dialog) {
        dialog->mouseMove(x, y);
        dirty = true;
        return;
    }
    if (menu.isOpen()) {
        const int item = menu.itemAt(x, y);
        if (item != menu.highlighted()) {
            menu.highlight(item);
            dirty = true;
        }
        return;
    }
    if (drag.kind == MouseDrag::Knob && drag.knob) {
        // rise is measured from where the drag began, so each move is computed afresh from the
        // start position; the value is sent only when the position changes.
        const double at = dragPosition(*drag.knob, drag.startPosition, drag.startY - y, (modifiers & kModShift) != 0);
        if (at != drag.position) {
            drag.position = at;
            setKnobValue(drag.part, *drag.knob, knobValue(*drag.knob, at), true);
        }
        return;
    }
    if (drag.kind == MouseDrag::Keyboard) {
        const int key = keyAt(layout, x, y);
        if (key < 0 || key == mouseKey)
            return;
        // Sliding to another key releases the previous one unless Shift latched it.
        if (mouseKey >= 0 && !latchedKeys[mouseKeyPart][mouseKey])
            releaseKey(mouseKeyPart, mouseKey);
        const Rect r = keyRect(layout, key);
        const int length = std::max(1, isBlackKey(key) ? r.h : layout.keys.h);
        playKey(drag.part, key, std::clamp((y - layout.keys.y) * 140 / length, 1, 127));
        latchedKeys[drag.part][key] = (modifiers & kModShift) != 0;
        mouseKey = key;
        mouseKeyPart = drag.part;
        dirty = true;
    }
}

void EditorView::Impl::mouseUp(int /*x*/, int /*y*/, int button, unsigned /*modifiers*/)
{
    // Only the first button ends drags.
    if (button != 1)
        return;
    if (dialog) {
        dialogInput([](Dialog& d) {
            d.mouseUp();
            return d.closed();
        });
        return;
    }
    if (drag.kind == MouseDrag::Knob && drag.knob) {
        if (drag.knob->setting == PartSetting::XFade && wanted.on) {
            xfadePart = drag.part;
            xfadeFrames = int(clampSettingValue(PartSetting::XFade, wanted.message.value));
        }
        // settleWanted skips pending values during a knob drag, so the countdown starts from
        // release.
        wanted.ticksLeft = kWantedTicks;
    }
    if (drag.kind == MouseDrag::Keyboard && mouseKey >= 0) {
        if (!latchedKeys[mouseKeyPart][mouseKey])
            releaseKey(mouseKeyPart, mouseKey);
        mouseKey = -1;
    }
    drag = {};
    dirty = true;
}

void EditorView::Impl::testNotesTick(double elapsedMs)
{
    if (!testNotes.running)
        return;
    // Elapsed time accumulates: with 50 ms per tick, one tick plays two notes and keeps 10 ms, and
    // the next plays three.
    testNotes.dueMs += elapsedMs;
    auto& rnd = testNotes.random;
    while (testNotes.dueMs >= kTestNoteMs) {
        testNotes.dueMs -= kTestNoteMs;
        if (testNotes.held.size() >= kTestNotesHeld) {
            const size_t i = rnd() % testNotes.held.size();
            const auto [channel, key] = testNotes.held[i];
            // The note-off (0x80) and note-on (0x90) status bytes carry the channel in their low
            // four bits.
            send(midiMessage(0x80 | channel, key, 0));
            testNotes.held.erase(testNotes.held.begin() + long(i));
        }
        const int channel = int(rnd() % 16), key = int(rnd() % 127), velocity = int(rnd() % 127);
        send(midiMessage(0x90 | channel, key, velocity));
        testNotes.held.push_back({channel, key});
    }
}

void EditorView::Impl::stopTestNotes()
{
    for (const auto& [channel, key] : testNotes.held)
        send(midiMessage(0x80 | channel, key, 0));
    // The reset clears the held list and sets running back to false.
    testNotes = {};
}

void EditorView::Impl::controlsTick()
{
    Engine* engine = instance.engine();
    if (!engine)
        return;
    // No block took what waited since the last ticks (suspended, no device
    // running): apply it with the hand-over held so settings never hang in
    // the queue. Looked at before this tick sends anything.
    if (instance.controls().empty()) {
        undrained = 0;
    } else if (++undrained >= kUndrainedTicks) {
        // The counter resets only when the held apply succeeds; otherwise it is tried again on the
        // next tick.
        if (instance.applyControlsHeld())
            undrained = 0;
        snapshotSoon = true;
    }
    testNotesTick(kTickMs);
    sender.flush();
    // If the loading lock is busy, xfadePart stays set and the next tick tries again.
    if (xfadePart >= 0 && engine->handover.tryLockLoading()) {
        engine->setXFade(xfadePart, xfadeFrames);
        engine->handover.unlockLoading();
        xfadePart = -1;
        snapshotSoon = true;
    }

    instance.setMeasureLoad(settings.ShowCPU != 0 && !settings.HideGUI);
    instance.setMeasureLevels(settings.ShowMeter != 0 && !settings.HideGUI);
    BlockSummary& summary = instance.summary();
    const int voices = snapshot.voices;
    const float cpu = snapshot.cpu;
    bool sounding[128], parts[kMidiParts];
    std::copy(std::begin(snapshot.sounding), std::end(snapshot.sounding), sounding);
    std::copy(std::begin(snapshot.partSounding), std::end(snapshot.partSounding), parts);
    readBlockSummary(summary, selectedPart, snapshot);
    // The CPU load is compared in steps of 1/64, so small changes do not cause a redraw.
    if (voices != snapshot.voices || int(cpu * 64) != int(snapshot.cpu * 64) ||
        !std::equal(std::begin(sounding), std::end(sounding), std::begin(snapshot.sounding)) ||
        !std::equal(std::begin(parts), std::end(parts), std::begin(snapshot.partSounding)))
        dirty = true;
    if (settings.ShowMeter) {
        float peak[2] = {};
        for (int c = 0; c < kRenderOutputs; ++c)
            peak[c & 1] = std::max(peak[c & 1], summary.peaks[c].exchange(0, std::memory_order_relaxed));
        for (int side = 0; side < 2; ++side) {
            // 60 dB across the meter; falls back slowly.
            const double dB = peak[side] > 0 ? 20 * std::log10(double(peak[side])) : -120;
            // For example, a peak of 0.1 is −20 dB, which shows at 40/60 ≈ 0.67. Falling 0.05 per
            // tick, a full meter empties in 20 ticks.
            const float at = float(std::clamp((dB + 60) / 60, 0.0, 1.0));
            const float shown = std::max(at, levelShown[side] - 0.05f);
            // A redraw is requested only when the shown level moves by more than 0.004.
            if (std::fabs(shown - levelShown[side]) > 0.004f)
                dirty = true;
            levelShown[side] = std::max(0.0f, shown);
        }
    }
}

} // namespace tv
