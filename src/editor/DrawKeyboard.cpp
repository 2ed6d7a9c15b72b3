// The keyboard strip: the selected part's zones above 128 keys, sounding
// keys marked, octaves named after MiddleC.
#include <algorithm>
#include <cstdio>

#include "editor/EditorViewImpl.h"
#include "state/EditorSettings.h"

namespace tv {

void EditorView::Impl::drawKeyboard(cairo_t* cr)
{
    const EditorLayout& l = layout;
    if (l.keyboard.empty())
        return;
    skin->fillBackground(cr, SkinPiece::BackKeyboard, l.keyboard);

    if (!l.zoneStrip.empty()) {
        bool covered[128] = {};
        for (const ZoneSpan& z : snapshot.zones)
            for (int k = std::max(0, z.low); k <= std::min(127, z.high); ++k)
                covered[k] = true;
        for (int k = 0; k < 128; ++k) {
            Rect kr = keyRect(l, k);
            if (isBlackKey(k))
                continue;
            // A white key's strip also covers the black keys beside it.
            const bool on = covered[k] || (k > 0 && isBlackKey(k - 1) && covered[k - 1]) ||
                            (k < 127 && isBlackKey(k + 1) && covered[k + 1]);
            skin->drawPiece(cr, on ? SkinPiece::ZoneOn : SkinPiece::ZoneOff,
                            {kr.x, l.zoneStrip.y + 1, std::max(1, kr.w - 1), l.zoneStrip.h - 2});
        }
    }

    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 128; ++k) {
            const bool black = isBlackKey(k);
            if (black != (pass == 1))
                continue;
            const bool down = snapshot.sounding[k] || heldKeys[selectedPart][k];
            const SkinPiece piece = black ? (down ? SkinPiece::BlackKeyDown : SkinPiece::BlackKey)
                                          : (down ? SkinPiece::WhiteKeyDown : SkinPiece::WhiteKey);
            skin->drawPiece(cr, piece, keyRect(l, k));
        }
    }

    // Octave names on every C key, inside the key: one size for all, small
    // enough that the widest name fits between the key's dividers.
    const Rect c0 = keyRect(l, 0);
    if (c0.w >= 6) {
        fonts.use(cr, FontRole::Label);
        cairo_set_font_size(cr, 8);
        double widest = 1;
        for (int k = 0; k < 128; k += 12)
            widest = std::max(widest, textWidth(cr, noteName(k, settings.MiddleC)));
        cairo_set_font_size(cr, std::min(8.0, 8.0 * (c0.w - 2) / widest));
        cairo_set_source_rgba(cr, 0.25, 0.25, 0.27, 1);
        for (int k = 0; k < 128; k += 12) {
            const Rect kr = keyRect(l, k);
            const std::string name = noteName(k, settings.MiddleC);
            cairo_move_to(cr, kr.x + (kr.w - textWidth(cr, name)) / 2, kr.bottom() - 6);
            cairo_show_text(cr, name.c_str());
        }
    }
    skin->setSource(cr, SkinColor::Frame);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, l.keys.x + 0.5, l.keys.y + 0.5, l.keys.w - 1, l.keys.h - 1);
    cairo_stroke(cr);
}

} // namespace tv
