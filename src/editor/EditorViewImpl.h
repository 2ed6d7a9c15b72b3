// The view's state, shared by its three concerns: the view itself (size,
// snapshot, redraw), drawing (Draw*.cpp) and input (ViewInput.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <random>
#include <utility>
#include <vector>

#include "editor/Browser.h"
#include "editor/Colorize.h"
#include "editor/Commands.h"
#include "editor/Dialog.h"
#include "editor/ControlSender.h"
#include "editor/EditorView.h"
#include "editor/EngineSnapshot.h"
#include "editor/Fonts.h"
#include "editor/KnobControls.h"
#include "editor/KnobPages.h"
#include "editor/Layout.h"
#include "editor/PopupMenu.h"
#include "editor/Skin.h"

namespace tv {

class EditorHost;
class Sampler;
struct EditorSettings;

enum class ViewFocus { Browser, Parts };

// What the left mouse button is doing while it is down.
struct MouseDrag {
    enum Kind { None, Knob, Keyboard } kind = None;
    int part = 0;
    const KnobControl* knob = nullptr;
    double startPosition = 0, position = 0;
    int startY = 0;
};

// A value the user set that the engine has not shown back yet: drawn in
// place of what the snapshot says, so a knob never jumps back.
struct WantedValue {
    bool on = false;
    ControlMessage message;
    int ticksLeft = 0; // once the mouse is up
};

// The test-note generator: random notes on random channels, at most 64
// held at a time.
struct TestNotes {
    bool running = false;
    double dueMs = 0;
    std::vector<std::pair<int, int>> held; // channel, key
    std::minstd_rand random{20091};
};

struct EditorView::Impl {
    Impl(EditorView& owner, Sampler& instance, EditorSettings& settings, BrowserLoadTarget& loads,
         const EditorHost* host);

    EditorView& owner;
    Sampler& instance;
    const EditorHost* host; // may be null
    EditorSettings& settings;
    BrowserLoadTarget& loads;
    Browser browser;

    int width = 900, height = 576;      // in the editor's own units: the window's pixels / scale
    int pixelWidth = 900, pixelHeight = 576;
    double scale = 1;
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
    ControlSender sender;
    PopupMenu menu;
    PopupMenu parentMenu; // drawn behind the open sub-menu that came from it
    std::function<void(int id)> menuChosen;
    MouseDrag drag;
    WantedValue wanted;
    bool heldKeys[kMidiParts][128] = {};
    bool latchedKeys[kMidiParts][128] = {};
    int mouseKey = -1;       // the key the mouse plays, -1 none
    int mouseKeyPart = 0;
    TestNotes testNotes;
    int xfadePart = -1, xfadeFrames = 0; // a crossfade waiting for the loading side
    int qualityWanted = -1;              // settings written once the engine has it
    int undrained = 0;                   // ticks the control queue stayed full of work
    bool snapshotSoon = false;
    float levelShown[2] = {};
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
    void drawMenu(cairo_t* cr);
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
    // Enter or a double click in the browser: a single preset loaded into a
    // part that others are linked to asks first.
    void loadFromBrowser();
    // The part list, knobs, keyboard and header fields (PartInput.cpp).
    bool partListClick(int x, int y, unsigned modifiers, bool doubleClick);
    bool knobClick(int x, int y, unsigned modifiers, bool doubleClick);
    bool keyboardClick(int x, int y, unsigned modifiers);
    bool headerClick(int x, int y, unsigned modifiers);
    bool menuMouseDown(int x, int y);
    void mouseMove(int x, int y, unsigned modifiers);
    void mouseUp(int x, int y, int button, unsigned modifiers);
    bool menuKey(EditorKey key);
    void openMenu(const MenuModel& model, int x, int y, std::function<void(int)> chosen);
    void send(const ControlMessage& message);
    void setKnobValue(int part, const KnobControl& knob, double value, bool fromDrag);
    void toggleMute(int part);
    void playKey(int part, int key, int velocity);
    void releaseKey(int part, int key);
    void clearHeldKeys(int part);
    void testNotesTick(double elapsedMs);
    void stopTestNotes();
    void controlsTick();
    // The engine's copy as the user should see it: the wanted value laid over.
    void showWanted();
    // Lets a wanted value go once the engine's fresh copy shows it (or it
    // waited long enough); kept while the mouse still drags it.
    void settleWanted();
    int knobAt(int x, int y) const;

