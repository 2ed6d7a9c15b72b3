// The editor's modal panels: a small framework of controls (labels, check
// boxes, number and text fields, sliders, radio buttons, lists, drop-down
// choices, buttons) laid out in a panel drawn inside the editor's own window,
// or in a window of its own in the stand-alone program. While a panel is
// up it has all the input: Tab and Shift+Tab move between controls, Enter
// presses the focused button (or the first one), Escape cancels, Space
// toggles, Left and Right move sliders and radio groups.
#pragma once

#include <cairo/cairo.h>
#include <functional>
#include <string>
#include <vector>

#include "editor/EditorView.h"
#include "editor/Layout.h"

namespace tv {

class Skin;
class Fonts;

enum class DialogControlKind { Label, Check, Number, Text, Slider, Radio, Button, List, Choice };

// Buttons every panel understands; other ids are the panel's own.
constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;
constexpr int kDialogYes = 6;
constexpr int kDialogNo = 7;

struct DialogControl {
    DialogControlKind kind = DialogControlKind::Label;
    std::string label;
    Rect rect;                 // inside the panel's client area
    double value = 0;          // check 0/1, number, slider, radio 0/1, list and choice selection
    double min = 0, max = 0;   // number, slider
    int tick = 0;              // slider: tick marks every so many units
    std::string format;        // slider and number: "%i ms"; empty none
    std::string text;          // text field, and a number field being typed
    int group = 0;             // radio buttons of one group
    int enabledBy = -1;        // index of the check box this control follows
    int id = 0;                // button
    std::vector<std::string> items; // list, choice
    int first = 0;             // list: first visible row
    bool disabled = false;
    bool filterBox = false;    // check box drawn as the MIDI filter's: white on red when set, black on olive
};

class Dialog {
public:
    static constexpr int kTitleHeight = 20;
    static constexpr int kRowHeight = 22;
    static constexpr int kListRowHeight = 16;
    static constexpr int kScrollBarWidth = 10;

    Dialog(std::string title, int width, int height);

    const std::string& title() const { return title_; }
    // Called with the id of a pressed button (kDialogCancel for Escape);
    // returns whether the panel closes.
    std::function<bool(Dialog&, int button)> onButton;
    // A value changed by the user (a slider let go, a box ticked, a list
    // row chosen).
    std::function<void(Dialog&, int control)> onChange;
    // A list row opened with a double click or Enter.
    std::function<void(Dialog&, int control)> onOpen;
    // A drop-down choice clicked (or Space on it): the owner shows its items
    // as a menu under it and returns the one chosen, -1 for none.
    std::function<int(Dialog&, int control)> onDropDown;
    // A key for the focused control before the panel's own handling (a path
    // field's Enter and Tab); true when it was taken.
    std::function<bool(Dialog&, int control, EditorKey key)> onKey;

    // Building: each returns the control's index.
    int label(const std::string& text, Rect r);
    int check(const std::string& text, Rect r, bool on);
    int number(Rect r, double value, double min, double max, int enabledBy = -1);
    int text(Rect r, const std::string& value);
    int slider(const std::string& text, Rect r, double value, double min, double max, int tick,
               const std::string& format);
    int radio(const std::string& text, Rect r, int group, bool on, int enabledBy = -1);
    int button(const std::string& text, Rect r, int id);
    int list(Rect r, std::vector<std::string> items, int selection);
    // One of `items`, shown in a field with a drop-down arrow; "---" while
    // none is chosen.
    int choice(Rect r, std::vector<std::string> items, int selection);
    // OK and Cancel (or any row of buttons) right-aligned at the bottom.
    void buttonsAtBottom(const std::vector<std::pair<std::string, int>>& buttons);

    int controlCount() const { return int(controls_.size()); }
    DialogControl& control(int index) { return controls_[size_t(index)]; }
    const DialogControl& control(int index) const { return controls_[size_t(index)]; }
    // The first control with that label (or button id for buttons), -1 none.
    int find(const std::string& label) const;
    int findButton(int id) const;

    // Values as the caller reads them back: a number field's typed text,
    // parsed and clamped; a radio group's chosen index within the group.
    double value(int index) const;
    bool checked(int index) const { return value(index) != 0; }
    int radioChoice(int group) const;
    void setValue(int index, double value);
    bool enabled(int index) const;

    // Where the panel is: centred in the window.
    void place(int windowWidth, int windowHeight);
    const Rect& rect() const { return rect_; }
    Rect controlRect(int index) const; // in window coordinates
    // A list's scroll bar, in window coordinates; empty when all rows show.
    Rect scrollBarRect(int index) const;
    int focus() const { return focus_; }
    void setFocus(int index);

    // Input in window coordinates; true when the panel closed.
    bool key(EditorKey key, unsigned modifiers, char32_t character);
    bool mouseDown(int x, int y, bool doubleClick);
    void mouseMove(int x, int y);
    void mouseUp();
    void wheel(int notches);
    // Presses a button as a click on it would; true when the panel closed.
    bool press(int buttonId);
    bool closed() const { return closed_; }
    int result() const { return result_; }

    void draw(cairo_t* cr, const Skin& skin, const Fonts& fonts) const;

private:
    std::string title_;
    int width_, height_;
    Rect rect_;
    std::vector<DialogControl> controls_;
    int focus_ = -1;
    int dragging_ = -1;
    int scrolling_ = -1;        // a list whose scroll bar the mouse drags
    int pointerX_ = -1, pointerY_ = -1;
    std::string typedAhead_;    // the focused list's type-ahead so far
    bool closed_ = false;
    int result_ = 0;

    int add(DialogControl c);
    bool focusable(int index) const;
    void moveFocus(int direction);
    void commitText(int index);
    void sliderTo(int index, int x);
    void changed(int index);
    void chooseRadio(int index);
    int visibleRows(const DialogControl& c) const;
    void scrollTo(int index, int y);
    bool typeAhead(int index, char32_t ch);
    void dropDown(int index);
};

// "12 - General Purpose 1 ..." as the MIDI filter lists controllers.
std::string midiControllerName(int controller);
// The streaming panel's text for a preload time (-1 follows the global one).
std::string preloadLabel(int preload);

} // namespace tv
