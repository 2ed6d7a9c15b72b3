// Where everything of the editor lies, as plain rectangles computed from the
// window size and the view options; no drawing and no window here. Also the
// editor's sizes: the size commands and the rule that fits a size to the
// screen.
#pragma once

#include "state/EditorSettings.h"

namespace tv {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    Rect inset(int d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
    bool operator==(const Rect&) const = default;
};

// Minimum and default sizes: state/EditorSettings.h.
constexpr int kEditorSizeStep = 6;

struct EditorSize {
    const char* name; // as the size menu shows it
    int command;      // 1101..1111
    int width, height;
};
constexpr int kEditorSizes = 11;
const EditorSize& editorSize(int index); // 0..10, in command order
// The size a command asks for, or null for another command.
const EditorSize* editorSizeForCommand(int command);

// Limits a wanted size to the screen (width - 40, height - 80), rounds it
// down to the size step and raises it to the minimum. A screen of 0 means
// unknown: no screen limit.
void fitEditorSize(int& width, int& height, int screenWidth, int screenHeight);

// Whether the size fits a screen (its work area) as fitEditorSize leaves
// room around it; any size fits an unknown screen (0).
bool editorSizeFits(const EditorSize& size, int screenWidth, int screenHeight);

// How much larger than at the default size a window of this size draws
// everything (text, knobs, rows, keys, menus and panels): 1 up to the
// default size, then as much as both sides allow, in steps of 1/8.
double editorScale(int width, int height);

constexpr int kPartRows = 16;
constexpr int kPartRowPitch = 16;
constexpr int kBrowserRowPitch = 16;
constexpr int kKnobPages = 3;
constexpr int kMaxKnobs = 10;
constexpr int kKnobFrameSize = 42;

enum class PartColumn { Mute, Channel, Solo, Instrument, Volume, Pan, Output, Count };

struct EditorLayout {
    int width = 0, height = 0;

    Rect header;
    Rect logo;
    Rect levelMeter, cpuMeter, voicesText, ramText, qualityText;

    Rect browser;       // the panel
    Rect browserTitle;  // the root folder
    Rect browserList;   // the rows
    int browserRows = 0;

    Rect parts;         // the panel
    Rect partsHeader;   // column titles
    Rect partRow(int row) const;
    Rect partCell(int row, PartColumn column) const;
    int columnX[int(PartColumn::Count) + 1] = {}; // left edges, then the right end

    Rect knobs;         // the panel of the selected part
    Rect pageTab[kKnobPages];
    Rect pageButton;    // Drum Mode, LFO mode or the filter switch
    Rect knobArea;
    Rect partDetails;   // below the knobs when the panel has room; else empty
    Rect knobCell(int index) const; // label, knob frame, value
    Rect knobFrame(int index) const;
    int knobColumns = 1;
    int knobCellWidth = 58, knobCellHeight = 66;

    Rect keyboard;      // zones strip and keys; empty when hidden
    Rect zoneStrip;
    Rect keys;

    Rect info;          // the information line
    Rect progress;      // inside the information line
    Rect status;        // empty when hidden
};

EditorLayout computeLayout(int width, int height, const EditorSettings& settings);

// The key 0..127 under a point of the keys rectangle (black keys first), -1
// outside; and where a key is drawn.
int keyAt(const EditorLayout& layout, int x, int y);
bool isBlackKey(int key);
Rect keyRect(const EditorLayout& layout, int key);

// Knob frame for a position 0..1: round(position * 48), clamped.
int knobFrameFor(double position);

} // namespace tv