    // Commands, menus, dialogs and key commands (Commands.cpp,
    // EditorMenus.cpp, Dialogs*.cpp, KeyCommands.cpp).
    CommandHooks hooks;
    std::unique_ptr<Dialog> dialog; // the modal panel, null when none is up
    bool settingsPending = false;   // engine settings sent; written once a block took them
    std::function<void()> afterDialog; // runs once the panel that set it is gone
    std::vector<std::function<void(Engine&)>> loadingSettings; // loading-side settings waiting for the lock
    bool confirmed = false;         // a key command asked already: the command's own question is skipped
    int menuAnchorX = 0, menuAnchorY = 0; // where the last menu item was chosen
    unsigned menuModifiers = 0;
    int keyFocus = 0, keyFocusHost = 0; // the mouse-capture method's two focus states
    bool runCommand(int id, unsigned modifiers);
    // An export reads an instrument: loads and anything that could free it wait.
    bool exportBusy() const { return hooks.exportRunning && hooks.exportRunning(); }
    MenuItem commandItem(int id) const;
    void commandsTick();
    static bool advancedImportOn(const Part& part);
    std::string partLabel(int part) const;
    std::vector<ThemeEntry> themeEntries() const;
    std::vector<ColorPreset> colorPresetList() const;
    void applyColors(const ColorizeValues& values);

    bool menuStripClick(int x, int y);
    bool openNamedMenu(const std::string& name, int x, int y);
    void drawMenuStrip(cairo_t* cr);

    void showDialog(std::unique_ptr<Dialog> d);
    void ask(const std::string& text, bool yesNo, std::function<void()> onYes);
    void tell(const std::string& text);
    void drawDialog(cairo_t* cr);
    // Input to the panel; closes it and runs afterDialog when it is done.
    void dialogInput(const std::function<bool(Dialog&)>& input);
    void filePanel(const std::string& title, const std::string& folder, const std::string& patterns,
                   const std::string& okText, const std::string& name, std::function<void(const std::string&)> done);
    void saveMultiDialog();
    void openMultiDialog();
    void loadDialog();
    void exportDialog(bool singlePreset);
    void folderDialog(bool favourite);
    void patchStreamingDialog();
    void setPatchStreaming(int part, int preload);
    void colorizeDialog();
    void polyphonyDialog();
    void midiAutomationDialog();
    void midiFilterDialog();
    void voiceOptionsDialog();
    void advancedImportDialog();
    void fontDialog(int which);
    bool openDialogNamed(const std::string& name);
    // Keys before the view's own handling: the modal panel, the capture
    // method, Delete and the preset steps. True when the key was taken.
    bool commandKey(EditorKey key, unsigned modifiers, char32_t character, bool& used);
};

// Text helpers for drawing: a line of text left, right or centred in a
// rectangle, cut with "..." to fit, vertically centred.
enum class Align { Left, Right, Centre };
// `smallest`: how far the font may shrink before the text is cut.
void drawText(cairo_t* cr, const std::string& text, const Rect& r, Align align = Align::Left, double smallest = 0.75);
double textWidth(cairo_t* cr, const std::string& text);
// How many texts this thread's drawing had to cut with "..." so far: the
// tests' measure of texts too long for their boxes.
int textsCutSoFar();

// Browser lines with an expander, and where it is drawn for a visible row.
bool browserLineExpandable(const BrowserLine& line);
Rect browserExpanderRect(const EditorLayout& layout, const BrowserLine& line, int row);

// An engine setting that blocks write while they play, read whole.
template <class T>
T seenWhole(const T& field)
{
    T out;
    __atomic_load(&field, &out, __ATOMIC_RELAXED);
    return out;
}

// The file operations of the instance behind the view: multis, bundles,
// exports and part resets from the instrument's own files.
void installDefaultCommandHooks(EditorView::Impl& view);

} // namespace tv
