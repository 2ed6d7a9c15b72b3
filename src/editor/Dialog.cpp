/*
 * Builds modal panels from a flat list of controls and runs them: labels, check boxes, radio
 * groups, number and text fields, sliders, buttons, lists and drop-down choices. Each builder
 * fills a DialogControl and hands it to add(), whose returned index is how callers read values,
 * set focus or link one control's enabling to another's value. Keys and mouse events move focus,
 * change values and call the owner's onChange, onButton, onOpen, onDropDown and onKey hooks.
 * press() decides when the panel closes and keeps the pressed button's id as the result. draw()
 * paints the whole panel from that state with cairo, placed by place() and offset below the title
 * bar.
 */
#include "editor/Dialog.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "editor/EditorViewImpl.h"
#include "editor/Fonts.h"
#include "editor/Skin.h"

namespace tv {

namespace {

// Formats a slider's value for display; an empty format shows nothing. A format with "%." or "%f"
// gets the double, any other gets it rounded to int, so "%d %%" with 63.6 shows "64 %".
std::string formatted(const std::string& format, double value)
{
    if (format.empty())
        return {};
    char text[96];
    if (format.find("%.") != std::string::npos || format.find("%f") != std::string::npos)
        std::snprintf(text, sizeof text, format.c_str(), value);
    else
        std::snprintf(text, sizeof text, format.c_str(), int(std::lround(value)));
    return text;
}

// Whole numbers below 1e12 print without a decimal point (5.0 gives "5"); anything else uses %g
// (2.5 gives "2.5").
std::string numberText(double v)
{
    char text[48];
    if (v == std::floor(v) && std::fabs(v) < 1e12)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A third of the row goes to the label and 70 px to the value text when there are any, less 12 px
// of margins. For example, a 300 px row with both gives a track starting 106 px in and 118 px
// wide.
Rect sliderTrack(const DialogControl& c, const Rect& r)
{
    const int labelWidth = c.label.empty() ? 0 : r.w / 3;
    const int valueWidth = c.format.empty() ? 0 : 70;
    return {r.x + labelWidth + 6, r.y, r.w - labelWidth - valueWidth - 12, r.h};
}

} // namespace

Dialog::Dialog(std::string title, int width, int height) : title_(std::move(title)), width_(width), height_(height)
{
    // The rect stays at the origin until place() centres it; its height includes the title bar.
    rect_ = {0, 0, width_, height_ + kTitleHeight};
}

int Dialog::add(DialogControl c)
{
    controls_.push_back(std::move(c));
    const int index = int(controls_.size()) - 1;
    // The first focusable control added takes the focus. focusable() reads the enabledBy control
    // at once, so that index must name a control already added.
    if (focus_ < 0 && focusable(index))
        focus_ = index;
    return index;
}

int Dialog::label(const std::string& text, Rect r)
{
    DialogControl c;
    c.label = text;
    c.rect = r;
    return add(c);
}

int Dialog::check(const std::string& text, Rect r, bool on)
{
    DialogControl c;
    c.kind = DialogControlKind::Check;
    c.label = text;
    c.rect = r;
    c.value = on ? 1 : 0;
    return add(c);
}

int Dialog::number(Rect r, double value, double min, double max, int enabledBy)
{
    DialogControl c;
    c.kind = DialogControlKind::Number;
    c.rect = r;
    c.min = min;
    c.max = max;
    // The value is clamped into range and the shown text is taken from it; value() later reads the
    // text rather than this field.
    c.value = std::clamp(value, min, max);
    c.text = numberText(c.value);
    c.enabledBy = enabledBy;
    return add(c);
}

int Dialog::text(Rect r, const std::string& value)
{
    DialogControl c;
    c.kind = DialogControlKind::Text;
    c.rect = r;
    c.text = value;
    return add(c);
}

int Dialog::slider(const std::string& text, Rect r, double value, double min, double max, int tick,
                   const std::string& format)
{
    DialogControl c;
    c.kind = DialogControlKind::Slider;
    c.label = text;
    c.rect = r;
    c.min = min;
    c.max = max;
    c.value = std::clamp(value, min, max);
    c.tick = tick;
    c.format = format;
    return add(c);
}

int Dialog::radio(const std::string& text, Rect r, int group, bool on, int enabledBy)
{
    DialogControl c;
    c.kind = DialogControlKind::Radio;
    c.label = text;
    c.rect = r;
    c.group = group;
    c.value = on ? 1 : 0;
    c.enabledBy = enabledBy;
    return add(c);
}

int Dialog::button(const std::string& text, Rect r, int id)
{
    DialogControl c;
    c.kind = DialogControlKind::Button;
    c.label = text;
    c.rect = r;
    c.id = id;
    return add(c);
}

int Dialog::list(Rect r, std::vector<std::string> items, int selection)
{
    DialogControl c;
    c.kind = DialogControlKind::List;
    c.rect = r;
    c.items = std::move(items);
    // An empty list selects -1; otherwise the selection is clamped into -1 .. size-1.
    c.value = c.items.empty() ? -1 : std::clamp(selection, -1, int(c.items.size()) - 1);
    return add(c);
}

int Dialog::choice(Rect r, std::vector<std::string> items, int selection)
{
    DialogControl c;
    c.kind = DialogControlKind::Choice;
    c.rect = r;
    c.items = std::move(items);
    // A choice out of range is not clamped but becomes -1, which draw() shows as "---".
    c.value = selection >= 0 && selection < int(c.items.size()) ? selection : -1;
    return add(c);
}

void Dialog::buttonsAtBottom(const std::vector<std::pair<std::string, int>>& buttons)
{
    // Added in reading order, so Tab and Enter meet the first one first.
    int x = width_ - 10 - int(buttons.size()) * 82 + 6;
    // The buttons are 76 px wide on an 82 px pitch and right-aligned, ending 10 px from the edge.
    // For a 400 px panel with two buttons, x starts at 232, so the second one spans 314..390.
    for (const auto& [text, id] : buttons) {
        button(text, {x, height_ - 32, 76, 22}, id);
        x += 82;
    }
}

// Matches on the label, so the first control with that exact text wins; -1 when none has it.
int Dialog::find(const std::string& text) const
{
    for (int i = 0; i < controlCount(); ++i)
        if (controls_[size_t(i)].label == text)
            return i;
    return -1;
}

int Dialog::findButton(int id) const
{
    for (int i = 0; i < controlCount(); ++i)
        if (controls_[size_t(i)].kind == DialogControlKind::Button && controls_[size_t(i)].id == id)
            return i;
    return -1;
}

double Dialog::value(int index) const
{
    if (index < 0 || index >= controlCount())
        return 0;
    const DialogControl& c = controls_[size_t(index)];
    if (c.kind == DialogControlKind::Number) {
        // What is typed counts, clamped as OK would clamp it.
        char* end = nullptr;
        // Text such as "12x" still yields 12, clamped into range. Text with no leading number,
        // such as "-" or an empty field, falls back to the stored value.
        const double v = std::strtod(c.text.c_str(), &end);
        if (end == c.text.c_str())
            return c.value;
        return std::clamp(v, c.min, c.max);
    }
    return c.value;
}

// Returns the position of the chosen button among its group's radios in the order they were added,
// not its control index; -1 when none is on.
int Dialog::radioChoice(int group) const
{
    int n = 0;
    for (const DialogControl& c : controls_) {
        if (c.kind != DialogControlKind::Radio || c.group != group)
            continue;
        if (c.value != 0)
            return n;
        ++n;
    }
    return -1;
}

void Dialog::setValue(int index, double v)
{
    DialogControl& c = controls_[size_t(index)];
    // Numbers and sliders are clamped and their text rewritten. A radio ignores v and becomes the
    // group's chosen one. Any other kind stores v as given.
    if (c.kind == DialogControlKind::Number || c.kind == DialogControlKind::Slider) {
        c.value = std::clamp(v, c.min, c.max);
        c.text = numberText(c.value);
    } else if (c.kind == DialogControlKind::Radio) {
        chooseRadio(index);
    } else {
        c.value = v;
    }
}

bool Dialog::enabled(int index) const
{
    const DialogControl& c = controls_[size_t(index)];
    // The control's own disabled flag wins. Otherwise it is enabled only while the control it
    // depends on (a check or radio) has a nonzero value.
    if (c.disabled)
        return false;
    return c.enabledBy < 0 || controls_[size_t(c.enabledBy)].value != 0;
}

bool Dialog::focusable(int index) const
{
    const DialogControl& c = controls_[size_t(index)];
    return c.kind != DialogControlKind::Label && enabled(index);
}

void Dialog::place(int windowWidth, int windowHeight)
{
    const int h = height_ + kTitleHeight;
    // Centres the panel in the window; when the window is smaller than the panel, the panel is
    // pinned to the top-left corner instead of going off screen.
    rect_ = {std::max(0, (windowWidth - width_) / 2), std::max(0, (windowHeight - h) / 2), width_, h};
}

Rect Dialog::controlRect(int index) const
{
    const Rect& r = controls_[size_t(index)].rect;
    // Control rects are relative to the panel body below the title bar; this gives window
    // coordinates.
    return {rect_.x + r.x, rect_.y + kTitleHeight + r.y, r.w, r.h};
}

Rect Dialog::scrollBarRect(int index) const
{
    const DialogControl& c = controls_[size_t(index)];
    // A list whose items all fit has no scroll bar, and the empty rect it gets leaves no bar width
    // to reserve when drawing.
    if (c.kind != DialogControlKind::List || int(c.items.size()) <= visibleRows(c))
        return {};
    const Rect r = controlRect(index);
    return {r.right() - 1 - kScrollBarWidth, r.y + 1, kScrollBarWidth, r.h - 2};
}

void Dialog::scrollTo(int index, int y)
{
    // The thumb's middle follows the pointer.
    DialogControl& c = controls_[size_t(index)];
    const Rect bar = scrollBarRect(index);
    const int rows = visibleRows(c), n = int(c.items.size());
    if (bar.h <= 0 || n <= rows)
        return;
    const double at = std::clamp(double(y - bar.y) / bar.h, 0.0, 1.0);
    // For 50 items with 10 visible, a click 30% down the bar gives 15 - 5 = 10 as the first row,
    // clamped to 0..40.
    c.first = std::clamp(int(std::lround(at * n - rows / 2.0)), 0, n - rows);
}

bool Dialog::typeAhead(int index, char32_t ch)
{
    // The first row starting with what was typed, as file managers find
    // names; a letter that matches nothing more starts a new search.
    DialogControl& c = controls_[size_t(index)];
    const auto lower = [](char x) { return char(std::tolower(static_cast<unsigned char>(x))); };
    const auto find = [&](const std::string& prefix) {
        for (size_t i = 0; i < c.items.size(); ++i) {
            const std::string& item = c.items[i];
            if (item.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), item.begin(),
                           [&](char a, char b) { return lower(a) == lower(b); }))
                return int(i);
        }
        return -1;
    };
    const std::string letter(1, char(ch));
    // With items "Bass", "Brass" and "Cello", typing b selects Bass, then r extends the prefix to
    // "br" and selects Brass. Then c finds no "brc", so the search restarts at "c" and selects
    // Cello.
    int row = find(typedAhead_ + letter);
    if (row >= 0) {
        typedAhead_ += letter;
    } else {
        row = find(letter);
        typedAhead_ = row >= 0 ? letter : std::string();
    }
    if (row < 0)
        return false;
    c.value = row;
    const int rows = visibleRows(c);
    // Scrolls just enough that the chosen row is inside the visible window.
    c.first = std::clamp(c.first, row - rows + 1, row);
    changed(index);
    return true;
}

