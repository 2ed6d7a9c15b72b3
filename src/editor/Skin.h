// The editor's skin: one atlas image holding every piece the editor draws
// from (panel backgrounds, list rows, buttons, the knob strip, keyboard keys,
// meters, icons, marks) and the text and frame colours as swatches. The
// built-in atlas is drawn with cairo at start-up; a theme image of the same
// layout (a "Theme*.bmp", or a PNG) is copied over it piece by piece, then
// the colour transform is applied. One skin per set of options is shared by
// the editors of a process and released with the last of them.
#pragma once

#include <cairo/cairo.h>
#include <memory>
#include <string>
#include <vector>

#include "editor/Colorize.h"
#include "editor/Layout.h"

namespace tv {

constexpr int kSkinAtlasWidth = 1050;
constexpr int kSkinAtlasHeight = 512;
constexpr int kKnobFrames = 49;
constexpr int kKnobFramesPerRow = 25;

enum class SkinPiece {
    KnobStrip,
    RowNormal, RowAlt, RowSelected, RowMuted,
    PartRow, PartRowAlt, PartRowSelected, PartRowMuted,
    Button, ButtonPressed, ButtonActive,
    WhiteKey, WhiteKeyDown, BlackKey, BlackKeyDown,
    MeterOff, MeterOn, CpuOff, CpuOn,
    IconFolder, IconFolderOpen, IconFolderEmpty, IconInstrument, IconSample, IconPreset, IconBank,
    IconCollection, IconExpand, IconCollapse,
    BackWindow, BackHeader, BackBrowser, BackParts, BackKnobs, BackKeyboard, BackInfo, BackStatus,
    MuteRed, MuteYellow, MuteOff, SoloOn, SoloOff, ZoneOn, ZoneOff,
    Count
};

enum class SkinColor {
    Text, TextDim, TextSelected, TextHeader, Frame, FrameLight, Accent, Error, InfoText, Progress, Count
};

struct SkinRgb {
    double r = 0, g = 0, b = 0;
};

struct SkinOptions {
    std::string theme;                // file name, e.g. "ThemeGoldenrod.bmp"
    std::vector<std::string> folders; // searched in order, each ending in '/'
    ColorizeValues colors;
    bool operator==(const SkinOptions&) const = default;
};

class Skin {
public:
    explicit Skin(const SkinOptions& options);
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // The skin of these options, shared with every editor that asked for the
    // same; made anew when none is alive.
    static std::shared_ptr<const Skin> shared(const SkinOptions& options);

    const SkinOptions& options() const { return options_; }
    bool themeLoaded() const { return !themePath_.empty(); }
    const std::string& themePath() const { return themePath_; }
    cairo_surface_t* atlas() const { return atlas_; }

    static Rect pieceRect(SkinPiece piece);
    static Rect knobFrameRect(int frame); // in the atlas
    static Rect swatchRect(SkinColor color);
    SkinRgb color(SkinColor color) const;
    void setSource(cairo_t* cr, SkinColor color, double alpha = 1) const;

    // A piece scaled into `dest`.
    void drawPiece(cairo_t* cr, SkinPiece piece, const Rect& dest) const;
    // A button-like piece with its ends kept and its middle stretched.
    void drawStretched(cairo_t* cr, SkinPiece piece, const Rect& dest, int ends = 4) const;
    // A background tile repeated over `dest`.
    void fillBackground(cairo_t* cr, SkinPiece piece, const Rect& dest) const;
    void drawKnob(cairo_t* cr, int frame, int x, int y) const;
    // The first pixel of a background tile, for tests.
    uint32_t backgroundPixel(SkinPiece piece) const;

    // The atlas as a PNG: the template of a theme.
    bool writeAtlas(const std::string& path) const;

private:
    bool applyTheme(const std::string& path);
    void readColors();

    SkinOptions options_;
    cairo_surface_t* atlas_ = nullptr;
    std::string themePath_;
    SkinRgb colors_[int(SkinColor::Count)];
};

// Draws the built-in atlas into an image surface of the atlas size.
void drawBuiltInSkin(cairo_surface_t* atlas);

// Reads a theme image (bitmap or PNG, by its first bytes); null when it is
// neither or damaged. The caller destroys it.
cairo_surface_t* readThemeImage(const std::string& path);

// The folders a theme is looked for in: the module's folder, the setup
// folder two levels up, the install folder.
std::vector<std::string> themeFolders(const std::string& moduleFolder, const std::string& installPath);
// The first existing file of that name in the folders, or "".
std::string findTheme(const std::string& theme, const std::vector<std::string>& folders);

constexpr int kThemeMenuItems = 20;
struct ThemeEntry {
    std::string name; // between "Theme" and the extension
    std::string file; // the file name
};
// "Theme*.bmp" (and "Theme*.png") of the first folder that has any, sorted,
// at most kThemeMenuItems.
std::vector<ThemeEntry> themeList(const std::vector<std::string>& folders);

} // namespace tv
