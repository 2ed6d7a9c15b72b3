/*
 * Builds the editor's pop-up menus from a table that pairs each menu's path name with a function
 * that fills it. The functions append entries through MenuBuilder, which takes each command's
 * state and text from the view and strips the & markers. Sub-menu entries carry kSubmenuFirstId
 * plus the menu's position in that table, so the table order fixes those ids. openNamedMenu builds
 * a menu and opens it with a callback; an entry at or above that id opens the sub-menu beside its
 * parent, and any other entry runs the command. The header strip places three buttons that open
 * the top menus and draws them.
 */
#include "editor/EditorMenus.h"

#include <algorithm>
#include <cstdio>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "state/EditorSettings.h"

namespace tv {

using View = EditorView::Impl;

namespace {

// Carries the view, used to read command state and lists, and the model being filled in; each menu
// function appends to m through it.
struct MenuBuilder {
    const View& v;
    MenuModel m;

    void item(int id, const std::string& text)
    {
        // A non-empty text from the view's commandItem replaces the text given here; either way
        // the & markers are removed.
        MenuItem i = v.commandItem(id);
        i.text = menuDisplayText(i.text.empty() ? text : i.text);
        m.items.push_back(i);
    }
    void sub(const char* name, const std::string& text)
    {
        MenuItem i;
        // The id encodes the position of name in kMenus, so the callback can look the sub-menu up
        // again by index.
        i.id = kSubmenuFirstId + editorMenuIndex(name);
        // The trailing "  >" marks the entry as opening a sub-menu.
        i.text = menuDisplayText(text) + "  >";
        m.items.push_back(i);
    }
    void separator()
    {
        MenuItem i;
        i.separator = true;
        m.items.push_back(i);
    }
};

// File and its sub-menus.
void fileMenu(MenuBuilder& b)
{
    b.item(kCmdSave, "&Save...");
    b.item(kCmdOpen, "&Open...");
    b.separator();
    b.sub("File/Velocity Sensitivity", "&Velocity Sensitivity");
    b.sub("File/Master Level", "&Master Level");
    b.sub("File/Quality Mode", "&Quality Mode");
    b.separator();
    b.item(kCmdPolyphonyLimiter, "&Polyphony Limiter...");
    b.item(kCmdMidiAutomation, "&MIDI Ctrl Automation...");
    b.item(kCmdMidiFilter, "&MIDI Filter...");
    b.item(kCmdReceiveProgramChanges, "Receive Program Changes");
    b.separator();
    b.item(kCmdMultiReset, "&Reset");
}

void velocitySensitivityMenu(MenuBuilder& b)
{
    static const char* const texts[11] = {"-5", "-4", "-3", "-2", "-1", "Normal", "+1", "+2", "+3", "+4", "+5"};
    // Listed from the top of the table down, so "+5" (id kCmdVelocityFirst + 10) comes first and
    // "Normal" keeps id kCmdVelocityFirst + 5.
    for (int i = 10; i >= 0; --i)
        b.item(kCmdVelocityFirst + i, texts[i]);
    b.separator();
    b.item(kCmdVelocityOff, "Off");
}

void masterLevelMenu(MenuBuilder& b)
{
    for (int i = 0; i < 13; ++i) {
        const int dB = kMasterLevels[i];
        char text[32];
        // -6 is labelled as the default, and 0 is printed without a sign because %+i would give
        // "+0"; -6 reads "-6 dB (default)".
        std::snprintf(text, sizeof text, dB == -6 ? "%+i dB (default)" : dB == 0 ? "0 dB" : "%+i dB", dB);
        b.item(kCmdMasterLevelFirst + i, text);
    }
}

void qualityModeMenu(MenuBuilder& b)
{
    b.item(kCmdQualityNormal, "Normal");
    b.item(kCmdQualityMedium, "Medium");
    b.item(kCmdQualityHigh, "High");
}

// Instrument and its sub-menus.
void instrumentMenu(MenuBuilder& b)
{
    b.item(kCmdImport, "&Import...");
    b.item(kCmdRemoveInstrument, "&Remove instrument");
    b.item(kCmdClearPart, "&Clear");
    b.separator();
    b.sub("Instrument/Link", "&Link");
    b.separator();
    b.item(kCmdExportBank, "&Export Bank...");
    b.item(kCmdExportSingle, "&Export Single Instrument...");
    b.separator();
    b.item(kCmdAdvancedImport, "&Advanced Import Options...");
    b.item(kCmdPatchStreaming, "&Patch Streaming...");
    b.item(kCmdVoiceOptions, "&Voice Options...");
    b.sub("Instrument/NoteOff Trigger Level", "&NoteOff Trigger Level");
    b.sub("Instrument/One Shot Mode", "&One Shot Mode");
    b.separator();
    b.item(kCmdReloadAll, "Reload All Samples");
}

void linkMenu(MenuBuilder& b)
{
    // Ids kCmdLinkFirst to kCmdLinkFirst + 15, shown as "Link 1" to "Link 16" once the & is
    // stripped.
    for (int p = 0; p < 16; ++p)
        b.item(kCmdLinkFirst + p, std::string("&Link ").append(std::to_string(p + 1)));
}

void noteOffTriggerMenu(MenuBuilder& b)
{
    b.item(kCmdNoteOffFirst, "&Amplitude");
    b.item(kCmdNoteOffFirst + 1, "&Env. Decay");
    b.item(kCmdNoteOffFirst + 2, "&As Sample");
}

void oneShotMenu(MenuBuilder& b)
{
    b.item(kCmdOneShotFirst, "&Off");
    b.item(kCmdOneShotFirst + 1, "&Multi One Shot");
    b.item(kCmdOneShotFirst + 2, "&Single One Shot");
}

// Settings and its sub-menus.
void settingsMenu(MenuBuilder& b)
{
    b.sub("Settings/Stereo Outputs", "&Stereo Outputs");
    b.sub("Settings/Disk Streaming", "&Disk Streaming");
    b.sub("Settings/Disk Streaming Buffer", "&Disk Streaming Buffer");
    b.sub("Settings/Multiprocessing", "&Multiprocessing");
    b.separator();
    b.sub("Settings/Theme", "&Theme");
    b.sub("Settings/Colorize", "&Colorize");
    b.sub("Settings/Font", "Font");
    b.sub("Settings/View", "View");
    b.sub("Settings/Key Commands", "Key Commands");
    b.separator();
    b.item(kCmdSetupReset, "&Reset");
}

void stereoOutputsMenu(MenuBuilder& b)
{
    // Ids count from zero while the labels count from 1 to 20.
    for (int i = 0; i < 20; ++i)
        b.item(kCmdStereoOutputsFirst + i, std::to_string(i + 1));
}

void diskStreamingMenu(MenuBuilder& b)
{
    static const char* const texts[15] = {"0 ms", "100 ms", "250 ms", "500 ms", "750 ms", "1 sec", "2 sec", "3 sec",
                                          "4 sec", "5 sec", "10 sec", "15 sec", "20 sec", "25 sec", "30 sec"};
    // Off has its own id; the 15 times take consecutive ids from kCmdStreamingFirst in the table's
    // order.
    b.item(kCmdStreamingOff, "Off");
    for (int i = 0; i < 15; ++i)
        b.item(kCmdStreamingFirst + i, texts[i]);
}

void streamingBufferMenu(MenuBuilder& b)
{
    static const char* const texts[10] = {"16 KB", "24 KB", "32 KB", "48 KB", "64 KB (recommended)",
                                          "96 KB", "128 KB", "192 KB", "256 KB", "384 KB"};
    for (int i = 0; i < 10; ++i)
        b.item(kCmdStreamBufferFirst + i, texts[i]);
    b.separator();
    b.item(1085, "File precaching");
}

void multiprocessingMenu(MenuBuilder& b)
{
    b.item(kCmdMultiprocessingFirst, "Off");
    b.item(kCmdMultiprocessingFirst + 1, "Dual Core (2xCPU)");
    b.item(kCmdMultiprocessingFirst + 2, "Quad Core (4xCPU)");
    b.item(kCmdMultiprocessingFirst + 3, "Multi Core (8xCPU)");
}

void themeMenu(MenuBuilder& b)
{
    const std::vector<ThemeEntry> themes = b.v.themeEntries();
    // Capped at kThemeMenuItems so the ids stay within the slots that follow kCmdThemeFirst.
    for (size_t i = 0; i < themes.size() && i < size_t(kThemeMenuItems); ++i)
        b.item(kCmdThemeFirst + int(i), themes[i].name);
    if (themes.empty())
        b.m.items.push_back(MenuItem::item(0, "(no themes)", false, true));
}

void colorizeMenu(MenuBuilder& b)
{
    b.item(kCmdColorizeCustom, "Custom...");
    b.separator();
    const std::vector<ColorPreset> presets = b.v.colorPresetList();
    // Capped at kColorPresetSlots for the same reason as the themes.
    for (size_t i = 0; i < presets.size() && i < size_t(kColorPresetSlots); ++i)
        b.item(kCmdColorFirst + int(i), presets[i].name);
}

void fontMenu(MenuBuilder& b)
{
    b.item(kCmdFontDir, "Dir...");
    b.item(kCmdFontDir + 1, "File...");
    // The three font entries use consecutive ids from kCmdFontDir.
    b.item(kCmdFontDir + 2, "Instr...");
    b.separator();
    b.item(kCmdFontReset, "Reset");
}

void viewMenu(MenuBuilder& b)
{
    b.item(1058, "Keyboard");
    b.item(1059, "Level Meter");
    b.item(1060, "Cpu Meter");
    b.item(1051, "Status Bar");
    b.item(1094, "Keyboard Zones");
    b.item(1095, "Transparent Knobs");
    b.item(1052, "Large Browser");
    b.item(1053, "Browser's background");
    b.item(1130, "Show hidden directories");
    b.item(1131, "Show system directories");
    b.item(1050, "Show outputs as mono pair L+R");
    b.item(1161, "Mute Color: Red/Yellow");
    b.separator();
    b.sub("Settings/View/Keyboard Middle C", "Keyboard Middle C");
    b.sub("Settings/View/Resize", "Resize");
}

void middleCMenu(MenuBuilder& b)
{
    b.item(1190, "C3");
    b.item(1191, "C4");
    b.item(1192, "C5");
}

void resizeMenu(MenuBuilder& b)
{
    for (int i = 0; i < 10; ++i)
        b.item(editorSize(i).command, editorSize(i).name);
    b.separator();
    b.item(kCmdSizeDefault, "Default");
}

void keyCommandsMenu(MenuBuilder& b)
{
    b.item(1170, "Off");
    b.separator();
    b.sub("Settings/Key Commands/Enter", "Enter");
    b.sub("Settings/Key Commands/Tab", "Tab");
    b.sub("Settings/Key Commands/Mouse Wheel", "Mouse Wheel");
    b.sub("Settings/Key Commands/Mouse Capture Method", "Mouse Capture Method");
    b.sub("Settings/Key Commands/Import", "Import");
}

void enterKeyMenu(MenuBuilder& b)
{
    b.item(1178, "Off");
    b.item(1179, "On - used for loading sounds or opening folders");
}

void tabKeyMenu(MenuBuilder& b)
{
    b.item(1180, "Off");
    b.item(1181, "On - used for switching between panels");
}

void mouseWheelMenu(MenuBuilder& b)
{
    b.item(1174, "Off");
    b.separator();
    static const char* const texts[10] = {"1x (Default)", "2x", "3x", "4x", "5 lines", "10 lines", "15 lines",
                                          "20 lines", "One screen at time", "Half screen at time"};
    for (int i = 0; i < 10; ++i)
        b.item(kCmdWheelSpeedFirst + i, texts[i]);
}

void mouseCaptureMenu(MenuBuilder& b)
{
    b.item(1175, "Autodetect");
    b.item(1176, "Windows Mode");
    b.item(1177, "VST Mode");
}

void importOptionsMenu(MenuBuilder& b)
{
    b.item(1200, "Clear part settings before PATCH load");
    b.item(1201, "Clear part settings before AUDIO WAVE load");
}

// The browser's menus: the type filters and the folders.
void filterMenu(MenuBuilder& b)
{
    static const char* const texts[kBrowserFilters] = {
        ".bank", ".sf2", ".gig", ".sfz", ".exb", ".fxp", ".nki", ".wav", ".aif/.aiff", "Folders",
        "Sample Folders 'Samples', 'Waves', 'SamplePool'", ".col"};
    // Ids follow the order of the texts array, from kCmdFilterFirst.
    for (int i = 0; i < kBrowserFilters; ++i)
        b.item(kCmdFilterFirst + i, texts[i]);
}

void directoryMenu(MenuBuilder& b)
{
    b.item(kCmdRootDirectory, "Root Directory...");
    b.separator();
    b.item(kCmdAddFavourite, "Add Folder...");
    const std::vector<std::string> favourites = b.v.browser.favourites();
    // The separator appears only when favourites follow it, so Add Folder never ends on an empty
    // rule.
    if (!favourites.empty())
        b.separator();
    // At most 500 favourites are listed, with ids counting up from kCmdFavouriteFirst.
    for (size_t i = 0; i < favourites.size() && i < 500; ++i)
        b.item(kCmdFavouriteFirst + int(i), favourites[i]);
}

// Every menu by name, in the order that numbers the sub-menu items.
struct NamedMenu {
    // The path name used by sub-menu entries and by openNamedMenu.
    const char* name;
    // The function that appends this menu's entries.
    void (*build)(MenuBuilder&);
};

// The position of each entry is its sub-menu index; inserting or moving an entry changes the ids
// of every sub-menu after it.
const NamedMenu kMenus[] = {
    {"File", fileMenu},
    {"File/Velocity Sensitivity", velocitySensitivityMenu},
    {"File/Master Level", masterLevelMenu},
    {"File/Quality Mode", qualityModeMenu},
    {"Instrument", instrumentMenu},
    {"Instrument/Link", linkMenu},
    {"Instrument/NoteOff Trigger Level", noteOffTriggerMenu},
    {"Instrument/One Shot Mode", oneShotMenu},
    {"Settings", settingsMenu},
    {"Settings/Stereo Outputs", stereoOutputsMenu},
    {"Settings/Disk Streaming", diskStreamingMenu},
    {"Settings/Disk Streaming Buffer", streamingBufferMenu},
    {"Settings/Multiprocessing", multiprocessingMenu},
    {"Settings/Theme", themeMenu},
    {"Settings/Colorize", colorizeMenu},
    {"Settings/Font", fontMenu},
    {"Settings/View", viewMenu},
    {"Settings/View/Keyboard Middle C", middleCMenu},
    {"Settings/View/Resize", resizeMenu},
    {"Settings/Key Commands", keyCommandsMenu},
    {"Settings/Key Commands/Enter", enterKeyMenu},
    {"Settings/Key Commands/Tab", tabKeyMenu},
    {"Settings/Key Commands/Mouse Wheel", mouseWheelMenu},
    {"Settings/Key Commands/Mouse Capture Method", mouseCaptureMenu},
    {"Settings/Key Commands/Import", importOptionsMenu},
    {"Filter", filterMenu},
    {"Directory", directoryMenu},
};

} // namespace

const std::vector<std::string>& editorMenuNames()
{
    // Built once, on the first call, from kMenus and in the same order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const NamedMenu& menu : kMenus)
            all.push_back(menu.name);
        return all;
    }();
    return names;
}