void Dialog::setFocus(int index)
{
    // The type-ahead prefix belongs to one list, so it is dropped when the focus moves.
    if (focus_ != index)
        typedAhead_.clear();
    // A number field being left is committed even when the new index cannot take the focus.
    if (focus_ >= 0 && focus_ < controlCount() && focus_ != index)
        commitText(focus_);
    if (index >= 0 && index < controlCount() && focusable(index))
        focus_ = index;
}

void Dialog::moveFocus(int direction)
{
    const int n = controlCount();
    int i = focus_;
    for (int tries = 0; tries < n; ++tries) {
        // With nothing focused it starts from the first or last control. It wraps around and gives
        // up after one full round, so a panel with nothing focusable leaves the focus as it was.
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (focusable(i)) {
            setFocus(i);
            return;
        }
    }
}

void Dialog::commitText(int index)
{
    DialogControl& c = controls_[size_t(index)];
    if (c.kind != DialogControlKind::Number)
        return;
    // Normalises what was typed: "007" becomes 7 and is shown as "7", and out-of-range input is
    // clamped.
    c.value = value(index);
    c.text = numberText(c.value);
}

void Dialog::changed(int index)
{
    if (onChange)
        onChange(*this, index);
}

void Dialog::chooseRadio(int index)
{
    const int group = controls_[size_t(index)].group;
    for (DialogControl& c : controls_)
        if (c.kind == DialogControlKind::Radio && c.group == group)
            c.value = 0;
    controls_[size_t(index)].value = 1;
}

