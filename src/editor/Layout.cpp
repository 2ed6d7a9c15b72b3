/*
 * Computes every rectangle of the editor from the window size and EditorSettings. Header meters
 * are placed leftward from the right edge; the status bar, keyboard and info line stack up from
 * the bottom; the browser takes the left; the part list and knob panel share the rest, stacked or
 * side by side. EditorLayout's methods derive rows, cells and knob frames from fields that
 * computeLayout fills, so they give useful rectangles only after it has run. The file also holds
 * the size table and the screen-fit rules, and maps between keys 0..127 and positions on a
 * keyboard 75 white keys wide.
 */
#include "editor/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "state/EditorSettings.h"

namespace tv {

namespace {

// Listed in command order 1101..1111, so entry i has command 1101 + i, as editorSize's index
// expects.
constexpr EditorSize kSizes[kEditorSizes] = {
    {"Panoramic 1", 1101, 840, 524},  {"Panoramic 2", 1102, 1008, 629}, {"Panoramic 3", 1103, 1175, 734},
    {"Panoramic 4", 1104, 1344, 839}, {"Panoramic 5", 1105, 1511, 944}, {"S", 1106, kEditorMinWidth, kEditorMinHeight},
    {"M", 1107, 800, 600},            {"L", 1108, 1024, 768},           {"XL", 1109, 1280, 1024},
    {"XXL", 1110, 1600, 1200},        {"Default", 1111, kEditorDefaultWidth, kEditorDefaultHeight},
};

constexpr int kMargin = 6;
constexpr int kGap = 4;
constexpr int kHeaderHeight = 28;
constexpr int kStatusHeight = 18;
constexpr int kInfoHeight = 18;
constexpr int kBrowserTitleHeight = 18;
constexpr int kPartsHeaderHeight = 14;
// 14 + 16 × 16 = 270 pixels.
constexpr int kPartsHeight = kPartsHeaderHeight + kPartRows * kPartRowPitch;
constexpr int kKeyboardMin = 36;
constexpr int kKeyboardMax = 64;
constexpr int kZoneStripHeight = 6;
constexpr int kPageTabHeight = 18;
constexpr int kKnobCellHeight = 66;
constexpr int kKnobCellMin = 50;
constexpr int kKnobCellMax = 60;
constexpr int kPartDetailsMin = 84;
// 108 pixels.
constexpr int kPartDetailsMax = 6 * 16 + 12;
// 4 × 50 + 16 = 216 pixels.
constexpr int kKnobPanelBeside = 4 * kKnobCellMin + 16; // width of the knob panel beside the part list
// Keys 0..127 span ten full octaves of 7 white keys, plus C, D, E, F and G on top: 75 in all.
constexpr int kWhiteKeys = 75;

// Column widths of the part list; the instrument column takes the rest.
constexpr int kColumnWidth[int(PartColumn::Count)] = {16, 26, 16, 0, 52, 40, 44};

// Position of a key among the white keys of its octave, -1 for black keys.
constexpr int kWhiteIndex[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};

// A 64-bit product keeps large widths from overflowing, and integer division spreads the leftover
// pixels so white keys differ by at most one pixel. At a width of 750, each key is 10 pixels.
int whiteEdge(const EditorLayout& l, int white)
{
    return l.keys.x + int(int64_t(white) * l.keys.w / kWhiteKeys);
}

} // namespace

const EditorSize& editorSize(int index)
{
    // An out-of-range index gives the first or the last size.
    return kSizes[std::clamp(index, 0, kEditorSizes - 1)];
}

const EditorSize* editorSizeForCommand(int command)
{
    for (const EditorSize& s : kSizes)
        if (s.command == command)
            return &s;
    return nullptr;
}

void fitEditorSize(int& width, int& height, int screenWidth, int screenHeight)
{
    // The minimum is applied last, so it wins over a small screen. For example, 1600×1200 on a
    // 1366×768 screen becomes 1326×688, then rounds down to 1326×684.
    if (screenWidth > 0)
        width = std::min(width, screenWidth - 40);
    if (screenHeight > 0)
        height = std::min(height, screenHeight - 80);
    width -= width % kEditorSizeStep;
    height -= height % kEditorSizeStep;
    width = std::max(width, kEditorMinWidth);
    height = std::max(height, kEditorMinHeight);
}

bool editorSizeFits(const EditorSize& size, int screenWidth, int screenHeight)
{
    // Uses the same margins as fitEditorSize, without the step rounding.
    return (screenWidth <= 0 || size.width <= screenWidth - 40) && (screenHeight <= 0 || size.height <= screenHeight - 80);
}

double editorScale(int width, int height)
{
    const double fits = std::min(double(width) / kEditorDefaultWidth, double(height) / kEditorDefaultHeight);
    // The smaller ratio wins, rounded down to eighths: if both sides are 1.3 times the default,
    // floor(10.4)/8 = 1.25.
    return std::max(1.0, std::floor(fits * 8) / 8);
}

Rect EditorLayout::partRow(int row) const
{
    // Rows start under the column titles, one pixel inside the panel's border; the row number is
    // not clamped.
    return {parts.x + 1, partsHeader.bottom() + row * kPartRowPitch, parts.w - 2, kPartRowPitch};
}

Rect EditorLayout::partCell(int row, PartColumn column) const
{
    const Rect r = partRow(row);
    const int c = int(column);
    // columnX holds Count + 1 edges, so the last column ends at the stored right end.
    return {columnX[c], r.y, columnX[c + 1] - columnX[c], r.h};
}

Rect EditorLayout::knobCell(int index) const
{
    // Cells fill row by row. At least one column keeps the division and modulo away from zero
    // before a layout has been computed.
    const int columns = std::max(1, knobColumns);
    return {knobArea.x + (index % columns) * knobCellWidth, knobArea.y + (index / columns) * knobCellHeight,
            knobCellWidth, knobCellHeight};
}

Rect EditorLayout::knobFrame(int index) const
{
    const Rect c = knobCell(index);
    // Centred across the cell, 12 pixels below its top, which leaves room for the label.
    return {c.x + (c.w - kKnobFrameSize) / 2, c.y + 12, kKnobFrameSize, kKnobFrameSize};
}

EditorLayout computeLayout(int width, int height, const EditorSettings& settings)
{
    EditorLayout l;
    l.width = width;
    l.height = height;

    l.header = {0, 0, width, kHeaderHeight};
    l.logo = {kMargin + 4, 0, 160, kHeaderHeight};
    // The meters sit at the top right: voices text right-aligned 115 pixels
    // from the right edge, memory after it.
    l.ramText = {width - 112, 7, 106, 14};
    // The voices text covers width − 205 to width − 115, and the quality text sits 8 pixels to its
    // left.
    l.voicesText = {width - 115 - 90, 7, 90, 14};
    l.qualityText = {l.voicesText.x - 112, 7, 104, 14};
    int meterRight = l.qualityText.x - 10;
    if (settings.ShowCPU) {
        l.cpuMeter = {meterRight - 64, 8, 64, 12};
        meterRight = l.cpuMeter.x - 38; // room for its label
    }
    if (settings.ShowMeter)
        l.levelMeter = {meterRight - 128, 7, 128, 14};

    // bottom moves up as each bottom band is placed: first the status bar, then the keyboard, then
    // the info line.
    int bottom = height;
    if (settings.ShowStatusBar) {
        l.status = {0, height - kStatusHeight, width, kStatusHeight};
        bottom = l.status.y;
    }
    const int top = l.header.bottom() + kGap;

    // What stays for the keyboard once the part list has its room.
    int keyboardHeight = 0;
    if (settings.ShowKeyboard) {
        // The room left after the part list with its border, the info line and three gaps.
        const int spare = bottom - top - (kPartsHeight + 2) - kInfoHeight - 3 * kGap;
        // Tall windows get longer keys.
        keyboardHeight = std::clamp(spare, kKeyboardMin, std::max(kKeyboardMax, height / 10));
        l.keyboard = {kMargin, bottom - kGap - keyboardHeight, width - 2 * kMargin, keyboardHeight};
        // Without zones the strip has zero height and the keys take the whole keyboard.
        const int strip = settings.ShowKeyboardZones ? kZoneStripHeight : 0;
        l.zoneStrip = {l.keyboard.x, l.keyboard.y, l.keyboard.w, strip};
        l.keys = {l.keyboard.x, l.keyboard.y + strip, l.keyboard.w, l.keyboard.h - strip};
        bottom = l.keyboard.y;
    }
    l.info = {kMargin, bottom - kGap - kInfoHeight, width - 2 * kMargin, kInfoHeight};
    // The progress bar sits at the right end of the info line, 4 pixels inside it.
    l.progress = {l.info.right() - 184, l.info.y + 4, 180, l.info.h - 8};
    const int contentBottom = l.info.y - kGap;
    const int contentHeight = std::max(0, contentBottom - top);

    const int browserWidth = settings.BrowserBig ? 300 : 220;
    l.browser = {kMargin, top, browserWidth, contentHeight};
    l.browserTitle = {l.browser.x + 1, l.browser.y + 1, l.browser.w - 2, kBrowserTitleHeight};
    l.browserList = {l.browser.x + 1, l.browserTitle.bottom(), l.browser.w - 2,
                     std::max(0, l.browser.bottom() - 1 - l.browserTitle.bottom())};
    // Only whole rows count.
    l.browserRows = l.browserList.h / kBrowserRowPitch;

    const int rightX = l.browser.right() + kMargin;
    const int rightW = width - kMargin - rightX;
    // Stacked when the height holds the part list, a gap, the tab row, one knob row and 12 pixels:
    // 270 + 4 + 18 + 66 + 12 = 370.
    const bool below = contentHeight >= kPartsHeight + kGap + kPageTabHeight + kKnobCellHeight + 12;
    if (below) {
        l.parts = {rightX, top, rightW, kPartsHeight + 2};
        l.knobs = {rightX, l.parts.bottom() + kGap, rightW, contentBottom - l.parts.bottom() - kGap};
    } else {
        // Side by side, the part list gives up 216 + 4 pixels of width to the knob panel and is
        // capped at the content height.
        l.parts = {rightX, top, rightW - kKnobPanelBeside - kGap, std::min(contentHeight, kPartsHeight + 2)};
        l.knobs = {l.parts.right() + kGap, top, kKnobPanelBeside, contentHeight};
    }
    l.partsHeader = {l.parts.x + 1, l.parts.y + 1, l.parts.w - 2, kPartsHeaderHeight};
    // The fixed columns add up to 194 pixels; the instrument column's 0 adds nothing.
    int fixed = 0;
    for (int w : kColumnWidth)
        fixed += w;
    int x = l.parts.x + 1;
    for (int c = 0; c < int(PartColumn::Count); ++c) {
        l.columnX[c] = x;
        // The instrument column takes what the fixed columns leave, never less than 40 pixels.
        x += c == int(PartColumn::Instrument) ? std::max(40, l.parts.w - 2 - fixed) : kColumnWidth[c];
    }
    l.columnX[int(PartColumn::Count)] = x;

    // Three tabs share the panel width less 8 pixels, up to 78 pixels each.
    const int tabWidth = std::min(78, (l.knobs.w - 8) / 3);
    for (int p = 0; p < kKnobPages; ++p)
        l.pageTab[p] = {l.knobs.x + 4 + p * tabWidth, l.knobs.y + 3, tabWidth - 2, kPageTabHeight};
    // When stacked, the page button stands at the top right beside the tabs; otherwise it spans
    // the bottom of the narrow panel.
    if (below)
        l.pageButton = {l.knobs.right() - 4 - 96, l.knobs.y + 3, 96, kPageTabHeight};
    else
        l.pageButton = {l.knobs.x + 4, l.knobs.bottom() - 4 - kPageTabHeight, l.knobs.w - 8, kPageTabHeight};
    // The knob area runs between the tabs and either the panel bottom or the page button, with
    // 4-pixel margins.
    l.knobArea = {l.knobs.x + 4, l.pageTab[0].bottom() + 4, l.knobs.w - 8,
                  (below ? l.knobs.bottom() : l.pageButton.y) - l.pageTab[0].bottom() - 8};
    // One row of all knobs when the panel is wide enough, else a grid.
    l.knobCellWidth = std::clamp(l.knobArea.w / kMaxKnobs, kKnobCellMin, kKnobCellMax);
    l.knobCellHeight = kKnobCellHeight;
    // Example: an area 700 wide gives cells of 70, clamped to 60, and 700/60 = 11 columns, clamped
    // to 10, so all knobs fit in one row. Beside the list, the area is 208 wide, giving 50-pixel
    // cells and 4 columns.
    l.knobColumns = std::clamp(l.knobArea.w / l.knobCellWidth, 1, kMaxKnobs);
    // Centre the grid in its area; a tall panel shows the part's details
    // under the knobs.
    const int rows = (kMaxKnobs + l.knobColumns - 1) / l.knobColumns;
    l.knobArea.x += (l.knobArea.w - l.knobColumns * l.knobCellWidth) / 2;
    // With 4 columns, rows is 3. The spare height can be negative, and then the area keeps its
    // top.
    const int spare = l.knobArea.h - rows * kKnobCellHeight;
    // Details appear only in the stacked layout with at least 84 spare pixels; their height is
    // capped at 108.
    if (below && spare >= kPartDetailsMin) {
        l.knobArea.y += 4;
        l.partDetails = {l.knobs.x + 8, l.knobArea.y + rows * kKnobCellHeight + 8, l.knobs.w - 16,
                         std::min(kPartDetailsMax, l.knobs.bottom() - 8 - (l.knobArea.y + rows * kKnobCellHeight + 8))};
    } else {
        l.knobArea.y += std::max(0, spare / 2);
    }
    return l;
}

bool isBlackKey(int key)
{
    // The double modulo maps negative keys into 0..11 too.
    return kWhiteIndex[((key % 12) + 12) % 12] < 0;
}

Rect keyRect(const EditorLayout& l, int key)
{
    // Keys outside 0..127, or a hidden keyboard, give an empty rectangle.
    if (l.keys.empty() || key < 0 || key > 127)
        return {};
    const int octave = key / 12;
    const int n = key % 12;
    if (!isBlackKey(key)) {
        const int white = octave * 7 + kWhiteIndex[n];
        const int x0 = whiteEdge(l, white), x1 = whiteEdge(l, white + 1);
        return {x0, l.keys.y, x1 - x0, l.keys.h};
    }
    // Every black key follows a white one in kWhiteIndex, so n − 1 is valid. C# gives D's index,
    // whose left edge is the C/D boundary, and the black key is centred on it.
    const int white = octave * 7 + kWhiteIndex[n - 1] + 1; // the white key to its right
    const int edge = whiteEdge(l, white);
    // Black keys are 0.6 of a white key wide, at least 3 pixels, and 62% of the key height.
    const int blackWidth = std::max(3, int(l.keys.w * 0.6 / kWhiteKeys));
    return {edge - blackWidth / 2, l.keys.y, blackWidth, l.keys.h * 62 / 100};
}

int keyAt(const EditorLayout& l, int x, int y)
{
    if (!l.keys.contains(x, y))
        return -1;
    // Inverts whiteEdge to find the white key under x.
    const int white = std::clamp(int(int64_t(x - l.keys.x) * kWhiteKeys / std::max(1, l.keys.w)), 0, kWhiteKeys - 1);
    // Black keys lie over the white ones: look at the neighbours first.
    const int octave = white / 7;
    static constexpr int kWhiteKey[7] = {0, 2, 4, 5, 7, 9, 11};
    const int whiteKey = octave * 12 + kWhiteKey[white % 7];
    // Black keys cover the upper part of their white neighbours, so the two neighbours are tested
    // first.
    for (int k : {whiteKey - 1, whiteKey + 1})
        if (k >= 0 && k <= 127 && isBlackKey(k) && keyRect(l, k).contains(x, y))
            return k;
    return std::min(whiteKey, 127);
}

int knobFrameFor(double position)
{
    if (!(position > 0))
        return 0;
    // Frames run from 0 to 48: a position of 0.5 gives frame 24, and NaN or a position at or below
    // 0 gives frame 0.
    return std::clamp(int(std::lround(position * 48)), 0, 48);
}

} // namespace tv
