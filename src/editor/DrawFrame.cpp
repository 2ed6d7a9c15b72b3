// The editor's frame: panels, header with meters, information line, status
// bar, the hidden editor's one line, and the text helpers of all drawing.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "state/EditorSettings.h"

namespace tv {

// Uses the advance of the context's current font and size, so the result depends on whatever font
// was selected last.
double textWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

namespace {

// Counts texts shortened with an ellipsis, per thread; textsCutSoFar reads it and nothing here
// resets it.
thread_local int gTextsCut = 0;

} // namespace

int textsCutSoFar()
{
    return gTextsCut;
}

void drawText(cairo_t* cr, const std::string& text, const Rect& r, Align align, double smallest)
{
    // Empty text and boxes 4 px wide or less draw nothing and are not counted.
    if (text.empty() || r.w <= 4)
        return;
    std::string shown = text;
    double width = textWidth(cr, shown);
    cairo_save(cr);
    if (width > r.w) {
        // A little smaller before anything is cut: labels and values stay
        // whole ("Loop X-Fade", "-50 cents"); only long names lose their end.
        cairo_matrix_t font;
        cairo_get_font_matrix(cr, &font);
        const double size = font.xx;
        // Shrinks in 5 percent steps down to the smallest factor. The 0.01 slack lets a factor
        // such as 0.85 still be tried after floating-point subtraction drifts just below it, so
        // smallest 0.85 tries 0.95, 0.90 and 0.85.
        for (double f = 0.95; f >= smallest - 0.01 && width > r.w; f -= 0.05) {
            cairo_set_font_size(cr, size * f);
            width = textWidth(cr, shown);
        }
        // If even the smallest size is too wide, the full size returns and the text is cut
        // instead, so shrinking is kept only when it alone makes the text fit.
        if (width > r.w) {
            cairo_set_font_size(cr, size);
            width = textWidth(cr, shown);
        }
    }
    if (width > r.w) {
        // Cut at character boundaries until it fits with the ellipsis.
        const double dots = textWidth(cr, "...");
        // Drops one character per pass, backing over UTF-8 continuation bytes so a multi-byte
        // character goes whole. The loop can empty the string, leaving only the dots.
        while (!shown.empty() && width + dots > r.w) {
            size_t cut = shown.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
                --cut;
            shown.resize(cut);
            width = textWidth(cr, shown);
        }
        shown += "...";
        width = textWidth(cr, shown);
        ++gTextsCut;
    }
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    double x = r.x;
    if (align == Align::Right)
        x = r.right() - width;
    else if (align == Align::Centre)
        x = r.x + (r.w - width) / 2;
    // Centres the ascent-minus-descent height in the box: a 20 px box with ascent 12 and descent 3
    // puts the baseline 14.5 px down, which is rounded when moving there.
    const double y = r.y + (r.h + fe.ascent - fe.descent) / 2;
    // The clip keeps even a bare ellipsis inside the box, and the restore below undoes both the
    // clip and any font size change.
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_move_to(cr, std::round(x), std::round(y));
    cairo_show_text(cr, shown.c_str());
    cairo_restore(cr);
}

void EditorView::Impl::drawPanel(cairo_t* cr, const Rect& r, SkinPiece back)
{
    if (r.empty())
        return;
    skin->fillBackground(cr, back, r);
    cairo_set_line_width(cr, 1);
    skin->setSource(cr, SkinColor::Frame);
    // Half-pixel offsets put the 1 px stroke on pixel centres, so it stays one pixel wide inside
    // the rect.
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    cairo_stroke(cr);
}

void EditorView::Impl::draw(cairo_t* cr)
{
    if (!skin)
        refreshLook();
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    // With the GUI hidden, only the hidden-GUI line is drawn.
    if (settings.HideGUI) {
        drawHidden(cr);
        cairo_restore(cr);
        return;
    }
    // Later panels paint over earlier ones, which is why the menu and dialog come last.
    skin->fillBackground(cr, SkinPiece::BackWindow, {0, 0, width, height});
    drawHeader(cr);
    drawBrowser(cr);
    drawParts(cr);
    drawKnobs(cr);
    drawKeyboard(cr);
    drawInfo(cr);
    drawStatus(cr);
    drawMenu(cr);
    drawDialog(cr);
    cairo_restore(cr);
}

void EditorView::Impl::drawMenu(cairo_t* cr)
{
    // The parent menu is drawn only while a child menu is open, and it goes beneath the child.
    if (menu.isOpen() && parentMenu.isOpen())
        parentMenu.draw(cr, *skin, fonts);
    menu.draw(cr, *skin, fonts);
}

void EditorView::Impl::drawHidden(cairo_t* cr)
{
    skin->fillBackground(cr, SkinPiece::BackWindow, {0, 0, width, height});
    fonts.use(cr, FontRole::Instrument);
    skin->setSource(cr, SkinColor::Text);
    drawText(cr, "GUI is disabled. Click here to show.", {0, 0, width, height}, Align::Centre);
}

void EditorView::Impl::drawHeader(cairo_t* cr)
{
    const EditorLayout& l = layout;
    skin->fillBackground(cr, SkinPiece::BackHeader, l.header);
    skin->setSource(cr, SkinColor::Frame);
    cairo_rectangle(cr, 0, l.header.bottom() - 1, l.header.w, 1);
    cairo_fill(cr);
    skin->setSource(cr, SkinColor::FrameLight);
    cairo_rectangle(cr, 0, 0, l.header.w, 1);
    cairo_fill(cr);

    // The product's name as a word mark.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 15);
    skin->setSource(cr, SkinColor::Accent);
    // drawText uses the context's current font, so the face and size set just above apply to the
    // word mark.
    drawText(cr, "TARVIDONIX", l.logo);
    drawMenuStrip(cr);

    const EngineSnapshot& s = snapshot;
    if (!l.levelMeter.empty()) {
        // Two bars, left and right: the outputs' peaks over 60 dB.
        for (int ch = 0; ch < 2; ++ch) {
            const double level = levelShown[ch];
            // Bars are 6 px tall at a 7 px pitch. MeterOn is drawn whole and clipped to the lit
            // width, so a level of 0.5 on a 100 px bar lights 50 px.
            const Rect bar{l.levelMeter.x, l.levelMeter.y + ch * 7, l.levelMeter.w, 6};
            skin->drawPiece(cr, SkinPiece::MeterOff, bar);
            const int lit = int(std::lround(level * bar.w));
            if (lit > 0) {
                cairo_save(cr);
                cairo_rectangle(cr, bar.x, bar.y, lit, bar.h);
                cairo_clip(cr);
                skin->drawPiece(cr, SkinPiece::MeterOn, bar);
                cairo_restore(cr);
            }
        }
    }
    if (!l.cpuMeter.empty()) {
        skin->drawPiece(cr, SkinPiece::CpuOff, l.cpuMeter);
        // CPU load is clamped to 0..1 before it is scaled to the meter width.
        const int lit = int(std::lround(std::clamp(double(s.cpu), 0.0, 1.0) * l.cpuMeter.w));
        if (lit > 0) {
            cairo_save(cr);
            cairo_rectangle(cr, l.cpuMeter.x, l.cpuMeter.y, lit, l.cpuMeter.h);
            cairo_clip(cr);
            skin->drawPiece(cr, SkinPiece::CpuOn, l.cpuMeter);
            cairo_restore(cr);
        }
        skin->setSource(cr, SkinColor::TextDim);
        drawText(cr, "CPU", {l.cpuMeter.x - 32, l.cpuMeter.y - 1, 28, 14}, Align::Right);
    }
    char text[64];
    skin->setSource(cr, SkinColor::TextHeader);
    static const char* const qualities[3] = {"Quality: Normal", "Quality: High", "Quality: Medium"};
    // The index is clamped into the table, whose order is Normal, High, Medium.
    drawText(cr, qualities[std::clamp(s.quality, 0, 2)], l.qualityText, Align::Right);
    std::snprintf(text, sizeof text, "Voices: %i", s.voices);
    drawText(cr, text, l.voicesText, Align::Right);
    // showRAMmode shows raw bytes; otherwise bytes are converted to MB with one decimal.
    if (settings.showRAMmode)
        std::snprintf(text, sizeof text, "RAM: %.0f", double(s.ramBytes));
    else
        std::snprintf(text, sizeof text, "RAM: %.1f MB", double(s.ramBytes) / 1048576.0);
    drawText(cr, text, l.ramText, Align::Right);
}

std::string EditorView::Impl::infoText() const
{
    // Priority goes to a pending message, then to the browser's info line when the browser has
    // focus and a selection, then to the snapshot's sample line.
    if (!message.empty())
        return message;
    if (focus == ViewFocus::Browser && browser.selection() >= 0)
        return browser.infoLine();
    return snapshot.sampleLine;
}

void EditorView::Impl::drawInfo(cairo_t* cr)
{
    const Rect& r = layout.info;
    if (r.empty())
        return;
    skin->fillBackground(cr, SkinPiece::BackInfo, r);
    cairo_set_line_width(cr, 1);
    skin->setSource(cr, SkinColor::Frame);
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    cairo_stroke(cr);
    skin->setSource(cr, SkinColor::FrameLight, 0.6);
    cairo_rectangle(cr, r.x + 1, r.bottom() - 1, r.w - 2, 1);
    cairo_fill(cr);

    const bool loading = loads.loading();
    Rect textRect{r.x + 6, r.y, r.w - 12, r.h};
    // While loading, the text ends 8 px before the progress bar.
    if (loading)
        textRect.w = layout.progress.x - 8 - textRect.x;
    fonts.use(cr, FontRole::File);
    // A non-empty message switches to the error colour even while "Loading..." is shown.
    skin->setSource(cr, message.empty() ? SkinColor::InfoText : SkinColor::Error);
    drawText(cr, loading ? "Loading..." : infoText(), textRect);

    if (loading) {
        const Rect& p = layout.progress;
        skin->setSource(cr, SkinColor::Frame);
        cairo_rectangle(cr, p.x, p.y, p.w, p.h);
        cairo_fill(cr);
        skin->setSource(cr, SkinColor::Progress);
        // Without a progress hook, or with a negative value, progress counts as unknown.
        const double known = owner.progress ? owner.progress() : -1;
        if (known >= 0) {
            // Known progress fills the inner width: 0.37 on a 102 px bar fills 37 px.
            const int w = int(std::lround(std::clamp(known, 0.0, 1.0) * (p.w - 2)));
            cairo_rectangle(cr, p.x + 1, p.y + 1, w, p.h - 2);
        } else {
            // Unknown progress: a block sweeping to and fro.
            const int span = p.w - 2 - 40;
            // ticks % 40 runs a triangle from 0 up to 20 and back, scaled over the span. With a
            // 142 px bar the span is 100, and phase 10 or 30 both put the block 50 px in.
            const int phase = int(ticks % 40);
            const int at = (phase < 20 ? phase : 40 - phase) * span / 20;
            cairo_rectangle(cr, p.x + 1 + at, p.y + 1, 40, p.h - 2);
        }
        cairo_fill(cr);
    }
}

void EditorView::Impl::drawStatus(cairo_t* cr)
{
    const Rect& r = layout.status;
    if (r.empty())
        return;
    skin->fillBackground(cr, SkinPiece::BackStatus, r);
    skin->setSource(cr, SkinColor::Frame);
    cairo_rectangle(cr, 0, r.y, r.w, 1);
    cairo_fill(cr);
    fonts.use(cr, FontRole::Label);
    skin->setSource(cr, SkinColor::TextDim);
    char text[160];
    const PartSummary& p = snapshot.parts[selectedPart];
    // Part and channel are stored from 0 and shown from 1.
    std::snprintf(text, sizeof text, "Part %i   MIDI channel %i   %s", selectedPart + 1, p.channel + 1,
                  p.text.empty() ? "(empty)" : p.text.c_str());
    drawText(cr, text, {r.x + 8, r.y + 1, r.w / 2, r.h - 1});
    // The root, or a placeholder when it is empty, is right-aligned in the right half.
    const std::string root = browser.root().empty() ? std::string("no root folder") : browser.root();
    drawText(cr, root, {r.x + r.w / 2, r.y + 1, r.w / 2 - 8, r.h - 1}, Align::Right);
}

} // namespace tv