int Dialog::visibleRows(const DialogControl& c) const
{
    return std::max(1, (c.rect.h - 2) / kListRowHeight);
}

bool Dialog::press(int id)
{
    // A number being typed into is committed first, so onButton reads the typed value.
    if (focus_ >= 0)
        commitText(focus_);
    // onButton returns false to keep the panel open; without a handler, any button closes it.
    const bool close = onButton ? onButton(*this, id) : true;
    if (close) {
        closed_ = true;
        result_ = id;
    }
    return close;
}

void Dialog::dropDown(int index)
{
    if (!onDropDown)
        return;
    // onDropDown returns the chosen item or a negative number to leave the choice as it was; only
    // a valid index changes it and calls onChange.
    const int chosen = onDropDown(*this, index);
    DialogControl& c = controls_[size_t(index)];
    if (chosen >= 0 && chosen < int(c.items.size())) {
        c.value = chosen;
        changed(index);
    }
}

void Dialog::sliderTo(int index, int x)
{
    DialogControl& c = controls_[size_t(index)];
    const Rect track = sliderTrack(c, controlRect(index));
    const double at = std::clamp(double(x - track.x) / std::max(1, track.w), 0.0, 1.0);
    // Values are rounded to whole numbers. With a track at x 106 and 118 px wide, min 0 and max
    // 100, a pointer at 165 gives 50. No onChange is sent here; mouseUp sends it.
    c.value = std::round(c.min + at * (c.max - c.min));
}

