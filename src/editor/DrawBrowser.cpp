// The browser panel: the root folder, then the listing's visible lines with
// expander, icon per tag and name.
#include <algorithm>
#include <cstdio>

#include "editor/EditorViewImpl.h"
#include "state/EditorSettings.h"

namespace tv {

namespace {

// Pixels of indent per level of depth.
constexpr int kIndent = 12;

// Picks an icon by the line's four-character tag. The checks run in order, so any four-character
// tag ending in 'P' becomes a preset before the sample, bank and collection tests, and every
// unmatched tag falls back to the instrument icon.
SkinPiece iconFor(const BrowserLine& line)
{
    const std::string_view t = line.tag;
    if (t == "DIR ")
        return SkinPiece::IconFolder;
    if (t == "DIRO")
        return SkinPiece::IconFolderOpen;
    if (t == "DIRE" || t == "DIRF")
        return SkinPiece::IconFolderEmpty;
    if (t.size() == 4 && t[3] == 'P')
        return SkinPiece::IconPreset;
    if (t == "WAV " || t == "AIF ")
        return SkinPiece::IconSample;
    if (t == "BANK" || t == "BANO")
        return SkinPiece::IconBank;
    if (t == "COL " || t == "COLO")
        return SkinPiece::IconCollection;
    return SkinPiece::IconInstrument;
}

// Sizes from 1048576 bytes up show in MB with one decimal. Smaller sizes round up to whole KB, so
// 1 byte shows as 1 KB, 1025 as 2 KB and 0 as 0 KB.
std::string sizeText(unsigned bytes)
{
    char text[32];
    if (bytes >= 1048576)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%u KB", (bytes + 1023) / 1024);
    return text;
}

} // namespace

// Whether a line shows an expander: folders with something in them and files
// of several presets.
bool browserLineExpandable(const BrowserLine& line)
{
    // The empty-folder tags DIRE and DIRF are left out, so those lines get no expander.
    const std::string_view t = line.tag;
    return t == "DIR " || t == "DIRO" || t == "SF2 " || t == "SF2O" || t == "EXB " || t == "EXBO" || t == "GIG " ||
           t == "GIGO" || t == "COL " || t == "COLO" || t == "BANK" || t == "BANO";
}

Rect browserExpanderRect(const EditorLayout& layout, const BrowserLine& line, int row)
{
    const Rect& list = layout.browserList;
    // Depth is capped at 40 levels (480 px of indent), and the rect is 16 px wide at the row's own
    // y.
    return {list.x + 2 + std::min(line.depth, 40) * kIndent, list.y + row * kBrowserRowPitch, 16, kBrowserRowPitch};
}

void EditorView::Impl::drawBrowser(cairo_t* cr)
{
    const EditorLayout& l = layout;
    drawPanel(cr, l.browser, SkinPiece::BackBrowser);

    // Title: the root folder.
    skin->drawStretched(cr, SkinPiece::PartRow, l.browserTitle, 0);
    fonts.use(cr, FontRole::Label);
    skin->setSource(cr, SkinColor::TextHeader);
    const std::string& root = browser.root();
    drawText(cr, root.empty() ? std::string("No root folder: choose one in the Directory menu") : root,
             {l.browserTitle.x + 6, l.browserTitle.y, l.browserTitle.w - 12, l.browserTitle.h});

    // The list is clipped because the loop draws browserRows + 1 rows, which lets a partly visible
    // last row show without spilling past the list.
    cairo_save(cr);
    cairo_rectangle(cr, l.browserList.x, l.browserList.y, l.browserList.w, l.browserList.h);
    cairo_clip(cr);
    const int count = browser.lineCount();
    const int first = std::max(0, browser.firstVisible());
    const bool scrollbar = count > l.browserRows;
    // With a scrollbar, rows give up 7 px on the right for the 5 px track and its gap.
    const int rowWidth = l.browserList.w - (scrollbar ? 7 : 0);
    for (int row = 0; row <= l.browserRows; ++row) {
        const int index = first + row;
        const Rect r{l.browserList.x, l.browserList.y + row * kBrowserRowPitch, rowWidth, kBrowserRowPitch};
        // Rows past the last line keep only their background: no highlight, icon or text. Stripes
        // follow the absolute index, so they move with scrolling.
        const bool selected = index == browser.selection() && index < count;
        if (selected)
            skin->drawPiece(cr, focus == ViewFocus::Browser ? SkinPiece::RowSelected : SkinPiece::RowMuted, r);
        else if (settings.ShowBrowserBackgroundLines && index % 2 == 1)
            skin->drawPiece(cr, SkinPiece::RowAlt, r);
        if (index >= count)
            continue;
        const BrowserLine line = browser.line(index);
        const Rect expander = browserExpanderRect(l, line, row);
        if (browserLineExpandable(line))
            skin->drawPiece(cr, line.isExpanded() ? SkinPiece::IconCollapse : SkinPiece::IconExpand, expander);
        // The type icon starts at the expander's right edge whether or not an expander is drawn,
        // so names at the same depth line up.
        skin->drawPiece(cr, iconFor(line), {expander.right(), r.y, 16, 16});

        const bool folder = line.isFolder();
        // Lines that are neither folders nor presets count as files and get a size column, with
        // line.number taken as bytes.
        const bool file = !folder && !line.isPreset();
        const FontRole role = folder ? FontRole::Folder : FontRole::File;
        fonts.use(cr, role);
        double red, green, blue;
        if (selected)
            skin->setSource(cr, SkinColor::TextSelected);
        else if (fonts.chosenColor(role, red, green, blue))
            cairo_set_source_rgb(cr, red, green, blue);
        else
            skin->setSource(cr, SkinColor::Text);
        // This leaves 16 px for the icon plus a 3 px gap.
        const int nameX = expander.right() + 19;
        int nameRight = r.right() - 4;
        // The size is measured and drawn in the label font, dimmed unless selected. The name's
        // right edge then moves left by that width plus 8 px, and the line's own font is restored
        // for the name.
        if (file) {
            const std::string size = sizeText(line.number);
            fonts.use(cr, FontRole::Label);
            const int w = int(textWidth(cr, size)) + 2;
            cairo_save(cr);
            if (!selected)
                skin->setSource(cr, SkinColor::TextDim);
            drawText(cr, size, {r.right() - 4 - w, r.y, w, r.h}, Align::Right);
            cairo_restore(cr);
            nameRight -= w + 8;
            fonts.use(cr, role);
        }
        drawText(cr, std::string(line.name), {nameX, r.y, nameRight - nameX, r.h});
    }
    if (scrollbar) {
        const Rect track{l.browserList.right() - 6, l.browserList.y + 1, 5, l.browserList.h - 2};
        skin->setSource(cr, SkinColor::Frame);
        cairo_rectangle(cr, track.x, track.y, track.w, track.h);
        cairo_fill(cr);
        // Thumb height follows the visible share, with a minimum of 12 px; 20 rows of 80 lines on
        // a 200 px track give a 50 px thumb. With first = 30 the thumb sits at 30 / 60 * 150 = 75
        // px, and the clamp keeps it inside the track if first runs past count - rows.
        const double shown = double(l.browserRows) / count;
        const int thumb = std::max(12, int(track.h * shown));
        const int at = count > l.browserRows ? int(double(first) / (count - l.browserRows) * (track.h - thumb)) : 0;
        skin->setSource(cr, SkinColor::FrameLight);
        cairo_rectangle(cr, track.x, track.y + std::clamp(at, 0, track.h - thumb), track.w, thumb);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

} // namespace tv
