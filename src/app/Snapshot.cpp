/*
 * Draws the instrument's editor window into a PNG file without a display, as the command line
 * describes it. parseSnapshotOptions checks every option but keeps size and colours as text, and
 * snapshotCommand parses that text again when it builds the picture. snapshotCommand starts the
 * built-in instrument through a linked plug-in host and applies the theme and any part loads
 * before it constructs the EditorView. It then sizes and prepares the view, replays browser keys,
 * opens a menu and a dialog, and paints the view through cairo onto an image surface that it
 * writes as PNG.
 */
#include "app/Snapshot.h"

#include <cairo/cairo.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>

#include "core/Sampler.h"
#include "import/LoadIntoPart.h"
#include "editor/Browser.h"
#include "editor/EditorMenus.h"
#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "editor/Skin.h"
#include "host/PluginHost.h"
#include "import/Recognition.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"

namespace tv {

namespace {

// Printed to stdout for --help, and to stderr after the error message when parsing fails.
const char* kUsage =
    "usage: tarvidonix snapshot [options] -o OUT.png\n"
    "  --size NAME             a size of the size menu (\"Default\", \"S\", \"XL\", \"Panoramic 2\", ...)\n"
    "                          or WIDTHxHEIGHT; fitted to a 1920x1200 screen (default \"Default\")\n"
    "  --theme FILE            a theme image (Theme*.bmp, or PNG) laid out like the skin's atlas\n"
    "  --colorize H,S,L,V      hue, saturation, luminance and lightness of the colour transform\n"
    "  --browse DIR            the browser's root folder\n"
    "  --part N=FILE[:PRESET]  load FILE into part N (1..16) first; may be repeated\n"
    "  --select N              the selected part (1..16)\n"
    "  --page tune|mod|filter  the knob page shown\n"
    "  --keys K,K,...          keys pressed in the browser first: Up, Down, Left, Right, PageUp,\n"
    "                          PageDown, Home, End, Tab\n"
    "  --atlas FILE.png        also write the skin's atlas: the template of a theme\n"
    "  --menu NAME             a menu shown open: File, Instrument, Settings, Filter, Directory,\n"
    "                          a sub-menu such as \"Settings/View\" or \"File/Master Level\", or\n"
    "                          channel or output: the selected part's MIDI channel or output menu\n"
    "  --dialog NAME           a panel shown open: polyphony, automation, voice, import, streaming,\n"
    "                          filter, colorize, load, save, open, reset, setup-reset, clear, unload,\n"
    "                          font, export, root, unlink, message\n";

// Pairs an option word with the browser key it stands for. Option parsing uses it to check names,
// and the replay uses it to turn each name into a key.
struct KeyName {
    const char* name;
    EditorKey key;
};
// Nine entries. Matching ignores case, so "pageup" and "PageUp" both give EditorKey::PageUp.
constexpr KeyName kKeyNames[] = {
    {"Up", EditorKey::Up},         {"Down", EditorKey::Down},         {"Left", EditorKey::Left},
    {"Right", EditorKey::Right},   {"PageUp", EditorKey::PageUp},     {"PageDown", EditorKey::PageDown},
    {"Home", EditorKey::Home},     {"End", EditorKey::End},           {"Tab", EditorKey::Tab},
};

// Scans the table in order and compares with strcasecmp. An unknown or empty name gives
// EditorKey::None, which parsing treats as a rejection.
EditorKey keyNamed(const std::string& name)
{
    for (const KeyName& k : kKeyNames)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.key;
    return EditorKey::None;
}

// Loads go nowhere: the snapshot shows a still editor.
struct NoLoads final : BrowserLoadTarget {
    // Every load request fails at once, so browser keys or menus cannot change the loaded parts
    // while the picture is built.
    bool loadFile(int, const std::string&, int, bool) override { return false; }
    bool loadSample(int, const std::string&) override { return false; }
    bool loading() const override { return false; }
};

// The trailing %c makes sscanf return 5 when anything follows the fourth number, so "10,0,0,0x" is
// rejected and only exactly four integers pass. Settings are written only after every range check
// passes, so a failure leaves them as they were.
bool parseColorize(const std::string& text, EditorSettings& settings)
{
    int h = 0, s = 0, l = 0, v = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &h, &s, &l, &v, &tail) != 4)
        return false;
    if (h < -180 || h > 180 || s < -255 || s > 255 || l < -64 || l > 64 || v < -128 || v > 128)
        return false;
    settings.colorHue = h;
    settings.colorSaturation = s;
    settings.colorLuminance = l;
    settings.colorLightness = v;
    return true;
}