bool Dialog::key(EditorKey k, unsigned modifiers, char32_t ch)
{
    DialogControl* c = focus_ >= 0 ? &controls_[size_t(focus_)] : nullptr;
    // The owner's onKey sees the key first when a control has the focus. If it handles the key,
    // the return value only reports whether that closed the panel.
    if (c && onKey && k != EditorKey::None && onKey(*this, focus_, k))
        return closed_;
    if (k != EditorKey::None)
        typedAhead_.clear();
    switch (k) {
    case EditorKey::Escape:
        return press(kDialogCancel);
    case EditorKey::Tab:
        moveFocus((modifiers & kModShift) ? -1 : 1);
        return false;
    case EditorKey::Enter:
        if (c && c->kind == DialogControlKind::Button)
            return press(c->id);
        if (c && c->kind == DialogControlKind::List && onOpen) {
            onOpen(*this, focus_);
            return closed_;
        }
        // The panel's default: OK or Yes when it has one, else its first button.
        if (findButton(kDialogOk) >= 0)
            return press(kDialogOk);
        if (findButton(kDialogYes) >= 0)
            return press(kDialogYes);
        for (const DialogControl& b : controls_)
            if (b.kind == DialogControlKind::Button)
                return press(b.id);
        // With no buttons at all, Enter still presses OK, which closes the panel unless onButton
        // refuses.
        return press(kDialogOk);
    default: break;
    }
    if (!c)
        return false;
    // Left and Down decrease, Right and Up increase, and the page keys move by 10. Lists use their
    // own row steps below instead.
    const int step = (k == EditorKey::Left || k == EditorKey::Down) ? -1
                   : (k == EditorKey::Right || k == EditorKey::Up) ? 1
                   : k == EditorKey::PageDown ? -10 : k == EditorKey::PageUp ? 10 : 0;
    switch (c->kind) {
    case DialogControlKind::Check:
        if (ch == U' ') {
            c->value = c->value ? 0 : 1;
            changed(focus_);
        }
        break;
    case DialogControlKind::Slider:
        if (step) {
            c->value = std::clamp(c->value + step, c->min, c->max);
            changed(focus_);
        }
        break;
    case DialogControlKind::Radio:
        if (ch == U' ') {
            chooseRadio(focus_);
            changed(focus_);
        } else if (step) {
            // Within the group, as radio buttons go.
            for (int i = focus_ + (step > 0 ? 1 : -1); i >= 0 && i < controlCount(); i += step > 0 ? 1 : -1) {
                // Arrows move to the next enabled radio of the same group in the order they were
                // added, stopping at the ends without wrapping.
                if (controls_[size_t(i)].kind == DialogControlKind::Radio &&
                    controls_[size_t(i)].group == c->group && enabled(i)) {
                    chooseRadio(i);
                    focus_ = i;
                    changed(i);
                    break;
                }
            }
        }
        break;
    case DialogControlKind::Number:
    case DialogControlKind::Text:
        if (k == EditorKey::Backspace) {
            if (!c->text.empty())
                c->text.pop_back();
        } else if (c->kind == DialogControlKind::Number && (k == EditorKey::Up || k == EditorKey::Down)) {
            // Up and Down step the parsed value by one; setValue clamps it and rewrites the text.
            setValue(focus_, value(focus_) + step);
        } else if (ch >= 32 && ch < 127) {
            // Number fields take only digits, '.' and '-'; text fields take any printable ASCII
            // character.
            const bool numeric = (ch >= U'0' && ch <= U'9') || ch == U'.' || ch == U'-';
            if (c->kind == DialogControlKind::Text || numeric)
                c->text += char(ch);
        } else if (ch >= 128 && c->kind == DialogControlKind::Text) {
            // UTF-8 of the typed character.
            char buf[4];
            int n = 0;
            // Encodes the character as UTF-8 in two to four bytes, for example U+00E9 becomes 0xC3
            // 0xA9.
            if (ch < 0x800) {
                buf[n++] = char(0xC0 | (ch >> 6));
            } else if (ch < 0x10000) {
                buf[n++] = char(0xE0 | (ch >> 12));
                buf[n++] = char(0x80 | ((ch >> 6) & 0x3F));
            } else {
                buf[n++] = char(0xF0 | (ch >> 18));
                buf[n++] = char(0x80 | ((ch >> 12) & 0x3F));
                buf[n++] = char(0x80 | ((ch >> 6) & 0x3F));
            }
            buf[n++] = char(0x80 | (ch & 0x3F));
            c->text.append(buf, size_t(n));
        }
        break;
    case DialogControlKind::List: {
        const int n = int(c->items.size());
        if (n == 0)
            break;
        // Home and End move by the whole count, which the clamp below turns into the first or last
        // row; page keys move by the visible row count.
        int d = k == EditorKey::Up ? -1 : k == EditorKey::Down ? 1 : k == EditorKey::PageUp ? -visibleRows(*c)
              : k == EditorKey::PageDown ? visibleRows(*c) : k == EditorKey::Home ? -n : k == EditorKey::End ? n : 0;
        if (d) {
            c->value = std::clamp(int(c->value) + d, 0, n - 1);
            const int rows = visibleRows(*c);
            c->first = std::clamp(c->first, int(c->value) - rows + 1, int(c->value));
            changed(focus_);
        } else if (k == EditorKey::None && ch > 32 && ch < 127) {
            typeAhead(focus_, ch);
        }
        break;
    }
    case DialogControlKind::Button:
        if (ch == U' ')
            return press(c->id);
        break;
    case DialogControlKind::Choice:
        if (ch == U' ') {
            dropDown(focus_);
        } else if ((k == EditorKey::Up || k == EditorKey::Down) && !c->items.empty()) {
            // Down is the next item, as in the list the arrow opens.
            const int next = int(c->value) + (k == EditorKey::Down ? 1 : -1);
            c->value = std::clamp(next, 0, int(c->items.size()) - 1);
            changed(focus_);
        }
        break;
    case DialogControlKind::Label: break;
    }
    return false;
}

