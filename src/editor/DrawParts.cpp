// The part list (16 rows) and the knob page of the selected part.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/EditorViewImpl.h"
#include "state/EditorSettings.h"

namespace tv {

namespace {

// Divides by 10 and rounds to a whole number shown with an L or R prefix; for example 1000 gives
// "R100", -347 gives -34.7, which rounds to "L35", and anything from -4 to 4 rounds to 0 and shows
// "C".
std::string panText(int panning)
{
    const int percent = int(std::lround(panning / 10.0));
    if (percent == 0)
        return "C";
    char text[16];
    std::snprintf(text, sizeof text, "%c%i", percent < 0 ? 'L' : 'R', std::abs(percent));
    return text;
}

// Zero or negative gives "Main"; otherwise the number shown is one higher than the value, so 2
// gives "Out 3".
std::string outputText(int out)
{
    if (out <= 0)
        return "Main";
    char text[16];
    std::snprintf(text, sizeof text, "Out %i", out + 1);
    return text;
}

} // namespace

void EditorView::Impl::drawParts(cairo_t* cr)
{
    const EditorLayout& l = layout;
    drawPanel(cr, l.parts, SkinPiece::BackParts);
    // Saves the state and clips all drawing to the panel inset by one pixel on each side; the
    // restore at the end undoes both.
    cairo_save(cr);
    cairo_rectangle(cr, l.parts.x + 1, l.parts.y + 1, l.parts.w - 2, l.parts.h - 2);
    cairo_clip(cr);

    // Indexed by PartColumn, so the order and count must match that enum.
    static const char* const titles[int(PartColumn::Count)] = {"M", "Ch", "S", "Instrument", "Volume", "Pan", "Out"};
    fonts.use(cr, FontRole::Label);
    skin->setSource(cr, SkinColor::TextDim);
    for (int c = 0; c < int(PartColumn::Count); ++c) {
        // columnX holds one more entry than there are columns, so each cell's width is the gap to
        // the next entry.
        const Rect cell{l.columnX[c], l.partsHeader.y, l.columnX[c + 1] - l.columnX[c], l.partsHeader.h};
        const bool instrument = c == int(PartColumn::Instrument);
        // The Instrument title moves 22 px right so it starts where each row's name text starts,
        // after the 18 px slot that holds the part number.
        drawText(cr, titles[c], instrument ? Rect{cell.x + 22, cell.y, cell.w - 22, cell.h} : cell,
                 instrument ? Align::Left : Align::Centre);
    }
    skin->setSource(cr, SkinColor::Frame);
    // One-pixel rule along the bottom edge of the header.
    cairo_rectangle(cr, l.parts.x + 1, l.partsHeader.bottom() - 1, l.parts.w - 2, 1);
    cairo_fill(cr);

    for (int row = 0; row < kPartRows; ++row) {
        const PartSummary& p = snapshot.parts[row];
        const Rect r = l.partRow(row);
        const bool selected = row == selectedPart;
        // Precedence: alternating stripes, then muted overrides the stripe, then selected
        // overrides both.
        SkinPiece back = row % 2 ? SkinPiece::PartRowAlt : SkinPiece::PartRow;
        if (p.Mute)
            back = SkinPiece::PartRowMuted;
        if (selected)
            back = SkinPiece::PartRowSelected;
        skin->drawPiece(cr, back, r);

        auto mark = [&](PartColumn column, SkinPiece piece) {
            const Rect c = l.partCell(row, column);
            // A 12x12 icon centred across the cell and 2 px below its top; in a 20 px cell it
            // starts 4 px in.
            skin->drawPiece(cr, piece, {c.x + (c.w - 12) / 2, c.y + 2, 12, 12});
        };
        // The settings choose the red or the yellow mute icon.
        mark(PartColumn::Mute, p.Mute ? (settings.RedMute ? SkinPiece::MuteRed : SkinPiece::MuteYellow) : SkinPiece::MuteOff);
        mark(PartColumn::Solo, p.Solo ? SkinPiece::SoloOn : SkinPiece::SoloOff);

        const SkinColor textColor = selected ? SkinColor::TextSelected : SkinColor::Text;
        fonts.use(cr, FontRole::Label);
        skin->setSource(cr, selected ? SkinColor::TextSelected : SkinColor::TextHeader);
        char number[16];
        // The channel is stored from zero and shown from one.
        std::snprintf(number, sizeof number, "%i", p.channel + 1);
        drawText(cr, number, l.partCell(row, PartColumn::Channel), Align::Centre);

        const Rect inst = l.partCell(row, PartColumn::Instrument);
        // The same buffer is reused for the part number, which is shown from one as well.
        std::snprintf(number, sizeof number, "%i", row + 1);
        // The part's number lights while it sounds.
        skin->setSource(cr, snapshot.partSounding[row] ? SkinColor::Accent
                            : selected                 ? SkinColor::TextSelected
                                                       : SkinColor::TextDim);
        drawText(cr, number, {inst.x, inst.y, 18, inst.h}, Align::Right);

        fonts.use(cr, FontRole::Instrument);
        double red, green, blue;
        // Colour precedence: an error wins, then the instrument font's own colour (only when the
        // row is not selected), then the row's normal text colour.
        if (p.error)
            skin->setSource(cr, SkinColor::Error);
        else if (!selected && fonts.chosenColor(FontRole::Instrument, red, green, blue))
            cairo_set_source_rgb(cr, red, green, blue);
        else
            skin->setSource(cr, textColor);
        // The name starts 22 px in and is 24 px narrower, which leaves 2 px on the right.
        drawText(cr, p.text, {inst.x + 22, inst.y, inst.w - 24, inst.h});

        fonts.use(cr, FontRole::Label);
        skin->setSource(cr, textColor);
        char volume[16];
        // VolGain is divided by 10 and always printed with a sign; -65 gives "-6.5".
        std::snprintf(volume, sizeof volume, "%+.1f", p.VolGain / 10.0);
        const Rect vol = l.partCell(row, PartColumn::Volume);
        // A level bar under the figure: -60 dB .. +12 dB.
        const double level = std::clamp((p.VolGain + 600) / 720.0, 0.0, 1.0);
        // Draws a dim track inset 4 px, then an accent fill of level times the track width;
        // VolGain 0 gives 600/720, about 0.83 of the track, and values outside the range clamp to
        // empty or full.
        skin->setSource(cr, SkinColor::Frame, 0.8);
        cairo_rectangle(cr, vol.x + 4, vol.bottom() - 4, vol.w - 8, 2);
        cairo_fill(cr);
        skin->setSource(cr, SkinColor::Accent, selected ? 1.0 : 0.8);
        cairo_rectangle(cr, vol.x + 4, vol.bottom() - 4, (vol.w - 8) * level, 2);
        cairo_fill(cr);
        skin->setSource(cr, textColor);
        // Moved up one pixel and trimmed at the bottom so the figure sits above the bar.
        drawText(cr, volume, {vol.x, vol.y - 1, vol.w - 4, vol.h - 2}, Align::Right);

        const Rect pan = l.partCell(row, PartColumn::Pan);
        drawText(cr, panText(p.Panning), {pan.x, pan.y - 1, pan.w, pan.h - 2}, Align::Centre);
        // Maps -1000..1000 onto 0..1 with clamping; 0 lands at 0.5.
        const double at = std::clamp((p.Panning + 1000) / 2000.0, 0.0, 1.0);
        skin->setSource(cr, SkinColor::Frame, 0.8);
        cairo_rectangle(cr, pan.x + 4, pan.bottom() - 4, pan.w - 8, 2);
        cairo_fill(cr);
        skin->setSource(cr, SkinColor::Accent);
        // A 2 px marker that moves over pan.w - 10, so at 1.0 its right edge is at pan.x + pan.w -
        // 4, the end of the track.
        cairo_rectangle(cr, pan.x + 4 + (pan.w - 10) * at, pan.bottom() - 5, 2, 4);
        cairo_fill(cr);

        skin->setSource(cr, textColor);
        drawText(cr, outputText(p.Out), l.partCell(row, PartColumn::Output), Align::Centre);
    }
    // Column rules.
    skin->setSource(cr, SkinColor::Frame, 0.7);
    // Starts at column 1, so the panel's left edge gets no rule; each rule sits one pixel left of
    // its column and runs from the header top to the bottom of the last row.
    for (int c = 1; c < int(PartColumn::Count); ++c) {
        cairo_rectangle(cr, l.columnX[c] - 1, l.partsHeader.y, 1, l.partRow(kPartRows - 1).bottom() - l.partsHeader.y);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void EditorView::Impl::drawKnobs(cairo_t* cr)
{
    const EditorLayout& l = layout;
    // With no knob area nothing is drawn, not even the part details, and the state is never saved.
    if (l.knobs.empty())
        return;
    drawPanel(cr, l.knobs, SkinPiece::BackKnobs);
    cairo_save(cr);
    cairo_rectangle(cr, l.knobs.x + 1, l.knobs.y + 1, l.knobs.w - 2, l.knobs.h - 2);
    cairo_clip(cr);

    fonts.use(cr, FontRole::Label);
    // The tab of the current page uses the active button piece and the frame colour for its text.
    for (int p = 0; p < kKnobPages; ++p) {
        const bool on = p == page;
        skin->drawStretched(cr, on ? SkinPiece::ButtonActive : SkinPiece::Button, l.pageTab[p]);
        skin->setSource(cr, on ? SkinColor::Frame : SkinColor::Text);
        drawText(cr, knobPageName(p), l.pageTab[p], Align::Centre);
    }
    const Part& part = snapshot.selected;
    bool active = false;
    // pageButtonText also reports through active whether the switch is drawn lit.
    const std::string buttonText = pageButtonText(page, part, active);
    skin->drawStretched(cr, active ? SkinPiece::ButtonActive : SkinPiece::Button, l.pageButton);
    skin->setSource(cr, active ? SkinColor::Frame : SkinColor::Text);
    drawText(cr, buttonText, l.pageButton, Align::Centre);

    // Which part the knobs belong to, between the tabs and the switch.
    char title[32];
    std::snprintf(title, sizeof title, "Part %i", selectedPart + 1);
    const int titleX = l.pageTab[kKnobPages - 1].right() + 8;
    // The title is shown only when the switch shares the tabs' row and more than 40 px lie
    // between; tabs ending at 300 give titleX 308, and a switch at 360 leaves 52 px, so a 44 px
    // right-aligned box is used.
    if (l.pageButton.y == l.pageTab[0].y && l.pageButton.x - titleX > 40) {
        skin->setSource(cr, SkinColor::Accent);
        drawText(cr, title, {titleX, l.pageTab[0].y, l.pageButton.x - 8 - titleX, l.pageTab[0].h}, Align::Right);
    }

    for (int k = 0; k < knobCount(page); ++k) {
        const Rect cell = l.knobCell(k);
        // Stops at the first knob cell that reaches below the panel, so no later knob is drawn.
        if (cell.bottom() > l.knobs.bottom())
            break;
        const KnobShown knob = knobShown(page, k, part);
        const Rect frame = l.knobFrame(k);
        fonts.use(cr, FontRole::Label);
        skin->setSource(cr, SkinColor::TextHeader);
        drawText(cr, knob.label, {cell.x, cell.y, cell.w, 12}, Align::Centre);
        // The shaded backdrop behind the knob appears only when transparent knobs are off.
        if (!settings.ShowTransparentKnobs) {
            skin->setSource(cr, SkinColor::Frame, 0.5);
            cairo_rectangle(cr, frame.x, frame.y, frame.w, frame.h);
            cairo_fill(cr);
        }
        // The knob's position selects which frame of the skin's knob image is drawn.
        skin->drawKnob(cr, knobFrameFor(knob.position), frame.x, frame.y);
        // Values the user has set are drawn bright and the rest dim.
        skin->setSource(cr, knob.userSet ? SkinColor::Text : SkinColor::TextDim);
        drawText(cr, knob.value, {cell.x, frame.bottom(), cell.w, 11}, Align::Centre);
    }
    // Drawn while the knob panel's clip is still in force.
    drawPartDetails(cr);
    cairo_restore(cr);
}

void EditorView::Impl::drawPartDetails(cairo_t* cr)
{
    const Rect& r = layout.partDetails;
    if (r.empty())
        return;
    // A translucent fill, then a one-pixel outline placed on half-pixel coordinates so it covers
    // whole pixels.
    skin->setSource(cr, SkinColor::Frame, 0.6);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    skin->setSource(cr, SkinColor::FrameLight, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    cairo_stroke(cr);

    const EngineSnapshot& s = snapshot;
    const PartSummary& p = s.parts[selectedPart];
    char text[128];
    std::vector<std::pair<std::string, std::string>> rows;
    std::snprintf(text, sizeof text, "Part %i", selectedPart + 1);
    // An empty name shows a placeholder instead of a blank value.
    rows.push_back({text, p.text.empty() ? std::string("(nothing loaded)") : p.text});
    if (!s.selectedFile.empty())
        rows.push_back({"File", s.selectedFile});
    if (s.selectedLoaded) {
        // Starts inverted so the first zone sets both ends; zones 36–60 and 48–72 give 36 to 72.
        int low = 127, high = 0;
        for (const ZoneSpan& z : s.zones) {
            low = std::min(low, z.low);
            high = std::max(high, z.high);
        }
        // Clamped to the MIDI key range 0..127.
        low = std::clamp(low, 0, 127);
        high = std::clamp(high, 0, 127);
        // When the file holds more presets than were loaded, both counts are shown; 1 loaded from
        // a file of 12 reads "1 loaded of 12 in the file, ...".
        if (s.filePresetCount > s.presetCount)
            std::snprintf(text, sizeof text, "%i loaded of %i in the file, %zu zones, %i samples", s.presetCount,
                          s.filePresetCount, s.zones.size(), s.sampleCount);
        else
            std::snprintf(text, sizeof text, "%i in the file, %zu zones, %i samples", s.presetCount, s.zones.size(),
                          s.sampleCount);
        rows.push_back({"Presets", text});
        // Without zones, low would stay 127 and high 0, so the Keys row is left out.
        if (!s.zones.empty()) {
            std::snprintf(text, sizeof text, "%s to %s", noteName(low, settings.MiddleC).c_str(),
                          noteName(high, settings.MiddleC).c_str());
            rows.push_back({"Keys", text});
        }
    }
    std::snprintf(text, sizeof text, "%i, output %s, volume %+.1f dB, pan %s", p.channel + 1, outputText(p.Out).c_str(),
                  p.VolGain / 10.0, panText(p.Panning).c_str());
    rows.push_back({"MIDI channel", text});

    fonts.use(cr, FontRole::Label);
    const int lineHeight = 16;
    int y = r.y + 6;
    for (const auto& [key, value] : rows) {
        // Rows are 16 px apart from 6 px below the top and stop once one would pass 4 px above the
        // bottom; a 60 px box fits rows at 6, 22 and 38, and a fourth would end at 70 > 56.
        if (y + lineHeight > r.bottom() - 4)
            break;
        skin->setSource(cr, SkinColor::TextDim);
        // Keys use an 84 px column at 8 px in; values start at 96 px and stop 8 px short of the
        // right edge.
        drawText(cr, key, {r.x + 8, y, 84, lineHeight});
        skin->setSource(cr, SkinColor::Text);
        drawText(cr, value, {r.x + 96, y, r.w - 104, lineHeight});
        y += lineHeight;
    }
}

} // namespace tv