// Size menu names are tried first, ignoring case, and then WIDTHxHEIGHT. For example, "800x600"
// scans 2 fields and passes, while "800x600px" scans 3 and fails. Each side must be from 1 to
// 5000.
bool parseSize(const std::string& text, int& width, int& height)
{
    for (int i = 0; i < kEditorSizes; ++i) {
        if (strcasecmp(editorSize(i).name, text.c_str()) == 0) {
            width = editorSize(i).width;
            height = editorSize(i).height;
            return true;
        }
    }
    char tail = 0;
    return std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &tail) == 2 && width > 0 && height > 0 &&
           width <= 5000 && height <= 5000;
}

} // namespace

// Options are read left to right and each one takes exactly one value, so a bare word or a
// positional argument is reported as unknown. A repeated option overwrites the earlier one, except
// --part and --keys, which add to their lists. -h stops parsing and succeeds even before -o is
// seen.
bool parseSnapshotOptions(const std::vector<std::string>& args, SnapshotOptions& o, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            o.help = true;
            return true;
        }
        const bool takesValue = a == "-o" || a == "--size" || a == "--theme" || a == "--colorize" || a == "--browse" ||
                                a == "--part" || a == "--select" || a == "--page" || a == "--atlas" || a == "--keys" ||
                                a == "--menu" || a == "--dialog";
        if (!takesValue) {
            error = "unknown option " + a;
            return false;
        }
        // An empty value counts as missing, so "--theme ''" fails here and does not silently clear
        // the theme.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = a + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (a == "-o") {
            o.output = value;
        } else if (a == "--size") {
            // Parsed only to validate. The text is stored, and snapshotCommand parses it again
            // later.
            int w, h;
            if (!parseSize(value, w, h)) {
                error = "--size " + value + ": give a size menu name or WIDTHxHEIGHT";
                return false;
            }
            o.size = value;
        } else if (a == "--theme") {
            o.theme = value;
        } else if (a == "--colorize") {
            // A scratch settings object is enough for checking the ranges. The real settings are
            // filled later from the stored text.
            EditorSettings probe;
            if (!parseColorize(value, probe)) {
                error = "--colorize " + value + ": give H,S,L,V within -180..180, -255..255, -64..64, -128..128";
                return false;
            }
            o.colorize = value;
        } else if (a == "--browse") {
            o.browse = value;
        } else if (a == "--keys") {
            // The loop condition lets a final empty name through, and keyNamed then rejects it.
            // For "Up,Down": at=0 gives "Up", at=3 gives "Down" ending at 7, and at=8 stops the
            // loop. "Up," and "Up,,Down" are both refused.
            size_t at = 0;
            while (at <= value.size()) {
                size_t end = value.find(',', at);
                if (end == std::string::npos)
                    end = value.size();
                const std::string name = value.substr(at, end - at);
                if (keyNamed(name) == EditorKey::None) {
                    error = "--keys: no key \"" + name + "\"";
                    return false;
                }
                o.keys.push_back(name);
                at = end + 1;
            }
        } else if (a == "--menu") {
            // "channel" and "output" are not in the menu table. snapshotCommand opens them by
            // clicking the part's row.
            if (editorMenuIndex(value) < 0 && value != "channel" && value != "output") {
                error = "--menu " + value + ": no such menu";
                return false;
            }
            o.menu = value;
        } else if (a == "--dialog") {
            // Not checked here. The view checks the panel name only when snapshotCommand asks it
            // to open it.
            o.dialog = value;
        } else if (a == "--atlas") {
            o.atlas = value;
        } else if (a == "--part") {
            PartChoice choice;
            // parsePartChoice writes its own message into error.
            if (!parsePartChoice(value, choice, error))
                return false;
            o.parts.push_back(choice);
        } else if (a == "--select") {
            char tail = 0;
            int n = 0;
            // Accepts a whole number with nothing after it and stores it 0-based, so "--select 3"
            // gives 2.
            if (std::sscanf(value.c_str(), "%d%c", &n, &tail) != 1 || n < 1 || n > 16) {
                error = "--select " + value + ": give a part from 1 to 16";
                return false;
            }
            o.select = n - 1;
        } else if (a == "--page") {
            // Pages are numbered 0 for tune, 1 for mod and 2 for filter.
            if (value == "tune")
                o.page = 0;
            else if (value == "mod")
                o.page = 1;
            else if (value == "filter")
                o.page = 2;
            else {
                error = "--page " + value + ": give tune, mod or filter";
                return false;
            }
        }
    }
    // Checked after the loop, so -o may come anywhere among the options.
    if (o.output.empty()) {
        error = "give the picture's file with -o OUT.png";
        return false;
    }
    return true;
}