bool Dialog::mouseDown(int x, int y, bool doubleClick)
{
    pointerX_ = x;
    pointerY_ = y;
    // The first control in the order added that holds the point and can take the focus gets the
    // click; labels and disabled controls let it through to later ones.
    for (int i = 0; i < controlCount(); ++i) {
        const Rect r = controlRect(i);
        if (!r.contains(x, y) || !focusable(i))
            continue;
        setFocus(i);
        if (scrollBarRect(i).contains(x, y)) {
            // A press on the scroll bar starts a drag that mouseMove continues until mouseUp.
            scrolling_ = i;
            scrollTo(i, y);
            return false;
        }
        DialogControl& c = controls_[size_t(i)];
        switch (c.kind) {
        case DialogControlKind::Check:
            c.value = c.value ? 0 : 1;
            changed(i);
            break;
        case DialogControlKind::Radio:
            chooseRadio(i);
            changed(i);
            break;
        case DialogControlKind::Slider:
            dragging_ = i;
            sliderTo(i, x);
            break;
        case DialogControlKind::Button:
            return press(c.id);
        case DialogControlKind::Choice:
            dropDown(i);
            return closed_;
        case DialogControlKind::List: {
            // The row is found from the offset below the list's 1 px frame plus the first visible
            // row; clicks below the last item select nothing.
            const int row = c.first + (y - r.y - 1) / kListRowHeight;
            if (row >= 0 && row < int(c.items.size())) {
                c.value = row;
                changed(i);
                if (doubleClick && onOpen) {
                    onOpen(*this, i);
                    return closed_;
                }
            }
            break;
        }
        default: break;
        }
        return false;
    }
    return false;
}