int editorMenuIndex(const std::string& name)
{
    const auto& names = editorMenuNames();
    // A linear search; an unknown name gives -1.
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

// Each single & is dropped, and "&&" becomes one literal &; "&Save..." becomes "Save..." and
// "A&&B" becomes "A&B", while a lone trailing & disappears.
std::string menuDisplayText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&')
                out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<MenuStripButton> menuStrip(const EditorLayout& l)
{
    // Right of the word mark; narrower buttons when the meters are near, the
    // names whole in every size (drawn a little smaller when they must be).
    const int x0 = l.logo.x + 114;
    // The buttons must end before the level meter if there is one, otherwise 38 px before the CPU
    // meter, otherwise at the quality text.
    const int limit = l.levelMeter.empty() ? (l.cpuMeter.empty() ? l.qualityText.x : l.cpuMeter.x - 38)
                                           : l.levelMeter.x;
    // The wide layout needs 172 px; with the logo at 10, x0 is 124, so the limit must be at least
    // 300.
    const bool roomy = x0 + 172 <= limit - 4;
    const char* const texts[3] = {"File", "Instrument", "Settings"};
    // The narrow layout keeps File at 36 px and shrinks the other two to 46 px.
    const int widths[3] = {36, roomy ? 70 : 46, roomy ? 60 : 46};
    const char* const menus[3] = {"File", "Instrument", "Settings"};
    std::vector<MenuStripButton> strip;
    int x = x0;
    for (int i = 0; i < 3; ++i) {
        // Each button is inset 5 px from the top and bottom of the header and is followed by a 2
        // px gap.
        strip.push_back({menus[i], texts[i], {x, 5, widths[i], l.header.h - 10}});
        x += widths[i] + 2;
    }
    return strip;
}

bool View::openNamedMenu(const std::string& name, int x, int y)
{
    // An unknown name, or a missing engine, opens nothing and returns false.
    if (editorMenuIndex(name) < 0 || !instance.engine())
        return false;
    MenuBuilder b{*this, {}};
    kMenus[editorMenuIndex(name)].build(b);
    openMenu(b.m, x, y, [this, name](int id) {
        // Ids at or above kSubmenuFirstId come from sub-menu entries; anything else is a command.
        if (id >= kSubmenuFirstId) {
            // A sub-menu opens beside its parent, which stays drawn: to its
            // right, or to its left when the window has no room there.
            const int index = id - kSubmenuFirstId;
            if (index < 0 || index >= int(editorMenuNames().size()))
                return;
            const std::string& sub = editorMenuNames()[size_t(index)];
            // When a parent menu is shown, the sub-menu first opens overlapping its right edge by
            // 2 px; if it comes out further left than asked, it is reopened so its right edge
            // overlaps the parent's left edge by 2 px.
            if (!parentMenu.model().items.empty()) {
                const Rect parent = parentMenu.rect();
                openNamedMenu(sub, parent.right() - 2, menuAnchorY);
                if (menu.isOpen() && menu.rect().x < parent.right() - 2)
                    openNamedMenu(sub, parent.x - menu.rect().w + 2, menuAnchorY);
            } else {
                // With no parent menu shown, the sub-menu opens 24 px right of and 12 px below the
                // menu's anchor.
                openNamedMenu(sub, menuAnchorX + 24, menuAnchorY + 12);
            }
            return;
        }
        // The command runs with the modifier keys recorded for the menu.
        runCommand(id, menuModifiers);
    });
    return true;
}

bool View::menuStripClick(int x, int y)
{
    // The first button that contains the point opens its menu just below itself.
    for (const MenuStripButton& b : menuStrip(layout)) {
        if (b.rect.contains(x, y)) {
            openNamedMenu(b.menu, b.rect.x, b.rect.bottom());
            return true;
        }
    }
    return false;
}

void View::drawMenuStrip(cairo_t* cr)
{
    fonts.use(cr, FontRole::Label);
    for (const MenuStripButton& b : menuStrip(layout)) {
        // A faint translucent fill, then a one-pixel outline on half-pixel coordinates so the
        // stroke lands on whole pixels.
        skin->setSource(cr, SkinColor::FrameLight, 0.35);
        cairo_rectangle(cr, b.rect.x, b.rect.y, b.rect.w, b.rect.h);
        cairo_fill(cr);
        skin->setSource(cr, SkinColor::Frame);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, b.rect.x + 0.5, b.rect.y + 0.5, b.rect.w - 1, b.rect.h - 1);
        cairo_stroke(cr);
        skin->setSource(cr, SkinColor::TextHeader);
        drawText(cr, b.text, b.rect, Align::Centre);
    }
}

} // namespace tv
