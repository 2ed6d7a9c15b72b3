/*
 * Lays out, hit-tests and paints a menu inside the editor's window. open copies the model and
 * fixes the panel rectangle once; itemRect then walks the copied items from the top, adding each
 * item's or separator's height, and itemAt, highlight and draw all take their positions from it.
 * open and close both reset the highlight, which indexes the copied model. idOf turns an index
 * into a command id, but only for an enabled item without a sub-menu.
 */
#include "editor/PopupMenu.h"

#include <algorithm>

#include "editor/EditorViewImpl.h"
#include "editor/Fonts.h"
#include "editor/Skin.h"

namespace tv {

namespace {

int itemHeight(const MenuItem& item)
{
    return item.separator ? PopupMenu::kSeparatorHeight : PopupMenu::kItemHeight;
}

} // namespace

void PopupMenu::open(const MenuModel& model, int x, int y, const Rect& bounds, int width)
{
    model_ = model;
    // Height example: three items and one separator give 2 * 2 + 3 * 18 + 7 = 65.
    int h = 2 * kPadding;
    for (const MenuItem& item : model_.items)
        h += itemHeight(item);
    int w = width;
    if (w <= 0) {
        // Wide enough for the longest text at the label font's size.
        size_t longest = 0;
        for (const MenuItem& item : model_.items)
            longest = std::max(longest, item.text.size());
        // About 7 pixels per character plus 40 for the tick margin and right edge: a 12-character
        // text gives 124, while a 5-character one gives 75 and so gets the floor of 80.
        w = std::max(80, int(longest) * 7 + 40);
        // Room for the arrow of an item that opens a sub-menu.
        if (std::any_of(model_.items.begin(), model_.items.end(),
                        [](const MenuItem& item) { return !item.submenu.empty(); }))
            w += 12;
    }
    // Kept inside the window: moved up or left rather than cut off.
    x = std::clamp(x, bounds.x, std::max(bounds.x, bounds.right() - w));
    y = std::clamp(y, bounds.y, std::max(bounds.y, bounds.bottom() - h));
    rect_ = {x, y, w, h};
    open_ = true;
    highlight_ = -1;
}

void PopupMenu::close()
{
    open_ = false;
    highlight_ = -1;
    model_.items.clear();
}

Rect PopupMenu::itemRect(int index) const
{
    int y = rect_.y + kPadding;
    // Each call walks from the first item, so draw's per-item calls cost time in proportion to the
    // square of the item count.
    for (int i = 0; i < int(model_.items.size()); ++i) {
        const int h = itemHeight(model_.items[i]);
        if (i == index)
            return {rect_.x + 2, y, rect_.w - 4, h};
        y += h;
    }
    // An index out of range gives an empty rectangle.
    return {};
}

int PopupMenu::itemAt(int x, int y) const
{
    if (!open_ || !rect_.contains(x, y))
        return -1;
    for (int i = 0; i < int(model_.items.size()); ++i)
        if (itemRect(i).contains(x, y))
            return model_.items[i].separator ? -1 : i;
    return -1;
}

void PopupMenu::highlight(int index)
{
    // Unlike moveHighlight, this accepts a greyed item; draw then shows it unlit.
    highlight_ = index >= 0 && index < int(model_.items.size()) && !model_.items[index].separator ? index : -1;
}

void PopupMenu::moveHighlight(int direction)
{
    const int n = int(model_.items.size());
    if (n == 0)
        return;
    int i = highlight_;
    for (int tries = 0; tries < n; ++tries) {
        // With no highlight, down starts at the first item and up at the last. Adding n keeps the
        // step up non-negative: i 0, direction -1 and n 5 give 4. The n tries bound the loop, so a
        // menu of only separators and greyed items keeps its highlight.
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (!model_.items[i].separator && !model_.items[i].disabled) {
            highlight_ = i;
            return;
        }
    }
}

int PopupMenu::idOf(int index) const
{
    if (index < 0 || index >= int(model_.items.size()))
        return -1;
    const MenuItem& item = model_.items[index];
    // An item with a sub-menu gives -1, so choosing it issues no command.
    return item.separator || item.disabled || !item.submenu.empty() ? -1 : item.id;
}

void PopupMenu::draw(cairo_t* cr, const Skin& skin, const Fonts& fonts) const
{
    if (!open_)
        return;
    cairo_save(cr);
    // A soft shadow, the panel and its frame.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    // The shadow is drawn before the panel and offset by 3, so only its right and bottom strips
    // stay visible.
    cairo_rectangle(cr, rect_.x + 3, rect_.y + 3, rect_.w, rect_.h);
    cairo_fill(cr);
    skin.fillBackground(cr, SkinPiece::BackInfo, rect_);
    skin.setSource(cr, SkinColor::Frame);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the 1-pixel frame on pixel centres so it is not blurred over two
    // pixels.
    cairo_rectangle(cr, rect_.x + 0.5, rect_.y + 0.5, rect_.w - 1, rect_.h - 1);
    cairo_stroke(cr);

    fonts.use(cr, FontRole::Label);
    for (int i = 0; i < int(model_.items.size()); ++i) {
        const MenuItem& item = model_.items[i];
        const Rect r = itemRect(i);
        if (item.separator) {
            skin.setSource(cr, SkinColor::Frame, 0.8);
            cairo_rectangle(cr, r.x + 4, r.y + r.h / 2, r.w - 8, 1);
            cairo_fill(cr);
            continue;
        }
        // A greyed item is never lit, even when highlight() chose it.
        const bool lit = i == highlight_ && !item.disabled;
        if (lit) {
            skin.setSource(cr, SkinColor::Accent, 0.85);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_fill(cr);
        }
        if (item.checked) {
            // A tick in the margin.
            skin.setSource(cr, lit ? SkinColor::TextSelected : SkinColor::Text, item.disabled ? 0.4 : 1);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, r.x + 5, r.y + r.h / 2.0);
            cairo_line_to(cr, r.x + 9, r.y + r.h - 5);
            cairo_line_to(cr, r.x + 16, r.y + 4);
            cairo_stroke(cr);
        }
        if (item.disabled)
            skin.setSource(cr, SkinColor::TextDim, 0.55);
        else
            skin.setSource(cr, lit ? SkinColor::TextSelected : SkinColor::Text);
        if (item.submenu.empty()) {
            drawText(cr, item.text, {r.x + 22, r.y, r.w - 26, r.h});
            continue;
        }
        // The text loses 12 more pixels so it ends before the arrow drawn at right() - 12.
        drawText(cr, item.text, {r.x + 22, r.y, r.w - 38, r.h});
        const double ax = r.right() - 12, ay = r.y + r.h / 2.0;
        cairo_move_to(cr, ax, ay - 4);
        cairo_line_to(cr, ax + 4, ay);
        cairo_line_to(cr, ax, ay + 4);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    // Restores the source, line width and font state changed above.
    cairo_restore(cr);
}

} // namespace tv