void Dialog::mouseMove(int x, int y)
{
    // The pointer is remembered so that wheel() can find the list under it.
    pointerX_ = x;
    pointerY_ = y;
    if (dragging_ >= 0)
        sliderTo(dragging_, x);
    if (scrolling_ >= 0)
        scrollTo(scrolling_, y);
}

void Dialog::mouseUp()
{
    scrolling_ = -1;
    // Sliders apply when let go, as the colours do.
    if (dragging_ >= 0) {
        const int i = dragging_;
        dragging_ = -1;
        // A slider drag reports one change on release, while each keyboard step reports its own.
        changed(i);
    }
}

void Dialog::wheel(int notches)
{
    // The list under the pointer, else the focused one, else the panel's
    // first: the wheel works before anything was clicked.
    int target = -1;
    for (int i = 0; i < controlCount() && target < 0; ++i)
        if (controls_[size_t(i)].kind == DialogControlKind::List && controlRect(i).contains(pointerX_, pointerY_))
            target = i;
    if (target < 0 && focus_ >= 0 && controls_[size_t(focus_)].kind == DialogControlKind::List)
        target = focus_;
    for (int i = 0; i < controlCount() && target < 0; ++i)
        if (controls_[size_t(i)].kind == DialogControlKind::List)
            target = i;
    if (target < 0)
        return;
    DialogControl& c = controls_[size_t(target)];
    const int rows = visibleRows(c);
    // Each notch scrolls three rows, with positive notches moving towards the top; the clamp keeps
    // the last page full and gives 0 when the items all fit.
    c.first = std::clamp(c.first - notches * 3, 0, std::max(0, int(c.items.size()) - rows));
}