// Exits with 2 for bad options, 1 when the host, theme, dialog, picture or atlas fails, and 0
// after printing the picture's path and size. argv + 2 skips the program name and the word
// "snapshot".
int snapshotCommand(int argc, char** argv)
{
    SnapshotOptions options;
    std::string error;
    if (!parseSnapshotOptions(std::vector<std::string>(argv + 2, argv + argc), options, error)) {
        std::fprintf(stderr, "tarvidonix: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    HostIdentity identity;
    // The instrument linked into this program, not a module loaded from a file.
    auto host = PluginHost::createLinked(identity, error);
    if (!host) {
        std::fprintf(stderr, "tarvidonix: %s\n", error.c_str());
        return 1;
    }
    Sampler* instance = host->sampler();
    if (!instance)
        return 1;

    EditorSettings settings; // the defaults, not this machine's settings file: pictures repeat
    // The result is not checked because the same text already passed parsing.
    if (!options.colorize.empty())
        parseColorize(options.colorize, settings);
    if (!options.theme.empty()) {
        std::error_code ec;
        // A missing or non-regular theme file stops the run before anything is drawn.
        if (!std::filesystem::is_regular_file(options.theme, ec)) {
            std::fprintf(stderr, "tarvidonix: %s: no such theme file\n", options.theme.c_str());
            return 1;
        }
        // The theme is looked for by name; its own folder serves as the
        // install folder, the last place searched.
        const std::filesystem::path path = std::filesystem::absolute(options.theme, ec);
        settings.Theme = path.filename().string();
        // The theme's folder, with a trailing '/', goes into the keeper's InstallPath. snprintf
        // cuts a path that is too long for the buffer.
        std::snprintf(instance->keeper().InstallPath, sizeof instance->keeper().InstallPath, "%s/",
                      path.parent_path().string().c_str());
    }

    for (const PartChoice& choice : options.parts) {
        std::error_code ec;
        // Paths are made absolute and normalised. A sample file goes through the sample loader.
        // For other files a preset of -1 loads the whole file from index 0, and a preset of 3
        // loads only the preset at index 3.
        const std::string path = std::filesystem::absolute(choice.path, ec).lexically_normal().string();
        PartLoader& loader = instance->partLoader();
        const bool loaded = isSampleFile(path) ? loader.loadSampleIntoPart(choice.part, path, 0, false)
                                               : loader.loadFileIntoPart(choice.part, path,
                                                                         std::max(choice.preset, 0), choice.preset < 0);
        // A failed load is only reported, and the snapshot goes on with that part as it was.
        if (!loaded)
            std::fprintf(stderr, "tarvidonix: %s: nothing could be loaded into part %i\n", choice.path.c_str(),
                         choice.part + 1);
    }

    // The stored size text always parses here because it was validated before. The result is then
    // fitted to a 1920x1200 screen, and the settings carry the fitted size.
    int width = kEditorDefaultWidth, height = kEditorDefaultHeight;
    parseSize(options.size, width, height);
    fitEditorSize(width, height, 1920, 1200);
    settings.keWidth = width;
    settings.keHeight = height;

    NoLoads loads;
    // The view draws the instrument's current state, and NoLoads turns every load it asks for into
    // a failure.
    EditorView view(*instance, settings, loads);
    view.setScreenSize(1920, 1200);
    view.setSize(width, height);
    if (!options.browse.empty()) {
        std::error_code ec;
        std::string root = std::filesystem::absolute(options.browse, ec).lexically_normal().string();
        // The browser root is given a trailing '/', and relisting after setRoot fills the list
        // from the new folder.
        if (!root.empty() && root.back() != '/')
            root += '/';
        view.browser().setRoot(root);
        view.browser().relist();
    }
    view.selectPart(options.select);
    view.showPage(options.page);
    // Keys are replayed in the given order with no modifiers and no character.
    for (const std::string& k : options.keys)
        view.key(keyNamed(k), 0, 0);
    view.tick();
    view.tick();
    if (!options.menu.empty()) {
        // The layout is computed from the same size and settings as the view, so the positions
        // found here match what the view draws.
        const EditorLayout layout = computeLayout(width, height, settings);
        if (options.menu == "channel" || options.menu == "output") {
            // Opened as a click on the part's row opens it.
            const Rect cell =
                layout.partCell(options.select, options.menu == "channel" ? PartColumn::Channel : PartColumn::Output);
            // A press and release with button 1 at the centre of the selected part's channel or
            // output cell.
            view.mouseDown(cell.x + cell.w / 2, cell.y + cell.h / 2, 1, 0, false);
            view.mouseUp(cell.x + cell.w / 2, cell.y + cell.h / 2, 1, 0);
        } else {
            // Under its button in the header, sub-menus a little to the
            // right; the browser's menus over the browser.
            const std::string top = options.menu.substr(0, options.menu.find('/'));
            // This position over the browser is used when no strip button matches, as for the
            // browser's own menus. For "Settings/View" the top is "Settings", and the menu opens
            // 140 pixels to the right of its button and 40 below the button's bottom. For
            // "Settings" alone it opens at the button's left edge and bottom.
            int x = layout.browser.x + 20, y = layout.browser.y + 30;
            for (const MenuStripButton& b : menuStrip(layout)) {
                if (b.menu == top) {
                    x = b.rect.x + (top == options.menu ? 0 : 140);
                    y = b.rect.bottom() + (top == options.menu ? 0 : 40);
                }
            }
            view.openMenu(options.menu, x, y);
        }
    }
    // Checked after any menu is open. An unknown name exits with 1 and lists the names the view
    // accepts.
    if (!options.dialog.empty() && !view.openDialog(options.dialog)) {
        std::fprintf(stderr, "tarvidonix: --dialog %s: no such panel here; give one of %s\n", options.dialog.c_str(),
                     EditorView::dialogNames().c_str());
        return 1;
    }

    // An image surface of the view's exact size. The context is destroyed before writing, and the
    // status is kept so that the surface can be freed first.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    view.draw(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, options.output.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "tarvidonix: %s: cannot write the picture: %s\n", options.output.c_str(),
                     cairo_status_to_string(status));
        return 1;
    }
    // Written after the picture, so a failure here exits with 1 even though the PNG already
    // exists.
    if (!options.atlas.empty()) {
        // The built-in pieces as they are, before any theme or colours.
        if (!Skin(SkinOptions{}).writeAtlas(options.atlas)) {
            std::fprintf(stderr, "tarvidonix: %s: cannot write the atlas\n", options.atlas.c_str());
            return 1;
        }
    }
    std::printf("%s: %ix%i\n", options.output.c_str(), width, height);
    return 0;
}

} // namespace tv
