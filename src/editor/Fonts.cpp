/*
 * Turns stored face names into fontconfig family names and keeps one cairo toy face per font role.
 * A role's face is built again only when its stored font differs in some field from the one it was
 * built from. use() and chosenColor() read what the last update() built; before the first update,
 * use() leaves the cairo context unchanged.
 */
#include "editor/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tv {

namespace {

std::string lower(std::string s)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Faces of Windows systems and the families shipped with most Linux systems
// that look closest to them.
struct FaceMapping {
    const char* windows;
    const char* family;
};
// Keys are lower-case because fontFamilyFor compares them with the lower-cased face name.
constexpr FaceMapping kMappings[] = {
    {"tahoma", "DejaVu Sans"},         {"ms sans serif", "DejaVu Sans"},   {"microsoft sans serif", "DejaVu Sans"},
    {"arial", "Liberation Sans"},      {"verdana", "DejaVu Sans"},         {"segoe ui", "DejaVu Sans"},
    {"trebuchet ms", "DejaVu Sans"},   {"helvetica", "Liberation Sans"},   {"ms shell dlg", "DejaVu Sans"},
    {"ms shell dlg 2", "DejaVu Sans"}, {"arial narrow", "DejaVu Sans Condensed"}, {"small fonts", "DejaVu Sans"},
    {"courier new", "DejaVu Sans Mono"}, {"courier", "DejaVu Sans Mono"}, {"lucida console", "DejaVu Sans Mono"},
    {"consolas", "DejaVu Sans Mono"},  {"fixedsys", "DejaVu Sans Mono"}, {"times new roman", "DejaVu Serif"},
    {"times", "DejaVu Serif"},         {"georgia", "DejaVu Serif"},      {"ms serif", "DejaVu Serif"},
};

// Whether fontconfig knows this family itself (not a substitute for it).
bool familyInstalled(const std::string& family)
{
    // Calls are serialized by this one mutex, held for the whole query.
    static std::mutex mutex; // fontconfig's default configuration is shared
    std::lock_guard<std::mutex> lock(mutex);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    // FcFontList returns only fonts whose family matches the pattern, so an unknown family yields
    // an empty set rather than a substitute.
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    const bool found = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

} // namespace

std::string fontFamilyFor(const std::string& faceName)
{
    // Returns early without asking fontconfig.
    if (faceName.empty())
        return "sans";
    const std::string key = lower(faceName);
    for (const FaceMapping& m : kMappings) {
        if (key == m.windows) {
            if (familyInstalled(m.family))
                return m.family;
            // The sans families stand in for one another.
            return std::string(m.family).find("Mono") != std::string::npos ? "monospace"
                   : std::string(m.family).find("Serif") != std::string::npos ? "serif"
                                                                                : "sans";
        }
    }
    // An unmapped face is looked up as stored, not lower-cased.
    if (familyInstalled(faceName))
        return faceName;
    return "sans";
}

Fonts::~Fonts()
{
    for (Slot& s : slots_)
        if (s.face)
            cairo_font_face_destroy(s.face);
}

void Fonts::make(Slot& slot, const EditorFont& font)
{
    // Any difference in any field, colour and chosen included, builds the face again.
    if (slot.made && slot.font.name == font.name && slot.font.weight == font.weight &&
        slot.font.italic == font.italic && slot.font.size == font.size && slot.font.color == font.color &&
        slot.font.chosen == font.chosen)
        return;
    if (slot.face)
        cairo_font_face_destroy(slot.face);
    slot.font = font;
    slot.family = fontFamilyFor(font.name);
    // Weights of 600 and above are bold, so 700 is bold and 400 normal; cairo's toy API leaves the
    // choice of an actual font to fontconfig.
    slot.face = cairo_toy_font_face_create(slot.family.c_str(),
                                           font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                           font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    slot.made = true;
}

void Fonts::update(const EditorSettings& settings)
{
    make(slots_[int(FontRole::Folder)], settings.fontDir);
    make(slots_[int(FontRole::File)], settings.fontFile);
    make(slots_[int(FontRole::Instrument)], settings.fontInstr);
    // A fixed font, so after the first update this slot is never rebuilt.
    make(slots_[int(FontRole::Label)], EditorFont{"DejaVu Sans", 10, 400, 0, 0, false});
}

void Fonts::use(cairo_t* cr, FontRole role) const
{
    // An out-of-range role falls back to the nearest slot instead of indexing past the array.
    const Slot& s = slots_[std::clamp(int(role), 0, int(FontRole::Count) - 1)];
    if (!s.face)
        return;
    cairo_set_font_face(cr, s.face);
    // Stored sizes are pixel heights of the whole cell, as the old dialogs
    // gave them; the em is a little smaller.
    cairo_set_font_size(cr, std::clamp(s.font.size, 6, 72) * 0.95);
}

bool Fonts::chosenColor(FontRole role, double& r, double& g, double& b) const
{
    const Slot& s = slots_[std::clamp(int(role), 0, int(FontRole::Count) - 1)];
    if (!s.font.chosen)
        return false;
    // Stored as 0x00BBGGRR.
    r = (s.font.color & 255) / 255.0;
    g = ((s.font.color >> 8) & 255) / 255.0;
    b = ((s.font.color >> 16) & 255) / 255.0;
    return true;
}

} // namespace tv