void Dialog::draw(cairo_t* cr, const Skin& skin, const Fonts& fonts) const
{
    cairo_save(cr);
    const Rect& p = rect_;
    // A 40% black drop shadow offset by 4 px, then the background, the title band and a 1 px
    // frame.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    cairo_rectangle(cr, p.x + 4, p.y + 4, p.w, p.h);
    cairo_fill(cr);
    skin.fillBackground(cr, SkinPiece::BackInfo, p);
    skin.setSource(cr, SkinColor::Accent, 0.9);
    cairo_rectangle(cr, p.x, p.y, p.w, kTitleHeight);
    cairo_fill(cr);
    skin.setSource(cr, SkinColor::Frame);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, p.x + 0.5, p.y + 0.5, p.w - 1, p.h - 1);
    cairo_stroke(cr);
    fonts.use(cr, FontRole::Label);
    skin.setSource(cr, SkinColor::TextSelected);
    drawText(cr, title_, {p.x + 8, p.y, p.w - 16, kTitleHeight});

    for (int i = 0; i < controlCount(); ++i) {
        const DialogControl& c = controls_[size_t(i)];
        const Rect r = controlRect(i);
        const bool on = enabled(i);
        const bool focused = i == focus_;
        // Disabled controls are drawn at 45% opacity.
        const double alpha = on ? 1.0 : 0.45;
        auto box = [&](const Rect& b, bool fill) {
            if (fill) {
                cairo_set_source_rgba(cr, 1, 1, 1, on ? 0.9 : 0.4);
                cairo_rectangle(cr, b.x, b.y, b.w, b.h);
                cairo_fill(cr);
            }
            skin.setSource(cr, focused ? SkinColor::Accent : SkinColor::Frame, alpha);
            cairo_set_line_width(cr, focused ? 2 : 1);
            cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
            cairo_stroke(cr);
        };
        switch (c.kind) {
        case DialogControlKind::Label:
            skin.setSource(cr, SkinColor::Text, alpha);
            drawText(cr, c.label, r);
            break;
        case DialogControlKind::Check:
            // Filter boxes are drawn as filled tiles whose colour and text colour show whether
            // they are on, instead of a box with a tick.
            if (c.filterBox) {
                if (c.value != 0)
                    cairo_set_source_rgb(cr, 192 / 255.0, 0, 0);
                else
                    cairo_set_source_rgb(cr, 192 / 255.0, 192 / 255.0, 64 / 255.0);
                cairo_rectangle(cr, r.x, r.y, r.w, r.h);
                cairo_fill(cr);
                if (focused) {
                    cairo_set_source_rgb(cr, 1, 1, 1);
                    cairo_set_line_width(cr, 1);
                    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
                    cairo_stroke(cr);
                }
                if (c.value != 0)
                    cairo_set_source_rgb(cr, 1, 1, 1);
                else
                    cairo_set_source_rgb(cr, 0, 0, 0);
                // Many boxes in a small window: smaller names rather than cut ones.
                drawText(cr, c.label, {r.x + 3, r.y, r.w - 6, r.h}, Align::Left, 0.55);
                break;
            }
            [[fallthrough]];
        case DialogControlKind::Radio: {
            const Rect b{r.x, r.y + (r.h - 13) / 2, 13, 13};
            box(b, true);
            if (c.value != 0) {
                cairo_set_source_rgba(cr, 0, 0, 0, alpha);
                if (c.kind == DialogControlKind::Check) {
                    cairo_set_line_width(cr, 2);
                    cairo_move_to(cr, b.x + 3, b.y + 7);
                    cairo_line_to(cr, b.x + 6, b.y + 10);
                    cairo_line_to(cr, b.x + 10, b.y + 3);
                    cairo_stroke(cr);
                } else {
                    cairo_arc(cr, b.x + 6.5, b.y + 6.5, 3.5, 0, 2 * M_PI);
                    cairo_fill(cr);
                }
            }
            skin.setSource(cr, SkinColor::Text, alpha);
            drawText(cr, c.label, {r.x + 18, r.y, r.w - 18, r.h});
            break;
        }
        case DialogControlKind::Number:
        case DialogControlKind::Text: {
            box(r, true);
            cairo_set_source_rgba(cr, 0, 0, 0, alpha);
            std::string shown = c.text;
            if (focused)
                shown += "|";
            drawText(cr, shown, {r.x + 3, r.y, r.w - 6, r.h},
                     c.kind == DialogControlKind::Number ? Align::Right : Align::Left);
            break;
        }
        case DialogControlKind::Slider: {
            skin.setSource(cr, SkinColor::Text, alpha);
            drawText(cr, c.label, {r.x, r.y, r.w / 3, r.h});
            const Rect track = sliderTrack(c, r);
            skin.setSource(cr, SkinColor::Frame, alpha);
            cairo_rectangle(cr, track.x, track.y + track.h / 2 - 1, track.w, 3);
            cairo_fill(cr);
            if (c.tick > 0 && c.max > c.min) {
                // Ticks run from min every tick up to max; the 1e-9 keeps the last tick at max
                // from being lost to rounding.
                for (double t = c.min; t <= c.max + 1e-9; t += c.tick) {
                    const double tx = track.x + (t - c.min) / (c.max - c.min) * track.w;
                    cairo_rectangle(cr, std::floor(tx), track.bottom() - 4, 1, 4);
                }
                cairo_fill(cr);
            }
            const double at = c.max > c.min ? (c.value - c.min) / (c.max - c.min) : 0;
            const double kx = track.x + at * track.w;
            skin.setSource(cr, focused ? SkinColor::Accent : SkinColor::FrameLight, alpha);
            cairo_rectangle(cr, kx - 4, track.y + 2, 8, track.h - 6);
            cairo_fill(cr);
            skin.setSource(cr, SkinColor::Text, alpha);
            drawText(cr, formatted(c.format, c.value), {track.right() + 8, r.y, 64, r.h});
            break;
        }
        case DialogControlKind::Button:
            skin.setSource(cr, SkinColor::FrameLight, focused ? 0.9 : 0.5);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_fill(cr);
            box(r, false);
            skin.setSource(cr, SkinColor::Text, alpha);
            drawText(cr, c.label, r, Align::Centre);
            break;
        case DialogControlKind::List: {
            box(r, true);
            const int rows = visibleRows(c);
            const Rect bar = scrollBarRect(i);
            if (bar.w > 0) {
                const int n = int(c.items.size());
                skin.setSource(cr, SkinColor::Frame, 0.25);
                cairo_rectangle(cr, bar.x, bar.y, bar.w, bar.h);
                cairo_fill(cr);
                // The thumb is as tall as the visible share of the rows, at least 12 px, and its
                // top moves in proportion to the first row over the rows that can scroll.
                const double thumb = std::max(12.0, double(bar.h) * rows / n);
                const double top = bar.y + (bar.h - thumb) * c.first / std::max(1, n - rows);
                skin.setSource(cr, focused ? SkinColor::Accent : SkinColor::Frame, 0.8);
                cairo_rectangle(cr, bar.x + 1, top, bar.w - 2, thumb);
                cairo_fill(cr);
            }
            for (int row = 0; row < rows; ++row) {
                const int item = c.first + row;
                if (item >= int(c.items.size()))
                    break;
                // Rows are narrowed by the scroll bar's width, which is zero when there is no bar.
                const Rect line{r.x + 1, r.y + 1 + row * kListRowHeight, r.w - 2 - bar.w, kListRowHeight};
                if (item == int(c.value)) {
                    skin.setSource(cr, SkinColor::Accent, 0.85);
                    cairo_rectangle(cr, line.x, line.y, line.w, line.h);
                    cairo_fill(cr);
                    cairo_set_source_rgb(cr, 1, 1, 1);
                } else {
                    cairo_set_source_rgb(cr, 0, 0, 0);
                }
                drawText(cr, c.items[size_t(item)], {line.x + 4, line.y, line.w - 8, line.h});
            }
            break;
        }
        case DialogControlKind::Choice: {
            box(r, true);
            const int chosen = int(c.value);
            const bool valid = chosen >= 0 && chosen < int(c.items.size());
            cairo_set_source_rgba(cr, 0, 0, 0, alpha);
            // A choice of -1 or out of range shows "---".
            drawText(cr, valid ? c.items[size_t(chosen)] : "---", {r.x + 4, r.y, r.w - 22, r.h});
            // The drop-down arrow.
            const double ax = r.right() - 12, ay = r.y + r.h / 2.0;
            cairo_move_to(cr, ax, ay - 2);
            cairo_line_to(cr, ax + 7, ay - 2);
            cairo_line_to(cr, ax + 3.5, ay + 2.5);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        }
        }
    }
    cairo_restore(cr);
}

} // namespace tv
