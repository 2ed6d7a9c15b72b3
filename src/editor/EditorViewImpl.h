// The view's state, shared by its three concerns: the view itself (size,
// snapshot, redraw), drawing (Draw*.cpp) and input (ViewInput.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "editor/Browser.h"
#include "editor/EditorView.h"
#include "editor/EngineSnapshot.h"
#include "editor/Fonts.h"
#include "editor/KnobPages.h"
#include "editor/Layout.h"
#include "editor/Skin.h"

namespace tv {

class Instance;
struct EditorSettings;

enum class ViewFocus { Browser, Parts };

struct EditorView::Impl {
    Impl(EditorView& owner, Instance& instance, EditorSettings& settings, BrowserLoadTarget& loads);

    EditorView& owner;
    Instance& instance;
    EditorSettings& settings;
    BrowserLoadTarget& loads;
    Browser browser;

    int width = 900, height = 576;
    int screenWidth = 0, screenHeight = 0;
    EditorLayout layout;
    std::shared_ptr<const Skin> skin;
    Fonts fonts;
    EngineSnapshot snapshot;
    EngineSnapshot fresh; // the next one, taken aside

    int selectedPart = 0;
    int page = kPageTuning;
    ViewFocus focus = ViewFocus::Browser;
    std::string message;      // shown until the next click
    bool dirty = true;
    bool wasLoading = false;
    double progressShown = -1;
    unsigned ticks = 0;

    // Brings layout, skin and fonts in line with size and settings.
    void refreshLook();
    void relayout();
    SkinOptions skinOptions() const;

    // Drawing.
    void draw(cairo_t* cr);
    void drawFrame(cairo_t* cr);
    void drawHeader(cairo_t* cr);
    void drawBrowser(cairo_t* cr);
    void drawParts(cairo_t* cr);
    void drawKnobs(cairo_t* cr);
    void drawPartDetails(cairo_t* cr);
    void drawKeyboard(cairo_t* cr);
    void drawInfo(cairo_t* cr);
    void drawStatus(cairo_t* cr);
    void drawHidden(cairo_t* cr);
    void drawPanel(cairo_t* cr, const Rect& r, SkinPiece back);
    std::string infoText() const;

    // Input.
    void mouseDown(int x, int y, int button, unsigned modifiers, bool doubleClick);
    bool key(EditorKey key, unsigned modifiers, char32_t character);
    void wheel(int notches);
    void selectPart(int part);
    void browserClick(int x, int y, bool doubleClick);
};

// Text helpers for drawing: a line of text left, right or centred in a
// rectangle, cut with "..." to fit, vertically centred.
enum class Align { Left, Right, Centre };
void drawText(cairo_t* cr, const std::string& text, const Rect& r, Align align = Align::Left);
double textWidth(cairo_t* cr, const std::string& text);

// Browser lines with an expander, and where it is drawn for a visible row.
bool browserLineExpandable(const BrowserLine& line);
Rect browserExpanderRect(const EditorLayout& layout, const BrowserLine& line, int row);

} // namespace tv
